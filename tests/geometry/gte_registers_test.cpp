// Register moves: MTC2/MFC2/CTC2/CFC2 rules, the FIFO push and canonical form.
#include <gtest/gtest.h>

#include <cstring>

#include "gte.h"

namespace {

// Clears the object by bytes, padding included, because IndexesAbove31ReadZeroAndWritesAreIgnored
// compares whole states with memcmp. CPUState has to stay trivially copyable for this to be valid.
CPUState blank_cpu() {
    CPUState cpu;
    std::memset(&cpu, 0, sizeof cpu);
    return cpu;
}

// One write at index and one read at read_index. The two differ where the write is meant to change
// a derived register, such as SXYP, IRGB, ORGB or LZCR.
struct DataMove {
    const char *name;
    u32 index;
    u32 value;
    u32 read_index;
    u32 expected;
};

TEST(GteRegisters, DataWritesStoreCanonicalForm) {
    // IRGB fields are IR >> 7 clamped to 0..31: 0xF80 gives 31, 0x7FFF would give 255 and stops at
    // 31, and 0xFF00 is -256 and gives 0. LZCR counts the leading bits equal to the top bit, so
    // 0x00FF0000 and 0xFF00FFFF both give 8, and 0 and -1 both give 32. Data indexes keep their
    // low 8 bits, so 0x101 lands in register 1.
    const DataMove cases[] = {
        {"VZ0 sign-extends", 1, 0x12348000, 1, 0xFFFF8000},
        {"VZ2 positive", 5, 0xABCD1234, 5, 0x00001234},
        {"IR0 sign-extends", 8, 0x0000FFFF, 8, 0xFFFFFFFF},
        {"IR3 sign-extends", 11, 0x00018001, 11, 0xFFFF8001},
        {"OTZ zero-extends", 7, 0xFFFF1234, 7, 0x00001234},
        {"SZ2 zero-extends", 18, 0x00018000, 18, 0x00008000},
        {"SXY2 mirrors into SXYP", 14, 0x00030002, 15, 0x00030002},
        {"VXY0 keeps the word", 0, 0x8000FFFF, 0, 0x8000FFFF},
        {"RES1 keeps the word", 23, 0xDEADBEEF, 23, 0xDEADBEEF},
        {"MAC2 keeps the word", 26, 0x80000001, 26, 0x80000001},
        {"IR1 derives IRGB", 9, 0x00000F80, 28, 0x0000001F},
        {"IR1 above 31<<7 clamps the field", 9, 0x00007FFF, 29, 0x0000001F},
        {"IR1 negative gives 0", 9, 0x0000FF00, 28, 0x00000000},
        {"LZCS 0", 30, 0x00000000, 31, 32},
        {"LZCS -1", 30, 0xFFFFFFFF, 31, 32},
        {"LZCS 1", 30, 0x00000001, 31, 31},
        {"LZCS top bit", 30, 0x80000000, 31, 1},
        {"LZCS 0x00FF0000", 30, 0x00FF0000, 31, 8},
        {"LZCS 0xFF00FFFF", 30, 0xFF00FFFF, 31, 8},
        {"index above 0xFF wraps", 0x101, 0x00008000, 1, 0xFFFF8000},
    };
    for (const auto &c : cases) {
        // A new state per case keeps one write's derived registers from satisfying the next case.
        CPUState cpu = blank_cpu();
        gte_write_data(&cpu, c.index, c.value);
        EXPECT_EQ(gte_read_data(&cpu, c.read_index), c.expected) << c.name;
        // The stored word itself is canonical, so a raw reader agrees.
        EXPECT_EQ(cpu.cop2_data[c.read_index], c.expected) << c.name;
    }
}

TEST(GteRegisters, IrgbSetsIrAndOrgbIsReadOnly) {
    CPUState cpu = blank_cpu();
    // Only bits 0-14 count. The three fields of 31 become 31 << 7 = 0xF80 in IR1 to IR3, and
    // reading register 28 packs them back into 0x7FFF.
    gte_write_data(&cpu, 28, 0xFFFF7FFF);
    EXPECT_EQ(gte_read_data(&cpu, 9), 0xF80u);
    EXPECT_EQ(gte_read_data(&cpu, 10), 0xF80u);
    EXPECT_EQ(gte_read_data(&cpu, 11), 0xF80u);
    EXPECT_EQ(gte_read_data(&cpu, 28), 0x7FFFu);
    EXPECT_EQ(gte_read_data(&cpu, 29), 0x7FFFu);
    // Register 29 is computed from IR1 to IR3, so writing 0 must change neither its own value nor
    // the IR registers behind it.
    gte_write_data(&cpu, 29, 0);
    EXPECT_EQ(gte_read_data(&cpu, 29), 0x7FFFu);
    EXPECT_EQ(gte_read_data(&cpu, 9), 0xF80u);

    // Fields land in bits 0-4, 5-9 and 10-14 from IR1, IR2, IR3.
    gte_write_data(&cpu, 28, (3u << 10) | (2u << 5) | 1u);
    // Each field is multiplied by 128 on its way in: 1, 2 and 3 become 0x80, 0x100 and 0x180.
    // Distinct values would expose swapped fields.
    EXPECT_EQ(gte_read_data(&cpu, 9), 1u << 7);
    EXPECT_EQ(gte_read_data(&cpu, 10), 2u << 7);
    EXPECT_EQ(gte_read_data(&cpu, 11), 3u << 7);
}

TEST(GteRegisters, LzcrWriteIsIgnored) {
    CPUState cpu = blank_cpu();
    gte_write_data(&cpu, 30, 0x0000FFFF);
    // 0x0000FFFF has 16 leading zeros, and the count must survive this write both through the read
    // function and in the raw word.
    gte_write_data(&cpu, 31, 5);
    EXPECT_EQ(gte_read_data(&cpu, 31), 16u);
    EXPECT_EQ(cpu.cop2_data[31], 16u);
}

TEST(GteRegisters, SxypWritePushesTheFifo) {
    CPUState cpu = blank_cpu();
    gte_write_data(&cpu, 12, 0xAAAA0001);
    gte_write_data(&cpu, 13, 0xBBBB0002);
    gte_write_data(&cpu, 14, 0xCCCC0003);
    // A write to register 15 moves SXY1 to SXY0 and SXY2 to SXY1, then stores the new word in
    // SXY2. The oldest word, 0xAAAA0001, is lost, and register 15 reads back as the new SXY2.
    gte_write_data(&cpu, 15, 0x00050004);
    EXPECT_EQ(gte_read_data(&cpu, 12), 0xBBBB0002u);
    EXPECT_EQ(gte_read_data(&cpu, 13), 0xCCCC0003u);
    EXPECT_EQ(gte_read_data(&cpu, 14), 0x00050004u);
    EXPECT_EQ(gte_read_data(&cpu, 15), 0x00050004u);
    // SXY0 and SXY1 writes do not move the FIFO.
    gte_write_data(&cpu, 12, 0x11111111);
    EXPECT_EQ(gte_read_data(&cpu, 13), 0xCCCC0003u);
    EXPECT_EQ(gte_read_data(&cpu, 14), 0x00050004u);
}

TEST(GteRegisters, IndexesAbove31ReadZeroAndWritesAreIgnored) {
    CPUState cpu = blank_cpu();
    CPUState before = cpu;
    gte_write_data(&cpu, 32, 0x12345678);
    gte_write_ctrl(&cpu, 32, 0x12345678);
    // Control indexes do not wrap as data indexes do: 0x100 is refused, where keeping the low 8
    // bits would have reached register 0.
    gte_write_ctrl(&cpu, 0x100, 0x12345678);
    EXPECT_EQ(std::memcmp(&cpu, &before, sizeof cpu), 0);
    // Register 0 gets a nonzero word so that an index wrongly folded onto it would read 0x77 and
    // not the expected 0.
    cpu.cop2_data[0] = 0x77;
    cpu.cop2_ctrl[0] = 0x77;
    EXPECT_EQ(gte_read_data(&cpu, 32), 0u);
    EXPECT_EQ(gte_read_ctrl(&cpu, 32), 0u);
    EXPECT_EQ(gte_read_ctrl(&cpu, 0x100), 0u);
}

struct CtrlMove {
    const char *name;
    u32 index;
    u32 value;
    u32 expected;
};

TEST(GteRegisters, ControlWritesAndReads) {
    // FLAG keeps bits 12-30 as written, drops bits 0-11 and computes bit 31 itself. Bits 12 and 22
    // alone leave bit 31 clear, while bits 17 and 24 set it, so writing 0x01000000 reads back as
    // 0x81000000.
    const CtrlMove cases[] = {
        {"H stored sign-extended", 26, 0x00008000, 0xFFFF8000},
        {"H small", 26, 0xABCD0100, 0x00000100},
        {"RT33", 4, 0x0001FFFF, 0xFFFFFFFF},
        {"L33", 12, 0x00008001, 0xFFFF8001},
        {"LB3", 20, 0x12340012, 0x00000012},
        {"DQA", 27, 0x0000F000, 0xFFFFF000},
        {"ZSF3", 29, 0x00008000, 0xFFFF8000},
        {"ZSF4", 30, 0x00007FFF, 0x00007FFF},
        {"RT11RT12 keeps both halves", 0, 0x8000FFFF, 0x8000FFFF},
        {"TRX full word", 5, 0x80000000, 0x80000000},
        {"DQB full word", 28, 0xFFFF0000, 0xFFFF0000},
        {"FLAG IR0 only", 31, 0x00001000, 0x00001000},
        {"FLAG IR3 only", 31, 0x00400000, 0x00400000},
        {"FLAG IR1 sets bit 31", 31, 0x01000000, 0x81000000},
        {"FLAG divide sets bit 31", 31, 0x00020000, 0x80020000},
        {"FLAG low bits dropped", 31, 0x00000FFF, 0x00000000},
        {"FLAG bit 31 alone dropped", 31, 0x80000000, 0x00000000},
        {"FLAG all", 31, 0xFFFFFFFF, 0xFFFFF000},
    };
    for (const auto &c : cases) {
        CPUState cpu = blank_cpu();
        gte_write_ctrl(&cpu, c.index, c.value);
        EXPECT_EQ(gte_read_ctrl(&cpu, c.index), c.expected) << c.name;
        // Checking the raw word shows that the write itself stored the canonical form, not that
        // the read repaired it.
        EXPECT_EQ(cpu.cop2_ctrl[c.index], c.expected) << c.name;
    }
}

TEST(GteRegisters, ReadsCanonicaliseRawWords) {
    // Words put in place behind the GTE's back (a savestate, a raw poke) still read canonically.
    CPUState cpu = blank_cpu();
    cpu.cop2_data[3] = 0x0000FFFE;   // VZ1
    cpu.cop2_data[19] = 0xFFFF0010;  // SZ3
    cpu.cop2_data[14] = 0x12345678;  // SXY2
    cpu.cop2_data[15] = 0;           // stale SXYP
    cpu.cop2_data[10] = 0x00000100;  // IR2
    cpu.cop2_data[28] = 0x7FFF;      // stale IRGB
    cpu.cop2_ctrl[26] = 0x0000FFFF;  // H
    EXPECT_EQ(gte_read_data(&cpu, 3), 0xFFFFFFFEu);
    EXPECT_EQ(gte_read_data(&cpu, 19), 0x10u);
    EXPECT_EQ(gte_read_data(&cpu, 15), 0x12345678u);
    // The stale 0x7FFF is ignored and the value is rebuilt from the IR registers: IR2 is 0x100,
    // 0x100 >> 7 is 2, and IR2's field starts at bit 5.
    EXPECT_EQ(gte_read_data(&cpu, 28), 2u << 5);
    EXPECT_EQ(gte_read_ctrl(&cpu, 26), 0xFFFFFFFFu);
}

TEST(GteRegisters, CanonicalizeCpuStateFixesEveryDerivedWord) {
    CPUState cpu = blank_cpu();
    cpu.cop2_data[1] = 0x12348000;   // VZ0
    cpu.cop2_data[7] = 0xFFFF0007;   // OTZ
    cpu.cop2_data[8] = 0x00018000;   // IR0
    cpu.cop2_data[9] = 0x00000800;   // IR1
    cpu.cop2_data[17] = 0xABCD0001;  // SZ1
    cpu.cop2_data[14] = 0x00420042;  // SXY2
    cpu.cop2_data[15] = 0x99999999;  // SXYP
    cpu.cop2_data[28] = 0x1234;      // IRGB
    cpu.cop2_data[29] = 0x4321;      // ORGB
    cpu.cop2_data[30] = 0x0000000F;  // LZCS
    cpu.cop2_data[31] = 0;           // LZCR
    cpu.cop2_ctrl[4] = 0xFFFF0001;   // RT33
    cpu.cop2_ctrl[26] = 0x00009000;  // H
    cpu.cop2_ctrl[30] = 0x00018000;  // ZSF4
    cpu.cop2_ctrl[5] = 0x00018000;   // TRX, a full word
    gte_canonicalize_cpu_state(&cpu);
    // These checks look at the raw words, since the read functions canonicalise by themselves and
    // would hide a word left unfixed.
    EXPECT_EQ(cpu.cop2_data[1], 0xFFFF8000u);
    EXPECT_EQ(cpu.cop2_data[7], 0x7u);
    EXPECT_EQ(cpu.cop2_data[8], 0xFFFF8000u);
    EXPECT_EQ(cpu.cop2_data[17], 0x1u);
    EXPECT_EQ(cpu.cop2_data[15], 0x00420042u);
    // IR1 is 0x800, and 0x800 >> 7 is 16. LZCS 0x0000000F has 28 leading zeros, which is the count
    // expected in register 31 below.
    EXPECT_EQ(cpu.cop2_data[28], 0x10u);
    EXPECT_EQ(cpu.cop2_data[29], 0x10u);
    EXPECT_EQ(cpu.cop2_data[31], 28u);
    EXPECT_EQ(cpu.cop2_ctrl[4], 0x1u);
    EXPECT_EQ(cpu.cop2_ctrl[26], 0xFFFF9000u);
    EXPECT_EQ(cpu.cop2_ctrl[30], 0xFFFF8000u);
    // TRX uses all 32 bits, so 0x00018000 must not be cut to 16 bits and sign-extended like its
    // neighbours.
    EXPECT_EQ(cpu.cop2_ctrl[5], 0x00018000u);
}

TEST(GteRegisters, WorkingCopyMovesFollowTheSameRules) {
    using namespace VexilCast::GTE;
    GTEState s{};
    gte_mtc2(s, 28, 0x7FFF);
    EXPECT_EQ(s.ir[1], 0xF80);
    EXPECT_EQ(gte_mfc2(s, 29), 0x7FFFu);
    gte_mtc2(s, 12, 1);
    gte_mtc2(s, 13, 2);
    gte_mtc2(s, 14, 3);
    // The fourth write pushes, so sxy holds 2, 3, 4 afterwards and the 1 is gone.
    gte_mtc2(s, 15, 4);
    EXPECT_EQ(s.sxy[0], 2u);
    EXPECT_EQ(s.sxy[2], 4u);
    EXPECT_EQ(gte_mfc2(s, 15), 4u);
    gte_mtc2(s, 30, 1);
    EXPECT_EQ(gte_mfc2(s, 31), 31u);
    gte_ctc2(s, 26, 0x8000);
    EXPECT_EQ(gte_cfc2(s, 26), 0xFFFF8000u);
    // The working copy holds H as the unsigned 0x8000. The sign extension seen on the line above
    // belongs to the register read alone.
    EXPECT_EQ(s.h, 0x8000);
    gte_ctc2(s, 31, 0x01000000);
    EXPECT_EQ(gte_cfc2(s, 31), 0x81000000u);
    gte_ctc2(s, 1, 0x8001FFFF);  // RT13, RT21
    // The low half of control word 1 goes to rt[2] and the high half to rt[3], both signed: 0xFFFF
    // is -1 and 0x8001 is -0x7FFF. Reading the register joins them again.
    EXPECT_EQ(s.rt[2], -1);
    EXPECT_EQ(s.rt[3], -0x7FFF);
    EXPECT_EQ(gte_cfc2(s, 1), 0x8001FFFFu);
}

TEST(GteRegisters, UnrTableEnds) {
    using namespace VexilCast::GTE;
    EXPECT_EQ(gte_unr(0), 0xFF);
    EXPECT_EQ(gte_unr(44), 180);
    EXPECT_EQ(gte_unr(244), 5);
    // 256 is a valid argument, so the input range has 257 values, and the result has fallen from
    // 255 to 0 by then.
    EXPECT_EQ(gte_unr(256), 0);
}

}  // namespace
