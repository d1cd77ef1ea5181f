/*
 * Drives the policy that decides, call by call, whether to shed a stereo pair because pairs take
 * longer than the budget. Measured times go in through stereo_shed_policy_note_pair and form an
 * average, which stereo_shed_policy_should_shed compares with the budget. Shedding runs in a
 * window that ends after a number of sheds or a length of time, and then a full pair is demanded
 * as a probe. The tests pass the clock in as plain milliseconds, so nothing waits. A policy is a
 * plain struct that can be copied, and the tests also read and set its fields directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "stereo_shed_policy.h"

namespace {

// A policy at the defaults with an average already in place.
StereoShedPolicy policy_at(double budget_ms, double avg_ms) {
    StereoShedPolicy p{};
    stereo_shed_policy_init(&p);
    stereo_shed_policy_set_budget(&p, budget_ms);
    // The first pair noted sets the average outright, so avg_ms is exact. The time of 0 means that
    // no pair time is given, and the last 0 marks an ordinary pair rather than a probe.
    stereo_shed_policy_note_pair(&p, avg_ms, 0, 0);
    return p;
}

TEST(StereoShedPolicy, ShedsUpToTheStreakThenForcesAProbe) {
    StereoShedPolicy p = policy_at(11.1, 14.0);
    u64 now = 1000;
    // The clock moves before the call, so the sheds happen at 1010, 1020 and so on up to 1080. The
    // streak is then 1080 - 1010 = 70 ms long, not 80.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(stereo_shed_policy_should_shed(&p, now += 10), 1) << i;
    EXPECT_EQ(stereo_shed_policy_streak_sheds(&p), 8u);
    EXPECT_EQ(stereo_shed_policy_streak_ms(&p, now), 70u);
    EXPECT_EQ(stereo_shed_policy_should_shed(&p, now += 10), 0) << "the ninth forces a full pair";
    EXPECT_EQ(p.probe_pending, 1u);
    // The forced pair is not a shed, so the total stays at 8.
    EXPECT_EQ(p.total_sheds, 8u);

    struct Row {
        double probe_ms;
        u32 shedding;
        int next;  // the next decision
    } rows[] = {{10.0, 0, 0}, {11.1, 0, 0}, {12.0, 1, 1}};
    for (const Row &r : rows) {
        // A copy, so that the rows start from the same pending probe and do not affect each other.
        StereoShedPolicy q = p;
        stereo_shed_policy_note_pair(&q, r.probe_ms, now, 1);
        // 12.0 has to come out as 12.0. Blended into the old average of 14 like an ordinary pair,
        // it would be 13.8 instead.
        EXPECT_DOUBLE_EQ(stereo_shed_policy_avg_ms(&q), r.probe_ms) << "the probe replaces the average";
        EXPECT_EQ(q.shedding, r.shedding) << r.probe_ms;
        EXPECT_EQ(stereo_shed_policy_should_shed(&q, now + 5), r.next) << r.probe_ms;
        if (r.next) {
            EXPECT_EQ(stereo_shed_policy_streak_sheds(&q), 1u) << "counting from 0 in a new window";
        }
        EXPECT_EQ(stereo_shed_policy_pair_age_ms(&q, now + 5), 5u);
    }
}

TEST(StereoShedPolicy, WindowEndsOnTimeWithAProbe) {
    StereoShedPolicy p = policy_at(11.1, 14.0);
    EXPECT_EQ(stereo_shed_policy_should_shed(&p, 1000), 1);
    EXPECT_EQ(stereo_shed_policy_should_shed(&p, 1249), 1);
    // The window opened at 1000. 1249 is 249 ms into it and still sheds, while 1250 reaches the
    // limit exactly and ends it.
    EXPECT_EQ(stereo_shed_policy_should_shed(&p, 1250), 0) << "250 ms of shedding";
    EXPECT_EQ(p.streak_start_ms, 1250u);
    // 1200 lies before the new start of 1250. A plain unsigned difference would wrap to a huge
    // time and end the window at once.
    EXPECT_EQ(stereo_shed_policy_should_shed(&p, 1200), 1) << "a clock going back counts as no time";
}

TEST(StereoShedPolicy, HysteresisKeepsAnOpenWindow) {
    struct Row {
        double avg_ms;
        // The budget of 11.1 times the hysteresis of 0.9 is 9.99. An open window stays open at
        // 10.5 and closes at 9.9.
        int sheds;
    } rows[] = {{10.5, 1}, {9.9, 0}, {11.2, 1}};
    for (const Row &r : rows) {
        StereoShedPolicy p = policy_at(11.1, 14.0);
        ASSERT_EQ(stereo_shed_policy_should_shed(&p, 1000), 1);
        // Written directly, because a noted pair would only move the average a tenth of the way.
        p.avg_ms = r.avg_ms;
        EXPECT_EQ(stereo_shed_policy_should_shed(&p, 1010), r.sheds) << r.avg_ms;
        EXPECT_EQ(p.shedding, u32(r.sheds)) << r.avg_ms;
    }
    // Without an open window an average under the budget never sheds.
    StereoShedPolicy idle = policy_at(11.1, 10.5);
    EXPECT_EQ(stereo_shed_policy_should_shed(&idle, 1000), 0);
}

TEST(StereoShedPolicy, BudgetAndAverage) {
    StereoShedPolicy p = policy_at(0, 3.0);
    EXPECT_EQ(stereo_shed_policy_should_shed(&p, 10), 1) << "a budget of 0 sheds";
    // A negative or NaN budget is stored as 0, which sheds; it does not turn the policy off. Only
    // enabled does that, as the next lines show.
    for (double ms : {-1.0, 0.0, std::nan("")}) {
        stereo_shed_policy_set_budget(&p, ms);
        EXPECT_EQ(p.budget_ms, 0.0) << ms;
    }
    p.enabled = 0;
    EXPECT_EQ(stereo_shed_policy_should_shed(&p, 20), 0);

    StereoShedPolicy q = policy_at(11.1, 20.0);
    EXPECT_DOUBLE_EQ(q.avg_ms, 20.0) << "the first pair sets the average";
    stereo_shed_policy_note_pair(&q, 10.0, 0, 0);
    // 0.9 * 20 + 0.1 * 10 = 19. The next pair counts as 0 and gives 0.9 * 19 = 17.1.
    EXPECT_DOUBLE_EQ(q.avg_ms, 19.0);
    stereo_shed_policy_note_pair(&q, -4.0, 0, 0);
    EXPECT_DOUBLE_EQ(q.avg_ms, 17.1) << "a negative time counts as 0";
    EXPECT_EQ(stereo_shed_policy_pair_age_ms(&q, 100), 0u) << "no pair time given";

    q.total_sheds = 5;
    stereo_shed_policy_note_pair(&q, 1.0, 500, 1);
    // The reset forgets the pairs but keeps the shed total, the budget and the time of the last
    // pair.
    stereo_shed_policy_reset(&q);
    EXPECT_EQ(q.pairs_noted, 0u);
    EXPECT_EQ(q.total_sheds, 5u);
    EXPECT_EQ(q.budget_ms, 11.1);
    EXPECT_EQ(stereo_shed_policy_pair_age_ms(&q, 600), 100u) << "the last pair's time survives a reset";
    stereo_shed_policy_note_pair(&q, 30.0, 0, 0);
    EXPECT_DOUBLE_EQ(q.avg_ms, 30.0) << "the first pair after a reset sets the average";
}

TEST(StereoShedPolicy, NullPolicyDoesNothing) {
    stereo_shed_policy_init(nullptr);
    stereo_shed_policy_configure_from_env(nullptr);
    stereo_shed_policy_set_budget(nullptr, 1);
    stereo_shed_policy_reset(nullptr);
    stereo_shed_policy_note_pair(nullptr, 1, 1, 1);
    EXPECT_EQ(stereo_shed_policy_should_shed(nullptr, 1), 0);
    EXPECT_EQ(stereo_shed_policy_streak_sheds(nullptr), 0u);
    EXPECT_EQ(stereo_shed_policy_streak_ms(nullptr, 1), 0u);
    EXPECT_EQ(stereo_shed_policy_avg_ms(nullptr), 0.0);
    EXPECT_EQ(stereo_shed_policy_pair_age_ms(nullptr, 1), 0u);
}

TEST(StereoShedPolicy, EnvironmentIsReadAndLimited) {
    // A row sets one variable, and the other columns hold the defaults 8, 250 and 0.9. The streak
    // is read with its prefix, so 010 is octal 8, and is held to 1..240. The probe time is held to
    // 10..5000, and text that is no number gives 10, not the default.
    struct Row {
        const char *name, *value;
        u32 enabled, max_streak;
        double probe_ms, hysteresis;
    } rows[] = {
        {"PSX_STEREO_SHED_MAX_STREAK", "0x10", 1, 16, 250, 0.9},
        {"PSX_STEREO_SHED_MAX_STREAK", "010", 1, 8, 250, 0.9},
        {"PSX_STEREO_SHED_MAX_STREAK", "500", 1, 240, 250, 0.9},
        {"PSX_STEREO_SHED_MAX_STREAK", "-3", 1, 1, 250, 0.9},
        {"PSX_STEREO_SHED_PROBE_MS", "soon", 1, 8, 10, 0.9},
        {"PSX_STEREO_SHED_PROBE_MS", "nan", 1, 8, 10, 0.9},
        {"PSX_STEREO_SHED_PROBE_MS", "90000", 1, 8, 5000, 0.9},
        {"PSX_STEREO_SHED_PROBE_MS", "33.5", 1, 8, 33.5, 0.9},
        {"PSX_STEREO_SHED_HYSTERESIS", "0.2", 1, 8, 250, 0.5},
        {"PSX_STEREO_SHED_HYSTERESIS", "1.5", 1, 8, 250, 1.0},
        {"PSX_STEREO_SHED_HYSTERESIS", "0.75", 1, 8, 250, 0.75},
        {"PSX_STEREO_SHED", "0", 0, 8, 250, 0.9},
        {"PSX_STEREO_SHED", "", 0, 8, 250, 0.9},
        {"PSX_STEREO_SHED", "yes", 1, 8, 250, 0.9},
    };
    for (const Row &r : rows) {
        ::setenv(r.name, r.value, 1);
        StereoShedPolicy p{};
        stereo_shed_policy_init(&p);
        // Starts at the opposite of the expected value, so a row for PSX_STEREO_SHED passes only
        // if the variable was really read. The other rows start enabled and must stay so.
        p.enabled = r.enabled ? 0 : 1;  // the variable decides, either way
        if (std::string(r.name) != "PSX_STEREO_SHED") p.enabled = 1;
        stereo_shed_policy_configure_from_env(&p);
        ::unsetenv(r.name);
        const std::string what = std::string(r.name) + "=" + r.value;
        EXPECT_EQ(p.enabled, r.enabled) << what;
        EXPECT_EQ(p.max_streak, r.max_streak) << what;
        EXPECT_DOUBLE_EQ(p.probe_ms, r.probe_ms) << what;
        EXPECT_DOUBLE_EQ(p.hysteresis, r.hysteresis) << what;
    }
}

}  // namespace
