// The command ring with fake callbacks: record sizes and refusals, the pad at
// the ring's end, frame limits, the context hand-over, ticks and a stress run
// whose consumed sequence must equal the produced one. Also built with
// ThreadSanitizer; every wait is bounded so that a fault fails instead of hanging.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "render_thread.h"

namespace {

using namespace std::chrono_literals;

// Who has the fake graphics context: 0 nobody, 1 the producer, 2 the render thread.
std::atomic<int> g_owner{1};
// Counted here and checked in TearDown, as the callback may run on the render thread.
std::atomic<int> g_bind_faults{0};
// One call of the bind callback: whether it took or gave up the context, and whether it came from
// the render thread.
struct Bind {
    int on, render;
    bool operator==(const Bind &) const = default;
};
std::mutex g_bind_lock;
std::vector<Bind> g_binds;

// The bind is listed before the owner changes, so a test that has waited for
// an owner finds its bind in the list.
void fake_bind(void *, int on) {
    const int me = rt_on_render_thread() ? 2 : 1;
    {
        std::lock_guard<std::mutex> lock(g_bind_lock);
        g_binds.push_back({on, me == 2});
    }
    int expected = on ? 0 : me;
    // Taking requires that nobody has the context, and giving up requires that the caller has it.
    // Check and change are one atomic step, so two threads taking it at once are counted as a
    // fault.
    if (!g_owner.compare_exchange_strong(expected, on ? me : 0)) g_bind_faults.fetch_add(1);
}

std::vector<Bind> binds() {
    std::lock_guard<std::mutex> lock(g_bind_lock);
    return g_binds;
}

// What the render thread saw; read by the test only after a drain, acquire or stop.
struct Seen {
    // A copy, because the ring may reuse the record's space once execute has returned.
    RtCmdHeader header;
    u64 checksum;
};
std::vector<Seen> g_seen;
std::atomic<int> g_executed{0};
std::atomic<int> g_gate_closed{0};  // kind 9 records wait while set
std::atomic<int> g_in_gate{0};

// Each byte is mixed in before the multiplication, so order matters as well as content; an empty
// payload gives the start value.
u64 checksum(const u8 *bytes, u32 n) {
    u64 h = 1469598103934665603ull;
    for (u32 i = 0; i < n; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
    return h;
}

// Logs the record before waiting at the gate and counts it last, so a record held there is in
// g_seen but not yet in g_executed.
void fake_execute(void *, const RtCmdHeader *header, const void *payload) {
    g_seen.push_back({*header, checksum(static_cast<const u8 *>(payload), header->payload_len)});
    if (header->kind == 9) {
        g_in_gate.store(1);
        while (g_gate_closed.load()) std::this_thread::sleep_for(100us);
        g_in_gate.store(0);
    }
    g_executed.fetch_add(1);
}

template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(200us);
    }
    return true;
}

RtConfig config(s32 frames = 2, u64 ring = RT_MIN_RING_BYTES) {
    // Zeroes the fields not set below, so there is no tick callback unless a test adds one.
    RtConfig c{};
    c.ring_size = ring;
    c.frames_in_flight = frames;
    c.execute = fake_execute;
    c.bind = fake_bind;
    return c;
}

// Reserves, fills with `fill` and commits; the payload pointer or null.
u8 *record(u32 kind, u32 payload_len, u8 fill = 0x5A) {
    u8 *p = static_cast<u8 *>(rt_cmd_begin(kind, 0, payload_len));
    if (!p) return nullptr;
    std::memset(p, fill, payload_len);
    rt_cmd_commit();
    return p;
}

