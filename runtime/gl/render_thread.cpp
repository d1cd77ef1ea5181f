/*
 * Carries records through a byte ring from one producer to a render thread, which runs them in
 * order through callbacks. rt_cmd_begin reserves space and rt_cmd_commit moves head past the
 * record; render_main executes from tail and moves it on. rt_frame_end adds a marker and holds the
 * producer back while too many frames are unfinished. The drawing context changes hands by
 * protocol: rt_acquire drains the ring, parks the render thread and binds the context on the
 * caller until rt_release. A side about to sleep raises its waiting flag first, so the other takes
 * the shared lock only when needed.
 */
#include "render_thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "plat_thread.h"
#include "platform.h"

namespace {

// A sleeping render thread is woken after 256 commits or 131072 bytes, whichever comes first. A
// frame end or a producer about to wait wakes it at once.
constexpr u32 WAKE_RECORDS = 256;
constexpr u64 WAKE_BYTES = 128 * 1024;
// Pauses spent polling head before the render thread goes to sleep; a record that arrives in that
// time costs no thread switch.
constexpr int SPIN_PAUSES = 4096;

// Counters one thread writes and any thread may read without the lock.
struct Counter {
    std::atomic<u64> value{0};
    void add(u64 n) { value.fetch_add(n, std::memory_order_relaxed); }
    u64 get() const { return value.load(std::memory_order_relaxed); }
    void clear() { value.store(0, std::memory_order_relaxed); }
};

// One entry of the acquire history. The fields are atomic because a reader may look while the
// producer fills the entry.
struct AcquireSlot {
    std::atomic<u64> frame{0}, wait_ns{0};
    std::atomic<const char *> name{nullptr};
};

// head and tail are running byte positions that are not wrapped; only the offset into buf is, by
// the mask. With a size of 4096, position 5000 lies at offset 904. head - tail is the space in
// use: 0 is empty and size is full, so the two cannot be confused.
struct Ring {
    u8 *buf = nullptr;
    u64 size = 0, mask = 0;
    RtConfig config{};
    s32 limit = 1;
    PlatThread *thread = nullptr;

    // Head is written by the producer only, tail by the render thread only;
    // each is published after the bytes it covers. Apart, so that the two
    // threads do not fight over one cache line.
    alignas(64) std::atomic<u64> head{0};
    alignas(64) std::atomic<u64> tail{0};
    alignas(64) std::atomic<int> render_waiting{0};
    std::atomic<int> producer_waiting{0};
    // The tail at which a waiting producer can go on; frame markers and
    // parking wake it as well.
    std::atomic<u64> producer_wake_tail{0};

    // hold_requested is the producer's wish, parked the render thread's answer after it let go of
    // the context, and held says that the producer has it bound.
    std::atomic<int> running{0}, held{0}, hold_requested{0}, stop_requested{0}, parked{0};

    // Producer only.
    alignas(64) int record_open = 0;
    // Set by rt_cmd_begin for rt_cmd_commit. open_pos already lies past any padding, so committing
    // publishes the padding and the record together.
    u64 open_pos = 0, open_len = 0;
    u32 wake_records = 0;
    u64 wake_bytes = 0;
    u32 seq = 0;
    u64 tail_seen = 0;  // the tail last read; the real one is never behind it

    // high_water is the most bytes seen in use at a commit; backpressure counts waits for space
    // and for frames together.
    Counter frames_produced, records, bytes, acquires, releases, oversize, frame_waits, space_waits, frame_wait_ns,
        space_wait_ns, acquire_ns, high_water, backpressure;
    AcquireSlot events[RT_ACQUIRE_EVENTS];
    std::atomic<u64> event_count{0};

