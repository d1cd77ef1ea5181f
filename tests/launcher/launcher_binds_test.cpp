// The binding model: edits routed to the stores, the labels the views draw,
// the host hotkeys in config.ini, and the game runtime reading what the
// launcher wrote.
#include "launcher_binds.h"

#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_keyboard.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "host_keymap.h"
#include "input_config.h"
#include "launcher_model.h"
#include "launcher_test_util.h"
#include "psx_keybinds.h"

namespace {

namespace fs = std::filesystem;
using launcher_test::read;
using launcher_test::write;

// The id also names the pad's section in input.ini, and its last eight digits appear in the
// fallback name of a pad that is not connected.
const char *const kGuid = "03000000de280000ff11000001000000";

// Loading is a separate step, so a test can write files or assign pads first and then see what the
// load makes of them.
struct Binds {
    fs::path dir;
    std::unique_ptr<LauncherModel> model = std::make_unique<LauncherModel>();

    explicit Binds(const std::string &name, const LauncherSystemProfile *system = &kSystemProfilePsx)
        : dir(launcher_test::scratch(name)) {
        model->system = system;
    }
    std::string config() const { return (dir / "config.ini").string(); }
    std::string keybinds() const { return (dir / "keybinds.ini").string(); }
    // This path is not handed to the loader; input.ini is found next to the bind file.
    std::string input() const { return (dir / "input.ini").string(); }
    void load() { launcher_binds_load(model.get(), config().c_str(), keybinds().c_str()); }
    // Players count from 1 here and from 0 in the settings arrays. Source 2 selects a pad, and the
    // id is cut to the field's size if it is too long.
    void give_pad(int player, const char *id) {
        model->settings.input_source[player - 1] = 2;
        std::snprintf(model->settings.pad_device[player - 1], sizeof model->settings.pad_device[0], "%s", id);
    }
};

// Labels are indexed by player and then by row, both from 0, so [4][15] is player 5's sixteenth
// row. Rows 5 and 6 are Circle and Cross.
TEST(LauncherBinds, PsxLabelsFollowTheStores) {
    Binds b("binds_labels");
    b.give_pad(2, kGuid);
    b.load();
    EXPECT_STREQ(b.model->key_label[0][0], "Up");
    EXPECT_STREQ(b.model->key_label[4][15], "Right Shift");
    EXPECT_STREQ(b.model->key_label[0][20], "(unbound)");
    EXPECT_STREQ(b.model->alt_key_label[0][6], "(unbound)");
    EXPECT_STREQ(b.model->key_label[7][6], "(unbound)");  // players 6-8 have no keyboard binds
    // Player 1 has no pad, yet the row shows the default mapping's source instead of being blank.
    EXPECT_STREQ(b.model->pad_label[0][6], "a");
    EXPECT_STREQ(b.model->player_pad_name[1], "Controller \u202601000000");

    // Slot 1 is the alternate key. Mouse buttons share the number space with scancodes, placed
    // above them: 513 reads as Mouse1.
    launcher_binds_set_button_slot(b.model.get(), 1, 6, 1, 513);
    EXPECT_STREQ(b.model->alt_key_label[0][6], "Mouse1");
    // An edit for a player without keyboard binds is dropped, so the label stays as it was.
    launcher_binds_set_button(b.model.get(), 8, 6, 4);
    EXPECT_STREQ(b.model->key_label[7][6], "(unbound)");

    launcher_binds_set_pad_button(b.model.get(), 1, 5, 1, SDL_GAMEPAD_BUTTON_WEST, 0);  // no pad: nothing
    EXPECT_STREQ(b.model->pad_label[0][5], "b");
    // The arguments after the row are the kind of source, its number and its direction: kind 1 is
    // a button with direction 0, kind 2 an axis with -1 or 1.
    launcher_binds_set_pad_button(b.model.get(), 2, 5, 1, SDL_GAMEPAD_BUTTON_WEST, 0);
    EXPECT_STREQ(b.model->pad_label[1][5], "x");
    // The first edit for a pad gives it a section of its own, named after its id.
    EXPECT_NE(read(b.input()).find(std::string("[mapping.") + kGuid + "]"), std::string::npos);
}

// What a reset touches depends on the player's input source: the pad mapping for a pad player, the
// keys for a keyboard player.
TEST(LauncherBinds, ResettingAPadPlayerLeavesTheKeyboardBinds) {
    Binds b("binds_reset");
    b.give_pad(1, kGuid);
    b.load();
    launcher_binds_set_pad_button(b.model.get(), 1, 5, 1, SDL_GAMEPAD_BUTTON_WEST, 0);
    // Taken before any key is edited, so it serves both checks below: the pad reset must not touch
    // the file, and the keyboard reset must bring back exactly this text.
    const std::string keys = read(b.keybinds());
    launcher_binds_reset_player(b.model.get(), 1);
    EXPECT_EQ(read(b.keybinds()), keys);
    EXPECT_STREQ(b.model->pad_label[0][5], "b");
    // The search starts at the pad's own section, because the general controller section may hold
    // a circle line too. If the section is absent the start is npos, the search finds nothing and
    // the check fails.
    EXPECT_NE(read(b.input()).find("\ncircle    = b\n", read(b.input()).find("[mapping.0")), std::string::npos);

    launcher_binds_set_button(b.model.get(), 2, 6, 44);
    launcher_binds_reset_player(b.model.get(), 2);  // a keyboard player's reset is its keys
    EXPECT_EQ(read(b.keybinds()), keys);
}

// Edits must leave the rest of the file byte for byte as it was, so the whole text is compared and
// not just the new line.
TEST(LauncherBinds, HotkeysInTheKeyMapOfConfigIni) {
    Binds b("binds_hotkeys");
    const std::string other = "# settings\n[Video]\nscale = 3\n";
    write(b.config(), other);
    b.load();
    EXPECT_STREQ(b.model->hotkey_label[0], "Alt+Return");
    // A row without a hotkey gives an empty string, which is not the same as a hotkey the user has
    // cleared.
    EXPECT_STREQ(b.model->hotkey_label[5], "");
    EXPECT_STREQ(b.model->hotkey_label[19], "Shift+F5");

    // Num Lock is part of SDL's modifier state but not of a chord, so it must not show up in the
    // label or in the file.
    launcher_binds_set_hotkey(b.model.get(), 16, SDLK_L, SDL_KMOD_LCTRL | SDL_KMOD_NUM);
    EXPECT_STREQ(b.model->hotkey_label[16], "Ctrl+L");
    EXPECT_EQ(read(b.config()), other + "\n[KeyMap]\nOpenLauncher = Ctrl+L\n");
    // Left and right modifiers count as the same one, and they are written in the fixed order
    // Ctrl, Alt, Shift whatever the order of the flags.
    launcher_binds_set_hotkey(b.model.get(), 2, SDLK_P, SDL_KMOD_RSHIFT | SDL_KMOD_RALT | SDL_KMOD_RCTRL);
    EXPECT_STREQ(b.model->hotkey_label[2], "Ctrl+Alt+Shift+P");
    // Key 0 clears the hotkey and the modifier given with it is dropped. The file then says None
    // instead of losing the line, since a missing line would bring the default back.
    launcher_binds_set_hotkey(b.model.get(), 16, 0, SDL_KMOD_LCTRL);
    EXPECT_STREQ(b.model->hotkey_label[16], "(unbound)");
    EXPECT_EQ(read(b.config()), other + "\n[KeyMap]\nOpenLauncher = None\nPause = Ctrl+Alt+Shift+P\n");

    // One file for several parsing rules: section and key names ignore case, a commented line
    // leaves Turbo at its default Tab, a trailing comment is cut off F2, an empty value means
    // unbound, and the Reset in another section does not count, so it stays Ctrl+R.
    write(b.config(),
          "[keymap]\nFULLSCREEN = NONE\n# Turbo = Q\nrewind = F2 # mine\nQuickSave =\n"
          "Unknown = X\n[Other]\nReset = Q\n");
    b.load();
    EXPECT_STREQ(b.model->hotkey_label[0], "(unbound)");
    EXPECT_STREQ(b.model->hotkey_label[4], "Tab");
    EXPECT_STREQ(b.model->hotkey_label[14], "F2");
    EXPECT_STREQ(b.model->hotkey_label[18], "(unbound)");
    EXPECT_STREQ(b.model->hotkey_label[1], "Ctrl+R");
}

// The stores are kept in memory. Deleting input.ini after the last edit shows it: a refresh that
// read the file would lose the edited binding, and one that wrote it would create it again.
TEST(LauncherBinds, LabelRefreshesReadNoFile) {
    Binds b("binds_cached");
    b.give_pad(1, kGuid);
    b.load();
    launcher_binds_set_pad_button(b.model.get(), 1, 5, 2, SDL_GAMEPAD_AXIS_RIGHTY, -1);
    // The whole label array is copied, for all players and rows and including the bytes after each
    // terminator, so one comparison covers everything.
    const std::string before(&b.model->pad_label[0][0][0], sizeof b.model->pad_label);
    fs::remove(b.input());
    for (int i = 0; i < 100; ++i) launcher_binds_refresh(b.model.get());
    EXPECT_FALSE(fs::exists(b.input()));
    EXPECT_EQ(std::string(&b.model->pad_label[0][0][0], sizeof b.model->pad_label), before);
    EXPECT_STREQ(b.model->pad_label[0][5], "righty-");
}

TEST(LauncherBinds, OtherConsolesRouteToTheirStores) {
    Binds b("binds_snes", &kSystemProfileSnes);
    // The working folder belongs to the whole process, so it is put back before the checks; the
    // file is then read by its full path.
    const fs::path was = fs::current_path();
    fs::current_path(b.dir);  // the generic binds live in the working folder
    testing::internal::CaptureStdout();
    b.load();
    // 14 is the scancode of K, which is what the label and the file show below.
    launcher_binds_set_button(b.model.get(), 1, 4, 14);  // panel row A
    launcher_binds_set_button(b.model.get(), 3, 4, 14);
    testing::internal::GetCapturedStdout();
    fs::current_path(was);
    EXPECT_STREQ(b.model->key_label[0][4], "K");
    EXPECT_STREQ(b.model->key_label[0][0], "Up");
    EXPECT_STREQ(b.model->pad_label[0][0], "D-Pad Up");  // the default layout in config.ini
    EXPECT_NE(read(b.dir / "keybinds.ini").find("[player1]\na       = K\n"), std::string::npos);

    Binds n64("binds_n64", &kSystemProfileN64);
    // Player 3 gets its pad before the load. The edit further down is then expected in that
    // player's labels only.
    n64.give_pad(3, kGuid);
    n64.load();
    EXPECT_STREQ(n64.model->key_label[0][0], "X");
    EXPECT_STREQ(n64.model->pad_label[2][2], "lefttrigger+");
    launcher_binds_set_pad_button(n64.model.get(), 3, 0, 1, SDL_GAMEPAD_BUTTON_NORTH, 0);
    EXPECT_STREQ(n64.model->pad_label[2][0], "y");
    EXPECT_TRUE(fs::exists(n64.dir / "input.ini"));  // beside the bind file
}

// The third argument of the load is whichever file holds the console's binds, so each console here
// is given a different name for it.
TEST(LauncherBinds, GenesisGameBoyAndNesRoutesReachTheirFiles) {
    Binds gen("binds_genesis", &kSystemProfileGenesis);
    const std::string settings = (gen.dir / "settings.ini").string();
    launcher_binds_load(gen.model.get(), gen.config().c_str(), settings.c_str());
    EXPECT_STREQ(gen.model->key_label[1][0], "I");
    EXPECT_STREQ(gen.model->pad_label[0][0], "dpup");
    // Unlike the PlayStation edit above, this one takes effect although no pad was assigned to the
    // player.
    launcher_binds_set_pad_button(gen.model.get(), 2, 4, 2, SDL_GAMEPAD_AXIS_LEFTY, -1);
    EXPECT_STREQ(gen.model->pad_label[1][4], "lefty-");
    EXPECT_NE(read(settings).find("[input.p2]\n"), std::string::npos);
    // The file stores the axis by number and sign: left Y is SDL axis 1, and up is the negative
    // direction.
    EXPECT_NE(read(settings).find("\npad.A = axis:1:-\n"), std::string::npos);

    Binds gb("binds_gb", &kSystemProfileGb);
    const std::string prefs = (gb.dir / "runtime_prefs.ini").string();
    launcher_binds_load(gb.model.get(), gb.config().c_str(), prefs.c_str());
    EXPECT_STREQ(gb.model->alt_key_label[0][7], "Right Shift");
    // Right Shift already belongs to Select's second slot. Giving it to another row takes it away
    // there, so one key does not end up on two buttons, and the loss is written to the file as
    // none.
    launcher_binds_set_button_slot(gb.model.get(), 1, 6, 1, SDL_SCANCODE_RSHIFT);
    EXPECT_STREQ(gb.model->alt_key_label[0][6], "Right Shift");
    EXPECT_STREQ(gb.model->alt_key_label[0][7], "(unbound)");
    EXPECT_NE(read(prefs).find("keyboard.select.1=none\n"), std::string::npos);

    Binds nes("binds_nes", &kSystemProfileNes);
    launcher_binds_load(nes.model.get(), nes.config().c_str(), nes.keybinds().c_str());
    EXPECT_STREQ(nes.model->key_label[1][4], "K");
    EXPECT_STREQ(nes.model->camera_label[11], "Keypad 0");
    launcher_binds_set_button(nes.model.get(), 3, 0, SDL_SCANCODE_T);
    EXPECT_NE(read(nes.keybinds()).find("[player3]\nup = T\n"), std::string::npos);
}

// The runtime's readers see what the launcher wrote.
TEST(LauncherBinds, TheGameRuntimeReadsTheLauncherFiles) {
    // Both sides work on one directory: the runtime creates its defaults, the launcher edits them,
    // and the runtime loads them again.
    Binds b("binds_runtime");
    const std::string argv0 = (b.dir / "vexilcast").string();
    load_input_config(argv0.c_str());  // the runtime's own first start
    const std::string runtime_default = read(b.input());
    b.give_pad(1, kGuid);
    b.load();
    // Loading in the launcher only reads; the file the runtime wrote must come through unchanged.
    EXPECT_EQ(read(b.input()), runtime_default);

    launcher_binds_set_button(b.model.get(), 1, 6, SDL_SCANCODE_Z);
    launcher_binds_set_pad_button(b.model.get(), 1, 5, 1, SDL_GAMEPAD_BUTTON_WEST, 0);
    launcher_binds_set_hotkey(b.model.get(), 18, SDLK_F6, 0);
    launcher_binds_set_hotkey(b.model.get(), 1, SDLK_R, SDL_KMOD_LCTRL);  // a hotkey only the launcher has

    testing::internal::CaptureStderr();
    load_input_config(argv0.c_str());
    load_host_keymap(argv0.c_str());
    const std::string said = testing::internal::GetCapturedStderr();
    // The launcher knows hotkeys that the runtime does not. The runtime should pass over such a
    // line without printing a complaint.
    EXPECT_EQ(said.find("host_keymap"), std::string::npos) << said;
    EXPECT_NE(read(b.input()).find("[controller]\nenabled = true\ndevice = 0\ndeadzone = 3277\n"), std::string::npos);
    // The two sides number the buttons differently: Cross is row 6 in the launcher and button 4
    // here.
    EXPECT_EQ(psx_keybinds_get_button(1, 4), u32(SDL_SCANCODE_Z));  // the runtime's cross
    const auto pad = controller_maps_by_guid.find(kGuid);
    ASSERT_NE(pad, controller_maps_by_guid.end());
    // Exactly one source: the edit replaced the default East button and was not added beside it.
    ASSERT_EQ(pad->second[5].sources.size(), 1u);  // circle
    EXPECT_EQ(pad->second[5].sources[0], (PsxInputSource{PSX_SOURCE_BUTTON, SDL_GAMEPAD_BUTTON_WEST}));
    // The general map used by other pads still has East; only the map stored under this pad's id
    // has changed.
    EXPECT_EQ(controller_map[5].sources[0], (PsxInputSource{PSX_SOURCE_BUTTON, SDL_GAMEPAD_BUTTON_EAST}));
    EXPECT_EQ(host_keymap_match(HOST_KEY_QUICK_SAVE, SDLK_F6, 0), 1);
    // The old default has to stop working once the hotkey is moved, otherwise both F5 and F6 would
    // save.
    EXPECT_EQ(host_keymap_match(HOST_KEY_QUICK_SAVE, SDLK_F5, 0), 0);
    EXPECT_EQ(host_keymap_match(HOST_KEY_FULLSCREEN, SDLK_R, SDL_KMOD_LCTRL), 0);
    // The match calls take no map argument, so the keymap is shared by the whole process, and
    // loading null has to come after the last of them.
    host_keymap_load(nullptr);
}

}  // namespace
