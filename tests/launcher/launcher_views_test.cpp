// The view router, its dialogs, the dashboard columns and the footer's PLAY,
// drawn into an ImGui context without a window; what a frame shows is read
// from ImGui's text log and the item hooks.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "imgui.h"
#include "imgui_headless.h"
#include "imgui_internal.h"
#include "launcher_imgui.h"
#include "launcher_imgui_items.h"
#include "launcher_model.h"
#include "launcher_mods.h"
#include "launcher_theme.h"
#include "launcher_views.h"
#include "net.h"

namespace {

// One fake mod table for every test; the tests set its answers.
struct FakeMods {
    // Nonzero accepts the mods and 0 refuses them; `commits` counts both outcomes, because
    // `fake_commit` adds to it before it answers.
    int commit_result = 1;
    int commits = 0;
    std::string error;
    std::string committed_path;
};
// The callbacks are plain function pointers and ignore their `void *` argument, so their state has
// to be global. `Views::SetUp` resets it; a plain TEST sets what it needs itself.
FakeMods g_mods;

// A null path is recorded as "(null)", since assigning a null pointer to a std::string is
// undefined behaviour.
int32_t fake_commit(void *, const char *path) {
    ++g_mods.commits;
    g_mods.committed_path = path ? path : "(null)";
    return g_mods.commit_result;
}
// The pointer refers into `g_mods.error` and stays valid only until that string is changed.
const char *fake_error(void *) { return g_mods.error.c_str(); }

struct FakeNetplay {
    int join_result = 0;
    int joins = 0;
    int in_lobby = 0;
};
FakeNetplay g_np;

// The `joins` counter lets a test prove that a failure happened before the join callback was
// reached.
int32_t fake_join(void *, const char *, const char *, const char *) {
    ++g_np.joins;
    return g_np.join_result;
}
// `SetUp` leaves this one out of the callback table; the test that needs a room query installs it.
int32_t fake_in_lobby(void *) { return g_np.in_lobby; }
// Answers for whatever index is asked, and fills only the id and the player limit; the row's other
// fields stay as the caller left them.
int32_t fake_lookup(void *, int32_t, LodrenLauncherCNetplayLobby *row) {
    std::strcpy(row->id, "198.51.100.7:7777");
    row->max_players = 4;
    return 1;
}

// Fixture for tests that draw frames. A test changes `model`, draws with `frame`, `hover` or
// `click`, then checks the text, the recorded items or the model. The launcher's globals point
// into this object or into test locals, so they are set again for every test.
class Views : public testing::Test {
protected:
    void SetUp() override {
        g_mods = FakeMods{};
        g_np = FakeNetplay{};
        theme = launcher_theme_by_name("psx");
        // `g_th` points at the fixture's own member, so the theme must be filled before the
        // context is made from it and must live as long as frames are drawn.
        g_th = &theme;
        imgui_headless_context(1100, 700, &theme);
        // ImGui calls its item hooks only while this is set; without it no item would be recorded
        // and `item` would find nothing.
        ImGui::GetCurrentContext()->TestEngineHookItems = true;
        model = std::make_unique<LauncherModel>();
        model->title = "Test Game";
        model->system = &kSystemProfilePsx;
        model->media_noun = "Disc";
        model->player_count = 1;
        // The two tables are filled here but not attached: a test opts in by setting
        // `model->mod_provider` or `model->netplay_callbacks`, so the default is a launcher
        // without mods or netplay.
        mods.user_data = nullptr;
        mods.commit = fake_commit;
        mods.error = fake_error;
        callbacks.join_lobby = fake_join;
        callbacks.lobby_get = fake_lookup;
    }
    void TearDown() override {
        ImGui::DestroyContext();
        launcher_ui_items_clear();
        // Some tests point this at a local variable that is gone when the test body returns;
        // clearing it keeps the next test from drawing through a dangling pointer.
        s_launch_commit = nullptr;
    }
    // A model PLAY accepts: a verified disc of known size.
    void playable() {
        model->media_selected = 1;
        std::strcpy(model->media_path, "/games/game.cue");
        std::strcpy(model->media_size_text, "650 MB");
        model->disc_verdict = 1;
    }
    // One frame of the launcher window; returns the text it showed.
    std::string frame(int width = 1100) {
        ImGuiIO &io = ImGui::GetIO();
        // ImGui asserts a positive time step after the first frame. The fixed value also makes
        // delays depend on the number of frames, not on the speed of the machine.
        io.DeltaTime = 1.0f / 60.0f;
        io.DisplaySize = ImVec2(float(width), 700);
        // The item list is emptied first, so a lookup after this call can find only what this
        // frame drew. Pointers from earlier lookups must not be used past this point.
        launcher_ui_items_clear();
        ImGui::NewFrame();
        // Logging needs a current window, so it starts after NewFrame and before anything is
        // drawn.
        ImGui::LogToBuffer();
        draw_ui(model.get(), theme, width);
        // The text is copied before LogFinish, which clears the log buffer.
        std::string text = ImGui::GetCurrentContext()->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::Render();
        return text;
    }
    const LauncherUiItem *item(const char *label) { return launcher_ui_item(label); }
    // Moves the mouse onto an item over a few frames; the last frame's text.
    std::string hover(const char *label) {
        frame();
        const LauncherUiItem *it = item(label);
        EXPECT_NE(it, nullptr) << label;
        if (!it) return {};
        // The centre is copied out now because the frames below rebuild the item list that `it`
        // points into.
        const ImVec2 c((it->min.x + it->max.x) / 2, (it->min.y + it->max.y) / 2);
        std::string text;
        // Hover settles over several frames, since ImGui works from the window layout of the frame
        // before.
        for (int f = 0; f < 3; ++f) {
            ImGui::GetIO().AddMousePosEvent(c.x, c.y);
            text = frame();
        }
        // Three frames advance the clock by only 3/60 = 0.05 s, so the hover timer is pushed past
        // any tooltip delay by hand and the next frame can show the tip.
        ImGui::GetCurrentContext()->HoverItemDelayTimer = 10.0f;
        ImGui::GetIO().AddMousePosEvent(c.x, c.y);
        return frame();
    }
    // Presses and releases the mouse over an item.
    bool click(const char *label) {
        frame();  // a dialog that just opened is placed in its second frame
        frame();
        const LauncherUiItem *it = item(label);
        // A missing item gives false rather than a test failure, so callers wrap the call in
        // ASSERT_TRUE.
        if (!it) return false;
        imgui_click_rect(it->min, it->max, [&] { frame(); });
        // Parks the mouse in the corner and draws once more, so that the clicked item is no longer
        // hovered when the test looks at the result.
        ImGui::GetIO().AddMousePosEvent(1, 1);
        frame();
        return true;
    }
    // ImGui builds a child window's name from its parent's name, its own and an id, hence the
    // substring match. Windows of earlier frames stay in the list; `Active` picks those drawn in
    // the last one.
    bool window_shown(const char *part) {
        for (ImGuiWindow *w : ImGui::GetCurrentContext()->Windows)
            if (w->Active && std::strstr(w->Name, part)) return true;
        return false;
    }
    LauncherTheme theme{};
    std::unique_ptr<LauncherModel> model;
    // Both tables are zeroed, so a callback that no one sets is null. The model holds a pointer to
    // them, which lets a test change an entry after attaching the table.
    LodrenLauncherCModProvider mods{};
    LodrenLauncherCNetplayCallbacks callbacks{};
};

bool has(const std::string &text, const char *part) { return text.find(part) != std::string::npos; }

TEST_F(Views, HeaderButtonsFollowTheViewAndTheGame) {
    frame();
    EXPECT_NE(item("Settings"), nullptr);
    EXPECT_EQ(item("Mods"), nullptr);  // no mod table
    EXPECT_EQ(item("Credits"), nullptr);
    EXPECT_EQ(item("Assist Tools"), nullptr);

    model->mod_provider = &mods;
    frame();
    ASSERT_NE(item("Mods"), nullptr);
    EXPECT_TRUE(item("Mods")->disabled);  // no verified disc yet
    EXPECT_TRUE(has(hover("Mods"), "Please select a valid game disc first."));
    // The same button goes from disabled to enabled with no change but the disc, which ties its
    // state to the disc check.
    playable();
    frame();
    EXPECT_FALSE(item("Mods")->disabled);
    ASSERT_TRUE(click("Mods"));
    EXPECT_EQ(model->view, 4);

    // Views 3 and 9 go back to 8, the others listed go back to 0. View 7 is not in the table; it
    // is only checked for its text at the end.
    const struct {
        int view, back_to;
    } backs[] = {{1, 0}, {2, 0}, {4, 0}, {5, 0}, {6, 0}, {3, 8}, {9, 8}, {8, 0}};
    for (const auto &c : backs) {
        model->view = c.view;
        ASSERT_TRUE(click("< Back")) << c.view;
        EXPECT_EQ(model->view, c.back_to) << c.view;
    }

    model->view = 6;
    // View 6 can be drawn without credits and then shows a placeholder, although the header offers
    // its button only once `credits_text` is set.
    EXPECT_TRUE(has(frame(), "Credits have not been supplied for this title."));
    model->view = 0;
    model->credits_text = "Made by the test team.";
    ASSERT_TRUE(click("Credits"));
    EXPECT_EQ(model->view, 6);
    EXPECT_TRUE(has(frame(), "Made by the test team."));

    model->mod_provider = nullptr;
    model->view = 7;
    EXPECT_TRUE(has(frame(), "LOBBY"));
}

TEST_F(Views, DialogsOpenOnTheirFlagAndAnswerThroughTheModel) {
    model->has_defaults = 1;
    model->netplay_available = 1;
    model->netplay_callbacks = &callbacks;
    // Each row holds a pointer to the model's flag, so one loop can raise it, press the button and
    // read it back. Titles repeat where two buttons of one dialog are tested.
    const struct {
        const char *title, *button;
        uint8_t LauncherModel::*flag;
    } cases[] = {
        {"Switch BIOS?", "Cancel", &LauncherModel::bios_confirm_open},
        {"Switch BIOS?", "Use OpenBIOS", &LauncherModel::bios_confirm_open},
        {"BIOS not ready to Play", "Cancel", &LauncherModel::bios_play_prompt_open},
        {"BIOS not ready to Play", "Use OpenBIOS", &LauncherModel::bios_play_prompt_open},
        {"Optimize FMV Playback?", "Cancel", &LauncherModel::pgo_confirm_open},
        {"Apply FMV Timing Opt?", "Cancel", &LauncherModel::fmv_timing_confirm_open},
        {"Skip the launcher on boot?", "Cancel", &LauncherModel::skip_confirm_pending},
        {"Network Settings", "Cancel", &LauncherModel::np_network_settings_open},
        {"Join Lobby", "Cancel", &LauncherModel::np_join_lobby_open},
        {"Join Direct", "Cancel", &LauncherModel::np_join_direct_open},
        {"Ignored & Blocked", "Close", &LauncherModel::np_moderation_open},
        {"Restore default settings?", "Restore Defaults", &LauncherModel::restore_defaults_pending},
        {"Restore default settings?", "Cancel", &LauncherModel::restore_defaults_pending},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.title) + " / " + c.button);
        (*model).*c.flag = 1;
        // The first frame sees the flag and opens the dialog; the text is read from the next one.
        frame();
        EXPECT_TRUE(has(frame(), c.title));
        ASSERT_TRUE(click(c.button));
        // The button must do both: clear the flag and close the dialog. A flag left at 1 would
        // open it again on the next frame.
        EXPECT_EQ((*model).*c.flag, 0);
        EXPECT_FALSE(has(frame(), c.title));
    }
    // Cancel in the skip prompt must leave the setting untouched.
    EXPECT_EQ(model->settings.skip_launcher, 0);

    // A flag-driven dialog closes when its flag clears; the skip prompt waits
    // for its buttons.
    model->pgo_confirm_open = 1;
    frame();
    model->pgo_confirm_open = 0;
    frame();
    EXPECT_FALSE(has(frame(), "Optimize FMV Playback?"));
    model->skip_confirm_pending = 1;
    frame();
    // Clearing this flag from outside does not dismiss the prompt, unlike the dialog above; only
    // then is "Skip on Boot" pressed, and it still stores the setting.
    model->skip_confirm_pending = 0;
    frame();
    EXPECT_TRUE(has(frame(), "Skip the launcher on boot?"));
    ASSERT_TRUE(click("Skip on Boot"));
    EXPECT_EQ(model->settings.skip_launcher, 1);
    EXPECT_FALSE(has(frame(), "Skip the launcher on boot?"));

    model->np_moderation_open = 1;
    EXPECT_TRUE(has(frame(), "Nobody is ignored or blocked."));
}

