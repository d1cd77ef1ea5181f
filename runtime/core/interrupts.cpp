// Interrupt controller, vblank timing, safe points, and entering and leaving
// the guest exception handler. Escapes out of a handler are thrown as
// PsxExceptionEscape and caught by the innermost entry, so every frame they
// cross unwinds properly.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dma.h"
#include "host_time.h"
#include "idle_skip.h"
#include "interrupt_delivery_diag.h"
#include "memory.h"
#include "mod_memory.h"
#include "psx_dispatch.h"
#include "psx_fatal.h"
#include "psx_interrupts.h"
#include "psx_ports.h"
#include "scheduler.h"

int g_psx_rfe_escape_pending = 0;
PsxIrqCtxRecord g_irqctx_ring[PSX_IRQCTX_ENTRIES];
u64 g_irqctx_seq = 0;
u64 g_exc_exits_total = 0;
u64 g_exc_cycles_total = 0;
u64 g_exc_src_deliveries[PSX_EXC_SOURCES];
u64 g_exc_src_cycles[PSX_EXC_SOURCES];
u64 g_nestgate_depth = 0, g_nestgate_rfepend = 0, g_nestgate_escreason = 0, g_nestgate_iec = 0;

namespace {

constexpr u32 SR_IM2 = 0x400u;
constexpr u32 CAUSE_IP2 = 0x400u;
constexpr u32 SPU_SAMPLE_PERIOD = 768;
constexpr u64 MAINTENANCE_EVERY = 16384;
constexpr u32 COOLDOWN_STORM = 8192;
constexpr u32 COOLDOWN_NORMAL = 128;

u32 *s_cause_ptr = nullptr;

u32 s_cycles_since_vblank = 0;
u32 s_last_sio_seq_seen = 0;
u64 s_last_sio_progress_cycle = 0;
void (*s_midframe_audio_pump)() = nullptr;
s32 s_dispatch_count = 0;
u64 s_vblank_raises = 0;

int s_in_exception = 0;
s32 s_exception_nest_depth = 0;
u64 s_cooldown_until = 0;
u32 s_compiled_resume_pc = 0;
u32 s_last_check_pc = 0;
u64 s_last_check_cycle = ~0ull;
int s_escape_reason = 0;
u32 s_real_epc = 0;
bool s_escape_target_armed = false;
u64 s_setjmp_epoch = 0;

int s_defer_switch_pending = 0;
u32 s_defer_switch_from = 0;
u32 s_defer_switch_target = 0;
s32 s_snapshot_host_call_depth = 0;

s32 s_fast_maintenance = 0;
u64 s_total_checks = 0;
u32 s_last_seen_i_stat = 0;

PsxInterruptStats s_stats{};
PsxInterruptDeliveryDiag s_delivery_diag{};
PsxInterruptCheckPathDiag s_path_diag{};

inline u64 now_cycle() { return psx_get_cycle_count(); }

inline u32 pending_irqs() { return g_i_stat & g_i_mask & 0x7FFu; }

int env_int_once(const char *name, int fallback, int lo, int hi) {
    const char *v = std::getenv(name);
    if (!v || !*v) return fallback;
    char *end = nullptr;
    const long n = std::strtol(v, &end, 10);
    if (end == v || n < lo || n > hi) return fallback;
    return int(n);
}

int same_thread_policy() {
    static const int configured = env_int_once("PSX_SAME_THREAD_RESTORE", -1, -1, 3);
    if (configured >= 0) return configured;
    return g_psx_hooks.session_sync_active && g_psx_hooks.session_sync_active() ? 3 : 1;
}

bool defer_switch_enabled() {
    static const bool on = [] {
        const char *v = std::getenv("PSX_DEFER_SWITCH");
        return !(v && v[0] == '0');
    }();
    return on;
}

bool clear_resume_latch_at_entry() {
    static const bool on = env_int_once("PSX_EXC_CLEAR_RESUME_LATCH", 1, -2147483647, 2147483647) != 0;
    return on;
}

int spu_sample_events_switch() {
    static const int sw = [] {
        const char *v = std::getenv("PSX_SPU_SAMPLE_EVENTS");
        if (!v) return -1;  // follow whether a pump is registered
        return std::strcmp(v, "0") == 0 ? 0 : 1;
    }();
    return sw;
}

bool spu_sample_events_on() {
    if (!s_midframe_audio_pump) return false;
    if (spu_sample_events_switch() == 0) return false;
    return g_psx_ports.spu_control && (g_psx_ports.spu_control() & 0x40u);
}

void note_serial_progress() {
    if (!g_psx_ports.sio_progress_seq) return;
    const u32 seq = g_psx_ports.sio_progress_seq();
    if (seq != s_last_sio_seq_seen) {
        s_last_sio_seq_seen = seq;
        s_last_sio_progress_cycle = now_cycle();
    }
}

[[gnu::noinline]] void raise_vblanks_due() {
    while (s_cycles_since_vblank >= g_psx_vblank_cycles) {
        // A memory-card transfer that keeps progressing holds the vblank back.
        if (g_psx_ports.sio_memcard_active && g_psx_ports.sio_memcard_active() &&
            now_cycle() - s_last_sio_progress_cycle < 10ull * g_psx_vblank_cycles)
            return;
        s_cycles_since_vblank -= g_psx_vblank_cycles;
        s_dispatch_count = 0;
        g_i_stat |= 1u;
        psx_event_record(PSX_EVENT_ISTAT_RAISE, 0, 1);
        psx_irq_refresh_cause_ip2();
        ++s_vblank_raises;
        if (g_psx_ports.gpu_vblank_tick) g_psx_ports.gpu_vblank_tick();
        psx_guest_cycle_scale_vblank();
        if (s_midframe_audio_pump) s_midframe_audio_pump();
    }
}

// Most services find no vblank due: tested here, without the call.
inline void raise_due_vblanks() {
    if (s_cycles_since_vblank >= g_psx_vblank_cycles) [[unlikely]]
        raise_vblanks_due();
}

u32 check_address() { return g_dirty_safe_resume_pc ? g_dirty_safe_resume_pc : s_compiled_resume_pc; }

void record_check() {
    s_last_check_pc = check_address();
    s_last_check_cycle = now_cycle();
}

void maintenance_polls() {
    const u32 resume = check_address();
    if (g_psx_hooks.savestate_poll) g_psx_hooks.savestate_poll(resume);
    if (g_psx_hooks.host_polls) g_psx_hooks.host_polls(resume);
    if (g_psx_hooks.debug_server_poll) g_psx_hooks.debug_server_poll();
}

bool savestate_pending() { return g_psx_hooks.savestate_pending && g_psx_hooks.savestate_pending(); }

u32 interrupts_current_tcb(CPUState *ctx) {
    const u32 pcb = ctx->read_word(0x80000108u);
    return pcb ? ctx->read_word(pcb) : 0;
}

bool readable_word(u32 address, u32 *out) { return psx_peek_word(address, out) != 0; }

bool resume_address_usable(u32 pc) {
    if (pc & 3u) return false;
    const u32 phys = pc & 0x1FFFFFFFu;
    if (phys < g_psx_ram_size) return true;
    return phys >= 0x1FC00000u && phys <= 0x1FC7FFFFu && psx_is_dispatchable(pc);
}

bool valid_resume(u32 r) {
    return r != 0 && !(r & 3u) && r != PSX_EXCEPTION_SENTINEL && psx_is_dispatchable(r);
}

void clear_compiled_and_interp() {
    s_compiled_resume_pc = 0;
    g_dirty_interp_active = 0;
}

// Completes a thread switch deferred at an earlier exception exit.
void complete_deferred_switch(CPUState *ctx) {
    if (!psx_sched_hle_mode()) return;
    if (s_defer_switch_from == 0 || s_defer_switch_target == 0 || interrupts_current_tcb(ctx) != s_defer_switch_from) {
        s_defer_switch_pending = 0;
        return;
    }
    const u32 at = s_last_check_pc;
    if (at == 0 || (at & 3u) || g_dirty_safe_resume_site != 0 || !psx_is_dispatchable(at)) return;
    if (psx_sched_shadow_vetoes_switch()) return;
    const u32 target = s_defer_switch_target;
    s_defer_switch_pending = 0;
    psx_sched_save_context(ctx, s_defer_switch_from, at);
    psx_sched_set_current_tcb(ctx, target);
    clear_compiled_and_interp();
    psx_scheduler_switch_escape(target);
}

struct SavedRegs {
    u32 gpr[32];
    u32 hi, lo;
};

void write_back(CPUState *ctx, const SavedRegs &saved, bool keep_k0) {
    const u32 k0 = ctx->gpr[26];
    std::memcpy(ctx->gpr, saved.gpr, sizeof saved.gpr);
    ctx->hi = saved.hi;
    ctx->lo = saved.lo;
    if (keep_k0) ctx->gpr[26] = k0;
}

void deliver(CPUState *ctx, u32 pending);

enum GateKind { GATE_NESTED = 1, GATE_COOLDOWN = 2, GATE_IEC = 3, GATE_MASKED = 4 };
int s_last_gate = 0;

// A refusal goes into the event ring once per change of its kind.
void note_gate(int kind) {
    if (kind == s_last_gate) return;
    s_last_gate = kind;
    psx_event_record(PSX_EVENT_IRQ_GATE, kind, g_i_stat & g_i_mask);
}

// Steps 5-8 of the safe point: decide and deliver.
void evaluate_and_deliver(CPUState *ctx) {
    if (g_i_stat != s_last_seen_i_stat) {
        s_last_seen_i_stat = g_i_stat;
        psx_event_record(PSX_EVENT_ISTAT_CHANGE, 0, g_i_stat);
    }
    const u32 sr = ctx->cop0[PSX_COP0_SR];
    const u32 pending = pending_irqs();
    const u32 soft = sr & ctx->cop0[PSX_COP0_CAUSE] & 0x300u;
    // The decision taken here counts with psx_interrupt_delivery_needed's.
    PsxInterruptDeliveryDiag &decided = s_delivery_diag;
    if (pending == 0 && soft == 0) return void(++decided.skip_none);
    if (s_in_exception) {
        u64 *refused = s_exception_nest_depth >= 2 ? &g_nestgate_depth
                       : g_psx_rfe_escape_pending  ? &g_nestgate_rfepend
                       : s_escape_reason != 0      ? &g_nestgate_escreason
                       : !(sr & PSX_SR_IEC)        ? &g_nestgate_iec
                                                   : nullptr;
        if (refused) {
            ++*refused;
            ++s_stats.reentry_blocks;
            ++decided.skip_nested;
            note_gate(GATE_NESTED);
            return;
        }
    }
    if (s_cooldown_until != 0) {
        if (now_cycle() < s_cooldown_until) {
            ++decided.skip_cooldown;
            return note_gate(GATE_COOLDOWN);
        }
        s_cooldown_until = 0;
    }
    const bool hw = pending != 0 && (sr & SR_IM2);
    const bool sw = ((sr & ctx->cop0[PSX_COP0_CAUSE]) >> 8) & 3u;
    if (!(sr & PSX_SR_IEC) || (!hw && !sw)) {
        ++decided.skip_sr;
        return note_gate(!(sr & PSX_SR_IEC) ? GATE_IEC : GATE_MASKED);
    }
    ++decided.need_delivery;
    s_last_gate = 0;
    deliver(ctx, pending);
}

void full_evaluation(CPUState *ctx) {
    ++s_path_diag.eval;
    record_check();
    ++g_ls_suppress_record;
    ++s_total_checks;
    if (s_total_checks % MAINTENANCE_EVERY == 0 && g_psx_hooks.debug_server_poll) g_psx_hooks.debug_server_poll();
    note_serial_progress();
    if (!s_in_exception) raise_due_vblanks();
    if (pending_irqs() == 0) psx_idle_note_check(ctx, check_address());
    if (!s_in_exception) {
        const u32 resume = check_address();
        if (g_psx_hooks.savestate_poll) g_psx_hooks.savestate_poll(resume);
        if (g_psx_hooks.host_polls) g_psx_hooks.host_polls(resume);
        if (s_defer_switch_pending) {
            ++s_delivery_diag.need_defer;
            complete_deferred_switch(ctx);
        } else {
            ++s_dispatch_count;
        }
    }
    evaluate_and_deliver(ctx);
}

void quick_evaluation(CPUState *ctx) {
    ++s_path_diag.quick;
    record_check();
    ++g_ls_suppress_record;
    ++s_total_checks;
    if (s_total_checks % MAINTENANCE_EVERY == 0 || savestate_pending()) maintenance_polls();
    evaluate_and_deliver(ctx);
}

// Keep: the check may leave held cycles in the batch when emptying it would
// only move them into the counter (nothing due on the way); every step that
// looks further than the pending bits empties it first. The interpreter's
// stretch then goes on charging into the same batch, and the devices are
// serviced at the same charge either way.
inline bool batch_flush_only_moves() {
    const u32 held = g_psx_cyc_batch;
    return (g_ls_replay_active | g_event_step_conservative) == 0 && psx_cycle_count + held < psx_next_service_cycle;
}

template <bool Keep>
[[gnu::always_inline]] inline void settle_batch() {
    if constexpr (Keep) psx_cyc_batch_flush();
}

template <bool Keep = false>
[[gnu::always_inline]] inline void fast_maintenance() {
    ++s_fast_maintenance;
    if ((s_fast_maintenance & s32(MAINTENANCE_EVERY - 1)) == 0 || savestate_pending()) {
        settle_batch<Keep>();
        maintenance_polls();
    }
}

// psx_idle_skip_is_enabled without the call while it is off or no session
// sync can veto it.
inline bool idle_skip_on() {
    if (g_idle_skip_enabled == 0) [[likely]]
        return false;
    if (!g_psx_hooks.session_sync_active && g_idle_skip_enabled > 0) return true;
    return psx_idle_skip_is_enabled() != 0;
}

template <bool Keep = false>
[[gnu::always_inline]] inline void safe_point(CPUState *ctx) {
    if (g_psx_guest_time_frozen) return;
    ++s_path_diag.entry;
    if (!Keep || !batch_flush_only_moves()) psx_cyc_batch_flush();
    if (g_psx_hooks.gpu_vblank_flush_present) g_psx_hooks.gpu_vblank_flush_present();
    const u32 sr = ctx->cop0[PSX_COP0_SR];
    if (s_in_exception) {
        if (sr & PSX_SR_IEC) {
            settle_batch<Keep>();
            full_evaluation(ctx);
        }
        return;
    }
    if (savestate_pending() && g_psx_hooks.savestate_poll) {
        settle_batch<Keep>();
        g_psx_hooks.savestate_poll(check_address());
    }
    const u32 pending = pending_irqs();
    if (pending && !s_defer_switch_pending) {
        if ((sr & (PSX_SR_IEC | SR_IM2)) != (PSX_SR_IEC | SR_IM2)) {
            ++s_path_diag.fast_sr;
            fast_maintenance<Keep>();
            return;
        }
        settle_batch<Keep>();
        quick_evaluation(ctx);
        return;
    }
    if (!pending && !(sr & ctx->cop0[PSX_COP0_CAUSE] & 0x300u) && !s_defer_switch_pending) {
        if (idle_skip_on()) {
            settle_batch<Keep>();
            record_check();
            psx_idle_note_check(ctx, check_address());
            if (pending_irqs()) {
                quick_evaluation(ctx);
                return;
            }
        }
        ++s_path_diag.fast_none;
        fast_maintenance<Keep>();
        return;
    }
    settle_batch<Keep>();
    full_evaluation(ctx);
}

void deliver(CPUState *ctx, u32 pending) {
    // 8.1: bookkeeping.
    ++s_stats.deliveries;
    ++s_path_diag.deliveries;
    if (pending & 1u) ++s_stats.vblank_deliveries;
    if (pending & 4u) ++s_stats.cdrom_deliveries;
    psx_event_record(PSX_EVENT_IRQ_DELIVER, pending ? __builtin_ctz(pending) : 11, pending);
    if (g_psx_hooks.ls_note_exception_entry) g_psx_hooks.ls_note_exception_entry();
    PsxIrqCtxRecord &rec = g_irqctx_ring[g_irqctx_seq % PSX_IRQCTX_ENTRIES];
    rec = PsxIrqCtxRecord{};
    rec.seq = g_irqctx_seq++;
    rec.cycle = now_cycle();
    rec.frame = psx_host_frame();
    rec.istat = g_i_stat;
    rec.imask = g_i_mask;
    rec.sr = ctx->cop0[PSX_COP0_SR];
    // Peeked: a guest read here would count as the interrupted code's access.
    readable_word(PSX_IRQCTX_GAME_WORD, &rec.d44);
    rec.cdrom_active = dma_cdrom_transfer_active() ? 1u : 0u;
    rec.vblank = pending & 1u;
    rec.dma_depth = g_dma_exec_depth;
    rec.entry_sp = ctx->gpr[29];
    rec.pump_site = u32(g_dirty_safe_resume_site);

    // 8.2
    const int was_in_exception = s_in_exception;
    const u32 i_stat_at_entry = g_i_stat;
    s_in_exception = 1;
    ++s_exception_nest_depth;
    ++s_stats.entries;

    // 8.3 Cause: ExcCode 0 (interrupt).
    ctx->cop0[PSX_COP0_CAUSE] &= ~0x7Cu;
    psx_irq_refresh_cause_ip2();
    g_psx_rfe_escape_pending = 0;

    // 8.4 push the mode stack.
    u32 &sr = ctx->cop0[PSX_COP0_SR];
    sr = (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu);

    // 8.5 EPC.
    u32 candidate = g_dirty_safe_resume_pc ? g_dirty_safe_resume_pc : s_compiled_resume_pc;
    const u32 interp_resume_at_entry = g_dirty_safe_resume_pc;
    if (candidate == 0 && psx_scheduler_top_level_resume_active()) candidate = ctx->pc;
    rec.take_pc = candidate;
    u32 epc;
    if (candidate != 0 && resume_address_usable(candidate)) {
        epc = candidate;
        s_escape_reason = 0;
    } else {
        psx_host_write_word(PSX_EXCEPTION_SENTINEL, 0);
        epc = PSX_EXCEPTION_SENTINEL;
        s_escape_reason = 3;
    }
    ctx->cop0[PSX_COP0_EPC] = epc;
    s_real_epc = epc;
    rec.real_epc = epc;

    // 8.6
    SavedRegs saved;
    std::memcpy(saved.gpr, ctx->gpr, sizeof saved.gpr);
    saved.hi = ctx->hi;
    saved.lo = ctx->lo;
    const u32 sr_before_entry = rec.sr;
    const u32 tcb0 = interrupts_current_tcb(ctx);

    // 8.7 handler address: the RAM vector's lui/addiu pair evaluated in place.
    u32 handler;
    if (sr & PSX_SR_BEV) {
        handler = 0xBFC00180u;
    } else {
        const u32 w0 = ctx->read_word(0x80000080u);
        const u32 w1 = ctx->read_word(0x80000084u);
        handler = (w0 << 16) + u32(s32(s16(w1 & 0xFFFFu)));
        const u32 rt = (w1 >> 16) & 31u;
        if (rt) ctx->gpr[rt] = handler;
    }

    // 8.8 save and replace the exception context.
    const bool saved_armed = s_escape_target_armed;
    const int saved_interp_active = g_dirty_interp_active;
    const int saved_phase = g_exec_phase;
    const s32 saved_depth = g_psx_dispatch_depth;
    const s32 saved_host_calls = s_snapshot_host_call_depth;
    const u32 saved_safe_resume = g_dirty_safe_resume_pc;
    g_dirty_interp_active = 0;
    g_exec_phase = 3;
    g_psx_dispatch_depth = 0;
    if (g_psx_call_bail) {
        g_psx_call_bail = 0;
        ++s_stats.bail_anomalies;
    }
    const bool cleared_safe_resume = clear_resume_latch_at_entry();
    if (cleared_safe_resume) g_dirty_safe_resume_pc = 0;
    const u64 epoch = ++s_setjmp_epoch;
    (void)epoch;

    // 8.9 run the handler; escapes land here.
    s_escape_target_armed = true;
    u32 address = handler;
    try {
        for (;;) {
            try {
                psx_dispatch(ctx, address);
                break;
            } catch (const PsxExceptionEscape &escape) {
                s_snapshot_host_call_depth = saved_host_calls;
                g_psx_dispatch_depth = 0;
                if (escape.status == 2) {
                    ++rec.redirects;
                    address = ctx->pc;
                    continue;
                }
                break;
            }
        }
    } catch (...) {
        // A jump to the scheduler leaves this exception for good: unwind its context on the way.
        s_escape_target_armed = saved_armed;
        g_dirty_interp_active = saved_interp_active;
        g_exec_phase = saved_phase;
        if (cleared_safe_resume) g_dirty_safe_resume_pc = saved_safe_resume;
        g_psx_rfe_escape_pending = 0;
        s_escape_reason = 0;
        s_in_exception = was_in_exception;
        if (s_exception_nest_depth > 0) --s_exception_nest_depth;
        throw;
    }

    // 8.10
    s_escape_target_armed = saved_armed;
    g_dirty_interp_active = saved_interp_active;
    g_exec_phase = saved_phase;
    g_psx_dispatch_depth = saved_depth;
    if (cleared_safe_resume) g_dirty_safe_resume_pc = saved_safe_resume;

    // 9. exception return.
    const u32 h = epc;
    const u32 r = s_real_epc;
    const u32 pc = ctx->pc;
    const int g = s_escape_reason;
    const u32 tcb1 = interrupts_current_tcb(ctx);
    const bool same_thread = tcb0 != 0 && tcb0 == tcb1;
    const bool outermost = !was_in_exception;
    const bool escaped = g == 1 || g == 2;
    const auto eq = [](u32 a, u32 b) { return (a & 0x1FFFFFFFu) == (b & 0x1FFFFFFFu); };
    rec.same_thread = u8(same_thread);
    rec.exit_reason = u32(g);
    rec.exit_pc = pc;
    rec.ra_exit = ctx->gpr[31];
    rec.ra_saved = saved.gpr[31];
    rec.v0_exit = ctx->gpr[2];
    rec.v1_exit = ctx->gpr[3];
    rec.v0_saved = saved.gpr[2];
    rec.v1_saved = saved.gpr[3];

    bool thread_resume = false;
    if (eq(r, PSX_EXCEPTION_SENTINEL) && escaped && same_thread) {
        if (psx_scheduler_top_level_resume_active()) {
            const u32 next = s_compiled_resume_pc ? s_compiled_resume_pc : s_last_check_pc;
            if (next) ctx->pc = next;
        } else {
            ctx->pc = 0;
        }
        write_back(ctx, saved, false);
        rec.restored = 1;
    } else if (g == 3) {
        write_back(ctx, saved, false);
        rec.restored = 1;
    } else {
        u32 saved_pc_word = 0, gte_word = 0;
        const bool gte_case = eq(pc, h + 4) && readable_word(h, &gte_word) && gte_word >= 0x4A000000u &&
                              gte_word < 0x4C000000u;
        if (escaped && outermost && interp_resume_at_entry == 0 && !eq(h, PSX_EXCEPTION_SENTINEL) && same_thread &&
            pc != 0 && !eq(pc, h) && psx_scheduler_can_resume_at(pc) && readable_word(tcb1 + 0x88u, &saved_pc_word) &&
            eq(saved_pc_word, pc) && !gte_case) {
            thread_resume = true;
        } else {
            const int policy = same_thread_policy();
            bool restore = false;
            if (policy == 1) restore = eq(pc, r);
            else if (policy == 2) restore = eq(pc, r) && same_thread;
            else if (policy == 3) restore = escaped && same_thread;
            if (restore) {
                const bool keep_k0 = policy == 1 && g == 1 && outermost && same_thread &&
                                     !eq(h, PSX_EXCEPTION_SENTINEL) && eq(pc, h) && eq(h, r);
                write_back(ctx, saved, keep_k0);
                rec.restored = 1;
            }
        }
    }

    g_psx_rfe_escape_pending = 0;
    s_escape_reason = 0;
    if (!(ctx->cop0[PSX_COP0_SR] & PSX_SR_IEC)) {
        u32 &s = ctx->cop0[PSX_COP0_SR];
        s = (s & ~0x3Fu) | ((s >> 2) & 0x0Fu);
    }
    s_in_exception = was_in_exception;
    if (s_exception_nest_depth > 0) --s_exception_nest_depth;
    ++s_stats.exits;
    rec.exit_cycle = now_cycle();
    const u64 spent = rec.exit_cycle - rec.cycle;
    ++g_exc_exits_total;
    g_exc_cycles_total += spent;
    bool any_source = false;
    for (u32 bit = 0; bit <= 10; ++bit) {
        if (pending & (1u << bit)) {
            ++g_exc_src_deliveries[bit];
            g_exc_src_cycles[bit] += spent;
            any_source = true;
        }
    }
    if (!any_source) {
        ++g_exc_src_deliveries[11];
        g_exc_src_cycles[11] += spent;
    }
    const u32 still = pending_irqs();
    const bool controller = (still & 0x80u) || ((i_stat_at_entry & 0x80u) && !(g_i_stat & 0x80u));
    if (still && g_i_stat == i_stat_at_entry) s_cooldown_until = now_cycle() + COOLDOWN_STORM;
    else if (!controller) s_cooldown_until = now_cycle() + COOLDOWN_NORMAL;
    else s_cooldown_until = 0;

    if (thread_resume) {
        if (psx_sched_shadow_vetoes_switch()) return;
        psx_cyc_batch_flush();
        clear_compiled_and_interp();
        psx_scheduler_rfe_resume(ctx, pc, tcb1);
    }

    // 10. A thread switch the handler made, found at exception exit.
    if (outermost && psx_sched_hle_mode() && tcb0 != 0 && tcb1 != 0 && tcb0 != tcb1 && ctx->read_word(tcb1) == 0x4000u) {
        if (psx_sched_shadow_vetoes_switch()) return;
        const u32 call_units = g_psx_hooks.overlay_loader_call_unit_depth ? g_psx_hooks.overlay_loader_call_unit_depth() : 0;
        if (!defer_switch_enabled() || (g_psx_dispatch_depth == 0 && call_units == 0) || (r & 0x1FFFFFFFu) < 0x10000u ||
            !valid_resume(r)) {
            clear_compiled_and_interp();
            psx_scheduler_switch_escape(tcb1);
        }
        write_back(ctx, saved, false);
        ctx->cop0[PSX_COP0_SR] = sr_before_entry;
        ctx->pc = r;
        psx_sched_set_current_tcb(ctx, tcb0);
        s_defer_switch_from = tcb0;
        s_defer_switch_target = tcb1;
        s_defer_switch_pending = 1;
        s_compiled_resume_pc = 0;
    }
}

}  // namespace

