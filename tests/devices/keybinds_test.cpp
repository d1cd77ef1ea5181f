/*
 * Covers the keyboard side of the pads: how keybinds.ini is written, read and complained about,
 * how edits keep a player's binds unique, and how held keys become a pad word and stick positions.
 * The fixture points psx_keybinds_init at a folder of its own; tests then inspect the tables
 * through the getters, or pass an array of held keys, indexed by scancode, to the input functions.
 * Players are numbered 1 to 5 and controls 0 to 23, with 0 as the code for unbound. Binds,
 * suppressed keys, session binds and load problems are process-wide state, so tables are reset
 * around each test and the order of calls inside a test counts.
 */
#include <fcntl.h>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "bind_test_util.h"
#include "child_guard.h"

namespace {

namespace fs = std::filesystem;

// The values are the control indexes the keybind functions take, so the order has to match both
// k_defaults and the order of the lines in the written file.
enum {
    UP,
    DOWN,
    LEFT,
    RIGHT,
    CROSS,
    CIRCLE,
    SQUARE,
    TRIANGLE,
    L1,
    R1,
    L2,
    R2,
    L3,
    R3,
    START,
    SELECT,
    LS_UP,
    LS_DOWN,
    LS_LEFT,
    LS_RIGHT,
    RS_UP,
    RS_DOWN,
    RS_LEFT,
    RS_RIGHT
};

// Name in the file, SDL's name of the default key, default scancode.
struct DefaultBind {
    const char *name;
    const char *key_name;
    u32 code;
};
// The arrow keys serve the d-pad and the left stick at once. Such a double bind is allowed as a
// default, although an edit that sets a key removes its other uses for that player.
const DefaultBind k_defaults[24] = {
    {"up", "Up", 82},     {"down", "Down", 81},    {"left", "Left", 80},    {"right", "Right", 79},
    {"cross", "X", 27},   {"circle", "S", 22},     {"square", "Z", 29},     {"triangle", "A", 4},
    {"l1", "Q", 20},      {"r1", "W", 26},         {"l2", "E", 8},          {"r2", "R", 21},
    {"l3", "T", 23},      {"r3", "Y", 28},         {"start", "Return", 40}, {"select", "Right Shift", 229},
    {"ls_up", "Up", 82},  {"ls_down", "Down", 81}, {"ls_left", "Left", 80}, {"ls_right", "Right", 79},
    {"rs_up", "None", 0}, {"rs_down", "None", 0},  {"rs_left", "None", 0},  {"rs_right", "None", 0},
};

// Must equal the head of a newly written file exactly, including the blank line that ends it.
const char *const k_header =
    "# VexilCast Keyboard Keybinds (keyboard -> DualShock).\n"
    "# Edit values and restart, or rebind live in the launcher's Controls page.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave an input unbound.\n"
    "# Mouse buttons also bind: Mouse1 (left), Mouse2 (middle), Mouse3 (right),\n"
    "# Mouse4/Mouse5 (side); aliases LMB, MMB, RMB.\n"
    "# Each input accepts an optional SECOND binding after a comma - both\n"
    "# assert the input:  cross = X, Mouse1\n"
    "#\n"
    "# Buttons: up/down/left/right, cross/circle/square/triangle, l1/r1/l2/r2,\n"
    "# l3/r3 (stick clicks), start/select. ls_* / rs_* are the left/right\n"
    "# analog-stick DIRECTIONS driven from the keyboard (analog pad modes).\n"
    "#\n"
    "# Every player slot defaults to the same keyboard map. Rebind per slot\n"
    "# for simultaneous multi-keyboard play (route a port to \"Keyboard\").\n"
    "\n";

// The alternates are checked too: no control has one by default, so a leftover from an earlier
// load or edit shows up here.
void expect_defaults(int player) {
    for (int c = 0; c < 24; ++c) {
        EXPECT_EQ(psx_keybinds_get_button(player, c), k_defaults[c].code) << player << " " << k_defaults[c].name;
        EXPECT_EQ(psx_keybinds_get_button_alt(player, c), 0u) << player << " " << k_defaults[c].name;
    }
}

class Keybinds : public testing::Test {
protected:
    void SetUp() override {
        bind_test_reset_tables();
        dir_ = bind_test_folder(testing::UnitTest::GetInstance()->current_test_info()->name());
        argv0_ = bind_test_argv0(dir_);
    }
    // A second reset after the test keeps edits, suppressed keys and session binds away from
    // whatever runs next in the process.
    void TearDown() override { bind_test_reset_tables(); }