TEST_F(Views, SkipCheckboxAsksBeforeTurningOnAndTurnsOffAtOnce) {
    ASSERT_TRUE(click("Skip launcher on boot"));
    // Ticking the box only raises the prompt's flag; the setting changes when the prompt is
    // confirmed.
    EXPECT_EQ(model->skip_confirm_pending, 1);
    EXPECT_EQ(model->settings.skip_launcher, 0);
    ASSERT_TRUE(click("Skip on Boot"));
    EXPECT_EQ(model->settings.skip_launcher, 1);
    // Turning the switch off needs no prompt, so one click clears the setting and the flag stays
    // 0.
    ASSERT_TRUE(click("Skip launcher on boot"));
    EXPECT_EQ(model->settings.skip_launcher, 0);
    EXPECT_EQ(model->skip_confirm_pending, 0);
}

// The skip prompt names the switch this game reads: the PlayStation host keeps
// it in settings.toml, a console with its own settings file in config.ini.
TEST_F(Views, TheSkipPromptSaysWhereTheSwitchLives) {
    // `not_where` is the other system's file; its absence proves that the prompt names one place
    // and not both.
    const struct {
        const LauncherSystemProfile *system;
        const char *where, *not_where;
    } cases[] = {
        {&kSystemProfilePsx, "set \"skip_launcher = false\" under [launcher] in settings.toml", "config.ini"},
        {&kSystemProfileSnes, "set \"SkipLauncher = 0\" in config.ini", "settings.toml"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.system->platform_key);
        model->system = c.system;
        model->skip_confirm_pending = 1;
        frame();
        const std::string shown = frame();
        EXPECT_TRUE(has(shown, c.where)) << shown;
        EXPECT_FALSE(has(shown, c.not_where)) << shown;
        // The prompt waits for one of its buttons, so it has to be dismissed here before the next
        // system's text can be tested.
        ASSERT_TRUE(click("Cancel"));
    }
}

