// The Vulkan backend's drawing and coherence on lavapipe: an upload flush of
// 1, 16 and 64 rectangles (µs), a full read-back (ms; target under 16 at
// scale 1), primitives per second for each batch kind, flushes over 10,000
// unchanged triangles (target 1) and a frame of 2,000 textured (200 of them
// semi-transparent) and 500 flat primitives (target 60 per second at scale 1).
#include <SDL3/SDL.h>
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "bench_vk_util.h"
#include "vk_internal.h"

namespace {

using namespace vkr;

// Drives the Vulkan backend through its batch, flush and sync functions and times them from the
// CPU side. Each benchmark goes through bench_start, which brings the renderer up over VRAM filled
// with repeatable random words, and shuts it down after its loop. Passes that draw or upload end
// with a flush followed by a GPU sync, so the figures cover finished work and not just recorded
// commands.
constexpr u16 BENCH_PAGE15 = 12 | 2 << 7;

std::vector<u16> g_draw_vram(1024 * 512);

// Starts at `scale` with textures in VRAM; false (and the state skipped) when it cannot.
bool bench_start(benchmark::State &state, int scale) {
    SDL_Window *w = bench_vk_window();
    if (!w) {
        state.SkipWithError("no Vulkan display");
        return false;
    }
    // A fixed seed gives the same texels in every run, which keeps results comparable.
    std::mt19937 rng(3);
    for (u16 &word : g_draw_vram) word = u16(rng());
    if (!bench_vk_start(w, g_draw_vram.data(), scale)) {
        state.SkipWithError("start-up failed");
        return false;
    }
    // The bounds are inclusive. Positions drawn below stay under 600 and 440 and the largest
    // extents are 30 and 24, so primitives reach at most 629, 463 and are never clipped.
    VK_BACKEND.set_draw_area(0, 0, 639, 479);
    return true;
}

void BM_VkUploadFlush(benchmark::State &state) {
    if (!bench_start(state, 1)) return;
    const int rects = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        // Eight rectangles to a row, each 32 x 16 on a 64 x 32 pitch, so none touch: number 9
        // covers 64, 32 to 95, 47. Queueing them is not timed.
        for (int i = 0; i < rects; ++i) up_add((i % 8) * 64, (i / 8) * 32, (i % 8) * 64 + 31, (i / 8) * 32 + 15);
        state.ResumeTiming();
        flush_cpu_upload();
        vk_gpu_sync_internal();
    }
    vk_renderer_shutdown();
}

void BM_VkFullReadBack(benchmark::State &state) {
    if (!bench_start(state, int(state.range(0)))) return;
    for (auto _ : state) {
        // Nothing is drawn in this loop, so the dirty flag is raised by hand before each
        // read-back.
        s_gpu_dirty = 1;
        read_back_if_needed();
    }
    vk_renderer_shutdown();
}

// 1,000 primitives of one kind, flushed and waited for.
void BM_VkPrimitives(benchmark::State &state) {
    if (!bench_start(state, 1)) return;
    const int kind = int(state.range(0));
    // Seeded once outside the loop: positions differ from pass to pass, but the whole sequence
    // repeats from run to run.
    std::mt19937 rng(7);
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            const int x = int(rng() % 600), y = int(rng() % 440);
            switch (kind) {
                case 0: VK_BACKEND.draw_flat_triangle(x, y, x + 20, y, x, y + 20, u16(i)); break;
                case 1: VK_BACKEND.draw_flat_rect(x, y, 16, 16, u16(i)); break;
                case 2: VK_BACKEND.draw_line(x, y, x + 30, y + 9, u16(i)); break;
                case 3:
                    // BENCH_PAGE15 is 12 | 2 << 7 = 268: page column 12, at x 768, in 15-bit
                    // direct colour, which uses no palette, so the 0, 500 has no effect on the
                    // colours. The page lies to the right of the draw area, so drawing does not
                    // overwrite the texels it samples.
                    VK_BACKEND.draw_textured_triangle(x, y, 0, 0, x + 20, y, 20, 0, x, y + 20, 0, 20, 0, 500,
                                                      BENCH_PAGE15);
                    break;
                default: VK_BACKEND.draw_textured_rect(x, y, 16, 16, 0, 0, 0, 500, BENCH_PAGE15); break;
            }
        }
        // Both batches are flushed whatever the kind, so the loop need not know which one holds
        // the primitives.
        flush_tex_batch();
        flush_geometry();
        vk_gpu_sync_internal();
    }
    // The total over all passes, from which the library derives primitives per second.
    state.SetItemsProcessed(state.iterations() * 1000);
    vk_renderer_shutdown();
}

void BM_VkFlushesPerUnchangedTriangles(benchmark::State &state) {
    if (!bench_start(state, 1)) return;
    u32 flushes = 0;
    for (auto _ : state) {
        // Cleared every pass, so the counter read below belongs to one set of 10,000 triangles and
        // not to the running total.
        s_perf_cur = {};
        for (int i = 0; i < 10000; ++i) VK_BACKEND.draw_flat_triangle(10, 10, 30, 10, 10, 30, 0x1F);
        flush_geometry();
        vk_gpu_sync_internal();
        flushes = s_perf_cur.geo;
    }
    state.counters["flushes"] = flushes;
    vk_renderer_shutdown();
}

void BM_VkFrame(benchmark::State &state) {
    if (!bench_start(state, int(state.range(0)))) return;
    std::mt19937 rng(5);
    for (auto _ : state) {
        for (int i = 0; i < 2500; ++i) {
            const int x = int(rng() % 600), y = int(rng() % 440);
            if (i < 2000) {
                // Semi-transparent for 0, 10, 20 up to 1990, which is 200 of the 2,000. The state
                // turns on at 10 and off again at 11, so the batcher meets frequent changes,
                // unlike in the single-kind runs.
                VK_BACKEND.set_semi_transparency(i % 10 == 0, 1);
                VK_BACKEND.draw_textured_triangle(x, y, 0, 0, x + 24, y, 24, 0, x, y + 24, 0, 24, 0, 500, BENCH_PAGE15);
            } else {
                VK_BACKEND.set_semi_transparency(0, 0);
                VK_BACKEND.draw_flat_rect(x, y, 12, 12, u16(i));
            }
        }
        flush_tex_batch();
        flush_geometry();
        vk_gpu_sync_internal();
    }
    // A rate counter: the number of passes divided by the elapsed time, which is wall time here
    // because of UseRealTime.
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    vk_renderer_shutdown();
}

}  // namespace

// Wall time matters here: while this thread waits for the GPU it uses hardly any CPU time, and
// lavapipe renders on threads of its own.
BENCHMARK(BM_VkUploadFlush)->ArgName("rects")->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_VkFullReadBack)->ArgName("scale")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
// The range includes both ends, giving the five kinds of the switch; 4 falls to its default case.
BENCHMARK(BM_VkPrimitives)->ArgName("kind")->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VkFlushesPerUnchangedTriangles)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_VkFrame)->ArgName("scale")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
