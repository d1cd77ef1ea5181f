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

// The new instance runs on its own: its file is looked at until it holds
// `text`, which a busy machine may take a while to finish writing.
bool wait_for_text(const fs::path &path, const std::string &text) {
    for (int i = 0; i < 1000 && child_read_file(path) != text; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return child_read_file(path) == text;
}

TEST(Relaunch, NewInstanceGetsTheSameArgumentsAndSavedOptions) {
    const fs::path dir = fresh_folder("vx_relaunch_");
    const ChildResult r = run_child(VX_RELAUNCH_PROBE, {"--disc", "My Disc.cue", "", "a\"b\\"}, {}, dir);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(wait_for_text(dir / "args-1.txt", child_read_file(dir / "args-0.txt")))
        << child_read_file(dir / "args-1.txt") << r.err;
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
