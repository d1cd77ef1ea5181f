// The N64 runner's input.cfg as the launcher keeps it, and the binding
// model's N64 pad profiles.
#include "n64_binds.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "bind_store_test_util.h"
#include "launcher_binds.h"
#include "launcher_model.h"
#include "launcher_test_util.h"

namespace {

namespace fs = std::filesystem;
using launcher_test::read;
using launcher_test::write;

// A binding as the getter returns it. Kind 0 with value -1 is an unbound slot; the tokens key,
// button, axis+ and axis- give kinds 1 to 4, and joyaxis- gives 7.
struct Slot {
    int kind, value;
    bool operator==(const Slot &) const = default;
};

// Starts from 99, 99, a pair no case expects, so a getter that wrote nothing would fail the
// comparison.
Slot get(const std::string &path, int device, int input, int slot) {
    Slot s{99, 99};
    rui_n64_binds_get(path.c_str(), device, input, slot, &s.kind, &s.value);
    return s;
}

// Setting slot 0 empties slot 1, which is why the order of lines matters: key:44 in slot 1
// followed by key:4 in slot 0 leaves {1, 4} and {0, -1}. A line that does not match the format
// exactly is skipped, so A keeps its default key 27.
TEST(N64Binds, LoadingLines) {
    const struct {
        const char *file;
        int device, input;
        Slot slot0, slot1;
    } cases[] = {
        {"", 0, 2, {1, 225}, {1, 44}},                                    // defaults
        {"kb.A.1=key:44\nkb.A.0=key:4\n", 0, 0, {1, 4}, {0, -1}},         // slot 1 first: lost
        {"kb.A.0=key:4\nkb.A.1=key:44\n", 0, 0, {1, 4}, {1, 44}},         // after: both hold
        {"kb.A.0 = key:4\nkb.A.0= key:4\n", 0, 0, {1, 27}, {0, -1}},      // blanks around "="
        {"pad.B.0=joyaxis-:3\r\n", 1, 1, {7, 3}, {0, -1}},
        {"pad.Z.1=none\n", 1, 2, {3, 4}, {0, -1}},
        {"# kb.A.0=key:4\nkb.a.0=key:4\nkb.A.2=key:4\nkey.A.0=key:4\nkb.A=key:4\n", 0, 0, {1, 27}, {0, -1}},
        {"kb.A.0=key:\nkb.A.0=keys:4\nkb.A.0=key:4x\nkb.A.0=None\n", 0, 0, {1, 27}, {0, -1}},
        {"kb.C_UP.0=button:3\nkb.START.0=axis+:5\n", 0, 10, {2, 3}, {0, -1}},
        {"kb.START.0=axis+:5\n", 0, 3, {3, 5}, {0, -1}},
    };
    const fs::path dir = launcher_test::scratch("n64_load");
    int n = 0;
    for (const auto &c : cases) {
        const std::string path = (dir / ("input" + std::to_string(n++) + ".cfg")).string();
        // The empty text stands for a first start: no file is made, and the defaults must come
        // from the store alone.
        if (*c.file) write(path, c.file);
        rui_n64_binds_init(path.c_str());
        EXPECT_EQ(get(path, c.device, c.input, 0), c.slot0) << c.file;
        EXPECT_EQ(get(path, c.device, c.input, 1), c.slot1) << c.file;
        EXPECT_EQ(fs::exists(path), *c.file != '\0') << "loading writes nothing";
    }
    const std::string path = (dir / "input0.cfg").string();
    // Devices are 0 and 1 and inputs 0 to 17, so these are the first indexes past each end. The
    // getter still writes an unbound slot there rather than leaving the 99s.
    EXPECT_EQ(get(path, 2, 0, 0), (Slot{0, -1}));
    EXPECT_EQ(get(path, 0, 18, 0), (Slot{0, -1}));
}

TEST(N64Binds, WrittenBackAsLoadedWithUnboundSlotsAsNone) {
    const std::string path = (launcher_test::scratch("n64_write") / "input.cfg").string();
    write(path, "pad.B.0=joyaxis-:3\n");
    rui_n64_binds_init(path.c_str());
    // Has to be stored as none rather than dropped: a missing line would bring the default key 27
    // back at the next load.
    rui_n64_binds_set(path.c_str(), 0, 0, 0, 0, -1);  // the user unbinds A
    rui_n64_binds_set(path.c_str(), 0, 18, 0, 1, 4);  // out of range: nothing
    const std::string text = read(path);
    // rfind from position 0 can match only at the very start, so a result of 0 means the text
    // begins with this.
    EXPECT_EQ(text.rfind("# N64 runner input bindings - managed by the launcher's\n"
                         "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
                         "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
                         "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\n"
                         "kb.A.0=none\nkb.A.1=none\nkb.B.0=key:29\n",
                         0),
              0u)
        << text;
    // Z was not in the file that was loaded; its default keys are written all the same.
    EXPECT_NE(text.find("\nkb.Z.0=key:225\nkb.Z.1=key:44\n"), std::string::npos);
    EXPECT_NE(text.find("\npad.B.0=joyaxis-:3\npad.B.1=none\n"), std::string::npos);
    EXPECT_EQ(text.find(" "), text.find("# N64") + 1);  // no blanks in the binding lines
    rui_n64_binds_init(path.c_str());
    EXPECT_EQ(get(path, 0, 0, 0), (Slot{0, -1}));  // stays unbound
    EXPECT_EQ(get(path, 1, 1, 0), (Slot{7, 3}));

    // Resets the keyboard alone: A gets its default back while the pad's loaded joyaxis- stays.
    rui_n64_binds_reset_device(path.c_str(), 0);
    EXPECT_EQ(get(path, 0, 0, 0), (Slot{1, 27}));
    EXPECT_EQ(get(path, 1, 1, 0), (Slot{7, 3}));
}

// A value beyond the names a kind knows falls back to a general text: button 14 is D-Pad Right, 15
// just Button. An unknown kind such as 8 reads like an unbound slot.
TEST(N64Binds, Labels) {
    const struct {
        int kind, value;
        const char *text;
    } cases[] = {
        {1, 27, "X"},           {1, 500, "Key 500"},       {2, 9, "LB"},        {2, 14, "D-Pad Right"},
        {2, 15, "Button"},      {3, 0, "L-Stick Right"},   {4, 1, "L-Stick Up"}, {4, 5, "RT"},
        {3, 6, "Axis+"},        {4, -1, "Axis-"},          {5, 3, "Btn 3"},     {6, 2, "Axis 2+"},
        {7, 3, "Axis 3-"},      {0, -1, "\u2014"},         {8, 1, "\u2014"},
    };
    for (const auto &c : cases) {
        char label[32];
        rui_n64_binds_label(c.kind, c.value, label, sizeof label);
        EXPECT_STREQ(label, c.text) << c.kind << " " << c.value;
    }
}

TEST(N64Binds, AFileThatCannotBeReadIsNeverReplaced) {
    const fs::path path = launcher_test::scratch("n64_unreadable") / "input.cfg";
    const std::string text = "kb.A.0=key:4\n";
    write(path, text);
    bind_store_test::make_unreadable(path);
    // Runs under another user because file permissions do not stop root from reading. The checks
    // are returned as one bool, and true comes back as outcome 0.
    const int outcome = bind_store_test::as_other_user([&] {
        testing::internal::CaptureStderr();
        rui_n64_binds_init(path.c_str());
        rui_n64_binds_set(path.c_str(), 0, 1, 0, 1, 5);
        const std::string said = testing::internal::GetCapturedStderr();
        // A shows its default 27, not the key:4 of the file that could not be read, while the edit
        // of B holds in memory.
        return get(path, 0, 0, 0) == Slot{1, 27} && get(path, 0, 1, 0) == Slot{1, 5} &&
               said.find(path.string() + ": cannot be read (Permission denied)") != std::string::npos;
    });
    if (outcome == bind_store_test::kNoOtherUser) GTEST_SKIP() << "cannot change to an unprivileged user";
    EXPECT_EQ(outcome, 0);
    EXPECT_EQ(read(path), text);
}

TEST(N64Binds, ASaveKilledPartWayLeavesTheOldOrTheNewFile) {
    const fs::path path = launcher_test::scratch("n64_killed") / "input.cfg";
    rui_n64_binds_init(path.c_str());
    rui_n64_binds_set(path.c_str(), 0, 0, 0, 1, 27);
    const std::string old_text = read(path);
    rui_n64_binds_set(path.c_str(), 0, 0, 0, 1, 44);
    const std::string new_text = read(path);
    for (unsigned micros : {300u, 1100u, 2900u}) {
        EXPECT_TRUE(bind_store_test::kill_while_saving(
            [&] {
                // Has no exit of its own: the kill ends it. Even turns write key 27 and odd ones
                // 44, so a complete file equals old_text or new_text, and a cut or mixed one
                // equals neither.
                for (int i = 0;; ++i) rui_n64_binds_set(path.c_str(), 0, 0, 0, 1, i % 2 ? 44 : 27);
            },
            micros));
        const std::string now = read(path);
        EXPECT_TRUE(now == old_text || now == new_text) << now.size();
    }
}

TEST(N64Binds, DeletingAProfileMovesEveryPlayerOfItToTheKeyboard) {
    const fs::path dir = launcher_test::scratch("n64_delete");
    auto model = std::make_unique<LauncherModel>();
    model->system = &kSystemProfileN64;
    const char *const guid = "03000000de280000ff11000001000000";
    // Players count from 1 and the arrays from 0, so player 5 is index 4. Players 2 and 5 share a
    // pad; player 6 has another and must be left alone.
    for (const int player : {2, 5, 6}) {
        model->settings.input_source[player - 1] = 2;
        std::snprintf(model->settings.pad_device[player - 1], sizeof model->settings.pad_device[0], "%s",
                      player == 6 ? "another" : guid);
    }
    launcher_binds_load(model.get(), (dir / "config.ini").c_str(), (dir / "input.cfg").c_str());
    EXPECT_STREQ(model->key_label[0][0], "X");
    launcher_binds_save_n64_gamepad(model.get(), 2);
    launcher_binds_delete_n64_gamepad(model.get(), 2);
    // Source 2 becomes 1 for both users of the pad, not only for player 2 who was named in the
    // call, and player 5's pad id is cleared.
    EXPECT_EQ(model->settings.input_source[1], 1);
    EXPECT_EQ(model->settings.input_source[4], 1);
    EXPECT_STREQ(model->settings.pad_device[4], "");
    EXPECT_EQ(model->settings.input_source[5], 2);
    EXPECT_STREQ(model->settings.pad_device[5], "another");
}

}  // namespace
