// A guest program makes the shell call and the kernel's event calls through
// the B0 vector; the dispatcher's BIOS HLE hook answers them, or with the
// kernel-call tier off the program's own kernel does.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bios_hle.h"
#include "guest_game_run.h"
#include "hle_events.h"
#include "psx_memory.h"

namespace {

constexpr u32 DELIVER_RET = 0x80000F00u;

void test_dispatch(CPUState *ctx, u32 address) { psx_dispatch_impl(ctx, address, 0); }
void test_dispatch_call(CPUState *ctx, u32 address, u32 stop) { psx_dispatch_impl(ctx, address, stop); }
const PsxBiosImage k_image = {0, 0, 0, 0x30000u, DELIVER_RET, 0x80000u, 0, 0, "", "HLEGUEST", 0};
PsxBiosBackend g_backend = {&k_image, test_dispatch, test_dispatch_call, nullptr, 0, nullptr, 0, 0, ""};

// The translated shell, keyed where the dispatcher finds RAM 0x30000, and the
// same shell in RAM as the BIOS leaves it (v0 = 0x5E11, back to the caller).
void shell_body(CPUState *c) {
    c->gpr[2] = 0x5E11u;
    c->pc = c->gpr[31];
}
const PsxBiosDispatchRecord k_bios[] = {{0x1FC0A500u, 0, shell_body}};

void place_shell() {
    const u32 shell[] = {0x34025E11u, 0x03E00008u, 0};
    std::memcpy(memory_get_ram_ptr() + (HLE_SHELL_ADDR & 0x1FFFFFu), shell, sizeof shell);
}

[[maybe_unused]] std::vector<u32> run_program(const char *bin, int call_hle) {
    return guest_game_run(bin, GuestGameRun{&g_backend, k_bios, 1, call_hle, 1, place_shell}, HLE_R_COUNT);
}

TEST(BiosHleGuestTest, KernelCallTierAnswersTheProgramsEventCalls) {
#ifndef VX_GUEST_HLE_EVENTS_BIN
    GTEST_SKIP() << "guest toolchain not available";
#else
    const u64 seq0 = psx_hle_ring_seq();
    const std::vector<u32> r = run_program(VX_GUEST_HLE_EVENTS_BIN, 1);
    ASSERT_EQ(r.size(), u32(HLE_R_COUNT));
    EXPECT_EQ(r[HLE_R_SHELL_FIRST], 0u) << "the first shell call is skipped";
    EXPECT_EQ(r[HLE_R_SHELL_SECOND], 0x5E11u) << "the second runs the shell";
    for (u32 i = 0; i < HLE_EVENTS; ++i) EXPECT_EQ(r[HLE_R_OPEN + i], 0xF1000000u | i);
    EXPECT_EQ(r[HLE_R_OPEN + HLE_EVENTS], 0xFFFFFFFFu) << "OpenEvent on a full table";
    EXPECT_EQ(r[HLE_R_ENABLE], 1u);
    EXPECT_EQ(r[HLE_R_DELIVER], 0u);
    EXPECT_EQ(r[HLE_R_TEST_READY], 1u);
    EXPECT_EQ(r[HLE_R_TEST_AGAIN], 0u);
    EXPECT_EQ(r[HLE_R_HANDLER_RUNS], 1u) << "DeliverEvent ran the guest handler";
    EXPECT_EQ(r[HLE_R_POLL_SUM], 0u);
    bool polls_merged = false;
    for (u64 s = seq0; s < psx_hle_ring_seq(); ++s) {
        const PsxHleRingRecord *rec = psx_hle_ring_entry(s);
        if (rec && rec->vector == 0xB0u && rec->function == 0x0B && rec->repeat == HLE_POLLS) polls_merged = true;
    }
    EXPECT_TRUE(polls_merged) << "the polling loop left one record";
#endif
}

TEST(BiosHleGuestTest, WithTheTierOffTheProgramsKernelAnswers) {
#ifndef VX_GUEST_HLE_EVENTS_BIN
    GTEST_SKIP() << "guest toolchain not available";
#else
    const std::vector<u32> r = run_program(VX_GUEST_HLE_EVENTS_BIN, 0);
    ASSERT_EQ(r.size(), u32(HLE_R_COUNT));
    EXPECT_EQ(r[HLE_R_SHELL_FIRST], 0u) << "boot skip is independent of the tier";
    for (u32 i = 0; i <= HLE_EVENTS; ++i) EXPECT_EQ(r[HLE_R_OPEN + i], HLE_KERNEL_ANSWER + 0x08);
    EXPECT_EQ(r[HLE_R_TEST_READY], HLE_KERNEL_ANSWER + 0x0B);
    EXPECT_EQ(r[HLE_R_HANDLER_RUNS], 0u);
    EXPECT_EQ(r[HLE_R_POLL_SUM], HLE_POLLS * (HLE_KERNEL_ANSWER + 0x0B));
#endif
}

}  // namespace
