// Cooperative fibers on the calling thread: a fiber runs until it switches to
// another one. A thread must convert itself before it can switch.
#pragma once

#include <cstddef>

struct PlatFiber;

using PlatFiberEntry = void (*)(void *arg);

// Makes the calling thread a fiber; if it already is one, returns its current fiber.
PlatFiber *plat_fiber_convert_thread();
// The fiber running on this thread, or null before conversion.
PlatFiber *plat_fiber_current();
// A suspended fiber that starts at entry(arg) when first switched to; null
// when the stack cannot be had. An entry must never return: it switches away.
PlatFiber *plat_fiber_create(std::size_t stack_bytes, PlatFiberEntry entry, void *arg);
// Suspends the current fiber and resumes target; returns when something
// switches back. A switch to the current fiber does nothing.
void plat_fiber_switch(PlatFiber *target);
// Frees a fiber that is not running; nothing for null or for the thread's own fiber.
void plat_fiber_destroy(PlatFiber *fiber);
