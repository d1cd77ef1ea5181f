// A small looping kernel on the bare interpreter, shared by the benchmarks
// that time guest instructions.
#pragma once

#include <cstring>
#include <vector>

#include "bench_util.h"
#include "cpu_state.h"
#include "dirty_ram_interp.h"
#include "memory.h"
#include "psx_cycles.h"
#include "psx_interrupts.h"

// A blank BIOS, a reset machine and the kernel's words at code.
inline void bench_interp_load(CPUState *ctx, const std::vector<u32> &code, u32 address) {
    bench_load_blank_bios();
    psx_cycles_reset_for_boot();
    psx_cpu_reset(ctx);
    ctx->cop0[PSX_COP0_SR] = 0;
    interrupts_init();
    dirty_ram_interp_reset_for_boot();
    std::memcpy(memory_get_ram_ptr() + (address & 0x1FFFFF), code.data(), code.size() * 4);
}

// Runs count instructions from *pc on; the kernels loop forever.
inline void bench_interp_steps(CPUState *ctx, u32 *pc, int count) {
    for (int i = 0; i < count; ++i) {
        u32 next;
        const int left = exec_one_fetched(ctx, *pc, fetch_word(*pc), &next);
        *pc = left ? ctx->pc : next;
    }
}
