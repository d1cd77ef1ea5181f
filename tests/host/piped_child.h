// The program as a child for tests of writes that fail: its output goes
// through a pipe into the test's own file, so a file-size limit put on the
// child (standing for a full disk) never stops its log. SIGXFSZ is ignored,
// so a write past the limit fails with "File too large" as on a full disk
// it fails with "No space left on device". The child may take on another
// user, for a folder it is not allowed to write.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "child_guard.h"
#include "child_run.h"

struct PipedChildStart {
    std::vector<std::string> argv;  // the program first
    std::vector<std::string> env;
    std::filesystem::path cwd;
    std::filesystem::path log;     // where the output is kept
    bool other_user = false;       // run as nobody (65534)
    long long file_size_limit = -1;  // bytes; -1 none
};

class PipedChild {
public:
    PipedChild() = default;
    PipedChild(const PipedChild &) = delete;
    PipedChild &operator=(const PipedChild &) = delete;
    ~PipedChild() { stop(); }

    bool start(const PipedChildStart &how) {
        log_ = how.log;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        std::vector<std::string> argv_text = how.argv, env_text = how.env;
        std::vector<char *> argv, envp;
        for (auto &a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto &e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        const pid_t pid = fork_tied_to_parent();
        if (pid == 0) {
            ::dup2(fds[1], 1);
            ::dup2(fds[1], 2);
            ::signal(SIGXFSZ, SIG_IGN);
            if (how.file_size_limit >= 0) {
                const rlimit limit{rlim_t(how.file_size_limit), RLIM_INFINITY};
                if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
            }
            if (how.other_user && !child_become_user(65534, 65534)) ::_exit(125);
            if (::chdir(how.cwd.c_str()) != 0) ::_exit(127);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        if (pid < 0) {
            ::close(fds[0]);
            return false;
        }
        child_ = ChildProcess(pid);
        reader_ = std::thread([fd = fds[0], path = log_] {
            std::ofstream out(path, std::ios::binary);
            char buffer[4096];
            for (;;) {
                const ssize_t got = ::read(fd, buffer, sizeof buffer);
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) break;
                out.write(buffer, got);
                out.flush();
            }
            ::close(fd);
        });
        return true;
    }

    // The limit on the size of any file the child writes, changed while it runs.
    bool set_file_size_limit(long long bytes) {
        const rlimit limit{bytes < 0 ? RLIM_INFINITY : rlim_t(bytes), RLIM_INFINITY};
        return child_.started() && ::prlimit(child_.pid(), RLIMIT_FSIZE, &limit, nullptr) == 0;
    }

    ChildProcess &process() { return child_; }
    std::string output() const { return child_read_file(log_); }

    // Waits for the child to end (killing it after `seconds`) and for the
    // last of its output; its wait status, or -1 when it had to be killed.
    int finish(double seconds, int *status) {
        *status = 0;
        const bool ended = child_.wait_status(seconds, *status);
        if (reader_.joinable()) reader_.join();
        return ended ? 0 : -1;
    }

private:
    void stop() {
        child_.end();
        if (reader_.joinable()) reader_.join();
    }

    ChildProcess child_;
    std::thread reader_;
    std::filesystem::path log_;
};
