// The session transport of a build without one: no session is ever active,
// starting one fails, and the admit wait is granted at once.
#include <cstdio>

#include "netplay.h"
#include "psx_netplay.h"

namespace {

// A null buffer or zero size writes nothing. Longer text is cut and still terminated: "off" into 3
// bytes becomes "of".
void netplay_session_write_text(char *buf, std::size_t size, const char *text) {
    if (buf && size) std::snprintf(buf, size, "%s", text);
}

}  // namespace

// The extern declaration in the header gives this const array external linkage; without it the
// name would be local to this file.
const char g_np_diag_arch[] = "off";

void psx_netplay_diag_tick() {}
void psx_netplay_present_local_view() {}
void psx_netplay_local_view_clear() {}
void psx_netplay_ice_stash_discard() {}
void psx_netplay_shutdown() {}
void psx_netplay_cold_reset() {}
// The pad is neither read nor kept, so the caller may reuse it at once.
void psx_netplay_stage_local(int, const PsxNetPad *) {}
void psx_netplay_pad_trace_dev(int, const PsxNetPad *) {}
void psx_netplay_on_rb_snap_loaded() {}
void psx_netplay_hc_fork_recovery_restart() {}
void psx_netplay_hc_fork_recovery_clear() {}
void psx_netplay_cd_bisect_arm() {}
void psx_netplay_touch_peer_liveness() {}
void psx_netplay_bind_guest_saves() {}
void psx_netplay_pump() {}
void psx_netplay_finish_frame() {}
void psx_netplay_catchup_consume_frame() {}
void psx_netplay_wait_recv(u32) {}
// The context pointer is not stored.
void psx_netplay_bind_cpu(CPUState *) {}
void psx_netplay_poll_snap() {}

int psx_netplay_peer_seats() { return 0; }
int psx_netplay_active() { return 0; }
int psx_netplay_is_running() { return 0; }
int psx_netplay_ice_failed() { return 0; }
int psx_netplay_is_spectator() { return 0; }
int psx_netplay_host_spectates() { return 0; }
int psx_netplay_input_player() { return 0; }
u32 psx_netplay_sim_tick() { return 0; }
int psx_netplay_content_note(const char *) { return 0; }
int psx_netplay_seat_count() { return 0; }
// The output pad stays untouched, so a caller must check for 1 before reading it.
int psx_netplay_sim_pad(int, PsxNetPad *) { return 0; }
int psx_netplay_local_view_shed() { return 0; }
// Width and height are not written either; check the returned pointer first.
const u32 *psx_netplay_local_view(int *, int *) { return nullptr; }
int psx_netplay_ice_stash_from_lobby() { return 0; }
int psx_netplay_ice_stash_held() { return 0; }
int psx_netplay_cd_bisect_active() { return 0; }
int psx_netplay_needs_local_sample() { return 0; }
int psx_netplay_input_desync() { return 0; }
int psx_netplay_peer_disconnected() { return 0; }
int psx_netplay_is_host() { return 0; }
// The slot is ignored, and 0 tells the caller that no save was taken on.
int psx_netplay_request_save(int) { return 0; }
int psx_netplay_request_load(int) { return 0; }
int psx_netplay_in_load_barrier() { return 0; }
int psx_netplay_consume_load_apply_failed() { return 0; }
int psx_netplay_remote_lead() { return 0; }
int psx_netplay_catchup_budget() { return 0; }
u32 psx_netplay_resolved_through() { return 0; }
u32 psx_netplay_hash_confirm_through() { return 0; }
int psx_netplay_rollback_mode() { return 0; }
int psx_netplay_is_resimulating() { return 0; }

// -1 because 0 is a real slot, the one a default configuration uses.
int psx_netplay_local_slot() { return -1; }
int psx_netplay_local_port() { return -1; }
// Fails without looking at the configuration, so a complete one is refused as well.
int psx_netplay_start(const PsxNetplayConfig *) { return -1; }
int psx_netplay_poll_admit() { return 1; }
// Equals the delay set by psx_netplay_config_defaults, but does not follow PSX_NET_DELAY.
int psx_netplay_input_delay() { return 2; }
int psx_netplay_running_liveness_timeout_ms() { return 1500; }
const char *psx_netplay_transport_name() { return "none"; }

int psx_netplay_live_pad_buttons(u16 *out) {
    // Pad bits are active low, so all ones means no button is held; 0 would read as every button
    // pressed.
    if (out) *out = 0xFFFF;
    return 0;
}

void psx_netplay_link_diag(char *buf, std::size_t size) { netplay_session_write_text(buf, size, "off"); }

// Fills its outputs even though it returns 0, and each pointer may be null, so a caller can print
// the result without a check.
int psx_netplay_diag_snapshot(char *buf, std::size_t size, int *max_players, int *players) {
    netplay_session_write_text(buf, size, g_np_diag_arch);
    if (max_players) *max_players = 0;
    if (players) *players = 0;
    return 0;
}

// Zeroes tick and lead so that the caller does not show stale values; null outputs are skipped.
void psx_netplay_admit_wait_info(char *buf, std::size_t size, u32 *tick, int *lead) {
    netplay_session_write_text(buf, size, "off");
    if (tick) *tick = 0;
    if (lead) *lead = 0;
}
