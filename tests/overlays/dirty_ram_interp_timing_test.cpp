// Guest time of interpreted instructions: the load-delay scoreboard, the
// multiply/divide unit and instruction fetch through the cache model.
#include <gtest/gtest.h>

#include "dirty_ram_interp.h"
#include "interp_test_util.h"
#include "mips_asm.h"
#include "psx_cycles.h"
#include "psx_icache.h"

using namespace mips;

namespace {

class InterpTimingTest : public ::testing::Test {
protected:
    void SetUp() override { interp_reset_machine(&ctx); }

    // Cycles charged by one instruction at pc.
    u64 step(u32 pc, u32 insn) {
        // The charge is the difference in the global cycle count around one fetched instruction.
        // The caller picks pc for each step, so next is dropped and a test can move to any
        // address.
        const u64 before = psx_get_cycle_count();
        u32 next;
        exec_one_fetched(&ctx, pc, insn, &next);
        return psx_get_cycle_count() - before;
    }

    CPUState ctx{};
};

TEST_F(InterpTimingTest, LoadLatencyIsHiddenByIndependentInstructions) {
    set_ram_word(TEST_DATA, 42);
    ctx.gpr[1] = TEST_DATA;
    EXPECT_EQ(step(TEST_CODE, lw(8, 0, 1)), 8u) << "step cycle + budget 5 + 2 with nothing pending";
    EXPECT_EQ(ctx.load_pending_reg, 8u);
    // This step costs its 1 cycle and leaves the load's budget of 5 in load_absorb[8]. The next
    // two steps are paid out of that budget, 5 - 2 = 3, and charge nothing.
    EXPECT_EQ(step(TEST_CODE + 4, addiu(2, 0, 1)), 1u);
    EXPECT_EQ(ctx.load_absorb[8], 5u);
    EXPECT_EQ(step(TEST_CODE + 8, addiu(3, 0, 1)), 0u);
    EXPECT_EQ(step(TEST_CODE + 12, addiu(4, 0, 1)), 0u);
    EXPECT_EQ(ctx.load_absorb[8], 3u);
    // r8 is a source here. The step is still free, but the remaining 3 are dropped, so the
    // independent addiu after it costs 1 again.
    EXPECT_EQ(step(TEST_CODE + 16, addu(5, 8, 0)), 0u);
    EXPECT_EQ(ctx.load_absorb[8], 0u) << "reading the loaded register ends the overlap";
    EXPECT_EQ(step(TEST_CODE + 20, addiu(6, 0, 1)), 1u);
}

TEST_F(InterpTimingTest, BackToBackLoadsToOneRegisterSupersede) {
    ctx.gpr[1] = TEST_DATA;
    EXPECT_EQ(step(TEST_CODE, lw(8, 0, 1)), 8u);
    EXPECT_EQ(step(TEST_CODE + 4, lw(8, 4, 1)), 6u) << "step cycle + budget, no +2";
    EXPECT_EQ(ctx.load_absorb[0], 0u);
}

TEST_F(InterpTimingTest, ScratchpadAndByteLoadsUseTheirRegionBudget) {
    ctx.gpr[1] = 0x1F800000u;
    EXPECT_EQ(step(TEST_CODE, lw(8, 0, 1)), 1u) << "scratchpad: only the step";
    EXPECT_EQ(ctx.load_pending_absorb, 0u);
    // A fresh machine has no load pending, so the lb costs 1 + 5 + 2 = 8 again and the lhu right
    // after it 1 + 5 = 6.
    interp_reset_machine(&ctx);
    ctx.gpr[1] = TEST_DATA;
    EXPECT_EQ(step(TEST_CODE, lb(8, 1, 1)), 8u);
    EXPECT_EQ(step(TEST_CODE + 4, lhu(9, 2, 1)), 6u);
}

TEST_F(InterpTimingTest, MultiplyAndDivideLatencies) {
    struct Case {
        u32 insn;
        u32 rs;
        u64 latency;
    } cases[] = {
        {mult(1, 2), 0x7FF, 7}, {mult(1, 2), 0x800, 10}, {mult(1, 2), 0x100000, 14}, {mult(1, 2), 0xFFFFFFFF, 7},
        {multu(1, 2), 0xFFFFFFFF, 14}, {div_(1, 2), 5, 37}, {divu(1, 2), 5, 37},
    };
    // For multiplies the size of rs picks the latency: 0x7FF takes 7, 0x800 takes 10. 0xFFFFFFFF
    // is -1 to mult and counts as small (7), but is a huge value to multu (14).
    for (const auto &c : cases) {
        interp_reset_machine(&ctx);
        ctx.gpr[1] = c.rs;
        ctx.gpr[2] = 3;
        step(TEST_CODE, c.insn);
        // Measured after the step, so the instruction's own cycle is not part of the latency.
        EXPECT_EQ(ctx.muldiv_ready_cycle - psx_get_cycle_count(), c.latency) << std::hex << c.insn << " rs " << c.rs;
    }
    // MFLO waits for the unit; MTLO does not.
    interp_reset_machine(&ctx);
    ctx.gpr[1] = 0x100000;
    step(TEST_CODE, mult(1, 1));
    const u64 ready = ctx.muldiv_ready_cycle;
    EXPECT_EQ(step(TEST_CODE + 4, mtlo(1)), 1u);
    step(TEST_CODE + 8, mflo(3));
    EXPECT_GE(psx_get_cycle_count(), ready);
}

TEST_F(InterpTimingTest, InstructionFetchGoesThroughTheCacheTags) {
    psx_icache_reset();
    g_psx_icache_active = 1;
    EXPECT_EQ(step(TEST_CODE + 8, nop()), 5u + 1u) << "miss on word 2 refills words 2-3";
    EXPECT_EQ(step(TEST_CODE + 12, nop()), 1u) << "hit";
    // Entering the line at word 0 refills four words for 7 cycles, against 5 for the two words
    // above.
    EXPECT_EQ(step(TEST_CODE, nop()), 7u + 1u) << "words before the fetched one were not filled";
    EXPECT_EQ(step(0xBFC00000u, nop()), 4u + 1u) << "uncached ROM fetch";
    EXPECT_EQ(step(0xBFC00000u, nop()), 4u + 1u);
    g_ls_replay_active = 1;
    EXPECT_EQ(step(TEST_CODE + 0x400, nop()), 0u) << "no fetch or step charge while a replay runs";
    // The flag is global; left set, it would make the steps of later tests free.
    g_ls_replay_active = 0;
}

}  // namespace
