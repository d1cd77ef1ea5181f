// Guest threads on host fibers. The mode is fixed at first use, so this
// program selects it before anything runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "sched_test_machine.h"
#include "traps.h"

namespace {

[[maybe_unused]] const bool s_mode_selected = [] {
    setenv("PSX_HLE_SCHEDULER", "0", 1);
    setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0", 1);
    return true;
}();

constexpr u32 A_START = 0xBFC01000u, B_START = 0xBFC02000u, CHAIN = 0xBFC03000u, LOBBY = 0xBFC04000u;

std::vector<u32> g_seen;
u32 g_chain_next = 0;

void change_to(CPUState *c, u32 tcb, u32 ra) {
    c->gpr[4] = 3;
    c->gpr[5] = tcb;
    c->gpr[31] = ra;
    psx_syscall(c, 0);
}

// Thread A boots on the main fiber, switches to B, and continues after the SYSCALL when B switches back.
void body_a_start(CPUState *c) {
    test_kernel_setup(test_tcb(0));
    test_tcb_fill(test_tcb(0), PSX_TCB_IN_USE, 0, 16, 0);
    test_tcb_fill(test_tcb(1), PSX_TCB_IN_USE, B_START, 16, 0xB16u);
    c->gpr[16] = 0xA16u;
    change_to(c, test_tcb(1), 0x80001110u);
    g_seen.push_back(c->gpr[16]);
    g_seen.push_back(c->pc);
    g_seen.push_back(psx_sched_current_tcb(c));
    c->pc = 0;
}
void body_b(CPUState *c) {
    g_seen.push_back(c->gpr[16]);
    g_seen.push_back(c->gpr[26]);
    c->gpr[16] = 0xBBBBu;
    change_to(c, test_tcb(0), 0x80002220u);
    g_seen.push_back(0xDEADu);  // nobody switches back to B
    c->pc = 0;
}
// Each thread hands over to the next one.
void body_chain(CPUState *c) {
    const u32 next = g_chain_next++;
    test_tcb_fill(test_tcb(next), PSX_TCB_IN_USE, CHAIN, 1, 0);
    change_to(c, test_tcb(next), CHAIN);
    c->pc = 0;
}
void body_lobby_boot(CPUState *c) {
    // Host-thread records live for the process: these TCBs are used by no other test.
    test_kernel_setup(test_tcb(5));
    test_tcb_fill(test_tcb(5), PSX_TCB_IN_USE, 0, 1, 0);
    test_tcb_fill(test_tcb(6), PSX_TCB_IN_USE, LOBBY + 0x100, 1, 0);
    change_to(c, test_tcb(6), 0x80001110u);
    g_seen.push_back(0xDEADu);  // the escape unwinds this frame
    c->pc = 0;
}
void body_lobby_thread(CPUState *) {
    g_seen.push_back(1);
    psx_request_return_to_lobby();  // on B's fiber: handed to the scheduler's fiber
}

const PsxBiosDispatchRecord k_records[] = {
    {0x1FC01000u, 0, body_a_start}, {0x1FC02000u, 0, body_b},           {0x1FC03000u, 0, body_chain},
    {0x1FC04000u, 0, body_lobby_boot}, {0x1FC04100u, 0, body_lobby_thread},
};

class FiberSchedulerTest : public SchedMachine {
protected:
    void SetUp() override {
        SchedMachine::SetUp();
        psx_dispatch_set_bios_table(k_records, sizeof k_records / sizeof k_records[0]);
        g_seen.clear();
        g_chain_next = 7;
    }
};

TEST_F(FiberSchedulerTest, SwitchRunsBOnItsOwnFiberAndComesBack) {
    ASSERT_EQ(psx_hle_scheduler_enabled(), 0);
    ctx.pc = A_START;
    EXPECT_EQ(psx_scheduler_run(&ctx), u32(PSX_SCHED_END));
    EXPECT_EQ(g_seen, (std::vector<u32>{0xB16u, B_START, 0xA16u, 0u, test_tcb(0)}));
    EXPECT_EQ(test_peek(test_tcb(0) + PSX_TCB_RESUME_PC), 0x80001110u);
    EXPECT_EQ(test_peek(test_tcb(1) + PSX_TCB_RESUME_PC), 0x80002220u);
    EXPECT_EQ(test_peek(test_tcb(1) + 8 + 4 * 16), 0xBBBBu);
    EXPECT_EQ(psx_sched_host_thread_count(), 2u);
    EXPECT_EQ(g_pc0_reason, 2) << "back from a fiber switch";
}

TEST_F(FiberSchedulerTest, ReturnToLobbyFromAThreadFiberLandsInTheScheduler) {
    ctx.pc = LOBBY;
    EXPECT_EQ(psx_scheduler_run(&ctx), u32(PSX_SCHED_LOBBY));
    EXPECT_EQ(g_seen, (std::vector<u32>{1u}));
    EXPECT_EQ(psx_return_to_lobby_requested(), 1);
    psx_clear_return_to_lobby();
}

TEST_F(FiberSchedulerTest, UnknownAddressReturnsWhenFailFastIsOff) {
    psx_host_write_word(0x40000u, 0x12345678u);
    ctx.pc = 0x1234u;
    psx_unknown_dispatch(&ctx, 0x80040000u, 0x40000u);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(g_pc0_reason, 4);
    EXPECT_FALSE(std::filesystem::exists("psx_crash.txt"));
}

using FiberSchedulerDeathTest = FiberSchedulerTest;

TEST_F(FiberSchedulerDeathTest, ThirtyThirdThreadIsFatal) {
    EXPECT_EXIT(
        {
            test_kernel_setup(test_tcb(0));
            test_tcb_fill(test_tcb(0), PSX_TCB_IN_USE, CHAIN, 1, 0);
            ctx.pc = CHAIN;
            psx_scheduler_run(&ctx);
        },
        testing::ExitedWithCode(1), first_line_pattern("BIOS thread fiber table full"));
    EXPECT_EQ(crash_report(), "BIOS thread fiber table full\n");
}

}  // namespace