TEST_F(Views, JoinDirectWantsAHostAndAPortOfDigits) {
    model->netplay_available = 1;
    model->netplay_callbacks = &callbacks;
    model->np_join_direct_open = 1;
    // A port must be all digits and lie in 1 to 65535: 0 and 65536 are just outside, 1 and 65535
    // just inside, and "77a7" fails on its letter. The last row is valid, so the button is enabled
    // for the click after the loop.
    const struct {
        const char *host, *port;
        bool enabled;
    } cases[] = {{"192.0.2.5", "0", false},     {"192.0.2.5", "65536", false}, {"192.0.2.5", "77a7", false},
                 {"192.0.2.5", "", false},      {"", "7777", false},           {"192.0.2.5", "65535", true},
                 {"192.0.2.5", "1", true}};
    for (const auto &c : cases) {
        std::strcpy(model->np_direct_host, c.host);
        std::strcpy(model->np_direct_port, c.port);
        frame();
        frame();
        const LauncherUiItem *join = item("Join Direct");
        ASSERT_NE(join, nullptr);
        EXPECT_EQ(!join->disabled, c.enabled) << c.host << ":" << c.port;
    }
    // No UDP port can be bound: the reason shows and the dialog stays.
    std::vector<int> held;
    // Occupies the 32 ports from 7778 to 7809. A bind that fails means the port is already taken,
    // which serves the test equally well; such negative entries are skipped when the sockets are
    // closed.
    for (int port = 7778; port <= 7809; ++port) held.push_back(plat_net_udp_bind_any(port));
    frame();
    ASSERT_TRUE(click("Join Direct"));
    EXPECT_STREQ(model->np_status, "No free UDP port near 7778. Try again.");
    EXPECT_EQ(model->np_join_direct_open, 1);
    // The port is looked for before the join callback is called, so a failed search never reaches
    // it.
    EXPECT_EQ(g_np.joins, 0);
    EXPECT_TRUE(has(frame(), "No free UDP port near 7778. Try again."));

    model->np_direct_host[0] = '\0';
    // The status is emptied so that the same message below can only come from the Join Lobby
    // dialog.
    model->np_status[0] = '\0';
    model->np_join_direct_open = 0;
    model->np_join_lobby_open = 1;
    ASSERT_TRUE(click("Join"));
    EXPECT_STREQ(model->np_status, "No free UDP port near 7778. Try again.");
    EXPECT_EQ(model->np_join_lobby_open, 1);
    // The sockets are held until both dialogs have been tried; closing them sooner would let the
    // second join find a port.
    for (int socket : held)
        if (socket >= 0) plat_net_close(socket);
}

