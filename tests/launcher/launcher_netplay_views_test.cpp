// The netplay pages and dialogs drawn into a windowless ImGui context against
// a scripted lobby server: what a frame shows comes from ImGui's text log and
// the item hooks.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "imgui.h"
#include "imgui_headless.h"
#include "imgui_internal.h"
#include "launcher_emoji.h"
#include "launcher_imgui_items.h"
#include "launcher_model.h"
#include "launcher_netplay.h"
#include "launcher_netplay_fake.h"
#include "launcher_test_util.h"
#include "launcher_theme.h"
#include "launcher_views2.h"
#include "lodren_moderation.h"
#include "udp_ports_test_util.h"

namespace {

using netplay_test::FakeLobbyServer;

// Draws the real pages into an ImGui context without a window and reads the result in two ways:
// the text logged during a frame, and the label, rectangle and disabled state of the items drawn.
// Mouse and keyboard events are queued on ImGui's IO and take effect in later frames, so input
// tests alternate between an event and a frame. Some tests skip drawing and call the function
// behind a dialog button directly. Context, theme and model are rebuilt for each test.
class NetplayViews : public testing::Test {
protected:
    void SetUp() override {
        folder = std::make_unique<netplay_test::NetplayFolder>(
            testing::UnitTest::GetInstance()->current_test_info()->name());
        theme = launcher_theme_by_name("psx");
        // A global pointer to the fixture's own theme, which is why the theme is a member and not
        // a local of SetUp.
        g_th = &theme;
        imgui_headless_context(1200, 800, &theme);
        // Makes ImGui call its item hooks, which supply what item() looks up. The flag belongs to
        // the context, so it is set again for each new one.
        ImGui::GetCurrentContext()->TestEngineHookItems = true;
        m = std::make_unique<LauncherModel>();
        netplay_test::netplay_model(m.get(), server);
        m->player_count = 2;
        m->view = 3;
        std::snprintf(m->np_player_name, sizeof m->np_player_name, "Ann");
        m->np_room_flag = 1;
        m->np_room_option_a = 6;
        m->np_room_option_b = 10;
    }
    // The recorded items live outside the context and are cleared on their own, or the next test
    // could find a button from this one.
    void TearDown() override {
        ImGui::DestroyContext();
        launcher_ui_items_clear();
        folder.reset();
    }
    void fit_disc() { netplay_test::fit_disc(m.get()); }
    // One frame of `draw` in a full-screen window; the text it showed.
    std::string frame(const std::function<void()> &draw) {
        return imgui_headless_frame("page", ImGui::GetIO().DisplaySize, draw);
    }
    std::string browser() {
        return frame([&] { draw_netplay(m.get(), theme); });
    }
    // Draws the modal twice and returns the text of the second frame, because ImGui can spend the
    // first frame of a new popup on opening and measuring it.
    std::string host() {
        m->np_host_open = 1;
        frame([&] { draw_netplay_host_modal(m.get(), theme); });
        return frame([&] { draw_netplay_host_modal(m.get(), theme); });
    }
    static bool has(const std::string &text, const char *part) { return text.find(part) != std::string::npos; }
    // Returns null when no item with this label was recorded, so tests assert on the result before
    // they use it.
    const LauncherUiItem *item(const char *label) { return launcher_ui_item(label); }

    std::unique_ptr<netplay_test::NetplayFolder> folder;
    FakeLobbyServer server;
    LauncherTheme theme{};
    std::unique_ptr<LauncherModel> m;
};

// A port must be all digits and lie between 1 and 65535: 65535 passes while 0, 65536 and "77a7" do
// not. The two placeholder texts do not count as addresses. The last two rows differ in the disc
// alone.
TEST_F(NetplayViews, HostLobbyCreateNeedsAPortAnAddressAndAFitDisc) {
    struct Case {
        const char *port, *address;
        bool fit, enabled;
    } cases[] = {
        {"0", "10.0.0.2", true, false},      {"65536", "10.0.0.2", true, false}, {"77a7", "10.0.0.2", true, false},
        {"", "10.0.0.2", true, false},       {"7777", "", true, false},          {"7777", "Unavailable", true, false},
        {"7777", "Detecting...", true, false}, {"65535", "10.0.0.2", false, false}, {"65535", "10.0.0.2", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.port) + " " + c.address);
        // Clears just this flag. The other disc fields keep their values from earlier rows, so the
        // unfit row shows that the flag by itself disables the button.
        m->disc_netplay_ok = 0;
        if (c.fit) fit_disc();
        std::snprintf(m->np_host_port, sizeof m->np_host_port, "%s", c.port);
        std::snprintf(m->np_host_ip, sizeof m->np_host_ip, "%s", c.address);
        host();
        ASSERT_NE(item("Create Lobby"), nullptr);
        EXPECT_EQ(!item("Create Lobby")->disabled, c.enabled);
    }
}

