// The present thread's slots and queue with fake callbacks: refusals, the
// current slot, a producer that waits for a free slot, stopping with a full
// queue and what happens to the results nobody takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "present_thread.h"

// Its own namespace: the program's sources also compile as one unit.
namespace present_thread_test {

namespace {

using namespace std::chrono_literals;

// The answer fake_context gives when the context is switched on; 0 makes pt_start fail.
std::atomic<int> g_context_ok{1};
std::atomic<int> g_context_calls{0}, g_released{0};
// While the gate is closed, fake_present stays inside the callback, and g_presenting names its
// slot; -1 means that no present is under way.
std::atomic<int> g_gate_closed{0}, g_presenting{-1};
// Guards both lists, which the callbacks fill while the test thread may be reading them.
std::mutex g_lock;
std::vector<u64> g_presented;  // payloads in present order
std::vector<u64> g_disposed;

int fake_context(void *, int on) {
    g_context_calls.fetch_add(1);
    if (!on) g_released.store(1);
    return on ? g_context_ok.load() : 1;
}

// Announces the slot before it waits at the gate, so a test can tell that the present has begun.
// The result is 100 + payload, which cannot be mistaken for the 0 of a slot never presented.
u64 fake_present(void *, int slot, void *payload) {
    g_presenting.store(slot);
    while (g_gate_closed.load()) std::this_thread::sleep_for(100us);
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_presented.push_back(reinterpret_cast<u64>(payload));
    }
    g_presenting.store(-1);
    return 100 + u64(reinterpret_cast<std::uintptr_t>(payload));
}

void fake_dispose(void *, u64 result) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_disposed.push_back(result);
}

// Polls up to a limit, so a thread that never gets there gives false and not a hanging test.
template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(200us);
    }
    return true;
}

// Carries a plain number in the pointer; the fakes only convert it back and never dereference it.
void *payload(u64 n) { return reinterpret_cast<void *>(std::uintptr_t(n)); }

PtConfig config(int slots) { return PtConfig{slots, fake_context, fake_present, fake_dispose, nullptr}; }

PtStats stats() {
    PtStats s{};
    pt_get_stats(&s);
    return s;
}

template <class T>
std::vector<T> sorted(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    return v;
}

class PresentSlots : public testing::Test {
protected:
    void SetUp() override {
        g_context_ok.store(1);
        g_context_calls.store(0);
        g_released.store(0);
        g_gate_closed.store(0);
        std::lock_guard<std::mutex> lock(g_lock);
        g_presented.clear();
        g_disposed.clear();
    }
    void TearDown() override {
        // The gate has to open first: pt_stop waits for queued presents, and one stuck in
        // fake_present would block it forever.
        g_gate_closed.store(0);
        pt_stop();
    }
    std::vector<u64> presented() {
        std::lock_guard<std::mutex> lock(g_lock);
        return g_presented;
    }
    std::vector<u64> disposed() {
        std::lock_guard<std::mutex> lock(g_lock);
        return g_disposed;
    }
};

TEST_F(PresentSlots, StartRefusesBadSlotCountsMissingCallbacksAndAFailedContext) {
    static bool first_run = true;  // a repeated run has started the thread before
    const PtStats before = stats();
    if (first_run) {
        EXPECT_EQ(before.submits + before.presents + u64(before.slots), 0u) << "no start yet: all zero";
    }
    first_run = false;
    PtConfig no_present = config(3), no_context = config(3);
    no_present.present = nullptr;
    no_context.context = nullptr;
    // One slot is too few and five are too many. These refusals come before the context callback
    // is tried, hence the count of 0 below.
    for (const PtConfig &c : {config(1), config(5), no_present, no_context}) EXPECT_EQ(pt_start(&c), 0);
    EXPECT_EQ(pt_start(nullptr), 0);
    EXPECT_EQ(g_context_calls.load(), 0);
    g_context_ok.store(0);
    const PtConfig c = config(3);
    EXPECT_EQ(pt_start(&c), 0) << "the context did not come up";
    EXPECT_EQ(g_context_calls.load(), 1);
    EXPECT_EQ(pt_running(), 0);
    EXPECT_EQ(pt_current(), -1);
    EXPECT_EQ(pt_submit(payload(1), nullptr, nullptr), -1);
}

