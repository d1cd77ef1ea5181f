// The interrupt controller and the runtime's way into the guest exception
// handler. Devices raise interrupt bits; compiled code reaches a safe point
// before every transfer of control, where interrupts are delivered.
#pragma once

#include "cpu_state.h"
#include "psx_cycles.h"
#include "psx_types.h"

inline constexpr u32 PSX_EXCEPTION_SENTINEL = 0x80000048u;

void psx_irq_raise(u32 bit, u32 source);
void psx_irq_refresh_cause_ip2();
void psx_irq_set_cause_ptr(u32 *cause);

void interrupts_init();
void interrupts_resync_after_restore();
void interrupts_advance_cycles(u32 cycles);
void interrupts_service_scheduled_events();
// The same; 1 when it leaves no vblank due, so that a call at a later cycle,
// with the vblank counter, the vblank length and the exception state as they
// are, could only note the serial port's progress.
int interrupts_service_scheduled_events_settled();
u32 interrupts_cycles_to_vblank();
u32 interrupts_get_cycles_since_vblank();
void interrupts_set_cycles_since_vblank(u32 cycles);
// Fills the interrupt module's slots of the cycle model's device table.
void interrupts_fill_timed_devices(PsxTimedDevices *devices);

void psx_set_midframe_audio_pump(void (*pump)());
u32 psx_spu_sample_event_cycles_to_next();
void psx_spu_sample_event_service();

// Safe points.
void psx_check_interrupts(CPUState *ctx);
void psx_check_interrupts_at(CPUState *ctx, u32 resume);
void psx_check_interrupts_dispatch_entry(CPUState *ctx, u32 address);
int psx_interrupts_checked_at_current_cycle(u32 address);
// psx_check_interrupts unless it already ran at this cycle for resume, with
// the interpreter's resume address and site set around it (a handler entered
// there returns to resume).
void psx_check_interrupts_resuming(CPUState *ctx, u32 resume, int site);
// The same, except that where the check only reads the pending bits it may
// leave cycles in the batch that emptying it would merely move into the
// counter; the caller empties it (psx_cyc_batch_flush) before anything else
// looks at the time, unless it goes on charging into it.
void psx_check_interrupts_resuming_keeping_batch(CPUState *ctx, u32 resume, int site);
// psx_check_interrupts_resuming even when a check already ran at this cycle.
void psx_check_interrupts_resuming_always(CPUState *ctx, u32 resume, int site);
int psx_interrupt_delivery_needed(CPUState *ctx);

// Escapes out of a runtime-entered exception.
int psx_rfe_mark_escape();
// Set by an RFE outside the runtime's own exception return; the check acts on it.
extern int g_psx_rfe_escape_pending;
void psx_rfe_escape_check_pending(CPUState *ctx);
inline void psx_rfe_escape_check(CPUState *ctx) {
    if (g_psx_rfe_escape_pending) [[unlikely]]
        psx_rfe_escape_check_pending(ctx);
}
int psx_restore_state_escape();
[[noreturn]] void psx_exception_longjmp();
// Leaves the handler because the guest changed threads inside it.
[[noreturn]] void psx_exception_escape_thread_change();
[[noreturn]] void deferred_exception_longjmp(int status);

// Resume latches.
void psx_irq_arm_compiled_resume_pc(u32 pc);
void psx_irq_clear_resume_latches();
u32 psx_compiled_irq_resume_pc();
u32 psx_last_irq_check_pc();
u64 psx_last_irq_check_cycle();

// Host calls into guest code during which no snapshot may be taken.
void psx_snapshot_host_call_begin();
void psx_snapshot_host_call_end();
void psx_snapshot_host_call_reset();
s32 psx_snapshot_host_call_depth();
void psx_snapshot_host_call_restore(s32 depth);

// Where a snapshot may resume: the interpreter's safe resume address and its
// pump site (0 = none recorded), and whether a snapshot resuming at pc is safe now.
u32 psx_irq_resume_context_snapshot_pc();
int psx_irq_resume_context_snapshot_site();
int psx_irq_resume_context_snapshot_safe_at(u32 pc);
int psx_irq_resume_context_snapshot_safe();

int psx_get_in_exception();
// Diagnostics: an RFE escape is pending; why the exception entry is being left (0 = not).
int psx_rfe_escape_pending();
int psx_exception_escape_reason();
u64 psx_exception_setjmp_epoch();
u64 psx_interrupt_total_checks();
s32 psx_interrupt_fast_maintenance();
// The interrupt-context trace: one record per delivery, completed when the
// handler is left. Record s is in slot s % PSX_IRQCTX_ENTRIES; never reset.
struct PsxIrqCtxRecord {
    u64 seq;
    u64 cycle;  // at delivery
    u32 frame;
    u32 istat, imask, sr;
    u32 d44;  // the game word at 0x80079D44 at delivery
    u32 cdrom_active;
    u32 vblank;  // vblank pending and enabled
    s32 dma_depth;
    u32 take_pc;   // the resume address the interrupt was taken at
    u32 real_epc;  // the EPC written at delivery
    u32 exit_pc;
    u32 exit_reason;  // the escape reason when the handler was left
    u32 same_thread, restored;
    u32 v0_exit, v0_saved, v1_exit, v1_saved, ra_exit, ra_saved;
    u32 redirects;  // state-restore escapes that moved the handler on
    u32 entry_sp;
    u32 pump_site;
    u64 exit_cycle;
};
static_assert(sizeof(PsxIrqCtxRecord) == 120);
inline constexpr u32 PSX_IRQCTX_ENTRIES = 4096;
inline constexpr u32 PSX_IRQCTX_GAME_WORD = 0x80079D44u;
extern PsxIrqCtxRecord g_irqctx_ring[PSX_IRQCTX_ENTRIES];
extern u64 g_irqctx_seq;
// Records written so far, and the newest vblank record printed to standard
// error under a label (nothing when there is none).
u64 interrupts_irqctx_seq();
void interrupts_log_last_vblank_irqctx(const char *label);

// Counted at every exception exit: overall, and per source (index = I_STAT
// bit 0-10 pending and enabled at delivery, 11 = none of them: software).
inline constexpr u32 PSX_EXC_SOURCES = 12;
extern u64 g_exc_exits_total;
extern u64 g_exc_cycles_total;
extern u64 g_exc_src_deliveries[PSX_EXC_SOURCES];
extern u64 g_exc_src_cycles[PSX_EXC_SOURCES];
// Deliveries refused inside an exception, by the first reason that held:
// nesting depth, a pending RFE escape, an escape reason, interrupts disabled.
extern u64 g_nestgate_depth, g_nestgate_rfepend, g_nestgate_escreason, g_nestgate_iec;

// What a frozen guest's interrupt state looks like; each pointer may be null.
void psx_get_freeze_diag(u64 *total_checks, s32 *dispatch_count, int *in_exception, u64 *cooldown_left,
                         u64 *entries, u64 *reentry_blocks);
u64 interrupts_cosim_hash(u64 seed);
// The two values the hash covers that a comparison reads back; each pointer may be null.
void interrupts_cosim_dump(u32 *since_vblank, int *in_exception);

struct PsxInterruptStats {
    u64 deliveries;
    u64 vblank_deliveries;
    u64 cdrom_deliveries;
    u64 entries;
    u64 exits;
    u64 reentry_blocks;
    u64 vblank_raises;
    u64 bail_anomalies;
};
void psx_interrupt_stats(PsxInterruptStats *out);

// What the exception entry unwinds with; caught only by the innermost entry.
struct PsxExceptionEscape {
    int status;
};
