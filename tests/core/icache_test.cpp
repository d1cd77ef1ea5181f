#include "psx_icache.h"

#include <gtest/gtest.h>

#include "core_test_util.h"
#include "memory.h"
#include "psx_cycles.h"

namespace {

class ICacheTest : public testing::Test {
protected:
    void SetUp() override {
        reset_machine();
        psx_cycles_reset_for_boot();
        psx_cycles_compute_deadline();
        psx_cpu_reset(&cpu);
    }
    u64 fetch_cost(u32 pc) {
        const u64 before = psx_get_cycle_count();
        psx_icache_fetch(&cpu, pc);
        return psx_get_cycle_count() - before;
    }
    CPUState cpu;
};

TEST_F(ICacheTest, RefillValidatesTheFetchedWordAndTheRestOfItsLine) {
    const struct {
        u32 pc;
        u64 cycles;
    } fetches[] = {
        {0x80010008u, 5}, {0x8001000Cu, 0}, {0x80010000u, 7}, {0x80010004u, 0}, {0x80010008u, 0},
        {0xBFC00000u, 4}, {0xBFC00000u, 4}, {0x00010000u, 7}, {0x80010000u, 7}, {0x8001001Cu, 4},
    };
    for (const auto &f : fetches) EXPECT_EQ(fetch_cost(f.pc), f.cycles) << std::hex << f.pc;
}

TEST_F(ICacheTest, MissEndsLoadOverlap) {
    cpu.load_absorb_which = 8;
    cpu.load_absorb[8] = 4;
    psx_icache_fetch(&cpu, 0x80020000u);
    EXPECT_EQ(cpu.load_absorb[8], 0);
    EXPECT_EQ(cpu.load_absorb_which, 0);
}

TEST_F(ICacheTest, IsolatedStoresInvalidateOrSetTags) {
    psx_icache_fetch(&cpu, 0x80030000u);
    psx_icache_isc_store(0x00000802u, 0x80030000u, 0);
    EXPECT_EQ(fetch_cost(0x80030004u), 6u);
    psx_icache_isc_store(0x00000800u, 0x80030000u, 0);  // no test mode: ignored
    EXPECT_EQ(fetch_cost(0x80030004u), 0u);
    psx_icache_isc_store(0x00000804u, 0x80040000u, 0x5);  // tag test: words 0 and 2 valid
    EXPECT_EQ(fetch_cost(0x80040000u), 0u);
    EXPECT_EQ(fetch_cost(0x80040008u), 0u);
    EXPECT_EQ(fetch_cost(0x80040004u), 6u);
}

TEST_F(ICacheTest, GuestStoresUnderIsolationReachTheModel) {
    psx_icache_fetch(&cpu, 0x80050000u);
    g_cache_ctrl = 0x802;
    u32 sr = PSX_SR_ISC;
    memory_set_sr_ptr(&sr);
    psx_write_word(0x80050000u, 0);
    memory_set_sr_ptr(nullptr);
    EXPECT_EQ(fetch_cost(0x80050000u), 7u);
}

TEST_F(ICacheTest, ShadowReplayStartsFromTheRecordedTags) {
    psx_icache_fetch(&cpu, 0x80060000u);
    EXPECT_EQ(psx_icache_shadow_replay_begin(), 0);
    ASSERT_EQ(psx_icache_shadow_record_begin(), 1);
    EXPECT_EQ(psx_icache_shadow_record_begin(), 0);
    psx_icache_fetch(&cpu, 0x80070000u);  // evicts nothing the replay needs, but changes state
    ASSERT_EQ(psx_icache_shadow_replay_begin(), 1);
    EXPECT_EQ(fetch_cost(0x80070000u), 7u);
    psx_icache_shadow_replay_end();
    EXPECT_EQ(fetch_cost(0x80070000u), 0u);
    psx_icache_shadow_abort();
}

TEST(Latencies, MultiplyAndGteTables) {
    const struct {
        u32 rs;
        bool is_signed;
        u32 cycles;
    } mults[] = {{0x7FF, false, 7}, {0x800, false, 10}, {0xFFFFF, false, 10}, {0x100000, false, 14},
                 {0xFFFFFFFFu, true, 7}, {0x80000000u, true, 14}, {0, true, 7}, {0xFFFFF800u, true, 7},
                 {0xFFFFF7FFu, true, 10}};
    for (const auto &m : mults) {
        const u32 got = m.is_signed ? psx_mult_latency_s(s32(m.rs)) : psx_mult_latency_u(m.rs);
        EXPECT_EQ(got, m.cycles) << std::hex << m.rs;
    }
    const struct {
        u32 cmd, cycles;
    } gte[] = {{0x4A180001u, 14}, {0x00000006u, 7}, {0x16u, 43}, {0x3Fu, 38}, {0x30u, 22}, {0x02u, 0}, {0x7Fu, 38}};
    for (const auto &g : gte) EXPECT_EQ(psx_gte_cmd_latency(g.cmd), g.cycles) << std::hex << g.cmd;
}

TEST_F(ICacheTest, MultiplyDivideAndGteStalls) {
    psx_muldiv_set(&cpu, 10);
    psx_cpu_charge(9);
    const u64 before = psx_get_cycle_count();
    psx_muldiv_stall(&cpu);  // one cycle left: free
    EXPECT_EQ(psx_get_cycle_count(), before);

    psx_muldiv_set(&cpu, 37);
    cpu.load_absorb[0] = 30;
    psx_muldiv_stall(&cpu);
    EXPECT_EQ(psx_get_cycle_count(), before + 37);
    EXPECT_EQ(cpu.load_absorb[0], 0);

    const u64 t = psx_get_cycle_count();
    EXPECT_EQ(psx_gte_set(&cpu, 20), t + 20);
    EXPECT_EQ(psx_gte_set(&cpu, 5), t + 25);  // waited for the running command first
    EXPECT_EQ(psx_get_cycle_count(), t + 20);
    psx_gte_read(&cpu, 9);
    EXPECT_EQ(psx_get_cycle_count(), t + 25);
    EXPECT_EQ(cpu.load_pending_reg, 9);
    EXPECT_EQ(cpu.load_pending_absorb, 5u);
}

}  // namespace
