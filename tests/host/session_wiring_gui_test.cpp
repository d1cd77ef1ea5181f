// The session's wiring that needs a window: the guest pad's motors on a
// gamepad and the pad-mode lock, through the probe around the real start-up
// (its virtual gamepad and frame look), each run in a folder of its own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "child_run.h"
#include "mkdisc.h"
#include "session_wiring.h"

namespace fs = std::filesystem;

namespace {

constexpr int GUEST_RETURNED = 0;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

class SessionWiringWindow : public testing::Test {
protected:
    void SetUp() override {
        const char *shown = std::getenv("DISPLAY");
        if (!shown || !*shown) GTEST_SKIP() << "no display";
        display = shown;
        root = fs::temp_directory_path() / ("vx_wiring_gui_" + std::to_string(::getpid())) /
               testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(root);
        fs::create_directories(root / "bin");
        fs::copy_file(VX_SESSION_PROBE, root / "bin" / "session_probe");
        fs::permissions(root / "bin" / "session_probe", fs::perms::owner_all);
        std::string message;
        const std::string cnf = "BOOT = cdrom:\\SLUS_123.45;1\r\n";
        ASSERT_TRUE(mkdisc::write_disc(root / "game.cue", "WIRING",
                                       {{"SYSTEM.CNF", std::vector<std::uint8_t>(cnf.begin(), cnf.end())},
                                        {"DATA.BIN", std::vector<std::uint8_t>(96 * 1024, 0x5A)}},
                                       message))
            << message;
    }
    void TearDown() override {
        if (!root.empty()) fs::remove_all(root.parent_path());
    }
    ChildResult probe(const std::string &task, const std::vector<std::string> &extra = {}) {
        std::vector<std::string> args = {"--no-launcher", "--bios", VX_GUEST_SESSION_WIRING_ROM};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_child(root / "bin" / "session_probe", args,
                         {"DISPLAY=" + display, "SDL_AUDIO_DRIVER=dummy", "VX_PROBE=" + task}, root);
    }
    std::string display;
    fs::path root;
};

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
    const std::string on = "probe rumble low=" + std::to_string(WIRING_LARGE * 257) + " high=65535";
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
        std::ofstream(root / "game.toml") << "[game]\nname = \"Wiring\"\nexe = \"DATA.BIN\"\n"
                                             "load_address = \"0x80010000\"\nentry_pc = \"80010000\"\n"
                                             "text_size = \"0x1000\"\nstack_base = \"0x801FFF00\"\ndiscs = [\""
                                          << (root / "game.cue").string()
                                          << "\"]\n[recompiler]\nseeds = \"seeds.toml\"\n"
                                          << c.controller;
        const ChildResult r = probe("toggle=60", {"--game", (root / "game.toml").string()});
        EXPECT_EQ(r.code, GUEST_RETURNED) << r.out << r.err;
        EXPECT_TRUE(has(r.out, std::string(" connected=1 multitap=0 osd=") + c.osd + "\n")) << r.out;
    }
}

#endif

}  // namespace
