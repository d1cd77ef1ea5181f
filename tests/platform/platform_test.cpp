/*
 * Checks the platform layer against the running system: clocks, thread-local slots, the program's
 * own path, thread priority, detached children and shared libraries opened by descriptor. Effects
 * meant for one thread are tried in a second thread that is joined before its results are read.
 * The child and library tests work in a temporary folder named after the process id, which they
 * empty first and remove at the end. The library test also compiles its own small libraries, so it
 * needs a working C compiler.
 */
#include "platform.h"
#include "plat_proc.h"
#include "plat_thread.h"
#include "child_guard.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

TEST(Platform, ClocksAdvanceAcrossASleep) {
    const auto t0 = plat_perf_counter();
    const auto ms0 = plat_mono_ms();
    plat_sleep_ms(5);
    // Multiplied before dividing, so a counter slower than a nanosecond keeps its fraction of a
    // second in whole-number arithmetic.
    const auto elapsed_ns = (plat_perf_counter() - t0) * 1000000000ull / plat_perf_frequency();
    EXPECT_GE(elapsed_ns, 5000000ull);
    EXPECT_GE(plat_mono_ms(), ms0 + 4);
}

TEST(Platform, ThreadLocalSlotsArePerThread) {
    const int slot = plat_tls_alloc();
    ASSERT_GE(slot, 0);
    int here = 1, there = 2;
    EXPECT_EQ(plat_tls_set(slot, &here), 1);
    // Starts as a non-null pointer, so the null seen afterwards must come from the other thread's
    // read of a slot it has not set.
    void *seen_by_other = &there;
    std::thread([&] {
        seen_by_other = plat_tls_get(slot);
        plat_tls_set(slot, &there);
    }).join();
    EXPECT_EQ(seen_by_other, nullptr);
    EXPECT_EQ(plat_tls_get(slot), &here);
    plat_tls_free(slot);
    EXPECT_EQ(plat_tls_get(-1), nullptr);
    EXPECT_EQ(plat_tls_set(-1, &here), 0);
}

TEST(Platform, ExecutableFolderHoldsThisTest) {
    const std::string exe = plat_exe_path();
    ASSERT_FALSE(exe.empty());
    EXPECT_TRUE(std::filesystem::exists(exe));
    EXPECT_EQ(std::filesystem::path(exe).parent_path().string(), plat_exe_dir());
}

// Each call raises only the calling thread's nice value, by its step, up to 19.
TEST(Platform, LoweredPriorityIsPerThreadAndCapped) {
    struct Case {
        void (*lower)();
        int step;
    };
    const Case cases[] = {{plat_thread_below_normal, 1}, {plat_thread_lower_priority, 10}};
    const auto nice_now = [] { return getpriority(PRIO_PROCESS, id_t(gettid())); };
    const int main_nice = nice_now();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.step);
        int before = 0, after = 0, capped = 0;
        // A fresh thread for each case, because an ordinary user cannot take a raised nice value
        // back. The main thread's value stays clean for the last check.
        std::thread([&] {
            before = nice_now();
            c.lower();
            after = nice_now();
            setpriority(PRIO_PROCESS, id_t(gettid()), 19);
            c.lower();
            capped = nice_now();
        }).join();
        // Written with the cap because the test may itself run at a raised nice value: from 12, a
        // step of 10 ends at 19.
        EXPECT_EQ(after, std::min(before + c.step, 19));
        EXPECT_EQ(capped, 19);
    }
    EXPECT_EQ(nice_now(), main_nice);
}

