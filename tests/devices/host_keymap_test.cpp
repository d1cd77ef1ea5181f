/*
 * Pins down which keys the host hotkey actions answer to, first with the built-in binds and then
 * with binds read from a [KeyMap] section. A test writes config.ini into its own folder, loads it
 * with standard error captured, and then queries the action by key event, by keycode, by held-key
 * array or by label. The binds and the memory of problems already reported live in process-wide
 * state, so a load affects every later query until another load replaces it. That is why the
 * fixture resets before a test and loads a null path after it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bind_test_util.h"

namespace {

namespace fs = std::filesystem;

// Left and right modifiers have separate bits, but a bind written with one side is expected to
// accept the other. NUM is a lock state rather than a held modifier, so it must never decide a
// match.
constexpr s32 LSHIFT = 0x0001, RSHIFT = 0x0002, LCTRL = 0x0040, RCTRL = 0x0080, LALT = 0x0100, NUM = 0x1000;
// Keycodes of character keys are the character itself in lower case: K_F is 0x66, 'f'.
constexpr s32 K_RETURN = 13, K_TAB = 9, K_F = 0x66, K_M = 0x6D, K_L = 0x6C, K_Q = 0x71;
// A key without a character has its scancode with bit 30 set as keycode: F1 is scancode 58, 0x3A,
// which gives 0x4000003A.
constexpr s32 K_F1 = 0x4000003A, K_F5 = 0x4000003E;

// The F-key codes are consecutive up to F12, so f_key(5) is 0x4000003A + 4 = 0x4000003E, the same
// as K_F5. Numbers past 12 must not be passed, as F13 does not follow F12.
s32 f_key(int n) { return K_F1 + (n - 1); }  // F1..F12

class HostKeymap : public testing::Test {
protected:
    // The folder takes the name of the running test, so a config.ini written by one test is not
    // found by another.
    void SetUp() override {
        bind_test_reset_tables();
        dir_ = bind_test_folder(std::string("keymap_") + testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    // The null path drops the binds and the remembered problems, which would otherwise reach the
    // next test in the process.
    void TearDown() override { host_keymap_load(nullptr); }

    // Returns what the load printed on standard error. The capture starts after the file is
    // written, so the text belongs to the load alone.
    std::string load(const std::string &text) {
        const fs::path path = dir_ / "config.ini";
        bind_test_write(path, text);
        testing::internal::CaptureStderr();
        host_keymap_load(path.c_str());
        return testing::internal::GetCapturedStderr();
    }

    // The result is copied into a string before the local buffer goes out of scope.
    std::string label(int action) {
        char buffer[64];
        return host_keymap_label(action, buffer, sizeof buffer);
    }

    fs::path dir_;
};

TEST_F(HostKeymap, DefaultsWithoutAFile) {
    struct Case {
        int action;
        s32 key;
        s32 scancode;
        s32 mods;
    };
    // An action may hold several binds, hence two rows for fullscreen and two for the launcher.
    // Keycode and scancode are given separately because the loop below tests them apart.
    const Case cases[] = {
        {HOST_KEY_FULLSCREEN, K_RETURN, 40, LALT},
        {HOST_KEY_FULLSCREEN, K_F, 9, RCTRL},
        {HOST_KEY_TURBO, K_TAB, 43, 0},
        {HOST_KEY_VOLUME_UP, 0x40000057, 87, 0},
        {HOST_KEY_VOLUME_DOWN, 0x40000056, 86, 0},
        {HOST_KEY_DISPLAY_PERF, K_F, 9, 0},
        {HOST_KEY_REWIND, f_key(8), 65, 0},
        {HOST_KEY_SAVESTATE_MENU, f_key(7), 64, 0},
        {HOST_KEY_SCANLINES, f_key(6), 63, 0},
        {HOST_KEY_TURBO_TOGGLE, f_key(9), 66, 0},
        {HOST_KEY_CAPTURE_MARK, K_M, 16, LCTRL},
        {HOST_KEY_OPEN_LAUNCHER, K_L, 15, LCTRL},
        {HOST_KEY_OPEN_LAUNCHER, f_key(10), 67, 0},
        {HOST_KEY_QUICK_SAVE, K_F5, 62, 0},
        {HOST_KEY_QUICK_LOAD, K_F5, 62, RSHIFT},
        {HOST_KEY_ANALOG_MODE, f_key(3), 60, 0},
    };
    // No config.ini beside the program; the test's own folder has none either.
    load_host_keymap(bind_test_argv0(dir_).c_str());
    for (const Case &c : cases) {
        EXPECT_EQ(host_keymap_match_event(c.action, c.key, c.scancode, c.mods), 1) << c.action;
        // Key 0 leaves the scancode as the sole way to match, and the added NUM bit must not spoil
        // it.
        EXPECT_EQ(host_keymap_match_event(c.action, 0, c.scancode, c.mods | NUM), 1) << c.action;  // by scancode
        EXPECT_EQ(host_keymap_match(c.action, c.key, c.mods), 1) << c.action;
    }
    // Modifiers are compared exactly, which is what lets quick save and quick load share F5: bare
    // F5 must not load, and Shift+F5 must not save.
    EXPECT_EQ(host_keymap_match_event(HOST_KEY_QUICK_LOAD, K_F5, 62, 0), 0);
    EXPECT_EQ(host_keymap_match_event(HOST_KEY_QUICK_SAVE, K_F5, 62, LSHIFT), 0);
    EXPECT_EQ(host_keymap_match_event(HOST_KEY_DISPLAY_PERF, K_F, 9, LCTRL), 0);
    EXPECT_EQ(host_keymap_match_event(HOST_KEY_CAPTURE_MARK, K_M, 16, RCTRL), 1);
    EXPECT_EQ(host_keymap_match_event(HOST_KEY_CAPTURE_MARK, K_M, 16, LCTRL | LSHIFT), 0);
    // Action numbers outside the table match nothing, at either end.
    EXPECT_EQ(host_keymap_match_event(HOST_KEY_ACTION_COUNT, K_TAB, 43, 0), 0);
    EXPECT_EQ(host_keymap_match_event(-1, K_TAB, 43, 0), 0);
    // Key 0 means no key, so it must not match even an action that has free bind places.
    EXPECT_EQ(host_keymap_match(HOST_KEY_TURBO, 0, 0), 0);

    // The array is indexed by scancode, and 65 is F8, the default rewind key. The modifier rules
    // are those of the event match: NUM is ignored, a held Alt blocks the bind.
    bool state[512] = {};
    state[65] = true;
    EXPECT_EQ(host_keymap_down(HOST_KEY_REWIND, state, NUM), 1);
    EXPECT_EQ(host_keymap_down(HOST_KEY_REWIND, state, LALT), 0);
    EXPECT_EQ(host_keymap_down(HOST_KEY_SAVESTATE_MENU, state, 0), 0);
    EXPECT_EQ(host_keymap_down(HOST_KEY_REWIND, nullptr, 0), 0);
    EXPECT_EQ(host_keymap_down(14, state, 0), 0);
}

TEST_F(HostKeymap, KeyMapLines) {
    struct Case {
        const char *text;
        int action;
        std::vector<std::vector<s32>> fires;  // {key, scancode, mods}
        // Often holds the default key of the action, which shows that a configured line replaces
        // the defaults instead of adding to them.
        std::vector<std::vector<s32>> silent;
        const char *errors;
    };
    // A line's list holds at most four binds: of F1, F2, F3, F4, F11 the fifth stays silent. An
    // unknown name is reported and skipped while the names after it still count, but None,
    // (unbound) and an empty value give no message. When a name is repeated, the last line wins,
    // whatever its letter case. Lines outside [KeyMap] leave the defaults in place, and "[Key
    // Map]" with a blank is a different section.
    const Case cases[] = {
        {"[KeyMap]\nQuickSave = None\n", HOST_KEY_QUICK_SAVE, {}, {{K_F5, 62, 0}}, ""},
        {"[keymap]\nFullscreen = ctrl+alt+return\n",
         HOST_KEY_FULLSCREEN,
         {{K_RETURN, 40, RCTRL | LALT}},
         {{K_RETURN, 40, LALT}, {K_F, 9, LCTRL}},
         ""},
        {"[KeyMap]\nTurboToggle = F1, F2, F3, F4, F11\n",
         HOST_KEY_TURBO_TOGGLE,
         {{f_key(1), 58, 0}, {f_key(4), 61, 0}},
         {{0x40000044, 68, 0}, {f_key(9), 66, 0}},
         ""},
        {"[KeyMap]\nTurbo = Bogus\n", HOST_KEY_TURBO, {}, {{K_TAB, 43, 0}}, "host_keymap: unknown key 'Bogus'\n"},
        {"[KeyMap]\nTurbo = Bogus, shift+ALT+Q\n",
         HOST_KEY_TURBO,
         {{K_Q, 20, LSHIFT | LALT}},
         {{K_TAB, 43, 0}},
         "host_keymap: unknown key 'Bogus'\n"},
        {"[KeyMap]\nRewind = F1\nrewind = F2\n", HOST_KEY_REWIND, {{f_key(2), 59, 0}}, {{f_key(1), 58, 0}}, ""},
        {"[KeyMap]\nRewind = None\nRewind = F2\n", HOST_KEY_REWIND, {{f_key(2), 59, 0}}, {{f_key(8), 65, 0}}, ""},
        {"[KeyMap]\n[Other]\nRewind = F1\n", HOST_KEY_REWIND, {{f_key(8), 65, 0}}, {{f_key(1), 58, 0}}, ""},
        {"[Key Map]\nRewind = F1\n", HOST_KEY_REWIND, {{f_key(8), 65, 0}}, {{f_key(1), 58, 0}}, ""},
        {"Rewind = F1\n", HOST_KEY_REWIND, {{f_key(8), 65, 0}}, {{f_key(1), 58, 0}}, ""},
        {"\t [KEYMAP]\r\n\t Rewind\t=  (unbound) , F1 \r\n; Rewind = F2\r\n",
         HOST_KEY_REWIND,
         {{f_key(1), 58, 0}},
         {{f_key(2), 59, 0}},
         ""},
        {"[KeyMap]\nQuickSave\nOther = F1\nQuickSave = \n", HOST_KEY_QUICK_SAVE, {}, {{K_F5, 62, 0}}, ""},
    };
    for (const Case &c : cases) {
        host_keymap_load(nullptr);  // each case is a first read of its file
        EXPECT_EQ(load(c.text), c.errors) << c.text;
        for (const auto &e : c.fires) EXPECT_EQ(host_keymap_match_event(c.action, e[0], e[1], e[2]), 1) << c.text;
        for (const auto &e : c.silent) EXPECT_EQ(host_keymap_match_event(c.action, e[0], e[1], e[2]), 0) << c.text;
    }
}

// The launcher reads the file, then the session reads it again: an unknown
// key is said once while the file holds it, wherever its line moves (a
// launcher edit rewrites the file), and again once it was gone and is back.
TEST_F(HostKeymap, AProblemIsSaidOnceWhileTheFileHoldsIt) {
    const std::string text = "[KeyMap]\nTurbo = Bogus\n";
    EXPECT_EQ(load(text), "host_keymap: unknown key 'Bogus'\n");
    EXPECT_EQ(load(text), "") << "read again unchanged";
    EXPECT_EQ(host_keymap_match_event(HOST_KEY_TURBO, K_TAB, 43, 0), 0) << "and read all the same: Turbo is unbound";
    EXPECT_EQ(load("[KeyMap]\nRewind = F1\nTurbo = Bogus\n"), "") << "the same problem on another line";
    EXPECT_EQ(load("[KeyMap]\nTurbo = Bogus\nRewind = Nope\n"), "host_keymap: unknown key 'Nope'\n")
        << "only the new one";
    // A read without problems empties the memory, so the next load has to report Bogus anew.
    EXPECT_EQ(load("[KeyMap]\nRewind = F1\n"), "");
    EXPECT_EQ(load(text), "host_keymap: unknown key 'Bogus'\n") << "back after a good file";
}

TEST_F(HostKeymap, ConfigBesideTheProgram) {
    // Rewind stands in two sections, and F2 must win because [Video] is not the key map.
    bind_test_write(dir_ / "config.ini", "[Video]\nRewind = F1\n[KeyMap]\nRewind = F2\n");
    load_host_keymap(bind_test_argv0(dir_).c_str());
    EXPECT_EQ(host_keymap_match_event(HOST_KEY_REWIND, f_key(2), 59, 0), 1);
    EXPECT_EQ(host_keymap_match_event(HOST_KEY_REWIND, f_key(8), 65, 0), 0);
    // An empty path means no file: F2 from the previous load is dropped and F8 is back.
    host_keymap_load("");
    EXPECT_EQ(host_keymap_match_event(HOST_KEY_REWIND, f_key(8), 65, 0), 1);

    // A folder in its place is the file, refused by name: the defaults stand.
    fs::remove(dir_ / "config.ini");
    fs::create_directories(dir_ / "config.ini");
    testing::internal::CaptureStderr();
    load_host_keymap(bind_test_argv0(dir_).c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vexilcast: " + (dir_ / "config.ini").string() + ": not read (is a folder)\n");
    EXPECT_EQ(host_keymap_match_event(HOST_KEY_REWIND, f_key(8), 65, 0), 1);
}

TEST_F(HostKeymap, Labels) {
    // Fullscreen has two default binds, and the label shows the first. The side of the modifier is
    // left out, since either side fires.
    EXPECT_EQ(label(HOST_KEY_FULLSCREEN), "Alt+RETURN");
    EXPECT_EQ(label(HOST_KEY_QUICK_LOAD), "Shift+F5");
    EXPECT_EQ(label(HOST_KEY_VOLUME_UP), "KEYPAD +");
    EXPECT_EQ(label(HOST_KEY_CAPTURE_MARK), "Ctrl+M");
    // These values are characters the file format itself uses: "Turbo = =" must split at the first
    // equals sign, and "[" as a value must not open a section.
    load(
        "[KeyMap]\nFullscreen = ctrl+alt+return\nQuickSave = None\nScanlines = shift+alt+ctrl+/\n"
        "Rewind = '\nTurbo = =\nAnalogMode = [\nOpenLauncher = `\n");
    EXPECT_EQ(label(HOST_KEY_FULLSCREEN), "Ctrl+Alt+RETURN");
    EXPECT_EQ(label(HOST_KEY_QUICK_SAVE), "");
    // Modifiers come out in the fixed order Ctrl, Alt, Shift, although the line has
    // shift+alt+ctrl.
    EXPECT_EQ(label(HOST_KEY_SCANLINES), "Ctrl+Alt+Shift+SLASH");
    EXPECT_EQ(label(HOST_KEY_REWIND), "APOS");
    EXPECT_EQ(label(HOST_KEY_TURBO), "EQUAL");
    EXPECT_EQ(label(HOST_KEY_ANALOG_MODE), "LBRK");
    EXPECT_EQ(label(HOST_KEY_OPEN_LAUNCHER), "GRAVE");
    EXPECT_EQ(label(HOST_KEY_ACTION_COUNT), "");

    // Five bytes hold four characters and the terminator, so "Ctrl+Alt+RETURN" is cut to "Ctrl".
    char small[5];
    EXPECT_STREQ(host_keymap_label(HOST_KEY_FULLSCREEN, small, sizeof small), "Ctrl");
    // Without a buffer the stated size of 8 counts for nothing, and the result is still a valid
    // empty string.
    EXPECT_STREQ(host_keymap_label(HOST_KEY_FULLSCREEN, nullptr, 8), "");
    EXPECT_STREQ(host_keymap_label(HOST_KEY_FULLSCREEN, small, 0), "");
    EXPECT_STREQ(small, "Ctrl");  // a zero size leaves the buffer alone
}

}  // namespace
