/*
 * Feeds two level controllers, the dynres and dynrt functions, with made-up samples on a simulated
 * clock and checks the level, reason and counters left in their state. FrameTime and RenderCost
 * each hold one state and one clock; their window() repeats a sample until the controller's window
 * counter moves, so a test reads as loads in and levels out. Typed tests run the shared rules for
 * forcing, rejected samples, skips and holds on both controllers through two adapters. Most
 * expected numbers follow from the default parameters, so changing a default can fail rows here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "dynamic_resolution.h"

namespace {

// 64 Hz keeps every time and window sum exact: half a second is 32 periods.
constexpr double P64 = 1.0 / 64.0;
// Unlike 1/64 this has no exact binary value, so loads and rates built on it are compared with
// EXPECT_NEAR.
constexpr double P60 = 1.0 / 60.0;

// The frame-time controller fed whole windows of identical frames.
struct FrameTime {
    DynresState st{};
    double now = 100.0;

    FrameTime(int floor, int ceiling, int level, const DynresParams *params = nullptr) {
        dynres_init(&st, params, floor, ceiling, level);
    }
    // The clock advances by the interval before the call, so a late frame moves time on by more
    // than its period.
    int sample(double period, double busy, double interval, int skip = 0) {
        now += interval;
        const DynresSample s{period, interval, busy, skip};
        return dynres_sample(&st, now, &s);
    }
    // Frames at `load` until a window closes; the first `late` of them late.
    int window(double load, int late = 0) {
        const u64 closed = st.windows;
        int level = st.level;
        // The controller's own counter ends the loop, because the length of a window is its
        // decision. The limit of 1000 samples, about 15.6 s at 64 Hz, ends the loop when no window
        // closes.
        for (int i = 0; st.windows == closed && i < 1000; ++i)
            level = sample(P64, load * P64, i < late ? 1.25 * P64 : P64);
        return level;
    }
    // Windows while `more` holds; a bounded number, so that a fault fails the
    // test instead of hanging it.
    template <typename More>
    void windows_while(More more, double load, int late = 0) {
        // The condition is tested between windows, so the loop stops right after the window that
        // changed the state and `now` is still the time of that change. The checks on block
        // lengths below rely on this.
        for (int i = 0; i < 5000 && more(); ++i) window(load, late);
    }
};

TEST(DynresFrameTime, InitLimitsFloorCeilingAndLevel) {
    struct Row {
        int floor, ceiling, start;
        int want_floor, want_ceiling, want_level;
    } rows[] = {
        {0, 40, 50, 1, 32, 32}, {5, 3, 1, 3, 3, 3}, {2, 8, 1, 2, 8, 2}, {-1, 0, 0, 1, 1, 1}, {3, 6, 4, 3, 6, 4},
    };
    // The ceiling ends up within 1 to 32, the floor within 1 to the ceiling, and the level between
    // the two. For {5, 3, 1} the ceiling of 3 pulls the floor down to 3, which in turn lifts the
    // level from 1 to 3. Both controllers must give the same answer for each row.
    for (const Row &r : rows) {
        DynresState st{};
        EXPECT_STREQ(dynres_init(&st, nullptr, r.floor, r.ceiling, r.start), "start");
        EXPECT_EQ(st.floor, r.want_floor) << r.floor << " " << r.ceiling << " " << r.start;
        EXPECT_EQ(st.ceiling, r.want_ceiling) << r.floor << " " << r.ceiling << " " << r.start;
        EXPECT_EQ(st.level, r.want_level) << r.floor << " " << r.ceiling << " " << r.start;
        DynrtState rt{};
        dynrt_init(&rt, nullptr, r.floor, r.ceiling, r.start);
        EXPECT_EQ(rt.floor, r.want_floor);
        EXPECT_EQ(rt.ceiling, r.want_ceiling);
        EXPECT_EQ(rt.level, r.want_level);
        EXPECT_STREQ(rt.reason, "start");
    }
}

TEST(DynresFrameTime, WindowClosesAfterHalfASecondOfPeriods) {
    FrameTime c(1, 4, 4);
    // Thirty periods of 1/60 s make the half second. Their floating-point sum need not be exactly
    // 0.5, so this also pins down that the close does not slip to sample 31.
    for (int i = 0; i < 29; ++i) c.sample(P60, 0.5 * P60, P60);
    EXPECT_EQ(c.st.windows, 0u);
    c.sample(P60, 0.5 * P60, P60);
    EXPECT_EQ(c.st.windows, 1u);
    EXPECT_NEAR(c.st.load, 0.5, 1e-9);
    EXPECT_NEAR(c.st.sample_hz, 60.0, 1e-6);
    EXPECT_EQ(c.st.window_closed, 1);
}

TEST(DynresFrameTime, IntervalAboveFourPeriodsIsAGap) {
    struct Row {
        double periods;
        bool gap;
    } rows[] = {{4.1, true}, {4.0, false}, {3.9, false}};
    // An interval of exactly four periods is still an ordinary late frame, and its sample joins
    // the five before it. At 4.1 those five are thrown away as one held window and counting stops
    // for a second.
    for (const Row &r : rows) {
        FrameTime c(1, 4, 4);
        for (int i = 0; i < 5; ++i) c.sample(P64, 0.5 * P64, P64);
        c.sample(P64, 0.5 * P64, r.periods * P64);
        if (r.gap) {
            EXPECT_STREQ(c.st.reason, "gap") << r.periods;
            EXPECT_DOUBLE_EQ(c.st.hold_until_s, c.now + 1.0);
            EXPECT_EQ(c.st.win_samples, 0);
            EXPECT_EQ(c.st.held_windows, 1u);
            // The loop below stops before the hold runs out, so no sample reaches its end.
            const double gap_at = c.now;
            while (c.now + P64 < gap_at + 1.0) c.sample(P64, 0.5 * P64, P64);
            EXPECT_EQ(c.st.win_samples, 0) << "samples during the hold are not counted";
        } else {
            EXPECT_STREQ(c.st.reason, "start") << r.periods;
            EXPECT_EQ(c.st.win_samples, 6) << r.periods;
        }
    }
}

TEST(DynresFrameTime, BusyWindowsStepDownToThePredictedLoad) {
    // By default 0.6 of the load scales with the square of the level and the rest is fixed. From 4
    // to 3 that gives 1.2 * (0.4 + 0.6 * 9/16) = 0.885, from 4 to 2 it gives 1.2 * (0.4 + 0.6 *
    // 1/4) = 0.66. Level 0 allows no ratio, so the load comes back unchanged.
    DynresState probe{};
    dynres_init(&probe, nullptr, 1, 4, 4);
    EXPECT_NEAR(dynres_predict(&probe, 1.2, 4, 3), 0.885, 1e-9);
    EXPECT_NEAR(dynres_predict(&probe, 1.2, 4, 2), 0.66, 1e-9);
    EXPECT_DOUBLE_EQ(dynres_predict(&probe, 1.2, 0, 2), 1.2);

    // A load of 1.2 with two late frames acts on the first window and passes over level 3, which
    // would still be at 0.885. At 0.95 a second busy window is needed, whether or not one frame
    // was late, and the step is a single level. Neither 0.85 with late frames nor 0.91 without
    // them may move the level at all.
    struct Row {
        const char *what;
        double load;
        int late;
        std::vector<int> levels;  // after each window
        const char *reason;
    } rows[] = {
        {"busy with late frames", 1.2, 2, {2}, "busy with late frames"},
        {"sustained load", 0.95, 0, {4, 3}, "busy for two windows"},
        {"one late frame is sustained load", 0.95, 1, {4, 3}, "busy for two windows"},
        {"late frames under the busy load", 0.85, 3, {4, 4, 4}, "start"},
        {"busy load without late frames", 0.91, 0, {4, 4, 4}, "start"},
    };
    for (const Row &r : rows) {
        FrameTime c(1, 4, 4);
        for (std::size_t i = 0; i < r.levels.size(); ++i)
            EXPECT_EQ(c.window(r.load, r.late), r.levels[i]) << r.what << " window " << i;
        EXPECT_STREQ(c.st.reason, r.reason) << r.what;
        // The counter counts steps, not levels: going from 4 straight to 2 is one.
        EXPECT_EQ(c.st.downs, r.levels.back() == 4 ? 0u : 1u) << r.what;
    }
}

TEST(DynresFrameTime, UrgentLateFramesLiftTheSpacingButNotTheSettling) {
    // Level 6 would still predict 1.2 * (0.4 + 0.6 * 36/64) = 0.885, so the first step goes on to
    // 5, at 0.761. The third window closes about a second after that step, inside the 2 s spacing,
    // so the outcome depends on whether five or six frames were late.
    FrameTime c(1, 8, 8);
    EXPECT_EQ(c.window(1.2, 6), 5) << "1.2 predicts 0.8 at 5";
    EXPECT_EQ(c.window(0.95, 6), 5) << "the step is settling";
    EXPECT_LT(c.window(0.95, 6), 5) << "measured; six late frames lift the 2 s spacing";
    EXPECT_EQ(c.st.downs, 2u);

    FrameTime spaced(1, 8, 8);
    spaced.window(1.2, 5);
    spaced.window(0.95, 5);
    EXPECT_EQ(spaced.window(0.95, 5), 5) << "five late frames keep the spacing";
}

TEST(DynresFrameTime, HeadroomArmsAnUpStepTakenAtAQuietFrame) {
    FrameTime c(1, 4, 2);
    // Upwards the same formula makes the load grow: 0.4 * (0.4 + 0.6 * 9/4) = 0.7.
    EXPECT_NEAR(dynres_predict(&c.st, 0.4, 2, 3), 0.7, 1e-9);
    for (int i = 0; i < 5; ++i) c.window(0.4);
    EXPECT_EQ(c.st.up_armed, 0);
    c.window(0.4, 1);  // a late frame starts the headroom again
    EXPECT_DOUBLE_EQ(c.st.headroom_s, 0);
    for (int i = 0; i < 5; ++i) c.window(0.4);
    EXPECT_EQ(c.st.up_armed, 0) << "2.5 s of headroom";
    // Arming and stepping are separate. The window that completes the headroom only sets up_armed
    // and leaves the level at 2; the step then waits for a frame with enough time to spare to
    // absorb its cost.
    EXPECT_EQ(c.window(0.4), 2);
    EXPECT_EQ(c.st.up_armed, 1) << "3 s of headroom";

    // 2 ms of spare time is less than the step's cost (4 ms).
    EXPECT_EQ(c.sample(P64, P64 - 0.002, P64), 2);
    // Busy for 0.4 of 15.6 ms, this frame leaves about 9.4 ms, more than the 4 ms needed. The step
    // is taken on the sample itself, without waiting for a window to close.
    EXPECT_EQ(c.sample(P64, 0.4 * P64, P64), 3);
    EXPECT_STREQ(c.st.reason, "headroom");
    EXPECT_EQ(c.st.ups, 1u);
    EXPECT_EQ(c.st.up_armed, 0);
    EXPECT_NEAR(c.st.load_predicted, 0.7, 1e-9);

    // Leaving the level within 10 s of entering it blocks entering it again.
    c.windows_while([&] { return c.st.level == 3; }, 1.5, 2);
    // The block runs from the moment the level is left, so all 10 s remain at `now`. The stored
    // length is already doubled to 20 s for the next relapse.
    EXPECT_EQ(c.st.relapses, 1u);
    EXPECT_DOUBLE_EQ(dynres_up_blocked_s(&c.st, 3, c.now), 10.0);
    EXPECT_DOUBLE_EQ(c.st.up_block_len_s[3], 20.0);
    // Level 33 is above the highest possible ceiling of 32, and the query must answer 0 for it.
    EXPECT_DOUBLE_EQ(dynres_up_blocked_s(&c.st, 33, c.now), 0.0);
}

TEST(DynresFrameTime, LearnsTheScaledShareFromADownStep) {
    struct Row {
        double load_after;
        double share;
    } rows[] = {
        {0.3, 0.6 + (0.95 - 0.6) * 0.3},  // the measured ratio is limited to 0.95
        {0.9, 0.6 + (1.0 / 3.0 - 0.6) * 0.3},
        {1.1, 0.6},  // the step failed: nothing learned
    };
    // From 4 to 2 a quarter of the scaled part remains, so the measured share is (1 - after /
    // before) / 0.75. For 0.9 after 1.2 that is 0.25 / 0.75 = 1/3; for 0.3 it is 1.0, cut to 0.95.
    // The stored share moves three tenths of the way there: 0.6 becomes 0.52 and 0.705.
    for (const Row &r : rows) {
        FrameTime c(1, 4, 4);
        ASSERT_EQ(c.window(1.2, 2), 2);
        // The first window after a step only lets it settle; the second one is measured.
        c.window(r.load_after);
        c.window(r.load_after);
        EXPECT_NEAR(c.st.scaled_share, r.share, 1e-9) << r.load_after;
    }
}

TEST(DynresFrameTime, DownStepThatDidNotHelpIsUndoneAndBlocksDownSteps) {
    // Not resolution-bound: the load hardly moves with the level.
    FrameTime c(1, 4, 4);
    // The value depends on the level at the time of the call, so it has to be asked for again
    // after each step or undo.
    const auto load = [&c] { return c.st.level == 4 ? 1.2 : 1.1; };
    ASSERT_EQ(c.window(1.2, 2), 2);
    c.window(load(), 2);  // settling
    c.window(load(), 2);  // measured: 0.1 of a predicted 0.54
    EXPECT_STREQ(c.st.reason, "down step did not lower the load (not resolution-bound)");
    const double failed_at = c.now;
    EXPECT_EQ(c.window(load(), 2), 2) << "half a second later";
    EXPECT_EQ(c.window(load(), 2), 4) << "the first window close a second later";
    EXPECT_GE(c.now, failed_at + 1.0);
    EXPECT_LT(c.now, failed_at + 1.5);
    EXPECT_STREQ(c.st.reason, "undo");
    EXPECT_EQ(c.st.undos, 1u);
    // The block is counted from the failed measurement, not from the undo that follows about a
    // second later.
    EXPECT_DOUBLE_EQ(c.st.down_blocked_until_s, failed_at + 30.0);

    // Each further failure within 300 s of the last doubles the block up to
    // 480 s; after a longer quiet spell it starts again at 30 s.
    const double expected[] = {60, 120, 240, 480, 30};
    // Blocks of up to 240 s end early enough for the next failure to fall within the 300 s, so the
    // length doubles. The 480 s block outlasts them, which is why the last entry is 30 again.
    for (double block : expected) {
        const double blocked_until = c.st.down_blocked_until_s;
        const u64 undos = c.st.undos;
        // load() is evaluated once, as the call begins, so each of the two loops runs at the load
        // of a single level: 1.2 until the step down, then 1.1 until the undo.
        c.windows_while([&] { return c.st.level == 4; }, load(), 2);
        EXPECT_GE(c.now, blocked_until) << "a down step while blocked";
        c.windows_while([&] { return c.st.undos == undos; }, load(), 2);
        EXPECT_DOUBLE_EQ(c.st.down_blocked_until_s - c.st.last_failed_down_s, block);
    }
}

// The conventions both controllers share, over either one.
struct FrameTimeKind {
    using State = DynresState;
    static void init(State *s, int floor, int ceiling, int level) { dynres_init(s, nullptr, floor, ceiling, level); }
    // The interval equals the period, so these samples are neither late nor gaps. It also means
    // that a zero, negative or NaN period carries over into each time in the sample.
    static int sample(State *s, double now, double period, double load, int skip) {
        const DynresSample sample{period, period, load * period, skip};
        return dynres_sample(s, now, &sample);
    }
    static int sample_null(State *s, double now) { return dynres_sample(s, now, nullptr); }
    static int force(State *s, int level) { return dynres_force(s, level); }
    static void hold(State *s, double now, double seconds) { dynres_hold(s, now, seconds); }
};
// Member names match those of FrameTimeKind, since the typed tests reach either through one alias.
// Each sample is one frame whose render cost is `load` periods, with no wait on the render thread.
struct RenderCostKind {
    using State = DynrtState;
    static void init(State *s, int floor, int ceiling, int level) { dynrt_init(s, nullptr, floor, ceiling, level); }
    static int sample(State *s, double now, double period, double load, int skip) {
        const DynrtSample sample{period, period, 1, load * period, 0, skip, 0};
        return dynrt_sample(s, now, &sample);
    }
    static int sample_null(State *s, double now) { return dynrt_sample(s, now, nullptr); }
    static int force(State *s, int level) { return dynrt_force(s, level); }
    static void hold(State *s, double now, double seconds) { dynrt_hold(s, now, seconds); }
};

// Empty because each test makes its own state; it only carries the type parameter, so that gtest
// runs every typed test once per kind.
template <typename T>
class DynresBoth : public ::testing::Test {};
using Kinds = ::testing::Types<FrameTimeKind, RenderCostKind>;
TYPED_TEST_SUITE(DynresBoth, Kinds);

TYPED_TEST(DynresBoth, ForcedLevelHoldsWhateverTheSamplesSay) {
    using K = TypeParam;
    typename K::State st{};
    K::init(&st, 1, 6, 6);
    EXPECT_EQ(K::force(&st, 3), 3);
    EXPECT_STREQ(st.reason, "forced");
    double now = 1;
    // These 640 samples span 10 s, many windows for either controller, and alternate between
    // overload and near idle, so that pressure in both directions is ignored.
    for (int i = 0; i < 640; ++i) EXPECT_EQ(K::sample(&st, now += P64, P64, i % 2 ? 3.0 : 0.1, 0), 3);
    EXPECT_EQ(st.downs + st.ups, 0u);
    EXPECT_EQ(K::force(&st, 40), 6) << "limited to the ceiling";
    // Zero releases the force instead of asking for level 0, and the level stays where it was.
    EXPECT_EQ(K::force(&st, 0), 6);
    EXPECT_STREQ(st.reason, "force released");
    EXPECT_EQ(st.forced, 0);
    for (int i = 0; i < 200 && st.level == 6; ++i) K::sample(&st, now += P64, P64, 3.0, 0);
    EXPECT_LT(st.level, 6) << "released, the samples count again";
}

TYPED_TEST(DynresBoth, UntrustedSamplesChangeNothing) {
    using K = TypeParam;
    typename K::State st{};
    K::init(&st, 1, 6, 4);
    double now = 1;
    for (int i = 0; i < 5; ++i) K::sample(&st, now += P64, P64, 0.5, 0);
    unsigned char before[sizeof st];
    // Comparing the raw bytes of the state catches even a counter or time stamp touched by a
    // rejected sample. The five samples before it leave a window open, so discarding that window
    // would show as well.
    std::memcpy(before, &st, sizeof st);
    EXPECT_EQ(K::sample_null(&st, now), 4);
    for (double period : {0.0, -P64, std::nan("")}) EXPECT_EQ(K::sample(&st, now, period, 0.5, 0), 4) << period;
    EXPECT_EQ(std::memcmp(before, &st, sizeof st), 0);
}

TYPED_TEST(DynresBoth, SkipsAndHoldsDiscardTheOpenWindow) {
    using K = TypeParam;
    typename K::State st{};
    K::init(&st, 1, 6, 4);
    double now = 1;
    for (int i = 0; i < 5; ++i) K::sample(&st, now += P64, P64, 0.5, 0);
    // The skipped sample takes the five already gathered with it.
    K::sample(&st, now += P64, P64, 0.5, 1);
    EXPECT_EQ(st.win_samples, 0);
    EXPECT_EQ(st.held_windows, 1u);
    K::sample(&st, now += P64, P64, 0.5, 1);
    EXPECT_EQ(st.held_windows, 1u) << "an empty window is not counted";

    for (int i = 0; i < 5; ++i) K::sample(&st, now += P64, P64, 0.5, 0);
    K::hold(&st, now, 2.0);
    EXPECT_EQ(st.win_samples, 0);
    EXPECT_EQ(st.held_windows, 2u);
    K::hold(&st, now, -5.0);
    EXPECT_DOUBLE_EQ(st.hold_until_s, now + 2.0) << "a hold never shortens";
    const double until = now + 2.0;
    while (now + P64 < until) K::sample(&st, now += P64, P64, 0.5, 0);
    EXPECT_EQ(st.win_samples, 0);
    EXPECT_EQ(st.windows, 0u);
    // The end of the hold is exclusive: a sample at exactly `until` counts. The test can land on
    // it because sums of 1/64 are exact.
    K::sample(&st, now = until, P64, 0.5, 0);
    EXPECT_EQ(st.win_samples, 1) << "counted again once the hold has run out";
}

// The render-cost controller fed windows of one frame per period.
struct RenderCost {
    DynrtState st{};
    double now = 100.0;

    RenderCost(int floor, int ceiling, int level, const DynrtParams *params = nullptr) {
        dynrt_init(&st, params, floor, ceiling, level);
    }
    int sample(const DynrtSample &s) {
        now += s.interval_s;
        return dynrt_sample(&st, now, &s);
    }
    // `load` of render cost per period, `share` of each interval waited on
    // the render thread, intervals of `pace` periods.
    int window(double load, double share = 0, double pace = 1.0) {
        const u64 closed = st.windows;
        int level = st.level;
        for (int i = 0; st.windows == closed && i < 1000; ++i)
            level = sample(DynrtSample{P60, pace * P60, 1, load * P60, share * pace * P60, 0, 0});
        return level;
    }
    template <typename More>
    void windows_while(More more, double load) {
        for (int i = 0; i < 5000 && more(); ++i) window(load);
    }
};

TEST(DynresRenderCost, WindowClosesAfterAQuarterSecondOfPeriods) {
    RenderCost c(1, 4, 4);
    // Fifteen periods of 1/60 s make the quarter second, so fourteen samples must leave the window
    // open.
    for (int i = 0; i < 14; ++i) c.sample(DynrtSample{P60, P60, 1, 0.5 * P60, 0, 0, 0});
    EXPECT_EQ(c.st.windows, 0u);
    c.sample(DynrtSample{P60, P60, 1, 0.5 * P60, 0, 0, 0});
    EXPECT_EQ(c.st.windows, 1u);
    EXPECT_NEAR(c.st.load, 0.5, 1e-9);
    EXPECT_NEAR(c.st.sample_hz, 60.0, 1e-6);
}

TEST(DynresRenderCost, BackPressureIsNoGap) {
    struct Row {
        double backpressure_periods;
        bool gap;
    } rows[] = {{2.0, false}, {0.0, true}, {-1.0, true}};
    // The second sample spans five periods in each row. Two of them spent waiting on the render
    // thread keep it from being a gap; a wait of zero or a negative one excuses nothing.
    for (const Row &r : rows) {
        RenderCost c(1, 4, 4);
        c.sample(DynrtSample{P60, P60, 1, 0.5 * P60, 0, 0, 0});
        c.sample(DynrtSample{P60, 5 * P60, 1, 0.5 * P60, r.backpressure_periods * P60, 0, 0});
        EXPECT_STREQ(c.st.reason, r.gap ? "gap" : "start") << r.backpressure_periods;
        EXPECT_EQ(c.st.win_samples, r.gap ? 0 : 2) << r.backpressure_periods;
    }
}

TEST(DynresRenderCost, ThinWindowIsCountedAndChangesNothingElse) {
    RenderCost c(1, 4, 4);
    c.window(0.5);
    ASSERT_NEAR(c.st.load, 0.5, 1e-9);
    // Six frames costing three periods each put 18 periods of cost into a 15-period window, a load
    // of 1.2 if it were used. With nine samples carrying no frame the window is too thin to judge,
    // so the earlier load of 0.5 must survive.
    for (int i = 0; i < 15; ++i) c.sample(DynrtSample{P60, P60, i < 6 ? 1 : 0, i < 6 ? 3 * P60 : 0, 0, 0, 0});
    EXPECT_EQ(c.st.windows, 2u);
    EXPECT_EQ(c.st.thin_windows, 1u);
    EXPECT_NEAR(c.st.load, 0.5, 1e-9);
    EXPECT_EQ(c.st.level, 4);
    EXPECT_STREQ(c.st.reason, "start");
}

TEST(DynresRenderCost, DecisionsOnLoadAndBackPressure) {
    struct Row {
        const char *what;
        int level;
        double load, share;
        bool descent;
        std::vector<int> levels;  // after each window
        const char *reason;
        u64 fast_downs;
    } rows[] = {
        {"over budget", 4, 0.9, 0, true, {4, 3}, "render cost over budget", 0},
        {"over the interval", 4, 1.1, 0, true, {3}, "render cost over the interval", 0},
        {"behind", 4, 0.5, 0.06, true, {3}, "queue full (render thread behind)", 0},
        // Behind before a streak: one level, although 8 would predict 0.782.
        {"behind, armed", 9, 0.99, 0.06, true, {8}, "queue full (render thread behind)", 0},
        {"fast descent", 8, 1.5, 0, true, {5}, "fast descent (predicted from area)", 1},
        {"no fast descent", 8, 1.5, 0, false, {7}, "render cost over the interval", 0},
        {"at the floor", 1, 1.5, 0, true, {1}, "over budget at the floor", 0},
        {"under budget", 4, 0.8, 0.04, true, {4, 4, 4}, "start", 0},
    };
    // A cost above the interval or a wait share of 0.06 acts after one window, while 0.9 needs
    // two. At 0.8 with a share of 0.04 the level stays put.
    for (const Row &r : rows) {
        DynrtParams params{};
        dynrt_default_params(&params);
        // Zero switches the fast descent off, so the same load of 1.5 drops one level instead of
        // three.
        if (!r.descent) params.descent_s = 0;
        // The ceiling has to reach the row's level, or init would pull level 9 down to 8.
        RenderCost c(1, std::max(8, r.level), r.level, &params);
        for (std::size_t i = 0; i < r.levels.size(); ++i)
            EXPECT_EQ(c.window(r.load, r.share), r.levels[i]) << r.what << " window " << i;
        EXPECT_STREQ(c.st.reason, r.reason) << r.what;
        EXPECT_EQ(c.st.fast_downs, r.fast_downs) << r.what;
        EXPECT_NEAR(c.st.bp_share, r.share, 1e-9) << r.what;
    }
    RenderCost c(1, 8, 8);
    // By area alone, 1.5 at level 8 becomes 1.5 * 36/64 = 0.84 at 6 and 1.5 * 25/64 = 0.59 at 5,
    // and 5 is the first to qualify. A load of 100 is still 1.56 at level 1.
    EXPECT_EQ(dynrt_descent_target(&c.st, 1.5, 8), 5);
    EXPECT_EQ(dynrt_descent_target(&c.st, 100.0, 8), 1) << "none qualifies: the floor";
    EXPECT_EQ(dynrt_descent_target(&c.st, 1.5, 1), 1);
}

TEST(DynresRenderCost, TwoFailedDownStepsAreUndoneAndBlockDownSteps) {
    // Not resolution-bound: the same cost at every level.
    RenderCost c(1, 8, 6);
    c.windows_while([&] { return c.st.level == 6; }, 0.9);
    EXPECT_EQ(c.st.level, 5);
    // The cost stays at 0.9 after the step, so none of the predicted drop appears. The first such
    // result only sets the strike and remembers level 6 as the place to return to.
    c.windows_while([&] { return !c.st.strike; }, 0.9);
    EXPECT_STREQ(c.st.reason, "down step removed less than predicted (one strike)");
    EXPECT_EQ(c.st.level, 5) << "one strike keeps the level";
    EXPECT_EQ(c.st.strike_level, 6);
    c.windows_while([&] { return c.st.level == 5; }, 0.9);
    EXPECT_EQ(c.st.level, 4);
    c.windows_while([&] { return c.st.level == 4; }, 0.9);
    EXPECT_EQ(c.st.level, 6) << "back above both steps";
    EXPECT_STREQ(c.st.reason, "two down steps did not lower the cost: undone, down steps blocked");
    EXPECT_EQ(c.st.undos, 1u);
    EXPECT_EQ(c.st.descent_armed, 0) << "a failed step ends the fast descent";
    EXPECT_DOUBLE_EQ(c.st.down_blocked_until_s - c.st.last_block_s, 20.0);

    const double expected[] = {40, 80, 160, 320, 20};
    // Each round waits out the block, fails twice and ends at level 6 again. The length doubles up
    // to 320 s, and the failure after that longest block starts over at 20 s.
    for (double block : expected) {
        const double blocked_until = c.st.down_blocked_until_s;
        const u64 undos = c.st.undos;
        c.windows_while([&] { return c.st.level == 6; }, 0.9);
        EXPECT_GE(c.now, blocked_until) << "a down step while blocked";
        c.windows_while([&] { return c.st.undos == undos; }, 0.9);
        EXPECT_EQ(c.st.level, 6);
        EXPECT_DOUBLE_EQ(c.st.down_blocked_until_s - c.st.last_block_s, block);
    }
}

TEST(DynresRenderCost, StrikeExpires) {
    // A working step between two failures: the first strike is long gone.
    DynrtParams params{};
    dynrt_default_params(&params);
    params.descent_s = 0;
    RenderCost c(1, 8, 6, &params);
    c.windows_while([&] { return c.st.level == 6; }, 0.9);
    c.windows_while([&] { return !c.st.strike; }, 0.9);
    for (int i = 0; i < 12; ++i) c.window(0.6);  // 3 s under budget, too heavy to step up
    EXPECT_EQ(c.st.strike, 0);
    c.windows_while([&] { return c.st.level == 5; }, 0.9);
    // `eval` stays set until the step has been judged. Without this wait the checks below would
    // pass before the second failure was even measured.
    c.windows_while([&] { return c.st.eval; }, 0.9);
    EXPECT_EQ(c.st.level, 4) << "a single strike again, no undo";
    EXPECT_EQ(c.st.undos, 0u);
}

TEST(DynresRenderCost, GuestBoundWindowsNeverStepDown) {
    struct Row {
        const char *what;
        int level;
        double load;
        int windows;
        int level_after;
        u64 ups;
    } rows[] = {
        {"heavy", 4, 0.9, 40, 4, 0},
        {"light", 2, 0.3, 12, 3, 1},
        {"light, not long enough", 2, 0.3, 11, 2, 0},
    };
    // At one frame per period a load of 0.9 steps down after two windows; here forty leave the
    // level alone. Steps up stay allowed, and the light load takes one at the twelfth window but
    // not by the eleventh.
    for (const Row &r : rows) {
        RenderCost c(1, 4, r.level);
        // The guest delivers a frame every 1.2 periods; the render thread idles.
        for (int i = 0; i < r.windows; ++i) c.window(r.load, 0, 1.2);
        EXPECT_EQ(c.st.level, r.level_after) << r.what;
        EXPECT_EQ(c.st.downs, 0u) << r.what;
        EXPECT_EQ(c.st.ups, r.ups) << r.what;
        EXPECT_EQ(c.st.guest_bound_windows, u64(r.windows)) << r.what;
        EXPECT_STREQ(c.st.reason, r.ups ? "headroom" : "guest-bound (no step)") << r.what;
    }
}

}  // namespace
