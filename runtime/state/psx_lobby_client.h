// The lobby client's entry points. This build has none: it never connects,
// lists no rooms, and every request fails.
#pragma once

#include <cstddef>

#include "netplay_bios_settle.h"
#include "psx_lobby_match_caps.h"
#include "psx_types.h"

// How the session was joined; all zero: not through the connectivity hub.
struct PsxLobbyJoinInfo {
    s32 ice_hub;
    s32 slot;
    s32 slots;
    u32 session_id;
};
// A count of 0 stands for an offer without mods, which is what the getter returns here.
struct PsxLobbyModOffer {
    s32 count;
};
// Each field has room for 63 characters and a terminator. In the zeroed record both read as empty
// strings.
struct PsxLobbyTurnCredentials {
    char user[64];
    char credential[64];
};
// Check present before crc: in the zeroed record the crc of 0 is a filler, not the checksum of a
// card.
struct PsxLobbyMemcardOffer {
    s32 present;
    u32 crc;
};
// Declared but not defined, so callers can hold a pointer and test it for null but cannot read a
// field or take the size.
struct PsxLobbyEntry;  // a listed room, member, chat line or rule set; never handed out here

// The calls down to psx_lobby_clear_launch_pending return nothing and report no failure. They keep
// no pointer they are given, so a caller may release its strings and structs right afterwards, and
// null is accepted too.
void psx_lobby_disconnect();
void psx_lobby_set_display_name(const char *name);
void psx_lobby_pump();
void psx_lobby_request_list();
void psx_lobby_set_game_identity(const char *game_id);
void psx_lobby_set_disc_fp(const char *fingerprint);
void psx_lobby_set_max_slots(int slots);
void psx_lobby_set_relay_host_pref(int on);
void psx_lobby_host_relay_release_port();
void psx_lobby_set_relay_via_ice_pref(int on);
void psx_lobby_ice_discard();
void psx_lobby_ice_destroy_agent();
void psx_lobby_set_allow_spectators(int on);
void psx_lobby_set_mod_offer(const PsxLobbyModOffer *offer);
void psx_lobby_mod_xfer_cancel();
void psx_lobby_set_local_match_caps(const PsxLobbyMatchCaps *caps);
void psx_lobby_resume_waiting_room_rtt();
void psx_lobby_clear_signals();
void psx_lobby_set_ice_signal_accept(int on);
void psx_lobby_set_bios_offer(const NetplayBiosOffer *offer);
void psx_lobby_set_memcard_offer(const PsxLobbyMemcardOffer *offer);
void psx_lobby_automatch_refuse_local();
void psx_lobby_seat_swap_clear();
void psx_lobby_chat_clear();
void psx_lobby_set_last_error(const char *text);
void psx_lobby_clear_launch_pending();

// The queries down to psx_lobby_launch_pending answer 0 or null whatever their arguments, with no
// index check. Callers must treat null as an ordinary answer.
int psx_lobby_connected();
int psx_lobby_connecting();
int psx_lobby_list_count();
const PsxLobbyEntry *psx_lobby_list_get(int index);
int psx_lobby_online_count();
const PsxLobbyEntry *psx_lobby_online_get(int index);
int psx_lobby_relay_host_pref();
int psx_lobby_host_relay_status();
int psx_lobby_relay_via_ice_pref();
int psx_lobby_ice_available();
int psx_lobby_host_ice_status();
void *psx_lobby_ice_take_guest_agent();
int psx_lobby_allow_spectators_pref();
int psx_lobby_allow_spectators();
int psx_lobby_max_spectators();
int psx_lobby_spectator_count();
int psx_lobby_local_is_spectator();
int psx_lobby_in_lobby();
int psx_lobby_is_host();
int psx_lobby_need_mods_count();
const PsxLobbyEntry *psx_lobby_need_mods_get(int index);
int psx_lobby_need_mods_can_transfer();
u32 psx_lobby_encode_match_caps(const PsxLobbyMatchCaps *caps);
// Check the result before using caps, which is written only by a successful decode; here the
// result is 0 for every word.
int psx_lobby_decode_match_caps(u32 word, PsxLobbyMatchCaps *caps);
int psx_lobby_member_count();
const PsxLobbyEntry *psx_lobby_member_get(int index);
int psx_lobby_server_chat_count();
const PsxLobbyEntry *psx_lobby_server_chat_get(int index);
int psx_lobby_member_is_host(int index);
int psx_lobby_poll_signal(char *buf, std::size_t size);
int psx_lobby_local_ready();
int psx_lobby_all_ready();
int psx_lobby_automatch_available();
int psx_lobby_automatch_ruleset_count();
const PsxLobbyEntry *psx_lobby_automatch_ruleset_get(int index);
int psx_lobby_automatch_state();
int psx_lobby_automatch_queued_secs();
int psx_lobby_automatch_pool();
const PsxLobbyEntry *psx_lobby_automatch_found_get();
const PsxLobbyEntry *psx_lobby_automatch_room();
int psx_lobby_seat_swap_incoming();
int psx_lobby_seat_swap_outgoing();
int psx_lobby_chat_count();
const PsxLobbyEntry *psx_lobby_chat_get(int index);
int psx_lobby_handoff_active();
int psx_lobby_launch_pending();

