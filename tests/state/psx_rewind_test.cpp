// Rewind: the configuration from settings and environment, the capture
// schedule with the movie signals, the history tables, a load that fails,
// the browser's toggle, keys and slide on an injected clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "boot_state_capture_jobs.h"
#include "cdrom_internal.h"
#include "gpu.h"
#include "mdec_internal.h"
#include "psx_cycles.h"
#include "psx_dispatch.h"
#include "psx_rewind.h"
#include "rewind_test_util.h"
#include "state_test_util.h"

namespace {

// Drives the rewind module through its public calls and judges it mostly by the status it reports.
// Frames are simulated in two steps: noting a frame advances the schedule and may make a capture
// due, and a later poll at a safe point carries out the capture or a pending load. Opening the
// browser or blocking by title stops that schedule. Times are passed in as plain numbers, so key
// repeat and the slide can be checked to the millisecond without waiting.
PsxRewindStatus status() {
    PsxRewindStatus s{};
    psx_rewind_get_status(&s);
    return s;
}

TEST(RewindConfig, SettingsAndEnvironment) {
    // In these rows an interval goes to the nearest of 1, 4, 8 and 15, and a tie goes down: 3
    // becomes 4, 6 is as far from 4 as from 8 and becomes 4, and 10 becomes 8. A negative value
    // gives 15. The movie interval is held between 1 and 16.
    struct Case {
        const char *var;
        const char *value;  // null: unset
        int pref_enabled, pref_interval, pref_depth;  // -1: not given
        // An empty PSX_REWIND counts as not given and leaves the choice to the preference, while
        // "0" and "1" override it.
        int enabled;
        // Depth goes to the nearest multiple of 50 from 50 to 200, with ties going down: 75 gives
        // 50 and 76 gives 100. A value of -1 gives 200 even though the preference asks for 100.
        u32 interval, fmv, depth;
    } cases[] = {
        {"PSX_REWIND_INTERVAL", "100", 1, -1, -1, 1, 15, 4, 50},
        {"PSX_REWIND_INTERVAL", "2", 1, -1, -1, 1, 1, 4, 50},
        {"PSX_REWIND_INTERVAL", "3", 1, -1, -1, 1, 4, 4, 50},
        {"PSX_REWIND_INTERVAL", "-5", 1, -1, -1, 1, 15, 4, 50},
        {"PSX_REWIND_INTERVAL", "6", 1, -1, -1, 1, 4, 4, 50},
        {"PSX_REWIND_INTERVAL", "14", 1, -1, -1, 1, 15, 4, 50},
        {"PSX_REWIND_INTERVAL", "0", 1, 8, -1, 1, 1, 4, 50},
        {"PSX_REWIND_DEPTH", "1", 1, -1, -1, 1, 15, 4, 50},
        {"PSX_REWIND_DEPTH", "75", 1, -1, -1, 1, 15, 4, 50},
        {"PSX_REWIND_DEPTH", "76", 1, -1, -1, 1, 15, 4, 100},
        {"PSX_REWIND_DEPTH", "175", 1, -1, -1, 1, 15, 4, 150},
        {"PSX_REWIND_DEPTH", "176", 1, -1, -1, 1, 15, 4, 200},
        {"PSX_REWIND_DEPTH", "-1", 1, -1, 100, 1, 15, 4, 200},
        {"PSX_REWIND_FMV_INTERVAL", "0", 1, -1, -1, 1, 15, 1, 50},
        {"PSX_REWIND_FMV_INTERVAL", "17", 1, -1, -1, 1, 15, 16, 50},
        {nullptr, nullptr, 1, 30, 125, 1, 15, 4, 100},  // the launcher's 30 frames runs at 15
        {nullptr, nullptr, 1, 10, 0, 1, 8, 4, 50},
        {nullptr, nullptr, -1, -1, -1, 0, 15, 4, 50},
        {"PSX_REWIND", "0", 1, -1, -1, 0, 15, 4, 50},
        {"PSX_REWIND", "", 1, -1, -1, 1, 15, 4, 50},
        {"PSX_REWIND", "", 0, -1, -1, 0, 15, 4, 50},
        {"PSX_REWIND", "1", 0, -1, -1, 1, 15, 4, 50},
    };
    for (const Case &c : cases) {
        // Drops what the previous case resolved, so the variable set next is read.
        psx_rewind_reset();
        if (c.var) setenv(c.var, c.value, 1);
        if (c.pref_enabled >= 0) psx_rewind_set_enabled(c.pref_enabled);
        if (c.pref_interval >= 0) psx_rewind_set_interval(c.pref_interval);
        if (c.pref_depth >= 0) psx_rewind_set_depth(c.pref_depth);
        EXPECT_EQ(psx_rewind_enabled(), 0);  // resolved, not configured
        // Asking for the status is what resolves the settings. Just before it, psx_rewind_enabled
        // still gives 0 even in rows that end up enabled.
        const PsxRewindStatus s = status();
        const std::string what = std::string(c.var ? c.var : "prefs") + "=" + (c.value ? c.value : "");
        EXPECT_EQ(s.enabled, c.enabled) << what;
        EXPECT_EQ(s.interval, c.interval) << what;
        EXPECT_EQ(s.fmv_interval, c.fmv) << what;
        EXPECT_EQ(s.depth, c.depth) << what;
        // Resolved once: the environment is not read again, preferences apply where it is silent.
        if (c.var) unsetenv(c.var);
        psx_rewind_set_enabled(1);
        // A non-empty PSX_REWIND still wins over the later preference, so the row with "0" stays
        // off. Testing c.var first also keeps the null value of the preference rows from being
        // read.
        EXPECT_EQ(status().enabled, c.var && std::string(c.var) == "PSX_REWIND" && *c.value ? c.enabled : 1) << what;
    }
    psx_rewind_reset();
}

// Every frame: count it and, when due, capture at the safe point.
std::vector<u32> run_frames(int frames) {
    std::vector<u32> taken;
    for (int f = 0; f < frames; ++f) {
        psx_rewind_note_frame();
        // A capture shows as a change of last_capture, which is the tick of the newest one, or -1
        // when there is none.
        const int before = status().last_capture;
        psx_rewind_poll(&g_state_cpu, REWIND_TEST_PC);
        if (status().last_capture != before) taken.push_back(u32(status().last_capture));
    }
    return taken;
}

class Rewind : public RewindMachine {};

TEST_F(Rewind, ScheduleFollowsMoviesBrowserAndTitle) {
    // With interval 15 the first frame is captured, then frame 16; 31 lies beyond the 30 frames
    // run. During a movie the interval is 4, giving 1, 5, 9 and 13 within 15 frames.
    const std::vector<u32> plain = {1, 16};
    const std::vector<u32> movie = {1, 5, 9, 13};
    // Each signal must switch to the movie interval by itself, so it has its own way on and off.
    struct Signal {
        const char *name;
        void (*on)();
        void (*off)();
    } signals[] = {
        {"24-bit display", [] { gpu_write_gp1(0x08000010u); }, [] { gpu_write_gp1(0x08000000u); }},
        {"MDEC output",
         [] {
             // The decode is stamped with the current cycle, so it looks as if it has just
             // happened.
             psx_cycle_count = 1000000;
             mdec_internal::mdec_last_color_decode_cycle = s64(psx_cycle_count);
         },
         [] { mdec_internal::mdec_last_color_decode_cycle = -1; }},
        {"XA stream", [] { cdrom_impl::g_cd.xa_stream_active = 1; }, [] { cdrom_impl::g_cd.xa_stream_active = 0; }},
    };
    configure_rewind(15, 50);
    EXPECT_EQ(run_frames(30), plain);
    for (const Signal &s : signals) {
        // Configuring again restarts the ticks, so the expected lists hold for each signal in
        // turn.
        configure_rewind(15, 50);
        s.on();
        EXPECT_EQ(run_frames(15), movie) << s.name;
        // Left on, this signal would hide a failure of the next one.
        s.off();
    }

    configure_rewind(15, 50);
    ASSERT_EQ(psx_rewind_toggle(), 1);
    EXPECT_TRUE(run_frames(40).empty());
    // Frames that pass while the browser is open are not counted, so the schedule resumes where it
    // stopped.
    EXPECT_EQ(status().tick, 0u);
    psx_rewind_toggle();
    psx_rewind_set_title_blocked(1);
    EXPECT_TRUE(run_frames(40).empty());
    EXPECT_EQ(status().tick, 0u);
    psx_rewind_set_title_blocked(0);
    // After 80 uncounted frames this one is tick 1, and it is captured at once.
    EXPECT_EQ(run_frames(1), std::vector<u32>{1});
    // Blocking drops a capture already due.
    configure_rewind(15, 50);
    // Returns 1 because a capture is now due; the poll that would take it comes after the block.
    EXPECT_EQ(psx_rewind_note_frame(), 1);
    psx_rewind_set_title_blocked(1);
    psx_rewind_set_title_blocked(0);
    psx_rewind_poll(&g_state_cpu, REWIND_TEST_PC);
    EXPECT_EQ(status().last_capture, -1);
}

// At depth 50 the 51st capture pushes out tick 1, so entry i holds tick i + 2 and the newest,
// entry 49, is selected.
TEST_F(Rewind, HistoryDropsTheOldestAndReplacesATicksThumbnail) {
    configure_rewind(1, 50);
    for (int k = 1; k <= 51; ++k) capture_with_colour(u16(k));
    const PsxRewindStatus s = status();
    ASSERT_EQ(s.count, 50);
    EXPECT_EQ(s.selection, 49);
    for (int i = 0; i < 50; ++i) {
        const PsxRewindThumb *t = psx_rewind_entry(i);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->tick, u32(i + 2));
        EXPECT_EQ(t->pixels[0], rewind_test_argb(u16(i + 2))) << i;
    }
    EXPECT_EQ(psx_rewind_entry(50), nullptr);

