// The cycle model: deadlines, the device service loop, the guest cycle scale,
// and the windows in which guest time is frozen, uncharged or replayed.
#include <cstdlib>

#include "cpu_state.h"
#include "idle_skip.h"
#include "memory.h"
#include "psx_cycles.h"
#include "psx_interrupts.h"
#include "psx_ports.h"

u64 psx_cycle_count = 0;
u64 psx_next_service_cycle = 0;
u32 g_psx_cyc_batch = 0;
u32 g_psx_cyc_batch_limit = 0;
s32 g_psx_cyc_bb_defer = 0;
PsxGateSwitch<u32, PSX_GATE_SCALED, PsxScaledRule> g_psx_gcs_recip_q16{0x10000u};
u32 g_psx_gcs_frac = 0;
int g_psx_gcs_batch = 0;
int g_psx_guest_time_frozen = 0;
int g_plp_cycle_diag = 0;
int g_psx_counting_lag = 1;
int g_psx_horizon_cache = 1;
int g_psx_quiet_step = 1;
u64 g_plp_svc_calls = 0;

namespace {

PsxTimedDevices s_dev{};
u64 s_devices_synced_cycle = 0;

int s_gcs_cfg = 1;
int s_gcs_live = 1;
int s_gcs_gated = 0;
int s_gcs_open = 0;
PsxGuestCycleScaleGate s_gcs_ram[8];
int s_gcs_ram_n = 0;
int s_gcs_ram_open = 0;
PsxGuestRamReader s_gcs_ram_read = nullptr;

u64 s_freeze_start = 0;
u64 s_freeze_limit = 0;
void (*s_freeze_overrun)() = nullptr;
int s_uncharged_active = 0;
int s_uncharged_thawed = 0;

int s_cycle_replay_active = 0;
u64 s_cycle_replay_live = 0;

PsxCycleSampleHook s_sample_hook = nullptr;
u64 s_sample_period = 0;
u64 s_next_cycle_sample = 0;
u64 s_next_watchdog = 0;
u64 s_next_pc_sample = 0;

inline u32 q(u32 (*fn)()) { return fn ? fn() : PSX_NO_EVENT; }
inline u32 qm(u32 (*fn)(u32), u32 mask) { return fn ? fn(mask) : PSX_NO_EVENT; }

inline u32 umin(u32 a, u32 b) { return a < b ? a : b; }

// The devices whose advance between two of their events only counts (the
// vblank counter, the sample clock) and that no register shows: advancing
// them by a and then b cycles leaves them as advancing them by a + b, and
// their next event comes nearer by exactly the cycles elapsed. The others
// (serial port, CD-ROM, DMA, root counters) are stepped to every register
// access; some do work whose result depends on where their advances fall.
u32 counting_horizon() {
    u32 h = q(s_dev.interrupts_cycles_to_vblank);
    h = umin(h, q(s_dev.spu_sample_event_cycles_to_next));
    return h;
}

// The stepped devices but the serial port, whose countdown an I_STAT read moves.
u32 stepped_horizon_but_sio() {
    u32 h = qm(s_dev.timers_cycles_to_irq, ~0u);
    h = umin(h, qm(s_dev.cdrom_cycles_to_irq, ~0u));
    h = umin(h, q(s_dev.dma_cycles_to_internal_event));
    return h;
}

u32 stepped_horizon() { return umin(stepped_horizon_but_sio(), qm(s_dev.sio_cycles_to_irq, ~0u)); }

// What stepped_horizon_but_sio answered at the end of the last read's step,
// at the synced cycle s_stepped_at. It holds until a device changes other than
// by that step: any service, deadline computation, register write, read of a
// register with side effects, catch-up, restore or table swap forgets it.
u32 s_stepped_h = 0;
u64 s_stepped_at = 0;
int s_stepped_known = 0;

u32 s_stepped_forgets = 0;

inline void forget_stepped() {
    s_stepped_known = 0;
    ++s_stepped_forgets;
}

// Brings the CD-ROM, DMA and root counters k cycles along; 1 when each had
// nothing to do but let the time pass (the counters only add it to their lag),
// so that none of their state changed but the time. The advances run in the
// service's order and only where they would not return at once.
// The idle questions as set with the devices: a device without an advance is
// always idle, one that cannot answer never.
int idle_yes() { return 1; }
int idle_no() { return 0; }
int lagging_yes(u32) { return 1; }
int lagging_no(u32) { return 0; }
int (*s_cdrom_idle)() = idle_yes;
int (*s_dma_idle)() = idle_yes;
int (*s_timers_lagging)(u32) = lagging_yes;

void set_idle_questions() {
    s_cdrom_idle = !s_dev.cdrom_advance ? idle_yes : s_dev.cdrom_advance_idle ? s_dev.cdrom_advance_idle : idle_no;
    s_dma_idle = !s_dev.dma_advance ? idle_yes : s_dev.dma_quiet ? s_dev.dma_quiet : idle_no;
    s_timers_lagging = !s_dev.timers_advance ? lagging_yes
                       : s_dev.timers_advance_lagging ? s_dev.timers_advance_lagging
                                                      : lagging_no;
}

[[gnu::always_inline]] inline int advance_stepped_but_sio(u32 k) {
    if (!s_cdrom_idle()) [[unlikely]] {
        s_dev.cdrom_advance(k);
        if (s_dev.dma_advance) s_dev.dma_advance(k);
        if (s_dev.timers_advance) s_dev.timers_advance(k);
        return 0;
    }
    if (!s_dma_idle()) [[unlikely]] {
        s_dev.dma_advance(k);
        if (s_dev.timers_advance) s_dev.timers_advance(k);
        return 0;
    }
    if (!s_timers_lagging(k)) [[unlikely]] {
        s_dev.timers_advance(k);
        return 0;
    }
    return 1;
}

// Below this an answer of the stepped devices is no capped distance: the
// CD-ROM caps its due times there, and a capped answer need not shrink.
constexpr u32 STEPPED_UNCAPPED = 0x7FFFFFFFu;

u32 next_event_horizon() { return umin(counting_horizon(), stepped_horizon()); }

void service_scheduled() {
    if (s_dev.interrupts_service_scheduled_events) s_dev.interrupts_service_scheduled_events();
}

// No register read sees the counting devices, so a read may leave them
// behind at s_counting_synced while the others are brought to the read's
// cycle; they catch up in one step before anything else looks at them or
// their next event is due. s_counting_end is that event's cycle.
u64 s_counting_synced = 0;
u64 s_counting_end = 0;
int s_counting_end_known = 0;

void catch_up_counting() {
    if (s_counting_synced == s_devices_synced_cycle) return;
    forget_stepped();
    const u32 k = u32(s_devices_synced_cycle - s_counting_synced);
    const u64 saved_count = psx_cycle_count;
    const int saved_in_service = psx_in_device_service;
    psx_cycle_count = s_devices_synced_cycle;
    psx_in_device_service = 1;
    if (s_dev.interrupts_advance_cycles) s_dev.interrupts_advance_cycles(k);
    if (s_dev.spu_sample_event_service) s_dev.spu_sample_event_service();
    psx_cycle_count = saved_count;
    psx_in_device_service = saved_in_service;
    s_counting_synced = s_devices_synced_cycle;
}

void forget_counting_lag() {
    s_counting_synced = s_devices_synced_cycle;
    s_counting_end_known = 0;
    forget_stepped();
}

void advance_devices(u32 k) {
    if (s_dev.sio_advance) s_dev.sio_advance(k);
    if (s_dev.cdrom_advance) s_dev.cdrom_advance(k);
    if (s_dev.dma_advance) s_dev.dma_advance(k);
    if (s_dev.timers_advance) s_dev.timers_advance(k);
    if (s_dev.interrupts_advance_cycles) s_dev.interrupts_advance_cycles(k);
    if (s_dev.spu_sample_event_service) s_dev.spu_sample_event_service();
}

void frozen_handling() {
    if (psx_cycle_count >= psx_next_service_cycle) psx_next_service_cycle = psx_cycle_count + PSX_DEADLINE_MAX_STEP;
    if (s_freeze_limit == 0 || psx_cycle_count - s_freeze_start <= s_freeze_limit) return;
    if (s_uncharged_active) {
        // The guest call ran too long to hide: let its time count after all.
        g_psx_guest_time_frozen = 0;
        s_freeze_limit = 0;
        s_uncharged_thawed = 1;
        psx_next_service_cycle = 0;
        return;
    }
    void (*overrun)() = s_freeze_overrun;
    s_freeze_overrun = nullptr;
    if (overrun) overrun();
}

// The divisor in force follows the gates; a change resets the carry.
void derive_scale() {
    int live = s_gcs_cfg;
    if ((s_gcs_gated && !s_gcs_open) || (s_gcs_ram_n > 0 && !s_gcs_ram_open)) live = 1;
    if (live == s_gcs_live) return;
    s_gcs_live = live;
    g_psx_gcs_recip_q16 = live == 1 ? 0x10000u : u32((65536 + live / 2) / live);
    g_psx_gcs_frac = 0;
}

void restore_scale_state(u32 frac, u32 gate_open, u32 ram_open) {
    s_gcs_open = gate_open != 0;
    s_gcs_ram_open = ram_open != 0;
    derive_scale();
    g_psx_gcs_frac = s_gcs_live != 1 ? (frac & 0xFFFFu) : 0;
}

void fill_save(PsxCycleWindowSave *save) {
    save->counter = psx_cycle_count;
    save->deadline = psx_next_service_cycle;
    save->batch = g_psx_cyc_batch;
    save->batch_limit = g_psx_cyc_batch_limit;
    save->in_service = psx_in_device_service;
    save->defer = g_psx_cyc_bb_defer;
    save->frac = g_psx_gcs_frac;
    save->gate_open = u32(s_gcs_open);
    save->ram_open = u32(s_gcs_ram_open);
}

bool window_open() { return g_psx_guest_time_frozen || g_psx_render_pass_active || s_uncharged_active; }

void open_window(PsxCycleWindowSave *save, u64 limit) {
    forget_stepped();
    fill_save(save);
    s_freeze_start = psx_cycle_count;
    psx_next_service_cycle = psx_cycle_count + PSX_DEADLINE_MAX_STEP;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    psx_in_device_service = 0;
    s_freeze_limit = limit;
    g_psx_guest_time_frozen = 1;
}

}  // namespace

