// PGXP depth end to end: a guest program projects a near triangle and then a
// farther one overlapping it; through the GTE, precise geometry, the GPU
// core and the OpenGL renderer at scale 4 the near one stays in front only
// while depth buffering is on.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cpu_state.h"
#include "gl_internal.h"
#include "gl_test_window.h"
#include "gpu.h"
#include "gpu_render.h"
#include "gpu_services.h"
#include "gte_precision.h"
#include "guest_abi.h"
#include "guest_result.h"
#include "memory.h"
#include "pgxp.h"
#include "pgxp_session.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "scheduler.h"
#include "session_boot.h"

namespace {

#ifdef VX_GUEST_PGXP_DEPTH_ROM

// Boots a guest program under three combinations of the geometry-correction and depth switches and
// checks which of two overlapping triangles won each pixel. Each run wires up the services and
// device ports, makes the GL context, lets the guest finish, reads three pixels from s_vram and
// then puts its settings back. The count of depth-tested triangles is the difference between two
// readings around the guest, so earlier cases don't add to it.
struct Picture {
    u16 overlap = 0, near_only = 0, far_only = 0;
    u64 depth_tris = 0;
};

// As the host's session start does: backend, GPU, the arm, the switches,
// then the context.
Picture run(SDL_Window *window, bool geometry, bool depth) {
    // Both branches act on the variable, so neither the caller's environment nor an earlier case
    // can decide this run.
    if (geometry)
        setenv("PSX_GEOMETRY_CORRECTION", "1", 1);
    else
        unsetenv("PSX_GEOMETRY_CORRECTION");
    Picture picture;
    CPUState ctx;
    psx_set_core_hooks(nullptr);
    psx_clear_return_to_lobby();
    // A failed boot returns the all-zero Picture, which matches neither expected colour.
    if (!psx_session_prepare(&ctx, VX_GUEST_PGXP_DEPTH_ROM)) return picture;
    g_psx_hooks.debug_server_poll = guest_end_when_done;
    pgxp_attach_hooks();
    GpuServices services{};
    services.gl_backend_get = gl_backend_get;
    services.gl_renderer_pgxp_render_wanted = gl_renderer_pgxp_render_wanted;
    services.gte_geometry_correction_enabled = gte_geometry_correction_enabled;
    services.gte_precision_load_word = gte_precision_load_word;
    pgxp_fill_gpu_services(&services);
    gpu_set_services(&services);
    testing::internal::CaptureStdout();
    gr_set_backend(GPU_RENDERER_OPENGL);
    gpu_init();
    gr_set_scale(4);
    // Starts from the ports already installed, so an entry that gpu_fill_ports leaves alone keeps
    // its value.
    PsxDevicePorts ports = g_psx_ports;
    gpu_fill_ports(&ports);
    psx_set_device_ports(&ports);
    psx_pgxp_session_reset();
    const PsxPgxpSessionSettings settings{};
    PsxPgxpSessionArm arm{};
    psx_pgxp_session_arm(&arm, &settings, nullptr);
    gl_renderer_set_pgxp_depth(depth ? 1 : 0);
    const int ok = gl_renderer_init_context(window);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ok, 1);
    u64 before = 0, after = 0;
    gl_renderer_pgxp_render_stats(&before, nullptr, nullptr);
    psx_session_run(&ctx);
    psx_set_core_hooks(nullptr);
    gl_renderer_pgxp_render_stats(&after, nullptr, nullptr);
    // Must come before the reads below, which look at the CPU's copy of VRAM and not at the GL
    // surface.
    gl_renderer_sync_cpu();
    // A VRAM row is 1024 halfwords, so (160, 116) is word 118,944. The mask drops bit 15, leaving
    // only the colour to compare.
    auto at = [](int x, int y) { return u16(s_vram[y * 1024 + x] & 0x7FFF); };
    // Both are placed around the projection centre (160.25, 120.75).
    picture = {at(160, 116), at(148, 104), at(175, 125), after - before};
    gl_renderer_shutdown();
    gl_renderer_set_pgxp_depth(0);
    unsetenv("PSX_GEOMETRY_CORRECTION");
    PsxPgxpSessionSettings off{};
    psx_pgxp_session_arm(&arm, &off, nullptr);
    gpu_set_services(nullptr);
    return picture;
}

TEST(GlPgxpGuest, NearTriangleStaysInFrontOnlyWithDepthBuffering) {
    SDL_Window *window = gl_test_window();
    if (!window) GTEST_SKIP() << "no OpenGL display: " << SDL_GetError();
    SDL_SetWindowTitle(window, "vexilcast pgxp guest test");
    constexpr u16 RED = 0x001F, BLUE = 0x7C00;
    struct Case {
        bool geometry, depth;
        u16 overlap;
        bool tested;
    };
    // The far triangle is drawn second and wins unless both switches are on. With depth on but
    // geometry correction off, no triangle is depth-tested at all.
    const Case cases[] = {{true, true, RED, true}, {true, false, BLUE, false}, {false, true, BLUE, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "geometry " << c.geometry << " depth " << c.depth);
        const Picture p = run(window, c.geometry, c.depth);
        ASSERT_EQ(guest_result_word(GUEST_RESULT_STATUS), GUEST_RESULT_DONE);
        EXPECT_EQ(p.overlap, c.overlap);
        EXPECT_EQ(p.near_only, RED);
        EXPECT_EQ(p.far_only, BLUE);
        EXPECT_EQ(p.depth_tris, c.tested ? 2u : 0u);
    }
    SDL_DestroyWindow(window);
}

#endif

}  // namespace
