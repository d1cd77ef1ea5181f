/*
 * Loads shared libraries from descriptors it has checked and runs child processes without a shell.
 * plat_safe_library_fd hands out a descriptor that plat_dl_open_fd then maps, so the file checked
 * is the file loaded. plat_spawn_piped forks a child and fills a PlatChild; the read, wait,
 * finish, kill and close functions share that struct and mark a spent pid or descriptor with -1.
 * The detached and self starts use posix_spawn and keep no handle, so nothing here waits for those
 * children.
 */
#include "plat_proc.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

extern char **environ;

namespace {

// posix_spawn's argument list: the strings' own storage, ended by a null.
std::vector<char *> argument_pointers(const std::vector<std::string> &argv) {
    std::vector<char *> args;
    args.reserve(argv.size() + 1);
    // The pointers aim into argv's own strings, so argv must stay alive and unchanged until the
    // child has started. The cast only satisfies the exec signature, which takes char * but does
    // not write through it.
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    return args;
}

}  // namespace

void *plat_dl_open(const char *path, std::string *error) {
    // Clears an older message, so the text read after a failure belongs to this dlopen.
    dlerror();
    void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library && error) {
        const char *text = dlerror();
        *error = text ? text : "unknown loader error";
    }
    return library;
}

bool plat_safe_library_fd(const char *path, int *out_fd, std::string *why) {
    if (!path || !*path) {
        *why = "library file missing";
        return false;
    }
    // O_NOFOLLOW makes the open fail with ELOOP when the last part of the path is a link. The
    // checks on the file itself use this descriptor, so renaming or replacing the file afterwards
    // does not change what was checked.
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *why = errno == ELOOP ? "library file is a symbolic link" : "library file missing";
        return false;
    }
    // From here on each refusal must go through this, or the descriptor would leak.
    auto fail = [&](const char *text) {
        close(fd);
        *why = text;
        return false;
    };
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return fail("library file missing");
    if (st.st_uid != geteuid() && st.st_uid != 0) return fail("library file owned by another user");
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return fail("library file writable by group or others");
    std::string folder = path;
    const std::size_t slash = folder.find_last_of('/');
    // "x.so" gives ".", "/x.so" gives "/" and "/a/x.so" gives "/a".
    folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : folder.substr(0, slash));
    struct stat dir{};
    if (stat(folder.c_str(), &dir) != 0 || (dir.st_mode & S_IWOTH)) return fail("library folder writable by others");
    Elf64_Ehdr header{};
    // pread leaves the descriptor's offset at 0 for whoever uses it next. A file shorter than the
    // header gives a short count and is refused before its fields are looked at.
    if (pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_type != ET_DYN)
        return fail("library file is not a shared library");
#if defined(__x86_64__)
    if (header.e_machine != EM_X86_64) return fail("library file is for another machine");
#elif defined(__aarch64__)
    if (header.e_machine != EM_AARCH64) return fail("library file is for another machine");
#endif
    *out_fd = fd;
    return true;
}

void *plat_dl_open_fd(int fd, std::string *error) {
    // The loader knows a library by the name it was opened under, and one
    // opened twice keeps its first name: once that descriptor is closed, the
    // next file opened as the same number would be handed the loaded library
    // instead of its own. So the file is mapped through a number whose name no
    // loaded library holds, found with the number on /dev/null: a name nobody
    // holds then fails to load and leaves nothing behind.
    std::vector<int> held;
    // After the loop, tried tells a load that was attempted, whose error text comes from the
    // loader, from one that never got a descriptor.
    void *library = nullptr;
    bool tried = false;
    for (int tries = 0; tries < 64 && !tried; ++tries) {
        const int probe = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (probe < 0) break;
        const std::string name = "/proc/self/fd/" + std::to_string(probe);
        // RTLD_NOLOAD loads nothing: it returns a handle only if a library is already known by
        // this name. That handle counts as a reference, so it is given back at once.
        if (void *taken = dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
            dlclose(taken);
            // Keeping the number open forces the next open to return a different one; closing it
            // here would offer the same taken name again.
            held.push_back(probe);
            continue;
        }
        // Puts the library's file on the probe's number in one step, so the name just found free
        // now leads to it. The caller's fd stays open and remains the caller's to close.
        if (dup3(fd, probe, O_CLOEXEC) == probe) {
            library = plat_dl_open(name.c_str(), error);
            tried = true;
        }
        // A loaded library stays mapped without its descriptor, so the number can be released
        // whether or not the load worked.
        close(probe);
        if (!tried) break;
    }
    for (const int number : held) close(number);
    if (!tried && error) *error = "no descriptor free for the library";
    return library;
}