    // Written by the render thread only.
    alignas(64) u64 next_tick = 0;
    Counter frames_consumed, busy_ns, idle_ns;
};

Ring g_ring;
// Never destroyed: a process may end while the thread still waits on them.
PlatLock &g_ring_lock = *new PlatLock;
PlatCondVar &g_work = *new PlatCondVar;  // the render thread waits here
PlatCondVar &g_done = *new PlatCondVar;  // the producer waits here
thread_local int t_render = 0;

// Runs before the thread exists, so nothing races with it. Counters are cleared here and not at
// the stop, which keeps them readable in between. A field added to Ring must be reset here too, or
// it carries over from the last run. The buffer is not freed; end_thread has done that.
void reset_ring() {
    g_ring.buf = nullptr;
    g_ring.size = g_ring.mask = 0;
    g_ring.config = RtConfig{};
    g_ring.limit = 1;
    g_ring.thread = nullptr;
    g_ring.head.store(0);
    g_ring.tail.store(0);
    g_ring.producer_wake_tail.store(0);
    for (std::atomic<int> *flag : {&g_ring.running, &g_ring.held, &g_ring.hold_requested, &g_ring.stop_requested,
                                   &g_ring.parked, &g_ring.render_waiting, &g_ring.producer_waiting})
        flag->store(0);
    g_ring.record_open = 0;
    g_ring.open_pos = g_ring.open_len = 0;
    g_ring.wake_records = 0;
    g_ring.wake_bytes = 0;
    g_ring.seq = 0;
    g_ring.tail_seen = 0;
    g_ring.next_tick = 0;
    for (Counter *c : {&g_ring.frames_produced, &g_ring.frames_consumed, &g_ring.records, &g_ring.bytes,
                       &g_ring.acquires, &g_ring.releases, &g_ring.oversize, &g_ring.frame_waits, &g_ring.space_waits,
                       &g_ring.frame_wait_ns, &g_ring.space_wait_ns, &g_ring.acquire_ns, &g_ring.busy_ns,
                       &g_ring.idle_ns, &g_ring.high_water, &g_ring.backpressure})
        c->clear();
    for (AcquireSlot &slot : g_ring.events) {
        slot.frame.store(0, std::memory_order_relaxed);
        slot.wait_ns.store(0, std::memory_order_relaxed);
        slot.name.store(nullptr, std::memory_order_relaxed);
    }
    g_ring.event_count.store(0);
}

// total_len is how far tail moves over the entry, while payload_len is the size the caller asked
// for. Kind 0 is reserved for padding and frame markers.
void write_header(u64 offset, u64 total_len, u16 kind, u16 flags, u32 payload_len, u32 seq) {
    const RtCmdHeader header{u32(total_len), kind, flags, payload_len, seq};
    std::memcpy(g_ring.buf + offset, &header, sizeof header);
}

void clear_wake_counters() {
    g_ring.wake_records = 0;
    g_ring.wake_bytes = 0;
}

// The render thread may have tested its condition already: the flag is read
// without the lock, but the wake is sent under it so that it cannot be missed.
void wake_render() {
    if (!g_ring.render_waiting.load()) return;
    std::lock_guard<PlatLock> lock(g_ring_lock);
    g_work.notify_all();
}

// Render thread, after an entry: only a tail the producer can go on from (or
// a frame marker) is worth a wake-up; one per record would cost a switch each.
void wake_producer(u64 tail, bool frame_marker) {
    if (!g_ring.producer_waiting.load()) return;
    if (!frame_marker && tail < g_ring.producer_wake_tail.load()) return;
    std::lock_guard<PlatLock> lock(g_ring_lock);
    g_done.notify_all();
}

// No tail gets this far, so ordinary records do not wake the producer; a frame marker or parking
// does.
constexpr u64 WAKE_ON_MARKER = ~u64(0);

// Producer: sleeps until the render thread has made `ready` true, which
// cannot happen before the tail reaches wake_tail.
template <class Ready>
void producer_wait(u64 wake_tail, Ready &&ready) {
    // Records below the wake thresholds may be waiting for a render thread that sleeps. Without
    // this wake both threads would sleep for good.
    clear_wake_counters();
    wake_render();
    std::unique_lock<PlatLock> lock(g_ring_lock);
    // The target is stored before the flag goes up, since the render thread reads it as soon as it
    // sees the flag.
    g_ring.producer_wake_tail.store(wake_tail);
    // The flag goes up before `ready` is tested, and the render thread moves tail before it reads
    // the flag. One of them therefore sees the other's change, and no wake-up is lost.
    g_ring.producer_waiting.exchange(1);
    g_done.wait(lock, ready);
    g_ring.producer_waiting.exchange(0);
}

// Refreshes tail_seen as a side effect, so later calls can often do without reading tail.
bool space_for(u64 end) {
    g_ring.tail_seen = g_ring.tail.load();
    return end - g_ring.tail_seen <= g_ring.size;
}

// Producer: the bytes up to `end` become free; counted when `counted`.
void wait_space(u64 end, bool counted) {
    // The render thread's line is read only when the last tail seen is not enough.
    if (end - g_ring.tail_seen <= g_ring.size || space_for(end)) return;
    const u64 t0 = counted ? rt_now_ns() : 0;
    if (counted) g_ring.space_waits.add(1);
    // Space is there once tail reaches end - size: with a size of 4096 and an end of 5000 the
    // producer sleeps until tail is 904. The second look avoids the sleep if room appeared
    // meanwhile.
    if (!space_for(end)) producer_wait(end - g_ring.size, [end] { return space_for(end); });
    if (counted) {
        g_ring.space_wait_ns.add(rt_now_ns() - t0);
        g_ring.backpressure.add(1);
    }
}

// With a limit of 2, 5 frames produced and 2 consumed are over it; the third consumed frame lets
// the producer go on.
bool frames_over_limit() { return g_ring.frames_produced.get() - g_ring.frames_consumed.get() > u64(g_ring.limit); }

// A next_tick of 0 means that no tick is set.
bool tick_armed() { return g_ring.config.tick && g_ring.next_tick; }

void run_tick() {
    const u64 now = rt_now_ns();
    if (now < g_ring.next_tick) return;
    // Cleared before the callback so that rt_tick_at can set a new time from within it. The
    // earlier of that time and the returned one wins: 500 set and 400 returned gives 400, and a
    // returned 0 leaves 500.
    g_ring.next_tick = 0;
    const u64 next = g_ring.config.tick(g_ring.config.context, now);
    if (next && (!g_ring.next_tick || next < g_ring.next_tick)) g_ring.next_tick = next;
    g_ring.busy_ns.add(rt_now_ns() - now);
}

void render_main(void *) {
    t_render = 1;
    void *const context = g_ring.config.context;
    g_ring.config.bind(context, 1);
    bool bound = true;
    u64 tail = g_ring.tail.load();
    // The head last read: the producer's line is read again only once the
    // records it covered have run.
    u64 head_seen = tail;
    // The records up to head_seen run as one batch, timed once.
    u64 busy_from = 0;
    for (;;) {
        // Checked between records as well, so a long batch delays a due tick by one record at
        // most. The batch's time is booked first because run_tick books its own, and nothing is
        // counted twice.
        if (tick_armed()) {
            if (busy_from) g_ring.busy_ns.add(rt_now_ns() - busy_from);
            busy_from = 0;
            run_tick();
        }

        if (head_seen == tail) head_seen = g_ring.head.load();
        if (head_seen != tail) {
            if (!busy_from) busy_from = rt_now_ns();
            RtCmdHeader header;
            const u8 *entry = g_ring.buf + (tail & g_ring.mask);
            std::memcpy(&header, entry, sizeof header);
            // An entry of kind 0 without the marker flag is padding at the end of the buffer; it
            // only moves tail.
            const bool marker = !header.kind && (header.flags & RT_FLAG_FRAME_MARKER);
            if (header.kind)
                g_ring.config.execute(context, reinterpret_cast<const RtCmdHeader *>(entry), entry + sizeof header);
            else if (marker)
                g_ring.frames_consumed.add(1);
            tail += header.total_len;
            // From here on the producer may overwrite the entry, so it must not be read any more;
            // header is a copy. A marker has been counted before this, so a producer it wakes
            // finds the frame consumed.
            g_ring.tail.exchange(tail);
            if (tail == head_seen) {
                g_ring.busy_ns.add(rt_now_ns() - busy_from);
                busy_from = 0;
            }
            wake_producer(tail, marker);
            continue;
        }

        bool arrived = false;
        for (int i = 0; i < SPIN_PAUSES && !arrived; ++i) {
            if (g_ring.head.load(std::memory_order_relaxed) != tail)
                arrived = true;
            else
                plat_cpu_pause();
        }
        if (arrived) continue;  // read with ordering at the top of the loop

        const u64 idle0 = rt_now_ns();
        std::unique_lock<PlatLock> lock(g_ring_lock);
        // Raised before head is read again, while the producer moves head before it reads the
        // flag: either this thread sees the record or the producer sees the flag and sends a wake.
        g_ring.render_waiting.exchange(1);
        while (g_ring.head.load() == tail && !g_ring.hold_requested.load() && !g_ring.stop_requested.load()) {
            if (!tick_armed()) {
                g_work.wait(lock);
                continue;
            }
            const u64 now = rt_now_ns();
            if (now >= g_ring.next_tick) break;
            // Rounded up so that the thread does not wake just short of the tick: 1200000 ns left
            // gives 2 ms.
            const u64 ms = std::max<u64>(1, (g_ring.next_tick - now + 999999) / 1000000);
            g_work.wait_for(lock, std::chrono::milliseconds(ms));
        }
        g_ring.render_waiting.exchange(0);

        // A hold is granted only on an empty ring, so everything committed before it has run.
        if (g_ring.hold_requested.load() && g_ring.head.load() == tail) {
            lock.unlock();
            // The context is let go before parked is set, because the producer binds it as soon as
            // it sees parked. The lock is not held during the callback.
            g_ring.config.bind(context, 0);
            lock.lock();
            g_ring.parked.exchange(1);
            g_done.notify_all();
            while (g_ring.hold_requested.load() && !g_ring.stop_requested.load()) g_work.wait(lock);
            g_ring.parked.exchange(0);
            if (g_ring.stop_requested.load()) {
                bound = false;  // the producer keeps the context
            } else {
                // rt_release unbinds on the producer's side before it clears the request, so the
                // context is free by now.
                lock.unlock();
                g_ring.config.bind(context, 1);
                lock.lock();
            }
        }

        const bool stopping = g_ring.stop_requested.load();
        const u64 head = g_ring.head.load();
        lock.unlock();
        g_ring.idle_ns.add(rt_now_ns() - idle0);
        // A stop ends the loop only when the ring is empty; records still queued are run first.
        if (stopping && head == tail) break;
    }
    if (bound) g_ring.config.bind(context, 0);
    t_render = 0;
}

// Clearing the hold and setting the stop under one lock lets a parked thread see both together, so
// it leaves without taking the context back.
void request_stop() {
    std::lock_guard<PlatLock> lock(g_ring_lock);
    g_ring.hold_requested.store(0);
    g_ring.stop_requested.store(1);
    g_work.notify_all();
}

// The buffer may be freed only after the join, as the render thread reads from it until it ends.
void end_thread() {
    plat_thread_join(g_ring.thread);
    g_ring.thread = nullptr;
    g_ring.running.store(0);
    g_ring.held.store(0);
    std::free(g_ring.buf);
    g_ring.buf = nullptr;
}

}  // namespace

