/*
 * Checks the CPU context's boot values and its two saved forms, the register section and the
 * timing section. Both are tested by saving a context, reading words at fixed offsets, loading
 * into a second context and saving again for a byte comparison. Loads of the wrong size must fail
 * and change nothing. The fixed offsets pin the saved layout, so moving a field breaks these tests
 * even if save and load still agree.
 */
#include "cpu_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core_test_util.h"
#include "memory.h"
#include "psx_memory.h"

namespace {

u32 get_le32(const u8 *p) { return u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24); }

// Each register bank gets its own top byte, so a value saved from the wrong bank or index is
// recognisable: cop0[12] is 0x0200000C.
void fill_pattern(CPUState &ctx) {
    for (int i = 0; i < 32; ++i) {
        ctx.gpr[i] = 0x01000000u + u32(i);
        ctx.cop0[i] = 0x02000000u + u32(i);
        ctx.cop2_data[i] = 0x03000000u + u32(i);
        ctx.cop2_ctrl[i] = 0x04000000u + u32(i);
    }
    ctx.pc = 0x80012340u;
    ctx.hi = 0x11111111u;
    ctx.lo = 0x22222222u;
}

TEST(CpuState, ResetSetsBootValuesAndInstallsAccessors) {
    CPUState ctx;
    // The filler makes any checked field that the reset forgets show up as 0xCD bytes.
    std::memset(&ctx, 0xCD, sizeof ctx);
    psx_cpu_reset(&ctx);
    EXPECT_EQ(ctx.pc, 0xBFC00000u);
    EXPECT_EQ(ctx.cop0[12], 0x00400000u);
    // 32 is one past the last register number and stands for no pending load.
    EXPECT_EQ(ctx.load_pending_reg, 32);
    EXPECT_EQ(ctx.load_absorb_which, 0);
    EXPECT_EQ(ctx.load_last_reg, 0);
    for (u8 counter : ctx.load_absorb) EXPECT_EQ(counter, 0);
    EXPECT_EQ(ctx.gpr[31], 0u);
    EXPECT_EQ(ctx.muldiv_ready_cycle, 0u);
    EXPECT_EQ(ctx.read_word, &psx_read_word);
    EXPECT_EQ(ctx.write_word, &psx_write_word);
    EXPECT_EQ(ctx.read_half, &psx_read_half);
    EXPECT_EQ(ctx.write_half, &psx_write_half);
    EXPECT_EQ(ctx.read_byte, &psx_read_byte);
    EXPECT_EQ(ctx.write_byte, &psx_write_byte);
    ctx.cop0[12] = 0x1234u;
    EXPECT_EQ(memory_get_sr(), 0x1234u);
    // Until this call memory_get_sr reads through a pointer into ctx, which is about to go out of
    // scope.
    memory_set_sr_ptr(nullptr);
    EXPECT_EQ(memory_get_sr(), 0u);
}

TEST(CpuState, SectionRoundTripsByteForByte) {
    CPUState ctx{};
    fill_pattern(ctx);
    u8 first[PSX_CPU_SECTION_BYTES];
    psx_cpu_section_save(&ctx, first);
    // Offsets count 32-bit words: pc is word 32, cop0 starts at 35, and cop2_ctrl[31] is word 130,
    // the last of 131 words or 524 bytes.
    EXPECT_EQ(get_le32(first + 32 * 4), 0x80012340u);
    EXPECT_EQ(get_le32(first + 35 * 4 + 12 * 4), 0x0200000Cu);
    EXPECT_EQ(get_le32(first + 130 * 4), 0x0400001Fu);

    CPUState loaded{};
    ASSERT_EQ(psx_cpu_section_load(&loaded, first, sizeof first), 1);
    u8 second[PSX_CPU_SECTION_BYTES];
    psx_cpu_section_save(&loaded, second);
    EXPECT_EQ(std::memcmp(first, second, sizeof first), 0);
    EXPECT_EQ(std::memcmp(loaded.gpr, ctx.gpr, sizeof ctx.gpr), 0);
    EXPECT_EQ(std::memcmp(loaded.cop2_ctrl, ctx.cop2_ctrl, sizeof ctx.cop2_ctrl), 0);
    EXPECT_EQ(loaded.hi, ctx.hi);
    EXPECT_EQ(loaded.lo, ctx.lo);
}