TEST_F(NetplayViews, OnlineHostMovesOffAHeldPort) {
    // Takes port 7777 for the rest of the test, so both the online and the LAN part meet a port in
    // use.
    udp_test::HeldPorts held(7777, 7777);
    fit_disc();
    server.connected = 1;
    std::snprintf(m->np_host_ip, sizeof m->np_host_ip, "10.0.0.2");
    std::snprintf(m->np_lobby_title, sizeof m->np_lobby_title, "Ann's Lobby");
    m->np_host_open = 1;
    // On failure the test prints the dialog's own status, which holds the reason for the refusal.
    ASSERT_TRUE(np_host_create(m.get())) << np_host_create_status();
    // 7777 is held, so the next port is used, and the server, the port field and the room address
    // must all agree on 7778.
    EXPECT_EQ(server.created_endpoint, "10.0.0.2:7778");
    EXPECT_STREQ(m->np_host_port, "7778");
    EXPECT_STREQ(m->np_lan_lobby_address, "10.0.0.2:7778");
    EXPECT_EQ(m->np_in_lan_lobby, 0);  // online and connected
    EXPECT_EQ(m->np_host_open, 0);
    // The port that was really used is saved, not the one first typed.
    EXPECT_NE(launcher_test::read(kNpNetworkSettingsPath).find("preferred_port=7778\n"), std::string::npos);

    // A LAN host keeps its port and refuses a held one.
    m->np_lan_host = 1;
    // Puts the held port back, since the online part has moved the field to 7778.
    std::snprintf(m->np_host_port, sizeof m->np_host_port, "7777");
    EXPECT_FALSE(np_host_create(m.get()));
    EXPECT_STREQ(np_host_create_status(), "Port 7777 is already in use. Choose a different port for this LAN lobby.");
}

// An answer of 0 from the game is shown as a two-player game. In the LAN case the note tells how
// many an online room would seat, 6, although the LAN room holds 2.
TEST_F(NetplayViews, HostLobbyRoomSizeNotes) {
    struct Case {
        int game_answer, lan;
        const char *note;
    } cases[] = {
        {0, 0, "(this game is 2-player)"},
        {6, 1, "Host online for up to 6 players."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.note);
        server.max_players = c.game_answer;
        m->np_lan_host = c.lan;
        // The LAN room of the second case seats what the game answers for LAN: 2.
        if (c.lan) server.table.room_size_query = [](void *u, int32_t lan) {
            // The lambda captures nothing and reaches the scripted size through the user pointer.
            // It takes effect at once because the model points at this table.
            return int32_t(lan ? 2 : FakeLobbyServer::of(u).max_players);
        };
        EXPECT_TRUE(has(host(), c.note));
    }
}

// A lobby name that still equals the one built from the old player name, or is empty, follows the
// new name. A title the player chose stays.
TEST_F(NetplayViews, NewPlayerNameRewritesAnUnchangedLobbyName) {
    struct Case {
        const char *lobby_before, *new_name, *lobby_after;
    } cases[] = {
        {"Ann's Lobby", "Bea", "Bea's Lobby"},
        {"", "Bea", "Bea's Lobby"},
        {"Friday games", "Bea", "Friday games"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lobby_before);
        // Saving changes the player name to Bea, so it goes back to Ann for each row; otherwise
        // "Ann's Lobby" would no longer match the current name.
        std::snprintf(m->np_player_name, sizeof m->np_player_name, "Ann");
        std::snprintf(m->np_lobby_title, sizeof m->np_lobby_title, "%s", c.lobby_before);
        std::snprintf(m->np_name_edit, sizeof m->np_name_edit, "%s", c.new_name);
        m->np_name_open = 1;
        EXPECT_TRUE(np_save_player_name(m.get()));
        EXPECT_STREQ(m->np_player_name, c.new_name);
        EXPECT_STREQ(m->np_lobby_title, c.lobby_after);
        EXPECT_EQ(m->np_name_open, 0);
    }
    // One call per row, including the row whose lobby title was left alone.
    EXPECT_EQ(server.count("set_player_name:Bea"), 3);
    // A refused name keeps the dialog and the old name.
    server.name_refused = 1;
    std::snprintf(m->np_name_edit, sizeof m->np_name_edit, "Bad");
    m->np_name_open = 1;
    EXPECT_FALSE(np_save_player_name(m.get()));
    EXPECT_STREQ(m->np_name_error, "That name can't be used. Please pick another one.");
    EXPECT_STREQ(m->np_player_name, "Bea");
}

