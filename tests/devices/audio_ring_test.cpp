// The resampling ring: sizes, overflow, priming, the fade-in ramp, the drift
// controller's bounds and a device running fast.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio_ring.h"

namespace {

RabConfig host_config(double out_rate = 44100) {
    RabConfig c{};
    rab_config_defaults(&c);
    c.in_rate = 44100;
    c.out_rate = out_rate;
    c.ki = 0;
    return c;
}

struct Ring {
    RabState s;
    explicit Ring(const RabConfig &c) { EXPECT_EQ(rab_init(&s, &c), 0); }
    ~Ring() { rab_free(&s); }
    void push_constant(u32 frames, s16 value) {
        std::vector<s16> buf(size_t(frames) * 2, value);
        rab_push(&s, buf.data(), frames);
    }
};

TEST(AudioRing, InitRefusesBadConfigurations) {
    struct Case {
        void (*edit)(RabConfig &);
        int code;
    } cases[] = {
        {[](RabConfig &c) { c.taps = 31; }, 3},   {[](RabConfig &c) { c.taps = 2; }, 3},
        {[](RabConfig &c) { c.phases = 8; }, 4},  {[](RabConfig &c) { c.channels = 3; }, 2},
        {[](RabConfig &c) { c.in_rate = 0; }, 5}, {[](RabConfig &c) { c.out_rate = -1; }, 5},
    };
    // Each edit spoils one field of a working configuration, so the code tells which check refused
    // it: 2 channels, 3 taps, 4 phases, 5 rates, and 1 for a null state.
    for (const Case &k : cases) {
        RabConfig c = host_config();
        k.edit(c);
        RabState s;
        EXPECT_EQ(rab_init(&s, &c), k.code);
    }
    RabConfig c = host_config();
    EXPECT_EQ(rab_init(nullptr, &c), 1);
}

TEST(AudioRing, OverflowGivesUpTheOldestFrames) {
    Ring r(host_config());
    EXPECT_EQ(r.s.ring_frames, 12382u);
    r.push_constant(20000, 100);
    RabStats st{};
    rab_get_stats(&r.s, &st);
    // Reading starts at 15 and may lag the writer by one frame less than the ring holds: 20000 -
    // 12381 = 7619, and 7619 - 15 = 7604 frames given up.
    EXPECT_EQ(st.overflow_drops, 7604u);
    EXPECT_EQ(st.pushed, 20000u);
    EXPECT_DOUBLE_EQ(double(r.s.write_pos) - r.s.read_pos, 12381.0);
}

TEST(AudioRing, PrimesAtTheTargetThenRampsTheGainOverThreeMilliseconds) {
    Ring r(host_config());
    // Fill = written frames minus the start position of 15.
    r.push_constant(7938 + 15 - 1, 16384);
    s16 out[2 * 200];
    rab_pull(&r.s, out, 1);
    EXPECT_EQ(r.s.primed, 0);
    EXPECT_EQ(out[0], 0);
    r.push_constant(1, 16384);
    rab_pull(&r.s, out, 200);
    EXPECT_EQ(r.s.primed, 1);
    // Three milliseconds are 132 frames. Gain grows by 1/132 a frame, so index 131 gives about
    // 16384 * 131 / 132 = 16260 and index 132 the full value.
    EXPECT_LT(out[2 * 131], 16384);
    EXPECT_GT(out[2 * 131], 16000);
    EXPECT_EQ(out[2 * 132], 16384) << "full gain on the 133rd frame";
    EXPECT_EQ(out[2 * 199 + 1], 16384);
}

TEST(AudioRing, CorrectionStaysBoundedAndSlewLimited) {
    Ring r(host_config());
    r.push_constant(12000, 1000);  // far above the target: the correction wants +limit
    s16 out[2 * 1024];
    double previous = 0;
    double largest = 0;
    for (int i = 0; i < 4000; ++i) {
        const u32 n = u32(64 + (i * 37) % 960);
        rab_pull(&r.s, out, n);
        const double h = n / 44100.0;
        // The slew limit is per second of output: a block of 441 frames lasts 0.01 s and may move
        // the correction by 0.000075.
        EXPECT_LE(std::fabs(r.s.correction - previous), 0.0075 * h + 1e-12);
        EXPECT_LE(std::fabs(r.s.correction), 0.005 + 1e-12);
        largest = std::max(largest, std::fabs(r.s.correction));
        previous = r.s.correction;
        // Input alternates between 1.2 and 0.9 times what was taken, about 5 % too much on
        // average, which keeps the ring above its target.
        r.push_constant(u32(n * (i % 2 ? 1.2 : 0.9)), 1000);
    }
    // Shows that the run came near the limit; a correction stuck at zero would meet both bounds.
    EXPECT_GT(largest, 0.004);
    // Inside the dead band the error is zero and the correction only decays.
    r.s.err_filtered = 0.01;
    const double before = r.s.correction;
    const double target_fill = 180 * 44.1;
    // Puts the fill at 7938 frames, exactly on the target, so the planted filtered error can only
    // shrink.
    r.s.read_pos = double(r.s.write_pos) - target_fill;
    rab_pull(&r.s, out, 441);
    EXPECT_LE(std::fabs(r.s.correction - before), 0.0075 * 0.01 + 1e-12);
    EXPECT_LT(r.s.err_filtered, 0.01);
}

TEST(AudioRing, DeviceRunningFastSettlesWithoutUnderruns) {
    // The device reports 44,100 Hz but takes 0.3 % more frames.
    Ring r(host_config());
    s16 out[2 * 1024];
    std::vector<s16> in(2 * 735);
    double t_in = 0, t_out = 0;
    u64 phase = 0;
    for (int step = 0; step < 60 * 90; ++step) {  // ninety seconds of frames
        for (int k = 0; k < 735; ++k) in[2 * k] = in[2 * k + 1] = s16(8000 * std::sin(double(phase++) * 0.0627));
        rab_push(&r.s, in.data(), 735);
        t_in += 735 / 44100.0;
        // Both clocks count seconds. A step feeds 735 frames, 1/60 s, while a pull takes 1024
        // frames at the device's real rate, 44232.3 Hz, so a step brings one pull or none.
        while (t_out < t_in) {
            rab_pull(&r.s, out, 1024);
            t_out += 1024 / (44100.0 * 1.003);
        }
    }
    RabStats st{};
    rab_get_stats(&r.s, &st);
    EXPECT_EQ(st.underruns, 0u);
    EXPECT_EQ(st.overflow_drops, 0u);
    EXPECT_LT(st.correction, -0.002) << "a fast device is fed a shorter step";
    EXPECT_GT(st.fill_ms, 120.0);
    EXPECT_LT(st.fill_ms, 200.0);
}

TEST(AudioRing, UnderrunFadesOutAndReprimes) {
    Ring r(host_config());
    r.push_constant(8000, 16384);
    s16 out[2 * 1024];
    // Of 8000 frames 7985 are readable. Seven pulls take about 7168, which leaves some 817, so the
    // eighth runs dry.
    for (int i = 0; i < 8; ++i) rab_pull(&r.s, out, 1024);
    RabStats st{};
    rab_get_stats(&r.s, &st);
    EXPECT_EQ(st.underruns, 1u);
    EXPECT_EQ(r.s.primed, 0);
    EXPECT_EQ(out[2 * 1023], 0) << "faded to silence";
}

TEST(AudioRing, ResumeAfterSinkCrossFadesFromTheLastFrame) {
    Ring r(host_config());
    r.push_constant(8000, 16384);
    s16 out[2 * 512];
    rab_pull(&r.s, out, 512);
    ASSERT_EQ(r.s.primed, 1);
    r.s.correction = 0.003;
    rab_resume_after_sink(&r.s);
    EXPECT_EQ(r.s.fade.length, 132);
    EXPECT_EQ(r.s.correction, 0.0);
    std::vector<s16> zero(2 * 200, 0);
    rab_push(&r.s, zero.data(), 200);
    const float *first = r.s.ring + size_t((r.s.write_pos - 200) % r.s.ring_frames) * 2;
    const float *last = r.s.ring + size_t((r.s.write_pos - 1) % r.s.ring_frames) * 2;
    // The ring holds floats scaled by 1/32768, so the old level is 16384 / 32768 = 0.5. The fade's
    // 132 frames are over before the 200 pushed ones end, so the last is the new zero.
    EXPECT_FLOAT_EQ(first[0], 0.5f);
    EXPECT_FLOAT_EQ(last[0], 0.0f);
}

}  // namespace
