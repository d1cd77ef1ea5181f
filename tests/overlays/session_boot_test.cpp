// Guest test ROMs booted the way session start boots the BIOS: from the reset
// vector under the scheduler, with no compiled code linked.
#include <gtest/gtest.h>

#include <vector>

#include "cpu_state.h"
#include "dirty_ram.h"
#include "dirty_ram_dispatch.h"
#include "gte.h"
#include "gte_projection.h"
#include "gte_suite.h"
#include "guest_abi.h"
#include "interp_test_util.h"
#include "psx_interrupts.h"
#include "psx_ports.h"
#include "scheduler.h"
#include "session_boot.h"

namespace {

constexpr u32 TEST_IRQ = 10;
// Byte offset 12 is the fourth word of the result block. poll() takes the value 1 there as the
// guest saying that it waits for the interrupt.
constexpr u32 RESULT_WAITING = GUEST_RESULT_ADDR + 12;
// Cleared by boot() and set by poll(), so each boot raises the interrupt at most once however
// often the poll runs.
int g_raised = 0;

bool result_done() { return ram_word(GUEST_RESULT_ADDR) == GUEST_RESULT_DONE; }

// The count comes from guest memory, so it is capped at GUEST_RESULT_MAX. Tests that index the
// vector assert its size first.
std::vector<u32> results() {
    std::vector<u32> out;
    const u32 n = ram_word(GUEST_RESULT_ADDR + 4 * GUEST_RESULT_COUNT);
    for (u32 i = 0; i < n && i < GUEST_RESULT_MAX; ++i) out.push_back(ram_word(GUEST_RESULT_ADDR + 4 * (GUEST_RESULT_FIRST + i)));
    return out;
}

// Polled from inside long interpreter runs: raises the test interrupt once the
// guest waits for it, and ends the session once the result block is done.
void poll() {
    if (!g_raised && ram_word(RESULT_WAITING) == 1) {
        g_raised = 1;
        psx_irq_raise(TEST_IRQ, 0);
    }
    // This request is what ends psx_session_run(), which is why the tests expect PSX_SCHED_LOBBY
    // from a finished program.
    if (result_done()) psx_request_return_to_lobby();
}

// Returns 0 if the image is refused, otherwise the scheduler's reason for stopping. The caller
// keeps the CPU state and can inspect its registers afterwards.
u32 boot(CPUState *ctx, const char *rom) {
    psx_set_core_hooks(nullptr);
    // The previous boot ended through such a request; left standing, it could end this run too.
    psx_clear_return_to_lobby();
    g_raised = 0;
    if (!psx_session_prepare(ctx, rom)) return 0;
    EXPECT_EQ(ctx->pc, PSX_RESET_VECTOR);
    // Only bit 22 (BEV) is set: exception vectors are in ROM and interrupts are disabled.
    EXPECT_EQ(ctx->cop0[PSX_COP0_SR], 0x00400000u);
    // Installed only after prepare succeeds, so the early return above leaves no poll attached.
    g_psx_hooks.debug_server_poll = poll;
    const u32 kind = psx_session_run(ctx);
    psx_set_core_hooks(nullptr);
    return kind;
}

TEST(SessionBootTest, RomBootsTakesTheHostsInterruptAndReturnsWithRfe) {
#ifndef VX_GUEST_IRQ_BOOT_ROM
    GTEST_SKIP() << "guest toolchain not available";
#else
    CPUState ctx;
    ASSERT_EQ(boot(&ctx, VX_GUEST_IRQ_BOOT_ROM), u32(PSX_SCHED_LOBBY));
    ASSERT_TRUE(result_done());
    EXPECT_EQ(g_raised, 1);
    EXPECT_EQ(ram_word(GUEST_RESULT_ADDR + 4 * GUEST_RESULT_RETURN), 0x600Du);
    const std::vector<u32> r = results();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0], 1u) << "the handler ran exactly once";
    // r[1] is the reported EPC; r[2] and r[3] bound the wait loop, both ends included.
    EXPECT_GE(r[1], r[2]) << "EPC inside the wait loop";
    EXPECT_LE(r[1], r[3]);
    // The low six bits hold three pairs of mode and interrupt-enable bits. An exception shifts
    // them left by two and RFE shifts them back: 0x01 becomes 0x04, then 0x01 again, so a zero
    // here needs a later write by the program.
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR] & 0x3Fu, 0u) << "the program turned interrupts off after RFE";
    PsxInterruptStats stats;
    psx_interrupt_stats(&stats);
    EXPECT_EQ(stats.deliveries, 1u);
    EXPECT_EQ(stats.exits, 1u);
