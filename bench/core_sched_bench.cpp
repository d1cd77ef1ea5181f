// Guest thread switches through the scheduler (HLE) or host fibers (LLE,
// built with VX_BENCH_FIBERS), and the function-entry hook per dispatch.
// items/s is switches or dispatches per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "cpu_state.h"
#include "fntrace.h"
#include "memory.h"
#include "psx_bios.h"
#include "psx_cycles.h"
#include "psx_dispatch.h"
#include "psx_interrupts.h"
#include "scheduler.h"

namespace {

#ifdef VX_BENCH_FIBERS
// Exists for its initializer, which sets the mode before main and so before any scheduler call
// here.
[[maybe_unused]] const bool s_mode = [] { return setenv("PSX_HLE_SCHEDULER", "0", 1) == 0; }();
#else
[[maybe_unused]] const bool s_mode = [] { return setenv("PSX_HLE_SCHEDULER", "1", 1) == 0; }();
#endif

constexpr u32 PCB = 0x200u, TCBS = 0x100000u, BODY = 0xBFC01000u;
constexpr int SWITCHES_PER_RUN = 1000;
int s_switches_left = 0;

// Table addresses are kept without the segment bit, which is added here: tcb(1) is 0x801000C0.
u32 tcb(u32 i) { return 0x80000000u | (TCBS + 192u * i); }

// Both threads run this body and draw on one counter, so it is global and is lowered before the
// syscall that may hand control to the other thread. Register 31 holds BODY, so a thread that
// returns there starts the loop again.
void ping_pong(CPUState *c) {
    while (s_switches_left > 0) {
        --s_switches_left;
        const u32 cur = psx_sched_current_tcb(c);
        c->gpr[4] = 3;
        c->gpr[5] = cur == tcb(0) ? tcb(1) : tcb(0);
        c->gpr[31] = BODY;
        psx_syscall(c, 0);
    }
    // Whichever thread finds the counter at zero ends the run.
    c->pc = 0;
}

const PsxBiosDispatchRecord k_records[] = {{0x1FC01000u, 0, ping_pong}};

CPUState s_ctx;

// Set up once, since both benchmarks share s_ctx and the library enters them repeatedly.
void init_machine() {
    static bool done = false;
    if (done) return;
    done = true;
    bench_load_blank_bios();
    psx_cycles_reset_for_boot();
    interrupts_init();
    psx_bios_activate(psx_bios_bundled());
    psx_dispatch_set_bios_table(k_records, 1);
    psx_cpu_reset(&s_ctx);
    s_ctx.cop0[PSX_COP0_SR] = 0;
    psx_host_write_word(0x108u, 0x80000000u | PCB);
    psx_host_write_word(0x110u, tcb(0));
    // The table's size in bytes, 384 for two threads; it must agree with the loop below.
    psx_host_write_word(0x114u, 2 * 192u);
    for (u32 i = 0; i < 2; ++i) {
        psx_host_write_word(TCBS + 192u * i, PSX_TCB_IN_USE);
        // Thread 1 has never run, so its first switch needs this address to enter ping_pong.
        psx_host_write_word(TCBS + 192u * i + PSX_TCB_RESUME_PC, BODY);
    }
}

void BM_ThreadSwitch(benchmark::State &state) {
    init_machine();
    for (auto _ : state) {
        // Makes thread 0 current again, so every run starts alike.
        psx_host_write_word(PCB, tcb(0));
        s_switches_left = SWITCHES_PER_RUN;
        benchmark::DoNotOptimize(psx_scheduler_run(&s_ctx));
    }
    state.SetItemsProcessed(state.iterations() * SWITCHES_PER_RUN);
    state.SetLabel(psx_hle_scheduler_enabled() ? "HLE (deterministic TCB)" : "LLE (host fibers)");
}
BENCHMARK(BM_ThreadSwitch);

void BM_FntraceRecord(benchmark::State &state) {
    init_machine();
    // Clears what an earlier run armed, or the unarmed case would measure the wrong thing.
    fntrace_arm_clear();
    if (state.range(0)) fntrace_arm(0x80010000u);
    fntrace_set_game_range(0x80010000u);
    fntrace_mark_game_started(&s_ctx);
    u32 address = 0x80010000u;
    for (auto _ : state) {
        fntrace_record(&s_ctx, address);
        // Alternates two addresses, so with one armed every second call hits it.
        address = address == 0x80010000u ? 0x80010040u : 0x80010000u;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(state.range(0) ? "one address armed" : "nothing armed");
    fntrace_arm_clear();
}
BENCHMARK(BM_FntraceRecord)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
