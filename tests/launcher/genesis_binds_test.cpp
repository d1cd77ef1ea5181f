// The Genesis runner's settings.ini as the launcher keeps it.
#include "genesis_binds.h"

#include <gtest/gtest.h>

#include <string>

#include "bind_store_test_util.h"
#include "launcher_test_util.h"

namespace {

namespace fs = std::filesystem;
using launcher_test::read;
using launcher_test::write;

// Checks how Genesis key and pad binds are loaded from settings.ini, looked up and written back.
// The binds are kept per path: a test writes a file, calls init on its path, then uses getters and
// setters that take the same path. Players and buttons count from 0, and a pad bind travels as the
// three numbers of a Pad. The last two tests guard the file itself, once when it cannot be read
// and once when the process dies during a save.
struct Pad {
    int kind, index, sign;
    bool operator==(const Pad &) const = default;
};

// Starts from 9s, which no case expects, so a getter that left an output unset would show up in
// the comparison. The return value must also match the sign output.
Pad pad(const std::string &path, int player, int button) {
    Pad p{9, 9, 9};
    const int sign = rui_genesis_binds_get_pad(path.c_str(), player, button, &p.kind, &p.index, &p.sign);
    EXPECT_EQ(sign, p.sign);
    return p;
}

// The section a reset of player index 1 must write, byte for byte: the keys first, then the pads,
// both in button order from Up (0) to Mode (11).
const char *const kPlayer2 =
    "[input.p2]\n"
    "key.Up = 12\nkey.Down = 14\nkey.Left = 13\nkey.Right = 15\nkey.A = 17\nkey.B = 16\nkey.C = 54\n"
    "key.Start = 229\nkey.X = 24\nkey.Y = 18\nkey.Z = 19\nkey.Mode = 56\n"
    "pad.Up = button:11\npad.Down = button:12\npad.Left = button:13\npad.Right = button:14\npad.A = button:1\n"
    "pad.B = button:0\npad.C = button:2\npad.Start = button:6\npad.X = button:3\npad.Y = button:9\n"
    "pad.Z = button:10\npad.Mode = button:4\n";

// In the expected pads, kind 0 is unbound, 1 a button and 2 an axis. An axis without a sign counts
// as positive, so "axis:3" gives {2, 3, 1}. An unknown word such as "wheel:2" unbinds the pad,
// while a key that is not a number keeps its default of 82.
TEST(GenesisBinds, LoadingLines) {
    const struct {
        const char *file;
        int player, button, key;
        Pad pad;
    } cases[] = {
        {"", 0, 0, 82, {1, 11, 0}},
        {"", 2, 7, 0, {1, 6, 0}},  // players 3 and 4 have no keys
        {"[input.p1]\npad.Up = axis:3:-\nkey.Up=44\n", 0, 0, 44, {2, 3, -1}},
        {"[input.p1]\n  pad.Up\t=  axis:3  \r\n", 0, 0, 82, {2, 3, 1}},
        {"[input.p1]\npad.Up = none\n", 0, 0, 82, {0, 0, 0}},
        {"[input.p1]\npad.Up = wheel:2\n", 0, 0, 82, {0, 0, 0}},
        {"[input.p5]\npad.Up = none\nkey.Up = 44\n[input.p1x]\nkey.Up = 44\n", 0, 0, 82, {1, 11, 0}},
        {"key.Up = 44\n[input.p1]\n# key.Up = 44\nkey.up = 44\nkey.Up = x\npad= button:1\n=\n", 0, 0, 82, {1, 11, 0}},
        {"[input.p4]\nkey.Mode = 42\npad.Mode = button:7\n", 3, 11, 42, {1, 7, 0}},
    };
    const fs::path dir = launcher_test::scratch("genesis_load");
    int n = 0;
    for (const auto &c : cases) {
        const std::string path = (dir / ("settings" + std::to_string(n++) + ".ini")).string();
        // The cases with empty text get no file at all, so they test the defaults; the last check
        // of the loop shows that init did not create one.
        if (*c.file) write(path, c.file);
        rui_genesis_binds_init(path.c_str());
        EXPECT_EQ(rui_genesis_binds_get_key(path.c_str(), c.player, c.button), c.key) << c.file;
        EXPECT_EQ(pad(path, c.player, c.button), c.pad) << c.file;
        EXPECT_EQ(fs::exists(path), *c.file != '\0');
    }
    // Player 4 and button 12 are each one past the end; the getters answer with zeros and still
    // fill all three outputs.
    const std::string path = (dir / "settings0.ini").string();
    EXPECT_EQ(rui_genesis_binds_get_key(path.c_str(), 4, 0), 0);
    EXPECT_EQ(pad(path, 0, 12), (Pad{0, 0, 0}));
}

TEST(GenesisBinds, RewritingAPlayerKeepsEveryOtherLine) {
    const std::string path = (launcher_test::scratch("genesis_write") / "settings.ini").string();
    const std::string mine = "[video]\nscale = 2\n[input.p1]\nkey.Up = 44\n";
    write(path, mine);
    rui_genesis_binds_init(path.c_str());
    // Player index 1 has no section yet, so one is appended after a blank line. Player 1's short
    // section must not be filled up with defaults on the way.
    rui_genesis_binds_reset(path.c_str(), 1);
    EXPECT_EQ(read(path), mine + "\n" + kPlayer2);

    // Player 1's own section: matching lines replaced in place, the rest after
    // the section's last line, and the next section untouched.
    write(path, "[input.p1]\n  key.Up=44\n\n[input.p2]\nkey.Up = 1\n");
    rui_genesis_binds_init(path.c_str());
    // These three calls cover how values are written: sign 0 becomes "+", -7 becomes "-", and the
    // unknown kind 3 becomes "none".
    rui_genesis_binds_set_pad(path.c_str(), 0, 0, 2, 5, 0);
    rui_genesis_binds_set_pad(path.c_str(), 0, 1, 2, 1, -7);
    rui_genesis_binds_set_pad(path.c_str(), 0, 2, 3, 1, 1);
    rui_genesis_binds_set_key(path.c_str(), 0, 12, 1);  // out of range: nothing
    const std::string text = read(path);
    EXPECT_EQ(text.rfind("[input.p1]\nkey.Up = 44\nkey.Down = 81\n", 0), 0u) << text;
    EXPECT_NE(text.find("\npad.Up = axis:5:+\npad.Down = axis:1:-\npad.Left = none\npad.Right = button:14\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("pad.Mode = button:4\n\n[input.p2]\nkey.Up = 1\n"), std::string::npos) << text;
    // Loads again from the file, so the next checks see what was saved: the -7 comes back as -1.
    rui_genesis_binds_init(path.c_str());
    EXPECT_EQ(pad(path, 0, 1), (Pad{2, 1, -1}));
    EXPECT_EQ(rui_genesis_binds_get_key(path.c_str(), 1, 0), 1);
}

TEST(GenesisBinds, AFileThatCannotBeReadIsNeverReplaced) {
    const fs::path path = launcher_test::scratch("genesis_unreadable") / "settings.ini";
    const std::string text = "[input.p1]\nkey.Up = 44\n";
    write(path, text);
    bind_store_test::make_unreadable(path);
    const int outcome = bind_store_test::as_other_user([&] {
        testing::internal::CaptureStderr();
        rui_genesis_binds_init(path.c_str());
        rui_genesis_binds_set_key(path.c_str(), 0, 1, 4);
        const std::string said = testing::internal::GetCapturedStderr();
        // The new key still holds in memory although the file was not written.
        return rui_genesis_binds_get_key(path.c_str(), 0, 1) == 4 &&
               said.find(path.string() + ": not written; it cannot be read (Permission denied)") != std::string::npos;
    });
    if (outcome == bind_store_test::kNoOtherUser) GTEST_SKIP() << "cannot change to an unprivileged user";
    EXPECT_EQ(outcome, 0);
    EXPECT_EQ(read(path), text);
}

TEST(GenesisBinds, ASaveKilledPartWayLeavesTheOldOrTheNewFile) {
    const fs::path path = launcher_test::scratch("genesis_killed") / "settings.ini";
    rui_genesis_binds_init(path.c_str());
    rui_genesis_binds_set_key(path.c_str(), 0, 0, 44);
    const std::string old_text = read(path);
    // Each set_key saves at once, so the two texts differ only in 44 against 45 and have the same
    // length.
    rui_genesis_binds_set_key(path.c_str(), 0, 0, 45);
    const std::string new_text = read(path);
    for (unsigned micros : {300u, 1100u, 2900u}) {
        EXPECT_TRUE(bind_store_test::kill_while_saving(
            [&] {
                // Runs until it is killed. The values alternate so that each save changes the
                // file, and the three delays let the kill land at different moments.
                for (int i = 0;; ++i) rui_genesis_binds_set_key(path.c_str(), 0, 0, i % 2 ? 44 : 45);
            },
            micros));
        const std::string now = read(path);
        EXPECT_TRUE(now == old_text || now == new_text) << now.size();
    }
}

}  // namespace
