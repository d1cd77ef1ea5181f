// Movie decoding on one core: macroblocks per second of a 320x240 picture
// from our own encoder, decoded at 24 and at 15 bits through the DMA word
// entry and drained as the DMA out side would. 640x480 at 30 frames per
// second needs 36,000 macroblocks per second.
#include <benchmark/benchmark.h>

#include <vector>

#include "mdec.h"
#include "mdec_test_encoder.h"

namespace {

constexpr int WIDTH = 320, HEIGHT = 240;
constexpr u32 MACROBLOCKS = (WIDTH / 16) * (HEIGHT / 16);

void BM_DecodeFrame(benchmark::State &state) {
    const u32 depth = u32(state.range(0));
    mdec_init();
    const std::vector<u32> tables = mdec_test_table_commands();
    mdec_dma_write_words(tables.data(), u32(tables.size()));
    const std::vector<u32> decode = mdec_test_decode_command(mdec_test_encode(mdec_test_picture(WIDTH, HEIGHT)), depth);
    std::vector<u32> out(MACROBLOCKS * (depth == 2 ? 768 : 512) / 4);
    u32 sink = 0;
    for (auto _ : state) {
        mdec_dma_write_words(decode.data(), u32(decode.size()));
        sink ^= mdec_dma_read_words(out.data(), u32(out.size()));
        sink ^= out[out.size() / 2];
    }
    benchmark::DoNotOptimize(sink);
    state.SetItemsProcessed(int64_t(state.iterations()) * MACROBLOCKS);
    state.SetLabel(depth == 2 ? "24-bit, items = macroblocks" : "15-bit, items = macroblocks");
}
BENCHMARK(BM_DecodeFrame)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
