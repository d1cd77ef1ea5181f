// The internal scale while the game runs: the full-surface rule, the drawing
// scissor, the live change and the dynamic-resolution level changes, which
// must keep the packed VRAM and rescale the kept picture exactly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gl_backend_fixture.h"
#include "gpu_services.h"

namespace {

class GlDynres : public GlBackendTest {
protected:
    // The render thread is stopped before the context goes away. The cells the tests poke directly
    // (s_pass_active, s_req_scale, the armed allocation failures) are globals, so each is put back
    // here; an armed failure that was not used up would otherwise hit the next test.
    void TearDown() override {
        gl_renderer_render_thread_stop();
        gl_renderer_set_dynamic_resolution(0);
        if (s_ctx) gl_renderer_shutdown();
        gl_renderer_set_dynamic_resolution(0);
        gl_test_fail_surface_allocs(0);
        s_pass_active = 0;
        s_req_scale = 1;
        GlBackendTest::TearDown();
    }
    // A context at `scale` with dynamic resolution on and a shaded picture
    // whose sub-pixels differ inside each native pixel.
    void up_dyn(int scale) {
        // Dynamic resolution goes on before up() creates the context, and s_alloc_scale then holds
        // the ceiling. ASSERT_EQ returns from this helper alone, so on failure the picture is
        // missing but the calling test still goes on.
        gl_renderer_set_dynamic_resolution(1);
        up(scale);
        ASSERT_EQ(s_alloc_scale, scale);
        draw_picture();
    }
    void draw_picture() {
        // The first triangle lies inside the 320x240 display and the second beyond column 600.
        // Shaded triangles wait in the flat batch, so both batches are broken here to get them
        // onto the surface before a test reads it.
        GL_BACKEND.draw_gouraud_triangle(3, 2, 0x001F, 317, 30, 0x03E0, 40, 237, 0x7C00);
        GL_BACKEND.draw_gouraud_triangle(600, 5, 0x7FFF, 1000, 100, 0x0010, 700, 400, 0x4210);
        gl_break_flat(1);
        gl_break_textured(1);
    }
    // The scaled surface's RGBA over a native rectangle at scale s.
    static std::vector<u32> surface(int x, int y, int w, int h, int s) {
        // x, y, w and h are native and are multiplied by s: 320x240 at 4x reads 1280x960 values.
        // No batch is broken here, so queued drawing must be flushed first, and s must be the
        // scale in use at the time of the call.
        std::vector<u32> out(std::size_t(w * s) * std::size_t(h * s));
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
        p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
        p_glReadPixels(x * s, y * s, w * s, h * s, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return out;
    }
    // The surface packed back into VRAM words.
    static std::vector<u16> packed() {
        // Marking all of VRAM dirty (the corners are inclusive) makes pack_flush convert the whole
        // surface. Without it the result could hold words packed before the level change, and the
        // comparison would prove nothing.
        dirty_add(&s_pack_dirty, 0, 0, 1023, 511);
        pack_flush();
        std::vector<u16> out(std::size_t(1024) * 512);
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
        // Words are two bytes, so rows need an alignment of 2 here; 4 is put back for the RGBA
        // reads.
        p_glPixelStorei(GL_PACK_ALIGNMENT, 2);
        p_glReadPixels(0, 0, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT, out.data());
        p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return out;
    }
    static GlDynresStats stats() {
        GlDynresStats st{};
        gl_renderer_dynres_stats(&st);
        return st;
    }
    // Every new sub-pixel of the rectangle is the old one at the same
    // fraction of its native pixel.
    static int rescale_mismatches(const std::vector<u32> &old_px, const std::vector<u32> &new_px, int w, int h, int o,
                                  int t) {
        // o is the old scale and t the new one; both vectors must hold exactly w by h native
        // pixels at their scale, row by row.
        int bad = 0;
        for (int y = 0; y < h * t; ++y)
            for (int x = 0; x < w * t; ++x) {
                // x / t is the native pixel and x % t the sub-pixel in it, scaled by o / t and
                // rounded down. From 4x to 2x, x = 3 is native 1, sub-pixel 1, so old column 1 * 4
                // + 1 * 4 / 2 = 6. From 2x to 3x the three sub-pixels take old ones 0, 0 and 1.
                const int ox = (x / t) * o + (x % t) * o / t, oy = (y / t) * o + (y % t) * o / t;
                bad += new_px[std::size_t(y) * std::size_t(w * t) + std::size_t(x)] !=
                       old_px[std::size_t(oy) * std::size_t(w * o) + std::size_t(ox)];
            }
        return bad;
    }
    static void display_320x240() {
        gpu_write_gp1(0x05000000);                            // display start 0, 0
        // 0xC60 is 3168 and 0x260 is 608, so the range spans 2560 clocks, which at 8 clocks a
        // pixel gives 320. The vertical range below is 256 - 16 = 240 lines.
        gpu_write_gp1(0x06000000 | (0xC60u << 12) | 0x260u);  // 2560 clocks: 320 pixels
        gpu_write_gp1(0x07000000 | (256u << 10) | 16u);       // 240 lines
        gpu_write_gp1(0x08000001);                            // 320 wide, 15-bit, NTSC
        gpu_write_gp1(0x03000000);                            // display on
    }
};

TEST(GlFullSurface, TheLimitAndTheBudgetStopTheScale) {
    // The rule is tested without a context by writing its two inputs directly. The checks in the
    // loop are EXPECTs, so the saved values are restored even when a case fails.
    const int saved_dim = s_gl_max_dim;
    const u64 saved_budget = s_vram_budget;
    struct Case {
        int max_dim;
        u64 budget_mib;
        int request, want;
    } cases[] = {{4096, 0, 8, 4}, {0, 64, 8, 4}, {0, 64, 5, 4}, {0, 0, 40, 32},
                 {4096, 64, 1, 1}, {0, 0, 0, 1},  {1000, 0, 8, 1}};
    // Zero means no limit. VRAM is 1024 wide, so a maximum of 4096 allows 4096 / 1024 = 4. A
    // request of 40 stops at 32, a request of 0 becomes 1, and a maximum of 1000 still gives 1
    // although even the native surface is wider.
    for (const Case &c : cases) {
        s_gl_max_dim = c.max_dim;
        s_vram_budget = c.budget_mib << 20;
        EXPECT_EQ(gl_full_surface_scale(c.request), c.want) << c.max_dim << " " << c.budget_mib << " " << c.request;
    }
    s_gl_max_dim = saved_dim;
    s_vram_budget = saved_budget;
}

TEST_F(GlDynres, TheDrawingAreaScissorIsScaled) {
    up(3);
    GLint box[4] = {};
    // The area corners are inclusive, so the width is (1023 - 0 + 1) * 3 = 3072 and the height 512
    // * 3 = 1536.
    s_area_x1 = 0, s_area_y1 = 0, s_area_x2 = 1023, s_area_y2 = 511;
    hr_begin();
    p_glGetIntegerv(GL_SCISSOR_BOX, box);
    EXPECT_EQ(std::vector<int>(box, box + 4), (std::vector<int>{0, 0, 3072, 1536}));
    // An inverted area has a width of 10 - 20 + 1 = -9. It has to become 0: glScissor rejects a
    // negative size and would leave the previous box in force.
    s_area_x1 = 20, s_area_x2 = 10;
    hr_begin();
    p_glGetIntegerv(GL_SCISSOR_BOX, box);
    EXPECT_EQ(box[2], 0);
    // A render pass clips the area to its rectangle.
    s_area_x1 = 0, s_area_x2 = 1023;
    // The drawing area covers all of VRAM again, so the box is the pass rectangle times 3: 100,
    // 50, 200, 100 becomes 300, 150, 600, 300.
    s_pass_active = 1, s_pass_x = 100, s_pass_y = 50, s_pass_w = 200, s_pass_h = 100;
    hr_begin();
    p_glGetIntegerv(GL_SCISSOR_BOX, box);
    EXPECT_EQ(std::vector<int>(box, box + 4), (std::vector<int>{300, 150, 600, 300}));
}

TEST_F(GlDynres, ALiveChangeRunsOnlyWhenItCan) {
    EXPECT_EQ(gl_renderer_set_internal_scale_live(2), 0) << "no context";
    up(2);
    EXPECT_EQ(gl_renderer_internal_scale_live_capable(), 1);
    EXPECT_EQ(gl_renderer_set_internal_scale_live(2), 2) << "the scale in use";
    struct Blocker {
        int *cell;
        const char *what;
    } blockers[] = {{&s_hiw, "window"}, {&s_cpu_auth_dual, "dual-raster"}, {&s_pass_active, "render pass"}};
    // One blocker is set at a time and cleared before the next, so a refusal can be put down to
    // that cell. A refusal returns 0 and leaves the scale at 2.
    for (const Blocker &b : blockers) {
        *b.cell = 1;
        EXPECT_EQ(gl_renderer_set_internal_scale_live(1), 0) << b.what;
        EXPECT_EQ(s_hr_scale, 2) << b.what;
        *b.cell = 0;
    }
    s_hiw = 1;
    EXPECT_EQ(gl_renderer_internal_scale_live_capable(), 0);
    s_hiw = 0;
    // 1 and 0 both ask for 1; no limit is tested for it.
    s_gl_max_dim = 600;
    EXPECT_EQ(gl_renderer_set_internal_scale_live(0), 1);
    EXPECT_EQ(s_hr_scale, 1);
    EXPECT_EQ(s_req_scale, 1);
    EXPECT_EQ(gl_renderer_set_internal_scale_live(1), 1);
    s_gl_max_dim = 0;
    EXPECT_EQ(gl_renderer_set_internal_scale_live(3), 3);
    EXPECT_EQ(s_alloc_scale, 3) << "the new scale is the new ceiling";
    EXPECT_EQ(s_out_scale, 3);
}

TEST_F(GlDynres, AStepToTheCurrentLevelDoesNothing) {
    up_dyn(4);
    // The return value says that the level is in force, not that work was done: it is 1 here while
    // the step counter stays put.
    const u64 steps = stats().steps;
    EXPECT_EQ(gl_renderer_step_internal_scale_now(4), 1);
    EXPECT_EQ(stats().steps, steps);
    EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 4);
}

TEST_F(GlDynres, LevelChangesKeepVramAndRescaleTheKeptRectangle) {
    up_dyn(4);
    display_320x240();
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    ASSERT_EQ(info.width, 320);
    ASSERT_EQ(info.height, 240);
    s_area_x1 = 0, s_area_y1 = 0, s_area_x2 = 319, s_area_y2 = 239;
    // The baselines are taken before the step because it replaces the surface. The packed words
    // must come through unchanged, while the sub-pixels are expected to change by the rescale
    // rule.
    const std::vector<u16> words = packed();
    const std::vector<u32> at4 = surface(0, 0, 320, 240, 4);
    const std::vector<u32> far4 = surface(600, 300, 64, 64, 4);
    const GlDynresStats before = stats();

    ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    GlDynresStats st = stats();
    EXPECT_EQ(st.rect_count, 1u) << "the drawing area lies inside the display";
    EXPECT_EQ(st.steps, before.steps + 1);
    // Both ends of the step in one number: 4 * 10 + 2.
    EXPECT_EQ(st.last_from * 10 + st.last_to, 42);
    EXPECT_EQ(st.current, 2);
    EXPECT_EQ(s_out_scale, 2);
    EXPECT_EQ(packed(), words);
    const std::vector<u32> at2 = surface(0, 0, 320, 240, 2);
    EXPECT_EQ(rescale_mismatches(at4, at2, 320, 240, 4, 2), 0);
    // Outside the kept rectangle each native pixel repeats its old top-left sample.
    const std::vector<u32> far2 = surface(600, 300, 64, 64, 2);
    // The old patch is 64 * 4 = 256 columns wide and the new one 128. New pixel (5, 3) lies in
    // native (2, 1), whose top-left sample was at (8, 4), index 4 * 256 + 8.
    int bad = 0;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) bad += far2[std::size_t(y * 128 + x)] != far4[std::size_t((y / 2) * 4 * 256 + (x / 2) * 4)];
    EXPECT_EQ(bad, 0);