// Word 98 is the place of cop2_data[31], but the section holds a count derived from cop2_data[30]:
// the leading bits equal to the sign bit. 0x40000000 gives 1, 0xFFFFFFFE gives 31 and 0 gives 32,
// whatever word 31 held.
TEST(CpuState, SectionStoresLeadingSignBitCountOfWord30) {
    const struct {
        u32 lzcs;
        u32 expected;
    } cases[] = {{1, 31}, {0x40000000u, 1}, {0, 32}, {0xFFFFFFFFu, 32}, {0xFFFFFFFEu, 31}, {0x80000000u, 1}};
    for (const auto &c : cases) {
        CPUState ctx{};
        ctx.cop2_data[30] = c.lzcs;
        ctx.cop2_data[31] = 0xDEADBEEFu;
        u8 out[PSX_CPU_SECTION_BYTES];
        psx_cpu_section_save(&ctx, out);
        EXPECT_EQ(get_le32(out + 98 * 4), c.expected) << std::hex << c.lzcs;
    }
}

TEST(CpuState, WrongSizedSectionsAreRefusedAndLeaveTheContext) {
    CPUState ctx{};
    fill_pattern(ctx);
    const CPUState before = ctx;
    // Long enough for the largest size tried; the sizes straddle the accepted 524 and 48 bytes.
    std::vector<u8> junk(600, 0xEE);
    for (size_t size : {size_t(0), size_t(520), size_t(523), size_t(525), size_t(528)}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_cpu_section_load(&ctx, junk.data(), size), 0) << size;
        EXPECT_NE(testing::internal::GetCapturedStderr().find("CPU section"), std::string::npos);
    }
    for (size_t size : {size_t(0), size_t(47), size_t(49), size_t(96)}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_cpu_timing_load(&ctx, junk.data(), size), 0) << size;
        EXPECT_NE(testing::internal::GetCapturedStderr().find("CPU timing section"), std::string::npos);
    }
    EXPECT_EQ(std::memcmp(&ctx, &before, sizeof ctx), 0);
}

TEST(CpuState, TimingSectionKeepsRemaindersAndScoreboard) {
    CPUState ctx;
    psx_cpu_reset(&ctx);
    ctx.muldiv_ready_cycle = 12;  // the guest clock stands at 0 here
    ctx.gte_ready_cycle = 7;
    ctx.load_absorb[5] = 3;
    ctx.load_absorb[32] = 1;
    ctx.load_absorb_which = 5;
    ctx.load_last_reg = 9;
    ctx.load_pending_reg = 5;
    ctx.load_pending_absorb = 2;
    u8 out[PSX_CPU_TIMING_SECTION_BYTES];
    psx_cpu_timing_save(&ctx, out);
    // Ready cycles are saved as cycles still to go, GTE first. The 33 absorb counters fill bytes 8
    // to 40, so the three single-byte fields follow at 41 to 43 and the pending absorb at 44.
    EXPECT_EQ(get_le32(out), 7u);
    EXPECT_EQ(get_le32(out + 4), 12u);
    EXPECT_EQ(out[8 + 5], 3);
    EXPECT_EQ(out[41], 5);
    EXPECT_EQ(out[42], 9);
    EXPECT_EQ(out[43], 5);
    EXPECT_EQ(get_le32(out + 44), 2u);

    CPUState loaded;
    psx_cpu_reset(&loaded);
    psx_cpu_timing_clear_restored();
    ASSERT_EQ(psx_cpu_timing_load(&loaded, out, sizeof out), 1);
    EXPECT_EQ(psx_cpu_timing_was_restored(), 1);
    EXPECT_EQ(loaded.muldiv_ready_cycle, 12u);
    EXPECT_EQ(loaded.gte_ready_cycle, 7u);
    EXPECT_EQ(std::memcmp(loaded.load_absorb, ctx.load_absorb, sizeof ctx.load_absorb), 0);
    EXPECT_EQ(loaded.load_pending_absorb, 2u);
    u8 again[PSX_CPU_TIMING_SECTION_BYTES];
    psx_cpu_timing_save(&loaded, again);
    EXPECT_EQ(std::memcmp(out, again, sizeof out), 0);

    psx_cpu_timing_reset(&loaded, 100);
    EXPECT_EQ(loaded.muldiv_ready_cycle, 100u);
    EXPECT_EQ(loaded.load_pending_reg, 32);
    // The timing reset leaves 32 here, whereas psx_cpu_reset leaves 0.
    EXPECT_EQ(loaded.load_last_reg, 32);
    EXPECT_EQ(loaded.load_absorb[5], 0);
    // The restored flag lives outside the context, so it would otherwise carry over into later
    // tests.
    psx_cpu_timing_clear_restored();
    EXPECT_EQ(psx_cpu_timing_was_restored(), 0);
}

TEST(CpuState, PassedReadyCyclesSaveAsZero) {
    CPUState ctx{};
    ctx.muldiv_ready_cycle = 0;
    ctx.gte_ready_cycle = 0;
    u8 out[PSX_CPU_TIMING_SECTION_BYTES];
    psx_cpu_timing_save(&ctx, out);
    EXPECT_EQ(get_le32(out), 0u);
    EXPECT_EQ(get_le32(out + 4), 0u);
}

}  // namespace
