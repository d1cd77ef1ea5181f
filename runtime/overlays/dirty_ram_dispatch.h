// The dispatcher's handler for guest addresses without usable compiled code:
// it offers the address to compiled and native code, and otherwise runs it
// under the interpreter until control reaches code something else can run.
// Span runs confine the interpreter to a stretch of code for render passes.
#pragma once

#include "cpu_state.h"
#include "psx_types.h"

inline constexpr const char *DIRTY_RAM_RECURSION_MESSAGE =
    "dispatch recursion guard tripped — runaway self-call (see dispatch_depth + dirty_block cycle for the recursing PC)";
inline constexpr u64 DIRTY_RAM_INSTRUCTION_GUARD = 1'000'000;

// Where the last interpreter run left off; an entry there continues it.
extern u32 g_dirty_interp_chain_target;

// 1: handled (ctx->pc holds where execution continues; 0 = the guest function
// returned). 0: declined, nothing was executed. stop_pc (0 = none) is the
// return address the host caller waits for; reaching it ends the run.
int dirty_ram_dispatch(CPUState *ctx, u32 pc, u32 stop_pc);
// A call the interpreter made: the transfer to target that comes next runs
// the work the dispatcher does at a function entry (the function-entry hook,
// mod entry hooks, replacements) before the interpreter follows it, or, with
// to_dispatcher, ends the run there so that the dispatcher itself takes the
// callee, at the caller's own level.
void dirty_ram_follow_call(u32 target, int to_dispatcher);

// Why a span run failed.
enum : s32 {
    DIRTY_SPAN_PC_ZERO = 1,
    DIRTY_SPAN_LEFT = 2,
    DIRTY_SPAN_BAIL = 3,
    DIRTY_SPAN_BUDGET = 4,
    DIRTY_SPAN_DECLINED = 5,
    DIRTY_SPAN_INVALID = 6,
    DIRTY_SPAN_BAD_RETURN = 7,
};

struct DirtyRamSpanFailure {
    s32 reason;
    u32 reached;
    u32 span_start;
    u32 span_end;
    u32 ra;
    u32 aux;  // the unexpected return address for DIRTY_SPAN_BAD_RETURN
    u64 instructions;
};

// Runs [start, end) entirely under the interpreter. 1 when execution went from
// start to end; 0 on failure (the failure record filled).
int dirty_ram_run_span(CPUState *ctx, u32 start, u32 end, u64 max_insns);
void dirty_ram_span_get(u32 *lo_out, u32 *hi_out);
void dirty_ram_span_set(u32 lo, u32 hi);
void dirty_ram_span_last_failure(DirtyRamSpanFailure *out);
// 1 while a span run is active and address lies inside its span.
int dirty_ram_span_contains(u32 address);

// After a state restore: no interrupt check is forced by the instruction gap.
void dirty_ram_irq_ambient_resync_after_restore();

// With no compiled code linked (the stand-in generated units carry none),
// only the interpreter can run guest code: every RAM and ROM address is
// interpreted rather than declined, and the interpreter follows a jump in
// line instead of handing its target to the dispatcher, which could only
// hand it straight back. Calls still go through the dispatcher unless their
// callee is dirty RAM.
int dirty_ram_interp_only(u32 address);

// Parsed forms of PSX_RECURSION_LIMIT and the limit in effect.
u32 dirty_ram_parse_recursion_limit(const char *text);
u32 dirty_ram_recursion_limit();

struct DirtyRamDispatchStats {
    u64 blocks_run;
    u64 native_handoffs;
    u64 window_dispatches;
    u64 guard_yields;
    u64 unsupported_midblock;
    u64 pump_count;
    u64 pump_max_gap_insns;
    u64 pczero_count;
    u64 sentinel_reach_dirty;
    u64 sentinel_reach_traps;
    u32 sentinel_reach_async;  // the asynchronous resume address at the last sentinel reach
};
void dirty_ram_dispatch_stats(DirtyRamDispatchStats *out);

// The last refused or yielded run.
struct DirtyRamRefusal {
    u32 entry;
    u32 ra;
    u32 sp;
    u64 instructions;
    u32 pc;
    u32 insn;
    const char *reason;
};
void dirty_ram_last_refusal(DirtyRamRefusal *out);

// Entry statistics of one address (0 when it was never dispatched here).
struct DirtyRamPcStats {
    u64 entries;
    u64 instructions;
    u64 new_entries;
    u32 last_ra;
    u32 resident_crc;  // the overlay checksum at the last new entry
    u8 crc_known;
};
int dirty_ram_pc_stats(u32 address, DirtyRamPcStats *out);
// The table walked by slot: 1 with the slot's physical address and statistics,
// 0 when the slot is free or past the end.
inline constexpr u32 DIRTY_RAM_PC_TABLE_SLOTS = 262144;
int dirty_ram_pc_table_slot(u32 slot, u32 *address, DirtyRamPcStats *out);

// The first run that left the resume cell 0, latched until the next boot.
struct DirtyRamPcZero {
    int latched;
    u32 address, ra, in_exception, async_rfe, safe;
};
void dirty_ram_pczero_latch(DirtyRamPcZero *out);

// Clears the tables, counters, span and chain state; decides again whether
// any compiled code is linked. Call after the dispatch tables are registered.
void dirty_ram_dispatch_reset_for_boot();
// Fills the dirty-RAM dispatch's and the interpreter's slots of the core's upcall table.
struct PsxCoreHooks;
void dirty_ram_dispatch_fill_core_hooks(PsxCoreHooks *hooks);
