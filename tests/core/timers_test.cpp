#include "timers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_test_util.h"
#include "host_time.h"
#include "memory.h"
#include "psx_cycles.h"
#include "psx_interrupts.h"
#include "psx_loads.h"

namespace {

constexpr u32 T_BASE = 0x1F801100u;
u32 count_reg(int i) { return T_BASE + 16u * u32(i); }
u32 mode_reg(int i) { return T_BASE + 16u * u32(i) + 4u; }
u32 target_reg(int i) { return T_BASE + 16u * u32(i) + 8u; }

class TimersTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_machine();
        interrupts_init();
        psx_video_timing_set_pal(0);
        psx_cycles_reset_for_boot();
        timers_init();
        PsxTimedDevices devices{};
        timers_fill_timed_devices(&devices);
        psx_cycles_set_devices(&devices);
    }
    void TearDown() override { psx_cycles_set_devices(nullptr); }
};

struct TimerCase {
    const char *name;
    int timer;
    u32 mode;
    u32 target;
    u32 start_count;  // written after the mode
    u32 cycles;
    u64 fired;
    u32 count;
    u32 mode_set;    // bits expected set in the mode afterwards
    u32 mode_clear;  // bits expected clear
    bool irq;        // I_STAT bit 4 + timer
};

const TimerCase kCases[] = {
    {"div8 target, one cycle short", 2, 0x200 | 0x40 | 0x10 | 0x08, 100, 0, 799, 0, 99, 0x400, 0x800, false},
    {"div8 target reached at 800, count restarts", 2, 0x200 | 0x40 | 0x10 | 0x08, 100, 0, 800, 1, 0, 0xC00, 0, true},
    {"count at target waits a full lap", 0, 0x40 | 0x10, 5, 5, 65535, 0, 4, 0x1000, 0x800, false},
    {"count at target, full lap", 0, 0x40 | 0x10, 5, 5, 65536, 1, 5, 0x1800, 0, true},
    {"target 0 repeat: both fire on the wrap", 1, 0x40 | 0x20 | 0x10, 0, 0xFFFF, 1, 2, 0, 0x1800 | 0x30, 0, true},
    {"target 0 one-shot: only the target fires", 1, 0x20 | 0x10, 0, 0xFFFF, 1, 1, 0, 0x1800, 0x30, true},
    {"toggle: first firing asserts the line", 0, 0x80 | 0x40 | 0x18, 10, 0, 10, 1, 0, 0x800, 0x400, true},
    {"toggle: second firing releases it", 0, 0x80 | 0x40 | 0x18, 10, 0, 20, 2, 0, 0xC00, 0, true},
    {"pulse: line idle again after firing", 2, 0x40 | 0x18, 10, 0, 10, 1, 0, 0xC00, 0, true},
    {"one-shot fires once", 2, 0x18, 10, 0, 100, 1, 0, 0x800, 0x30, true},
    {"dot clock, one cycle short", 0, 0x100 | 0x40 | 0x10, 3, 0, 14, 0, 2, 0, 0x800, false},
    {"dot clock reached", 0, 0x100 | 0x40 | 0x10, 3, 0, 15, 1, 3, 0x800, 0, true},
    {"wrap interrupt", 1, 0x40 | 0x20, 0x8000, 0xFFF0, 0x10, 1, 0, 0x1000, 0, true},
};

TEST_F(TimersTest, CountingTable) {
    for (const TimerCase &c : kCases) {
        SCOPED_TRACE(c.name);
        timers_init();
        g_i_stat = 0;
        timers_write(mode_reg(c.timer), c.mode);
        timers_write(target_reg(c.timer), c.target);
        timers_write(count_reg(c.timer), c.start_count);
        // Split the span the way the service loop does, to show no event is skipped.
        timers_advance(c.cycles - 1);
        timers_advance(1);
        u32 count = 0, mode = 0;
        u64 fired = 0;
        timers_get_debug(c.timer, &count, nullptr, &mode, &fired);
        EXPECT_EQ(fired, c.fired);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(mode & c.mode_set, c.mode_set) << std::hex << mode;
        EXPECT_EQ(mode & c.mode_clear, 0u) << std::hex << mode;
        EXPECT_EQ((g_i_stat >> (4 + c.timer)) & 1u, c.irq ? 1u : 0u);
    }
}

