#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "child_run.h"

namespace fs = std::filesystem;

namespace {

fs::path fresh_folder(const char *name) {
    const fs::path dir = fs::temp_directory_path() / (std::string(name) + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

bool wait_for(const fs::path &path) {
    for (int i = 0; i < 500 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the writer closes it
    return fs::exists(path);
}

TEST(Relaunch, NewInstanceGetsTheSameArgumentsAndSavedOptions) {
    const fs::path dir = fresh_folder("vx_relaunch_");
    const ChildResult r = run_child(VX_RELAUNCH_PROBE, {"--disc", "My Disc.cue", "", "a\"b\\"}, {}, dir);
    EXPECT_EQ(r.code, 0) << r.err;
    ASSERT_TRUE(wait_for(dir / "args-1.txt")) << r.err;
    EXPECT_EQ(child_read_file(dir / "args-1.txt"), child_read_file(dir / "args-0.txt"));
    EXPECT_NE(child_read_file(dir / "args-0.txt").find("My Disc.cue\n\na\"b\\\n"), std::string::npos);
    EXPECT_NE(child_read_file(dir / "game_options.toml").find("speed=7"), std::string::npos);
    EXPECT_NE(r.out.find("vexilcast: in-game menu -> relaunch for restart-only settings"), std::string::npos);
    EXPECT_NE(r.err.find("vexilcast: relaunching"), std::string::npos);
    fs::remove_all(dir);
}

// A failed relaunch has saved everything already: the run ends with 1, its
// log line saying what went wrong.
TEST(Relaunch, AnInstanceThatCannotStartEndsWithOne) {
    const fs::path dir = fresh_folder("vx_relaunch_fail_");
    const std::string big(100000, 'x');
    const ChildResult r = run_child(VX_RELAUNCH_PROBE, {"--shrink-stack", big, big}, {}, dir);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("vexilcast: relaunch failed ("), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "args-1.txt"));
    EXPECT_NE(child_read_file(dir / "game_options.toml").find("speed=7"), std::string::npos)
        << "the options are saved before the attempt";
    fs::remove_all(dir);
}

}  // namespace
