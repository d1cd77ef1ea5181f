// Guest time: one 64-bit count of CPU cycles at 33,868,800 Hz. Compiled code
// charges its blocks through the inline helpers below; the cycle model turns
// the charges into device time at deadlines, never stepping past an event.
#pragma once

#include "cpu_state.h"
#include "psx_interp_gate.h"
#include "psx_types.h"

inline constexpr u64 PSX_CPU_HZ = 33868800u;
inline constexpr u32 PSX_DEADLINE_MAX_STEP = 0x4000u;
inline constexpr u32 PSX_CYC_BATCH_MAX = 64u;
inline constexpr u32 PSX_NO_EVENT = 0xFFFFFFFFu;

extern u64 psx_cycle_count;
extern u64 psx_next_service_cycle;
inline constexpr int &psx_in_device_service = g_psx_interp_gate.in_device_service;
extern u32 g_psx_cyc_batch;
extern u32 g_psx_cyc_batch_limit;
extern s32 g_psx_cyc_bb_defer;
struct PsxScaledRule {
    static constexpr bool closes(u32 recip) { return recip != 0x10000u; }
};
extern PsxGateSwitch<u32, PSX_GATE_SCALED, PsxScaledRule> g_psx_gcs_recip_q16;
extern u32 g_psx_gcs_frac;
extern int g_psx_gcs_batch;
extern int g_psx_guest_time_frozen;
inline constexpr int &g_event_step_conservative = g_psx_interp_gate.event_step_conservative;
// Set while the lockstep shadow check replays recorded execution.
inline constexpr int &g_ls_replay_active = g_psx_interp_gate.ls_replay_active;

// The general advance every charging helper falls back to.
void psx_advance_cycles_slow(u32 n);
void psx_devices_service_to_now();
// Flushes pending cycles and brings every device exactly to the current cycle.
void psx_devices_mmio_sync();
// The same before a register read: no register shows the devices that only
// count (vblank counter, sample clock), so those may stay behind until their
// next event or until something looks at them.
void psx_devices_mmio_sync_read();
// Brings the counting devices left behind to the synced cycle; every reader
// and writer of their state outside the service calls it first.
void psx_devices_catch_up();
// 0 brings every device along on every register read (for comparisons).
extern int g_psx_counting_lag;
// After a register read: keeps the stepped devices' next event known from the
// read's step when the register read leaves them as they were.
void psx_devices_note_register_read(u32 phys);
// 0 asks the stepped devices for their next event on every read (for comparisons).
extern int g_psx_horizon_cache;
// A read's step in which every stepped device only lets time pass takes their
// next event as the one before it, that many cycles nearer.
extern int g_psx_quiet_step;
// Computes, stores and returns the next service deadline.
u64 psx_cycles_compute_deadline();
inline u64 psx_get_cycle_count() { return psx_cycle_count + g_psx_cyc_batch; }
u32 psx_idle_cycles_to_next_observable_event();
// The cycle the devices have been brought to (lags the counter inside a service window).
u64 psx_devices_synced_cycle();

// What the service loop needs of each timed device. Queries return cycles to
// the device's next event (PSX_NO_EVENT for none; masked queries take the
// interrupt mask, ~0 for all); advances take the cycles just elapsed, with the
// counter already including them. Empty entries: no event, nothing to advance.
struct PsxTimedDevices {
    u32 (*interrupts_cycles_to_vblank)();
    void (*interrupts_advance_cycles)(u32 cycles);
    void (*interrupts_service_scheduled_events)();
    u32 (*spu_sample_event_cycles_to_next)();
    void (*spu_sample_event_service)();
    u32 (*timers_cycles_to_irq)(u32 mask);
    void (*timers_advance)(u32 cycles);
    u32 (*dma_cycles_to_internal_event)();
    void (*dma_advance)(u32 cycles);
    u32 (*cdrom_cycles_to_irq)(u32 mask);
    void (*cdrom_advance)(u32 cycles);
    u32 (*sio_cycles_to_irq)(u32 mask);
    void (*sio_advance)(u32 cycles);
    // What a register read's step may take as proof that an advance only lets
    // time pass: 1 when cdrom_advance would return at once (asked at the
    // advance's cycle); 1 when dma_advance would; 1 when timers_advance(cycles)
    // would only add to its uncounted lag, which it then does (0: nothing done).
    int (*cdrom_advance_idle)();
    int (*dma_quiet)();
    int (*timers_advance_lagging)(u32 cycles);
};
void psx_cycles_set_devices(const PsxTimedDevices *devices);

// ---- Inline charging helpers (one copy per translation unit) ----

