// Child processes that never outlive the test that started them: the child
// gets SIGKILL when the test process ends (however it ends), and the guard
// kills and reaps it on every way out of the test, ASSERT returns and
// exceptions included. guarded_system and guarded_output take the place of
// std::system and popen; StrayProcesses ends what a program under test
// should have ended itself.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

// fork() whose child dies with the forking thread. Fork from the test's own
// thread: a child forked by a worker thread would die when that thread ends.
// A parent gone before the child could ask for the signal ends the child too.
inline pid_t fork_tied_to_parent() {
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0 && (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)) ::_exit(127);
    return pid;
}

// In a child forked tied to its parent: takes on another user. A change of
// user clears the parent-death signal, so it is asked for again; false when
// the user could not be changed or the parent is gone meanwhile.
inline bool child_become_user(uid_t uid, gid_t gid) {
    const pid_t parent = ::getppid();
    if (::setgid(gid) != 0 || ::setuid(uid) != 0) return false;
    return ::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && ::getppid() == parent;
}

namespace child_guard_detail {

inline void kill_own_group(int) { ::kill(0, SIGKILL); }

}  // namespace child_guard_detail

// fork() for work that starts programs of its own (a shell and what it runs):
// the returned child is a keeper that leads a process group holding the work
// and everything it starts, and the whole group dies with the forking thread.
// Returns 0 in the work process; the keeper exits as the work did. A guard
// over the keeper kills the whole group.
inline pid_t fork_group_tied_to_parent() {
    const pid_t parent = ::getpid();
    const pid_t keeper = ::fork();
    if (keeper != 0) {
        // Set from both sides, so that a kill right after the start reaches the group.
        if (keeper > 0) ::setpgid(keeper, keeper);
        return keeper;
    }
    ::setpgid(0, 0);
    // SIGKILL cannot be caught: the keeper is told with SIGTERM and ends the group.
    struct sigaction end_group {};
    end_group.sa_handler = child_guard_detail::kill_own_group;
    ::sigaction(SIGTERM, &end_group, nullptr);
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ::sigprocmask(SIG_UNBLOCK, &term, nullptr);
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) ::_exit(127);
    const pid_t self = ::getpid();
    const pid_t work = ::fork();
    if (work == 0) {
        ::signal(SIGTERM, SIG_DFL);
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != self) ::_exit(127);
        return 0;
    }
    if (work < 0) ::_exit(127);
    int status = 0;
    while (::waitpid(work, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
    // Died of a signal: the keeper dies of it too, so the status reads the same.
    ::signal(WTERMSIG(status), SIG_DFL);
    ::kill(self, WTERMSIG(status));
    ::_exit(128 + WTERMSIG(status));
}

// How a child a test waited for ended, in words a failure's log can show:
// the exit status, the signal that ended it, still running when the wait
// gave up (and killed then), or no such child to wait for. Converts to the
// exit code (-1 for every other end), so it stands where an int did;
// printed (gtest prints it on a failed comparison) it says which.
struct ChildExit {
    enum class Kind { not_started, exited, signalled, still_running, not_found };
    Kind kind = Kind::not_started;
    int value = 0;       // the exit status, the signal, or errno of the failed wait
    bool core = false;   // signalled with a core dump
    double seconds = 0;  // how long the wait took
    std::string note;    // what else the caller knows (the reply to a quit request)
    bool refused = false;  // the request that was to end it was not answered as asked

    bool exited() const { return kind == Kind::exited; }
    int code() const { return kind == Kind::exited && !refused ? value : -1; }
    operator int() const { return code(); }

    std::string text() const {
        char waited[32];
        std::snprintf(waited, sizeof waited, "%.1f s", seconds);
        std::string said;
        switch (kind) {
            case Kind::not_started: said = "never started"; break;
            case Kind::exited: said = "exited with status " + std::to_string(value) + " after " + waited; break;
            case Kind::signalled:
                said = "ended by signal " + std::to_string(value) + " (" + ::strsignal(value) + ")" +
                       (core ? ", core dumped" : "") + " after " + waited;
                break;
            case Kind::still_running: said = std::string("still running after ") + waited + ", so killed"; break;
            case Kind::not_found: said = std::string("not found to wait for: ") + std::strerror(value); break;
        }
        return note.empty() ? said : note + "; " + said;
    }
};

inline std::ostream &operator<<(std::ostream &out, const ChildExit &exit) {
    return out << exit.code() << " (" << exit.text() << ")";
}

class ChildProcess {
public:
    ChildProcess() = default;
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;
    ChildProcess(ChildProcess &&other) noexcept
        : pid_(std::exchange(other.pid_, -1)), polite_end_(std::move(other.polite_end_)),
          polite_seconds_(other.polite_seconds_), last_(std::move(other.last_)) {}
    ChildProcess &operator=(ChildProcess &&other) noexcept {
        if (this != &other) {
            end_quietly();
            pid_ = std::exchange(other.pid_, -1);
            polite_end_ = std::move(other.polite_end_);
            polite_seconds_ = other.polite_seconds_;
            last_ = std::move(other.last_);
        }
        return *this;
    }
    // The polite end when one is set, else a kill.
    ~ChildProcess() { end_quietly(); }

    // Starts `body` in a forked child, which exits with its result (or 0).
    template <class Body>
    static ChildProcess fork_run(Body body) {
        const pid_t pid = fork_tied_to_parent();
        if (pid == 0) run_and_exit(body);
        return ChildProcess(pid);
    }

    // fork_run for a body that starts programs of its own: they all end with
    // the child (see fork_group_tied_to_parent).
    template <class Body>
    static ChildProcess fork_group_run(Body body) {
        const pid_t pid = fork_group_tied_to_parent();
        if (pid == 0) run_and_exit(body);
        return ChildProcess(pid);
    }

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }

    // True once the child has ended by itself (or was never started); it
    // stays unreaped, for a wait to read its status.
    bool ended() const {
        if (pid_ <= 0) return true;
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
    }

    // How the child is asked to end (e.g. a quit request to its server): the
    // end and the guard's destructor ask so first, and kill it only when it
    // has not ended `seconds` later.
    void set_polite_end(std::function<void()> request, double seconds = 30) {
        polite_end_ = std::move(request);
        polite_seconds_ = seconds;
    }

    // The polite request (when one is set), then up to its seconds for the
    // child to end, then a kill: how it ended (its exit code as an int, -1
    // when it had to be killed or did not exit normally).
    ChildExit end() {
        if (pid_ <= 0) return ChildExit{ChildExit::Kind::not_found, ECHILD, false, 0, "no child left to end"};
        if (!polite_end_) {
            kill_and_reap();
            return last_;
        }
        const std::function<void()> request = std::exchange(polite_end_, nullptr);
        request();
        return wait_exit(polite_seconds_);
    }

    // Waits up to `seconds` for the child to end by itself; a child still
    // running then is killed. How it ended (as an int its exit code, -1 when
    // it had to be killed or did not exit normally), also kept as last_exit().
    ChildExit wait_exit(double seconds) {
        int status = 0;
        wait_status(seconds, status);
        return last_;
    }

    // wait_exit that also fills the wait status; false when the child did not
    // end by itself (killed: the status is the kill's; not found: 0).
    bool wait_status(double seconds, int &status) {
        status = 0;
        if (pid_ <= 0) return false;
        const auto start = std::chrono::steady_clock::now();
        const auto deadline = start + std::chrono::duration<double>(seconds);
        const auto waited = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
        for (;;) {
            siginfo_t info{};
            const int got = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
            if (got == 0 && info.si_pid == pid_) {
                reap(status);
                last_ = exit_of(status, waited());
                return true;
            }
            if (got < 0 && errno != EINTR) {
                last_ = ChildExit{ChildExit::Kind::not_found, errno, false, waited(), {}};
                pid_ = -1;  // not our child (any more)
                return false;
            }
            if (std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid_, SIGKILL);
        reap(status);
        last_ = ChildExit{ChildExit::Kind::still_running, 0, false, waited(), {}};
        return false;
    }

    // How the last wait or end found the child.
    const ChildExit &last_exit() const { return last_; }

    // Sends `signal` without reaping.
    void signal(int signal_number) const {
        if (pid_ > 0) ::kill(pid_, signal_number);
    }

    void kill_and_reap() {
        if (pid_ <= 0) return;
        const bool running = !ended();
        ::kill(pid_, SIGKILL);
        int status = 0;
        reap(status);
        last_ = running ? ChildExit{ChildExit::Kind::still_running, 0, false, 0, {}} : exit_of(status, 0);
    }

    // Gives the child up unreaped (e.g. to a death test's own wait); its pid.
    pid_t release() {
        polite_end_ = nullptr;
        return std::exchange(pid_, -1);
    }

private:
    template <class Body>
    [[noreturn]] static void run_and_exit(Body &body) {
        if constexpr (std::is_void_v<decltype(body())>) {
            body();
            ::_exit(0);
        } else {
            ::_exit(static_cast<int>(body()));
        }
    }

    static ChildExit exit_of(int status, double seconds) {
        if (WIFSIGNALED(status)) return {ChildExit::Kind::signalled, WTERMSIG(status), WCOREDUMP(status) != 0, seconds, {}};
        return {ChildExit::Kind::exited, WEXITSTATUS(status), false, seconds, {}};
    }

    // Reaps the child, which has ended or been killed. A child leading its
    // own group takes what is left of the group with it; until it is reaped
    // its number cannot name another group. A traced child's stops are
    // passed over.
    void reap(int &status) {
        if (::getpgid(pid_) == pid_) ::kill(-pid_, SIGKILL);
        for (;;) {
            const pid_t got = ::waitpid(pid_, &status, __WALL);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 || WIFEXITED(status) || WIFSIGNALED(status)) break;
        }
        pid_ = -1;
    }

    void end_quietly() noexcept {
        try {
            if (polite_end_) end();
        } catch (...) {
        }
        kill_and_reap();
    }

    pid_t pid_ = -1;
    std::function<void()> polite_end_;
    double polite_seconds_ = 30;
    ChildExit last_;
};

