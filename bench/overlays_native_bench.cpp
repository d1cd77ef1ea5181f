// Native overlay dispatch: ns per dispatch of a valid candidate on clean
// pages beside the interpreted run of the same guest function, us per CRC
// rehash of a 4 KiB candidate after a write into it, ms per library load.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_overlay_lib.h"
#include "bench_temp_dir.h"
#include "bench_util.h"
#include "cpu_state.h"
#include "dirty_ram.h"
#include "dirty_ram_dispatch.h"
#include "dirty_ram_interp.h"
#include "memory.h"
#include "overlay_loader.h"
#include "psx_cycles.h"
#include "psx_interrupts.h"
#include "psx_memory.h"
#include "psx_ports.h"

namespace {

namespace fs = std::filesystem;

// Also written into the 00100000_ file names of the library benchmark, which must change with it.
constexpr u32 CODE = 0x80100000u;
constexpr u32 STOP = 0x80100F00u;
// addiu v0, a0, 5; jr ra; nop
constexpr u32 kAdd5[] = {0x24820005u, 0x03E00008u, 0x00000000u};

const fs::path &bench_root() {
    static const fs::path root = bench_temp_path("overlay_native");
    return root;
}

// Host version of kAdd5, registered as a candidate in place of a compiled library: a0 = 7 gives v0
// = 12.
void add5(CPUState *ctx) {
    ctx->gpr[2] = ctx->gpr[4] + 5;
    ctx->pc = 0;
}

// Plants the guest code as well and initialises the loader last, so candidates are registered
// after this returns.
void start_machine(CPUState *ctx) {
    bench_load_blank_bios();
    psx_cycles_reset_for_boot();
    psx_cpu_reset(ctx);
    interrupts_init();
    dirty_ram_interp_reset_for_boot();
    dirty_ram_dispatch_fill_core_hooks(&g_psx_hooks);
    std::memcpy(memory_get_ram_ptr() + (CODE & g_psx_ram_mask), kAdd5, sizeof kAdd5);
    fs::create_directories(bench_root());
    overlay_loader_init(bench_root().c_str(), "BENCH", 0);
}

// The CRC is taken last because the function gets only the record and needs its ranges filled in.
// The guest code must already be in RAM.
OverlayManifestRecord record(u32 len) {
    OverlayManifestRecord r{};
    r.entry = CODE;
    r.valid = 1;
    r.range_count = 1;
    r.range_start[0] = CODE;
    r.range_len[0] = len;
    r.crc = overlay_manifest_record_crc(&r);
    return r;
}

// Neither the loop nor add5 writes guest memory, so the pages stay clean between dispatches.
void BM_NativeDispatchCleanPages(benchmark::State &state) {
    CPUState ctx{};
    start_machine(&ctx);
    const OverlayManifestRecord r = record(sizeof kAdd5);
    overlay_loader_register_candidate(&r, add5, 0, 0);
    for (auto _ : state) {
        ctx.gpr[31] = STOP;
        benchmark::DoNotOptimize(dirty_ram_dispatch(&ctx, CODE, STOP));
    }
    // Tells whether native code really took the calls; an interpreted fallback would otherwise
    // pass for a slow native result.
    state.counters["native"] = double(overlay_loader_stats().native_dispatches);
}

// The same setup without a registered candidate, which leaves the call to the interpreter.
void BM_InterpretedDispatchSameFunction(benchmark::State &state) {
    CPUState ctx{};
    start_machine(&ctx);
    for (auto _ : state) {
        ctx.gpr[31] = STOP;
        benchmark::DoNotOptimize(dirty_ram_dispatch(&ctx, CODE, STOP));
    }
}

void BM_Rehash4KiBAfterWrite(benchmark::State &state) {
    CPUState ctx{};
    start_machine(&ctx);
    const OverlayManifestRecord r = record(4096);
    overlay_loader_register_candidate(&r, add5, 0, 0);
    // The last word of the 4096-byte range, 0x80100FFC, well away from the three instructions at
    // its start. Writing 0 each time leaves the contents unchanged from the second write on.
    const u32 data = CODE + 4092;
    for (auto _ : state) {
        psx_write_byte(data, 0);
        // Calls the loader directly, so neither the dirty-RAM dispatch nor the interpreter adds to
        // the figure.
        benchmark::DoNotOptimize(overlay_loader_dispatch(&ctx, CODE));
    }
    state.counters["rehashes"] = double(overlay_loader_stats().rehashes);
}

void BM_LibraryLoad(benchmark::State &state) {
    CPUState ctx{};
    start_machine(&ctx);
    const fs::path build = overlay_loader_build_folder("gcc");
    fs::create_directories(build);
    const fs::path so = build / "00100000_00000001.so", src = bench_root() / "lib.c";
    if (!bench_build_add5_library(so, src)) {
        state.SkipWithError("no C compiler");
        return;
    }
    char line[64];
    // The length is 12, the size of kAdd5, in both the CRC and the range line; the two must agree.
    std::snprintf(line, sizeof line, "F %08X %08X\nR %08X %08X\n", CODE, record(12).crc, CODE, 12u);
    std::ofstream(build / "00100000_00000001.ranges") << line;
    int loaded = 0;
    for (auto _ : state) {
        // Starting the loader over lets each iteration load the library anew, and its cost is part
        // of the reported time.
        overlay_loader_init(bench_root().c_str(), "BENCH", 0);
        loaded = load_one_dll_impl(so.c_str(), nullptr);
    }
    state.counters["candidates"] = loaded;
}

}  // namespace

// Benchmarks run in the order registered. The library load comes last because it leaves a library
// in the cache folder that the others share.
BENCHMARK(BM_NativeDispatchCleanPages);
BENCHMARK(BM_InterpretedDispatchSameFunction);
BENCHMARK(BM_Rehash4KiBAfterWrite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibraryLoad)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(bench_root(), ec);
    return 0;
}
