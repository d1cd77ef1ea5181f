/*
 * Feeds the trap handlers hand-encoded guest words, register values and odd addresses, then checks
 * what they leave in the CPU state, in global records and in psx_crash.txt. TrapsTest covers
 * handlers that return, so it inspects ctx and the globals directly. TrapsDeathTest covers
 * handlers that end the process, so its checks go through the child's exit status, its stderr and
 * the report left on disk. Unknown dispatch appears in both groups: the words at the target, its
 * alignment and its physical address decide whether the run continues or exits.
 */
#include "traps.h"

#include <gtest/gtest.h>

#include "sched_test_machine.h"

namespace {

constexpr u32 AT = 0x80040000u;  // where the jump without code lands

class TrapsTest : public SchedMachine {
protected:
    // Masking drops the segment bits, so 0x80040000 becomes physical 0x40000, and the words go up
    // from there four bytes apart.
    void put(std::initializer_list<u32> words) {
        u32 a = AT & 0x1FFFFFFFu;
        for (u32 w : words) {
            psx_host_write_word(a, w);
            a += 4;
        }
    }
};

TEST_F(TrapsTest, JumpShapesContinueWithoutReport) {
    struct Case {
        const char *what;
        std::initializer_list<u32> words;
        u32 want_pc;
        u32 reg, want_reg;  // a register the shape sets, 0 none
    };
    // r31 = 0x80012340, r8 = 0x8001ABC0, r9 = 2 before each case.
    psx_host_write_word(0x50000u + 2 * 4 + 8, 0x80055550u);  // jump table at 0x80050000 offset 8, index 2
    // lui+ori gives 0x80030000 | 0x8100 = 0x80038100, while addiu sign-extends 0x8100 to -0x7F00
    // and gives 0x80028100. The table shape shifts r9 = 2 to 8, adds 0x80050000 and loads at
    // offset 8, so its target comes from 0x80050010. Where r8 must still be 0x8001ABC0, the
    // computed address has to reach pc without being written back; the delay slot's write to r9
    // does have to land.
    const Case cases[] = {
        {"jr ra", {0x03E00008u, 0}, 0x80012340u, 0, 0},
        {"jr t0", {0x01000008u, 0}, 0x8001ABC0u, 0, 0},
        {"j target", {0x08004000u | 0x1234u, 0}, 0x80010000u | (0x1234u << 2), 0, 0},
        {"addiu+jr+addiu delay slot", {0x24080540u, 0x01000008u, 0x240900B0u}, 0x540u, 9, 0xB0u},
        {"lui+ori+jr", {0x3C088003u, 0x35088100u, 0x01000008u, 0}, 0x80038100u, 8, 0x8001ABC0u},
        {"lui+addiu(negative)+jr", {0x3C088003u, 0x25088100u, 0x01000008u, 0}, 0x80028100u, 0, 0},
        {"jump table", {0x3C088005u, 0x25080000u, 0x00095080u, 0x010A4021u, 0x8D080008u, 0, 0x01000008u},
         0x80055550u, 8, 0x8001ABC0u},
        {"jump table without nop, add", {0x3C088005u, 0x25080000u, 0x00095080u, 0x010A4020u, 0x8D080008u, 0x01000008u},
         0x80055550u, 0, 0},
    };
    for (const Case &c : cases) {
        // The longest shape has seven words, so clearing eight removes the previous case's tail,
        // which could otherwise be read as part of a shorter shape.
        for (u32 i = 0; i < 8; ++i) psx_host_write_word((AT & 0x1FFFFFFFu) + 4 * i, 0);
        put(c.words);
        ctx.gpr[31] = 0x80012340u;
        ctx.gpr[8] = 0x8001ABC0u;
        ctx.gpr[9] = 2;
        ctx.pc = 0;
        psx_unknown_dispatch(&ctx, AT, AT & 0x1FFFFFFFu);
        EXPECT_EQ(ctx.pc, c.want_pc) << c.what;
        if (c.reg) {
            EXPECT_EQ(ctx.gpr[c.reg], c.want_reg) << c.what;
        }
    }
    EXPECT_FALSE(std::filesystem::exists("psx_crash.txt"));
}

TEST_F(TrapsTest, ReturnsForNullAndKernelAddressesWithoutBodies) {
    // A nonzero pc beforehand proves that the handler itself writes the 0.
    ctx.pc = 0x1234u;
    psx_unknown_dispatch(&ctx, 0, 0);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(g_pc0_reason, 4);
    // This word is no jump, so the return must come from the physical address 0xE10; non-jump data
    // at AT with its own physical address is fatal in the death test below.
    put({0xFFFFFFFFu});
    ctx.pc = 0x1234u;
    psx_unknown_dispatch(&ctx, AT, 0xE10u);
    EXPECT_EQ(ctx.pc, 0u);
}

TEST_F(TrapsTest, BailLedgerCountsHitsAndOverflowsIntoTheHomeSlot) {
    psx_bail_ledger_reset();
    psx_bail_record(0x80011000u, 0x801FFF00u, 0x80022000u, 0x801FFE00u);
    psx_bail_record(0x80011000u, 0x801FFF00u, 0x80022000u, 0x801FFE00u);
    PsxBailRecord top{};
    u32 unique = 0;
    ASSERT_EQ(psx_bail_ledger_top(&top, &unique), 1);
    EXPECT_EQ(top.hits, 2u);
    EXPECT_EQ(unique, 1u);
    EXPECT_EQ(g_bail_first_wild_pc, 0x80022000u);
    // Wild PCs 1024 apart share a home slot (the multiplier is odd).
    psx_bail_ledger_reset();
    // Sixteen colliding PCs, 0x1000 to 0x4C00, still get an entry each. The seventeenth, 0x5000,
    // finds no free place and is counted on the entry for 0x1000, so unique stays at 16 and that
    // entry reaches two hits.
    for (u32 k = 0; k < 16; ++k) psx_bail_record(0, 0, 0x1000u + 1024u * k, 0);
    psx_bail_record(0, 0, 0x1000u + 1024u * 16, 0);
    ASSERT_EQ(psx_bail_ledger_top(&top, &unique), 1);
    EXPECT_EQ(unique, 16u);
    EXPECT_EQ(top.wild_pc, 0x1000u) << "the home slot took the extra hit";
    EXPECT_EQ(top.hits, 2u);
}

TEST_F(TrapsTest, RaTripwireLatchesOnce) {
    ctx.gpr[31] = 1;
    psx_ra_tripwire(&ctx, 1, 0x100, 7);
    EXPECT_EQ(g_ra_tripwire.latched, 0) << "r31 was already 1";
    // r31 is still 1 while the previous value was not, so site 8 latches; the call for site 9
    // meets the same condition and must not overwrite it.
    psx_ra_tripwire(&ctx, 0x80010000u, 0x200, 8);
    psx_ra_tripwire(&ctx, 0x80020000u, 0x300, 9);
    EXPECT_EQ(g_ra_tripwire.latched, 1);
    EXPECT_EQ(g_ra_tripwire.site, 8u);
    EXPECT_EQ(g_ra_tripwire.previous_ra, 0x80010000u);
}

TEST_F(TrapsTest, CrashFileReplacesALinkInsteadOfFollowingIt) {
    // If the writer opened the existing name, the text would go through the link into victim.txt.
    // The link itself has to be replaced by a regular file.
    std::ofstream("victim.txt") << "keep";
    std::filesystem::create_symlink("victim.txt", "psx_crash.txt");
    ASSERT_EQ(psx_crash_file_write("first"), 1);
    EXPECT_EQ(read_text_file("victim.txt"), "keep");
    EXPECT_FALSE(std::filesystem::is_symlink("psx_crash.txt"));
    EXPECT_EQ(crash_report(), "first\n");
    ASSERT_EQ(psx_crash_file_write("second"), 1);
    EXPECT_EQ(crash_report(), "second\n");
    for (const auto &e : std::filesystem::directory_iterator(dir_))
        EXPECT_EQ(e.path().extension() == ".tmp", false) << e.path();
}

using TrapsDeathTest = TrapsTest;

TEST_F(TrapsDeathTest, FatalTrapsExitWithOneAndLeaveTheirReport) {
    struct Case {
        const char *message;
        void (*run)(CPUState *);
    };
    const Case cases[] = {
        {"BREAK @ PC=0x80012340, code=0x00400", [](CPUState *c) { psx_break(c, 0x400, 0x80012340u); }},
        {"OVERFLOW @ PC=0x80013330",
         [](CPUState *c) {
             c->pc = 0x80013330u;
             psx_arith_overflow(c);
         }},
        {"FAIL-FAST unknown dispatch: addr=0x80040000 phys=0x00040000 ra=0x80012340 a0=0x00000004 a1=0x00000005 "
         "\xE2\x80\x94 see psx_last_run_report.json\n(recompiler discovery gap: if addr is BIOS ROM, seed it \xE2\x80\x94 "
         "recompiler/seeds/ \xE2\x80\x94 and regen; PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 to survive-and-log instead)\n",
         [](CPUState *c) {
             psx_host_write_word(AT & 0x1FFFFFFFu, 0x12345678u);  // data, not a jump
             c->gpr[31] = 0x80012340u;
             c->gpr[4] = 4;
             c->gpr[5] = 5;
             psx_unknown_dispatch(c, AT, AT & 0x1FFFFFFFu);
         }},
        {"FAIL-FAST unknown dispatch: addr=0x80000048",
         [](CPUState *c) { psx_unknown_dispatch(c, PSX_EXCEPTION_SENTINEL, 0x48u); }},
    };
    for (const Case &c : cases) {
        // The child's report stays on disk after it exits, so a leftover from the previous case
        // must not stand in for this one.
        std::filesystem::remove("psx_crash.txt");
        // The handler runs in a child process, so its changes to ctx and guest RAM are gone when
        // the next case starts.
        EXPECT_EXIT(c.run(&ctx), testing::ExitedWithCode(1), first_line_pattern(c.message));
        EXPECT_EQ(crash_report().rfind(c.message, 0), 0u) << c.message;
        EXPECT_EQ(crash_report().back(), '\n');
    }
}

TEST_F(TrapsDeathTest, UnalignedAccessReportShowsTheGameTable) {
    // Eleven words fill the table shown in the report, and the twelfth, 0x10B at 0xDFF0C, is
    // printed as the mask.
    for (u32 i = 0; i < 12; ++i) psx_host_write_word(0xDFEE0u + 4 * i, 0x100u + i);
    ctx.gpr[31] = 0x80010010u;
    ctx.gpr[2] = 2;
    ctx.gpr[4] = 4;
    ctx.gpr[25] = 25;
    ctx.gpr[16] = 16;
    ctx.gpr[17] = 17;
    ctx.gpr[18] = 18;
    const std::string want =
        "ADEL: addr=0x80011113 PC=0x80010000 ra=0x80010010 v0=0x00000002 a0=0x00000004 t9=0x00000019 (hit #1)\n"
        "  Callback table at 0x800DFEE0: [0]=0x00000100 [1]=0x00000101 [2]=0x00000102 [3]=0x00000103 [4]=0x00000104 "
        "[5]=0x00000105 [6]=0x00000106 [7]=0x00000107 [8]=0x00000108 [9]=0x00000109 [10]=0x0000010A\n"
        "  Mask=0x0000010B s0=0x00000010 s1=0x00000011 s2=0x00000012\n";
    EXPECT_EXIT(psx_unaligned_access(&ctx, 0x80011113u, 0x80010000u), testing::ExitedWithCode(1), first_line_pattern("ADEL"));
    EXPECT_EQ(crash_report(), want);
}

TEST_F(TrapsDeathTest, MisalignedTargetAlwaysGivesTheFullReport) {
    // The scan reports physical 0x1230 as 0x80001230. It runs for the misaligned target and again
    // for the aligned form, which no RAM word holds here.
    psx_host_write_word(0x1230u, 0x80040002u);  // a RAM word holding the target
    psx_host_write_word(AT & 0x1FFFFFFFu, 0x03E00008u);  // a jr ra at the aligned form changes nothing
    ctx.gpr[31] = 0x80012340u;
    EXPECT_EXIT(psx_unknown_dispatch(&ctx, 0x80040002u, 0x40002u), testing::ExitedWithCode(1),
                first_line_pattern("DISPATCH FATAL: misaligned target 0x80040002"));
    const std::string report = crash_report();
    EXPECT_EQ(report.rfind("DISPATCH FATAL: misaligned target 0x80040002\n  aligned form: 0x80040000\n", 0), 0u);
    EXPECT_NE(report.find("  $ra:          0x80012340\n"), std::string::npos);
    EXPECT_NE(report.find("\n  dispatch_tail (last "), std::string::npos);
    EXPECT_NE(report.find("  RAM scan for 0x80040002:\n    RAM[0x80001230] = 0x80040002\n"), std::string::npos);
    EXPECT_NE(report.find("  RAM scan for 0x80040000:\n    (not found in live PSX RAM)\n"), std::string::npos);
}

}  // namespace
