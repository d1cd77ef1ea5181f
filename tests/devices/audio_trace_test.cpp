// The audio trace's taps and event ring, and the audio-sync settings.
#include <gtest/gtest.h>

#include <vector>

#include "audio_sync.h"
#include "audio_trace.h"

namespace {

TEST(AudioTrace, TapsCountNonzeroAudibleAndPeak) {
    audio_trace_init();
    // Five stereo frames. Four hold a nonzero sample; only the last two go beyond 256 in either
    // channel.
    const std::vector<s16> frames = {0, 0, 256, -3, -256, 0, 0, 257, -32768, 5};
    audio_trace_pcm(1, frames.data(), 5);
    audio_trace_pcm(1, nullptr, 5);
    audio_trace_pcm(4, frames.data(), 5);
    AudioTraceStats st{};
    audio_trace_get_stats(&st);
    EXPECT_EQ(st.frames[1], 5u);
    EXPECT_EQ(st.nonzero[1], 4u);
    EXPECT_EQ(st.audible[1], 2u) << "a magnitude of 256 is not audible";
    // The magnitude of -32768 does not fit in 16 bits signed, so the peak is kept wider.
    EXPECT_EQ(st.peak[1], 32768);
    EXPECT_EQ(audio_trace_tap_total(1), 5u);
    EXPECT_EQ(audio_trace_tap_total(7), 0u);
    EXPECT_EQ(st.queue_lowater, 0u) << "no value recorded yet";
    audio_trace_set_tap_rate(2, 48000);
    // A rate of 0 is refused and 48000 stays; a tap outside the range reports 44100.
    audio_trace_set_tap_rate(2, 0);
    EXPECT_EQ(audio_trace_tap_rate(2), 48000);
    EXPECT_EQ(audio_trace_tap_rate(9), 44100);
    EXPECT_EQ(audio_trace_dump_wav(0), -1);
}

TEST(AudioTrace, EventRingWrapsAndGivesTheNewestOldestFirst) {
    audio_trace_init();
    audio_trace_note_frame(77);
    // Five more than the ring holds, so the first five are overwritten while the totals go on
    // counting.
    const u64 total = AUDIO_TRACE_EVENTS + 5;
    for (u64 i = 0; i < total; ++i)
        audio_trace_event(i % 2 ? AUDIO_EV_RENDER : AUDIO_EV_UNDERRUN, s32(i), u32(i % 1000));
    EXPECT_EQ(audio_trace_events_total(), total);
    AudioTraceEvent out[10];
    ASSERT_EQ(audio_trace_events_get(out, 10), 10u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(out[i].seq, total - 10 + u64(i));
        EXPECT_EQ(out[i].value, s32(total - 10 + u64(i)));
        EXPECT_EQ(out[i].frame, 77u);
    }
    EXPECT_EQ(audio_trace_events_get(nullptr, 10), 0u);
    EXPECT_EQ(audio_trace_events_get(out, 0), 0u);
    AudioTraceStats st{};
    audio_trace_get_stats(&st);
    EXPECT_EQ(st.pump_calls + st.underruns, total);
    EXPECT_EQ(st.queue_hiwater, 999u);
    // i % 1000 is zero only for even i, which are underrun events, and those zeros do not lower
    // the mark; the smallest value left is 1, from i = 1.
    EXPECT_EQ(st.queue_lowater, 1u);
}

TEST(AudioSync, TargetStepsAndTheSwitch) {
    psx_audio_sync_set_enabled(0);
    struct Case {
        int ms;
        int accepted;
    } cases[] = {{75, 1}, {20, 1}, {180, 1}, {72, 0}, {15, 0}, {185, 0}};
    psx_audio_sync_set_enabled(1);
    for (const Case &c : cases) {
        // Set again before each case, so a refused value shows as 100 left in place. 72 is refused
        // for its step, 15 and 185 for the range.
        psx_audio_sync_set_target(100);
        EXPECT_EQ(psx_audio_sync_set_target(c.ms), c.accepted) << c.ms;
        EXPECT_EQ(psx_audio_sync_target(180), c.accepted ? c.ms : 100);
    }
    EXPECT_EQ(psx_audio_sync_set_diagnostics(5), 1);
    EXPECT_EQ(psx_audio_sync_diagnostics(), 1);
    psx_audio_sync_set_enabled(0);
    // While the switch is off the caller's own value comes back; the stored target is reset to 70.
    EXPECT_EQ(psx_audio_sync_target(180), 180);
    EXPECT_EQ(psx_audio_sync_diagnostics(), 0);
    psx_audio_sync_set_enabled(1);
    EXPECT_EQ(psx_audio_sync_target(180), 70) << "switching off restored the default";
}

}  // namespace