TEST_F(TimersTest, ModeReadClearsReachedBitsAndModeWriteResets) {
    timers_write(mode_reg(1), 0x10 | 0x40);
    timers_write(target_reg(1), 4);
    timers_advance(0x10000);
    const u32 first = timers_read(mode_reg(1));
    EXPECT_EQ(first & 0x1800u, 0x1800u);
    EXPECT_EQ(timers_read(mode_reg(1)) & 0x1800u, 0u);

    timers_write(count_reg(1), 1234);
    timers_write(mode_reg(1), 0xFFFF);
    EXPECT_EQ(timers_read(count_reg(1)), 0u);
    EXPECT_EQ(timers_read(mode_reg(1)), 0x3FFu | 0x400u);
}

TEST_F(TimersTest, CyclesToIrq) {
    // Counter 1 on horizontal blank, NTSC, two lines to the target.
    timers_write(mode_reg(1), 0x100 | 0x40 | 0x10);
    timers_write(target_reg(1), 2);
    EXPECT_EQ(timers_cycles_to_irq(~0u), 4292u);
    timers_advance(100);
    EXPECT_EQ(timers_cycles_to_irq(~0u), 4192u);
    // Masked out: no event.
    EXPECT_EQ(timers_cycles_to_irq(~(1u << 5)), PSX_NO_EVENT);

    // A one-shot counter reports nothing once it fired.
    timers_write(mode_reg(2), 0x10);
    timers_write(target_reg(2), 3);
    EXPECT_EQ(timers_cycles_to_irq(1u << 6), 3u);
    timers_advance(3);
    EXPECT_EQ(timers_cycles_to_irq(1u << 6), PSX_NO_EVENT);
}

TEST_F(TimersTest, CycleModelDeliversTheInterruptOnItsCycle) {
    timers_write(mode_reg(2), 0x200 | 0x40 | 0x10 | 0x08);
    timers_write(target_reg(2), 100);
    psx_next_service_cycle = 0;
    psx_advance_cycles(700);
    psx_advance_cycles(99);
    EXPECT_EQ(g_i_stat & (1u << 6), 0u);
    psx_advance_cycles(1);
    EXPECT_NE(g_i_stat & (1u << 6), 0u);
    EXPECT_EQ(timers_read(count_reg(2)), 0u);
}

TEST_F(TimersTest, SnapshotRoundTripAndWrongSize) {
    timers_write(mode_reg(0), 0x100 | 0x10);
    timers_write(target_reg(0), 77);
    timers_advance(123);
    u8 saved[TIMERS_SNAPSHOT_BYTES];
    timers_snapshot_write(saved);

    timers_init();
    u8 wrong[TIMERS_SNAPSHOT_BYTES + 1] = {};
    testing::internal::CaptureStderr();
    EXPECT_EQ(timers_snapshot_read(wrong, TIMERS_SNAPSHOT_BYTES + 1), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("49 bytes"), std::string::npos);
    EXPECT_EQ(timers_read(target_reg(0)), 0u);

    ASSERT_EQ(timers_snapshot_read(saved, TIMERS_SNAPSHOT_BYTES), 1);
    u16 counts[3], targets[3];
    u32 modes[3], toggles[3], fracs[3];
    timers_get_snapshot(counts, modes, targets, toggles, fracs);
    EXPECT_EQ(counts[0], 24u);
    EXPECT_EQ(fracs[0], 3u);
    EXPECT_EQ(targets[0], 77u);
    EXPECT_EQ(modes[0], 0x100u | 0x10u | 0x400u);
}

TEST_F(TimersTest, UnmappedAddressesReadZero) {
    timers_write(T_BASE + 0xC, 5);
    EXPECT_EQ(timers_read(T_BASE + 0xC), 0u);
    EXPECT_EQ(timers_read(T_BASE + 0x2C), 0u);
    u32 count = 99;
    timers_get_debug(3, &count, nullptr, nullptr, nullptr);
    EXPECT_EQ(count, 99u);
}

}  // namespace