void psx_irq_refresh_cause_ip2() {
    if (!s_cause_ptr) return;
    if (pending_irqs()) *s_cause_ptr |= CAUSE_IP2;
    else *s_cause_ptr &= ~CAUSE_IP2;
}

void psx_irq_set_cause_ptr(u32 *cause) {
    s_cause_ptr = cause;
    psx_irq_refresh_cause_ip2();
}

void psx_irq_raise(u32 bit, u32 source) {
    if (g_psx_hooks.device_trace_note) [[unlikely]]
        g_psx_hooks.device_trace_note(bit, source);
    g_i_stat |= 1u << (bit & 31u);
    psx_irq_refresh_cause_ip2();
}

void interrupts_init() {
    psx_devices_catch_up();
    g_i_stat = 0;
    g_i_mask = 0;
    s_cycles_since_vblank = 0;
    s_dispatch_count = 0;
    s_vblank_raises = 0;
    s_in_exception = 0;
    s_exception_nest_depth = 0;
    g_psx_dispatch_depth = 0;
    s_total_checks = 0;
    s_fast_maintenance = 0;
    s_cooldown_until = 0;
    s_stats = PsxInterruptStats{};
    s_delivery_diag = PsxInterruptDeliveryDiag{};
    s_path_diag = PsxInterruptCheckPathDiag{};
    s_last_gate = 0;
    s_last_seen_i_stat = 0;
    s_defer_switch_pending = 0;
    s_defer_switch_from = s_defer_switch_target = 0;
    psx_irq_clear_resume_latches();
    g_dirty_safe_resume_pc = 0;
    g_dirty_safe_resume_site = 0;
    s_real_epc = 0;
    s_escape_reason = 0;
    g_psx_rfe_escape_pending = 0;
    s_last_sio_seq_seen = g_psx_ports.sio_progress_seq ? g_psx_ports.sio_progress_seq() : 0;
    s_last_sio_progress_cycle = now_cycle();
    psx_irq_refresh_cause_ip2();
}

