#include "plat_thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

struct PlatThread {
    std::thread thread;
};

PlatThread *plat_thread_create(void (*entry)(void *arg), void *arg) {
    if (!entry) return nullptr;
    PlatThread *made = new (std::nothrow) PlatThread;
    if (!made) return nullptr;
    try {
        made->thread = std::thread(entry, arg);
    } catch (const std::system_error &) {
        delete made;
        return nullptr;
    }
    return made;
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
    StackRun run{entry, arg};
    pthread_t thread;
    const bool made = pthread_attr_setstacksize(&attr, stack_bytes) == 0 &&
                      pthread_create(&thread, &attr, run_stack_entry, &run) == 0;
    pthread_attr_destroy(&attr);
    if (made) pthread_join(thread, nullptr);
    return made;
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
    errno = 0;
    const int nice_now = getpriority(PRIO_PROCESS, id_t(tid));
    if (nice_now == -1 && errno != 0) return 0;
    return setpriority(PRIO_PROCESS, id_t(tid), nice_now - 1) == 0 ? 1 : 0;
}

namespace {

// Raises the calling thread's nice value by `step`, up to 19.
void raise_nice(int step) {
    const pid_t tid = gettid();
    errno = 0;
    const int nice_now = getpriority(PRIO_PROCESS, id_t(tid));
    if (nice_now == -1 && errno != 0) return;
    if (nice_now < 19) setpriority(PRIO_PROCESS, id_t(tid), nice_now + step > 19 ? 19 : nice_now + step);
}

}  // namespace

void plat_thread_lower_priority() { raise_nice(10); }

void plat_thread_below_normal() { raise_nice(1); }

void plat_thread_set_name(const char *name) {
    if (!name) return;
    char cut[16] = {};
    std::strncpy(cut, name, sizeof cut - 1);
    pthread_setname_np(pthread_self(), cut);
}
