// Present telemetry and the interpolation schedule and flip tracker: pure
// functions over their own state, driven with chosen times.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "frame_interpolation.h"
#include "video_telemetry.h"

namespace {

// Feeds chosen timestamps to the present telemetry, the interpolation schedule and the flip
// tracker and checks the numbers that come back, so no result depends on the machine's speed. The
// telemetry tests go through a fixture because that module keeps its state globally: swaps are
// stamped in, then read back as cadence statistics, a snapshot or JSON. The schedule and tracker
// tests own their records and pass them to every call, in order, since each result builds on what
// earlier calls left there.
class Telemetry : public ::testing::Test {
protected:
    // Without this reset, stamps left by one test would form an interval with the first swap of
    // the next.
    void SetUp() override { psx_video_telemetry_reset_all(); }
    // After a reset, `count` swaps give `count - 1` intervals, because the first has no
    // predecessor.
    void swaps(u64 start, u64 step, int count) {
        for (int i = 0; i < count; ++i) psx_video_telemetry_present_at(1, start + step * u64(i));
    }
};

TEST_F(Telemetry, FirstSwapRecordsNoIntervalAndFailuresLeaveTheRing) {
    psx_video_telemetry_present_at(1, 1000);
    PsxVideoCadenceStats s{};
    psx_video_telemetry_cadence(0, 0, &s);
    EXPECT_EQ(s.valid, 1u);
    EXPECT_EQ(s.swaps, 0u);
    // The failed present at 5000 must not become the base of the next interval: the swap at 2000
    // is still measured from 1000, giving 1000 us.
    EXPECT_EQ(psx_video_telemetry_present_at(0, 5000), 1u);
    psx_video_telemetry_present_at(1, 2000);
    psx_video_telemetry_cadence(0, 0, &s);
    EXPECT_EQ(s.swaps, 1u);
    EXPECT_EQ(s.max_us, 1000u);
    PsxVideoTelemetrySnapshot snap{};
    psx_video_telemetry_snapshot(&snap);
    EXPECT_EQ(snap.presents, 2u);
    EXPECT_EQ(snap.errors, 1u);
    EXPECT_EQ(snap.status_available, 1u);
    EXPECT_EQ(snap.composition_valid, 0u);
}

TEST_F(Telemetry, WindowCountsTheIntervalsThatFit) {
    swaps(1, 16683, 200);
    PsxVideoCadenceStats s{};
    // The window is in milliseconds: 1,000,000 us / 16683 us is 59.94, so 59 whole intervals fit.
    // A window of 0 takes all 199.
    psx_video_telemetry_cadence(1000, 0, &s);
    EXPECT_EQ(s.swaps, 59u);
    EXPECT_EQ(s.mean_us, 16683u);
    EXPECT_EQ(s.p50_us, 16683u);
    EXPECT_EQ(s.p95_us, 16683u);
    EXPECT_EQ(s.p99_us, 16683u);
    EXPECT_EQ(s.max_us, 16683u);
    EXPECT_EQ(s.hitches, 0u);
    EXPECT_NEAR(s.fps, 59.94, 0.01);
    psx_video_telemetry_cadence(0, 0, &s);
    EXPECT_EQ(s.swaps, 199u);
}

TEST_F(Telemetry, HitchesPercentilesResetAndJson) {
    swaps(1, 10000, 11);                                // ten intervals of 10 ms
    psx_video_telemetry_present_at(1, 100001 + 20000);  // one of 20 ms
    PsxVideoCadenceStats s{};
    // The 1 requests a reset, yet this call still reports the eleven intervals gathered so far.
    psx_video_telemetry_cadence(0, 1, &s);
    EXPECT_EQ(s.swaps, 11u);
    EXPECT_EQ(s.hitches, 1u);
    EXPECT_EQ(s.max_us, 20000u);
    EXPECT_EQ(s.p50_us, 10000u);
    EXPECT_EQ(s.p99_us, 10000u);  // (11 - 1) * 99 / 100 = 9
    // The reset is taken by the next swap, which records no interval.
    psx_video_telemetry_cadence(0, 0, &s);
    EXPECT_EQ(s.swaps, 0u);
    // The first of these swaps takes the reset, so the gap since 120001 is not counted and two
    // intervals of 1000 us remain.
    swaps(500000, 1000, 3);
    char json[512];
    psx_video_telemetry_cadence_json(0, 0, json, sizeof json);
    EXPECT_EQ(std::string(json),
              "\"valid\":true,\"measurement\":\"host_api_completion\",\"swaps\":2,\"span_ms\":2.0,\"fps\":1000.00,"
              "\"mean_us\":1000,\"p50_us\":1000,\"p95_us\":1000,\"p99_us\":1000,\"max_us\":1000,\"hitches\":0");
    psx_video_telemetry_compose(1, 2, 0, 0, 1280, 960, 0, 0);
    PsxVideoTelemetrySnapshot snap{};
    psx_video_telemetry_snapshot(&snap);
    EXPECT_EQ(snap.composition_valid, 1u);
    EXPECT_EQ(snap.presenter, 1u);
    EXPECT_EQ(snap.output_scale, 2u);
    EXPECT_EQ(snap.fields[2], 1280u);
    EXPECT_EQ(snap.fields[3], 960u);
}

TEST(InterpolationSchedule, PhaseAtHostRateWithRisingBlend) {
    FrameInterpolationSchedule s{};
    const u64 freq = 10000000;
    // At 10 MHz a guest frame lasts 10000000 / 59.94 = 166833.5 ticks and a host interval 10000000
    // / 144 = 69444.4. That is 2.4 intervals per phase, hence two or three presents.
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, 1000000, freq, 59.94, 144.0), 1);
    EXPECT_NEAR(s.phase_end - s.phase_start, 166833.5, 0.1);
    EXPECT_NEAR(s.interval, 69444.44, 0.01);
    std::vector<float> blends;
    u64 t = 0;
    float blend = 0;
    while (frame_interpolation_schedule_next(&s, 0, &t, &blend)) blends.push_back(blend);
    ASSERT_GE(blends.size(), 2u);
    ASSERT_LE(blends.size(), 3u);
    for (size_t i = 1; i < blends.size(); ++i) EXPECT_GT(blends[i], blends[i - 1]);
    EXPECT_GT(blends.front(), 0.0f);
    EXPECT_LE(blends.back(), 1.0f);
    // The next phase continues from the carried end.
    const u64 end = frame_interpolation_schedule_end(&s);
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, end, freq, 59.94, 144.0), 1);
    // `end` is whole ticks, but the record carries the fraction; the 0.01 tolerance would catch a
    // lost half tick.
    EXPECT_NEAR(s.phase_start, 1000000 + 166833.5, 0.01);
}

