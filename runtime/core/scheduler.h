// Guest threads and the scheduler loop, as exception entry and return see them.
#pragma once

#include "cpu_state.h"

// 1 when inside the scheduler loop with the HLE mode on and pc usable.
int psx_scheduler_can_resume_at(u32 pc);
// Continues another guest thread at pc; never returns.
[[noreturn]] void psx_scheduler_rfe_resume(CPUState *ctx, u32 pc, u32 tcb);
// Leaves every nested loop for the scheduler with a thread-switch request.
[[noreturn]] void psx_scheduler_switch_escape(u32 target_tcb);
// The scheduler's top-level resume is active (a restored state resumes at the resume cell).
int psx_scheduler_top_level_resume_active();
// Guest threads are data in guest RAM (HLE mode).
int psx_sched_hle_mode();
void psx_sched_set_current_tcb(CPUState *ctx, u32 tcb);
void psx_sched_save_context(CPUState *ctx, u32 tcb, u32 pc);
int psx_is_dispatchable(u32 pc);