// Processes that a program under test starts and must end itself (a tool's
// own children): killed on every way out of the test, so that a fault in how
// the program ends them leaves none running. A process is killed only while
// its start time is the one seen when it was named, never a later holder of
// its number.
class StrayProcesses {
public:
    StrayProcesses() = default;
    StrayProcesses(const StrayProcesses &) = delete;
    StrayProcesses &operator=(const StrayProcesses &) = delete;
    ~StrayProcesses() {
        for (const auto &[pid, started] : watched_)
            if (started != 0 && start_time(pid) == started) ::kill(pid, SIGKILL);
    }

    void watch(pid_t pid) {
        if (pid > 0) watched_.emplace_back(pid, start_time(pid));
    }

    // The process's start time in clock ticks since boot; 0 when it is gone.
    static unsigned long long start_time(pid_t pid) { return stat_field(pid, 22); }

    // The watched processes that still run: not gone, not a zombie waiting to
    // be reaped, and not a later holder of the number.
    std::vector<pid_t> running() const {
        std::vector<pid_t> left;
        for (const auto &[pid, started] : watched_)
            if (started != 0 && start_time(pid) == started && state(pid) != "Z") left.push_back(pid);
        return left;
    }

    // Every process below `pid` now: its children, theirs, and so on.
    static std::vector<pid_t> descendants(pid_t pid) {
        std::vector<std::pair<pid_t, pid_t>> parents;  // (process, its parent)
        for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
            const pid_t process = pid_t(std::stol(name));
            const unsigned long long parent = stat_field(process, 4);
            if (parent != 0) parents.emplace_back(process, pid_t(parent));
        }
        std::vector<pid_t> found;
        std::vector<pid_t> next = {pid};
        while (!next.empty()) {
            const pid_t at = next.back();
            next.pop_back();
            for (const auto &[process, parent] : parents)
                if (parent == at && std::find(found.begin(), found.end(), process) == found.end()) {
                    found.push_back(process);
                    next.push_back(process);
                }
        }
        return found;
    }

