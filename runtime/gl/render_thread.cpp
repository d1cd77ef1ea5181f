#include "render_thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "plat_thread.h"
#include "platform.h"

namespace {

constexpr u32 WAKE_RECORDS = 256;
constexpr u64 WAKE_BYTES = 128 * 1024;
constexpr int SPIN_PAUSES = 4096;

// Counters one thread writes and any thread may read without the lock.
struct Counter {
    std::atomic<u64> value{0};
    void add(u64 n) { value.fetch_add(n, std::memory_order_relaxed); }
    u64 get() const { return value.load(std::memory_order_relaxed); }
    void clear() { value.store(0, std::memory_order_relaxed); }
};

struct AcquireSlot {
    std::atomic<u64> frame{0}, wait_ns{0};
    std::atomic<const char *> name{nullptr};
};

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

    std::atomic<int> running{0}, held{0}, hold_requested{0}, stop_requested{0}, parked{0};

    // Producer only.
    alignas(64) int record_open = 0;
    u64 open_pos = 0, open_len = 0;
    u32 wake_records = 0;
    u64 wake_bytes = 0;
    u32 seq = 0;
    u64 tail_seen = 0;  // the tail last read; the real one is never behind it

    Counter frames_produced, records, bytes, acquires, releases, oversize, frame_waits, space_waits, frame_wait_ns,
        space_wait_ns, acquire_ns, high_water, backpressure;
    AcquireSlot events[RT_ACQUIRE_EVENTS];
    std::atomic<u64> event_count{0};

    // Written by the render thread only.
    alignas(64) u64 next_tick = 0;
    Counter frames_consumed, busy_ns, idle_ns;
};

Ring g;
// Never destroyed: a process may end while the thread still waits on them.
PlatLock &g_lock = *new PlatLock;
PlatCondVar &g_work = *new PlatCondVar;  // the render thread waits here
PlatCondVar &g_done = *new PlatCondVar;  // the producer waits here
thread_local int t_render = 0;

void reset_ring() {
    g.buf = nullptr;
    g.size = g.mask = 0;
    g.config = RtConfig{};
    g.limit = 1;
    g.thread = nullptr;
    g.head.store(0);
    g.tail.store(0);
    g.producer_wake_tail.store(0);
    for (std::atomic<int> *flag :
         {&g.running, &g.held, &g.hold_requested, &g.stop_requested, &g.parked, &g.render_waiting, &g.producer_waiting})
        flag->store(0);
    g.record_open = 0;
    g.open_pos = g.open_len = 0;
    g.wake_records = 0;
    g.wake_bytes = 0;
    g.seq = 0;
    g.tail_seen = 0;
    g.next_tick = 0;
    for (Counter *c : {&g.frames_produced, &g.frames_consumed, &g.records, &g.bytes, &g.acquires, &g.releases,
                       &g.oversize, &g.frame_waits, &g.space_waits, &g.frame_wait_ns, &g.space_wait_ns, &g.acquire_ns,
                       &g.busy_ns, &g.idle_ns, &g.high_water, &g.backpressure})
        c->clear();
    for (AcquireSlot &slot : g.events) {
        slot.frame.store(0, std::memory_order_relaxed);
        slot.wait_ns.store(0, std::memory_order_relaxed);
        slot.name.store(nullptr, std::memory_order_relaxed);
    }
    g.event_count.store(0);
}

void write_header(u64 offset, u64 total_len, u16 kind, u16 flags, u32 payload_len, u32 seq) {
    const RtCmdHeader header{u32(total_len), kind, flags, payload_len, seq};
    std::memcpy(g.buf + offset, &header, sizeof header);
}

void clear_wake_counters() {
    g.wake_records = 0;
    g.wake_bytes = 0;
}

// The render thread may have tested its condition already: the flag is read
// without the lock, but the wake is sent under it so that it cannot be missed.
void wake_render() {
    if (!g.render_waiting.load()) return;
    std::lock_guard<PlatLock> lock(g_lock);
    g_work.notify_all();
}

// Render thread, after an entry: only a tail the producer can go on from (or
// a frame marker) is worth a wake-up; one per record would cost a switch each.
void wake_producer(u64 tail, bool frame_marker) {
    if (!g.producer_waiting.load()) return;
    if (!frame_marker && tail < g.producer_wake_tail.load()) return;
    std::lock_guard<PlatLock> lock(g_lock);
    g_done.notify_all();
}

