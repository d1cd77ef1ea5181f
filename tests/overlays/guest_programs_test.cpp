// Guest programs built by the cross compiler, run by the interpreter: from
// RAM directly, and from the test ROM's reset vector.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "c_suite.h"
#include "dirty_ram_interp.h"
#include "guest_abi.h"
#include "interp_test_util.h"
#include "memory.h"

namespace {

// A file that can't be opened gives an empty vector, the same as an empty file, so callers check
// the size or emptiness before they use the bytes.
std::vector<u8> read_file(const char *path) {
    std::vector<u8> bytes;
    std::FILE *f = std::fopen(path, "rb");
    if (!f) return bytes;
    u8 buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    return bytes;
}

// Runs the suite natively in this process; its results are the reference for the guest's words, so
// no expected values are listed here.
std::vector<u32> host_results() {
    unsigned out[GUEST_RESULT_MAX] = {};
    const unsigned n = guest_suite_run(out);
    return std::vector<u32>(out, out + n);
}

std::vector<u32> guest_results() {
    // The count comes from guest memory, so the loop also stops at GUEST_RESULT_MAX: a count of
    // 0xFFFFFFFF still yields only that many words.
    const u32 count = ram_word(GUEST_RESULT_ADDR + 4 * GUEST_RESULT_COUNT);
    std::vector<u32> words;
    for (u32 i = 0; i < count && i < GUEST_RESULT_MAX; ++i) words.push_back(ram_word(GUEST_RESULT_ADDR + 4 * (GUEST_RESULT_FIRST + i)));
    return words;
}

TEST(GuestProgramTest, CSuiteMatchesTheHostBuild) {
#ifndef VX_GUEST_C_SUITE_BIN
    GTEST_SKIP() << "guest toolchain not available";
#else
    const std::vector<u8> image = read_file(VX_GUEST_C_SUITE_BIN);
    ASSERT_FALSE(image.empty()) << VX_GUEST_C_SUITE_BIN << ": missing";
    CPUState ctx{};
    interp_reset_machine(&ctx);
    // The mask keeps the low 21 bits, turning a guest address into an offset within 2 MB of RAM:
    // 0x80010000 would become 0x10000.
    std::memcpy(memory_get_ram_ptr() + (GUEST_LOAD_ADDR & 0x1FFFFF), image.data(), image.size());
    const InterpRun run = interp_run(&ctx, GUEST_LOAD_ADDR, 0, 50'000'000, true);
    ASSERT_FALSE(run.refused) << g_unsupported_reason << " at 0x" << std::hex << g_unsupported_pc;
    ASSERT_TRUE(run.done) << "stopped at 0x" << std::hex << run.pc;
    EXPECT_EQ(ram_word(GUEST_RESULT_ADDR + 4 * GUEST_RESULT_RETURN), 0x600Du);
    const std::vector<u32> expect = host_results();
    // Without this floor, two empty lists would compare equal and pass.
    EXPECT_GE(expect.size(), 20u);
    EXPECT_EQ(guest_results(), expect);
#endif
}

TEST(GuestProgramTest, TestRomBootsTheProgramFromTheResetVector) {
#ifndef VX_GUEST_C_SUITE_ROM
    GTEST_SKIP() << "guest toolchain not available";
#else
    // Also catches a missing ROM, which reads as size 0.
    ASSERT_EQ(read_file(VX_GUEST_C_SUITE_ROM).size(), PSX_BIOS_BYTES);
    CPUState ctx{};
    interp_reset_machine(&ctx, VX_GUEST_C_SUITE_ROM);
    psx_cpu_reset(&ctx);
    // Starts at the pc left by psx_cpu_reset, not at GUEST_LOAD_ADDR.
    const InterpRun run = interp_run(&ctx, ctx.pc, 0, 50'000'000, true);
    ASSERT_FALSE(run.refused) << g_unsupported_reason << " at 0x" << std::hex << g_unsupported_pc;
    ASSERT_TRUE(run.done) << "stopped at 0x" << std::hex << run.pc;
    // Compares the whole register, so any extra bit set fails too.
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], PSX_SR_BEV) << "set by the reset code";
    EXPECT_EQ(guest_results(), host_results());
#endif
}

}  // namespace
