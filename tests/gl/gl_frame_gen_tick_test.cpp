// Generated frames on a real context with the render thread's clock under
// the test's control: the series of ticks, holds, trips, the statistics
// object, and the reprojection's fallbacks and depth scale.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "child_guard.h"
#include "gl_internal.h"
#include "gl_test_window.h"
#include "test_temp_dir.h"

namespace gl_frame_gen_tick_test {

// Drives the frame generator by writing its static state directly and stepping a hand-moved
// nanosecond clock, so timing is checked without waiting. One window and context serve the whole
// suite, while SetUp restores the clock, method and counters before each test. A test prepares
// lists, a series or a hold, calls the function concerned and reads the counters or the returned
// due time. g_now is that clock: the renderer reads it through clock_now, and it moves only when a
// test writes it.
u64 g_now = 0;
u64 clock_now() { return g_now; }

class GlFrameGenTick : public testing::Test {
protected:
    // Shared by the suite. It stays null without a display or when the context cannot be made, and
    // SetUp then skips each test.
    static SDL_Window *window;
    static void SetUpTestSuite() {
        window = gl_test_window();
        if (!window) return;
        testing::internal::CaptureStdout();
        const int ok = gl_renderer_init_context(window);
        testing::internal::GetCapturedStdout();
        if (!ok) {
            SDL_DestroyWindow(window);
            window = nullptr;
        }
    }
    static void TearDownTestSuite() {
        if (!window) return;
        // Generation is switched off and the renderer shut down while the window still exists,
        // since the context belongs to it.
        gl_renderer_set_frame_generation(0);
        gl_renderer_shutdown();
        SDL_DestroyWindow(window);
        window = nullptr;
    }
    void SetUp() override {
        if (!window) GTEST_SKIP() << "no OpenGL display";
        // The clock is replaced before the resets below, so any time they read is the test's. It
        // starts at one second rather than 0.
        rt_set_clock(clock_now);
        g_now = 1000000000ull;
        gl_renderer_set_frame_generation_method(0);
        gl_renderer_set_frame_generation(1);
        fg_present_reset();
        fg_run_reset();
        s_fg_generated = s_fg_real_presents = 0;
        s_fg_trips_late = s_fg_trips_backed = 0;
    }
    // Runs after a skipped SetUp too. A series left pending by a failed assertion is dropped
    // before the clock goes back to the default.
    void TearDown() override {
        s_fg_pending = 0;
        s_fg_force = 0;
        rt_set_clock(nullptr);
    }
    // Two valid lists without commands over the same display rectangle.
    static void pair_of_lists() {
        // The two lists lie in separate buffers, at y 0 and y 256, both 320 by 240. List 0 is
        // marked as the older and list 1 as the newer of the pair.
        s_fg_l[0] = FgListInfo{1, 0, 0, 0, 320, 240, 0, 0, 1, 0, 0};
        s_fg_l[1] = FgListInfo{1, 0, 0, 256, 320, 240, 0, 0, 1, 0, 0};
        s_fg_older = s_fg_pa = 0;
        s_fg_newer = s_fg_pb = 1;
    }
    static SDL_Window *win() { return window; }
};
SDL_Window *GlFrameGenTick::window = nullptr;

TEST_F(GlFrameGenTick, ASeriesShowsItsFramesOneStepApartThenTheHeldRealFrame) {
    pair_of_lists();
    s_fg_force = 1;
    const double period = 2 / 59.94;
    // One slot of the period belongs to the real frame. Two flips at 59.94 Hz last 33.37 ms, which
    // is 4 slots at 120 Hz, so 3 frames are generated.
    const int n = std::max(fg_slots(period, 120) - 1, 1);  // the forced plan
    ASSERT_EQ(fg_slots(period, 120), 4);
    ASSERT_EQ(n, 3);
    s_fg_n = n;
    s_fg_k = 1;
    s_fg_t0 = g_now;
    s_fg_flip_ns = u64(period * 1e9);
    s_fg_step_ns = u64(fg_step_s(period, 120, n) * 1e9);
    // A quarter of 33.37 ms is 8.342 ms against 8.333 ms for 1/120 s, well within the 0.2 ms
    // allowed.
    EXPECT_NEAR(double(s_fg_step_ns) * 1e-9, 1 / 120.0, 2e-4);
    // The first frame is due at once, so the tick below shows it without the clock moving, and its
    // return value is the next due time.
    s_fg_due = g_now;
    s_fg_pending = 1;
    s_fg_real_kept = 1;
    std::vector<u64> shown;
    u64 due = fg_tick(nullptr, g_now);
    shown.push_back(s_fg_generated);
    // Each pass probes one nanosecond early, where the same due time must come back, and then
    // exactly on time. The limit of 8 passes ends the loop should the series never finish.
    for (int i = 0; i < 8 && s_fg_pending; ++i) {
        ASSERT_GT(due, 0u);
        g_now = due - 1;
        EXPECT_EQ(fg_tick(nullptr, g_now), due) << "before the due time nothing is shown";
        g_now = due;
        due = fg_tick(nullptr, g_now);
        shown.push_back(s_fg_generated);
    }
    EXPECT_EQ(s_fg_pending, 0);
    EXPECT_EQ(s_fg_generated, 3u);
    // The tick after the third generated frame presents the kept real frame: it raises this
    // counter, leaves the generated count at 3 and ends the series.
    EXPECT_EQ(s_fg_real_presents, 1u);
    EXPECT_EQ(shown[0], 1u);
    EXPECT_EQ(shown[1], 2u);
    EXPECT_EQ(shown[2], 3u);
}

TEST_F(GlFrameGenTick, HoldsFollowTheirKindAndTheMethod) {
    // Under method 1 a kind 0 hold of 0.25 s is cut to 0.05 s and kind 1 holds nothing. Method 0
    // keeps the requested time, and a request of 0 seconds becomes 0.1 s. A reason_is_budget of -1
    // leaves the reason unchecked, as no hold was taken.
    const struct {
        int method, kind;
        double seconds, held, reason_is_budget;
    } cases[] = {
        {1, 0, 0.25, 0.05, 0}, {1, 1, 0.1, 0, -1}, {0, 1, 0.1, 0.1, 1}, {0, 0, 0.25, 0.25, 0}, {0, 0, 0, 0.1, 0},
    };
    for (const auto &c : cases) {
        gl_renderer_set_frame_generation_method(c.method);
        fg_run_reset();
        gl_renderer_frame_gen_hold(c.kind, c.seconds);
        const u64 until = fg_hold_until();
        // Both times are unsigned, so an end that is not in the future must be caught before the
        // subtraction, which would wrap to a huge hold.
        const double held = until > g_now ? double(until - g_now) * 1e-9 : 0;
        EXPECT_NEAR(held, c.held, 1e-6) << c.method << " " << c.kind << " " << c.seconds;
        if (c.reason_is_budget >= 0) {
            EXPECT_STREQ(fg_last_hold(), c.reason_is_budget ? "dynres over budget" : "dynres stepped down");
        }
    }
    gl_renderer_set_frame_generation(0);
    fg_run_reset();
    gl_renderer_frame_gen_hold(0, 1);
    EXPECT_EQ(fg_hold_until(), 0u) << "off: ignored";
}

TEST_F(GlFrameGenTick, ThreeGuestLateTripsInRedrawHoldHalfOneAndTwoSeconds) {
    const double want[3] = {0.5, 1, 2};
    for (int i = 0; i < 3; ++i) {
        fg_trip("guest late");
        const double now = double(g_now) * 1e-9;
        EXPECT_NEAR(s_fg_brk.open_at - now, want[i], 1e-6) << i;
        // Moving 0.2 s past the end lets each hold run out before the next trip. From 1.0 s the
        // first lasts until 1.5 s, the second starts at 1.7 s and lasts until 2.7 s, and the third
        // runs from 2.9 s to 4.9 s.
        g_now += u64((want[i] + 0.2) * 1e9);
    }
    EXPECT_EQ(s_fg_trips_late, 3u);
    EXPECT_EQ(s_fg_trips_backed, 0u);
    fg_trip("queue backed up");
    EXPECT_EQ(s_fg_trips_backed, 1u);
}

TEST_F(GlFrameGenTick, TheStatisticsKeepTheirKeyOrderAndParseAsJson) {
    s_fg_refresh_hz = 119.88;
    char buffer[8192];
    const int n = gl_renderer_frame_gen_json(buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    ASSERT_LT(n, int(sizeof buffer) - 1);
    const std::string dir = vx_test_process_dir("gl_frame_gen_tick_").string();
    const std::string path = dir + "/stats.json";
    {
        // The renderer writes only the members, so the braces are added here. The inner block
        // closes the file, which flushes it before Python reads it.
        std::ofstream out(path);
        out << "{" << buffer << "}";
    }
    const std::string keys_path = dir + "/keys.txt";
    const std::string command = "python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); "
                                "open(sys.argv[2],'w').write(' '.join(d.keys()))\" " +
                                path + " " + keys_path;
    ASSERT_EQ(guarded_system(command), 0) << buffer;
    std::ifstream in(keys_path);
    std::string keys((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Python dictionaries keep insertion order, so the joined keys show the order in the text.
    // Adding, renaming or moving a key means changing this string too.
    EXPECT_EQ(keys,
              "enabled active forced generated real flips dups flushed not_planned last_n slots flip_vblanks "
              "refresh_hz real_ms gen_ms gen_cpu_ms gen_gpu_ms swap_ms match_ms prims views pairs inliers "
              "src_triangles breaker_s trips last_trip held_s last_hold swaps gen_samples gen_cold gen_probes "
              "ignored_late ignored_bp real_cpu_ms real_gpu_ms ceiling trips_late trips_backed_up trips_behind "
              "place_camera place_object place_neighbour place_unchanged skip_unplaced rp_older pz_scale "
              "cam_angle_deg cam_shift clamped guessed verdict_ok rejected reject_why noplan_why rp_ms rp_zn "
              "reprojected reproject_fallback reproject np end_ahead end_bp end_phase");
    const std::string text(buffer);
    EXPECT_NE(text.find("\"refresh_hz\":119.9,"), std::string::npos);
    EXPECT_NE(text.find("\"pz_scale\":1.0000,"), std::string::npos);
    EXPECT_NE(text.find("\"breaker_s\":0.00,"), std::string::npos);
    EXPECT_NE(text.find("\"rp_ms\":[0.000,"), std::string::npos);
}

TEST_F(GlFrameGenTick, DepthScaleNeedsSixteenRatios) {
    const struct {
        int ratios;
        float scale;
    } cases[] = {{15, 1.0f}, {16, 9.0f}};
    for (const auto &c : cases) {
        FgPrimList list{};
        // Ratios 1..count: the median element at index count/2 is count/2 + 1.
        for (int i = 0; i < c.ratios; ++i) {
            // Only the first vertex gets a key, and i + 1 keeps it distinct and nonzero. Its ratio
            // is 10 * (i + 1) / 10, so 16 entries give 1 to 16 and element 8 is 9. With 15 the
            // middle would be 8, yet the scale must stay at 1.
            FgPrim p{};
            p.keys[0] = u32(i + 1);
            p.cam[2] = float(10 * (i + 1));
            p.depth[0] = 10;
            fg_prims_add(&list, &p);
        }
        EXPECT_FLOAT_EQ(rp_pz_scale(&list), c.scale) << c.ratios;
        fg_prims_free(&list);
    }
}

TEST_F(GlFrameGenTick, ReprojectionFallsBackWithoutACapturedImage) {
    gl_renderer_set_frame_generation_method(1);
    ASSERT_EQ(rp_resources(), 1);
    // Filled in after the method is set, because a change of method drops the lists.
    pair_of_lists();
    s_fg_fit = FgCamFit{};
    const u64 before = s_rp_fallback;
    EXPECT_EQ(fg_reproject(1, 0, 0.5, s_hr_fbo, 0, 256, 320, 240, 0, 1), 0) << "no slot";
    EXPECT_EQ(s_rp_fallback, before + 1);
    s_fg_l[1].w = 320, s_fg_l[1].h = 240;
    fg_capture_live(1);
    ASSERT_GE(s_rp_ls_li[s_rp_ls_new], 0);
    // The image was captured at the renderer's own scale, so this case relies on that scale not
    // being 2. The last call passes the matching scale and must succeed.
    EXPECT_EQ(fg_reproject(1, 0, 0.5, s_hr_fbo, 0, 256, 320, 240, 0, 2), 0) << "another scale";
    EXPECT_EQ(s_rp_fallback, before + 2);
    EXPECT_EQ(fg_reproject(1, 0, 0.5, s_hr_fbo, 0, 256, 320, 240, 0, std::max(1, s_hr_scale)), 1);
}

TEST_F(GlFrameGenTick, AMissingUniformArrayEntryPointSwitchesReprojectionOff) {
    gl_renderer_set_frame_generation_method(1);
    // Existing resources are freed first, so that rp_resources has to build them again and meets
    // the missing entry point.
    rp_free();
    const auto saved = p_glUniform4fv;
    p_glUniform4fv = nullptr;
    EXPECT_EQ(rp_resources(), 0);
    // Restored before the next check. The check above is an EXPECT, which carries on after a
    // failure, so the pointer is put back either way.
    p_glUniform4fv = saved;
    EXPECT_EQ(s_fg_method, 0);
    rp_free();
}

}  // namespace gl_frame_gen_tick_test
