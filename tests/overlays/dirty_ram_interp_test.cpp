// Instruction semantics of the interpreter: snippets run through the
// executor, registers and memory checked afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "dirty_ram.h"
#include "dirty_ram_interp.h"
#include "interp_test_util.h"
#include "memory.h"
#include "mips_asm.h"
#include "psx_cycles.h"
#include "psx_icache.h"
#include "psx_interrupts.h"
#include "psx_loads.h"
#include "psx_ports.h"
#include "test_temp_dir.h"

using namespace mips;

namespace {

// One register and a value, used both to set a register before a snippet and to check it
// afterwards. Numbers 0 to 31 index ctx.gpr; 32 and 33 are the HI and LO constants below and must
// not be used as a gpr index.
struct RegValue {
    u32 reg;
    u32 value;
};

// A snippet with its starting registers and expected results. Registers missing from after are not
// compared, so a case that must prove an instruction was skipped has to list its register with the
// untouched value, as the branch cases do with {6, 0}.
struct SnippetCase {
    const char *name;
    std::vector<u32> code;
    std::vector<RegValue> before;
    std::vector<RegValue> after;  // reg 32 = hi, 33 = lo
};

// Pseudo-numbers just past the 32 general registers, so one RegValue list can mix r3 with hi and
// lo. check_case and reg() route them to ctx.hi and ctx.lo.
constexpr u32 HI = 32, LO = 33;

// Fixture with one CPU state and two ways to run code: run_code executes a word list once, and
// check_case wraps it with a reset, the starting values and the comparisons. Memory, marks,
// counters and timing live in globals, so tests that loop over cases reset the machine again
// inside the loop.
class InterpTest : public ::testing::Test {
protected:
    void SetUp() override { interp_reset_machine(&ctx); }

    // Places the words one after another from at, adds two nops behind them, and runs until the
    // address of the first nop. Three words at TEST_CODE therefore stop at TEST_CODE + 12. The
    // limit of 1000 ends a snippet that loops without reaching its stop; check_case then notices
    // because the final pc is wrong.
    InterpRun run_code(const std::vector<u32> &code, u32 at = TEST_CODE) {
        for (size_t i = 0; i < code.size(); ++i) put_words(at + 4 * u32(i), {code[i]});
        put_words(at + 4 * u32(code.size()), {nop(), nop()});
        return interp_run(&ctx, at, at + 4 * u32(code.size()), 1000);
    }

    // Reads back what check_case wrote, with the same mapping: 32 gives hi, 33 gives lo, anything
    // else must be a valid gpr index.
    u32 reg(u32 r) const { return r == HI ? ctx.hi : r == LO ? ctx.lo : ctx.gpr[r]; }

    // Runs one table row from a fresh machine. The order matters: reset first, then memory and
    // registers, then the SR and Cause baseline, then the run, because the reset would wipe
    // anything set before it.
    void check_case(const SnippetCase &c) {
        SCOPED_TRACE(c.name);
        interp_reset_machine(&ctx);
        // Written again for each case, after the reset, so a store made by one case cannot feed
        // the loads of the next.
        for (const auto &[address, value] : memory) set_ram_word(address, value);
        for (const auto &rv : c.before) {
            if (rv.reg == HI) ctx.hi = rv.value;
            else if (rv.reg == LO) ctx.lo = rv.value;
            else ctx.gpr[rv.reg] = rv.value;
        }
        // Baseline for the exception check at the end. Both registers are needed: exception entry
        // shifts the low six bits of SR, which changes nothing if they are zero, while an address
        // error also puts code 4 or 5 into Cause.
        const u32 sr = ctx.cop0[PSX_COP0_SR], cause = ctx.cop0[PSX_COP0_CAUSE];
        const InterpRun run = run_code(c.code);
        EXPECT_FALSE(run.refused) << g_unsupported_reason;
        // The run has to end exactly on the first word behind the snippet. A branch to the wrong
        // place, an exception or an endless loop ends with another pc, even if the listed
        // registers happen to match.
        EXPECT_EQ(run.pc, TEST_CODE + 4 * u32(c.code.size())) << "stopped early";
        for (const auto &rv : c.after) EXPECT_EQ(reg(rv.reg), rv.value) << "register " << rv.reg;
        // Checked after each snippet, whatever its after list names, since r0 must read as zero
        // even when an instruction has it as destination.
        EXPECT_EQ(ctx.gpr[0], 0u);
        // None of these raise an exception.
        EXPECT_EQ(ctx.cop0[PSX_COP0_SR], sr);
        EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE], cause);
    }

    CPUState ctx{};
    // Empty unless a test fills it before calling check_case, which applies it to each of that
    // test's cases.
    std::vector<std::pair<u32, u32>> memory;  // RAM words set before each case
};

// Results that a host operation would not give by itself are pinned here: ADD, ADDI and SUB wrap
// instead of raising an overflow exception, and division by zero has defined results. DIV by zero
// leaves the dividend in HI and puts 1 in LO for a negative dividend, 0xFFFFFFFF for a positive
// one.
TEST_F(InterpTest, AluShiftAndMultiplyFamilies) {
    // Some values worked out: MULT of -3 and 7 is -21, so LO is 0xFFFFFFEB and HI is its sign, all
    // ones. DIVU splits 0xFFFFFFFF into 0x0FFFFFFF * 16 + 15. A variable shift by 36 shifts by 36
    // & 31 = 4, which is why its results equal those of the constant shifts by 4.
    const SnippetCase cases[] = {
        {"ADD wraps without overflow exception", {add(3, 1, 2)}, {{1, 0x7FFFFFFF}, {2, 1}}, {{3, 0x80000000}}},
        {"ADDI wraps without overflow exception", {addi(3, 1, 1)}, {{1, 0x7FFFFFFF}}, {{3, 0x80000000}}},
        {"SUB wraps without overflow exception", {sub(3, 1, 2)}, {{1, 0x80000000}, {2, 1}}, {{3, 0x7FFFFFFF}}},
        {"ADDU, SUBU", {addu(3, 1, 2), subu(4, 1, 2)}, {{1, 5}, {2, 7}}, {{3, 12}, {4, 0xFFFFFFFE}}},
        {"ADDIU sign-extends", {addiu(3, 1, -2)}, {{1, 1}}, {{3, 0xFFFFFFFF}}},
        {"logic ops", {and_(3, 1, 2), or_(4, 1, 2), xor_(5, 1, 2), nor(6, 1, 2)}, {{1, 0xF0F0FF00}, {2, 0x0FF0F0F0}},
         {{3, 0x00F0F000}, {4, 0xFFF0FFF0}, {5, 0xFF000FF0}, {6, 0x000F000F}}},
        {"immediate logic zero-extends", {andi(3, 1, 0x8001), ori(4, 1, 0x8000), xori(5, 1, 0xFFFF)}, {{1, 0xFFFF0003}},
         {{3, 0x00000001}, {4, 0xFFFF8003}, {5, 0xFFFFFFFC}}},
        {"LUI", {lui(3, 0x8765)}, {}, {{3, 0x87650000}}},
        {"SLT and SLTU", {slt(3, 1, 2), sltu(4, 1, 2), slt(5, 2, 1), sltu(6, 2, 1)}, {{1, 0xFFFFFFFF}, {2, 1}},
         {{3, 1}, {4, 0}, {5, 0}, {6, 1}}},
        {"SLTI signed, SLTIU against the sign-extended immediate", {slti(3, 1, -1), sltiu(4, 1, -1), sltiu(5, 2, 5)},
         {{1, 0xFFFFFFFE}, {2, 7}}, {{3, 1}, {4, 1}, {5, 0}}},
        {"constant shifts", {sll(3, 1, 4), srl(4, 1, 4), sra(5, 1, 4)}, {{1, 0x80000010}},
         {{3, 0x00000100}, {4, 0x08000001}, {5, 0xF8000001}}},
        {"variable shifts use rs & 31", {sllv(3, 1, 2), srlv(4, 1, 2), srav(5, 1, 2)}, {{1, 0x80000010}, {2, 36}},
         {{3, 0x00000100}, {4, 0x08000001}, {5, 0xF8000001}}},
        {"writes to r0 are dropped", {addiu(0, 0, 55), addu(3, 0, 0)}, {}, {{0, 0}, {3, 0}}},
        {"MULT signed", {mult(1, 2)}, {{1, 0xFFFFFFFD}, {2, 7}}, {{HI, 0xFFFFFFFF}, {LO, 0xFFFFFFEB}}},
        {"MULTU unsigned", {multu(1, 2)}, {{1, 0xFFFFFFFF}, {2, 2}}, {{HI, 1}, {LO, 0xFFFFFFFE}}},
        {"DIV truncates toward zero", {div_(1, 2)}, {{1, u32(-7)}, {2, 2}}, {{LO, u32(-3)}, {HI, u32(-1)}}},
        {"DIVU", {divu(1, 2)}, {{1, 0xFFFFFFFF}, {2, 16}}, {{LO, 0x0FFFFFFF}, {HI, 15}}},
        {"DIV by 0 of a negative", {div_(1, 0)}, {{1, u32(-5)}}, {{LO, 1}, {HI, u32(-5)}}},
        {"DIV by 0 of a positive", {div_(1, 0)}, {{1, 5}}, {{LO, 0xFFFFFFFF}, {HI, 5}}},
        {"DIVU by 0", {divu(1, 0)}, {{1, 5}}, {{LO, 0xFFFFFFFF}, {HI, 5}}},
        {"DIV 0x80000000 / -1", {div_(1, 2)}, {{1, 0x80000000}, {2, 0xFFFFFFFF}}, {{LO, 0x80000000}, {HI, 0}}},
        {"MTHI, MTLO, MFHI, MFLO", {mthi(1), mtlo(2), mfhi(3), mflo(4)}, {{1, 0x1111}, {2, 0x2222}},
         {{3, 0x1111}, {4, 0x2222}, {HI, 0x1111}, {LO, 0x2222}}},
        {"unknown SPECIAL function changes nothing", {r_type(0x28, 1, 2, 3)}, {{1, 5}, {2, 6}, {3, 77}}, {{3, 77}}},
    };
    for (const auto &c : cases) check_case(c);
}

