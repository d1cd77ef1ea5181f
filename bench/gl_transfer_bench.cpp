// Fills, copies, uploads, the VRAM comparison and the HD cache of the OpenGL
// renderer on the test display (Mesa llvmpipe under Xvfb): fill Mpixels/s
// and a whole-VRAM copy in ms at scales 1 and 4, words/s uploaded through
// the transfer slot with the flush, the comparison in ms, and one HD cache
// hit in ns.
#include <SDL3/SDL.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <vector>

#include "bench_gl_util.h"
#include "gl_internal.h"

namespace {

std::vector<u16> g_vram(1024 * 512);

// Gives each run a fresh context at the wanted scale and shuts it down afterwards, so nothing
// uploaded or cached passes from one benchmark to the next. `body` runs only once the context is
// up and need not check for it; on failure the run is marked as skipped.
template <class F>
void with_context(benchmark::State &state, int scale, F &&body) {
    SDL_Window *w = bench_gl_window();
    if (!w) return state.SkipWithError("no OpenGL display");
    GL_BACKEND.init(g_vram.data());
    GL_BACKEND.set_scale(scale);
    // Descriptor 1 is about to point at /dev/null. Text still buffered, such as earlier benchmark
    // results, must go out first or it would be lost.
    std::fflush(stdout);
    const int saved = ::dup(1), null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, 1);
    const int ok = gl_renderer_init_context(w);
    // Pushes the renderer's buffered messages into /dev/null before descriptor 1 is restored;
    // later they would land among the results.
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    ::close(null_fd);
    // Tested only after stdout is back, so a failure does not leave the process silent.
    if (!ok) return state.SkipWithError("context creation failed");
    // The corners are the last column and row of the 1024x512 VRAM, so drawing is open to all of
    // it.
    GL_BACKEND.set_draw_area(0, 0, 1023, 511);
    // Uploads pending from the start are done here, not in the first timed iteration.
    gl_renderer_flush_cpu_uploads();
    body();
    gl_renderer_shutdown();
}

void BM_Fill(benchmark::State &state) {
    with_context(state, int(state.range(0)), [&] {
        u16 colour = 0;
        for (auto _ : state) {
            // The mask keeps 15 bits, so the colour changes with each fill and starts again at 0
            // after 32,768 fills.
            GL_BACKEND.fill_rect(0, 0, 320, 240, colour++ & 0x7FFF);
            p_glFinish();
        }
        // Counts VRAM pixels, not scaled ones: 320 x 240 = 76,800 per fill at either scale. 1,000
        // fills in half a second give 153.6, although scale 4 covers 16 times the surface pixels.
        state.counters["Mpixels_per_s"] =
            benchmark::Counter(double(state.iterations()) * 320 * 240 / 1e6, benchmark::Counter::kIsRate);
    });
}

void BM_WholeVramCopy(benchmark::State &state) {
    with_context(state, int(state.range(0)), [&] {
        // The first copy grows the scratch to the whole surface.
        GL_BACKEND.copy_rect(0, 0, 0, 0, 1024, 512);
        // Completes that first copy before the clock starts.
        p_glFinish();
        for (auto _ : state) {
            GL_BACKEND.copy_rect(0, 0, 0, 0, 1024, 512);
            p_glFinish();
        }
    });
}

void BM_UploadThroughTheSlot(benchmark::State &state) {
    with_context(state, 1, [&] {
        std::vector<u16> words(256 * 256);
        // The fixed seed gives the same words in each run, which keeps results comparable.
        std::mt19937 rng(1);
        for (u16 &w : words) w = u16(rng());
        for (auto _ : state) {
            GL_BACKEND.vram_transfer_in(128, 128, 256, 256, words.data());
            // The flush belongs in the loop: without it an upload could stay pending and its cost
            // would be missing from the iteration.
            gl_renderer_flush_cpu_uploads();
            p_glFinish();
        }
        // 256 x 256 = 65,536 words per iteration, so 100 iterations in one second give about 6.55
        // million.
        state.counters["words_per_s"] =
            benchmark::Counter(double(state.iterations()) * double(words.size()), benchmark::Counter::kIsRate);
    });
}

// Nothing in the loop writes to VRAM, so each iteration compares the same contents.
void BM_VramDiff(benchmark::State &state) {
    with_context(state, 1, [&] {
        u32 count = 0;
        s32 box[4];
        for (auto _ : state) benchmark::DoNotOptimize(gl_renderer_vram_diff(&count, box, nullptr, nullptr));
    });
}

void BM_HdCacheHit(benchmark::State &state) {
    with_context(state, 1, [&] {
        // One white RGBA pixel serves as the image for all keys, hence the stride of 4 bytes. The
        // image only points at it, so it must outlive the calls below.
        const u32 pixel = 0xFFFFFFFF;
        GlHdTextureImage image{};
        image.rgba = reinterpret_cast<const u8 *>(&pixel);
        image.width = image.height = 1;
        image.stride = 4;
        for (u64 k = 0; k < 1000; ++k) {
            image.key[0] = k;
            image.key[1] = k * 7;
            hd_gl_texture_for(image);
        }
        // The key must match an entry of the loop above in both halves: k = 500 gives 500 and 500
        // x 7 = 3500. Any other pair would time a miss.
        image.key[0] = 500;
        image.key[1] = 3500;
        for (auto _ : state) benchmark::DoNotOptimize(hd_gl_texture_for(image));
    });
}

}  // namespace

BENCHMARK(BM_Fill)->ArgName("scale")->Arg(1)->Arg(4)->UseRealTime();
BENCHMARK(BM_WholeVramCopy)->ArgName("scale")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UploadThroughTheSlot)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VramDiff)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HdCacheHit)->Unit(benchmark::kNanosecond);
BENCHMARK_MAIN();