void interrupts_resync_after_restore() {
    s_cooldown_until = 0;
    s_dispatch_count = 0;
    s_in_exception = 0;
    s_exception_nest_depth = 0;
    s_defer_switch_pending = 0;
    s_defer_switch_from = s_defer_switch_target = 0;
    s_escape_reason = 0;
    g_psx_rfe_escape_pending = 0;
    psx_irq_clear_resume_latches();
    s_total_checks = 0;
    s_fast_maintenance = 0;
    g_ls_suppress_record = 0;
    if (g_psx_hooks.gpu_vblank_clear_deferred_present) g_psx_hooks.gpu_vblank_clear_deferred_present();
    psx_irq_refresh_cause_ip2();
}

void interrupts_advance_cycles(u32 cycles) {
    s_cycles_since_vblank += cycles;
    interrupts_service_scheduled_events();
}

void interrupts_service_scheduled_events() {
    note_serial_progress();
    if (!s_in_exception) raise_due_vblanks();
}

int interrupts_service_scheduled_events_settled() {
    interrupts_service_scheduled_events();
    return s_in_exception || s_cycles_since_vblank < g_psx_vblank_cycles ? 1 : 0;
}

u32 interrupts_cycles_to_vblank() {
    return s_cycles_since_vblank >= g_psx_vblank_cycles ? 0 : g_psx_vblank_cycles - s_cycles_since_vblank;
}