void psx_cycles_set_devices(const PsxTimedDevices *devices) {
    catch_up_counting();
    s_dev = devices ? *devices : PsxTimedDevices{};
    set_idle_questions();
    forget_counting_lag();
}

u64 psx_devices_synced_cycle() { return s_devices_synced_cycle; }

u64 psx_cycles_compute_deadline() {
    forget_stepped();
    catch_up_counting();
    const u32 counting = counting_horizon();
    u32 h = umin(counting, stepped_horizon());
    s_counting_end_known = psx_cycle_count == s_devices_synced_cycle;
    s_counting_end = s_devices_synced_cycle + counting;
    if (h == 0) h = 1;
    if (h > PSX_DEADLINE_MAX_STEP) h = PSX_DEADLINE_MAX_STEP;
    if (s_sample_period != 0 && psx_cycle_count < s_next_cycle_sample) {
        const u64 to_sample = s_next_cycle_sample - psx_cycle_count;
        if (to_sample < h) h = u32(to_sample);
    }
    psx_next_service_cycle = psx_cycle_count + h;
    return psx_next_service_cycle;
}

void psx_devices_service_to_now() {
    if (g_psx_guest_time_frozen) {
        frozen_handling();
        return;
    }
    if (psx_in_device_service) return;
    forget_stepped();
    catch_up_counting();
    if (g_plp_cycle_diag) ++g_plp_svc_calls;
    const u64 target = psx_cycle_count;
    psx_in_device_service = 1;
    if (s_devices_synced_cycle < target) {
        psx_cycle_count = s_devices_synced_cycle;
        service_scheduled();
        while (psx_cycle_count < target) {
            u32 r = u32(target - psx_cycle_count);
            if (r == 0) r = 1;
            u32 h = next_event_horizon();
            if (h == 0) h = 1;
            const u32 k = umin(h, r);
            if (k == 1 || r < h) {
                psx_cycle_count += k;
                advance_devices(k);
            } else {
                // The cycle an event falls on is delivered as a step of its own.
                psx_cycle_count += k - 1;
                advance_devices(k - 1);
                psx_cycle_count += 1;
                advance_devices(1);
            }
            service_scheduled();
        }
        s_devices_synced_cycle = target;
        s_counting_synced = target;
    }
    if (s_sample_period != 0 && s_sample_hook) {
        if (s_next_cycle_sample == 0 || target + s_sample_period < s_next_cycle_sample) {
            s_next_cycle_sample = target + s_sample_period;
        } else if (target >= s_next_cycle_sample) {
            const u64 due = s_next_cycle_sample;
            const u64 periods = (target - due) / s_sample_period + 1;
            s_next_cycle_sample += periods * s_sample_period;
            s_sample_hook(target, periods > 0xFFFFFFFFu ? 0xFFFFFFFFu : u32(periods), due);
        }
    }
    psx_cycles_compute_deadline();
    psx_in_device_service = 0;
    // The starvation watchdog and PC sampler have nothing to check in this build.
    if (target >= s_next_watchdog) s_next_watchdog = target + 0x10000u;
    if (target >= s_next_pc_sample) s_next_pc_sample = target + 0x100000u;
}

