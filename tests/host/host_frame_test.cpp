// The host frame's step order (through recording seams), the pacer on an
// injected clock, the cadence rules per panel rate, fast-forward and smoothing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "gpu.h"
#include "host_frame.h"
#include "host_output.h"
#include "host_pacing.h"
#include "host_present.h"
#include "host_services.h"
#include "host_span_ring.h"
#include "host_state.h"
#include "host_time.h"
#include "session_control.h"
#include "video_telemetry.h"

namespace {

// A clock that only moves when someone sleeps or the test advances it.
u64 g_fake_now = 0;
// Each requested wait length is kept, so a test can prove that the pacer did not wait by finding
// this list empty.
std::vector<u64> g_fake_sleeps;
u64 fake_counter() { return g_fake_now; }
// At 1,000,000 ticks per second one tick is one microsecond, so tick counts and microseconds can
// be compared directly: a 10 ms period is 10,000 ticks.
u64 fake_frequency() { return 1000000; }
// Reading the counter does not move this clock, so the sleep has to. A caller that slept and then
// spun on the counter up to its deadline would hang if the clock stopped 200 ticks short.
void fake_sleep(u64 micros) {
    g_fake_sleeps.push_back(micros);
    g_fake_now += micros + 200;  // the wait wakes 200 us early; land on the deadline
}
const PsxHostClock kFakeClock = {fake_counter, fake_frequency, fake_sleep};

// One shared log for all the recording seams. It keeps growing across frames, so a test that
// checks a single frame clears it just before running that frame.
std::vector<std::string> g_steps;
void step(const char *name) { g_steps.emplace_back(name); }

// Replaces only the members named here and leaves the rest of the table as it was. The lambdas
// capture nothing, which is why they write to the file-level log and why tests keep their case
// data in statics.
void install_recording_services() {
    HostServices &s = host_services();
    s.debug_server_poll = [] { step("debug_poll"); };
    s.debug_server_record_frame = [] {
        step("record_frame");
        return 0;  // the server is not running
    };
    // The return value 0 means that there is no override, so the words written here have to be
    // ignored. The 0 in p1 differs from the released word 0xFFFF to make a wrongly used value
    // stand out.
    s.debug_input_overrides = [](u32 *p1, u32 *p2) {
        step("overrides");
        *p1 = 0;
        *p2 = 0xFFFF;
        return 0;
    };
    s.host_frame_stamp = [](u32, u64, int) { step("stamp"); };
    s.overlay_autocapture_tick = [] { step("autocapture"); };
    s.code_provider_poll = [] { step("code_provider"); };
    s.disc_request_poll = [] {
        step("disc_request");
        return 0;
    };
    s.claim_shortcut_buttons = [] { step("claim_shortcuts"); };
    // The answer 1 lets the session go on. A 0 ends the frame at that point, which the low-latency
    // test uses in its last case.
    s.drain_host_events = [] { step("drain_events"); return 1; };
    s.host_pause_service = [] { step("pause_service"); };
    s.frame_toggles = [] { step("toggles"); };
    s.host_pause_depth = [] { return 0; };
    s.sample_pad_into_sio = [](u32) { step("sample_pads"); };
    s.apply_input_override_to_sio = [](u32) { step("override_pads"); };
    s.set_pads_released = [] { step("pads_released"); };
    s.apply_input_override_port2 = [](u32) { step("port2"); };
    s.env_pad_hold_apply = [] { step("pad_hold"); };
    s.rumble_tick = [] { step("rumble"); };
    s.acceleration_tick = [] { step("acceleration"); };
    s.audio_pump = [] { step("audio_pump"); };
    s.mod_frame_hooks = [] { step("mod_hooks"); };
    s.widescreen_tick = [](int) { step("widescreen"); };
    s.selfcheck_flush_load = [] { step("selfcheck_flush"); };
    s.dynres_tick = [] { step("dynres"); };
    // The points are logged under separate names because the low-latency test looks for mark1 to
    // find the end of the wait. Any point other than 1 or 2 is logged as mark3.
    s.latency_ring_mark = [](int point) { step(point == 1 ? "mark1" : point == 2 ? "mark2" : "mark3"); };
}

// A stand-in window that only selects the windowed path, with only the
// recording services; the present goes to a stand-in renderer.
struct WindowedPath {
    // Has to be built after SetUp, which selects the headless path. The window pointer is just
    // this object's own address, so it can be tested for null but must not reach a real SDL call.
    WindowedPath() {
        g_headless = 0;
        sdl_window = reinterpret_cast<SDL_Window *>(this);
        g_gl_active = 1;
    }
    // Clears the window pointer before the object it points to goes away. g_headless is left alone
    // here because the fixture's TearDown resets it.
    ~WindowedPath() {
        sdl_window = nullptr;
        g_gl_active = 0;
        g_low_latency_input = 0;
    }
    // Empties the whole table before the recorders go in, so no service from the earlier table can
    // run against the fake window. The fixture still holds the earlier table and puts it back
    // afterwards.
    HostServices &services() {
        gpu_init();
        host_services() = HostServices{};
        install_recording_services();
        return host_services();
    }
};

// Gives each test the same starting point: recording services, the fake clock, the headless path
// and NTSC timing. These are process-wide globals, so a test that changes one not covered by SetUp
// or TearDown has to put it back itself.
class HostFrame : public ::testing::Test {
protected:
    void SetUp() override {
        // The copy has to be taken before the recorders are installed, otherwise TearDown would
        // put the recorders back instead of the earlier services.
        saved_ = host_services();
        install_recording_services();
        psx_host_set_clock(&kFakeClock);
        // The clock starts above zero because a deadline of 0 stands for a pacer that has not
        // started. The first wait can then be told apart by its result, for example 1,010,000 for
        // a 10 ms period.
        g_fake_now = 1000000;
        g_fake_sleeps.clear();
        g_steps.clear();
        g_headless = 1;
        g_render_thread = 0;
        g_video_vsync = 1;
        g_frame_interpolation = 0;
        g_present_vsync_disabled = 0;
        g_guest_frame_period_ms = HOST_NTSC_FIELD_MS;
        g_frame_period_ms = HOST_NTSC_FIELD_MS;
        g_host_refresh_hz = 0;
        g_fast_forward_held = 0;
        g_manual_turbo_latched = 0;
        g_fast_forward_preference = 4.0;
        s_frame_pacer = 0;
        ::unsetenv("PSX_HOST_REFRESH_HZ");
        ::unsetenv("PSX_HOST_REFRESH_MAX_HZ");
        ::unsetenv("PSX_FAST_FORWARD_SPEED");
        // The telemetry totals outlive a test, so they are reset here. The headless test relies on
        // this when it expects exactly zero presents and errors.
        psx_video_telemetry_reset_all();
    }
    void TearDown() override {
        host_services() = saved_;
        psx_host_set_clock(nullptr);
        ::unsetenv("PSX_HOST_REFRESH_HZ");
        ::unsetenv("PSX_FAST_FORWARD_SPEED");
        g_headless = 0;
    }
    HostServices saved_{};
};

TEST_F(HostFrame, HeadlessFrameRunsItsStepsInOrderAndNeverPresentsOrPaces) {
    gpu_init();
    // The counters are not reset by the fixture, so the test compares them with their values at
    // the start instead of with fixed numbers.
    const u64 frames = s_frame_count;
    const u64 ring = s_pres_ring_total;
    for (int i = 0; i < 3; ++i) {
        g_steps.clear();
        sdl_vblank_present();
        // The whole list is compared, so an added, missing or swapped step fails. That also shows
        // that no event drain, live pad sample, rumble step or latency mark runs on the headless
        // path.
        const std::vector<std::string> want = {"debug_poll",    "record_frame", "overrides",       "stamp",
                                               "autocapture",
                                               "code_provider", "disc_request", "claim_shortcuts", "pads_released",
                                               "port2",         "pad_hold",     "acceleration",    "audio_pump",
                                               "mod_hooks",     "widescreen",   "selfcheck_flush", "dynres"};
        EXPECT_EQ(g_steps, want);
    }
    EXPECT_EQ(s_frame_count, frames + 3);
    EXPECT_EQ(s_pres_ring_total, ring);
    // A pacer still at 0 shows that no deadline was ever set. The empty sleep list alone would not
    // show that, because the first pacer call sets a deadline without sleeping.
    EXPECT_EQ(s_frame_pacer, 0u);
    EXPECT_TRUE(g_fake_sleeps.empty());
    PsxVideoTelemetrySnapshot snap{};
    psx_video_telemetry_snapshot(&snap);
    // Errors are added to presents so that a present which was tried and failed is caught as well.
    EXPECT_EQ(snap.presents + snap.errors, 0u);
}

// The frame's auto-capture tick and provider poll each run inside a host
// span of their kind (spans under 50 us are not kept, so each step takes longer).
TEST_F(HostFrame, AutoCaptureAndTheProviderPollRunInsideTheirSpans) {
    HostServices &s = host_services();
    // usleep takes real time and does not move the fake clock, so a measured 300 us can only come
    // from a clock other than kFakeClock.
    s.overlay_autocapture_tick = [] { ::usleep(300); };
    s.code_provider_poll = [] { ::usleep(300); };
    // Spans are numbered in sequence, so those of this frame run from the total before it up to,
    // but not including, the total after it. Spans left by earlier tests are skipped this way.
    const u64 first = host_span_total();
    sdl_vblank_present_body();
    std::vector<std::string> kinds;
    for (u64 seq = first; seq < host_span_total(); ++seq) {
        HostSpan span{};
        ASSERT_EQ(host_span_get(seq, &span), 1);
        kinds.emplace_back(host_span_kind_name(span.kind));
        EXPECT_GE(span.duration_us, 300u) << kinds.back();
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"autocapture_tick", "provider_poll"}));
}

