// The OpenGL renderer on the test display (Mesa llvmpipe under Xvfb): context
// creation to the ready line at scale 1 and 4, shutdown, the build of the
// eight programs, the replay rate of the demo trace through the software
// table (the baseline for the GL drawing paths) and through the GL table,
// flat and Gouraud triangles per second with the draw calls they take, a
// fixed frame of textured and flat work in frames per second with the
// flushes it takes, the full-VRAM upload and the read-backs in ms, and a
// native-wide frame into a widescreen surface with its framebuffer switches.
#include <SDL3/SDL.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <vector>

#include "bench_gl_util.h"
#include "gl_internal.h"
#include "gl_trace.h"

namespace {

// Measures the renderer by replaying lists of named backend calls through the software or the GL
// table, or by calling renderer internals directly. The trace builders make the lists; the
// benchmarks bring up a context on the shared window, run the timed loop and shut the context down
// again. Counters of flushes and draw calls are differences of the renderer's running totals,
// taken around a replay. g_vram is the one buffer handed to every init and replay. GL only queues
// work, so a loop that has to include the drawing itself ends with p_glFinish.
std::vector<u16> g_vram(GL_VRAM_WORDS);

// Only set_scale and the context creation are timed. The shutdown runs with the clock stopped, and
// it is needed in each iteration so that the next one starts without a context.
void BM_GlContextToReady(benchmark::State &state) {
    SDL_Window *w = bench_gl_window();
    if (!w) return state.SkipWithError("no OpenGL display");
    GL_BACKEND.init(g_vram.data());
    for (auto _ : state) {
        GL_BACKEND.set_scale(int(state.range(0)));
        int ok = 0;
        {
            QuietStdout quiet;
            ok = gl_renderer_init_context(w);
        }
        state.PauseTiming();
        if (!ok) state.SkipWithError("context creation failed");
        gl_renderer_shutdown();
        state.ResumeTiming();
        if (!ok) break;
    }
}

// Mirror image of BM_GlContextToReady: the context is created with the clock stopped, so the
// result is the cost of gl_renderer_shutdown alone.
void BM_GlShutdown(benchmark::State &state) {
    SDL_Window *w = bench_gl_window();
    if (!w) return state.SkipWithError("no OpenGL display");
    GL_BACKEND.init(g_vram.data());
    GL_BACKEND.set_scale(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        {
            QuietStdout quiet;
            gl_renderer_init_context(w);
        }
        state.ResumeTiming();
        gl_renderer_shutdown();
    }
}

void BM_GlBuildEightPrograms(benchmark::State &state) {
    SDL_Window *w = bench_gl_window();
    if (!w) return state.SkipWithError("no OpenGL display");
    GL_BACKEND.init(g_vram.data());
    GL_BACKEND.set_scale(1);
    {
        QuietStdout quiet;
        if (!gl_renderer_init_context(w)) return state.SkipWithError("context creation failed");
    }
    for (auto _ : state) {
        for (int program = 0; program < GL_PROG_COUNT; ++program) {
            // The old handle has to be read before the build, since s_tex_prog may name the new
            // program afterwards. For the other indexes old is 0 and the delete is skipped.
            const GLuint old = program == GL_PROG_TEX ? s_tex_prog : 0;
            gl_build_program(program);
            if (old && p_glDeleteProgram) p_glDeleteProgram(old);
        }
        // Stays inside the timed loop, so that work the driver has put off is counted in the
        // iteration that caused it.
        p_glFinish();
    }
    gl_renderer_shutdown();
}

// Without VX_DEMO_ROM the trace stays empty, which the caller must treat as "nothing to measure".
// With it, the recording is made on the first call and shared by later ones; done is set whatever
// the recording gave, so an empty result is not tried again.
const GlTrace &demo_trace() {
    static GlTrace trace{"demo", {}};
#ifdef VX_DEMO_ROM
    static bool done = false;
    if (!done) {
        std::vector<u16> vram;
        gl_trace_record_rom(VX_DEMO_ROM, VX_DEMO_DISC, 80, &trace, &vram);
        done = true;
    }
#endif
    return trace;
}

void BM_ReplayDemoTrace(benchmark::State &state) {
    const GlTrace &trace = demo_trace();
    if (trace.calls.empty()) return state.SkipWithError("no demo trace");
    const bool gl = state.range(0) != 0;
    if (gl) {
        SDL_Window *w = bench_gl_window();
        if (!w) return state.SkipWithError("no OpenGL display");
        QuietStdout quiet;
        if (!gl_renderer_init_context(w)) return state.SkipWithError("context creation failed");
    }
    long primitives = 0;
    for (auto _ : state) primitives += gl_trace_replay(trace, gl ? GL_BACKEND : SW_BACKEND, g_vram.data());
    if (gl) gl_renderer_shutdown();
    // kIsRate divides the sum by the elapsed time: 50,000 primitives in 2 s are shown as 25,000.
    // The next counter is a plain mean per iteration.
    state.counters["primitives_per_s"] = benchmark::Counter(double(primitives), benchmark::Counter::kIsRate);
    state.counters["primitives_per_replay"] = double(primitives) / double(state.iterations());
}

// 10,000 triangles of unchanged state, flat or Gouraud, over a 320x240 area.
GlTrace triangle_trace(bool gouraud) {
    GlTrace t{"triangles", {}};
    // A fixed seed gives the same triangles in each run, so results can be compared. The random
    // calls inside the braced lists below are evaluated left to right, which keeps the sequence
    // independent of the compiler.
    std::mt19937 rng(9);
    t.calls.push_back({"set_draw_area", {0, 0, 319, 239}, {}});
    t.calls.push_back({"set_mask_bits", {0, 0}, {}});
    t.calls.push_back({"set_semi_transparency", {0, 0}, {}});
    for (int i = 0; i < 10000; ++i) {
        // x is at most 299 and y at most 219, so the corners at +20 reach 319 and 239 at the
        // furthest. The triangles therefore stay inside the draw area set above and none is
        // clipped by it.
        const double x = double(rng() % 300), y = double(rng() % 220);
        auto c = [&] { return double(rng() & 0x7FFF); };
        if (gouraud)
            t.calls.push_back({"draw_gouraud_triangle", {x, y, c(), x + 20, y, c(), x, y + 20, c()}, {}});
        else
            t.calls.push_back({"draw_flat_triangle", {x, y, x + 20, y, x, y + 20, c()}, {}});
    }
    return t;
}

// Args: backend (0 software, 1 GL), scale, shading (0 flat, 1 Gouraud).
void BM_Triangles(benchmark::State &state) {
    const bool gl = state.range(0) != 0;
    const int scale = int(state.range(1));
    const GlTrace trace = triangle_trace(state.range(2) != 0);
    if (gl) {
        SDL_Window *w = bench_gl_window();
        if (!w) return state.SkipWithError("no OpenGL display");
        GL_BACKEND.set_scale(scale);
        QuietStdout quiet;
        if (!gl_renderer_init_context(w)) return state.SkipWithError("context creation failed");
    }
    long triangles = 0;
    u64 draws = 0;
    for (auto _ : state) {
        // The total keeps growing over the whole process, so only the difference over one
        // iteration counts. It is read again after the flush, so draws issued by the flush belong
        // to this iteration.
        const u64 before = s_fb_draws;
        triangles += gl_trace_replay(trace, gl ? GL_BACKEND : SW_BACKEND, g_vram.data());
        if (gl) {
            gl_renderer_flush_cpu_uploads();
            p_glFinish();
        }
        draws += s_fb_draws - before;
    }
    if (gl) gl_renderer_shutdown();
    state.counters["triangles_per_s"] = benchmark::Counter(double(triangles), benchmark::Counter::kIsRate);
    // One replay holds 10,000 triangles, so the mean per iteration is already the figure per
    // 10,000: 15 draws over 5 iterations give 3.
    if (gl) state.counters["draws_per_10k"] = double(draws) / double(state.iterations());
}

// Textures of every depth with a palette, uploaded once before the frames.
GlTrace texture_setup() {
    GlTrace t{"textures", {}};
    std::mt19937 rng(11);
    auto words = [&](int n) {
        std::vector<u16> w(static_cast<std::size_t>(n));
        // The low bit keeps every word from being 0. The PlayStation GPU skips texels of value 0,
        // so without it some pixels would not be drawn.
        for (u16 &v : w) v = u16(rng() | 1);
        return w;
    };
    // The arguments are x, y, width and height, and the word count must equal width times height.
    // The three blocks join up from x 640 to 895, which is the 256 words that a 15-bit page
    // starting at 640 covers. The last upload is the 256-entry palette at (0, 500) that the draw
    // calls name.
    t.calls.push_back({"vram_transfer_in", {640, 0, 64, 256}, words(64 * 256)});
    t.calls.push_back({"vram_transfer_in", {704, 0, 64, 256}, words(64 * 256)});
    t.calls.push_back({"vram_transfer_in", {768, 0, 128, 256}, words(128 * 256)});
    t.calls.push_back({"vram_transfer_in", {0, 500, 256, 1}, words(256)});
    return t;
}

// One frame: 20 runs of 100 textured primitives (half sprites, half
// triangles, every tenth semi-transparent) each followed by 25 flat
// triangles, over a 320x240 area.
GlTrace textured_frame() {
    GlTrace t{"frame", {}};
    std::mt19937 rng(12);
    // Both ends are included: pick(8, 32) takes the remainder by 25 and gives 8 to 32. hi must not
    // be below lo.
    auto pick = [&](int lo, int hi) { return double(lo + int(rng() % u32(hi - lo + 1))); };
    // PlayStation page words: the low four bits give x in steps of 64, bits 7 and 8 the depth. So
    // 10 is x 640 at 15 bits, 11 is x 704 at 4 bits, and 12 is x 768 at 8 bits, matching the
    // uploads in texture_setup.
    const double pages[3] = {10 | (2 << 7), 11, 12 | (1 << 7)};
    t.calls.push_back({"set_draw_area", {0, 0, 319, 239}, {}});
    t.calls.push_back({"set_mask_bits", {0, 0}, {}});
    t.calls.push_back({"set_color_modulation", {128, 128, 128, 0}, {}});
    for (int run = 0; run < 20; ++run) {
        for (int i = 0; i < 100; ++i) {
            const bool semi = i % 10 == 9;
            // The state is sent only where it changes, twice in ten primitives: off at i 0, 10, 20
            // and on at i 9, 19, 29. Sending it for each primitive would add calls that are not
            // part of the intended load.
            if (semi || i % 10 == 0)
                t.calls.push_back({"set_semi_transparency", {semi ? 1.0 : 0.0, double(i % 4)}, {}});
            const double page = pages[rng() % 3];
            // Odd i are sprites, and since 9, 19, 29 and so on are odd, the semi-transparent
            // primitives are all sprites. Texture coordinates end at 200 + 32 at most, so they
            // stay below 256.
            if (i & 1) {
                t.calls.push_back(
                    {"draw_textured_rect",
                     {pick(0, 300), pick(0, 220), pick(8, 32), pick(8, 32), pick(0, 200), pick(0, 200), 0, 500, page},
                     {}});
            } else {
                const double x = pick(0, 280), y = pick(0, 200), u = pick(0, 200), v = pick(0, 200);
                t.calls.push_back({"draw_textured_triangle",
                                   {x, y, u, v, x + pick(8, 40), y + pick(0, 8), u + 30, v, x + pick(0, 8),
                                    y + pick(8, 40), u, v + 30, 0, 500, page},
                                   {}});
            }
        }
        // The run ends at i 99, which is semi-transparent, so blending must be switched off here
        // or the flat triangles would be blended too.
        t.calls.push_back({"set_semi_transparency", {0, 0}, {}});
        for (int i = 0; i < 25; ++i) {
            const double x = pick(0, 290), y = pick(0, 210);
            t.calls.push_back(
                {"draw_flat_triangle", {x, y, x + pick(4, 30), y, x, y + pick(4, 30), pick(0, 0x7FFF)}, {}});
        }
    }
    return t;
}

// Args: backend (0 software, 1 GL), scale.
void BM_TexturedFrame(benchmark::State &state) {
    const bool gl = state.range(0) != 0;
    const int scale = int(state.range(1));
    if (gl) {
        SDL_Window *w = bench_gl_window();
        if (!w) return state.SkipWithError("no OpenGL display");
        GL_BACKEND.set_scale(scale);
        QuietStdout quiet;
        if (!gl_renderer_init_context(w)) return state.SkipWithError("context creation failed");
    }
    const GpuRenderBackend &backend = gl ? GL_BACKEND : SW_BACKEND;
    // Has to follow the context creation, because the textures go through the same table as the
    // frames that use them. Both this and the first frame stay outside the timed loop.
    gl_trace_replay(texture_setup(), backend, g_vram.data());
    const GlTrace frame = textured_frame();
    // One frame first, so that the driver has compiled every program variant.
    gl_trace_replay(frame, backend, g_vram.data());
    if (gl) {
        gl_renderer_flush_cpu_uploads();
        p_glFinish();
    }
    u64 textured = 0, flat = 0;
    for (auto _ : state) {
        // Textured and flat work have separate totals. A frame holds 2,000 textured and 500 flat
        // primitives, so 100 textured flushes would mean 20 primitives in each on average.
        const u64 t0 = s_batch_total, f0 = s_fb_draws;
        gl_trace_replay(frame, backend, g_vram.data());
        if (gl) {
            gl_renderer_flush_cpu_uploads();
            p_glFinish();
        }
        textured += s_batch_total - t0;
        flat += s_fb_draws - f0;
    }
    if (gl) gl_renderer_shutdown();
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    if (gl) {
        state.counters["textured_flushes_per_frame"] = double(textured) / double(state.iterations());
        state.counters["flat_flushes_per_frame"] = double(flat) / double(state.iterations());
    }
}

// Takes a plain function pointer, so the lambdas passed in cannot capture anything and read their
// arguments from the state. range(0) must be the scale. When no context comes up, body is not run
// and the error is already set.
void with_context(benchmark::State &state, void (*body)(benchmark::State &)) {
    SDL_Window *w = bench_gl_window();
    if (!w) return state.SkipWithError("no OpenGL display");
    GL_BACKEND.init(g_vram.data());
    GL_BACKEND.set_scale(int(state.range(0)));
    {
        QuietStdout quiet;
        if (!gl_renderer_init_context(w)) return state.SkipWithError("context creation failed");
    }
    body(state);
    gl_renderer_shutdown();
}

void BM_FullVramUploadFlush(benchmark::State &state) {
    with_context(state, [](benchmark::State &st) {
        for (auto _ : st) {
            // The corners are inclusive, so this is the full 1024 x 512 area. It is marked again
            // in each iteration, so the flush does not depend on what the one before left pending.
            up_add(0, 0, 1023, 511);
            flush_cpu_upload();
            p_glFinish();
        }
    });
}

// Args: scale, area (0: 320x240, 1: all of VRAM).
void BM_ReadBack(benchmark::State &state) {
    with_context(state, [](benchmark::State &st) {
        const bool all = st.range(1) != 0;
        for (auto _ : st) {
            // Marks the area as changed on the GPU side without drawing anything, so ensure_cpu
            // has a read-back to do. The marks are renewed in each iteration; corners are
            // inclusive, so 319 and 239 mean 320x240.
            s_pack_dirty = {0, 0, all ? 1023 : 319, all ? 511 : 239, 1};
            s_cpu_dirty = s_pack_dirty;
            s_gpu_dirty = 1;
            ensure_cpu();
        }
    });
}

u64 g_fb_binds = 0;
PFNGLBINDFRAMEBUFFERPROC g_bind_inner = nullptr;
// Stands in for p_glBindFramebuffer, so it must keep the same signature and calling convention.
// g_bind_inner has to be set before the first call, as it is used without a check.
void APIENTRY counting_bind(GLenum target, GLuint framebuffer) {
    ++g_fb_binds;
    g_bind_inner(target, framebuffer);
}

// The native-wide trace as one frame: drawn, the draw queue replayed and the
// centre composed as a present does. Args: scale, fast composition.
void BM_NativeWideFrame(benchmark::State &state) {
    SDL_Window *w = bench_gl_window();
    if (!w) return state.SkipWithError("no OpenGL display");
    GL_BACKEND.set_scale(int(state.range(0)));
    {
        QuietStdout quiet;
        if (!gl_renderer_init_context(w)) return state.SkipWithError("context creation failed");
    }
    gl_renderer_set_wide_fast(int(state.range(1)));
    const GlTrace frame = gl_trace_wide_native();
    auto run = [&] {
        gl_trace_replay(frame, GL_BACKEND, g_vram.data());
        gl_break_batches(1);
        gl_hiw_queue_replay_tail();
        wide_blit_center(g_wide_cur, 0);
        p_glFinish();
    };
    // The first frame runs before the counter is hooked in, so its one-time work adds neither time
    // nor binds.
    run();
    // The real pointer must be saved before it is replaced; in the other order counting_bind would
    // call itself without end.
    g_bind_inner = p_glBindFramebuffer;
    p_glBindFramebuffer = counting_bind;
    // The library may call this function several times while it looks for an iteration count, and
    // the global survives between calls.
    g_fb_binds = 0;
    for (auto _ : state) run();
    p_glBindFramebuffer = g_bind_inner;
    state.counters["fb_switches_per_frame"] = double(g_fb_binds) / double(state.iterations());
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    // The setting outlives the context, so it is put back to 1 for whatever runs next.
    gl_renderer_set_wide_fast(1);
    gl_renderer_shutdown();
}

}  // namespace

// The order of Args must match the range indexes in the function: scale is range(0), fast is
// range(1). UseRealTime matters because llvmpipe draws on worker threads, whose work the main
// thread's CPU time would miss.
BENCHMARK(BM_NativeWideFrame)
    ->ArgNames({"scale", "fast"})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({2, 1})
    ->Args({2, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// A fixed count is set because the library would otherwise choose one from the timed part alone,
// and the untimed half of each iteration could make the run very long.
BENCHMARK(BM_GlContextToReady)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_GlShutdown)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_GlBuildEightPrograms)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReplayDemoTrace)->ArgName("gl")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Triangles)
    ->ArgNames({"gl", "scale", "gouraud"})
    ->Args({0, 1, 0})
    ->Args({0, 1, 1})
    ->Args({1, 1, 0})
    ->Args({1, 1, 1})
    ->Args({1, 4, 0})
    ->Args({1, 4, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_TexturedFrame)
    ->ArgNames({"gl", "scale"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({1, 2})
    ->Args({1, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FullVramUploadFlush)->ArgName("scale")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadBack)
    ->ArgNames({"scale", "all"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({4, 0})
    ->Args({4, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_MAIN();