class RenderRing : public testing::Test {
protected:
    void SetUp() override {
        g_owner.store(1);
        g_bind_faults.store(0);
        g_binds.clear();
        g_seen.clear();
        g_executed.store(0);
        g_gate_closed.store(0);
    }
    void TearDown() override {
        // The gate opens before the stop, which drains the ring and would otherwise wait for a
        // record held in fake_execute. Release and stop are also called when a test has already
        // done both.
        g_gate_closed.store(0);
        rt_release();
        rt_stop();
        EXPECT_EQ(g_bind_faults.load(), 0) << "the context was current on two threads or released by a stranger";
        EXPECT_EQ(g_owner.load(), 1) << "the producer has the context after the ring stops";
    }
    // A failed ASSERT here leaves only this helper; the test itself goes on.
    void start(RtConfig c) { ASSERT_EQ(rt_start(&c), 1); }
    RtStats stats() {
        RtStats s{};
        rt_get_stats(&s);
        return s;
    }
};

TEST_F(RenderRing, RecordLengthsFollowThePayloadAndRefusalsReserveNothing) {
    start(config());
    const struct {
        u32 payload;
        // A 16-byte header plus the payload rounded up to a multiple of 16: 17 bytes become 16 +
        // 32 = 48.
        u32 total;
    } cases[] = {{0, 16}, {1, 32}, {16, 32}, {17, 48}, {4096, 4112}};
    for (const auto &c : cases) {
        // The high half of 0x10007 is dropped, so the record arrives as kind 7.
        u8 *p = static_cast<u8 *>(rt_cmd_begin(0x10007, 0x0005, c.payload));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
        EXPECT_EQ(rt_cmd_begin(3, 0, 8), nullptr) << "a second begin before the commit";
        std::memset(p, 0xA5, c.payload);
        rt_cmd_commit();
        EXPECT_EQ(rt_record_len(c.payload), c.total);
    }
    EXPECT_EQ(rt_cmd_begin(0, 0, 4), nullptr);
    EXPECT_EQ(rt_cmd_begin(0x30000, 0, 4), nullptr) << "only the low 16 bits name the kind";
    rt_cmd_commit();  // nothing open: nothing published
    rt_drain();
    ASSERT_EQ(g_seen.size(), std::size(cases));
    u64 bytes = 0;
    for (std::size_t i = 0; i < g_seen.size(); ++i) {
        const RtCmdHeader &h = g_seen[i].header;
        EXPECT_EQ(h.total_len, cases[i].total);
        EXPECT_EQ(h.kind, 7);
        EXPECT_EQ(h.flags, 5);
        EXPECT_EQ(h.payload_len, cases[i].payload);
        if (i) {
            // Sequence numbers have no gap, so the refused begins in between used none.
            EXPECT_EQ(h.seq, g_seen[i - 1].header.seq + 1);
        }
        std::vector<u8> want(cases[i].payload, 0xA5);
        EXPECT_EQ(g_seen[i].checksum, checksum(want.data(), cases[i].payload));
        bytes += h.total_len;
    }
    const RtStats s = stats();
    EXPECT_EQ(s.records, std::size(cases));
    EXPECT_EQ(s.bytes, bytes);
    EXPECT_EQ(s.oversize, 0u);
}

TEST_F(RenderRing, RecordsUpToHalfTheRingAreAccepted) {
    start(config());
    EXPECT_NE(record(1, 524288 - 16), nullptr) << "exactly half the ring";
    // One payload byte more rounds up by 16, which takes the record just past half the ring.
    EXPECT_EQ(rt_cmd_begin(1, 0, 524288 - 15), nullptr) << "total 524,304";
    // Rounding this length up in 32 bits would wrap round to a tiny record that fits, so it must
    // be refused by its true size.
    EXPECT_EQ(rt_cmd_begin(1, 0, 0xFFFFFFFFu), nullptr);
    rt_drain();
    EXPECT_EQ(stats().oversize, 2u);
    EXPECT_EQ(stats().records, 1u);
}