int rt_start(const RtConfig *config) {
    if (!config || g_ring.running.load() || !config->execute || !config->bind) return 0;
    const u64 size = config->ring_size;
    // A power of two lets a mask do the wrapping, and the unsigned differences of positions stay
    // right.
    if (size < RT_MIN_RING_BYTES || (size & (size - 1)) != 0) return 0;
    u8 *buf = static_cast<u8 *>(std::aligned_alloc(64, size));
    if (!buf) return 0;
    std::memset(buf, 0, size);  // fault the pages in now, not on the first pass of the producer
    reset_ring();
    g_ring.buf = buf;
    g_ring.size = size;
    g_ring.mask = size - 1;
    g_ring.config = *config;
    g_ring.limit = config->frames_in_flight > 0 ? config->frames_in_flight : 1;

    // Released here before the thread exists, because render_main binds it first thing. If the
    // thread cannot be created, the caller gets it back.
    g_ring.config.bind(g_ring.config.context, 0);
    g_ring.running.store(1);
    std::string reason;
    g_ring.thread = plat_thread_create(render_main, nullptr, &reason);
    if (!g_ring.thread) {
        plat_thread_say_not_started("the render thread", reason, "the emulation thread draws; the game goes on");
        g_ring.running.store(0);
        g_ring.config.bind(g_ring.config.context, 1);
        std::free(g_ring.buf);
        g_ring.buf = nullptr;
        return 0;
    }
    return 1;
}

