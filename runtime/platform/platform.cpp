/*
 * Time is kept in nanoseconds of the monotonic clock, and the millisecond reading is derived from
 * it by division. Sleeps funnel into one microsecond routine that goes on after a signal.
 * Thread-local slots are pthread keys carried as int, so a negative number can stand for no slot
 * and the other slot calls turn it away. The executable's folder is cut from the path read at
 * /proc/self/exe.
 */
#include "platform.h"

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

std::uint64_t plat_perf_counter() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::uint64_t(ts.tv_sec) * 1000000000ull + std::uint64_t(ts.tv_nsec);
}

std::uint64_t plat_perf_frequency() { return 1000000000ull; }

std::uint64_t plat_mono_ms() { return plat_perf_counter() / 1000000ull; }

void plat_sleep_us(std::uint64_t micros) {
    // 1500000 microseconds become 1 s and 500000000 ns; the remainder keeps the nanosecond field
    // below one second, as clock_nanosleep requires.
    timespec req{time_t(micros / 1000000ull), long((micros % 1000000ull) * 1000ull)};
    timespec rem;
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &req, &rem) == EINTR) req = rem;
}

void plat_sleep_ms(std::uint64_t millis) { plat_sleep_us(millis * 1000ull); }

static_assert(sizeof(pthread_key_t) <= sizeof(int));

int plat_tls_alloc() {
    pthread_key_t key;
    // No destructor is given, so a value still set when its thread ends is not freed here.
    if (pthread_key_create(&key, nullptr) != 0) return -1;
    return int(key);
}

void plat_tls_free(int slot) {
    if (slot >= 0) pthread_key_delete(pthread_key_t(slot));
}

void *plat_tls_get(int slot) { return slot >= 0 ? pthread_getspecific(pthread_key_t(slot)) : nullptr; }

int plat_tls_set(int slot, void *value) {
    return slot >= 0 && pthread_setspecific(pthread_key_t(slot), value) == 0 ? 1 : 0;
}

std::string plat_exe_path() {
    char buf[PATH_MAX];
    // A link that fills the buffer may go on beyond it: no path rather than part of one.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    if (n <= 0 || size_t(n) >= sizeof buf) return {};
    return std::string(buf, size_t(n));
}

std::string plat_exe_dir() {
    std::string path = plat_exe_path();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    // For "/game" the cut would leave an empty string, which means not found, so the root is
    // returned by name.
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}
