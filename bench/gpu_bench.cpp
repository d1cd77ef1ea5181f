// GP0 port throughput for VRAM uploads and fill rate of the software backend.
#include <benchmark/benchmark.h>

#include <vector>

#include "gpu.h"
#include "gpu_render.h"
#include "sw_renderer.h"

namespace {

// A stream of 64 x 64 uploads walking across VRAM, as texture loads arrive.
void BM_Gp0UploadStream(benchmark::State &state) {
    gpu_init();
    const int size = int(state.range(0));
    std::vector<u32> words;
    for (int tile = 0; tile < 16; ++tile) {
        const u32 x = u32(tile * size) & 0x3FF, y = u32(tile * size / 1024 * size) & 0x1FF;
        words.push_back(0xA0000000);
        words.push_back(y << 16 | x);
        words.push_back(u32(size) << 16 | u32(size));
        for (int i = 0; i < size * size / 2; ++i) words.push_back(u32(i) * 0x00010001u);
    }
    for (auto _ : state) {
        for (u32 w : words) {
            gpu_set_gp0_source(0xFFFFFFFFu);
            gpu_write_gp0(w);
        }
    }
    state.counters["words/s"] =
        benchmark::Counter(double(words.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Gp0UploadStream)->Arg(16)->Arg(64)->Arg(256);

void BM_VramFill(benchmark::State &state) {
    gpu_init();
    const int w = int(state.range(0)), h = int(state.range(1));
    int x = 0;
    for (auto _ : state) {
        gr_fill_rect(x, 0, w, h, 0x1234);
        x = (x + 16) & 0x3FF;
        benchmark::ClobberMemory();
    }
    state.counters["Mpixels/s"] =
        benchmark::Counter(double(w) * h * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VramFill)->Args({64, 64})->Args({320, 240})->Args({1024, 512});

}  // namespace

BENCHMARK_MAIN();
