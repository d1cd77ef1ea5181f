/*
 * Runs two fibers in turn with the test's own thread and checks the order of their steps through a
 * shared log. The thread is converted first, because each fiber hands control back by switching to
 * that home fiber.
 */
#include "fiber.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct PingPong {
    PlatFiber *home = nullptr;
    std::vector<int> *log = nullptr;
    int id = 0;
};

// Never returns: each switch home suspends it inside the loop, and `round`, kept on the fiber's
// stack, goes on from there at the next switch.
void ping_entry(void *arg) {
    auto *p = static_cast<PingPong *>(arg);
    for (int round = 0;; ++round) {
        p->log->push_back(p->id * 10 + round);
        // An exception thrown and caught on this fiber's own stack.
        try {
            throw std::runtime_error("on fiber");
        } catch (const std::runtime_error &) {
            p->log->push_back(-p->id);
        }
        plat_fiber_switch(p->home);
    }
}

TEST(Fiber, SwitchesBetweenFibersKeepTheirOwnStacks) {
    PlatFiber *home = plat_fiber_convert_thread();
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(plat_fiber_convert_thread(), home) << "converting twice gives the current fiber";
    EXPECT_EQ(plat_fiber_current(), home);
    std::vector<int> log;
    PingPong a{home, &log, 1}, b{home, &log, 2};
    PlatFiber *fa = plat_fiber_create(256 * 1024, ping_entry, &a);
    PlatFiber *fb = plat_fiber_create(256 * 1024, ping_entry, &b);
    ASSERT_NE(fa, nullptr);
    ASSERT_NE(fb, nullptr);
    plat_fiber_switch(fa);
    plat_fiber_switch(fb);
    plat_fiber_switch(fa);
    plat_fiber_switch(home);  // to itself: nothing
    // The second visit to the first fiber logs 1 * 10 + 1 = 11, so its round survived the other
    // fiber's run.
    EXPECT_EQ(log, (std::vector<int>{10, -1, 20, -2, 11, -1}));
    EXPECT_EQ(plat_fiber_current(), home);
    // Both fibers are destroyed while suspended inside their loops, with home as the running
    // fiber.
    plat_fiber_destroy(fa);
    plat_fiber_destroy(fb);
    plat_fiber_destroy(nullptr);
    plat_fiber_destroy(home);  // the thread's own fiber is never freed
    EXPECT_EQ(plat_fiber_current(), home);
}

TEST(Fiber, RefusesWhatCannotRun) {
    EXPECT_EQ(plat_fiber_create(0, ping_entry, nullptr), nullptr);
    EXPECT_EQ(plat_fiber_create(4096, nullptr, nullptr), nullptr);
}

}  // namespace
