// The netplay views' actions: everything here goes through the game's
// netplay table and ends as one status line.
#include "launcher_netplay.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "atomic_file.h"
#include "bounded_file.h"
#include "launcher_model.h"
#include "launcher_mods.h"
#include "launcher_text_util.h"
#include "launcher_udp_port.h"
#include "launcher_view_util.h"
#include "launcher_views2.h"
#include "lodren_moderation.h"

using launcher_util::copy_cut;
using launcher_view::T;

// Named, not anonymous: the unity build shares one unit with other views.
namespace np_actions {

// These three statics outlive any one model, so a new launcher run must clear them through
// np_views_reset. Otherwise the settings file would not be read again and the block list could be
// taken as already sent.
bool s_settings_loaded = false;
bool s_was_connected = false;
// The block list as last handed to the game. np_push_blocks compares against it so that an
// unchanged list is not sent on every call.
std::string s_last_blocks;

// Room for the ids that lodren_moderation_blocked_list writes, terminator included. np_push_blocks
// allocates this much on each call while connected and then trims it to the text.
constexpr std::size_t kBlockListSize = 10496;

// A null `text` counts as no match, so a null lobby id is treated as not being a LAN id. The
// prefix itself must not be null.
bool starts_with(const char *text, const char *prefix) {
    return text && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Peer texts arrive in fixed arrays; never read past them.
template <std::size_t N>
void terminate(char (&text)[N]) {
    // N comes from the array's type, so this takes real arrays only; a pointer would not compile.
    // A text that fills the whole array loses its last character.
    text[N - 1] = '\0';
}

void set_status(LauncherModel *m, const std::string &text) { copy_cut(m->np_status, text.c_str()); }

// A missing table or a missing callback reads as not connected, so callers need no check of their
// own before asking.
bool connected(const LodrenLauncherCNetplayCallbacks *np) {
    return np && np->is_connected && np->is_connected(np->user) != 0;
}

// What an error code does beside its status text.
enum class ErrorEffect { status, name_dialog, host_dialog };

// `code` is matched exactly, and `text` is the untranslated key that goes through T when it is
// shown. `effect` picks between the status line and reopening the dialog in which the player can
// correct the input.
struct ErrorRow {
    const char *code;
    const char *text;
    ErrorEffect effect;
};

// In the order they are tested; the relay codes come after "missing_endpoints".
constexpr ErrorRow kErrorsBeforeRelay[] = {
    {"name_rejected", "That name can't be used. Please pick another one.", ErrorEffect::name_dialog},
    {"lobby_name_rejected", "That lobby name can't be used. Please rename the lobby.", ErrorEffect::host_dialog},
    {"password_invalid", "That password can't be used. Use a shorter one without control characters.",
     ErrorEffect::status},
    {"need_players", "Need two players before starting.", ErrorEffect::status},
    {"missing_endpoints", "Peer connection info missing — have guests rejoin, then retry Play.", ErrorEffect::status},
};
// These rows are tried after launcher_model_relay_error_text, so a code known to both gets the
// relay text. These rows are shown as plain status text: np_error_text does not look at `effect`
// here, and a dialog effect added to this table would do nothing.
constexpr ErrorRow kErrorsAfterRelay[] = {
    {"host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats.", ErrorEffect::status},
    {"not_host", "Only the host can start the match.", ErrorEffect::status},
    {"not_all_ready", "Lobby server is outdated (ready gate). Retry Play, or redeploy lodren-net-server main.",
     ErrorEffect::status},
    {"connect_timeout_ice", "Online connection timed out. Allow the game through your firewall, then rejoin and retry.",
     ErrorEffect::status},
    {"connect_timeout_lan",
     "LAN connection timed out. Check the address, firewall, and that both players are still in the lobby.",
     ErrorEffect::status},
    {"peer_disconnected", "The other player stopped responding. Rejoin to retry.", ErrorEffect::status},
    {"transport_unavailable", "Online transport could not start. This build must include ICE/NAT traversal.",
     ErrorEffect::status},
    {"netplay_start_failed", "Netplay could not start. Check the log and retry.", ErrorEffect::status},
    {"disc_mismatch", "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump.",
     ErrorEffect::status},
    {"version_mismatch", "Game version does not match the lobby.", ErrorEffect::status},
    {"game_mismatch", "This lobby is for a different game.", ErrorEffect::status},
    {"peer_needs_mods",
     "Cannot start yet: a player is missing mods this lobby uses. Open Mods to see who, or turn the mod off.",
     ErrorEffect::status},
    {"peer_not_ready", "Cannot start yet: a player has not selected their copy of the game.", ErrorEffect::status},
    {"local_not_ready", "Cannot start yet: select your copy of the game first.", ErrorEffect::status},
    {"peer_needs_files",
     "Cannot start yet: a player has not selected the files this lobby's mods need (a ROM of another game).",
     ErrorEffect::status},
    {"need_mods", "This lobby needs mods you do not have. Open Mods to see which, install them, then join again.",
     ErrorEffect::status},
    {"mod_offer_too_large", "Too many mods installed to announce to the lobby. Remove some and try again.",
     ErrorEffect::status},
};

// Returns a pointer into the constexpr table, so it stays valid for the whole run. `code` must not
// be null, since strcmp reads it directly. If a code appeared twice, the first row would win.
const ErrorRow *find_row(const ErrorRow *rows, std::size_t count, const char *code) {
    for (std::size_t i = 0; i < count; ++i)
        if (std::strcmp(rows[i].code, code) == 0) return &rows[i];
    return nullptr;
}

// Drops empty addresses, repeats and everything past the eighth entry. The first occurrence keeps
// its label, so a later source that reports the same address under another label changes nothing.
void add_address(LauncherModel *m, const char *address, const char *label) {
    if (!address[0] || m->np_host_address_count >= 8) return;
    for (int i = 0; i < m->np_host_address_count; ++i)
        if (std::strcmp(m->np_host_addresses[i].address, address) == 0) return;
    LodrenLauncherCNetplayAddress &entry = m->np_host_addresses[m->np_host_address_count++];
    copy_cut(entry.address, address);
    copy_cut(entry.label, label);
}

}  // namespace np_actions

using namespace np_actions;

// Every action fetches the table through here, so a null model and switched-off netplay both end
// as a null table. Callers then have one pointer to test, but each callback inside it may still be
// null.
const LodrenLauncherCNetplayCallbacks *np_table(const LauncherModel *m) {
    return m && m->netplay_available ? m->netplay_callbacks : nullptr;
}

// Sign-in state 2 means signed in, and the account name then wins over the typed one. If the
// account has no name, the typed name is used, which may be empty. The result points into the
// model or the game's memory, so copy it before changing either.
const char *np_effective_name(LauncherModel *m) {
    if (!m) return "";
    const LodrenLauncherCNetplayCallbacks *np = np_table(m);
    if (np && np->signin_state && np->signin_name && np->signin_state(np->user) == 2) {
        const char *name = np->signin_name(np->user);
        if (name && name[0]) return name;
    }
    return m->np_player_name;
}

// Unknown keys, lines without '=' and empty values are skipped, so a damaged file leaves the
// model's other fields as they were. If a key is repeated, the last value wins.
bool np_parse_network_settings(LauncherModel *m, std::string_view bytes) {
    bool server = false;
    std::size_t at = 0;
    while (at < bytes.size()) {
        // Lines of up to 319 characters; a longer one goes on as the next.
        std::size_t end = at;
        while (end < bytes.size() && end - at < 319 && bytes[end] != '\n') ++end;
        // The newline is consumed only when the line stayed under 319 characters. After a full
        // piece of 319 it is left for the next pass, which reads it as an empty line. Either way
        // `at` moves forward by at least one, so the loop ends.
        if (end < bytes.size() && bytes[end] == '\n' && end - at < 319) ++end;
        std::string_view line = bytes.substr(at, end - at);
        at = end;
        // The line is cut at the first newline, carriage return or null byte. A file with Windows
        // line endings therefore reads the same, and no value can carry a hidden terminator.
        line = line.substr(0, std::min(line.find('\n'), line.size()));
        line = line.substr(0, std::min(line.find('\r'), line.size()));
        line = line.substr(0, std::min(line.find('\0'), line.size()));
        // The first '=' splits the line, so a value may itself contain '=': "lobby_url=a?b=c"
        // gives the key lobby_url and the value "a?b=c". Spaces are not trimmed, so "lobby_url =a"
        // matches no key.
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, eq);
        const std::string value(line.substr(eq + 1));
        if (value.empty()) continue;
        if (key == "lobby_url") {
            copy_cut(m->np_lobby_url, value.c_str());
            // The address is kept twice, in np_lobby_url and in np_lobby_text, and both must
            // change together here. np_network_settings_text writes np_lobby_url back to the file.
            copy_cut(m->np_lobby_text, value.c_str());
            server = true;
        } else if (key == "preferred_ip") {
            copy_cut(m->np_host_ip, value.c_str());
            copy_cut(m->np_preferred_ip, value.c_str());
        } else if (key == "preferred_port") {
            copy_cut(m->np_host_port, value.c_str());
        }
    }
    return server && m->np_lobby_url[0];
}

