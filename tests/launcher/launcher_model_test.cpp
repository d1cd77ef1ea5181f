// The launcher model built from a game description and the host's settings.
#include "launcher_model.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "launcher_test_util.h"
#include "platform.h"

namespace {

// Owns one LauncherModel on the heap, so a test can return a model by value while its address
// stays the same: moving the wrapper only hands over the pointer. The unique_ptr also rules out
// copying, so two tests' models can't share state.
struct Model {
    std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
    LauncherModel *operator->() { return m.get(); }
    LauncherModel *get() { return m.get(); }
};

// Builds a fresh model for each call. Settings and media default to null, so a test that passes
// only a game also covers the path where the host has stored nothing. The result may be used as a
// temporary, as in init(&game)->player_count, but pointers into it die at the end of that
// expression.
Model init(const LodrenLauncherCGameInfo *game, const LodrenLauncherCSettings *settings = nullptr,
           const char *media = nullptr) {
    Model model;
    launcher_model_init(model.get(), settings, game, media);
    return model;
}

// The braces zero every field that isn't set here, so each test starts with all optional features
// off and all tables null, and adds only what it checks.
LodrenLauncherCGameInfo psx_game() {
    LodrenLauncherCGameInfo game{};
    game.title = "Game";
    game.system_name = "PLAYSTATION";
    game.media_noun = "Disc";
    return game;
}

TEST(LauncherModelInit, WithoutGameDescription) {
    Model model = init(nullptr);
    EXPECT_STREQ(model->title, "Unknown Game");
    EXPECT_STREQ(model->subtitle, "");
    // Profiles are compared by address, so the model has to point at the shared profile object and
    // not at a copy of it.
    EXPECT_EQ(model->system, &kSystemProfileSnes);
    EXPECT_EQ(model->player_count, 2);
    EXPECT_STREQ(model->media_noun, "ROM");
    // Zero is a valid shortcut index, so -1 stands for no direct shortcut.
    EXPECT_EQ(model->direct_shortcut_index, -1);
    EXPECT_EQ(model->view, 0);
    // The first index is the player and the second the button. With 12 buttons the last used entry
    // is 11; entry 12 exists but stays empty.
    EXPECT_STREQ(model->key_label[0][0], "Up");
    EXPECT_STREQ(model->key_label[0][11], "RShift");
    EXPECT_STREQ(model->pad_label[1][11], "(unbound)");
    EXPECT_STREQ(model->key_label[0][12], "");  // the SNES has 12 buttons
}

// Names match whatever their case. The capability flag decides only for names that select no
// profile: "Dreamcast" gives the PSX profile with it and falls back to SNES without it, and a null
// name with the flag also gives PSX.
TEST(LauncherModelInit, ProfileSelection) {
    struct Case {
        const char *name;
        bool psx_capability;
        const LauncherSystemProfile *want;
    } const cases[] = {
        {"PLAYSTATION", false, &kSystemProfilePsx},   {"playstation", false, &kSystemProfilePsx},
        {"famicom", false, &kSystemProfileNes},       {"Nintendo", false, &kSystemProfileNes},
        {"Game Boy", false, &kSystemProfileGb},       {"GAME BOY COLOR", false, &kSystemProfileGbc},
        {"genesis", false, &kSystemProfileGenesis},   {"Virtual Boy", false, &kSystemProfile_vb},
        {"master system", false, &kSystemProfile_smsgg}, {"Dreamcast", true, &kSystemProfilePsx},
        {"Dreamcast", false, &kSystemProfileSnes},    {nullptr, true, &kSystemProfilePsx},
    };
    for (const Case &c : cases) {
        LodrenLauncherCGameInfo game{};
        game.system_name = c.name;
        game.uses_bios = c.psx_capability;
        Model model = init(&game);
        // Streaming a null char pointer is undefined, so the row without a name prints a
        // placeholder.
        EXPECT_EQ(model->system, c.want) << (c.name ? c.name : "(null)") << " " << c.psx_capability;
    }
    EXPECT_EQ(kSystemProfilePsx.button_count, 24);
    EXPECT_STREQ(kPsxPadButtons[23].name, "R-Stick Right");
    EXPECT_EQ(kSystemProfilePsx.hotkey_mask, 0xEC391);
}

// The direct shortcut is given counting from one and stored counting from zero: 3 becomes index 2.
// A number beyond the shortcut count is dropped, not clamped, so 5 with four shortcuts gives -1,
// as does 1 with none. A player count of 0 becomes 2, while 10 is cut to 8.
TEST(LauncherModelInit, GameWordsAreClamped) {
    struct Case {
        int players, pad_mode, paks, shortcuts, direct;
        int want_players, want_pad_mode, want_paks, want_shortcuts, want_direct;
    } const cases[] = {
        {10, 5, 7, 12, 3, 8, 2, 4, 8, 2},
        {0, -1, -2, -1, 1, 2, 0, 0, 0, -1},
        {3, 1, 2, 4, 5, 3, 1, 2, 4, -1},
    };
    for (const Case &c : cases) {
        LodrenLauncherCGameInfo game = psx_game();
        game.player_count = c.players;
        game.default_pad_mode = c.pad_mode;
        game.transfer_pak_count = c.paks;
        game.host_shortcut_count = c.shortcuts;
        game.direct_shortcut = c.direct;
        Model model = init(&game);
        EXPECT_EQ(model->player_count, c.want_players);
        EXPECT_EQ(model->default_pad_mode, c.want_pad_mode);
        EXPECT_EQ(model->transfer_pak_count, c.want_paks);
        EXPECT_EQ(model->host_shortcut_count, c.want_shortcuts);
        EXPECT_EQ(model->direct_shortcut_index, c.want_direct);
    }
    // The SNES allows two players.
    LodrenLauncherCGameInfo snes{};
    snes.system_name = "SUPER NINTENDO";
    snes.player_count = 4;
    EXPECT_EQ(init(&snes)->player_count, 2);
}

// A count without its table, or values without labels, makes the list empty, so later code can't
// index a table that isn't there.
TEST(LauncherModelInit, ListsNeedTheirEntries) {
    LodrenLauncherCGameInfo game = psx_game();
    const int32_t values[] = {3, 5};
    game.texture_filter_values = values;  // labels missing
    game.texture_filter_count = 2;
    game.disc_roster_count = 2;  // no roster
    game.netplay_available = 1;  // no table
    const int32_t sizes[] = {2, 4};
    game.netplay_room_sizes = sizes;
    game.netplay_room_size_count = 2;
    game.aspect_count = 3;  // no labels
    LodrenLauncherCSettings settings{};
    // 5 is one of the values above, but the list was dropped for lack of labels, so the setting
    // ends at 1.
    settings.texture_filter = 5;
    settings.display_aspect = 2;
    Model model = init(&game, &settings);
    EXPECT_EQ(model->texture_filter_count, 0);
    EXPECT_EQ(model->settings.texture_filter, 1);
    EXPECT_EQ(model->disc_count, 0);
    EXPECT_EQ(model->disc_selected, -1);
    EXPECT_EQ(model->netplay_available, 0);
    // The sizes and their count agree here, yet none are kept while netplay is unavailable.
    EXPECT_EQ(model->netplay_room_size_count, 0);
    EXPECT_EQ(model->settings.display_aspect, 0);  // no list and no built-in ratio allowed

    // The third entry has an empty path and is left out, which gives a count of 2. The stored
    // index 5 then lands on the last remaining disc, index 1.
    const LodrenLauncherCDiscRosterEntry roster[] = {{0, nullptr, "a.cue"}, {0, nullptr, "b.cue"}, {0, nullptr, ""}};
    game.disc_roster = roster;
    game.disc_roster_count = 3;
    settings.disc_index = 5;
    Model discs = init(&game, &settings);
    EXPECT_EQ(discs->disc_count, 2);
    EXPECT_EQ(discs->disc_selected, 1);
}

TEST(LauncherModelInit, SettingsAreNormalised) {
    LodrenLauncherCGameInfo game = psx_game();
    // Both limits lie below the lowest speed and are raised to 2. The range is then just 2, which
    // is what the stored speed of 9 becomes.
    game.fast_forward_min = 0;
    game.fast_forward_max = 1;
    game.window_size_offered = 1;
    game.vsync_offered = 1;
    game.deadzone_stepped = 1;
    game.run_ahead_offered = 1;
    LodrenLauncherCSettings settings{};
    settings.fast_forward_speed = 9;
    settings.window_width = 1000;
    settings.vsync = 4;
    // 37 and 12 both come out as 35, so a low value is raised and not kept.
    settings.deadzone_pct[0] = 37;
    settings.deadzone_pct[1] = 12;
    settings.run_ahead = 9;
    settings.rewind_depth = 75;
    settings.host_flag = 7;
    // Zero reads as not set and comes out enabled, so a zeroed settings struct starts with the
    // card on. Turning it off takes a negative value: -3 loads as 0.
    settings.memcard_enabled[0] = -3;
    settings.memcard_enabled[1] = 0;
    settings.fmv_filter = 9;
    settings.interp_fps = 100;
    // A SHA-1 takes 40 hex digits, so this short text is cleared.
    std::snprintf(settings.patched_sha1, sizeof settings.patched_sha1, "abc");
    Model model = init(&game, &settings);
    EXPECT_EQ(model->fast_forward_min, 2);
    EXPECT_EQ(model->fast_forward_max, 2);
    EXPECT_EQ(model->settings.fast_forward_speed, 2);
    EXPECT_EQ(model->settings.window_width, 960);
    EXPECT_EQ(model->settings.vsync, 1);
    EXPECT_EQ(model->settings.deadzone_pct[0], 35);
    EXPECT_EQ(model->settings.deadzone_pct[1], 35);
    EXPECT_EQ(model->settings.run_ahead, 4);
    EXPECT_EQ(model->settings.rewind_depth, 50);
    EXPECT_EQ(model->settings.host_flag, 1);
    EXPECT_EQ(model->settings.memcard_enabled[0], 0);
    EXPECT_EQ(model->settings.memcard_enabled[1], 1);
    EXPECT_EQ(model->settings.fmv_filter, 4);
    EXPECT_EQ(model->settings.interp_fps, 0);
    EXPECT_STREQ(model->settings.patched_sha1, "");

    game.vsync_vrr_offered = 1;
    // The caller's struct still holds 4 because init normalises the model's own copy. With the
    // extra mode offered the same value is now kept instead of becoming 1.
    EXPECT_EQ(init(&game, &settings)->settings.vsync, 4);
}

// A stored interval is kept only when it is one of the offered steps. Others fall back to 15 and
// are not moved to the nearest step: 7 doesn't become 8, and 60 doesn't become 30.
TEST(LauncherModelInit, RewindIntervalSurvivesARestart) {
    LodrenLauncherCGameInfo game = psx_game();
    game.rewind_offered = 1;
    struct Case {
        int stored, loaded;
    } const cases[] = {{1, 1}, {4, 4}, {8, 8}, {12, 12}, {15, 15}, {30, 30}, {0, 15}, {7, 15}, {60, 15}};
    for (const Case &c : cases) {
        LodrenLauncherCSettings settings{};
        settings.rewind_interval = c.stored;
        Model model = init(&game, &settings);
        EXPECT_EQ(model->settings.rewind_interval, c.loaded) << c.stored;
    }
    // What the cycle offers, the next start keeps.
    LodrenLauncherCSettings settings{};
    settings.rewind_interval = 15;
    Model model = init(&game, &settings);
    launcher_model_cycle_rewind_interval(model.get());
    EXPECT_STREQ(launcher_model_rewind_interval_label(model.get()), "30");
    // Starts zeroed, and a zero interval would load as 15, so the 30 below can only have come
    // through the commit.
    LodrenLauncherCSettings saved{};
    launcher_model_commit(model.get(), &saved);
    EXPECT_EQ(init(&game, &saved)->settings.rewind_interval, 30);
}

TEST(LauncherModelInit, ShortcutDefaultsFillUnboundEntries) {
    LodrenLauncherCGameInfo game = psx_game();
    // Eight entries are needed although the game has three shortcuts: the model copies the whole
    // table, as the check on entry 7 shows. Only the first three bindings are filled from it.
    const int32_t keys[8] = {11, 12, 13, 14, 15, 16, 17, 18};
    const int32_t pads[8] = {21, 22, 23, 24, 25, 26, 27, 28};
    game.host_shortcut_count = 3;
    game.host_shortcut_key_defaults = keys;
    game.host_shortcut_pad_defaults = pads;
    LodrenLauncherCSettings settings{};
    // Zero means unbound and takes the default, while a binding the player has set, such as 99,
    // wins over the default 12.
    settings.shortcut_key_binds[1] = 99;
    Model model = init(&game, &settings);
    EXPECT_EQ(model->settings.shortcut_key_binds[0], 11);
    EXPECT_EQ(model->settings.shortcut_key_binds[1], 99);
    EXPECT_EQ(model->settings.shortcut_key_binds[2], 13);
    EXPECT_EQ(model->settings.shortcut_key_binds[3], 0);  // beyond the game's shortcuts
    EXPECT_EQ(model->settings.shortcut_pad_binds[2], 23);
    EXPECT_EQ(model->shortcut_key_defaults[7], 18);

    game.host_shortcut_pad_defaults = nullptr;  // without both tables the settings are the defaults
    Model own = init(&game, &settings);
    EXPECT_EQ(own->settings.shortcut_key_binds[0], 0);
    // The key table is still set but no longer used, so the default for entry 1 is the player's 99
    // and not 12.
    EXPECT_EQ(own->shortcut_key_defaults[1], 99);
}

// Generate, rebuild, the generate title and the toolchain check reach the model only when
// codegen_host_present is set. The optimise job and the BIOS step don't depend on that flag.
TEST(LauncherModelInit, SetupEntriesNeedTheRegenerationHost) {
    auto job = [](const char *, char *, std::size_t, char *, std::size_t, LodrenLauncherProgressFn, void *) -> int32_t {
        return 1;
    };
    auto prepare = [](const char *, char *, std::size_t, LodrenLauncherProgressFn, void *) -> int32_t { return 1; };
    LodrenLauncherCGameInfo game = psx_game();
    game.generate = job;
    game.rebuild = job;
    game.pgo_optimize = job;
    game.generate_title = "Generate";
    game.bios_prepare = prepare;
    game.bios_prepare_title = "Prepare BIOS";
    game.bios_prepare_done_text = "Done";
    game.toolchain_offered = 1;
    game.toolchain_ready = [] () -> int32_t { return 1; };
    Model without = init(&game);
    EXPECT_EQ(without->generate, nullptr);
    EXPECT_EQ(without->rebuild, nullptr);
    EXPECT_EQ(without->generate_title, nullptr);
    EXPECT_EQ(without->toolchain_ready, nullptr);
    EXPECT_NE(without->pgo_optimize, nullptr);
    // The host offers its BIOS preparation exactly when no regeneration host is linked.
    EXPECT_NE(without->bios_prepare, nullptr);
    EXPECT_STREQ(without->bios_prepare_title, "Prepare BIOS");
    EXPECT_STREQ(without->bios_prepare_done_text, "Done");

    game.codegen_host_present = 1;
    Model with = init(&game);
    EXPECT_NE(with->generate, nullptr);
    EXPECT_STREQ(with->generate_title, "Generate");
    EXPECT_NE(with->toolchain_ready, nullptr);
    EXPECT_NE(with->bios_prepare, nullptr);
}

TEST(LauncherModelInit, MediaChain) {
    namespace fs = std::filesystem;
    const fs::path dir = launcher_test::scratch("media_chain");
    const fs::path work = dir / "work";
    fs::create_directories(work);
    const std::string given = (dir / "given.cue").string(), from_rom = (dir / "rom.cue").string(),
                      from_disc = (dir / "disc.cue").string(), beside_exe = (dir / "exe.cue").string();
    for (const std::string &p : {given, from_rom, from_disc, beside_exe}) launcher_test::write(p, "x");
    const fs::path exe_dir = plat_exe_dir();
    const fs::path exe_rom = exe_dir / "rom.cfg";
    // Stops before anything is written if a rom.cfg already lies beside the executable, since the
    // test would overwrite and then delete it. The later checks use EXPECT, so a failed one still
    // reaches the cleanup and the restored directory.
    ASSERT_FALSE(fs::exists(exe_rom));

    const fs::path old = fs::current_path();
    // Sidecars are looked up in the current directory, which belongs to the whole process, so it
    // must be set back at the end for the tests that follow.
    fs::current_path(work);
    LodrenLauncherCGameInfo game = psx_game();
    // Captures the game by reference, so changes made to it further down apply to later calls. The
    // path is copied into a string before the temporary model is destroyed.
    auto chosen = [&](const char *media) { return std::string(init(&game, nullptr, media)->media_path); };

    EXPECT_EQ(chosen("missing.cue"), "missing.cue");  // nothing recorded: the unusable path stays
    // The Windows line ending has to be stripped from the recorded path, or the file wouldn't be
    // found.
    launcher_test::write(exe_rom, beside_exe + "\r\n");
    EXPECT_EQ(chosen("missing.cue"), beside_exe);
    launcher_test::write(work / "disc.cfg", from_disc + "\n");
    EXPECT_EQ(chosen("missing.cue"), beside_exe);  // rom.cfg beside the executable comes before disc.cfg
    fs::remove(exe_rom);
    EXPECT_EQ(chosen("missing.cue"), from_disc);
    launcher_test::write(work / "rom.cfg", from_rom + "\n");
    EXPECT_EQ(chosen("missing.cue"), from_rom);
    // A path that exists wins over both sidecars present at this point.
    EXPECT_EQ(chosen(given.c_str()), given);
    launcher_test::write(work / "rom.cfg", (dir / "gone.cue").string() + "\n");
    EXPECT_EQ(chosen(nullptr), from_disc);  // a sidecar naming a missing file is skipped

    game.rom_sidecar_name = "disc.cfg";
    fs::remove(work / "rom.cfg");
    EXPECT_EQ(chosen(nullptr), from_disc);
    // disc.cfg still names an existing file, but with the selection locked it isn't used and the
    // given path stays, even though it is missing.
    game.disc_selection_locked = 1;
    EXPECT_EQ(chosen("missing.cue"), "missing.cue");
    fs::current_path(old);
}

// Restoring normalises the values again: a run-ahead of 9 becomes 4, and a depth of 7 becomes 50,
// so depth falls back to a default instead of being clamped upwards.
TEST(LauncherModelDefaults, RestoreDefaults) {
    LodrenLauncherCGameInfo game = psx_game();
    LodrenLauncherCSettings defaults{};
    defaults.run_ahead = 9;
    defaults.rewind_interval = 30;
    defaults.rewind_depth = 7;
    defaults.volume = 42;
    game.default_settings = &defaults;
    Model model = init(&game);
    EXPECT_TRUE(launcher_model_can_restore_defaults(model.get()));
    model->settings.volume = 90;
    // The request only marks the restore as pending; the next call copies the values and clears
    // the mark.
    launcher_model_request_restore_defaults(model.get());
    EXPECT_EQ(model->restore_defaults_pending, 1);
    launcher_model_restore_defaults(model.get());
    EXPECT_EQ(model->settings.volume, 42);
    EXPECT_EQ(model->settings.run_ahead, 4);
    EXPECT_EQ(model->settings.rewind_interval, 30);
    EXPECT_EQ(model->settings.rewind_depth, 50);
    EXPECT_EQ(model->restore_defaults_pending, 0);
    EXPECT_EQ(model->defaults.run_ahead, 9);  // the snapshot is kept as given

    // Without default settings from the game, both calls leave the volume at 90 and nothing
    // pending.
    const LodrenLauncherCGameInfo plain = psx_game();
    Model none = init(&plain);
    none->settings.volume = 90;
    launcher_model_request_restore_defaults(none.get());
    launcher_model_restore_defaults(none.get());
    EXPECT_FALSE(launcher_model_can_restore_defaults(none.get()));
    EXPECT_EQ(none->restore_defaults_pending, 0);
    EXPECT_EQ(none->settings.volume, 90);
    // A null model must be accepted; the check is simply that the call returns.
    launcher_model_restore_defaults(nullptr);
}

TEST(LauncherModelInit, NetplayLobbyAtStart) {
    // Static because a lambda with captures can't convert to a plain function pointer. Starting at
    // -1 shows that the callback really ran, as it would report 0 or 1.
    static int told = -1;
    static LodrenLauncherCNetplayCallbacks np{};
    np.default_name = [](void *) -> const char * { return "Ann"; };
    np.in_lobby = [](void *) -> int32_t { return 1; };
    LodrenLauncherCGameInfo game = psx_game();
    game.netplay_available = 1;
    game.netplay_callbacks = &np;
    game.netplay_open_lobby = 1;
    game.netplay_lobby_text = "Lobby ready";
    game.netplay_view_changed = [](int32_t entering) { told = entering; };
    // Init alone opens the lobby: it enters view 3 and tells the host. With no stored name it
    // takes "Ann" from the callback, then builds the lobby title from that name.
    Model model = init(&game);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(model->view, 3);
    EXPECT_EQ(model->netplay_view_active, 1);
    EXPECT_STREQ(model->settings.netplay_name, "Ann");
    EXPECT_STREQ(model->np_lobby_title, "Ann's Lobby");
    EXPECT_STREQ(model->np_game_lobby_text, "Lobby ready");
    EXPECT_STREQ(model->np_host_port, "7777");
    EXPECT_EQ(model->netplay_room_max_players, 2);
}

}  // namespace