#endif
}

TEST(SessionBootTest, CodeWrittenAtRunTimeRunsAsWritten) {
#ifndef VX_GUEST_SMC_ROM
    GTEST_SKIP() << "guest toolchain not available";
#else
    CPUState ctx;
    ASSERT_EQ(boot(&ctx, VX_GUEST_SMC_ROM), u32(PSX_SCHED_LOBBY));
    ASSERT_TRUE(result_done());
    EXPECT_EQ(results(), (std::vector<u32>{0x1234u, 0x5678u, 1u, 2u}));
    EXPECT_EQ(dirty_ram_is_dirty(0x80100000u), 1) << "the overlay region";
#endif
}

TEST(SessionBootTest, CSuiteFromTheResetVectorUnderTheScheduler) {
#ifndef VX_GUEST_C_SUITE_ROM
    GTEST_SKIP() << "guest toolchain not available";
#else
    CPUState ctx;
    ASSERT_EQ(boot(&ctx, VX_GUEST_C_SUITE_ROM), u32(PSX_SCHED_LOBBY));
    ASSERT_TRUE(result_done());
    EXPECT_EQ(ram_word(GUEST_RESULT_ADDR + 4 * GUEST_RESULT_RETURN), 0x600Du);
    DirtyRamPcStats reset_entry;
    ASSERT_EQ(dirty_ram_pc_stats(PSX_RESET_VECTOR, &reset_entry), 1) << "the ROM itself was interpreted";
    // A second entry would mean that the guest had gone through reset again.
    EXPECT_EQ(reset_entry.entries, 1u);
#endif
}

TEST(SessionBootTest, GuestProgramsRootCounterAndOrderingTableClear) {
#ifndef VX_GUEST_OTC_TIMER_ROM
    GTEST_SKIP() << "guest toolchain not available";
#else
    CPUState ctx;
    ASSERT_EQ(boot(&ctx, VX_GUEST_OTC_TIMER_ROM), u32(PSX_SCHED_LOBBY));
    ASSERT_TRUE(result_done());
    const std::vector<u32> r = results();
    ASSERT_EQ(r.size(), 4u);
    // 1000 rounds of a two-instruction loop: at least two cycles each, far below the 16-bit wrap.
    const u32 elapsed = (r[1] - r[0]) & 0xFFFFu;
    // The masked subtraction allows for one wrap of the counter: from 0xFF00 to 0x0800 gives
    // 0x0900, or 2304.
    EXPECT_GE(elapsed, 2000u);
    EXPECT_LT(elapsed, 20000u);
    // Bit 24 is the DMA channel's start/busy bit, which clears when the transfer ends.
    EXPECT_EQ(r[3] & 0x01000000u, 0u) << "the channel finished";
    const u32 ot = r[2];
    EXPECT_EQ(ram_word(ot) & 0x00FFFFFFu, 0x00FFFFFFu) << "the first entry ends the list";
    // Each entry links to the one below it, so entry 1 holds the address of entry 0. Links carry
    // 24 address bits, hence the mask on both sides: 0x80100000 compares as 0x100000.
    for (u32 i = 1; i < 16; ++i)
        EXPECT_EQ(ram_word(ot + 4 * i) & 0x00FFFFFFu, (ot + 4 * (i - 1)) & 0x00FFFFFFu) << "entry " << i;
#endif
}