// Writes the same three keys that np_parse_network_settings reads, so a key added to one needs
// adding to the other. The preferred address goes out first and the shown host address stands in
// when there is none. Keys with empty values are still written, and the parser skips them.
std::string np_network_settings_text(const LauncherModel *m) {
    std::string text = "lobby_url=";
    text += m->np_lobby_url;
    text += "\npreferred_ip=";
    text += m->np_preferred_ip[0] ? m->np_preferred_ip : m->np_host_ip;
    text += "\npreferred_port=";
    text += m->np_host_port;
    text += "\n";
    return text;
}

bool np_save_network_settings(const LauncherModel *m) {
    if (!m) return false;
    const std::filesystem::path path = kNpNetworkSettingsPath;
    std::error_code ec;
    // An error from creating the directory is not looked at here, because the write that follows
    // then fails as well and reports its own reason.
    std::filesystem::create_directories(path.parent_path(), ec);
    std::string error;
    if (psx::atomic_write_file(path, np_network_settings_text(m), &error)) return true;
    std::fprintf(stderr, "vexilcast: %s: %s\n", kNpNetworkSettingsPath, error.c_str());
    return false;
}

void np_first_browse(LauncherModel *m) {
    if (s_settings_loaded) return;
    // Set before the file is read, so a missing or unreadable file is not tried again on every
    // frame.
    s_settings_loaded = true;
    const LodrenLauncherCNetplayCallbacks *np = np_table(m);
    std::string bytes;
    if (psx::read_bounded_file(kNpNetworkSettingsPath, 64 * 1024, bytes) == psx::FileRead::ok) {
        // The game hears of the lobby server only when the file named one; otherwise it keeps its
        // own default. This comes before the first-browse callbacks, so the table already has the
        // remembered server when they run.
        if (np_parse_network_settings(m, bytes) && np && np->set_lobby_server)
            np->set_lobby_server(np->user, m->np_lobby_url);
    }
    if (np) {
        if (np->on_first_browse_b) np->on_first_browse_b(np->user, 1);
        if (np->on_first_browse_a) np->on_first_browse_a(np->user, 1);
    }
    // Runs after the parse, because the remembered preferred_ip decides which of the found
    // addresses is selected.
    np_refresh_host_ip(m);
}

