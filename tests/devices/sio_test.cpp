// The serial port's registers and pacing, driven by register accesses at
// given guest cycles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "memory.h"
#include "psx_cycles.h"
#include "sio.h"
#include "sio_pad.h"
#include "sio_test_util.h"

namespace {

// Stat and ReadData are real register reads with the guest's side effects: STAT reads count
// towards clearing its acknowledge bits, and reading DATA clears the received-byte bit. AckIstat
// touches only I_STAT.
enum class Op { Ctrl, Data, Stat, ReadData, ReadCtrl, AckIstat };

// Negative, so it cannot equal a register value expected by a step.
constexpr int ANY = -1;

// One access and what must hold right after it. Time is advanced to cycle before the access, so a
// step at 1088 already sees whatever falls due at 1088.
struct Step {
    u32 cycle;  // guest time of the access, from the start of the scenario
    Op op;
    u32 value;  // written value
    int stat;   // STAT read back (Stat) or seen after the access; ANY to skip
    int data;   // DATA or CTRL read back; ANY to skip
    int irq7;   // I_STAT bit 7 after the access; ANY to skip
};

// Steps must be in non-decreasing cycle order. Steps that share a cycle run in list order with no
// time between them.
struct Scenario {
    const char *name;
    std::vector<Step> steps;
};

// Goes out low byte first, so a digital poll answers 0xF6 and then 0x7F.
constexpr u16 BUTTONS = 0x7FF6;

// The guest's side of one acknowledged byte: clear IRQ7 in I_STAT and CTRL.
void ack_steps(std::vector<Step> &s, u32 cycle, u32 ctrl) {
    // STAT is skipped here because its bit 7 depends on how many reads came before: after three
    // reads it is already clear, after one it is still set. The CTRL step then expects 0x0005,
    // which holds only if the received byte has been read.
    s.push_back({cycle, Op::AckIstat, 0, ANY, ANY, 0});
    s.push_back({cycle, Op::Ctrl, ctrl | 0x10u, 0x0005, ANY, 0});
}

// A digital poll with every byte written after the previous acknowledge.
Scenario timed_poll() {
    // The first byte fixes the timing: the reply lands at 1088 and the acknowledge at 1258, 170
    // cycles later. Two STAT reads show 0x0285; the third shows 0x0205, with bit 7 gone and bit 9
    // still set.
    std::vector<Step> s = {
        {0, Op::Ctrl, 0x1003, 0x0005, ANY, 0},
        {0, Op::Data, 0x01, 0x0000, ANY, 0},
        {1087, Op::Stat, 0, 0x0000, ANY, 0},
        {1088, Op::Stat, 0, 0x0007, ANY, 0},
        {1088, Op::ReadData, 0, 0x0005, 0xFF, 0},
        {1257, Op::Stat, 0, 0x0005, ANY, 0},
        {1258, Op::Stat, 0, 0x0285, ANY, 1},
        {1258, Op::Stat, 0, 0x0285, ANY, 1},
        {1258, Op::Stat, 0, 0x0205, ANY, 1},
    };
    ack_steps(s, 1300, 0x1003);
    const u8 bytes[4] = {0x42, 0x00, 0x00, 0x00};
    const int replies[4] = {0x41, 0x5A, BUTTONS & 0xFF, BUTTONS >> 8};
    for (u32 i = 0; i < 4; ++i) {
        // Writes fall at 1300, 2600, 3900 and 5200. Each shares its cycle with the acknowledge
        // steps of the byte before, which were pushed first and therefore run first.
        const u32 t = 1300 + i * 1300;
        s.push_back({t, Op::Data, bytes[i], 0x0000, ANY, 0});
        s.push_back({t + 1088, Op::ReadData, 0, 0x0005, replies[i], 0});
        if (i < 3) {
            s.push_back({t + 1257, Op::Stat, 0, 0x0005, ANY, 0});
            s.push_back({t + 1258, Op::Stat, 0, 0x0285, ANY, 1});
            ack_steps(s, t + 1300, 0x1003);
        } else {
            // The last byte of a poll gets no acknowledge. Checking at 1258 cycles and again at
            // 5000 after the write rules out a late one too.
            s.push_back({t + 1258, Op::Stat, 0, 0x0005, ANY, 0});
            s.push_back({t + 5000, Op::Stat, 0, 0x0005, ANY, 0});
        }
    }
    return {"timed digital poll", s};
}

Scenario buffered_and_dropped() {
    // The byte written at 10 waits until the first finishes at 1088, then takes its own 1088
    // cycles, so its reply appears at 2176 and its acknowledge at 2346. While it shifts, STAT
    // reads 0x0005, unlike the 0x0000 seen after a direct write. At 9000 DATA still holds 0x41, so
    // the third byte never went out.
    return {"early writes: one buffered, the third dropped",
            {
                {0, Op::Ctrl, 0x1003, 0x0005, ANY, 0},
                {0, Op::Data, 0x01, 0x0000, ANY, 0},
                {10, Op::Data, 0x42, 0x0000, ANY, 0},
                {20, Op::Data, 0x00, 0x0000, ANY, 0},
                {1088, Op::ReadData, 0, 0x0005, 0xFF, 0},
                {1258, Op::Stat, 0, 0x0285, ANY, 1},
                {1300, Op::AckIstat, 0, ANY, ANY, 0},
                {1300, Op::Ctrl, 0x1013, 0x0005, ANY, 0},
                {2175, Op::Stat, 0, 0x0005, 0xFF, 0},
                {2176, Op::ReadData, 0, 0x0005, 0x41, 0},
                {2346, Op::Stat, 0, 0x0285, ANY, 1},
                {2400, Op::AckIstat, 0, ANY, ANY, 0},
                {2400, Op::Ctrl, 0x1013, 0x0005, ANY, 0},
                {9000, Op::Stat, 0, 0x0005, ANY, 0},
                {9000, Op::ReadData, 0, 0x0005, 0x41, 0},
            }};
}

Scenario acknowledge_bit_clears_at_once() {
    // Only one STAT read precedes the CTRL write, so it is the write that clears both bits: 0x0287
    // becomes 0x0007. I_STAT bit 7 stays set, as the guest has to clear that separately.
    return {"CTRL bit 4 clears bits 7 and 9 before the two reads are used",
            {
                {0, Op::Ctrl, 0x1003, 0x0005, ANY, 0},
                {0, Op::Data, 0x01, 0x0000, ANY, 0},
                {1258, Op::Stat, 0, 0x0287, ANY, 1},
                {1258, Op::Ctrl, 0x1013, 0x0007, ANY, 1},
                {1258, Op::Stat, 0, 0x0007, ANY, 1},
            }};
}

Scenario acknowledge_without_interrupt() {
    // With bit 12 clear STAT shows 0x0085, without bit 9, and I_STAT stays untouched. Bit 7 still
    // lasts for two reads and is gone on the third.
    return {"bit 12 clear at write and acknowledge: bit 7 without IRQ7",
            {
                {0, Op::Ctrl, 0x0003, 0x0005, ANY, 0},
                {0, Op::Data, 0x01, 0x0000, ANY, 0},
                {1088, Op::ReadData, 0, 0x0005, 0xFF, 0},
                {1258, Op::Stat, 0, 0x0085, ANY, 0},
                {1258, Op::Stat, 0, 0x0085, ANY, 0},
                {1258, Op::Stat, 0, 0x0005, ANY, 0},
                {9000, Op::Stat, 0, 0x0005, ANY, 0},
            }};
}

Scenario interrupt_enabled_after_write() {
    // CTRL changes at 1100, after the reply at 1088 but before the acknowledge at 1258. The
    // interrupt enable that counts is therefore the one in force when the acknowledge arrives.
    return {"bit 12 set between write and acknowledge still interrupts",
            {
                {0, Op::Ctrl, 0x0003, 0x0005, ANY, 0},
                {0, Op::Data, 0x01, 0x0000, ANY, 0},
                {1100, Op::Ctrl, 0x1003, 0x0007, ANY, 0},
                {1258, Op::Stat, 0, 0x0287, ANY, 1},
            }};
}

Scenario reset_and_gating() {
    // 0x1043 is 0x1003 with the reset bit 0x40. It abandons the byte in flight at 500, so by 5000
    // there is neither a received byte nor an acknowledge. With 0x1002 bit 0 is clear: the DATA
    // write leaves STAT at 0x0005 where a started byte would show 0x0000.
    return {"reset leaves CTRL 0; transmit enable off drops DATA",
            {
                {0, Op::Ctrl, 0x1003, 0x0005, ANY, 0},
                {0, Op::Data, 0x01, 0x0000, ANY, 0},
                {500, Op::Ctrl, 0x1043, 0x0005, ANY, 0},
                {500, Op::ReadCtrl, 0, 0x0005, 0x0000, 0},
                {5000, Op::Stat, 0, 0x0005, ANY, 0},
                {5000, Op::ReadData, 0, 0x0005, 0xFF, 0},
                {5000, Op::Ctrl, 0x1002, 0x0005, ANY, 0},
                {5000, Op::Data, 0x01, 0x0005, ANY, 0},
                {9000, Op::Stat, 0, 0x0005, ANY, 0},
            }};
}

Scenario deselect_ends_exchange() {
    // Writing CTRL 0 and selecting again makes 0x42 the first byte of a new exchange. It is not
    // the pad's address, so the answer is 0xFF with no acknowledge instead of 0x41. STAT reads
    // 0x0002 after the write because the first reply was never read.
    return {"a deselect ends the pad's exchange",
            {
                {0, Op::Ctrl, 0x1003, 0x0005, ANY, 0},
                {0, Op::Data, 0x01, 0x0000, ANY, 0},
                {1258, Op::Stat, 0, 0x0287, ANY, 1},
                {1300, Op::AckIstat, 0, ANY, ANY, 0},
                {1300, Op::Ctrl, 0x1013, 0x0007, ANY, 0},
                {1300, Op::Ctrl, 0x0000, 0x0007, ANY, 0},
                {1300, Op::Ctrl, 0x1003, 0x0007, ANY, 0},
                {1300, Op::Data, 0x42, 0x0002, ANY, 0},
                {2388, Op::ReadData, 0, 0x0005, 0xFF, 0},
                {9000, Op::Stat, 0, 0x0005, ANY, 0},
            }};
}

Scenario empty_port_two() {
    // 0x3003 has bit 13 set for the second port, while run() connects a pad only to the first. The
    // byte still takes its 1088 cycles and delivers 0xFF.
    return {"port 2 without a pad answers 0xFF without acknowledge",
            {
                {0, Op::Ctrl, 0x3003, 0x0005, ANY, 0},
                {0, Op::Data, 0x01, 0x0000, ANY, 0},
                {1088, Op::ReadData, 0, 0x0005, 0xFF, 0},
                {9000, Op::Stat, 0, 0x0005, ANY, 0},
            }};
}

// Resets the port for each scenario, so they can run in any order. A failed ASSERT leaves only
// this function, and the caller goes on with the next scenario.
void run(const Scenario &sc) {
    sio_test_reset();
    sio_connect_pad(0);
    sio_set_pad_state_slot(0, BUTTONS);
    u32 now = 0;
    for (size_t i = 0; i < sc.steps.size(); ++i) {
        const Step &st = sc.steps[i];
        SCOPED_TRACE(testing::Message() << sc.name << ", step " << i << " at cycle " << st.cycle);
        // The difference below is unsigned; a step earlier than the one before would wrap to a
        // huge advance.
        ASSERT_GE(st.cycle, now);
        sio_advance(st.cycle - now);
        now = st.cycle;
        int seen_stat = ANY;
        int seen_data = ANY;
        switch (st.op) {
            case Op::Ctrl: sio_write(SIO_ADDR_CTRL, st.value); break;
            case Op::Data: sio_write(SIO_ADDR_DATA, st.value); break;
            case Op::Stat: seen_stat = int(sio_read(SIO_ADDR_STAT)); break;
            case Op::ReadData: seen_data = int(sio_read(SIO_ADDR_DATA)); break;
            case Op::ReadCtrl: seen_data = int(sio_read(SIO_ADDR_CTRL)); break;
            case Op::AckIstat: g_i_stat &= ~0x80u; break;
        }
        // Steps that did not read STAT themselves use the peek, because a register read has side
        // effects that would disturb later steps.
        if (seen_stat == ANY) seen_stat = sio_peek_stat();
        // A data expectation works only on Stat, ReadData and ReadCtrl steps. On any other step
        // seen_data stays ANY and the comparison fails.
        if (seen_data == ANY && st.op == Op::Stat && st.data != ANY) seen_data = sio_peek_rx_data();
        if (st.stat != ANY) {
            EXPECT_EQ(seen_stat, st.stat) << "STAT";
        }
        if (st.data != ANY) {
            EXPECT_EQ(seen_data, st.data) << "DATA/CTRL";
        }
        if (st.irq7 != ANY) {
            EXPECT_EQ(int((g_i_stat >> 7) & 1u), st.irq7) << "I_STAT bit 7";
        }
    }
}

TEST(SioPacingTest, RegisterAccessesAtGivenCycles) {
    const Scenario scenarios[] = {timed_poll(),
                                  buffered_and_dropped(),
                                  acknowledge_bit_clears_at_once(),
                                  acknowledge_without_interrupt(),
                                  interrupt_enabled_after_write(),
                                  reset_and_gating(),
                                  deselect_ends_exchange(),
                                  empty_port_two()};
    for (const Scenario &sc : scenarios) run(sc);
}

TEST(SioPacingTest, EarlyWritesAreCountedAsBufferedPromotedAndDropped) {
    SioPaceState before;
    // Tests in the same process share these counters, so the checks below use differences and not
    // absolute values.
    sio_get_pace_state(&before);
    const u32 gated_before = sio_get_tx_gated();
    run(buffered_and_dropped());
    run(reset_and_gating());
    SioPaceState after;
    sio_get_pace_state(&after);
    EXPECT_EQ(after.words[0], 1u);
    EXPECT_EQ(after.words[1], SIO_TICK_QUANTUM);
    // All three come from the first scenario: 0x42 at cycle 10 is buffered, 0x00 at cycle 20 is
    // dropped, and 0x42 is promoted when the first byte ends. The second scenario's write without
    // transmit enable is counted apart, as gated.
    EXPECT_EQ(after.words[9] - before.words[9], 1u) << "buffered";
    EXPECT_EQ(after.words[10] - before.words[10], 1u) << "dropped while busy";
    EXPECT_EQ(after.words[12] - before.words[12], 1u) << "promoted";
    EXPECT_EQ(sio_get_tx_gated() - gated_before, 1u);
}

TEST(SioPacingTest, DeadlinesFollowTheMaskAndTheTimers) {
    sio_test_reset();
    sio_connect_pad(0);
    EXPECT_EQ(sio_cycles_to_irq(~0u), PSX_NO_EVENT) << "idle";
    sio_write(SIO_ADDR_CTRL, 0x1003);
    sio_write(SIO_ADDR_DATA, 0x01);
    EXPECT_EQ(sio_cycles_to_irq(0x7Fu), PSX_NO_EVENT) << "mask bit 7 clear while shifting";
    // The deadline is first the end of the byte, 1088, and not the acknowledge at 1258. After 1000
    // cycles 88 remain, and only when the byte is complete does the acknowledge delay become the
    // next deadline.
    EXPECT_EQ(sio_cycles_to_irq(0x80u), SIO_BYTE_CYCLES);
    sio_advance(1000);
    EXPECT_EQ(sio_cycles_to_irq(~0u), 88u);
    sio_advance(88);
    EXPECT_EQ(sio_cycles_to_irq(~0u), SIO_ACK_CYCLES) << "the acknowledge is scheduled from the byte";
    sio_advance(SIO_ACK_CYCLES);
    EXPECT_EQ(sio_cycles_to_irq(~0u), PSX_NO_EVENT);
    // With neither a byte nor an acknowledge pending, the timing flag must have dropped as well.
    EXPECT_EQ(g_sio_timing_active, 0);
}

TEST(SioPacingTest, AdvanceByZeroNeitherCountsNorWalks) {
    sio_test_reset();
    sio_connect_pad(0);
    sio_write(SIO_ADDR_CTRL, 0x1003);
    const u64 called = sio_get_advance_called();
    const u64 with_work = sio_get_advance_with_work();
    sio_advance(0);
    EXPECT_EQ(sio_get_advance_called(), called);
    EXPECT_EQ(sio_get_advance_with_work(), with_work);
    // The port is selected but idle, so this call is counted without finding work. The same call
    // after a DATA write raises both counters.
    sio_advance(5);
    EXPECT_EQ(sio_get_advance_called(), called + 1);
    EXPECT_EQ(sio_get_advance_with_work(), with_work) << "nothing outstanding";
    sio_write(SIO_ADDR_DATA, 0x01);
    sio_advance(5);
    EXPECT_EQ(sio_get_advance_with_work(), with_work + 1);
    sio_tick(0);
    // The advance before took 5 of the 1088 cycles, leaving 1083. A tick of 0 takes none of them,
    // while the quantum tick takes SIO_TICK_QUANTUM.
    EXPECT_EQ(sio_cycles_to_irq(~0u), SIO_BYTE_CYCLES - 5) << "a tick of 0 leaves the pacing";
    sio_tick_quantum();
    EXPECT_EQ(sio_cycles_to_irq(~0u), SIO_BYTE_CYCLES - 5 - SIO_TICK_QUANTUM);
}

TEST(SioPacingTest, RestoredCountdownFiresAfterAccessesAndTicks) {
    sio_test_reset();
    // This countdown falls by one per tick or register access, not per cycle. The tick of 0 and
    // the MODE read use up two of the three, and the MODE write fires it.
    sio_restore_irq_countdown(1, 3);
    EXPECT_EQ(sio_cycles_to_irq(0x80u), 3u);
    sio_tick(0);
    sio_read(SIO_ADDR_MODE);
    EXPECT_EQ(g_i_stat & 0x80u, 0u);
    const u32 irqs = sio_get_irq_ring(nullptr, nullptr);
    sio_write(SIO_ADDR_MODE, 0);
    EXPECT_EQ(g_i_stat & 0x80u, 0x80u);
    // Firing sets STAT bits 7 and 9 together with the I_STAT bit, just as a timed acknowledge
    // does.
    EXPECT_EQ(sio_peek_stat(), 0x0285u);
    EXPECT_EQ(sio_get_irq_ring(nullptr, nullptr), irqs + 1);
    EXPECT_EQ(sio_cycles_to_irq(0x80u), PSX_NO_EVENT);
}

// At namespace scope so that the hook lambdas, which capture nothing, can reach them. Each test
// clears its own before counting.
int g_polls = 0;
std::vector<u32> g_traffic;

TEST(SioDiagnosticsTest, EveryThousandTwentyFourthAccessPollsTheDebugServer) {
    sio_test_reset();
    SioDebugHooks hooks{};
    hooks.debug_server_poll = [] { ++g_polls; };
    sio_set_debug_hooks(&hooks);
    g_polls = 0;
    // Any 3072 consecutive accesses cross a multiple of 1024 exactly three times, so the result
    // does not depend on where the access counter stood.
    for (int i = 0; i < 3 * 1024; ++i) sio_read(SIO_ADDR_MODE);
    EXPECT_EQ(g_polls, 3);
    sio_set_debug_hooks(nullptr);
}

TEST(SioDiagnosticsTest, RingsRecordBytesAndInterruptsAndTrafficReachesTheHook) {
    sio_test_reset();
    SioDebugHooks hooks{};
    hooks.starvation_ring_record = [](u32 kind, u32, u32, u32, u32, const u32 *) { g_traffic.push_back(kind); };
    sio_set_debug_hooks(&hooks);
    g_traffic.clear();
    sio_connect_pad(0);
    const SioTraceEntry *trace = nullptr;
    const SioIrqEntry *irqs = nullptr;
    u32 trace_index = 0;
    u32 irq_index = 0;
    // Both indices are taken before the exchange and name the slots written next: the first new
    // byte lands at trace_index and the first new interrupt at irq_index.
    const u32 trace_seq = sio_get_trace(&trace, &trace_index);
    const u32 irq_seq = sio_get_irq_ring(&irqs, &irq_index);
    const SioExchange ex = sio_test_exchange(0, {0x01, 0x42, 0x00, 0x00, 0x00});
    // Take the hooks off before the checks, so that nothing later adds to the traffic list.
    sio_set_debug_hooks(nullptr);
    EXPECT_EQ(sio_get_seq(), trace_seq + 5);
    EXPECT_EQ(sio_get_irq_ring(nullptr, nullptr), irq_seq + 4) << "no interrupt for the last byte";
    // The second byte sits one slot on. The mask wraps the index at the end of the ring, which
    // needs SIO_RING_ENTRIES to be a power of two.
    const SioTraceEntry &second = trace[(trace_index + 1) & (SIO_RING_ENTRIES - 1)];
    EXPECT_EQ(second.byte, 0x42);
    EXPECT_EQ(second.reply, 0x41);
    EXPECT_EQ(second.device_before, SIO_DEVICE_PAD);
    EXPECT_EQ(second.ctrl, 0x1013) << "CTRL as the helper left it after acknowledging";
    const SioIrqEntry &first_irq = irqs[irq_index];
    // The interrupt carries the number of the byte that caused it, here the first, which equals
    // the counter's value before the exchange.
    EXPECT_EQ(first_irq.byte_seq, trace_seq);
    EXPECT_EQ(first_irq.source, 2);
    EXPECT_EQ(first_irq.delay, SIO_ACK_CYCLES);
    EXPECT_EQ(first_irq.i_stat_after & 0x80u, 0x80u);
    const auto count = [](u32 kind) { return std::count(g_traffic.begin(), g_traffic.end(), kind); };
    EXPECT_EQ(count(1), 5) << "DATA writes";
    EXPECT_EQ(count(10), 5) << "bytes complete";
    EXPECT_EQ(count(11), 4) << "acknowledges delivered";
    EXPECT_EQ(count(12), 1) << "select raised";
    EXPECT_EQ(count(13), 1) << "deselect";
}

// The synchronous pad mode reads its switch once per process, so it runs in a child.
TEST(SioSyncModeDeathTest, PadBytesAnswerAtOnceAndAcknowledgeAfterTheLongDelay) {
    // The threadsafe style runs the test binary afresh for the child. A plain fork would inherit a
    // switch that earlier tests had already caused to be read.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Expectations failing in the child would not reach the parent, so the checks gather in one
    // bool that becomes the exit code. The reply is present right after the write, but I_STAT bit
    // 7 rises only on the last of SIO_SYNC_ACK_CYCLES. For the third byte CTRL 0x0013 has bit 12
    // clear, and STAT bit 7 is then set at once, with no time advanced.
    EXPECT_EXIT(
        {
            setenv("PSX_SIO_PAD_SYNC_RX", "1", 1);
            sio_test_reset();
            sio_connect_pad(0);
            sio_write(SIO_ADDR_CTRL, 0x1003);
            sio_write(SIO_ADDR_DATA, 0x01);
            bool ok = sio_peek_rx_data() == 0xFF && sio_peek_stat() == 0x0002;
            sio_advance(SIO_SYNC_ACK_CYCLES - 1);
            ok = ok && (g_i_stat & 0x80u) == 0;
            sio_advance(1);
            ok = ok && (g_i_stat & 0x80u) != 0 && (sio_peek_stat() & 0x280u) == 0x280u;
            g_i_stat = 0;
            sio_write(SIO_ADDR_CTRL, 0x1013);
            sio_write(SIO_ADDR_DATA, 0x42);
            ok = ok && sio_peek_rx_data() == 0x41;
            sio_write(SIO_ADDR_CTRL, 0x0013);
            sio_write(SIO_ADDR_DATA, 0x00);
            ok = ok && sio_peek_rx_data() == 0x5A && (sio_peek_stat() & 0x85u) == 0x85u;
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
