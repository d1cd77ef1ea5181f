// The freeze watchdog in the real program: a main thread stopped from outside
// gives one "hard_freeze" dump and a suppressed second episode, a fatal halt
// gives one "fatal" dump and its reason in the heartbeat, a guest that only
// spins gives none, and the heartbeat file is never seen half-written.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "debug_test_client.h"
#include "exe_run_util.h"
#include "host/child_run.h"
#include "report_check.h"
#include "test_temp_dir.h"

namespace freeze_run_test {

namespace fs = std::filesystem;

fs::path scratch(const std::string &name) { return exe_scratch("vx_freeze_run_", name); }

bool wait_for(const std::function<bool()> &ready, int seconds) { return exe_wait_for(ready, seconds); }

std::vector<fs::path> dumps(const fs::path &dir) {
    std::vector<fs::path> out;
    for (const auto &entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().rfind("psx_freeze_dump_", 0) == 0) out.push_back(entry.path());
    return out;
}

std::string heartbeat_field(const fs::path &dir, const std::string &key) {
    auto f = report_fields(dir / "psx_freeze_heartbeat.json");
    return f.count(key) ? f[key] : "";
}

int ring_length(const fs::path &dir) {
    const std::string n = heartbeat_field(dir, "ring.length");
    return n.empty() ? -1 : std::stoi(n);
}

ChildProcess start(const fs::path &dir, const std::vector<std::string> &args, int port = 0) {
    std::vector<std::string> argv = {(dir / "vexilcast").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("--headless");
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + dir.string(), "SDL_AUDIO_DRIVER=dummy"};
    if (port) {
        argv.insert(argv.end(), {"--debug-port", std::to_string(port)});
        env.push_back("PSX_DEBUG_SERVER=1");
    }
    return ChildProcess(start_child(argv, env, dir, dir / "out.txt", dir / "err.txt"));
}

// Stops only the main (emulation) thread; false where tracing is refused.
bool interrupt_main(const ChildProcess &run) {
    const pid_t child = run.pid();
    if (::ptrace(PTRACE_SEIZE, child, nullptr, nullptr) != 0) return false;
    if (::ptrace(PTRACE_INTERRUPT, child, nullptr, nullptr) != 0) return false;
    int status = 0;
    return ::waitpid(child, &status, __WALL) == child;
}

void release_main(const ChildProcess &run) { ::ptrace(PTRACE_DETACH, run.pid(), nullptr, nullptr); }

TEST(FreezeRun, StoppedMainThreadDumpsOnceThenSuppresses) {
    if (!fs::exists(VX_DEMO_ROM)) GTEST_SKIP() << "demo ROM not built";
    const fs::path dir = scratch("hard");
    ChildProcess child = start(dir, {"--bios", VX_DEMO_ROM, "--disc", VX_DEMO_DISC});
    // Warm-up over: the heartbeat has a full window of advancing frames.
    ASSERT_TRUE(wait_for([&] { return ring_length(dir) >= 20; }, 60))
        << child_read_file(dir / "err.txt");
    // A reader sees only whole files while the watchdog keeps rewriting.
    const ChildResult reader = run_child("/usr/bin/python3",
                                         {"-c",
                                          "import json\n"
                                          "bad = 0\n"
                                          "for i in range(1000):\n"
                                          "    try:\n"
                                          "        json.load(open('psx_freeze_heartbeat.json'))\n"
                                          "    except ValueError:\n"
                                          "        bad += 1\n"
                                          "print(bad)\n"},
                                         {}, dir, 60);
    EXPECT_EQ(reader.out, "0\n") << reader.err;
    if (!interrupt_main(child)) {
        child.kill_and_reap();
        GTEST_SKIP() << "ptrace refused here: the hard freeze cannot be made";
    }
    const bool dumped = wait_for([&] { return !dumps(dir).empty(); }, 30);
    // The watchdog goes on beating while its target is stopped.
    const std::string wall = heartbeat_field(dir, "wall_clock_epoch");
    EXPECT_TRUE(wait_for([&] { return heartbeat_field(dir, "wall_clock_epoch") != wall; }, 30));
    release_main(child);
    ASSERT_TRUE(dumped);
    auto first = dumps(dir);
    std::string kinds;
    for (const auto &d : first) kinds += d.filename().string() + "=" + report_fields(d)["wedge_kind_name"] + " ";
    ASSERT_EQ(first.size(), 1u) << kinds;
    EXPECT_NE(first[0].filename().string().find("psx_freeze_dump_psx-runtime_"), std::string::npos);
    EXPECT_EQ(first[0].filename().string().substr(first[0].filename().string().size() - 7), "_0.json");
    auto f = report_fields(first[0]);
    EXPECT_EQ(f["error"], "");
    EXPECT_EQ(f["wedge_kind_name"], "hard_freeze");
    EXPECT_NE(f.count("main_stack.length"), 0u);
    EXPECT_EQ(f["main_stack_samples.length"], "0");
    EXPECT_NE(f.count("frame_history.length") + f.count("frame_history"), 0u);

    // Healthy for 2 s (the window must first move on), then stopped again.
    EXPECT_TRUE(wait_for([&] { return heartbeat_field(dir, "automatic_freeze_dumps") == "1"; }, 30));
    const std::string frame = heartbeat_field(dir, "frame_count");
    EXPECT_TRUE(wait_for([&] { return heartbeat_field(dir, "frame_count") != frame; }, 30));
    std::this_thread::sleep_for(std::chrono::milliseconds(2600));
    ASSERT_TRUE(interrupt_main(child));
    EXPECT_TRUE(wait_for([&] { return heartbeat_field(dir, "suppressed_freeze_events") == "1"; }, 30));
    release_main(child);
    EXPECT_EQ(dumps(dir).size(), 1u);
    child.kill_and_reap();
}

// The host's pause loop holds the guest still on purpose: no freeze is seen.
TEST(FreezeRun, HostPauseIsNoFreeze) {
    if (!fs::exists(VX_DEMO_ROM)) GTEST_SKIP() << "demo ROM not built";
    const fs::path dir = scratch("paused");
    const int port = debug_free_port();
    ChildProcess child = start(dir, {"--bios", VX_DEMO_ROM, "--disc", VX_DEMO_DISC}, port);
    ASSERT_TRUE(wait_for([&] { return ring_length(dir) >= 20; }, 60)) << child_read_file(dir / "err.txt");
    EXPECT_EQ(debug_exchange(port, "{\"cmd\":\"host_pause\",\"id\":1,\"on\":1}\n"), "{\"id\":1,\"ok\":true,\"depth\":1}\n");
    // Paused longer than a window: the ring restarts and stays short.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const std::string frame = heartbeat_field(dir, "frame_count");
    EXPECT_LT(ring_length(dir), 20);
    EXPECT_TRUE(dumps(dir).empty());
    EXPECT_EQ(debug_exchange(port, "{\"cmd\":\"host_pause\",\"id\":2,\"on\":0}\n"), "{\"id\":2,\"ok\":true,\"depth\":0}\n");
    EXPECT_TRUE(wait_for([&] { return heartbeat_field(dir, "frame_count") != frame; }, 30));
    EXPECT_TRUE(dumps(dir).empty());
    child.kill_and_reap();
}

#ifdef VX_GUEST_FATAL_BREAK_ROM
TEST(FreezeRun, FatalHaltWritesOneFatalDump) {
    const fs::path dir = scratch("fatal");
    const int port = debug_free_port();
    ChildProcess child = start(dir, {"--bios", VX_GUEST_FATAL_BREAK_ROM}, port);
    ASSERT_TRUE(wait_for([&] { return heartbeat_field(dir, "fatal").rfind("BREAK @ PC=", 0) == 0; }, 60))
        << child_read_file(dir / "err.txt");
    // Later heartbeats of the halted guest add no automatic dump.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto found = dumps(dir);
    ASSERT_EQ(found.size(), 1u);
    auto f = report_fields(found[0]);
    EXPECT_EQ(f["error"], "");
    EXPECT_EQ(f["wedge_kind_name"], "fatal");
    EXPECT_EQ(f["main_stack.length"], "0");
    EXPECT_EQ(f["main_stack_samples.length"], "0");
    EXPECT_EQ(debug_exchange(port, "{\"cmd\":\"quit\",\"id\":3}\n"), "{\"id\":3,\"ok\":true}\n");
    EXPECT_EQ(child.wait_exit(60), 0);
}
#endif

#ifdef VX_GUEST_SPIN_FOREVER_ROM
TEST(FreezeRun, SpinningGuestIsAlive) {
    const fs::path dir = scratch("spin");
    ChildProcess child = start(dir, {"--bios", VX_GUEST_SPIN_FOREVER_ROM});
    ASSERT_TRUE(wait_for([&] { return ring_length(dir) >= 30; }, 60)) << child_read_file(dir / "err.txt");
    const std::string insns = heartbeat_field(dir, "dirty_ram_insns");
    EXPECT_TRUE(wait_for([&] { return heartbeat_field(dir, "dirty_ram_insns") != insns; }, 30));
    EXPECT_TRUE(dumps(dir).empty());
    EXPECT_EQ(heartbeat_field(dir, "fatal"), "null");
    child.kill_and_reap();
}
#endif

}  // namespace freeze_run_test