u32 interrupts_get_cycles_since_vblank() {
    psx_devices_catch_up();
    return s_cycles_since_vblank;
}

void interrupts_set_cycles_since_vblank(u32 cycles) {
    psx_devices_catch_up();
    s_cycles_since_vblank = cycles;
}

void interrupts_fill_timed_devices(PsxTimedDevices *devices) {
    devices->interrupts_cycles_to_vblank = interrupts_cycles_to_vblank;
    devices->interrupts_advance_cycles = interrupts_advance_cycles;
    devices->interrupts_service_scheduled_events = interrupts_service_scheduled_events;
    devices->spu_sample_event_cycles_to_next = psx_spu_sample_event_cycles_to_next;
    devices->spu_sample_event_service = psx_spu_sample_event_service;
}

void psx_set_midframe_audio_pump(void (*pump)()) {
    psx_devices_catch_up();
    s_midframe_audio_pump = pump;
}

u32 psx_spu_sample_event_cycles_to_next() {
    if (!spu_sample_events_on()) return PSX_NO_EVENT;
    return SPU_SAMPLE_PERIOD - u32(psx_cycle_count % SPU_SAMPLE_PERIOD);
}

void psx_spu_sample_event_service() {
    if (spu_sample_events_on() && psx_cycle_count % SPU_SAMPLE_PERIOD == 0) s_midframe_audio_pump();
}