    // Writes the text and reads it through the normal start call, which reports on standard
    // output; callers capture that where it matters.
    void load(const std::string &text) {
        bind_test_write(dir_ / "keybinds.ini", text);
        psx_keybinds_init(argv0_.c_str());
    }

    fs::path dir_;
    std::string argv0_;
    // Held keys by scancode, all up at the start of a test.
    bool keys_[512] = {};
};

TEST_F(Keybinds, FirstStartWritesTheDefaultsAndReadsThemBack) {
    testing::internal::CaptureStdout();
    psx_keybinds_init(argv0_.c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string path = (dir_ / "keybinds.ini").string();
    EXPECT_EQ(out, "[Keybinds] Wrote " + path + "\n");

    std::string expected = k_header;
    // The file has five sections of 24 lines, each section closed by a blank line.
    for (int p = 1; p <= 5; ++p) {
        expected += fmt::format("[player{}]\n", p);
        // The name is padded to nine characters: "cross" gets four blanks before " = ".
        for (const DefaultBind &bind : k_defaults) expected += fmt::format("{:<9} = {}\n", bind.name, bind.key_name);
        expected += "\n";
    }
    const std::string written = bind_test_read(path);
    EXPECT_EQ(written, expected);
    EXPECT_NE(written.find("\ncross     = X\n"), std::string::npos);
    EXPECT_NE(written.find("\nrs_up     = None\n"), std::string::npos);

    // Scramble the tables, then read the written file back.
    for (int p = 1; p <= 5; ++p) {
        // Code 4 is A, the default of triangle, so this edit unbinds triangle as well and the read
        // has to bring back more than cross.
        psx_keybinds_set_button(p, CROSS, 4);
        psx_keybinds_set_button_alt(p, UP, 513);
    }
    testing::internal::CaptureStdout();
    psx_keybinds_init(argv0_.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Loaded " + path + "\n");
    for (int p = 1; p <= 5; ++p) expect_defaults(p);
    EXPECT_EQ(bind_test_read(path), expected);  // loading never rewrites an existing file
}

TEST_F(Keybinds, FileTexts) {
    // Names every control of player 3 as None, for the case in which nothing is left bound.
    std::string all_none = "[player3]\n";
    for (const DefaultBind &bind : k_defaults) all_none += std::string(bind.name) + " = None\n";
    struct Check {
        int player;
        int control;
        u32 primary;
        u32 alternate;
    };
    struct Case {
        const char *what;
        std::string text;
        std::vector<Check> checks;
        // What the load names as wrong, a line each, after the file's path.
        std::vector<std::string> problems = {};
    };
    // A player whose controls all end up as None gets the defaults back, while one bound control
    // is enough to keep the section as written. Controls that are not named keep their default.
    // Unlike an edit, reading does not remove duplicates: "square = Q" leaves Q on l1 too. The
    // alternate belongs to its line, so a later "cross = Z" drops Mouse1. Mouse buttons have codes
    // from 513 up, Mouse1 being 513 and Mouse3 515. For "Bogus Key, Nope" just the first name is
    // reported.
    const Case cases[] = {
        {"alternate after a comma", "[player2]\ncross = X, Mouse1\n", {{2, CROSS, 27, 513}, {1, CROSS, 27, 0}}},
        {"a later line without a comma drops the alternate",
         "[player2]\ncross = X, Mouse1\ncross = Z\n",
         {{2, CROSS, 29, 0}}},
        {"all None restores the defaults", all_none, {{3, CROSS, 27, 0}, {3, SELECT, 229, 0}, {3, RS_UP, 0, 0}}},
        {"one bound control keeps the rest",
         "[player4]\nsquare = Q\n",
         {{4, SQUARE, 20, 0}, {4, CROSS, 27, 0}, {4, L1, 20, 0}, {4, TRIANGLE, 4, 0}}},
        {"players 0 and 6 and keys before a header are ignored",
         "cross = Z\n[player0]\ncross = Z\n[player6]\ncircle = Z\n[player12]\nsquare = Q\n",
         {{1, CROSS, 27, 0}, {5, CIRCLE, 22, 0}, {1, SQUARE, 29, 0}},
         {"line 1: cross comes before any [playerN] section; ignored",
          "line 2: section [player0] is not [player1] to [player5]; its lines are ignored",
          "line 4: section [player6] is not [player1] to [player5]; its lines are ignored",
          "line 6: section [player12] is not [player1] to [player5]; its lines are ignored"}},
        {"built-in names",
         "[player1]\ncross = MOUSE3\ncircle = LMB\nsquare = escape\ntriangle = mouse x2, Mouse Left\n",
         {{1, CROSS, 515, 0}, {1, CIRCLE, 513, 0}, {1, SQUARE, 41, 0}, {1, TRIANGLE, 517, 513}}},
        {"an unknown name unbinds", "[player1]\ncross = Bogus Key, Nope\n", {{1, CROSS, 0, 0}, {1, CIRCLE, 22, 0}},
         {"line 2: \"Bogus Key\" is not a key name; cross of player 1 is unbound there"}},
        {"lines that are not binds",
         "[player1]\n\x89PNG garbage\ncrosss = Z\ncircle = Z\n",
         {{1, CIRCLE, 29, 0}, {1, CROSS, 27, 0}},
         {"line 2: \"\x89PNG garbage\" is not a control = key line; ignored",
          "line 3: \"crosss\" is not a pad control; ignored"}},
        {"letter case, blanks and CRLF",
         "  [PLAYER5]  \r\n  CROSS   =   Return  ,  rmb  \r\n; c\r\n# c\r\n",
         {{5, CROSS, 40, 515}}},
        {"an empty primary with an alternate", "[player1]\ncross = , Space\n", {{1, CROSS, 0, 44}}},
        {"a header without its bracket selects no player",
         "[player2]\n[player1\ncross = Z\n",
         {{1, CROSS, 27, 0}, {2, CROSS, 27, 0}},
         {"line 2: section [player1 is not [player1] to [player5]; its lines are ignored"}},
    };
    for (const Case &c : cases) {
        // Starts the case from the defaults, since a check such as player 1's cross being 27 must
        // not depend on the case before.
        bind_test_reset_tables();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        load(c.text);
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        std::string problems;
        // These lines begin with the path alone, without a program name in front.
        for (const std::string &line : c.problems) problems += (dir_ / "keybinds.ini").string() + ": " + line + "\n";
        // Compares the complete text, so a case without listed problems also proves that nothing
        // was found wrong.
        EXPECT_EQ(psx_keybinds_load_problems(), problems) << c.what;
        EXPECT_EQ(err, "") << c.what << ": the reader says nothing itself; its caller says the lines once";
        for (const Check &check : c.checks) {
            EXPECT_EQ(psx_keybinds_get_button(check.player, check.control), check.primary)
                << c.what << ": player " << check.player << " control " << check.control;
            EXPECT_EQ(psx_keybinds_get_button_alt(check.player, check.control), check.alternate)
                << c.what << ": player " << check.player << " control " << check.control;
        }
    }
}

// A file of garbage is said to be one: the first lines named, then a count.
TEST_F(Keybinds, ManyWrongLinesAreCounted) {
    std::string text = "[player1]\n";
    for (int i = 0; i < 12; ++i) text += "junk\n";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    load(text);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    const std::string problems = psx_keybinds_load_problems();
    // Eight lines are named, 2 to 9, and one more line gives the count of the rest: 12 - 8 = 4.
    EXPECT_EQ(std::count(problems.begin(), problems.end(), '\n'), 9) << problems;
    EXPECT_NE(problems.find(": line 9: \"junk\""), std::string::npos) << problems;
    EXPECT_EQ(problems.find(": line 10:"), std::string::npos) << problems;
    EXPECT_NE(problems.find(": 4 more lines are wrong\n"), std::string::npos) << problems;
    load("[player1]\ncross = Z\n");
    EXPECT_STREQ(psx_keybinds_load_problems(), "") << "a good file clears them";
}

// The problems to say are those the read before did not find: the session
// reads the file after the launcher, a reload again; a line that moved is
// not new, a new one is, and one that was fixed and comes back is again.
TEST_F(Keybinds, OnlyNewProblemsAreToBeSaid) {
    const std::string path = (dir_ / "keybinds.ini").string();
    const std::string kross = ": \"Kross\" is not a key name; cross of player 1 is unbound there\n";
    // One capture spans the whole test and is ended on its last line, because a second capture of
    // the same stream must not be started while one is open.
    testing::internal::CaptureStdout();
    load("[player1]\ncross = Kross\n");
    EXPECT_EQ(std::string(psx_keybinds_new_problems()), path + ": line 2" + kross);
    load("[player1]\ncross = Kross\n");
    EXPECT_STREQ(psx_keybinds_new_problems(), "") << "read again unchanged";
    // The two queries differ: the load problems are what the last read found, the new ones leave
    // out what the read before it had found.
    EXPECT_EQ(std::string(psx_keybinds_load_problems()), path + ": line 2" + kross) << "still found";
    load("[player1]\ncircle = S\ncross = Kross\njunk\n");
    EXPECT_EQ(std::string(psx_keybinds_new_problems()),
              path + ": line 4: \"junk\" is not a control = key line; ignored\n");
    // This read finds nothing wrong, which makes the same Kross line new again at the next load.
    load("[player1]\ncross = X\n");
    load("[player1]\ncross = Kross\n");
    EXPECT_EQ(std::string(psx_keybinds_new_problems()), path + ": line 2" + kross) << "back again";
    fs::remove(dir_ / "keybinds.ini");
    // A folder of that name exists but cannot be read as a file, so it gives one message about the
    // whole file instead of messages about lines.
    fs::create_directories(dir_ / "keybinds.ini");
    psx_keybinds_init(argv0_.c_str());
    EXPECT_EQ(std::string(psx_keybinds_new_problems()),
              path + ": keyboard binds not read (is a folder); using the defaults\n");
    // The state tells a file that could not be read from one that merely has wrong lines in it.
    EXPECT_EQ(psx_keybinds_load_state(), -1);
    psx_keybinds_init(argv0_.c_str());
    // The same reason twice in a row is not new, yet the load problems still hold it.
    EXPECT_STREQ(psx_keybinds_new_problems(), "");
    EXPECT_NE(std::string(psx_keybinds_load_problems()), "");
    testing::internal::GetCapturedStdout();
}

TEST_F(Keybinds, SavedAlternatesAndMouseNamesReadBack) {
    psx_keybinds_set_button(2, CROSS, 20);  // Q, taken from l1
    psx_keybinds_set_button_alt(2, CROSS, 514);
    psx_keybinds_set_button(2, RS_LEFT, 44);
    testing::internal::CaptureStdout();
    psx_keybinds_init(argv0_.c_str());  // missing: written from the binds in memory
    // Writes the file a second time, now over an existing one, and the text must still be that of
    // the binds in memory.
    psx_keybinds_save();
    testing::internal::GetCapturedStdout();
    const std::string text = bind_test_read(dir_ / "keybinds.ini");
    EXPECT_NE(text.find("[player2]\nup        = Up\n"), std::string::npos);
    EXPECT_NE(text.find("\ncross     = Q, Mouse2\n"), std::string::npos);
    // L1 lost Q to cross, and the file has to say so: a missing line would give L1 its default on
    // the next read.
    EXPECT_NE(text.find("\nl1        = None\n"), std::string::npos);
    EXPECT_NE(text.find("\nrs_left   = Space\n"), std::string::npos);
    // Puts the tables back to the defaults, so the values checked below can come from nowhere but
    // the file.
    bind_test_reset_tables();
    testing::internal::CaptureStdout();
    psx_keybinds_init(argv0_.c_str());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(psx_keybinds_get_button(2, CROSS), 20u);
    EXPECT_EQ(psx_keybinds_get_button_alt(2, CROSS), 514u);
    // None stays unbound here, because player 2 has other controls that are bound.
    EXPECT_EQ(psx_keybinds_get_button(2, L1), 0u);
    EXPECT_EQ(psx_keybinds_get_button(2, RS_LEFT), 44u);
    expect_defaults(1);
}

TEST_F(Keybinds, EditingRemovesDuplicatesWithinAPlayer) {
    psx_keybinds_set_button_alt(1, CIRCLE, 20);  // Q as circle's alternate, already l1's primary
    EXPECT_EQ(psx_keybinds_get_button(1, L1), 0u);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, CIRCLE), 20u);
    // The removal covers primaries and alternates alike: the edit before took Q from a primary,
    // this one takes it from circle's alternate.
    psx_keybinds_set_button(1, CROSS, 20);  // and now as cross's primary
    EXPECT_EQ(psx_keybinds_get_button(1, CROSS), 20u);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, CIRCLE), 0u);
    // The key goes back to L1, and cross is left unbound instead of getting its former X again.
    psx_keybinds_set_button(1, L1, 20);
    EXPECT_EQ(psx_keybinds_get_button(1, CROSS), 0u);
    EXPECT_EQ(psx_keybinds_get_button(2, L1), 20u);  // other players untouched
    psx_keybinds_set_button(1, CROSS, 0);            // unbinding removes nothing else
    EXPECT_EQ(psx_keybinds_get_button(1, L1), 20u);

    // Out-of-range players and controls change nothing.
    for (const int player : {0, 6, -1}) {
        psx_keybinds_set_button(player, CROSS, 4);
        psx_keybinds_set_button_alt(player, CROSS, 4);
    }
    // Control 24 is one past the last. Code 4 is A, so if a refused edit still ran the removal of
    // duplicates, triangle would lose its key, which the next check would show.
    psx_keybinds_set_button(1, 24, 4);
    psx_keybinds_set_button_alt(1, 24, 4);
    EXPECT_EQ(psx_keybinds_get_button(1, TRIANGLE), 4u);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, CROSS), 0u);
    // Reading outside the range gives 0, the same as unbound, and the names give "?", so a caller
    // gets a printable text in any case.
    EXPECT_EQ(psx_keybinds_get_button(0, CROSS), 0u);
    EXPECT_EQ(psx_keybinds_get_button(1, 24), 0u);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 24), 0u);
    EXPECT_STREQ(psx_keybinds_button_name(24), "?");
    EXPECT_STREQ(psx_keybinds_button_label(-1), "?");
    EXPECT_STREQ(psx_keybinds_button_label(CROSS), "Cross (X)");
    EXPECT_EQ(psx_keybinds_button_count(), 24);

    psx_keybinds_reset_player(1);
    expect_defaults(1);
}

