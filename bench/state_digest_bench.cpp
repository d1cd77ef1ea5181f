// A self-check frame's sixteen digests at both RAM sizes (each frame of a
// window hashes RAM, VRAM and SPU RAM besides the small blocks), and building
// one screen colour table per kind.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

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

void machine(bool ram_8mb) {
    // The RAM size is chosen before memory_init, and the device resets follow once memory exists.
    psx_mod_set_main_ram_8mb(ram_8mb ? 1 : 0);
    // The process id in the name keeps two runs at the same time from writing or deleting each
    // other's image.
    const std::string bios = "/tmp/vx_digest_bench_bios_" + std::to_string(::getpid()) + ".bin";
    if (std::FILE *f = std::fopen(bios.c_str(), "wb")) {
        // Static storage starts as zeros and keeps the whole image off the stack.
        static u8 rom[PSX_BIOS_BYTES];
        std::fwrite(rom, 1, sizeof rom, f);
        std::fclose(f);
    }
    memory_init(bios.c_str());
    std::remove(bios.c_str());
    psx_cycles_reset_for_boot();
    dma_init();
    timers_init();
    interrupts_init();
    gpu_init();
    spu_init();
    cdrom_init(nullptr);
    sio_init();
    mdec_init();
    psx_cpu_reset(&s_cpu);
    u8 *ram = memory_get_ram_ptr();
    // Writes the first byte of each 32-bit word with the top byte of a wrapped product: i = 4
    // gives 0x78DDE6C4, so 0x78 is stored.
    for (u32 i = 0; i < memory_get_ram_bytes(); i += 4) ram[i] = u8(i * 2654435761u >> 24);
}

// Argument: RAM in MiB.
void BM_FrameDigests(benchmark::State &state) {
    machine(state.range(0) == 8);
    u32 sink = 0;
    for (auto _ : state) {
        // The digest is taken from a copy with pc set to 0, so s_cpu stays as machine left it for
        // the next iteration.
        CPUState copy = s_cpu;
        copy.pc = 0;
        NetplayCoreDigestParts core;
        netplay_core_digest_parts(&copy, &core);
        NetplaySioDigestParts sio;
        netplay_sio_digest_parts(&sio);
        // Folding the results into one value that DoNotOptimize uses below keeps the compiler from
        // dropping a digest call as unused.
        sink ^= core.core ^ netplay_av_digest() ^ netplay_aux_digest() ^ netplay_cdrom_digest() ^
                netplay_spad_digest() ^ netplay_dma_digest() ^ sio.regs ^ sio.pads ^ sio.card ^ sio.pacing;
    }
    benchmark::DoNotOptimize(sink);
    state.counters["ram_mib"] = double(memory_get_ram_bytes() >> 20);
    // Goes back to 2 MiB, since the RAM size is global and would otherwise carry over into
    // whatever runs next.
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
