// The host's audio stream on SDL's dummy driver.
#include <gtest/gtest.h>

#include <cstdlib>

#include "host_output.h"
#include "psx_sdl_audio.h"

namespace {

// Opens the stream, checks the format on the guest's side, and closes it twice to see that only
// the first close counts.
TEST(HostAudio, StreamOpensWithTheRequestedFormat) {
    ::setenv("SDL_AUDIO_DRIVER", "dummy", 1);
    int rate = 0;
    ASSERT_EQ(host_audio_open(&rate), 1) << SDL_GetError();
    EXPECT_GT(rate, 0);
    ASSERT_NE(psx_sdl_audio_stream(), nullptr);
    EXPECT_NE(sdl_audio_device, 0u);
    SDL_AudioSpec source{};
    SDL_AudioSpec device{};
    // Only the source side is fixed; the device side depends on the driver.
    ASSERT_TRUE(SDL_GetAudioStreamFormat(psx_sdl_audio_stream(), &source, &device));
    EXPECT_EQ(source.freq, HOST_AUDIO_RATE);
    EXPECT_EQ(source.format, SDL_AUDIO_S16LE);
    EXPECT_EQ(source.channels, 2);
    // The counter runs for the whole process, so it is compared with its value before the close.
    const int closes = audio_host_closes;
    host_audio_close();
    EXPECT_EQ(psx_sdl_audio_stream(), nullptr);
    EXPECT_EQ(audio_host_closes, closes + 1);
    host_audio_close();
    EXPECT_EQ(audio_host_closes, closes + 1) << "closing twice is safe";
    SDL_Quit();
}

}  // namespace
