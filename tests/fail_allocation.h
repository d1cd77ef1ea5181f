// A seam for tests of what a run does when memory runs out: operator new is
// replaced so that, while armed, one chosen allocation of the calling thread
// fails. Include it in one source file of a program of its own: every
// allocation of that program goes through it.
#pragma once

#include <cstdlib>
#include <new>

namespace fail_allocation {

// Allocations left before the one that fails; below 0 none fails.
inline thread_local long t_after = -1;

// Runs `work` with the allocation after `allocations` others failing; false
// when it made no more than `allocations` allocations, so that none failed.
template <class Work>
bool failing(long allocations, Work work) {
    t_after = allocations;
    work();
    const bool failed = t_after < 0;
    t_after = -1;
    return failed;
}

}  // namespace fail_allocation

void *operator new(std::size_t size) {
    if (fail_allocation::t_after >= 0 && fail_allocation::t_after-- == 0) throw std::bad_alloc();
    if (void *p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
