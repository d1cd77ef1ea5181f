/*
 * Answers every lobby call without a network, so callers can link and run unchanged. Actions that
 * return nothing do nothing, state queries report zero or null, and requests report -1. Record
 * getters hand out shared constants filled with zeros, and text getters hand out literals, so what
 * a caller sets is never seen again through a getter. Only the default address, the seat check and
 * the BIOS settlement give an answer with content of its own, and none of them depends on an
 * earlier call.
 */
#include "psx_lobby_client.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Never resolves: nothing in this build connects to a lobby.
constexpr const char *BUILT_IN_LOBBY_URL = "ws://lobby.invalid:8765/";
constexpr const char *NO_LOBBY_CLIENT = "this build has no lobby client";

// Static and zero-initialised, so the getters below can return their addresses for the whole run.
// Being const and shared, they must not be written through a cast.
const PsxLobbyJoinInfo s_join_info{};
const PsxLobbyMatchCaps s_match_caps{};
const PsxLobbyModOffer s_mod_offer{};
const PsxLobbyTurnCredentials s_turn_credentials{};
const NetplayBiosOffer s_bios_offer{};
const PsxLobbyMemcardOffer s_memcard_offer{};

// Does nothing for a null buffer or size 0; otherwise the text is cut to fit and terminated.
// Callers can therefore pass optional buffers straight through.
void write_text(char *buf, std::size_t size, const char *text) {
    if (buf && size) std::snprintf(buf, size, "%s", text);
}

}  // namespace

// Arguments are ignored, not stored: after psx_lobby_set_mod_offer, psx_lobby_mod_offer still
// returns a count of 0. Since nothing changes, these calls may come in any order and number.
void psx_lobby_disconnect() {}
void psx_lobby_set_display_name(const char *) {}
void psx_lobby_pump() {}
void psx_lobby_request_list() {}
void psx_lobby_set_game_identity(const char *) {}
void psx_lobby_set_disc_fp(const char *) {}
void psx_lobby_set_max_slots(int) {}
void psx_lobby_set_relay_host_pref(int) {}
void psx_lobby_host_relay_release_port() {}
void psx_lobby_set_relay_via_ice_pref(int) {}
void psx_lobby_ice_discard() {}
void psx_lobby_ice_destroy_agent() {}
void psx_lobby_set_allow_spectators(int) {}
void psx_lobby_set_mod_offer(const PsxLobbyModOffer *) {}
void psx_lobby_mod_xfer_cancel() {}
void psx_lobby_set_local_match_caps(const PsxLobbyMatchCaps *) {}
void psx_lobby_resume_waiting_room_rtt() {}
void psx_lobby_clear_signals() {}
void psx_lobby_set_ice_signal_accept(int) {}
void psx_lobby_set_bios_offer(const NetplayBiosOffer *) {}
void psx_lobby_set_memcard_offer(const PsxLobbyMemcardOffer *) {}
void psx_lobby_automatch_refuse_local() {}
void psx_lobby_seat_swap_clear() {}
void psx_lobby_chat_clear() {}
void psx_lobby_set_last_error(const char *) {}
void psx_lobby_clear_launch_pending() {}