// The requests down to psx_lobby_start_message return -1. None of them records a reason, so
// psx_lobby_automatch_error and psx_lobby_ice_launch_error stay empty and the caller has to supply
// its own wording.
int psx_lobby_connect(const char *url);
int psx_lobby_create(const char *name);
int psx_lobby_join(const char *room);
int psx_lobby_leave();
int psx_lobby_ice_take_hub();
int psx_lobby_kick(int member);
int psx_lobby_spectator_slot();
int psx_lobby_local_wire_slot();
int psx_lobby_move_member(int member, int seat);
int psx_lobby_mod_xfer_start();
int psx_lobby_mod_xfer_progress();
int psx_lobby_set_match_caps(const PsxLobbyMatchCaps *caps);
// Here -1 means that no latency is known; leave it out of averages and comparisons.
int psx_lobby_member_latency_ms(int member);
int psx_lobby_send_server_chat(const char *text);
int psx_lobby_send_signal(const char *text);
int psx_lobby_request_turn_credentials();
int psx_lobby_set_ready(int ready);
int psx_lobby_send_chat(const char *text);
int psx_lobby_report_chat(int line);
int psx_lobby_set_blocks(const char *list);
int psx_lobby_automatch_request_rulesets();
int psx_lobby_automatch_queue(int ruleset);
int psx_lobby_automatch_cancel();
int psx_lobby_automatch_accept();
int psx_lobby_seat_move_self(int seat);
int psx_lobby_seat_swap_request(int seat);
int psx_lobby_seat_swap_respond(int accept);
int psx_lobby_request_start();
// On -1 the buffer is not written, not even with a terminator, so it must not be sent or printed.
int psx_lobby_ready_message(char *buf, std::size_t size);
int psx_lobby_start_message(char *buf, std::size_t size);

// The text getters never return null. Their strings are constants that live as long as the program
// and are not the caller's to free.
const char *psx_lobby_display_name();
const char *psx_lobby_player_id();
const char *psx_lobby_disc_fp();
const char *psx_lobby_ice_launch_error();
const char *psx_lobby_host_player_id();
const char *psx_lobby_automatch_error();
const char *psx_lobby_game_version();
int psx_lobby_spectator_slot_base();

// The record getters never return null either, so absence shows in the fields: a zero ice_hub,
// count or present. Each call returns the same address, and the record behind it does not change.
const PsxLobbyJoinInfo *psx_lobby_join_info();
const PsxLobbyMatchCaps *psx_lobby_match_caps();
const PsxLobbyModOffer *psx_lobby_mod_offer();
const PsxLobbyTurnCredentials *psx_lobby_turn_credentials();
const NetplayBiosOffer *psx_lobby_bios_offer();
const PsxLobbyMemcardOffer *psx_lobby_memcard_offer();

// PSX_NET_LOBBY_URL when set and non-empty, else the built-in address.
const char *psx_lobby_default_url();
// Returns 1 for seats 0 to 7 and 0 for the rest. It tells nothing about whether a seat is
// occupied.
int psx_lobby_seat_valid(int seat);
// Always settles on the replacement BIOS.
int psx_lobby_settle_session_bios(char *token, std::size_t token_size, u32 *crc, char *desc, std::size_t desc_size);
// This call and the next write their reason to err, cut to err_size; 31 bytes hold it whole. A
// null err or a size of 0 is allowed and skips the text.
int psx_lobby_replay_room(const char *room, char *err, std::size_t err_size);
int psx_lobby_ingest_record(const char *record, char *err, std::size_t err_size);
// Returns 0 with out set to an empty string, when out has room. Neither json nor key is read, so
// both may be null.
int psx_lobby_json_str(const char *json, const char *key, char *out, std::size_t out_size);
// A result of 0 means that no transfer has failed, which also holds when none was started; buf
// then receives an empty string.
int psx_lobby_mod_xfer_failed(char *buf, std::size_t size);