TEST(InterpolationSchedule, InvalidRatesClearTheRecord) {
    struct Case {
        u64 freq;
        double guest, host;
    };
    const Case cases[] = {{10000000, 59.94, 50.0},     {10000000, 59.94, 1001.0}, {10000000, NAN, 144.0},
                          {10000000, 59.94, INFINITY}, {0, 59.94, 144.0},         {10000000, 0.5, 144.0}};
    for (const Case &c : cases) {
        // Every field starts non-zero, so a zero afterwards shows that the refused call cleared
        // it.
        FrameInterpolationSchedule s{1, 2, 3, 4, 5, 6, 7};
        EXPECT_EQ(frame_interpolation_schedule_begin(&s, 100, c.freq, c.guest, c.host), 0);
        const double *f = &s.carried_end;
        for (int i = 0; i < 7; ++i) EXPECT_EQ(f[i], 0.0) << c.guest << " " << c.host;
    }
    EXPECT_EQ(frame_interpolation_schedule_begin(nullptr, 0, 1000, 60, 120), 0);
    EXPECT_EQ(frame_interpolation_schedule_next(nullptr, 0, nullptr, nullptr), 0);
}

TEST(InterpolationSchedule, RestartsAfterFallingFourFramesBehind) {
    FrameInterpolationSchedule s{};
    const u64 freq = 1000000;
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, 1000, freq, 50, 100), 1);  // frame 20000, interval 10000
    const double end = s.phase_end;
    // The phase ends at 21000, so this is 101001, one tick beyond four frames of 20000.
    const u64 late = u64(end + 4 * 20000 + 1);
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, late, freq, 50, 100), 1);
    EXPECT_DOUBLE_EQ(s.phase_start, double(late));
    EXPECT_DOUBLE_EQ(s.next_present, double(late) + 10000);
    // Within four frames the phase continues and missed slots are skipped.
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, late + 50000, freq, 50, 100), 1);
    EXPECT_DOUBLE_EQ(s.phase_start, double(late) + 20000);
    EXPECT_DOUBLE_EQ(s.next_present, double(late) + 50000);
}