bool plat_fd_path(int fd, std::string *out) {
    if (fd < 0) return false;
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    char buffer[4096];
    const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer);
    // readlink adds no terminating zero and cuts silently, so a completely filled buffer may hold
    // a shortened path and counts as unknown.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return false;
    out->assign(buffer, static_cast<std::size_t>(n));
    // A file removed since it was opened reads back with this mark; its name no longer says where it is.
    return out->size() < 10 || out->compare(out->size() - 10, 10, " (deleted)") != 0;
}

void *plat_dl_symbol(void *library, const char *name) { return library ? dlsym(library, name) : nullptr; }

void plat_dl_close(void *library) {
    if (library) dlclose(library);
}

long long plat_monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool plat_spawn_piped(const std::vector<std::string> &argv, PlatChild *child, std::string *error) {
    return plat_spawn_piped(argv, PlatSpawnOptions{}, child, error);
}

bool plat_spawn_piped(const std::vector<std::string> &argv, const PlatSpawnOptions &options, PlatChild *child,
                      std::string *error) {
    // Covers the empty vector below; each later outcome overwrites it with the system's number, or
    // with 0 on success.
    child->start_error = EINVAL;
    if (argv.empty()) {
        if (error) *error = "empty argument vector";
        return false;
    }
    const bool piped = options.pipe_stdout || options.pipe_stderr;
    int fds[2] = {-1, -1};
    // Close-on-exec keeps both ends out of other programs this process starts. The copies dup2
    // makes in the child lack the flag, so they survive the exec as its output and error.
    if (piped && pipe2(fds, O_CLOEXEC) != 0) {
        child->start_error = errno;
        if (error) *error = std::strerror(errno);
        return false;
    }
    // The child reports a failed start through this pipe; exec closes it.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        child->start_error = errno;
        if (error) *error = std::strerror(errno);
        if (piped) {
            close(fds[0]);
            close(fds[1]);
        }
        return false;
    }
    // Everything the child touches is made before fork: between fork and exec
    // only async-signal-safe calls are allowed.
    std::vector<char *> args = argument_pointers(argv);
    std::vector<char *> env;
    if (options.environment) env = argument_pointers(*options.environment);
    char **envp = options.environment ? env.data() : environ;
    const char *folder = options.folder && *options.folder ? options.folder : nullptr;

    const pid_t pid = fork();
    if (pid == 0) {
        int code = 0;
        const int in = open("/dev/null", O_RDONLY);
        // With both streams piped, 1 and 2 share one pipe end, so the parent reads them
        // interleaved in the order written.
        if (in < 0 || dup2(in, 0) < 0 || (options.pipe_stdout && dup2(fds[1], 1) < 0) ||
            (options.pipe_stderr && dup2(fds[1], 2) < 0))
            code = errno;
        // Happens before execve, so a relative argv[0] is looked up from the new folder, not the
        // parent's.
        if (!code && folder && chdir(folder) != 0) code = errno;
        if (!code) {
            setpgid(0, 0);
            // The one-time build must not starve the launcher or the game.
            setpriority(PRIO_PROCESS, 0, 10);
            // No descriptor of the host but the output pipe reaches the child.
            if (report[1] > 3) close_range(3, unsigned(report[1] - 1), 0);
            // The report pipe must outlive both calls, as a failed exec still has to write to it.
            // If it is descriptor 6, the call above closes 3 to 5 and this one closes 7 and up.
            close_range(unsigned(report[1] + 1), ~0u, 0);
            execve(args[0], args.data(), envp);
            code = errno;
        }
        const ssize_t ignored = write(report[1], &code, sizeof code);
        (void)ignored;
        // _exit skips the exit handlers and the flushing of stdio buffers copied from the parent,
        // which would otherwise run or print twice.
        _exit(127);
    }
    // Saved now because the close calls below may change errno.
    const int fork_error = errno;
    // The parent must drop its write ends: while it held one, the output pipe would never reach
    // its end, and the read on the report pipe would wait forever.
    if (piped) close(fds[1]);
    close(report[1]);
    if (pid < 0) {
        if (piped) close(fds[0]);
        close(report[0]);
        child->start_error = fork_error;
        if (error) *error = std::strerror(fork_error);
        return false;
    }
    // The parent sets the group too, so a kill right after the start reaches it.
    setpgid(pid, pid);
    int child_error = 0;
    ssize_t got;
    // Waits until the child has either started its program or failed. A successful exec closes the
    // pipe and gives 0 bytes; a failure gives one whole int, the child's errno.
    while ((got = read(report[0], &child_error, sizeof child_error)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    if (got == static_cast<ssize_t>(sizeof child_error)) {
        int status = 0;
        // The failed child has already written its code and is exiting, so this wait is short and
        // leaves no zombie.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (piped) close(fds[0]);
        child->start_error = child_error;
        if (error) *error = std::strerror(child_error);
        return false;
    }
    child->start_error = 0;
    child->pid = pid;
    child->read_fd = piped ? fds[0] : -1;
    return true;
}

void plat_kill_group(int pid) {
    // The guard matters because of the minus sign: 0 would signal the caller's own group, and -1
    // would turn into process 1.
    if (pid > 0) kill(-pid, SIGKILL);
}

long plat_child_read(PlatChild *child, char *buffer, unsigned long size, int timeout_ms) {
    // A child without a pipe, or one already closed, reads as finished output, so
    // plat_child_finish goes straight on to waiting.
    if (child->read_fd < 0) return 0;
    pollfd p{child->read_fd, POLLIN, 0};
    for (;;) {
        const int r = poll(&p, 1, timeout_ms < 0 ? -1 : timeout_ms);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) return -2;
        break;
    }
    for (;;) {
        // poll also returns when the writers have hung up; read then hands over what is left and
        // after that returns 0.
        const ssize_t n = read(child->read_fd, buffer, size);
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? -1 : static_cast<long>(n);
    }
}

