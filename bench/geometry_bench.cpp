// GTE command throughput: the commands a 3-D frame issues most; and the
// widescreen layer's walk of a worst-case ordering table.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "bench_temp_dir.h"
#include "gpu.h"
#include "gte.h"
#include "memory.h"
#include "psx_memory.h"
#include "widescreen.h"

// Every allocation of the process is counted, so a run can say how many the walk made.
std::atomic<u64> g_allocations{0};
// Replaces the global allocator for the whole program. A request for 0 bytes is raised to 1
// because malloc(0) may return null, which would look like exhaustion here. Relaxed ordering is
// enough, as the counter guards no other data.
void *operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void *p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Forwards to the single-object form, so an array is counted once, not twice.
void *operator new[](std::size_t size) { return operator new(size); }
// The non-throwing form hands malloc's null to the caller instead of raising bad_alloc.
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}
void *operator new[](std::size_t size, const std::nothrow_t &tag) noexcept { return operator new(size, tag); }
// Memory from the operators above comes from malloc, so the matching deletes must use free. Change
// both sides together.
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }

namespace {

// A camera-like set-up: rotation, translation, lighting and a triangle in view.
CPUState scene_cpu() {
    CPUState cpu;
    std::memset(&cpu, 0, sizeof cpu);
    // GTE control registers in order: rotation matrix (0 to 4), translation (5 to 7), light
    // matrix, background colour, light colour matrix, far colour, then projection. Registers 24
    // and 25 put the screen centre at 160.0, 120.0 in 16.16 form, and register 26 sets a
    // projection distance of 320.
    const u32 ctrl[32] = {0x00000F00, 0x0100FF80, 0x00000F80, 0xFF000080, 0x00000F00, 0x00000020, 0xFFFFFFC0,
                          0x00000800, 0x08000400, 0x0000F800, 0x04000C00, 0x00000200, 0x00000900, 0x00000040,
                          0x00000030, 0x00000020, 0x00001000, 0x00000000, 0x00001000, 0x00000000, 0x00001000,
                          0x00000100, 0x00000080, 0x00000040, 0x00A00000, 0x00780000, 0x00000140, 0xFFFFFEAC,
                          0x01400000, 0x00000155, 0x00000100, 0};
    std::memcpy(cpu.cop2_ctrl, ctrl, sizeof ctrl);
    // A vertex takes two registers: y in the upper half and x in the lower half of the first, z in
    // the second. V0 is therefore (-64, 64, 256).
    cpu.cop2_data[0] = 0x0040FFC0;  // V0
    cpu.cop2_data[1] = 0x00000100;
    cpu.cop2_data[2] = 0xFFC00040;  // V1
    cpu.cop2_data[3] = 0x00000180;
    cpu.cop2_data[4] = 0x00400040;  // V2
    cpu.cop2_data[5] = 0x00000200;
    cpu.cop2_data[6] = 0x30808080;  // RGBC
    cpu.cop2_data[8] = 0x00000800;  // IR0
    return cpu;
}

void run_command(benchmark::State &state, u32 command) {
    CPUState cpu = scene_cpu();
    // Source for restoring data registers 0 to 11 (V0 to V2, RGBC, OTZ, IR0 to IR3) after each
    // run. Registers from 12 up are not restored, so the screen and depth FIFOs carry over to the
    // next run.
    const CPUState start = cpu;
    for (auto _ : state) {
        psx_hle_gte_execute(&cpu, command);
        benchmark::DoNotOptimize(cpu.cop2_data[24]);
        // Keep the inputs from drifting into saturation over millions of runs.
        std::memcpy(cpu.cop2_data, start.cop2_data, 12 * sizeof(u32));
    }
    state.counters["commands/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Rtpt(benchmark::State &state) { run_command(state, 0x00080030); }
void BM_Nclip(benchmark::State &state) { run_command(state, 0x00000006); }
void BM_Avsz3(benchmark::State &state) { run_command(state, 0x0000002D); }
void BM_Ncdt(benchmark::State &state) { run_command(state, 0x00080016); }
// The added fields select the background colour as translation (bits 13 and 14) and IR1 to IR3 as
// the vector (bits 15 and 16); the matrix field stays 0, the rotation matrix.
void BM_Mvmva(benchmark::State &state) { run_command(state, 0x00080012 | 1u << 13 | 3u << 15); }

// 8,192 nodes: 1,024 glyphs one slot below 1,024 more, then empty slots. With
// argument 1 the GTE game mode keeps the entries out of the dense case, so
// grouping is quadratic (the worst case); with 0 they are dense.
void BM_UiPrepassWorstCase(benchmark::State &state) {
    const std::string rom = bench_temp_path("blank.rom").string();
    // The temporary stream closes here, so the whole 512 KiB image is on disk when memory_init
    // opens it.
    std::ofstream(rom, std::ios::binary) << std::string(512 * 1024, '\0');
    gpu_init();
    memory_init(rom.c_str());
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_full_2d(1);
    gpu_ws_set_gte_game_mode(int(state.range(0)));
    gpu_ws_set_auto_ui_squash(1);
    const u32 base = 0x80100000u;
    u32 node = base;
    auto add = [&](int words, u32 w0, u32 w1, u32 w2) {
        // Nodes lie back to back, each linking to the next. A three-word node at 0x80100000 takes
        // 16 bytes, so its header is 0x03100010: word count in the top byte, next address in the
        // low 24 bits.
        const u32 next = node + 4 + 4 * u32(words);
        psx_write_word(node, (u32(words) << 24) | (next & 0xFFFFFFu));
        const u32 packet[3] = {w0, w1, w2};
        for (int k = 0; k < words; ++k) psx_write_word(node + 4 + 4 * u32(k), packet[k]);
        node = next;
    };
    int nodes = 0;
    // Each slot is one empty node followed by 1,024 glyphs, which makes 2,050 nodes after both
    // passes.
    for (int slot = 0; slot < 2; ++slot) {
        add(0, 0, 0, 0);
        ++nodes;
        for (int i = 0; i < 1024; ++i, ++nodes) {
            // A 32 by 32 grid with steps of 9 and 7 pixels, so x ends at 279 and y at 217. Both
            // slots use the same positions.
            const u32 x = u32(i % 32) * 9, y = u32(i / 32) * 7;
            // An 8x8 textured sprite: command and colour, position, then the CLUT in the upper
            // half of the last word, cycling through eight values.
            add(3, 0x74808080u, (y << 16) | x, u32(0x7F00 + (i & 7)) << 16);
        }
    }
    // Stops one short of 8,192 because the terminator below is the last node.
    for (; nodes < 8191; ++nodes) add(0, 0, 0, 0);
    psx_write_word(node, 0x00FFFFFFu);
    u64 allocations = 0;
    for (auto _ : state) {
        // Sampling right around the call keeps allocations made elsewhere out of the sum.
        const u64 before = g_allocations.load();
        gpu_ws_prepass_linked_list(base & 0xFFFFFFu);
        allocations += g_allocations.load() - before;
        benchmark::DoNotOptimize(ws_ui_prepass_count);
    }
    // Checks the result of the last walk, so a list that was parsed differently is reported as an
    // error, not as a timing.
    if (ws_ui_prepass_count != 2048 || ws_ui_prepass_node_count != 8192)
        state.SkipWithError("the list did not give 2,048 entries over 8,192 nodes");
    state.counters["entries"] = double(ws_ui_prepass_count);
    state.counters["allocations/prepass"] = double(allocations) / double(state.iterations());
    // These settings are global; putting them back keeps one run from changing the next.
    gpu_ws_set_gte_game_mode(0);
    gpu_ws_set_auto_ui_squash(0);
    gpu_ws_configure(4, 3, 0, 0, 0);
}

BENCHMARK(BM_Rtpt);
BENCHMARK(BM_Nclip);
BENCHMARK(BM_Avsz3);
BENCHMARK(BM_Ncdt);
BENCHMARK(BM_Mvmva);
BENCHMARK(BM_UiPrepassWorstCase)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
