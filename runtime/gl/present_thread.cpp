#include "present_thread.h"

#include <algorithm>
#include <atomic>

#include "plat_thread.h"
#include "platform.h"

namespace {

// Every field below the lock is changed under it; the callbacks run without it.
struct PresentState {
    PtConfig config{};
    PlatThread *thread = nullptr;
    std::atomic<int> running{0};
    int stop_requested = 0, started = 0, context_ok = 0;
    int state[PT_MAX_SLOTS] = {};
    void *payload[PT_MAX_SLOTS] = {};
    u64 result[PT_MAX_SLOTS] = {};
    int fifo[PT_MAX_SLOTS] = {};
    int fifo_head = 0, fifo_count = 0;
    std::atomic<int> current{-1};
    PtStats stats{};
};

PresentState g;
// Made once and kept: a process may end while the thread still waits on them.
PlatLock &g_lock = *new PlatLock;
PlatCondVar &g_cv = *new PlatCondVar;

u64 now_ns() { return u64(double(plat_perf_counter()) * 1e9 / double(plat_perf_frequency())); }

void present_main(void *) {
    plat_thread_raise_priority();  // best effort: an ordinary user may be refused
    void *const user = g.config.user;
    const int ok = g.config.context(user, 1);
    {
        std::lock_guard<PlatLock> lock(g_lock);
        g.context_ok = ok;
        g.started = 1;
        g_cv.notify_all();
    }
    if (!ok) return;
    std::unique_lock<PlatLock> lock(g_lock);
    for (;;) {
        if (g.fifo_count > 0) {
            const int slot = g.fifo[g.fifo_head];
            g.fifo_head = (g.fifo_head + 1) % PT_MAX_SLOTS;
            --g.fifo_count;
            g.state[slot] = PT_SLOT_PRESENTING;
            void *payload = g.payload[slot];
            g.payload[slot] = nullptr;
            lock.unlock();
            const u64 t0 = now_ns();
            const u64 result = g.config.present(user, slot, payload);
            const u64 took = now_ns() - t0;
            lock.lock();
            ++g.stats.presents;
            g.stats.present_ns_total += took;
            g.stats.present_ns_max = std::max(g.stats.present_ns_max, took);
            g.result[slot] = result;
            g.state[slot] = PT_SLOT_FREE;
            g_cv.notify_all();
        } else if (g.stop_requested) {
            for (u64 &result : g.result) {
                if (result && g.config.dispose) g.config.dispose(user, result);
                result = 0;
            }
            lock.unlock();
            g.config.context(user, 0);
            return;
        } else {
            g_cv.wait(lock);
        }
    }
}

}  // namespace

int pt_start(const PtConfig *config) {
    if (g.running.load() || !config || !config->context || !config->present) return 0;
    if (config->slots < 2 || config->slots > PT_MAX_SLOTS) return 0;
    {
        std::lock_guard<PlatLock> lock(g_lock);
        g.config = *config;
        std::fill(std::begin(g.state), std::end(g.state), int(PT_SLOT_FREE));
        std::fill(std::begin(g.payload), std::end(g.payload), nullptr);
        std::fill(std::begin(g.result), std::end(g.result), u64(0));
        g.fifo_head = g.fifo_count = 0;
        g.stats = PtStats{};
        g.stats.slots = config->slots;
        g.stop_requested = g.started = g.context_ok = 0;
        g.state[0] = PT_SLOT_CURRENT;
        g.current.store(0);
    }
    g.thread = plat_thread_create(present_main, nullptr);
    if (!g.thread) return 0;
    std::unique_lock<PlatLock> lock(g_lock);
    g_cv.wait(lock, [] { return g.started != 0; });
    if (g.context_ok) {
        g.running.store(1);
        return 1;
    }
    lock.unlock();
    plat_thread_join(g.thread);
    g.thread = nullptr;
    return 0;
}

void pt_stop() {
    if (!g.running.load()) return;
    {
        std::lock_guard<PlatLock> lock(g_lock);
        g.stop_requested = 1;
        g_cv.notify_all();
    }
    plat_thread_join(g.thread);
    g.thread = nullptr;
    g.running.store(0);
}

int pt_submit(void *payload, u64 *result, u64 *wait_ns) {
    if (result) *result = 0;
    if (wait_ns) *wait_ns = 0;
    if (!g.running.load()) return -1;
    std::unique_lock<PlatLock> lock(g_lock);
    ++g.stats.submits;
    const int queued = g.current.load();
    g.payload[queued] = payload;
    g.state[queued] = PT_SLOT_QUEUED;
    g.fifo[(g.fifo_head + g.fifo_count) % PT_MAX_SLOTS] = queued;
    ++g.fifo_count;
    g.stats.queued_high = std::max(g.stats.queued_high, s32(g.fifo_count));
    g_cv.notify_all();

    const int slots = g.config.slots;
    int found = -1;
    bool waited = false;
    u64 t0 = 0;
    for (;;) {
        for (int i = 1; i <= slots && found < 0; ++i) {
            const int slot = (queued + i) % slots;
            if (g.state[slot] == PT_SLOT_FREE) found = slot;
        }
        if (found >= 0) break;
        if (!waited) {
            waited = true;
            t0 = now_ns();
            ++g.stats.producer_waits;
        }
        g_cv.wait(lock);
    }
    if (waited) {
        const u64 took = now_ns() - t0;
        g.stats.producer_wait_ns += took;
        if (wait_ns) *wait_ns = took;
    }
    g.state[found] = PT_SLOT_CURRENT;
    g.current.store(found);
    const u64 old = g.result[found];
    g.result[found] = 0;
    const PtConfig config = g.config;
    lock.unlock();
    if (result)
        *result = old;
    else if (old && config.dispose)
        config.dispose(config.user, old);
    return found;
}

void pt_drain() {
    if (!g.running.load()) return;
    std::unique_lock<PlatLock> lock(g_lock);
    g_cv.wait(lock, [] {
        if (g.fifo_count > 0) return false;
        for (int i = 0; i < g.config.slots; ++i)
            if (g.state[i] == PT_SLOT_PRESENTING) return false;
        return true;
    });
}

int pt_current() { return g.running.load() ? g.current.load() : -1; }

int pt_running() { return g.running.load(); }

void pt_get_stats(PtStats *out) {
    if (!out) return;
    std::lock_guard<PlatLock> lock(g_lock);
    *out = g.stats;
}
