// Context creation and shutdown on a real 3.3 core context (Mesa llvmpipe
// under the test display): the messages, the programs, the scale choice by
// environment and the two failures that leave software drawing only.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gl_internal.h"
#include "gl_test_window.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Each test gets its own window and starts from a 1x request over zeroed VRAM. The tests call
// create() themselves, because most of them first change the environment or the settings it reads.
class GlContext : public testing::Test {
protected:
    void SetUp() override {
        window = gl_test_window();
        // A skip in SetUp still runs TearDown, which is why the window is tested there before it
        // is destroyed.
        if (!window) GTEST_SKIP() << "no OpenGL display: " << SDL_GetError();
        GL_BACKEND.init(vram.data());
        GL_BACKEND.set_scale(1);
    }
    void TearDown() override {
        // The context goes before the window it was made for. The injected failure and the
        // variables are process-wide and would otherwise change the next test's creation.
        gl_renderer_shutdown();
        gl_test_fail_program(-1);
        for (const char *name : {"PSX_GL_MAX_DIM", "PSX_GL_HIRES_WINDOW", "PSX_GL_VRAM_BUDGET_MB"}) unsetenv(name);
        gl_env_reload();
        if (window) SDL_DestroyWindow(window);
    }
    // Creates the context and returns what it printed.
    std::string create(int *result) {
        testing::internal::CaptureStdout();
        *result = gl_renderer_init_context(window);
        return testing::internal::GetCapturedStdout();
    }
    SDL_Window *window = nullptr;
    std::vector<u16> vram = std::vector<u16>(1024 * 512, 0);
};

GLuint programs[8];
void snapshot_programs() {
    const GLuint now[8] = {s_present_prog, s_interp_prog, s_geo_prog,  s_tex_prog,
                           s_blit_prog,    s_blit_hi_prog, s_pack_prog, s_stencil_prog};
    std::copy(std::begin(now), std::end(now), programs);
}

TEST_F(GlContext, CreationPrintsItsLinesAndLinksEightPrograms) {
    // The second round shows that shutdown leaves nothing behind that would stop or alter a new
    // creation.
    for (int round = 0; round < 2; ++round) {
        int ok = 0;
        const std::string out = create(&ok);
        ASSERT_EQ(ok, 1) << out;
        EXPECT_TRUE(has(out, "vexilcast: OpenGL context created (")) << out;
        // Ties the test to Mesa's software driver; on another driver this check fails even when
        // creation works.
        EXPECT_TRUE(has(out, "llvmpipe")) << out;
        EXPECT_TRUE(has(out, "vexilcast: GL GPU pipeline ready (internal scale 1x, mask-bit stencil, texture window, "
                             "GPU copy/upload)\n"))
            << out;
        EXPECT_TRUE(has(out, "vexilcast: GL textured batching = LLE\n")) << out;
        EXPECT_FALSE(has(out, "failed")) << out;
        snapshot_programs();
        for (GLuint p : programs) EXPECT_NE(p, 0u);
        EXPECT_EQ(s_raster_ok, 1);
        EXPECT_NE(s_ctx, nullptr);
        EXPECT_NE(s_raw_fbo, 0u);
        EXPECT_NE(s_hr_fbo, 0u);
        EXPECT_EQ(s_hr_alloc, 1);
        EXPECT_EQ(s_scratch_w, 1024);
        EXPECT_EQ(s_scratch_h, 512);
        EXPECT_EQ(s_gl_max_dim > 0, true);
        // Framebuffer binds go through the renderer's own function after creation, and the
        // driver's entry point is kept apart in the raw pointer.
        EXPECT_EQ(p_glBindFramebuffer, &gl_bind_fb_redirect);
        EXPECT_NE(p_glBindFramebuffer_raw, nullptr);
        // GL answers -1 for a uniform that the linked program does not have.
        EXPECT_NE(s_uVram, -1);
        EXPECT_NE(s_uPackScale, -1);
        EXPECT_EQ(s_up_nrects, 1);
        EXPECT_EQ(s_stencil_valid, 1);
        EXPECT_FLOAT_EQ(s_shift_hr, 0.5f - 1.0f / 64.0f);
        gl_renderer_shutdown();
        // A repeated shutdown must do nothing, as TearDown calls it once more after tests that
        // have already shut down.
        gl_renderer_shutdown();
        EXPECT_EQ(s_ctx, nullptr);
        EXPECT_EQ(s_raster_ok, 0);
        EXPECT_EQ(s_tex_prog, 0u);
        EXPECT_EQ(s_hr_fbo, 0u);
        EXPECT_EQ(s_conv, nullptr);
    }
}

