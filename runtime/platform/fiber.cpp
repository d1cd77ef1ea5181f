/*
 * Runs cooperative fibers by swapping ucontext states, giving each created fiber its own mapped
 * stack. Thread-local pointers hold which fiber runs, which one stands for the thread itself and
 * which one was left last. A thread has to be converted first, because a switch needs a current
 * fiber whose context it can save into. A new fiber starts in trampoline; one that ran before
 * resumes inside its own swapcontext call.
 */
#include "fiber.h"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "plat_sanitizers.h"

#ifdef PLAT_UNDER_ASAN
extern "C" {
void __sanitizer_start_switch_fiber(void **fake_stack_save, const void *bottom, std::size_t size);
void __sanitizer_finish_switch_fiber(void *fake_stack_save, const void **bottom_old, std::size_t *size_old);
}
#endif

struct PlatFiber {
    ucontext_t context;
    void *map_base = nullptr;  // stack mapping including its guard page; null for a thread's own fiber
    std::size_t map_bytes = 0;
    const void *stack_bottom = nullptr;
    std::size_t stack_bytes = 0;
    PlatFiberEntry entry = nullptr;
    void *arg = nullptr;
};

namespace {

thread_local PlatFiber *t_current = nullptr;
thread_local PlatFiber *t_thread_fiber = nullptr;
thread_local PlatFiber *t_switch_from = nullptr;

// Tells the address sanitizer which stack is live now; the thread's own stack
// bounds are learnt on the first switch away from it.
void finish_switch([[maybe_unused]] void *fake_stack) {
#ifdef PLAT_UNDER_ASAN
    const void *old_bottom = nullptr;
    std::size_t old_size = 0;
    __sanitizer_finish_switch_fiber(fake_stack, &old_bottom, &old_size);
    // A null bottom marks a thread's own fiber, whose stack was not mapped here. The bounds are
    // kept because a later switch back to it must announce them.
    if (t_switch_from && !t_switch_from->stack_bottom) {
        t_switch_from->stack_bottom = old_bottom;
        t_switch_from->stack_bytes = old_size;
    }
#endif
}

// makecontext hands over int-sized arguments, so the pointer travels in two halves: 0x7f0012345678
// arrives as hi 0x7f00 and lo 0x12345678.
void trampoline(unsigned hi, unsigned lo) {
    PlatFiber *self = reinterpret_cast<PlatFiber *>((std::uintptr_t(hi) << 32) | std::uintptr_t(lo));
    // A first start has no saved fake stack to restore, hence null.
    finish_switch(nullptr);
    self->entry(self->arg);
    // Returning would end on a stack nobody owns.
    std::fprintf(stderr, "vexilcast: fiber entry returned; a fiber must switch away instead\n");
    std::abort();
}

}  // namespace

PlatFiber *plat_fiber_convert_thread() {
    if (t_current) return t_current;
    t_thread_fiber = new PlatFiber();
    t_current = t_thread_fiber;
    return t_current;
}

PlatFiber *plat_fiber_current() { return t_current; }

PlatFiber *plat_fiber_create(std::size_t stack_bytes, PlatFiberEntry entry, void *arg) {
    if (!entry || stack_bytes == 0) return nullptr;
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: with 4096-byte pages, 10000 becomes 12288 and the mapping 16384.
    const std::size_t usable = (stack_bytes + page - 1) / page * page;
    const std::size_t total = usable + page;
    void *base = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    // The lowest page stays inaccessible so an overflow faults instead of corrupting memory.
    mprotect(base, page, PROT_NONE);
    auto *fiber = new PlatFiber();
    fiber->map_base = base;
    fiber->map_bytes = total;
    // The stack grows down towards the guard page, so the usable part begins one page above the
    // base.
    fiber->stack_bottom = static_cast<char *>(base) + page;
    fiber->stack_bytes = usable;
    fiber->entry = entry;
    fiber->arg = arg;
    getcontext(&fiber->context);
    fiber->context.uc_stack.ss_sp = const_cast<void *>(fiber->stack_bottom);
    fiber->context.uc_stack.ss_size = usable;
    fiber->context.uc_link = nullptr;
    const std::uintptr_t self = reinterpret_cast<std::uintptr_t>(fiber);
    makecontext(&fiber->context, reinterpret_cast<void (*)()>(trampoline), 2, unsigned(self >> 32),
                unsigned(self & 0xFFFFFFFFu));
    return fiber;
}

void plat_fiber_switch(PlatFiber *target) {
    PlatFiber *from = t_current;
    if (!target || !from || target == from) return;
    // Must be set before the swap: the lines after swapcontext wait until something switches back,
    // and the target has to find itself as current meanwhile.
    t_current = target;
    t_switch_from = from;
#ifdef PLAT_UNDER_ASAN
    void *fake_stack = nullptr;
    __sanitizer_start_switch_fiber(&fake_stack, target->stack_bottom, target->stack_bytes);
    swapcontext(&from->context, &target->context);
    finish_switch(fake_stack);
#else
    swapcontext(&from->context, &target->context);
#endif
}

void plat_fiber_destroy(PlatFiber *fiber) {
    if (!fiber || fiber == t_current || fiber == t_thread_fiber) return;
    if (fiber->map_base) munmap(fiber->map_base, fiber->map_bytes);
    // A suspended fiber is not unwound, so destructors of objects still on its stack do not run.
    delete fiber;
}
