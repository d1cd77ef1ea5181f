// A whole machine for the savestate container's fuzz target and its seed: a
// blank BIOS, every device initialised, nothing attached to the host.
#pragma once

#include <cstdint>
#include <vector>

#include "boot_state_capture_jobs.h"
#include "cdrom.h"
#include "dma.h"
#include "fuzz_util.h"
#include "gpu.h"
#include "mdec.h"
#include "memory.h"
#include "psx_cycles.h"
#include "psx_interrupts.h"
#include "sio.h"
#include "spu.h"
#include "timers.h"

namespace fuzz {

inline constexpr u32 STATE_BIOS_SUM = 0x1234ABCDu;
inline constexpr u32 STATE_ENTRY = 0x80010000u;

inline CPUState &state_machine() {
    static CPUState cpu;
    static const bool ready = [] {
        const std::vector<uint8_t> rom(PSX_BIOS_BYTES, 0);
        memory_init(write_file("bios.bin", rom.data(), rom.size()).c_str());
        psx_cycles_reset_for_boot();
        dma_init();
        timers_init();
        interrupts_init();
        gpu_init();
        spu_init();
        cdrom_init(nullptr);
        sio_init();
        mdec_init();
        psx_cpu_reset(&cpu);
        cpu.pc = STATE_ENTRY;
        return true;
    }();
    (void)ready;
    return cpu;
}

}  // namespace fuzz