namespace {

template <bool Keep = false>
[[gnu::always_inline]] inline void check_interrupts(CPUState *ctx) {
    safe_point<Keep>(ctx);
    if (g_ls_suppress_record > 0) --g_ls_suppress_record;
}

}  // namespace

void psx_check_interrupts(CPUState *ctx) { check_interrupts(ctx); }

void psx_check_interrupts_at(CPUState *ctx, u32 resume) {
    const u32 saved = s_compiled_resume_pc;
    s_compiled_resume_pc = resume;
    psx_check_interrupts(ctx);
    s_compiled_resume_pc = saved;
}

int psx_interrupts_checked_at_current_cycle(u32 address) {
    return s_last_check_cycle == now_cycle() && (s_last_check_pc & 0x1FFFFFFFu) == (address & 0x1FFFFFFFu);
}

namespace {

// Once: false skips the check when one already ran at this cycle for resume.
template <bool Keep, bool Once = true>
[[gnu::always_inline]] inline void check_interrupts_resuming(CPUState *ctx, u32 resume, int site) {
    if (Once && psx_interrupts_checked_at_current_cycle(resume)) return;
    // Restored on every way out, exceptions included.
    struct Resume {
        int site = g_dirty_safe_resume_site;
        u32 pc = g_dirty_safe_resume_pc;
        ~Resume() {
            g_dirty_safe_resume_site = site;
            g_dirty_safe_resume_pc = pc;
        }
    } saved;
    g_dirty_safe_resume_site = site;
    g_dirty_safe_resume_pc = resume;
    check_interrupts<Keep>(ctx);
}

}  // namespace

