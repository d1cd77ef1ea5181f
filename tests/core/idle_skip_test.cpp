#include "idle_skip.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core_test_util.h"
#include "memory.h"
#include "psx_cycles.h"
#include "psx_interrupts.h"
#include "psx_memory.h"
#include "psx_ports.h"

// Its own namespace: the program's sources also compile as one unit.
namespace idle_skip_test {

namespace {

constexpr u32 T0 = 8, T1 = 9, HEAD = 0x80012000u;
constexpr u32 QUANTUM = 20;

u32 g_event_at = 0;  // absolute cycle of the next vblank
u32 to_vblank() {
    const u64 now = psx_get_cycle_count();
    return now < g_event_at ? u32(g_event_at - now) : 1;
}

std::vector<std::pair<u32, u32>> g_host_writes;
void host_writer(u32 address, u32 value) {
    g_host_writes.emplace_back(address, value);
    psx_host_write_word(address, value);
}

class IdleSkipTest : public testing::Test {
protected:
    void SetUp() override {
        reset_machine();
        PsxTimedDevices devices{};
        devices.interrupts_cycles_to_vblank = to_vblank;
        psx_cycles_set_devices(&devices);
        psx_cycles_reset_for_boot();
        psx_cycles_compute_deadline();
        interrupts_init();
        psx_cpu_reset(&ctx);
        g_idle_skip_enabled = 1;
        g_idle_skip_ext = 0;
        psx_idle_skip_set_audited_only(0);
        psx_idle_skip_set_store_tracker(nullptr, nullptr, nullptr);
        psx_idle_skip_set_host_writer(nullptr);
        psx_idle_skip_set_store_counter_sites(nullptr, 0);
        psx_idle_skip_resync_after_restore(0);
        g_host_writes.clear();
    }
    void TearDown() override {
        psx_cycles_set_devices(nullptr);
        g_idle_skip_enabled = -1;
        g_idle_skip_ext = -1;
        reset_machine();
    }
    // One iteration of a count-down loop followed by the safe point at its head.
    void iterate(u32 reg = T0, int extra_mmio = 0, int extra_store = 0, u32 other_reg = 0) {
        psx_advance_cycles(QUANTUM);
        ctx.gpr[reg] -= 1;
        if (other_reg) ctx.gpr[other_reg] += 3;
        g_mmio_access_count += extra_mmio;
        g_guest_store_count += extra_store;
        psx_idle_note_check(&ctx, HEAD);
    }
    CPUState ctx;
};

TEST_F(IdleSkipTest, DelayLoopSkipsWholeIterationsToTheNextEvent) {
    ctx.gpr[T0] = 1000;
    psx_idle_note_check(&ctx, HEAD);  // head
    const u64 skips = g_idle_skip_count, skipped = g_idle_skip_cycles;
    for (int i = 0; i < 4; ++i) iterate();  // snapshot, streak 1..3
    EXPECT_EQ(ctx.gpr[T0], 996u);
    EXPECT_EQ(g_idle_skip_count, skips);
    g_event_at = u32(psx_get_cycle_count() + QUANTUM + 5000);
    const u64 before = psx_get_cycle_count();
    iterate();
    EXPECT_EQ(ctx.gpr[T0], 745u);
    EXPECT_EQ(psx_get_cycle_count() - before, QUANTUM + 5000u);
    EXPECT_EQ(g_idle_skip_count, skips + 1);
    EXPECT_EQ(g_idle_skip_cycles, skipped + 5000);
    EXPECT_EQ(g_idle_skip_last_pc, HEAD);
    EXPECT_EQ(g_idle_skip_last_quantum, QUANTUM);
}

TEST_F(IdleSkipTest, LoopsThatMustNotBeSkipped) {
    struct Case {
        const char *name;
        u32 start;
        u32 event_in;
        int mmio;
        int store;
        u32 other_reg;
        bool enabled;
    } cases[] = {
        {"next event closer than one iteration", 1000, 10, 0, 0, 0, true},
        {"count-down register reaching 1", 6, 5000, 0, 0, 0, true},
        {"polls a device register", 1000, 5000, 1, 0, 0, true},
        {"stores every iteration", 1000, 5000, 0, 1, 0, true},
        {"two registers change", 1000, 5000, 0, 0, 9, true},
        {"idle skipping off", 1000, 5000, 0, 0, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        g_idle_skip_enabled = c.enabled ? 1 : 0;
        ctx.gpr[T0] = c.start;
        g_event_at = 0xFFFFFFFFu;
        psx_idle_note_check(&ctx, HEAD);
        const u64 skips = g_idle_skip_count;
        for (int i = 0; i < 5; ++i) {
            if (i == 4) g_event_at = u32(psx_get_cycle_count() + QUANTUM + c.event_in);
            iterate(T0, c.mmio, c.store, c.other_reg);
        }
        EXPECT_EQ(g_idle_skip_count, skips);
        EXPECT_EQ(ctx.gpr[T0], c.start - 5);
    }
}

TEST_F(IdleSkipTest, StoreCounterLoopNeverCountsItsWordBelowOne) {
    constexpr u32 COUNTER = 0x80040000u;
    const u32 sites[] = {HEAD};
    g_idle_skip_ext = 1;
    psx_idle_skip_set_host_writer(host_writer);
    psx_idle_skip_set_store_tracker(&g_psx_track_last_store, &g_guest_last_store_addr, &g_guest_last_store_val);
    psx_idle_skip_set_store_counter_sites(sites, 1);
    u32 value = 10;
    psx_write_word(COUNTER, value);
    g_event_at = 0xFFFFFFFFu;
    psx_idle_note_check(&ctx, HEAD);
    EXPECT_EQ(g_psx_track_last_store, 1u) << "the tracker is armed for an audited site";
    const u64 skips = g_idle_skip_count;
    for (int i = 0; i < 5; ++i) {
        psx_advance_cycles(QUANTUM);
        psx_write_word(COUNTER, --value);
        psx_idle_note_check(&ctx, HEAD);
    }
    // Snapshot at 9, streak at 8, 7, 6, the skip decided at 5.
    EXPECT_EQ(g_idle_skip_count, skips + 1);
    ASSERT_EQ(g_host_writes.size(), 1u);
    EXPECT_EQ(g_host_writes[0], std::make_pair(COUNTER, 1u));
    EXPECT_EQ(psx_read_word(COUNTER), 1u);
    EXPECT_EQ(g_idle_skip_cycles % QUANTUM, 0u);
}

// ---- vsync query ----

constexpr u32 P = 0x80020000u;
constexpr u32 COUNTER = 0x80090010u, GPUSTAT_PTR = 0x80090020u, TIMER1_PTR = 0x80090024u, CACHE = 0x80090028u;
constexpr u32 V0 = 2, V1 = 3, S0 = 16, S1 = 17, SP = 29, RA = 31;

class VsyncQueryTest : public IdleSkipTest {
protected:
    void SetUp() override {
        IdleSkipTest::SetUp();
        psx_vsync_query_hle_configure(P, COUNTER, GPUSTAT_PTR, TIMER1_PTR, CACHE);
        psx_host_write_word(COUNTER, 1234);
        psx_host_write_word(GPUSTAT_PTR, 0x1F801814u);
        psx_host_write_word(TIMER1_PTR, 0x1F801110u);
        psx_host_write_word(CACHE, 0x55AAu);
        ctx.gpr[4] = 0xFFFFFFFFu;
        ctx.gpr[S0] = 0x5050u, ctx.gpr[S1] = 0x5151u, ctx.gpr[SP] = 0x801FFF00u, ctx.gpr[RA] = 0x80012344u;
        g_event_at = 0xFFFFFFFFu;
    }
    void TearDown() override {
        psx_vsync_query_hle_configure(0, 0, 0, 0, 0);
        IdleSkipTest::TearDown();
    }
};

TEST_F(VsyncQueryTest, PerformsTheRoutineAndKeepsTheSavedRegisters) {
    const u64 before = psx_get_cycle_count();
    ASSERT_EQ(psx_vsync_query_hle_try(&ctx, P), 1);
    const u64 cycles = psx_get_cycle_count() - before;
    EXPECT_EQ(ctx.gpr[V0], 1234u);
    EXPECT_EQ(ctx.gpr[V1], 0x55AAu);
    EXPECT_EQ(ctx.gpr[S0], 0x5050u);
    EXPECT_EQ(ctx.gpr[S1], 0x5151u);
    EXPECT_EQ(ctx.gpr[SP], 0x801FFF00u);
    EXPECT_EQ(ctx.gpr[RA], 0x80012344u);
    EXPECT_EQ(ctx.pc, 0x80012344u);
    EXPECT_EQ(psx_read_word(0x801FFF00u - 32 + 24), 0x80012344u);
    EXPECT_EQ(psx_read_word(0x801FFF00u - 32 + 20), 0x5151u);
    EXPECT_EQ(psx_read_word(0x801FFF00u - 32 + 16), 0x5050u);
    // At least one cycle per instruction of the 26 performed.
    EXPECT_GE(cycles, 26u);
    // A second call with the lines cached costs no more than the first.
    const u64 again = psx_get_cycle_count();
    ASSERT_EQ(psx_vsync_query_hle_try(&ctx, P), 1);
    EXPECT_LE(psx_get_cycle_count() - again, cycles);
    EXPECT_EQ(psx_vsync_query_hle_try(&ctx, P + 4), 0) << "not the configured routine";
}

std::string stats() {
    char buf[1024];
    const int n = psx_vsync_query_hle_stats_json(buf, sizeof buf);
    return std::string(buf, size_t(n));
}

u64 stat(const std::string &json, const std::string &key) {
    const size_t at = json.find("\"" + key + "\":");
    if (at == std::string::npos) return ~0ull;
    return std::stoull(json.substr(at + key.size() + 3));
}

TEST_F(VsyncQueryTest, FallbacksAreCountedAndSitesCapped) {
    const std::string start = stats();
    ctx.gpr[4] = 0;
    EXPECT_EQ(psx_vsync_query_hle_try(&ctx, P), 0);
    ctx.gpr[4] = 0xFFFFFFFFu;
    psx_host_write_word(GPUSTAT_PTR, 0x1F801810u);
    EXPECT_EQ(psx_vsync_query_hle_try(&ctx, P), 0);
    EXPECT_EQ(ctx.gpr[S0], 0x5050u) << "a fallback changes nothing";
    const std::string after = stats();
    EXPECT_EQ(stat(after, "fallback_mode"), stat(start, "fallback_mode") + 1);
    EXPECT_EQ(stat(after, "fallback_layout"), stat(start, "fallback_layout") + 1);
    EXPECT_EQ(stat(after, "calls"), stat(start, "calls") + 2);
    EXPECT_EQ(stat(after, "handled"), stat(start, "handled"));

    const u64 sites = stat(after, "horizon_sites");
    for (u32 i = 0; i < 60; ++i) psx_vsync_query_hle_add_event_horizon_site(0x80050000u + 4 * i);
    psx_vsync_query_hle_add_event_horizon_site(0x80050000u);
    psx_vsync_query_hle_add_event_horizon_site(0);
    EXPECT_EQ(stat(stats(), "horizon_sites"), sites > 48 ? sites : 48u);

    // Members only, in order, each a number: wrapped in braces it is an object of 15 numbers.
    const std::string json = "{" + stats() + "}";
    const char *keys[] = {
        "enabled",      "horizon_enabled", "extra_horizon_enabled", "horizon_any",        "calls",
        "handled",      "fallback_mode",   "fallback_diagnostic",   "fallback_layout",    "horizon_sites",
        "horizon_hits", "horizon_cycles",  "extra_horizon_sites",   "extra_horizon_hits", "extra_horizon_cycles"};
    size_t pos = 0;
    for (const char *k : keys) {
        const size_t at = json.find(std::string("\"") + k + "\":", pos);
        ASSERT_NE(at, std::string::npos) << k;
        EXPECT_EQ(json[at - 1], pos == 0 ? '{' : ',') << k;
        pos = at + 1;
    }
    EXPECT_EQ(json.back(), '}');
    EXPECT_EQ(json.find(' '), std::string::npos);
}

u32 g_cd_loading = 0;
int cd_loading() { return int(g_cd_loading); }
u32 cd_cycles(u32) { return 100000; }

TEST_F(VsyncQueryTest, HorizonSkipWhileTheDiscLoads) {
    const PsxIdleCdrom cd{cd_loading, cd_cycles};
    psx_idle_skip_set_cdrom(&cd);
    // Sites are kept for the process; any caller counts here.
    EXPECT_EQ(psx_vsync_query_hle_set_horizon_any(1), 1);
    u64 hits0, cycles0;
    psx_vsync_query_hle_horizon_totals(&hits0, &cycles0);
    g_cd_loading = 0;
    ASSERT_EQ(psx_vsync_query_hle_try(&ctx, P), 1);
    u64 hits, cycles;
    psx_vsync_query_hle_horizon_totals(&hits, &cycles);
    EXPECT_EQ(hits, hits0) << "no load in progress";
    g_cd_loading = 1;
    g_event_at = u32(psx_get_cycle_count() + 30000);
    ctx.gpr[4] = 0xFFFFFFFFu;
    ASSERT_EQ(psx_vsync_query_hle_try(&ctx, P), 1);
    psx_vsync_query_hle_horizon_totals(&hits, &cycles);
    EXPECT_EQ(hits, hits0 + 1);
    EXPECT_EQ(cycles, cycles0 + 30000);
    psx_vsync_query_hle_set_horizon_any(0);
    psx_idle_skip_set_cdrom(nullptr);
}

}  // namespace

}  // namespace idle_skip_test