// The common tail of every charge.
inline void psx_cyc_add(u32 n) {
    if (g_ls_replay_active | g_event_step_conservative) [[unlikely]] {
        psx_advance_cycles_slow(n);
        return;
    }
    psx_cycle_count += n;
    if (!psx_in_device_service && psx_cycle_count >= psx_next_service_cycle) psx_devices_service_to_now();
}

// Empties the batch into a charge of n; an overflowing sum charges the held cycles first.
inline void psx_cyc_fold_add(u32 n) {
    const u32 held = g_psx_cyc_batch;
    if (held) {
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        const u32 sum = held + n;
        if (sum < held) {
            psx_cyc_add(held);
            psx_cyc_add(n);
            return;
        }
        n = sum;
    }
    psx_cyc_add(n);
}

// Divides an instruction charge by the guest cycle scale, keeping the fraction.
inline u32 psx_cyc_scale(u32 n) {
    if (g_psx_gcs_recip_q16 == 0x10000u) [[likely]]
        return n;
    const u64 t = u64(n) * g_psx_gcs_recip_q16 + (g_psx_gcs_frac & 0xFFFFu);
    g_psx_gcs_frac = u32(t & 0xFFFFu);
    return u32(t >> 16);
}

inline void psx_cpu_charge(u32 n) {
    const u32 m = psx_cyc_scale(n);
    if (m == 0 && n != 0) return;
    psx_cyc_fold_add(m);
}

inline void psx_advance_cycles(u32 n) { psx_cyc_fold_add(n); }

void psx_cyc_charge_scaled(u32 n);

// A batch opened now holds below this: the deadline's gap, at most
// PSX_CYC_BATCH_MAX (the counter short of the deadline).
[[gnu::always_inline]] inline u32 psx_cyc_batch_limit_now() {
    const u64 gap = psx_next_service_cycle - psx_cycle_count;
    return gap < PSX_CYC_BATCH_MAX ? u32(gap) : PSX_CYC_BATCH_MAX;
}

// Small charges of single instructions: held in the batch, so the counter lags
// by at most 63 cycles outside deferred regions and never past the deadline.
inline void psx_cyc_charge(u32 n) {
    if (g_psx_gcs_recip_q16 != 0x10000u) [[unlikely]] {
        psx_cyc_charge_scaled(n);
        return;
    }
    if (g_ls_replay_active | g_event_step_conservative) [[unlikely]] {
        psx_cyc_fold_add(n);
        return;
    }
    if (psx_in_device_service) {
        psx_cycle_count += n;
        return;
    }
    const u32 held = g_psx_cyc_batch;
    const u32 s = held + n;
    if (s < held) [[unlikely]] {
        psx_cyc_fold_add(n);
        return;
    }
    if (g_psx_cyc_bb_defer > 0) {
        g_psx_cyc_batch = s;
        return;
    }
    if (held == 0) {
        if (psx_cycle_count >= psx_next_service_cycle) {
            g_psx_cyc_batch_limit = 1;
            psx_cyc_add(s);
            return;
        }
        g_psx_cyc_batch_limit = psx_cyc_batch_limit_now();
    }
    if (s >= g_psx_cyc_batch_limit) {
        g_psx_cyc_batch = 0;
        if (held != 0) g_psx_cyc_batch_limit = 0;
        psx_cyc_add(s);
        return;
    }
    g_psx_cyc_batch = s;
}

// Opens the empty batch with a charge of n: not deferred, short of the
// deadline and n below the limit. False, with nothing changed, otherwise
// (psx_cyc_charge then finds the same limit).
[[gnu::always_inline]] inline bool psx_cyc_open_batch(u32 n) {
    if (g_psx_cyc_bb_defer > 0 || psx_cycle_count >= psx_next_service_cycle) return false;
    const u32 limit = psx_cyc_batch_limit_now();
    if (n >= limit) return false;
    g_psx_cyc_batch_limit = limit;
    g_psx_cyc_batch = n;
    return true;
}

// psx_cyc_charge's common cases in a few instructions: the charge stays in a
// batch, already open or opened here, below its limit. Anything else takes
// the full way, which then finds the same limit.
[[gnu::always_inline]] inline void psx_cyc_charge_fast(u32 n) {
    if (g_psx_gcs_recip_q16 == 0x10000u && (g_ls_replay_active | g_event_step_conservative | psx_in_device_service) == 0)
        [[likely]] {
        const u32 held = g_psx_cyc_batch;
        if (held != 0) {
            const u32 s = held + n;
            if (s < g_psx_cyc_batch_limit && s >= held) [[likely]] {
                g_psx_cyc_batch = s;
                return;
            }
        } else if (psx_cyc_open_batch(n)) {
            return;
        }
    }
    psx_cyc_charge(n);
}

