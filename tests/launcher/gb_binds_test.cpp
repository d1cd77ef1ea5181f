// The Game Boy runner's keyboard lines in runtime_prefs.ini.
#include "gb_binds.h"

#include <gtest/gtest.h>

#include <string>

#include "bind_store_test_util.h"
#include "launcher_test_util.h"

namespace {

namespace fs = std::filesystem;
using launcher_test::read;
using launcher_test::write;

constexpr int kStart = 6, kSelect = 7, kA = 4, kB = 5, kReturn = 40;

TEST(GbBinds, LoadingAndDuplicates) {
    const struct {
        const char *file;
        int action, slot, key;
        int other_action, other_slot, other_key;
    } cases[] = {
        {"", kStart, 0, kReturn, kSelect, 1, 229},
        {"keyboard.select.0=key:40\n", kSelect, 0, kReturn, kStart, 0, 0},     // the user's choice wins
        {"keyboard.a.0=key:44\nkeyboard.b.0=key:44\n", kA, 0, 44, kB, 0, 0},   // the first user choice
        {"  keyboard.up.1 \t= none\n", 0, 1, 0, 0, 0, 82},
        {"# keyboard.up.0=key:4\n;keyboard.up.0=key:4\nkeyboard.up.0=key:x\nkeyboard.up.0=4\n", 0, 0, 82, 2, 1, 4},
        {"[any]\nkeyboard.up.0=key:4\n", 0, 0, 4, 2, 1, 0},  // sections do not count; left's W A moves
        {"keyboard.up.0=key:600\nkeyboard.UP.0=key:5\n", 0, 0, 82, 0, 1, 26},
    };
    const fs::path dir = launcher_test::scratch("gb_load");
    int n = 0;
    for (const auto &c : cases) {
        const std::string path = (dir / ("prefs" + std::to_string(n++) + ".ini")).string();
        if (*c.file) write(path, c.file);
        rui_gb_binds_init(path.c_str());
        EXPECT_EQ(rui_gb_binds_get_slot(path.c_str(), c.action, c.slot), c.key) << c.file;
        EXPECT_EQ(rui_gb_binds_get_slot(path.c_str(), c.other_action, c.other_slot), c.other_key) << c.file;
    }
}

TEST(GbBinds, SettingAKeyTakesItFromEveryOtherSlot) {
    const std::string path = (launcher_test::scratch("gb_set") / "runtime_prefs.ini").string();
    write(path, "volume=3\n  keyboard.up.0 = key:82\n");
    rui_gb_binds_init(path.c_str());
    rui_gb_binds_set_slot(path.c_str(), kStart, 1, 22);  // S, held by down's secondary
    EXPECT_EQ(rui_gb_binds_get_slot(path.c_str(), 1, 1), 0);
    EXPECT_EQ(rui_gb_binds_get_slot(path.c_str(), kStart, 1), 22);
    rui_gb_binds_set(path.c_str(), kA, 82);  // up's primary
    EXPECT_EQ(rui_gb_binds_get(path.c_str(), 0), 0);
    EXPECT_EQ(rui_gb_binds_get(path.c_str(), kA), 82);
    rui_gb_binds_set_slot(path.c_str(), kA, 1, 512);  // beyond the keys: nothing
    rui_gb_binds_set_slot(path.c_str(), 8, 0, 4);
    EXPECT_EQ(read(path),
              "volume=3\nkeyboard.up.0=none\n"
              "keyboard.up.1=key:26\nkeyboard.down.0=key:81\nkeyboard.down.1=none\nkeyboard.left.0=key:80\n"
              "keyboard.left.1=key:4\nkeyboard.right.0=key:79\nkeyboard.right.1=key:7\nkeyboard.a.0=key:82\n"
              "keyboard.a.1=key:13\nkeyboard.b.0=key:27\nkeyboard.b.1=key:14\nkeyboard.start.0=key:40\n"
              "keyboard.start.1=key:22\nkeyboard.select.0=key:42\nkeyboard.select.1=key:229\n");
    rui_gb_binds_init(path.c_str());
    EXPECT_EQ(rui_gb_binds_get(path.c_str(), kA), 82);
    EXPECT_EQ(rui_gb_binds_get(path.c_str(), 0), 0);
    rui_gb_binds_reset(path.c_str());
    EXPECT_NE(read(path).find("keyboard.up.0=key:82\n"), std::string::npos);
}

TEST(GbBinds, AFileThatCannotBeReadIsNeverReplaced) {
    const fs::path path = launcher_test::scratch("gb_unreadable") / "runtime_prefs.ini";
    const std::string text = "keyboard.up.0=key:4\n";
    write(path, text);
    bind_store_test::make_unreadable(path);
    const int outcome = bind_store_test::as_other_user([&] {
        testing::internal::CaptureStderr();
        rui_gb_binds_init(path.c_str());
        rui_gb_binds_set(path.c_str(), 0, 5);
        const std::string said = testing::internal::GetCapturedStderr();
        return rui_gb_binds_get(path.c_str(), 0) == 5 &&
               said.find(path.string() + ": not written; it cannot be read (Permission denied)") != std::string::npos;
    });
    if (outcome == bind_store_test::kNoOtherUser) GTEST_SKIP() << "cannot change to an unprivileged user";
    EXPECT_EQ(outcome, 0);
    EXPECT_EQ(read(path), text);
}

TEST(GbBinds, ASaveKilledPartWayLeavesTheOldOrTheNewFile) {
    const fs::path path = launcher_test::scratch("gb_killed") / "runtime_prefs.ini";
    rui_gb_binds_init(path.c_str());
    rui_gb_binds_set(path.c_str(), 0, 50);
    const std::string old_text = read(path);
    rui_gb_binds_set(path.c_str(), 0, 51);
    const std::string new_text = read(path);
    for (unsigned micros : {300u, 1100u, 2900u}) {
        EXPECT_TRUE(bind_store_test::kill_while_saving(
            [&] {
                for (int i = 0;; ++i) rui_gb_binds_set(path.c_str(), 0, i % 2 ? 50 : 51);
            },
            micros));
        const std::string now = read(path);
        EXPECT_TRUE(now == old_text || now == new_text) << now.size();
    }
}

}  // namespace
