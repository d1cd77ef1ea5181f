/*
 * Runs guest threads through the scheduler's HLE mode, with small C++ functions standing in for
 * BIOS code. The dispatch table maps ROM addresses to these bodies, which change threads by system
 * call and log what they observe in g_seen; the tests then compare that log and the thread control
 * blocks in guest RAM. Other tests call the system call, context save and context restore
 * functions directly. The last one checks that fatal paths exit with code 1 and leave a crash
 * report.
 */
#include "scheduler.h"

#include <gtest/gtest.h>

#include <vector>

#include "sched_test_machine.h"
#include "traps.h"

namespace {

// Code addresses are in the 0xBFC00000 view, while the table below is keyed by physical address:
// 0xBFC01000 is found as 0x1FC01000.
constexpr u32 A_START = 0xBFC01000u, A_AFTER = 0xBFC01100u, B_START = 0xBFC02000u;
constexpr u32 HANDLER_BEV = 0xBFC00180u;

std::vector<u32> g_seen;  // what the thread bodies observed, in order

// Thread A boots: it sets up the kernel and changes to thread B; the switch
// returns to A_AFTER when A runs again.
void body_a_start(CPUState *c) {
    // The kernel structures are built here, not before the run: the scheduler restores the current
    // thread when it starts, and A's resume PC of 0 would be fatal then.
    test_kernel_setup(test_tcb(0));
    test_tcb_fill(test_tcb(0), PSX_TCB_IN_USE, 0, 16, 0);
    test_tcb_fill(test_tcb(1), PSX_TCB_IN_USE, B_START, 16, 0xB16u);
    c->gpr[16] = 0xA16u;
    // The switch saves r31 as A's resume PC. a0 = 3 selects the thread change and a1 names the
    // target's control block.
    c->gpr[31] = A_AFTER;
    c->gpr[4] = 3;
    c->gpr[5] = test_tcb(1);
    psx_syscall(c, 0);
    g_seen.push_back(0xDEADu);  // never: the switch leaves through the scheduler
}
void body_b(CPUState *c) {
    g_seen.push_back(c->gpr[16]);
    g_seen.push_back(c->gpr[26]);
    // Overwrite r16 so that A only sees 0xA16 again if its own registers were restored.
    c->gpr[16] = 0xBBBBu;
    c->pc = 0;  // B's code returns at top level
}
void body_a_after(CPUState *c) {
    g_seen.push_back(c->gpr[16]);
    c->pc = 0;
}
// Entered through either exception vector, it logs EPC, CAUSE and SR in the order the test
// expects.
void body_handler(CPUState *c) {
    g_seen.push_back(c->cop0[PSX_COP0_EPC]);
    g_seen.push_back(c->cop0[PSX_COP0_CAUSE]);
    g_seen.push_back(c->cop0[PSX_COP0_SR]);
    c->pc = 0;
}
// Returns to the scheduler with a savestate-style resume the first time it runs.
int g_resume_runs = 0;
// Only the first run asks for the resume, and the test checks that there was no second one.
void body_resumes(CPUState *) {
    if (g_resume_runs++ == 0) psx_scheduler_resume_at(A_AFTER);
}

const PsxBiosDispatchRecord k_records[] = {
    {0x80u, 0, body_handler},
    {0x1FC00180u, 0, body_handler},
    {0x1FC01000u, 0, body_a_start},
    {0x1FC01100u, 0, body_a_after},
    {0x1FC02000u, 0, body_b},
    {0x1FC03000u, 0, body_resumes},
};

class SchedulerTest : public SchedMachine {
protected:
    void SetUp() override {
        // The base fixture resets the machine first, then the table is installed; its TearDown
        // removes the table again. The log and the run counter are globals and would otherwise
        // carry over between tests.
        SchedMachine::SetUp();
        psx_dispatch_set_bios_table(k_records, sizeof k_records / sizeof k_records[0]);
        g_seen.clear();
        g_resume_runs = 0;
    }
};

TEST_F(SchedulerTest, CriticalSectionCalls) {
    ASSERT_EQ(psx_hle_scheduler_enabled(), 1);
    // Bit 0 of SR is IEc. Call 1 returns its old value in v0 and clears it (0x40000401 to
    // 0x40000400), and call 2 sets it again. The PC starts non-zero so that its change to 0 is
    // visible.
    ctx.cop0[PSX_COP0_SR] = 0x40000401u;
    ctx.gpr[4] = 1;
    ctx.pc = 0x1234u;
    EXPECT_EQ(psx_syscall(&ctx, 0), 0);
    EXPECT_EQ(ctx.gpr[2], 1u);
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x40000400u);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(g_pc0_reason, 3);
    ctx.gpr[4] = 2;
    EXPECT_EQ(psx_syscall(&ctx, 0), 0);
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x40000401u);
    ctx.gpr[4] = 1;
    ctx.cop0[PSX_COP0_SR] = 0x40000400u;
    psx_syscall(&ctx, 0);
    EXPECT_EQ(ctx.gpr[2], 0u) << "v0 is the previous IEc";
}