TEST_F(Keybinds, PadWordFromHeldKeys) {
    struct Case {
        std::vector<int> held;
        int word;
    };
    // A pressed button clears its bit, so 0xFFFF is a pad at rest. Cross, circle, start and select
    // are 0x4000 + 0x2000 + 0x0008 + 0x0001 = 0x6009. In the fifth row the cleared bits are 0x8000
    // + 0x1000 + 0x0F00 + 0x0006 = 0x9F06, which leaves 0x60F9.
    const Case cases[] = {
        {{}, 0xFFFF},
        {{27}, 0xFFFF & ~0x4000},                  // X: cross
        {{27, 22, 40, 229}, 0xFFFF & ~0x6009},     // cross, circle, start, select
        {{82, 80}, 0xFFFF & ~0x0090},              // up and left; the stick binds do not reach the word
        {{4, 20, 26, 8, 21, 23, 28, 29}, 0x60F9},  // triangle, shoulders, stick clicks, square
        {{5, 6}, 0xFFFF},                          // unbound keys
    };
    for (const Case &c : cases) {
        bool keys[512] = {};
        for (int k : c.held) keys[k] = true;
        EXPECT_EQ(psx_keybinds_pad_word(keys, 1), c.word) << c.held.size();
    }
    keys_[27] = true;
    // -1 lies outside the range of a pad word, so a bad player or a null array cannot be taken for
    // a pad at rest, 0xFFFF.
    EXPECT_EQ(psx_keybinds_pad_word(keys_, 0), -1);
    EXPECT_EQ(psx_keybinds_pad_word(keys_, 6), -1);
    EXPECT_EQ(psx_keybinds_pad_word(nullptr, 1), -1);
    // X is released and key 5 held instead, so the word can come from circle's alternate alone.
    psx_keybinds_set_button_alt(1, CIRCLE, 5);
    keys_[27] = false;
    keys_[5] = true;
    EXPECT_EQ(psx_keybinds_pad_word(keys_, 1), 0xFFFF & ~0x2000);  // the alternate presses too
    // The edit was made for player 1; for player 2 the same key is bound to nothing.
    EXPECT_EQ(psx_keybinds_pad_word(keys_, 2), 0xFFFF);
}

