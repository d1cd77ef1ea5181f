// Cost of precise geometry per interpreted instruction: ALU and load/store
// kernels with no hooks, with precise geometry attached but off, active, and
// active in CPU mode. Items per second are guest instructions per second.
// Before the kernels it prints the resident memory the first enable adds.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench_util.h"
#include "cpu_state.h"
#include "dirty_ram_interp.h"
#include "memory.h"
#include "pgxp.h"
#include "psx_cycles.h"
#include "psx_interrupts.h"
#include "mips_asm.h"
#include "psx_ports.h"

namespace {

constexpr u32 CODE = 0x80100000u;
constexpr u32 DATA = 0x80180000u;

using namespace mips;

double resident_mib() {
    long pages = 0, resident = 0;
    std::FILE *f = std::fopen("/proc/self/statm", "r");
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void init_machine(CPUState *ctx, const std::vector<u32> &code) {
    bench_load_blank_bios();
    psx_cycles_reset_for_boot();
    psx_cpu_reset(ctx);
    ctx->cop0[PSX_COP0_SR] = 0;
    interrupts_init();
    dirty_ram_interp_reset_for_boot();
    std::memcpy(memory_get_ram_ptr() + (CODE & 0x1FFFFF), code.data(), code.size() * 4);
}

// range(0): 0 no hooks, 1 attached but off, 2 active, 3 active in CPU mode.
void run_kernel(benchmark::State &state, const std::vector<u32> &code) {
    const int mode = int(state.range(0));
    psx_set_core_hooks(nullptr);
    if (mode >= 1) pgxp_attach_hooks();
    pgxp_set_cpu_mode(mode == 3);
    pgxp_set_enabled(mode >= 2);
    CPUState ctx;
    init_machine(&ctx, code);
    ctx.gpr[16] = DATA;
    u32 pc = CODE;
    constexpr int kBatch = 1 << 16;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            u32 next;
            const int left = exec_one_fetched(&ctx, pc, fetch_word(pc), &next);
            pc = left ? ctx.pc : next;
        }
    }
    if (g_unsupported_seen) state.SkipWithError(g_unsupported_reason);
    benchmark::DoNotOptimize(ctx.gpr[2]);
    state.SetItemsProcessed(state.iterations() * kBatch);
    pgxp_set_enabled(0);
    pgxp_set_cpu_mode(0);
    psx_set_core_hooks(nullptr);
}

void BM_PgxpAluLoop(benchmark::State &state) {
    run_kernel(state, {
                          addiu(2, 2, 1),
                          xor_(3, 3, 2),
                          sll(4, 2, 3),
                          addu(5, 4, 3),
                          srl(6, 5, 2),
                          or_(7, 6, 2),
                          andi(8, 7, 0xFF),
                          sltu(9, 8, 2),
                          addu(10, 10, 9),
                          lui(11, 0x1234),
                          ori(11, 11, 0x5678),
                          xor_(12, 11, 10),
                          addiu(13, 12, -7),
                          addu(14, 13, 2),
                          beq(0, 0, -15),
                          addiu(15, 14, 3),
                      });
}

void BM_PgxpLoadStoreLoop(benchmark::State &state) {
    run_kernel(state, {
                          lw(2, 0, 16),
                          lw(3, 4, 16),
                          addu(4, 2, 3),
                          sw(4, 8, 16),
                          lhu(5, 2, 16),
                          addiu(5, 5, 1),
                          sb(5, 12, 16),
                          lw(6, 8, 16),
                          addiu(16, 16, 16),
                          andi(7, 16, 0xFFF0),
                          lui(8, 0x8018),
                          or_(16, 8, 7),
                          sw(6, 0, 16),
                          beq(0, 0, -14),
                          addiu(9, 9, 1),
                      });
}

}  // namespace

BENCHMARK(BM_PgxpAluLoop)->ArgName("mode")->DenseRange(0, 3);
BENCHMARK(BM_PgxpLoadStoreLoop)->ArgName("mode")->DenseRange(0, 3);

int main(int argc, char **argv) {
    const double before = resident_mib();
    pgxp_set_enabled(1);
    const double after = resident_mib();
    std::printf(
        "vexilcast: precise geometry first enable: %.1f MiB reserved (%u shadows + %u store records), "
        "resident +%.1f MiB\n",
        (0x440000 * sizeof(PGXPValue) + 0x40000 * sizeof(PGXPStoreRecord)) / (1024.0 * 1024.0), 0x440000u, 0x40000u,
        after - before);
    pgxp_set_enabled(0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