TEST_F(SchedulerTest, ChangeThreadToTheRunningThreadChangesNothing) {
    test_kernel_setup(test_tcb(2));
    // The control block differs from the live registers on purpose: a save would overwrite
    // 0x80010000, and a restore would put 0x16 into r16.
    test_tcb_fill(test_tcb(2), PSX_TCB_IN_USE, 0x80010000u, 16, 0x16u);
    ctx.gpr[4] = 3;
    ctx.gpr[5] = test_tcb(2);
    ctx.gpr[16] = 0x99u;
    ctx.pc = 0x80020000u;
    EXPECT_EQ(psx_syscall(&ctx, 0), 0);
    EXPECT_EQ(ctx.pc, 0u) << "continues after the SYSCALL";
    EXPECT_EQ(ctx.gpr[16], 0x99u);
    EXPECT_EQ(test_peek(test_tcb(2) + PSX_TCB_RESUME_PC), 0x80010000u) << "nothing saved";
}

TEST_F(SchedulerTest, HleSwitchSavesAAndContinuesBThenReturnsToA) {
    ctx.pc = A_START;
    EXPECT_EQ(psx_scheduler_run(&ctx), u32(PSX_SCHED_END));
    // B ran with its own registers and k0 = its saved PC; then A continued at its r31.
    EXPECT_EQ(g_seen, (std::vector<u32>{0xB16u, B_START, 0xA16u}));
    // A's resume PC was filled with 0, so this value can only come from the switch. Register r is
    // stored at offset 8 + 4 * r.
    EXPECT_EQ(test_peek(test_tcb(0) + PSX_TCB_RESUME_PC), A_AFTER);
    EXPECT_EQ(test_peek(test_tcb(0) + 8 + 4 * 16), 0xA16u);
    EXPECT_EQ(test_peek(test_tcb(0) + 8 + 4 * 31), A_AFTER);
    EXPECT_EQ(g_in_scheduler_run, 0);
    EXPECT_EQ(g_psx_dispatch_depth, 0) << "every landing resets the dispatch depth";
}

TEST_F(SchedulerTest, SavestateResumeContinuesAtThePcThroughTheScheduler) {
    ctx.pc = 0xBFC03000u;
    EXPECT_EQ(psx_scheduler_run(&ctx), u32(PSX_SCHED_END));
    EXPECT_EQ(g_resume_runs, 1);
    // Only the number of entries is checked, since this test gives r16 no value of its own.
    EXPECT_EQ(g_seen.size(), 1u) << "A_AFTER ran once";
    // The resume flag outlives the run and stays set until it is cleared explicitly.
    EXPECT_EQ(psx_scheduler_top_level_resume_active(), 1);
    psx_scheduler_top_level_resume_clear();
    EXPECT_EQ(psx_scheduler_can_resume_at(A_AFTER), 0) << "outside the loop";
}

TEST_F(SchedulerTest, OtherSyscallsEnterTheBiosHandler) {
    for (const bool bev : {false, true}) {
        g_seen.clear();
        psx_host_write_word(0x80u, 0x3C1A0000u);  // a non-zero RAM vector
        // BEV chooses between the RAM vector at 0x80 and the ROM vector at 0x1FC00180; the table
        // has the handler at both.
        ctx.cop0[PSX_COP0_SR] = (bev ? PSX_SR_BEV : 0u) | 0x401u;
        // All exception code bits start set, so the expected 0x20 (code 8, system call, shifted
        // left by two) shows that the old code is replaced and not merged.
        ctx.cop0[PSX_COP0_CAUSE] = 0x7Cu;
        ctx.gpr[4] = 9;
        ctx.pc = 0x80012344u;
        EXPECT_EQ(psx_syscall(&ctx, 0), 1);
        // Exception entry shifts the mode stack left by two bits: 0x401 becomes 0x404, which
        // leaves interrupts disabled in the handler. A call passed on this way returns 1, while
        // those handled directly return 0.
        const u32 want_sr = (bev ? PSX_SR_BEV : 0u) | 0x404u;
        EXPECT_EQ(g_seen, (std::vector<u32>{0x80012344u, 0x20u, want_sr})) << bev;
    }
    (void)HANDLER_BEV;
}

