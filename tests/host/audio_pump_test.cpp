// The pump on the pull path: what it takes from the SPU, the fade-in, the
// volume, sink and resync, and the mute gate. The stream runs on SDL's dummy
// driver; what the pump delivered is read back from the ring.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio_trace.h"
#include "host_audio.h"
#include "host_output.h"
#include "psx_cycles.h"
#include "psx_sdl_audio.h"
#include "spu.h"

namespace {

// Fills the SPU's FIFO with a known ramp, runs the pump, and compares the newest samples in the
// ring with a separate render of the same ramp. Each fill restarts the SPU, which is what makes
// two renders comparable. Rendering the reference drains the FIFO, so a test takes the reference
// first and fills again before it pumps. The fixture opens the device and the ring and resets the
// shared fade, resync and gate state.
void spu_reg(u32 address, u16 value) { spu_write(0x1F800000u | address, value); }

// A fresh SPU whose FIFO holds `frames` frames of CD audio (a ramp).
void fill_fifo(u32 frames) {
    // Removed first, since a gate left by a muted test could suppress the frames rendered here.
    spu_set_output_gate(nullptr);
    spu_init();
    spu_reg(0x1DAA, 0xC001);
    spu_reg(0x1D80, 0x3FFF);
    spu_reg(0x1D82, 0x3FFF);
    spu_reg(0x1DB0, 0x7FFF);
    spu_reg(0x1DB2, 0x7FFF);
    std::vector<s16> cd(size_t(frames) * 2);
    for (u32 i = 0; i < frames; ++i) {
        // Left climbs from -10000 while right falls from 0 at another slope, so swapped channels
        // or a shift by one frame would not match.
        cd[2 * i] = s16(int(i * 7) % 20000 - 10000);
        cd[2 * i + 1] = s16(-int(i * 3) % 15000);
    }
    spu_cd_audio_push(cd.data(), int(frames));
    // The samples have to be pushed before time moves on, because the catch-up renders as many
    // frames as the cycles allow.
    psx_cycle_count += u64(frames) * SPU_CYCLES_PER_FRAME;
    spu_catch_up();
    ASSERT_EQ(spu_output_available(), frames);
}

// What the SPU itself makes of the ramp, its volumes included, so the tests need no model of the
// SPU. The FIFO is empty afterwards.
std::vector<s16> reference(u32 frames) {
    fill_fifo(frames);
    std::vector<s16> out(size_t(frames) * 2);
    spu_output_pop(out.data(), frames);
    return out;
}

// The newest `frames` frames written into the ring.
std::vector<s16> ring_tail(u32 frames) {
    // Walks from the oldest frame of the tail to the newest, wrapping at the ring's end. The ring
    // holds floats, and times 32768 brings them back to the 16-bit scale.
    std::vector<s16> out(size_t(frames) * 2);
    for (u32 i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            out[2 * i + c] = s16(
                std::lround(s_drc.ring[size_t((s_drc.write_pos - frames + i) % s_drc.ring_frames) * 2 + c] * 32768.0f));
    return out;
}

class AudioPump : public testing::Test {
protected:
    // The device is opened first because the ring's configuration needs the rate it reports.
    void SetUp() override {
        ::setenv("SDL_AUDIO_DRIVER", "dummy", 1);
        int rate = 0;
        ASSERT_EQ(host_audio_open(&rate), 1);
        ASSERT_EQ(host_audio_ring_init(host_audio_ring_config(rate, 180)), 0);
        audio_trace_init();
        g_host_volume = 100;
        sdl_audio_fadein_left = 0;
        g_audio_cycle_resync = g_audio_unmute_resync = 0;
        s_audio_gate = HOST_AUDIO_GATE_NORMAL;
    }
    void TearDown() override {
        host_audio_close();
        SDL_Quit();
    }
    // Room for one event returns the newest; the event stays zeroed if there is none.
    static AudioTraceEvent last_event() {
        AudioTraceEvent e{};
        audio_trace_events_get(&e, 1);
        return e;
    }
};

// Of 5000 waiting frames the oldest 2952 are dropped, which limits the delay one pump can add.
TEST_F(AudioPump, DeliversTheNewest2048Frames) {
    const auto ref = reference(5000);
    fill_fifo(5000);
    const u64 before = s_drc.pushed;
    sdl_audio_pump(false);
    EXPECT_EQ(s_drc.pushed - before, 2048u);
    EXPECT_EQ(spu_output_available(), 0u);
    EXPECT_EQ(last_event().type, AUDIO_EV_RENDER);
    EXPECT_EQ(last_event().value, 2048);
    EXPECT_EQ(ring_tail(2048), std::vector<s16>(ref.end() - 2 * 2048, ref.end()));
}

TEST_F(AudioPump, VolumeScalesWithTruncation) {
    const auto ref = reference(735);
    for (int volume : {100, 50, 0}) {
        g_host_volume = volume;
        fill_fifo(735);
        sdl_audio_pump(false);
        std::vector<s16> want(ref);
        // Integer division rounds towards zero: -101 at volume 50 gives -50, not -51.
        for (s16 &s : want) s = s16(s32(s) * volume / 100);
        EXPECT_EQ(ring_tail(735), want) << volume;
    }
}

// The fade's 1764 frames are two pumps of 735 plus 294, so it has to carry over between calls and
// end inside the third.
TEST_F(AudioPump, FadeInSpansPumpsOf735Frames) {
    const auto ref = reference(3 * 735);
    sdl_audio_fadein_left = HOST_AUDIO_FADE_FRAMES;
    for (u32 p = 0; p < 3; ++p) {
        // The FIFO holds frames 735p..735p+734 of the same render.
        fill_fifo(735 * (p + 1));
        spu_output_drop(735 * p);
        sdl_audio_pump(false);
    }
    EXPECT_EQ(sdl_audio_fadein_left, 0);
    const auto got = ring_tail(3 * 735);
    for (u32 j = 0; j < 3 * 735; ++j) {
        // Frame 0 is silent, frame 882 is at half level, and from frame 1764 on the samples are
        // unchanged.
        const s32 gain = j < 1764 ? s32(j) : 1764;
        for (int c = 0; c < 2; ++c) ASSERT_EQ(got[2 * j + c], s16(s32(ref[2 * j + c]) * gain / 1764)) << j;
    }
}

TEST_F(AudioPump, SinkDiscardsAndResyncFlushes) {
    fill_fifo(3000);
    const u64 pushed = s_drc.pushed;
    const u64 sunk = g_turbo_audio_sink_frames;
    sdl_audio_pump(true);
    EXPECT_EQ(g_turbo_audio_sink_frames - sunk, 3000u);
    EXPECT_EQ(last_event().type, AUDIO_EV_SINK_DROP);
    // The counter takes in all 3000 frames, but the event's value stops at 2048, the most that one
    // pump handles.
    EXPECT_EQ(last_event().value, 2048);
    EXPECT_EQ(s_drc.pushed, pushed);

    fill_fifo(1000);
    // The request makes the next pump throw the FIFO away instead of delivering it. That pump
    // clears the cycle flag, while the unmute flag stays set.
    host_audio_request_resync(true);
    sdl_audio_pump(false);
    EXPECT_EQ(spu_output_available(), 0u);
    EXPECT_EQ(s_drc.pushed, pushed);
    EXPECT_EQ(g_audio_cycle_resync, 0);
    EXPECT_EQ(g_audio_unmute_resync, 1);
}

TEST_F(AudioPump, MuteFadesOutGatesTheSpuAndUnmutesAfterEightFrames) {
    fill_fifo(2000);
    host_audio_set_gate(HOST_AUDIO_GATE_MUTED);
    EXPECT_EQ(last_event().type, AUDIO_EV_MUTE);
    EXPECT_EQ(last_event().value, 1764);
    const auto faded = ring_tail(1764);
    EXPECT_EQ(faded[2 * 1763], 0);
    EXPECT_EQ(spu_output_suppressed(0, 1), 1);
    // Empties the 236 frames the fade left. With nothing to deliver, no step of the fade-in is
    // used, so all 1764 are still there when the gate opens.
    spu_output_flush();
    host_audio_set_gate(HOST_AUDIO_GATE_NORMAL);
    for (int f = 0; f < 8; ++f) {
        host_audio_frame_pump();
        EXPECT_EQ(s_audio_gate, HOST_AUDIO_GATE_MUTED) << f;
    }
    host_audio_frame_pump();
    EXPECT_EQ(s_audio_gate, HOST_AUDIO_GATE_NORMAL);
    EXPECT_EQ(sdl_audio_fadein_left, HOST_AUDIO_FADE_FRAMES);
    EXPECT_EQ(last_event().type, AUDIO_EV_UNMUTE);
    EXPECT_EQ(spu_output_suppressed(0, 1), 0);

    host_audio_set_gate(HOST_AUDIO_GATE_SINK);
    EXPECT_EQ(last_event().type, AUDIO_EV_MUTE);
    EXPECT_EQ(last_event().arg, 2u);
    // Leaving the sink takes effect at once, unlike leaving the mute, which waited out eight
    // frames.
    host_audio_set_gate(HOST_AUDIO_GATE_NORMAL);
    EXPECT_EQ(last_event().type, AUDIO_EV_UNMUTE);
    EXPECT_EQ(last_event().value, HOST_AUDIO_FADE_FRAMES);
}

TEST_F(AudioPump, StatsReportThePullPath) {
    // Fill, target, legacy and rate start at values the checks below reject, so an output that was
    // never written would show.
    double fill = -1, target = 0, correction = 1;
    u64 underruns = 9, drops = 9;
    int legacy = -1, rate = 0;
    g_audio_host_rate = 44100;
    EXPECT_EQ(psx_audio_out_stats(&fill, &target, &underruns, &drops, &correction, &legacy, &rate), 1);
    EXPECT_EQ(target, 180.0);
    EXPECT_EQ(legacy, 0);
    EXPECT_EQ(rate, 44100);
    EXPECT_GE(fill, 0.0);
}

}  // namespace

namespace {

// Stands outside the fixture, whose SetUp requires a device that opens.
TEST(AudioStart, FailedDeviceLeavesOneMessageAndThePumpDiscards) {
    ::setenv("SDL_AUDIO_DRIVER", "no-such-driver", 1);
    testing::internal::CaptureStderr();
    host_audio_start(180);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(sdl_audio_device, 0u);
    EXPECT_EQ(s_drc_ready, 0);
    // A search that may only match at position 0 is a test for the prefix.
    EXPECT_EQ(err.rfind("vexilcast: audio ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    // Without a ring the pump still has to empty the FIFO, or the SPU's output would pile up.
    fill_fifo(1000);
    sdl_audio_pump(false);
    EXPECT_EQ(spu_output_available(), 0u);
    EXPECT_STREQ(rab_error_text(3), "taps must be even and at least 4");
    SDL_Quit();
}

}  // namespace
