// The demo headless with no pacing: frames per second and the guest
// instructions per second behind them, against the console's 60 frames.
#include <benchmark/benchmark.h>

#include "cpu_state.h"
#include "dirty_ram_interp.h"
#include "gpu.h"
#include "gpu_render.h"
#include "gpu_services.h"
#include "psx_ports.h"
#include "scheduler.h"
#include "demo_session.h"
#include "session_boot.h"
#include "sw_renderer.h"

namespace {

int g_frames = 0;
int g_stop_after = 0;

void count_frame() {
    if (++g_frames >= g_stop_after) psx_request_return_to_lobby();
}

void BM_DemoFrames(benchmark::State &state) {
    constexpr int FRAMES = 120;
    CPUState ctx;
    u64 instructions = 0;
    for (auto _ : state) {
        psx_set_core_hooks(nullptr);
        psx_clear_return_to_lobby();
        gpu_set_services(nullptr);
        gr_set_backend(GPU_RENDERER_SOFTWARE);
        sw_renderer_set_scale(1);
        gpu_init();
        if (!demo_session_prepare(&ctx, VX_DEMO_ROM, VX_DEMO_DISC)) {
            state.SkipWithError("demo ROM did not load");
            return;
        }
        g_frames = 0;
        g_stop_after = FRAMES;
        gpu_set_vblank_callback(count_frame);
        const u64 before = g_dirty_ram_insns_run;
        psx_session_run(&ctx);
        instructions += g_dirty_ram_insns_run - before;
    }
    gpu_set_vblank_callback(nullptr);
    state.SetItemsProcessed(state.iterations() * FRAMES);
    state.counters["guest_insns_per_s"] = benchmark::Counter(double(instructions), benchmark::Counter::kIsRate);
    state.counters["x_console_speed"] =
        benchmark::Counter(double(state.iterations() * FRAMES) / 60.0, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_DemoFrames)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
