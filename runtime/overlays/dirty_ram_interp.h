// The R3000A interpreter: one guest instruction at a time against the shared
// CPUState, with the same cycle, load-delay and hook model as compiled code.
// The loops that drive it (dirty-RAM dispatch, precise slices, replay) live
// elsewhere; they call exec_one_fetched and test g_unsupported_seen.
#pragma once

#include "cpu_state.h"
#include "dirty_ram.h"
#include "psx_interp_gate.h"
#include "psx_memory.h"
#include "psx_types.h"

// Refusals: set by the executor, cleared and tested by the driving loops.
extern u32 g_unsupported_seen;
extern const char *g_unsupported_reason;
extern u32 g_unsupported_insn;
extern u32 g_unsupported_pc;
extern u64 g_dirty_ram_aborts;
extern u64 g_dirty_ram_insns_run;

// Executes insn, the word standing at guest address pc. 0: continue at
// *next_out. 1: control left the straight line and ctx->pc holds where to go
// on, or the instruction was refused (g_unsupported_seen set).
int exec_one_fetched(CPUState *ctx, u32 pc, u32 insn, u32 *next_out);
// 1 (default): common instructions and straight-line runs take shortcuts that
// give the same results, cycles and marks as the plain steps; 0 for the plain
// steps only (tests compare the two).
struct DirtyRamFastPathsOffRule {
    static constexpr bool closes(int on) { return on == 0; }
};
extern PsxGateSwitch<int, PSX_GATE_FAST_PATHS_OFF, DirtyRamFastPathsOffRule> g_dirty_ram_fast_paths;
// The dispatch loop's straight-line stretch: runs instructions from *pc_io on
// the short path while they stay on its page, do not reach stop and *count_io
// (counted along, with g_dirty_ram_insns_run) stays below limit. Returns the
// result of the last instruction run (0 or 1, *pc_io its address; a refused
// one, g_unsupported_seen set, is not counted), or -1 when the instruction at
// *pc_io needs the plain steps (it has not run, though it may carry its
// executed mark already: the caller runs it next, which makes that mark).
//
// With a link, a control transfer does not end the stretch by itself: the
// link carries out the dispatcher's own steps for it (safe point, stop and
// hand-off tests, polls) and answers 1 when the dispatcher must take over from
// there (the stretch then returns 1 with link->handled set), or 0 with *next
// the address the dispatcher's next step would run as another stretch, where
// this one goes on.
struct DirtyRamStraightLink {
    int (*transfer)(CPUState *ctx, void *cookie, u32 *next);
    void *cookie;
    bool handled;
};
int dirty_ram_run_straight(CPUState *ctx, u32 *pc_io, u32 stop, u64 *count_io, u64 limit,
                           DirtyRamStraightLink *link = nullptr);
// Runs the delay slot of a branch or jump. 0 when it ran in line; 1 when it was
// refused or left the straight line itself (address error, interrupt), with
// ctx->pc then meaningful as after exec_one_fetched.
int exec_delay_slot(CPUState *ctx, u32 slot_pc);

// An instruction word without side effects or timing: main RAM directly, the
// BIOS ROM and scratchpad through the memory map; 0xFFFFFFFF (refused as an
// opcode) anywhere nothing can be fetched.
u32 fetch_word_slow(u32 addr);
inline u32 fetch_word(u32 addr) {
    if ((addr & 0x1F800000u) == 0) [[likely]] {
        u32 v;
        __builtin_memcpy(&v, g_psx_ram + (addr & g_psx_ram_mask & ~3u), 4);
        return v;
    }
    return fetch_word_slow(addr);
}
bool dirty_ram_word_looks_decodable(u32 word);
// A word code could stand at: neither fill pattern, and decodable.
inline bool dirty_ram_word_runnable(u32 word) {
    return word != 0xFFFFFFFFu && word != 0xFFFFFFFDu && dirty_ram_word_looks_decodable(word);
}

// The kernel load-delay slot: BIOS and low-kernel loads become visible one
// instruction late.
struct DirtyRamLdDelayRecord {
    u32 reg;
    u32 value;
    u32 age;
    u32 armed;
};
void dirty_ram_ld_delay_discard();
void dirty_ram_ld_delay_save(DirtyRamLdDelayRecord *rec);
void dirty_ram_ld_delay_restore(const DirtyRamLdDelayRecord *rec);
// Commits an open slot into regs[32]; returns its register, 0 when none was open.
u32 dirty_ram_ld_delay_flush(u32 *regs);

int psx_exec_phase();
int dirty_ram_interp_is_active();

// Clears the executed-code marks, the refusal record and the counters (boot).
void dirty_ram_interp_reset_for_boot();
// Fills the interpreter's slots of the core's upcall table.
struct PsxCoreHooks;
void dirty_ram_interp_fill_core_hooks(PsxCoreHooks *hooks);
