// The session's wiring that needs a window: the guest pad's motors on a
// gamepad and the pad-mode lock, through the probe around the real start-up
// (its virtual gamepad and frame look), each run in a folder of its own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "child_run.h"
#include "mkdisc.h"
#include "session_wiring.h"
#include "sio_pad.h"

namespace fs = std::filesystem;

namespace {

// Runs a copy of the probe executable as a child process on a real display and checks the lines it
// prints against what the pad settings, the launcher script or the diagnostic variables should
// have caused. A test first writes its settings.toml beside that copy and game.toml one folder up,
// since the child takes them in during start-up, then names the action to play out in VX_PROBE.
// The checks are substring searches in the captured stdout and stderr, so spacing and line ends in
// the expected text matter. Without a display the fixture skips the test before it creates a
// folder.
constexpr int GUEST_RETURNED = 0;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// gtest builds a new fixture object for each test, so the display name and the folder are not
// carried from one test to the next.
class SessionWiringWindow : public testing::Test {
protected:
    void SetUp() override {
        const char *shown = std::getenv("DISPLAY");
        // An unset and an empty DISPLAY both skip. GTEST_SKIP returns from SetUp at this point,
        // which leaves root empty; TearDown relies on that.
        if (!shown || !*shown) GTEST_SKIP() << "no display";
        display = shown;
        // The process id keeps parallel test processes apart, and the test's name separates the
        // tests within one process.
        root = fs::temp_directory_path() / ("vx_wiring_gui_" + std::to_string(::getpid())) /
               testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(root);
        fs::create_directories(root / "bin");
        // Running from a private copy means that a settings.toml written into bin lies beside this
        // test's executable and no other.
        fs::copy_file(VX_SESSION_PROBE, root / "bin" / "session_probe");
        fs::permissions(root / "bin" / "session_probe", fs::perms::owner_all);
        std::string message;
        const std::string cnf = "BOOT = cdrom:\\SLUS_123.45;1\r\n";
        // DATA.BIN is the file that game.toml names as its exe. Its 96 KiB fill 48 data sectors of
        // 2048 bytes.
        ASSERT_TRUE(mkdisc::write_disc(root / "game.cue", "WIRING",
                                       {{"SYSTEM.CNF", std::vector<std::uint8_t>(cnf.begin(), cnf.end())},
                                        {"DATA.BIN", std::vector<std::uint8_t>(96 * 1024, 0x5A)}},
                                       message))
            << message;
    }
    void TearDown() override {
        // A skipped test has an empty root and nothing to delete. Otherwise the per-process parent
        // goes as well, so no empty folder is left in the temp directory.
        if (!root.empty()) fs::remove_all(root.parent_path());
    }
    // Puts the task in VX_PROBE and runs with the launcher turned off. The extra arguments and
    // variables are appended after the fixed ones, and files the child should read have to be
    // written before the call.
    ChildResult probe(const std::string &task, const std::vector<std::string> &extra = {},
                      const std::vector<std::string> &extra_env = {}) {
        std::vector<std::string> args = {"--no-launcher", "--bios", VX_GUEST_SESSION_WIRING_ROM};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<std::string> env = {"DISPLAY=" + display, "SDL_AUDIO_DRIVER=dummy", "VX_PROBE=" + task};
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        return run_child_guarded(root / "bin" / "session_probe", args, env, root, 120);
    }
    // The probe with the scripted launcher (launcher_script.cpp) answering `script`.
    ChildResult probe_with_launcher(const std::string &task, const std::string &script,
                                    const std::vector<std::string> &extra_env) {
        // Overwriting lets a test call this more than once; a plain copy_file throws when the
        // target exists.
        fs::copy_file(VX_SESSION_PROBE_SCRIPTED, root / "bin" / "session_probe_scripted",
                      fs::copy_options::overwrite_existing);
        // The temporary stream is closed at the end of this statement, so the whole script is on
        // disk before the child starts.
        std::ofstream(root / "script.txt") << script;
        std::vector<std::string> env = {"DISPLAY=" + display, "SDL_AUDIO_DRIVER=dummy", "VX_PROBE=" + task,
                                        "VX_LAUNCHER_SCRIPT=" + (root / "script.txt").string()};
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        return run_child(root / "bin" / "session_probe_scripted",
                         {"--launcher", "--bios", VX_GUEST_SESSION_WIRING_ROM, "--game", (root / "game.toml").string()},
                         env, root);
    }
    // Replaces game.toml on each call. The text passed in lands after the [recompiler] table, so
    // it has to open its own table first, or its keys would belong to [recompiler].
    void write_game(const std::string &controller) {
        std::ofstream(root / "game.toml") << "[game]\nname = \"Wiring\"\nplayers = 2\nexe = \"DATA.BIN\"\n"
                                             "load_address = \"0x80010000\"\nentry_pc = \"80010000\"\n"
                                             "text_size = \"0x1000\"\nstack_base = \"0x801FFF00\"\ndiscs = [\""
                                          << (root / "game.cue").string()
                                          << "\"]\n[recompiler]\nseeds = \"seeds.toml\"\n"
                                          << controller;
    }
    std::string display;
    fs::path root;
};

// The line the probe prints for a port at frame 60.
std::string port_line(const std::string &out, int port) {
    // The space after the number keeps port 1 from matching a line for port 10.
    const std::string head = "probe port" + std::to_string(port) + " ";
    const size_t at = out.find(head);
    // A missing line gives an empty string, so a later search for a non-empty part fails instead
    // of throwing. If the line has no newline, substr stops at the end of the text.
    return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
}

// Gets the expected x from the conversion function itself, so the tests check which dead zones
// reach a port rather than the curve. The spaces on both sides make the match cover the whole
// field and join directly with the neighbouring parts.
std::string stick_x(int axis, int deadzone, int anti_deadzone) {
    u8 x = 0, y = 0;
    psx_stick_to_dualshock(axis, 0, deadzone, anti_deadzone, &x, &y);
    return " x=" + std::to_string(x) + " ";
}

#ifdef VX_GUEST_SESSION_WIRING_ROM

TEST_F(SessionWiringWindow, TheGuestPadsMotorsReachTheGamepad) {
    std::ofstream(root / "bin" / "settings.toml") << "[controller]\np1_device = \"auto\"\n";
    const ChildResult r = probe("rumble", {"--disc", (root / "game.cue").string()});
    EXPECT_EQ(r.code, GUEST_RETURNED) << r.out << r.err;
    // The large motor's byte scaled to 16 bits, the small one full on, then one stop.
    std::vector<std::string> sent;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("probe rumble ", 0) == 0) sent.push_back(line);
    ASSERT_FALSE(sent.empty()) << r.out;
    // Multiplying a byte by 257 repeats it in both halves of 16 bits: 0x80 becomes 0x8080, and 255
    // becomes 65535.
    const std::string on = "probe rumble low=" + std::to_string(WIRING_LARGE * 257) + " high=65535";
    // Just the first and last requests are compared, so repeats in between are allowed. The ASSERT
    // above is needed because front and back on an empty vector are undefined.
    EXPECT_EQ(sent.front(), on) << r.out;
    EXPECT_EQ(sent.back(), "probe rumble low=0 high=0") << r.out;
    EXPECT_FALSE(has(r.out, "rejected rumble")) << r.out;
}

