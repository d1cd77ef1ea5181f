// Render transactions: the cost of an empty draw's checkpoint and restore at
// 2 and 8 MiB of RAM, and of the state digest that verification takes.
#include <benchmark/benchmark.h>

#include "bench_machine_util.h"
#include "render_pass.h"

namespace {

const RenderPassRenderer kRenderer = {
    .pass_unavailable = [] { return 0; },
    .stereo_unavailable = [] { return 0; },
    .local_view_unavailable = [] { return 0; },
    .local_pair_unavailable = [] { return 0; },
    .pass_begin = [](int, int, int, int, int, int, int) { return 1; },
    .pass_end = [](int, int) {},
};

int empty_draw(CPUState *, void *, int) { return 1; }

void machine(CPUState *cpu, bool ram_8mb) {
    bench_machine_reset(cpu, ram_8mb);
    render_pass_set_renderer(&kRenderer);
    render_pass_reset_session();
}

// Argument: MiB of RAM.
void BM_EmptyTransaction(benchmark::State &state) {
    CPUState cpu{};
    machine(&cpu, state.range(0) == 8);
    const VAVEreRenderPass request{16, 32768, 0, 0, 320, 240};
    for (auto _ : state) benchmark::DoNotOptimize(render_transaction(&cpu, &request, empty_draw, nullptr, -1));
    RenderPassStats stats{};
    render_pass_get_stats(&stats);
    state.counters["checkpoint_ms"] = stats.avg_begin_ms;
    state.counters["restore_ms"] = stats.avg_restore_ms;
    machine(&cpu, false);
}

// Argument: MiB of RAM.
void BM_StateHash(benchmark::State &state) {
    CPUState cpu{};
    machine(&cpu, state.range(0) == 8);
    for (auto _ : state) benchmark::DoNotOptimize(state_hash(&cpu));
    machine(&cpu, false);
}

BENCHMARK(BM_EmptyTransaction)->Arg(2)->Arg(8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StateHash)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