TEST_F(Keybinds, SticksAndDpad) {
    struct Case {
        std::vector<int> held;
        u8 axes[4];
    };
    // The right stick has no default keys, so the test gives it two.
    psx_keybinds_set_button(1, RS_UP, 12);     // I
    psx_keybinds_set_button(1, RS_RIGHT, 14);  // K
    // The order is left x, left y, right x, right y. 0 is left or up, 0x80 the centre, 255 right
    // or down. Keys 12 and 14 are up and right on the right stick, hence 255 in the third place
    // and 0 in the fourth.
    const Case cases[] = {
        {{}, {0x80, 0x80, 0x80, 0x80}},      {{80}, {0, 0x80, 0x80, 0x80}},
        {{80, 79}, {255, 0x80, 0x80, 0x80}},  // both directions: right wins
        {{82, 81}, {0x80, 255, 0x80, 0x80}},  // down wins
        {{82}, {0x80, 0, 0x80, 0x80}},       {{12, 14}, {0x80, 0x80, 255, 0}},
    };
    for (const Case &c : cases) {
        bool keys[512] = {};
        for (int k : c.held) keys[k] = true;
        u8 axes[4] = {0x80, 0x80, 0x80, 0x80};
        psx_keybinds_sticks(keys, 1, &axes[0], &axes[1], &axes[2], &axes[3]);
        EXPECT_EQ(std::vector<u8>(axes, axes + 4), std::vector<u8>(c.axes, c.axes + 4)) << c.held.size();
    }
    // With key 80 held, a valid call for player 1 would set the first value to 0. It must stay 1,
    // both for player 6 and when the first pointer is null.
    u8 axes[4] = {1, 2, 3, 4};
    keys_[80] = true;
    psx_keybinds_sticks(keys_, 6, &axes[0], &axes[1], &axes[2], &axes[3]);
    psx_keybinds_sticks(keys_, 1, nullptr, &axes[1], &axes[2], &axes[3]);
    EXPECT_EQ(axes[0], 1);
    // Key 80 is left on the d-pad; a bad player or a null array counts as not active.
    EXPECT_EQ(psx_keybinds_dpad_active(keys_, 1), 1);
    EXPECT_EQ(psx_keybinds_dpad_active(keys_, 7), 0);
    EXPECT_EQ(psx_keybinds_dpad_active(nullptr, 1), 0);
    // A face button alone must not count as the d-pad.
    keys_[80] = false;
    keys_[27] = true;
    EXPECT_EQ(psx_keybinds_dpad_active(keys_, 1), 0);
}

