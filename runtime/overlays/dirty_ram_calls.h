// Calls made by interpreted code: where a JAL or JALR leaves the interpreter
// for compiled, native or dispatched code and how it comes back, and the
// interrupt checks made at those boundaries.
#pragma once

#include "cpu_state.h"
#include "dirty_ram_interp.h"
#include "psx_dispatch.h"
#include "psx_interrupts.h"
#include "psx_ports.h"
#include "psx_types.h"

// Which interpreter site made the current interrupt check is kept in the core's
// g_dirty_safe_resume_site (1 control transfer, 2 stop address, 3 leaving, 4
// instruction guard, 5 call boundary, 6 exit of a dirty-RAM dispatch, 7 precise slice).
extern u64 g_async_rfe_fire_count;
// Outcome of the last dispatched call: 11 bail, 12 ended elsewhere, 13 returned normally.
extern u32 g_nl_exit_code;
// Nesting depth of compiled code entered from the interpreter.
extern s32 g_mixed_depth;
// g_dirty_ram_insns_run at the last interrupt check made by the interpreter.
extern u64 g_dirty_last_irq_pump_insns;

// Run after the link register is written and the delay slot executed. 0: the
// callee returned, continue at *next_out (the link). 1: ctx->pc holds where to go on.
int dirty_ram_call_out(CPUState *ctx, u32 pc, u32 insn, u32 target, u32 link, u32 *next_out);

// Runs the compiled game function at target if its code is still valid. 0: it
// did not run (nothing changed); else the compiled run's result, or 1 after
// the host-stack guard bailed to the dispatcher.
int interp_enter_compiled(CPUState *ctx, u32 target);
// The same for an entry handed over by the dispatcher, where the host stack is short.
int interp_enter_compiled_unguarded(CPUState *ctx, u32 target);
// Guest code at target through the full dispatcher until it returns to link.
// 0 with *next_out = link on a normal return, 1 otherwise.
int dispatch_nonlocal_call(CPUState *ctx, u32 target, u32 link, u32 *next_out);
// The return check of a call: 0 = continue at the return address, 1 = control is elsewhere.
int psx_call_contract(CPUState *ctx, u32 expected_ra, u32 expected_sp);
// Interrupt check at a boundary: 0 = continue at resume_pc (ctx->pc holds it),
// 1 = an interrupt handler moved control or a bail is pending.
int dirty_ram_pump_boundary(CPUState *ctx, u32 resume_pc, s32 site);
// The same in line, for the interpreter's transfers. KeepBatch: as
// psx_check_interrupts_resuming_keeping_batch, for a stretch that goes on.
template <bool KeepBatch = false>
inline int dirty_ram_pump_boundary_inline(CPUState *ctx, u32 resume_pc, s32 site) {
    g_dirty_last_irq_pump_insns = g_dirty_ram_insns_run;
    if constexpr (KeepBatch) psx_check_interrupts_resuming_keeping_batch(ctx, resume_pc, site);
    else psx_check_interrupts_resuming(ctx, resume_pc, site);
    if (g_psx_call_bail) return 1;
    if (ctx->pc == 0) {
        if (resume_pc != 0) ++g_async_rfe_fire_count;
    } else if (((ctx->pc ^ resume_pc) & 0x1FFFFFFFu) != 0) {
        return 1;
    }
    ctx->pc = resume_pc;
    return 0;
}

// Host stack in use by this thread, in bytes (0 when unknown, e.g. on a fiber).
u64 dirty_ram_host_stack_in_use();
// The stack guard's limit in bytes (PSX_MIXED_STACK_KB, read once).
u64 dirty_ram_mixed_stack_limit();

void dirty_ram_calls_reset_for_boot();