// While the debug server runs, its recorder advances the counter, once.
TEST_F(HostFrame, TheDebugServersRecorderTakesTheCountersAdvance) {
    // Returning 1 tells the frame that the counter has already been advanced. If the frame added
    // its own step as well, two frames would give +4 instead of +2.
    host_services().debug_server_record_frame = [] {
        step("record_frame");
        ++s_frame_count;
        return 1;
    };
    const u64 frames = s_frame_count;
    sdl_vblank_present_body();
    sdl_vblank_present_body();
    EXPECT_EQ(s_frame_count, frames + 2);
    EXPECT_EQ(std::count(g_steps.begin(), g_steps.end(), "record_frame"), 2);
}

TEST_F(HostFrame, HeadlessOverrideFeedsThePadsAndMarksInjection) {
    // Pad words are active low, so 0xFFF7 has bit 3 clear and means one button held, while 0xFFFF
    // for the second pad means nothing held.
    host_services().debug_input_overrides = [](u32 *p1, u32 *p2) {
        *p1 = 0x0000FFF7;
        *p2 = 0xFFFF;
        return 1;
    };
    sdl_vblank_present_body();
    EXPECT_EQ(s_digital_pad_injected_frame, 1);
    EXPECT_NE(std::find(g_steps.begin(), g_steps.end(), "override_pads"), g_steps.end());
    EXPECT_EQ(std::find(g_steps.begin(), g_steps.end(), "pads_released"), g_steps.end());
}

