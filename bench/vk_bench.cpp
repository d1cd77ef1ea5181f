// The Vulkan renderer on the test display (Mesa lavapipe under Xvfb, no
// validation layer): start-up to the ready line at scale 1 and 4, shutdown,
// and the build of every pipeline the cache holds, in ms.
#include <SDL3/SDL.h>
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_vk_util.h"
#include "vk_internal.h"

namespace {

std::vector<u16> g_vram(1024 * 512);

int start(SDL_Window *w, int scale) { return bench_vk_start(w, g_vram.data(), scale); }

// Start-up and shutdown in turn; only the named half is timed.
void start_and_stop(benchmark::State &state, bool time_start) {
    SDL_Window *w = bench_vk_window();
    if (!w) return state.SkipWithError("no Vulkan display");
    for (auto _ : state) {
        if (!time_start) state.PauseTiming();
        const int ok = start(w, int(state.range(0)));
        if (time_start) state.PauseTiming();
        else state.ResumeTiming();
        vk_renderer_shutdown();
        if (time_start) state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("start-up failed");
            break;
        }
    }
}

void BM_VkInitToReady(benchmark::State &state) { start_and_stop(state, true); }
void BM_VkShutdown(benchmark::State &state) { start_and_stop(state, false); }

void BM_VkAllPipelines(benchmark::State &state) {
    SDL_Window *w = bench_vk_window();
    if (!w) return state.SkipWithError("no Vulkan display");
    for (auto _ : state) {
        state.PauseTiming();
        const int ok = start(w, int(state.range(0)));
        state.ResumeTiming();
        int built = 0;
        for (int kind = 0; kind < 3; ++kind)
            for (int blend = 0; blend < 5; ++blend)
                for (int stencil = 0; stencil < 3; ++stencil)
                    for (int off = 0; off < 2; ++off) built += vkr::get_pipeline(kind, blend, stencil, off) ? 1 : 0;
        state.PauseTiming();
        vk_renderer_shutdown();
        state.ResumeTiming();
        state.counters["pipelines"] = built;
        if (!ok) {
            state.SkipWithError("start-up failed");
            break;
        }
    }
}

}  // namespace

BENCHMARK(BM_VkInitToReady)->ArgName("scale")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_VkShutdown)->ArgName("scale")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_VkAllPipelines)->ArgName("scale")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
