// Post effects on the test display (Mesa llvmpipe under Xvfb) over a
// 1280x960 picture: bloom (real and generated frames), FXAA, high-quality
// FXAA, each per present; and the parse of the built-in bloom preset.
#include <SDL3/SDL.h>
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_gl_util.h"
#include "gl_internal.h"
#include "pfx_chain.h"

namespace {

// The eight stripe pairs of picture() are 160 pixels wide each, and 8 x 160 is exactly W; a
// different width needs new stripe numbers there.
constexpr int W = 1280, H = 960;
std::vector<u16> g_vram(1024 * 512);

// Window and context are shared by the post-effect benchmarks: once both exist, a later call
// returns at once, so settings made in one benchmark carry over into the next unless they are
// undone. A null result makes run() skip.
SDL_Window *up() {
    static SDL_Window *w = nullptr;
    if (w && s_ctx) return w;
    if (!w) {
        if (!SDL_Init(SDL_INIT_VIDEO)) return nullptr;
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
        w = SDL_CreateWindow("vexilcast post-effect bench", W, H, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!w) return nullptr;
    }
    GL_BACKEND.init(g_vram.data());
    GL_BACKEND.set_scale(4);
    QuietStdout quiet;
    if (!gl_renderer_init_context(w)) return nullptr;
    int ww = 0, wh = 0;
    SDL_GetWindowSizeInPixels(w, &ww, &wh);
    if (ww < W || wh < H) return nullptr;
    // A picture with edges and bright spots, and a bloom-class mask over
    // the whole surface so that every bloom pass draws.
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    // The stencil mask also limits clears, so all eight bits are opened first; otherwise the value
    // 2 might not reach every pixel.
    p_glStencilMask(0xFF);
    p_glClearStencil(2);
    p_glClear(GL_STENCIL_BUFFER_BIT);
    // The clear value is context state. Back at GL's default of 0, it cannot leak the 2 into a
    // later stencil clear.
    p_glClearStencil(0);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return w;
}

// Draws with scissored clears alone, so it needs no shader or vertex data. Stripe i is bright from
// x = 160i for 80 pixels and dark for the next 80; the last pair ends at 7 x 160 + 160 = 1280.
// Green falls from 0.8 at i = 0 to 0.1 at i = 7.
void picture() {
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    p_glEnable(GL_SCISSOR_TEST);
    for (int i = 0; i < 8; ++i) {
        p_glScissor(i * 160, 0, 80, H);
        p_glClearColor(0.9f, 0.8f - 0.1f * float(i), 0.2f, 1);
        p_glClear(GL_COLOR_BUFFER_BIT);
        p_glScissor(i * 160 + 80, 0, 80, H);
        p_glClearColor(0.1f, 0.1f, 0.2f, 1);
        p_glClear(GL_COLOR_BUFFER_BIT);
    }
    // Left on, the test would clip later drawing to the last dark stripe.
    p_glDisable(GL_SCISSOR_TEST);
}

// `real` goes to both leading arguments of the timed presents: 1 for a real frame, 0 for a
// generated one. The warm-up present is real in either case.
void run(benchmark::State &state, float bloom, int aa, int real) {
    if (!up()) return state.SkipWithError("no OpenGL display of 1280x960");
    gl_renderer_set_bloom(bloom);
    gl_renderer_set_post_aa(aa);
    picture();
    postfx_note_source(s_hr_fbo, s_hr_tex, 1024, 512, 0, 0, 320, 240);
    postfx_present(1, 1, 0, 0, W, H);  // builds the programs and targets
    // Waits for the warm-up work, so that the first timed iteration does not pay for it.
    p_glFinish();
    for (auto _ : state) {
        postfx_note_source(s_hr_fbo, s_hr_tex, 1024, 512, 0, 0, 320, 240);
        postfx_present(real, real, 0, 0, W, H);
        // GL only queues commands; without this wait the loop would time their submission and not
        // the drawing.
        p_glFinish();
    }
    // The context outlives this run, so both effects are switched off for the next benchmark.
    gl_renderer_set_bloom(0);
    gl_renderer_set_post_aa(0);
}

void BM_BloomPresent(benchmark::State &state) { run(state, 1.0f, 0, 1); }
void BM_BloomGeneratedFrame(benchmark::State &state) { run(state, 1.0f, 0, 0); }
void BM_FxaaPresent(benchmark::State &state) { run(state, 0.0f, 1, 1); }
void BM_FxaaHqPresent(benchmark::State &state) { run(state, 0.0f, 2, 1); }

// Needs no window or context. The chain is freed inside the loop, so the time covers parse and
// release together and memory does not grow with the iteration count.
void BM_ParseBloomPreset(benchmark::State &state) {
    PfxChain chain;
    char err[256];
    for (auto _ : state) {
        const int ok = pfx_chain_builtin("bloom", &chain, err, sizeof err);
        benchmark::DoNotOptimize(ok);
        pfx_chain_free(&chain);
    }
}

}  // namespace

// Wall time is used because llvmpipe rasterises on worker threads, whose work the main thread's
// CPU time would miss.
BENCHMARK(BM_BloomPresent)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BloomGeneratedFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FxaaPresent)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FxaaHqPresent)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParseBloomPreset)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
