#include "platform.h"
#include "plat_thread.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

TEST(Platform, ClocksAdvanceAcrossASleep) {
    const auto t0 = plat_perf_counter();
    const auto ms0 = plat_mono_ms();
    plat_sleep_ms(5);
    const auto elapsed_ns = (plat_perf_counter() - t0) * 1000000000ull / plat_perf_frequency();
    EXPECT_GE(elapsed_ns, 5000000ull);
    EXPECT_GE(plat_mono_ms(), ms0 + 4);
}

TEST(Platform, ThreadLocalSlotsArePerThread) {
    const int slot = plat_tls_alloc();
    ASSERT_GE(slot, 0);
    int here = 1, there = 2;
    EXPECT_EQ(plat_tls_set(slot, &here), 1);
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
        std::thread([&] {
            before = nice_now();
            c.lower();
            after = nice_now();
            setpriority(PRIO_PROCESS, id_t(gettid()), 19);
            c.lower();
            capped = nice_now();
        }).join();
        EXPECT_EQ(after, std::min(before + c.step, 19));
        EXPECT_EQ(capped, 19);
    }
    EXPECT_EQ(nice_now(), main_nice);
}