void np_views_reset() {
    s_settings_loaded = false;
    s_was_connected = false;
    s_last_blocks.clear();
}

// The name goes to the table before connect, and connect is skipped while a connection exists or
// is under way, so repeated calls do not start a second one. The list is requested even while
// still connecting. np_host_create calls this too before it opens an online lobby.
void np_connect_and_list(LauncherModel *m) {
    const LodrenLauncherCNetplayCallbacks *np = np_table(m);
    if (!np) return;
    if (m->np_player_name[0] && np->set_player_name) np->set_player_name(np->user, m->np_player_name);
    const bool is_connected = connected(np);
    if (!is_connected && (!np->is_connecting || np->is_connecting(np->user) == 0) && np->connect)
        np->connect(np->user);
    if (np->request_lobby_list) np->request_lobby_list(np->user);
    m->netplay_lobby_started = 1;
    if (!is_connected) set_status(m, T("Connecting to lobby server…"));
}

// Rebuilds the address list from nothing: first host_address_get, up to eight entries, then
// local_address if that gave none. It then selects the preferred address if it is still present,
// or else the first entry.
void np_refresh_host_ip(LauncherModel *m) {
    const LodrenLauncherCNetplayCallbacks *np = np_table(m);
    if (!m) return;
    m->np_host_address_count = 0;
    if (np && np->host_address_get) {
        for (int i = 0; i < 8; ++i) {
            LodrenLauncherCNetplayAddress entry{};
            if (!np->host_address_get(np->user, i, &entry)) break;
            terminate(entry.address);
            terminate(entry.label);
            add_address(m, entry.address, entry.label);
        }
    }
    if (m->np_host_address_count == 0 && np && np->local_address) {
        char address[64] = {};
        if (np->local_address(np->user, address, sizeof address)) {
            terminate(address);
            add_address(m, address, "Local network");
        }
    }
    if (m->np_host_address_count == 0) {
        // np_host_create_enabled compares against this exact word to keep Create Lobby disabled,
        // so the two must change together. np_preferred_ip is left alone, so the earlier choice
        // can return once an address is found.
        copy_cut(m->np_host_ip, "Unavailable");
        return;
    }
    // The key is copied into a string before np_host_ip and np_preferred_ip are overwritten. With
    // "A" preferred and the list "B", "A", the second entry is chosen; if "A" has gone, "B"
    // becomes both the shown and the preferred address.
    const std::string key = m->np_preferred_ip[0] ? m->np_preferred_ip : m->np_host_ip;
    const LodrenLauncherCNetplayAddress *chosen = &m->np_host_addresses[0];
    for (int i = 0; i < m->np_host_address_count; ++i)
        if (key == m->np_host_addresses[i].address) {
            chosen = &m->np_host_addresses[i];
            break;
        }
    const std::string address = chosen->address;
    copy_cut(m->np_host_ip, address.c_str());
    copy_cut(m->np_preferred_ip, address.c_str());
}