// The counts and their getters agree: a loop bounded by a count of 0 never reaches the getter, and
// a direct call gets null for any index.
int psx_lobby_connected() { return 0; }
int psx_lobby_connecting() { return 0; }
int psx_lobby_list_count() { return 0; }
const PsxLobbyEntry *psx_lobby_list_get(int) { return nullptr; }
int psx_lobby_online_count() { return 0; }
const PsxLobbyEntry *psx_lobby_online_get(int) { return nullptr; }
int psx_lobby_relay_host_pref() { return 0; }
int psx_lobby_host_relay_status() { return 0; }
int psx_lobby_relay_via_ice_pref() { return 0; }
int psx_lobby_ice_available() { return 0; }
int psx_lobby_host_ice_status() { return 0; }
// Null means there is no agent, so the caller receives nothing to release.
void *psx_lobby_ice_take_guest_agent() { return nullptr; }
int psx_lobby_allow_spectators_pref() { return 0; }
int psx_lobby_allow_spectators() { return 0; }
int psx_lobby_max_spectators() { return 0; }
int psx_lobby_spectator_count() { return 0; }
int psx_lobby_local_is_spectator() { return 0; }
int psx_lobby_in_lobby() { return 0; }
int psx_lobby_is_host() { return 0; }
int psx_lobby_need_mods_count() { return 0; }
const PsxLobbyEntry *psx_lobby_need_mods_get(int) { return nullptr; }
int psx_lobby_need_mods_can_transfer() { return 0; }
u32 psx_lobby_encode_match_caps(const PsxLobbyMatchCaps *) { return 0; }
// Returns 0 without writing the caps, so the caller's struct keeps whatever it held before.
int psx_lobby_decode_match_caps(u32, PsxLobbyMatchCaps *) { return 0; }
int psx_lobby_member_count() { return 0; }
const PsxLobbyEntry *psx_lobby_member_get(int) { return nullptr; }
int psx_lobby_server_chat_count() { return 0; }
const PsxLobbyEntry *psx_lobby_server_chat_get(int) { return nullptr; }
int psx_lobby_member_is_host(int) { return 0; }
// Reports no signal and leaves the buffer untouched; its content means nothing after a 0.
int psx_lobby_poll_signal(char *, std::size_t) { return 0; }
int psx_lobby_local_ready() { return 0; }
int psx_lobby_all_ready() { return 0; }
int psx_lobby_automatch_available() { return 0; }
int psx_lobby_automatch_ruleset_count() { return 0; }
const PsxLobbyEntry *psx_lobby_automatch_ruleset_get(int) { return nullptr; }
int psx_lobby_automatch_state() { return 0; }
int psx_lobby_automatch_queued_secs() { return 0; }
int psx_lobby_automatch_pool() { return 0; }
const PsxLobbyEntry *psx_lobby_automatch_found_get() { return nullptr; }
const PsxLobbyEntry *psx_lobby_automatch_room() { return nullptr; }
int psx_lobby_seat_swap_incoming() { return 0; }
int psx_lobby_seat_swap_outgoing() { return 0; }
int psx_lobby_chat_count() { return 0; }
const PsxLobbyEntry *psx_lobby_chat_get(int) { return nullptr; }
int psx_lobby_handoff_active() { return 0; }
int psx_lobby_launch_pending() { return 0; }

// These fail at once, with no retry or later completion to wait for.
int psx_lobby_connect(const char *) { return -1; }
int psx_lobby_create(const char *) { return -1; }
int psx_lobby_join(const char *) { return -1; }
int psx_lobby_leave() { return -1; }
int psx_lobby_ice_take_hub() { return -1; }
int psx_lobby_kick(int) { return -1; }
// The slot and latency queries sit with the failing requests because 0 could be taken for a real
// slot or a latency of zero; -1 cannot.
int psx_lobby_spectator_slot() { return -1; }
int psx_lobby_local_wire_slot() { return -1; }
int psx_lobby_move_member(int, int) { return -1; }
int psx_lobby_mod_xfer_start() { return -1; }
int psx_lobby_mod_xfer_progress() { return -1; }
int psx_lobby_set_match_caps(const PsxLobbyMatchCaps *) { return -1; }
int psx_lobby_member_latency_ms(int) { return -1; }
int psx_lobby_send_server_chat(const char *) { return -1; }
int psx_lobby_send_signal(const char *) { return -1; }
int psx_lobby_request_turn_credentials() { return -1; }
int psx_lobby_set_ready(int) { return -1; }
int psx_lobby_send_chat(const char *) { return -1; }
int psx_lobby_report_chat(int) { return -1; }
int psx_lobby_set_blocks(const char *) { return -1; }
int psx_lobby_automatch_request_rulesets() { return -1; }
int psx_lobby_automatch_queue(int) { return -1; }
int psx_lobby_automatch_cancel() { return -1; }
int psx_lobby_automatch_accept() { return -1; }
int psx_lobby_seat_move_self(int) { return -1; }
int psx_lobby_seat_swap_request(int) { return -1; }
int psx_lobby_seat_swap_respond(int) { return -1; }
int psx_lobby_request_start() { return -1; }
// Both message builders fail without terminating the buffer, unlike the functions at the end of
// the file that write an empty string.
int psx_lobby_ready_message(char *, std::size_t) { return -1; }
int psx_lobby_start_message(char *, std::size_t) { return -1; }