int plat_child_wait(PlatChild *child, int timeout_ms) {
    if (child->pid <= 0) return -1;
    const long long deadline = plat_monotonic_ms() + (timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        int status = 0;
        // Without a limit the call blocks until the child ends and the deadline is not used. With
        // one it only looks, and the loop sleeps 5 ms between looks; a timeout of 0 looks exactly
        // once.
        const pid_t r = waitpid(child->pid, &status, timeout_ms < 0 ? 0 : WNOHANG);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == child->pid) {
            // The system may reuse the number once the child is reaped, so it is forgotten here to
            // keep a later plat_child_kill from hitting a stranger.
            child->pid = -1;
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            // A child killed by SIGKILL, signal 9, returns 137.
            if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
            return -1;
        }
        if (plat_monotonic_ms() >= deadline) return -2;
        const timespec pause{0, 5 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

int plat_child_finish(PlatChild *child, long long limit_ms,
                      const std::function<void(const char *bytes, std::size_t size)> &sink) {
    const long long deadline = plat_monotonic_ms() + limit_ms;
    char chunk[4096];
    bool timed_out = false;
    for (;;) {
        // Worked out anew on each round, so the limit covers the whole run and a child that keeps
        // writing cannot extend it.
        const long long left = deadline - plat_monotonic_ms();
        if (left <= 0) {
            timed_out = true;
            break;
        }
        // The cap keeps the value within an int. A wait that ends at the cap returns -2, and the
        // loop goes round to test the real deadline.
        const long n = plat_child_read(child, chunk, sizeof chunk, static_cast<int>(left > 1000000 ? 1000000 : left));
        if (n == -2) continue;
        if (n <= 0) break;
        if (sink) sink(chunk, static_cast<std::size_t>(n));
    }
    plat_child_close(child);
    if (!timed_out) {
        const long long left = deadline - plat_monotonic_ms();
        // The wait gets only what reading left of the limit. With nothing left it passes 0, which
        // still collects a child that has already ended.
        const int status = plat_child_wait(child, left > 0 ? static_cast<int>(left) : 0);
        if (status != -2) return status;
    }
    plat_child_kill(child);
    return -2;
}

void plat_child_kill(PlatChild *child) {
    if (child->pid <= 0) return;
    // The negative number reaches the whole group, including processes the child started itself;
    // the wait below reaps the child alone.
    kill(-child->pid, SIGKILL);
    int status = 0;
    while (waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
    }
    child->pid = -1;
}

void plat_child_close(PlatChild *child) {
    if (child->read_fd >= 0) close(child->read_fd);
    // Makes a second close harmless, where closing the old number again could hit an unrelated
    // descriptor.
    child->read_fd = -1;
}

std::vector<std::string> plat_self_arguments() {
    std::vector<std::string> out;
    const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, std::size_t(n));
    }
    ::close(fd);
    std::size_t start = 0;
    // Each argument ends in a zero byte. The bytes "a", 0, 0, "b", 0 give "a", "" and "b", so
    // empty arguments keep their place.
    while (start < text.size()) {
        const std::size_t end = text.find('\0', start);
        const std::size_t stop = end == std::string::npos ? text.size() : end;
        out.emplace_back(text, start, stop - start);
        start = stop + 1;
    }
    return out;
}