TEST_F(Views, ARoomTheNetplayLayerReportsOpensTheLobbyView) {
    model->netplay_available = 1;
    callbacks.in_lobby = fake_in_lobby;
    model->netplay_callbacks = &callbacks;
    // Takes each start view through a whole round: from 0, a reported room moves to 7, then
    // leaving it with `netplay_lobby_started` set moves to 3 and clears that flag.
    for (int view : {0, 1, 3, 4, 8, 9}) {
        model->view = view;
        g_np.in_lobby = 1;
        frame();
        EXPECT_EQ(model->view, 7) << view;
        g_np.in_lobby = 0;
        model->netplay_lobby_started = 1;
        frame();
        EXPECT_EQ(model->view, 3) << view;
        EXPECT_EQ(model->netplay_lobby_started, 0);
    }
    // Without the query the LAN room flag decides.
    callbacks.in_lobby = nullptr;
    // The loop left the view at 3, so reaching 7 can only be the work of this flag.
    model->np_in_lan_lobby = 1;
    frame();
    EXPECT_EQ(model->view, 7);
}

TEST_F(Views, NetplayFooterWithoutCallbacksHasNoAutomatch) {
    model->view = 3;
    frame();
    // ImGui hides label text after "##", so the button is looked up by its id and not by the words
    // it shows.
    ASSERT_NE(item("##np_automatch"), nullptr);
    EXPECT_TRUE(item("##np_automatch")->disabled);
    EXPECT_TRUE(has(hover("##np_automatch"), "This build has no automatch support yet"));
    model->np_mode = 1;
    ASSERT_TRUE(click("Join Direct"));
    // The footer button only raises the flag; no callback table is needed to open the dialog.
    EXPECT_EQ(model->np_join_direct_open, 1);
}

