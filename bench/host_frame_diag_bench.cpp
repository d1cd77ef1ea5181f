// What the host frame's diagnostics add to each vblank while every one of
// them is switched off: the cached flag tests and the stack-use sample.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "host_frame.h"
#include "host_frame_diag.h"

namespace {

void BM_HostFrameDiagnosticsOff(benchmark::State &state) {
    for (const char *name : {"PSX_RUNTIME_PERF_DIAG", "PSX_FRAME_REPORT_MS", "PSX_FPS_TELEMETRY", "PSX_BENCH_WINDOW"})
        unsetenv(name);
    host_frame_diag_reset();
    for (auto _ : state) {
        ++s_frame_count;
        host_frame_diag_frame_start();
        host_frame_diag_frame_end(true);
    }
    state.counters["ns_per_vblank"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_HostFrameDiagnosticsOff);

}  // namespace

BENCHMARK_MAIN();
