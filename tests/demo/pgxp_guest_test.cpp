// Precise geometry end to end through the interpreter: a guest program moves a
// planted precise screen word around, and whole programs run exactly the same
// with precise geometry active as without it.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "cpu_state.h"
#include "gte.h"
#include "guest_abi.h"
#include "memory.h"
#include "pgxp.h"
#include "psx_cycles.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "scheduler.h"
#include "session_boot.h"

namespace {

struct EndState {
    std::array<u32, 32> gpr{};
    u32 hi = 0, lo = 0;
    u64 cycles = 0;
    std::vector<u8> ram;
};

u32 result_word(u32 index) {
    u32 v;
    std::memcpy(&v, memory_get_ram_ptr() + ((GUEST_RESULT_ADDR + 4 * index) & 0x1FFFFFu), 4);
    return v;
}

void end_when_done() {
    if (result_word(0) == GUEST_RESULT_DONE) psx_request_return_to_lobby();
}

constexpr u32 kWord = 0x00200010;                // x 16, y 32
constexpr s32 kX = 0x00104000, kY = 0x0020C000;  // 16.25, 32.75

enum class Precise { Off, On, CpuMode };

// Boots rom with precise geometry as asked; seed plants the precise SXY2.
EndState boot(const char *rom, Precise precise, bool seed) {
    CPUState ctx;
    psx_set_core_hooks(nullptr);
    psx_clear_return_to_lobby();
    EndState end;
    if (!psx_session_prepare(&ctx, rom)) return end;
    g_psx_hooks.debug_server_poll = end_when_done;
    pgxp_attach_hooks();
    pgxp_set_cpu_mode(precise == Precise::CpuMode);
    pgxp_set_enabled(precise != Precise::Off);
    if (seed) {
        gte_write_data(&ctx, 14, kWord);
        pgxp_test_seed_gte_sxy(2, kWord, kX, kY, 500, 1);
    }
    psx_session_run(&ctx);
    psx_set_core_hooks(nullptr);
    std::memcpy(end.gpr.data(), ctx.gpr, sizeof ctx.gpr);
    end.hi = ctx.hi;
    end.lo = ctx.lo;
    end.cycles = psx_get_cycle_count();
    end.ram.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + PSX_RAM_2MB);
    return end;
}

struct Shadow {
    int current = 0;
    u32 word = 0;
    int flags = 0;
    s32 x = 0, y = 0;
};

Shadow memory_shadow(u32 address) {
    Shadow s;
    s16 depth;
    EXPECT_EQ(pgxp_debug_shadow(0, address, &s.current, &s.word, &s.flags, &s.x, &s.y, &depth), 1) << address;
    return s;
}

#ifdef VX_GUEST_PGXP_MOVES_ROM
TEST(PgxpGuest, PreciseWordFollowsMovesMasksPacksAndStores) {
    pgxp_set_enabled(0);
    PGXPStoreRecord *ring;
    u32 cap;
    pgxp_set_enabled(1);
    const u64 seq = pgxp_store_ring(&ring, &cap);
    boot(VX_GUEST_PGXP_MOVES_ROM, Precise::CpuMode, true);
    ASSERT_EQ(result_word(GUEST_RESULT_STATUS), GUEST_RESULT_DONE);
    EXPECT_EQ(result_word(GUEST_RESULT_FIRST), kWord) << "the program repacked the word";

    struct Expect {
        u32 address;
        u32 word;
        int flags;
        s32 x, y;
    };
    const Expect rows[] = {
        {0x80180000, kWord, 0x03, kX, kY},      // SW of the repacked word
        {0x80180004, 0x00100000, 0x02, 0, kX},  // SH of x into a high half
        {0x80180008, kWord, 0x03, kX, kY},      // LW then SW
        {0x8018000C, kWord, 0x03, kX, kY},      // MTC2 to SXYP, SWC2 of SXYP
        {0x1F800000, kWord, 0x03, kX, kY},      // scratchpad
    };
    for (const Expect &e : rows) {
        SCOPED_TRACE(e.address);
        const Shadow s = memory_shadow(e.address);
        EXPECT_TRUE(s.current);
        EXPECT_EQ(s.word, e.word);
        EXPECT_EQ(s.flags, e.flags);
        EXPECT_EQ(s.x, e.x);
        EXPECT_EQ(s.y, e.y);
    }

    const u64 end = pgxp_store_ring(&ring, &cap);
    std::vector<std::pair<u32, u32>> mine;  // (opcode, address) of the stores into the buffers
    for (u64 n = seq; n < end; ++n) {
        const PGXPStoreRecord &r = ring[n % cap];
        if ((r.address & 0xFFFFFFF0u) == 0x80180000u || r.address == 0x1F800000u)
            mine.emplace_back(r.opcode, r.address);
    }
    const std::vector<std::pair<u32, u32>> want = {
        {0x2B, 0x80180000}, {0x29, 0x80180006}, {0x2B, 0x80180008}, {0x3A, 0x8018000C}, {0x2B, 0x1F800000}};
    EXPECT_EQ(mine, want);
    pgxp_set_enabled(0);
    pgxp_set_cpu_mode(0);
}
#endif

#ifdef VX_GUEST_C_SUITE_ROM
TEST(PgxpGuest, ActivePreciseGeometryChangesNothingTheMachineSees) {
    const EndState off = boot(VX_GUEST_C_SUITE_ROM, Precise::Off, false);
    ASSERT_EQ(result_word(GUEST_RESULT_STATUS), GUEST_RESULT_DONE);
    for (Precise p : {Precise::On, Precise::CpuMode}) {
        SCOPED_TRACE(p == Precise::On ? "active" : "active, CPU mode");
        const EndState on = boot(VX_GUEST_C_SUITE_ROM, p, false);
        ASSERT_EQ(result_word(GUEST_RESULT_STATUS), GUEST_RESULT_DONE);
        EXPECT_EQ(on.gpr, off.gpr);
        EXPECT_EQ(on.hi, off.hi);
        EXPECT_EQ(on.lo, off.lo);
        EXPECT_EQ(on.cycles, off.cycles);
        EXPECT_TRUE(on.ram == off.ram) << "RAM differs";
    }
    pgxp_set_enabled(0);
    pgxp_set_cpu_mode(0);
}
#endif

}  // namespace