// What feeds a headless frame's pads: the debug override, else the
// self-check's mash, else released pads; nothing while the self-check replays.
TEST_F(HostFrame, HeadlessPadsFollowOverrideMashAndReplay) {
    // Static because the service lambdas below capture nothing and still have to see the current
    // case. In the first two, -1 means that the source has no word to offer.
    static int override_word, mash_word, replaying;
    static std::vector<u32> fed;
    // The order of precedence shows in the fourth case: with 0xFFF7 from the override and 0xBFFF
    // from the mash, only 0xFFF7 is fed. With replaying set, neither source gets through, and
    // pads_released does not run either.
    const struct {
        int override_word, mash_word, replaying;
        const char *pad_step;
        u32 fed;
    } cases[] = {
        {-1, -1, 0, "pads_released", 0},
        {0xFFF7, -1, 0, "override_pads", 0xFFF7},
        {-1, 0xBFFF, 0, "override_pads", 0xBFFF},
        {0xFFF7, 0xBFFF, 0, "override_pads", 0xFFF7},
        {-1, 0xBFFF, 1, nullptr, 0},
        {0xFFF7, -1, 1, nullptr, 0},
    };
    HostServices &s = host_services();
    s.debug_input_overrides = [](u32 *p1, u32 *p2) {
        *p1 = u32(override_word);
        *p2 = 0xFFFFFFFFu;
        // For a word of -1 the output has already been set to 0xFFFFFFFF, so the 0 returned here
        // is the only sign that it must not be used.
        return override_word >= 0 ? 1 : 0;
    };
    s.selfcheck_mash_override = [](u32 *buttons) {
        if (mash_word < 0) return 0;
        *buttons = u32(mash_word);
        return 1;
    };
    s.selfcheck_replay_input = [] { return replaying; };
    s.apply_input_override_to_sio = [](u32 word) {
        step("override_pads");
        fed.push_back(word);
    };
    for (const auto &c : cases) {
        override_word = c.override_word, mash_word = c.mash_word, replaying = c.replaying;
        g_steps.clear();
        fed.clear();
        sdl_vblank_present_body();
        // The port2 step serves as the anchor: the step just before it shows what fed the pads,
        // and the step just after it must be the pad hold. Looking one back stays in range because
        // debug_poll and others come earlier in the frame.
        const auto at = std::find(g_steps.begin(), g_steps.end(), "port2");
        ASSERT_NE(at, g_steps.end()) << "the port-2 override and the holds still run";
        EXPECT_EQ(at[1], "pad_hold");
        const bool fed_pads = std::count(g_steps.begin(), g_steps.end(), "override_pads") +
                                  std::count(g_steps.begin(), g_steps.end(), "pads_released") >
                              0;
        if (c.pad_step) {
            EXPECT_EQ(at[-1], c.pad_step) << c.override_word << " " << c.mash_word;
            // A fed value of 0 in the table means that no word was fed at all, so an empty list is
            // expected, not a list holding 0.
            EXPECT_EQ(fed, c.fed ? std::vector<u32>{c.fed} : std::vector<u32>{});
        } else {
            EXPECT_FALSE(fed_pads) << c.override_word << " " << c.mash_word;
        }
    }
}