    // A display that is off gives an empty thumbnail.
    gpu_write_gp1(0x03000001u);
    capture_with_colour(7);
    // The new capture is again entry 49, because the full history dropped another old one. Its
    // pixel is 0 and not colour 7.
    EXPECT_EQ(psx_rewind_entry(49)->pixels[0], 0u);

    EXPECT_EQ(psx_rewind_discard_history(), 50);
    EXPECT_EQ(status().count, 0);
    EXPECT_EQ(status().last_capture, -1);
}

// Accepting a snapshot closes the browser and leaves a load pending; the next poll performs it.
// That gap lets the test damage the snapshot after it was chosen and before it is read.
TEST_F(Rewind, FailedLoadRestoresTheMachineAndKeepsTheHistory) {
    configure_rewind(1, 50);
    for (int k = 1; k <= 10; ++k) capture_with_colour(u16(k));
    ASSERT_EQ(psx_rewind_toggle(), 1);
    // Opening selects entry 9, so five steps back give entry 4, which holds tick 5.
    psx_rewind_move(-5);
    ASSERT_EQ(psx_rewind_accept(), 1);
    EXPECT_EQ(psx_rewind_is_open(), 0);
    ASSERT_EQ(status().load_pending, 1);
    ASSERT_EQ(status().load_tick, 5u);
    corrupt_snapshot(5);
    // Moves the machine away from the states it was captured in, so parts of a snapshot left
    // behind by the failed load would show up in the comparison.
    state_machine_stir(4);
    const Bytes before = state_raw_capture();
    testing::internal::CaptureStderr();
    psx_rewind_poll(&g_state_cpu, REWIND_TEST_PC);
    testing::internal::GetCapturedStderr();
    // The request is used up although it failed, so later polls do not try it again.
    EXPECT_EQ(status().load_pending, 0);
    EXPECT_EQ(status().count, 10);
    EXPECT_EQ(status().tick, 10u);
    // Comparing inside EXPECT_TRUE keeps a failure from printing two whole machine states.
    EXPECT_TRUE(state_raw_capture() == before);
}