void psx_advance_cycles_slow(u32 n) {
    if (g_ls_replay_active) {
        if (s_cycle_replay_active) psx_cycle_count += n;
        return;
    }
    if (n == 0) return;
    if (g_psx_guest_time_frozen) {
        psx_cycle_count += n;
        if (psx_cycle_count >= psx_next_service_cycle) frozen_handling();
        return;
    }
    if (g_event_step_conservative && !psx_in_device_service) {
        forget_stepped();
        catch_up_counting();
        service_scheduled();
        for (u32 i = 0; i < n; ++i) {
            psx_cycle_count += 1;
            advance_devices(1);
            service_scheduled();
        }
        psx_next_service_cycle = 0;
        s_devices_synced_cycle = psx_cycle_count;
        s_counting_synced = psx_cycle_count;
        return;
    }
    psx_cycle_count += n;
    if (!psx_in_device_service && psx_cycle_count >= psx_next_service_cycle) psx_devices_service_to_now();
}

namespace {

// The end of every read step, with the devices synced at target and the
// stepped devices' answer known: the next service deadline next (at least
// 1) cycles on and that answer.
[[gnu::always_inline]] inline void end_read_step(u64 target, u32 stepped_next, u32 next) {
    if (next > PSX_DEADLINE_MAX_STEP) next = PSX_DEADLINE_MAX_STEP;
    psx_next_service_cycle = target + next;
    psx_in_device_service = 0;
    s_stepped_h = stepped_next;
    s_stepped_at = target;
    if (target >= s_next_watchdog) s_next_watchdog = target + 0x10000u;
    if (target >= s_next_pc_sample) s_next_pc_sample = target + 0x100000u;
}

// What a read's step leaves: the devices synced at target, the next service
// deadline and the stepped devices' next event as the step found it.
void finish_read_step(u64 target, u32 stepped, u32 k, int quiet, u32 forgets) {
    s_devices_synced_cycle = target;
    if (!s_counting_end_known) {
        // Something on the way looked at the counting devices and caught them up.
        psx_cycle_count = s_counting_synced;
        s_counting_end = s_counting_synced + counting_horizon();
        s_counting_end_known = 1;
        psx_cycle_count = target;
    }
    const u64 to_counting = s_counting_end > target ? s_counting_end - target : 0;
    // `stepped` is the answer at the synced cycle, and k is below it. Devices
    // that only let time pass have every due time k cycles nearer (none of
    // them is reached) and no event come or go, unless something forgot the
    // answer on the way.
    u32 stepped_next;
    if (quiet && forgets == s_stepped_forgets && (stepped < STEPPED_UNCAPPED || stepped == PSX_NO_EVENT))
        stepped_next = stepped == PSX_NO_EVENT ? PSX_NO_EVENT : stepped - k;
    else
        stepped_next = stepped_horizon_but_sio();
    const u32 next = umin(umin(stepped_next, qm(s_dev.sio_cycles_to_irq, ~0u)), to_counting > PSX_NO_EVENT ? PSX_NO_EVENT : u32(to_counting));
    s_stepped_known = 1;
    end_read_step(target, stepped_next, next == 0 ? 1 : next);
}

// The scheduled events' service at the read step's first cycle; 1 when the
// registered one is the interrupt controller's and it left no vblank due, so
// that calling it again is only its serial-progress note.
int service_scheduled_settled() {
    if (s_dev.interrupts_service_scheduled_events == interrupts_service_scheduled_events)
        return interrupts_service_scheduled_events_settled();
    service_scheduled();
    return 0;
}

// step_leaving_counting for a read whose step the last read's step foresaw:
// the stepped devices' answer is known at the synced cycle and the counting
// devices' next event after this read's cycle, so the step only checks that
// the serial port has nothing due on the way. Takes the same steps in the
// same order; declines (0) with nothing changed. Between the two services
// of a quiet step with no serial-port advance nothing moved but the root
// counters' lag, so the second one, after a first that left no vblank due,
// would only find the serial port's progress count where the first left it.
int step_after_foreseen_read() {
    const u64 target = psx_cycle_count;
    const u64 synced = s_devices_synced_cycle;
    const u32 stepped = s_stepped_h;
    const u64 r = target - synced;
    if ((s_stepped_known & s_counting_end_known) == 0 || s_stepped_at != synced || target >= s_counting_end ||
        r >= stepped || (stepped >= STEPPED_UNCAPPED && stepped != PSX_NO_EVENT))
        return 0;
    if ((s_sample_period | u64(g_event_step_conservative | g_plp_cycle_diag)) != 0 ||
        (g_psx_quiet_step & g_psx_horizon_cache) == 0)
        return 0;
    const auto sio_to_irq = s_dev.sio_cycles_to_irq;
    if (sio_to_irq) {
        psx_cycle_count = synced;
        const u32 sio = sio_to_irq(~0u);
        psx_cycle_count = target;
        if (r >= (sio == 0 ? 1u : sio)) return 0;
    }
    const u32 k = u32(r);
    const u32 forgets = s_stepped_forgets;
    psx_in_device_service = 1;
    psx_cycle_count = synced;
    const int settled = service_scheduled_settled();
    psx_cycle_count = target;
    const auto sio_advance = s_dev.sio_advance;
    if (sio_advance) sio_advance(k);
    const int quiet = advance_stepped_but_sio(k);
    if (!(settled && quiet && !sio_advance)) service_scheduled();
    if (!quiet || forgets != s_stepped_forgets || !s_counting_end_known || sio_to_irq) [[unlikely]] {
        finish_read_step(target, stepped, k, quiet, forgets);
        return 1;
    }
    // finish_read_step's quiet case: the stepped devices' event k cycles
    // nearer, the counting devices' after target, no serial port to ask.
    s_devices_synced_cycle = target;
    const u32 stepped_next = stepped == PSX_NO_EVENT ? PSX_NO_EVENT : stepped - k;
    const u64 to_counting = s_counting_end - target;
    end_read_step(target, stepped_next, to_counting < stepped_next ? u32(to_counting) : stepped_next);
    return 1;
}

// The service's one step from the synced cycle to now for the devices that
// do work on the way, the counting ones left behind. Declines (0) when the
// service would step differently: an event of any device on the way, or a
// mode that steps otherwise.
int step_leaving_counting() {
    if (s_sample_period != 0 || g_event_step_conservative || g_plp_cycle_diag) return 0;
    const u64 target = psx_cycle_count;
    const u64 synced = s_devices_synced_cycle;
    if (!s_counting_end_known) {
        psx_cycle_count = s_counting_synced;
        s_counting_end = s_counting_synced + counting_horizon();
        s_counting_end_known = 1;
    }
    psx_cycle_count = synced;
    if (s_counting_end <= synced) {
        psx_cycle_count = target;
        return 0;
    }
    const u32 stepped = g_psx_horizon_cache && s_stepped_known && s_stepped_at == synced ? s_stepped_h : stepped_horizon_but_sio();
    u32 h = umin(umin(stepped, qm(s_dev.sio_cycles_to_irq, ~0u)),
                 s_counting_end - synced > PSX_NO_EVENT ? PSX_NO_EVENT : u32(s_counting_end - synced));
    if (h == 0) h = 1;
    const u64 r = target - synced;
    if (r >= h) {
        psx_cycle_count = target;
        return 0;
    }
    const u32 k = u32(r);
    const u32 forgets = s_stepped_forgets;
    psx_in_device_service = 1;
    service_scheduled();
    psx_cycle_count = target;
    if (s_dev.sio_advance) s_dev.sio_advance(k);
    int quiet;
    if (g_psx_quiet_step) {
        quiet = advance_stepped_but_sio(k);
    } else {
        if (s_dev.cdrom_advance) s_dev.cdrom_advance(k);
        if (s_dev.dma_advance) s_dev.dma_advance(k);
        if (s_dev.timers_advance) s_dev.timers_advance(k);
        quiet = 0;
    }
    service_scheduled();
    finish_read_step(target, stepped, k, quiet, forgets);
    return 1;
}

}  // namespace