TEST_F(RenderRing, StartRefusesBadConfigurations) {
    RtConfig no_execute = config(), no_bind = config();
    no_execute.execute = nullptr;
    no_bind.bind = nullptr;
    EXPECT_EQ(rt_start(nullptr), 0);
    EXPECT_EQ(rt_start(&no_execute), 0);
    EXPECT_EQ(rt_start(&no_bind), 0);
    // Zero, half the minimum, and two sizes above the minimum that are no power of two; 2 MiB is
    // accepted further down.
    for (const u64 size : {u64(0), u64(1) << 19, (u64(1) << 20) + 16, u64(3) << 20}) {
        RtConfig c = config(2, size);
        EXPECT_EQ(rt_start(&c), 0) << size;
    }
    EXPECT_TRUE(binds().empty()) << "a refusal leaves the context where it was";
    EXPECT_EQ(rt_running(), 0);
    EXPECT_EQ(rt_cmd_begin(1, 0, 0), nullptr);
    start(config(0, u64(1) << 21));
    RtConfig again = config();
    EXPECT_EQ(rt_start(&again), 0) << "already running";
    EXPECT_EQ(stats().frames_in_flight, 1) << "0 frames in flight is taken as 1";
}

TEST_F(RenderRing, ARecordThatDoesNotFitBeforeTheEndFollowsAPad) {
    start(config());
    u8 *first = record(1, 524288 - 16, 1);
    ASSERT_NE(first, nullptr);
    // The header takes the 16 bytes before the payload, and this record is the first in the ring,
    // so this is the ring's start.
    u8 *const base = first - 16;
    ASSERT_NE(record(2, 524288 - 48 - 16, 2), nullptr);  // head now 48 bytes before the end
    // Frees the start of the ring, which the third record is about to use.
    rt_drain();
    // Needs 16 + 48 = 64 bytes where only 48 are left before the end, so those 48 become a pad.
    u8 *third = static_cast<u8 *>(rt_cmd_begin(3, 0, 48));
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third - 16, base) << "the record starts at offset 0";
    RtCmdHeader pad;
    std::memcpy(&pad, base + (1 << 20) - 48, sizeof pad);
    EXPECT_EQ(pad.total_len, 48u);
    EXPECT_EQ(pad.kind | pad.flags | pad.payload_len | pad.seq, 0u);
    std::memset(third, 3, 48);
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(g_executed.load(), 2) << "nothing is visible before the commit";
    rt_cmd_commit();
    ASSERT_NE(record(4, 8, 4), nullptr);
    rt_drain();
    ASSERT_EQ(g_seen.size(), 4u);
    EXPECT_EQ(g_seen[2].header.kind, 3);
    EXPECT_EQ(g_seen[3].header.kind, 4);
    const u8 threes[48] = {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
                           3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
    EXPECT_EQ(g_seen[2].checksum, checksum(threes, 48));
    // The last two records take 16 + 48 = 64 and 16 + 8 rounded up to 32 bytes.
    EXPECT_EQ(stats().bytes, 524288u + (524288u - 48) + 64 + 32) << "the pad is not a record";
}

TEST_F(RenderRing, FramesAheadAndTheFrameLimit) {
    start(config(1));
    rt_frame_end();
    rt_drain();
    EXPECT_EQ(rt_frames_ahead(), 0) << "caught up";

    g_gate_closed.store(1);
    // Holds the render thread in front of the next frame marker, so the consumed count stays at 1.
    ASSERT_NE(record(9, 0), nullptr);
    // The limit allows a difference of one, so this call returns at once. rt_frames_ahead reports
    // the difference less one and not below 0: 2 - 1 gives 0 here, and 3 - 1 gives 1 later.
    rt_frame_end();  // two produced, one consumed: one frame behind
    ASSERT_TRUE(wait_until([] { return g_in_gate.load() == 1; }));
    EXPECT_EQ(rt_frames_ahead(), 0) << "one frame behind";
    EXPECT_EQ(stats().frame_waits, 0u);

    std::atomic<int> returned{0};
    std::thread producer([&] {
        // Run on its own thread because it blocks until the gate opens, which this test does
        // further down.
        rt_frame_end();  // three produced, one consumed: over the limit of 1
        returned.store(1);
    });
    EXPECT_TRUE(wait_until([&] { return stats().frame_waits == 1; }));
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(returned.load(), 0) << "the producer waits while too many frames are in flight";
    EXPECT_EQ(rt_frames_ahead(), 1);
    g_gate_closed.store(0);
    EXPECT_TRUE(wait_until([&] { return returned.load() == 1; }));
    producer.join();
    const RtStats s = stats();
    EXPECT_EQ(s.frame_waits, 1u);
    EXPECT_GT(s.frame_wait_ns, 0u);
    EXPECT_EQ(rt_backpressure_events(), 1u);
    EXPECT_EQ(s.frames_produced, 3u);
    EXPECT_LE(s.frames_produced - s.frames_consumed, 1u);
}

