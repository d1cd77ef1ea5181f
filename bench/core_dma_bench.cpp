// DMA throughput: words per second of a large block transfer into a device,
// and linked-list nodes per second walked in the CPU hold loop.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_util.h"
#include "dma.h"
#include "memory.h"
#include "psx_cycles.h"
#include "psx_interrupts.h"
#include "psx_memory.h"
#include "psx_ports.h"

namespace {

u32 g_sink = 0;
void sink_word(u32 word) { g_sink ^= word; }

void init_machine() {
    bench_load_blank_bios();
    PsxDevicePorts ports{};
    ports.gpu_write_gp0 = sink_word;
    ports.spu_dma_write = sink_word;
    psx_set_device_ports(&ports);
    interrupts_init();
    psx_cycles_reset_for_boot();
    dma_init();
    PsxTimedDevices devices{};
    dma_fill_timed_devices(&devices);
    psx_cycles_set_devices(&devices);
    dma_write(0x1F8010F0u, 0x0FFFFFFFu);
}

// A GPU block transfer of 0x80000 words (the largest allowed) from RAM.
void BM_GpuBlockTransfer(benchmark::State &state) {
    init_machine();
    constexpr u32 words = 0x10u * 0x8000u;
    for (auto _ : state) {
        dma_write(0x1F8010A0u, 0);
        dma_write(0x1F8010A4u, (0x10u << 16) | 0x8000u);
        dma_write(0x1F8010A8u, 0x01000201u);
        dma_write(0x1F8010A8u, 0);  // drop the delayed completion
    }
    benchmark::DoNotOptimize(g_sink);
    state.SetItemsProcessed(int64_t(state.iterations()) * words);
}
BENCHMARK(BM_GpuBlockTransfer)->Unit(benchmark::kMillisecond);

// An ordering table of 4,096 empty nodes walked in the hold loop.
void BM_LinkedListHold(benchmark::State &state) {
    init_machine();
    constexpr u32 nodes = 4096;
    dma_write(0x1F8010E0u, 0x4000u + 4u * (nodes - 1));
    dma_write(0x1F8010E4u, nodes);
    dma_write(0x1F8010E8u, 0x11000002u);
    for (auto _ : state) {
        dma_write(0x1F8010A0u, 0x4000u + 4u * (nodes - 1));
        dma_write(0x1F8010A8u, 0x01000401u);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * nodes);
}
BENCHMARK(BM_LinkedListHold)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
