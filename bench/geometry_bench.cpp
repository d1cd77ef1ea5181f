// GTE command throughput: the commands a 3-D frame issues most.
#include <benchmark/benchmark.h>

#include <cstring>

#include "gte.h"

namespace {

// A camera-like set-up: rotation, translation, lighting and a triangle in view.
CPUState scene_cpu() {
    CPUState cpu;
    std::memset(&cpu, 0, sizeof cpu);
    const u32 ctrl[32] = {0x00000F00, 0x0100FF80, 0x00000F80, 0xFF000080, 0x00000F00, 0x00000020, 0xFFFFFFC0,
                          0x00000800, 0x08000400, 0x0000F800, 0x04000C00, 0x00000200, 0x00000900, 0x00000040,
                          0x00000030, 0x00000020, 0x00001000, 0x00000000, 0x00001000, 0x00000000, 0x00001000,
                          0x00000100, 0x00000080, 0x00000040, 0x00A00000, 0x00780000, 0x00000140, 0xFFFFFEAC,
                          0x01400000, 0x00000155, 0x00000100, 0};
    std::memcpy(cpu.cop2_ctrl, ctrl, sizeof ctrl);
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
void BM_Mvmva(benchmark::State &state) { run_command(state, 0x00080012 | 1u << 13 | 3u << 15); }

BENCHMARK(BM_Rtpt);
BENCHMARK(BM_Nclip);
BENCHMARK(BM_Avsz3);
BENCHMARK(BM_Ncdt);
BENCHMARK(BM_Mvmva);

}  // namespace

BENCHMARK_MAIN();