// Offsets count words from the delay slot. With offset 2 the branch is at 0, its slot at 4 and the
// target at 4 + 8 = 12, so the word at 8, which sets r6, is skipped when taken. Links hold
// TEST_CODE + 8, the word after the slot. In the backward loop, offset -2 leads from the slot at 8
// back to 0; the slot also runs on the last, untaken pass, so r2 reaches 5.
TEST_F(InterpTest, BranchesAndJumpsRunTheirDelaySlot) {
    // Each snippet: the branch, its delay slot, a skipped instruction, then the target.
    const SnippetCase cases[] = {
        {"BEQ taken", {beq(1, 2, 2), addiu(5, 0, 1), addiu(6, 0, 1), addiu(7, 0, 1)}, {{1, 3}, {2, 3}},
         {{5, 1}, {6, 0}, {7, 1}}},
        {"BEQ not taken", {beq(1, 2, 2), addiu(5, 0, 1), addiu(6, 0, 1), addiu(7, 0, 1)}, {{1, 3}, {2, 4}},
         {{5, 1}, {6, 1}, {7, 1}}},
        {"BNE taken", {bne(1, 2, 2), addiu(5, 0, 1), addiu(6, 0, 1), addiu(7, 0, 1)}, {{1, 3}, {2, 4}},
         {{5, 1}, {6, 0}, {7, 1}}},
        {"BLEZ on zero", {blez(1, 2), nop(), addiu(6, 0, 1), nop()}, {{1, 0}}, {{6, 0}}},
        {"BGTZ on negative", {bgtz(1, 2), nop(), addiu(6, 0, 1), nop()}, {{1, 0x80000000}}, {{6, 1}}},
        {"BLTZ on negative", {bltz(1, 2), nop(), addiu(6, 0, 1), nop()}, {{1, 0x80000000}}, {{6, 0}}},
        {"BGEZ on zero", {bgez(1, 2), nop(), addiu(6, 0, 1), nop()}, {{1, 0}}, {{6, 0}}},
        {"BLTZAL not taken still links", {bltzal(0, 2), nop(), addiu(6, 0, 1), nop()}, {}, {{31, TEST_CODE + 8}, {6, 1}}},
        {"BGEZAL taken links", {bgezal(0, 2), nop(), addiu(6, 0, 1), nop()}, {}, {{31, TEST_CODE + 8}, {6, 0}}},
        {"branch condition is read before the delay slot", {beq(1, 0, 2), addiu(1, 0, 9), addiu(6, 0, 1), nop()},
         {{1, 0}}, {{1, 9}, {6, 0}}},
        {"J", {j(TEST_CODE + 12), addiu(5, 0, 1), addiu(6, 0, 1), nop()}, {}, {{5, 1}, {6, 0}}},
        {"JAL links and follows the callee", {jal(TEST_CODE + 12), addiu(5, 0, 1), addiu(6, 0, 1), nop()}, {},
         {{31, TEST_CODE + 8}, {5, 1}, {6, 0}}},
        {"JR", {jr(1), addiu(5, 0, 1), addiu(6, 0, 1), nop()}, {{1, TEST_CODE + 12}}, {{5, 1}, {6, 0}}},
        {"JALR links into rd", {jalr(4, 1), addiu(5, 0, 1), addiu(6, 0, 1), nop()}, {{1, TEST_CODE + 12}},
         {{4, TEST_CODE + 8}, {5, 1}, {6, 0}}},
        {"backward loop", {addiu(1, 1, -1), bne(1, 0, -2), addiu(2, 2, 1)}, {{1, 5}}, {{1, 0}, {2, 5}}},
    };
    for (const auto &c : cases) check_case(c);
}

// Pins the contract of exec_one_fetched. A result of 1 means the step decided where to go on and
// left that address in ctx.pc; 0 means execution continues in line at the address written to next.
// A caller that mixed the two up would resume at a stale address.
TEST_F(InterpTest, BranchReturnsOneWithTheResumeCell) {
    put_words(TEST_CODE, {beq(0, 0, 4), nop()});
    u32 next = 0;
    EXPECT_EQ(exec_one_fetched(&ctx, TEST_CODE, fetch_word(TEST_CODE), &next), 1);
    // The offset of 4 words is added to the slot's address: TEST_CODE + 4 + 16.
    EXPECT_EQ(ctx.pc, TEST_CODE + 4 + 16);
    // Two instructions ran but the counter rose by one: the step adds the slot, not the branch it
    // was called for.
    EXPECT_EQ(g_dirty_ram_insns_run, 1u) << "the delay slot counts itself";
    put_words(TEST_CODE, {bne(0, 0, 4), nop()});
    // An untaken branch returns 1 as well. Its slot has already run inside the step, so execution
    // must go on at TEST_CODE + 8; going on at the next word would run the slot twice.
    EXPECT_EQ(exec_one_fetched(&ctx, TEST_CODE, fetch_word(TEST_CODE), &next), 1);
    EXPECT_EQ(ctx.pc, TEST_CODE + 8);
    EXPECT_EQ(exec_one_fetched(&ctx, TEST_CODE, addiu(1, 0, 1), &next), 0);
    EXPECT_EQ(next, TEST_CODE + 4);
}

// Covers width, sign and byte order. Memory is little-endian, so in 0x8081F2F3 byte 0 is 0xF3 and
// byte 3 is 0x80, and the halfword at offset 2 is 0x8081. The last two cases show that a load into
// ordinary RAM code's register is seen by the next instruction, unlike in KernelLoadDelaySlot.
TEST_F(InterpTest, LoadsAndStoresOfEveryWidth) {
    // The round trip case uses base TEST_DATA - 8, so its offsets 16 and 20 hit the third and
    // fourth words. The fourth must start as zero: SB writes byte 0 and SH bytes 2 and 3, and the
    // untouched byte 1 gives the 00 in 0xC3D400D4.
    memory = {{TEST_DATA, 0x8081F2F3}, {TEST_DATA + 4, 0}, {TEST_DATA + 8, 0x8081F2F3}, {TEST_DATA + 12, 0}};
    const SnippetCase cases[] = {
        {"LB sign-extends, LBU zero-extends", {lb(3, 0, 1), lbu(4, 3, 1)}, {{1, TEST_DATA}}, {{3, 0xFFFFFFF3}, {4, 0x80}}},
        {"LH sign-extends, LHU zero-extends", {lh(3, 0, 1), lhu(4, 2, 1)}, {{1, TEST_DATA}}, {{3, 0xFFFFF2F3}, {4, 0x8081}}},
        {"LW", {lw(3, 0, 1)}, {{1, TEST_DATA + 8}}, {{3, 0x8081F2F3}}},
        {"SB, SH, SW round trip", {sw(2, 16, 1), sb(2, 20, 1), sh(2, 22, 1), lw(3, 16, 1), lw(4, 20, 1)},
         {{1, TEST_DATA - 8}, {2, 0xA1B2C3D4}}, {{3, 0xA1B2C3D4}, {4, 0xC3D400D4}}},
        {"load in a branch delay slot is visible at the target", {beq(0, 0, 2), lw(3, 0, 1), nop(), addu(4, 3, 0)},
         {{1, TEST_DATA}}, {{3, 0x8081F2F3}, {4, 0x8081F2F3}}},
        {"RAM loads outside the kernel take effect at once", {lw(3, 0, 1), addu(4, 3, 0)}, {{1, TEST_DATA}},
         {{4, 0x8081F2F3}}},
    };
    for (const auto &c : cases) check_case(c);
}

// LWR at an address with LWL at that address + 3 reads an unaligned word, and SWR with SWL writes
// one. Each of the four alignments is compared with a plain byte copy. At offset 1 the bytes 21 32
// 43 54 must give 0x54433221.
TEST_F(InterpTest, UnalignedWordPairsMatchByteCopies) {
    const u8 bytes[12] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xA9, 0xBA, 0xCB};
    for (u32 offset = 0; offset < 4; ++offset) {
        SCOPED_TRACE(offset);
        interp_reset_machine(&ctx);
        // The low 21 bits of the guest address are the offset into 2 MiB of RAM, so the host
        // pointer can be indexed with them.
        std::memcpy(memory_get_ram_ptr() + (TEST_DATA & 0x1FFFFF), bytes, sizeof bytes);
        ctx.gpr[1] = TEST_DATA + offset;
        ctx.gpr[2] = TEST_DATA + 0x100 + offset;
        // A starting value that matches none of the data, so a byte that neither half of the load
        // replaced would show in the comparison.
        ctx.gpr[5] = 0xDEADBEEF;
        // Unaligned load, then unaligned store of it elsewhere.
        const InterpRun run = run_code({lwr(5, 0, 1), lwl(5, 3, 1), swr(5, 0, 2), swl(5, 3, 2)});
        ASSERT_FALSE(run.refused);
        u32 expect;
        // The expected word is a native load of the four bytes, which agrees with the guest's
        // little-endian order on a little-endian host.
        std::memcpy(&expect, bytes + offset, 4);
        EXPECT_EQ(ctx.gpr[5], expect);
        u8 stored[12];
        std::memcpy(stored, memory_get_ram_ptr() + ((TEST_DATA + 0x100) & 0x1FFFFF), sizeof stored);
        // Checks the bytes around the stored word too: the ones before offset and from offset + 4
        // on must still be zero, so the pair may not spill into neighbouring bytes.
        for (u32 i = 0; i < 12; ++i) EXPECT_EQ(stored[i], (i >= offset && i < offset + 4) ? bytes[i] : 0) << i;
    }
}

