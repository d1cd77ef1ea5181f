// The renderer's side of render transactions and frame blending on the test
// display (Mesa llvmpipe under Xvfb, a baseline only), all over 320 x 240 at
// scale 4 (a 1280 x 960 capture): ms per local-view begin and end, with a fill
// inside and with a journaled write outside; ms per mono pass begin and end
// with and without backup reuse; ms per blended present; the jitter of the
// present slots at a 240 Hz target; ms per stereo pair through the mods' pair
// driver (two eye transactions, their captures and the publication; shedding
// off) over 512 x 240 at scales 1, 2 and 4,
// with and without the baseline checkpoint and backup reuse of the second eye.
#include <SDL3/SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "bench_gl_util.h"
#include "gl_internal.h"
#include "cpu_state.h"
#include "host_time.h"
#include "memory.h"
#include "render_pass.h"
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
    gl_renderer_set_cpu_auth_dual(0);
    gl_renderer_shutdown();
    gl_set_services(nullptr);
}

// A context at scale 4 with blending at 60 presents/s over 30 guest frames/s
// (or `target`), flip-aware, and one real frame in its history.
bool blending_context(benchmark::State &state, const GlServices &sv, double target) {
    SDL_Window *w = bench_gl_window();
    if (!w) return state.SkipWithError("no OpenGL display"), false;
    gl_set_services(&sv);
    GL_BACKEND.init(g_vram.data());
    GL_BACKEND.set_scale(4);
    {
        QuietStdout quiet;
        if (!gl_renderer_init_context(w)) return state.SkipWithError("context creation failed"), false;
    }
    GL_BACKEND.set_draw_area(0, 0, 1023, 511);
    std::FILE *saved = stderr;
    stderr = std::fopen("/dev/null", "w");
    gl_renderer_set_interpolation(1, target, 0, 30, 0);
    gl_renderer_set_interpolation_source(1);
    std::fclose(stderr);
    stderr = saved;
    GL_BACKEND.fill_rect(0, 0, 320, 240, 0x001F);
    gl_renderer_flush_cpu_uploads();
    interp_capture(s_hr_fbo, 0, 0, 320, 240, 0, 0, 0, 0, 0, 1);
    GL_BACKEND.fill_rect(0, 0, 320, 240, 0x7C00);
    gl_renderer_flush_cpu_uploads();
    interp_capture(s_hr_fbo, 0, 0, 320, 240, 0, 0, 0, 0, 0, 1);
    return true;
}

void BM_BlendedPresent(benchmark::State &state) {
    const GlServices sv = journal_services();
    if (!blending_context(state, sv, 60)) return;
    float alpha = 0;
    for (auto _ : state) {
        interp_present_pair(s_interp_tex[gl_interp_history_index(0)], s_interp_tex[gl_interp_history_index(1)], alpha,
                            0);
        alpha = alpha > 0.9f ? 0 : alpha + 0.125f;
        p_glFinish();
    }
    gl_renderer_shutdown();
    gl_set_services(nullptr);
}

void BM_MonoPassBeginEnd(benchmark::State &state) {
    const GlServices sv = journal_services();
    if (!blending_context(state, sv, 60)) return;
    const int reuse = int(state.range(0));
    if (!gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0)) {
        PassBeginDiag diag{};
        gl_renderer_pass_begin_diag(&diag);
        return state.SkipWithError(diag.reason ? diag.reason : "begin refused");
    }
    gl_renderer_pass_end(0, 1);
    for (auto _ : state) {
        if (!gl_renderer_pass_begin(0, 0, 320, 240, 0, 1, reuse)) return state.SkipWithError("begin refused");
        GL_BACKEND.fill_rect(16, 16, 128, 128, 0x03E0);
        gl_renderer_pass_end(0, 1);
        p_glFinish();
    }
    gl_renderer_shutdown();
    gl_set_services(nullptr);
}

