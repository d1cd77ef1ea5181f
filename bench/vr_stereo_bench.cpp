// The stereo plug-in's desktop frame over the synthetic scene at 512 x 240:
// the frame-wait hook builds both eye views and runs the pair (each eye's
// draw replayed in a render transaction, captured, the pair published), in
// ms per frame against the 11.1 ms a 90 Hz headset leaves. On the test
// display (Mesa llvmpipe under Xvfb) a baseline only.
#include <SDL3/SDL.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include "bench_gl_util.h"
#include "vr_stereo_scene.h"

namespace {

using namespace vr_stereo_scene;

void BM_VrStereoDesktopFrame(benchmark::State &state) {
    SDL_Window *window = bench_gl_window();
    if (!window) return state.SkipWithError("no OpenGL display");
    Machine machine;
    int ok = 0;
    {
        QuietStdout quiet;
        ok = machine.set_up(window);
        setenv("PSX_VR_STEREO", "1", 1);
        start_plugin();
        unsetenv("PSX_VR_STEREO");
    }
    if (!ok) return state.SkipWithError("renderer set-up failed");
    single_player_world();
    double total_ms = 0;
    u64 frames = 0, failed = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        failed += run_frame() != 1;
        p_glFinish();
        total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        ++frames;
        g_calls.clear();
        g_culls.clear();
    }
    if (failed) state.SkipWithError("a stereo frame failed");
    state.counters["ms_per_frame"] = frames ? total_ms / double(frames) : 0;
    state.counters["xr_budget_ms"] = 11.1;
    QuietStdout quiet;
    machine.tear_down();
}
BENCHMARK(BM_VrStereoDesktopFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