TEST_F(GlContext, ShutdownWithoutAContextIsHarmless) {
    gl_renderer_shutdown();
    EXPECT_EQ(s_ctx, nullptr);
    EXPECT_EQ(s_raster_ok, 0);
}

TEST_F(GlContext, VersionTheDriverLacksLeavesSoftwareOnly) {
    // The version is asked for when the window is made, so the window from SetUp has to be
    // replaced by one that wants 4.6.
    SDL_DestroyWindow(window);
    window = gl_test_window(4, 6);
    ASSERT_NE(window, nullptr);
    // Starts at 1 so that the 0 checked below can only come from the call.
    int ok = 1;
    const std::string out = create(&ok);
    EXPECT_EQ(ok, 0);
    EXPECT_TRUE(has(out, "vexilcast: GL context creation failed (")) << out;
    EXPECT_EQ(s_ctx, nullptr);
    EXPECT_EQ(s_raster_ok, 0);
    GL_BACKEND.init(vram.data());
    GL_BACKEND.fill_rect(0, 0, 4, 4, 0x5555);
    EXPECT_EQ(vram[3 * 1024 + 3], 0x5555);
}

TEST_F(GlContext, AProgramThatFailsFallsBackToSoftware) {
    // Makes one chosen program fail, so the cleanup of the programs already built is exercised as
    // well.
    gl_test_fail_program(GL_PROG_PACK);
    int ok = 1;
    const std::string out = create(&ok);
    EXPECT_EQ(ok, 0);
    EXPECT_TRUE(has(out, "vexilcast: GL shader compile failed: ")) << out;
    EXPECT_TRUE(has(out, "vexilcast: GL pipeline init failed \xE2\x80\x94 falling back to software renderer\n")) << out;
    EXPECT_EQ(s_ctx, nullptr);
    EXPECT_EQ(s_raster_ok, 0);
    EXPECT_EQ(s_present_prog, 0u);  // built before the failure, gone with the context
    EXPECT_EQ(s_conv, nullptr);
    // With the context gone, draws must still land in CPU VRAM.
    GL_BACKEND.draw_flat_rect(8, 8, 2, 2, 0x03E0);
    EXPECT_EQ(vram[8 * 1024 + 9], 0x03E0);
    // The next creation is whole again.
    gl_test_fail_program(-1);
    const std::string again = create(&ok);
    EXPECT_EQ(ok, 1) << again;
}