// The present slots of 30 guest frames at 240 presents/s: the spread of the
// gaps between presents around the 4.167 ms slot, in microseconds.
std::vector<u64> g_slot_marks;
void BM_SlotJitterAt240Hz(benchmark::State &state) {
    GlServices sv = journal_services();
    sv.latency_ring_mark = [](int point) {
        if (point == 2) g_slot_marks.push_back(psx_host_perf_counter());
    };
    if (!blending_context(state, sv, 240)) return;
    for (auto _ : state) {
        g_slot_marks.clear();
        for (int frame = 0; frame < 30; ++frame) {
            interp_capture(s_hr_fbo, 0, 0, 320, 240, 0, 0, 0, 0, 0, 1);
            interp_present_source_interval();
        }
    }
    const double slot = double(psx_host_perf_frequency()) / 240.0;
    double sum2 = 0, worst = 0;
    int n = 0;
    for (std::size_t i = 1; i < g_slot_marks.size(); ++i) {
        const double off = double(g_slot_marks[i] - g_slot_marks[i - 1]) - slot;
        sum2 += off * off;
        worst = std::max(worst, std::fabs(off));
        ++n;
    }
    const double us = 1e6 / double(psx_host_perf_frequency());
    if (n > 0) {
        state.counters["jitter_rms_us"] = std::sqrt(sum2 / n) * us;
        state.counters["jitter_max_us"] = worst * us;
    }
    gl_renderer_shutdown();
    gl_set_services(nullptr);
}

void BM_LocalViewBeginEnd(benchmark::State &state) { local_view(state, false); }
void BM_LocalViewWithAJournaledWrite(benchmark::State &state) { local_view(state, true); }

// The renderer's table with the stereo begin told never to reuse its backups.
RenderPassRenderer g_no_reuse{};

int eye_fill(CPUState *, void *, int eye) {
    GL_BACKEND.fill_rect(16 + 8 * eye, 16, 128, 128, 0x03E0);
    return 1;
}

// Args: internal scale, reuse (1: baseline checkpoint and backup reuse).
void BM_StereoPair(benchmark::State &state) {
    SDL_Window *w = bench_gl_window();
    if (!w) return state.SkipWithError("no OpenGL display");
    const int scale = int(state.range(0)), reuse = int(state.range(1));
    const GlServices sv = journal_services();
    gl_set_services(&sv);
    GL_BACKEND.init(g_vram.data());
    GL_BACKEND.set_scale(scale);
    {
        QuietStdout quiet;
        if (!gl_renderer_init_context(w)) return state.SkipWithError("context creation failed");
    }
    GL_BACKEND.set_draw_area(0, 0, 1023, 511);
    g_no_reuse = *gl_renderer_render_passes();
    g_no_reuse.stereo_begin = [](int, int x, int y, int w, int h, int) { return gl_renderer_stereo_begin(x, y, w, h, 0); };
    render_pass_set_renderer(reuse ? gl_renderer_render_passes() : &g_no_reuse);
    setenv("PSX_STEREO_BASELINE", reuse ? "1" : "0", 1);
    setenv("PSX_STEREO_SHED", "0", 1);
    render_pass_reset_session();
    static CPUState cpu;
    psx_cpu_reset(&cpu);
    const VAVEreRenderPass request{16, 1, 0, 0, 512, 240};
    const u64 reused = gl_renderer_pass_backups_reused();
    for (auto _ : state) {
        ++g_guest_store_count;  // the guest frame between two pairs
        if (!psx_mod_render_stereo(&cpu, &request, eye_fill, nullptr)) return state.SkipWithError("the pair failed");
        p_glFinish();
    }
    state.counters["reuses_per_pair"] =
        double(gl_renderer_pass_backups_reused() - reused) / double(std::max<u64>(1, state.iterations()));
    unsetenv("PSX_STEREO_BASELINE");
    unsetenv("PSX_STEREO_SHED");
    render_pass_set_renderer(nullptr);
    gl_renderer_shutdown();
    gl_set_services(nullptr);
}

}  // namespace

BENCHMARK(BM_StereoPair)->ArgsProduct({{1, 2, 4}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocalViewBeginEnd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocalViewWithAJournaledWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlendedPresent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MonoPassBeginEnd)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SlotJitterAt240Hz)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