namespace {

// Register accesses first take the cycles held in the batch; 1 when the
// devices must then be brought up to the access's cycle.
int mmio_sync_begin() {
    if (g_psx_cyc_batch) {
        const u32 held = g_psx_cyc_batch;
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        if (g_psx_guest_time_frozen) {
            psx_cycle_count += held;
            frozen_handling();
        } else {
            psx_cyc_add(held);
        }
    }
    if (g_psx_guest_time_frozen || g_ls_replay_active) return 0;
    if (s_devices_synced_cycle == psx_cycle_count) {
        psx_cycles_compute_deadline();
        return 0;
    }
    return !psx_in_device_service;
}

}  // namespace

void psx_devices_mmio_sync_read() {
    if (!mmio_sync_begin()) return;
    if (g_psx_counting_lag && (step_after_foreseen_read() || step_leaving_counting())) return;
    psx_devices_service_to_now();
}

void psx_devices_catch_up() {
    catch_up_counting();
    s_counting_end_known = 0;
    forget_stepped();
}

void psx_devices_note_register_read(u32 phys) {
    // I_STAT, I_MASK, the root counters and GPUSTAT leave the stepped devices
    // as they were (the serial port's countdown is asked afresh every time).
    if ((phys & ~7u) == 0x1F801070u || phys - 0x1F801100u < 0x30u || (phys & ~3u) == 0x1F801814u) return;
    forget_stepped();
}