constexpr u64 WAKE_ON_MARKER = ~u64(0);

// Producer: sleeps until the render thread has made `ready` true, which
// cannot happen before the tail reaches wake_tail.
template <class Ready>
void producer_wait(u64 wake_tail, Ready &&ready) {
    clear_wake_counters();
    wake_render();
    std::unique_lock<PlatLock> lock(g_lock);
    g.producer_wake_tail.store(wake_tail);
    g.producer_waiting.exchange(1);
    g_done.wait(lock, ready);
    g.producer_waiting.exchange(0);
}

bool space_for(u64 end) {
    g.tail_seen = g.tail.load();
    return end - g.tail_seen <= g.size;
}

// Producer: the bytes up to `end` become free; counted when `counted`.
void wait_space(u64 end, bool counted) {
    // The render thread's line is read only when the last tail seen is not enough.
    if (end - g.tail_seen <= g.size || space_for(end)) return;
    const u64 t0 = counted ? rt_now_ns() : 0;
    if (counted) g.space_waits.add(1);
    if (!space_for(end)) producer_wait(end - g.size, [end] { return space_for(end); });
    if (counted) {
        g.space_wait_ns.add(rt_now_ns() - t0);
        g.backpressure.add(1);
    }
}

bool frames_over_limit() { return g.frames_produced.get() - g.frames_consumed.get() > u64(g.limit); }

bool tick_armed() { return g.config.tick && g.next_tick; }

void run_tick() {
    const u64 now = rt_now_ns();
    if (now < g.next_tick) return;
    g.next_tick = 0;
    const u64 next = g.config.tick(g.config.context, now);
    if (next && (!g.next_tick || next < g.next_tick)) g.next_tick = next;
    g.busy_ns.add(rt_now_ns() - now);
}

void render_main(void *) {
    t_render = 1;
    void *const context = g.config.context;
    g.config.bind(context, 1);
    bool bound = true;
    u64 tail = g.tail.load();
    // The head last read: the producer's line is read again only once the
    // records it covered have run.
    u64 head_seen = tail;
    // The records up to head_seen run as one batch, timed once.
    u64 busy_from = 0;
    for (;;) {
        if (tick_armed()) {
            if (busy_from) g.busy_ns.add(rt_now_ns() - busy_from);
            busy_from = 0;
            run_tick();
        }

        if (head_seen == tail) head_seen = g.head.load();
        if (head_seen != tail) {
            if (!busy_from) busy_from = rt_now_ns();
            RtCmdHeader header;
            const u8 *entry = g.buf + (tail & g.mask);
            std::memcpy(&header, entry, sizeof header);
            const bool marker = !header.kind && (header.flags & RT_FLAG_FRAME_MARKER);
            if (header.kind)
                g.config.execute(context, reinterpret_cast<const RtCmdHeader *>(entry), entry + sizeof header);
            else if (marker)
                g.frames_consumed.add(1);
            tail += header.total_len;
            g.tail.exchange(tail);
            if (tail == head_seen) {
                g.busy_ns.add(rt_now_ns() - busy_from);
                busy_from = 0;
            }
            wake_producer(tail, marker);
            continue;
        }

        bool arrived = false;
        for (int i = 0; i < SPIN_PAUSES && !arrived; ++i) {
            if (g.head.load(std::memory_order_relaxed) != tail)
                arrived = true;
            else
                plat_cpu_pause();
        }
        if (arrived) continue;  // read with ordering at the top of the loop

        const u64 idle0 = rt_now_ns();
        std::unique_lock<PlatLock> lock(g_lock);
        g.render_waiting.exchange(1);
        while (g.head.load() == tail && !g.hold_requested.load() && !g.stop_requested.load()) {
            if (!tick_armed()) {
                g_work.wait(lock);
                continue;
            }
            const u64 now = rt_now_ns();
            if (now >= g.next_tick) break;
            const u64 ms = std::max<u64>(1, (g.next_tick - now + 999999) / 1000000);
            g_work.wait_for(lock, std::chrono::milliseconds(ms));
        }
        g.render_waiting.exchange(0);

        if (g.hold_requested.load() && g.head.load() == tail) {
            lock.unlock();
            g.config.bind(context, 0);
            lock.lock();
            g.parked.exchange(1);
            g_done.notify_all();
            while (g.hold_requested.load() && !g.stop_requested.load()) g_work.wait(lock);
            g.parked.exchange(0);
            if (g.stop_requested.load()) {
                bound = false;  // the producer keeps the context
            } else {
                lock.unlock();
                g.config.bind(context, 1);
                lock.lock();
            }
        }

        const bool stopping = g.stop_requested.load();
        const u64 head = g.head.load();
        lock.unlock();
        g.idle_ns.add(rt_now_ns() - idle0);
        if (stopping && head == tail) break;
    }
    if (bound) g.config.bind(context, 0);
    t_render = 0;
}