// Empty literals instead of null, so callers can print or compare them without a check.
const char *psx_lobby_display_name() { return ""; }
const char *psx_lobby_player_id() { return ""; }
const char *psx_lobby_disc_fp() { return ""; }
const char *psx_lobby_ice_launch_error() { return ""; }
const char *psx_lobby_host_player_id() { return ""; }
const char *psx_lobby_automatch_error() { return ""; }
const char *psx_lobby_game_version() { return "0.1.7"; }
// Lies above the seats 0 to 7 that psx_lobby_seat_valid accepts, so a spectator slot counted up
// from here cannot be mistaken for a seat.
int psx_lobby_spectator_slot_base() { return 64; }

const PsxLobbyJoinInfo *psx_lobby_join_info() { return &s_join_info; }
const PsxLobbyMatchCaps *psx_lobby_match_caps() { return &s_match_caps; }
const PsxLobbyModOffer *psx_lobby_mod_offer() { return &s_mod_offer; }
const PsxLobbyTurnCredentials *psx_lobby_turn_credentials() { return &s_turn_credentials; }
const NetplayBiosOffer *psx_lobby_bios_offer() { return &s_bios_offer; }
const PsxLobbyMemcardOffer *psx_lobby_memcard_offer() { return &s_memcard_offer; }

const char *psx_lobby_default_url() {
    // Looked up on each call, so a change of the variable takes effect at the next one. The
    // returned string may belong to the environment: do not free or modify it, and copy it if the
    // environment may change.
    const char *url = std::getenv("PSX_NET_LOBBY_URL");
    return url && url[0] ? url : BUILT_IN_LOBBY_URL;
}

// A pure range check that works without a lobby: 0 and 7 give 1, while -1 and 8 give 0.
int psx_lobby_seat_valid(int seat) { return seat >= 0 && seat <= 7 ? 1 : 0; }

int psx_lobby_settle_session_bios(char *token, std::size_t token_size, u32 *crc, char *desc, std::size_t desc_size) {
    // The token is 8 characters and needs 9 bytes with its terminator. A smaller buffer is left
    // untouched, since a shortened token would no longer match.
    if (token && token_size > 8) std::snprintf(token, token_size, "%s", "openbios");
    // No retail dump is involved, so the CRC is 0, as in a settlement that is not retail.
    if (crc) *crc = 0;
    write_text(desc, desc_size, "");
    return 0;
}

int psx_lobby_replay_room(const char *, char *err, std::size_t err_size) {
    // The reason goes out with the failure, so the caller can show it as it stands. The record
    // passed in is not looked at.
    write_text(err, err_size, NO_LOBBY_CLIENT);
    return -1;
}

int psx_lobby_ingest_record(const char *, char *err, std::size_t err_size) {
    write_text(err, err_size, NO_LOBBY_CLIENT);
    return -1;
}

int psx_lobby_json_str(const char *, const char *, char *out, std::size_t out_size) {
    // Parses nothing: each key counts as not found, and the output becomes an empty string, so old
    // content cannot pass for a value.
    write_text(out, out_size, "");
    return 0;
}

int psx_lobby_mod_xfer_failed(char *buf, std::size_t size) {
    // Clears the reason along with the 0, because no transfer can have started and so none can
    // have failed.
    write_text(buf, size, "");
    return 0;
}
