// Guest test ROMs booted the way session start boots the BIOS: from the reset
// vector under the scheduler, with no compiled code linked.
#include <gtest/gtest.h>

#include <vector>

#include "cpu_state.h"
#include "dirty_ram.h"
#include "dirty_ram_dispatch.h"
#include "guest_abi.h"
#include "interp_test_util.h"
#include "psx_interrupts.h"
#include "psx_ports.h"
#include "scheduler.h"
#include "session_boot.h"

namespace {

constexpr u32 TEST_IRQ = 10;
constexpr u32 RESULT_WAITING = GUEST_RESULT_ADDR + 12;
int g_raised = 0;

bool result_done() { return ram_word(GUEST_RESULT_ADDR) == GUEST_RESULT_DONE; }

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
    if (result_done()) psx_request_return_to_lobby();
}

u32 boot(CPUState *ctx, const char *rom) {
    psx_set_core_hooks(nullptr);
    psx_clear_return_to_lobby();
    g_raised = 0;
    if (!psx_session_prepare(ctx, rom)) return 0;
    EXPECT_EQ(ctx->pc, PSX_RESET_VECTOR);
    EXPECT_EQ(ctx->cop0[PSX_COP0_SR], 0x00400000u);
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
    EXPECT_GE(r[1], r[2]) << "EPC inside the wait loop";
    EXPECT_LE(r[1], r[3]);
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
    EXPECT_GE(elapsed, 2000u);
    EXPECT_LT(elapsed, 20000u);
    EXPECT_EQ(r[3] & 0x01000000u, 0u) << "the channel finished";
    const u32 ot = r[2];
    EXPECT_EQ(ram_word(ot) & 0x00FFFFFFu, 0x00FFFFFFu) << "the first entry ends the list";
    for (u32 i = 1; i < 16; ++i)
        EXPECT_EQ(ram_word(ot + 4 * i) & 0x00FFFFFFu, (ot + 4 * (i - 1)) & 0x00FFFFFFu) << "entry " << i;
#endif
}

TEST(SessionBootTest, UnusableBiosImageIsRefusedWithItsPath) {
    CPUState ctx;
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_session_prepare(&ctx, "/nonexistent/bios.bin"), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("vexilcast: /nonexistent/bios.bin: cannot read BIOS image"), std::string::npos) << err;
}

}  // namespace