    // Back up: the kept rectangle comes from the 2x picture by the same rule.
    ASSERT_EQ(gl_renderer_step_internal_scale_now(4), 1);
    EXPECT_EQ(packed(), words);
    // The comparison is with at2, not at4: the detail dropped by the step down is gone, and each
    // 2x sub-pixel now fills a 2x2 block.
    EXPECT_EQ(rescale_mismatches(at2, surface(0, 0, 320, 240, 4), 320, 240, 2, 4), 0);
    EXPECT_EQ(stats().hr_reallocs, before.hr_reallocs + 2);
}

TEST_F(GlDynres, ALevelChangeRescalesTheWidescreenMargins) {
    up_dyn(3);
    ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    // 424 is the 320-pixel picture plus a margin of 52 on each side, so the right margin starts at
    // column 424 - 52 = 372. The triangles below use picture coordinates: x from -50 to -3 falls
    // in the left margin and 330 to 371 in the right.
    GL_BACKEND.wide_configure(424, 52);
    ASSERT_EQ(GL_BACKEND.wide_set_target(0), 1);
    GL_BACKEND.draw_gouraud_triangle(-50, 10, 0x001F, -3, 40, 0x03E0, -40, 300, 0x7C00);
    GL_BACKEND.draw_gouraud_triangle(330, 100, 0x7FFF, 371, 120, 0x0010, 340, 500, 0x4210);
    gl_break_flat(1);
    gl_hiw_queue_replay_tail();
    auto margins = [](int s) {
        std::vector<u32> out;
        // The target is looked up at each call, because the step allocates a new wide surface and
        // a framebuffer name kept from before it would be stale.
        const GLuint fbo = g_wide_cur;
        for (int x0 : {0, 372}) {
            std::vector<u32> part(std::size_t(52 * s) * std::size_t(512 * s));
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
            p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
            p_glReadPixels(x0 * s, 0, 52 * s, 512 * s, GL_RGBA, GL_UNSIGNED_BYTE, part.data());
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
            out.insert(out.end(), part.begin(), part.end());
        }
        return out;
    };
    const std::vector<u32> at2 = margins(2);
    const u64 reallocs = stats().wide_reallocs;
    ASSERT_EQ(gl_renderer_step_internal_scale_now(3), 1);
    EXPECT_EQ(stats().wide_reallocs, reallocs + 1);
    const int slot = wide_slot_of(g_wide_cur);
    ASSERT_GE(slot, 0) << "the target follows its surface";
    EXPECT_EQ(s_wide_as[slot], 3);
    EXPECT_EQ(s_wst_x1[slot], 424) << "the whole surface needs its stencil rebuilt";
    const std::vector<u32> at3 = margins(3);
    // Both margins side by side as one 104-column picture per scale.
    EXPECT_EQ(rescale_mismatches(std::vector<u32>(at2.begin(), at2.begin() + at2.size() / 2),
                                 std::vector<u32>(at3.begin(), at3.begin() + at3.size() / 2), 52, 512, 2, 3),
              0);
    // The vectors hold the whole left margin and then the whole right one, so the split is at the
    // middle: 104 * 1024 values a margin at 2x, 156 * 1536 at 3x.
    EXPECT_EQ(rescale_mismatches(std::vector<u32>(at2.begin() + at2.size() / 2, at2.end()),
                                 std::vector<u32>(at3.begin() + at3.size() / 2, at3.end()), 52, 512, 2, 3),
              0);
    // Two blank margins would also match, so this proves there was something to rescale. The mask
    // drops the alpha byte, which may be set on undrawn pixels.
    int drawn = 0;
    for (u32 p : at3) drawn += (p & 0xFFFFFF) != 0;
    EXPECT_GT(drawn, 10000) << "the margins hold the triangles";
}

