// The whole-machine container: a slot file saved and loaded, raw captures as
// rewind takes them (every VRAM row changed, or none), and the snapshot size
// at both RAM sizes. Load counters are the loader's own phase timings in ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_machine_util.h"
#include "bench_temp_dir.h"
#include "boot_state_capture_jobs.h"
#include "cdrom.h"
#include "devices.h"
#include "dma.h"
#include "gpu.h"
#include "gpu_render.h"
#include "mdec.h"
#include "memory.h"
#include "psx_cycles.h"
#include "psx_interrupts.h"
#include "psx_memory.h"
#include "sio.h"
#include "spu.h"
#include "timers.h"
#include "vram_dirty.h"

namespace {

constexpr u32 BIOS_SUM = 0x1234ABCDu;
constexpr u32 ENTRY = 0x80010000u;
CPUState s_cpu;

// A machine with something in RAM and VRAM, at 2 or 8 MiB.
void machine(bool ram_8mb) {
    bench_machine_reset(&s_cpu, ram_8mb);
    for (int y = 0; y < 512; y += 16) gr_fill_rect(0, y, 1024, 8, u32(y * 37) & 0x7FFF);
    boot_state_vram_mirror_reset();
}

void BM_FileSave(benchmark::State &state) {
    machine(false);
    const std::string path = bench_temp_path("state.pst").string();
    for (auto _ : state)
        if (!boot_state_save(&s_cpu, BIOS_SUM, ENTRY, path.c_str())) state.SkipWithError("save failed");
    std::FILE *f = std::fopen(path.c_str(), "rb");
    long bytes = 0;
    if (f) {
        std::fseek(f, 0, SEEK_END);
        bytes = std::ftell(f);
        std::fclose(f);
    }
    std::remove(path.c_str());
    state.counters["file_bytes"] = double(bytes);
}

void BM_FileLoad(benchmark::State &state) {
    machine(false);
    const std::string path = bench_temp_path("state.pst").string();
    boot_state_save(&s_cpu, BIOS_SUM, ENTRY, path.c_str());
    // Each load prints its timing line; the counters below carry the same figures.
    if (!std::freopen("/dev/null", "w", stderr)) state.SkipWithError("no /dev/null");
    BootStateLoadTiming sum{};
    for (auto _ : state) {
        if (!boot_state_load(path.c_str(), BIOS_SUM, ENTRY, &s_cpu)) state.SkipWithError("load failed");
        BootStateLoadTiming t{};
        boot_state_last_load_timing(&t);
        sum.inflate += t.inflate;
        sum.apply_ram += t.apply_ram;
        sum.apply_vram += t.apply_vram;
        sum.apply_spuram += t.apply_spuram;
        sum.apply_other += t.apply_other;
        sum.total += t.total;
        psx_cycles_resync_after_restore(&s_cpu);
    }
    std::remove(path.c_str());
    const double n = double(state.iterations());
    state.counters["inflate_ms"] = sum.inflate / n;
    state.counters["apply_ram_ms"] = sum.apply_ram / n;
    state.counters["apply_vram_ms"] = sum.apply_vram / n;
    state.counters["apply_spuram_ms"] = sum.apply_spuram / n;
    state.counters["apply_other_ms"] = sum.apply_other / n;
    state.counters["total_ms"] = sum.total / n;
}

// Argument 1: every VRAM row changed before each capture; 0: none.
void BM_RawCapture(benchmark::State &state) {
    machine(false);
    gpu_vram_dirty_set_tracking(1);
    u8 *buf = nullptr;
    size_t cap = 0, len = 0;
    boot_state_capture_raw(&s_cpu, BIOS_SUM, ENTRY, &buf, &cap, &len);
    for (auto _ : state) {
        if (state.range(0)) gpu_vram_dirty_mark_all();
        if (!boot_state_capture_raw(&s_cpu, BIOS_SUM, ENTRY, &buf, &cap, &len)) state.SkipWithError("capture failed");
    }
    state.counters["dirty_rows"] = double(boot_state_last_vram_dirty_rows());
    state.counters["bytes"] = double(len);
    std::free(buf);
    gpu_vram_dirty_set_tracking(0);
}

// Argument: RAM in MiB.
void BM_SnapshotBytes(benchmark::State &state) {
    machine(state.range(0) == 8);
    u8 *buf = nullptr;
    size_t cap = 0, len = 0;
    for (auto _ : state) boot_state_capture_raw(&s_cpu, BIOS_SUM, ENTRY, &buf, &cap, &len);
    state.counters["bytes"] = double(len);
    std::free(buf);
    machine(false);
}

BENCHMARK(BM_FileSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawCapture)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotBytes)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
