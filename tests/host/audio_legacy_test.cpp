// The legacy push path, chosen by VEXILCAST_AUDIO_LEGACY before first use.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "audio_trace.h"
#include "host_audio.h"
#include "host_output.h"
#include "psx_cycles.h"
#include "psx_sdl_audio.h"
#include "spu.h"

namespace {

// Overfills a paused stream and pumps once to see the new audio dropped, then clears the stream
// and pumps again to see the same amount queued. The trace events and the queue size tell the two
// outcomes apart.
TEST(AudioLegacy, SkipsWhileMoreThan200MillisecondsAreQueued) {
    ::setenv("VEXILCAST_AUDIO_LEGACY", "1", 1);
    ::setenv("SDL_AUDIO_DRIVER", "dummy", 1);
    ASSERT_EQ(audio_legacy_mode(), 1);
    int rate = 0;
    ASSERT_EQ(host_audio_open(&rate), 1);
    // The device stays paused: nothing drains the queue.
    std::vector<s16> queued(20000, 1);
    // 20000 samples are 40000 bytes, about 227 ms at 176.4 bytes a millisecond, so just over the
    // limit.
    ASSERT_EQ(psx_sdl_audio_queue(sdl_audio_device, queued.data(), 40000), 0);
    ASSERT_EQ(psx_sdl_audio_queued_size(sdl_audio_device), 40000);
    audio_trace_init();
    spu_init();
    psx_cycle_count += 735 * SPU_CYCLES_PER_FRAME;
    sdl_audio_pump(false);
    AudioTraceEvent events[2];
    ASSERT_EQ(audio_trace_events_get(events, 2), 2u);
    EXPECT_EQ(events[0].type, AUDIO_EV_SKIP);
    EXPECT_EQ(events[0].value, 40000);
    EXPECT_EQ(events[1].type, AUDIO_EV_RENDER);
    EXPECT_EQ(psx_sdl_audio_queued_size(sdl_audio_device), 40000) << "the stream does not grow";
    // The skipped frames were still taken from the SPU, so they do not pile up for the next pump.
    EXPECT_EQ(spu_output_available(), 0u);

    psx_sdl_audio_clear(sdl_audio_device);
    psx_cycle_count += 735 * SPU_CYCLES_PER_FRAME;
    sdl_audio_pump(false);
    EXPECT_EQ(psx_sdl_audio_queued_size(sdl_audio_device), 735 * 4);
    EXPECT_EQ(audio_trace_tap_total(2), 735u);
    int legacy = 0;
    double fill = 0;
    EXPECT_EQ(psx_audio_out_stats(&fill, nullptr, nullptr, nullptr, nullptr, &legacy, nullptr), 1);
    EXPECT_EQ(legacy, 1);
    // 44,100 frames of 4 bytes a second make 176.4 bytes a millisecond; 735 frames are 2940 bytes,
    // or 16.67 ms.
    EXPECT_NEAR(fill, 735 * 4 / 176.4, 1e-9);
    host_audio_close();
    SDL_Quit();
}

}  // namespace