TEST_F(GlDynres, AFailedAllocationRefusesUpwardsAndReusesDownwards) {
    up(2);
    draw_picture();
    const std::vector<u16> words = packed();
    const u64 refused = stats().refused;
    // One failure is armed. The refused change must leave the scale, the ceiling and the packed
    // words as they were, and the same request succeeds further down once the failure is used up.
    gl_test_fail_surface_allocs(1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(gl_renderer_set_internal_scale_live(4), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("vexilcast: dynamic resolution 2x -> 4x refused (the surface could not be allocated)\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(s_alloc_scale, 2) << "the ceiling is restored";
    EXPECT_EQ(s_hr_scale, 2);
    EXPECT_EQ(stats().refused, refused + 1);
    EXPECT_EQ(packed(), words);

    ASSERT_EQ(gl_renderer_set_internal_scale_live(4), 4);
    const GLuint big = s_hr_tex;
    // On the way down a failed allocation is no obstacle, since the 4x surface is large enough.
    // s_hr_alloc stays 4 while s_hr_scale becomes 2, so 2048x1024 of its 4096x2048 pixels are in
    // use.
    gl_test_fail_surface_allocs(1);
    EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    EXPECT_EQ(s_hr_tex, big) << "the 4x surface is reused";
    EXPECT_EQ(s_hr_alloc, 4);
    EXPECT_EQ(s_hr_scale, 2);
    EXPECT_EQ(packed(), words);
    // Presents read the used part of the larger surface.
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    EXPECT_EQ(packed(), words);
}

TEST_F(GlDynres, SwitchingOffReturnsToTheCeilingAtTheNextPresent) {
    up_dyn(4);
    ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    // The call returns the ceiling it will go back to and leaves it pending; the present carries
    // it out. The ceiling query already reports 0, for off.
    EXPECT_EQ(gl_renderer_set_dynamic_resolution(0), 4);
    EXPECT_EQ(stats().pending, 4);
    EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 0);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    EXPECT_EQ(s_hr_scale, 4);
    EXPECT_EQ(stats().pending, 0);
}

TEST_F(GlDynres, ARequestWaitsForThePresentAndAPassDefersTheStep) {
    up_dyn(4);
    EXPECT_EQ(gl_renderer_request_internal_scale(9), 1);
    EXPECT_EQ(stats().pending, 0) << "9 is the ceiling, already in use";
    EXPECT_EQ(gl_renderer_request_internal_scale(3), 1);
    EXPECT_EQ(s_hr_scale, 4);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    EXPECT_EQ(s_hr_scale, 3);
    s_pass_active = 1;
    const u64 deferred = stats().deferred;
    // Inside a pass the step is counted as deferred and stays pending, which is why the present
    // after the pass brings the scale to 1 with no new request.
    EXPECT_EQ(gl_renderer_step_internal_scale_now(1), 0);
    EXPECT_EQ(stats().deferred, deferred + 1);
    s_pass_active = 0;
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    EXPECT_EQ(s_hr_scale, 1);
    // Without the machinery nothing is asked for.
    gl_renderer_shutdown();
    EXPECT_EQ(gl_renderer_request_internal_scale(2), 0);
}

TEST_F(GlDynres, TheRenderThreadAppliesTheLevelRecord) {
    up_dyn(4);
    g_gpu_services.gl_backend_get = gl_backend_get;
    // Setting the backend may print, so its output is captured and dropped.
    testing::internal::CaptureStdout();
    gr_set_backend(GPU_RENDERER_OPENGL);
    testing::internal::GetCapturedStdout();
    GlServices services{};
    gl_set_services(&services);
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    const u64 steps = stats().steps;
    EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    // The caller sees level 2 at once from the mirrored state. s_hr_scale belongs to the render
    // thread, so it is read after the frame boundary and the sync have let that thread apply the
    // step.
    GlDynresStats st = stats();
    EXPECT_EQ(st.current, 2) << "the mirrored level";
    EXPECT_EQ(st.pending, 0);
    EXPECT_EQ(GL_RT_BACKEND.scale(), 2);
    gl_renderer_render_thread_frame_boundary();
    gl_renderer_render_thread_sync("test");
    EXPECT_EQ(s_hr_scale, 2) << "applied on the render thread";
    EXPECT_EQ(stats().steps, steps + 1);
    gl_renderer_render_thread_stop();
    gl_set_services(nullptr);
    g_gpu_services = GpuServices{};
}

}  // namespace
