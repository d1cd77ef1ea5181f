// The demo started headless with the debug server while the system refuses
// every thread the program asks for (a preloaded library answers each
// pthread_create as a system out of threads does): the game plays on its own
// thread, each thread that could not start is said once, by name, with what
// the run does without it, and no refusal goes unsaid.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "debug_test_client.h"
#include "demo_session.h"
#include "host/child_run.h"
#include "plat_sanitizers.h"
#include "test_temp_dir.h"

namespace thread_refusal_e2e_test {

namespace fs = std::filesystem;

int count(const std::string &text, const std::string &part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The threads a headless run with the debug server starts, in the words
// that say one could not.
const char *const kThreadSaid[] = {
    "vexilcast: the exit watcher could not start its thread (",
    "vexilcast: debug server I/O thread FAILED: ",
    "vexilcast: the freeze watchdog could not start its thread (",
};

TEST(ThreadRefusal, EveryThreadThatCannotStartIsSaidOnceByNameAndTheGamePlays) {
#ifdef PLAT_UNDER_ASAN
    GTEST_SKIP() << "a preloaded library would come before the address sanitizer's runtime";
#else
    if (!fs::exists(VX_DEMO_ROM)) GTEST_SKIP() << "demo ROM not built";
    const fs::path root = vx_test_fresh_dir("vx_thread_refusal_", "headless");
    const fs::path exe = copy_program(VX_VEXILCAST_EXE, root / "bin");
    const fs::path cards = root / "cards", refused = root / "refused.txt";
    fs::create_directories(cards);
    ChildProcess child(start_child(
        {exe.string(), "--headless", "--bios", VX_DEMO_ROM, "--disc", VX_DEMO_DISC, "--debug-port",
         std::to_string(debug_free_port()), "--memcard-dir", cards.string()},
        {"PATH=/usr/bin:/bin", "HOME=" + root.string(), "SDL_AUDIO_DRIVER=dummy", "PSX_DEBUG_SERVER=1",
         std::string("LD_PRELOAD=") + VX_THREAD_REFUSAL_LIB, "VX_REFUSED_THREADS=" + refused.string()},
        root / "bin", root / "out.txt"));
    // Without its server the demo's saves on its card count its frames.
    long long first = -1, last = -1;
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
         std::chrono::steady_clock::now() < deadline && !child.ended();) {
        last = demo_session::saved_frame(cards);
        if (first < 0) first = last;
        if (first >= 0 && last >= first + 2 * demo_session::DEMO_SAVE_EVERY) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const bool running = !child.ended();
    // A stop signal still ends the run, once the game takes it.
    child.signal(SIGINT);
    int status = -1;
    const bool ended = child.wait_status(60, status);
    const std::string said = child_read_file(root / "out.txt");
    ASSERT_TRUE(running) << said;
    EXPECT_GE(first, 0) << "the demo saved on its card: " << said;
    EXPECT_GE(last, first + 2 * demo_session::DEMO_SAVE_EVERY) << "the game plays: " << said;
    EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << said;

    for (const char *words : kThreadSaid) EXPECT_EQ(count(said, words), 1) << words << "\n" << said;
    const int refusals = count(child_read_file(refused), "refused\n");
    EXPECT_GE(refusals, int(std::size(kThreadSaid)));
    EXPECT_EQ(count(said, " could not start its thread (") + count(said, " thread FAILED: "), refusals)
        << "each thread refused is said once:\n" << said;
#endif
}

}  // namespace thread_refusal_e2e_test