// A detached child runs in the folder and with the environment it is given,
// and holds no descriptor of ours: a pipe end we leave open is not kept
// alive by it.
TEST(Platform, DetachedChildGetsItsFolderAndEnvironmentButNoDescriptor) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("vx_detached_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "work");
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0) << "inheritable on purpose";
    const std::vector<std::string> environment = {"VX_DETACHED=given value", "PATH=/usr/bin:/bin"};
    PlatDetachedOptions options;
    const std::string work = (dir / "work").string();
    options.folder = work.c_str();
    options.environment = &environment;
    const std::string mark = (dir / "mark").string();
    std::string error;
    // The script writes to a temporary name and renames it, so `mark` appears only when complete.
    // The final sleep keeps the child alive past the 1.5 seconds the poll below waits; without it,
    // the pipe would close by the child's exit and prove nothing.
    ASSERT_TRUE(plat_spawn_detached({"/bin/sh", "-c", "{ pwd -P; printf '%s\\n' \"$VX_DETACHED\"; } >\"$1.tmp\"; mv \"$1.tmp\" \"$1\"; sleep 2",
                                     "sh", mark},
                                    options, &error))
        << error;
    ::close(ends[1]);
    pollfd end{ends[0], POLLIN, 0};
    // With our own write end closed, the poll wakes only when nobody else holds one. The read of 0
    // bytes that follows confirms end of file.
    ASSERT_EQ(::poll(&end, 1, 1500), 1) << "the child still holds the write end";
    char byte;
    EXPECT_EQ(::read(ends[0], &byte, 1), 0);
    ::close(ends[0]);
    for (int i = 0; i < 500 && !fs::exists(mark); ++i) ::usleep(10000);
    std::ifstream in(mark);
    std::stringstream text;
    text << in.rdbuf();
    // The child prints its folder with links resolved, so the expected path is made canonical as
    // well.
    EXPECT_EQ(text.str(), fs::canonical(dir / "work").string() + "\ngiven value\n");
    fs::remove_all(dir);
}

namespace platform_test {

// A shared library built at test time whose which() returns `value`.
std::filesystem::path build_library(const std::filesystem::path &dir, int value) {
    const std::filesystem::path source = dir / ("which" + std::to_string(value) + ".c");
    const std::filesystem::path library = dir / ("which" + std::to_string(value) + ".so");
    FILE *f = std::fopen(source.c_str(), "w");
    std::fprintf(f, "int which(void) { return %d; }\n", value);
    std::fclose(f);
    const std::string command =
        std::string(VX_TEST_CC) + " -shared -fPIC -o '" + library.string() + "' '" + source.string() + "'";
    // EXPECT, not ASSERT, because a fatal check can only be used in a function that returns void.
    EXPECT_EQ(guarded_system(command), 0) << command;
    return library;
}

int which(void *library) {
    auto *function = reinterpret_cast<int (*)()>(plat_dl_symbol(library, "which"));
    return function ? function() : -1;
}

}  // namespace platform_test

// The loader knows a library by its descriptor's name: one loaded twice keeps
// the first name after that descriptor is closed, and the next file opened as
// that number must still be mapped itself.
TEST(Platform, ALibraryLoadsItselfThroughADescriptorNumberUsedBefore) {
    using namespace platform_test;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("vx_dl_fd_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    const std::filesystem::path one = build_library(dir, 1), two = build_library(dir, 2);
    std::string why;
    int first = -1, second = -1, third = -1;
    ASSERT_TRUE(plat_safe_library_fd(one.c_str(), &first, &why)) << why;
    // A second descriptor for the same file, so that one handle can keep the library loaded after
    // the other is closed.
    ASSERT_TRUE(plat_safe_library_fd(one.c_str(), &second, &why)) << why;
    void *a = plat_dl_open_fd(first, &why);
    void *b = plat_dl_open_fd(second, &why);
    ASSERT_TRUE(a && b) << why;
    close(first);
    plat_dl_close(a);
    ASSERT_EQ(which(b), 1);
    ASSERT_TRUE(plat_safe_library_fd(two.c_str(), &third, &why)) << why;
    // The system hands out the lowest free number, which is the one just closed. With any other
    // number the clash of names would not arise, so the test stops.
    ASSERT_EQ(third, first) << "the number comes round again";
    void *c = plat_dl_open_fd(third, &why);
    ASSERT_TRUE(c) << why;
    // A loader that matched by the old name would hand back the first library, and this would be
    // 1.
    EXPECT_EQ(which(c), 2);
    EXPECT_EQ(which(b), 1);
    plat_dl_close(c);
    plat_dl_close(b);
    close(third);
    close(second);
    std::filesystem::remove_all(dir);
}
