// One headset frame (begin with the eye views located, end with both eye
// images copied and a projection layer) through the real OpenXR loader
// against the scripted runtime, on llvmpipe: a baseline of our own overhead,
// not of any compositor.
#include <benchmark/benchmark.h>

#include <GL/gl.h>
#include <SDL3/SDL.h>

#include <cstdlib>

#include "psx_openxr.h"
#include "xr_testdouble.h"

namespace {

// The image copy itself is the renderer's and is measured there.
int touch_eye(int, u32 texture, int, int) {
    glBindTexture(GL_TEXTURE_2D, texture);
    glBindTexture(GL_TEXTURE_2D, 0);
    return 1;
}

void BM_OpenXrFrame(benchmark::State &state) {
    setenv("XR_RUNTIME_JSON", VX_XR_TESTDOUBLE_MANIFEST, 1);
    SDL_SetHint(SDL_HINT_VIDEO_FORCE_EGL, "0");
    if (!SDL_Init(SDL_INIT_VIDEO)) {
        state.SkipWithError("no video");
        return;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_Window *window = SDL_CreateWindow("openxr bench", 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!context) {
        state.SkipWithError("no OpenGL context");
        if (window) SDL_DestroyWindow(window);
        SDL_Quit();
        return;
    }
    xrtd_reset();
    xrtd_set_recommended_size(1024, 1024);
    psx_openxr_enable(1);
    psx_openxr_begin(512, 240, 1000);
    xrtd_push_state(XR_SESSION_STATE_READY);
    u64 frames = 0;
    for (auto _ : state) {
        if (psx_openxr_begin(512, 240, 1000)) {
            psx_openxr_end(1, touch_eye);
            ++frames;
        }
    }
    PsxOpenXrStats stats{};
    psx_openxr_stats(&stats);
    state.SetItemsProcessed(s64(frames));
    state.counters["submitted"] = double(stats.submitted);
    state.counters["failures"] = double(stats.failures);
    psx_openxr_shutdown();
    SDL_GL_DestroyContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
}
// Time per iteration is one begin plus one end.
BENCHMARK(BM_OpenXrFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
