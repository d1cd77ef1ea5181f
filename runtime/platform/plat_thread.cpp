/*
 * Starts, names and prioritises threads, turns a failed start into text, and measures the stack
 * the calling thread has left. plat_thread_create returns a heap handle that must go to either
 * plat_thread_join or plat_thread_detach, once, since both delete it. The priority and name
 * functions act on the calling thread, so a thread calls them for itself.
 */
#include "plat_thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

struct PlatThread {
    std::thread thread;
};

PlatThread *plat_thread_create(void (*entry)(void *arg), void *arg, std::string *reason) {
    if (!entry) return nullptr;
    PlatThread *made = new (std::nothrow) PlatThread;
    if (!made) {
        if (reason) *reason = std::strerror(ENOMEM);
        return nullptr;
    }
    try {
        // std::thread reports a failed start by throwing; it is caught here so that callers see
        // only null and a reason.
        made->thread = std::thread(entry, arg);
    } catch (const std::exception &failure) {
        delete made;
        if (reason) *reason = plat_thread_start_failure(failure);
        return nullptr;
    }
    return made;
}

std::string plat_thread_start_failure(const std::exception &failure) {
    // Tested first because a bad_alloc carries no system error code; it gets the same ENOMEM text
    // as the failed new in plat_thread_create.
    if (dynamic_cast<const std::bad_alloc *>(&failure)) return std::strerror(ENOMEM);
    const auto *system = dynamic_cast<const std::system_error *>(&failure);
    if (!system) return failure.what();
    // The system answers so when the new stack cannot be mapped, too.
    if (system->code().value() == EAGAIN) return system->code().message() + ": no memory for its stack or no thread left";
    return system->code().message();
}

void plat_thread_say_not_started(const char *what, const std::string &reason, const char *consequence) {
    static std::mutex said_lock;
    // Holds the callers' pointers, not copies, so `what` must stay valid for the life of the
    // process, as a string literal does. Once 32 different names are held, further ones are
    // printed each time.
    static const char *said[32];
    static std::size_t said_count = 0;
    {
        std::lock_guard<std::mutex> hold(said_lock);
        for (std::size_t i = 0; i < said_count; ++i)
            if (std::strcmp(said[i], what) == 0) return;
        if (said_count < std::size(said)) said[said_count++] = what;
    }
    std::fprintf(stderr, "vexilcast: %s could not start its thread (%s); %s\n", what, reason.c_str(), consequence);
    std::fflush(stderr);
}

namespace {

struct StackRun {
    void (*entry)(void *);
    void *arg;
};

void *run_stack_entry(void *run) {
    const StackRun *what = static_cast<const StackRun *>(run);
    what->entry(what->arg);
    return nullptr;
}

}  // namespace

bool plat_run_on_stack(std::size_t stack_bytes, void (*entry)(void *arg), void *arg) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    // Lives on this function's stack while the new thread reads it, which works because the join
    // below comes before the return.
    StackRun run{entry, arg};
    pthread_t thread;
    // A size below the system's minimum is refused here; entry then never runs and the result is
    // false.
    const bool made = pthread_attr_setstacksize(&attr, stack_bytes) == 0 &&
                      pthread_create(&thread, &attr, run_stack_entry, &run) == 0;
    pthread_attr_destroy(&attr);
    if (made) pthread_join(thread, nullptr);
    return made;
}

