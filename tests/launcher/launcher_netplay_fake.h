// A scripted lobby server behind a full netplay table: every slot the
// browser calls is filled and records what it was given.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <filesystem>

#include "launcher_model.h"
#include "launcher_netplay.h"
#include "launcher_test_util.h"
#include "lodren_launcher.h"
#include "lodren_moderation.h"

namespace netplay_test {

// Answers the browser from plain fields: the constructor fills a callback table with lambdas that
// capture nothing and find this object through the user pointer. A test sets the fields that
// script the replies, runs a netplay function on a model that points at the table, then checks the
// model and the log of calls. Requests such as connecting, joining or sending are logged, while
// plain queries return a field and leave no entry. The helpers after the struct wire a model to
// the table, give it a fit disc and move the process into a scratch folder.
struct FakeLobbyServer {
    std::vector<LodrenLauncherCNetplayLobby> lobbies;
    std::vector<LodrenLauncherCNetplayPlayer> players;
    std::vector<LodrenLauncherCNetplayAddress> addresses;
    std::vector<LodrenLauncherCNetplayChatLine> server_chat;
    std::string local_address;  // empty: refused
    std::string error, note;
    // Handed back as they stand, so a test picks the exact code the browser sees. The join tests
    // use 0 for success and -1 or -3 for failures.
    int connected = 0, connecting = 0, join_result = 0, relay_via_ice = 0, send_result = 0;
    int signin_state = 0;
    std::string signin_name;
    LodrenLauncherCNetplayLaunch launch{};
    // Drives both launch_pending and take_launch. No slot resets it, so a launch stays on offer
    // until the test changes this field.
    int take_result = 0;
    int create_result = 0, max_players = 0, name_refused = 0;
    std::string created_endpoint;
    std::vector<std::string> calls;  // "name:argument"
    // Starts zeroed, so a slot the constructor does not fill stays null.
    LodrenLauncherCNetplayCallbacks table{};

    // The cast is valid because table.user is set to a FakeLobbyServer; a test that replaces a
    // slot can use it in the same way.
    static FakeLobbyServer &of(void *user) { return *static_cast<FakeLobbyServer *>(user); }
    void note_call(const std::string &call) { calls.push_back(call); }
    // rfind with position 0 can match at the start alone, so this is a prefix test whose result
    // adds 0 or 1. The prefix "set_block_list:acct-1" therefore also counts the entry
    // "set_block_list:acct-1;acct-2".
    int count(const std::string &prefix) const {
        int n = 0;
        for (const std::string &c : calls) n += c.rfind(prefix, 0) == 0;
        return n;
    }

    FakeLobbyServer() {
        // Ties the table to this address. A copied or moved object would carry a table that still
        // talks to the first one, so keep the server in place and pass it by reference.
        table.user = this;
        table.set_lobby_server = [](void *u, const char *a) { of(u).note_call(std::string("set_lobby_server:") + a); };
        table.connect = [](void *u) { of(u).note_call("connect"); };
        table.is_connected = [](void *u) { return of(u).connected; };
        table.is_connecting = [](void *u) { return of(u).connecting; };
        table.poll = [](void *u) { of(u).note_call("poll"); };
        table.set_player_name = [](void *u, const char *n) { of(u).note_call(std::string("set_player_name:") + n); };
        table.request_lobby_list = [](void *u) { of(u).note_call("request_lobby_list"); };
        table.set_browse_mode = [](void *u, int32_t m) { of(u).note_call("set_browse_mode:" + std::to_string(m)); };
        table.lobby_count = [](void *u) { return int32_t(of(u).lobbies.size()); };
        table.lobby_get = [](void *u, int32_t i, LodrenLauncherCNetplayLobby *out) -> int32_t {
            FakeLobbyServer &f = of(u);
            // A bad index returns 0 and leaves *out untouched, the same contract as the address,
            // player and chat getters below.
            if (i < 0 || i >= int(f.lobbies.size())) return 0;
            *out = f.lobbies[i];
            return 1;
        };
        table.join_lobby = [](void *u, const char *id, const char *password, const char *bind) {
            of(u).note_call(std::string("join_lobby:") + id + "|" + password + "|" + bind);
            return int32_t(of(u).join_result);
        };
        table.local_address = [](void *u, char *out, int32_t size) -> int32_t {
            if (of(u).local_address.empty()) return 0;
            // snprintf cuts the address to the caller's buffer and ends it with a null, provided
            // size is above 0.
            std::snprintf(out, std::size_t(size), "%s", of(u).local_address.c_str());
            return 1;
        };
        table.host_address_get = [](void *u, int32_t i, LodrenLauncherCNetplayAddress *out) -> int32_t {
            FakeLobbyServer &f = of(u);
            if (i < 0 || i >= int(f.addresses.size())) return 0;
            *out = f.addresses[i];
            return 1;
        };
        table.online_count = [](void *u) { return int32_t(of(u).players.size()); };
        table.online_get = [](void *u, int32_t i, LodrenLauncherCNetplayPlayer *out) -> int32_t {
            FakeLobbyServer &f = of(u);
            if (i < 0 || i >= int(f.players.size())) return 0;
            *out = f.players[i];
            return 1;
        };
        table.server_chat_send = [](void *u, const char *t) {
            of(u).note_call(std::string("server_chat_send:") + t);
            return int32_t(of(u).send_result);
        };
        table.server_chat_count = [](void *u) { return int32_t(of(u).server_chat.size()); };
        table.server_chat_get = [](void *u, int32_t i, LodrenLauncherCNetplayChatLine *out) -> int32_t {
            FakeLobbyServer &f = of(u);
            if (i < 0 || i >= int(f.server_chat.size())) return 0;
            *out = f.server_chat[i];
            return 1;
        };
        // The pointer leads into the error string itself, so a caller has to use or copy the text
        // before it calls clear_error.
        table.last_error = [](void *u) { return of(u).error.c_str(); };
        table.clear_error = [](void *u) {
            of(u).note_call("clear_error");
            of(u).error.clear();
        };
        table.relay_via_ice = [](void *u, int32_t) { return int32_t(of(u).relay_via_ice); };
        table.matchmaking_note = [](void *u) { return of(u).note.c_str(); };
        table.launch_pending = [](void *u) { return int32_t(of(u).take_result != 0); };
        // The record is copied whatever the result is. A test can thus report success and still
        // hand over a record whose active field is 0.
        table.take_launch = [](void *u, LodrenLauncherCNetplayLaunch *out) {
            *out = of(u).launch;
            return int32_t(of(u).take_result);
        };
        // Logged but changes nothing: the same launch can be taken again in the next call.
        table.launch_taken = [](void *u) { of(u).note_call("launch_taken"); };
        table.set_block_list = [](void *u, const char *ids) { of(u).note_call(std::string("set_block_list:") + ids); };
        table.on_first_browse_a = [](void *u, int32_t on) { of(u).note_call("first_a:" + std::to_string(on)); };
        table.on_first_browse_b = [](void *u, int32_t on) { of(u).note_call("first_b:" + std::to_string(on)); };
        table.create_lobby = [](void *u, const char *name, const char *endpoint, const char *password,
                                const LodrenLauncherCSettings *, int32_t lan, int32_t players) {
            FakeLobbyServer &f = of(u);
            // Kept apart from the log entry so that a test can compare the address and port
            // without splitting the joined string. The settings argument is not recorded.
            f.created_endpoint = endpoint;
            f.note_call(std::string("create_lobby:") + name + "|" + endpoint + "|" + password + "|" +
                        std::to_string(lan) + "|" + std::to_string(players));
            return int32_t(f.create_result);
        };
        table.room_size_query = [](void *u, int32_t) { return int32_t(of(u).max_players); };
        table.name_rejected = [](void *u, const char *) { return int32_t(of(u).name_refused); };
        table.signin_state = [](void *u) { return int32_t(of(u).signin_state); };
        table.signin_name = [](void *u) { return of(u).signin_name.c_str(); };
    }