TEST_F(GlContext, ScaleFollowsTheEnvironment) {
    // A full surface at 8x would be 8192 pixels wide, so a limit of 4096 stops it at 4x. With the
    // window off the whole output drops to 4x; with the variable unset the window takes over, VRAM
    // stays at 1x and the output keeps 8x. The last row forces a window although 2x would fit.
    const struct {
        int request;
        const char *max_dim, *hires;
        int out, hr, hiw, reason;
        const char *line;
    } cases[] = {
        {8, "4096", "0", 4, 4, 0, 1, "vexilcast: GL internal scale 8x clamped to 4x (texture limit ; GPU max texture 4096"},
        {8, "4096", nullptr, 8, 1, 1, 0,
         "vexilcast: GL internal scale 8x: the full-VRAM surface stops at 4x here (GPU max texture 4096, budget 2048 "
         "MiB); keeping VRAM at 1x and the displayed area at 8x (high-resolution window)\n"},
        {2, nullptr, "1", 2, 1, 1, 0, "GL GPU pipeline ready (internal scale 2x windowed,"},
    };
    for (const auto &c : cases) {
        // A null entry removes the variable, which is not the same as setting it to an empty text.
        c.max_dim ? setenv("PSX_GL_MAX_DIM", c.max_dim, 1) : unsetenv("PSX_GL_MAX_DIM");
        c.hires ? setenv("PSX_GL_HIRES_WINDOW", c.hires, 1) : unsetenv("PSX_GL_HIRES_WINDOW");
        // The variables are stored on reading, so this must come before the creation that uses
        // them.
        gl_env_reload();
        GL_BACKEND.set_scale(c.request);
        int ok = 0;
        const std::string out = create(&ok);
        ASSERT_EQ(ok, 1) << out;
        EXPECT_EQ(s_out_scale, c.out) << out;
        EXPECT_EQ(GL_BACKEND.scale(), c.out);
        EXPECT_EQ(s_hr_scale, c.hr) << out;
        EXPECT_EQ(s_hiw, c.hiw) << out;
        EXPECT_EQ(s_scale_clamp_reason, c.reason) << out;
        // The surface is allocated at the VRAM scale and not at the output scale: 1 in the
        // windowed cases.
        EXPECT_EQ(s_hr_alloc, c.hr);
        EXPECT_TRUE(has(out, c.line)) << out;
        if (c.hiw) {
            EXPECT_EQ(s_hiw_scratch_w, 64);
        }
        gl_renderer_shutdown();
    }
}

TEST_F(GlContext, LimitAndBudgetVariables) {
    int ok = 0;
    create(&ok);
    ASSERT_EQ(ok, 1);
    // Read with no override set, this is the GPU's own limit, which the rows marked 0 are compared
    // against.
    const int reported = s_gl_max_dim;
    gl_renderer_shutdown();
    const struct {
        const char *max_dim, *budget;
        int expect_max;  // 0: what the GPU reports
        u64 expect_budget_mib;
    } cases[] = {{"100000", nullptr, 0, 2048}, {"2048", "0", 2048, 0}, {nullptr, "12a", 0, 2048}, {nullptr, "300", 0, 300}};
    for (const auto &c : cases) {
        c.max_dim ? setenv("PSX_GL_MAX_DIM", c.max_dim, 1) : unsetenv("PSX_GL_MAX_DIM");
        c.budget ? setenv("PSX_GL_VRAM_BUDGET_MB", c.budget, 1) : unsetenv("PSX_GL_VRAM_BUDGET_MB");
        gl_env_reload();
        create(&ok);
        ASSERT_EQ(ok, 1);
        EXPECT_EQ(s_gl_max_dim, c.expect_max ? c.expect_max : reported);
        EXPECT_EQ(s_vram_budget, c.expect_budget_mib << 20);
        gl_renderer_shutdown();
    }
}

TEST_F(GlContext, FrameTraceTimingQueriesFollowTheirSwitches) {
    // The queries need the trace switched on and the perf switch not set to 0; an unset perf
    // switch does not hold them back.
    const struct {
        const char *trace, *perf;
        int queries;
    } cases[] = {{"1", nullptr, 1}, {"1", "0", 0}, {"0", nullptr, 0}, {nullptr, nullptr, 0}};
    for (const auto &c : cases) {
        c.trace ? setenv("PSX_FRAME_TRACE", c.trace, 1) : unsetenv("PSX_FRAME_TRACE");
        c.perf ? setenv("PSX_GL_PERF", c.perf, 1) : unsetenv("PSX_GL_PERF");
        gl_env_reload();
        int ok = 0;
        create(&ok);
        ASSERT_EQ(ok, 1);
        EXPECT_EQ(s_scene_q[0] != 0, c.queries == 1);
        EXPECT_EQ(s_present_q[3] != 0, c.queries == 1);
        EXPECT_EQ(s_mq_ok, c.queries);
        gl_renderer_shutdown();
        EXPECT_EQ(s_mq_ok, 0);
        EXPECT_EQ(s_mq, nullptr);
    }
    // TearDown does not know these two variables, so the test removes them itself.
    unsetenv("PSX_FRAME_TRACE");
    unsetenv("PSX_GL_PERF");
    gl_env_reload();
}

