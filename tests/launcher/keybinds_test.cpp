// The generic two-player key binds in keybinds.ini.
#include "keybinds.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bind_store_test_util.h"
#include "launcher_test_util.h"

namespace {

namespace fs = std::filesystem;
using launcher_test::read;
using launcher_test::write;

// Checks the key binds of two players: the text written on a first start, the parsing of
// keybinds.ini, the pad word built from held keys, and the file's survival of failed or
// interrupted saves. The binds are shared by the whole process, so most tests first put both
// players back to the defaults. Init then loads or writes the file, setters change the binds in
// memory and save writes them out. The array here holds the default scancodes in row order, from a
// to r3, with 0 for unbound.
const int kDefaults[16] = {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0};

// Binds set by an earlier test would otherwise carry over, since the module keeps them between
// calls to init.
void reset_both() {
    lodrenui_keybinds_reset_player(1);
    lodrenui_keybinds_reset_player(2);
}

TEST(Keybinds, FirstStartWritesBothPlayersInTheFolderOfThePath) {
    reset_both();
    const fs::path dir = launcher_test::scratch("kb_first");
    testing::internal::CaptureStdout();
    // Only the folder of this path is used: keybinds.ini is placed beside the settings.ini named
    // here, which does not exist.
    lodrenui_keybinds_init((dir / "settings.ini").c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Wrote " + (dir / "keybinds.ini").string() + "\n");
    const std::string text = read(dir / "keybinds.ini");
    EXPECT_EQ(text.substr(0, 22), "# Controller Keybinds\n");
    EXPECT_NE(text.find("Use \"None\" to leave a button unbound.\n"), std::string::npos);
    // One text serves for both players, because they start with the same binds.
    const std::string section =
        "a       = X\nb       = Z\nx       = S\ny       = A\nl       = C\nr       = V\nstart   = Return\n"
        "select  = Right Shift\nup      = Up\ndown    = Down\nleft    = Left\nright   = Right\nl2      = Q\n"
        "r2      = E\nl3      = None\nr3      = None\n\n";
    // Compares from the first section to the end of the file, so anything extra after player 2
    // would fail. The +2 skips the two line breaks of the match.
    EXPECT_EQ(text.substr(text.find("\n\n[player1]") + 2), "[player1]\n" + section + "[player2]\n" + section);
    testing::internal::CaptureStdout();
    // The second start finds the file, so it reports a load and must leave every byte as it was.
    lodrenui_keybinds_init((dir / "settings.ini").c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Loaded " + (dir / "keybinds.ini").string() + "\n");
    // The table counts players from 0, so [1] is player 2, while the button calls below take 1 and
    // 2.
    for (int row = 0; row < 16; ++row) EXPECT_EQ(lodrenui_keybinds_get()[1][row], kDefaults[row]) << row;
    EXPECT_EQ(read(dir / "keybinds.ini"), text);
}

TEST(Keybinds, ReadsExactSectionsAndTheShortAliasList) {
    reset_both();
    const fs::path dir = launcher_test::scratch("kb_read");
    write(dir / "keybinds.ini",
          "[Player1]\na = Q\n[player1]\nstart = Enter\nb = lalt\nx = ralt\ny = none\nl = mouse1\nr = rshift\n"
          "SELECT = esc\nup =\n[player2]\na = Space\n");
    testing::internal::CaptureStdout();
    lodrenui_keybinds_init((dir / "x").c_str());
    testing::internal::GetCapturedStdout();
    // Section names are case-sensitive, so "[Player1]" is skipped and a keeps 27, but button names
    // are not: "SELECT = esc" gives 41. The names lalt, ralt and mouse1 and the empty value all
    // end as 0 rather than the default.
    const int player1[16] = {27, 0, 0, 0, 0, 229, 40, 41, 0, 81, 80, 79, 20, 8, 0, 0};
    for (int row = 0; row < 16; ++row) EXPECT_EQ(lodrenui_keybinds_get_button(1, row), player1[row]) << row;
    EXPECT_EQ(lodrenui_keybinds_get_button(2, 0), 44);
    EXPECT_EQ(lodrenui_keybinds_get_button(3, 0), 27);  // any player but 2 is player 1
    lodrenui_keybinds_set_button(3, 14, 30);
    EXPECT_EQ(lodrenui_keybinds_get_button(1, 14), 30);
    // Row 16 is one past the last button: the write is ignored and the read gives 0.
    lodrenui_keybinds_set_button(1, 16, 30);
    EXPECT_EQ(lodrenui_keybinds_get_button(1, 16), 0);
    EXPECT_STREQ(lodrenui_keybinds_button_name(15), "r3");
    EXPECT_STREQ(lodrenui_keybinds_button_name(16), "?");
    EXPECT_EQ(lodrenui_keybinds_button_count(), 16);
}

TEST(Keybinds, PadWordOfHeldKeys) {
    reset_both();
    uint8_t keys[512] = {};
    EXPECT_EQ(lodrenui_keybinds_read_player(nullptr, 1), 0);
    EXPECT_EQ(lodrenui_keybinds_read_player(keys, 1), 0);
    keys[29] = 1;  // Z: B
    keys[25] = 1;  // V: R
    // b is bit 0 and r is bit 11, so 0x001 and 0x800 together make 0x801.
    EXPECT_EQ(lodrenui_keybinds_read_player(keys, 1), 0x801);
    // Holds every key, including index 0 and the keys of l2 and r2. The word still stops at 0xFFF,
    // so those two add no bit.
    for (auto &key : keys) key = 1;
    EXPECT_EQ(lodrenui_keybinds_read_player(keys, 1), 0xFFF);
    lodrenui_keybinds_set_button(2, 3, 0);  // an unbound Y never shows
    // y is bit 0x400, which leaves 0xBFF. Scancode 0 means unbound and must not be looked up,
    // although keys[0] is held here.
    EXPECT_EQ(lodrenui_keybinds_read_player(keys, 2), 0xBFF);
    // 600 lies beyond the 512 entries of the key array, so it has to count as not held instead of
    // being read.
    lodrenui_keybinds_set_button(2, 3, 600);
    EXPECT_EQ(lodrenui_keybinds_read_player(keys, 2), 0xBFF);
}

TEST(Keybinds, AFileThatCannotBeReadIsNeverReplaced) {
    const fs::path path = launcher_test::scratch("kb_unreadable") / "keybinds.ini";
    const std::string text = "[player1]\na = Q\n";
    write(path, text);
    bind_store_test::make_unreadable(path);
    const int outcome = bind_store_test::as_other_user([&] {
        testing::internal::CaptureStderr();
        lodrenui_keybinds_init(path.c_str());
        lodrenui_keybinds_set_button(1, 0, 4);
        lodrenui_keybinds_save();
        const std::string said = testing::internal::GetCapturedStderr();
        // Looks for the reason in the message; that the save left the file alone is checked below,
        // after the other user's run.
        return said.find(path.string() + ": cannot be read (Permission denied)") != std::string::npos;
    });
    if (outcome == bind_store_test::kNoOtherUser) GTEST_SKIP() << "cannot change to an unprivileged user";
    EXPECT_EQ(outcome, 0);
    EXPECT_EQ(read(path), text);
}

TEST(Keybinds, ASaveKilledPartWayLeavesTheOldOrTheNewFile) {
    reset_both();
    const fs::path path = launcher_test::scratch("kb_killed") / "keybinds.ini";
    testing::internal::CaptureStdout();
    lodrenui_keybinds_init(path.c_str());
    const std::string a = read(path);
    lodrenui_keybinds_set_button(1, 0, 4);
    lodrenui_keybinds_save();
    // Ends the capture before the saving loop starts, dropping the messages of init and save.
    testing::internal::GetCapturedStdout();
    const std::string b = read(path);
    for (unsigned micros : {300u, 1100u, 2900u}) {
        EXPECT_TRUE(bind_store_test::kill_while_saving(
            [&] {
                // Its messages go nowhere; a closed stream would make the
                // message after the first save throw and end the loop early.
                if (!std::freopen("/dev/null", "w", stdout)) std::_Exit(2);
                // Has no end of its own and stops only when killed. It switches row 0 between A
                // (4) and X (27), the only difference between the two accepted texts.
                for (int i = 0;; ++i) {
                    lodrenui_keybinds_set_button(1, 0, i % 2 ? 4 : 27);
                    lodrenui_keybinds_save();
                }
            },
            micros));
        const std::string now = read(path);
        EXPECT_TRUE(now == a || now == b) << now;
    }
}

}  // namespace