TEST_F(Views, DashboardColumnsSplitAt820) {
    // A null-terminated panel list without a save panel. It goes into a copy of the profile, which
    // leaves the shared one unchanged for other tests.
    static const char *const kNoSave[] = {"game", "controller", nullptr};
    LauncherSystemProfile no_save = kSystemProfilePsx;
    no_save.dashboard_panels = kNoSave;
    model->system = &no_save;
    frame(819);
    // The fill flags are globals written while drawing, so they describe the last frame and are
    // read right after it.
    EXPECT_FALSE(g_game_fill_h);
    EXPECT_FALSE(window_shown("dash_l"));
    // One pixel wider than the frame before: 819 still gives a single column, 820 gives two.
    frame(820);
    EXPECT_TRUE(g_game_fill_h);
    EXPECT_TRUE(window_shown("dash_l"));

    // With a save panel the right column fills the height only for three
    // or more players.
    model->system = &kSystemProfilePsx;
    model->player_count = 2;
    frame(820);
    EXPECT_FALSE(g_game_fill_h);
    EXPECT_TRUE(window_shown("dash_r"));
    EXPECT_FALSE(window_shown("dash_ctrl"));
    // Three players show only with the multitap on; off, two ports remain.
    model->player_count = 3;
    frame(820);
    EXPECT_FALSE(window_shown("dash_ctrl"));
    // The player count is still 3; with the multitap on, the controllers get their own `dash_ctrl`
    // column.
    model->settings.multitap = 1;
    frame(820);
    EXPECT_TRUE(window_shown("dash_ctrl"));
    EXPECT_FALSE(g_save_fill_h);  // only while the save panel draws
}