TEST_F(RenderRing, FrameEndsWhileHeldCountAtOnceAndWriteNoMarker) {
    start(config(1));
    rt_acquire("test");
    ASSERT_EQ(rt_held(), 1);
    // The render thread is parked and could not consume a marker, so waiting here would never end;
    // both counters move together instead.
    for (int i = 0; i < 5; ++i) rt_frame_end();  // over the limit, yet no wait
    RtStats s = stats();
    EXPECT_EQ(s.frames_produced, 5u);
    EXPECT_EQ(s.frames_consumed, 5u);
    EXPECT_EQ(s.frame_waits, 0u);
    rt_release();
    rt_drain();
    s = stats();
    EXPECT_EQ(s.frames_consumed, 5u) << "no marker was left in the ring";
    // Nothing was ever written to the ring, not even for a moment.
    EXPECT_EQ(s.high_water, 0u);
}

TEST_F(RenderRing, AcquireDrainsParksAndBindsOnTheCaller) {
    start(config());
    // Without this wait the acquire could come before the render thread's first bind, and the
    // order of binds checked below would not be fixed.
    ASSERT_TRUE(wait_until([] { return g_owner.load() == 2; }));
    for (int i = 0; i < 10; ++i) ASSERT_NE(record(5, 24), nullptr);
    rt_acquire("display_ring");
    EXPECT_EQ(g_executed.load(), 10) << "acquire drains first";
    EXPECT_EQ(rt_held(), 1);
    EXPECT_EQ(g_owner.load(), 1);
    const std::vector<Bind> want = {{0, 0}, {1, 1}, {0, 1}, {1, 0}};
    EXPECT_EQ(binds(), want) << "start gives the context up, the render thread parks, the caller binds";

    // Acquires do not nest: this one changes nothing, the first release gives the context back,
    // and the second finds nothing held.
    rt_acquire("again");
    rt_release();
    rt_release();
    EXPECT_TRUE(wait_until([] { return g_owner.load() == 2; })) << "the render thread binds again by itself";
    // A null name is listed as "?".
    rt_acquire(nullptr);
    RtStats s = stats();
    EXPECT_EQ(s.acquires, 2u);
    EXPECT_EQ(s.releases, 1u);
    EXPECT_GT(s.acquire_ns, 0u);
    RtAcquireEvent events[4] = {};
    ASSERT_EQ(rt_acquire_events(events, 4), 2);
    EXPECT_STREQ(events[0].name, "?");
    EXPECT_STREQ(events[1].name, "display_ring");
    // Each of the two hand-overs makes four binds: the caller gives up, the render thread binds,
    // then parks, and the caller binds.
    EXPECT_EQ(binds().size(), 8u) << "a second acquire and a stray release bind nothing";
}