void rt_stop() {
    if (!g_ring.running.load()) return;
    // While held, the caller already has the context and the ring was drained, so there is nothing
    // to wait for or to bind.
    if (g_ring.held.load()) {
        request_stop();
        end_thread();
        return;
    }
    rt_drain();
    request_stop();
    end_thread();
    g_ring.config.bind(g_ring.config.context, 1);
}

// Returns where to write the payload, or null when not running, when a record is still open, when
// the low 16 bits of kind are 0 or when the record is too large. The render thread sees nothing
// before rt_cmd_commit.
void *rt_cmd_begin(u32 kind, u32 flags, u32 payload_len) {
    if (!g_ring.running.load(std::memory_order_relaxed) || g_ring.record_open || (kind & 0xFFFF) == 0) return nullptr;
    const u64 len = rt_record_len(payload_len);
    // Padding is shorter than the record it makes room for, so with records of at most half the
    // ring both fit together once the ring is empty. A larger one could wait for ever.
    if (len > g_ring.size / 2) {
        g_ring.oversize.add(1);
        return nullptr;
    }
    const u64 head = g_ring.head.load(std::memory_order_relaxed);
    const u64 off = head & g_ring.mask;
    // A record is not split at the end of the buffer. With a size of 1048576, an offset of 1048000
    // and a length of 1024, 576 bytes of padding are written and the record starts at offset 0.
    const u64 pad = off + len > g_ring.size ? g_ring.size - off : 0;
    const u64 pos = head + pad;
    wait_space(pos + len, true);
    if (pad) write_header(off, pad, 0, 0, 0, 0);
    write_header(pos & g_ring.mask, len, u16(kind), u16(flags), payload_len, ++g_ring.seq);
    g_ring.open_pos = pos;
    g_ring.open_len = len;
    g_ring.record_open = 1;
    return g_ring.buf + (pos & g_ring.mask) + sizeof(RtCmdHeader);
}

