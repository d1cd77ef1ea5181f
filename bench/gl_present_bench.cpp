// Presents on the test display (Mesa llvmpipe under Xvfb) in a 1280x960
// window: a VRAM present plus its swap at scale 1 and 4, a 320x240 CPU-frame
// present, and a present skipped as unchanged.
#include <SDL3/SDL.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "bench_gl_util.h"
#include "gl_internal.h"

namespace {

std::vector<u16> g_vram(1024 * 512);

// A window with the renderer up at `scale`; null without a display.
SDL_Window *up(int scale) {
    // The window is made once and kept; only the renderer is torn down and built again when
    // another scale is asked for.
    static SDL_Window *w = nullptr;
    static int current = 0;
    if (!w) {
        if (!SDL_Init(SDL_INIT_VIDEO)) return nullptr;
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        w = SDL_CreateWindow("vexilcast present bench", 1280, 960, SDL_WINDOW_OPENGL);
        if (!w) return nullptr;
    }
    // The library may call a benchmark several times to settle its iteration count; with the scale
    // unchanged, those calls reuse the context. Going from 1 to 4 shuts the renderer down first,
    // because the scale is set before the context is created.
    if (current == scale && s_ctx) return w;
    if (s_ctx) gl_renderer_shutdown();
    GL_BACKEND.init(g_vram.data());
    GL_BACKEND.set_scale(scale);
    int ok = 0;
    {
        QuietStdout quiet;
        ok = gl_renderer_init_context(w);
    }
    if (!ok) return nullptr;
    // With interval 0 a swap does not wait for the vertical blank, which would otherwise set the
    // measured time.
    gl_renderer_set_swap_interval(0);
    // Recorded only after success, so a failed attempt does not count as the current scale.
    current = scale;
    return w;
}

void BM_VramPresentAndSwap(benchmark::State &state) {
    if (!up(int(state.range(0)))) return state.SkipWithError("no OpenGL display");
    for (auto _ : state) {
        // The picture is the same in each iteration; without this call the present would be
        // skipped as unchanged, the very case BM_SkippedPresent measures.
        gl_renderer_invalidate_present();
        gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
        p_glFinish();
    }
}

// Runs at scale 1, so up() rebuilds the renderer if the scale 4 run came just before. The frame is
// filled once, outside the timed loop.
void BM_CpuFramePresent(benchmark::State &state) {
    if (!up(1)) return state.SkipWithError("no OpenGL display");
    std::vector<u32> frame(320 * 240, 0xFF336699u);
    for (auto _ : state) {
        gl_renderer_present(frame.data(), 320, 240, 1, 0, 0, GlMoviePosition{});
        p_glFinish();
    }
}

void BM_SkippedPresent(benchmark::State &state) {
    if (!up(1)) return state.SkipWithError("no OpenGL display");
    // This present puts the picture up, so that the identical ones in the loop have nothing new to
    // show. The swap count is read after it and therefore leaves it out.
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    const u64 swaps = gl_renderer_swap_count();
    for (auto _ : state) gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    // One swap in the loop is enough to change the count; the run then ends as an error instead of
    // reporting the time of real presents as that of skipped ones.
    if (gl_renderer_swap_count() != swaps) state.SkipWithError("an unchanged frame was presented");
}

}  // namespace

BENCHMARK(BM_VramPresentAndSwap)->ArgName("scale")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CpuFramePresent)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SkippedPresent)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