// Both the label lookup and the dialog guard against a stale index: 9 is shown as the first
// reason, and drawing also writes 0 back into the model.
TEST_F(NetplayViews, ReportReasonOutOfRangeShowsTheFirst) {
    EXPECT_STREQ(np_report_reason_label(9), "Harassment");
    EXPECT_STREQ(np_report_reason_label(6), "Something else");
    m->np_report_open = 1;
    m->np_report_reason = 9;
    std::snprintf(m->np_report_name, sizeof m->np_report_name, "Troll");
    frame([&] { draw_netplay_report_modal(m.get(), theme); });
    const std::string text = frame([&] { draw_netplay_report_modal(m.get(), theme); });
    EXPECT_TRUE(has(text, "Harassment")) << text;
    EXPECT_EQ(m->np_report_reason, 0);
    ASSERT_NE(item("Send Report"), nullptr);
    EXPECT_TRUE(item("Send Report")->disabled);  // no report slot, no message id
}

TEST_F(NetplayViews, BrowserListsRowsAndPlayersButNotBlockedOnes) {
    server.connected = 1;
    server.add_lobby("lobby-1", "Ann's Lobby", 1, 4, "se");
    server.add_lobby("lobby-2", "Night owls", 2, 2);
    // This row has a negative latency, no country and a lock. The page must then show a dash and
    // the locked mark after the name.
    server.lobbies[1].latency_ms = -1;
    server.lobbies[1].locked = 1;
    // The account id is what ties a listed player to the moderation list, so each player gets one
    // of their own.
    auto player = [&](const char *name, const char *id, int local) {
        LodrenLauncherCNetplayPlayer p{};
        std::snprintf(p.name, sizeof p.name, "%s", name);
        std::snprintf(p.account_id, sizeof p.account_id, "%s", id);
        p.is_local = local;
        server.players.push_back(p);
    };
    player("Me", "acct-me", 1);
    player("Troll", "acct-troll", 0);
    player("Friend", "acct-friend", 0);
    lodren_moderation_set("acct-troll", "Troll", kModerationBlocked);
    lodren_moderation_set("acct-me", "Me", kModerationBlocked);  // the local user is listed even so
    // The page is drawn twice, which also checks that the first-browse call and the block list
    // each go out once and not once per frame.
    browser();
    const std::string text = browser();
    EXPECT_TRUE(has(text, "Ann's Lobby")) << text;
    EXPECT_TRUE(has(text, "Night owls  [locked]"));
    EXPECT_TRUE(has(text, "1/4"));
    EXPECT_TRUE(has(text, "—"));
    EXPECT_TRUE(has(text, "Me"));
    EXPECT_TRUE(has(text, "(you)"));
    EXPECT_TRUE(has(text, "Friend"));
    // Searches the whole page, so a blocked player's name must not turn up in other parts of it
    // either.
    EXPECT_FALSE(has(text, "Troll"));
    EXPECT_EQ(server.count("first_b:1"), 1);
    EXPECT_EQ(server.count("set_block_list:"), 1) << testing::PrintToString(server.calls);
}

// With an unfit disc the Join button is disabled, but a row still takes clicks. The double click
// must therefore run the same disc check and show its message instead of joining.
TEST_F(NetplayViews, DoubleClickOnARowChecksTheDiscLikeJoin) {
    server.connected = 1;
    server.add_lobby("lobby-1", "Ann's Lobby", 1, 4);
    std::snprintf(m->disc_message, sizeof m->disc_message, "Wrong dump for netplay.");
    browser();
    browser();
    ASSERT_NE(item("Join"), nullptr);
    EXPECT_TRUE(item("Join")->disabled);
    const LauncherUiItem *row = item("##lobby_row");
    ASSERT_NE(row, nullptr);
    // A point 40 pixels in from the left edge and halfway down the row. It is copied out before
    // more frames are drawn.
    const ImVec2 at(row->min.x + 40, (row->min.y + row->max.y) / 2);
    ImGuiIO &io = ImGui::GetIO();
    io.AddMousePosEvent(at.x, at.y);
    // Lets ImGui register the hover before the first press arrives.
    browser();
    // Press and release each get a frame of their own, and the two clicks hit the same spot so
    // that ImGui takes them as a double click.
    for (int click = 0; click < 2; ++click) {
        io.AddMouseButtonEvent(0, true);
        browser();
        io.AddMouseButtonEvent(0, false);
        browser();
    }
    EXPECT_EQ(server.count("join_lobby"), 0);
    EXPECT_STREQ(m->np_status, "Wrong dump for netplay.");
}