void psx_devices_mmio_sync() {
    if (mmio_sync_begin()) psx_devices_service_to_now();
}

void psx_cyc_charge_scaled(u32 n) {
    if (!g_psx_gcs_batch) {
        psx_cpu_charge(n);
        return;
    }
    const u32 m = psx_cyc_scale(n);
    if (m == 0) return;
    if (g_ls_replay_active | g_event_step_conservative) {
        psx_cyc_fold_add(m);
        return;
    }
    if (psx_in_device_service) {
        psx_cycle_count += m;
        return;
    }
    const u32 held = g_psx_cyc_batch;
    const u32 s = held + m;
    if (s < held) {
        psx_advance_cycles(m);
        return;
    }
    if (held == 0) {
        if (psx_cycle_count >= psx_next_service_cycle) {
            g_psx_cyc_batch_limit = 1;
            psx_advance_cycles(m);
            return;
        }
        g_psx_cyc_batch_limit = psx_cyc_batch_limit_now();
    }
    if (s >= g_psx_cyc_batch_limit) {
        psx_advance_cycles(m);
        return;
    }
    g_psx_cyc_batch = s;
}

u32 psx_idle_cycles_to_next_observable_event() {
    catch_up_counting();
    const u32 mask = g_i_mask;
    u32 h = q(s_dev.interrupts_cycles_to_vblank);
    h = umin(h, qm(s_dev.timers_cycles_to_irq, mask));
    h = umin(h, qm(s_dev.cdrom_cycles_to_irq, mask));
    if (mask & (1u << 3)) h = umin(h, q(s_dev.dma_cycles_to_internal_event));
    h = umin(h, qm(s_dev.sio_cycles_to_irq, mask));
    if (mask & (1u << 9)) h = umin(h, q(s_dev.spu_sample_event_cycles_to_next));
    return h == 0 ? 1 : h;
}

