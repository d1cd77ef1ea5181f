// Frame generation end to end: guest programs project triangles with RTPT;
// the GTE's source table, the GPU core and the render thread turn them into
// closed frame lists whose primitives carry the sources the core sent, and a
// camera pan shown for two vertical blanks a frame on a 120 Hz display gets
// its generated frames between the real ones.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cpu_state.h"
#include "fg_bar_shots.h"
#include "fg_scripted_clock.h"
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
#include "test_temp_dir.h"
#ifdef VX_GUEST_FG_PAN_ROM
#include "fg_pan.h"
#endif

namespace gl_frame_gen_guest_test {

#if defined(VX_GUEST_PGXP_DEPTH_ROM) || defined(VX_GUEST_FG_PAN_ROM)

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

// The GPU core's services as the host wires them for frame generation.
GpuServices frame_generation_services() {
    GpuServices services{};
    services.gl_backend_get = gl_backend_get;
    services.gl_renderer_frame_generation = gl_renderer_frame_generation;
    services.gl_renderer_fg_source = gl_renderer_fg_source;
    services.gte_fg_source_set = gte_fg_source_set;
    services.gte_fg_source_enabled = gte_fg_source_enabled;
    services.gte_fg_source_lookup = source_lookup;
    return services;
}

#endif

#ifdef VX_GUEST_PGXP_DEPTH_ROM

TEST(GlFrameGenGuest, ProjectedTrianglesCarryTheirSourcesIntoTheClosedList) {
    SDL_Window *window = gl_test_window();
    if (!window) GTEST_SKIP() << "no OpenGL display: " << SDL_GetError();
    unsetenv("PSX_GEOMETRY_CORRECTION");
    CPUState ctx;
    psx_set_core_hooks(nullptr);
    psx_clear_return_to_lobby();
    ASSERT_TRUE(psx_session_prepare(&ctx, VX_GUEST_PGXP_DEPTH_ROM));
    g_psx_hooks.debug_server_poll = end_when_done;
    GpuServices services = frame_generation_services();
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

#ifdef VX_GUEST_FG_PAN_ROM

// The pan's session: the host's part of each vertical blank is done here,
// with the render thread's clock moved by the test so that every tick runs at
// its due time and the thread is idle whenever the guest runs.
namespace pan {

using Clock = FgScriptedClock;
u64 g_vblanks = 0;
u64 host_frame() { return g_vblanks; }
// Frame f of the guest is shown from its flip on; the display starts at y 0.
int g_frame = -1, g_shown_y = 0, g_repeats = 0;
bool g_armed = false;
int g_shots = 0;  // 0 waiting, 1 written, -1 failed
std::string g_prefix;

void on_vblank() {
    ++g_vblanks;
    const u64 at = Clock::vblank(g_vblanks);
    Clock::ticks_before(at);
    Clock::now_ns() = at;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (info.disabled || info.width <= 0 || info.height <= 0) return;
    if (info.y != g_shown_y) {
        ++g_frame;
        g_shown_y = info.y;
        g_repeats = 0;
    } else {
        ++g_repeats;
    }
    // From frame 3's repeat on: frame 3 held, the three generated frames
    // towards frame 4 and frame 4 held.
    if (g_frame == 3 && g_repeats == 1) g_armed = true;
    gl_renderer_present_vram(info.x, info.y, info.width, info.height, 0, 0);
    rt_drain();
    gl_renderer_frame_gen_configure(120, 59.94);
    gl_renderer_render_thread_frame_boundary();
    rt_drain();
}

}  // namespace pan

TEST(GlFrameGenGuest, APanShownForTwoVblanksGetsThreeGeneratedFramesBetweenItsRealOnes) {
    SDL_Window *window = gl_test_window(3, 3, 320, 240);
    if (!window) GTEST_SKIP() << "no OpenGL display: " << SDL_GetError();
    unsetenv("PSX_GEOMETRY_CORRECTION");
    // The plan's size rests on measured GPU costs; forced, it is the slots.
    setenv("PSX_FRAME_GEN_FORCE", "1", 1);
    setenv("PSX_PRESENT_SHOT_BURST", "5", 1);
    GpuServices services = frame_generation_services();
    gpu_set_services(&services);
    GlServices gl{};
    gl.present_shot_take = [](char *path, std::size_t size) {
        if (!pan::g_armed || pan::g_shots) return false;
        std::snprintf(path, size, "%s", pan::g_prefix.c_str());
        return true;
    };
    gl.present_shot_write = gl_test_shot_write;
    gl.present_shot_done = [](bool ok) { pan::g_shots = ok ? 1 : -1; };
    gl_set_services(&gl);
    testing::internal::CaptureStdout();
    gr_set_backend(GPU_RENDERER_OPENGL);
    gpu_init();
    const int ok = gl_renderer_init_context(window);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(ok, 1);
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    rt_set_clock(FgScriptedClock::now);

    // Reprojection first: its frames cost most on a software rasteriser, and
    // the first run has the fewest series.
    for (int method : {1, 0}) {
        const std::filesystem::path dir = vx_test_process_dir("gl_fg_guest_pan_") / std::to_string(method);
        std::filesystem::create_directories(dir);
        pan::g_prefix = (dir / "shot").string();
        FgScriptedClock::now_ns() = FgScriptedClock::kStart;
        pan::g_vblanks = 0;
        pan::g_frame = -1;
        pan::g_shown_y = 0;
        pan::g_armed = false;
        pan::g_shots = 0;
        gl_shot_test_reset();
        gl_renderer_set_frame_generation_method(method);
        gl_renderer_set_frame_generation(1);
        gl_renderer_render_thread_frame_boundary();
        rt_drain();
        const u64 generated = s_fg_generated, real = s_fg_real_presents;

        CPUState ctx;
        psx_set_core_hooks(nullptr);
        psx_clear_return_to_lobby();
        ASSERT_TRUE(psx_session_prepare(&ctx, VX_GUEST_FG_PAN_ROM));
        g_psx_hooks.debug_server_poll = end_when_done;
        g_psx_hooks.host_frame_counter = pan::host_frame;
        PsxDevicePorts ports = g_psx_ports;
        gpu_fill_ports(&ports);
        psx_set_device_ports(&ports);
        gpu_set_vblank_callback(pan::on_vblank);
        psx_session_run(&ctx);
        gpu_set_vblank_callback(nullptr);
        psx_set_core_hooks(nullptr);
        ASSERT_EQ(result_word(GUEST_RESULT_STATUS), GUEST_RESULT_DONE);
        FgScriptedClock::ticks_before(~0ull);
        rt_drain();

        // Each flip from frame 3 on starts a series of three: frames 0 and 1
        // were drawn into buffers not shown before, so their lists are partial.
        EXPECT_EQ(s_fg_last_slots, 4) << method;
        EXPECT_GE(s_fg_generated - generated, 3u * (FG_PAN_FRAMES - 3)) << method;
        EXPECT_GE(s_fg_real_presents - real, u64(FG_PAN_FRAMES - 3)) << method;
        EXPECT_NEAR(double(s_fg_step_ns) * 1e-9, 1 / 120.0, 1e-6);
        ASSERT_EQ(pan::g_shots, 1) << "method " << method;
        const double first = fg_expect_bar_series(fg_shot_files(dir), 40, "method " + std::to_string(method));
        EXPECT_NEAR(first, (FG_PAN_BAR_X0 + FG_PAN_BAR_X1 - 1) / 2.0 + 3 * 40, 1) << "frame 3";
    }

    rt_set_clock(nullptr);
    unsetenv("PSX_FRAME_GEN_FORCE");
    unsetenv("PSX_PRESENT_SHOT_BURST");
    gl_renderer_set_frame_generation(0);
    gl_renderer_render_thread_stop();
    gl_renderer_shutdown();
    gl_set_services(nullptr);
    gl_shot_test_reset();
    gte_fg_source_set(0);
    gpu_set_services(nullptr);
    SDL_DestroyWindow(window);
}

#endif

}  // namespace gl_frame_gen_guest_test