// One half of an unaligned pair alone, with rt = 0xAABBCCDD and memory = 0x44332211. At offset 1,
// LWL moves the low bytes 2211 to the top and keeps CCDD, while LWR moves 443322 to the bottom and
// keeps AA. SWL writes AABB into the low half of the word, and SWR writes BBCCDD into its top
// three bytes and keeps 11.
TEST_F(InterpTest, PartialLeftAndRightMergesKeepTheOtherBytes) {
    set_ram_word(TEST_DATA, 0x44332211);
    struct Case {
        u32 insn_op;  // 0x22 LWL, 0x26 LWR, 0x2A SWL, 0x2E SWR
        u32 offset;
        u32 expect;  // rt for loads, the memory word for stores
    } cases[] = {
        {0x22, 0, 0x11BBCCDD}, {0x22, 1, 0x2211CCDD}, {0x22, 2, 0x332211DD}, {0x22, 3, 0x44332211},
        {0x26, 0, 0x44332211}, {0x26, 1, 0xAA443322}, {0x26, 2, 0xAABB4433}, {0x26, 3, 0xAABBCC44},
        {0x2A, 0, 0x443322AA}, {0x2A, 1, 0x4433AABB}, {0x2A, 2, 0x44AABBCC}, {0x2A, 3, 0xAABBCCDD},
        {0x2E, 0, 0xAABBCCDD}, {0x2E, 1, 0xBBCCDD11}, {0x2E, 2, 0xCCDD2211}, {0x2E, 3, 0xDD332211},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.insn_op << " offset " << c.offset);
        interp_reset_machine(&ctx);
        // Set again after the reset for each row, because the store rows change this word.
        set_ram_word(TEST_DATA, 0x44332211);
        ctx.gpr[1] = TEST_DATA;
        ctx.gpr[5] = 0xAABBCCDD;
        run_code({i_type(c.insn_op, 1, 5, c.offset)});
        // The two load opcodes, 0x22 and 0x26, lie below 0x28 and are judged by rt; the store
        // opcodes 0x2A and 0x2E are judged by the memory word.
        EXPECT_EQ(c.insn_op < 0x28 ? ctx.gpr[5] : ram_word(TEST_DATA), c.expect);
    }
}

// A misaligned access or jump target must abandon the instruction before it has any effect, save
// its state in COP0 and continue at the vector. For JR and JALR the fault belongs to the jump
// itself: EPC is the jump's address, its slot does not run and JALR writes no link.
TEST_F(InterpTest, AddressErrorsEnterTheExceptionVector) {
    // base goes into r1, which addresses the access or holds the jump target. bad is the expected
    // faulting address, code is 4 for loads and jump targets and 5 for stores, and vector depends
    // on the BEV bit in sr: ROM at 0xBFC00180 if set, RAM at 0x80000080 if clear.
    struct Case {
        const char *name;
        u32 insn;
        u32 base;
        u32 sr;
        u32 bad;
        u32 code;
        u32 vector;
    } cases[] = {
        {"LW misaligned by 2", lw(3, 2, 1), TEST_DATA, 0x0000000D, TEST_DATA + 2, 4, 0x80000080},
        {"LH odd", lh(3, 1, 1), TEST_DATA, 0x00000001, TEST_DATA + 1, 4, 0x80000080},
        {"LHU odd, boot vectors", lhu(3, 3, 1), TEST_DATA, PSX_SR_BEV | 1, TEST_DATA + 3, 4, 0xBFC00180},
        {"SW misaligned", sw(3, 1, 1), TEST_DATA, 0x00000003, TEST_DATA + 1, 5, 0x80000080},
        {"SH odd", sh(3, 1, 1), TEST_DATA, 0x00000000, TEST_DATA + 1, 5, 0x80000080},
        {"JR to a misaligned target", jr(1), TEST_DATA + 2, 0x00000001, TEST_DATA + 2, 4, 0x80000080},
        {"JALR to a misaligned target", jalr(31, 1), TEST_DATA + 1, 0x00000001, TEST_DATA + 1, 4, 0x80000080},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        interp_reset_machine(&ctx);
        ctx.gpr[1] = c.base;
        ctx.gpr[3] = 0x12345678;
        ctx.cop0[PSX_COP0_SR] = c.sr;
        // Cause starts out dirty on purpose: the entry must clear the top bit, since the
        // instruction is not in a delay slot, and replace the old code, but keep 0x300. For a load
        // error the result is 0x300 | (4 << 2) = 0x310.
        ctx.cop0[PSX_COP0_CAUSE] = 0x80000000u | 0x300u | (9u << 2);  // branch-delay bit and a stale code
        set_ram_word(TEST_DATA, 0xCAFEF00D);
        put_words(TEST_CODE, {c.insn, addiu(7, 0, 1)});
        u32 next = 0;
        // Returns 1 like a taken branch, since the next address is in ctx.pc and not in next.
        EXPECT_EQ(exec_one_fetched(&ctx, TEST_CODE, c.insn, &next), 1);
        EXPECT_EQ(ctx.pc, c.vector);
        EXPECT_EQ(ctx.cop0[14], TEST_CODE) << "EPC";
        EXPECT_EQ(ctx.cop0[8], c.bad) << "BadVAddr";
        EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE], 0x300u | (c.code << 2));
        // The three mode and interrupt pairs in the low six bits move up by two and the current
        // pair becomes 00, kernel mode with interrupts off. 0x0D, binary 001101, becomes 0x34,
        // binary 110100; the bits above the six are kept.
        EXPECT_EQ(ctx.cop0[PSX_COP0_SR], (c.sr & ~0x3Fu) | ((c.sr << 2) & 0x3Cu));
        // r3 is the destination of the loads and the source of the stores, so it must keep its
        // value in both kinds of row.
        EXPECT_EQ(ctx.gpr[3], 0x12345678u) << "destination untouched";
        EXPECT_EQ(ctx.gpr[7], 0u) << "delay slot not run";
        EXPECT_EQ(ctx.gpr[31], 0u) << "no link";
        EXPECT_EQ(ram_word(TEST_DATA), 0xCAFEF00Du) << "nothing stored";
    }
}

// The first part writes and reads back Cause and SR; the second, from a fresh machine, checks RFE.
TEST_F(InterpTest, Cop0MovesAndRfe) {
    // The current interrupt enable, bit 0, is clear, and the 0x404 written later leaves it clear.
    // Setting the software interrupt bits in Cause therefore raises no interrupt in the middle of
    // this snippet.
    ctx.cop0[PSX_COP0_SR] = 0x0000003C;
    ctx.gpr[1] = 0xFFFFFFFF;
    ctx.gpr[2] = 0x00000404;
    run_code({mtc0(1, 13), mfc0(3, 13), mtc0(2, 12), mfc0(4, 12)});
    EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE], 0x300u) << "only the software interrupt bits are writable";
    EXPECT_EQ(ctx.gpr[3], 0x300u);
    EXPECT_EQ(ctx.gpr[4], 0x404u);
    // The run ends right after the MFC0, so the load scoreboard still names r4 as pending, with no
    // cycles to absorb.
    EXPECT_EQ(ctx.load_pending_reg, 4u) << "MFC0 destination is a delayed load";
    EXPECT_EQ(ctx.load_pending_absorb, 0u);

    // Needed before the RFE part: the request bits written to Cause above would otherwise still be
    // pending when RFE turns interrupts on with both software masks open.
    interp_reset_machine(&ctx);
    ctx.cop0[PSX_COP0_SR] = 0x0040003Cu | 0x300u;  // stack KUo/IEo = 11, KUp/IEp = 11, KUc/IEc = 00
    run_code({rfe()});
    // Popping copies the previous pair into the current one and the old pair into the previous
    // one, and leaves the old pair as it was, so 0x3C becomes 0x3F. The mask bits 0x300 and bit 22
    // do not move.
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x0040033Fu) << "mode stack popped, the old pair kept";
}

