// Session start and the in-game reload read all three binding files.
#include "host_bindings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "host_keymap.h"
#include "input_config.h"
#include "psx_keybinds.h"

namespace fs = std::filesystem;

// Its own namespace: the program's sources also compile as one unit.
namespace host_bindings_test {

namespace {

void write_file(const fs::path &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

TEST(HostBindings, SessionStartLoadsAndTheReloadRereads) {
    const fs::path dir = fs::temp_directory_path() / ("vx_host_bindings_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string argv0 = (dir / "vexilcast").string();
    write_file(dir / "config.ini", "[KeyMap]\nRewind = F1\n");
    u32 session[24] = {};
    psx_keybinds_set_session_player(1, session);

    testing::internal::CaptureStdout();
    host_bindings_load(argv0.c_str());
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(fs::exists(dir / "input.ini"));
    EXPECT_TRUE(fs::exists(dir / "keybinds.ini"));
    EXPECT_EQ(host_keymap_match_event(HOST_KEY_REWIND, 0x4000003A, 58, 0), 1);
    bool keys[512] = {};
    keys[27] = true;
    EXPECT_EQ(psx_keybinds_pad_word(keys, 1), 0xFFFF & ~0x4000);  // the session binds were cleared

    write_file(dir / "keybinds.ini", "[player1]\ncross = Z\n");
    write_file(dir / "input.ini", "[controller]\ndeadzone = 9000\n[mapping]\ncross = b\n");
    controller_deadzone = 0;  // settled at session start from player 1's settings
    write_file(dir / "config.ini", "[KeyMap]\nRewind = F2\n");
    testing::internal::CaptureStdout();
    host_bindings_reload();
    // Read once, from beside the executable.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Loaded " + (dir / "keybinds.ini").string() + "\n");
    EXPECT_EQ(psx_keybinds_get_button(1, 4), 29u);
    EXPECT_EQ(controller_map[4].sources, (std::vector<PsxInputSource>{{PSX_SOURCE_BUTTON, 1}}));
    EXPECT_EQ(host_keymap_match_event(HOST_KEY_REWIND, 0x4000003B, 59, 0), 1);
    EXPECT_EQ(controller_deadzone, 0) << "the reload keeps the settled dead zone";

    // While the game runs no box is shown: a wrong line is said once on standard error.
    write_file(dir / "keybinds.ini", "[player1]\ncross = Kross\ncircle = Z\n");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    host_bindings_reload();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vexilcast: " + (dir / "keybinds.ini").string() +
                  ": line 2: \"Kross\" is not a key name; cross of player 1 is unbound there\n");
    // Said once: a reload of the file as it is says nothing more.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    host_bindings_reload();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // More wrong lines than a box lists: every one of them is named.
    std::string many = "[player1]\n", said;
    for (int n = 1; n <= 12; ++n) {
        many += "junk " + std::to_string(n) + "\n";
        said += "vexilcast: " + (dir / "keybinds.ini").string() + ": line " + std::to_string(n + 1) + ": \"junk " +
                std::to_string(n) + "\" is not a control = key line; ignored\n";
    }
    write_file(dir / "keybinds.ini", many);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    host_bindings_reload();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), said);

    psx_keybinds_reset_player(1);
    controller_deadzone = 3277;
    host_keymap_load(nullptr);
    fs::remove_all(dir);
}

}  // namespace

}  // namespace host_bindings_test
