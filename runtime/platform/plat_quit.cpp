/*
 * Keeps the quit request, the claim on ending the program and the wake callbacks in process-wide
 * atomics. Raising only sets a flag; plat_quit_wake is a separate call that runs the callbacks on
 * its caller's thread.
 */
#include "plat_quit.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kWakers = 4;

// Lock-free, so the signal handler may set it.
std::atomic<int> s_raised{0};
std::atomic<int> s_claimed{0};
std::atomic<void (*)()> s_wakers[kWakers];
std::atomic<int> s_waker_count{0};

static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace

void plat_quit_raise() { s_raised.store(1); }

int plat_quit_raised() { return s_raised.load(); }

int plat_quit_claim() { return s_claimed.exchange(1) == 0 ? 1 : 0; }

int plat_quit_add_waker(void (*wake)()) {
    if (!wake) return 0;
    const int slot = s_waker_count.fetch_add(1);
    if (slot >= kWakers) {
        s_waker_count.fetch_sub(1);
        return 0;
    }
    s_wakers[slot].store(wake);
    return 1;
}

void plat_quit_wake() {
    // The count goes up before the slot is filled and can briefly pass four, so it is clamped here
    // and an empty slot is skipped.
    const int count = std::min(s_waker_count.load(), kWakers);
    for (int slot = 0; slot < count; ++slot)
        if (void (*wake)() = s_wakers[slot].load()) wake();
}

void plat_quit_test_signal_at(const char *moment) {
    const char *wanted = std::getenv("PSX_TEST_SIGNAL_AT_PLAY");
    if (wanted && moment && std::strcmp(wanted, moment) == 0) std::raise(SIGTERM);
}