void psx_check_interrupts_resuming(CPUState *ctx, u32 resume, int site) { check_interrupts_resuming<false>(ctx, resume, site); }

void psx_check_interrupts_resuming_keeping_batch(CPUState *ctx, u32 resume, int site) {
    check_interrupts_resuming<true>(ctx, resume, site);
}

void psx_check_interrupts_resuming_always(CPUState *ctx, u32 resume, int site) {
    check_interrupts_resuming<false, false>(ctx, resume, site);
}

void psx_check_interrupts_dispatch_entry(CPUState *ctx, u32 address) {
    if (psx_interrupts_checked_at_current_cycle(address)) return;
    psx_check_interrupts_at(ctx, address);
}

int psx_interrupt_delivery_needed(CPUState *ctx) {
    if (g_psx_guest_time_frozen) return 0;
    PsxInterruptDeliveryDiag &n = s_delivery_diag;
    if (s_defer_switch_pending) return ++n.need_defer, 1;
    if (pending_irqs() == 0) return ++n.skip_none, 0;
    const u32 sr = ctx->cop0[PSX_COP0_SR];
    if ((sr & (PSX_SR_IEC | SR_IM2)) != (PSX_SR_IEC | SR_IM2)) return ++n.skip_sr, 0;
    if (s_cooldown_until != 0 && now_cycle() < s_cooldown_until) return ++n.skip_cooldown, 0;
    if (s_in_exception && (s_exception_nest_depth > 1 || g_psx_rfe_escape_pending || s_escape_reason != 0))
        return ++n.skip_nested, 0;
    return ++n.need_delivery, 1;
}

