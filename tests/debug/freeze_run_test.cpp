// The freeze watchdog in the real program: a main thread stopped from outside
// in the start-up's first seconds gives one "hard_freeze" dump at the first
// still window and a suppressed second episode, a fatal halt gives one
// "fatal" dump and its reason in the heartbeat, a guest that only spins gives
// none, the heartbeat file is never seen half-written, is replaced about once
// a second and stays fresh, its name is checked once, not at every beat, and
// an OpenGL window's slow start is no wedge.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "debug_test_client.h"
#include "demo_session.h"
#include "exe_run_util.h"
#include "file_replacements.h"
#include "freeze_heartbeat.h"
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

ChildProcess start(const fs::path &dir, const std::vector<std::string> &args, int port = 0,
                   const std::function<bool()> &in_child = {}) {
    std::vector<std::string> argv = {(dir / "vexilcast").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("--headless");
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + dir.string(), "SDL_AUDIO_DRIVER=dummy"};
    if (port) {
        argv.insert(argv.end(), {"--debug-port", std::to_string(port)});
        env.push_back("PSX_DEBUG_SERVER=1");
    }
    return ChildProcess(start_child(argv, env, dir, dir / "out.txt", dir / "err.txt", in_child));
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

// The dump's ring ends with the first window of FREEZE_WINDOW still samples:
// the one before them still had an older frame.
std::string first_still_window(std::map<std::string, std::string> &dump) {
    const int n = std::stoi(dump["heartbeat_ring.length"]);
    if (n < 21) return "only " + std::to_string(n) + " samples";
    auto frame = [&](int i) { return std::stoll(dump["heartbeat_ring." + std::to_string(i) + ".frame"]); };
    for (int i = n - 20; i < n; ++i)
        if (frame(i) != frame(n - 1)) return "sample " + std::to_string(i) + " moved";
    if (frame(n - 21) >= frame(n - 20)) return "the window before was still too: the dump came late";
    return "";
}

// A reader that loads the heartbeat until it has seen it replaced three
// times: "<parse failures> <replacements>".
std::string read_across_replacements(const fs::path &dir) {
    return run_child("/usr/bin/python3",
                     {"-c",
                      "import json, os, time\n"
                      "bad, changes, last, end = 0, 0, None, time.time() + 30\n"
                      "while changes < 3 and time.time() < end:\n"
                      "    with open('psx_freeze_heartbeat.json') as f:\n"
                      "        inode = os.fstat(f.fileno()).st_ino\n"
                      "        try:\n"
                      "            json.load(f)\n"
                      "        except ValueError:\n"
                      "            bad += 1\n"
                      "    changes += last is not None and inode != last\n"
                      "    last = inode\n"
                      "print(bad, changes)\n"},
                     {}, dir, 60)
        .out;
}

TEST(FreezeRun, StoppedMainThreadDumpsOnceThenSuppresses) {
    if (!fs::exists(VX_DEMO_ROM)) GTEST_SKIP() << "demo ROM not built";
    const fs::path dir = scratch("hard");
    ChildProcess child = start(dir, {"--bios", VX_DEMO_ROM, "--disc", VX_DEMO_DISC});
    // Frames move on since the first sample: stopped now, in the start-up's
    // first seconds, where slow frames are forgiven, a still guest is not.
    ASSERT_TRUE(wait_for(
        [&] {
            auto f = report_fields(dir / "psx_freeze_heartbeat.json");
            return f.count("ring.0.frame") && std::stoll(f["frame_count"]) > std::stoll(f["ring.0.frame"]);
        },
        60))
        << child_read_file(dir / "err.txt");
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
    EXPECT_EQ(first_still_window(f), "");
    EXPECT_NE(f.count("main_stack.length"), 0u);
    EXPECT_EQ(f["main_stack_samples.length"], "0");
    EXPECT_NE(f.count("frame_history.length") + f.count("frame_history"), 0u);

    // Running again: a reader sees only whole files while the watchdog keeps replacing it.
    EXPECT_EQ(read_across_replacements(dir), "0 3\n");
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

// The frame counter a heartbeat file holds, -1 without one: read whole, as
// the file is only ever replaced.
long long heartbeat_frame(const fs::path &dir) {
    const std::string text = child_read_file(dir / "psx_freeze_heartbeat.json");
    const std::size_t at = text.find("\"frame_count\":");
    return at == std::string::npos ? -1 : std::strtoll(text.c_str() + at + 14, nullptr, 10);
}

// Plain play for 10 s: the watchdog still samples ten times a second, but
// the file is replaced about once a second, and what it says is never older
// than 1.5 s: it holds at least the frame the guest had 1.5 s before.
TEST(FreezeRun, HeartbeatFileIsReplacedOnceASecondAndStaysFresh) {
    if (!fs::exists(VX_DEMO_ROM)) GTEST_SKIP() << "demo ROM not built";
    using clock = std::chrono::steady_clock;
    const fs::path dir = scratch("cadence");
    const int port = debug_free_port();
    ChildProcess child = start(dir, {"--bios", VX_DEMO_ROM, "--disc", VX_DEMO_DISC}, port);
    ASSERT_TRUE(wait_for([&] { return heartbeat_frame(dir) > 0 && debug_guest_frame(port) > 0; }, 60))
        << child_read_file(dir / "err.txt");
    FileReplacements replacements(dir.string(), "psx_freeze_heartbeat.json");
    ASSERT_TRUE(replacements.watching());
    struct Seen {
        clock::time_point at;
        long long frame;
    };
    std::vector<Seen> guest;  // the server's frame counter, as its replies came
    long replaced = 0;
    int stale = 0;
    std::string worst;
    const auto start = clock::now();
    while (clock::now() - start < std::chrono::seconds(10)) {
        const long long frame = debug_guest_frame(port);
        if (frame >= 0) guest.push_back({clock::now(), frame});
        replaced += replacements.take();
        const auto read_at = clock::now();
        const long long held = heartbeat_frame(dir);
        long long then = -1;
        for (const Seen &seen : guest)
            if (seen.at <= read_at - std::chrono::milliseconds(1500)) then = seen.frame;
        if (then >= 0 && held < then) {
            ++stale;
            worst = "the file held frame " + std::to_string(held) + ", the guest was at " + std::to_string(then) +
                    " 1.5 s before";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    replaced += replacements.take();
    EXPECT_FALSE(replacements.overflowed());
    ASSERT_GE(guest.size(), 2u);
    EXPECT_GT(guest.back().frame, guest.front().frame) << "the guest played";
    EXPECT_LE(replaced, 12);
    EXPECT_GE(replaced, 5) << "the file is still refreshed";
    EXPECT_EQ(stale, 0) << worst;
    EXPECT_TRUE(dumps(dir).empty());
    child.kill_and_reap();
}

// The lines of an strace log ("<tid> openat(...)") that open the maps listing.
std::vector<std::string> maps_reads(const fs::path &log) {
    std::ifstream in(log);
    std::vector<std::string> reads;
    for (std::string line; std::getline(in, line);)
        if (line.find("/maps\"") != std::string::npos) reads.push_back(line);
    return reads;
}

// The thread of a log line; the program's main thread is the first one seen.
std::string log_thread(const std::string &line) { return line.substr(0, line.find(' ')); }

std::string first_thread(const fs::path &log) {
    std::ifstream in(log);
    std::string line;
    std::getline(in, line);
    return log_thread(line);
}

std::string listed(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines) text += line + "\n";
    return text;
}

// Under strace, for 10 s of play (600 guest frames and ten heartbeat
// replacements) after a heartbeat file an earlier run left: the heartbeat is
// still replaced about once a second, and the running-program check behind
// its name, which reads the maps listing, is made at most once on the
// watchdog's thread and not at all during the play; the main thread's own
// start-up reads (its stack's bounds) are no heartbeat's.
TEST(FreezeRun, HeartbeatChecksItsNameOnceNotEverySecond) {
    if (!fs::exists(VX_DEMO_ROM)) GTEST_SKIP() << "demo ROM not built";
    if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace not installed (tools/deps.sh installs it)";
    using clock = std::chrono::steady_clock;
    const fs::path dir = scratch("maps_once");
    std::ofstream(dir / "psx_freeze_heartbeat.json") << "{}\n";
    const fs::path log = dir / "strace.txt";
    const int port = debug_free_port();
    std::vector<std::string> argv = {"/usr/bin/strace", "-f", "-qq", "--seccomp-bpf", "-e", "trace=open,openat", "-o",
                                     log.string()};
    // strace leaves its tracee running when it is killed: the program dies with it.
    argv.insert(argv.end(), {"/usr/bin/setpriv", "--pdeathsig", "KILL", (dir / "vexilcast").string(), "--bios", VX_DEMO_ROM, "--disc", VX_DEMO_DISC, "--headless",
                             "--debug-port", std::to_string(port)});
    ChildProcess child(start_child(
        argv, {"PATH=/usr/bin:/bin", "HOME=" + dir.string(), "SDL_AUDIO_DRIVER=dummy", "PSX_DEBUG_SERVER=1"}, dir,
        dir / "out.txt", dir / "err.txt"));
    ASSERT_TRUE(wait_for([&] { return heartbeat_frame(dir) > 0 && debug_guest_frame(port) > 0; }, 120))
        << child_read_file(dir / "err.txt");
    FileReplacements replacements(dir.string(), "psx_freeze_heartbeat.json");
    ASSERT_TRUE(replacements.watching());
    const std::size_t before_play = maps_reads(log).size();
    const long long first = debug_guest_frame(port);
    const auto start = clock::now();
    long replaced = 0;
    long long frame = first;
    while ((frame < first + 600 || replaced < 10) && clock::now() - start < std::chrono::seconds(120)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        replaced += replacements.take();
        frame = std::max(frame, debug_guest_frame(port));
    }
    const double seconds = std::chrono::duration<double>(clock::now() - start).count();
    replaced += replacements.take();
    const std::vector<std::string> reads = maps_reads(log);
    child.kill_and_reap();
    EXPECT_FALSE(replacements.overflowed());
    EXPECT_GE(frame, first + 600) << "the guest played 10 s";
    EXPECT_GE(replaced, 10) << "the heartbeat is still replaced";
    EXPECT_LE(replaced, seconds + 2) << "at most once a second, over " << seconds << " s";
    EXPECT_LE(reads.size() - before_play, 1u) << "during the play:\n" << listed(reads);
    const std::string main_thread = first_thread(log);
    std::vector<std::string> watchdog;
    for (const std::string &line : reads)
        if (log_thread(line) != main_thread) watchdog.push_back(line);
    EXPECT_LE(watchdog.size(), 1u) << "off the main thread:\n" << listed(reads);
}

// The start-up made slow from outside, as a machine too busy to give it the
// processor makes it: for its first 6 s of beats the main thread runs 10 ms
// in every 300, a few frames in each 2 s window, well past the warm-up's two
// seconds. The guest advances all the while, so the warm-up holds until the
// start has shown its frames, and no window of it is "slow_frames"; the
// windows after it, at full speed, are judged (the guest runs past the
// warm-up's frames and a full window more) and are no wedge either. Nothing
// here races the watchdog's clock: what ends each wait is counted in frames.
TEST(FreezeRun, SlowStartUpIsNoWedge) {
    if (!fs::exists(VX_DEMO_ROM)) GTEST_SKIP() << "demo ROM not built";
    using clock = std::chrono::steady_clock;
    const fs::path dir = scratch("slow_start");
    ChildProcess child = start(dir, {"--bios", VX_DEMO_ROM, "--disc", VX_DEMO_DISC});
    ASSERT_TRUE(wait_for([&] { return fs::exists(dir / "psx_freeze_heartbeat.json"); }, 60))
        << child_read_file(dir / "err.txt");
    const long long at_start = heartbeat_frame(dir);
    const auto end = clock::now() + std::chrono::seconds(6);
    for (bool first = true; clock::now() < end; first = false) {
        if (!interrupt_main(child)) {
            child.kill_and_reap();
            if (first) GTEST_SKIP() << "ptrace refused here: the slow start cannot be made";
            FAIL() << "the program ended: " << child_read_file(dir / "err.txt");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(290));
        release_main(child);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const long long at_release = heartbeat_frame(dir);
    EXPECT_GT(at_release, at_start) << "the guest advanced through the slow start";
    EXPECT_LT(at_release, at_start + static_cast<long long>(FREEZE_WARMUP_FRAMES)) << "the start stayed slow";
    // The warm-up's frames, then a whole judged window at full speed.
    EXPECT_TRUE(wait_for([&] { return heartbeat_frame(dir) > at_release + static_cast<long long>(FREEZE_WARMUP_FRAMES) + 180; }, 120))
        << child_read_file(dir / "err.txt");
    for (const fs::path &dump : dumps(dir)) EXPECT_NE(report_fields(dump)["wedge_kind_name"], "slow_frames") << dump;
    child.kill_and_reap();
}

// A normal start in an OpenGL window (llvmpipe under the tests' display):
// the start-up's slow frames while shaders compile are no "slow_frames"
// wedge. Watched for 10 s and a full heartbeat ring, so that the watchdog
// classified over 40 windows.
TEST(FreezeRun, OpenGlWindowStartIsNoSlowFramesWedge) {
    if (!fs::exists(VX_DEMO_ROM)) GTEST_SKIP() << "demo ROM not built";
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display";
    const auto start = std::chrono::steady_clock::now();
    const fs::path root = vx_test_process_dir("vx_freeze_run_") / "gl";
    fs::remove_all(root);
    demo_session::DemoRun run(root, true, {"--renderer", "opengl", "--disc", VX_DEMO_DISC});
    ASSERT_TRUE(run.answering()) << run.output();
    ASSERT_NE(run.output().find("OpenGL context created"), std::string::npos) << run.output();
    const long long first = run.frame();
    EXPECT_TRUE(wait_for(
        [&] {
            return std::chrono::steady_clock::now() - start >= std::chrono::seconds(10) &&
                   ring_length(run.folder()) == 64;
        },
        60));
    EXPECT_GT(run.frame(), first) << "the guest played";
    for (const fs::path &dump : dumps(run.folder()))
        EXPECT_NE(report_fields(dump)["wedge_kind_name"], "slow_frames") << dump;
    EXPECT_EQ(run.quit(), 0);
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

#ifdef VX_GUEST_FATAL_BREAK_ROM
// A dump's name is known ahead (role, wall-clock second, number): links and
// pipes put at number 0 of every second of the next two minutes are passed
// over, never opened (the link's target keeps its bytes, the fatal stop does
// not wait on a pipe); the dump lands under the next free number.
TEST(FreezeRun, FatalDumpPassesOverLinksAndPipesAtItsNames) {
    const fs::path dir = scratch("fatal_planted");
    const std::string outside = (dir / "outside.txt").string();
    std::ofstream(outside) << "outside bytes";
    const long long now = static_cast<long long>(std::time(nullptr));
    constexpr int kSeconds = 125;
    // Made in the forked child, before the program starts: plain calls only.
    const auto plant = [&outside, now] {
        for (long long t = now - 5; t < now - 5 + kSeconds; ++t) {
            char name[96];
            std::snprintf(name, sizeof name, "psx_freeze_dump_psx-runtime_%lld_0.json", t);
            if ((t % 2 ? ::mkfifo(name, 0644) : ::symlink(outside.c_str(), name)) != 0) return false;
        }
        return true;
    };
    const int port = debug_free_port();
    ChildProcess child = start(dir, {"--bios", VX_GUEST_FATAL_BREAK_ROM}, port, plant);
    ASSERT_TRUE(wait_for([&] { return heartbeat_field(dir, "fatal").rfind("BREAK @ PC=", 0) == 0; }, 60))
        << child_read_file(dir / "err.txt");
    std::vector<fs::path> written;
    ASSERT_TRUE(wait_for(
        [&] {
            written.clear();
            for (const fs::path &d : dumps(dir))
                if (fs::is_regular_file(fs::symlink_status(d))) written.push_back(d);
            return !written.empty();
        },
        30));
    ASSERT_EQ(written.size(), 1u);
    const std::string name = written[0].filename().string();
    EXPECT_EQ(name.substr(name.size() - 7), "_1.json") << name;
    EXPECT_EQ(report_fields(written[0])["wedge_kind_name"], "fatal");
    EXPECT_TRUE(child_read_file(outside) == "outside bytes") << "the file a link points at keeps its bytes";
    EXPECT_EQ(debug_exchange(port, "{\"cmd\":\"quit\",\"id\":3}\n"), "{\"id\":3,\"ok\":true}\n");
    EXPECT_EQ(child.wait_exit(60), 0);
    EXPECT_EQ(dumps(dir).size(), std::size_t(kSeconds) + 1) << "every planted name is still there";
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
