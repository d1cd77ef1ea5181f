// The rollback engine's entry points. This build has none: nothing is ever
// resimulated and no rollback episode begins.
#pragma once

#include "psx_types.h"

// A declaration is enough here because contexts are passed by pointer; the source file includes
// the full type for its copy.
struct CPUState;

void psx_netplay_rb_bind(CPUState *cpu);
void psx_netplay_rb_start();
void psx_netplay_rb_shutdown();
void psx_netplay_rb_cold_reset();
void psx_netplay_rb_poll();
void psx_netplay_rb_flush_resume();
void psx_netplay_rb_request_snap();
void psx_netplay_rb_clear_fmv_desync_hold();
void psx_netplay_rb_request_post_fmv_heal_kf();
void psx_netplay_rb_poll_replay_stall();
void psx_netplay_rb_pump();
// Both digest notes drop their argument, so no comparison takes place and the boot_dig0 gate and
// mismatch time below stay 0.
void psx_netplay_rb_boot_dig0_note_local(u32 digest);
void psx_netplay_rb_boot_dig0_note_peer(u32 digest);
void psx_netplay_rb_tip_hold_block_quiet();
void psx_netplay_rb_finish_frame();
void psx_netplay_rb_ownership_step();

int psx_netplay_rb_top_level_resume_active();
// Returns 0 without writing to the context.
int psx_netplay_rb_recover_null_pc(CPUState *cpu);
int psx_netplay_rb_begin_rewind();
int psx_netplay_rb_tip_extend();
int psx_netplay_rb_rewind_suppressed();
int psx_netplay_rb_fmv_defer_rewind();
int psx_netplay_rb_fmv_media_active();
int psx_netplay_rb_lockstep_no_invent();
int psx_netplay_rb_fmv_settle_active();
int psx_netplay_rb_fmv_desync_hold();
int psx_netplay_rb_post_fmv_heal_eligible();
int psx_netplay_rb_fmv_episode_unsafe();
int psx_netplay_rb_media_kf_probe_match();
int psx_netplay_rb_media_kf_on_ready();
int psx_netplay_rb_media_kf_busy();
int psx_netplay_rb_take_promote_sweep();
int psx_netplay_rb_fmv_unlock_grace_active();
int psx_netplay_rb_boot_dig0_gate();
u32 psx_netplay_rb_boot_dig0_mismatch_since_ms();
int psx_netplay_rb_active();
// Agrees with psx_netplay_is_resimulating, which also returns 0; code that asks either one gets
// the same answer.
int psx_netplay_rb_is_resimulating();
int psx_netplay_rb_tip_holding();
u32 psx_netplay_rb_episode_target();
int psx_netplay_rb_tip_hold_invent_slack();
int psx_netplay_rb_tip_hold_rereplay_pending();
u32 psx_netplay_rb_tip_hold_rereplay_from();
int psx_netplay_rb_tip_runway();
int psx_netplay_rb_ignore_peer_frame_commit();
int psx_netplay_rb_abort_resim_core_mismatch();
int psx_netplay_rb_load_pending();
int psx_netplay_rb_baseline_fork_cap();
// Returns 0 while the session's psx_netplay_poll_admit returns 1, so a loop waiting on this call
// alone would not end.
int psx_netplay_rb_try_admit();
u32 psx_netplay_rb_confirmed_frontier();
int psx_netplay_rb_confirmed_remaining();
u32 psx_netplay_rb_episode_count();
// Zero on each call, so a sum of the taken values equals psx_netplay_rb_replay_ticks_total.
u32 psx_netplay_rb_take_replay_ticks();
u64 psx_netplay_rb_replay_ticks_total();
int psx_netplay_rb_phase();
int psx_netplay_rb_snap_count();
// One of the candidates that rewind_resolve_resume_pc tries when it looks for a resume address; it
// goes through the same validity check as the others.
u32 psx_netplay_rb_sticky_bb_pc();
int psx_netplay_rb_rtt_estimate_ms();

// The CPU context as it enters a state digest: a copy with the resume cell cleared.
void psx_netplay_rb_cpu_for_present_digest(CPUState *dst, const CPUState *src);