void psx_interrupt_delivery_diag(PsxInterruptDeliveryDiag *out) {
    if (out) *out = s_delivery_diag;
}

void psx_interrupt_check_path_diag(PsxInterruptCheckPathDiag *out) {
    if (out) *out = s_path_diag;
}

int psx_rfe_mark_escape() {
    g_psx_rfe_escape_pending = 1;
    if (s_in_exception && s_escape_reason != 3) s_escape_reason = 1;
    return s_in_exception;
}

void psx_rfe_escape_check_pending(CPUState *ctx) {
    if (s_in_exception) {
        // A handler that returned to the sentinel must not continue there.
        if (ctx->pc == PSX_EXCEPTION_SENTINEL) return;
        g_psx_rfe_escape_pending = 0;
        if (s_escape_reason == 3) s_escape_reason = 1;
        deferred_exception_longjmp(1);
    }
    g_psx_rfe_escape_pending = 0;
    const u32 call_units = g_psx_hooks.overlay_loader_call_unit_depth ? g_psx_hooks.overlay_loader_call_unit_depth() : 0;
    if (g_psx_dispatch_depth <= 1 && call_units == 0) return;
    const u32 pc = ctx->pc;
    if (!psx_scheduler_can_resume_at(pc)) return;
    const u32 tcb = interrupts_current_tcb(ctx);
    u32 saved_pc = 0;
    if (!tcb || !readable_word(tcb + 0x88u, &saved_pc) || (saved_pc & 0x1FFFFFFFu) != (pc & 0x1FFFFFFFu)) return;
    if (psx_sched_shadow_vetoes_switch()) return;
    psx_cyc_batch_flush();
    clear_compiled_and_interp();
    psx_scheduler_rfe_resume(ctx, pc, tcb);
}

int psx_restore_state_escape() {
    if (!s_in_exception) return 0;
    deferred_exception_longjmp(2);
}

void psx_exception_longjmp() { deferred_exception_longjmp(1); }

void psx_exception_escape_thread_change() {
    s_escape_reason = 2;
    deferred_exception_longjmp(1);
}

void deferred_exception_longjmp(int status) {
    if (g_psx_hooks.overlay_loader_shadow_escape_fixup) g_psx_hooks.overlay_loader_shadow_escape_fixup(s_setjmp_epoch);
    if (!s_escape_target_armed) psx_fatal_haltf("exception escape (status %d) with no exception entry to return to", status);
    throw PsxExceptionEscape{status};
}

void psx_irq_arm_compiled_resume_pc(u32 pc) {
    if (pc == 0 || (pc & 3u)) return;
    s_compiled_resume_pc = pc;
    s_last_check_pc = pc;
}