void rt_cmd_commit() {
    if (!g_ring.record_open) return;
    g_ring.record_open = 0;
    const u64 head = g_ring.open_pos + g_ring.open_len;
    // Publishes header and payload in one step, so the payload must be complete before the commit.
    g_ring.head.exchange(head);
    g_ring.records.add(1);
    g_ring.bytes.add(g_ring.open_len);
    // The tail seen last is never ahead of the real one: only a new high
    // by that measure is worth reading the render thread's line.
    if (head - g_ring.tail_seen > g_ring.high_water.get()) {
        g_ring.tail_seen = g_ring.tail.load();
        const u64 used = head - g_ring.tail_seen;
        if (used > g_ring.high_water.get()) g_ring.high_water.value.store(used, std::memory_order_relaxed);
    }
    ++g_ring.wake_records;
    g_ring.wake_bytes += g_ring.open_len;
    if (g_ring.wake_records >= WAKE_RECORDS || g_ring.wake_bytes >= WAKE_BYTES) {
        clear_wake_counters();
        wake_render();
    }
}

void rt_frame_end() {
    if (!g_ring.running.load()) return;
    // No render thread would count a marker while the producer holds the context. Counting the
    // frame on both sides keeps their difference unchanged.
    if (g_ring.held.load()) {
        g_ring.frames_produced.add(1);
        g_ring.frames_consumed.add(1);
        return;
    }
    g_ring.frames_produced.add(1);
    const u64 head = g_ring.head.load(std::memory_order_relaxed);
    wait_space(head + sizeof(RtCmdHeader), false);
    write_header(head & g_ring.mask, sizeof(RtCmdHeader), 0, RT_FLAG_FRAME_MARKER, 0, ++g_ring.seq);
    g_ring.head.exchange(head + sizeof(RtCmdHeader));
    clear_wake_counters();
    wake_render();
    if (!frames_over_limit()) return;
    const u64 t0 = rt_now_ns();
    // Counted before the second look, so a wait that turns out to be over already is included.
    g_ring.frame_waits.add(1);
    if (frames_over_limit()) producer_wait(WAKE_ON_MARKER, [] { return !frames_over_limit(); });
    g_ring.frame_wait_ns.add(rt_now_ns() - t0);
    g_ring.backpressure.add(1);
}

void rt_drain() {
    if (!g_ring.running.load() || g_ring.held.load()) return;
    const u64 snapshot = g_ring.head.load();
    if (g_ring.tail.load() == snapshot) return;
    // Only the producer moves head, and it is in here, so tail comes to rest exactly at the
    // snapshot. As it is also the wake target, earlier records cause no wake-up.
    producer_wait(snapshot, [snapshot] { return g_ring.tail.load() == snapshot; });
}

void rt_acquire(const char *name) {
    if (!g_ring.running.load() || g_ring.held.load()) return;
    const u64 t0 = rt_now_ns();
    rt_drain();
    {
        std::lock_guard<PlatLock> lock(g_ring_lock);
        g_ring.hold_requested.store(1);
        g_work.notify_all();
    }
    // An acquire right after a release can find the thread still parked: it saw the request
    // renewed before it woke and stays where it is, so no wait is needed.
    if (!g_ring.parked.load()) producer_wait(WAKE_ON_MARKER, [] { return g_ring.parked.load() != 0; });
    g_ring.config.bind(g_ring.config.context, 1);
    g_ring.held.store(1);
    const u64 elapsed = rt_now_ns() - t0;
    g_ring.acquires.add(1);
    g_ring.acquire_ns.add(elapsed);
    const u64 count = g_ring.event_count.load();
    AcquireSlot &slot = g_ring.events[count % RT_ACQUIRE_EVENTS];
    slot.frame.store(g_ring.frames_produced.get(), std::memory_order_relaxed);
    slot.wait_ns.store(elapsed, std::memory_order_relaxed);
    // Only the pointer is kept, so the name must stay valid as long as the history can be read; a
    // string literal does.
    slot.name.store(name ? name : "?", std::memory_order_relaxed);
    // Stored after the fields, so a reader that sees the new count also sees the entry it stands
    // for.
    g_ring.event_count.store(count + 1);
}

