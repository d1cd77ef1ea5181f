// Stand-in until the scheduler lands: one guest thread, never switched.
#include "psx_fatal.h"
#include "scheduler.h"

int psx_scheduler_can_resume_at(u32) { return 0; }

// Halting here keeps the guest from going on with the registers of the wrong thread.
void psx_scheduler_rfe_resume(CPUState *, u32 pc, u32 tcb) {
    psx_fatal_haltf("guest thread resume at 0x%08X (TCB 0x%08X) needs the scheduler", pc, tcb);
}

void psx_scheduler_switch_escape(u32 target_tcb) {
    psx_fatal_haltf("guest thread switch to TCB 0x%08X needs the scheduler", target_tcb);
}

int psx_scheduler_top_level_resume_active() { return 0; }

int psx_sched_hle_mode() { return 0; }

// With one guest thread there is no current TCB to move and no context to keep, so this and the
// save do nothing.
void psx_sched_set_current_tcb(CPUState *, u32) {}

void psx_sched_save_context(CPUState *, u32, u32) {}

int psx_is_dispatchable(u32 pc) { return pc != 0 && pc != 0x80000048u; }