TEST_F(PresentSlots, SubmitHandsOutTheNextSlotWithTheResultOfItsLastPresent) {
    const PtConfig c = config(3);
    ASSERT_EQ(pt_start(&c), 1);
    EXPECT_EQ(pt_current(), 0);
    // Starting at 7 shows that submit really writes 0 to both.
    u64 result = 7, waited = 7;
    EXPECT_EQ(pt_submit(payload(1), &result, &waited), 1);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(waited, 0u);
    EXPECT_EQ(pt_current(), 1);
    EXPECT_EQ(pt_submit(payload(2), &result, nullptr), 2);
    // Finishes slots 0 and 1, so that the next two submits find a free slot and a result at once.
    pt_drain();
    EXPECT_EQ(pt_submit(payload(3), &result, nullptr), 0);
    EXPECT_EQ(result, 101u) << "slot 0 comes back with the result of presenting payload 1";
    // Slot 1 last presented payload 2, so its result is 102. With no pointer to receive it, it
    // goes to the dispose callback.
    EXPECT_EQ(pt_submit(payload(4), nullptr, nullptr), 1);
    EXPECT_EQ(disposed(), (std::vector<u64>{102})) << "a result nobody takes is disposed";
    pt_drain();
    EXPECT_EQ(presented(), (std::vector<u64>{1, 2, 3, 4}));
    const PtStats s = stats();
    EXPECT_EQ(s.submits, 4u);
    EXPECT_EQ(s.presents, 4u);
    EXPECT_EQ(s.slots, 3);
    EXPECT_GE(s.queued_high, 1);
    EXPECT_GE(s.present_ns_total, s.present_ns_max);
}

TEST_F(PresentSlots, WithTwoSlotsASubmitWaitsWhileTheOtherPresents) {
    const PtConfig c = config(2);
    ASSERT_EQ(pt_start(&c), 1);
    g_gate_closed.store(1);
    EXPECT_EQ(pt_submit(payload(1), nullptr, nullptr), 1);
    ASSERT_TRUE(wait_until([] { return g_presenting.load() == 0; }));
    // Starts at -2 because -1 is what a refused submit returns.
    std::atomic<int> got{-2};
    u64 result = 0, waited = 0;
    std::thread producer([&] { got.store(pt_submit(payload(2), &result, &waited)); });
    // The wait is counted when it begins, so the test can see the producer blocked before the gate
    // opens.
    EXPECT_TRUE(wait_until([] { return stats().producer_waits == 1; }));
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(got.load(), -2) << "no slot is free while slot 0 presents";
    g_gate_closed.store(0);
    EXPECT_TRUE(wait_until([&] { return got.load() != -2; }));
    producer.join();
    EXPECT_EQ(got.load(), 0);
    EXPECT_EQ(result, 101u);
    EXPECT_GT(waited, 0u);
    const PtStats s = stats();
    EXPECT_EQ(s.producer_waits, 1u);
    EXPECT_EQ(s.producer_wait_ns, waited);
}

TEST_F(PresentSlots, StopPresentsTheQueueThenDisposesTheResults) {
    const PtConfig c = config(3);
    ASSERT_EQ(pt_start(&c), 1);
    g_gate_closed.store(1);
    EXPECT_EQ(pt_submit(payload(1), nullptr, nullptr), 1);
    // Slot 0 is held at the gate, slot 1 is queued and slot 2 becomes current; a third submit
    // would have to wait.
    EXPECT_EQ(pt_submit(payload(2), nullptr, nullptr), 2);
    ASSERT_TRUE(wait_until([] { return g_presenting.load() == 0; }));
    std::atomic<int> stopped{0};
    // Stopped from a second thread, because pt_stop returns only after the queue has been
    // presented and this thread still has to open the gate.
    std::thread stopper([&] {
        pt_stop();
        stopped.store(1);
    });
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(stopped.load(), 0);
    g_gate_closed.store(0);
    EXPECT_TRUE(wait_until([&] { return stopped.load() == 1; }));
    stopper.join();
    EXPECT_EQ(presented(), (std::vector<u64>{1, 2})) << "both queued slots were presented";
    // Sorted because the order in which leftover results are disposed does not matter here.
    EXPECT_EQ(sorted(disposed()), (std::vector<u64>{101, 102}));
    EXPECT_EQ(g_released.load(), 1);
    EXPECT_EQ(pt_running(), 0);
    EXPECT_EQ(stats().presents, 2u) << "the statistics stay readable after the stop";
}

}  // namespace

}  // namespace present_thread_test