void rt_release() {
    if (!g_ring.running.load() || !g_ring.held.load()) return;
    // Must come before the request is cleared, or the render thread could bind the context while
    // it is still current here.
    g_ring.config.bind(g_ring.config.context, 0);
    {
        std::lock_guard<PlatLock> lock(g_ring_lock);
        g_ring.hold_requested.store(0);
        g_work.notify_all();
    }
    g_ring.releases.add(1);
    g_ring.held.store(0);
}

// Works on the render thread only and is ignored elsewhere, which keeps next_tick free of locks.
// An earlier time already set is kept.
void rt_tick_at(u64 ns) {
    if (!t_render || !ns) return;
    if (!g_ring.next_tick || ns < g_ring.next_tick) g_ring.next_tick = ns;
}

int rt_frames_ahead() {
    const u64 produced = g_ring.frames_produced.get(), consumed = g_ring.frames_consumed.get();
    // The frame ended last does not count as ahead: 5 produced and 3 consumed give 1. The signed
    // difference turns an empty or overtaken count into 0.
    const s64 behind = s64(produced - consumed) - 1;
    return behind > 0 ? int(behind) : 0;
}

int rt_running() { return g_ring.running.load(); }
int rt_held() { return g_ring.held.load(); }
int rt_on_render_thread() { return t_render; }

namespace {
// Replaces the platform counter for every time taken here, tick deadlines included; null goes back
// to it.
std::atomic<u64 (*)()> g_clock{nullptr};
}  // namespace

u64 rt_now_ns() {
    if (u64 (*const clock)() = g_clock.load(std::memory_order_relaxed)) return clock();
    return u64(double(plat_perf_counter()) * 1e9 / double(plat_perf_frequency()));
}

void rt_set_clock(u64 (*clock)()) { g_clock.store(clock, std::memory_order_relaxed); }

u64 rt_render_idle_ns() { return g_ring.idle_ns.get(); }
u64 rt_backpressure_events() { return g_ring.backpressure.get(); }

void rt_get_stats(RtStats *out) {
    if (!out) return;
    *out = RtStats{};
    out->records = g_ring.records.get();
    out->bytes = g_ring.bytes.get();
    out->frames_produced = g_ring.frames_produced.get();
    out->frames_consumed = g_ring.frames_consumed.get();
    out->acquires = g_ring.acquires.get();
    out->releases = g_ring.releases.get();
    out->oversize = g_ring.oversize.get();
    out->frame_waits = g_ring.frame_waits.get();
    out->space_waits = g_ring.space_waits.get();
    out->frame_wait_ns = g_ring.frame_wait_ns.get();
    out->space_wait_ns = g_ring.space_wait_ns.get();
    out->acquire_ns = g_ring.acquire_ns.get();
    out->busy_ns = g_ring.busy_ns.get();
    out->idle_ns = g_ring.idle_ns.get();
    out->high_water = g_ring.high_water.get();
    out->frames_in_flight = g_ring.limit;
    out->running = g_ring.running.load();
    out->held = g_ring.held.load();
}

// Copies the newest entries first and returns how many. With 10 acquires recorded and a capacity
// of 3 it reads numbers 9, 8 and 7, each modulo the array size, as long as the array holds that
// many.
int rt_acquire_events(RtAcquireEvent *out, int capacity) {
    if (!out || capacity <= 0) return 0;
    const u64 count = g_ring.event_count.load();
    const int n = int(std::min<u64>({u64(capacity), u64(RT_ACQUIRE_EVENTS), count}));
    for (int i = 0; i < n; ++i) {
        const AcquireSlot &slot = g_ring.events[(count - 1 - u64(i)) % RT_ACQUIRE_EVENTS];
        out[i] =
            RtAcquireEvent{slot.frame.load(std::memory_order_relaxed), slot.wait_ns.load(std::memory_order_relaxed),
                           slot.name.load(std::memory_order_relaxed)};
    }
    return n;
}
