// The launcher entry inside the whole executable, run as a child process in
// a scratch folder: the netplay hand-off and the boot-timing marks.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <vector>

#include "host/child_run.h"
#include "launcher_test_util.h"

namespace {

namespace fs = std::filesystem;

class LauncherMain : public testing::Test {
protected:
    void SetUp() override {
        dir = launcher_test::scratch(testing::UnitTest::GetInstance()->current_test_info()->name());
        exe = dir / "vexilcast";
        fs::copy_file(VX_VEXILCAST_EXE, exe);
    }
    ChildResult run(std::vector<std::string> env) {
        env.push_back("SDL_VIDEO_DRIVER=dummy");
        env.push_back("SDL_AUDIO_DRIVER=dummy");
        return run_child(exe, {}, env, dir);
    }
    fs::path dir, exe;
};

TEST_F(LauncherMain, HandedOverMatchIsRefusedAndTheRunEnds) {
    const std::string record = (dir / "launch.json").string();
    launcher_test::write(record, "{}");
    const ChildResult r = run({"LODREN_NETPLAY_LAUNCH=" + record});
    const std::string why = "this build of the game cannot start a match it did not negotiate itself; update the game";
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("netplay handoff: " + why + "\n"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("vexilcast: launcher closed; exiting.\n"), std::string::npos) << r.out;
    EXPECT_EQ(launcher_test::read(record + ".status"), "{\"ok\":false,\"why\":\"" + why + "\"}\n");
}

TEST_F(LauncherMain, BootTimingMarks) {
    const std::regex line(R"(\[boot-timing\] \+[ 0-9]{5}\.[0-9] ms  total [ 0-9]{5}\.[0-9] ms  (.+))");
    const struct {
        std::vector<std::string> env;
        bool marks;
    } cases[] = {
        {{"PSX_LAUNCHER_BOOT_TIMING=1"}, true},
        {{"LNG_BOOT_TIMING=yes"}, true},
        {{"PSX_LAUNCHER_BOOT_TIMING=", "LNG_BOOT_TIMING=1"}, true},
        {{"PSX_LAUNCHER_BOOT_TIMING=0", "LNG_BOOT_TIMING=1"}, false},
        {{}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.env.empty() ? "(none)" : c.env.front());
        const ChildResult r = run(c.env);
        std::vector<std::string> labels;
        std::istringstream err(r.err);
        for (std::string text; std::getline(err, text);) {
            std::smatch match;
            if (text.rfind("[boot-timing]", 0) != 0) continue;
            EXPECT_TRUE(std::regex_match(text, match, line)) << text;
            if (match.size() == 2) labels.push_back(match[1]);
        }
        if (!c.marks) {
            EXPECT_TRUE(labels.empty()) << r.err;
            continue;
        }
        ASSERT_FALSE(labels.empty()) << r.err;
        EXPECT_EQ(labels.front(), "host:main_enter");
        const std::vector<std::string> in_order = {"host:main_enter", "host:before_sdl_init", "host:after_sdl_init",
                                                   "host:before_run_window", "rui:run_window:enter",
                                                   "host:after_run_window"};
        auto at = labels.begin();
        for (const std::string &label : in_order) {
            at = std::find(at, labels.end(), label);
            EXPECT_NE(at, labels.end()) << label << " in order\n" << r.err;
        }
        EXPECT_NE(r.err.find("[boot-timing] +    0.0 ms  total     0.0 ms  host:main_enter\n"), std::string::npos)
            << r.err;
    }
}

}  // namespace
