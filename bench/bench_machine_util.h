// The whole machine reset for the state benchmarks: a blank BIOS, every
// device initialised, the CPU reset and a pattern in RAM.
#pragma once

#include <cstdio>
#include <string>

#include "bench_temp_dir.h"
#include "cdrom.h"
#include "cpu_state.h"
#include "dma.h"
#include "gpu.h"
#include "mdec.h"
#include "memory.h"
#include "psx_cycles.h"
#include "psx_interrupts.h"
#include "psx_memory.h"
#include "sio.h"
#include "spu.h"
#include "timers.h"

inline void bench_machine_reset(CPUState *cpu, bool ram_8mb) {
    psx_mod_set_main_ram_8mb(ram_8mb ? 1 : 0);
    const std::string bios = bench_temp_path("machine_bios.bin").string();
    if (std::FILE *f = std::fopen(bios.c_str(), "wb")) {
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
    psx_cpu_reset(cpu);
    u8 *ram = memory_get_ram_ptr();
    for (u32 i = 0; i < memory_get_ram_bytes(); i += 4) ram[i] = u8(i * 2654435761u >> 24);
}