TEST_F(Rewind, ToggleTextsAndRefusals) {
    g_toasts.clear();
    psx_rewind_reset();
    // A refusal returns 0. Opening and closing both return 1, so psx_rewind_is_open has to tell
    // them apart.
    EXPECT_EQ(psx_rewind_toggle(), 0);
    configure_rewind(1, 50);
    psx_rewind_set_title_blocked(1);
    EXPECT_EQ(psx_rewind_toggle(), 0);
    psx_rewind_set_title_blocked(0);
    EXPECT_EQ(psx_rewind_toggle(), 1);
    EXPECT_EQ(psx_rewind_is_open(), 1);
    EXPECT_EQ(psx_rewind_toggle(), 1);
    EXPECT_EQ(psx_rewind_is_open(), 0);
    capture_with_colour(1);
    capture_with_colour(2);
    psx_rewind_toggle();
    psx_rewind_move(-1);
    psx_rewind_set_title_blocked(1);  // closes the open browser
    EXPECT_EQ(psx_rewind_is_open(), 0);
    psx_rewind_set_title_blocked(0);
    psx_rewind_toggle();
    EXPECT_EQ(status().selection, 1);  // opening selects the newest entry
    // One toast for each refusal and each opening, in the order of the calls above. Closing adds
    // none, neither by toggle nor by the title block.
    const std::vector<Toast> expected = {
        {"Rewind is off — turn on the Rewind mod or PSX_REWIND=1", 1800},
        {"Rewind is off in this mode", 1500},
        {"Rewind (no snaps yet)", 1200},
        {"Rewind", 1200},
        {"Rewind", 1200},
    };
    EXPECT_EQ(g_toasts, expected);
}