void psx_irq_clear_resume_latches() {
    s_compiled_resume_pc = 0;
    s_last_check_pc = 0;
    s_last_check_cycle = ~0ull;
}

u32 psx_compiled_irq_resume_pc() { return s_compiled_resume_pc; }
u32 psx_last_irq_check_pc() { return s_last_check_pc; }
u64 psx_last_irq_check_cycle() { return s_last_check_cycle; }

void psx_snapshot_host_call_begin() { ++s_snapshot_host_call_depth; }
void psx_snapshot_host_call_end() {
    if (s_snapshot_host_call_depth > 0) --s_snapshot_host_call_depth;
}
void psx_snapshot_host_call_reset() { s_snapshot_host_call_depth = 0; }
s32 psx_snapshot_host_call_depth() { return s_snapshot_host_call_depth; }
void psx_snapshot_host_call_restore(s32 depth) { s_snapshot_host_call_depth = depth < 0 ? 0 : depth; }

u32 psx_irq_resume_context_snapshot_pc() { return g_dirty_safe_resume_pc; }
int psx_irq_resume_context_snapshot_site() { return g_dirty_safe_resume_site; }

int psx_irq_resume_context_snapshot_safe_at(u32 pc) {
    if (g_psx_hooks.mod_function_entry_active && g_psx_hooks.mod_function_entry_active()) return 0;
    if (s_snapshot_host_call_depth != 0) return 0;
    const int site = g_dirty_safe_resume_site;
    if (site == 0) return 1;
    if (g_psx_dispatch_depth > 1 || pc == 0) return 0;
    if (s_in_exception) return 0;
    if (g_psx_hooks.overlay_loader_call_unit_depth && g_psx_hooks.overlay_loader_call_unit_depth() != 0) return 0;
    if (pc & 3u) return 0;
    // The interpreter can only be re-entered where it recorded it stands.
    if ((pc & 0x1FFFFFFFu) != (g_dirty_safe_resume_pc & 0x1FFFFFFFu)) return 0;
    return (site >= 1 && site <= 4) || site == 6;
}

int psx_irq_resume_context_snapshot_safe() { return psx_irq_resume_context_snapshot_safe_at(g_dirty_safe_resume_pc); }

int psx_get_in_exception() { return s_in_exception; }
u64 psx_exception_setjmp_epoch() { return s_setjmp_epoch; }
u64 psx_interrupt_total_checks() { return s_total_checks; }

void psx_get_freeze_diag(u64 *total_checks, s32 *dispatch_count, int *in_exception, u64 *cooldown_left,
                         u64 *entries, u64 *reentry_blocks) {
    if (total_checks) *total_checks = s_total_checks;
    if (dispatch_count) *dispatch_count = s_dispatch_count;
    if (in_exception) *in_exception = s_in_exception;
    if (cooldown_left) {
        const u64 now = now_cycle();
        *cooldown_left = s_cooldown_until > now ? s_cooldown_until - now : 0;
    }
    if (entries) *entries = s_stats.entries;
    if (reentry_blocks) *reentry_blocks = s_stats.reentry_blocks;
}
s32 psx_interrupt_fast_maintenance() { return s_fast_maintenance; }

u64 interrupts_irqctx_seq() { return g_irqctx_seq; }

void interrupts_log_last_vblank_irqctx(const char *label) {
    const u64 oldest = g_irqctx_seq > PSX_IRQCTX_ENTRIES ? g_irqctx_seq - PSX_IRQCTX_ENTRIES : 0;
    for (u64 seq = g_irqctx_seq; seq > oldest; --seq) {
        const PsxIrqCtxRecord &r = g_irqctx_ring[(seq - 1) % PSX_IRQCTX_ENTRIES];
        if (!r.vblank) continue;
        std::fprintf(stderr,
                     "vexilcast: rb irqctx %s vb seq=%llu cyc=%llu restored=%u same_thr=%u reason=%u exit_pc=%08x "
                     "epc=%08x v0_exit=%08x v0_saved=%08x v1_exit=%08x v1_saved=%08x\n",
                     label ? label : "?", (unsigned long long)r.seq, (unsigned long long)r.cycle, r.restored,
                     r.same_thread, r.exit_reason, r.exit_pc, r.real_epc, r.v0_exit, r.v0_saved, r.v1_exit, r.v1_saved);
        std::fflush(stderr);
        return;
    }
}

u64 interrupts_cosim_hash(u64 seed) {
    psx_devices_catch_up();
    u64 h = psx_fnv1a64(&s_cycles_since_vblank, sizeof s_cycles_since_vblank, seed);
    h = psx_fnv1a64(&s_last_sio_progress_cycle, sizeof s_last_sio_progress_cycle, h);
    const u8 in_exc = u8(s_in_exception);
    return psx_fnv1a64(&in_exc, 1, h);
}

void interrupts_cosim_dump(u32 *since_vblank, int *in_exception) {
    psx_devices_catch_up();
    if (since_vblank) *since_vblank = s_cycles_since_vblank;
    if (in_exception) *in_exception = s_in_exception;
}

void psx_interrupt_stats(PsxInterruptStats *out) {
    *out = s_stats;
    out->vblank_raises = s_vblank_raises;
}

int psx_rfe_escape_pending() { return g_psx_rfe_escape_pending; }
int psx_exception_escape_reason() { return s_escape_reason; }