// A write to Cause can make an interrupt due at once, without a device raising anything. Bit 8 of
// Cause meets bit 8 of SR while the current enable is on, so the MTC0 step itself has to deliver
// it.
TEST_F(InterpTest, MtcZeroRaisingASoftwareInterruptDeliversIt) {
    PsxInterruptStats before{}, after{};
    // The delivery count runs on across resets and tests, so differences are compared and the
    // baseline is read again before the second half.
    psx_interrupt_stats(&before);
    ctx.cop0[PSX_COP0_SR] = PSX_SR_BEV | 0x101u;  // IEc, IM0 (software interrupt 0)
    ctx.gpr[1] = 0x100;
    put_words(TEST_CODE, {mtc0(1, 13)});
    u32 next = 0;
    exec_one_fetched(&ctx, TEST_CODE, fetch_word(TEST_CODE), &next);
    psx_interrupt_stats(&after);
    EXPECT_EQ(after.deliveries, before.deliveries + 1);
    // The MTC0 has finished when the interrupt is taken, so returning to its own address would
    // write Cause a second time.
    EXPECT_EQ(ctx.cop0[14], TEST_CODE + 4) << "EPC is the next instruction";
    EXPECT_EQ(g_dirty_safe_resume_pc, 0u) << "resume address cleared afterwards";

    // Without IEc nothing is delivered and execution continues in line.
    interp_reset_machine(&ctx);
    psx_interrupt_stats(&before);
    // The same mask and request, but with bit 0 clear; the step then returns 0 as any in-line
    // instruction does.
    ctx.cop0[PSX_COP0_SR] = 0x100u;
    ctx.gpr[1] = 0x100;
    EXPECT_EQ(exec_one_fetched(&ctx, TEST_CODE, mtc0(1, 13), &next), 0);
    psx_interrupt_stats(&after);
    EXPECT_EQ(after.deliveries, before.deliveries);
}

// Moves data to the coprocessor by register and from memory, runs one command, and reads it back
// by register, control register and store, so each transfer path has a value that would be wrong
// if its index were off.
TEST_F(InterpTest, Cop2InstructionsReachTheGte) {
    // The two halves differ so that it shows which one IR3 takes: the low half 2 squares to 4,
    // while the high half 7 must play no part.
    set_ram_word(TEST_DATA, 0x00070002);
    ctx.gpr[1] = 3;
    ctx.gpr[2] = 4;
    ctx.gpr[3] = 0x12345678;
    ctx.gpr[16] = TEST_DATA;
    // IR1-IR3 = 3, 4, 2 (from memory); SQR squares them into MAC1-MAC3.
    const InterpRun run = run_code({mtc2(1, 9), mtc2(2, 10), lwc2(11, 0, 16), cop2(0x28), mfc2(4, 25), mfc2(5, 26), mfc2(6, 27),
                                    ctc2(3, 0), cfc2(7, 0), swc2(10, 8, 16), nop(), nop()});
    ASSERT_FALSE(run.refused) << g_unsupported_reason;
    EXPECT_EQ(ctx.gpr[4], 9u);
    EXPECT_EQ(ctx.gpr[5], 16u);
    EXPECT_EQ(ctx.gpr[6], 4u) << "IR3 took the low half of the loaded word";
    EXPECT_EQ(ctx.gpr[7], 0x12345678u);
    EXPECT_EQ(ram_word(TEST_DATA + 8), 16u) << "SWC2 stores IR2, which SQR set to MAC2";
}

// A word the interpreter does not execute stops the run with a reason, the word and its address,
// and leaves the registers as they were. For a jump in a delay slot the reported word is the slot,
// not the branch in front of it, and the branch must not have taken effect either.
TEST_F(InterpTest, RefusalsReportTheirReasonAndChangeNoRegisters) {
    struct Case {
        const char *reason;
        std::vector<u32> code;
        // In bytes, so it is 4 for the delay slot cases, and refused_offset / 4 indexes code
        // below.
        u32 refused_offset;  // of the refused word from TEST_CODE
    } cases[] = {
        {"primary opcode", {0x44000000u}, 0},                   // COP1
        {"primary opcode", {0x4C000000u}, 0},                   // COP3
        {"primary opcode", {i_type(0x14, 1, 2, 0)}, 0},
        {"primary opcode", {i_type(0x27, 1, 2, 0)}, 0},
        {"primary opcode", {i_type(0x31, 1, 2, 0)}, 0},         // LWC1
        {"primary opcode", {i_type(0x3F, 1, 2, 0)}, 0},
        {"REGIMM rt", {i_type(1, 1, 0x02, 4)}, 0},
        {"COP0 op", {(0x10u << 26) | (0x10u << 21) | 0x01u}, 0},  // TLBR
        {"COP2 op", {(0x12u << 26) | (0x01u << 21)}, 0},
        {"control-transfer in delay slot", {beq(0, 0, 4), j(TEST_CODE)}, 4},
        {"control-transfer in delay slot", {j(TEST_CODE + 64), jr(31)}, 4},
        {"control-transfer in delay slot", {jr(2), bltz(1, 3)}, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.reason << " " << std::hex << c.code[0]);
        interp_reset_machine(&ctx);
        // A different value in each register, so an accidental write from one to another is caught
        // by the comparison of the whole array.
        for (u32 r = 1; r < 31; ++r) ctx.gpr[r] = 0x1000u * r;
        // The target of the jr(2) case: word-aligned, so that case gets as far as its delay slot
        // instead of stopping with an address error.
        ctx.gpr[2] = TEST_CODE + 32;
        ctx.hi = 0x11;
        ctx.lo = 0x22;
        // Whole copy taken after the setup. The general registers, hi, lo and COP0 are compared
        // with it; pc is not part of the promise checked here.
        const CPUState saved = ctx;
        // This total is compared by difference, whereas g_unsupported_seen is expected to be
        // exactly 1 after the reset of each case.
        const u64 aborts = g_dirty_ram_aborts;
        const InterpRun run = run_code(c.code);
        EXPECT_TRUE(run.refused);
        EXPECT_EQ(g_unsupported_seen, 1u);
        EXPECT_STREQ(g_unsupported_reason, c.reason);
        EXPECT_EQ(g_unsupported_insn, c.code[c.refused_offset / 4]);
        EXPECT_EQ(g_unsupported_pc, TEST_CODE + c.refused_offset);
        EXPECT_EQ(g_dirty_ram_aborts, aborts + 1);
        EXPECT_EQ(0, std::memcmp(saved.gpr, ctx.gpr, sizeof ctx.gpr));
        EXPECT_EQ(ctx.hi, saved.hi);
        EXPECT_EQ(ctx.lo, saved.lo);
        EXPECT_EQ(0, std::memcmp(saved.cop0, ctx.cop0, sizeof ctx.cop0));
    }
}

// Looking decodable is stricter than being executable. SPECIAL function 0x28 is rejected here,
// although the executor runs it as an instruction that changes nothing. All ones must be rejected
// because fetch_word returns that word for addresses without code.
TEST_F(InterpTest, DecodableWordTable) {
    const std::pair<u32, bool> words[] = {
        {nop(), true},          {addu(1, 2, 3), true},     {syscall(), true},     {brk(), true},
        {r_type(0x01, 0, 0, 0), false}, {r_type(0x28, 1, 2, 3), false}, {r_type(0x14, 0, 0, 0), false},
        {bltz(1, 1), true},     {bgezal(1, 1), true},      {i_type(1, 1, 2, 0), false},
        {j(0), true},           {lui(1, 1), true},         {mtc0(1, 12), true},   {0x44000000u, false},
        {0x48000000u, true},    {lwr(1, 0, 2), true},      {i_type(0x27, 0, 0, 0), false},
        {sw(1, 0, 2), true},    {i_type(0x2C, 0, 0, 0), false}, {swr(1, 0, 2), true},
        {i_type(0x30, 0, 0, 0), true}, {i_type(0x32, 0, 0, 0), true}, {i_type(0x3A, 0, 0, 0), true},
        {i_type(0x3B, 0, 0, 0), false}, {0xFFFFFFFFu, false},
    };
    for (const auto &[word, decodable] : words) EXPECT_EQ(dirty_ram_word_looks_decodable(word), decodable) << std::hex << word;
}

// Execution leaves one bit per word and one per 4 KiB page, indexed by physical address. For
// 0x123004 the word bit is bit 1 of entry 0x2460 (address >> 7, then (address >> 2) & 31), and the
// page bit is bit 3 of entry 9 (address >> 17, then (address >> 12) & 31).
TEST_F(InterpTest, ExecutedWordsAndPagesAreMarked) {
    run_code({addiu(1, 0, 1), addiu(2, 0, 2)}, 0x80123004u);
    const u32 phys = 0x123004u;
    EXPECT_TRUE(g_dirty_ram_exec_pc_bitmap[phys >> 7] & (1u << ((phys >> 2) & 31)));
    EXPECT_TRUE(g_dirty_ram_exec_pc_bitmap[(phys + 4) >> 7] & (1u << (((phys + 4) >> 2) & 31)));
    // The word before the snippet and, below, the next page must stay clear, so marking may not
    // round to a larger block.
    EXPECT_FALSE(g_dirty_ram_exec_pc_bitmap[(phys - 4) >> 7] & (1u << (((phys - 4) >> 2) & 31)));
    EXPECT_TRUE(g_dirty_ram_exec_page_bitmap[phys >> 17] & (1u << ((phys >> 12) & 31)));
    EXPECT_FALSE(g_dirty_ram_exec_page_bitmap[phys >> 17] & (1u << (((phys >> 12) + 1) & 31)));
    // ROM code is not RAM and leaves no mark.
    u32 next;
    u32 marks = 0;
    exec_one_fetched(&ctx, 0xBFC00000u, nop(), &next);
    for (u32 w : g_dirty_ram_exec_page_bitmap) marks += u32(__builtin_popcount(w));
    // The single page bit set by the RAM snippet above; the ROM step has added none.
    EXPECT_EQ(marks, 1u);
}