private:
    // Field `at` of /proc/<pid>/stat (numbered as proc(5) does, from 3 after
    // the name) as a number; 0 when the process is gone.
    static unsigned long long stat_field(pid_t pid, int at) {
        const std::string field = stat_text(pid, at);
        return field.empty() ? 0 : std::strtoull(field.c_str(), nullptr, 10);
    }
    static std::string state(pid_t pid) { return stat_text(pid, 3); }
    static std::string stat_text(pid_t pid, int wanted) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos || close + 2 > text.size()) return {};
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        for (int at = 3; at <= wanted && fields >> field; ++at)
            if (at == wanted) return field;
        return {};
    }

    std::vector<std::pair<pid_t, unsigned long long>> watched_;
};

// std::system through the guard: `command` runs in /bin/sh in a process
// group tied to the test, for up to `seconds` (then the group is killed). The
// wait status, as std::system gives it.
inline int guarded_system(const std::string &command, double seconds = 300) {
    ChildProcess shell = ChildProcess::fork_group_run([&] {
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
        return 127;
    });
    if (!shell.started()) return -1;
    int status = 0;
    shell.wait_status(seconds, status);
    return status;
}

// popen(command, "r") through the guard: what `command` writes to its
// standard output, read until it ends or `seconds` pass (then its group is
// killed); its wait status in `status` when given.
inline std::string guarded_output(const std::string &command, int *status = nullptr, double seconds = 300) {
    if (status) *status = -1;
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
    ChildProcess shell = ChildProcess::fork_group_run([&] {
        if (::dup2(pipe_fds[1], 1) < 0) return 127;
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
        return 127;
    });
    ::close(pipe_fds[1]);
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    char buffer[65536];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd ready{pipe_fds[0], POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (polled < 0 && errno == EINTR) continue;
        if (polled < 0) break;
        if (polled == 0) continue;
        const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        out.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipe_fds[0]);
    int wait_status = 0;
    const auto left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    shell.wait_status(left > 0 ? left : 0, wait_status);
    if (status) *status = wait_status;
    return out;
}
