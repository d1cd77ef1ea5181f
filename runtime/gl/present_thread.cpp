/*
 * Passes finished slots from a producer thread to one presenting thread, through a ring queue
 * under a single lock and condition variable. pt_submit queues the current slot and takes a free
 * one as the next, waiting when there is none. present_main takes slots in submit order, runs the
 * present callback and stores its result, which is handed back or disposed of when the slot is
 * used again. pt_start must succeed before submitting, draining or stopping has any effect, and
 * pt_stop presents what is still queued before it joins the thread.
 */
#include "present_thread.h"

#include <algorithm>
#include <atomic>

#include "plat_thread.h"
#include "platform.h"

namespace {

// Every field below the lock is changed under it; the callbacks run without it.
struct PresentState {
    // Written before the thread is created and left alone while it runs, which is why present_main
    // can read it without the lock.
    PtConfig config{};
    PlatThread *thread = nullptr;
    std::atomic<int> running{0};
    int stop_requested = 0, started = 0, context_ok = 0;
    int state[PT_MAX_SLOTS] = {};
    void *payload[PT_MAX_SLOTS] = {};
    // What the present callback returned for the slot, held until the slot is taken again or the
    // thread stops. 0 means there is nothing to hand back.
    u64 result[PT_MAX_SLOTS] = {};
    // Ring of slot numbers: with PT_MAX_SLOTS entries, head h and count n, the next to present is
    // at h and the next submit writes at (h + n) % PT_MAX_SLOTS.
    int fifo[PT_MAX_SLOTS] = {};
    int fifo_head = 0, fifo_count = 0;
    std::atomic<int> current{-1};
    PtStats stats{};
};

PresentState g_present;
// Made once and kept: a process may end while the thread still waits on them.
PlatLock &g_present_lock = *new PlatLock;
PlatCondVar &g_present_cv = *new PlatCondVar;

u64 now_ns() { return u64(double(plat_perf_counter()) * 1e9 / double(plat_perf_frequency())); }

void present_main(void *) {
    plat_thread_raise_priority();  // best effort: an ordinary user may be refused
    void *const user = g_present.config.user;
    // Runs on this thread before any present; the matching call with 0 is made here too, just
    // before the thread ends.
    const int ok = g_present.config.context(user, 1);
    {
        std::lock_guard<PlatLock> lock(g_present_lock);
        g_present.context_ok = ok;
        g_present.started = 1;
        g_present_cv.notify_all();
    }
    if (!ok) return;
    std::unique_lock<PlatLock> lock(g_present_lock);
    for (;;) {
        // Tested before stop_requested, so slots already queued are still presented after a stop.
        if (g_present.fifo_count > 0) {
            const int slot = g_present.fifo[g_present.fifo_head];
            g_present.fifo_head = (g_present.fifo_head + 1) % PT_MAX_SLOTS;
            --g_present.fifo_count;
            g_present.state[slot] = PT_SLOT_PRESENTING;
            void *payload = g_present.payload[slot];
            g_present.payload[slot] = nullptr;
            // Released for the slow call so the producer can go on. The PRESENTING state keeps
            // this slot from being taken meanwhile.
            lock.unlock();
            const u64 t0 = now_ns();
            const u64 result = g_present.config.present(user, slot, payload);
            const u64 took = now_ns() - t0;
            lock.lock();
            ++g_present.stats.presents;
            g_present.stats.present_ns_total += took;
            g_present.stats.present_ns_max = std::max(g_present.stats.present_ns_max, took);
            g_present.result[slot] = result;
            g_present.state[slot] = PT_SLOT_FREE;
            g_present_cv.notify_all();
        } else if (g_present.stop_requested) {
            // Left-over results are disposed of while this thread still has its context.
            for (u64 &result : g_present.result) {
                if (result && g_present.config.dispose) g_present.config.dispose(user, result);
                result = 0;
            }
            lock.unlock();
            g_present.config.context(user, 0);
            return;
        } else {
            g_present_cv.wait(lock);
        }
    }
}

}  // namespace

