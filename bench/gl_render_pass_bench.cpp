// The renderer's side of a render transaction on the test display (Mesa
// llvmpipe under Xvfb, a baseline only): ms per local-view begin and end over
// 320 x 240 at scale 4 (a 1280 x 960 capture), with a fill inside, and with
// a write outside the rectangle that the journal saves and rolls back.
#include <SDL3/SDL.h>
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_gl_util.h"
#include "gl_internal.h"
#include "render_pass_plan.h"

namespace {

std::vector<u16> g_vram(1024 * 512);
GlServices journal_services() {
    GlServices sv{};
    gl_renderer_pass_journal_services(&sv);
    return sv;
}

void local_view(benchmark::State &state, bool outside) {
    SDL_Window *w = bench_gl_window();
    if (!w) return state.SkipWithError("no OpenGL display");
    const GlServices sv = journal_services();
    gl_set_services(&sv);
    GL_BACKEND.init(g_vram.data());
    GL_BACKEND.set_scale(4);
    int ok = 0;
    {
        QuietStdout quiet;
        ok = gl_renderer_init_context(w);
    }
    if (!ok) return state.SkipWithError("context creation failed");
    GL_BACKEND.set_draw_area(0, 0, 1023, 511);
    gl_renderer_set_cpu_auth_dual(1);
    u16 colour = 0;
    for (auto _ : state) {
        if (!gl_renderer_local_view_begin(0, 0, 320, 240)) return state.SkipWithError("begin refused");
        GL_BACKEND.fill_rect(16, 16, 128, 128, colour++ & 0x7FFF);
        if (outside) GL_BACKEND.fill_rect(512, 256, 64, 64, colour);
        gl_renderer_local_view_end(0);
        p_glFinish();
    }
    gl_renderer_shutdown();
    gl_set_services(nullptr);
}

void BM_LocalViewBeginEnd(benchmark::State &state) { local_view(state, false); }
void BM_LocalViewWithAJournaledWrite(benchmark::State &state) { local_view(state, true); }

}  // namespace

BENCHMARK(BM_LocalViewBeginEnd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocalViewWithAJournaledWrite)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
