// The demo's drawing, recorded once from the software run with its frame
// ends, replayed at scale 2 on the test display (Mesa llvmpipe): directly,
// through the render thread, and through the render thread with the present
// thread. Per frame: wall time and the emulation thread's time outside
// back-pressure waits; per 1,000 frames: presents skipped as stale and
// context hand-overs.
#include <SDL3/SDL.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "bench_demo_trace.h"
#include "bench_gl_util.h"
#include "cpu_state.h"
#include "demo_session.h"
#include "gl_internal.h"
#include "gl_trace.h"
#include "gpu.h"
#include "gpu_services.h"
#include "psx_ports.h"
#include "scheduler.h"
#include "session_boot.h"

namespace {

constexpr int FRAMES = 240;

using demo_trace::Frame;
using demo_trace::g_frames;

std::vector<u16> g_vram(GL_VRAM_WORDS);

void BM_DemoTraceAtScale2(benchmark::State &state) {
    const int mode = int(state.range(0));  // 0 direct, 1 render thread, 2 and present thread
    if (!demo_trace::record_demo(FRAMES)) return state.SkipWithError("demo did not run");
    SDL_Window *window = bench_gl_window();
    if (!window) return state.SkipWithError("no display");
    QuietStdout quiet;
    GpuServices services{};
    services.gl_backend_get = gl_backend_get;
    gpu_set_services(&services);
    gr_set_backend(GPU_RENDERER_OPENGL);
    if (s_ctx) gl_renderer_shutdown();
    GL_BACKEND.init(g_vram.data());
    GL_BACKEND.set_scale(2);
    if (!gl_renderer_init_context(window)) return state.SkipWithError("no OpenGL pipeline");
    gl_renderer_set_swap_interval(0);
    gl_renderer_set_present_thread(mode == 2, 3);
    if (mode && !gl_renderer_render_thread_start(2)) return state.SkipWithError("render thread refused");
    GpuRenderBackend table = *gl_backend_get();
    table.init = [](u16 *) {};  // each frame goes on from the last
    const u64 stale0 = s_rth_presents_stale.load();
    RtStats st0{};
    rt_get_stats(&st0);
    u64 frames = 0;
    double wall_s = 0, waits_s = 0;
    for (auto _ : state) {
        RtStats before{};
        rt_get_stats(&before);
        const auto t0 = std::chrono::steady_clock::now();
        for (const Frame &f : g_frames) {
            gl_trace_replay(f.calls, table, g_vram.data());
            gl_renderer_present_vram(f.x, f.y, f.w, f.h, 0, 0);
            gl_renderer_render_thread_frame_boundary();
        }
        rt_drain();
        const auto t1 = std::chrono::steady_clock::now();
        RtStats after{};
        rt_get_stats(&after);
        wall_s += std::chrono::duration<double>(t1 - t0).count();
        waits_s += double((after.frame_wait_ns - before.frame_wait_ns) + (after.space_wait_ns - before.space_wait_ns)) *
                   1e-9;
        frames += g_frames.size();
    }
    RtStats st1{};
    rt_get_stats(&st1);
    const double per_1000 = frames ? 1000.0 / double(frames) : 0;
    state.counters["wall_ms_per_frame"] = wall_s * 1e3 / double(frames);
    state.counters["emu_ms_per_frame"] = (wall_s - waits_s) * 1e3 / double(frames);
    state.counters["stale_per_1000"] = double(s_rth_presents_stale.load() - stale0) * per_1000;
    state.counters["acquires_per_1000"] = double(st1.acquires - st0.acquires) * per_1000;
    gl_renderer_render_thread_stop();
    gl_renderer_set_present_thread(0, 3);
    gl_renderer_shutdown();
    gr_set_backend(GPU_RENDERER_SOFTWARE);
    gpu_set_services(nullptr);
}

}  // namespace

BENCHMARK(BM_DemoTraceAtScale2)->Arg(0)->Arg(1)->Arg(2)->ArgNames({"mode"})->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_MAIN();