TEST_F(NetplayViews, ModePageSendsLanToTheBrowser) {
    // View 8 is the mode page; choosing a card has to lead to view 3, the browser.
    m->view = 8;
    frame([&] { draw_netplay_mode_page(m.get(), theme); });
    const std::string text = frame([&] { draw_netplay_mode_page(m.get(), theme); });
    EXPECT_TRUE(has(text, "How do you want to play?"));
    // Shows merely that a card was drawn; the one to click is found by the loop below.
    const LauncherUiItem *lan = item("##card");
    ASSERT_NE(lan, nullptr);
    // The first card drawn is LAN; the item log keeps the last of a label, so find it by order.
    const LauncherUiItem *first = nullptr;
    for (const LauncherUiItem &it : launcher_ui_items())
        if (it.label == "##card") {
            first = &it;
            break;
        }
    ASSERT_NE(first, nullptr);
    // Copied because the click helper draws further frames, which may refill the item log that
    // first points into.
    const ImVec2 min = first->min, max = first->max;
    imgui_click_rect(min, max, [&] { frame([&] { draw_netplay_mode_page(m.get(), theme); }); });
    EXPECT_EQ(m->np_mode, 1);
    EXPECT_EQ(m->view, 3);
}

TEST_F(NetplayViews, ChatInputShowsTypedEmojiAndSendsTheirSource) {
    // Renderer, cache and pixel size are shared by the process, so the test starts from an empty
    // cache and puts all three back at the end.
    emoji_cache_reset();
    emoji_set_renderer([](const char *, std::size_t, int px, LodrenEmojiBitmap *out) {
        out->width = out->height = px;
        // A blank square of four bytes per pixel: at 16 pixels that is 16 x 16 x 4 = 1024 bytes.
        // The lambda keeps no copy of the pointer.
        out->pixels = static_cast<uint8_t *>(std::calloc(std::size_t(px) * px * 4, 1));
        return 1;
    });
    emoji_set_px(16);
    // Wires the panel straight to the server-chat slots, with the same user pointer they expect.
    ChatPanelIo io;
    io.user = server.table.user;
    io.send = server.table.server_chat_send;
    io.count = server.table.server_chat_count;
    io.get = server.table.server_chat_get;
    char input[256] = {};
    uint32_t seen = 0;
    // Asks the panel to put the focus on the input field, so the typed characters arrive there
    // without a click.
    bool refocus = true;
    auto draw = [&] {
        draw_chat_panel(m.get(), theme, io, "chat", "CHAT", "Nothing yet.", "Say hi", "Chat is down.", input, &seen,
                        &refocus);
    };
    const std::string empty = frame(draw);
    EXPECT_TRUE(has(empty, "Nothing yet."));
    // One more frame before typing, so that the requested focus is in place.
    frame(draw);
    ImGui::GetIO().AddInputCharactersUTF8("hi \xF0\x9F\x91\x8B");
    frame(draw);
    frame(draw);
    // The four typed bytes have been replaced by a different four-byte sequence, while the plain
    // text before them is unchanged.
    EXPECT_STREQ(input, "hi \xF3\xB0\x80\x80");
    // Enter goes down in one frame and up in the next, and the message must be sent once for the
    // pair.
    ImGui::GetIO().AddKeyEvent(ImGuiKey_Enter, true);
    frame(draw);
    ImGui::GetIO().AddKeyEvent(ImGuiKey_Enter, false);
    frame(draw);
    EXPECT_EQ(server.count("server_chat_send:hi \xF0\x9F\x91\x8B"), 1) << testing::PrintToString(server.calls);
    // Sending empties the buffer, ready for the next message.
    EXPECT_STREQ(input, "");
    emoji_set_renderer(nullptr);
    emoji_cache_reset();
    g_emoji_px = 0;
}

}  // namespace