TEST_F(RenderRing, StopLeavesTheContextOnTheProducer) {
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "held" : "not held");
        g_binds.clear();
        start(config());
        ASSERT_NE(record(5, 100), nullptr);
        if (held)
            rt_acquire("hold");
        else
            ASSERT_TRUE(wait_until([] { return g_owner.load() == 2; }));
        // Marks where the binds made by rt_stop begin. Waiting above for the render thread's bind
        // keeps that one out of the part compared.
        const std::size_t before = binds().size();
        rt_stop();
        EXPECT_EQ(rt_running(), 0);
        EXPECT_EQ(rt_held(), 0);
        EXPECT_EQ(g_owner.load(), 1);
        EXPECT_EQ(g_executed.load(), 1) << "stop drains what was committed";
        const std::vector<Bind> all = binds();
        const std::vector<Bind> after(all.begin() + long(before), all.end());
        if (held)
            EXPECT_TRUE(after.empty()) << "the context stays current on the caller";
        else
            EXPECT_EQ(after, (std::vector<Bind>{{0, 1}, {1, 0}}));
        // The second round expects a count of 1 again; the render thread has stopped, so g_seen
        // may be cleared without a lock.
        g_executed.store(0);
        g_seen.clear();
    }
}

TEST_F(RenderRing, AcquireEventsComeNewestFirst) {
    start(config(8));
    // Static, because the events keep the pointer and not a copy of the text; the comparison below
    // is between addresses.
    static std::string names[100];
    for (int i = 0; i < 100; ++i) {
        names[i] = "op" + std::to_string(i);
        rt_acquire(names[i].c_str());
        rt_release();
        // One frame per acquire, so the event of round i carries frame i.
        rt_frame_end();
    }
    RtAcquireEvent events[16] = {};
    ASSERT_EQ(rt_acquire_events(events, 16), 16);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(events[i].frame, u64(99 - i));
        EXPECT_EQ(events[i].name, names[99 - i].c_str());
    }
    RtAcquireEvent all[100] = {};
    // Only the newest 64 are kept: frames 99 down to 99 - 63 = 36.
    EXPECT_EQ(rt_acquire_events(all, 100), 64);
    EXPECT_EQ(all[63].frame, 36u);
    EXPECT_EQ(rt_acquire_events(all, 0), 0);
}

std::atomic<int> g_ticks{0};
// The time fake_tick asks for next: 0 arms nothing, while 1 lies long past and is due at once.
std::atomic<u64> g_tick_next{0};
u64 fake_tick(void *, u64) {
    g_ticks.fetch_add(1);
    return g_tick_next.load();
}

void arming_execute(void *context, const RtCmdHeader *header, const void *payload) {
    const u64 now = rt_now_ns();
    if (header->kind == 1) rt_tick_at(now);
    // The first call asks for a minute from now, the second for a millisecond. If the earlier time
    // did not win, the wait in the test would run into its five-second limit.
    if (header->kind == 2) {
        rt_tick_at(now + 60ull * 1000000000ull);
        rt_tick_at(now + 1000000);  // earlier: re-arms
    }
    fake_execute(context, header, payload);
}

TEST_F(RenderRing, TicksRunWhenArmedAndStopWhenTheyReturnZero) {
    RtConfig c = config();
    c.execute = arming_execute;
    c.tick = fake_tick;
    g_ticks.store(0);
    g_tick_next.store(0);
    start(c);
    rt_tick_at(1);  // not the render thread: ignored
    ASSERT_NE(record(1, 0), nullptr);
    rt_drain();
    ASSERT_TRUE(wait_until([] { return g_ticks.load() == 1; }));
    // A record and a frame end wake the render thread, which must not bring on a tick by itself.
    ASSERT_NE(record(7, 0), nullptr);
    rt_frame_end();
    rt_drain();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(g_ticks.load(), 1) << "a tick that returned 0 leaves none armed";

    // A tick that asks for the next one keeps running while the ring is idle.
    g_tick_next.store(1);
    ASSERT_NE(record(2, 0), nullptr);
    rt_drain();
    EXPECT_TRUE(wait_until([] { return g_ticks.load() >= 4; }));
    // Lets the next tick disarm itself, so ticking does not go on into the teardown.
    g_tick_next.store(0);
    EXPECT_GT(stats().busy_ns, 0u);
}

