// The NES runner's keybinds.ini as the launcher keeps it.
#include "nes_binds.h"

#include <gtest/gtest.h>

#include <string>

#include "bind_store_test_util.h"
#include "launcher_test_util.h"

namespace {

namespace fs = std::filesystem;
using launcher_test::read;
using launcher_test::write;

// Compared byte for byte with what a first init writes, so a change to the template must be made
// here too. The doubled backslashes are single ones in the file.
const char *const kNewFile =
    "# NES Controller Keybinds\n"
    "# Edit key names to customize. Use SDL key names.\n"
    "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right\n"
    "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift\n"
    "\n"
    "[player1]\na = Z\nb = X\nselect = \\\nstart = Return\nup = Up\ndown = Down\nleft = Left\nright = Right\n\n"
    "[player2]\na = K\nb = L\nselect = Right Shift\nstart = \\\nup = W\ndown = S\nleft = A\nright = D\n\n"
    "[zapper]\n"
    "# Mouse as the Zapper light gun (default on for Zapper games):\n"
    "# left click = trigger, mouse position = aim.  Set false to disable.\n"
    "mouse = true\n"
    "# Show a crosshair at the aim point (and hide the OS cursor).\n"
    "crosshair = true\n\n"
    "[camera]\n"
    "# Optional Voxel/3D camera keys. Gamepad look defaults to the right stick.\n"
    "look_up = Keypad 8\nlook_down = Keypad 2\nlook_left = Keypad 4\nlook_right = Keypad 6\n"
    "roll_left = Keypad 7\nroll_right = Keypad 9\nzoom_in = Keypad +\nzoom_out = Keypad -\n"
    "sprite_smaller = Keypad 1\nsprite_larger = Keypad 3\nreset = Keypad 5\ntoggle = Keypad 0\n\n"
    "# Gamepad bindings (SDL game-controller button names).\n"
    "# Values may list multiple buttons separated by commas, e.g. \"a, b\".\n"
    "# Valid names: a b x y back start guide leftshoulder rightshoulder\n"
    "#   leftstick rightstick dpup dpdown dpleft dpright (use \"none\" to unbind).\n"
    "# deadzone: left-stick threshold 0-32767.  analog: stick also moves the d-pad.\n"
    "# Names are positional (a=bottom, b=right, x=left, y=top on an Xbox pad).\n\n"
    "[gamepad1]\na = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\nleft = dpleft\n"
    "right = dpright\ndeadzone = 16000\nanalog = true\n\n"
    "[gamepad2]\na = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\nleft = dpleft\n"
    "right = dpright\ndeadzone = 16000\nanalog = true\n\n";

// Button numbers do not follow the order of keys in a new file: up is 0, a is 4, b is 5, start is
// 6 and select is 7. Players count from 0, so [player3] is player 2.
TEST(NesBinds, ANewFileNamesTwoPlayersAndAHandAddedThirdLoads) {
    const fs::path path = launcher_test::scratch("nes_new") / "keybinds.ini";
    rui_nes_binds_init(path.c_str());
    EXPECT_EQ(read(path), kNewFile);
    EXPECT_EQ(rui_nes_binds_get(path.c_str(), 2, 0), 0);
    // The added section tries what a hand edit may contain: an indented upper-case key with blanks
    // around its value, no blanks at the equals sign, the short names lshift and esc, and a name
    // that means no key.
    write(path, read(path) + "[player3]\n  UP = K  \nselect=lshift\nstart = esc\nb = nonsense\n");
    rui_nes_binds_init(path.c_str());
    // 14 is the scancode of K. Further down, nonsense reads as 0, the same answer as for a player
    // with no section.
    EXPECT_EQ(rui_nes_binds_get(path.c_str(), 2, 0), 14);
    EXPECT_EQ(rui_nes_binds_get(path.c_str(), 2, 7), 225);
    EXPECT_EQ(rui_nes_binds_get(path.c_str(), 2, 6), 41);
    EXPECT_EQ(rui_nes_binds_get(path.c_str(), 2, 5), 0);
    EXPECT_EQ(rui_nes_binds_get(path.c_str(), 0, 7), 49);  // Backslash
    EXPECT_EQ(rui_nes_binds_get(path.c_str(), 4, 0), 0);
}

// Yes, TRUE, on and 1 read as on, and the whole word must match: yess is off. A key missing from
// the section is on, as the crosshair in the third case shows.
TEST(NesBinds, ZapperValues) {
    const struct {
        const char *lines;
        int mouse, crosshair;
    } cases[] = {
        {"mouse = Yes\ncrosshair = TRUE\n", 1, 1}, {"mouse = on\ncrosshair = 0\n", 0, 0},
        {"MOUSE = 1\n", 1, 1},                     {"mouse = yess\n", 0, 1},
    };
    const fs::path dir = launcher_test::scratch("nes_zapper");
    int n = 0;
    for (const auto &c : cases) {
        const std::string path = (dir / ("keybinds" + std::to_string(n++) + ".ini")).string();
        write(path, std::string("[zapper]\n") + c.lines);
        rui_nes_binds_init(path.c_str());
        // -1 is neither answer, so an output left unwritten shows.
        int mouse = -1, crosshair = -1;
        rui_nes_zapper_get(path.c_str(), &mouse, &crosshair);
        EXPECT_EQ(mouse, c.mouse) << c.lines;
        EXPECT_EQ(crosshair, c.crosshair) << c.lines;
    }
    const std::string path = (dir / "keybinds0.ini").string();
    // Nonzero means on: 7 is stored as true. The file began with Yes and TRUE and ends with the
    // store's own spelling, and with a full [camera] section it did not have.
    rui_nes_zapper_set(path.c_str(), 0, 7);
    EXPECT_EQ(read(path), "[zapper]\nmouse = false\ncrosshair = true\n\n[camera]\n"
                          "look_up = Keypad 8\nlook_down = Keypad 2\nlook_left = Keypad 4\nlook_right = Keypad 6\n"
                          "roll_left = Keypad 7\nroll_right = Keypad 9\nzoom_in = Keypad +\nzoom_out = Keypad -\n"
                          "sprite_smaller = Keypad 1\nsprite_larger = Keypad 3\nreset = Keypad 5\ntoggle = Keypad 0\n");
}

TEST(NesBinds, OlderFilesGainTheCameraKeysAndEditsKeepTheirLines) {
    const fs::path path = launcher_test::scratch("nes_camera") / "keybinds.ini";
    // Only zoom_in is bound here, so init must keep its Q, scancode 20, and add the other camera
    // keys with their defaults, such as look_up on Keypad 8, scancode 96.
    write(path, "# mine\n[player1]\na = Space\n[camera]\nzoom_in = Q\n");
    rui_nes_binds_init(path.c_str());
    EXPECT_EQ(rui_nes_camera_bind_get(path.c_str(), 6), 20);
    EXPECT_EQ(rui_nes_camera_bind_get(path.c_str(), 0), 96);
    std::string text = read(path);
    // The user's comment and lines stay first and in their order; the added keys follow the last
    // line of their section.
    EXPECT_EQ(text.rfind("# mine\n[player1]\na = Space\n[camera]\nzoom_in = Q\nlook_up = Keypad 8\n", 0), 0u) << text;
    EXPECT_NE(text.find("\ntoggle = Keypad 0\n"), std::string::npos);

    rui_nes_binds_set(path.c_str(), 0, 5, 44);  // b
    rui_nes_binds_set(path.c_str(), 1, 8, 44);  // out of range: nothing
    // Scancode 0 unbinds key 11, toggle; its line stays in the file with None as the value.
    rui_nes_camera_bind_set(path.c_str(), 11, 0);
    text = read(path);
    // b goes to the end of [player1], ahead of [camera], and the refused edit of player 2 adds no
    // section there.
    EXPECT_EQ(text.rfind("# mine\n[player1]\na = Space\nb = Space\n[camera]\n", 0), 0u) << text;
    EXPECT_NE(text.find("\ntoggle = None\n"), std::string::npos);
    rui_nes_binds_reset(path.c_str(), 0);
    rui_nes_camera_bind_reset(path.c_str());
    text = read(path);
    // a and b change where they stand. The keys the file lacked are appended in the order of their
    // button numbers, from up, 0, to select, 7, and not in the order of a new file.
    EXPECT_EQ(text.rfind("# mine\n[player1]\na = Z\nb = X\nup = Up\ndown = Down\nleft = Left\nright = Right\n"
                         "start = Return\nselect = \\\n[camera]\n",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("\ntoggle = Keypad 0\n"), std::string::npos);
}

TEST(NesBinds, AFileThatCannotBeReadIsNeitherCreatedAnewNorChanged) {
    const fs::path path = launcher_test::scratch("nes_unreadable") / "keybinds.ini";
    const std::string text = "[player1]\na = Q\n";
    write(path, text);
    bind_store_test::make_unreadable(path);
    const int outcome = bind_store_test::as_other_user([&] {
        testing::internal::CaptureStderr();
        // On a readable file each of these three calls would write: init the missing [camera]
        // keys, the setters their edits.
        rui_nes_binds_init(path.c_str());
        rui_nes_binds_set(path.c_str(), 0, 5, 4);
        rui_nes_zapper_set(path.c_str(), 0, 0);
        const std::string said = testing::internal::GetCapturedStderr();
        // a reads Z, scancode 29, which is the default and not the Q of the unreadable file; b
        // keeps its edit in memory.
        return rui_nes_binds_get(path.c_str(), 0, 4) == 29 && rui_nes_binds_get(path.c_str(), 0, 5) == 4 &&
               said.find(path.string() + ": cannot be read (Permission denied)") != std::string::npos;
    });
    if (outcome == bind_store_test::kNoOtherUser) GTEST_SKIP() << "cannot change to an unprivileged user";
    EXPECT_EQ(outcome, 0);
    EXPECT_EQ(read(path), text);
}

}  // namespace
