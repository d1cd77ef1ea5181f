// The debug server's guest-thread traces: thread events, callee-saved register
// snapshots and state restores. Fixed static rings so that recording never
// allocates; record s lives in slot s % capacity. Nothing records into them
// yet (the runtime's thread and restore hooks are empty), so they stay empty
// until a recorder is written.
#pragma once

#include "psx_types.h"

struct DebugThreadRecord {
    u64 seq;
    u32 kind, current_tcb, target_tcb, current_state, target_state, current_ptr, target_pc, func, store_pc, ra, sp;
    u32 a0, a1, a2, a3, s0, s1, s2, s3, sr, epc;
    u32 saved_a0, saved_a1, saved_a2, saved_a3, saved_s0, saved_s1, saved_s2, saved_s3, saved_sp, saved_ra, saved_pc,
        saved_sr;
    u32 task_ptr, task_state, task_mode, task_submode, istat, imask, frame;
    u8 in_exc;
};
inline constexpr u64 DEBUG_THREAD_TRACE_SLOTS = 65536;

struct DebugSregRecord {
    u64 seq;
    u32 tcb, func, ra, sp, s0, s1, s2, s3, s4, s5, s6, s7, prev_s0, prev_s1, prev_s2, prev_s3;
    u32 a0, a1, a2, a3, stk10, stk14, stk18, stk1c, stk20, stk28, stk40;
    u32 task_ptr, task_state, task_mode, task_submode, frame;
    u8 reason;
};
inline constexpr u64 DEBUG_SREG_TRACE_SLOTS = 262144;

struct DebugRestoreRecord {
    u64 seq;
    u32 kind, jmp, target, cpu_pc, func, store_pc, byte_seq, ra, sp, v0, v1, a0, a1, a2, a3, s0, s1, sr, epc, istat,
        imask, frame;
    u8 in_exc;
};
inline constexpr u64 DEBUG_RESTORE_TRACE_SLOTS = 65536;

extern DebugThreadRecord g_debug_thread_trace[DEBUG_THREAD_TRACE_SLOTS];
extern u64 g_debug_thread_trace_seq;
extern DebugSregRecord g_debug_sreg_trace[DEBUG_SREG_TRACE_SLOTS];
extern u64 g_debug_sreg_trace_seq;
extern DebugRestoreRecord g_debug_restore_trace[DEBUG_RESTORE_TRACE_SLOTS];
extern u64 g_debug_restore_trace_seq;

// "save", "restore", ... for a thread event kind; "unknown" for any other.
const char *thread_kind_name(u32 kind);
// "restore_escape", "rfe_escape", "restore_resume", "rfe_resume"; else "unknown".
const char *restore_kind_name(u32 kind);