// xorshift64*: the same sequence on both sides.
struct Rng {
    // Must not start at 0: shifts and xors of 0 stay 0, and so would each number drawn.
    u64 s;
    u64 next() {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return s * 2685821657736338717ull;
    }
};

std::atomic<u64> g_stress_hash{0}, g_stress_count{0};
// Order matters, as each step multiplies the hash so far. The sequence number is left out because
// the producer side does not know it, and total_len is compared through the byte count.
u64 fold(u64 hash, const RtCmdHeader &h, u64 sum) {
    return (hash ^ (u64(h.kind) << 48 ^ u64(h.flags) << 32 ^ h.payload_len) ^ sum) * 0x9E3779B97F4A7C15ull + 1;
}
u64 g_consumer_hash = 0;  // render thread only
void stress_execute(void *, const RtCmdHeader *header, const void *payload) {
    g_consumer_hash = fold(g_consumer_hash, *header, checksum(static_cast<const u8 *>(payload), header->payload_len));
    // Stored before the count rises, so whoever sees the final count also sees the final hash.
    g_stress_hash.store(g_consumer_hash);
    g_stress_count.fetch_add(1);
}

TEST_F(RenderRing, StressRunConsumesExactlyWhatWasProduced) {
    RtConfig c = config(3);
    c.execute = stress_execute;
    g_consumer_hash = 0;
    g_stress_hash.store(0);
    g_stress_count.store(0);
    start(c);
    Rng rng{0x1234567887654321ull};
    u64 produced_hash = 0, produced = 0, bytes = 0;
    constexpr int RECORDS = 20000;
    for (int i = 0; i < RECORDS; ++i) {
        const u64 r = rng.next();
        u32 len = u32(r % 1025);
        // About one record in 128 is up to 128 KiB long, still well below half the ring; the
        // others have 0 to 1,024 bytes.
        if ((r >> 20) % 128 == 0) len = u32((r >> 32) % (128 * 1024));
        // The kind runs from 1 to 65,535, avoiding the 0 that rt_cmd_begin refuses.
        const u32 kind = u32(1 + (r >> 40) % 0xFFFF), flags = u32(r >> 8) & 0xFFFF;
        u8 *p = static_cast<u8 *>(rt_cmd_begin(kind, flags, len));
        ASSERT_NE(p, nullptr);
        for (u32 b = 0; b < len; ++b) p[b] = u8(r >> (b % 56) ^ b);
        const RtCmdHeader h{u32(rt_record_len(len)), u16(kind), u16(flags), len, 0};
        // Hashed before the commit, after which the render thread may consume the record and its
        // space may be written again.
        produced_hash = fold(produced_hash, h, checksum(p, len));
        rt_cmd_commit();
        ++produced;
        bytes += h.total_len;
        if (r % 97 == 0) rt_frame_end();
        if (r % 1999 == 0) {
            rt_acquire("stress");
            const u64 seen = g_stress_count.load();
            EXPECT_EQ(seen, produced) << "acquire drains";
            // Gives a render thread that is not really parked time to run something and be
            // noticed.
            std::this_thread::sleep_for(50us);
            EXPECT_EQ(g_stress_count.load(), seen) << "nothing runs while held";
            rt_release();
        }
    }
    rt_drain();
    EXPECT_EQ(g_stress_count.load(), produced);
    EXPECT_EQ(g_stress_hash.load(), produced_hash);
    const RtStats s = stats();
    EXPECT_EQ(s.records, produced);
    EXPECT_EQ(s.bytes, bytes);
    EXPECT_GT(bytes, 10u * RT_MIN_RING_BYTES) << "the ring wrapped many times";
    EXPECT_LE(s.high_water, RT_MIN_RING_BYTES);
    rt_stop();
    // The statistics can still be read after the stop, which must have consumed the frame markers
    // left in the ring.
    EXPECT_EQ(stats().frames_consumed, stats().frames_produced);
}

}  // namespace
