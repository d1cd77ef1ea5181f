/*
 * Checks the high-level BIOS layer through the real dispatcher, with small fake bodies standing
 * for the shell, an event handler and the kernel. The fixture activates a fake backend, installs
 * its record table and builds an event table in guest RAM; b0() then enters at vector 0xB0 and
 * returns what v0 holds. Counters raised by the bodies show who answered a call, and the ring
 * records show how the layer treated it. The backend has to be active before the layer is
 * configured. The plan test uses none of this and only compares inputs with outputs.
 */
#include "bios_hle.h"

#include <gtest/gtest.h>

#include "core_test_util.h"
#include "fntrace.h"
#include "psx_bios.h"
#include "psx_cycles.h"
#include "psx_dispatch.h"
#include "psx_interrupts.h"
#include "psx_memory.h"

namespace {

constexpr u32 STOP = 0x80001000u;
constexpr u32 SHELL = 0x80030000u;
constexpr u32 DELIVER_RET = 0xBFC06000u;
constexpr u32 HANDLER = 0xBFC05000u;
// Guest address of the event table, EVENTS entries of 28 bytes each, so entry 2 starts at
// 0x80008038.
constexpr u32 TABLE = 0x80008000u;
constexpr u32 EVENTS = 4;
constexpr u32 V0 = 2, A0 = 4, A1 = 5, A2 = 6, A3 = 7, T1 = 9;

int g_shell_runs = 0;
int g_handler_runs = 0;
int g_kernel_calls = 0;

void ret_to_ra(CPUState *c) { c->pc = c->gpr[31]; }
void stop_body(CPUState *c) { c->pc = 0; }
void shell_body(CPUState *c) {
    ++g_shell_runs;
    c->gpr[V0] = 0x5E11u;
    ret_to_ra(c);
}
void handler_body(CPUState *c) {
    ++g_handler_runs;
    c->gpr[A0] = 0xDEADu;
    ret_to_ra(c);
}
// The translated kernel's B0 table, reached when HLE passes a call on.
void kernel_b0(CPUState *c) {
    ++g_kernel_calls;
    // Marks an answer from the kernel; none of the answers these tests expect from the HLE layer
    // equals 0x4B0.
    c->gpr[V0] = 0x4B0u;
    ret_to_ra(c);
}

// Keys are addresses without their segment bits: STOP 0x80001000 is listed as 0x1000 and HANDLER
// 0xBFC05000 as 0x1FC05000.
const PsxBiosDispatchRecord k_records[] = {
    {0xB0u, 0, kernel_b0},
    {0x1000u, 0, stop_body},
    {0x1FC05000u, 0, handler_body},
    {0x1FC0A500u, 0, shell_body},
};

void test_dispatch(CPUState *ctx, u32 address) { psx_dispatch_impl(ctx, address, 0); }
void test_dispatch_call(CPUState *ctx, u32 address, u32 stop) { psx_dispatch_impl(ctx, address, stop); }

// 0x30000 is SHELL without its segment bits, and the ring reports the same value as the vector of
// a skipped shell.
const PsxBiosImage k_image = {0, 0, 0, 0x30000u, DELIVER_RET, 0x80000u, 0, 0, "", "HLETEST", 0};
PsxBiosBackend g_backend = {&k_image, test_dispatch, test_dispatch_call, nullptr, 0, nullptr, 0, 0, ""};

// Answering calls needs HLE wanted and the DeliverEvent anchor. Skipping the shell needs a shell
// entry, a configured game, and either fast boot or HLE without the kept intro. An unavailable
// flag is raised only for a tier that was asked for and lacks its anchor: the last row asks
// through fast boot with no shell entry and gets boot_skip_unavailable, even though the intro is
// kept.
TEST(BiosHlePlanTest, SixInputsGiveTheTiersAndTheirUnavailableLines) {
    struct Case {
        PsxBiosHlePlanRequest in;
        PsxBiosHlePlan out;
    };
    // in: hle, keep intro, fast boot, DeliverEvent anchor, shell entry, game configured.
    const Case cases[] = {
        {{1, 0, 0, 1, 1, 1}, {1, 1, 0, 0}}, {{1, 0, 0, 0, 0, 1}, {0, 0, 1, 1}},  // the stand-in image: both unavailable
        {{1, 0, 0, 0, 1, 1}, {0, 1, 1, 0}},  // the replacement BIOS: shell skip only
        {{1, 1, 0, 1, 1, 1}, {1, 0, 0, 0}},  // the intro kept
        {{0, 0, 1, 0, 1, 1}, {0, 1, 0, 0}},  // fast boot alone
        {{0, 0, 0, 1, 1, 1}, {0, 0, 0, 0}}, {{1, 0, 0, 1, 1, 0}, {1, 0, 0, 0}},  // no game: nothing to boot into
        {{0, 1, 1, 0, 0, 1}, {0, 0, 0, 1}},
    };
    for (const Case &c : cases) {
        // Starts from 9 so that a field the planner leaves unwritten fails its comparison.
        PsxBiosHlePlan out{9, 9, 9, 9};
        psx_bios_hle_plan(&out, &c.in);
        SCOPED_TRACE(testing::Message() << c.in.hle_wanted << c.in.keep_intro << c.in.fast_boot
                                        << c.in.image_has_deliver_event << c.in.image_has_shell_entry
                                        << c.in.game_configured);
        EXPECT_EQ(out.call_hle_on, c.out.call_hle_on);
        EXPECT_EQ(out.boot_skip_on, c.out.boot_skip_on);
        EXPECT_EQ(out.call_hle_unavailable, c.out.call_hle_unavailable);
        EXPECT_EQ(out.boot_skip_unavailable, c.out.boot_skip_unavailable);
    }
}

class BiosHleTest : public testing::Test {
protected:
    void SetUp() override {
        reset_machine();
        psx_cycles_set_devices(nullptr);
        psx_cycles_reset_for_boot();
        psx_cycles_compute_deadline();
        interrupts_init();
        fntrace_restore_game_started(0);
        ASSERT_EQ(psx_bios_register(&g_backend), 1);
        ASSERT_EQ(psx_bios_activate(&g_backend), 1);
        psx_dispatch_set_bios_table(k_records, sizeof k_records / sizeof k_records[0]);
        psx_cpu_reset(&ctx);
        ctx.cop0[PSX_COP0_SR] = 0;
        ctx.gpr[29] = 0x801FFF00u;
        // The kernel keeps the event table's address at 0x120 and its length in bytes at 0x124,
        // here 4 * 28 = 112. The layer finds the events through these two words.
        psx_host_write_word(0xA0000120u, TABLE);
        psx_host_write_word(0xA0000124u, EVENTS * 28);
        g_shell_runs = g_handler_runs = g_kernel_calls = 0;
        // Comes after activation because the hook depends on the active image's anchors; with the
        // bundled BIOS active the same call installs none. The first argument turns on call
        // answering, the second the shell skip.
        psx_bios_hle_configure(1, 1);
    }
    void TearDown() override {
        psx_dispatch_set_bios_table(nullptr, 0);
        psx_bios_activate(psx_bios_bundled());
        reset_machine();
    }
    void set_event(u32 i, u32 cls, u32 status, u32 spec, u32 mode, u32 handler) {
        const u32 e = TABLE + 28 * i;
        psx_host_write_word(e, cls);
        psx_host_write_word(e + 4, status);
        psx_host_write_word(e + 8, spec);
        psx_host_write_word(e + 12, mode);
        psx_host_write_word(e + 16, handler);
    }
    // Status values used here: 0 free, 0x1000 disabled, 0x2000 enabled, 0x4000 ready.
    u32 status(u32 i) { return psx_read_word(TABLE + 28 * i + 4); }
    // A B0 call through the dispatcher; answers v0 and the cycles it took.
    u32 b0(u32 function, u32 a0, u32 a1 = 0, u32 a2 = 0, u32 a3 = 0, u64 *cycles = nullptr) {
        ctx.gpr[T1] = function;
        ctx.gpr[A0] = a0, ctx.gpr[A1] = a1, ctx.gpr[A2] = a2, ctx.gpr[A3] = a3;
        // Returning to STOP ends the dispatch, so the cycle difference covers this one call.
        ctx.gpr[31] = STOP;
        const u64 before = psx_get_cycle_count();
        psx_dispatch_call(&ctx, 0x800000B0u, STOP);
        if (cycles) *cycles = psx_get_cycle_count() - before;
        return ctx.gpr[V0];
    }
    CPUState ctx;
};

TEST_F(BiosHleTest, ShellEntryIsSkippedOnceBeforeTheGameStarts) {
    EXPECT_STREQ(psx_bios_hle_backend_name(), "HLE (LLE fallback)");
    EXPECT_EQ(psx_bios_hle_boot_turbo_active(), 1);
    // The sequence number is the index the next new record will get, so entry(seq) is the record
    // of the call below.
    const u64 seq = psx_hle_ring_seq();
    // Non-zero beforehand, so a 0 afterwards shows that the skip wrote v0.
    ctx.gpr[V0] = 0x77;
    ctx.gpr[31] = STOP;
    psx_dispatch_call(&ctx, SHELL, STOP);
    EXPECT_EQ(ctx.gpr[V0], 0u);
    EXPECT_EQ(g_shell_runs, 0);
    ASSERT_EQ(psx_hle_ring_seq(), seq + 1);
    EXPECT_EQ(psx_hle_ring_entry(seq)->outcome, PSX_HLE_SHELL_SKIPPED);
    EXPECT_EQ(psx_hle_ring_entry(seq)->vector, 0x30000u);

    // The first call used up the skip, so the same address now runs the shell body.
    ctx.gpr[31] = STOP;
    psx_dispatch_call(&ctx, SHELL, STOP);
    EXPECT_EQ(g_shell_runs, 1);
    EXPECT_EQ(ctx.gpr[V0], 0x5E11u);

    psx_bios_hle_configure(1, 1);  // re-armed, but the game has started now
    fntrace_restore_game_started(1);
    EXPECT_EQ(psx_bios_hle_boot_turbo_active(), 0);
    ctx.gpr[31] = STOP;
    psx_dispatch_call(&ctx, SHELL, STOP);
    EXPECT_EQ(g_shell_runs, 2);
}

TEST_F(BiosHleTest, EventCallsAnswerOnTheKernelTableWithTheirCharges) {
    u64 cycles = 0;
    set_event(0, 0xF0000003u, 0x2000u, 0x20, 0x2000u, 0);
    set_event(1, 0xF0000003u, 0x1000u, 0x20, 0x2000u, 0);
    // OpenEvent takes the first free entry.
    EXPECT_EQ(b0(0x08, 0xF0000009u, 0x4, 0x1000u, HANDLER, &cycles), 0xF1000002u);
    // The search charges 6 cycles for each used entry it passes: entries 0 and 1 are taken, so 46
    // + 12 = 58. The returned handle is 0xF1000000 plus the entry's index.
    EXPECT_EQ(cycles, 46u + 6 * 2);
    EXPECT_EQ(status(2), 0x1000u);
    EXPECT_EQ(b0(0x0C, 0xF1000002u, 0, 0, 0, &cycles), 1u);
    EXPECT_EQ(cycles, 40u);
    EXPECT_EQ(status(2), 0x2000u);
    set_event(3, 1, 0x2000u, 1, 0x2000u, 0);
    EXPECT_EQ(b0(0x08, 1, 1, 0x2000u, 0, &cycles), 0xFFFFFFFFu) << "table full";
    // A failed search passes all four entries on a lower base charge: 40 + 24 = 64.
    EXPECT_EQ(cycles, 40u + 6 * EVENTS);

    // DeliverEvent: mode 0x2000 marks ready, mode 0x1000 runs the handler; disabled entries stay.
    EXPECT_EQ(b0(0x07, 0xF0000003u, 0x20, 0, 0, &cycles), 0u);
    // Every entry is charged whether it matches or not: 36 + 48 = 84.
    EXPECT_EQ(cycles, 36u + 12 * EVENTS);
    EXPECT_EQ(status(0), 0x4000u);
    EXPECT_EQ(status(1), 0x1000u);
    // Entry 2 matches by class and spec, was opened with mode 0x1000 and was enabled above, so its
    // handler runs.
    EXPECT_EQ(b0(0x07, 0xF0000009u, 0x4), 0u);
    EXPECT_EQ(g_handler_runs, 1);
    EXPECT_EQ(ctx.gpr[31], STOP) << "the caller's return address is kept";

    // TestEvent: ready once, then not.
    EXPECT_EQ(b0(0x0B, 0xF1000000u, 0, 0, 0, &cycles), 1u);
    EXPECT_EQ(cycles, 40u);
    EXPECT_EQ(b0(0x0B, 0xF1000000u), 0u);
    EXPECT_EQ(status(0), 0x2000u);
    EXPECT_EQ(b0(0x0D, 0xF1000000u), 1u);
    EXPECT_EQ(status(0), 0x1000u);
    EXPECT_EQ(b0(0x09, 0xF1000000u, 0, 0, 0, &cycles), 1u);
    EXPECT_EQ(cycles, 36u);
    EXPECT_EQ(status(0), 0u);
    // EnableEvent leaves a free entry free.
    EXPECT_EQ(b0(0x0C, 0xF1000000u), 1u);
    EXPECT_EQ(status(0), 0u);
    EXPECT_EQ(g_kernel_calls, 0);
    // WaitEvent is not answered here.
    EXPECT_EQ(b0(0x0A, 0xF1000000u), 0x4B0u);
    EXPECT_EQ(g_kernel_calls, 1);
}

TEST_F(BiosHleTest, KernelAnswersWhenTheTierIsOffOrTheTableImplausible) {
    // A ready event: if the layer answered TestEvent, it would return 1 and set the status back to
    // 0x2000. An answer of 0x4B0 with 0x4000 kept shows that it left the call alone.
    set_event(0, 1, 0x4000u, 1, 0x2000u, 0);
    psx_bios_hle_configure(0, 1);
    EXPECT_STREQ(psx_bios_hle_backend_name(), "LLE (recompiled BIOS)");
    EXPECT_EQ(b0(0x0B, 0xF1000000u), 0x4B0u);
    EXPECT_EQ(status(0), 0x4000u);
    psx_bios_hle_configure(1, 0);
    // 4097 entries, or 114716 bytes, are more than the layer takes for a real table, so it passes
    // the call on although its tier is on.
    psx_host_write_word(0xA0000124u, 4097 * 28);
    EXPECT_EQ(b0(0x0B, 0xF1000000u), 0x4B0u);
    EXPECT_EQ(g_kernel_calls, 2);
    // Without either anchor the hook is not installed at all.
    psx_bios_activate(psx_bios_bundled());
    psx_bios_hle_configure(1, 1);
    EXPECT_EQ(g_psx_bios_hle_hook, nullptr);
    EXPECT_EQ(psx_bios_hle_enabled(), 0);
}

TEST_F(BiosHleTest, RepeatedIdenticalCallsShareOneRingRecord) {
    set_event(0, 1, 0x2000u, 1, 0x2000u, 0);
    const u64 seq = psx_hle_ring_seq();
    // Arguments and outcome are the same in every round, so the ring raises repeat instead of
    // adding records.
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(b0(0x0B, 0xF1000000u, 0x1234), 0u);
    ASSERT_EQ(psx_hle_ring_seq(), seq + 1);
    const PsxHleRingRecord *r = psx_hle_ring_entry(seq);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->repeat, 1000u);
    EXPECT_EQ(r->vector, 0xB0u);
    EXPECT_EQ(r->function, 0x0Bu);
    EXPECT_EQ(r->outcome, PSX_HLE_ANSWERED);
    EXPECT_LT(r->first_cycle, r->last_cycle);
    EXPECT_EQ(psx_hle_ring_entry(seq + 1), nullptr);
    // A different argument starts a new record; A0 calls are recorded as passed on.
    b0(0x0B, 0xF1000000u, 0x1235);
    ctx.gpr[T1] = 0x78;
    // Called directly, because k_records has no entry for vector 0xA0.
    bios_hle_dispatch(&ctx, 0xA0u);
    ASSERT_EQ(psx_hle_ring_seq(), seq + 3);
    EXPECT_EQ(psx_hle_ring_entry(seq + 2)->vector, 0xA0u);
    EXPECT_EQ(psx_hle_ring_entry(seq + 2)->outcome, PSX_HLE_PASSED_ON);
}

}  // namespace