// A windowed frame samples the live pads, and again just before its present
// with low-latency input; neither while the self-check's replay feeds them.
TEST_F(HostFrame, AWindowedFrameSamplesNoPadsWhileTheSelfCheckReplays) {
    static int replaying, resimulating;
    // Low latency adds a second sample to the first one, giving 2. Resimulation drops only that
    // second sample, giving 1, and replay drops both whatever the low-latency setting is.
    const struct {
        int replaying, resimulating, low_latency;
        long samples;
    } cases[] = {
        {0, 0, 0, 1}, {0, 0, 1, 2}, {0, 1, 1, 1}, {1, 1, 0, 0}, {1, 1, 1, 0},
    };
    WindowedPath windowed;
    HostServices &s = windowed.services();
    s.selfcheck_replay_input = [] { return replaying; };
    s.selfcheck_resim_active = [] { return resimulating; };
    // Both present calls are filled in so that the frame can finish whichever of them it takes.
    // The test does not check which one ran.
    s.gl_renderer_present_blank = [] { step("present"); };
    s.gl_renderer_present_vram = [](int, int, int, int, int, int) { step("present"); };
    for (const auto &c : cases) {
        replaying = c.replaying, resimulating = c.resimulating, g_low_latency_input = c.low_latency;
        g_steps.clear();
        sdl_vblank_present_body();
        const std::string name = "replay " + std::to_string(c.replaying) + " resim " + std::to_string(c.resimulating) +
                                 " low latency " + std::to_string(c.low_latency);
        // The event drain is absent from the headless steps, so finding it shows that the windowed
        // path ran. It must run during a replay too, when no pads are sampled.
        EXPECT_NE(std::find(g_steps.begin(), g_steps.end(), "drain_events"), g_steps.end()) << name;
        EXPECT_EQ(std::count(g_steps.begin(), g_steps.end(), "sample_pads"), c.samples) << name;
        const auto at = std::find(g_steps.begin(), g_steps.end(), "port2");
        ASSERT_NE(at, g_steps.end()) << name;
        EXPECT_EQ(at[1], "pad_hold") << name;
        // The two headless ways of feeding pads must stay out of a windowed frame. During a replay
        // they would overwrite the replayed input just as a live sample would.
        EXPECT_EQ(std::count(g_steps.begin(), g_steps.end(), "override_pads") +
                      std::count(g_steps.begin(), g_steps.end(), "pads_released"),
                  0)
            << name;
    }
}

