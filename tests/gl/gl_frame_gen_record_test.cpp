// Frame generation's recording on the real render thread: frame sources
// matched to the next triangle, the frame lists closed at buffer switches,
// and the switches that reset them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fg_bar_shots.h"
#include "gl_backend_fixture.h"
#include "gpu_services.h"
#include "test_temp_dir.h"

namespace gl_frame_gen_record_test {

// Runs the recording on a live render thread. Tests queue commands through the backend, then drain
// the queue before they read the lists, which that thread fills.
class GlFrameGenRecord : public GlBackendTest {
protected:
    void SetUp() override {
        GlBackendTest::SetUp();
        // A skip inside the base SetUp returns only from that function, so it must be asked for
        // here. TearDown still runs after a skip.
        if (IsSkipped()) return;
        up_behind_facade(1);
        services = GlServices{};
        gl_set_services(&services);
        ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
        gl_renderer_set_frame_generation(1);
        // The switch took the context; the frame boundary hands it back.
        gl_renderer_render_thread_frame_boundary();
        // The lines below write the buffer table from the test's thread, so queued commands must
        // have run first.
        rt_drain();
        // Two display buffers, as presents would have noted them.
        s_fg_buf[0] = FgBufRect{0, 0, 320, 240};
        s_fg_buf[1] = FgBufRect{0, 256, 320, 240};
        s_fg_nbuf = 2;
    }
    void TearDown() override {
        // Generation is switched off while the render thread still runs. The method and the
        // environment variable are global, so they are put back for the next test.
        gl_renderer_set_frame_generation(0);
        gl_renderer_set_frame_generation_method(0);
        gl_renderer_render_thread_stop();
        gl_set_services(nullptr);
        unsetenv("PSX_FRAME_GEN_FORCE");
        GlBackendTest::TearDown();
    }
    static const GpuRenderBackend &rt() { return GL_RT_BACKEND; }
    // Makes buffer 0 (y 0) or 1 (y 256) the drawing target.
    static void target(int buffer) { rt().set_draw_area(0, 256 * buffer, 319, 256 * buffer + 239); }
    // Sends one source with consecutive keys. Depth and projection distance differ at each corner,
    // so a mixed-up corner order shows in the recorded values.
    static void source(const s32 xs[3], const s32 ys[3], u32 first_key) {
        const u32 keys[3] = {first_key, first_key + 1, first_key + 2};
        const s32 cam[3][3] = {{1, 2, 300}, {4, 5, 600}, {7, 8, 900}}, h[3] = {250, 251, 252};
        gl_renderer_fg_source(keys, cam, h, xs, ys);
    }
    static void flat(const s32 xs[3], const s32 ys[3]) {
        rt().draw_flat_triangle(xs[0], ys[0], xs[1], ys[1], xs[2], ys[2], 0x1F);
    }
    // Moves to the other buffer and waits: the list drawn so far is newer.
    static const FgList &close_into(int buffer) {
        // The draw after the target change is what closes the list, hence the extra triangle. It
        // uses kYs1, which lies in buffer 1, and it belongs to the next list, not to the returned
        // one.
        target(buffer);
        flat(kXs, kYs1);
        rt_drain();
        return s_fg_list[s_fg_newer];
    }
    static constexpr s32 kXs[3] = {10, 50, 10};
    static constexpr s32 kYs0[3] = {10, 10, 50};
    // The same triangle as kYs0, 256 lines lower.
    static constexpr s32 kYs1[3] = {266, 266, 306};
    GlServices services{};
};

TEST_F(GlFrameGenRecord, AFrameSourceMatchesWithinOneAndAHalfPixels) {
    target(0);
    // Precise positions 1.5 px to the right of the source: matched, though
    // this first triangle opens the list.
    source(kXs, kYs0, 100);
    // Positions are 16.16 fixed point: (11 << 16) + 0x8000 is 11.5, which is 1.5 px from the
    // source's 10.
    rt().set_precise_triangle(1, (11 << 16) + 0x8000, 10 << 16, (51 << 16) + 0x8000, 10 << 16, (11 << 16) + 0x8000,
                              50 << 16);
    flat(kXs, kYs0);
    // 2 px away: no keys.
    const s32 far[3] = {12, 52, 12};
    source(kXs, kYs0, 200);
    flat(far, kYs0);
    const FgList &l = close_into(1);
    ASSERT_EQ(l.prims.count, 2u);
    const FgPrim &near = l.prims.items[0];
    EXPECT_EQ(near.keys[0], 100u);
    EXPECT_EQ(near.keys[2], 102u);
    // The recorded position is the precise one, not the integer 10 passed to the draw.
    EXPECT_FLOAT_EQ(near.sx[0], 11.5f);
    EXPECT_FLOAT_EQ(near.cam[5], 600.0f);
    EXPECT_FLOAT_EQ(near.h[2], 252.0f);
    EXPECT_EQ(l.prims.items[1].keys[0], 0u);
    EXPECT_FLOAT_EQ(l.prims.items[1].cam[2], 0.0f);
    // Both sources count as seen, though only one was matched.
    EXPECT_GE(s_fg_src_seen, 2u);
}

// A state command between source and triangle must not use up the source, while the first triangle
// must: it gets key 301 and its identical twin gets 0.
TEST_F(GlFrameGenRecord, ASourceSurvivesOtherCommandsAndAppliesToOneTriangle) {
    target(0);
    source(kXs, kYs0, 300);
    rt().set_semi_transparency(1, 2);
    flat(kXs, kYs0);
    flat(kXs, kYs0);
    const FgList &l = close_into(1);
    ASSERT_EQ(l.prims.count, 2u);
    EXPECT_EQ(l.prims.items[0].keys[1], 301u);
    EXPECT_EQ(l.prims.items[1].keys[1], 0u);
    // The list opened at the first triangle: both triangles and the next draw
    // area are in its stream, the source is not.
    ASSERT_EQ(l.offset_count, 3u);
    EXPECT_EQ(l.prim_of[0], 0);
    EXPECT_EQ(l.prim_of[1], 1);
    // A command that is no primitive, here the draw area, maps to -1.
    EXPECT_EQ(l.prim_of[2], -1);
    EXPECT_EQ(l.start.semi_en, 1) << "the state at the start of the list";
}

TEST_F(GlFrameGenRecord, ATriangleOutsideTheShownBufferIsRecordedWithoutAPrimitive) {
    target(0);
    flat(kXs, kYs0);
    // This area lies right of both 320-pixel buffers. The triangle in it must still be in the
    // stream for replay, but it is no part of the shown picture.
    rt().set_draw_area(640, 0, 900, 239);
    const s32 xs[3] = {650, 700, 650};
    flat(xs, kYs0);
    const FgList &l = close_into(1);
    // Triangle, draw area, triangle, and the draw area that closes the list.
    EXPECT_EQ(l.offset_count, 4u);
    EXPECT_EQ(l.prims.count, 1u);
}

TEST_F(GlFrameGenRecord, ATwoDimensionalElementKeepsItsHashWhenItMoves) {
    target(0);
    rt().draw_textured_triangle(10, 10, 0, 0, 40, 10, 30, 0, 10, 40, 0, 30, 5, 6, 7);
    // The first triangle moved by (100, 50) with the same texture coordinates, so the hash must
    // not depend on position. The third differs from this one only in one texture coordinate, 1
    // instead of 0, and must hash differently.
    rt().draw_textured_triangle(110, 60, 0, 0, 140, 60, 30, 0, 110, 90, 0, 30, 5, 6, 7);
    rt().draw_textured_triangle(110, 60, 1, 0, 140, 60, 30, 0, 110, 90, 0, 30, 5, 6, 7);
    const FgList &l = close_into(1);
    ASSERT_EQ(l.prims.count, 3u);
    EXPECT_EQ(l.prims.items[0].hash, l.prims.items[1].hash);
    EXPECT_NE(l.prims.items[1].hash, l.prims.items[2].hash);
    EXPECT_EQ(l.prims.items[0].view_key, l.prims.items[2].view_key);
}

TEST_F(GlFrameGenRecord, AlternatingBuffersCloseOneListPerSwitch) {
    target(0);
    flat(kXs, kYs0);
    target(1);
    flat(kXs, kYs1);
    target(0);
    flat(kXs, kYs0);
    // The fourth draw only closes the third list; its own list stays open and is neither newer nor
    // older.
    target(1);
    flat(kXs, kYs1);
    rt_drain();
    // Three switches: the lists of buffer 0, 1 and 0 again.
    const FgListInfo &newer = s_fg_l[s_fg_newer], &older = s_fg_l[s_fg_older];
    EXPECT_EQ(newer.valid, 1);
    EXPECT_EQ(older.valid, 1);
    EXPECT_EQ(newer.y, 0);
    EXPECT_EQ(older.y, 256);
    ASSERT_EQ(s_fg_list[s_fg_newer].prims.count, 1u);
    ASSERT_EQ(s_fg_list[s_fg_older].prims.count, 1u);
    // Drawn at y 306 in the buffer that starts at 256, hence 50.
    EXPECT_FLOAT_EQ(s_fg_list[s_fg_older].prims.items[0].sy[2], 50.0f) << "relative to the buffer";
    EXPECT_NE(s_fg_cur, s_fg_newer);
    EXPECT_NE(s_fg_cur, s_fg_older);
    // The same method again keeps them; another one invalidates all four.
    gl_renderer_set_frame_generation_method(0);
    EXPECT_EQ(s_fg_l[s_fg_newer].valid, 1);
    gl_renderer_set_frame_generation_method(1);
    EXPECT_EQ(gl_renderer_frame_generation_method(), 1);
    for (const FgListInfo &l : s_fg_l) EXPECT_EQ(l.valid, 0);
}

TEST_F(GlFrameGenRecord, ForcingTakesAValueStartingWithOne) {
    const struct {
        const char *value;
        int forced;
    } cases[] = {{"10", 1}, {"1", 1}, {"0", 0}, {"yes", 0}};
    for (const auto &c : cases) {
        setenv("PSX_FRAME_GEN_FORCE", c.value, 1);
        // The variable is read when generation is switched on, so each value needs another call
        // even though it is on already.
        gl_renderer_set_frame_generation(1);
        EXPECT_EQ(s_fg_force, c.forced) << c.value;
    }
    EXPECT_EQ(gl_renderer_frame_generation(), 1);
    gl_renderer_set_frame_generation(0);
    EXPECT_EQ(gl_renderer_frame_generation(), 0);
}

// The render thread reads this clock while the test moves it, hence the atomic. Time stands still
// unless a test adds to it.
std::atomic<u64> g_frozen_ns{5000000000ull};
u64 frozen_clock() { return g_frozen_ns.load(); }

// Draws a frame into a buffer and shows it for two vertical blanks.
void two_vblank_frame(int buffer) {
    // Drawing here after the other buffer also closes that buffer's list. The second present is a
    // repeat, so the next flip counts two vertical blanks for this frame.
    GL_RT_BACKEND.set_draw_area(0, 256 * buffer, 319, 256 * buffer + 239);
    const s32 xs[3] = {10, 50, 10}, ys[3] = {10 + 256 * buffer, 10 + 256 * buffer, 50 + 256 * buffer};
    GL_RT_BACKEND.draw_flat_triangle(xs[0], ys[0], xs[1], ys[1], xs[2], ys[2], 0x1F);
    for (int vblank = 0; vblank < 2; ++vblank) gl_renderer_present_vram(0, 256 * buffer, 320, 240, 0, 0);
    rt_drain();
}

TEST_F(GlFrameGenRecord, TakingTheContextDuringASeriesEndsItAndTheNextNeedsTwoWholeFrames) {
    setenv("PSX_FRAME_GEN_FORCE", "1", 1);
    gl_renderer_set_frame_generation(1);
    gl_renderer_render_thread_frame_boundary();
    // With time frozen, only the generated frame due at once can appear, which leaves the series
    // pending for the take to interrupt.
    rt_set_clock(frozen_clock);
    gl_renderer_frame_gen_configure(120, 59.94);
    const auto frame = two_vblank_frame;
    frame(0);
    EXPECT_EQ(s_fg_pending, 0) << "one list";
    frame(1);
    ASSERT_EQ(s_fg_pending, 1) << s_fg_noplan_why;
    EXPECT_EQ(s_fg_generated, 1u) << "the first generated frame is due at once";
    const u64 flushed = s_fg_flushed, real = s_fg_real_presents;

    // Taking the context ends the series: the plan is flushed, the held real frame is shown and
    // the recording is marked broken. The boundary below gives the context back.
    gl_renderer_render_thread_sync("test");
    EXPECT_EQ(s_fg_pending, 0);
    EXPECT_EQ(s_fg_flushed, flushed + 1);
    EXPECT_EQ(s_fg_real_presents, real + 1) << "the held real frame is shown";
    EXPECT_EQ(s_fg_broken, 1);
    gl_renderer_render_thread_frame_boundary();

    frame(0);
    EXPECT_EQ(s_fg_pending, 0) << "the frame drawn across the take is partial";
    frame(1);
    EXPECT_EQ(s_fg_pending, 0) << "one whole frame is not a pair";
    EXPECT_STREQ(s_fg_noplan_why, "older list invalid");
    frame(0);
    EXPECT_EQ(s_fg_pending, 1) << s_fg_noplan_why;
    // Ends the second series before the scripted clock is removed.
    gl_renderer_render_thread_sync("test");
    rt_set_clock(nullptr);
}

// The session ends while a series under reprojection holds a real frame: the
// held frame is shown, and the next session's context reprojects again.
TEST_F(GlFrameGenRecord, AShutdownDuringASeriesShowsTheHeldFrameAndTheNextContextReprojects) {
    setenv("PSX_FRAME_GEN_FORCE", "1", 1);
    gl_renderer_set_frame_generation_method(1);
    gl_renderer_set_frame_generation(1);
    gl_renderer_render_thread_frame_boundary();
    rt_set_clock(frozen_clock);
    gl_renderer_frame_gen_configure(120, 59.94);
    for (int session = 0; session < 2; ++session) {
        g_frozen_ns += 1000000000ull;  // well after any earlier series
        if (session) {
            // Repeats the fixture's start after the shutdown, but sets neither the method nor the
            // generation switch: both have to outlast the session.
            up_behind_facade(1);
            gl_set_services(&services);
            ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
            gl_renderer_render_thread_frame_boundary();
            rt_drain();
            s_fg_buf[0] = FgBufRect{0, 0, 320, 240};
            s_fg_buf[1] = FgBufRect{0, 256, 320, 240};
            s_fg_nbuf = 2;
        }
        // The counters run on across sessions, so the checks use differences. An unchanged
        // fallback count shows that reprojection itself made the frame.
        const u64 frames = s_rp_frames, fallbacks = s_rp_fallback, generated = s_fg_generated;
        two_vblank_frame(0);
        two_vblank_frame(1);
        ASSERT_EQ(s_fg_pending, 1) << "session " << session << ": " << s_fg_noplan_why;
        EXPECT_EQ(s_fg_generated, generated + 1) << "session " << session << ": the first one at once";
        EXPECT_EQ(s_rp_frames, frames + 1) << "session " << session;
        EXPECT_EQ(s_rp_fallback, fallbacks) << "session " << session;
        const u64 real = s_fg_real_presents;
        gl_renderer_shutdown();
        EXPECT_EQ(s_fg_pending, 0);
        EXPECT_EQ(s_fg_real_presents, real + 1) << "the held real frame is shown";
        // The names of the old context's objects must be back at 0, or the next context would take
        // them for its own.
        EXPECT_EQ(s_rp_wprog, 0u);
        EXPECT_EQ(s_fg_gen_fbo, 0u);
    }
    rt_set_clock(nullptr);
}

// A camera pans over a keyed scene: a grey 4 x 4 grid of quads far away and
// a white bar in front. Camera-space X grows by 160 between the frames, so
// the bar moves 40 pixels right and the grid 20.
struct PanScene {
    static constexpr int kH = 250;
    // Restarted for each frame, so the same corner carries the same key in both and can be paired.
    // It starts at 1 because 0 means no key.
    int key = 1;
    void triangle(const float xs[3], const float ys[3], float z, float dx, int top, u16 colour) {
        u32 keys[3];
        s32 cam[3][3], h[3], sx[3], sy[3];
        for (int k = 0; k < 3; ++k) {
            keys[k] = u32(key++);
            // Undoes the projection to get the camera point, then pans it. The bar's left edge, x
            // 100 at depth 1000, gives (100 - 160) * 1000 / 250 = -240; in frame 1 it is -80,
            // which projects to 160 - 20 = 140.
            const float X = (xs[k] - 160) * z / kH + dx, Y = (ys[k] - 120) * z / kH;
            // The scene's corners all give whole numbers here, so the casts lose nothing.
            cam[k][0] = s32(X), cam[k][1] = s32(Y), cam[k][2] = s32(z);
            h[k] = kH;
            sx[k] = s32(160 + X * kH / z);
            // Only the screen position moves with the buffer; the camera point stays the same in
            // both.
            sy[k] = s32(ys[k]) + top;
        }
        // Must come right before its triangle, with the same screen corners, since a source
        // applies to the next triangle that matches.
        gl_renderer_fg_source(keys, cam, h, sx, sy);
        GL_RT_BACKEND.draw_flat_triangle(sx[0], sy[0], sx[1], sy[1], sx[2], sy[2], colour);
    }
    void quad(float x0, float y0, float x1, float y1, float z, float dx, int top, u16 colour) {
        // The two halves share the diagonal from top right to bottom left.
        const float a[2][3] = {{x0, x1, x0}, {y0, y0, y1}}, b[2][3] = {{x1, x1, x0}, {y0, y1, y1}};
        triangle(a[0], a[1], z, dx, top, colour);
        triangle(b[0], b[1], z, dx, top, colour);
    }
    // Frame f (0 or 1) into the buffer at `top`.
    void draw(int f, int top) {
        key = 1;
        const float dx = 160.0f * f;
        // The grid spans x -60 to 380 and y -20 to 260, so it still fills the 320 x 240 picture
        // after moving 20 pixels. The bar is drawn last, over it.
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                quad(-60 + 110 * c, -20 + 70 * r, -60 + 110 * (c + 1), -20 + 70 * (r + 1), 2000, dx, top, 0x4210);
        quad(100, 40, 120, 200, 1000, dx, top, 0x7FFF);
    }
};

// The shot callbacks capture nothing and reach the test through these globals. The count is 0
// while waiting, 1 once written and -1 on failure.
std::string g_shot_prefix;
int g_shots_done = 0;

// One window pixel per native pixel.
class GlFrameGenPan : public GlFrameGenRecord {
protected:
    // Set in the constructor, so the size is in place before SetUp runs.
    GlFrameGenPan() { window_w = 320, window_h = 240; }
};

TEST_F(GlFrameGenPan, GeneratedFramesOfAPanLieBetweenTheRealFramesAtTheirPhases) {
    for (int method = 0; method < 2; ++method) {
        const std::filesystem::path dir = vx_test_process_dir("gl_fg_pan_") / std::to_string(method);
        std::filesystem::create_directories(dir);
        g_shot_prefix = (dir / "shot").string();
        g_shots_done = 0;
        // Takes the context from the render thread while the environment, the services and the
        // clock change; the frame boundary further down hands it back.
        gl_renderer_render_thread_sync("test");
        setenv("PSX_PRESENT_SHOT_BURST", "5", 1);
        setenv("PSX_FRAME_GEN_FORCE", "1", 1);
        gl_shot_test_reset();
        services.present_shot_take = [](char *path, std::size_t size) {
            std::snprintf(path, size, "%s", g_shot_prefix.c_str());
            return g_shots_done == 0;
        };
        services.present_shot_write = gl_test_shot_write;
        services.present_shot_done = [](bool ok) { g_shots_done = ok ? 1 : -1; };
        gl_set_services(&services);
        gl_renderer_set_frame_generation_method(method);
        gl_renderer_set_frame_generation(1);
        gl_renderer_frame_gen_configure(120, 59.94);
        // Both methods start from the same time, so the second pass does not inherit the first
        // one's steps.
        g_frozen_ns = 5000000000ull;
        rt_set_clock(frozen_clock);
        gl_renderer_render_thread_frame_boundary();
        rt_drain();
        s_fg_buf[0] = FgBufRect{0, 0, 320, 240};
        s_fg_buf[1] = FgBufRect{0, 256, 320, 240};
        s_fg_nbuf = 2;
        const u64 generated = s_fg_generated, real = s_fg_real_presents;
        PanScene scene;
        for (int f = 0; f < 2; ++f) {
            target(f);
            scene.draw(f, 256 * f);
            for (int vblank = 0; vblank < 2; ++vblank) gl_renderer_present_vram(0, 256 * f, 320, 240, 0, 0);
            rt_drain();
        }
        ASSERT_EQ(s_fg_pending, 1) << s_fg_noplan_why << " / " << s_fg_reject_why;
        // Two vertical blanks at about 60 Hz are four refreshes at 120 Hz: three generated frames
        // and the real one.
        EXPECT_EQ(s_fg_n, 3);
        EXPECT_TRUE(s_fg_fit.ok) << (s_fg_fit.message ? s_fg_fit.message : "");
        const u64 step = s_fg_step_ns;
        EXPECT_NEAR(double(step) * 1e-9, 1 / 120.0, 1e-6);
        // The first generated frame came at once; each step brings the next,
        // the last one the held real frame.
        for (int k = 2; k <= 4; ++k) {
            // One step is about 8.33 ms. Steps 2 and 3 release the remaining generated frames, and
            // step 4 the real one.
            g_frozen_ns += step;
            const auto waiting = [&] {
                return k <= 3 ? s_fg_generated - generated < u64(k) : s_fg_real_presents == real;
            };
            // The render thread reacts in its own time, so the test polls. The limit, 10000 waits
            // of 1 ms, turns a stuck series into a failed check instead of a hang.
            for (int wait = 0; wait < 10000 && waiting(); ++wait) SDL_Delay(1);
        }
        EXPECT_EQ(s_fg_generated - generated, 3u) << method;
        EXPECT_EQ(s_fg_real_presents - real, 1u) << method;
        EXPECT_EQ(s_fg_pending, 0);
        rt_drain();
        // The bar travels 40 pixels over the series, from x 100 to 140, so even phases put it 10
        // pixels further in each shot.
        ASSERT_EQ(g_shots_done, 1) << method;
        // Shots: A (its repeat is unchanged and skipped), three generated, the held B.
        fg_expect_bar_series(fg_shot_files(dir), 40, "method " + std::to_string(method));
        rt_set_clock(nullptr);
        unsetenv("PSX_PRESENT_SHOT_BURST");
        services.present_shot_take = nullptr;
        services.present_shot_write = nullptr;
        services.present_shot_done = nullptr;
        // The context is taken again before the cleared callbacks are installed, and returned
        // below for the next pass or for TearDown.
        gl_renderer_render_thread_sync("test");
        gl_set_services(&services);
        gl_shot_test_reset();
        gl_renderer_render_thread_frame_boundary();
    }
}

}  // namespace gl_frame_gen_record_test