// Advances left uncounted until something looks give what counting each one
// as it came gives: the next events, the interrupts, the counts and the
// fractions, across every clock source, target resets, one-shots and a change
// of line length.
TEST_F(TimersTest, LaggedCountingMatchesCountingEveryAdvance) {
    struct Trace {
        std::vector<u64> seen;
        u64 fired = 0;
    };
    const auto run = [](int lag) {
        Trace trace;
        g_psx_timers_lag = lag;
        timers_init();
        psx_video_timing_set_pal(0);
        g_i_stat = 0;
        timers_write(mode_reg(0), 0x100 | 0x40 | 0x10 | 0x08);  // dot clock, repeating target reset
        timers_write(target_reg(0), 900);
        timers_write(mode_reg(1), 0x100 | 0x40 | 0x20 | 0x08);  // lines, reset on a target, wrap interrupt only
        timers_write(target_reg(1), 3);
        timers_write(mode_reg(2), 0x200 | 0x10);                // clock / 8, one-shot
        timers_write(target_reg(2), 5000);
        u32 seed = 12345;
        for (int step = 0; step < 4000; ++step) {
            seed = seed * 1103515245u + 12345u;
            const u32 n = 1 + (seed >> 16) % 2500u;
            timers_advance(n);
            trace.seen.push_back(timers_cycles_to_irq(~0u));
            trace.seen.push_back(g_i_stat);
            g_i_stat = 0;
            if (step == 1500) psx_video_timing_set_pal(1);
            if (step % 97 == 0) trace.seen.push_back(timers_read(count_reg(step % 3)));
            if (step == 2500) timers_write(mode_reg(2), 0x200 | 0x40 | 0x20);
        }
        u16 counts[3], targets[3];
        u32 modes[3], toggles[3], fracs[3];
        timers_get_snapshot(counts, modes, targets, toggles, fracs);
        for (int i = 0; i < 3; ++i) {
            trace.seen.insert(trace.seen.end(), {counts[i], modes[i], fracs[i], g_timer_irq_fired[i]});
            trace.fired += g_timer_irq_fired[i];
        }
        g_psx_timers_lag = 1;
        psx_video_timing_set_pal(0);
        return trace;
    };
    const Trace plain = run(0);
    const Trace lagged = run(1);
    EXPECT_GT(plain.fired, 100u);
    EXPECT_TRUE(plain.seen == lagged.seen);
}

// A program polling I_STAT while a counter runs to its target: the reads'
// steps take the next event from the one before, so the interrupt must still
// appear on the very cycle it falls due, read or no read on that cycle, with
// the quiet step on, off, and with every read bringing every device along.
TEST_F(TimersTest, PolledInterruptAppearsOnTheCycleItFallsDue) {
    struct Case {
        const char *name;
        int timer;
        u32 mode;
        u32 target;
        u32 cycles_per_tick;
    };
    const Case cases[] = {
        {"system clock", 0, 0x40 | 0x10 | 0x08, 1000, 1},
        {"clock / 8", 2, 0x200 | 0x40 | 0x10 | 0x08, 125, 8},
        {"short target", 0, 0x40 | 0x10 | 0x08, 37, 1},
    };
    const u32 spacings[] = {1, 3, 5, 7, 64, 333};
    const auto run = [](const Case &c, u32 spacing, int quiet, int lag) {
        g_psx_quiet_step = quiet;
        g_psx_counting_lag = lag;
        psx_cycles_reset_for_boot();
        timers_init();
        g_i_stat = 0;
        const u32 bit = 1u << (4 + c.timer);
        psx_cyc_add(11);
        memory_io_write(0x1F801074u, bit, 4);
        memory_io_write(mode_reg(c.timer), c.mode, 4);
        memory_io_write(target_reg(c.timer), c.target, 4);
        const u64 start = psx_cycle_count;
        std::vector<u64> seen;
        for (u32 step = 1; seen.size() < 3 && step < 20000; ++step) {
            psx_cyc_add(1);
            if (step % spacing == 0) (void)memory_io_read(0x1F801070u, 4);
            if (g_i_stat & bit) {
                seen.push_back(psx_cycle_count - start);
                memory_io_write(0x1F801070u, ~bit, 4);
            }
        }
        g_psx_quiet_step = 1;
        g_psx_counting_lag = 1;
        return seen;
    };
    for (const Case &c : cases) {
        const u64 period = u64(c.target) * c.cycles_per_tick;
        const std::vector<u64> expected = {period, 2 * period, 3 * period};
        for (const u32 spacing : spacings) {
            SCOPED_TRACE(std::string(c.name) + ", a read every " + std::to_string(spacing) + " cycles");
            EXPECT_EQ(run(c, spacing, 1, 1), expected);
            EXPECT_EQ(run(c, spacing, 0, 1), expected);
            EXPECT_EQ(run(c, spacing, 1, 0), expected);
        }
    }
}