int pt_start(const PtConfig *config) {
    if (g_present.running.load() || !config || !config->context || !config->present) return 0;
    // With a single slot the producer would have to wait for every present to finish.
    if (config->slots < 2 || config->slots > PT_MAX_SLOTS) return 0;
    {
        std::lock_guard<PlatLock> lock(g_present_lock);
        g_present.config = *config;
        std::fill(std::begin(g_present.state), std::end(g_present.state), int(PT_SLOT_FREE));
        std::fill(std::begin(g_present.payload), std::end(g_present.payload), nullptr);
        std::fill(std::begin(g_present.result), std::end(g_present.result), u64(0));
        g_present.fifo_head = g_present.fifo_count = 0;
        g_present.stats = PtStats{};
        g_present.stats.slots = config->slots;
        g_present.stop_requested = g_present.started = g_present.context_ok = 0;
        g_present.state[0] = PT_SLOT_CURRENT;
        g_present.current.store(0);
    }
    std::string reason;
    g_present.thread = plat_thread_create(present_main, nullptr, &reason);
    if (!g_present.thread) {
        plat_thread_say_not_started("the present thread", reason, "swaps stay on the render thread; the game goes on");
        return 0;
    }
    std::unique_lock<PlatLock> lock(g_present_lock);
    // The predicate covers both a thread that reported before this wait began and a wake-up
    // without cause.
    g_present_cv.wait(lock, [] { return g_present.started != 0; });
    if (g_present.context_ok) {
        g_present.running.store(1);
        return 1;
    }
    lock.unlock();
    plat_thread_join(g_present.thread);
    g_present.thread = nullptr;
    return 0;
}

void pt_stop() {
    if (!g_present.running.load()) return;
    {
        std::lock_guard<PlatLock> lock(g_present_lock);
        // Set under the lock, so it cannot slip in between the thread's test of it and its wait.
        g_present.stop_requested = 1;
        g_present_cv.notify_all();
    }
    plat_thread_join(g_present.thread);
    g_present.thread = nullptr;
    g_present.running.store(0);
}

// Returns the new current slot, or -1 when the thread is not running, with both outputs 0. One
// producer only: while this waits, `current` still names the slot just queued.
int pt_submit(void *payload, u64 *result, u64 *wait_ns) {
    if (result) *result = 0;
    if (wait_ns) *wait_ns = 0;
    if (!g_present.running.load()) return -1;
    std::unique_lock<PlatLock> lock(g_present_lock);
    ++g_present.stats.submits;
    const int queued = g_present.current.load();
    g_present.payload[queued] = payload;
    g_present.state[queued] = PT_SLOT_QUEUED;
    g_present.fifo[(g_present.fifo_head + g_present.fifo_count) % PT_MAX_SLOTS] = queued;
    ++g_present.fifo_count;
    g_present.stats.queued_high = std::max(g_present.stats.queued_high, s32(g_present.fifo_count));
    g_present_cv.notify_all();

    const int slots = g_present.config.slots;
    int found = -1;
    bool waited = false;
    u64 t0 = 0;
    for (;;) {
        // Starts after the queued slot and tries that one last: with 3 slots and slot 1 queued,
        // the order is 2, 0, 1.
        for (int i = 1; i <= slots && found < 0; ++i) {
            const int slot = (queued + i) % slots;
            if (g_present.state[slot] == PT_SLOT_FREE) found = slot;
        }
        if (found >= 0) break;
        if (!waited) {
            waited = true;
            t0 = now_ns();
            ++g_present.stats.producer_waits;
        }
        g_present_cv.wait(lock);
    }
    if (waited) {
        const u64 took = now_ns() - t0;
        g_present.stats.producer_wait_ns += took;
        if (wait_ns) *wait_ns = took;
    }
    g_present.state[found] = PT_SLOT_CURRENT;
    g_present.current.store(found);
    const u64 old = g_present.result[found];
    g_present.result[found] = 0;
    // Copied under the lock, as dispose is called after it is released.
    const PtConfig config = g_present.config;
    lock.unlock();
    // Without a place to return the old result, it is disposed of here, on the caller's thread.
    if (result)
        *result = old;
    else if (old && config.dispose)
        config.dispose(config.user, old);
    return found;
}

void pt_drain() {
    if (!g_present.running.load()) return;
    std::unique_lock<PlatLock> lock(g_present_lock);
    // An empty queue is not enough: the slot being presented has already left it, so the states
    // are checked too.
    g_present_cv.wait(lock, [] {
        if (g_present.fifo_count > 0) return false;
        for (int i = 0; i < g_present.config.slots; ++i)
            if (g_present.state[i] == PT_SLOT_PRESENTING) return false;
        return true;
    });
}

int pt_current() { return g_present.running.load() ? g_present.current.load() : -1; }

int pt_running() { return g_present.running.load(); }

void pt_get_stats(PtStats *out) {
    if (!out) return;
    std::lock_guard<PlatLock> lock(g_present_lock);
    *out = g_present.stats;
}