TEST_F(Views, PlayIsEnabledOrExplainsWhyNot) {
    // Static, so the lambda below can use it without a capture and the model can keep its address.
    static LauncherSystemProfile cartridge = kSystemProfileSnes;
    // Apart from "nothing chosen", every row starts from a playable model and changes only what
    // its name says, so the tip shown belongs to that one cause.
    const struct {
        const char *name;
        std::function<void(LauncherModel &)> set;
        bool enabled;
        const char *tip;
    } cases[] = {
        {"nothing chosen", [](LauncherModel &) {}, false, "Select a valid Disc first"},
        {"unmeasured", [](LauncherModel &m) { std::strcpy(m.media_size_text, "--"); }, false,
         "Select a valid Disc first"},
        {"ready", [](LauncherModel &) {}, true, nullptr},
        {"bad BIOS",
         [](LauncherModel &m) {
             m.uses_bios = 1;
             m.bios_usable = 0;
         },
         false, "Select a valid BIOS first (or Use OpenBIOS when this build allows it)."},
        {"required BIOS",
         [](LauncherModel &m) {
             m.uses_bios = 1;
             m.required_bios_name = "SCPH-1001 BIOS";
         },
         false, "Select the SCPH-1001 BIOS first"},
        {"unverified disc", [](LauncherModel &m) { m.disc_verdict = 0; }, false, "Select a verified Disc first"},
        {"rejected disc", [](LauncherModel &m) { m.disc_verdict = 3; }, false, "Select a verified Disc first"},
        {"job", [](LauncherModel &m) { m.job_running = 1; }, false, "Wait for the current setup job to finish"},
        {"cartridge verdict",
         [](LauncherModel &m) {
             // For the cartridge system the tip is the verdict message itself, not a fixed
             // sentence, and it wins although `disc_verdict` still holds the 1 that `playable`
             // set.
             m.system = &cartridge;
             m.build_rom_crc32_valid = 1;
             m.media_verdict = 3;
             std::strcpy(m.media_verdict_message, "The checksum belongs to another dump.");
         },
         false, "The checksum belongs to another dump."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        *model = LauncherModel{};
        model->title = "Test Game";
        model->system = &kSystemProfilePsx;
        model->media_noun = "Disc";
        if (std::strcmp(c.name, "nothing chosen") != 0) playable();
        c.set(*model);
        frame();
        const LauncherUiItem *play = item("##play");
        ASSERT_NE(play, nullptr);
        EXPECT_EQ(!play->disabled, c.enabled);
        if (c.tip && model->job_running) {
            // The progress dialog covers every view while a job runs.
            EXPECT_TRUE(has(frame(), "Please wait — Test Game is working."));
        } else if (c.tip) {
            EXPECT_TRUE(has(hover("##play"), c.tip));
        }
    }
}

TEST_F(Views, BiosThatAloneBlocksPlayAsksInsteadOfLaunching) {
    playable();
    model->uses_bios = 1;
    std::strcpy(model->settings.bios_path, "/bios/scph7502.bin");
    // The BIOS is usable but still needs a build. PLAY stays enabled in this state, and the press
    // opens the prompt instead of setting `exit_request`.
    model->bios_needs_build = 1;
    model->bios_usable = 1;
    frame();
    ASSERT_FALSE(item("##play")->disabled);
    ASSERT_TRUE(click("##play"));
    EXPECT_EQ(model->exit_request, 0);
    EXPECT_EQ(model->bios_play_prompt_open, 1);
    EXPECT_TRUE(has(frame(), "BIOS not ready to Play"));
}

TEST_F(Views, PlayCommitsTheModsBeforeLaunching) {
    playable();
    ASSERT_TRUE(click("##play"));  // no mod table
    // Without a mod table there is nothing to commit, so the press asks for the launch directly.
    EXPECT_EQ(model->exit_request, 1);

    model->exit_request = 0;
    model->mod_provider = &mods;
    g_mods.commit_result = 0;
    g_mods.error = "Package foo is broken.";
    // A refused commit keeps the launcher open, switches to view 4 and shows the provider's own
    // error there.
    ASSERT_TRUE(click("##play"));
    EXPECT_EQ(model->exit_request, 0);
    EXPECT_EQ(model->view, 4);
    EXPECT_STREQ(model->mod_import_status, "Package foo is broken.");
    EXPECT_EQ(g_mods.committed_path, "/games/game.cue");

    // PLAY is pressed from view 0 again. The commit is still refused, but with an empty error
    // text, so the general message takes its place.
    model->view = 0;
    g_mods.error.clear();
    ASSERT_TRUE(click("##play"));
    EXPECT_EQ(model->view, 4);
    EXPECT_STREQ(model->mod_import_status, "The mod operation failed.");
}

// Refuses without writing to the result struct, so the caller has no message from it and uses its
// own.
int32_t bios_verify_refuses(const char *, LodrenLauncherCBiosVerify *) { return 0; }

TEST(ModCommit, BiosRefusedAfterTheCommitStopsTheLaunch) {
    // No fixture runs for this test, so the counts left by earlier tests are cleared here.
    g_mods = FakeMods{};
    LodrenLauncherCModProvider table{};
    table.commit = fake_commit;
    auto model = std::make_unique<LauncherModel>();
    model->mod_provider = &table;
    model->uses_bios = 1;
    EXPECT_TRUE(mod_commit_launch(model.get()));  // no BIOS check supplied
    model->bios_verify = bios_verify_refuses;
    EXPECT_FALSE(mod_commit_launch(model.get()));
    EXPECT_STREQ(model->mod_import_status, "BIOS verification failed.");
    // Both calls reached the commit: the BIOS check comes after it, so the second launch was
    // stopped with the mods already committed.
    EXPECT_EQ(g_mods.commits, 2);
    // A null model has nothing to commit and does not block the launch.
    EXPECT_TRUE(mod_commit_launch(nullptr));
    // The table has no `error` callback, so the general text replaces the BIOS message.
    mod_note_error(model.get());
    EXPECT_STREQ(model->mod_import_status, "The mod operation failed.");
}

TEST_F(Views, OverARunningGameResumeCommitsAtOnceAndQuitEndsTheGame) {
    playable();
    model->in_game = 1;
    mods.background_commit = 1;
    model->mod_provider = &mods;
    LauncherModPreparation commit;
    // Gives the launcher a place to queue a background commit, so the direct commit below is a
    // choice made for `in_game` and not a lack of means.
    s_launch_commit = &commit;
    frame();
    ASSERT_NE(item("QUIT GAME"), nullptr);
    EXPECT_EQ(item("NETPLAY"), nullptr);
    ASSERT_TRUE(click("##play"));
    // The commit ran inside the click, although `background_commit` is set, and the job was never
    // queued.
    EXPECT_EQ(g_mods.commits, 1);
    EXPECT_FALSE(commit.job.active);
    EXPECT_EQ(model->exit_request, 1);
    // Reset so that the 2 below can only come from QUIT GAME; 1 asks to launch or resume.
    model->exit_request = 0;
    ASSERT_TRUE(click("QUIT GAME"));
    EXPECT_EQ(model->exit_request, 2);
}

TEST_F(Views, BackgroundCommitIsQueuedForTheFrameLoop) {
    playable();
    mods.background_commit = 1;
    model->mod_provider = &mods;
    LauncherModPreparation commit;
    s_launch_commit = &commit;
    ASSERT_TRUE(click("##play"));
    // The click only queues. Drawing does not start the worker, so no commit has run until the
    // test calls `start` itself.
    EXPECT_EQ(g_mods.commits, 0);
    EXPECT_TRUE(commit.job.active);
    EXPECT_TRUE(commit.job.start_requested);
    EXPECT_TRUE(commit.job.launch_after);
    EXPECT_EQ(commit.job.disc_path, "/games/game.cue");
    // While it is queued a second PLAY does nothing, and the dialogs wait.
    EXPECT_FALSE(commit.job.queue(fake_commit, nullptr, nullptr, "x", nullptr));
    model->pgo_confirm_open = 1;
    EXPECT_FALSE(has(frame(), "Optimize FMV Playback?"));
    commit.job.start();
    // The join must come before the checks: it makes the worker's writes to the job and to
    // `g_mods` visible to this thread.
    commit.job.worker.join();
    EXPECT_TRUE(commit.job.done.load());
    EXPECT_TRUE(commit.job.succeeded);
    EXPECT_EQ(g_mods.commits, 1);
}

TEST_F(Views, PreparingDialogOffersCancelOnlyForAnAsynchronousCommit) {
    LauncherModCommitJob job;
    // Draws the preparing dialog alone, in the same order as `Views::frame` but without `draw_ui`,
    // so the text and items found belong to this dialog.
    const auto dialog = [&] {
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        launcher_ui_items_clear();
        ImGui::NewFrame();
        ImGui::LogToBuffer();
        draw_launch_commit_dialog(job, theme);
        std::string text = ImGui::GetCurrentContext()->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::Render();
        return text;
    };
    // The job is queued but never started; the test sets its fields by hand, so no thread changes
    // them while the dialog is drawn.
    ASSERT_TRUE(job.queue(fake_commit, nullptr, nullptr, "x", nullptr));
    EXPECT_TRUE(has(dialog(), "Checking and preparing your selected content. Please wait."));
    EXPECT_EQ(item("Cancel"), nullptr);
    job.quit_pending = true;
    EXPECT_TRUE(has(dialog(), "Closing when preparation finishes."));
    // Having an asynchronous commit is what brings up the Cancel button. The function is never
    // called here; its presence is enough.
    job.commit_async = [](void *, const char *, LodrenLauncherModReportFn, void *) { return 1; };
    LauncherModCommitJob::report(&job, 0.25f, "Packing textures");
    // The dialog's size changes with its new content, so one frame is drawn before its text and
    // button position are read.
    dialog();
    EXPECT_TRUE(has(dialog(), "Packing textures"));
    const LauncherUiItem *cancel = item("Cancel");
    ASSERT_NE(cancel, nullptr);
    imgui_click_rect(cancel->min, cancel->max, [&] { dialog(); });
    // The button only sets the flag. The dialog then swaps its text and drops the button, so
    // cancel cannot be pressed twice.
    EXPECT_TRUE(job.canceled.load());
    EXPECT_TRUE(has(dialog(), "Canceling preparation..."));
    EXPECT_EQ(item("Cancel"), nullptr);
}

}  // namespace