TEST_F(SessionWiringWindow, LockModeBlocksTheAnalogToggle) {
    struct Case {
        const char *name;
        const char *controller;
        const char *osd;
    };
    const Case cases[] = {
        {"free", "", "Analog mode requested"},
        {"locked", "[controller]\nlock_mode = true\n", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The file is rewritten in each pass, so the lock from one case cannot reach another.
        std::ofstream(root / "game.toml") << "[game]\nname = \"Wiring\"\nexe = \"DATA.BIN\"\n"
                                             "load_address = \"0x80010000\"\nentry_pc = \"80010000\"\n"
                                             "text_size = \"0x1000\"\nstack_base = \"0x801FFF00\"\ndiscs = [\""
                                          << (root / "game.cue").string()
                                          << "\"]\n[recompiler]\nseeds = \"seeds.toml\"\n"
                                          << c.controller;
        const ChildResult r = probe("toggle=60", {"--game", (root / "game.toml").string()});
        EXPECT_EQ(r.code, GUEST_RETURNED) << r.out << r.err;
        // The searched text runs up to the newline, so the on-screen message must match
        // completely, with nothing after it.
        EXPECT_TRUE(has(r.out, std::string(" connected=1 multitap=0 osd=") + c.osd + "\n")) << r.out;
    }
}

// The START diagnostics trace the host's pad sampling when their variables
// are set: once their announcement, then a line per sampled frame, in which
// the START key held for a few frames shows as a press and a release.
TEST_F(SessionWiringWindow, StartDiagnosticsTraceThePadSampling) {
    using Line = std::vector<std::string>;  // parts of one line, in order
    // A Line holds several parts because wall_ms and the counters differ from run to run; the text
    // between the parts is left unchecked.
    struct Case {
        const char *variable;
        std::string announcement;
        std::vector<Line> lines;  // in this order
    };
    // Used twice below, for a sample before the press and one after the release.
    const Line bisect_idle = {" mode=offline path=offline wall_ms=",
                              " sim=0 sdl=0 cap=0 deb=0 sio=0 latch=1 tip_hold=0 resim=0\n"};
    // The button word is active low and START is bit 3, so a press turns ffff into fff7. The bytes
    // after edge= are the UTF-8 down and up arrows; the space behind them also ends the hex
    // escape, which would otherwise take in the b of buttons.
    const Case cases[] = {
        {"PSX_START_CONSUMER",
         "vexilcast: start-consumer ON (PSX_START_CONSUMER=1 \xE2\x80\x94 per-sim Start bit at SIO apply; hold Start "
         "offline + online; compare game-visible timelines)\n",
         {{"vexilcast: start-consumer n=1 mode=offline sim=1 slot=0 start=0 edge=- buttons=ffff wall_ms=",
           " resim=0\n"},
          {" mode=offline sim=", " slot=0 start=1 edge=\xE2\x86\x93 buttons=fff7 wall_ms="},
          {" mode=offline sim=", " slot=0 start=0 edge=\xE2\x86\x91 buttons=ffff wall_ms="}}},
        {"PSX_START_BISECT",
         "vexilcast: start-bisect ON (PSX_START_BISECT=1 \xE2\x80\x94 every SDL/cap/stage/sio Start sample; hold Start "
         "1s offline + online; compare streams)\n",
         {{"vexilcast: start-bisect n=1 mode=offline"},
          bisect_idle,
          {" mode=offline path=offline wall_ms=", " sim=0 sdl=1 cap=1 deb=1 sio=1 latch=1 tip_hold=0 resim=0\n"},
          bisect_idle}},
    };
    // Each line found on a later output line than the one before.
    const auto in_order = [](const std::string &text, const std::vector<Line> &wanted) {
        std::istringstream lines(text);
        size_t next = 0;
        for (std::string line; next < wanted.size() && std::getline(lines, line);) {
            // getline drops the newline, but some parts end in one to pin the end of the line, so
            // it is put back.
            line += '\n';
            size_t at = 0;
            bool all = true;
            for (const std::string &part : wanted[next]) {
                at = line.find(part, at);
                if (at == std::string::npos) {
                    all = false;
                    break;
                }
                // Moving past the match makes the parts follow one another without overlapping.
                at += part.size();
            }
            // One output line can satisfy at most one wanted line, and others are passed over.
            // With idle, press, press, idle in the output, the second press fails to match the
            // wanted idle and is skipped, and the last line completes the list.
            if (all) ++next;
        }
        return next == wanted.size();
    };
    const std::vector<std::string> disc = {"--disc", (root / "game.cue").string()};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.variable);
        const ChildResult r = probe("start=30", disc, {std::string(c.variable) + "=1"});
        EXPECT_EQ(r.code, GUEST_RETURNED) << r.out << r.err;
        const size_t first = r.err.find(c.announcement);
        EXPECT_NE(first, std::string::npos) << r.err;
        // If the announcement is missing, first + 1 wraps to 0 and this search finds nothing
        // either, so the check above is the one that fails.
        EXPECT_EQ(r.err.find(c.announcement, first + 1), std::string::npos) << "announced once";
        EXPECT_TRUE(in_order(r.err, c.lines)) << r.err;
    }
    // Both variables are set in one run, to values close to 1: a word, and a 1 with a trailing
    // space.
    const ChildResult off = probe("start=30", disc, {"PSX_START_CONSUMER=true", "PSX_START_BISECT=1 "});
    EXPECT_EQ(off.code, GUEST_RETURNED) << off.err;
    EXPECT_FALSE(has(off.err, "vexilcast: start-")) << "only the exact value 1 switches them on\n" << off.err;
}