// ---- scale ----

void psx_guest_cycle_scale_set(int divisor) {
    s_gcs_cfg = divisor < 1 ? 1 : (divisor > 64 ? 64 : divisor);
    derive_scale();
}

void psx_guest_cycle_scale_set_gated(int gated) {
    s_gcs_gated = gated != 0;
    derive_scale();
}

void psx_guest_cycle_scale_set_batch(int batch) { g_psx_gcs_batch = batch != 0; }

u32 psx_guest_cycle_scale_gate_open(int open) {
    const int before = s_gcs_live;
    s_gcs_open = open != 0;
    derive_scale();
    return s_gcs_live != before ? g_psx_gcs_recip_q16 : u32(s_gcs_live);
}

u32 psx_mod_set_guest_cycle_scale_gate(int open) {
    if (g_psx_hooks.mod_host_output_scope) {
        const int refusal = g_psx_hooks.mod_host_output_scope();
        if (refusal != 0) return u32(refusal);
    }
    return psx_guest_cycle_scale_gate_open(open);
}

void psx_guest_cycle_scale_set_ram_reader(PsxGuestRamReader reader) { s_gcs_ram_read = reader; }

int psx_guest_cycle_scale_ram_gate_add(u32 addr, u32 size, u32 mask, u32 value) {
    if (s_gcs_ram_n >= 8) return 0;
    if (size != 1 && size != 2 && size != 4) return 0;
    if (addr & (size - 1)) return 0;
    const u32 phys = addr & 0x1FFFFFFFu;
    if (phys >= 0x800000u || phys + size > 0x800000u) return 0;
    const u32 cut = size == 4 ? 0xFFFFFFFFu : ((1u << (size * 8)) - 1);
    s_gcs_ram[s_gcs_ram_n++] = PsxGuestCycleScaleGate{phys, size, mask & cut, value & mask & cut};
    s_gcs_ram_open = 0;
    derive_scale();
    return 1;
}