namespace {

// Cycles, from the start, at which a program polling I_STAT with timed word
// loads sees each interrupt (acknowledging each), the counter's and the
// vblank's, up to the third vblank, each with the bits read, with the
// read steps' shortcuts `fast` or the plain steps.
std::vector<u64> polled_raises(u32 spacing, u32 counter_target, bool fast) {
    g_psx_quiet_step = fast;
    g_psx_horizon_cache = fast;
    g_psx_load_delay_on = 1;
    psx_cycles_reset_for_boot();
    interrupts_init();
    timers_init();
    PsxTimedDevices devices{};
    timers_fill_timed_devices(&devices);
    interrupts_fill_timed_devices(&devices);
    psx_cycles_set_devices(&devices);
    CPUState ctx{};
    ctx.load_pending_reg = PSX_LOAD_NO_REG;
    const u32 counter_bit = 1u << 4;
    psx_cyc_add(11);
    memory_io_write(0x1F801074u, 1u | counter_bit, 4);
    memory_io_write(mode_reg(0), 0x40 | 0x10 | 0x08, 4);
    memory_io_write(target_reg(0), counter_target, 4);
    const u64 start = psx_get_cycle_count();
    std::vector<u64> seen;
    int vblanks = 0;
    for (u32 step = 0; vblanks < 3 && step < 2000000; ++step) {
        psx_cyc_charge(spacing);
        const u32 stat = psx_cyc_load_word(&ctx, 0xBF801070u, 2, 1u << 3);
        if (stat & (1u | counter_bit)) {
            vblanks += int(stat & 1u);
            seen.push_back(((psx_get_cycle_count() - start) << 8) | stat);
            memory_io_write(0x1F801070u, ~stat, 4);
        }
    }
    g_psx_quiet_step = 1;
    g_psx_horizon_cache = 1;
    return seen;
}

}  // namespace

// The same with the vblank counter running beside the root counter and the
// reads as the guest makes them, through the timed load: a read's step that
// the one before foresaw takes the next event from it and folds its second
// scheduled-event service, so each interrupt must still appear on the read,
// and the cycle, it appears on with the plain steps.
TEST_F(TimersTest, TimedPollsSeeVblankAndCounterOnThePlainStepsCycles) {
    const u32 spacings[] = {1, 4, 9, 61, 200};
    const u32 targets[] = {50000, 0xFFFF};
    for (const u32 target : targets) {
        for (const u32 spacing : spacings) {
            SCOPED_TRACE("target " + std::to_string(target) + ", " + std::to_string(spacing) + " cycles between reads");
            const std::vector<u64> plain = polled_raises(spacing, target, false);
            // Three vblanks and the counter's raises between them.
            ASSERT_GT(plain.size(), 3u + 20u);
            EXPECT_EQ(polled_raises(spacing, target, true), plain);
        }
    }
    psx_cycles_set_devices(nullptr);
}

// Every mode write and every firing goes into the device event ring: the
// mode stored, and whether the firing raised the counter's line or (a
// toggling counter's every other firing) released it.
TEST_F(TimersTest, ModeWritesAndFiringsReachTheEventRing) {
    struct Case {
        const char *name;
        int timer;
        u32 mode;
        u32 cycles;
        std::vector<RecordedEvent> events;
    };
    const Case cases[] = {
        {"pulse, twice", 0, 0x0058, 250, {{7, 4, 0x0458}, {3, 4, 1}, {3, 4, 1}}},
        {"toggle: raised, then released", 1, 0x00D8, 250, {{7, 5, 0x04D8}, {3, 5, 1}, {3, 5, 0}}},
        {"one-shot fires once", 2, 0x0018, 250, {{7, 6, 0x0418}, {3, 6, 1}}},
        {"no interrupt bits: no firing", 0, 0x0008, 250, {{7, 4, 0x0408}}},
    };
    for (const Case &c : cases) {
        SetUp();
        memory_io_write(target_reg(c.timer), 100, 4);
        std::vector<RecordedEvent> &events = record_device_events();
        memory_io_write(mode_reg(c.timer), c.mode, 4);
        timers_advance(c.cycles);
        EXPECT_EQ(events, c.events) << c.name;
    }
}
