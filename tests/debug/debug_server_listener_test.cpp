// The debug server's listener through the executable on the demo, headless,
// under an address-space limit that leaves no room for its I/O thread's
// stack: the run does not say LISTENING, says once why the server did not
// start, and the game plays on (the demo's saves on its card count frames).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "debug_test_client.h"
#include "demo_session.h"
#include "host/child_run.h"
#include "plat_sanitizers.h"
#include "test_temp_dir.h"

namespace debug_server_listener_test {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

constexpr const char *LISTENING = "vexilcast: debug server LISTENING";
constexpr const char *THREAD_FAILED = "vexilcast: debug server I/O thread FAILED: ";

std::size_t count_of(const std::string &text, const std::string &needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

// Bytes of address space the process has used at most (its VmPeak), 0 when unknown.
std::uint64_t peak_bytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmPeak:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
    return 0;
}

class LimitedRun {
public:
    // The demo headless from `exe` with its cards in `folder`; the debug
    // server on `port` when asked for; an address-space limit unless 0.
    LimitedRun(const fs::path &exe, const fs::path &folder, bool server, std::uint64_t limit)
        : folder_(folder), port_(debug_free_port()) {
        fs::remove_all(folder);
        fs::create_directories(folder / "cards");
        const std::vector<std::string> command = {exe.string(), "--headless", "--bios", VX_DEMO_ROM, "--disc",
                                                  VX_DEMO_DISC, "--debug-port", std::to_string(port_),
                                                  "--memcard-dir", (folder / "cards").string()};
        const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + folder.string(),
                                              "SDL_AUDIO_DRIVER=dummy",
                                              std::string("PSX_DEBUG_SERVER=") + (server ? "1" : "0")};
        child_ = ChildProcess(start_child(command, env, folder, folder / "out.txt", {}, [limit] {
            const rlimit space{rlim_t(limit), rlim_t(limit)};
            return limit == 0 || ::setrlimit(RLIMIT_AS, &space) == 0;
        }));
    }
    std::string output() const { return child_read_file(folder_ / "out.txt"); }
    pid_t pid() const { return child_.pid(); }
    bool ended() const { return child_.ended(); }
    fs::path cards() const { return folder_ / "cards"; }
    // The server's own thread answers this ping, however busy the game is.
    std::string thread_ping() const { return debug_exchange(port_, "{\"cmd\":\"ping\",\"id\":7}\n"); }

    // Waits until the output says whether the server listens; false when the
    // run ended or said neither in time.
    bool said_server_outcome(double seconds = 60) const {
        for (const auto deadline = until(seconds); clock_type::now() < deadline && !child_.ended();) {
            const std::string told = output();
            if (told.find(LISTENING) != std::string::npos || told.find(THREAD_FAILED) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const std::string told = output();
        return told.find(LISTENING) != std::string::npos || told.find(THREAD_FAILED) != std::string::npos;
    }
    // True once the demo saved `saves` more times (each DEMO_SAVE_EVERY frames on).
    bool plays(int saves, double seconds = 120) const {
        long long first = -1;
        for (const auto deadline = until(seconds); clock_type::now() < deadline && !child_.ended();) {
            const long long frame = demo_session::saved_frame(cards());
            if (first < 0) first = frame;
            if (first >= 0 && frame >= first + saves * demo_session::DEMO_SAVE_EVERY) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

private:
    static clock_type::time_point until(double seconds) {
        return clock_type::now() + std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(seconds));
    }
    fs::path folder_;
    int port_;
    ChildProcess child_;
};

// The limit is found within the test: below what the game alone used, it is
// lowered step by step (less than a thread's stack each) until the server's
// thread no longer fits. Each run on the way either listens (and answers)
// or says why not.
TEST(DebugServerListener, WithoutRoomForItsThreadItSaysWhyOnceAndTheGamePlaysOn) {
#ifdef PLAT_UNDER_ASAN
    GTEST_SKIP() << "the address sanitizer's own mappings need the address space";
#else
    if (!fs::exists(VX_DEMO_ROM)) GTEST_SKIP() << "demo ROM not built";
    const fs::path root = vx_test_process_dir("vx_debug_listener_");
    fs::remove_all(root);
    const fs::path exe = copy_program(VX_VEXILCAST_EXE, root / "bin");

    std::uint64_t game_alone = 0;
    {
        LimitedRun alone(exe, root / "alone", false, 0);
        ASSERT_TRUE(alone.plays(1)) << alone.output();
        game_alone = peak_bytes(alone.pid());
    }
    ASSERT_GT(game_alone, 0u);

    constexpr std::uint64_t STEP = 2u << 20;
    constexpr int MOST_STEPS = 200;
    std::uint64_t limit = game_alone + (32u << 20);
    for (int step = 0; step < MOST_STEPS; ++step, limit -= STEP) {
        SCOPED_TRACE("limit " + std::to_string(limit >> 20) + " MiB");
        LimitedRun run(exe, root / "limited", true, limit);
        if (!run.said_server_outcome()) {
            // So little room that the game did not get as far as the server.
            FAIL() << "no word of the server before the room ran out: " << run.output();
        }
        const std::string told = run.output();
        if (told.find(THREAD_FAILED) == std::string::npos) {
            EXPECT_EQ(count_of(told, LISTENING), 1u) << told;
            ASSERT_EQ(run.thread_ping(), "{\"id\":7,\"ok\":true,\"pong\":true,\"io_thread\":true}\n")
                << "a server that says LISTENING accepts: " << told;
            continue;
        }
        ASSERT_TRUE(run.plays(2)) << "the game goes on without the server: " << run.output();
        const std::string after = run.output();
        EXPECT_EQ(after.find(LISTENING), std::string::npos) << after;
        EXPECT_EQ(count_of(after, "debug server"), 1u) << "the failure is said once: " << after;
        const std::size_t from = after.find(THREAD_FAILED) + std::strlen(THREAD_FAILED);
        const std::string line = after.substr(from, after.find('\n', from) - from);
        const std::string reason = line.substr(0, line.find(';'));
        EXPECT_FALSE(reason.empty()) << "the reason is said: " << line;
        EXPECT_EQ(line.substr(reason.size()), "; the game goes on without it") << line;
        return;
    }
    FAIL() << "no limit stopped the server's thread";
#endif
}

}  // namespace debug_server_listener_test