// Low-latency input samples once more after the wait: with the
// mouse-and-keyboard layer through the event drain, the pause service and
// the pause loops; without it after a plain event pump; not at all while the
// self-check holds the input. A drain that ends the session ends the frame.
TEST_F(HostFrame, LowLatencyResampleFollowsTheMouseLayerAndTheSelfCheck) {
    static int mouse, locked, paused, drains, second_drain;
    const struct {
        const char *name;
        int mouse, locked, paused, second_drain;
        // Holds every step from the wait to the end of the frame, so a later mark2 or mark3 would
        // fail the comparison too. An empty list means that not even the event drain runs after
        // the wait.
        std::vector<std::string> after_wait;
    } cases[] = {
        {"no mouse layer", 0, 0, 0, 1, {"sample_pads", "port2", "pad_hold", "restamp"}},
        {"mouse layer", 1, 0, 0, 1, {"drain_events", "pause_service", "sample_pads", "port2", "pad_hold", "restamp"}},
        {"mouse layer, paused",
         1,
         0,
         1,
         1,
         {"drain_events", "pause_service", "pause_loop", "sample_pads", "port2", "pad_hold", "restamp"}},
        {"self-check holds the input", 1, 1, 0, 1, {}},
        {"the drain ends the session", 1, 0, 0, 0, {"drain_events"}},
    };
    WindowedPath windowed;
    HostServices &s = windowed.services();
    g_low_latency_input = 1;
    s.local_mouse_installed = [] { return mouse; };
    s.selfcheck_input_locked = [] { return locked; };
    s.host_pause_depth = [] { return paused; };
    s.host_pause_loop = [] { step("pause_loop"); };
    s.latency_ring_restamp_input = [] { step("restamp"); };
    // The frame's own drain passes; the second one answers as the case says.
    s.drain_host_events = [] {
        step("drain_events");
        // The first drain of a frame has to answer 1, otherwise the frame would end before it
        // reached the wait. drains is set back to 0 for each case, so this counts within one
        // frame.
        return ++drains == 1 ? 1 : second_drain;
    };
    for (const auto &c : cases) {
        mouse = c.mouse, locked = c.locked, paused = c.paused, second_drain = c.second_drain, drains = 0;
        g_steps.clear();
        sdl_vblank_present_body();
        const auto wait = std::find(g_steps.begin(), g_steps.end(), "mark1");
        // An assertion that stops the test is needed here, because the next line steps one past
        // this position and would run beyond the end of the list if mark1 were missing.
        ASSERT_NE(wait, g_steps.end()) << c.name;
        EXPECT_EQ(std::vector<std::string>(wait + 1, g_steps.end()), c.after_wait) << c.name;
    }
}

TEST_F(HostFrame, RefusedRenderThreadIsReportedOnce) {
    g_render_thread = 1;
    g_frame_generation = 1;
    g_present_thread = 1;
    g_present_thread_slots = 4;
    g_gl_active = 1;
    // The arguments are folded into the step name, so the later comparison of names also checks
    // that the setting arrived as on with 4 slots.
    host_services().gl_renderer_set_present_thread = [](int on, int slots) {
        step(on == 1 && slots == 4 ? "present_thread_1_4" : "present_thread_other");
    };
    host_services().gl_renderer_render_thread_start = [](int) {
        step("render_thread_start");
        return 0;
    };
    // Opens the session's single start attempt. The two frames that follow show that a refusal is
    // remembered and not tried again on the next frame.
    host_frame_session_start();
    testing::internal::CaptureStdout();
    sdl_vblank_present();
    sdl_vblank_present();
    const std::string out = testing::internal::GetCapturedStdout();
    g_gl_active = 0;
    g_present_thread = 0;
    g_present_thread_slots = 3;
    // The present-thread setting goes first, once, before the one start attempt.
    std::vector<std::string> tried;
    // Keeps only the steps about the two threads, matching the first by its prefix so that a call
    // with wrong arguments is kept and fails the comparison.
    for (const std::string &s : g_steps)
        if (s.rfind("present_thread", 0) == 0 || s == "render_thread_start") tried.push_back(s);
    EXPECT_EQ(tried, (std::vector<std::string>{"present_thread_1_4", "render_thread_start"}));
    const std::string refused = "vexilcast: render thread requested but not started";
    // Equal first and last positions mean that the message appears at most once. Both would also
    // be equal if it were absent, which the next check rules out.
    EXPECT_EQ(out.find(refused), out.rfind(refused));
    EXPECT_NE(out.find(refused), std::string::npos);
    EXPECT_NE(out.find("vexilcast: Smooth motion (frame generation) needs the render thread; off\n"),
              std::string::npos);
    // The refusal must switch the setting itself off, because frame generation cannot work without
    // the render thread.
    EXPECT_EQ(g_frame_generation, 0);
    // The next session of the process asks again, once.
    g_gl_active = 1;
    // The log is cleared so that the count below covers only the second session, where one new
    // attempt is expected over two frames.
    g_steps.clear();
    host_frame_session_start();
    testing::internal::CaptureStdout();
    sdl_vblank_present();
    sdl_vblank_present();
    testing::internal::GetCapturedStdout();
    g_gl_active = 0;
    EXPECT_EQ(std::count(g_steps.begin(), g_steps.end(), "render_thread_start"), 1);
    g_render_thread = 0;
}

