// The dispatcher around the commands: latency hand-off, the render-pass
// projection hook and unknown command words.
#include <gtest/gtest.h>

#include <cstring>

#include "gte.h"
#include "psx_icache.h"

namespace {

// V0 lies at a depth equal to H, so the perspective ratio is 1 and screen coordinates equal the
// rotated, translated X and Y. The zeroed ready cycle gives the latency test a known start.
CPUState projection_cpu() {
    CPUState cpu;
    std::memset(&cpu, 0, sizeof cpu);
    cpu.cop2_ctrl[0] = 0x1000;  // identity rotation
    cpu.cop2_ctrl[2] = 0x1000;
    cpu.cop2_ctrl[4] = 0x1000;
    cpu.cop2_ctrl[26] = 1000;       // H
    cpu.cop2_data[0] = 0x00320064;  // V0 = (100, 50, 1000)
    cpu.cop2_data[1] = 1000;
    return cpu;
}

TEST(GteDispatch, ExecuteChargesTheCommandLatency) {
    const u32 commands[] = {0x00080001, 0x00080030, 0x00000006, 0x0000002D, 0x00080012, 0x00080016};
    for (u32 command : commands) {
        CPUState charged = projection_cpu();
        CPUState reference = projection_cpu();
        gte_execute(&charged, command);
        // The expected cycle comes from the same latency helpers on an identical CPU, so the test
        // checks that the charge is applied without fixing any cycle counts.
        const u64 expected = psx_gte_set(&reference, psx_gte_cmd_latency(command));
        EXPECT_EQ(charged.gte_ready_cycle, expected) << std::hex << command;
        EXPECT_GT(charged.gte_ready_cycle, 0u) << std::hex << command;

        CPUState hle = projection_cpu();
        psx_hle_gte_execute(&hle, command);
        // The hle entry point gives the same data registers but leaves the ready cycle alone.
        EXPECT_EQ(hle.gte_ready_cycle, 0u) << std::hex << command;
        EXPECT_EQ(std::memcmp(hle.cop2_data, charged.cop2_data, sizeof hle.cop2_data), 0) << std::hex << command;
    }
}

struct HookLog {
    int calls;
    u32 command;
    int charge;
    int restore;
};
// The hook is a plain function pointer with no context argument, so its log and its answer have to
// be global.
HookLog g_hook;

int shifting_hook(CPUState *cpu, u32 command, int charge) {
    ++g_hook.calls;
    g_hook.command = command;
    g_hook.charge = charge;
    cpu->cop2_ctrl[5] = 10;  // TRX for this command only when restored
    return g_hook.restore;
}

// Installs the hook for one test and removes it afterwards; left in place, it would shift TRX in
// later projection tests.
class GteProjectionHook : public ::testing::Test {
protected:
    void SetUp() override {
        g_hook = {};
        g_psx_projection_command = shifting_hook;
    }
    void TearDown() override { g_psx_projection_command = nullptr; }
};

TEST_F(GteProjectionHook, RewrittenTranslationIsRestoredAfterTheCommand) {
    g_hook.restore = 1;
    CPUState cpu = projection_cpu();
    gte_execute(&cpu, 0x00080001);
    EXPECT_EQ(g_hook.calls, 1);
    EXPECT_EQ(g_hook.command, 0x00080001u);
    // charge tells the hook which entry point ran: 1 from gte_execute, 0 from psx_hle_gte_execute.
    EXPECT_EQ(g_hook.charge, 1);
    EXPECT_EQ(cpu.cop2_data[14], 0x00320000u | 110u);  // SX moved by TRX = 10
    EXPECT_EQ(cpu.cop2_ctrl[5], 0u);
}

TEST_F(GteProjectionHook, KeptWhenTheHookAsksNoRestore) {
    g_hook.restore = 0;
    CPUState cpu = projection_cpu();
    psx_hle_gte_execute(&cpu, 0x00080030);
    // RTPT transforms three vectors but calls the hook once.
    EXPECT_EQ(g_hook.calls, 1);
    EXPECT_EQ(g_hook.charge, 0);
    EXPECT_EQ(cpu.cop2_ctrl[5], 10u);
}

TEST_F(GteProjectionHook, OnlyProjectionCommandsCallIt) {
    CPUState cpu = projection_cpu();
    for (u32 command : {0x06u, 0x2Du, 0x00080012u, 0x00080013u}) gte_execute(&cpu, command);
    EXPECT_EQ(g_hook.calls, 0);
}

TEST(GteDispatch, CommandsLeaveCanonicalWords) {
    CPUState cpu = projection_cpu();
    cpu.cop2_ctrl[26] = 0x00009000;  // H written raw, read as 16u by the transform
    cpu.cop2_data[30] = 0x00000001;  // LZCS
    cpu.cop2_data[31] = 0;
    psx_hle_gte_execute(&cpu, 0x06);
    // NCLIP uses neither register, so both changes come from rewriting the register file: H is
    // stored sign-extended, and the leading-zero count of 1 is recomputed as 31.
    EXPECT_EQ(cpu.cop2_ctrl[26], 0xFFFF9000u);
    EXPECT_EQ(cpu.cop2_data[31], 31u);
}

TEST(GteDispatch, ExecCountStaysZero) {
    CPUState cpu = projection_cpu();
    gte_execute(&cpu, 0x00080001);
    EXPECT_EQ(gte_get_exec_count(), 0u);
}

TEST(GteDispatchDeathTest, UnknownCommandHaltsNamingTheWord) {
    // The threadsafe style runs each death test in a freshly started process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        u32 command;
        const char *pattern;
    } cases[] = {
        {0x0000001A, "GTE unknown command word 0x0000001A"},
        {0x00000000, "GTE unknown command word 0x00000000"},
        {0x0008043C, "GTE unknown command word 0x0008043C"},
    };
    for (const auto &c : cases) {
        CPUState cpu = projection_cpu();
        EXPECT_EXIT(gte_execute(&cpu, c.command), ::testing::ExitedWithCode(1), c.pattern);
        EXPECT_EXIT(psx_hle_gte_execute(&cpu, c.command), ::testing::ExitedWithCode(1), c.pattern);
    }
}

TEST(GteDispatch, EveryTableCommandRuns) {
    const u32 numbers[] = {0x01, 0x06, 0x0C, 0x10, 0x11, 0x12, 0x13, 0x14, 0x16, 0x1B, 0x1C,
                           0x1E, 0x20, 0x28, 0x29, 0x2A, 0x2D, 0x2E, 0x30, 0x3D, 0x3E, 0x3F};
    int known = 0;
    // Tries each six-bit number on a zeroed state, so a command added to or dropped from the
    // dispatcher fails here until the list and the count follow.
    for (u32 n = 0; n < 64; ++n) {
        VexilCast::GTE::GTEState s{};
        const int ran = VexilCast::GTE::gte_run_command(s, n);
        bool listed = false;
        for (u32 k : numbers) listed = listed || k == n;
        EXPECT_EQ(ran, listed ? 1 : 0) << std::hex << n;
        known += ran;
    }
    EXPECT_EQ(known, 22);
}

}  // namespace
