// The demo, headless with the debug server, started from game.toml files of
// shapes the TOML reader once took seconds on (6,000 hex address strings on
// one line; 8,000 comment lines over a line of 8,000 values): each reaches
// the guest's first frame within a second of the demo's own file, measured
// in the same run. The program runs from a copy in the test's own folder.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_run.h"
#include "debug_test_client.h"
#include "test_temp_dir.h"

namespace fs = std::filesystem;

namespace toml_first_frame_e2e_test {

std::string hex_strings_on_a_line(int count) {
    std::string list = "\n[my_tools]\nlist = [";
    for (int i = 0; i < count; ++i) {
        char address[24];
        std::snprintf(address, sizeof address, "%s\"0x%08X\"", i ? ", " : "", 0x80012345u + 4u * unsigned(i));
        list += address;
    }
    return list + "]\n";
}

std::string comments_over_values(int count) {
    std::string list = "\n[my_tools]\nlist = [\n";
    for (int i = 0; i < count; ++i) list += "# a comment line above the values\n";
    for (int i = 0; i < count; ++i) list += (i ? ", " : "") + std::to_string(i);
    return list + "\n]\n";
}

class TomlFirstFrame : public testing::Test {
protected:
    void SetUp() override {
        root =
            vx_test_process_dir("vx_toml_first_frame_") / testing::UnitTest::GetInstance()->current_test_info()->name();
        exe = copy_program(VX_VEXILCAST_EXE, root / "bin");
        fs::create_directories(root / "game");
    }

    // Seconds from the start of the demo with this game.toml to its first frame.
    double first_frame_seconds(const std::string &game_toml) {
        std::ofstream(root / "game" / "game.toml", std::ios::binary) << game_toml;
        const int port = debug_free_port();
        const fs::path out = root / ("out" + std::to_string(++runs) + ".txt");
        const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + root.string(), "SDL_VIDEO_DRIVER=dummy",
                                              "SDL_AUDIO_DRIVER=dummy", "PSX_DEBUG_SERVER=1"};
        const auto start = std::chrono::steady_clock::now();
        ChildProcess child(
            start_child({exe.string(), "--bios", VX_DEMO_ROM, "--disc", VX_DEMO_DISC, "--game",
                         (root / "game" / "game.toml").string(), "--headless", "--debug-port", std::to_string(port)},
                        env, root, out));
        const bool framed = debug_wait_frame(port, 1, 120);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_TRUE(framed) << child_read_file(out);
        debug_exchange(port, "{\"cmd\":\"quit\",\"id\":9}\n");
        int status = 0;
        EXPECT_TRUE(child.wait_status(60, status) && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << child_read_file(out);
        return framed ? seconds : 1e9;
    }

    fs::path root, exe;
    int runs = 0;
};

TEST_F(TomlFirstFrame, LongGameTomlsReachTheFirstFrameWithinASecondOfTheDemosOwn) {
    const std::string own = child_read_file(VX_DEMO_GAME);
    const struct {
        const char *what;
        std::string text;
    } files[] = {
        {"the demo's own", own},
        {"6000 hex strings on one line", own + hex_strings_on_a_line(6000)},
        {"8000 comment lines over 8000 values", own + comments_over_values(8000)},
    };
    // The best of two starts each, taken in turn: a busy moment of the
    // machine slows one start, not the comparison.
    double best[3] = {1e9, 1e9, 1e9};
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 3; ++i) best[i] = std::min(best[i], first_frame_seconds(files[i].text));
    for (int i = 0; i < 3; ++i) std::printf("%s: first frame after %.3f s\n", files[i].what, best[i]);
    for (int i = 1; i < 3; ++i)
        EXPECT_LE(best[i], best[0] + 1.0)
            << files[i].what << ": " << best[i] << " s, " << files[0].what << ": " << best[0] << " s";
}

}  // namespace toml_first_frame_e2e_test
