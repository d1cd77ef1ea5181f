// Frame generation end to end: a guest program projects two triangles with
// RTPT; the GTE's source table, the GPU core and the render thread turn them
// into a closed frame list whose primitives carry the sources the core sent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "cpu_state.h"
#include "gl_internal.h"
#include "gl_test_window.h"
#include "gpu.h"
#include "gpu_render.h"
#include "gpu_services.h"
#include "gte_fgsrc.h"
#include "guest_abi.h"
#include "memory.h"
#include "pgxp_depth.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "scheduler.h"
#include "session_boot.h"

namespace gl_frame_gen_guest_test {

#ifdef VX_GUEST_PGXP_DEPTH_ROM

u32 result_word(u32 index) {
    u32 v;
    std::memcpy(&v, memory_get_ram_ptr() + ((GUEST_RESULT_ADDR + 4 * index) & 0x1FFFFFu), 4);
    return v;
}

void end_when_done() {
    if (result_word(0) == GUEST_RESULT_DONE) psx_request_return_to_lobby();
}

// As the host hands the GTE's records to the GPU core.
int source_lookup(u32 word, GpuFgCandidate candidates[2]) {
    GteFgSource found[2];
    const int n = gte_fg_source_lookup(word, found);
    for (int i = 0; i < n; ++i)
        candidates[i] = GpuFgCandidate{found[i].hash, found[i].site, {found[i].x, found[i].y, found[i].z},
                                       s32(found[i].projection_distance)};
    return n;
}

TEST(GlFrameGenGuest, ProjectedTrianglesCarryTheirSourcesIntoTheClosedList) {
    SDL_Window *window = gl_test_window();
    if (!window) GTEST_SKIP() << "no OpenGL display: " << SDL_GetError();
    unsetenv("PSX_GEOMETRY_CORRECTION");
    CPUState ctx;
    psx_set_core_hooks(nullptr);
    psx_clear_return_to_lobby();
    ASSERT_TRUE(psx_session_prepare(&ctx, VX_GUEST_PGXP_DEPTH_ROM));
    g_psx_hooks.debug_server_poll = end_when_done;
    GpuServices services{};
    services.gl_backend_get = gl_backend_get;
    services.gl_renderer_frame_generation = gl_renderer_frame_generation;
    services.gl_renderer_fg_source = gl_renderer_fg_source;
    services.gte_fg_source_set = gte_fg_source_set;
    services.gte_fg_source_enabled = gte_fg_source_enabled;
    services.gte_fg_source_lookup = source_lookup;
    gpu_set_services(&services);
    testing::internal::CaptureStdout();
    gr_set_backend(GPU_RENDERER_OPENGL);
    gpu_init();
    PsxDevicePorts ports = g_psx_ports;
    gpu_fill_ports(&ports);
    psx_set_device_ports(&ports);
    const int ok = gl_renderer_init_context(window);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(ok, 1);
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    gl_renderer_set_frame_generation(1);
    gl_renderer_render_thread_frame_boundary();
    // An earlier frame's first triangle switched the source table on.
    gte_fg_source_set(1);
    rt_drain();
    s_fg_buf[0] = FgBufRect{0, 0, 320, 240};
    s_fg_buf[1] = FgBufRect{0, 256, 320, 240};
    s_fg_nbuf = 2;

    psx_session_run(&ctx);
    psx_set_core_hooks(nullptr);
    ASSERT_EQ(result_word(GUEST_RESULT_STATUS), GUEST_RESULT_DONE);
    // The next frame's first draw, in the other buffer, closes the list.
    GL_RT_BACKEND.set_draw_area(0, 256, 319, 495);
    GL_RT_BACKEND.draw_flat_triangle(0, 256, 10, 256, 0, 266, 0);
    rt_drain();

    const FgListInfo &info = s_fg_l[s_fg_newer];
    const FgPrimList &prims = s_fg_list[s_fg_newer].prims;
    EXPECT_EQ(info.valid, 1);
    EXPECT_GE(s_fg_src_seen, 2u);
    ASSERT_EQ(prims.count, 2u);
    const struct {
        s32 x[3], y[3], z;
    } want[2] = {{{-200, 200, -200}, {-200, -200, 200}, PGXP_DEPTH_NZ},
                 {{-150, 600, -150}, {-150, -150, 600}, PGXP_DEPTH_FZ}};
    for (int t = 0; t < 2; ++t) {
        const FgPrim &p = prims.items[t];
        for (int k = 0; k < 3; ++k) {
            EXPECT_NE(p.keys[k], 0u) << t << " " << k;
            EXPECT_FLOAT_EQ(p.cam[3 * k], float(want[t].x[k])) << t << " " << k;
            EXPECT_FLOAT_EQ(p.cam[3 * k + 1], float(want[t].y[k])) << t << " " << k;
            EXPECT_FLOAT_EQ(p.cam[3 * k + 2], float(want[t].z)) << t << " " << k;
            EXPECT_FLOAT_EQ(p.h[k], float(PGXP_DEPTH_H)) << t << " " << k;
        }
        EXPECT_EQ(p.view_key, prims.items[0].view_key);
    }
    EXPECT_NE(prims.items[0].keys[0], prims.items[1].keys[0]);

    gl_renderer_set_frame_generation(0);
    gte_fg_source_set(0);
    gl_renderer_render_thread_stop();
    gl_renderer_shutdown();
    gpu_set_services(nullptr);
    SDL_DestroyWindow(window);
}

#endif

}  // namespace gl_frame_gen_guest_test
