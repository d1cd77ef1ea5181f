// Interpreted guest instructions per second: three small kernels on the bare
// executor, and a whole boot of a test ROM through the dispatcher, the
// dirty-RAM dispatch, the interpreter and the cycle model. Items per second
// are guest instructions per second; the difference is the dispatch path.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "bench_interp_util.h"
#include "bench_util.h"
#include "cpu_state.h"
#include "dirty_ram.h"
#include "dirty_ram_interp.h"
#include "memory.h"
#include "psx_cycles.h"
#include "psx_interrupts.h"
#include "psx_ports.h"
#include "scheduler.h"
#include "session_boot.h"
#include "widescreen.h"

#include "guest_abi.h"

#include "mips_asm.h"

namespace {

constexpr u32 CODE = 0x80100000u;
constexpr u32 DATA = 0x80180000u;

using namespace mips;

void init_machine(CPUState *ctx, const std::vector<u32> &code) { bench_interp_load(ctx, code, CODE); }

// Every kernel loops forever; the benchmark runs a fixed instruction count per iteration.
void run_kernel(benchmark::State &state, const std::vector<u32> &code) {
    CPUState ctx;
    init_machine(&ctx, code);
    ctx.gpr[16] = DATA;
    u32 pc = CODE;
    constexpr int kBatch = 1 << 16;
    for (auto _ : state) bench_interp_steps(&ctx, &pc, kBatch);
    if (g_unsupported_seen) state.SkipWithError(g_unsupported_reason);
    benchmark::DoNotOptimize(ctx.gpr[2]);
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_InterpAluLoop(benchmark::State &state) {
    run_kernel(state, {
        addiu(2, 2, 1), xor_(3, 3, 2), sll(4, 2, 3), addu(5, 4, 3), srl(6, 5, 2), or_(7, 6, 2),
        andi(8, 7, 0xFF), sltu(9, 8, 2), addu(10, 10, 9), lui(11, 0x1234), ori(11, 11, 0x5678), xor_(12, 11, 10),
        addiu(13, 12, -7), addu(14, 13, 2), beq(0, 0, -15), addiu(15, 14, 3),
    });
}

void BM_InterpLoadStoreLoop(benchmark::State &state) {
    run_kernel(state, {
        lw(2, 0, 16), lw(3, 4, 16), addu(4, 2, 3), sw(4, 8, 16), lhu(5, 2, 16), addiu(5, 5, 1), sb(5, 12, 16),
        lw(6, 8, 16), addiu(16, 16, 16), andi(7, 16, 0xFFF0), lui(8, 0x8018), or_(16, 8, 7), sw(6, 0, 16),
        beq(0, 0, -14), addiu(9, 9, 1),
    });
}

void BM_InterpBranchLoop(benchmark::State &state) {
    run_kernel(state, {
        addiu(2, 2, 1),          // 0
        andi(3, 2, 1),           // 1
        beq(3, 0, 2),            // 2 -> 5 when even
        0,                       // 3 (slot)
        addiu(4, 4, 1),          // 4
        andi(5, 2, 2),           // 5
        bne(5, 0, 2),            // 6 -> 9
        addiu(6, 6, 1),          // 7 (slot)
        addiu(7, 7, 1),          // 8
        bgez(2, 2),              // 9 -> 12 (always)
        addiu(8, 8, 1),          // 10 (slot)
        addiu(9, 9, 1),          // 11 skipped
        blez(2, 2),              // 12 never
        addiu(10, 10, 1),        // 13 (slot)
        beq(0, 0, -15),          // 14 -> 0
        addiu(11, 11, 1),        // 15 (slot)
    });
}

const std::vector<u32> &cull_kernel() {
    static const std::vector<u32> code = {
        addiu(2, 2, 1), slti(3, 2, 320), sltiu(4, 2, 241), lui(5, 0xFF60), bltz(2, 2), and_(6, 2, 5),
        addiu(7, 0, 160), slti(8, 2, 0), sltu(9, 2, 5), slt(10, 2, 5), lw(11, 0, 16), subu(12, 0, 2),
        addiu(13, 2, 20), beq(0, 0, -14), sltiu(14, 2, 320), nop(),
    };
    return code;
}

// The cull kernel with every site table empty (0, the interpreter's common
// case) or full: 256 sites per list, the kernel's own words among them (1) or
// all elsewhere (2, what an instruction that is no site pays for the tables).
void BM_InterpCullSites(benchmark::State &state) {
    const bool full = state.range(0) != 0;
    std::vector<u32> sites(256), words(256), results(256, 0);
    for (u32 i = 0; i < 256; ++i) sites[i] = CODE + 0x10000u + 4 * i;
    for (u32 i = 0; state.range(0) == 1 && i < cull_kernel().size(); ++i) {
        sites[i] = CODE + 4 * i;
        words[i] = cull_kernel()[i];
    }
    const u32 *list = full ? sites.data() : nullptr;
    const int n = full ? 256 : 0;
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_explicit_cull_sites(list, n, list, n, list, n);
    gpu_ws_set_branch_cull_sites(list, n, list, n, list, n);
    gpu_ws_set_cull_screen_x_sites(list, n);
    gpu_ws_set_depth_cull_sites(list, n);
    gpu_ws_set_xclip_load_sites(list, n);
    gpu_ws_set_negsub_cull_sites(list, n);
    gpu_ws_set_cull_keep_sites(list, full ? words.data() : nullptr, results.data(), n);
    gpu_ws_set_signed_x_bound_sites(list, full ? words.data() : nullptr, full ? 64 : 0);
    run_kernel(state, cull_kernel());
    gpu_ws_set_explicit_cull_sites(nullptr, 0, nullptr, 0, nullptr, 0);
    gpu_ws_set_branch_cull_sites(nullptr, 0, nullptr, 0, nullptr, 0);
    gpu_ws_set_cull_screen_x_sites(nullptr, 0);
    gpu_ws_set_depth_cull_sites(nullptr, 0);
    gpu_ws_set_xclip_load_sites(nullptr, 0);
    gpu_ws_set_negsub_cull_sites(nullptr, 0);
    gpu_ws_set_cull_keep_sites(nullptr, nullptr, nullptr, 0);
    gpu_ws_set_signed_x_bound_sites(nullptr, nullptr, 0);
    gpu_ws_configure(4, 3, 0, 0, 0);
}
BENCHMARK(BM_InterpCullSites)->Arg(0)->Arg(1)->Arg(2)->ArgName("full");

#ifdef VX_GUEST_BENCH_LOOP_ROM
void end_when_done() {
    u32 status;
    std::memcpy(&status, memory_get_ram_ptr() + (GUEST_RESULT_ADDR & 0x1FFFFF), 4);
    if (status == GUEST_RESULT_DONE) psx_request_return_to_lobby();
}

// Reset vector to result block: ROM copy loop, then 2,000,000 rounds of the
// loop, which lies in the game's text (outside_text:0) or, with the text
// configured above it, outside it as overlay code is (outside_text:1).
void BM_BootToResult(benchmark::State &state) {
    u64 instructions = 0;
    for (auto _ : state) {
        CPUState ctx;
        psx_set_core_hooks(nullptr);
        psx_clear_return_to_lobby();
        g_text_image_lo = state.range(0) ? 0x20000u : 0x10000u;
        if (!psx_session_prepare(&ctx, VX_GUEST_BENCH_LOOP_ROM)) {
            state.SkipWithError("cannot boot the test ROM");
            return;
        }
        g_psx_hooks.debug_server_poll = end_when_done;
        const u64 before = g_dirty_ram_insns_run;
        psx_session_run(&ctx);
        instructions += g_dirty_ram_insns_run - before;
    }
    g_text_image_lo = 0x10000u;
    state.SetItemsProcessed(s64(instructions));
}
BENCHMARK(BM_BootToResult)->Arg(0)->Arg(1)->ArgName("outside_text")->Unit(benchmark::kMillisecond);

// Session start up to the first guest instruction: BIOS image, machine reset,
// devices and the interpreter's tables.
void BM_SessionPrepare(benchmark::State &state) {
    for (auto _ : state) {
        CPUState ctx;
        psx_set_core_hooks(nullptr);
        if (!psx_session_prepare(&ctx, VX_GUEST_BENCH_LOOP_ROM)) {
            state.SkipWithError("cannot boot the test ROM");
            return;
        }
        benchmark::DoNotOptimize(ctx.pc);
    }
}
BENCHMARK(BM_SessionPrepare)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK(BM_InterpAluLoop);
BENCHMARK(BM_InterpLoadStoreLoop);
BENCHMARK(BM_InterpBranchLoop);
BENCHMARK_MAIN();
