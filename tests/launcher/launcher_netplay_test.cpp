// The netplay browser's actions against a scripted lobby server: network
// settings, host addresses, joining, error texts, the launch hand-off and the
// block list.
#include "launcher_netplay.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bind_store_test_util.h"
#include "launcher_model.h"
#include "launcher_netplay_fake.h"
#include "launcher_test_util.h"
#include "launcher_views2.h"
#include "lodren_moderation.h"
#include "udp_ports_test_util.h"

namespace {

using netplay_test::FakeLobbyServer;

using udp_test::HeldPorts;

// Drives the np_ functions directly, without drawing, and checks what they leave in the model, in
// the server's call log and in the settings file. Each test starts with its own folder, server and
// model. Table-driven tests loop over rows, and SCOPED_TRACE names the row that failed. The server
// lives through the whole test, so its log keeps growing from row to row and counts are totals
// unless the test clears the log.
class Netplay : public testing::Test {
protected:
    void SetUp() override {
        // The folder comes first because its constructor changes directory and resets the shared
        // browser state. It is named after the running test, which keeps the files of different
        // tests apart.
        folder = std::make_unique<netplay_test::NetplayFolder>(
            testing::UnitTest::GetInstance()->current_test_info()->name());
        fresh_model();
    }
    // Restores the old working folder before the fixture's other members are destroyed.
    void TearDown() override { folder.reset(); }
    // Replaces the model but not the server: rows, scripted replies and logged calls carry over,
    // and a test that needs them gone clears them itself.
    void fresh_model() {
        m = std::make_unique<LauncherModel>();
        netplay_test::netplay_model(m.get(), server);
    }
    void fit_disc() { netplay_test::fit_disc(m.get()); }
    std::unique_ptr<netplay_test::NetplayFolder> folder;
    FakeLobbyServer server;
    // Declared after server and so destroyed before it, which keeps the model's pointer to the
    // callback table valid for its whole life.
    std::unique_ptr<LauncherModel> m;
};

// The return value says whether a lobby address was taken, not whether something was parsed: the
// row with just a port changes np_host_port and still expects false. A preferred_ip line fills
// both the advertised and the preferred address.
TEST_F(Netplay, SettingsLines) {
    struct Case {
        const char *name, *text, *url, *host_ip, *preferred, *port;
        bool server;
    } cases[] = {
        {"all three", "lobby_url=wss://a\npreferred_ip=10.0.0.5\npreferred_port=7790\n", "wss://a", "10.0.0.5",
         "10.0.0.5", "7790", true},
        {"empty url keeps the address", "lobby_url=\n", "wss://old", "Detecting...", "", "7777", false},
        {"a longer key is ignored", "lobby_urlx=wss://b\n", "wss://old", "Detecting...", "", "7777", false},
        {"CR LF is cut", "lobby_url=wss://c\r\npreferred_port=1234\r\n", "wss://c", "Detecting...", "", "1234", true},
        {"no equals sign", "lobby_url wss://d\n", "wss://old", "Detecting...", "", "7777", false},
        {"long port cut to 15", "preferred_port=1234567890123456789\n", "wss://old", "Detecting...", "",
         "123456789012345", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh_model();
        // A known old address lets the rows that must not touch it be told from rows that would
        // blank it.
        std::snprintf(m->np_lobby_url, sizeof m->np_lobby_url, "wss://old");
        EXPECT_EQ(np_parse_network_settings(m.get(), c.text), c.server);
        EXPECT_STREQ(m->np_lobby_url, c.url);
        EXPECT_STREQ(m->np_host_ip, c.host_ip);
        EXPECT_STREQ(m->np_preferred_ip, c.preferred);
        EXPECT_STREQ(m->np_host_port, c.port);
    }
}

// One model writes the file and a second one, which was given no address or port, reads it back.
TEST_F(Netplay, SettingsWrittenInOrderAndReadOnFirstBrowse) {
    std::snprintf(m->np_lobby_url, sizeof m->np_lobby_url, "wss://lobby.example");
    std::snprintf(m->np_host_ip, sizeof m->np_host_ip, "192.168.1.9");
    std::snprintf(m->np_host_port, sizeof m->np_host_port, "7800");
    ASSERT_TRUE(np_save_network_settings(m.get()));
    EXPECT_EQ(launcher_test::read(kNpNetworkSettingsPath),
              "lobby_url=wss://lobby.example\npreferred_ip=192.168.1.9\npreferred_port=7800\n");

    auto fresh = std::make_unique<LauncherModel>();
    fresh->netplay_available = 1;
    fresh->netplay_callbacks = &server.table;
    // Offers the saved address again, so the remembered choice is still among the host's
    // addresses.
    server.add_address("192.168.1.9", "Wi-Fi");
    np_first_browse(fresh.get());
    np_first_browse(fresh.get());  // once per run
    EXPECT_STREQ(fresh->np_lobby_url, "wss://lobby.example");
    EXPECT_STREQ(fresh->np_host_port, "7800");
    // Compares the whole log, which pins the order as well as the count: the saved server address
    // is handed over before the first-browse slots run, and the second np_first_browse adds
    // nothing.
    EXPECT_EQ(server.calls, (std::vector<std::string>{"set_lobby_server:wss://lobby.example", "first_b:1", "first_a:1"}));
}

// Saving has to replace the file as a whole. Whenever the writer dies, a reader must find either
// the complete old text or the complete new one.
TEST_F(Netplay, SettingsWriterKilledLeavesOldOrNewFile) {
    const std::string old_text = "lobby_url=wss://old\npreferred_ip=1.2.3.4\npreferred_port=7777\n";
    std::filesystem::create_directories("saves/netplay");
    launcher_test::write(kNpNetworkSettingsPath, old_text);
    // Pads the number to 200 digits, giving 206 characters with the prefix, far longer than the
    // old address. The expected text is built from the model, so it agrees with the field even if
    // the field cuts the value.
    std::snprintf(m->np_lobby_url, sizeof m->np_lobby_url, "wss://%0200d", 7);
    const std::string new_text = np_network_settings_text(m.get());
    // Three delays in microseconds, so that the kill can land at different points of a save.
    for (unsigned micros : {200u, 1000u, 3000u}) {
        bind_store_test::kill_while_saving([&] {
            // The loop never ends by itself; the kill is what stops it.
            for (;;) np_save_network_settings(m.get());
        }, micros);
        const std::string now = launcher_test::read(kNpNetworkSettingsPath);
        // An empty, cut or mixed file fails. Both texts are allowed in each round, since an
        // earlier round may already have put the new file in place.
        EXPECT_TRUE(now == old_text || now == new_text) << now;
    }
}

TEST_F(Netplay, HostAddresses) {
    struct Case {
        const char *name;
        std::vector<std::pair<const char *, const char *>> offered;
        const char *local, *preferred, *advertised_after;
    } cases[] = {
        {"nothing offered", {}, "", "", "Unavailable"},
        {"local address only", {}, "10.1.1.1", "", "10.1.1.1"},
        {"preferred still offered", {{"10.0.0.2", "Wi-Fi"}, {"10.0.0.3", "Ethernet"}}, "", "10.0.0.3", "10.0.0.3"},
        {"preferred gone", {{"10.0.0.2", "Wi-Fi"}, {"10.0.0.3", "Ethernet"}}, "", "10.9.9.9", "10.0.0.2"},
        {"duplicates and blanks skipped", {{"", "x"}, {"10.0.0.2", "a"}, {"10.0.0.2", "b"}}, "", "", "10.0.0.2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh_model();
        // The server is shared by the rows, so without this the addresses of earlier rows would
        // still be offered.
        server.addresses.clear();
        for (auto [address, label] : c.offered) server.add_address(address, label);
        server.local_address = c.local;
        std::snprintf(m->np_preferred_ip, sizeof m->np_preferred_ip, "%s", c.preferred);
        np_refresh_host_ip(m.get());
        EXPECT_STREQ(m->np_host_ip, c.advertised_after);
        // A real choice is also written back as the preferred address. With nothing to advertise,
        // the preferred address is left unchecked.
        if (std::string(c.advertised_after) != "Unavailable") {
            EXPECT_STREQ(m->np_preferred_ip, c.advertised_after);
        }
    }
    // The fallback is what the settings then remember.
    ASSERT_TRUE(np_save_network_settings(m.get()));
    // The model is still the one from the last row, which had no preference and settled on
    // 10.0.0.2.
    EXPECT_NE(launcher_test::read(kNpNetworkSettingsPath).find("preferred_ip=10.0.0.2\n"), std::string::npos);
}

// Failures that need no server, such as no row or a stale row, are told apart from those the
// server reports through join_result.
TEST_F(Netplay, JoinSelected) {
    server.add_lobby("lobby-1", "Ann's Lobby", 1, 4);
    server.add_lobby("lan:192.168.1.20:7777", "LAN room", 1, 0);
    struct Case {
        const char *name;
        int mode, row, result;
        const char *status;
        bool direct;
        const char *room;
    } cases[] = {
        {"no row", 2, -1, 0, "Select a lobby from the server list.", false, ""},
        {"row gone", 2, 7, 0, "Selected lobby is no longer available.", false, ""},
        {"online lobby", 2, 0, 0, "", false, ""},
        {"lan id in LAN mode", 1, 1, 0, "", true, "192.168.1.20:7777"},
        {"lan id from the online list", 2, 1, 0, kNpLanFromOnlineText, false, ""},
        {"no lan lobby there", 1, 1, -3,
         "No LAN/Direct IP lobby at that address. If the host is online, join from the server list.", false, ""},
        {"other failure", 2, 0, -1, "Could not join lobby.", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one model, so the status and the direct-room fields are blanked by hand;
        // a value left by one row could otherwise satisfy the next.
        m->np_status[0] = '\0';
        m->np_in_lan_lobby = 0;
        m->np_lan_lobby_address[0] = '\0';
        m->np_mode = c.mode;
        m->np_selected_lobby = c.row;
        server.join_result = c.result;
        np_join_selected(m.get());
        EXPECT_STREQ(m->np_status, c.status);
        EXPECT_EQ(m->np_in_lan_lobby != 0, c.direct);
        EXPECT_STREQ(m->np_lan_lobby_address, c.room);
    }
    // The total over the loop: the two LAN-mode rows reach the server, one succeeding and one
    // answered with -3, and the row with the same id in online mode adds none.
    EXPECT_EQ(server.count("join_lobby:lan:"), 2);  // never from the online list
    // The last row joined lobby-1 with an empty password. The comparison stops before the port,
    // which depends on what is free on the machine.
    EXPECT_EQ(server.calls.back().rfind("join_lobby:lobby-1||0.0.0.0:", 0), 0u) << server.calls.back();
    m->np_selected_lobby = 0;
    server.join_result = 0;
    np_join_selected(m.get());
    // The room size comes from the joined row, whose max_players is 4.
    EXPECT_EQ(m->netplay_room_max_players, 4);
}

// A locked lobby does not get a join at once. The password prompt opens, and the "old" password is
// wiped so that it cannot be sent to this lobby.
TEST_F(Netplay, JoinLockedOpensThePrompt) {
    server.add_lobby("lobby-1", "Locked", 1, 4);
    server.lobbies[0].locked = 1;
    std::snprintf(m->np_join_password, sizeof m->np_join_password, "old");
    m->np_selected_lobby = 0;
    np_join_selected(m.get());
    EXPECT_EQ(m->np_join_lobby_open, 1);
    EXPECT_STREQ(m->np_join_password, "");
    EXPECT_EQ(server.count("join_lobby"), 0);
}

TEST_F(Netplay, JoinWithoutAFreeGuestPort) {
    // Occupies 7778 through 7809, which are 32 ports, so the search for a guest port runs out. The
    // object must stay in scope until the join has been tried.
    HeldPorts held(7778, 7809);
    server.add_lobby("lobby-1", "Ann's Lobby", 1, 4);
    m->np_selected_lobby = 0;
    np_join_selected(m.get());
    EXPECT_STREQ(m->np_status, "No free UDP port near 7778. Try again.");
    EXPECT_EQ(server.count("join_lobby"), 0);
}

// The disc is judged before the join, and a specific disc message takes precedence over the
// general request to mount a dump. The two refused attempts leave no join in the log; the third,
// with a fit disc, leaves one.
TEST_F(Netplay, RowJoinChecksTheDiscFirst) {
    server.add_lobby("lobby-1", "Ann's Lobby", 1, 4);
    std::snprintf(m->disc_message, sizeof m->disc_message, "This dump is not the supported one.");
    np_join_row(m.get(), 0);
    EXPECT_STREQ(m->np_status, "This dump is not the supported one.");
    m->disc_message[0] = '\0';
    np_join_row(m.get(), 0);
    EXPECT_STREQ(m->np_status, "Mount the supported .cue dump before joining.");
    EXPECT_EQ(server.count("join_lobby"), 0);
    fit_disc();
    np_join_row(m.get(), 0);
    EXPECT_EQ(m->np_selected_lobby, 0);
    EXPECT_EQ(server.count("join_lobby"), 1);
}

// Known codes get their own sentence and an unknown one is shown as it came. The row made of
// percent signs proves that the code is inserted as text and not used as a format string.
TEST_F(Netplay, ErrorTexts) {
    struct Case {
        const char *code, *status;
    } cases[] = {
        {"password_invalid", "That password can't be used. Use a shorter one without control characters."},
        {"need_players", "Need two players before starting."},
        {"missing_endpoints", "Peer connection info missing — have guests rejoin, then retry Play."},
        {"host_relay_spectators",
         "A match carried by the host can't include spectators. Remove them and press Play again."},
        {"host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats."},
        {"not_host", "Only the host can start the match."},
        {"connect_timeout_lan",
         "LAN connection timed out. Check the address, firewall, and that both players are still in the lobby."},
        {"disc_mismatch", "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
        {"mod_offer_too_large", "Too many mods installed to announce to the lobby. Remove some and try again."},
        {"cooldown", "Matchmaking: Cooldown For Declining"},
        {"weird_code", "Lobby error: weird_code"},
        {"%s%n%s", "Lobby error: %s%n%s"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        server.error = c.code;
        np_ingest_last_error(m.get(), &server.table);
        EXPECT_STREQ(m->np_status, c.status);
        // The error is cleared once it has been turned into a status, so the next call does not
        // report it again.
        EXPECT_EQ(server.error, "");
    }
    // A note from the matchmaker replaces the default cooldown text, while the "Matchmaking: "
    // prefix stays.
    server.note = "wait 30 s";
    server.error = "cooldown";
    np_ingest_last_error(m.get(), &server.table);
    EXPECT_STREQ(m->np_status, "Matchmaking: wait 30 s");

    // The two relay wordings follow the game's answer.
    server.error = "relay_unavailable";
    np_ingest_last_error(m.get(), &server.table);
    // Copied into a string because the next call overwrites np_status.
    const std::string direct = m->np_status;
    server.relay_via_ice = 1;
    server.error = "relay_unavailable";
    np_ingest_last_error(m.get(), &server.table);
    EXPECT_NE(direct, m->np_status);
    EXPECT_STREQ(m->np_status, launcher_model_relay_error_text("relay_unavailable", true));

    // No error: nothing cleared.
    const int clears = server.count("clear_error");
    np_ingest_last_error(m.get(), &server.table);
    EXPECT_EQ(server.count("clear_error"), clears);
}

// A refused name is a matter for the dialog that can correct it: the text goes into that dialog's
// error field, the dialog opens and the status line stays empty.
TEST_F(Netplay, ErrorsThatOpenDialogs) {
    std::snprintf(m->np_player_name, sizeof m->np_player_name, "Bad");
    server.error = "name_rejected";
    np_ingest_last_error(m.get(), &server.table);
    EXPECT_STREQ(m->np_name_error, "That name can't be used. Please pick another one.");
    // The refused player name is dropped from the model as well, so it is not used again.
    EXPECT_STREQ(m->np_player_name, "");
    EXPECT_EQ(m->np_name_open, 1);
    EXPECT_EQ(m->np_name_opened_once, 1);
    EXPECT_STREQ(m->np_status, "");

    server.error = "lobby_name_rejected";
    np_ingest_last_error(m.get(), &server.table);
    EXPECT_STREQ(m->np_host_error, "That lobby name can't be used. Please rename the lobby.");
    EXPECT_EQ(m->np_host_open, 1);
}

// Goes through the launch outcomes in order on one model. The server keeps offering the same
// record throughout, so the count of launch_taken shows which outcomes acknowledged it.
TEST_F(Netplay, LaunchHandOff) {
    server.launch.active = 0;
    // The server reports success but the record is inactive, so the model must neither exit nor
    // acknowledge it.
    server.take_result = 1;
    fit_disc();
    np_try_launch(m.get());  // a record whose first field is 0
    EXPECT_EQ(m->exit_request, 0);
    EXPECT_EQ(server.count("launch_taken"), 0);

    server.launch.active = 1;
    server.launch.session_id = 99;
    // Takes back the media part of fit_disc and leaves the disc verdict set, so the missing
    // selection is what causes the refusal.
    m->media_selected = 0;
    m->media_size_text[0] = '\0';
    // Starts collecting stderr; the matching GetCapturedStderr call below ends it and returns the
    // text.
    testing::internal::CaptureStderr();
    np_try_launch(m.get());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "netplay: launch refused: no verified ROM selected\n");
    EXPECT_STREQ(m->np_status, "Cannot start: select your ROM first.");
    // This refusal does acknowledge the launch, unlike the failed mod commit further down, where
    // the count stays at 1.
    EXPECT_EQ(server.count("launch_taken"), 1);
    EXPECT_EQ(m->exit_request, 0);

    // A failed mod commit leaves the launch pending.
    fit_disc();
    // The model keeps a pointer to this local, so it must stay in scope while np_try_launch is
    // called.
    LodrenLauncherCModProvider mods{};
    // A commit that returns 0 has failed, and the text from the error slot becomes the reason in
    // the status line.
    mods.commit_netplay = [](void *, const char *) { return int32_t(0); };
    mods.error = [](void *) { return "package x needs y"; };
    m->mod_provider = &mods;
    np_try_launch(m.get());
    EXPECT_STREQ(m->np_status, "Cannot start: package x needs y");
    EXPECT_EQ(server.count("launch_taken"), 1);
    EXPECT_EQ(m->exit_request, 0);

    // Changing the slot is enough, since the model points at this provider. The pending launch now
    // goes through without the server offering a new one.
    mods.commit_netplay = [](void *, const char *) { return int32_t(1); };
    np_try_launch(m.get());
    EXPECT_EQ(server.count("launch_taken"), 2);
    EXPECT_EQ(m->exit_request, 1);
    // The record is copied into the settings, where session 99 can be found after the exit
    // request.
    EXPECT_EQ(m->settings.netplay_launch.session_id, 99u);
}

// The function is called again and again, as from a frame loop, and must send only when a
// connection is new or the list has changed.
TEST_F(Netplay, BlockListOncePerConnection) {
    lodren_moderation_set("acct-1", "Troll", kModerationBlocked);
    server.connected = 0;
    np_push_blocks(m.get());
    EXPECT_EQ(server.count("set_block_list"), 0);
    server.connected = 1;
    // Three frames on one connection give a single push.
    for (int frame = 0; frame < 3; ++frame) np_push_blocks(m.get());
    EXPECT_EQ(server.count("set_block_list:acct-1"), 1);
    lodren_moderation_set("acct-2", "Spam", kModerationBlocked);
    np_push_blocks(m.get());
    // A changed list is sent whole, with the ids joined by a semicolon, and not just the added id.
    EXPECT_EQ(server.count("set_block_list:acct-1;acct-2"), 1);
    server.connected = 0;
    // This call sends nothing, but it runs while the connection is down and so lets the function
    // see the drop.
    np_push_blocks(m.get());
    server.connected = 1;
    np_push_blocks(m.get());
    np_push_blocks(m.get());
    // Three pushes in all: the first connection, the changed list and the reconnection. The second
    // call after reconnecting adds none.
    EXPECT_EQ(server.count("set_block_list"), 3);
}

// The name is sent before connecting and the list is requested after it; the full log comparison
// fixes that order.
TEST_F(Netplay, ConnectAndList) {
    std::snprintf(m->np_player_name, sizeof m->np_player_name, "Ann");
    np_connect_and_list(m.get());
    EXPECT_EQ(server.calls, (std::vector<std::string>{"set_player_name:Ann", "connect", "request_lobby_list"}));
    EXPECT_STREQ(m->np_status, "Connecting to lobby server…");
    EXPECT_EQ(m->netplay_lobby_started, 1);
    // Emptied so that the connect logged above does not count against the next checks.
    server.calls.clear();
    // An attempt already under way must not be started a second time.
    server.connecting = 1;
    np_connect_and_list(m.get());
    EXPECT_EQ(server.count("connect"), 0);
    server.calls.clear();
    server.connected = 1;
    // The connecting message is still there from before, so it is blanked to show that a live
    // connection does not write it again.
    m->np_status[0] = '\0';
    np_connect_and_list(m.get());
    EXPECT_EQ(server.count("connect"), 0);
    EXPECT_STREQ(m->np_status, "");
}

// The sign-in name wins over the local one when netplay is available, the state is 2 and the name
// is not empty. If one of these is missing, the local name is used.
TEST_F(Netplay, EffectiveName) {
    std::snprintf(m->np_player_name, sizeof m->np_player_name, "Local");
    EXPECT_STREQ(np_effective_name(m.get()), "Local");
    server.signin_state = 2;
    EXPECT_STREQ(np_effective_name(m.get()), "Local");  // signed in without a name
    server.signin_name = "Discordian";
    EXPECT_STREQ(np_effective_name(m.get()), "Discordian");
    m->netplay_available = 0;
    EXPECT_STREQ(np_effective_name(m.get()), "Local");
}

}  // namespace