// Follows one deadline through four waits with 10,000 ticks per period. The deadline belongs to
// the caller and is moved on by each call, so the steps depend on each other and cannot be
// reordered.
TEST_F(HostFrame, PacerWaitsCatchesUpAndRestarts) {
    u64 deadline = 0;
    const double period_ms = 10.0;  // 10,000 ticks
    // A deadline of 0 means that there is nothing to wait for yet: the call returns at once and
    // sets the deadline one period from now, 1,000,000 + 10,000.
    EXPECT_EQ(frame_pacer_wait(deadline, period_ms), 0u);
    EXPECT_EQ(deadline, 1010000u);
    EXPECT_TRUE(g_fake_sleeps.empty());
    // On time: waits the whole period.
    EXPECT_GE(frame_pacer_wait(deadline, period_ms), 10000u);
    EXPECT_EQ(g_fake_now, 1010000u);
    // The new deadline is counted from the old one, not from the moment of waking, so small delays
    // do not add up over many frames.
    EXPECT_EQ(deadline, 1020000u);
    // Eleven periods late: no wait, the deadline only advances.
    g_fake_now = 1020000 + 11 * 10000;
    g_fake_sleeps.clear();
    EXPECT_EQ(frame_pacer_wait(deadline, period_ms), 0u);
    // The clock stands at 1,130,000, but the deadline moves by a single period from 1,020,000. The
    // following frames then run without waiting until the lost time is made up.
    EXPECT_EQ(deadline, 1030000u);
    EXPECT_TRUE(g_fake_sleeps.empty());
    // Twelve periods late: restart from now.
    g_fake_now = 1030000 + 12 * 10000;
    EXPECT_EQ(frame_pacer_wait(deadline, period_ms), 0u);
    // The clock stands at 1,150,000, twelve full periods past 1,030,000. The backlog is dropped
    // and the next deadline is 1,160,000, so a long stall does not lead to a long burst of unpaced
    // frames.
    EXPECT_EQ(deadline, g_fake_now + 10000);
}

TEST(FramePacing, SleepLeavesTheLastMillisecondForSpinning) {
    struct Case {
        u64 now, deadline, freq, max_ticks, want;
    };
    // With 10,000 ticks left at 1 MHz the sleep is 10 - 1 = 9 ms, and with 1,500 left it is 0. A
    // frequency of 0 gives 0. A wait of 50,000 capped at 5,000 ticks gives 5 - 1 = 4 ms.
    const Case cases[] = {{0, 10000, 1000000, 100000, 9}, {0, 1500, 1000000, 100000, 0}, {0, 2000, 1000000, 100000, 1},
                          {500, 500, 1000000, 100000, 0}, {0, 10000, 0, 100000, 0},      {0, 50000, 1000000, 5000, 4}};
    for (const Case &c : cases)
        EXPECT_EQ(frame_pacing_sleep_ms(c.now, c.deadline, c.freq, c.max_ticks), c.want) << c.deadline;
}

TEST_F(HostFrame, PanelRatesDecidePeriodSwapIntervalAndCadenceLine) {
    struct Case {
        const char *hz;
        int vsync;
        double period_ms;
        int interval;
        int vsync_owns;
        std::string line;
    };
    // A 60 Hz panel is close enough to set the period itself, 16.6667 ms instead of 16.6834 ms. A
    // synchronized swap on a 50 Hz panel would take 20 ms, longer than a guest frame, so swaps are
    // not synchronized there. The interval of 2 is not used even at 144 Hz.
    const Case cases[] = {
        {"60", 1, 1000.0 / 60.0, 1, 1,
         "vexilcast: present cadence: driver vsync (60.0 Hz panel; wall-clock cap 16.6667 ms/frame)\n"},
        {"144", 1, HOST_NTSC_FIELD_MS, 1, 0,
         "vexilcast: present cadence: wall-clock pacer (16.6834 ms/frame); synchronized swaps on 144 Hz panel\n"},
        {"50", 1, HOST_NTSC_FIELD_MS, 0, 0,
         "vexilcast: present cadence: wall-clock pacer (16.6834 ms/frame); driver vsync off on 50 Hz panel\n"},
        {"144", -1, HOST_NTSC_FIELD_MS, -1, 0,
         "vexilcast: present cadence: wall-clock pacer (16.6834 ms/frame); synchronized swaps on 144 Hz panel\n"},
        {"60", 0, 1000.0 / 60.0, 0, 0, "vexilcast: present cadence: wall-clock pacer (16.6667 ms/frame)\n"},
        {"144", 2, HOST_NTSC_FIELD_MS, 0, 0,
         "vexilcast: present cadence: wall-clock pacer (16.6834 ms/frame); driver vsync off on 144 Hz panel\n"},
        {"", 1, HOST_NTSC_FIELD_MS, 0, 0,
         "vexilcast: present cadence: wall-clock pacer (16.6834 ms/frame); driver vsync off (host refresh unknown)\n"},
    };
    for (const Case &c : cases) {
        if (*c.hz)
            ::setenv("PSX_HOST_REFRESH_HZ", c.hz, 1);
        else
            ::unsetenv("PSX_HOST_REFRESH_HZ");
        g_video_vsync = c.vsync;
        testing::internal::CaptureStdout();
        // The first argument forces a new derivation, so a case does not depend on the rate left
        // by the one before. Output is captured only to keep the probe's messages out of the test
        // log.
        refresh_host_display_cadence(1, 1);
        testing::internal::GetCapturedStdout();
        EXPECT_NEAR(g_frame_period_ms, c.period_ms, 1e-9) << c.hz << " vsync " << c.vsync;
        EXPECT_EQ(present_effective_swap_interval(), c.interval) << c.hz << " vsync " << c.vsync;
        EXPECT_EQ(psx_present_vsync_owns_cadence(), c.vsync_owns) << c.hz << " vsync " << c.vsync;
        // Holds in every case, also where vsync owns the cadence: the wall clock then stays on as
        // a cap, as the expected line for 60 Hz says.
        EXPECT_EQ(present_should_wall_pace(), 1);
        EXPECT_EQ(present_cadence_line(), c.line);
    }
}

