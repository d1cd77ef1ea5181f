// The float shadow mix: its switch, the verifier's windows, the CD bypass and
// the proven shadow replacing a voice's canonical output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio_trace.h"
#include "spu.h"
#include "spu_shadow.h"
#include "spu_test_util.h"

using namespace spu_test;

namespace {

// The first eight rows set the variable against the opposite setting, so a row passes only if the
// environment wins. The last two unset it, and there the setting decides.
TEST(SpuShadow, EnvironmentOverridesTheSetting) {
    struct Case {
        const char *env;
        int cfg;
        int enabled;
    } cases[] = {{"1", 0, 1},  {"on", 0, 1},    {"true", 0, 1},  {"yes", 0, 1},  {"0", 1, 0},
                 {"no", 1, 0}, {"false", 1, 0}, {nullptr, 1, 1}, {nullptr, 0, 0}};
    for (const Case &c : cases) {
        if (c.env)
            ::setenv("PSX_AUDIO_SHADOW", c.env, 1);
        else
            ::unsetenv("PSX_AUDIO_SHADOW");
        // The variable is already in place here, so the row holds whether it is read by this call
        // or by the query below.
        spu_shadow_set_enabled(c.cfg);
        EXPECT_EQ(spu_shadow_enabled(), c.enabled) << (c.env ? c.env : "unset") << " " << c.cfg;
    }
    ::unsetenv("PSX_AUDIO_SHADOW");
}

// Feeds whole windows (65,536 frames) of an amplitude-modulated tone.
int feed_windows(ShadowVerifier &v, int windows, float shadow_scale, float level = 0.3f) {
    int verdicts = 0;
    // Static, so the tone runs on through later calls and tests without a phase jump at a window's
    // edge.
    static u64 t = 0;
    for (int w = 0; w < windows; ++w) {
        int verdict = 0;
        for (int k = 0; k < 65536; ++k, ++t) {
            // The envelope swings between 0.2 and 1.0 times the level and repeats about every
            // 31,400 frames, roughly twice per window.
            const float amp = level * (0.6f + 0.4f * std::sin(float(t) * 2e-4f));
            const float x = amp * std::sin(float(t) * 0.05f);
            // Left and right get the same sample, and the shadow differs from it by the scale
            // alone, so correlation stays perfect while the level ratio moves.
            const int r = shadow_verifier_judge(&v, x, x, x * shadow_scale, x * shadow_scale);
            if (r) verdict = r;
        }
        // One decimal digit per window: two windows with verdict 2 return 22. A window without a
        // verdict adds a 0, so three of them return plain 0.
        verdicts = verdicts * 10 + verdict;
    }
    return verdicts;
}

// The shadow equals the canonical signal here, yet a level of 0.0005 gives neither a pass nor a
// fail.
TEST(SpuShadow, SilentAudioIsNeverJudged) {
    ShadowVerifier v;
    shadow_verifier_init(&v);
    EXPECT_EQ(feed_windows(v, 3, 1.0f, 0.0005f), 0);
    EXPECT_EQ(v.proven, 0);
}

// Verdict 1 is a pass and 2 a fail. Two fails leave the proof standing, and the third takes it
// away and raises the passes needed from one to two.
TEST(SpuShadow, ThreeFailingWindowsRevertAndDoubleThePasses) {
    ShadowVerifier v;
    shadow_verifier_init(&v);
    EXPECT_EQ(feed_windows(v, 1, 1.0f), 1);
    ASSERT_EQ(v.proven, 1);
    EXPECT_EQ(feed_windows(v, 2, 6.0f), 22);
    EXPECT_EQ(v.proven, 1);
    EXPECT_EQ(feed_windows(v, 1, 6.0f), 2);
    EXPECT_EQ(v.proven, 0);
    EXPECT_EQ(v.reverts, 1u);
    EXPECT_EQ(v.required_passes, 2u);
    EXPECT_NE(std::string(v.message).find("level ratio 6.00"), std::string::npos) << v.message;
    EXPECT_EQ(feed_windows(v, 1, 1.0f), 1);
    EXPECT_EQ(v.proven, 0) << "two passes are needed now";
    EXPECT_EQ(feed_windows(v, 1, 1.0f), 1);
    EXPECT_EQ(v.proven, 1);
}

// A constant factor of two yields no verdict in these windows. The gain found is its inverse, 1 /
// 2.0 = 0.5.
TEST(SpuShadow, CalibrationTakesTheGainFromThreeSteadyRatios) {
    ShadowVerifier v;
    shadow_verifier_init(&v);
    EXPECT_EQ(feed_windows(v, 3, 2.0f), 0);
    EXPECT_EQ(v.calibrated, 1);
    EXPECT_NEAR(v.gain, 0.5f, 0.02f);
}

// Turns the shadow on for one test. The destructor also runs when an ASSERT leaves the test early,
// so hooks, variable and setting do not leak into the next one.
struct ShadowSpu {
    ShadowSpu() {
        ::setenv("PSX_AUDIO_SHADOW", "1", 1);
        spu_shadow_set_enabled(1);
        reset();
        spu_shadow_install_hooks(nullptr);
        spu_shadow_reset();
    }
    ~ShadowSpu() {
        spu_set_diag_hooks(nullptr);
        ::unsetenv("PSX_AUDIO_SHADOW");
        spu_shadow_set_enabled(0);
    }
};

TEST(SpuShadow, CdInputBypassesTheShadowWithOneMessage) {
    ShadowSpu spu;
    w(0x1DAA, 0xC041);  // CD audio on
    w(0x1DB0, 0x7FFF);
    w(0x1DB2, 0x7FFF);
    std::vector<s16> cd(2 * 4000, 1000);
    audio_trace_init();
    testing::internal::CaptureStderr();
    spu_cd_audio_push(cd.data(), 4000);
    // Six calls give a repeated message six chances to appear. They use 3,072 frames in all, fewer
    // than the 4,000 pushed, so the CD input does not run dry.
    for (int i = 0; i < 6; ++i) render(512);
    const std::string err = testing::internal::GetCapturedStderr();
    size_t count = 0;
    for (size_t p = err.find("CD/XA input: canonical mix immediately"); p != std::string::npos;
         p = err.find("CD/XA input: canonical mix immediately", p + 1))
        ++count;
    EXPECT_EQ(count, 1u) << err;
    ShadowInfo info{};
    spu_shadow_get_info(&info);
    EXPECT_STREQ(info.message, "CD/XA input uses the complete canonical mix");
    AudioTraceStats st{};
    audio_trace_get_stats(&st);
    EXPECT_EQ(st.frames[3], 6u * 512);
    EXPECT_EQ(st.peak[3], 0) << "the voices' own mix holds no CD audio";
    EXPECT_GT(st.peak[0], 0);
    // This slot counts the frames pushed, not the 3,072 rendered.
    EXPECT_EQ(st.frames[1], 4000u);
}

TEST(SpuShadow, ProvenShadowReplacesTheVoiceOutput) {
    std::vector<s16> canonical;
    {
        // The reference is rendered before ShadowSpu exists. Both runs start from a reset with the
        // same voice, so a difference between them comes from the shadow.
        reset();
        upload(0x1000, square_wave());
        voice_setup(0, 0x1000, 0x0800, 0x3FFF);
        key_on(1);
        canonical = render(44100 * 3);
    }
    ShadowSpu spu;
    upload(0x1000, square_wave());
    voice_setup(0, 0x1000, 0x0800, 0x3FFF);
    key_on(1);
    const std::vector<s16> mixed = render(44100 * 3);
    ShadowInfo info{};
    spu_shadow_get_info(&info);
    EXPECT_EQ(info.enabled, 1);
    EXPECT_EQ(info.proven, 1) << "correlation " << info.correlation << " level " << info.level_ratio;
    // The first window plays the canonical mix; the last second is the shadow's.
    const size_t early = 2 * 44100, late = mixed.size() - 2 * 44100;
    // One second is 44,100 frames, which ends before the first window of 65,536 can give a
    // verdict.
    EXPECT_EQ(std::vector<s16>(mixed.begin(), mixed.begin() + early),
              std::vector<s16>(canonical.begin(), canonical.begin() + early));
    // The tail starts at frame 88,200, well after that verdict.
    EXPECT_NE(std::vector<s16>(mixed.begin() + late, mixed.end()),
              std::vector<s16>(canonical.begin() + late, canonical.end()));
}

}  // namespace
