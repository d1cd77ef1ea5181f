// The program as a child for tests of writes that fail: its output goes
// through a pipe into the test's own file, so a file-size limit put on the
// child (standing for a full disk) never stops its log. SIGXFSZ is ignored,
// so a write past the limit fails with "File too large" as on a full disk
// it fails with "No space left on device"; or, for a run that must die in
// the middle of a write, left to end the child there. The child may take on
// another user, for a folder it is not allowed to write.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "child_guard.h"
#include "child_run.h"
#include "debug_test_client.h"
#include "other_user_files.h"

struct PipedChildStart {
    std::vector<std::string> argv;  // the program first
    std::vector<std::string> env;
    std::filesystem::path cwd;
    std::filesystem::path log;       // where the output is kept
    bool other_user = false;         // run as nobody (kOtherUserId)
    long long file_size_limit = -1;  // bytes; -1 none
    bool killed_past_limit = false;  // a write past the limit ends the child (SIGXFSZ), leaving no core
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
            if (how.killed_past_limit) {
                const rlimit no_core{0, 0};
                ::setrlimit(RLIMIT_CORE, &no_core);
                ::signal(SIGXFSZ, SIG_DFL);
            } else {
                ::signal(SIGXFSZ, SIG_IGN);
            }
            if (how.file_size_limit >= 0) {
                const rlimit limit{rlim_t(how.file_size_limit), RLIM_INFINITY};
                if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
            }
            if (how.other_user && !child_become_user(kOtherUserId, kOtherGroupId)) ::_exit(125);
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
    // last of its output: how it ended.
    ChildExit finish(double seconds) {
        const ChildExit end = child_.wait_exit(seconds);
        if (reader_.joinable()) reader_.join();
        return end;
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

#if defined(VX_DEMO_ROM) && defined(VX_DEMO_DISC) && defined(VX_DEMO_GAME)

namespace piped_demo {

namespace fs = std::filesystem;

inline bool wait_until(const std::function<bool()> &done, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

inline std::size_t count_of(const std::string &text, const std::string &needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// One run of the demo with its cards in <root>/cards and the debug server,
// headless unless `mode` says otherwise. A run as another user reads copies
// of the demo's files in <root>/demo, and every user may enter <root>.
class DemoRun {
public:
    // `extra` options come last (a second --memcard-dir replaces <root>/cards).
    DemoRun(const fs::path &exe, const fs::path &root, const std::string &name, bool other_user = false,
            long long file_size_limit = -1, const std::string &mode = "--headless", bool killed_past_limit = false,
            const std::vector<std::string> &extra = {})
        : port_(debug_free_port()) {
        OtherUserDemo demo{VX_DEMO_ROM, VX_DEMO_DISC, VX_DEMO_GAME};
        if (other_user) {
            demo = other_user_demo_copies(root / "demo", VX_DEMO_ROM, VX_DEMO_DISC, VX_DEMO_GAME);
            vx_test_open_to_all(exe.parent_path());
            fs::permissions(exe, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
        }
        PipedChildStart how;
        how.argv = {exe.string(),         "--bios",
                    demo.rom.string(),    "--disc",
                    demo.disc.string(),   "--game",
                    demo.game.string(),   mode,
                    "--memcard-dir",      (root / "cards").string(),
                    "--debug-port",       std::to_string(port_)};
        how.argv.insert(how.argv.end(), extra.begin(), extra.end());
        how.env = {"PATH=/usr/bin:/bin", "HOME=" + (root / "home").string(), "SDL_AUDIO_DRIVER=dummy",
                   "PSX_DEBUG_SERVER=1"};
        if (const char *display = std::getenv("DISPLAY"); mode != "--headless" && display)
            how.env.push_back(std::string("DISPLAY=") + display);
        else
            how.env.push_back("SDL_VIDEO_DRIVER=dummy");
        how.cwd = root;
        how.log = root / (name + ".log");
        how.other_user = other_user;
        how.file_size_limit = file_size_limit;
        how.killed_past_limit = killed_past_limit;
        started_ = child_.start(how);
        debug_quit_on_end(child_.process(), port_);
    }

    bool started() const { return started_; }
    int port() const { return port_; }
    pid_t pid() { return child_.process().pid(); }
    PipedChild &child() { return child_; }
    std::string output() const { return child_.output(); }
    bool has(const std::string &text) const { return output().find(text) != std::string::npos; }
    // The demo's frame word; -1 without an answer.
    long long frame() const {
        const std::string reply =
            debug_exchange(port_, "{\"cmd\":\"mem_words\",\"addr\":\"0x801FF010\",\"count\":1}\n");
        const std::size_t at = reply.find("\"words\":[\"");
        return at == std::string::npos ? -1 : std::stoll(reply.substr(at + 10, 10), nullptr, 16);
    }
    // A program that ended is not waited for.
    bool running(long long past_frame, int seconds = 90) {
        wait_until([&] { return frame() > past_frame || child_.process().ended(); }, seconds);
        return frame() > past_frame;
    }
    // The tool's quit, which ends the run as closing the window does: its
    // exit code, printed with how the run ended and the reply to the quit.
    ChildExit quit(double seconds = 60) {
        const std::string reply = debug_exchange(port_, "{\"cmd\":\"quit\",\"id\":99}\n");
        ChildExit end = child_.finish(seconds);
        if (!end.exited() || end.value != 0) end.note = "the quit request got \"" + reply.substr(0, reply.find_last_not_of('\n') + 1) + "\"";
        return end;
    }

private:
    int port_;
    bool started_ = false;
    PipedChild child_;
};

}  // namespace piped_demo

#endif