TEST_F(Keybinds, SuppressedKeyWaitsForItsRelease) {
    keys_[27] = true;
    // The key is already down at this point, which is the case suppression exists for: a held key
    // must not act until it has been let go and pressed again.
    psx_keybinds_suppress_control(1, 27);
    EXPECT_EQ(psx_keybinds_control_suppressed(1, 27), 1);
    EXPECT_EQ(psx_keybinds_pad_word(keys_, 1), 0xFFFF);            // held, but suppressed
    EXPECT_EQ(psx_keybinds_pad_word(keys_, 1), 0xFFFF);            // still held: still suppressed
    EXPECT_EQ(psx_keybinds_pad_word(keys_, 2), 0xFFFF & ~0x4000);  // another player's flag is its own

    bool masked[512];
    // Copies the held keys for the host's own use and leaves out the suppressed one, although the
    // flag was set for player 1 alone.
    psx_keybinds_host_keys(keys_, masked);
    EXPECT_FALSE(masked[27]);
    // Key 28 is not suppressed and passes through. It stays held below, so r3, bit 0x0004, appears
    // in the pad words that follow.
    keys_[28] = true;
    psx_keybinds_host_keys(keys_, masked);
    EXPECT_TRUE(masked[28]);

    // The flag ends when a pad word is built while the key is up, so the call on the next line is
    // a necessary step and not just a check.
    keys_[27] = false;
    EXPECT_EQ(psx_keybinds_pad_word(keys_, 1), 0xFFFF & ~0x0004);  // released: the flag ends here
    EXPECT_EQ(psx_keybinds_control_suppressed(1, 27), 0);
    keys_[27] = true;
    // Cross and r3 together: 0x4000 + 0x0004.
    EXPECT_EQ(psx_keybinds_pad_word(keys_, 1), 0xFFFF & ~0x4004);

    psx_keybinds_suppress_control(1, 27);
    // Ends the suppression at once, without a release: key 27 is held the whole time.
    psx_keybinds_release_control(1, 27);
    EXPECT_EQ(psx_keybinds_pad_word(keys_, 1), 0xFFFF & ~0x4004);
    // A code above the mouse buttons and a player outside the range are both ignored, so the
    // queries below answer 0.
    psx_keybinds_suppress_control(1, 518);
    psx_keybinds_suppress_control(0, 27);
    EXPECT_EQ(psx_keybinds_control_suppressed(1, 518), 0);
    EXPECT_EQ(psx_keybinds_control_suppressed(0, 27), 0);

    // Filled with ones so that the false checked below must have been written by the call, which
    // for a null key array clears the output.
    std::memset(masked, 1, sizeof masked);
    psx_keybinds_host_keys(nullptr, masked);
    EXPECT_FALSE(masked[28]);
    // Has no output to write to; the call just has to return.
    psx_keybinds_host_keys(keys_, nullptr);
}

