// Dynamic resolution and the internal scale on the test display (Mesa
// llvmpipe): level changes 4 -> 2 and 2 -> 4 with their phases (timed with
// glFinish between phases), and the demo's drawing, recorded once from the
// software run, replayed at scale 1 and 4 with the full surface and at 8
// with the high-resolution window (its tile memory in MiB).
#include <SDL3/SDL.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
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

// Replays recorded frames through the GL table and measures either the drawing or a change of
// internal scale. record_demo fills g_frames, context_at installs the services and brings up a
// context, replay_all draws and presents the frames, and context_end puts the software backend
// back. Settings read from the environment must be in place before context_at.
constexpr int FRAMES = 120;

using demo_trace::Frame;
using demo_trace::g_frames;

std::vector<u16> g_vram(GL_VRAM_WORDS);
// gpu_set_services is given its address, so it must outlive the context; context_end withdraws it.
GpuServices g_services{};

bool context_at(int scale) {
    g_services = GpuServices{};
    g_services.gl_backend_get = gl_backend_get;
    gpu_set_services(&g_services);
    gr_set_backend(GPU_RENDERER_OPENGL);
    // A context left over from an earlier run is closed first, so the new scale applies to a fresh
    // one.
    if (s_ctx) gl_renderer_shutdown();
    GL_BACKEND.init(g_vram.data());
    GL_BACKEND.set_scale(scale);
    SDL_Window *window = bench_gl_window();
    if (!window || !gl_renderer_init_context(window)) return false;
    // Without this, presenting could wait for the display and the times would show its refresh
    // rate.
    gl_renderer_set_swap_interval(0);
    return true;
}

void context_end() {
    gl_renderer_shutdown();
    gl_renderer_set_dynamic_resolution(0);
    gr_set_backend(GPU_RENDERER_SOFTWARE);
    gpu_set_services(nullptr);
}

void replay_all() {
    GpuRenderBackend table = *gl_backend_get();
    // Works on a copy of the table whose init does nothing, so replaying a frame cannot reset the
    // renderer and later frames build on what earlier ones drew.
    table.init = [](u16 *) {};
    for (const Frame &f : g_frames) {
        gl_trace_replay(f.calls, table, g_vram.data());
        gl_renderer_present_vram(f.x, f.y, f.w, f.h, 0, 0);
    }
}

void BM_DemoTraceFrame(benchmark::State &state) {
    const int scale = int(state.range(0)), window = int(state.range(1));
    if (!demo_trace::record_demo(FRAMES)) return state.SkipWithError("demo did not run");
    QuietStdout quiet;
    // The variable is set only while the context is built, then removed and read again, so it does
    // not leak into the next benchmark.
    setenv("PSX_GL_HIRES_WINDOW", window ? "1" : "0", 1);
    gl_env_reload();
    const bool up = context_at(scale);
    unsetenv("PSX_GL_HIRES_WINDOW");
    gl_env_reload();
    // Checks which pipeline really came up, otherwise the figures could be reported under the
    // wrong arguments.
    if (!up || s_hiw != window) return state.SkipWithError("no OpenGL pipeline of that kind");
    u64 frames = 0;
    double wall_s = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        replay_all();
        p_glFinish();
        wall_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        frames += g_frames.size();
    }
    state.counters["ms_per_frame"] = wall_s * 1e3 / double(frames);
    state.counters["surface_mib"] = double(s_hr_alloc) * s_hr_alloc * 4;
    double tiles = 0;
    // A tile 64 wide at scale 8 counts 64 x 64 x 4096 bytes, which is 16 MiB.
    for (int i = 0; i < s_hiw_tiles; ++i) tiles += double(s_hiw_t[i].x1 - s_hiw_t[i].x0) * scale * scale * 4096;
    state.counters["tile_mib"] = tiles / double(1 << 20);
    context_end();
}

void BM_LevelChange(benchmark::State &state) {
    const int from = int(state.range(0)), to = int(state.range(1));
    if (!demo_trace::record_demo(FRAMES)) return state.SkipWithError("demo did not run");
    QuietStdout quiet;
    setenv("PSX_DYNRES_TIMING", "1", 1);
    gl_renderer_set_dynamic_resolution(1);
    if (!context_at(4)) return state.SkipWithError("no OpenGL pipeline");
    // Fills the surface first, so that the level changes have drawn content to carry over.
    replay_all();
    double total = 0, prep = 0, seed = 0, rects = 0, wide = 0;
    u64 n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        gl_renderer_step_internal_scale_now(from);
        // Waits for the untimed step back to the starting level, so its GPU work does not spill
        // into the timed step.
        p_glFinish();
        state.ResumeTiming();
        gl_renderer_step_internal_scale_now(to);
        GlDynresStats st{};
        // Must be read straight after the step, since the fields describe the last change only.
        gl_renderer_dynres_stats(&st);
        total += st.last_total_ms, prep += st.last_prep_ms, seed += st.last_seed_ms;
        rects += st.last_rects_ms, wide += st.last_wide_ms;
        ++n;
    }
    state.counters["total_ms"] = total / double(n);
    state.counters["drain_ms"] = prep / double(n);
    state.counters["copy_seed_ms"] = seed / double(n);
    state.counters["rects_ms"] = rects / double(n);
    state.counters["wide_ms"] = wide / double(n);
    unsetenv("PSX_DYNRES_TIMING");
    context_end();
}

}  // namespace

// One iteration is enough here because it replays the whole recording.
BENCHMARK(BM_DemoTraceFrame)->Args({1, 0})->Args({4, 0})->Args({8, 1})->ArgNames({"scale", "window"})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LevelChange)->Args({4, 2})->Args({2, 4})->ArgNames({"from", "to"})->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_MAIN();
