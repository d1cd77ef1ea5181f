// The video switches reach the OpenGL renderer at session start, with their
// variable overrides.
#include <gtest/gtest.h>

#include <cstdlib>

#include "gpu_gl_renderer.h"
#include "host_renderers.h"
#include "host_state.h"
#include "fresh_process.h"

namespace {

// Variables are read once per process: the body runs in a fresh process so
// it sets them before the first read, whatever ran earlier in this one.
void settings_and_overrides_reach_the_renderer() {
    ::setenv("PSX_PGXP_DEPTH", "1", 1);
    ::setenv("PSX_PGXP_SEAM", "5", 1);
    ::setenv("PSX_PGXP_DEPTH_THRESHOLD", "250", 1);
    ::setenv("PSX_ANISO", "99", 1);
    ::setenv("PSX_TEXTURE_LOD", "1", 1);
    ::setenv("PSX_GL_TEXWIN_BATCH", "0", 1);
    g_video_dithering = 3;
    g_video_accurate_blending = 0;
    gl_renderer_set_texture_window_batching(1);
    testing::internal::CaptureStderr();
    host_apply_renderer_switches();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(gl_renderer_get_pgxp_depth(), 1);
    EXPECT_EQ(gl_renderer_get_pgxp_seam(), 2);
    EXPECT_EQ(gl_renderer_get_pgxp_color_perspective(), 0);
    EXPECT_EQ(gl_renderer_pgxp_render_wanted(), 1);
    EXPECT_EQ(gl_renderer_texture_lod(), 1);
    EXPECT_EQ(gl_renderer_anisotropy(), 16);
    EXPECT_EQ(gl_renderer_dithering(), 0);
    EXPECT_EQ(gl_renderer_accurate_blending(), 0);
    EXPECT_EQ(gl_renderer_get_texture_window_batching(), 0);
}

TEST(HostRendererSwitches, SettingsAndOverridesReachTheRenderer) {
    run_in_fresh_process(settings_and_overrides_reach_the_renderer);
}

}  // namespace