void psx_guest_cycle_scale_ram_gate_clear() {
    s_gcs_ram_n = 0;
    derive_scale();
}

void psx_guest_cycle_scale_vblank() {
    if (s_gcs_ram_n == 0 || !s_gcs_ram_read) return;
    int open = 1;
    for (int i = 0; i < s_gcs_ram_n; ++i) {
        const PsxGuestCycleScaleGate &g = s_gcs_ram[i];
        if ((s_gcs_ram_read(g.phys, g.size) & g.mask) != g.value) {
            open = 0;
            break;
        }
    }
    if (open != s_gcs_ram_open) {
        s_gcs_ram_open = open;
        derive_scale();
    }
}

int psx_guest_cycle_scale() { return s_gcs_live; }
int psx_mod_guest_cycle_scale() { return s_gcs_live; }
int psx_guest_cycle_scale_config() { return s_gcs_cfg; }

void psx_guest_cycle_scale_snapshot(PsxGuestCycleScaleSnap *snap) {
    snap->frac = g_psx_gcs_frac;
    snap->gate_open = u32(s_gcs_open);
    snap->ram_open = u32(s_gcs_ram_open);
}

void psx_guest_cycle_scale_restore(const PsxGuestCycleScaleSnap *snap) {
    restore_scale_state(snap->frac, snap->gate_open, snap->ram_open);
}

// ---- windows ----

