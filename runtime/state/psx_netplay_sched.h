// The input scheduler's entry points. Without a transport the wire tick is
// the simulation tick and every remote miss is forgiven.
#pragma once

#include "psx_types.h"

void np_sched_bind();
void np_sched_reset_session();
void np_sched_sync_delay_from_session();
void np_sched_note_remote_hit(u32 tick);
void np_sched_post_admit(u32 tick);
void np_sched_set_admit_stall(const char *tag);
void np_sched_clear_admit_stall();
void np_sched_note_mispredict(u32 tick);
void np_sched_note_episode_boundary(u32 tick);
void psx_netplay_timesync_on_episode_boundary(u32 tick);
void np_sched_arm_absurd_invent_catchup();

int np_sched_pre_admit(u32 tick);
int np_sched_real_delay_enabled();
const char *np_sched_admit_stall_tag();
u32 np_sched_wire_for_sim(u32 tick);
// 1: the miss may be covered by an invented input; the reason goes to `*reason`.
int np_sched_on_remote_miss(u32 wire_tick, u32 sim_tick, int slot, int lead, int budget, const char **reason);