TEST(InterpolationSchedule, DueRespectsTheLimitAndBlendRange) {
    FrameInterpolationSchedule s{};
    // The end blend of 0.0 lies below the start of 0.25 and is raised to it, so the blend never
    // runs backwards.
    ASSERT_EQ(frame_interpolation_schedule_begin_phase(&s, 1000, 1000000, 50, 100, 0.25, 0.0), 1);
    EXPECT_DOUBLE_EQ(s.blend_from, 0.25);
    EXPECT_DOUBLE_EQ(s.blend_to, 0.25);
    const double next = s.next_present;
    u64 due = 0;
    // The slot is long past at 100000, but the limit is one tick before it, so nothing is due and
    // the schedule stays put.
    EXPECT_EQ(frame_interpolation_schedule_due(&s, 100000, u64(next) - 1, &due), 0);
    EXPECT_DOUBLE_EQ(s.next_present, next);
    // Slots lie 10000 apart, so 25000 late the newest one reached is `next + 20000`; the older two
    // are dropped. Consuming it moves on one interval.
    EXPECT_EQ(frame_interpolation_schedule_due(&s, u64(next) + 25000, 1000000, &due), 1);
    EXPECT_EQ(due, u64(next) + 20000);
    frame_interpolation_schedule_consume(&s);
    EXPECT_DOUBLE_EQ(s.next_present, next + 30000);
}

TEST(FlipTracker, LearnsCadenceTwoAndSaturatesWithoutFlips) {
    FrameFlipTracker t;
    frame_flip_tracker_reset(&t);
    double pos = -1, next = -1;
    frame_flip_tracker_vblank(&t, 1, &pos, &next);
    frame_flip_tracker_vblank(&t, 0, &pos, &next);
    frame_flip_tracker_vblank(&t, 1, &pos, &next);
    // Flips on the first and third blanks are two apart, so each blank advances the position by
    // 1/2: 0 to 0.5, then 0.5 to 1.
    EXPECT_EQ(t.cadence, 2u);
    EXPECT_EQ(pos, 0.0);
    EXPECT_EQ(next, 0.5);
    EXPECT_EQ(frame_flip_tracker_vblank(&t, 0, &pos, &next), 1u);
    EXPECT_EQ(pos, 0.5);
    EXPECT_EQ(next, 1.0);
    frame_flip_tracker_vblank(&t, 1, &pos, &next);
    EXPECT_EQ(pos, 0.0);

    frame_flip_tracker_reset(&t);
    // 70000 blanks exceed 16 bits; the count must stop at 0xFFFF, as wrapping would look like a
    // recent flip.
    for (int i = 0; i < 70000; ++i) frame_flip_tracker_vblank(&t, 0, &pos, &next);
    EXPECT_EQ(t.since_flip, 0xFFFFu);
    EXPECT_EQ(pos, 1.0);
    EXPECT_EQ(next, 1.0);
    // A null tracker still writes both outputs: `pos` goes from 1 back to 0.
    EXPECT_EQ(frame_flip_tracker_vblank(nullptr, 0, &pos, &next), 0u);
    EXPECT_EQ(pos, 0.0);
    EXPECT_EQ(next, 1.0);
    // With the flag at 0, a frame is new only if the pairs differ, as 5, 7 and 5, 6 do; the flag
    // at 1 makes equal pairs new too.
    EXPECT_EQ(frame_flip_is_new_frame(0, 0, 0, 5, 6, 5, 6), 0);
    EXPECT_EQ(frame_flip_is_new_frame(0, 0, 1, 5, 6, 5, 6), 1);
    EXPECT_EQ(frame_flip_is_new_frame(0, 0, 0, 5, 7, 5, 6), 1);
}

}  // namespace