TEST_F(Keybinds, SessionBindsReplaceThePlayersOwn) {
    // A complete map for one player: the controls left at 0 are unbound for the session and do not
    // fall back to the stored binds.
    u32 codes[24] = {};
    codes[CROSS] = 14;  // K
    psx_keybinds_set_button_alt(1, CROSS, 5);
    // 1 means the map was taken; a bad player or a null map is refused with 0 and leaves player
    // 1's session map in force.
    EXPECT_EQ(psx_keybinds_set_session_player(1, codes), 1);
    EXPECT_EQ(psx_keybinds_set_session_player(6, codes), 0);
    EXPECT_EQ(psx_keybinds_set_session_player(1, nullptr), 0);
    keys_[27] = true;
    keys_[5] = true;
    EXPECT_EQ(psx_keybinds_pad_word(keys_, 1), 0xFFFF);  // own primary and alternate are silent
    keys_[14] = true;
    EXPECT_EQ(psx_keybinds_pad_word(keys_, 1), 0xFFFF & ~0x4000);
    EXPECT_EQ(psx_keybinds_pad_word(keys_, 2), 0xFFFF & ~0x4000);  // player 2 keeps X
    EXPECT_EQ(psx_keybinds_get_button(1, CROSS), 27u);             // the stored binds stay
    // Keys 27 and 5 are still held and 14 is let go, so cross can be pressed below only through
    // the stored binds.
    psx_keybinds_clear_session_players();
    keys_[14] = false;
    EXPECT_EQ(psx_keybinds_pad_word(keys_, 1), 0xFFFF & ~0x4000);
}