// The straight stretch ends after the instruction whose successor leaves the
// page, is the stop address, or brings the count to the limit, whichever comes
// first; a stop that is never reached (behind, unaligned, none) changes nothing.
TEST_F(InterpTest, StraightStretchEndsAtPageStopOrLimit) {
    // start and stop are guest addresses, count and limit the running total and its bound, and
    // expect_run the number of instructions this one call must execute.
    struct Case {
        const char *name;
        u32 start;
        u32 stop;
        u64 count;
        u64 limit;
        u32 expect_run;
    };
    const u32 page = 0x80124000u;
    // From page + 0xFF0 four words are left on the page. From page + 0x100 there are 1024 - 0x40 =
    // 960, which stays under the limit of 1000, so the page end decides. The tests are made after
    // an instruction has run: hence stop at start does not stop, and a count already past its
    // limit still lets one instruction through.
    const Case cases[] = {
        {"page end", page + 0xFF0, 0, 0, 1000, 4},
        {"last word of the page", page + 0xFFC, 0, 0, 1000, 1},
        {"stop ahead", page + 0x100, page + 0x110, 0, 1000, 4},
        {"stop beyond the page", page + 0xFF8, page + 0x1010, 0, 1000, 2},
        {"stop behind", page + 0x100, page + 0x0F0, 0, 1000, 1024 - 0x40},
        {"stop unaligned", page + 0x100, page + 0x112, 0, 1000, 1024 - 0x40},
        {"stop at start", page + 0x100, page + 0x100, 0, 1000, 1024 - 0x40},
        {"limit", page + 0x100, 0, 7, 10, 3},
        {"limit already reached", page + 0x100, 0, 12, 10, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        interp_reset_machine(&ctx);
        // Each word adds 1 to r1, so r1 counts the instructions that really ran, independently of
        // the counters checked below.
        for (u32 a = page; a < page + 0x1000; a += 4) set_ram_word(a, addiu(1, 1, 1));
        u32 pc = c.start;
        u64 count = c.count;
        const u64 before = g_dirty_ram_insns_run;
        // 0 means the stretch ended in line. The branch test below gets 1 after a control
        // transfer, and the hook test further down gets -1 when nothing was run.
        EXPECT_EQ(dirty_ram_run_straight(&ctx, &pc, c.stop, &count, c.limit), 0);
        EXPECT_EQ(ctx.gpr[1], c.expect_run);
        EXPECT_EQ(count, c.count + c.expect_run);
        EXPECT_EQ(g_dirty_ram_insns_run - before, c.expect_run);
        // pc is left on the last instruction run, not on its successor: four instructions from
        // page + 0xFF0 leave page + 0xFFC. A caller has to add 4 before it goes on.
        EXPECT_EQ(pc, c.start + 4 * (c.expect_run - 1)) << "pc is the last instruction run";
    }
}

// A branch on the straight stretch with its delay slot on the same page or on
// the next one: the same registers, cycles, executed marks and i-cache tags as
// the plain steps, with the i-cache on.
TEST_F(InterpTest, StraightStretchBranchSlotMatchesThePlainSteps) {
    // What one run leaves behind, copied out because the next run resets the globals it came from.
    struct End {
        u32 r1, r2, pc;
        u64 cycles;
        std::vector<u32> marks, pages, tags;
    };
    const u32 page = 0x80124000u;
    // Runs the same three words, an add, a taken branch and its slot, either through
    // dirty_ram_run_straight or through the plain steps, and returns the outcome. Both ways start
    // with an empty i-cache, so misses cost cycles and fill tags in each.
    const auto run = [&](u32 branch, bool fast) {
        interp_reset_machine(&ctx);
        psx_icache_reset();
        g_psx_icache_active = 1;
        // Offset 3 counts from the slot: branch + 4 + 12 = branch + 16, the address expected for
        // pc below.
        put_words(branch - 4, {addiu(2, 2, 1), beq(0, 0, 3), addiu(1, 1, 1)});
        const u64 before = psx_get_cycle_count();
        if (fast) {
            u32 pc = branch - 4;
            u64 count = 0;
            EXPECT_EQ(dirty_ram_run_straight(&ctx, &pc, 0, &count, 1000), 1);
            // The delay slot ran too but is not in this count; it goes with its branch. The plain
            // run is given a limit of 2 for the same reason.
            EXPECT_EQ(count, 2u) << "the branch and the instruction before it";
        } else {
            // The switch is global, so it is turned off just for this run and put back for the
            // tests that follow.
            g_dirty_ram_fast_paths = 0;
            interp_run(&ctx, branch - 4, 0, 2, false);
            g_dirty_ram_fast_paths = 1;
        }
        End end{ctx.gpr[1], ctx.gpr[2], ctx.pc, psx_get_cycle_count() - before, {}, {}, {}};
        end.marks.assign(g_dirty_ram_exec_pc_bitmap, g_dirty_ram_exec_pc_bitmap + DIRTY_RAM_EXEC_PC_BITMAP_WORDS);
        end.pages.assign(g_dirty_ram_exec_page_bitmap, g_dirty_ram_exec_page_bitmap + DIRTY_RAM_EXEC_PAGE_BITMAP_WORDS);
        end.tags.assign(g_psx_icache_tv, g_psx_icache_tv + 1024);
        return end;
    };
    // Three positions of the slot: in the same bitmap entry as the branch; at page + 0x180, which
    // starts a new bitmap entry and a new i-cache line; and on the next page, where the i-cache
    // index also wraps to 0.
    for (const u32 branch : {page + 0x100, page + 0x17C, page + 0xFFC}) {
        SCOPED_TRACE(branch);
        const End plain = run(branch, false);
        const End fast = run(branch, true);
        // The reference is checked against fixed values first, so two runs that are wrong in the
        // same way do not pass.
        EXPECT_EQ(plain.r1, 1u) << "the delay slot ran";
        EXPECT_EQ(plain.pc, branch + 16);
        EXPECT_EQ(fast.r1, plain.r1);
        EXPECT_EQ(fast.r2, plain.r2);
        EXPECT_EQ(fast.pc, plain.pc);
        EXPECT_EQ(fast.cycles, plain.cycles);
        EXPECT_TRUE(fast.marks == plain.marks) << "executed marks differ";
        EXPECT_TRUE(fast.pages == plain.pages) << "executed pages differ";
        EXPECT_TRUE(fast.tags == plain.tags) << "i-cache tags differ";
    }
}

// One executor step of each word the in-line cases take, in machine states
// that do and do not let them finish in line (credits, pending loads, the
// batch at and near its limit, a reached deadline, deferred or scaled time,
// device service, i-cache misses or off, missing marks, load timing off or
// unknown), at user, kernel, ROM, mirror and unaligned addresses: the same
// registers, exceptions, load scoreboard, cycles, batch, marks, i-cache tags
// and memory as the plain steps.
TEST_F(InterpTest, OneStepMatchesThePlainStepsInEveryMachineState) {
    // slot is the word placed behind insn. It matters for branches and jumps, whose step runs it
    // too; the other rows leave it 0, which is a nop.
    struct Word {
        const char *name;
        u32 insn, slot;
    };
    // The operands depend on the values set in run: r2 = 0x80000001, r3 = 0xFFFFFFF0, r16 =
    // TEST_DATA, r17 an aligned jump target and r18 a misaligned one. So lw(2, 2, 16) and jr(18)
    // take the address error way, and the slot rows include a jump that must be refused.
    const Word words[] = {
        {"addu", addu(4, 2, 3), 0},          {"nor", nor(4, 2, 3), 0},
        {"sltu", sltu(4, 3, 2), 0},          {"sll", sll(5, 2, 3), 0},
        {"sra", sra(5, 3, 31), 0},           {"srav", srav(6, 3, 2), 0},
        {"addiu", addiu(2, 2, -7), 0},       {"sltiu", sltiu(6, 2, -1), 0},
        {"lui", lui(7, 0x1234), 0},          {"lw", lw(2, 0, 16), 0},
        {"lw to r0", lw(0, 4, 16), 0},       {"lw unaligned", lw(2, 2, 16), 0},
        {"lhu", lhu(3, 6, 16), 0},           {"lh", lh(2, 2, 16), 0},
        {"lh unaligned", lh(3, 1, 16), 0},   {"lb", lb(3, 3, 16), 0},
        {"sw", sw(4, 8, 16), 0},             {"sh unaligned", sh(4, 9, 16), 0},
        {"sb", sb(4, 11, 16), 0},            {"beq taken", beq(2, 2, 3), addiu(8, 8, 1)},
        {"bne, load slot", bne(2, 3, 3), lw(9, 0, 16)},
        {"bgez, store slot", bgez(2, 2), sw(2, 12, 16)},
        {"bltz untaken", bltz(2, 2), lb(9, 1, 16)},
        {"blez", blez(0, 5), lhu(2, 2, 16)}, {"bgtz", bgtz(3, 5), sll(1, 2, 4)},
        {"j", j(TEST_CODE + 0x40), srl(1, 2, 4)},
        {"jr", jr(17), addu(2, 2, 2)},       {"jr unaligned", jr(18), nop()},
        {"jump in the slot", beq(0, 0, 2), j(TEST_CODE)},
        {"mult", mult(2, 3), 0},             {"mflo", mflo(4), 0},
        {"lwl", lwl(2, 1, 16), 0},           {"swr", swr(3, 6, 16), 0},
    };
    // A change to the common starting state. apply is a plain function pointer, so its lambdas
    // capture nothing and reach the machine through ctx and the globals.
    struct Setting {
        const char *name;
        void (*apply)(CPUState *ctx, u32 pc);
    };
    // Each entry departs from the state that run sets up: batch 5, batch limit 40, next service at
    // cycle 1000. A batch of 39 leaves one cycle to the limit and 34 leaves six; a batch of
    // 0xFFFFFFFF wraps to 0 when one cycle is added. The -1 entries leave the i-cache or the load
    // timing undecided, so the step has to settle it first.
    const Setting settings[] = {
        {"batch open", [](CPUState *, u32) {}},
        {"batch at its limit", [](CPUState *, u32) { g_psx_cyc_batch = 39; }},
        {"batch near its limit", [](CPUState *, u32) { g_psx_cyc_batch = 34; }},
        {"batch full at the deadline", [](CPUState *, u32) { g_psx_cyc_batch = 39, psx_next_service_cycle = 40; }},
        {"batch about to wrap", [](CPUState *, u32) { g_psx_cyc_batch = 0xFFFFFFFFu; }},
        {"no batch", [](CPUState *, u32) { g_psx_cyc_batch = 0; }},
        {"no batch, deadline near", [](CPUState *, u32) { g_psx_cyc_batch = 0, psx_next_service_cycle = 3; }},
        {"deadline reached", [](CPUState *, u32) { g_psx_cyc_batch = 0, psx_next_service_cycle = 0; }},
        {"credit to draw", [](CPUState *ctx, u32) { ctx->load_absorb_which = 7, ctx->load_absorb[7] = 3; }},
        {"credit on r0", [](CPUState *ctx, u32) { ctx->load_absorb[0] = 2; }},
        {"load pending", [](CPUState *ctx, u32) { ctx->load_pending_reg = 3, ctx->load_pending_absorb = 4; }},
        {"load pending to r2", [](CPUState *ctx, u32) { ctx->load_pending_reg = 2, ctx->load_pending_absorb = 5; }},
        {"deferred batch", [](CPUState *, u32) { g_psx_cyc_bb_defer = 1; }},
        {"deferred full batch", [](CPUState *, u32) { g_psx_cyc_bb_defer = 1, g_psx_cyc_batch = 39; }},
        {"deferred, no batch", [](CPUState *, u32) { g_psx_cyc_bb_defer = 1, g_psx_cyc_batch = 0; }},
        {"in device service", [](CPUState *, u32) { psx_in_device_service = 1; }},
        {"scaled guest cycles", [](CPUState *, u32) { g_psx_gcs_recip_q16 = 0x8000u; }},
        {"conservative event steps", [](CPUState *, u32) { g_event_step_conservative = 1; }},
        {"i-cache misses", [](CPUState *, u32) { psx_icache_reset(); }},
        {"i-cache off", [](CPUState *, u32) { g_psx_icache_active = 0; }},
        {"i-cache not yet known", [](CPUState *, u32) { g_psx_icache_active = -1; }},
        {"not yet marked",
         [](CPUState *, u32) {
             // Removes the marks that run has just made, so the step must set them itself.
             std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
             std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
         }},
        {"read watch on", [](CPUState *, u32) { g_ram_read_watch_active = 1; }},
        {"load timing off", [](CPUState *, u32) { g_psx_load_delay_on = 0; }},
        {"load timing not yet known", [](CPUState *, u32) { g_psx_load_delay_on = -1; }},
    };
    // The result of one step with the registers, memory and bookkeeping that must agree. The
    // members are filled by position in run, so a change of their order here must be made there as
    // well.
    struct End {
        int result;
        u32 next, pc, unsupported;
        std::vector<u32> gpr, cop0, data, marks, pages, tags;
        std::vector<u8> credits;
        u32 which, last, pending, pending_absorb, batch, batch_limit;
        u64 cycles, insns_run;
    };
    // run forces this setting and some entries change it again, so the value found at the start is
    // kept and restored after each step.
    const int load_delay_on = g_psx_load_delay_on;
    // Builds the common state, lets the setting alter it, executes one instruction with the fast
    // paths on or off, and copies the outcome before it resets the globals. Each call starts from
    // a full reset, so the plain and the fast run do not influence each other.
    const auto run = [&](const Word &w, const Setting &setting, u32 pc, bool fast) {
        interp_reset_machine(&ctx);
        put_words(pc, {w.insn, w.slot, nop()});
        // Four different words, so a load from the wrong one is noticed; the product wraps, the
        // second being 0x13579BDE.
        for (u32 i = 0; i < 4; ++i) set_ram_word(TEST_DATA + 4 * i, 0x89ABCDEFu * (i + 1));
        const u32 values[] = {0, 5, 0x80000001u, 0xFFFFFFF0u, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                              TEST_DATA, TEST_CODE + 0x80, TEST_CODE + 0x82};
        for (u32 r = 0; r < std::size(values); ++r) ctx.gpr[r] = values[r];
        // Load credits 0, 1 and 2 in turn: r1 has 1, r2 has 2 and r3 has none, so the words above
        // meet operands with and without credit.
        for (u32 r = 1; r < 32; ++r) ctx.load_absorb[r] = u8(r % 3);
        // Words marked and cached already, the batch open below its limit: the
        // in-line cases' own state. Marks are set past RAM's end too, where the
        // plain steps neither make nor read them.
        for (u32 a : {pc, pc + 4}) {
            // The low two bits are dropped, so an unaligned address shares the bit of the word it
            // lies in.
            const u32 phys = a & PSX_PHYS_MASK & ~3u;
            // Each bitmap entry covers 32 words, or 128 bytes; addresses beyond the bitmap's end
            // are left out, which keeps the index in range.
            if (phys < DIRTY_RAM_EXEC_PC_BITMAP_WORDS * 128u) {
                g_dirty_ram_exec_pc_bitmap[phys >> 7] |= 1u << ((phys >> 2) & 31);
                g_dirty_ram_exec_page_bitmap[phys >> 17] |= 1u << ((phys >> 12) & 31);
            }
        }
        psx_icache_reset();
        g_psx_icache_active = 1;
        // The tag array has one entry per cached word, indexed by address bits 2 to 11. Storing
        // the address itself makes the instruction and its slot hits.
        g_psx_icache_tv[(pc >> 2) & 0x3FFu] = pc, g_psx_icache_tv[((pc + 4) >> 2) & 0x3FFu] = pc + 4;
        g_psx_load_delay_on = 1;
        g_psx_gcs_frac = 0;
        g_psx_cyc_batch = 5;
        g_psx_cyc_batch_limit = 40;
        psx_next_service_cycle = 1000;
        // Has to come after the common state, which would otherwise overwrite what the setting
        // changes.
        setting.apply(&ctx, pc);
        g_dirty_ram_fast_paths = fast ? 1 : 0;
        const u64 insns_before = g_dirty_ram_insns_run;
        // Preset so that a step which does not write next compares equal in both runs instead of
        // comparing leftovers.
        u32 next = 0;
        const int result = exec_one_fetched(&ctx, pc, w.insn, &next);
        g_dirty_ram_fast_paths = 1;
        // Takes the single values in the order of End's members; the empty braces are the vectors
        // filled below. The instruction count is stored as a difference, the cycle count as it
        // stands.
        End end{result, next, ctx.pc, g_unsupported_seen, {}, {}, {}, {}, {}, {}, {},
                ctx.load_absorb_which, ctx.load_last_reg, ctx.load_pending_reg, ctx.load_pending_absorb,
                g_psx_cyc_batch, g_psx_cyc_batch_limit, psx_cycle_count, g_dirty_ram_insns_run - insns_before};
        end.gpr.assign(ctx.gpr, ctx.gpr + 32);
        end.cop0.assign(ctx.cop0, ctx.cop0 + 32);
        for (u32 i = 0; i < 4; ++i) end.data.push_back(ram_word(TEST_DATA + 4 * i));
        end.marks.assign(g_dirty_ram_exec_pc_bitmap, g_dirty_ram_exec_pc_bitmap + DIRTY_RAM_EXEC_PC_BITMAP_WORDS);
        end.pages.assign(g_dirty_ram_exec_page_bitmap, g_dirty_ram_exec_page_bitmap + DIRTY_RAM_EXEC_PAGE_BITMAP_WORDS);
        end.tags.assign(g_psx_icache_tv, g_psx_icache_tv + 1024);
        end.credits.assign(ctx.load_absorb, ctx.load_absorb + 33);
        // Undoes by hand what a setting may have changed, after the outcome has been copied, so
        // that no later run or test starts with deferred, scaled or watched state.
        g_psx_cyc_bb_defer = 0;
        psx_in_device_service = 0;
        g_psx_gcs_recip_q16 = 0x10000u;
        g_psx_gcs_frac = 0;
        g_event_step_conservative = 0;
        g_ram_read_watch_active = 0;
        g_psx_load_delay_on = load_delay_on;
        return end;
    };
    // User RAM, kernel RAM, ROM, a RAM mirror and an unaligned address.
    for (const u32 pc : {TEST_CODE, 0x80000400u, 0xBFC00100u, 0xA0300200u, TEST_CODE + 0x102u}) {
        for (const Word &w : words) {
            for (const Setting &setting : settings) {
                SCOPED_TRACE(testing::Message() << w.name << ", " << setting.name << ", pc " << std::hex << pc);
                // The plain step is the reference, and any difference is reported with the word,
                // setting and address from the trace above.
                const End plain = run(w, setting, pc, false);
                const End fast = run(w, setting, pc, true);
                EXPECT_EQ(fast.result, plain.result);
                EXPECT_EQ(fast.next, plain.next);
                EXPECT_EQ(fast.pc, plain.pc);
                EXPECT_EQ(fast.unsupported, plain.unsupported);
                EXPECT_EQ(fast.gpr, plain.gpr);
                EXPECT_EQ(fast.cop0, plain.cop0);
                EXPECT_EQ(fast.data, plain.data);
                EXPECT_EQ(fast.credits, plain.credits);
                EXPECT_EQ(fast.which, plain.which);
                EXPECT_EQ(fast.last, plain.last);
                EXPECT_EQ(fast.pending, plain.pending);
                EXPECT_EQ(fast.pending_absorb, plain.pending_absorb);
                EXPECT_EQ(fast.batch, plain.batch);
                EXPECT_EQ(fast.batch_limit, plain.batch_limit);
                EXPECT_EQ(fast.cycles, plain.cycles);
                EXPECT_EQ(fast.insns_run, plain.insns_run);
                // Compared inside EXPECT_TRUE, so a failure prints the short message and not the
                // contents of the bitmaps.
                EXPECT_TRUE(fast.marks == plain.marks) << "executed marks differ";
                EXPECT_TRUE(fast.pages == plain.pages) << "executed pages differ";
                EXPECT_TRUE(fast.tags == plain.tags) << "i-cache tags differ";
            }
        }
    }
}

// Code can be fetched from RAM, ROM and the scratchpad through several address ranges. 0x00601230
// is 0x1230 plus three times 2 MiB and so names the same RAM word as 0x80001230 and 0xA0001230.
TEST_F(InterpTest, FetchServesRamRomAndScratchpad) {
    set_ram_word(0x00001230, 0x11223344);
    put_words(0xBFC00010u, {0x55667788});
    // Written as bytes to show the order: the lowest address becomes the low byte of the fetched
    // word.
    std::memcpy(memory_get_scratchpad_ptr() + 0x20, "\x01\x02\x03\x04", 4);
    EXPECT_EQ(fetch_word(0x80001230u), 0x11223344u);
    EXPECT_EQ(fetch_word(0xA0001230u), 0x11223344u);
    EXPECT_EQ(fetch_word(0x00601230u), 0x11223344u) << "RAM mirrors";
    EXPECT_EQ(fetch_word(0xBFC00010u), 0x55667788u);
    EXPECT_EQ(fetch_word(0x9FC00010u), 0x55667788u);
    EXPECT_EQ(fetch_word(0x1F800020u), 0x04030201u);
    EXPECT_EQ(fetch_word(0x1F801070u), 0xFFFFFFFFu) << "no code in I/O space";
    EXPECT_FALSE(dirty_ram_word_looks_decodable(fetch_word(0x1F801070u)));
}

// Whether a load is delayed depends on where the code runs, not on where the data lies. The data
// here is in the same place as in LoadsAndStoresOfEveryWidth, where the next instruction already
// sees the loaded value.
TEST_F(InterpTest, KernelLoadDelaySlot) {
    // BIOS and low-kernel loads land one instruction late.
    for (u32 base : {0xBFC01000u, 0x80000400u}) {
        SCOPED_TRACE(testing::Message() << std::hex << base);
        interp_reset_machine(&ctx);
        set_ram_word(TEST_DATA, 0x11223344);
        ctx.gpr[1] = TEST_DATA;
        ctx.gpr[8] = 0xAAAAAAAA;
        put_words(base, {lw(8, 0, 1), addu(9, 8, 0), addu(10, 8, 0), nop()});
        // The stop at base + 12 lets the load and both copies run and leaves the nop out.
        interp_run(&ctx, base, base + 12, 10);
        EXPECT_EQ(ctx.gpr[9], 0xAAAAAAAAu) << "next instruction sees the old value";
        EXPECT_EQ(ctx.gpr[10], 0x11223344u) << "the one after sees the load";
    }
    // A following LWL of the same register merges with the loaded value.
    interp_reset_machine(&ctx);
    set_ram_word(TEST_DATA, 0x11223344);
    set_ram_word(TEST_DATA + 4, 0x88776655);
    ctx.gpr[1] = TEST_DATA;
    ctx.gpr[8] = 0xAAAAAAAA;
    // The LWL sits in the load's delay slot but must merge with 0x11223344, not with the old
    // 0xAAAAAAAA. At offset 0 it puts the low byte 0x55 on top, giving 0x55223344. The nop gives
    // that second load time to land before r9 copies it.
    put_words(0xBFC01000u, {lw(8, 0, 1), lwl(8, 4, 1), nop(), addu(9, 8, 0)});
    interp_run(&ctx, 0xBFC01000u, 0xBFC01010u, 10);
    EXPECT_EQ(ctx.gpr[9], 0x55223344u);
}

// A load still waiting to land is state outside CPUState, so it can be saved, discarded, restored
// and flushed by calls of its own. This test walks one open load through each of them.
TEST_F(InterpTest, LoadDelaySlotSaveRestoreFlush) {
    set_ram_word(TEST_DATA, 0x12345678);
    ctx.gpr[1] = TEST_DATA;
    ctx.gpr[8] = 7;
    u32 next;
    // A single step from ROM leaves the load open: r8 keeps 7 while the record taken next holds
    // register 8 and the value.
    exec_one_fetched(&ctx, 0xBFC00100u, lw(8, 0, 1), &next);
    EXPECT_EQ(ctx.gpr[8], 7u);
    DirtyRamLdDelayRecord rec{};
    dirty_ram_ld_delay_save(&rec);
    EXPECT_EQ(rec.reg, 8u);
    EXPECT_EQ(rec.value, 0x12345678u);
    EXPECT_EQ(rec.age, 0u);
    EXPECT_EQ(rec.armed, 1u);
    // A null record must be accepted.
    dirty_ram_ld_delay_save(nullptr);

    dirty_ram_ld_delay_discard();
    u32 regs[32] = {};
    regs[0] = 5;
    // With nothing open, flush returns 0 and leaves the array alone, including the 5 put in
    // element 0 to detect a write.
    EXPECT_EQ(dirty_ram_ld_delay_flush(regs), 0u) << "nothing open";
    EXPECT_EQ(regs[0], 5u);

    // The record is the caller's copy, so it outlives the discard and can open the slot again.
    dirty_ram_ld_delay_restore(&rec);
    // Writes the value into the array passed in, not into ctx, and returns the register number.
    // This time element 0 is forced to zero, as r0 must be.
    EXPECT_EQ(dirty_ram_ld_delay_flush(regs), 8u);
    EXPECT_EQ(regs[8], 0x12345678u);
    EXPECT_EQ(regs[0], 0u);
    EXPECT_EQ(dirty_ram_ld_delay_flush(regs), 0u) << "flush closes the slot";

    // The core discards the slot after a state restore through its hook table.
    PsxCoreHooks hooks{};
    dirty_ram_interp_fill_core_hooks(&hooks);
    ASSERT_NE(hooks.interp_ld_delay_discard, nullptr);
    dirty_ram_ld_delay_restore(&rec);
    hooks.interp_ld_delay_discard();
    // Saving afterwards is how the test looks inside: armed = 0 means that the hook closed the
    // slot.
    dirty_ram_ld_delay_save(&rec);
    EXPECT_EQ(rec.armed, 0u);
}

// Both accessors report globals, which are set back to 0 at the end so that later tests do not
// appear to run inside the interpreter.
TEST_F(InterpTest, ExecutionPhaseAccessors) {
    g_exec_phase = 1;
    g_dirty_interp_active = 1;
    EXPECT_EQ(psx_exec_phase(), 1);
    EXPECT_EQ(dirty_ram_interp_is_active(), 1);
    g_exec_phase = 0;
    g_dirty_interp_active = 0;
    EXPECT_EQ(psx_exec_phase(), 0);
    EXPECT_EQ(dirty_ram_interp_is_active(), 0);
}

// ---- Hooks ----

struct HookLog {
    // Pairs of pc and instruction word, in the order of execution.
    std::vector<std::pair<u32, u32>> instructions;
    std::vector<u32> address_insns;
    u32 alu_result = 0, alu_a = 0, alu_b = 0, alu_calls = 0;
    u32 load_address = 0, load_value = 0;
    u32 store_address = 0, store_value = 0;
};
// Global because the hooks are plain function pointers, whose lambdas cannot capture a local log.
HookLog g_log;

// Follows three instructions through all the hooks at once. The immediate patch turns addiu(3, 1,
// 1) into an add of 0x40, so r3 = 5 + 0x40 = 0x45. The address hook adds 4, so the load reads
// TEST_DATA + 4 and the store at offset 8 writes TEST_DATA + 12.
TEST_F(InterpTest, ModAndPreciseGeometryHooksSeeTheInstruction) {
    g_log = HookLog{};
    PsxCoreHooks hooks{};
    hooks.mod_instruction = [](CPUState *, u32 pc, u32 insn) { g_log.instructions.emplace_back(pc, insn); };
    // Opcode 9 is ADDIU; its low 16 bits are replaced and other words are passed back as they
    // came.
    hooks.mod_immediate_patch = [](u32, u32 insn) { return (insn >> 26) == 9 ? (insn & 0xFFFF0000u) | 0x0040u : insn; };
    hooks.mod_memory_address = [](CPUState *, u32, u32 insn, u32 address) {
        g_log.address_insns.push_back(insn);
        return address + 4;
    };
    hooks.pgxp_alu = [](CPUState *, u32, u32 result, u32 a, u32 b) {
        g_log.alu_result = result;
        g_log.alu_a = a;
        g_log.alu_b = b;
        ++g_log.alu_calls;
    };
    hooks.pgxp_load = [](CPUState *, u32, u32 address, u32 value) {
        g_log.load_address = address;
        g_log.load_value = value;
    };
    hooks.pgxp_store = [](CPUState *, u32, u32 address, u32 value) {
        g_log.store_address = address;
        g_log.store_value = value;
    };
    psx_set_core_hooks(&hooks);
    set_ram_word(TEST_DATA + 4, 0x5151);
    ctx.gpr[1] = 5;
    ctx.gpr[2] = TEST_DATA;
    run_code({addiu(3, 1, 1), lw(4, 0, 2), sw(3, 8, 2)});
    // Removed before the checks, because a failing ASSERT leaves the test at once and would leave
    // the hooks installed for the tests after it.
    psx_set_core_hooks(nullptr);

    EXPECT_EQ(ctx.gpr[3], 5u + 0x40u) << "the patched immediate ran";
    ASSERT_EQ(g_log.instructions.size(), 3u);
    // The recorded word still has immediate 1, although the patched one is executed: this hook is
    // given the word as fetched.
    EXPECT_EQ(g_log.instructions[0], std::make_pair(TEST_CODE, addiu(3, 1, 1))) << "hook sees the fetched word";
    ASSERT_EQ(g_log.address_insns.size(), 2u);
    EXPECT_EQ(g_log.address_insns[0], lw(4, 0, 2));
    EXPECT_EQ(ctx.gpr[4], 0x5151u) << "the hook moved the load address";
    // The load and store hooks report the address after it was moved, so they agree with the
    // access that took place.
    EXPECT_EQ(g_log.load_address, TEST_DATA + 4);
    EXPECT_EQ(g_log.load_value, 0x5151u);
    EXPECT_EQ(ram_word(TEST_DATA + 12), 0x45u);
    EXPECT_EQ(g_log.store_address, TEST_DATA + 12);
    EXPECT_EQ(g_log.store_value, 0x45u);
    // Of the three instructions only the ADDIU is reported here, with the patched immediate as its
    // second operand.
    EXPECT_EQ(g_log.alu_calls, 1u);
    EXPECT_EQ(g_log.alu_result, 0x45u);
    EXPECT_EQ(g_log.alu_a, 5u);
    EXPECT_EQ(g_log.alu_b, 0x40u);
}

// A read watch sees every interpreted word load, the in-line ones of a warm
// loop too, and watching changes no timing.
TEST_F(InterpTest, ReadWatchSeesEveryWordLoad) {
    // Static, so the hook's lambda can use it without a capture; each run clears it.
    static std::vector<std::pair<u32, u32>> seen;
    // Runs the loop with the watch on or off and returns the cycle count, which can be compared
    // directly because both runs start from the same reset and an empty i-cache.
    const auto run = [&](int watch) {
        interp_reset_machine(&ctx);
        seen.clear();
        set_ram_word(TEST_DATA, 0x1234u);
        set_ram_word(TEST_DATA + 4, 0x5678u);
        ctx.gpr[1] = TEST_DATA;
        PsxCoreHooks hooks{};
        hooks.debug_server_trace_ram_read_watch = [](u32 offset, u32 value) { seen.emplace_back(offset, value); };
        psx_set_core_hooks(&hooks);
        psx_icache_reset();
        g_psx_icache_active = 1;
        // The hook is installed in both runs; this flag alone decides whether loads are reported,
        // which the empty list after run(0) confirms.
        g_ram_read_watch_active = watch;
        // Three passes of a load and a load in the branch's delay slot.
        const InterpRun done = run_code({addiu(5, 0, 3), lw(2, 0, 1), addiu(5, 5, -1), bne(5, 0, -3), lw(3, 4, 1)});
        g_ram_read_watch_active = 0;
        psx_set_core_hooks(nullptr);
        EXPECT_FALSE(done.refused);
        EXPECT_EQ(ctx.gpr[2] + ctx.gpr[3], 0x1234u + 0x5678u);
        return psx_get_cycle_count();
    };
    const u64 unwatched = run(0);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(run(1), unwatched);
    // The hook is given offsets into RAM, not guest addresses, so the expected values are masked
    // the same way.
    const u32 offset = TEST_DATA & g_psx_ram_mask;
    const std::vector<std::pair<u32, u32>> expected = {{offset, 0x1234u},     {offset + 4, 0x5678u},
                                                       {offset, 0x1234u},     {offset + 4, 0x5678u},
                                                       {offset, 0x1234u},     {offset + 4, 0x5678u}};
    EXPECT_EQ(seen, expected);
}

// Any one per-instruction hook, installed alone, sends the straight stretch
// to the plain steps before it runs anything; removed, the stretch runs.
TEST_F(InterpTest, EachPerInstructionHookAloneClosesTheStraightStretch) {
    struct Case {
        const char *name;
        void (*install)(PsxCoreHooks *);
    };
    // These hooks change nothing: they return the address or word they were given, or do nothing.
    // What closes the stretch is that one is installed, not what it does.
    const Case cases[] = {
        {"mod_instruction", [](PsxCoreHooks *h) { h->mod_instruction = [](CPUState *, u32, u32) {}; }},
        {"mod_memory_address",
         [](PsxCoreHooks *h) { h->mod_memory_address = [](CPUState *, u32, u32, u32 address) { return address; }; }},
        {"mod_immediate_patch", [](PsxCoreHooks *h) { h->mod_immediate_patch = [](u32, u32 insn) { return insn; }; }},
        {"draw_distance_clamp_find",
         [](PsxCoreHooks *h) { h->draw_distance_clamp_find = [](u32, u32, u32 *, s32 *) { return 0; }; }},
        {"pgxp_load", [](PsxCoreHooks *h) { h->pgxp_load = [](CPUState *, u32, u32, u32) {}; }},
        {"pgxp_store", [](PsxCoreHooks *h) { h->pgxp_store = [](CPUState *, u32, u32, u32) {}; }},
        {"pgxp_alu", [](PsxCoreHooks *h) { h->pgxp_alu = [](CPUState *, u32, u32, u32, u32) {}; }},
    };
    const u32 page = 0x80124000u;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        interp_reset_machine(&ctx);
        put_words(page, {addiu(1, 1, 1), addiu(1, 1, 1), addiu(1, 1, 1)});
        // An empty table per case, so exactly one hook is set.
        PsxCoreHooks hooks{};
        c.install(&hooks);
        psx_set_core_hooks(&hooks);
        u32 pc = page;
        u64 count = 0;
        // A refusal has to leave pc, count and the registers untouched, so the caller can take the
        // same instruction through the plain steps.
        EXPECT_EQ(dirty_ram_run_straight(&ctx, &pc, page + 12, &count, 1000), -1);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(ctx.gpr[1], 0u);
        psx_set_core_hooks(nullptr);
        // Continues with the same pc and count. Three increments show that the refused call had
        // not moved pc and that removing the hook is enough to open the stretch again.
        EXPECT_EQ(dirty_ram_run_straight(&ctx, &pc, page + 12, &count, 1000), 0);
        EXPECT_EQ(ctx.gpr[1], 3u);
    }
}

