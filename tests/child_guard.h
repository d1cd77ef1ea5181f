// Child processes that never outlive the test that started them: the child
// gets SIGKILL when the test process ends (however it ends), and the guard
// kills and reaps it on every way out of the test, ASSERT returns and
// exceptions included.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <type_traits>
#include <utility>

// fork() whose child dies with the forking thread. Fork from the test's own
// thread: a child forked by a worker thread would die when that thread ends.
// A parent gone before the child could ask for the signal ends the child too.
inline pid_t fork_tied_to_parent() {
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0 && (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)) ::_exit(127);
    return pid;
}

class ChildProcess {
public:
    ChildProcess() = default;
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;
    ChildProcess(ChildProcess &&other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
    ChildProcess &operator=(ChildProcess &&other) noexcept {
        if (this != &other) {
            kill_and_reap();
            pid_ = std::exchange(other.pid_, -1);
        }
        return *this;
    }
    ~ChildProcess() { kill_and_reap(); }

    // Starts `body` in a forked child, which exits with its result (or 0).
    template <class Body>
    static ChildProcess fork_run(Body body) {
        const pid_t pid = fork_tied_to_parent();
        if (pid == 0) {
            if constexpr (std::is_void_v<decltype(body())>) {
                body();
                ::_exit(0);
            } else {
                ::_exit(static_cast<int>(body()));
            }
        }
        return ChildProcess(pid);
    }

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }

    // Waits up to `seconds` for the child to end by itself and fills its wait
    // status; a child still running then is killed. False when it had to be
    // killed (the status is then the kill's).
    bool wait_status(double seconds, int &status) {
        status = 0;
        if (pid_ <= 0) return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            const pid_t got = ::waitpid(pid_, &status, WNOHANG);
            if (got == pid_ || (got < 0 && errno != EINTR)) {
                pid_ = -1;
                return got > 0;
            }
            if (std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return false;
    }

    // The child's exit code after waiting up to `seconds`, or -1 when it had
    // to be killed or did not exit normally.
    int wait_exit(double seconds) {
        int status = 0;
        if (!wait_status(seconds, status)) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Sends `signal` without reaping.
    void signal(int signal_number) const {
        if (pid_ > 0) ::kill(pid_, signal_number);
    }

    void kill_and_reap() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};
