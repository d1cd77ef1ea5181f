// Guest RAM word traffic through the CPU's access callbacks and through the
// I/O routing; items per second are accesses per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <utility>
#include <string>
#include <vector>

#include "bench_util.h"
#include "cpu_state.h"
#include "memory.h"
#include "psx_bios.h"
#include "psx_cycles.h"
#include "psx_dispatch.h"
#include "psx_interrupts.h"
#include "psx_ports.h"

namespace {

// The RAM, I/O, dispatch and safe-point benchmarks call this on every entry, outside the timed
// loop; the two cycle benchmarks go without it and only reset the clock.
void init_machine() { bench_load_blank_bios(); }

// Each step is 68 bytes, or 17 words. As 17 is odd and 2 MB holds a power of two of words, the
// walk visits every word once before it repeats. The mask wraps and aligns it: from 0x801FFFFC the
// next address is 0x80000040.
void BM_RamWordLoadViaCallback(benchmark::State &state) {
    init_machine();
    CPUState ctx;
    psx_cpu_reset(&ctx);
    // The pointer itself is volatile, so it is reloaded for each access and the compiler cannot
    // see that it is ctx and bind the callback at compile time.
    CPUState *volatile cpu = &ctx;
    u32 addr = 0x80000000u, sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1024; ++i) {
            sum += cpu->read_word(addr);
            addr = 0x80000000u + ((addr + 68) & 0x1FFFFCu);
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * 1024);
}

// The walk is the load benchmark's, started 64 KB up. Its stores sweep all 2 MB, low memory
// included, so nothing kept in guest RAM outlives a long run.
void BM_RamWordStoreViaCallback(benchmark::State &state) {
    init_machine();
    CPUState ctx;
    psx_cpu_reset(&ctx);
    CPUState *volatile cpu = &ctx;
    u32 addr = 0x80010000u, value = 1;
    for (auto _ : state) {
        for (int i = 0; i < 1024; ++i) {
            cpu->write_word(addr, value++);
            addr = 0x80000000u + ((addr + 68) & 0x1FFFFCu);
        }
    }
    state.SetItemsProcessed(state.iterations() * 1024);
}

// Each pass makes four accesses, two writes and two reads, so 256 passes give the 1024 items
// reported. A changed loop body needs a changed count.
void BM_IoWordAccess(benchmark::State &state) {
    init_machine();
    CPUState ctx;
    psx_cpu_reset(&ctx);
    CPUState *volatile cpu = &ctx;
    u32 sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < 256; ++i) {
            cpu->write_word(0x1F801074u, u32(i) & 0x7FFu);
            sum += cpu->read_word(0x1F801074u);
            sum += cpu->read_word(0x1F801008u);
            cpu->write_word(0x1F801060u, u32(i));
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * 1024);
}

// Block charges between deadlines: the inline common case.
void BM_CycleChargeInline(benchmark::State &state) {
    psx_cycles_set_devices(nullptr);
    psx_cycles_reset_for_boot();
    for (auto _ : state) {
        for (int i = 0; i < 1024; ++i) psx_cpu_charge(3);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 1024);
}

// Absolute cycle count of the next event. It is a global because the callbacks below are lambdas
// without captures, stored as plain function pointers.
u64 g_next_event = 100;

// A device with an event every 100 cycles; items per second are guest cycles.
void BM_ServiceLoopDenseEvents(benchmark::State &state) {
    PsxTimedDevices d{};
    // Testing for a due event first keeps the unsigned subtraction from wrapping: at cycle 90 with
    // the event at 100 it gives 10, at 100 or later 0.
    d.timers_cycles_to_irq = [](u32) -> u32 {
        return g_next_event <= psx_cycle_count ? 0 : u32(g_next_event - psx_cycle_count);
    };
    d.timers_advance = [](u32) {};
    // One charge may pass several events, so this loops until the next lies beyond the clock: at
    // cycle 250, 100 becomes 200, then 300.
    d.interrupts_service_scheduled_events = [] {
        while (g_next_event <= psx_cycle_count) g_next_event += 100;
    };
    psx_cycles_set_devices(&d);
    psx_cycles_reset_for_boot();
    // The library may call this function several times, and an earlier call leaves the event far
    // ahead, so it goes back along with the clock.
    g_next_event = 100;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) psx_cpu_charge(10);
    }
    // 1000 charges of 10 cycles are 10,000 guest cycles, enough for 100 events per iteration.
    state.SetItemsProcessed(state.iterations() * 10000);
    // d is a local, so it is detached before it goes out of scope.
    psx_cycles_set_devices(nullptr);
}