TEST_F(SchedulerTest, ContextSaveAndRestoreMoveTheModeStack) {
    test_kernel_setup(test_tcb(3));
    // Each register gets a distinct value, so a wrong slot would show: r25 must come back as 0x100
    // + 25 = 0x119.
    for (u32 r = 1; r < 32; ++r) ctx.gpr[r] = 0x100u + r;
    ctx.hi = 0x11u;
    ctx.lo = 0x22u;
    ctx.cop0[PSX_COP0_SR] = 0x40000401u;
    ctx.cop0[PSX_COP0_CAUSE] = 0x400u;
    psx_save_context_to_tcb(&ctx, test_tcb(3), 0x80011110u);
    EXPECT_EQ(test_peek(test_tcb(3) + 8 + 4 * 26), 0u) << "k0 is not saved";
    // Saving pushes the mode stack (0x401 to 0x404) and restoring pops it, so SR ends up as it
    // began.
    EXPECT_EQ(test_peek(test_tcb(3) + 148), 0x40000404u);
    CPUState other;
    psx_cpu_reset(&other);
    const u32 pc = psx_restore_context_from_tcb(&other, test_tcb(3));
    EXPECT_EQ(pc, 0x80011110u);
    EXPECT_EQ(other.gpr[26], 0x80011110u) << "k0 = resume PC";
    EXPECT_EQ(other.gpr[25], 0x119u);
    EXPECT_EQ(other.hi, 0x11u);
    EXPECT_EQ(other.lo, 0x22u);
    EXPECT_EQ(other.cop0[PSX_COP0_SR], 0x40000401u);
    psx_irq_set_cause_ptr(&ctx.cop0[PSX_COP0_CAUSE]);  // `other` goes out of scope
}

using SchedulerDeathTest = SchedulerTest;

// Each case runs in a child process, so neither its exit nor its changes to guest memory reach the
// next case. The crash report is a file in the shared working folder, which lets the parent read
// it afterwards.
TEST_F(SchedulerDeathTest, FatalPathsExitWithOneAndLeaveTheirReport) {
    struct Case {
        const char *message;
        void (*run)(CPUState *);
    };
    const Case cases[] = {
        {"fatal: exception sentinel 0x80000048 persisted in TCB 0x80100000 resume PC (save_context_to_tcb)",
         [](CPUState *c) { psx_save_context_to_tcb(c, test_tcb(0), PSX_EXCEPTION_SENTINEL); }},
        {"fatal: exception sentinel 0x80000048 persisted in TCB 0x800FFF40 resume PC (restore_context_from_tcb)",
         [](CPUState *c) {
             // The scheduler restores the current thread at boot.
             test_kernel_setup(test_tcb(0));
             // An array length of 0 and a control block just below the array, at 0x80100000 - 0xC0
             // = 0x800FFF40, leave the direct restore call as the one that meets the sentinel.
             psx_host_write_word(0x114u, 0);  // no array here: restore directly
             test_tcb_fill(TEST_TCB_ARRAY - PSX_TCB_BYTES, PSX_TCB_IN_USE, PSX_EXCEPTION_SENTINEL, 1, 0);
             psx_restore_context_from_tcb(c, TEST_TCB_ARRAY - PSX_TCB_BYTES);
         }},
        {"scheduler: TCB 0x80100180 has non-dispatchable resume PC 0x00000000",
         [](CPUState *c) {
             test_kernel_setup(test_tcb(2));
             // Here the current thread exists before the run starts, so its resume PC of 0 is met
             // by the restore at boot.
             test_tcb_fill(test_tcb(2), PSX_TCB_IN_USE, 0, 1, 0);
             psx_scheduler_run(c);
         }},
        {"savestate restore: non-dispatchable resume PC 0x80000048",
         [](CPUState *) { psx_scheduler_resume_at(PSX_EXCEPTION_SENTINEL); }},
        {"SYSCALL 7 with no handler @ PC=0x80015550",
         [](CPUState *c) {
             // Call 7 is not handled directly, and this case writes no word to the RAM vector at
             // 0x80, unlike the test of the BIOS handler above.
             c->gpr[4] = 7;
             c->pc = 0x80015550u;
             psx_syscall(c, 0);
         }},
    };
    for (const Case &c : cases) {
        // Remove the previous case's report, or a child that wrote none could be judged by an old
        // file.
        std::filesystem::remove("psx_crash.txt");
        EXPECT_EXIT(c.run(&ctx), testing::ExitedWithCode(1), first_line_pattern(c.message));
        EXPECT_EQ(crash_report(), std::string(c.message) + "\n");
    }
}

}  // namespace