void request_stop() {
    std::lock_guard<PlatLock> lock(g_lock);
    g.hold_requested.store(0);
    g.stop_requested.store(1);
    g_work.notify_all();
}

void end_thread() {
    plat_thread_join(g.thread);
    g.thread = nullptr;
    g.running.store(0);
    g.held.store(0);
    std::free(g.buf);
    g.buf = nullptr;
}

}  // namespace

int rt_start(const RtConfig *config) {
    if (!config || g.running.load() || !config->execute || !config->bind) return 0;
    const u64 size = config->ring_size;
    if (size < RT_MIN_RING_BYTES || (size & (size - 1)) != 0) return 0;
    u8 *buf = static_cast<u8 *>(std::aligned_alloc(64, size));
    if (!buf) return 0;
    std::memset(buf, 0, size);  // fault the pages in now, not on the first pass of the producer
    reset_ring();
    g.buf = buf;
    g.size = size;
    g.mask = size - 1;
    g.config = *config;
    g.limit = config->frames_in_flight > 0 ? config->frames_in_flight : 1;

    g.config.bind(g.config.context, 0);
    g.running.store(1);
    g.thread = plat_thread_create(render_main, nullptr);
    if (!g.thread) {
        g.running.store(0);
        g.config.bind(g.config.context, 1);
        std::free(g.buf);
        g.buf = nullptr;
        return 0;
    }
    return 1;
}

void rt_stop() {
    if (!g.running.load()) return;
    if (g.held.load()) {
        request_stop();
        end_thread();
        return;
    }
    rt_drain();
    request_stop();
    end_thread();
    g.config.bind(g.config.context, 1);
}

void *rt_cmd_begin(u32 kind, u32 flags, u32 payload_len) {
    if (!g.running.load(std::memory_order_relaxed) || g.record_open || (kind & 0xFFFF) == 0) return nullptr;
    const u64 len = rt_record_len(payload_len);
    if (len > g.size / 2) {
        g.oversize.add(1);
        return nullptr;
    }
    const u64 head = g.head.load(std::memory_order_relaxed);
    const u64 off = head & g.mask;
    const u64 pad = off + len > g.size ? g.size - off : 0;
    const u64 pos = head + pad;
    wait_space(pos + len, true);
    if (pad) write_header(off, pad, 0, 0, 0, 0);
    write_header(pos & g.mask, len, u16(kind), u16(flags), payload_len, ++g.seq);
    g.open_pos = pos;
    g.open_len = len;
    g.record_open = 1;
    return g.buf + (pos & g.mask) + sizeof(RtCmdHeader);
}

void rt_cmd_commit() {
    if (!g.record_open) return;
    g.record_open = 0;
    const u64 head = g.open_pos + g.open_len;
    g.head.exchange(head);
    g.records.add(1);
    g.bytes.add(g.open_len);
    // The tail seen last is never ahead of the real one: only a new high
    // by that measure is worth reading the render thread's line.
    if (head - g.tail_seen > g.high_water.get()) {
        g.tail_seen = g.tail.load();
        const u64 used = head - g.tail_seen;
        if (used > g.high_water.get()) g.high_water.value.store(used, std::memory_order_relaxed);
    }
    ++g.wake_records;
    g.wake_bytes += g.open_len;
    if (g.wake_records >= WAKE_RECORDS || g.wake_bytes >= WAKE_BYTES) {
        clear_wake_counters();
        wake_render();
    }
}

void rt_frame_end() {
    if (!g.running.load()) return;
    if (g.held.load()) {
        g.frames_produced.add(1);
        g.frames_consumed.add(1);
        return;
    }
    g.frames_produced.add(1);
    const u64 head = g.head.load(std::memory_order_relaxed);
    wait_space(head + sizeof(RtCmdHeader), false);
    write_header(head & g.mask, sizeof(RtCmdHeader), 0, RT_FLAG_FRAME_MARKER, 0, ++g.seq);
    g.head.exchange(head + sizeof(RtCmdHeader));
    clear_wake_counters();
    wake_render();
    if (!frames_over_limit()) return;
    const u64 t0 = rt_now_ns();
    g.frame_waits.add(1);
    if (frames_over_limit()) producer_wait(WAKE_ON_MARKER, [] { return !frames_over_limit(); });
    g.frame_wait_ns.add(rt_now_ns() - t0);
    g.backpressure.add(1);
}