// The worker's outcomes: a refused commit, thrown errors and the report
// callback once canceled.
namespace {

int32_t throws_standard(void *, const char *) { throw std::runtime_error("disk full"); }
// An int is not a std::exception and carries no message, so the worker has to catch it separately
// and fall back to a fixed text.
int32_t throws_other(void *, const char *) { throw 42; }
int32_t refuses(void *, const char *) { return 0; }

TEST(ModCommitJob, WorkerOutcomes) {
    const struct {
        LauncherModCommitFn commit;
        LauncherModErrorFn error;
        const char *text;
    } cases[] = {{refuses, fake_error, "Package foo is broken."},
                 {refuses, nullptr, "The mod operation failed."},
                 {throws_standard, nullptr, "disk full"},
                 {throws_other, nullptr, "The mod operation raised an exception."}};
    // Set for all rows, yet the second expects the general text: without an error callback this
    // string must not show up.
    g_mods.error = "Package foo is broken.";
    for (const auto &c : cases) {
        // A new job for each row, because a job that is already queued refuses another.
        LauncherModCommitJob job;
        // The disc path may be null; `queue` insists only on a commit function.
        ASSERT_TRUE(job.queue(c.commit, c.error, nullptr, nullptr, nullptr));
        job.start();
        job.worker.join();
        EXPECT_TRUE(job.done.load());
        EXPECT_FALSE(job.succeeded);
        EXPECT_STREQ(job.error_text, c.text);
    }
    LauncherModCommitJob job;
    EXPECT_FALSE(job.queue(nullptr, nullptr, nullptr, "x", nullptr));
    // The refused call before this one left the job free, so a valid commit can still be queued on
    // it.
    ASSERT_TRUE(job.queue(refuses, nullptr, nullptr, "x", nullptr));
    EXPECT_EQ(LauncherModCommitJob::report(&job, 0.5f, "half"), 1);
    EXPECT_FLOAT_EQ(job.progress, 0.5f);
    EXPECT_STREQ(job.progress_text, "half");
    // Progress outside 0 to 1 is stored as -1, here from 7.0, and a null text empties the old one,
    // so "half" is gone.
    EXPECT_EQ(LauncherModCommitJob::report(&job, 7.0f, nullptr), 1);
    EXPECT_FLOAT_EQ(job.progress, -1.0f);
    job.canceled.store(true);
    // After a cancel the answer is 0, which tells the commit to stop, and the text is not stored:
    // it stays empty instead of becoming "late".
    EXPECT_EQ(LauncherModCommitJob::report(&job, 0.75f, "late"), 0);
    EXPECT_STREQ(job.progress_text, "");
}

}  // namespace
