/*
 * Checks how guest time is charged, batched, scaled and frozen, and when devices are brought up to
 * it. Fake devices hold events at absolute cycles and log each step and delivery, so a late or
 * skipped event shows in the logs. Charges gather in a batch, move into psx_cycle_count, and
 * trigger device service once the count reaches psx_next_service_cycle. Much of this state is
 * global, so the fixture resets it around each test, and a few tests clear further switches
 * themselves.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core_test_util.h"
#include "cpu_state.h"
#include "memory.h"
#include "psx_cycles.h"
#include "psx_ports.h"

namespace {

// Timed devices with events at absolute guest cycles. Each records the steps
// it was advanced by and when its events were delivered.
struct FakeDevice {
    std::vector<u64> events;  // pending, ascending
    std::vector<u32> steps;
    std::vector<u64> delivered_at;
    std::vector<u64> event_due;

    u32 cycles_to_next() const {
        if (events.empty()) return PSX_NO_EVENT;
        // The overdue case is tested first because the unsigned subtraction would wrap.
        return events.front() <= psx_cycle_count ? 0 : u32(events.front() - psx_cycle_count);
    }
    void deliver_due() {
        // Logs the due cycle beside the actual one, so equal lists prove that delivery was on
        // time. The loop also clears several events due at the same cycle.
        while (!events.empty() && events.front() <= psx_cycle_count) {
            event_due.push_back(events.front());
            delivered_at.push_back(psx_cycle_count);
            events.erase(events.begin());
        }
    }
};

// Global because the device table is filled with captureless lambdas, which cannot hold a
// reference to a local device.
FakeDevice g_timer;  // through the root-counter slot
FakeDevice g_cd;     // through the CD-ROM slot
u64 g_timer_advanced_to = 0;

void install_fakes() {
    PsxTimedDevices d{};
    d.timers_cycles_to_irq = [](u32) { return g_timer.cycles_to_next(); };
    d.timers_advance = [](u32 k) {
        g_timer.steps.push_back(k);
        g_timer_advanced_to = psx_cycle_count;
    };
    d.cdrom_cycles_to_irq = [](u32) { return g_cd.cycles_to_next(); };
    d.cdrom_advance = [](u32 k) { g_cd.steps.push_back(k); };
    d.interrupts_service_scheduled_events = [] {
        g_timer.deliver_due();
        g_cd.deliver_due();
    };
    psx_cycles_set_devices(&d);
}

class CyclesTest : public testing::Test {
protected:
    // The test with a table of event lists calls this again for each case, which also detaches the
    // fakes; install_fakes must therefore follow it.
    void SetUp() override {
        reset_machine();
        g_timer = {};
        g_cd = {};
        g_timer_advanced_to = 0;
        psx_cycles_set_devices(nullptr);
        psx_guest_cycle_scale_ram_gate_clear();
        psx_guest_cycle_scale_set_gated(0);
        psx_guest_cycle_scale_set(1);
        psx_guest_cycle_scale_set_batch(0);
        psx_cycles_reset_for_boot();
    }
    void TearDown() override {
        psx_cycles_set_devices(nullptr);
        psx_guest_cycle_scale_ram_gate_clear();
        psx_guest_cycle_scale_set(1);
        psx_cycles_reset_for_boot();
    }
};

// A gap to an event is split so that one step ends just before it and a single cycle lands on it.
// With an event at 5 and 20 cycles to deliver, the steps are 4, 1 and 15; a second event at 20
// splits the 15 into 14 and 1.
TEST_F(CyclesTest, ServiceStepsNeverJumpOverAnEvent) {
    const struct {
        std::vector<u64> timer_events;
        u32 deliver;
        std::vector<u32> steps;
    } cases[] = {
        {{5}, 20, {4, 1, 15}},
        {{5, 20}, 20, {4, 1, 14, 1}},
        {{1}, 3, {1, 2}},
        {{}, 20, {20}},
        {{2, 3}, 6, {1, 1, 1, 3}},
    };
    for (const auto &c : cases) {
        SetUp();
        install_fakes();
        g_timer.events = c.timer_events;
        psx_advance_cycles(c.deliver);
        EXPECT_EQ(g_timer.steps, c.steps) << "deliver " << c.deliver;
        EXPECT_EQ(psx_cycle_count, c.deliver);
        EXPECT_EQ(g_timer.event_due, g_timer.delivered_at);
    }
}

TEST_F(CyclesTest, CoincidingAndCrossingEventsAreEachDeliveredOnTimeOnce) {
    install_fakes();
    g_timer.events = {100, 250, 251, 900};
    g_cd.events = {100, 249, 600, 901};
    for (int i = 0; i < 100; ++i) psx_cpu_charge(11);  // 1100 cycles in odd chunks
    psx_devices_mmio_sync();  // past the last event, devices catch up only when asked
    EXPECT_EQ(g_timer.delivered_at, (std::vector<u64>{100, 250, 251, 900}));
    EXPECT_EQ(g_cd.delivered_at, (std::vector<u64>{100, 249, 600, 901}));
    u64 timer_total = 0, cd_total = 0;
    for (u32 s : g_timer.steps) timer_total += s;
    for (u32 s : g_cd.steps) cd_total += s;
    EXPECT_EQ(timer_total, 1100u);
    EXPECT_EQ(cd_total, 1100u);
}

TEST_F(CyclesTest, DeadlineIsCappedAndServicedExactlyOnReach) {
    install_fakes();
    psx_cycles_compute_deadline();
    // With no event pending the deadline is still at most 0x4000 cycles away.
    EXPECT_EQ(psx_next_service_cycle, 0x4000u);
    g_timer.events = {0};
    // An event already due puts the deadline one cycle ahead, not at the current cycle.
    EXPECT_EQ(psx_cycles_compute_deadline(), 1u);
    g_timer.events = {300};
    psx_cycles_compute_deadline();
    ASSERT_EQ(psx_next_service_cycle, 300u);
    psx_cpu_charge(299);
    // Devices are not stepped at all before the deadline; the next cycle brings them the whole
    // span.
    EXPECT_TRUE(g_timer.steps.empty());
    psx_cpu_charge(1);
    EXPECT_EQ(g_timer.delivered_at, (std::vector<u64>{300}));
    EXPECT_EQ(psx_next_service_cycle, 300u + 0x4000u);
}

// Up to 63 cycles wait in g_psx_cyc_batch, which psx_get_cycle_count includes and psx_cycle_count
// does not. The 64th moves them over and empties the batch.
TEST_F(CyclesTest, SmallChargesLagAtMost63CyclesOutsideDeferredRegions) {
    psx_cycles_compute_deadline();
    for (int i = 0; i < 63; ++i) psx_cyc_charge(1);
    EXPECT_EQ(psx_cycle_count, 0u);
    EXPECT_EQ(psx_get_cycle_count(), 63u);
    psx_cyc_charge(1);
    EXPECT_EQ(psx_cycle_count, 64u);
    EXPECT_EQ(g_psx_cyc_batch, 0u);

    // While the flag is set even 200 cycles stay in the batch; ending the region adds them at
    // once, 64 + 200 = 264, and clears the flag.
    g_psx_cyc_bb_defer = 1;
    for (int i = 0; i < 200; ++i) psx_cyc_charge(1);
    EXPECT_EQ(psx_cycle_count, 64u);
    psx_cyc_bb_defer_end();
    EXPECT_EQ(psx_cycle_count, 264u);
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
}

// The deadline at 10 is nearer than the batch limit of 64, so the tenth charge must flush early.
TEST_F(CyclesTest, BatchNeverCarriesTimePastTheDeadline) {
    install_fakes();
    g_timer.events = {10};
    psx_cycles_compute_deadline();
    for (int i = 0; i < 9; ++i) psx_cyc_charge(1);
    EXPECT_TRUE(g_timer.delivered_at.empty());
    psx_cyc_charge(1);
    EXPECT_EQ(g_timer.delivered_at, (std::vector<u64>{10}));
}

// Each charged cycle adds 65536 / 3 = 21845 to a 16-bit fraction. Ten add 218450 = 3 * 65536 +
// 21842, so three guest cycles pass; two more bring the fraction to 65532, and the thirteenth
// carries into the fourth cycle, leaving 21841.
TEST_F(CyclesTest, GuestCycleScaleCarriesTheFraction) {
    psx_guest_cycle_scale_set(3);
    EXPECT_EQ(g_psx_gcs_recip_q16, 21845u);
    psx_cpu_charge(10);
    EXPECT_EQ(psx_cycle_count, 3u);
    EXPECT_EQ(g_psx_gcs_frac, 21842u);
    psx_cpu_charge(2);
    EXPECT_EQ(psx_cycle_count, 3u);
    EXPECT_EQ(g_psx_gcs_frac, 65532u);
    psx_cpu_charge(1);
    EXPECT_EQ(psx_cycle_count, 4u);
    EXPECT_EQ(g_psx_gcs_frac, 21841u);
    // Device time is not scaled.
    psx_advance_cycles(10);
    EXPECT_EQ(psx_cycle_count, 14u);

    // Divisors are clamped to 1..64, so 0 acts as 1 and 99 as 64.
    const struct {
        int set;
        int live;
        u32 recip;
    } divisors[] = {{0, 1, 0x10000}, {1, 1, 0x10000}, {2, 2, 32768}, {64, 64, 1024}, {99, 64, 1024}};
    for (const auto &d : divisors) {
        psx_guest_cycle_scale_set(d.set);
        EXPECT_EQ(psx_guest_cycle_scale(), d.live);
        EXPECT_EQ(g_psx_gcs_recip_q16, d.recip);
    }
}

TEST_F(CyclesTest, RamGatesAreCheckedAndHoldTheScaleAtOneUntilTheyMatch) {
    const struct {
        // Refused in turn: a misaligned halfword, a misaligned word, an address beyond RAM, a size
        // of 3 and the scratchpad.
        u32 addr, size;
    } refused[] = {{0x80000001u, 2}, {0x80000002u, 4}, {0x00800000u, 4}, {0x80000000u, 3}, {0x1F800000u, 1}};
    for (const auto &r : refused) EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(r.addr, r.size, ~0u, 0), 0);

    psx_guest_cycle_scale_set(4);
    EXPECT_EQ(psx_guest_cycle_scale(), 4);
    psx_guest_cycle_scale_set_ram_reader([](u32 phys, u32 size) -> u32 {
        return size == 2 ? (memory_get_ram_ptr()[phys] | (memory_get_ram_ptr()[phys + 1] << 8)) : 0;
    });
    ASSERT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80001000u, 2, 0xFFFFFFFFu, 0x12345u), 1);
    // Adding a gate drops the scale to 1 at once; a match is noticed at the next vblank call.
    EXPECT_EQ(psx_guest_cycle_scale(), 1);
    psx_guest_cycle_scale_vblank();
    EXPECT_EQ(psx_guest_cycle_scale(), 1);
    psx_host_write_half(0x80001000u, 0x2345u);  // the value was cut to the gate's size
    psx_guest_cycle_scale_vblank();
    EXPECT_EQ(psx_guest_cycle_scale(), 4);
    // These seven join the first gate to make eight, the most that are accepted.
    for (int i = 1; i < 8; ++i) EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80002000u, 4, 0, 0), 1);
    EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80002000u, 4, 0, 0), 0);
    psx_guest_cycle_scale_ram_gate_clear();
    EXPECT_EQ(psx_guest_cycle_scale(), 4);
    psx_guest_cycle_scale_set_ram_reader(nullptr);
}

TEST_F(CyclesTest, ModGateAndSnapshot) {
    psx_guest_cycle_scale_set_gated(1);
    psx_guest_cycle_scale_set(2);
    EXPECT_EQ(psx_guest_cycle_scale(), 1);
    EXPECT_EQ(psx_guest_cycle_scale_gate_open(1), 32768u);  // divisor changed: the reciprocal
    EXPECT_EQ(psx_guest_cycle_scale_gate_open(1), 2u);      // unchanged: the divisor
    // Three cycles at half speed add 3 * 32768 = 65536 + 32768, so one cycle passes and half a
    // cycle remains for the snapshot.
    psx_cpu_charge(3);
    PsxGuestCycleScaleSnap snap;
    psx_guest_cycle_scale_snapshot(&snap);
    EXPECT_EQ(snap.frac, 32768u);
    EXPECT_EQ(snap.gate_open, 1u);
    psx_guest_cycle_scale_gate_open(0);
    EXPECT_EQ(psx_guest_cycle_scale(), 1);
    psx_guest_cycle_scale_restore(&snap);
    EXPECT_EQ(psx_guest_cycle_scale(), 2);
    EXPECT_EQ(g_psx_gcs_frac, 32768u);

    PsxCoreHooks hooks{};
    hooks.mod_host_output_scope = [] { return 7; };
    psx_set_core_hooks(&hooks);
    // While the host output scope is nonzero the call returns that scope and leaves the gate open,
    // so the scale stays 2.
    EXPECT_EQ(psx_mod_set_guest_cycle_scale_gate(0), 7u);
    EXPECT_EQ(psx_guest_cycle_scale(), 2);
    psx_set_core_hooks(nullptr);
    psx_guest_cycle_scale_set_gated(0);
}

// A frozen charge runs far past the event at 50 without delivering it, and ending the window puts
// the count back to 10. A second window of either kind is refused while one is open, as is a null
// save area.
TEST_F(CyclesTest, FreezeWindowLeavesNoTraceAndWindowsDoNotNest) {
    install_fakes();
    g_timer.events = {50};
    psx_cpu_charge(10);
    PsxCycleWindowSave save{}, other{};
    ASSERT_EQ(psx_cycle_freeze_begin(&save, 0, nullptr), 1);
    EXPECT_EQ(g_psx_render_pass_active, 1);
    EXPECT_EQ(psx_cycle_freeze_begin(&other, 0, nullptr), 0);
    EXPECT_EQ(psx_cycle_uncharged_begin(&other, 0), 0);
    psx_cpu_charge(100000);
    EXPECT_TRUE(g_timer.delivered_at.empty());
    psx_cycle_freeze_end(&save);
    EXPECT_EQ(psx_cycle_count, 10u);
    EXPECT_EQ(g_psx_render_pass_active, 0);
    EXPECT_EQ(psx_cycle_freeze_begin(nullptr, 0, nullptr), 0);
}

int g_overruns = 0;

TEST_F(CyclesTest, FreezeOverrunCallsTheOwnerOnce) {
    g_overruns = 0;
    PsxCycleWindowSave save{};
    ASSERT_EQ(psx_cycle_freeze_begin(&save, 1000, [] { ++g_overruns; }), 1);
    // Ten charges pass the limit of 1000 many times over, yet the owner is called once and time
    // stays frozen until the window is ended.
    for (int i = 0; i < 10; ++i) psx_cpu_charge(0x4000);
    EXPECT_EQ(g_overruns, 1);
    EXPECT_EQ(g_psx_guest_time_frozen, 1);
    psx_cycle_freeze_end(&save);
    EXPECT_EQ(psx_cycle_count, 0u);
}

// Ending within the limit returns 1 and drops the cycles. Past the limit the window returns 0 and
// the cycles count after all: 3 * 16384 + 1 = 49153, with the event at 30000 still delivered at
// exactly that cycle.
TEST_F(CyclesTest, UnchargedWindowDiscardsOrThaws) {
    install_fakes();
    g_timer.events = {30000};
    PsxCycleWindowSave save{};
    ASSERT_EQ(psx_cycle_uncharged_begin(&save, 100000), 1);
    psx_cpu_charge(500);
    EXPECT_EQ(psx_cycle_uncharged_counted(), 500u);
    EXPECT_EQ(psx_cycle_uncharged_end(&save), 1);
    EXPECT_EQ(psx_cycle_count, 0u);

    ASSERT_EQ(psx_cycle_uncharged_begin(&save, 20000), 1);
    for (int i = 0; i < 3; ++i) psx_cpu_charge(0x4000);  // past the limit: time thaws
    psx_cpu_charge(1);  // the next check services the whole span
    EXPECT_EQ(psx_cycle_uncharged_end(&save), 0);
    EXPECT_EQ(psx_cycle_count, 3u * 0x4000u + 1u);
    EXPECT_EQ(g_timer.delivered_at, (std::vector<u64>{30000}));
    EXPECT_EQ(psx_cycle_uncharged_counted(), 0u);
}

// The window starts its own count at the given value, 500 + 7 = 507, and the main counter does not
// move. The replay flag must be cleared by hand, as the fixture does not touch it.
TEST_F(CyclesTest, ReplayWindowNeedsLockstepReplay) {
    EXPECT_EQ(psx_cycle_replay_begin(500), 0);
    g_ls_replay_active = 1;
    psx_cpu_charge(7);
    EXPECT_EQ(psx_cycle_count, 0u);  // outside a replay window the counter stands still
    ASSERT_EQ(psx_cycle_replay_begin(500), 1);
    EXPECT_EQ(psx_cycle_replay_begin(600), 0);
    psx_cpu_charge(7);
    EXPECT_EQ(psx_cycle_replay_end(), 507u);
    EXPECT_EQ(psx_cycle_count, 0u);
    g_ls_replay_active = 0;
}

TEST_F(CyclesTest, RegisterReadsSeeDevicesAtTheExactCycle) {
    install_fakes();
    psx_cycles_compute_deadline();
    psx_cyc_charge(10);
    EXPECT_EQ(psx_cycle_count, 0u);
    // Reading this register must first flush the batched 10 cycles and advance the timers, or it
    // would show the device as of cycle 0.
    psx_read_word(0x1F801070u);
    EXPECT_EQ(psx_cycle_count, 10u);
    EXPECT_EQ(g_timer_advanced_to, 10u);
}

TEST_F(CyclesTest, ResyncAfterRestoreForcesAServiceAndResetsTiming) {
    install_fakes();
    psx_cycle_count = 5000;  // as a state loader leaves it
    CPUState cpu;
    psx_cpu_reset(&cpu);
    cpu.load_absorb[3] = 4;
    cpu.muldiv_ready_cycle = 99;
    psx_cpu_timing_clear_restored();
    psx_cycles_resync_after_restore(&cpu);
    EXPECT_EQ(cpu.muldiv_ready_cycle, 5000u);
    EXPECT_EQ(cpu.gte_ready_cycle, 5000u);
    EXPECT_EQ(cpu.load_absorb[3], 0);
    // A deadline of 0 is already past, so the next charge services the devices. They then step 1
    // cycle rather than 5001, because the resync also moved their starting point to the restored
    // count.
    EXPECT_EQ(psx_next_service_cycle, 0u);
    g_timer.events = {5001};
    psx_cpu_charge(1);
    EXPECT_EQ(g_timer.steps, (std::vector<u32>{1}));
    EXPECT_EQ(g_timer.delivered_at, (std::vector<u64>{5001}));
}

TEST_F(CyclesTest, ConservativeSteppingDeliversOneCycleAtATime) {
    install_fakes();
    g_event_step_conservative = 1;
    psx_cpu_charge(3);
    g_event_step_conservative = 0;
    EXPECT_EQ(g_timer.steps, (std::vector<u32>{1, 1, 1}));
    // The deadline stays at 0, so each later charge would go straight to service again.
    EXPECT_EQ(psx_next_service_cycle, 0u);
}

TEST_F(CyclesTest, SampleHookFiresOnItsPeriod) {
    static std::vector<std::pair<u64, u32>> calls;
    calls.clear();
    psx_cycles_set_sample_hook([](u64 cycle, u32 periods, u64) { calls.push_back({cycle, periods}); }, 1000);
    psx_advance_cycles(1);  // arms the first sample point at 1001
    for (int i = 0; i < 35; ++i) psx_cpu_charge(100);
    // Detached before the assertions, since a failing ASSERT leaves the test at once and would
    // keep the hook installed.
    psx_cycles_set_sample_hook(nullptr, 0);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().first, 1001u);
    EXPECT_EQ(calls.front().second, 1u);
}

}  // namespace
