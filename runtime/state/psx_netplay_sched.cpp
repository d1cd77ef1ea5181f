/*
 * Answers the scheduler's entry points without keeping state, so notes are dropped and calls may
 * come in any order.
 */
#include "psx_netplay_sched.h"

void np_sched_bind() {}
void np_sched_reset_session() {}
void np_sched_sync_delay_from_session() {}
void np_sched_note_remote_hit(u32) {}
void np_sched_post_admit(u32) {}
void np_sched_set_admit_stall(const char *) {}
void np_sched_clear_admit_stall() {}
void np_sched_note_mispredict(u32) {}
void np_sched_note_episode_boundary(u32) {}
void psx_netplay_timesync_on_episode_boundary(u32) {}
void np_sched_arm_absurd_invent_catchup() {}

int np_sched_pre_admit(u32) { return 0; }
int np_sched_real_delay_enabled() { return 1; }
const char *np_sched_admit_stall_tag() { return ""; }
u32 np_sched_wire_for_sim(u32 tick) { return tick; }

// Lead and budget are ignored, so a spent budget still gives 1. The reason is a literal, not to be
// freed.
int np_sched_on_remote_miss(u32, u32, int, int, int, const char **reason) {
    if (reason) *reason = "stub";
    return 1;
}