// Runs `body` in a child process that cannot read files made unreadable (an
// unprivileged user when the tests run as root); the child's exit code is the result.
template <typename Body>
int run_unprivileged(Body body) {
    // The body works on the child's copy of the tables, so its edits do not reach the test
    // process; anything to be checked has to come back as the exit code or in a file.
    return ChildProcess::fork_run([&] {
               // 77 means that the user could not be changed. The body must not return it for a
               // failure of its own, or the test would be skipped.
               if (::geteuid() == 0 && !child_become_user(kOtherUserId, kOtherGroupId)) return 77;
               return body();
           })
        .wait_exit(60);
}

TEST_F(Keybinds, UnreadableFileIsKeptAndTheDefaultsUsed) {
    ::chmod(dir_.c_str(), 0777);
    const fs::path file = dir_ / "keybinds.ini";
    const fs::path log = dir_ / "stderr.txt";
    const std::string text = "[player1]\ncross = Z\n";
    // The codes 10 to 13 name the step that failed, since an expectation that fails in the child
    // would not be seen by the parent.
    const int result = run_unprivileged([&]() -> int {
        bind_test_write(file, text);
        if (::chmod(file.c_str(), 0) != 0) return 10;
        // Standard error goes to a log that must turn out empty, so standard output is not sent
        // there as well.
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        ::dup2(fd, 2);
        // Makes the three outcomes distinct: 4 would be this edit, 29 the Z in the file, 27 the
        // default.
        psx_keybinds_set_button(1, CROSS, 4);
        psx_keybinds_init(argv0_.c_str());
        if (psx_keybinds_get_button(1, CROSS) != 27) return 11;  // the defaults, not the file or the edit
        struct stat st {};
        // A mode still at 0 shows that the file was not replaced by a newly written one.
        if (::stat(file.c_str(), &st) != 0 || (st.st_mode & 0777) != 0) return 12;
        if (std::string(psx_keybinds_load_problems()) !=
            file.string() + ": keyboard binds not read (Permission denied); using the defaults\n")
            return 13;
        return 0;
    });
    if (result == 77) GTEST_SKIP() << "cannot drop to an unprivileged user";
    ASSERT_EQ(result, 0);
    ::chmod(file.c_str(), 0644);
    // Together with the mode checked in the child, the unchanged text shows that a failed read
    // does not lead to the defaults being saved over the user's file.
    EXPECT_EQ(bind_test_read(file), text);
    EXPECT_EQ(bind_test_read(log), "") << "the reason is kept for the caller to say once";
}

}  // namespace
