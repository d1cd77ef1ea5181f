/*
 * Checks the cycles that each kind of load charges and the load state it leaves in a CPUState.
 * Most tests wrap one call in cost(), which takes the difference of the global cycle count around
 * it, and then look at the pending register, the last register and the absorb counters. A load
 * parks its register as pending, a later step commits it, and further steps then run free until
 * the absorbed cycles are used up. Environment switches are tested in child processes that report
 * through their exit code.
 */
#include "psx_loads.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core_test_util.h"
#include "cpu_state.h"
#include "psx_cycles.h"
#include "psx_ports.h"

namespace {

constexpr u32 T0 = 8;
constexpr u32 RAM_ADDR = 0x80001000u;

// The cycle counter is global and outlives ctx: psx_cpu_reset clears the load state but leaves the
// count running. Tests that reset ctx midway therefore compare differences or running totals.
class LoadsTest : public testing::Test {
protected:
    void SetUp() override {
        reset_machine();
        // NativeSpansReadRamDirectlyAndFallBackToCallbacks expects an absolute count of 0, so the
        // count has to restart for each test.
        psx_cycles_reset_for_boot();
        psx_cycles_compute_deadline();
        psx_cpu_reset(&ctx);
    }
    // Cycles charged by one call, batch included.
    template <typename F>
    u64 cost(F &&f) {
        const u64 before = psx_get_cycle_count();
        f();
        return psx_get_cycle_count() - before;
    }
    CPUState ctx;
};

// The RAM load costs 8 and leaves 5 cycles to absorb. The first step still pays 1 while committing
// t0, and the next two pay nothing and take the counter from 5 to 3. The last argument of a step
// is a register bit mask, so 1u << T0 marks t0 as used and drops the remaining 3.
TEST_F(LoadsTest, LoadIntoT0ThenIndependentStepsAbsorbItsLatency) {
    psx_host_write_word(RAM_ADDR, 0xDEADBEEFu);
    u32 value = 0;
    EXPECT_EQ(cost([&] { value = psx_cyc_load_word(&ctx, RAM_ADDR, T0, 0); }), 8u);
    EXPECT_EQ(value, 0xDEADBEEFu);
    EXPECT_EQ(ctx.load_pending_reg, T0);
    EXPECT_EQ(cost([&] { psx_cyc_step(&ctx, 0); }), 1u);  // commits t0 with 5
    EXPECT_EQ(ctx.load_absorb[T0], 5);
    EXPECT_EQ(ctx.load_absorb_which, T0);
    EXPECT_EQ(cost([&] { psx_cyc_step(&ctx, 0); }), 0u);
    EXPECT_EQ(cost([&] { psx_cyc_step(&ctx, 0); }), 0u);
    EXPECT_EQ(ctx.load_absorb[T0], 3);
    EXPECT_EQ(cost([&] { psx_cyc_step(&ctx, 1u << T0); }), 0u);
    EXPECT_EQ(ctx.load_absorb[T0], 0);  // read by the step: nothing left to hide
}

// With a read watch on, a compiled word load reports its value and costs the same.
TEST_F(LoadsTest, AWatchedWordLoadIsReportedAtTheSameCost) {
    // The hook is a lambda without captures, so it can hand its results back only through statics.
    static u32 seen_offset = 0, seen_value = 0;
    PsxCoreHooks hooks{};
    hooks.debug_server_trace_ram_read_watch = [](u32 offset, u32 value) { seen_offset = offset, seen_value = value; };
    psx_set_core_hooks(&hooks);
    psx_host_write_word(RAM_ADDR, 0x0BADF00Du);
    g_ram_read_watch_active = 1;
    u32 value = 0;
    EXPECT_EQ(cost([&] { value = psx_cyc_load_word(&ctx, RAM_ADDR, T0, 0); }), 8u);
    g_ram_read_watch_active = 0;
    psx_set_core_hooks(nullptr);
    EXPECT_EQ(value, 0x0BADF00Du);
    // The hook gets an offset into the 2 MiB of RAM, not the guest address: 0x80001000 becomes
    // 0x1000.
    EXPECT_EQ(seen_offset, RAM_ADDR & 0x1FFFFFu);
    EXPECT_EQ(seen_value, 0x0BADF00Du);
}

// The first load costs 1 + 5 + 2 = 8 and the second 1 + 5 = 6. The replaced load leaves the last
// register at 0 and puts no absorb into slot 0, while t0 stays pending for the second load.
TEST_F(LoadsTest, SecondLoadToTheSameRegisterSupersedesTheFirst) {
    EXPECT_EQ(cost([&] { psx_cyc_load_word_slow(&ctx, RAM_ADDR, T0, 0); }), 8u);
    EXPECT_EQ(cost([&] { psx_cyc_load_word_slow(&ctx, RAM_ADDR + 4, T0, 0); }), 6u);  // step + budget, no +2
    EXPECT_EQ(ctx.load_absorb[0], 0);
    EXPECT_EQ(ctx.load_last_reg, 0);
    EXPECT_EQ(ctx.load_pending_reg, T0);
}

// Budgets depend on both region and width. A word at 0x1F801C00 costs 1 + 38 + 2 = 41 and a
// halfword 1 + 18 + 2 = 21, while a scratchpad word costs only the step.
TEST_F(LoadsTest, BudgetsByRegionAndWidth) {
    const struct {
        u32 address;
        int width;  // 4, 2, 1 or 0 for LWC2
        u64 cycles;  // fresh context: step + budget + 2; LWC2 budget only (last register is 0)
    } cases[] = {
        {0x1F800010u, 4, 1},  {0x1F801C00u, 4, 41}, {0x1F801C00u, 2, 21}, {0x1F801800u, 1, 11},
        {0x1F801800u, 2, 17}, {0x1F801810u, 4, 6},  {0x1F801074u, 4, 6},  {0x1F801100u, 2, 6},
        {0xBFC00000u, 4, 5},  {0x1F000000u, 1, 5},  {0x00800000u, 4, 5},  {0x1F802000u, 4, 5},
        {0x80000000u, 2, 8},  {0x80000000u, 0, 4},  {0x1F801C00u, 0, 37}, {0x1F800000u, 0, 0},
    };
    for (const auto &c : cases) {
        // Without this reset the t0 load of the previous case would still be pending, and the next
        // load to t0 would lose its +2.
        psx_cpu_reset(&ctx);
        const u64 cycles = cost([&] {
            switch (c.width) {
                case 4: psx_cyc_load_word_slow(&ctx, c.address, T0, 0); break;
                case 2: psx_cyc_load_half_slow(&ctx, c.address, T0, 0); break;
                case 1: psx_cyc_load_byte(&ctx, c.address, T0, 0); break;
                default: psx_cyc_lwc2_read(&ctx, c.address); break;
            }
        });
        EXPECT_EQ(cycles, c.cycles) << std::hex << c.address << " width " << c.width;
    }
}

// With an absorb of 0 both steps pay their full cycle; after a RAM load the second one would be
// free.
TEST_F(LoadsTest, ScratchpadLoadLeavesNothingToAbsorb) {
    psx_cyc_load_word_slow(&ctx, 0x1F800000u, T0, 0);
    EXPECT_EQ(ctx.load_pending_absorb, 0u);
    EXPECT_EQ(cost([&] { psx_cyc_step(&ctx, 0); }), 1u);
    EXPECT_EQ(cost([&] { psx_cyc_step(&ctx, 0); }), 1u);
}

// On a fresh context this LWC2 costs 4; the extra 2 come from the last register being 32. A
// pending register of 32 means that none is waiting, so t0 never gets its absorb.
TEST_F(LoadsTest, GteLoadDropsAPendingCpuLoad) {
    psx_cyc_load_word(&ctx, RAM_ADDR, T0, 0);
    EXPECT_EQ(cost([&] { psx_cyc_lwc2_read(&ctx, RAM_ADDR); }), 6u);  // last reg is still 32
    EXPECT_EQ(ctx.load_pending_reg, 32);
    EXPECT_EQ(ctx.load_absorb[T0], 0);
}

// The charge equals the 41 of a real word load at this address, and t0 becomes pending just the
// same.
TEST_F(LoadsTest, TimingOnlyLoadChargesWithoutReading) {
    EXPECT_EQ(cost([&] { psx_cyc_load_word_timing_only(&ctx, 0x1F801C00u, T0, 0); }), 41u);
    EXPECT_EQ(ctx.load_pending_reg, T0);
}

// 0xA0200020 is a mirror of offset 0x20. The ROM address lies outside RAM and still yields its
// word, and none of the four reads charges a cycle.
TEST_F(LoadsTest, NativeSpansReadRamDirectlyAndFallBackToCallbacks) {
    psx_host_write_word(0x80000020u, 0x11223344u);
    EXPECT_EQ(psx_native_span_word(&ctx, 0xA0200020u), 0x11223344u);
    EXPECT_EQ(psx_native_span_half(&ctx, 0x80000022u), 0x1122u);
    EXPECT_EQ(psx_native_span_byte(&ctx, 0x80000021u), 0x33u);
    EXPECT_EQ(psx_native_span_word(&ctx, 0xBFC00000u), 0xB0000000u);
    EXPECT_EQ(psx_get_cycle_count(), 0u);
}

// The switches are read once per process, so each variant runs in a fresh one.
using LoadsDeathTest = LoadsTest;

TEST_F(LoadsDeathTest, SwitchesTurnBudgetsOff) {
    // The threadsafe style runs the test binary again for each child, so setenv takes effect
    // before the switch is first read.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("PSX_MMIO_WAIT", "0", 1);
            psx_cyc_load_word_slow(&ctx, 0x1F801C00u, T0, 0);
            const u64 word = psx_get_cycle_count();
            psx_cpu_reset(&ctx);
            psx_cyc_lwc2_read(&ctx, 0x1F801C00u);
            std::exit(word == 5 && psx_get_cycle_count() == 6 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    // With load delay off, the word load charges nothing and leaves no pending register, but LWC2
    // still charges its 4.
    EXPECT_EXIT(
        {
            setenv("PSX_LOAD_DELAY", "0", 1);
            psx_cyc_load_word(&ctx, RAM_ADDR, T0, 0);
            const bool untouched = ctx.load_pending_reg == 32 && psx_get_cycle_count() == 0;
            psx_cyc_lwc2_read(&ctx, RAM_ADDR);
            std::exit(untouched && psx_get_cycle_count() == 4 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    // The value is added on the slow path only: 8 + 40 = 48, then the plain word load adds its
    // usual 8 for a total of 56.
    EXPECT_EXIT(
        {
            setenv("PSX_POLL_PROOF", "40", 1);
            psx_cyc_load_word_slow(&ctx, RAM_ADDR, T0, 0);
            const u64 slow = psx_get_cycle_count();
            psx_cpu_reset(&ctx);
            psx_cyc_load_word(&ctx, RAM_ADDR, T0, 0);
            std::exit(slow == 48 && psx_get_cycle_count() == 56 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