void rt_drain() {
    if (!g.running.load() || g.held.load()) return;
    const u64 snapshot = g.head.load();
    if (g.tail.load() == snapshot) return;
    producer_wait(snapshot, [snapshot] { return g.tail.load() == snapshot; });
}

void rt_acquire(const char *name) {
    if (!g.running.load() || g.held.load()) return;
    const u64 t0 = rt_now_ns();
    rt_drain();
    {
        std::lock_guard<PlatLock> lock(g_lock);
        g.hold_requested.store(1);
        g_work.notify_all();
    }
    if (!g.parked.load()) producer_wait(WAKE_ON_MARKER, [] { return g.parked.load() != 0; });
    g.config.bind(g.config.context, 1);
    g.held.store(1);
    const u64 elapsed = rt_now_ns() - t0;
    g.acquires.add(1);
    g.acquire_ns.add(elapsed);
    const u64 count = g.event_count.load();
    AcquireSlot &slot = g.events[count % RT_ACQUIRE_EVENTS];
    slot.frame.store(g.frames_produced.get(), std::memory_order_relaxed);
    slot.wait_ns.store(elapsed, std::memory_order_relaxed);
    slot.name.store(name ? name : "?", std::memory_order_relaxed);
    g.event_count.store(count + 1);
}

void rt_release() {
    if (!g.running.load() || !g.held.load()) return;
    g.config.bind(g.config.context, 0);
    {
        std::lock_guard<PlatLock> lock(g_lock);
        g.hold_requested.store(0);
        g_work.notify_all();
    }
    g.releases.add(1);
    g.held.store(0);
}

void rt_tick_at(u64 ns) {
    if (!t_render || !ns) return;
    if (!g.next_tick || ns < g.next_tick) g.next_tick = ns;
}

int rt_frames_ahead() {
    const u64 produced = g.frames_produced.get(), consumed = g.frames_consumed.get();
    const s64 behind = s64(produced - consumed) - 1;
    return behind > 0 ? int(behind) : 0;
}

int rt_running() { return g.running.load(); }
int rt_held() { return g.held.load(); }
int rt_on_render_thread() { return t_render; }

u64 rt_now_ns() { return u64(double(plat_perf_counter()) * 1e9 / double(plat_perf_frequency())); }

u64 rt_render_idle_ns() { return g.idle_ns.get(); }
u64 rt_backpressure_events() { return g.backpressure.get(); }

void rt_get_stats(RtStats *out) {
    if (!out) return;
    *out = RtStats{};
    out->records = g.records.get();
    out->bytes = g.bytes.get();
    out->frames_produced = g.frames_produced.get();
    out->frames_consumed = g.frames_consumed.get();
    out->acquires = g.acquires.get();
    out->releases = g.releases.get();
    out->oversize = g.oversize.get();
    out->frame_waits = g.frame_waits.get();
    out->space_waits = g.space_waits.get();
    out->frame_wait_ns = g.frame_wait_ns.get();
    out->space_wait_ns = g.space_wait_ns.get();
    out->acquire_ns = g.acquire_ns.get();
    out->busy_ns = g.busy_ns.get();
    out->idle_ns = g.idle_ns.get();
    out->high_water = g.high_water.get();
    out->frames_in_flight = g.limit;
    out->running = g.running.load();
    out->held = g.held.load();
}

int rt_acquire_events(RtAcquireEvent *out, int capacity) {
    if (!out || capacity <= 0) return 0;
    const u64 count = g.event_count.load();
    const int n = int(std::min<u64>({u64(capacity), u64(RT_ACQUIRE_EVENTS), count}));
    for (int i = 0; i < n; ++i) {
        const AcquireSlot &slot = g.events[(count - 1 - u64(i)) % RT_ACQUIRE_EVENTS];
        out[i] =
            RtAcquireEvent{slot.frame.load(std::memory_order_relaxed), slot.wait_ns.load(std::memory_order_relaxed),
                           slot.name.load(std::memory_order_relaxed)};
    }
    return n;
}