TEST_F(HostFrame, ProbeMessagesAndMaximumRate) {
    ::setenv("PSX_HOST_REFRESH_HZ", "60", 1);
    ::setenv("PSX_HOST_REFRESH_MAX_HZ", "165", 1);
    testing::internal::CaptureStdout();
    refresh_host_display_cadence(1, 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "vexilcast: sync-to-host-refresh: pacing to 60.0 Hz panel (16.6667 ms/frame)\n");
    // The maximum rate is kept apart from the current one: pacing follows the 60 Hz panel while
    // 165 is only recorded.
    EXPECT_EQ(g_host_refresh_max_hz, 165.0);
    ::setenv("PSX_HOST_REFRESH_HZ", "50", 1);
    ::unsetenv("PSX_HOST_REFRESH_MAX_HZ");
    testing::internal::CaptureStdout();
    // Not forced, yet it is derived again because the rate moved from 60 to 50 Hz, far beyond the
    // 0.05 Hz tolerance.
    refresh_host_display_cadence(0, 1);
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "vexilcast: host panel 50.0 Hz does not match guest cadence; keeping 59.94 Hz pacing\n");
    // Unchanged within 0.05 Hz and not forced: nothing is re-derived.
    ::setenv("PSX_HOST_REFRESH_HZ", "50.04", 1);
    testing::internal::CaptureStdout();
    refresh_host_display_cadence(0, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Vsync switched off by slow presents: no synchronized swaps from then on.
    ::setenv("PSX_HOST_REFRESH_HZ", "144", 1);
    testing::internal::CaptureStdout();
    refresh_host_display_cadence(1, 1);
    testing::internal::GetCapturedStdout();
    g_present_vsync_disabled = 1;
    // The same 144 Hz panel gave an interval of 1 before the flag was set, so the 0 comes from the
    // flag alone.
    EXPECT_EQ(present_effective_swap_interval(), 0);
    // A period of 0 means no pacing at all. With vsync disabled as well, nothing limits the frame
    // rate any more.
    g_frame_period_ms = 0;
    EXPECT_EQ(present_cadence_line(), "vexilcast: present cadence: uncapped (no pacer, no vsync)\n");
    EXPECT_EQ(present_should_wall_pace(), 0);
}

TEST_F(HostFrame, FastForwardMultiplierFromEnvironmentAndPreference) {
    struct Case {
        const char *env;
        double preference;
        double want;
    };
    // A valid environment value wins and is rounded to a tenth, 2.25 to 2.3. Out of range (20) or
    // with trailing text (3x), it is ignored in favour of the preference, not clamped. Both max
    // and 0 give -1. A preference is held to 1 through 5, and NaN becomes 4, while the environment
    // may go up to 16.
    const Case cases[] = {{"2.25", 4.0, 2.3},  {"20", 4.0, 4.0},  {"max", 4.0, -1.0},  {"MAX", 4.0, -1.0},
                          {"0", 4.0, -1.0},    {"3x", 2.0, 2.0},  {nullptr, 8.0, 5.0}, {nullptr, 0.5, 1.0},
                          {nullptr, NAN, 4.0}, {"16", 1.0, 16.0}, {"", 2.44, 2.4}};
    for (const Case &c : cases) {
        if (c.env)
            ::setenv("PSX_FAST_FORWARD_SPEED", c.env, 1);
        else
            ::unsetenv("PSX_FAST_FORWARD_SPEED");
        g_fast_forward_preference = c.preference;
        EXPECT_DOUBLE_EQ(manual_fast_forward_multiplier(), c.want) << (c.env ? c.env : "(unset)");
    }
    // The setter limits and rounds before it stores, so the global itself holds a usable value:
    // 8.0 becomes 5.0, 0.2 becomes 1.0 and 2.26 becomes 2.3.
    psx_fast_forward_preference(8.0);
    EXPECT_DOUBLE_EQ(g_fast_forward_preference, 5.0);
    psx_fast_forward_preference(0.2);
    EXPECT_DOUBLE_EQ(g_fast_forward_preference, 1.0);
    psx_fast_forward_preference(2.26);
    EXPECT_DOUBLE_EQ(g_fast_forward_preference, 2.3);
    g_manual_turbo_latched = 0;
    fast_forward_toggle_flip();
    EXPECT_EQ(g_manual_turbo_latched, 1);
    fast_forward_toggle_flip();
    EXPECT_EQ(g_manual_turbo_latched, 0);
}

