// Rewind: one capture into a full history (2 and 8 MiB RAM, VRAM unchanged
// or every row changed), the cost per frame at intervals 15 and 1, and the
// heap in use once the ring has filled at each depth, against the bound of
// depth x (snapshot rounded up to 64 KiB + one thumbnail entry) + one spare.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_machine_util.h"
#include "boot_state_capture_jobs.h"
#include "cdrom.h"
#include "dma.h"
#include "gpu.h"
#include "gpu_render.h"
#include "mdec.h"
#include "memory.h"
#include "psx_cycles.h"
#include "psx_interrupts.h"
#include "psx_memory.h"
#include "psx_rewind.h"
#include "sio.h"
#include "spu.h"
#include "timers.h"
#include "vram_dirty.h"

namespace {

constexpr u32 BIOS_SUM = 0x1234ABCDu;
constexpr u32 ENTRY = 0x80010000u;
constexpr u32 PC = 0x80010100u;
CPUState s_cpu;

void machine(bool ram_8mb) {
    bench_machine_reset(&s_cpu, ram_8mb);
    gpu_write_gp1(0x03000000u);
    s_cpu.pc = PC;
    for (int y = 0; y < 512; y += 16) gr_fill_rect(0, y, 1024, 8, u32(y * 37) & 0x7FFF);
    boot_state_vram_mirror_reset();
    gpu_vram_dirty_set_tracking(1);
}

void configure(int interval, int depth) {
    psx_rewind_reset();
    psx_rewind_set_enabled(1);
    psx_rewind_set_interval(interval);
    psx_rewind_set_depth(depth);
    std::FILE *quiet = std::freopen("/dev/null", "w", stderr);
    psx_rewind_configure(BIOS_SUM, ENTRY);
    (void)quiet;
}

void frame() {
    psx_rewind_note_frame();
    psx_rewind_poll(&s_cpu, PC);
}

size_t heap_in_use() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

int captures_so_far() {
    PsxRewindStatus s{};
    psx_rewind_get_status(&s);
    return s.last_capture;
}

// Arguments: RAM in MiB, 1 when every VRAM row changes before each capture, the depth.
void BM_Capture(benchmark::State &state) {
    machine(state.range(0) == 8);
    const int depth = int(state.range(2));
    configure(1, depth);
    for (int i = 0; i <= depth; ++i) frame();  // the ring is full
    const size_t heap = heap_in_use();
    for (auto _ : state) {
        if (state.range(1)) gpu_vram_dirty_mark_all();
        frame();
    }
    state.counters["vram_rows"] = double(boot_state_last_vram_dirty_rows());
    state.counters["heap_growth_bytes"] = double(heap_in_use()) - double(heap);
    if (captures_so_far() <= depth) state.SkipWithError("no captures");
    psx_rewind_reset();
    gpu_vram_dirty_set_tracking(0);
}

// Argument: the interval; the whole VRAM changes every frame, as a game redraws.
void BM_PerFrame(benchmark::State &state) {
    machine(false);
    configure(int(state.range(0)), 50);
    for (int i = 0; i < 51 * int(state.range(0)); ++i) frame();
    for (auto _ : state) {
        gpu_vram_dirty_mark_all();
        frame();
    }
    psx_rewind_reset();
    gpu_vram_dirty_set_tracking(0);
}

// Argument: the depth. Heap counters in MiB.
void BM_HeapWhenFull(benchmark::State &state) {
    machine(false);
    const int depth = int(state.range(0));
    psx_rewind_reset();
    const size_t before = heap_in_use();
    size_t after = 0;
    for (auto _ : state) {
        configure(1, depth);
        for (int i = 0; i < depth + 1; ++i) frame();
        after = heap_in_use();
    }
    u8 *buf = nullptr;
    size_t cap = 0, len = 0;
    boot_state_capture_raw(&s_cpu, BIOS_SUM, ENTRY, &buf, &cap, &len);
    std::free(buf);
    const double snapshot = double((len + 0xFFFF) & ~size_t(0xFFFF));
    const double bound = double(depth) * (snapshot + double(sizeof(PsxRewindThumb))) + snapshot;
    state.counters["heap_mib"] = double(after - before) / 1048576.0;
    state.counters["bound_mib"] = bound / 1048576.0;
    state.counters["snapshot_bytes"] = double(len);
    psx_rewind_reset();
    gpu_vram_dirty_set_tracking(0);
}

BENCHMARK(BM_Capture)
    ->Args({2, 0, 50})
    ->Args({2, 1, 50})
    ->Args({8, 0, 50})
    ->Args({8, 1, 50})
    ->Args({2, 1, 200})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PerFrame)->Arg(15)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeapWhenFull)->Arg(50)->Arg(100)->Arg(150)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
