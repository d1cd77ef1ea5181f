#include "host_time.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform.h"

namespace {

// A microsecond clock that moves only when slept on, or by one tick per read.
struct FakeClock {
    u64 now = 1000000;
    std::vector<u64> sleeps;
};
FakeClock g_clock;

class HostTimeTest : public testing::Test {
protected:
    void SetUp() override {
        g_clock = {};
        const PsxHostClock clock{[] { return g_clock.now++; }, [] { return u64(1000000); },
                                 [](u64 us) {
                                     g_clock.sleeps.push_back(us);
                                     g_clock.now += us;
                                 }};
        psx_host_set_clock(&clock);
    }
    void TearDown() override { psx_host_set_clock(nullptr); }
};

TEST_F(HostTimeTest, WaitUntilSleepsInSlicesAndSpinsTheRest) {
    u64 deadline = g_clock.now + 250;
    EXPECT_GE(psx_host_wait_until(deadline, 1000000, 1000000), 250u);
    EXPECT_TRUE(g_clock.sleeps.empty());
    EXPECT_GE(g_clock.now, deadline);

    deadline = g_clock.now + 5000;
    psx_host_wait_until(deadline, 1000000, 1000000);
    EXPECT_EQ(g_clock.sleeps, (std::vector<u64>{4800}));
    EXPECT_GE(g_clock.now, deadline);

    g_clock.sleeps.clear();
    const u64 start = g_clock.now;
    psx_host_wait_until(start + 10000000, 1000000, 3000);  // cut to max_wait
    EXPECT_LE(g_clock.now, start + 3010);
    ASSERT_EQ(g_clock.sleeps.size(), 1u);

    g_clock.sleeps.clear();
    psx_host_wait_until(g_clock.now + 2500000, 1000000, 5000000);  // one-second slices
    EXPECT_EQ(g_clock.sleeps.front(), 1000000u - 200u);

    EXPECT_EQ(psx_host_wait_until(0, 1000000, 10), 0u);
    EXPECT_EQ(psx_host_wait_until(g_clock.now + 10, 0, 10), 0u);
    EXPECT_EQ(psx_host_wait_until(1, 1000000, 10), 0u);  // already passed
}

TEST_F(HostTimeTest, SleepAdviceAndSleepLimits) {
    EXPECT_EQ(psx_host_deadline_sleep_us(100, 5100, 1000000, 1000000), 4800u);
    EXPECT_EQ(psx_host_deadline_sleep_us(100, 350, 1000000, 1000000), 0u);
    EXPECT_EQ(psx_host_deadline_sleep_us(100, 9100, 1000000, 2000), 1800u);
    EXPECT_EQ(psx_host_deadline_sleep_us(200, 100, 1000000, 2000), 0u);
    psx_host_sleep_ms(2000000);
    psx_host_sleep_ms(0);
    psx_host_sleep_micros(0);
    psx_host_sleep_micros(70);
    EXPECT_EQ(g_clock.sleeps, (std::vector<u64>{1000000000u, 70}));
    EXPECT_EQ(psx_host_mono_ms(), g_clock.now / 1000);
}

// A 2 ms wait is at least 2 ms, and at most twice a plain 2 ms sleep of
// the same run (the shortest of a few tries each): a loaded machine
// lengthens both alike.
TEST(HostTimeRealClock, WaitUntilReachesTheDeadline) {
    const u64 f = psx_host_perf_frequency();
    u64 waited = ~u64(0), slept = ~u64(0);
    for (int attempt = 0; attempt < 5; ++attempt) {
        u64 start = psx_host_perf_counter();
        psx_host_wait_until(start + f / 500, f, f);
        const u64 elapsed = psx_host_perf_counter() - start;
        EXPECT_GE(elapsed, f / 500);
        waited = std::min(waited, elapsed);
        start = psx_host_perf_counter();
        psx_host_sleep_micros(2000);
        slept = std::min(slept, psx_host_perf_counter() - start);
    }
    EXPECT_LE(waited, 2 * slept) << "ticks at " << f << " a second";
}

TEST(VideoTiming, StandardSwitchBumpsTheGeneration) {
    const u32 gen = psx_video_timing_generation();
    EXPECT_EQ(psx_video_timing_set_pal(1), 1);
    EXPECT_EQ(psx_video_timing_generation(), gen + 1);
    EXPECT_EQ(g_psx_vblank_cycles, 677376u);
    EXPECT_EQ(g_psx_lines_per_frame, 314u);
    EXPECT_EQ(psx_video_timing_set_pal(1), 0);
    EXPECT_EQ(psx_video_timing_generation(), gen + 1);
    EXPECT_EQ(psx_video_timing_set_pal(0), 1);
    EXPECT_EQ(g_psx_vblank_cycles, 564480u);
    EXPECT_EQ(g_psx_hblank_cycles, 2146u);
}

TEST(GameMode, DetectionOrder) {
    const struct {
        PsxGameModeEnv env;
        int on;
        const char *source;
    } cases[] = {
        {{"0", nullptr, nullptr, nullptr, 1}, 1, "--game-mode"},
        {{"1", nullptr, nullptr, nullptr, 0}, 0, "--no-game-mode"},
        {{"00", nullptr, nullptr, nullptr, -1}, 1, "PSX_GAME_MODE"},
        {{"0", "gamescope", nullptr, nullptr, -1}, 0, "PSX_GAME_MODE"},
        {{"", "KDE:gamescope", nullptr, nullptr, -1}, 1, "gamescope session"},
        {{nullptr, "GNOME", "gamescope-0", nullptr, -1}, 1, "gamescope session"},
        {{nullptr, nullptr, "", "1", -1}, 1, "Steam gamepad session"},
        {{nullptr, nullptr, nullptr, "10", -1}, 0, "desktop"},
    };
    for (const auto &c : cases) {
        const char *source = nullptr;
        EXPECT_EQ(psx_game_mode_detect(&c.env, &source), c.on) << c.source;
        EXPECT_STREQ(source, c.source);
    }
    const char *source = nullptr;
    EXPECT_EQ(psx_game_mode_detect(nullptr, &source), 0);
    EXPECT_STREQ(source, "no environment");
    EXPECT_EQ(psx_build_idle_wait_configure(), -1);
}

}  // namespace