bool plat_spawn_self(const std::vector<std::string> &argv, int *error) {
    if (argv.empty()) {
        if (error) *error = EINVAL;
        return false;
    }
    std::vector<char *> args = argument_pointers(argv);
    // The path names the running program's own file, so argv[0] is only what the new instance sees
    // as its name and need not be a usable path.
    pid_t pid = -1;
    // glibc's posix_spawn reports a failed exec here rather than in the child.
    const int rc = ::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, args.data(), environ);
    if (rc != 0) {
        if (error) *error = rc;
        return false;
    }
    return true;
}

bool plat_spawn_detached(const std::vector<std::string> &argv, const PlatDetachedOptions &options,
                         std::string *error) {
    if (argv.empty()) {
        if (error) *error = "empty argument vector";
        return false;
    }
    std::vector<char *> args = argument_pointers(argv);
    std::vector<char *> env;
    if (options.environment) env = argument_pointers(*options.environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // File actions run in the order added, so this comes after /dev/null has been moved to 0 and
    // leaves just 0, 1 and 2 open.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (options.folder && *options.folder) posix_spawn_file_actions_addchdir_np(&actions, options.folder);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // In a session of its own the child has no controlling terminal and is outside the parent's
    // process group, so a Ctrl+C in the terminal does not reach it.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), options.environment ? env.data() : environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number directly, so the text is made from rc and not from
    // errno.
    if (rc != 0) {
        if (error) *error = std::strerror(rc);
        return false;
    }
    return true;
}

bool plat_spawn_detached(const std::vector<std::string> &argv, std::string *error) {
    if (argv.empty()) {
        if (error) *error = "empty argument vector";
        return false;
    }
    std::vector<char *> args = argument_pointers(argv);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    // Without file actions the child keeps the parent's descriptors, except those marked
    // close-on-exec.
    const int rc = posix_spawn(&pid, args[0], nullptr, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        if (error) *error = std::strerror(rc);
        return false;
    }
    return true;
}
