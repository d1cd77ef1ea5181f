// A self-check frame's sixteen digests at both RAM sizes (each frame of a
// window hashes RAM, VRAM and SPU RAM besides the small blocks), and building
// one screen colour table per kind.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench_machine_util.h"
#include "cdrom.h"
#include "color_lut.h"
#include "dma.h"
#include "gpu.h"
#include "mdec.h"
#include "memory.h"
#include "netplay_state_digest.h"
#include "psx_cycles.h"
#include "psx_interrupts.h"
#include "psx_memory.h"
#include "sio.h"
#include "spu.h"
#include "timers.h"

namespace {

CPUState s_cpu;

void machine(bool ram_8mb) { bench_machine_reset(&s_cpu, ram_8mb); }

// Argument: RAM in MiB.
void BM_FrameDigests(benchmark::State &state) {
    machine(state.range(0) == 8);
    u32 sink = 0;
    for (auto _ : state) {
        CPUState copy = s_cpu;
        copy.pc = 0;
        NetplayCoreDigestParts core;
        netplay_core_digest_parts(&copy, &core);
        NetplaySioDigestParts sio;
        netplay_sio_digest_parts(&sio);
        sink ^= core.core ^ netplay_av_digest() ^ netplay_aux_digest() ^ netplay_cdrom_digest() ^
                netplay_spad_digest() ^ netplay_dma_digest() ^ sio.regs ^ sio.pads ^ sio.card ^ sio.pacing;
    }
    benchmark::DoNotOptimize(sink);
    state.counters["ram_mib"] = double(memory_get_ram_bytes() >> 20);
    machine(false);
}

// Argument: the screen kind.
void BM_ColorTable(benchmark::State &state) {
    const ScreenProfile profile{int(state.range(0)), -1.0, 0};
    for (auto _ : state) {
        ColorLut *t = color_lut_create(&profile);
        benchmark::DoNotOptimize(t);
        color_lut_destroy(t);
    }
}

BENCHMARK(BM_FrameDigests)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColorTable)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