// The GTE program's results, worked out by the GTE's own entry points from the
// same inputs in the same order.
// The results the program must report; `h` stands in for its H register.
std::vector<u32> gte_suite_expected(u32 h = GTE_C26) {
    // The index is the control register number. Register 31, the flags, is not loaded; the steps
    // read it after each command.
    static const u32 ctrl[31] = {GTE_C0,  GTE_C1,  GTE_C2,  GTE_C3,  GTE_C4,  GTE_C5,  GTE_C6,  GTE_C7,
                                 GTE_C8,  GTE_C9,  GTE_C10, GTE_C11, GTE_C12, GTE_C13, GTE_C14, GTE_C15,
                                 GTE_C16, GTE_C17, GTE_C18, GTE_C19, GTE_C20, GTE_C21, GTE_C22, GTE_C23,
                                 GTE_C24, GTE_C25, GTE_C26, GTE_C27, GTE_C28, GTE_C29, GTE_C30};
    static const u32 data[7] = {GTE_D0, GTE_D1, GTE_D2, GTE_D3, GTE_D4, GTE_D5, GTE_D6};
    struct Step {
        u32 command;
        std::vector<int> reads;  // data register, or -(control register) - 1
    };
    // Order matters: one CPU state runs through all steps, so NCLIP and AVSZ3 work on the screen
    // points and depths that RTPT left.
    const std::vector<Step> steps = {
        {GTE_CMD_RTPS, {14, 19, 9, 10, 11, 24, 8, -32}},
        {GTE_CMD_RTPT, {12, 13, 14, 17, 18, 19, 8, -32}},
        {GTE_CMD_NCLIP, {24, -32}},
        {GTE_CMD_AVSZ3, {7, 24, -32}},
        {GTE_CMD_MVMVA, {25, 26, 27, 9, 10, 11, -32}},
        {GTE_CMD_NCDT, {20, 21, 22, 9, 10, 11, -32}},
    };
    CPUState cpu{};
    gte_canonicalize_cpu_state(&cpu);
    for (u32 i = 0; i < 31; ++i) gte_write_ctrl(&cpu, i, i == 26 ? h : ctrl[i]);
    for (u32 i = 0; i < 7; ++i) gte_write_data(&cpu, i, data[i]);
    std::vector<u32> out;
    for (const Step &step : steps) {
        gte_execute(&cpu, step.command);
        // A negative entry names a control register: -32 becomes 32 - 1 = 31.
        for (int r : step.reads) out.push_back(r >= 0 ? gte_read_data(&cpu, u32(r)) : gte_read_ctrl(&cpu, u32(-r - 1)));
    }
    return out;
}

TEST(SessionBootTest, GteProgramThroughTheInterpreterMatchesTheGte) {
#ifndef VX_GUEST_GTE_SUITE_ROM
    GTEST_SKIP() << "guest toolchain not available";
#else
    CPUState ctx;
    ASSERT_EQ(boot(&ctx, VX_GUEST_GTE_SUITE_ROM), u32(PSX_SCHED_LOBBY));
    ASSERT_TRUE(result_done());
    const std::vector<u32> expected = gte_suite_expected();
    // The steps read 8 + 8 + 2 + 3 + 7 + 7 values.
    ASSERT_EQ(expected.size(), 35u);
    EXPECT_EQ(results(), expected);
    // The projected vertex lands on the screen near its centre (160, 120).
    const s32 sx = s16(expected[0] & 0xFFFFu), sy = s16(expected[0] >> 16);
    // The signed 16-bit casts keep a negative coordinate negative, so a point off the left or top
    // edge fails here.
    EXPECT_GT(sx, 0);
    EXPECT_LT(sx, 320);
    EXPECT_GT(sy, 0);
    EXPECT_LT(sy, 240);
#endif
}

TEST(SessionBootTest, GteProgramUnderAFieldOfViewScaleProjectsWithTheScaledH) {
#ifndef VX_GUEST_GTE_SUITE_ROM
    GTEST_SKIP() << "guest toolchain not available";
#else
    // Multiplying first keeps the integer division from losing the ratio: an H of 500 becomes 400.
    const std::vector<u32> expected = gte_suite_expected(GTE_C26 * 1000 / 1250);
    // If the scaled H changed nothing, the comparison below could pass without the scale being
    // applied.
    ASSERT_NE(expected, gte_suite_expected());
    // Set after the expected values are worked out, because they go through the same GTE code and
    // must not be scaled as well.
    gte_set_fov_scale(1000, 1250);
    CPUState ctx;
    const u32 status = boot(&ctx, VX_GUEST_GTE_SUITE_ROM);
    // Restored before the first assertion on the run, since a failed ASSERT leaves the test and
    // would pass the scale on to later ones.
    gte_set_fov_scale(1, 1);
    ASSERT_EQ(status, u32(PSX_SCHED_LOBBY));
    ASSERT_TRUE(result_done());
    EXPECT_EQ(results(), expected);
#endif
}

TEST(SessionBootTest, UnusableBiosImageIsRefusedWithItsPath) {
    CPUState ctx;
    testing::internal::CaptureStderr();
    // Called directly rather than through boot(), so the refusal itself is checked and nothing is
    // run.
    EXPECT_EQ(psx_session_prepare(&ctx, "/nonexistent/bios.bin"), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("vexilcast: /nonexistent/bios.bin: cannot read BIOS image"), std::string::npos) << err;
}

}  // namespace