inline void psx_cyc_batch_flush() {
    const u32 held = g_psx_cyc_batch;
    if (held == 0) return;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    psx_cyc_add(held);
}

inline void psx_cyc_bb_defer_end() {
    if (g_psx_cyc_bb_defer > 0) --g_psx_cyc_bb_defer;
    if (g_psx_cyc_bb_defer == 0) psx_cyc_batch_flush();
}

// ---- Load-delay scoreboard steps shared by the step and the timed loads ----

// Takes one cycle from the current load credit, or charges it.
inline void psx_ld_draw(CPUState *ctx) {
    u8 &credit = ctx->load_absorb[ctx->load_absorb_which];
    if (credit) --credit;
    else psx_cyc_charge_fast(1);
}

// An instruction that reads a loaded register can no longer hide its latency.
inline void psx_ld_zero_reads(CPUState *ctx, u32 read_mask) {
    read_mask &= ~1u;
    while (read_mask) {
        const int r = __builtin_ctz(read_mask);
        ctx->load_absorb[r] = 0;
        read_mask &= read_mask - 1;
    }
}

inline void psx_ld_commit(CPUState *ctx) {
    const u8 p = ctx->load_pending_reg;
    ctx->load_absorb[p] = u8(ctx->load_pending_absorb);
    ctx->load_last_reg = p;
    ctx->load_absorb_which |= u8(p & 31);
    ctx->load_pending_reg = PSX_LOAD_NO_REG;
}

// One interpreted or trampolined instruction.
inline void psx_cyc_step(CPUState *ctx, u32 read_mask) {
    psx_ld_draw(ctx);
    psx_ld_zero_reads(ctx, read_mask);
    psx_ld_commit(ctx);
}

// ---- Guest cycle scale ----

struct PsxGuestCycleScaleGate {
    u32 phys;
    u32 size;
    u32 mask;
    u32 value;
};

// 12-byte savestate record: carry, mod gate open, RAM gates open.
struct PsxGuestCycleScaleSnap {
    u32 frac;
    u32 gate_open;
    u32 ram_open;
};
static_assert(sizeof(PsxGuestCycleScaleSnap) == 12);

using PsxGuestRamReader = u32 (*)(u32 phys, u32 size);

void psx_guest_cycle_scale_set(int divisor);
void psx_guest_cycle_scale_set_gated(int gated);
void psx_guest_cycle_scale_set_batch(int batch);
u32 psx_guest_cycle_scale_gate_open(int open);
u32 psx_mod_set_guest_cycle_scale_gate(int open);
void psx_guest_cycle_scale_set_ram_reader(PsxGuestRamReader reader);
int psx_guest_cycle_scale_ram_gate_add(u32 addr, u32 size, u32 mask, u32 value);
void psx_guest_cycle_scale_ram_gate_clear();
void psx_guest_cycle_scale_vblank();
int psx_guest_cycle_scale();
int psx_mod_guest_cycle_scale();
int psx_guest_cycle_scale_config();
void psx_guest_cycle_scale_snapshot(PsxGuestCycleScaleSnap *snap);
void psx_guest_cycle_scale_restore(const PsxGuestCycleScaleSnap *snap);

// ---- Windows in which guest time does not count ----

struct PsxCycleWindowSave {
    u64 counter;
    u64 deadline;
    u32 batch;
    u32 batch_limit;
    s32 in_service;
    s32 defer;
    u32 frac;
    u32 gate_open;
    u32 ram_open;
};

int psx_cycle_freeze_begin(PsxCycleWindowSave *save, u64 limit, void (*overrun)());
void psx_cycle_freeze_end(const PsxCycleWindowSave *save);
int psx_cycle_uncharged_begin(PsxCycleWindowSave *save, u64 limit);
u64 psx_cycle_uncharged_counted();
int psx_cycle_uncharged_end(const PsxCycleWindowSave *save);

int psx_cycle_replay_begin(u64 cycle);
u64 psx_cycle_replay_end();

void psx_event_step_conservative_env_init();
void psx_cycles_reset_for_boot();
void psx_cycles_resync_after_restore(CPUState *cpu);

// Periodic sampling of guest time (profilers); period 0 is off.
using PsxCycleSampleHook = void (*)(u64 cycle, u32 periods, u64 due);
void psx_cycles_set_sample_hook(PsxCycleSampleHook hook, u64 period);

// Post-load probe counter of service calls, counted while armed.
extern int g_plp_cycle_diag;
extern u64 g_plp_svc_calls;
