// The scratch folders of a benchmark process: one under the system's
// temporary folder (and one below any other folder a benchmark needs, a disk
// for one), each made on first use with a name nobody else holds and removed
// with all it holds however the process ends: a return from main, exit(), an
// exception nobody caught, an abort, or a signal that ends it. A forked child
// never removes its parent's.
#pragma once

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

namespace vx_bench_temp {

constexpr int kRoots = 6;

struct Registry {
    char roots[kRoots][4096] = {};
    std::string bases[kRoots];
    pid_t owner = ::getpid();
};

inline Registry &registry() {
    static Registry *r = new Registry;  // outlives every static the removal at exit may follow
    return *r;
}

// Async-signal-safe: a plain rm -rf of each root, waited for.
inline void remove_roots_now() {
    Registry &reg = registry();
    if (::getpid() != reg.owner) return;
    for (char *root : reg.roots) {
        if (!root[0]) continue;
        char rm[] = "/bin/rm", flags[] = "-rf", end[] = "--";
        char *argv[] = {rm, flags, end, root, nullptr};
        const pid_t child = ::_Fork();
        if (child == 0) {
            ::execv(rm, argv);
            ::_exit(127);
        }
        if (child > 0)
            while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
            }
        root[0] = '\0';
    }
}

inline void remove_roots_at_exit() {
    Registry &reg = registry();
    if (::getpid() != reg.owner) return;
    for (char *root : reg.roots) {
        if (!root[0]) continue;
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
        root[0] = '\0';
    }
}

// The signal's default action once the roots are gone (the handler is reset
// on entry, and the raised signal is taken when the handler returns).
inline void remove_roots_on_signal(int number) {
    const int saved = errno;
    remove_roots_now();
    ::raise(number);
    errno = saved;
}

// Handlers only where none is set: a handler of the code under test stays.
inline void install_handlers() {
    std::atexit(remove_roots_at_exit);
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGPIPE}) {
        struct sigaction now {};
        if (::sigaction(number, nullptr, &now) != 0 || (now.sa_flags & SA_SIGINFO) != 0 || now.sa_handler != SIG_DFL)
            continue;
        struct sigaction on_signal {};
        on_signal.sa_handler = remove_roots_on_signal;
        sigemptyset(&on_signal.sa_mask);
        on_signal.sa_flags = SA_RESETHAND;
        ::sigaction(number, &on_signal, nullptr);
    }
}

inline std::mutex &lock() {
    static std::mutex *held = new std::mutex;
    return *held;
}

// The slot of `base`, or the first free one (held under lock()).
inline int slot_of(const std::string &base) {
    Registry &reg = registry();
    static std::once_flag handlers;
    std::call_once(handlers, install_handlers);
    int slot = 0;
    while (slot < kRoots && reg.roots[slot][0] && reg.bases[slot] != base) ++slot;
    if (slot == kRoots) {
        std::fprintf(stderr, "%s: no more than %d scratch folders\n", base.c_str(), kRoots);
        std::exit(1);
    }
    return slot;
}

// The process's scratch folder below `base`, made on first use.
inline std::filesystem::path root(const std::filesystem::path &base) {
    std::lock_guard<std::mutex> guard(lock());
    Registry &reg = registry();
    const int slot = slot_of(base.string());
    if (!reg.roots[slot][0]) {
        std::string pattern = (base / ("vx_" + std::string(program_invocation_short_name) + "_XXXXXX")).string();
        if (pattern.size() >= sizeof reg.roots[slot] || !::mkdtemp(pattern.data())) {
            std::fprintf(stderr, "%s: cannot make a scratch folder: %s\n", pattern.c_str(), std::strerror(errno));
            std::exit(1);
        }
        reg.bases[slot] = base.string();
        std::memcpy(reg.roots[slot], pattern.c_str(), pattern.size() + 1);
    }
    return reg.roots[slot];
}

inline std::filesystem::path empty_folder(const std::filesystem::path &dir) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace vx_bench_temp

// A path in the benchmark's scratch folder (nothing is made at it). The
// temporary folder is the one at first use: a benchmark may point TMPDIR
// elsewhere for the code it measures.
inline std::filesystem::path bench_temp_path(std::string_view name) {
    static const std::filesystem::path base = std::filesystem::temp_directory_path();
    return vx_bench_temp::root(base) / name;
}

// An empty folder in the benchmark's scratch folder (emptied when it holds
// something from an earlier use).
inline std::filesystem::path bench_temp_dir(std::string_view name) {
    return vx_bench_temp::empty_folder(bench_temp_path(name));
}

// The same in a scratch folder below `base`: a disk where a memory file
// system would measure falsely, or a folder the user named.
inline std::filesystem::path bench_temp_dir_below(const std::filesystem::path &base, std::string_view name) {
    return vx_bench_temp::empty_folder(vx_bench_temp::root(base) / name);
}

// A folder the benchmark makes where the code under test looks (beside the
// executable), removed with the scratch folders.
inline void bench_remove_at_end(const std::filesystem::path &folder) {
    std::lock_guard<std::mutex> guard(vx_bench_temp::lock());
    vx_bench_temp::Registry &reg = vx_bench_temp::registry();
    const std::string path = std::filesystem::absolute(folder).string();
    const int slot = vx_bench_temp::slot_of(path);
    if (reg.roots[slot][0] || path.size() >= sizeof reg.roots[slot]) return;
    reg.bases[slot] = path;
    std::memcpy(reg.roots[slot], path.c_str(), path.size() + 1);
}

// Removes the scratch folders now, for a way out that skips the removal at
// exit (_Exit).
inline void bench_temp_remove_all() { vx_bench_temp::remove_roots_at_exit(); }
