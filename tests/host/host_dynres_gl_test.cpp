// Dynamic resolution and the live change against the real OpenGL renderer on
// a hidden window: the host's bindings reach the renderer's levels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config_apply.h"
#include "gl/gl_test_window.h"
#include "gpu_gl_renderer.h"
#include "host_dynres.h"
#include "host_output.h"
#include "host_resolution.h"
#include "host_state.h"

namespace {

TEST(HostDynresGl, LevelsAndLiveChangesReachTheRenderer) {
    SDL_Window *window = gl_test_window();
    // A machine without a usable display skips the test instead of failing it.
    if (!window) GTEST_SKIP() << "no OpenGL display: " << SDL_GetError();
    std::vector<u16> vram(1024 * 512, 0);
    GL_BACKEND.init(vram.data());
    // The scale and the dynamic mode are both set before the context is created.
    GL_BACKEND.set_scale(4);
    gl_renderer_set_dynamic_resolution(1);
    testing::internal::CaptureStdout();
    ASSERT_EQ(gl_renderer_init_context(window), 1);
    testing::internal::GetCapturedStdout();
    g_gl_active = 1;
    g_video_renderer = 1;
    g_video_dynres = 1;
    g_video_dynres_min = -101;
    // In these settings -101 is 1x and -104 is 4x, which gives the 1x..4x range logged below; at
    // 240 lines per step, 4x is 960.
    g_video_internal_res = -104;

    testing::internal::CaptureStdout();
    dynres_setup();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "vexilcast: dynamic resolution on: 1x..4x (240..960 lines)\n");
    dynres_tick();
    dynres_tick();
    EXPECT_EQ(psx_dynres_force(2), 2);
    GlDynresStats stats{};
    // Asks the renderer itself, so the forced level is known to have arrived there and not only in
    // the host's record.
    gl_renderer_dynres_stats(&stats);
    EXPECT_EQ(stats.current, 2);
    EXPECT_EQ(g_dynres.last_step.from, 4);
    EXPECT_EQ(g_dynres.last_step.to, 2);
    // Forcing 0 reports the level still in place, 2.
    EXPECT_EQ(psx_dynres_force(0), 2);

    // A fixed 3x replaces dynamic resolution.
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_host_apply_live_resolution(-103, 0, 0), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    // Matches only the start of the output, so further lines may follow.
    EXPECT_EQ(out.rfind("vexilcast: internal scale 3x (live)\n", 0), 0u) << out;
    EXPECT_EQ(g_video_scale, 3);
    EXPECT_EQ(g_dynres.enabled, 0);
    // With dynamic resolution off, forcing a level is refused with -1.
    EXPECT_EQ(psx_dynres_force(2), -1);

    // The window goes last, since the renderer's context was created on it.
    dynres_shutdown();
    g_gl_active = 0;
    gl_renderer_set_dynamic_resolution(0);
    gl_renderer_shutdown();
    SDL_DestroyWindow(window);
}

}  // namespace