int psx_cycle_freeze_begin(PsxCycleWindowSave *save, u64 limit, void (*overrun)()) {
    if (!save || window_open()) return 0;
    open_window(save, limit);
    s_freeze_overrun = overrun;
    g_psx_render_pass_active = 1;
    return 1;
}

void psx_cycle_freeze_end(const PsxCycleWindowSave *save) {
    g_psx_render_pass_active = 0;
    g_psx_guest_time_frozen = 0;
    s_freeze_overrun = nullptr;
    s_freeze_limit = 0;
    if (!save) return;
    psx_cycle_count = save->counter;
    psx_next_service_cycle = save->deadline;
    g_psx_cyc_batch = save->batch;
    g_psx_cyc_batch_limit = save->batch_limit;
    psx_in_device_service = save->in_service;
    g_psx_cyc_bb_defer = save->defer;
    restore_scale_state(save->frac, save->gate_open, save->ram_open);
}

int psx_cycle_uncharged_begin(PsxCycleWindowSave *save, u64 limit) {
    if (!save || window_open()) return 0;
    open_window(save, limit);
    s_freeze_overrun = nullptr;
    s_uncharged_active = 1;
    s_uncharged_thawed = 0;
    return 1;
}

u64 psx_cycle_uncharged_counted() {
    if (!s_uncharged_active) return 0;
    return psx_get_cycle_count() - s_freeze_start;
}

int psx_cycle_uncharged_end(const PsxCycleWindowSave *save) {
    const int thawed = s_uncharged_thawed;
    s_uncharged_active = 0;
    s_uncharged_thawed = 0;
    g_psx_guest_time_frozen = 0;
    s_freeze_limit = 0;
    if (!save) return 0;
    g_psx_cyc_batch = save->batch;
    g_psx_cyc_batch_limit = save->batch_limit;
    psx_in_device_service = save->in_service;
    g_psx_cyc_bb_defer = save->defer;
    if (thawed) return 0;
    psx_cycle_count = save->counter;
    psx_next_service_cycle = save->deadline;
    return 1;
}

int psx_cycle_replay_begin(u64 cycle) {
    if (!g_ls_replay_active || s_cycle_replay_active) return 0;
    s_cycle_replay_live = psx_cycle_count;
    psx_cycle_count = cycle;
    s_cycle_replay_active = 1;
    return 1;
}

u64 psx_cycle_replay_end() {
    const u64 reached = psx_cycle_count;
    if (s_cycle_replay_active) {
        psx_cycle_count = s_cycle_replay_live;
        s_cycle_replay_active = 0;
    }
    return reached;
}

void psx_event_step_conservative_env_init() {
    const char *v = std::getenv("PSX_EVENT_STEP_CONSERVATIVE");
    if (v && v[0] == '1') g_event_step_conservative = 1;
}

void psx_cycles_set_sample_hook(PsxCycleSampleHook hook, u64 period) {
    s_sample_hook = hook;
    s_sample_period = period;
    s_next_cycle_sample = 0;
}

void psx_cycles_reset_for_boot() {
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    g_psx_cyc_bb_defer = 0;
    psx_cycle_count = 0;
    s_devices_synced_cycle = 0;
    forget_counting_lag();
    psx_next_service_cycle = 0;
    psx_in_device_service = 0;
    s_next_watchdog = 0;
    s_next_pc_sample = 0;
    s_next_cycle_sample = 0;
}

void psx_cycles_resync_after_restore(CPUState *cpu) {
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    g_psx_cyc_bb_defer = 0;
    s_devices_synced_cycle = psx_cycle_count;
    forget_counting_lag();
    psx_next_service_cycle = 0;
    psx_in_device_service = 0;
    psx_idle_skip_resync_after_restore(psx_cycle_count);
    if (cpu && !psx_cpu_timing_was_restored()) psx_cpu_timing_reset(cpu, psx_cycle_count);
    psx_cpu_timing_clear_restored();
    if (g_psx_hooks.interp_ld_delay_discard) g_psx_hooks.interp_ld_delay_discard();
    if (g_psx_hooks.interp_irq_resync_after_restore) g_psx_hooks.interp_irq_resync_after_restore();
}