TEST_F(Rewind, KeysEdgesAndRepeat) {
    configure_rewind(1, 50);
    for (int k = 1; k <= 10; ++k) capture_with_colour(u16(k));
    // Accept held while opening loads nothing until it is pressed again.
    psx_rewind_toggle();
    // Arguments are left, right, accept, cancel and the time in milliseconds. The first reading
    // after opening sets what counts as already held.
    psx_rewind_nav_held(0, 0, 1, 0, 10);
    psx_rewind_nav_held(0, 0, 1, 0, 20);
    EXPECT_EQ(status().load_pending, 0);
    EXPECT_EQ(psx_rewind_is_open(), 1);
    // Held accept with a new cancel closes without a load.
    psx_rewind_nav_held(0, 0, 1, 1, 30);
    EXPECT_EQ(psx_rewind_is_open(), 0);
    EXPECT_EQ(status().load_pending, 0);

    psx_rewind_toggle();
    // A reading with nothing held, so that the left key in the first step counts as a new press.
    psx_rewind_nav_held(0, 0, 0, 0, 0);
    // A press moves at once, repeats after 280 ms and then every 70 ms: left at 1000 gives 8, then
    // 1280, 1350 and 1420 give 7, 6 and 5. Pressing the other direction while one is held moves
    // the new way, as at 1500 and 1900.
    struct Step {
        int left, right;
        u64 now;
        int selection;
    } steps[] = {
        {1, 0, 1000, 8}, {1, 0, 1279, 8}, {1, 0, 1280, 7}, {1, 0, 1349, 7}, {1, 0, 1350, 6},
        {1, 0, 1420, 5}, {1, 1, 1500, 6}, {0, 0, 1510, 6}, {0, 1, 1520, 7}, {1, 1, 1900, 6},
        {0, 1, 1910, 6}, {0, 0, 1920, 6}, {1, 1, 1930, 5},  // a new left wins over a new right
        {1, 1, 2209, 5}, {1, 1, 2210, 4},                    // both held repeat to the left
        {0, 0, 2220, 4},
    };
    for (const Step &s : steps) {
        psx_rewind_nav_held(s.left, s.right, 0, 0, s.now);
        EXPECT_EQ(status().selection, s.selection) << s.now;
    }
    // Ten separate presses with releases between them. Four take the selection from 4 to 0 and the
    // other six must leave it there.
    for (int i = 0; i < 20; ++i) psx_rewind_nav_held(i % 2, 0, 0, 0, 2300 + u64(i));
    EXPECT_EQ(status().selection, 0);
    psx_rewind_nav_held(0, 0, 1, 0, 3000);
    EXPECT_EQ(status().load_pending, 1);
    EXPECT_EQ(status().load_tick, 1u);
    EXPECT_EQ(psx_rewind_is_open(), 0);
    EXPECT_EQ(psx_rewind_move(1), 0);  // closed

    // A new cancel closes; cancel held from before does not.
    psx_rewind_toggle();
    psx_rewind_nav_held(0, 0, 0, 1, 3100);
    EXPECT_EQ(psx_rewind_is_open(), 1);
    psx_rewind_nav_held(0, 0, 0, 0, 3110);
    psx_rewind_nav_held(0, 0, 0, 1, 3120);
    EXPECT_EQ(psx_rewind_is_open(), 0);
    // Returns 0 because the browser is already closed.
    EXPECT_EQ(psx_rewind_cancel(), 0);
}

TEST_F(Rewind, SlideInAndOut) {
    configure_rewind(1, 50);
    // Starts from values that are not null or zero, so the checks prove that a call without a
    // picture clears them.
    const u32 *px = reinterpret_cast<const u32 *>(1);
    int w = 1, h = 1;
    psx_rewind_toggle();
    EXPECT_EQ(psx_rewind_overlay_image(&px, &w, &h), 0);  // open, not slid in yet
    EXPECT_EQ(px, nullptr);
    EXPECT_EQ(w, 0);
    // The first tick starts the slide, counted from 1 when the time is 0. The values follow 1 - (1
    // - t)² over 180 ms: at 91, t is 90 / 180 and the result 0.75.
    struct Tick {
        u64 now;
        float slide;
    } in[] = {{0, 0.0f}, {91, 0.75f}, {136, 0.9375f}, {181, 1.0f}, {500, 1.0f}};
    for (const Tick &t : in) {
        psx_rewind_present_tick(t.now);
        EXPECT_NEAR(psx_rewind_slide(), t.slide, 1e-4) << t.now;
    }
    EXPECT_EQ(psx_rewind_overlay_image(&px, &w, &h), 1);
    EXPECT_NE(px, nullptr);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 176);
    psx_rewind_toggle();
    // A closed browser still has to be presented until it has slid out.
    EXPECT_EQ(psx_rewind_needs_present(), 1);
    // Closing follows (1 - t)²: at 1170, t is 170 / 180 and the result 0.0030864. At 1175 the
    // curve would still give about 0.0008, but the slide is expected to have ended at 0.
    const Tick out[] = {{1000, 1.0f}, {1090, 0.25f}, {1170, 0.0030864f}, {1175, 0.0f}};
    for (const Tick &t : out) {
        psx_rewind_present_tick(t.now);
        EXPECT_NEAR(psx_rewind_slide(), t.slide, 1e-4) << t.now;
    }
    EXPECT_EQ(psx_rewind_needs_present(), 0);
    EXPECT_EQ(psx_rewind_overlay_image(&px, &w, &h), 0);
}

}  // namespace
