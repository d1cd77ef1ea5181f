// Idle skipping: guest cycles per wall second of a booted delay loop with and
// without the skip (counter "guest_cycles_per_s"), and the detector's own cost
// at one idle safe point of a count-down loop.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "bench_util.h"
#include "cpu_state.h"
#include "guest_abi.h"
#include "idle_skip.h"
#include "psx_cycles.h"
#include "psx_interrupts.h"
#include "psx_ports.h"
#include "scheduler.h"
#include "session_boot.h"

namespace {

bool result_done() {
    u32 w;
    std::memcpy(&w, memory_get_ram_ptr() + (GUEST_RESULT_ADDR & 0x1FFFFFu), 4);
    return w == GUEST_RESULT_DONE;
}

void poll() {
    if (result_done()) psx_request_return_to_lobby();
}

[[maybe_unused]] void BM_DelayLoopBoot(benchmark::State &state) {
#ifndef VX_GUEST_IDLE_DELAY_ROM
    state.SkipWithError("guest toolchain not available");
#else
    const int skip = int(state.range(0));
    double cycles = 0, seconds = 0;
    for (auto _ : state) {
        g_idle_skip_enabled = skip;
        psx_idle_skip_resync_after_restore(0);
        CPUState ctx;
        psx_set_core_hooks(nullptr);
        psx_clear_return_to_lobby();
        if (!psx_session_prepare(&ctx, VX_GUEST_IDLE_DELAY_ROM)) {
            state.SkipWithError("cannot boot the delay loop");
            return;
        }
        g_psx_hooks.debug_server_poll = poll;
        const auto t0 = std::chrono::steady_clock::now();
        psx_session_run(&ctx);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cycles += double(psx_get_cycle_count());
        psx_set_core_hooks(nullptr);
    }
    state.counters["guest_cycles_per_s"] = cycles / seconds;
    state.counters["skips"] = double(g_idle_skip_count);
#endif
}
BENCHMARK(BM_DelayLoopBoot)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

u32 no_event() { return 0xFFFFFFF0u; }

// The common case once a loop is watched: a matching iteration at the head.
void BM_DetectorPerSafePoint(benchmark::State &state) {
    bench_load_blank_bios();
    PsxTimedDevices devices{};
    devices.interrupts_cycles_to_vblank = no_event;
    psx_cycles_set_devices(&devices);
    psx_cycles_reset_for_boot();
    g_idle_skip_enabled = 1;
    psx_idle_skip_resync_after_restore(0);
    CPUState ctx;
    psx_cpu_reset(&ctx);
    ctx.gpr[8] = 0xFFFFFFF0u;
    for (auto _ : state) {
        psx_cycle_count += 20;
        --ctx.gpr[8];
        psx_idle_note_check(&ctx, 0x80012000u);
        // Keep the count-down from reaching the skip's limit.
        if (ctx.gpr[8] < 16) ctx.gpr[8] = 0xFFFFFFF0u;
    }
    benchmark::DoNotOptimize(ctx.gpr[8]);
    state.SetItemsProcessed(state.iterations());
    psx_cycles_set_devices(nullptr);
}
BENCHMARK(BM_DetectorPerSafePoint);

}  // namespace

BENCHMARK_MAIN();
