// Overlay capture costs: the main thread's snapshot copy at 2 and 8 MiB of
// RAM (ms), the check before a DMA block over pages that never ran (ns), and
// the writer's time for one snapshot of 64 code pages (ms).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_temp_dir.h"
#include "dirty_ram.h"
#include "fntrace.h"
#include "memory.h"
#include "overlay_capture.h"
#include "psx_memory.h"

namespace {

namespace fs = std::filesystem;

// Prepares a machine whose RAM holds a known block of executed code, then times three stages of
// overlay capture on it separately. Setup marks that code directly in the executed-instruction
// bitmap instead of running anything. The snapshot benchmark copies RAM, the DMA benchmark stays
// on pages outside the marked block, and the writer benchmark saves one snapshot repeatedly.
// Captures go to a temporary folder that main removes last.
const fs::path &bench_root() {
    static const fs::path root = bench_temp_path("capture");
    return root;
}

void start_machine(bool ram_8mb) {
    const std::string rom = bench_temp_path("blank_bios.bin").string();
    std::vector<unsigned char> blank(PSX_BIOS_BYTES, 0);
    if (std::FILE *f = std::fopen(rom.c_str(), "wb")) {
        std::fwrite(blank.data(), 1, blank.size(), f);
        std::fclose(f);
    }
    // The RAM size is chosen before memory is initialised. The BIOS file is needed only for that
    // call and is deleted right after it.
    psx_mod_set_main_ram_8mb(ram_8mb ? 1 : 0);
    memory_init(rom.c_str());
    std::remove(rom.c_str());
    fs::create_directories(bench_root());
    overlay_capture_set_path((bench_root() / "overlay_captures.json").c_str());
    overlay_capture_set_enabled(1);
    g_fntrace_game_started = 1;
    const u8 byte = 0;
    overlay_capture_on_dma(0x80700000u, 1, &byte);
    // Drops whatever the one-byte DMA above recorded. The marks below come after this call, so it
    // cannot wipe them.
    overlay_capture_clear_all_evidence();
    // 64 pages of code above 1 MiB, every other word run.
    for (u32 offset = 0x100000; offset < 0x140000; offset += 8) {
        // One bitmap word covers 32 instructions, or 128 bytes. Offset 0x100008 sets bit 2 of word
        // 0x2000, and the step of 8 leaves every odd bit clear.
        g_dirty_ram_exec_pc_bitmap[offset >> 7] |= 1u << ((offset >> 2) & 31);
        g_psx_ram[offset] = u8(offset >> 3);
    }
}

void BM_SnapshotCopy(benchmark::State &state) {
    start_machine(state.range(0) == 8);
    for (auto _ : state) {
        OverlayCaptureSnapshot *s = capture_snapshot_create(0, g_psx_ram_size);
        benchmark::DoNotOptimize(s);
        // Freeing inside the loop keeps one snapshot alive at a time, and its cost is part of the
        // result.
        capture_snapshot_free(s);
    }
    state.SetLabel(std::to_string(state.range(0)) + " MiB RAM");
}
BENCHMARK(BM_SnapshotCopy)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_BeforeDmaWithoutEvidence(benchmark::State &state) {
    start_machine(false);
    u32 at = 0x80180000u;
    for (auto _ : state) {
        overlay_capture_before_dma(at, 2048);
        // Walks 225 blocks from 0x80180000 to 0x801F0000 and starts over. The marked code ends at
        // offset 0x140000, so no block touches it.
        at = at == 0x801F0000u ? 0x80180000u : at + 2048;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BeforeDmaWithoutEvidence)->Unit(benchmark::kNanosecond);

void BM_WriterPerSnapshot(benchmark::State &state) {
    start_machine(false);
    // Taken once outside the loop, so the copy is not timed and every write handles identical data
    // under the same sequence number.
    OverlayCaptureSnapshot *s = capture_snapshot_create(0, g_psx_ram_size);
    for (auto _ : state) benchmark::DoNotOptimize(write_and_commit_snapshot(capture_snapshot_view(*s), "autocap", s->sequence));
    capture_snapshot_free(s);
}
BENCHMARK(BM_WriterPerSnapshot)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Waits for outstanding captures before deleting the folder they would be written to.
    overlay_capture_wait_pending();
    std::error_code ec;
    fs::remove_all(bench_root(), ec);
    return 0;
}