// A chain of compiled BIOS bodies, each continuing at the next one's address.
constexpr u32 CHAIN = 256;
PsxBiosDispatchRecord g_chain[CHAIN];

// One instantiation per index gives each record a function of its own, so the dispatcher's
// indirect call keeps changing target.
template <u32 I>
void chain_body(CPUState *ctx) {
    psx_cpu_charge(4);
    // The pc is the 0xBFC00000 view of the address whose record is filed under 0x1FC00000: body 0
    // leaves 0xBFC00010, found as g_chain[1] at 0x1FC00010. Body 255 has no successor and leaves
    // 0.
    ctx->pc = I + 1 < CHAIN ? 0xBFC00000u + 16 * (I + 1) : 0;
}

template <u32... I>
void fill_chain(std::integer_sequence<u32, I...>) {
    ((g_chain[I] = PsxBiosDispatchRecord{0x1FC00000u + 16 * I, 0, chain_body<I>}), ...);
}

void BM_DispatchTableHits(benchmark::State &state) {
    init_machine();
    fill_chain(std::make_integer_sequence<u32, CHAIN>{});
    psx_dispatch_set_bios_table(g_chain, CHAIN);
    psx_bios_activate(psx_bios_bundled());
    psx_cycles_set_devices(nullptr);
    psx_cycles_reset_for_boot();
    interrupts_init();
    CPUState ctx;
    psx_cpu_reset(&ctx);
    ctx.cop0[PSX_COP0_SR] = 0;
    // One call enters at body 0 and follows the chain through all 256 bodies, hence CHAIN items
    // per iteration.
    for (auto _ : state) psx_dispatch(&ctx, 0xBFC00000u);
    state.SetItemsProcessed(state.iterations() * CHAIN);
    psx_dispatch_set_bios_table(nullptr, 0);
}

void BM_SafePointNothingPending(benchmark::State &state) {
    init_machine();
    interrupts_init();
    CPUState ctx;
    psx_cpu_reset(&ctx);
    ctx.cop0[PSX_COP0_SR] = 0x401;
    for (auto _ : state) {
        for (int i = 0; i < 1024; ++i) psx_check_interrupts_at(&ctx, 0x80010000u);
    }
    state.SetItemsProcessed(state.iterations() * 1024);
}

// The same with the session-sync question a session installs (netplay or
// the self-check), answered as the real one does offline, from two words.
int g_bench_sync_sources[2] = {0, 0};
// Kept out of line so that the hook costs a real call. With both words zero it answers 0, no
// session.
[[gnu::noinline]] int bench_session_sync_active() { return g_bench_sync_sources[0] || g_bench_sync_sources[1] ? 1 : 0; }

// The hook goes in before the wrapped benchmark does its own setup, so that setup must leave
// g_psx_hooks alone. The difference from the plain run is the price of asking.
void BM_SafePointNothingPendingInSession(benchmark::State &state) {
    g_psx_hooks.session_sync_active = bench_session_sync_active;
    BM_SafePointNothingPending(state);
    g_psx_hooks.session_sync_active = nullptr;
}

}  // namespace

// Benchmarks run in the order registered and share the machine's global state, so one that
// installs a table, device or hook must remove it before returning.
BENCHMARK(BM_DispatchTableHits);
BENCHMARK(BM_SafePointNothingPending);
BENCHMARK(BM_SafePointNothingPendingInSession);
BENCHMARK(BM_CycleChargeInline);
BENCHMARK(BM_ServiceLoopDenseEvents);
BENCHMARK(BM_RamWordLoadViaCallback);
BENCHMARK(BM_RamWordStoreViaCallback);
BENCHMARK(BM_IoWordAccess);
BENCHMARK_MAIN();
