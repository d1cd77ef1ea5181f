// Guest threads, SYSCALL and the scheduler loop. Guest threads are the BIOS
// kernel's thread control blocks (TCBs) in guest RAM; they run either as data
// switched by the scheduler (HLE mode, the default) or on host fibers (LLE).
// Long jumps to the scheduler are thrown as PsxSchedulerEscape and caught
// only by the scheduler loop.
#pragma once

#include "cpu_state.h"
#include "psx_ports.h"

inline constexpr u32 PSX_TCB_BYTES = 192;
inline constexpr u32 PSX_TCB_IN_USE = 0x4000u;
inline constexpr u32 PSX_TCB_STATUS_ALT = 0x1000u;
inline constexpr u32 PSX_TCB_RESUME_PC = 0x88u;
inline constexpr u32 PSX_MAX_HOST_THREADS = 32;

// The native overlay loader's shadow run may forbid a thread switch.
inline bool psx_sched_shadow_vetoes_switch() {
    return g_psx_hooks.overlay_loader_shadow_native_thread_switch_bail &&
           g_psx_hooks.overlay_loader_shadow_native_thread_switch_bail();
}

// Escape kinds carried by g_sched_escape.
enum : u32 {
    PSX_SCHED_NONE = 0,
    PSX_SCHED_SWITCH = 1,
    PSX_SCHED_RESUME_AT = 2,
    PSX_SCHED_END = 3,
    PSX_SCHED_LOBBY = 4,
    PSX_SCHED_FATAL = 5,
};

struct PsxSchedEscapeRequest {
    u32 kind;
    u32 tcb;
    u32 pc;
};

// What a long jump to the scheduler unwinds with.
struct PsxSchedulerEscape {
    u32 kind;
};

// 256-entry diagnostic rings of escapes and of TCB context saves/restores.
struct PsxSchedRingEntry {
    u64 seq;
    u32 frame;
    u32 kind;  // escape kind, or 1 save / 2 restore in the context ring
    u32 tcb_from;
    u32 tcb_to;
    u32 pc;
    u32 r31;
    u32 r29;
    u32 sr;
    u32 epc;
};
inline constexpr u32 PSX_SCHED_RING_ENTRIES = 256;

extern PsxSchedEscapeRequest g_sched_escape;
extern int g_in_scheduler_run;
extern int g_sched_top_level_resume;
extern int g_sched_restore_edge_check;
extern u32 g_sched_return_tcb;
extern int g_return_to_lobby_req;
// Why compiled code left the resume cell at 0: 0 a thread body returned, 1 a
// fiber-mode switch to the running thread, 2 back from a fiber switch, 3 a
// critical-section call, 4 an address without code taken as a return.
extern int g_pc0_reason;
extern PsxSchedRingEntry g_sched_escape_ring[PSX_SCHED_RING_ENTRIES];
extern u64 g_sched_escape_seq;
extern PsxSchedRingEntry g_thread_ctx_ring[PSX_SCHED_RING_ENTRIES];
extern u64 g_thread_ctx_seq;

// Runs the guest from the resume cell until its top-level code ends or an end
// or lobby request arrives; returns the request kind.
u32 psx_scheduler_run(CPUState *ctx);
// SYSCALL from compiled code; the function is chosen by a0.
int psx_syscall(CPUState *ctx, u32 code);
// Restarts the guest at pc after a state load; never returns.
[[noreturn]] void psx_scheduler_resume_at(u32 pc);

// 1 when inside the scheduler loop with the HLE mode on and pc usable.
int psx_scheduler_can_resume_at(u32 pc);
// Continues another guest thread at pc; never returns.
[[noreturn]] void psx_scheduler_rfe_resume(CPUState *ctx, u32 pc, u32 tcb);
// Leaves every nested loop for the scheduler with a thread-switch request.
[[noreturn]] void psx_scheduler_switch_escape(u32 target_tcb);
// The scheduler's top-level resume is active (a restored state resumes at the resume cell).
int psx_scheduler_top_level_resume_active();
void psx_scheduler_top_level_resume_clear();

// The mode: PSX_HLE_SCHEDULER when set and non-empty, else the host's default; fixed at first use.
int psx_hle_scheduler_enabled();
void psx_hle_scheduler_set_default(int on);
// Guest threads are data in guest RAM (HLE mode).
int psx_sched_hle_mode();

void psx_request_return_to_lobby();
int psx_return_to_lobby_requested();
void psx_clear_return_to_lobby();

u32 psx_sched_current_tcb(CPUState *ctx);
void psx_sched_set_current_tcb(CPUState *ctx, u32 tcb);
void psx_sched_save_context(CPUState *ctx, u32 tcb, u32 pc);
void psx_save_context_to_tcb(CPUState *ctx, u32 tcb, u32 pc);
u32 psx_restore_context_from_tcb(CPUState *ctx, u32 tcb);
int psx_is_dispatchable(u32 pc);

// Host fibers of the LLE mode (the main thread converted once).
void *psx_fiber_convert_thread();
void *psx_fiber_current();
void *psx_fiber_create(u32 stack_bytes, void (*entry)(void *arg), void *arg);
void psx_fiber_switch(void *fiber);
void psx_fiber_destroy(void *fiber);
// Host-thread records in use (LLE mode).
u32 psx_sched_host_thread_count();
