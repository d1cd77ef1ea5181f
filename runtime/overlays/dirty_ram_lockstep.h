// Lockstep checking: a stretch of guest code run one way (compiled or native)
// is recorded access by access; the interpreter then replays it from a
// snapshot, its loads served from the trace and its stores compared, not made.
// Users: the overlay shadow diff (the shadow API), and the block and function
// checks the debug server arms.
#pragma once

#include <cstddef>

#include "cpu_state.h"
#include "psx_types.h"

inline constexpr u32 LS_TRACE_ENTRIES = 65536;
inline constexpr u32 LS_DIV_TRACE_ENTRIES = 48;
inline constexpr u32 LS_BLOCK_REPLAY_MAX = 512;
inline constexpr s32 LS_FUNC_REPLAY_MAX = 250000;

struct LsTraceEntry {
    u8 kind;  // 0 read, 1 write
    u8 size;  // 1, 2, 4
    u32 addr;
    u32 value;
};

// Mismatch kinds of the trace: 1 read address, 2 write address, 3 write value.
enum : s32 { LS_MISMATCH_READ_ADDR = 1, LS_MISMATCH_WRITE_ADDR = 2, LS_MISMATCH_WRITE_VAL = 3 };

// Set while the block check only observes dirty RAM; no recording starts then.
extern int g_ls_dirty_observe;

// The memory map's hooks (record: note the access; replay: serve or compare it).
u32 ls_read_hook(u32 addr, u32 size, u32 value);
void ls_write_hook(u32 addr, u32 size, u32 value);
void ls_suppress_begin();
void ls_suppress_end();
// The interpreter notes each replayed instruction's address for the mismatch record.
extern u32 g_ls_cur_pc;

// Shadow API.
bool ls_shadow_record_begin();
bool ls_shadow_record_end(u32 *n_out, int *saw_exception_out);
void ls_shadow_record_unreplayable();
void ls_note_exception_entry();
bool ls_shadow_replay_begin();
bool ls_shadow_replay_end(u32 *used_out, s32 *kind_out, u32 *pc_out, u32 *addr_out, u32 *exp_out, u32 *act_out);
void ls_shadow_abort();

// Trace state, for tests and reports.
u32 ls_trace_count();
u32 ls_trace_consumed();
const LsTraceEntry *ls_trace_entries();
bool ls_trace_overflowed();
bool ls_trace_unreplayable();

// Block and function checks.
void ls_set_window(u32 lo, u32 hi);
void ls_set_record_only(int flag);
int ls_get_record_only();
void ls_func_set_window(u32 lo, u32 hi);
void ls_func_set_record_only(int flag);
int ls_func_get_record_only();
// The block-leader hook compiled code would call; nothing in this build calls
// it, so block checks never record and armed function checks end unhandled.
void ls_at_leader(u32 pc, CPUState *ctx);
void ls_func_enter(u32 entry, CPUState *ctx);
void ls_func_exit(u32 entry, CPUState *ctx, int result);

struct LsBlockDivergence {
    s32 found;
    s32 kind;
    u32 frame;
    u32 block;
    u32 pc;
    u32 addr;
    u32 expected;  // the interpreter's
    u32 actual;    // the recorded one
    s32 reg;
    u64 blocks_checked;
};

struct LsFuncDivergence {
    s32 found;
    s32 kind;
    u32 frame;
    u32 entry;
    u32 pc;
    u32 addr;
    u32 expected;
    u32 actual;
    s32 reg;
    u64 segments_checked;
    u64 skipped_irq;
    u64 skipped_overflow;
    u64 skipped_unhandled;
    u64 skipped_conflict;
    u64 skipped_disabled;
    u32 trace_ops;
    u32 replay_ops;
    s32 steps;
};

void ls_block_result(LsBlockDivergence *out);
void ls_func_result(LsFuncDivergence *out);
// Names of the stored kinds; "none" when out of range.
const char *ls_block_kind_name(s32 kind);
const char *ls_func_kind_name(s32 kind);

// The two reports: one JSON object each; characters written.
int ls_get_diverge_json(char *buf, std::size_t size);
int ls_get_func_json(char *buf, std::size_t size);

// Everything off and cleared (boot, tests).
void ls_reset_for_boot();
struct PsxCoreHooks;
void ls_fill_core_hooks(PsxCoreHooks *hooks);
