/*
 * Gives the rollback entry points inert answers: notifications do nothing and queries return 0,
 * whatever was called before. No state is kept, so no order of calls is needed. The digest copy at
 * the end is the exception that does real work on its arguments.
 */
#include "psx_netplay_rb.h"

#include "cpu_state.h"
#include "netplay.h"

// The pointer is not kept, so the context need not outlive the call.
void psx_netplay_rb_bind(CPUState *) {}
void psx_netplay_rb_start() {}
void psx_netplay_rb_shutdown() {}
void psx_netplay_rb_cold_reset() {}
void psx_netplay_rb_poll() {}
void psx_netplay_rb_flush_resume() {}
void psx_netplay_rb_request_snap() {}
void psx_netplay_rb_clear_fmv_desync_hold() {}
void psx_netplay_rb_request_post_fmv_heal_kf() {}
void psx_netplay_rb_poll_replay_stall() {}
void psx_netplay_rb_pump() {}
void psx_netplay_rb_boot_dig0_note_local(u32) {}
void psx_netplay_rb_boot_dig0_note_peer(u32) {}
void psx_netplay_rb_tip_hold_block_quiet() {}
void psx_netplay_rb_finish_frame() {}
void psx_netplay_rb_ownership_step() {}

int psx_netplay_rb_top_level_resume_active() { return 0; }
// The context is left untouched, so a caller that passed a zero pc still has one afterwards.
int psx_netplay_rb_recover_null_pc(CPUState *) { return 0; }
int psx_netplay_rb_begin_rewind() { return 0; }
int psx_netplay_rb_tip_extend() { return 0; }
int psx_netplay_rb_rewind_suppressed() { return 0; }
int psx_netplay_rb_fmv_defer_rewind() { return 0; }
int psx_netplay_rb_fmv_media_active() { return 0; }
int psx_netplay_rb_lockstep_no_invent() { return 0; }
int psx_netplay_rb_fmv_settle_active() { return 0; }
int psx_netplay_rb_fmv_desync_hold() { return 0; }
int psx_netplay_rb_post_fmv_heal_eligible() { return 0; }
int psx_netplay_rb_fmv_episode_unsafe() { return 0; }
int psx_netplay_rb_media_kf_probe_match() { return 0; }
int psx_netplay_rb_media_kf_on_ready() { return 0; }
int psx_netplay_rb_media_kf_busy() { return 0; }
int psx_netplay_rb_take_promote_sweep() { return 0; }
int psx_netplay_rb_fmv_unlock_grace_active() { return 0; }
int psx_netplay_rb_boot_dig0_gate() { return 0; }
u32 psx_netplay_rb_boot_dig0_mismatch_since_ms() { return 0; }
int psx_netplay_rb_active() { return 0; }
int psx_netplay_rb_is_resimulating() { return 0; }
int psx_netplay_rb_tip_holding() { return 0; }
u32 psx_netplay_rb_episode_target() { return 0; }
int psx_netplay_rb_tip_hold_invent_slack() { return 0; }
int psx_netplay_rb_tip_hold_rereplay_pending() { return 0; }
u32 psx_netplay_rb_tip_hold_rereplay_from() { return 0; }
int psx_netplay_rb_tip_runway() { return 0; }
int psx_netplay_rb_ignore_peer_frame_commit() { return 0; }
int psx_netplay_rb_abort_resim_core_mismatch() { return 0; }
int psx_netplay_rb_load_pending() { return 0; }
int psx_netplay_rb_baseline_fork_cap() { return 0; }
int psx_netplay_rb_try_admit() { return 0; }
u32 psx_netplay_rb_confirmed_frontier() { return 0; }
int psx_netplay_rb_confirmed_remaining() { return 0; }
u32 psx_netplay_rb_episode_count() { return 0; }
// Nothing builds up between calls, which agrees with the running total below staying 0.
u32 psx_netplay_rb_take_replay_ticks() { return 0; }
u64 psx_netplay_rb_replay_ticks_total() { return 0; }
int psx_netplay_rb_phase() { return 0; }
int psx_netplay_rb_snap_count() { return 0; }
u32 psx_netplay_rb_sticky_bb_pc() { return 0; }
int psx_netplay_rb_rtt_estimate_ms() { return 0; }

// Two contexts that differ in pc alone come out identical, so where execution stopped does not
// affect the digest. The source keeps its pc, unless both pointers name the same context.
void psx_netplay_rb_cpu_for_present_digest(CPUState *dst, const CPUState *src) {
    // With either pointer null, the destination keeps its old contents.
    if (!dst || !src) return;
    *dst = *src;
    // Has to follow the whole-struct copy, which would otherwise bring the source's pc back.
    dst->pc = 0;
}