// What the files say about the pads reaches the ports: each player's dead zone,
// the game's anti-dead zone, the game's dead zone for both players, and a
// mod's controller-mode override (two identical gamepads, the first for
// player 1 and the second for player 2; both sticks pushed to the same place).
TEST_F(SessionWiringWindow, DeadZonesAntiDeadZoneAndAModsModeReachThePorts) {
    const std::string two_pads = "[controller]\np1_device = \"gamepad\"\np2_device = \"gamepad\"\n";
    struct Case {
        const char *name, *task, *game_controller;
        std::string settings;
        int axis;
        std::string port1, port2;  // parts of each port's line
    };
    // In the first case the push of 15000 lies above player 1's 6553 and below player 2's 22937,
    // so port 1 moves while port 2 stays at the centre, 128. Cross is bit 14 of the active-low
    // word, so 0xBFFF on port 2 shows that the second gamepad is there. In the second case 12000
    // exceeds the game's 8000, and both ports must give the same x.
    const Case cases[] = {
        {"each player's own dead zone", "pads", "lock_mode = true\n",
         two_pads + "p1_deadzone = 6553\np2_deadzone = 22937\n", 15000,
         "buttons=0xFFFF" + stick_x(15000, 6553, 0) + "analog=1", "buttons=0xBFFF x=128 analog=1"},
        {"the game's dead zone and anti-dead zone", "pads",
         "lock_mode = true\ndeadzone = 8000\nanti_deadzone = 12000\n", two_pads, 12000,
         stick_x(12000, 8000, 12000) + "analog=1", "buttons=0xBFFF" + stick_x(12000, 8000, 12000) + "analog=1"},
        {"a mod's digital mode for player 1", "digital", "", "", 0, " x=128 analog=0 connected=1",
         " connected=0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write_game(std::string("[controller]\n") + c.game_controller);
        // Opening the stream truncates the file, so keys from the previous case are gone.
        std::ofstream(root / "bin" / "settings.toml") << c.settings;
        const ChildResult r =
            probe(c.task, {"--game", (root / "game.toml").string()}, {"VX_PROBE_AXIS=" + std::to_string(c.axis)});
        EXPECT_EQ(r.code, GUEST_RETURNED) << r.out << r.err;
        EXPECT_TRUE(has(port_line(r.out, 1), c.port1)) << port_line(r.out, 1) << "\n" << r.out;
        EXPECT_TRUE(has(port_line(r.out, 2), c.port2)) << port_line(r.out, 2);
    }
}

// The gamepad chosen in the launcher is the one player 1 plays with, even
// beside an identical one: the second of two holds its south button (cross).
TEST_F(SessionWiringWindow, TheLaunchersChosenGamepadIsPlayerOnes) {
    write_game("[controller]\nlock_mode = true\n");
    // The axis is 0, which leaves the held button to tell the two gamepads apart.
    const ChildResult r =
        probe_with_launcher("pads", "result 0\nset input_source0 2\nset input_source1 0\n", {"VX_PROBE_AXIS=0"});
    EXPECT_EQ(r.code, GUEST_RETURNED) << r.out << r.err;
    const size_t ids = r.out.find("probe pads first=");
    ASSERT_NE(ids, std::string::npos) << r.out;
    // The 7 is the length of "second=", so the id starts right after it and runs to the end of the
    // line.
    const size_t from = r.out.find("second=", ids) + 7;
    const std::string second = r.out.substr(from, r.out.find('\n', from) - from);
    // The closing parenthesis makes the id match in full, so instance 1 does not pass for 12.
    EXPECT_TRUE(has(r.out, "opened controller for slot 1 (instance " + second + ")")) << r.out;
    EXPECT_TRUE(has(port_line(r.out, 1), "buttons=0xBFFF")) << r.out;
}

#endif

}  // namespace