TEST_F(HostFrame, GuestStandardChangeRepacesAtFiftyHertz) {
    psx_video_timing_set_pal(1);
    testing::internal::CaptureStdout();
    sync_guest_cadence_to_video_standard();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "vexilcast: guest video standard PAL: pacing 50.00 Hz\n");
    EXPECT_EQ(g_guest_frame_period_ms, 20.0);
    // No panel rate is known at this point, so the frame period simply follows the guest's 1000 /
    // 50 = 20 ms.
    EXPECT_EQ(g_frame_period_ms, 20.0);
    ::setenv("PSX_HOST_REFRESH_HZ", "50", 1);
    testing::internal::CaptureStdout();
    refresh_host_display_cadence(1, 1);
    testing::internal::GetCapturedStdout();
    // The 50 Hz panel that does not fit an NTSC guest now matches exactly, so vsync may set the
    // cadence.
    EXPECT_EQ(psx_present_vsync_owns_cadence(), 1);
    EXPECT_EQ(present_effective_swap_interval(), 1);
    // The video standard is global and not reset by the fixture. Switching back here checks the
    // return path and also keeps PAL timing from leaking into later tests.
    psx_video_timing_set_pal(0);
    testing::internal::CaptureStdout();
    sync_guest_cadence_to_video_standard();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_guest_frame_period_ms, HOST_NTSC_FIELD_MS);
}

TEST(Smooth60, FirstFieldOfANewPictureIsMixedUnlessTheSceneCuts) {
    g_smooth_60fps = 1;
    const int w = 320, h = 240;
    // The channels of a and b differ by only 2, 2 and 4, which counts as motion. Going from b to
    // white changes them by 221, 189 and 155, which counts as a cut.
    std::vector<u32> a(w * h, 0xFF204060u), b(w * h, 0xFF224264u), cut(w * h, 0xFFFFFFFFu);
    std::vector<u32> frame = a;
    smooth_60_present(frame.data(), w, h, 1);  // first frame: saved
    frame = a;
    smooth_60_present(frame.data(), w, h, 1);  // repeat
    // The call mixes in place, so the buffer is filled again before each frame. Otherwise a mixed
    // result would be passed in as the next picture.
    frame = b;
    smooth_60_present(frame.data(), w, h, 1);  // new picture after a repeat: mixed
    EXPECT_EQ(smooth_60_last_mixed(), 1);
    // Each channel is halved before adding so that nothing carries into its neighbour, and the
    // mask drops the bit shifted in from the channel above. Here 0x102030 + 0x112132 gives
    // 0x214162, with alpha set to full.
    EXPECT_EQ(frame[0], 0xFF000000u | (((a[0] >> 1) & 0x7F7F7F) + ((b[0] >> 1) & 0x7F7F7F)));
    frame = b;
    smooth_60_present(frame.data(), w, h, 1);  // repeat of b
    frame = cut;
    smooth_60_present(frame.data(), w, h, 1);  // every sample changes by 321 or more
    EXPECT_EQ(smooth_60_last_mixed(), 0);
    EXPECT_EQ(frame[0], 0xFFFFFFFFu);
    // Disabled: the saved frame is dropped; the next frame only starts over.
    smooth_60_present(frame.data(), w, h, 0);
    frame = a;
    smooth_60_present(frame.data(), w, h, 1);
    EXPECT_EQ(smooth_60_last_mixed(), 0);
    EXPECT_EQ(frame[0], a[0]);
    // This test has no fixture to restore the global, so it switches smoothing off itself.
    g_smooth_60fps = 0;
}

}  // namespace