bool np_lan_id_allowed(const LauncherModel *m, const char *lobby_id) {
    return !starts_with(lobby_id, "lan:") || m->np_mode == 1;
}

// For a LAN row the address is the id without its four-character prefix, so "lan:host" gives
// "host". For other rows it is emptied. A row that reports a maximum of 0 or 1 players falls back
// to the model's own limit for that kind of room.
void np_note_joined(LauncherModel *m, const LodrenLauncherCNetplayLobby &row) {
    const bool lan = starts_with(row.id, "lan:");
    m->np_in_lan_lobby = lan ? 1 : 0;
    copy_cut(m->np_lan_lobby_address, lan ? row.id + 4 : "");
    m->netplay_room_max_players =
        row.max_players > 1 ? row.max_players : launcher_model_netplay_room_max_players(m, lan ? 1 : 0);
}

// Checks in order that a row is selected, that it still exists and that it needs no password. The
// row is fetched again by index, because the list may have changed since it was drawn.
void np_join_selected(LauncherModel *m) {
    const LodrenLauncherCNetplayCallbacks *np = np_table(m);
    if (!np) return;
    if (m->np_selected_lobby < 0) {
        set_status(m, T("Select a lobby from the server list."));
        return;
    }
    LodrenLauncherCNetplayLobby row{};
    if (!np->lobby_get || !np->lobby_get(np->user, m->np_selected_lobby, &row)) {
        set_status(m, T("Selected lobby is no longer available."));
        return;
    }
    terminate(row.id);
    if (row.locked) {
        // A locked lobby is not joined from here: the password dialog opens with its field
        // emptied, so a password typed for another lobby is not carried over.
        m->np_join_password[0] = '\0';
        m->np_join_lobby_open = 1;
        return;
    }
    if (!np->join_lobby) return;
    if (!np_lan_id_allowed(m, row.id)) {
        set_status(m, T(kNpLanFromOnlineText));
        return;
    }
    // A local UDP port is prepared before the game is asked to join, and its bind text goes along
    // with the request. Without a free port the join is not attempted.
    char bind[32] = {};
    if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
        set_status(m, T("No free UDP port near 7778. Try again."));
        return;
    }
    const int result = np->join_lobby(np->user, row.id, "", bind);
    if (result == 0) {
        np_note_joined(m, row);
        return;
    }
    set_status(m, T(result == -3 ? "No LAN/Direct IP lobby at that address. If the host is online, join from the "
                                   "server list."
                                 : "Could not join lobby."));
}

