// A guest delay loop booted from the reset vector ends the same way with and
// without idle skipping: same registers, the same vblank count within one.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "guest_abi.h"
#include "idle_skip.h"
#include "psx_interrupts.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "scheduler.h"
#include "session_boot.h"

namespace {

u32 guest_word(u32 address) {
    u32 w;
    std::memcpy(&w, memory_get_ram_ptr() + (address & 0x1FFFFFu), 4);
    return w;
}

bool result_done() { return guest_word(GUEST_RESULT_ADDR) == GUEST_RESULT_DONE; }

void poll() {
    if (result_done()) psx_request_return_to_lobby();
}

struct Outcome {
    std::vector<u32> registers;
    u64 vblanks;
    u64 skips;
    u64 skipped_cycles;
};

[[maybe_unused]] Outcome boot(const char *rom, const char *idle_skip) {
    setenv("PSX_IDLE_SKIP", idle_skip, 1);
    g_idle_skip_enabled = -1;
    psx_idle_skip_resync_after_restore(0);
    const u64 skips = g_idle_skip_count, cycles = g_idle_skip_cycles;
    CPUState ctx;
    psx_set_core_hooks(nullptr);
    psx_clear_return_to_lobby();
    Outcome out{};
    if (!psx_session_prepare(&ctx, rom)) return out;
    g_psx_hooks.debug_server_poll = poll;
    EXPECT_EQ(psx_session_run(&ctx), u32(PSX_SCHED_LOBBY));
    psx_set_core_hooks(nullptr);
    unsetenv("PSX_IDLE_SKIP");
    g_idle_skip_enabled = -1;
    EXPECT_TRUE(result_done());
    for (u32 i = 0; i < 32; ++i) out.registers.push_back(guest_word(GUEST_RESULT_ADDR + 4 * (GUEST_RESULT_FIRST + i)));
    PsxInterruptStats stats;
    psx_interrupt_stats(&stats);
    out.vblanks = stats.vblank_raises;
    out.skips = g_idle_skip_count - skips;
    out.skipped_cycles = g_idle_skip_cycles - cycles;
    return out;
}

TEST(IdleSkipGuestTest, DelayLoopEndsTheSameWithAndWithoutSkipping) {
#ifndef VX_GUEST_IDLE_DELAY_ROM
    GTEST_SKIP() << "guest toolchain not available";
#else
    const Outcome plain = boot(VX_GUEST_IDLE_DELAY_ROM, "0");
    const Outcome skipping = boot(VX_GUEST_IDLE_DELAY_ROM, "1");
    EXPECT_EQ(plain.skips, 0u);
    EXPECT_GT(skipping.skips, 0u);
    EXPECT_GT(skipping.skipped_cycles, 564480u) << "more than a frame of waiting was skipped";
    EXPECT_EQ(skipping.registers, plain.registers);
    EXPECT_EQ(skipping.registers[8], 0u) << "t0 counted down to 0";
    EXPECT_EQ(skipping.registers[16], 0x5A5A0001u);
    EXPECT_GE(plain.vblanks, 5u);
    EXPECT_LE(skipping.vblanks, plain.vblanks + 1);
    EXPECT_GE(skipping.vblanks + 1, plain.vblanks);
#endif
}

}  // namespace
