// Rendered sound measured from outside: WAV files read by sox.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "spu.h"
#include "spu_test_util.h"

using namespace spu_test;

namespace {

constexpr u32 SECOND = 44100;

// Starts from a reset each time, so two calls differ by pitch and volume alone. Returns
// interleaved stereo.
std::vector<s16> play_square(u16 pitch, u16 volume, u32 frames) {
    reset();
    upload(0x1000, square_wave());
    voice_setup(0, 0x1000, pitch, volume);
    key_on(1);
    render(100);  // past the attack
    return render(frames);
}

SoxStat measure(const std::string &name, const std::vector<s16> &frames, double lowpass_hz = 0) {
    SoxStat stat;
    EXPECT_TRUE(sox_stat(write_wav(name, frames), &stat, lowpass_hz)) << "sox could not measure " << name;
    return stat;
}

TEST(SpuSoundTest, LoopingSquareWaveHasThePitchedFrequency) {
    // At pitch 0x1000 one period is 44,100 / 787.5 = 56 samples, and half the pitch doubles it.
    // The low-pass at 1.5 times the fundamental, 1,181 Hz for the first row, leaves about a sine
    // for the frequency estimate.
    const struct {
        u16 pitch;
        double hz;
    } cases[] = {{0x1000, 787.5}, {0x0800, 393.75}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pitch);
        // The square's harmonics start at three times the fundamental.
        const SoxStat stat =
            measure("square_" + std::to_string(c.pitch) + ".wav", play_square(c.pitch, 0x3FFF, SECOND), c.hz * 1.5);
        EXPECT_NEAR(stat.rough_frequency, c.hz, c.hz * 0.01);
        EXPECT_GT(stat.rms, 0.1);
    }
}

TEST(SpuSoundTest, HalvingTheVoiceVolumeLowersTheLevelBy6dB) {
    const SoxStat full = measure("square_full.wav", play_square(0x1000, 0x3FFF, SECOND));
    const SoxStat half = measure("square_half.wav", play_square(0x1000, 0x2000, SECOND));
    // Stops before the division below if the quieter take is silent.
    ASSERT_GT(half.rms, 0.0);
    // 20 * log10(0x3FFF / 0x2000) is 6.02 dB.
    EXPECT_NEAR(20.0 * std::log10(full.rms / half.rms), 6.02, 0.1);
}

TEST(SpuSoundTest, KeyOffFallsToSilence) {
    // Called for the playing voice it leaves behind; the samples are not needed.
    play_square(0x1000, 0x3FFF, 100);
    key_off(1);
    render(SECOND / 10);  // the fastest release is over within a few frames
    const SoxStat after = measure("square_released.wav", render(SECOND / 2));
    // Exact zeros: a released voice may not leave even a residue of one step.
    EXPECT_EQ(after.max_amplitude, 0.0);
    EXPECT_EQ(after.rms, 0.0);
}

}  // namespace
