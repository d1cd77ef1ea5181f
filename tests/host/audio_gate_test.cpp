// The host frame's audio decisions ahead of the pump: what acceleration
// discards, the catch-up discard of a host that fell behind, and the fade and
// mute of a skipped movie with its hangover. The device is SDL's dummy driver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "audio_trace.h"
#include "frame_sources_fake.h"
#include "host_audio.h"
#include "host_frame.h"
#include "host_output.h"
#include "host_pacing.h"
#include "host_state.h"
#include "host_time.h"
#include "psx_cycles.h"
#include "session_control.h"
#include "spu.h"

namespace audio_gate_test {

// Each test sets process-wide flags and the values of a fake device set, runs one or more frames
// through host_audio_frame_gate_and_pump, and reads back the gate that came out. Time comes from a
// counter the tests move by hand, so lateness is exact. The first two tests need only the sink
// flag. The movie test opens a real ring and also checks the samples, so it has to prepare the SPU
// and close the device itself.
u64 g_now = 0;
// The counter is in microseconds, at 1,000,000 a second. A wait just moves it forward, so no test
// really sleeps.
const PsxHostClock kClock = {[] { return g_now; }, [] { return u64(1000000); }, [](u64 us) { g_now += us; }};

// The gate keeps its state in globals that outlive a test, so SetUp puts them in a known state and
// TearDown takes the fakes and the clock out again.
class AudioGate : public testing::Test {
protected:
    void SetUp() override {
        install_fake_frame_devices(devices);
        host_audio_frame_reset();
        psx_host_set_clock(&kClock);
        // Starts well above zero, so that a time before the pacer deadline does not wrap the
        // unsigned counter.
        g_now = 50'000'000;
        s_frame_pacer = 0;
        g_frame_period_ms = 16.0;
        g_turbo_load_active = g_movie_skip_active = 0;
        g_fast_forward_held = g_manual_turbo_latched = 0;
        g_turbo_audio_sink_enabled = 0;
        g_fast_forward_preference = 4.0;
        ::unsetenv("PSX_FAST_FORWARD_SPEED");
        s_audio_gate = HOST_AUDIO_GATE_NORMAL;
        sdl_audio_fadein_left = 0;
        g_audio_cycle_resync = g_audio_unmute_resync = 0;
        spu_set_output_gate(nullptr);
        spu_init();
        audio_trace_init();
    }
    void TearDown() override {
        host_frame_sources() = HostFrameSources{};
        psx_host_set_clock(nullptr);
        g_turbo_load_active = g_movie_skip_active = 0;
        g_fast_forward_held = 0;
        g_turbo_audio_sink_enabled = 0;
        s_audio_gate = HOST_AUDIO_GATE_NORMAL;
        host_audio_frame_reset();
    }
    // Runs one frame and returns whether its audio was discarded. It also checks that the sink
    // flag and the gate agree, so each call tests that rule as well.
    bool frame_discards() {
        host_audio_frame_gate_and_pump();
        EXPECT_EQ(g_turbo_audio_sink_active != 0, s_audio_gate == HOST_AUDIO_GATE_SINK);
        return g_turbo_audio_sink_active != 0;
    }
    FakeFrameDevices devices;
};

TEST_F(AudioGate, AccelerationDiscardsAsAudioSyncDecides) {
    struct Case {
        int sync, turbo, sink, boot;
        double fast_forward;  // 0 none, -1 max, else the multiplier
        bool discard;
    };
    // Without audio sync only a turbo load with the sink enabled discards. With sync, boot turbo
    // and fast forward discard too, but a multiplier of 1 does not, being no faster than normal. A
    // turbo load still needs the sink in both modes.
    const Case cases[] = {
        {0, 1, 1, 0, 0, true},  {0, 1, 0, 0, 0, false}, {0, 0, 1, 1, 0, false}, {0, 0, 0, 0, 4, false},
        {1, 1, 1, 0, 0, true},  {1, 1, 0, 0, 0, false}, {1, 0, 0, 1, 0, true},  {1, 0, 0, 0, 4, true},
        {1, 0, 0, 0, 1, false}, {1, 0, 0, 0, -1, true}, {1, 0, 0, 0, 0, false},
    };
    for (const Case &c : cases) {
        devices.audio_sync = c.sync;
        devices.boot_turbo = c.boot;
        g_turbo_load_active = c.turbo;
        g_turbo_audio_sink_enabled = c.sink;
        g_fast_forward_held = c.fast_forward != 0;
        // The -1 row leaves the preference at the 1 set by the row before it, which does not
        // discard, so the discard expected there has to come from the environment variable. The
        // variable is unset after each row to keep it out of the next.
        if (c.fast_forward < 0)
            ::setenv("PSX_FAST_FORWARD_SPEED", "max", 1);
        else
            g_fast_forward_preference = c.fast_forward;
        EXPECT_EQ(frame_discards(), c.discard)
            << "sync " << c.sync << " turbo " << c.turbo << " sink " << c.sink << " boot " << c.boot << " ff "
            << c.fast_forward;
        ::unsetenv("PSX_FAST_FORWARD_SPEED");
    }
    g_turbo_load_active = g_fast_forward_held = 0;
    g_movie_skip_active = 0;
    devices.audio_sync = devices.boot_turbo = 0;
    EXPECT_FALSE(frame_discards()) << "back to normal";
}

TEST_F(AudioGate, CatchUpStartsOnANewUnderrunAPeriodLate) {
    devices.audio_sync = 1;
    devices.ring_ready = 1;
    // The rows below are set around the 50: 60 ms buffered counts as above the target, 40 ms as
    // below.
    devices.levels = {0, 100, 50, 48000};
    struct Frame {
        u64 underruns;
        double late_periods;  // how far past the pacer deadline; negative: before it
        double buffered_ms;
        int sync;
        bool discard;
    };
    // Order matters, since each row starts from the state the last one left. The 40 ms row keeps
    // its audio but does not end the catch-up: the next row discards again at 60 ms with the same
    // underrun count. Only the row that is on time ends it.
    const Frame frames[] = {
        {0, 2.0, 100, 1, false},  // no new underrun
        {1, 0.5, 100, 1, false},  // a new one, less than a period late
        {2, 1.5, 100, 1, true},   // a new one a period late: catch-up
        {2, 1.5, 60, 1, true},    // still above the target
        {2, 1.5, 40, 1, false},   // below it: kept, nothing dropped
        {2, 1.5, 60, 1, true},
        {2, -1.0, 60, 1, false},  // on time: the catch-up ends
        {2, 1.5, 60, 1, false},   // and needs a new underrun
        {3, 1.5, 60, 0, false},   // never without audio sync
        {4, 1.5, 60, 1, true},
        {1, 1.5, 60, 1, false},   // the count went backwards
    };
    // The 16.0 ms frame period from SetUp, in the clock's microseconds.
    const u64 period = 16000;
    s_frame_pacer = g_now;
    int index = 0;
    for (const Frame &f : frames) {
        devices.levels.underruns = f.underruns;
        devices.levels.buffered_ms = f.buffered_ms;
        devices.audio_sync = f.sync;
        // Computed in double so that a negative lateness works: with the deadline at 50,000,000,
        // 1.5 periods give 50,024,000 and -1.0 gives 49,984,000.
        g_now = u64(double(s_frame_pacer) + f.late_periods * double(period));
        EXPECT_EQ(frame_discards(), f.discard) << "frame " << index;
        ++index;
    }
    // Sync, lateness and a new underrun are all present here, so only the ring that is not ready
    // can hold the catch-up back.
    devices.ring_ready = 0;
    devices.levels.underruns = 9;
    EXPECT_FALSE(frame_discards()) << "no ring, no catch-up";
}

// Takes the low part of a register address: 0x1DAA becomes 0x1F801DAA.
void spu_reg(u32 address, u16 value) { spu_write(0x1F800000u | address, value); }

TEST_F(AudioGate, ASkippedMovieFadesOutMutesAndComesBackEightFramesLater) {
    ::setenv("SDL_AUDIO_DRIVER", "dummy", 1);
    int rate = 0;
    ASSERT_EQ(host_audio_open(&rate), 1);
    ASSERT_EQ(host_audio_ring_init(host_audio_ring_config(rate, 180)), 0);
    g_host_volume = 100;
    // A constant CD-audio level in the SPU's output.
    spu_reg(0x1DAA, 0xC001);
    spu_reg(0x1D80, 0x3FFF);
    spu_reg(0x1D82, 0x3FFF);
    spu_reg(0x1DB0, 0x7FFF);
    spu_reg(0x1DB2, 0x7FFF);
    // 4000 samples are 2000 stereo frames. The level is constant, so a change of level in the ring
    // comes from the fades.
    std::vector<s16> cd(4000, 8000);
    spu_cd_audio_push(cd.data(), 2000);
    // The SPU renders by elapsed cycles, so the clock has to move on by 2000 frames before the
    // catch-up puts them in the FIFO.
    psx_cycle_count += u64(2000) * SPU_CYCLES_PER_FRAME;
    spu_catch_up();

    const u64 pushed = s_drc.pushed;
    g_movie_skip_active = 1;
    host_audio_frame_gate_and_pump();
    EXPECT_EQ(s_audio_gate, HOST_AUDIO_GATE_MUTED);
    // 2000 frames are waiting, so the fade gets its full 1764 and leaves 236 behind.
    ASSERT_EQ(s_drc.pushed - pushed, u64(HOST_AUDIO_FADE_FRAMES)) << "at most 1764 frames faded out";
    // The left sample written `back` frames before the write position; 1 is the newest. The modulo
    // maps the running position to its slot in the ring.
    const auto sample = [](u64 back) {
        return s_drc.ring[size_t((s_drc.write_pos - back) % s_drc.ring_frames) * 2];
    };
    EXPECT_GT(sample(HOST_AUDIO_FADE_FRAMES), sample(HOST_AUDIO_FADE_FRAMES / 2));
    EXPECT_GT(sample(HOST_AUDIO_FADE_FRAMES / 2), 0.0f);
    EXPECT_EQ(sample(1), 0.0f) << "down to silence";
    EXPECT_EQ(spu_output_suppressed(0, 1), 1);

    host_audio_frame_gate_and_pump();
    EXPECT_EQ(s_drc.pushed - pushed, u64(HOST_AUDIO_FADE_FRAMES)) << "already muted: no second fade";
    g_movie_skip_active = 0;
    for (int frame = 1; frame <= 8; ++frame) {
        host_audio_frame_gate_and_pump();
        EXPECT_EQ(s_audio_gate, HOST_AUDIO_GATE_MUTED) << "hangover frame " << frame;
    }
    // The ninth frame opens the gate and pumps in the same call, so part of the fade-in is already
    // used up when it returns.
    host_audio_frame_gate_and_pump();
    EXPECT_EQ(s_audio_gate, HOST_AUDIO_GATE_NORMAL);
    AudioTraceEvent events[8]{};
    const int count = audio_trace_events_get(events, 8);
    bool unmuted = false;
    // The frame that unmutes also renders, so the unmute need not be the newest event and the
    // whole list is searched.
    for (int i = 0; i < count; ++i)
        unmuted |= events[i].type == AUDIO_EV_UNMUTE && events[i].value == HOST_AUDIO_FADE_FRAMES;
    EXPECT_TRUE(unmuted) << "a 1764-frame fade-in";
    const u64 resumed = s_drc.pushed - pushed - HOST_AUDIO_FADE_FRAMES;
    ASSERT_GT(resumed, 0u) << "the rest of the FIFO follows";
    EXPECT_EQ(sample(resumed), 0.0f) << "fading in from silence";
    // Each frame delivered uses up one step of the fade: 236 frames would leave 1528.
    EXPECT_EQ(sdl_audio_fadein_left, HOST_AUDIO_FADE_FRAMES - int(resumed));
    // The fixture opens no device and so closes none; this test has to do it.
    host_audio_close();
    SDL_Quit();
}

}  // namespace audio_gate_test
