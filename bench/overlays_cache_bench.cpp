// The native overlay interface's hot entry points and the cache scan: ns per
// interrupt check-in with nothing pending and per cycle charge, and the time
// to scan a marked build folder of 4096 library names.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_temp_dir.h"
#include "bench_util.h"
#include "cpu_state.h"
#include "memory.h"
#include "overlay_loader.h"
#include "psx_cycles.h"
#include "psx_interrupts.h"

namespace {

namespace fs = std::filesystem;

// Measures two entry points that overlay code calls constantly, and the loader's start-up over a
// full cache folder. Each benchmark first brings up the same minimal machine on a blank BIOS, then
// changes only the state its case depends on. The scan uses a subfolder of the shared temporary
// root, and main deletes the whole root at the end.
const fs::path &bench_root() {
    static const fs::path root = bench_temp_path("overlay");
    return root;
}

void start_machine(CPUState *ctx) {
    bench_load_blank_bios();
    psx_cycles_reset_for_boot();
    psx_cpu_reset(ctx);
    interrupts_init();
    fs::create_directories(bench_root());
    overlay_loader_init(bench_root().c_str(), "BENCH", 0);
}

void BM_CheckInNothingPending(benchmark::State &state) {
    CPUState ctx{};
    start_machine(&ctx);
    // Sets the current interrupt enable bit and the mask bit for the hardware line. With every
    // source unmasked as well, the zero I_STAT is the only reason nothing is pending.
    ctx.cop0[PSX_COP0_SR] = 0x401;
    g_i_stat = 0;
    g_i_mask = 0xFFFF;
    for (auto _ : state) overlay_ci_wrapper(&ctx);
    state.SetItemsProcessed(state.iterations());
}

void BM_CpuCharge(benchmark::State &state) {
    CPUState ctx{};
    start_machine(&ctx);
    // Puts the next service at the largest 64-bit cycle, so charges of 3 do not reach it and only
    // the plain charge is timed.
    psx_next_service_cycle = ~0ull;
    for (auto _ : state) overlay_cpu_charge(3);
    benchmark::DoNotOptimize(psx_cycle_count);
    state.SetItemsProcessed(state.iterations());
}

void BM_ScanMarkedFolder(benchmark::State &state) {
    CPUState ctx{};
    start_machine(&ctx);
    const fs::path root = bench_root() / "scan";
    // The loader must be pointed at the new root before it is asked for the build folder, which
    // would otherwise lie under the shared one.
    overlay_loader_init(root.c_str(), "BENCH", 0);
    const fs::path build = overlay_loader_build_folder("gcc");
    fs::create_directories(build);
    std::ofstream(build / ".abi_00020023.ok") << "";
    for (u32 i = 0; i < u32(CACHE_IDX_CAP); ++i) {
        char name[32];
        // Shifting by 12 gives every file its own address: 1 becomes 00001000 and 4095 becomes
        // 00fff000. The files are empty, so just their names matter to the count.
        std::snprintf(name, sizeof name, "%08x_00000000.so", i << 12);
        std::ofstream(build / name) << "";
    }
    for (auto _ : state) {
        overlay_loader_init(root.c_str(), "BENCH", 0);
        benchmark::DoNotOptimize(overlay_loader_cache_count());
    }
    // Reports how many names the last scan kept, which shows whether the timing covers the full
    // set.
    state.counters["libraries"] = overlay_loader_cache_count();
}

}  // namespace

BENCHMARK(BM_CheckInNothingPending);
BENCHMARK(BM_CpuCharge);
BENCHMARK(BM_ScanMarkedFolder)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(bench_root(), ec);
    return 0;
}
