// Every debug command with each request field it reads at the numeric
// extremes (INT_MAX, INT_MIN, -1, 0xFFFFFFFC), sent through the request
// dispatcher inside a real session of the demo on each renderer: native-wide
// 16:9 on, and the demo changing its display width twice a frame (the case
// in which a shot once wrote past its buffer). Every request is answered
// within the bound and the session ends normally.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "debug/debug_command_sweep.h"
#include "debug/demo_width_patch.h"
#include "demo_child_session.h"

namespace debug_commands_session_test {

namespace fs = std::filesystem;

bool has_display() {
    const char *display = std::getenv("DISPLAY");
    return display && *display;
}

std::string ask(const std::string &request) {
    std::string reply;
    debug_server_run_request(request.c_str(), &reply);
    return reply;
}

struct Renderer {
    const char *name;
    std::vector<std::string> args;
};

void PrintTo(const Renderer &renderer, std::ostream *out) { *out << renderer.name; }

class DebugCommandsSession : public testing::TestWithParam<Renderer> {};

TEST_P(DebugCommandsSession, EveryCommandAnswersEveryExtremeWhileTheWidthChanges) {
    if (!has_display()) GTEST_SKIP() << "no display";
    const Renderer &renderer = GetParam();
    const fs::path root = demo_child_session::fresh_root(renderer.name);
    const fs::path demo = fs::path(VX_DEMO_ROM).parent_path();
    std::string error;
    const std::string patch = demo_width_patch::request(demo / "demo_program.map", &error);
    ASSERT_FALSE(patch.empty()) << error;
    const fs::path game = root / "game.toml";
    std::ofstream(game) << demo_child_session::read_text(demo / "game.toml")
                        << "\n[widescreen]\ngte_game_mode = true\n";

    demo_child_session::Options options;
    options.args = renderer.args;
    options.args.insert(options.args.end(), {"--game", game.string()});
    options.env = {{"PSX_DEBUG_SERVER", "1"}, {"VK_DRIVER_FILES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"}};
    options.max_frames = 600;
    options.timeout_seconds = 240;
    // The settings the sweep leaves at its extremes stay in force while the
    // game runs on for a second.
    int swept_at = 0;
    const auto run = demo_child_session::run(root, options, [&](int frame) {
        if (frame == 2)
            EXPECT_NE(ask(R"({"cmd":"display_aspect","id":1,"num":16,"den":9})").find("\"ok\":true"),
                      std::string::npos);
        if (frame == 20) EXPECT_EQ(ask(patch), "{\"id\":40,\"ok\":true}\n");
        if (swept_at) return frame >= swept_at + 60;
        if (frame < 40) return false;
        swept_at = frame;
        const std::string wide = ask(R"({"cmd":"ws_nw","id":2})");
        EXPECT_EQ(wide.find("\"nw_extra\":0,"), std::string::npos) << "native-wide engaged: " << wide;
        const DebugSweepReport report = debug_sweep_all_commands(std::chrono::seconds(30));
        std::printf("%d commands, %ld requests\n", report.commands, report.requests);
        EXPECT_GE(report.commands, 370);
        EXPECT_GT(report.requests, report.commands * 8) << "fields were found and sent";
        EXPECT_EQ(report.unanswered, "");
        return false;
    });
    EXPECT_EQ(run.code, 0) << demo_child_session::report(run);
}

INSTANTIATE_TEST_SUITE_P(Renderers, DebugCommandsSession,
                         testing::Values(Renderer{"software", {"--renderer", "software"}},
                                         Renderer{"opengl", {"--renderer", "opengl"}},
                                         Renderer{"vulkan", {"--renderer", "vulkan"}}),
                         [](const testing::TestParamInfo<Renderer> &info) { return std::string(info.param.name); });

}  // namespace debug_commands_session_test
