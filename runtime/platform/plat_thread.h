// Threads that wait on each other: creation and joining, the lock and the
// condition variable they wait with, the processor's spin-wait hint and a
// raised priority for threads that must not be starved.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <string>

// Taken exclusively; never held across a callback.
using PlatLock = std::mutex;
using PlatCondVar = std::condition_variable;

struct PlatThread;

// A running thread that starts at entry(arg); null when none could be made,
// with the system's reason in *reason when asked.
PlatThread *plat_thread_create(void (*entry)(void *arg), void *arg, std::string *reason = nullptr);
// The system's words for a thread that did not start (what std::thread threw),
// saying when it was memory that could not be had.
std::string plat_thread_start_failure(const std::exception &failure);
// Says on standard error, once for each `what` in the run, that its thread
// could not start, why, and how the run goes on: "vexilcast: <what> could not
// start its thread (<reason>); <consequence>".
void plat_thread_say_not_started(const char *what, const std::string &reason, const char *consequence);
// Runs entry(arg) on a thread of its own with a stack of `stack_bytes` and
// waits for it to end: for work whose recursion a caller's stack may not hold.
// False (entry not run) when no such thread could be made.
bool plat_run_on_stack(std::size_t stack_bytes, void (*entry)(void *arg), void *arg);
// Bytes the calling thread's stack can still take below the caller's frame:
// what is mapped for it, and what it may grow by within the system's limits
// (stack size and address space); 0 when it cannot be told.
std::size_t plat_stack_room();
// Waits for the thread to end and frees it; nothing for null.
void plat_thread_join(PlatThread *thread);
// Lets the thread run on by itself and frees its handle; nothing for null.
void plat_thread_detach(PlatThread *thread);

// One step above normal for the calling thread: 1 when the system allowed it,
// 0 when it refused (an ordinary user may not raise its threads).
int plat_thread_raise_priority();
// Background writers: nice raised for the calling thread (best effort).
void plat_thread_lower_priority();
// One step below normal (nice +1) for the calling thread; ignored if refused.
void plat_thread_below_normal();
// Names the calling thread; the system keeps the first 15 bytes.
void plat_thread_set_name(const char *name);

// Tells the processor this is a spin-wait loop.
inline void plat_cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}