void np_join_row(LauncherModel *m, int index) {
    if (!launcher_model_netplay_disc_ok(m)) {
        set_status(m, m->disc_message[0] ? m->disc_message : T("Mount the supported .cue dump before joining."));
        return;
    }
    m->np_selected_lobby = index;
    // Clears the message of an earlier attempt, so whatever the status line shows afterwards
    // belongs to this join.
    m->np_status[0] = '\0';
    np_join_selected(m);
}

// Looks in the first table, then among the relay texts, then in the second table, and wraps
// unknown codes as "Lobby error: ...". An empty result means a dialog was opened instead. The
// caller must then leave the status line alone.
std::string np_error_text(LauncherModel *m, const LodrenLauncherCNetplayCallbacks *np, const char *code) {
    if (const ErrorRow *row = find_row(kErrorsBeforeRelay, std::size(kErrorsBeforeRelay), code)) {
        switch (row->effect) {
        case ErrorEffect::name_dialog:
            copy_cut(m->np_name_error, T(row->text));
            // The refused name is dropped so that it is not sent again on the next connect, and
            // the dialog opens with the reason beside the field.
            m->np_player_name[0] = '\0';
            m->np_name_open = 1;
            m->np_name_opened_once = 1;
            return {};
        case ErrorEffect::host_dialog:
            copy_cut(m->np_host_error, T(row->text));
            m->np_host_open = 1;
            return {};
        case ErrorEffect::status: return T(row->text);
        }
    }
    const bool via_ice = np && np->relay_via_ice && np->relay_via_ice(np->user, 0) != 0;
    if (const char *relay = launcher_model_relay_error_text(code, via_ice)) return T(relay);
    if (const ErrorRow *row = find_row(kErrorsAfterRelay, std::size(kErrorsAfterRelay), code)) return T(row->text);
    char text[160];
    if (std::strcmp(code, "cooldown") == 0) {
        const char *note = np && np->matchmaking_note ? np->matchmaking_note(np->user) : nullptr;
        // T returns the format here, so a translation must keep exactly one %s. snprintf cuts a
        // long note to fit the buffer.
        std::snprintf(text, sizeof text, T("Matchmaking: %s"), note && note[0] ? note : "Cooldown For Declining");
    } else {
        std::snprintf(text, sizeof text, T("Lobby error: %s"), code);
    }
    return text;
}

