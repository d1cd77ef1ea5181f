// PGXP depth on the test display (Mesa llvmpipe under Xvfb): a fixed frame of
// 2,000 precise textured triangles in objects of 50 at scales 1, 2 and 4,
// with depth off, on, and on with seam widening, in frames per second with
// the batch flushes it takes (one draw call each, two with depth); and one
// depth clear in microseconds.
#include <SDL3/SDL.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <vector>

#include "bench_gl_util.h"
#include "gl_internal.h"

namespace {

constexpr u16 PAGE15 = 10 | (2 << 7);

std::vector<u16> g_vram(1024 * 512);

struct Tri {
    s32 px[3], py[3];
    int x[3], y[3], u[3], v[3];
    float z[3];
};

std::vector<Tri> frame() {
    std::mt19937 rng(66);
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<Tri> tris(2000);
    for (Tri &t : tris) {
        const int x = pick(0, 300), y = pick(0, 220);
        const int dx[3] = {0, pick(4, 20), 0}, dy[3] = {0, 0, pick(4, 20)};
        for (int i = 0; i < 3; ++i) {
            t.px[i] = (x + dx[i]) * 65536 + pick(0, 65535);
            t.py[i] = (y + dy[i]) * 65536 + pick(0, 65535);
            t.x[i] = t.px[i] >> 16;
            t.y[i] = t.py[i] >> 16;
            t.u[i] = dx[i] / 2;
            t.v[i] = dy[i] / 2;
            t.z[i] = float(pick(1100, 4000));
        }
    }
    return tris;
}

void draw(const std::vector<Tri> &tris) {
    for (std::size_t n = 0; n < tris.size(); ++n) {
        const Tri &t = tris[n];
        if (n % 50 == 0) GL_BACKEND.set_draw_offset(0, 0);  // the next object
        GL_BACKEND.set_precise_triangle(1, t.px[0], t.py[0], t.px[1], t.py[1], t.px[2], t.py[2]);
        GL_BACKEND.set_depth_triangle(1, t.z[0], t.z[1], t.z[2]);
        GL_BACKEND.draw_textured_triangle(t.x[0], t.y[0], t.u[0], t.v[0], t.x[1], t.y[1], t.u[1], t.v[1], t.x[2],
                                          t.y[2], t.u[2], t.v[2], 0, 480, PAGE15);
    }
    gl_renderer_flush_cpu_uploads();
    p_glFinish();
}

bool up(benchmark::State &state, int scale) {
    SDL_Window *w = bench_gl_window();
    if (!w) {
        state.SkipWithError("no OpenGL display");
        return false;
    }
    GL_BACKEND.init(g_vram.data());
    GL_BACKEND.set_scale(scale);
    QuietStdout quiet;
    if (!gl_renderer_init_context(w)) {
        state.SkipWithError("context creation failed");
        return false;
    }
    GL_BACKEND.set_draw_area(0, 0, 1023, 511);
    GL_BACKEND.set_color_modulation(128, 128, 128, 1);
    std::vector<u16> texels(16 * 16, 0x3DEF);
    GL_BACKEND.vram_transfer_in(640, 0, 16, 16, texels.data());
    return true;
}

// Args: scale, mode (0 depth off, 1 depth on, 2 depth on with seams).
void BM_PreciseFrame(benchmark::State &state) {
    const int scale = int(state.range(0)), mode = int(state.range(1));
    if (!up(state, scale)) return;
    gl_renderer_set_pgxp_depth(mode >= 1);
    gl_renderer_set_pgxp_seam(mode == 2 ? 1 : 0);
    const std::vector<Tri> tris = frame();
    draw(tris);  // compiles every program variant first
    u64 draws = 0, seams = 0;
    for (auto _ : state) {
        const u64 t0 = s_batch_total, f0 = s_fb_draws, s0 = s_seam_tris;
        draw(tris);
        draws += (s_batch_total - t0) + (s_fb_draws - f0);
        seams += s_seam_tris - s0;
    }
    gl_renderer_set_pgxp_depth(0);
    gl_renderer_set_pgxp_seam(0);
    gl_renderer_shutdown();
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["batch_flushes_per_frame"] = double(draws) / double(state.iterations());
    state.counters["widened_per_frame"] = double(seams) / double(state.iterations());
}

// One clear of the depth buffer at the full drawing area, with the one
// small depth-tested triangle that asks for it.
void BM_DepthClear(benchmark::State &state) {
    if (!up(state, int(state.range(0)))) return;
    gl_renderer_set_pgxp_depth(1);
    const s32 p[6] = {10 << 16, 10 << 16, 12 << 16, 10 << 16, 10 << 16, 12 << 16};
    auto one = [&] {
        pgxp_depth_request_clear(1);
        GL_BACKEND.set_precise_triangle(1, p[0], p[1], p[2], p[3], p[4], p[5]);
        GL_BACKEND.set_depth_triangle(1, 2000, 2000, 2000);
        GL_BACKEND.draw_textured_triangle(10, 10, 0, 0, 12, 10, 2, 0, 10, 12, 0, 2, 0, 480, PAGE15);
        gl_renderer_flush_cpu_uploads();
        p_glFinish();
    };
    one();
    for (auto _ : state) one();
    gl_renderer_set_pgxp_depth(0);
    gl_renderer_shutdown();
}

}  // namespace

BENCHMARK(BM_PreciseFrame)
    ->ArgNames({"scale", "mode"})
    ->ArgsProduct({{1, 2, 4}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_DepthClear)->ArgName("scale")->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
