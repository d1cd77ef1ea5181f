/*
 * Checks how input.ini becomes the gamepad map: the default file text, the source names, the
 * sections with their values, and the messages about wrong lines. The fixture writes the file into
 * a folder of its own and calls load_input_config with a program path in that folder, after which
 * the tests read the globals controller_map, controller_maps_by_guid and controller_deadzone. The
 * same call also handles keybinds.ini and reports on it on standard output, so the tests capture
 * that stream as well. Problems already reported are remembered between loads, so the order of the
 * loads within a test matters.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <vector>

#include "bind_test_util.h"
#include "child_guard.h"

// Its own namespace: the program's sources also compile as one unit.
namespace input_config_test {

namespace {

namespace fs = std::filesystem;

using Sources = std::vector<PsxInputSource>;

// These three build expected sources in the short form the tables use. On the stick axes up and
// left are the negative direction, so "ls_up" is minus(1); the triggers, axes 4 and 5, are
// positive by default.
PsxInputSource button(s32 code) { return {PSX_SOURCE_BUTTON, code}; }
PsxInputSource plus(s32 axis) { return {PSX_SOURCE_AXIS_POSITIVE, axis}; }
PsxInputSource minus(s32 axis) { return {PSX_SOURCE_AXIS_NEGATIVE, axis}; }

// Compared byte for byte with the file that a first start writes, so a change of wording there has
// to be made here too. The three escaped bytes are one UTF-8 character. A hex escape runs on as
// long as hex digits follow, so the text after \x92 must not begin with one.
const char *const k_default_file =
    "; VexilCast input mapping. PSX buttons are active when any listed source is pressed.\n"
    "; Sources use SDL/Xbox names: a,b,x,y,back,start,leftshoulder,rightshoulder,\n"
    "; lefttrigger[/+],righttrigger[/+],leftstick,rightstick (stick clicks -> L3/R3),\n"
    "; dpup,dpdown,dpleft,dpright,leftx-/leftx+/lefty-/lefty+.\n"
    "; Axis capture may append +/\xE2\x88\x92; both forms are accepted. PSX slots are digital.\n"
    "; Optional per-device overrides: [mapping.<sdl-guid>].\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n"
    "[mapping]\n"
    "up = dpup\ndown = dpdown\nleft = dpleft\nright = dpright\n"
    "cross = a\ncircle = b\nsquare = x\ntriangle = y\n"
    "l1 = leftshoulder\nr1 = rightshoulder\nl2 = lefttrigger\nr2 = righttrigger\n"
    "l3 = leftstick\nr3 = rightstick\nstart = start\nselect = back\n"
    "ls_up = lefty-\nls_down = lefty+\nls_left = leftx-\nls_right = leftx+\n"
    "rs_up = righty-\nrs_down = righty+\nrs_left = rightx-\nrs_right = rightx+\n";

// psx_bits are the bits of a real pad button. digital_bits are set just for the left stick
// directions and equal those of the d-pad: ls_up has 0x0010, as up does. The right stick
// directions have neither.
struct DefaultEntry {
    const char *name;
    u16 psx_bits;
    u16 digital_bits;
    PsxInputSource source;
};
// The order is part of what is tested, because the maps are compared by index. Code below also
// relies on it by using index 4 for cross.
const DefaultEntry k_defaults[24] = {
    {"up", 0x0010, 0, button(11)},    {"down", 0x0040, 0, button(12)},    {"left", 0x0080, 0, button(13)},
    {"right", 0x0020, 0, button(14)}, {"cross", 0x4000, 0, button(0)},    {"circle", 0x2000, 0, button(1)},
    {"square", 0x8000, 0, button(2)}, {"triangle", 0x1000, 0, button(3)}, {"l1", 0x0400, 0, button(9)},
    {"r1", 0x0800, 0, button(10)},    {"l2", 0x0100, 0, plus(4)},         {"r2", 0x0200, 0, plus(5)},
    {"l3", 0x0002, 0, button(7)},     {"r3", 0x0004, 0, button(8)},       {"start", 0x0008, 0, button(6)},
    {"select", 0x0001, 0, button(4)}, {"ls_up", 0, 0x0010, minus(1)},     {"ls_down", 0, 0x0040, plus(1)},
    {"ls_left", 0, 0x0080, minus(0)}, {"ls_right", 0, 0x0020, plus(0)},   {"rs_up", 0, 0, minus(3)},
    {"rs_down", 0, 0, plus(3)},       {"rs_left", 0, 0, minus(2)},        {"rs_right", 0, 0, plus(2)},
};

// Callers use the result as an index at once, so a name in a test has to be one from k_defaults;
// the -1 for an unknown name is not a valid index.
int index_of(const char *name) {
    for (int i = 0; i < 24; ++i)
        if (std::string(k_defaults[i].name) == name) return i;
    return -1;
}

// Compares names as well as values, so a control that changed its place fails here even if its
// sources are right.
void expect_default_map(const PsxControllerMap &map) {
    for (int i = 0; i < 24; ++i) {
        EXPECT_STREQ(map[i].name, k_defaults[i].name);
        EXPECT_EQ(map[i].psx_bits, k_defaults[i].psx_bits) << k_defaults[i].name;
        EXPECT_EQ(map[i].digital_bits, k_defaults[i].digital_bits) << k_defaults[i].name;
        // The defaults have exactly one source per control, so a second one is a failure too.
        EXPECT_EQ(map[i].sources, Sources{k_defaults[i].source}) << k_defaults[i].name;
    }
}

class InputConfig : public testing::Test {
protected:
    // The maps outlive a test, hence the reset; the folder carries the test's name, so no test
    // reads the file of another.
    void SetUp() override {
        bind_test_reset_tables();
        dir_ = bind_test_folder(std::string("input_") + testing::UnitTest::GetInstance()->current_test_info()->name());
        argv0_ = bind_test_argv0(dir_);
    }

    // Standard output is captured just to drop the lines about keybinds.ini. Standard error is
    // left alone here; the tests that check messages capture it themselves.
    void load(const std::string &text) {
        bind_test_write(dir_ / "input.ini", text);
        testing::internal::CaptureStdout();
        load_input_config(argv0_.c_str());
        testing::internal::GetCapturedStdout();
    }

    fs::path dir_;
    // Stands for the program's own path, as the configuration is looked for in the program's
    // folder.
    std::string argv0_;
};

TEST_F(InputConfig, FirstStartCreatesTheDefaultFilesAndReadsThemBack) {
    testing::internal::CaptureStdout();
    load_input_config(argv0_.c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(bind_test_read(dir_ / "input.ini"), k_default_file);
    // The new keybinds.ini is announced, the new input.ini is not: this one line is the whole
    // output.
    EXPECT_EQ(out, "[Keybinds] Wrote " + (dir_ / "keybinds.ini").string() + "\n");
    expect_default_map(controller_map);
    EXPECT_TRUE(controller_maps_by_guid.empty());
    EXPECT_EQ(controller_deadzone, 3277);

    // Spoils the map and the dead zone in memory, so that the second load has to restore them and
    // cannot merely leave them as they were.
    controller_map[4].sources.clear();
    controller_deadzone = 5;
    testing::internal::CaptureStdout();
    load_input_config(argv0_.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Loaded " + (dir_ / "keybinds.ini").string() + "\n");
    expect_default_map(controller_map);
    EXPECT_EQ(controller_deadzone, 3277);
    // The second start found the file and must have left its bytes alone.
    EXPECT_EQ(bind_test_read(dir_ / "input.ini"), k_default_file);
}

// Needs no fixture, since the parser is given its text directly and no file takes part.
TEST(SourceList, Items) {
    struct Case {
        const char *text;
        Sources sources;
    };
    // A stick axis needs a sign: "lefty" gives nothing, "lefty-" gives axis 1 negative. A trigger
    // without a sign is positive, so "lt" equals "lefttrigger+", while a sign after a button name
    // is dropped, as in "a+". Unknown and empty items are skipped without ending the list, so
    // "bogus, -, +, b" still yields b. Repeated sources are kept: "a, a" gives two entries.
    const Case cases[] = {
        {"a, x", {button(0), button(2)}},
        {"none", {}},
        {"", {}},
        {" , ,", {}},
        {"disabled, b", {button(1)}},
        {"lefty", {}},
        {"lsup", {minus(1)}},
        {"lefty-", {minus(1)}},
        {"lt", {plus(4)}},
        {"lefttrigger+", {plus(4)}},
        {"l2-", {minus(4)}},
        {"rt, r2", {plus(5), plus(5)}},
        {"a+, x-", {button(0), button(2)}},
        {"A, DPUP, LeftX+", {button(0), button(11), plus(0)}},
        {"view, menu, guide, lb, rb, dpadleft", {button(4), button(6), button(5), button(9), button(10), button(13)}},
        {"rsright, rsleft, rsdown, lsleft, lsright, lsdown", {plus(2), minus(2), plus(3), minus(0), plus(0), plus(1)}},
        {"misc1, paddle1", {button(15), button(16)}},  // SDL's own button names
        {"bogus, -, +, b", {button(1)}},
        {"a, a", {button(0), button(0)}},
    };
    for (const Case &c : cases) EXPECT_EQ(parse_source_list(c.text), c.sources) << c.text;
}

TEST_F(InputConfig, SectionsAndValues) {
    struct Check {
        const char *guid;  // "" for the default map
        const char *control;
        Sources sources;
    };
    struct Case {
        const char *text;
        std::vector<Check> checks;
        s32 deadzone;
        // Expected number of per-device maps. It shows that "[mapping.]", which has no device
        // name, creates none.
        size_t device_maps;
    };
    // A device map starts as a copy of the default map at the moment its section first appears. In
    // the 03ABcd case circle therefore stays b, although a later [mapping] sets it to x; in the ff
    // case up is a, as set before. Opening the section again does not copy again, so ff keeps its
    // cross. "enabled = off" empties every map, including lines that come after it, and the last
    // valid value of enabled decides. The dead zone is held to 0..32767: 40000 becomes 32767, -5
    // becomes 0, and so does junk.
    const Case cases[] = {
        {"[mapping]\ncross = a, x\n", {{"", "cross", {button(0), button(2)}}}, 3277, 0},
        {"[mapping]\ncross = none\ncircle =\n",
         {{"", "cross", {}}, {"", "circle", {}}, {"", "square", {button(2)}}},
         3277,
         0},
        {"[MAPPING]\nCROSS = B ; comment\nsquare = y # comment\n",
         {{"", "cross", {button(1)}}, {"", "square", {button(3)}}},
         3277,
         0},
        {"[mapping.03ABcd]\ncross = b\n[mapping]\ncross = y\ncircle = x\n",
         {{"03abcd", "cross", {button(1)}},
          {"03abcd", "circle", {button(1)}},
          {"", "cross", {button(3)}},
          {"", "circle", {button(2)}}},
         3277,
         1},
        {"[mapping]\nup = a\n[mapping.ff]\ncross = b\n[mapping]\n[mapping.ff]\nsquare = a\n",
         {{"ff", "up", {button(0)}}, {"ff", "cross", {button(1)}}, {"ff", "square", {button(0)}}},
         3277,
         1},
        {"[mapping.]\ncross = b\n", {{"", "cross", {button(0)}}}, 3277, 0},
        {"[controller]\nenabled = off\n[mapping.aa]\ncross = b\n[mapping]\ncircle = a\n",
         {{"", "cross", {}}, {"", "circle", {}}, {"", "up", {}}, {"aa", "cross", {}}, {"aa", "up", {}}},
         3277,
         1},
        {"[controller]\nenabled = OFF\nenabled = maybe\n", {{"", "cross", {}}}, 3277, 0},
        {"[controller]\nenabled = 0\nenabled = Yes\n", {{"", "cross", {button(0)}}}, 3277, 0},
        {"[controller]\ndeadzone = 40000\n", {}, 32767, 0},
        {"[controller]\ndeadzone = -5\n", {}, 0, 0},
        {"[controller]\ndeadzone = junk\n", {}, 0, 0},
        {"[controller]\ndevice = 3\ncross = b\n[gamepads]\n03abcd = Pad\ncross = b\n[mapping]\nbogus = a\n",
         {{"", "cross", {button(0)}}},
         3277,
         0},
        {"[mapping]\r\ncross = b\r\n[mapping.EE]\r\n  deadzone = 30\r\nname = Pad\r\nname_custom = 1\r\n",
         {{"", "cross", {button(1)}}, {"ee", "cross", {button(1)}}},
         3277,
         1},
    };
    // There is no reset between the cases, so a load must start from the defaults by itself: the
    // junk case leaves a dead zone of 0, and the case after it expects 3277 without naming one.
    for (const Case &c : cases) {
        load(c.text);
        EXPECT_EQ(controller_deadzone, c.deadzone) << c.text;
        EXPECT_EQ(controller_maps_by_guid.size(), c.device_maps) << c.text;
        for (const Check &check : c.checks) {
            const PsxControllerMap *map = &controller_map;
            if (*check.guid) {
                const auto found = controller_maps_by_guid.find(check.guid);
                // Stops the test when the device has no map, because the next line uses the
                // iterator.
                ASSERT_NE(found, controller_maps_by_guid.end()) << c.text;
                map = &found->second;
            }
            EXPECT_EQ((*map)[index_of(check.control)].sources, check.sources) << c.text << " / " << check.control;
        }
    }
    EXPECT_EQ(bind_test_read(dir_ / "input.ini"), cases[std::size(cases) - 1].text);  // never rewritten
}

// Each wrong line is named on standard error with what is wrong; what the
// launcher writes (device names and settings, "none") is not wrong.
TEST_F(InputConfig, WrongLinesAreNamed) {
    struct Case {
        const char *what;
        std::string text;
        std::vector<std::string> said;  // after "<path>: line "
    };
    // The quoted source is in lower case because values are lowered before they are looked up:
    // Kross is named as "kross", and the b after it still counts. A dead zone outside the range is
    // adjusted without a message, so -5 and 40000 add nothing to the list. An overlong line is
    // quoted by its first 80 characters and an ellipsis. In an unknown section the header alone is
    // reported, which is why the "foo" under [extra] is not named.
    const Case cases[] = {
        {"as the launcher writes it",
         "[controller]\nenabled = true\ndevice = 0\ndeadzone = 3277\n\n[gamepads]\n03abcd = My Pad\n\n[mapping]\n"
         "cross = a, misc1\ncircle = none\n\n[mapping.03abcd]\ndeadzone = 12\nname_custom = 1\nname = Pad\n"
         "cross = lefttrigger+\n",
         {}},
        {"names no control or source",
         "[mapping]\ncross = Kross, b\nleftx\ncrosss = a\nsquare = leftx\n",
         {"2: \"kross\" is not a gamepad button or a signed axis; cross is not pressed by it",
          "3: \"leftx\" is not a key = value line; ignored", "4: \"crosss\" is not a pad control; ignored",
          "5: \"leftx\" is not a gamepad button or a signed axis; square is not pressed by it"}},
        {"controller settings",
         "[controller]\nenabled = maybe\nspeed = 3\ndeadzone = junk\ndeadzone = -5\ndeadzone = 40000\n",
         {"2: \"maybe\" is not true or false; enabled stays as it was",
          "3: \"speed\" is not a [controller] setting; ignored", "4: \"junk\" is not a number; the dead zone is 0"}},
        {"a long line is quoted by its start",
         "[mapping]\n" + std::string(5000, 'j') + "\n",
         {"2: \"" + std::string(80, 'j') + "\u2026\" is not a key = value line; ignored"}},
        {"sections",
         "cross = b\n[extra]\nfoo\ncross = b\n[mapping.]\ncross = b\n",
         {"1: cross comes before any section; ignored",
          "2: section [extra] is not [controller], [mapping], [mapping.<device>] or [gamepads]; its lines are ignored",
          "5: section [mapping.] is not [controller], [mapping], [mapping.<device>] or [gamepads]; its lines are "
          "ignored"}},
    };
    // The reference must stay a reference: &c - cases is the index of the case and makes the
    // folder name unique.
    for (const Case &c : cases) {
        // A folder each: every case is a first read of its file.
        const fs::path dir = bind_test_folder(std::string("input_wrong_") + std::to_string(&c - cases));
        bind_test_write(dir / "input.ini", c.text);
        std::string expected;
        // The expected text is the complete standard error output, in file order, so a message too
        // many fails as surely as a missing one.
        for (const std::string &line : c.said)
            expected += "vexilcast: " + (dir / "input.ini").string() + ": line " + line + "\n";
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        load_input_config(bind_test_argv0(dir).c_str());
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), expected) << c.what;
    }
}

// The host reads the file before the launcher and at session start, and the
// launcher may rewrite it between: a wrong line is said once while the file
// holds it, wherever it moves; a new one is said, and one that was fixed
// and comes back is said again.
TEST_F(InputConfig, AWrongLineIsSaidOnceWhileTheFileHoldsIt) {
    const std::string path = (dir_ / "input.ini").string();
    // Loads the given text from the same path each time and returns the messages. Nothing is reset
    // between the calls, as the memory of earlier problems is what is being tested.
    const auto said = [&](const std::string &text) {
        bind_test_write(dir_ / "input.ini", text);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        load_input_config(argv0_.c_str());
        testing::internal::GetCapturedStdout();
        return testing::internal::GetCapturedStderr();
    };
    // Leaves out the line number so that it can be put in front, since that is the part that
    // changes when a line moves.
    const std::string kross = ": \"kross\" is not a gamepad button or a signed axis; cross is not pressed by it\n";
    EXPECT_EQ(said("[mapping]\ncross = Kross\n"), "vexilcast: " + path + ": line 2" + kross);
    EXPECT_EQ(said("[mapping]\ncross = Kross\n"), "") << "read again unchanged";
    EXPECT_EQ(said("[controller]\nenabled = true\n[mapping]\nup = dpup\ncross       = kross\n"), "")
        << "rewritten, the line moved";
    EXPECT_EQ(said("[mapping]\ncross = kross\ncircle = Sircle\n"),
              "vexilcast: " + path +
                  ": line 3: \"sircle\" is not a gamepad button or a signed axis; circle is not "
                  "pressed by it\n")
        << "only the new one";
    // A file without wrong lines clears the memory; without this step the next expectation would
    // be an empty text.
    EXPECT_EQ(said("[mapping]\ncross = a\n"), "");
    EXPECT_EQ(said("[mapping]\ncross = Kross\n"), "vexilcast: " + path + ": line 2" + kross) << "back again";
    // Kross was the sole source on the line, so cross ends with no source at all and does not fall
    // back to a.
    EXPECT_EQ(controller_map[index_of("cross")].sources, Sources{}) << "and read all the same";
}

TEST_F(InputConfig, ApplySourcesToTheDefaultMap) {
    // An empty file gives the defaults, from which the calls below start.
    load("");
    // The list replaces the default source: the positive trigger direction is gone, not joined by
    // the new ones.
    apply_sources_to_map("l2", "l2-, a");
    EXPECT_EQ(controller_map[index_of("l2")].sources, (Sources{minus(4), button(0)}));
    // An unknown or null control name has nothing to apply to and must simply return.
    apply_sources_to_map("bogus", "a");
    apply_sources_to_map(nullptr, "a");
    // A null list counts as an empty one, so it clears cross.
    apply_sources_to_map("cross", nullptr);
    EXPECT_EQ(controller_map[index_of("cross")].sources, Sources{});
}

TEST_F(InputConfig, UnreadableFileIsKeptAndTheDefaultsUsed) {
    ::chmod(dir_.c_str(), 0777);
    const fs::path file = dir_ / "input.ini";
    const fs::path log = dir_ / "stderr.txt";
    const std::string text = "[mapping]\ncross = b\n";
    // Root can read a file of mode 0, so the load runs in a child that gives up root first. The
    // folder was opened to all users because that child has to create its files there. The parent
    // keeps its own user, tables and output streams.
    ChildProcess child = ChildProcess::fork_run([&] {
        // 77 is kept apart from the failure codes, so the parent can skip the test where the user
        // cannot be changed.
        if (::geteuid() == 0 && !child_become_user(kOtherUserId, kOtherGroupId)) return 77;
        // Written after the change of user, so the child owns the file and may take away its
        // permissions.
        bind_test_write(file, text);
        if (::chmod(file.c_str(), 0) != 0) return 10;
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        ::dup2(fd, 2);
        ::dup2(fd, 1);
        load_input_config(argv0_.c_str());
        // Index 4 is cross. The file says b, so finding a shows that the defaults were used.
        return controller_map[4].sources == Sources{button(0)} ? 0 : 11;
    });
    const int code = child.wait_exit(60);
    if (code == 77) GTEST_SKIP() << "cannot drop to an unprivileged user";
    ASSERT_EQ(code, 0);
    ::chmod(file.c_str(), 0644);
    // Readable again after the chmod above, the file must still hold the text it was given and not
    // the defaults.
    EXPECT_EQ(bind_test_read(file), text);
    // Searched for and not compared whole, because the log also receives the standard output of
    // the child.
    EXPECT_NE(bind_test_read(log).find("vexilcast: " + file.string() +
                                       ": controller map not read (Permission denied); using the defaults\n"),
              std::string::npos);
}

}  // namespace

}  // namespace input_config_test