void np_ingest_last_error(LauncherModel *m, const LodrenLauncherCNetplayCallbacks *np) {
    if (!m || !np || !np->last_error) return;
    const char *last = np->last_error(np->user);
    if (!last || !last[0]) return;
    // The code is the game's text: copy it bounded before the table can change it.
    char code[96];
    copy_cut(code, last);
    const std::string text = np_error_text(m, np, code);
    if (!text.empty()) set_status(m, text);
    // Cleared once handled, because otherwise the next call would report the same error again and
    // could reopen a dialog the player has just closed.
    if (np->clear_error) np->clear_error(np->user);
}

// Takes a pending launch from the game, checks that a verified image is selected and the lobby's
// mods can be committed, and only then stores the launch in the settings and asks the launcher to
// exit.
void np_try_launch(LauncherModel *m) {
    const LodrenLauncherCNetplayCallbacks *np = np_table(m);
    if (!np || !np->take_launch) return;
    LodrenLauncherCNetplayLaunch launch{};
    if (!np->take_launch(np->user, &launch) || launch.active == 0) return;
    const char *noun = m->media_noun && m->media_noun[0] ? m->media_noun : "ROM";
    char text[160];
    if (!launcher_model_can_launch(m)) {
        std::fprintf(stderr, "netplay: launch refused: no verified %s selected\n", noun);
        std::snprintf(text, sizeof text, T("Cannot start: select your %s first."), noun);
        set_status(m, text);
        if (np->launch_taken) np->launch_taken(np->user);
        return;
    }
    const LodrenLauncherCModProvider *mods = m->mod_provider;
    if (mods && mods->commit_netplay && !mods->commit_netplay(mods->user_data, launcher_model_rom_path(m))) {
        mod_note_error(m);
        const char *error = mods->error ? mods->error(mods->user_data) : nullptr;
        std::snprintf(text, sizeof text, T("Cannot start: %s"),
                      error && error[0] ? error : T("this lobby's mods could not be applied on this machine."));
        set_status(m, text);
        return;
    }
    // The launch data is stored before exit_request is set, so it is already in the settings when
    // the launcher acts on the request.
    m->settings.netplay_launch = launch;
    if (np->launch_taken) np->launch_taken(np->user);
    m->exit_request = 1;
}

// Sends the block list when a connection is first seen and again whenever its text changes. A
// disconnect clears s_was_connected, so a reconnect sends the list again even if it is unchanged.
void np_push_blocks(LauncherModel *m) {
    const LodrenLauncherCNetplayCallbacks *np = np_table(m);
    if (!np || !np->set_block_list) return;
    if (!connected(np)) {
        s_was_connected = false;
        return;
    }
    std::string ids(kBlockListSize, '\0');
    lodren_moderation_blocked_list(ids.data(), ids.size());
    // The string was filled with null bytes, so strlen finds where the list ends. Without the
    // trim, the comparison with s_last_blocks would cover the unused rest of the buffer as well.
    ids.resize(std::strlen(ids.c_str()));
    if (!s_was_connected || ids != s_last_blocks) {
        np->set_block_list(np->user, ids.c_str());
        s_last_blocks = ids;
    }
    s_was_connected = true;
}

// Seeds the edit field with the name now in effect. Typing changes only that copy until
// np_save_player_name accepts it. The dialog itself is drawn from the np_name_open flag.
void np_open_name_modal(LauncherModel *m) {
    if (!m) return;
    copy_cut(m->np_name_edit, np_effective_name(m));
    m->np_name_error[0] = '\0';
    m->np_name_open = 1;
}

void np_automatch_queue(LauncherModel *m, const char *queue_id) {
    const LodrenLauncherCNetplayCallbacks *np = np_table(m);
    if (!np || !np->join_queue) return;
    // Nonzero means refused, and the game's own note is preferred as the reason. A null queue id
    // is passed on as an empty string. On success an old status text is cleared.
    if (np->join_queue(np->user, queue_id ? queue_id : "") != 0) {
        const char *note = np->matchmaking_note ? np->matchmaking_note(np->user) : nullptr;
        set_status(m, note && note[0] ? note : T("Could not join the automatch queue."));
    } else {
        m->np_status[0] = '\0';
    }
}