// When the hook names a register and a limit, the interpreter lowers that register to the limit
// before the comparison runs. The hook would match at both addresses; the instruction at TEST_CODE
// is left alone because of where it lies.
TEST_F(InterpTest, DrawDistanceClampAppliesOnlyInGameText) {
    PsxCoreHooks hooks{};
    hooks.draw_distance_clamp_find = [](u32, u32 insn, u32 *reg, s32 *limit) {
        // Returning 0 means no clamp for this word; the outputs are then not set.
        if (insn != slti(3, 1, 0x7FFF)) return 0;
        *reg = 1;
        *limit = 1000;
        return 1;
    };
    psx_set_core_hooks(&hooks);
    for (const auto &[pc, expect] : {std::pair{0x80012000u, 1000u}, std::pair{TEST_CODE, 5000u}}) {
        // Set again for each address, since the clamp overwrites the register itself: 5000 becomes
        // 1000 on the first pass.
        ctx.gpr[1] = 5000;
        u32 next;
        exec_one_fetched(&ctx, pc, slti(3, 1, 0x7FFF), &next);
        EXPECT_EQ(ctx.gpr[1], expect) << std::hex << pc;
    }
    // As an unsigned number this is 0xFFFFFFF7, far above 1000, so an unsigned minimum would
    // wrongly replace it.
    ctx.gpr[1] = u32(-9);
    u32 next;
    exec_one_fetched(&ctx, 0x80012000u, slti(3, 1, 0x7FFF), &next);
    EXPECT_EQ(ctx.gpr[1], u32(-9)) << "signed minimum keeps smaller values";
    psx_set_core_hooks(nullptr);
}

// BREAK ends the whole process, so it runs in a child, and the parent checks exit code 1 and the
// message on stderr. The code 0x123 given to brk must come back as five hex digits.
TEST(InterpDeathTest, BreakEndsTheRun) {
    // The trap leaves its crash report in the working folder: one of this
    // test's own, made (and removed at the end) by this process.
    const std::filesystem::path folder = vx_test_fresh_dir("vx_interp_break_", "crash");
    // The blank ROM is made here, in this process's folder, which the child takes.
    CPUState parent{};
    interp_reset_machine(&parent);
    // The block runs in the child only: its change of working folder and its machine state do not
    // reach the parent.
    EXPECT_EXIT(
        {
            std::filesystem::current_path(folder);
            CPUState ctx{};
            interp_reset_machine(&ctx);
            u32 next;
            exec_one_fetched(&ctx, TEST_CODE, brk(0x123), &next);
        },
        ::testing::ExitedWithCode(1), "BREAK @ PC=0x80100000, code=0x00123");
}

}  // namespace