namespace {

// Start of the mapping that holds `address`, from the process's own map.
std::uintptr_t mapping_start(std::uintptr_t address) {
    std::FILE *maps = std::fopen("/proc/self/maps", "r");
    if (!maps) return 0;
    std::uintptr_t found = 0;
    unsigned long long low = 0, high = 0;
    char line[512];
    while (!found && std::fgets(line, sizeof line, maps)) {
        if (std::sscanf(line, "%llx-%llx", &low, &high) == 2 && address >= low && address < high)
            found = std::uintptr_t(low);
    }
    std::fclose(maps);
    return found;
}

// Address space the process may still map, or SIZE_MAX without a limit.
std::size_t address_space_left() {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
    std::FILE *statm = std::fopen("/proc/self/statm", "r");
    unsigned long long pages = 0;
    const bool read = statm && std::fscanf(statm, "%llu", &pages) == 1;
    if (statm) std::fclose(statm);
    // An unknown usage counts as nothing left, so plat_stack_room reports too little rather than
    // too much.
    if (!read) return 0;
    const unsigned long long used = pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE));
    return used < limit.rlim_cur ? std::size_t(limit.rlim_cur - used) : 0;
}

}  // namespace

std::size_t plat_stack_room() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
    void *low = nullptr;
    std::size_t size = 0, guard = 0;
    const bool known = pthread_attr_getstack(&attr, &low, &size) == 0 && low;
    if (pthread_attr_getguardsize(&attr, &guard) != 0) guard = 0;
    pthread_attr_destroy(&attr);
    if (!known) return 0;
    const volatile char here = 0;
    // The address of a local stands for the current depth. The stack grows downwards, so the room
    // is the distance from here to the lowest usable address above the guard.
    const auto at = reinterpret_cast<std::uintptr_t>(&here);
    const std::uintptr_t bottom = reinterpret_cast<std::uintptr_t>(low) + guard;
    if (at <= bottom) return 0;
    const std::size_t room = at - bottom;
    // The first thread's stack is mapped as it grows, and growing needs
    // address space the system may no longer give.
    const std::uintptr_t mapped_from = mapping_start(at);
    if (!mapped_from) return 0;
    // A mapping that starts at or below the bottom already covers all the room.
    const std::size_t mapped = mapped_from <= bottom ? room : at - mapped_from;
    if (mapped >= room) return room;
    // With 8192 KB of room, 132 KB of it mapped and 1024 KB of address space left, the result is
    // 1156 KB.
    return mapped + std::min(room - mapped, address_space_left());
}

void plat_thread_join(PlatThread *thread) {
    if (!thread) return;
    if (thread->thread.joinable()) thread->thread.join();
    delete thread;
}

void plat_thread_detach(PlatThread *thread) {
    if (!thread) return;
    if (thread->thread.joinable()) thread->thread.detach();
    delete thread;
}

int plat_thread_raise_priority() {
    // A thread's nice value is its own on Linux; lower is more urgent.
    const pid_t tid = gettid();
    // -1 is also a valid nice value, so only errno, cleared beforehand, tells it from a failure.
    errno = 0;
    const int nice_now = getpriority(PRIO_PROCESS, id_t(tid));
    if (nice_now == -1 && errno != 0) return 0;
    // Lowering a nice value normally needs a privilege or a raised limit; without it the priority
    // stays as it was and the result is 0.
    return setpriority(PRIO_PROCESS, id_t(tid), nice_now - 1) == 0 ? 1 : 0;
}

namespace {

// Raises the calling thread's nice value by `step`, up to 19.
void raise_nice(int step) {
    const pid_t tid = gettid();
    errno = 0;
    const int nice_now = getpriority(PRIO_PROCESS, id_t(tid));
    if (nice_now == -1 && errno != 0) return;
    // Nice 15 with a step of 10 stops at 19, the weakest value.
    if (nice_now < 19) setpriority(PRIO_PROCESS, id_t(tid), nice_now + step > 19 ? 19 : nice_now + step);
}

}  // namespace

void plat_thread_lower_priority() { raise_nice(10); }

void plat_thread_below_normal() { raise_nice(1); }

void plat_thread_set_name(const char *name) {
    if (!name) return;
    // Linux refuses names over 15 bytes plus the zero, so a longer one is cut:
    // "audio-mixer-worker" becomes "audio-mixer-wor". The zeroed array keeps the last byte as
    // terminator.
    char cut[16] = {};
    std::strncpy(cut, name, sizeof cut - 1);
    pthread_setname_np(pthread_self(), cut);
}
