// The host's side of the GTE projection: field-of-view refresh and the GTE
// entries registered for the GPU core at session start.
#include <gtest/gtest.h>

#include <cstring>

#include "gpu.h"
#include "gpu_services.h"
#include "gte.h"
#include "gte_fgsrc.h"
#include "gte_precision.h"
#include "fntrace.h"
#include "gte_projection.h"
#include "host_projection.h"
#include "host_netplay.h"
#include "host_state.h"
#include "widescreen.h"

namespace {

TEST(HostProjection, FieldOfViewScaleReachesTheGte) {
    const struct {
        double scale;
        // The expected value is h divided by the scale: 1000 / 1.25 = 800 and 1000 / 0.5 = 2000. A
        // scale of 0 cannot divide and acts as 1.0.
        u32 h, expected;
    } cases[] = {{1.25, 1000, 800}, {2.0, 256, 128}, {1.0, 1000, 1000}, {0.0, 1000, 1000}, {0.5, 1000, 2000}};
    for (const auto &c : cases) {
        g_fov_scale = c.scale;
        // The refresh carries the global into the GTE, so it follows each assignment, including
        // the final one that restores 1.0 for later tests.
        refresh_widescreen_projection();
        EXPECT_EQ(gte_h_scaled(c.h), c.expected) << c.scale;
    }
    g_fov_scale = 1.0;
    refresh_widescreen_projection();
}

TEST(HostProjection, SessionStartRegistersTheGteForTheGpu) {
    // Starts from cleared services, so the entries found below can only come from the session
    // start.
    gpu_set_services(nullptr);
    // Set beforehand to show that the session start does not keep it: at 16:9 the x of 100 would
    // be squeezed by 3/4 to 75.
    gte_set_display_aspect(16, 9);
    host_projection_session_start();
    const GpuServices &gpu = g_gpu_services;
    ASSERT_TRUE(gpu.gte_geometry_correction_enabled && gpu.gte_precision_load_word && gpu.gte_fg_source_set &&
                gpu.gte_fg_source_enabled && gpu.gte_fg_source_lookup);
    EXPECT_EQ(gpu.gte_geometry_correction_enabled(), 0);

    // Projections at 4:3: the vertex lands where the faithful transform puts it.
    CPUState cpu;
    std::memset(&cpu, 0, sizeof cpu);
    // 0x1000 is 1.0 in the GTE's fixed point, and these three registers hold the diagonal, so the
    // rotation is the identity. With the projection distance and z both 1000, x stays 100.
    cpu.cop2_ctrl[0] = cpu.cop2_ctrl[2] = cpu.cop2_ctrl[4] = 0x1000;
    cpu.cop2_ctrl[26] = 1000;
    cpu.cop2_data[0] = 0x00000064;  // (100, 0, 1000)
    cpu.cop2_data[1] = 1000;
    cpu.gpr[31] = 0x80012348u;
    // Recording has to be on before the projection runs, or the lookup would find no candidate for
    // the vertex.
    gpu.gte_fg_source_set(1);
    psx_hle_gte_execute(&cpu, 0x00080001);
    EXPECT_EQ(s16(cpu.cop2_data[14]), 100);  // not squeezed (75 at 16:9)

    GpuFgCandidate found[2];
    ASSERT_EQ(gpu.gte_fg_source_lookup(cpu.cop2_data[14], found), 1);
    // The key is the return address in register 31 without its top bits: 0x80012348 becomes
    // 0x00012348.
    EXPECT_EQ(found[0].key, 0x00012348u);  // the site ties a triangle's vertices together
    EXPECT_NE(found[0].value, 0u);
    EXPECT_EQ(found[0].position[0], 100);
    EXPECT_EQ(found[0].position[2], 1000);
    EXPECT_EQ(found[0].weight, 1000);
    gpu.gte_fg_source_set(0);
    gpu_set_services(nullptr);
}

TEST(HostProjection, WidescreenModeFollowsTheDisplayAspect) {
    fntrace_restore_game_started(1);
    g_ws_engaged = 0;
    // An argument of 0 keeps the layer off even though the game-started flag is already set.
    host_widescreen_frame(0);
    EXPECT_EQ(g_ws_engaged, 0) << "nothing engages before the game starts";
    const struct {
        int num, den, native_wide, split, split_projection, mode;
    } cases[] = {
        {4, 3, 0, 0, 0, 0}, {16, 9, 0, 0, 0, 1}, {16, 9, 1, 0, 0, 2}, {64, 27, 1, 1, 1, 1}, {64, 27, 1, 1, 0, 2},
    };
    // Mode 0 is 4:3, 1 is wide without native_wide, 2 is wide with it. A split view with its own
    // projection falls back to 1 despite native_wide. The layer counts as engaged in all of them,
    // 4:3 included.
    for (const auto &c : cases) {
        g_video_aspect_num = c.num;
        g_video_aspect_den = c.den;
        g_ws_native_wide = c.native_wide;
        g_netplay_local_viewport = c.split;
        g_netplay_local_viewport_projection = c.split_projection;
        host_widescreen_frame(1);
        EXPECT_EQ(g_ws_engaged, 1);
        EXPECT_EQ(g_ws_projection_mode, c.mode) << c.num << ":" << c.den;
        EXPECT_EQ(g_ws_projection_num, c.num);
        EXPECT_EQ(g_ws_projection_den, c.den);
    }
    // A reset back to the BIOS disengages and returns to 4:3.
    fntrace_restore_game_started(0);
    // Clearing the flag is followed by a refresh, which is where the mode drops to -1.
    refresh_widescreen_projection();
    EXPECT_EQ(g_ws_engaged, 0);
    EXPECT_EQ(g_ws_projection_mode, -1);
    g_video_aspect_num = 4;
    g_video_aspect_den = 3;
    g_ws_native_wide = g_netplay_local_viewport = g_netplay_local_viewport_projection = 0;
}

TEST(HostProjection, SessionStartAttachesTheWidescreenLayerToTheGpuCore) {
    gpu_set_services(nullptr);
    host_projection_session_start();
    const GpuServices &gpu = g_gpu_services;
    EXPECT_EQ(gpu.ws_nw_sync_target, &ws_nw_sync_target);
    EXPECT_EQ(gpu.split_trace_note_draw_area, &split_trace_note_draw_area);
    EXPECT_EQ(gpu.gpu_ws_present_native_43, &gpu_ws_present_native_43);
    EXPECT_EQ(gpu.ws_xnum, &ws_xnum);
    // The GPU core's drawing-area commands now reach the split-screen trace.
    gpu_init();
    gpu_write_gp1(0x03000000u);
    gpu_write_gp1(0x08000001u);  // 320 wide
    gpu_write_gp0(0xE3000000u);
    // The corners are (0, 0) and (159, 239), with y starting at bit 10. That is the left half of a
    // 320-wide display, so left_drawn is set.
    gpu_write_gp0(0xE4000000u | 159u | (239u << 10));
    EXPECT_EQ(split_trace_this.left_drawn, 1);
    EXPECT_EQ(split_trace_this.display_w, 320);
    gpu_ws_configure(16, 9, 0, 0, 2);
    EXPECT_EQ(gpu.ws_mode(), 2);
    EXPECT_EQ(gpu.ws_nw_offset(), 0) << "no gameplay scene: presented at 4:3";
    gpu_ws_set_full_2d(1);
    // Half of the added width: 320 at 4:3 becomes about 426 at 16:9, 106 more, so 53 on each side.
    EXPECT_EQ(gpu.ws_nw_offset(), 53);
    gpu_ws_set_full_2d(0);
    // Back to 4:3 and mode 0 before the services are cleared, so later tests do not inherit the
    // wide setup.
    gpu_ws_configure(4, 3, 0, 0, 0);
    gpu_init();
    gpu_set_services(nullptr);
}

}  // namespace