    // The row starts zeroed, so it is unlocked until a test edits it in lobbies. Texts longer than
    // their field are cut.
    void add_lobby(const char *id, const char *name, int players, int max, const char *country = "") {
        LodrenLauncherCNetplayLobby row{};
        std::snprintf(row.id, sizeof row.id, "%s", id);
        std::snprintf(row.name, sizeof row.name, "%s", name);
        std::snprintf(row.country, sizeof row.country, "%s", country);
        row.players = players;
        row.max_players = max;
        row.latency_ms = 40;
        lobbies.push_back(row);
    }
    void add_address(const char *address, const char *label) {
        LodrenLauncherCNetplayAddress entry{};
        std::snprintf(entry.address, sizeof entry.address, "%s", address);
        std::snprintf(entry.label, sizeof entry.label, "%s", label);
        addresses.push_back(entry);
    }
};

// A model whose netplay goes to `server`: online mode, no row chosen, the
// host address still being detected.
inline void netplay_model(LauncherModel *m, FakeLobbyServer &server) {
    m->system = &kSystemProfilePsx;
    m->netplay_available = 1;
    m->netplay_callbacks = &server.table;
    m->np_mode = 2;
    m->np_selected_lobby = -1;
    std::snprintf(m->np_host_ip, sizeof m->np_host_ip, "Detecting...");
    std::snprintf(m->np_host_port, sizeof m->np_host_port, "7777");
}

// A verified disc fit for netplay.
inline void fit_disc(LauncherModel *m) {
    m->media_selected = 1;
    std::snprintf(m->media_path, sizeof m->media_path, "/games/game.cue");
    std::snprintf(m->media_size_text, sizeof m->media_size_text, "650 MB");
    m->disc_verdict = 1;
    m->disc_netplay_ok = 1;
    std::snprintf(m->disc_fingerprint, sizeof m->disc_fingerprint, "abc");
}

// The test's own working folder (the settings file is relative to it), an
// empty moderation list and a first browse still to come.
struct NetplayFolder {
    std::filesystem::path dir, old_dir;
    explicit NetplayFolder(const std::string &name)
        : dir(launcher_test::scratch(name)), old_dir(std::filesystem::current_path()) {
        // Has to come before anything that saves or reads settings, or the relative path would
        // land in the folder the tests were started from.
        std::filesystem::current_path(dir);
        lodren_moderation_load(dir.c_str());
        // The browser's once-per-run state lives outside the model, so a new model alone would not
        // bring back the first browse.
        np_views_reset();
    }
    // Steps out of the scratch folder, so the next test starts from the original one.
    ~NetplayFolder() { std::filesystem::current_path(old_dir); }
};

}  // namespace netplay_test