TEST_F(GlContext, StageTextureGrowsAndRefusesPastTheLimitOnce) {
    int ok = 0;
    create(&ok);
    ASSERT_EQ(ok, 1);
    // The sizes are local copies, so s_scratch_w and s_scratch_h keep their old values while the
    // real texture grows.
    int w = s_scratch_w, h = s_scratch_h, logged = 0;
    EXPECT_EQ(stage_tex_grow(s_scratch_tex, &w, &h, 100, 100, "copy/stencil scratch", &logged), 1);
    EXPECT_EQ(w, 1024);
    // A request that fits, like 100 by 100, changes nothing; a larger one grows the texture to
    // 1500 by 600 and updates both sizes.
    EXPECT_EQ(stage_tex_grow(s_scratch_tex, &w, &h, 1500, 600, "copy/stencil scratch", &logged), 1);
    EXPECT_EQ(w, 1500);
    EXPECT_EQ(h, 600);
    testing::internal::CaptureStdout();
    // The height asked for is 8, but the message names 600, because a texture never shrinks in
    // either direction. The logged flag keeps the second refusal silent.
    EXPECT_EQ(stage_tex_grow(s_scratch_tex, &w, &h, s_gl_max_dim + 1, 8, "copy/stencil scratch", &logged), 0);
    EXPECT_EQ(stage_tex_grow(s_scratch_tex, &w, &h, s_gl_max_dim + 1, 8, "copy/stencil scratch", &logged), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "vexilcast: GL copy/stencil scratch " + std::to_string(s_gl_max_dim + 1) + "x600 refused (GPU limit " +
                       std::to_string(s_gl_max_dim) + "); kept at 1500x600\n");
    EXPECT_EQ(w, 1500);
    EXPECT_EQ(logged, 1);
}

TEST_F(GlContext, SettingsMadeBeforeTheContextReachThePrograms) {
    // No program exists yet at this point, so creation itself has to hand these values to the
    // uniforms.
    s_dither_mode = 2;
    s_accurate_blend = 1;
    s_tex_aniso = 8;
    int ok = 0;
    create(&ok);
    ASSERT_EQ(ok, 1);
    GLint value = 0;
    // Looking the function up by name and calling it both rely on the context that create() left
    // current.
    PFNGLGETUNIFORMIVPROC get = reinterpret_cast<PFNGLGETUNIFORMIVPROC>(SDL_GL_GetProcAddress("glGetUniformiv"));
    get(s_geo_prog, s_geo_uDither, &value);
    EXPECT_EQ(value, 2);
    get(s_tex_prog, s_uAccurate, &value);
    EXPECT_EQ(value, 1);
    get(s_tex_prog, s_uAniso, &value);
    EXPECT_EQ(value, 8);
    // These settings outlive the context, so later tests would inherit them.
    s_dither_mode = 0;
    s_accurate_blend = 1;
    s_tex_aniso = 1;
}

TEST_F(GlContext, FramebufferCompletenessIsReported) {
    int ok = 0;
    create(&ok);
    ASSERT_EQ(ok, 1);
    GLuint fbo = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(make_fbo(&fbo, 0, 0), 0);  // no attachment at all
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(has(out, "vexilcast: GL FBO incomplete (0x")) << out;
    EXPECT_NE(s_last_fbo_status, GLenum(GL_FRAMEBUFFER_COMPLETE));
    // GL ignores the name 0 here, so the call holds whether or not the failed make_fbo left a
    // framebuffer behind.
    p_glDeleteFramebuffers(1, &fbo);
}

}  // namespace
