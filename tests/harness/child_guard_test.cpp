// The child guard seen from outside: a probe's test starts processes through
// it and leaves early (a failed ASSERT, an exception, SIGKILL); once the
// probe has ended, none of what it started still runs. And the shell helpers
// give what std::system and popen give, within their time limit.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "child_guard.h"
#include "host/child_run.h"
#include "test_temp_dir.h"

namespace child_guard_test {

namespace fs = std::filesystem;

// The "pid start-time" lines a probe wrote.
std::vector<std::pair<pid_t, unsigned long long>> named_processes(const fs::path &file) {
    std::vector<std::pair<pid_t, unsigned long long>> out;
    std::ifstream in(file);
    pid_t pid = 0;
    unsigned long long started = 0;
    while (in >> pid >> started) out.emplace_back(pid, started);
    return out;
}

// Ended: gone, a zombie nobody reaped yet, or a later process under its number.
bool ended(pid_t pid, unsigned long long started) {
    if (StrayProcesses::start_time(pid) != started) return true;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    return close == std::string::npos || (close + 2 < text.size() && text[close + 2] == 'Z');
}

// A process killed outright takes its children with it a moment later.
bool ends_soon(pid_t pid, unsigned long long started) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ended(pid, started)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST(ChildGuard, WhatATestStartedIsGoneOnceItHasEnded) {
    const struct {
        const char *test;
        int code;      // the probe's exit code; -1: killed
        size_t named;  // processes it names
        const char *says;
    } cases[] = {
        {"AssertFailsAfterAForkedChild", 1, 1, "leaves the test here"},
        {"ExceptionAfterAStartedProgram", 1, 1, "leaves the test here"},
        {"AssertFailsAfterAShellAndItsJob", 1, 2, "leaves the test here"},
        {"ShellCommandThatLeavesAJob", 0, 1, "[  PASSED  ] 1 test"},
        {"AssertFailsWithAPoliteEnd", 1, 1, "leaves the test here"},
        {"KilledAfterStartingChildren", -1, 3, "[ RUN      ] Probe.KilledAfterStartingChildren"},
    };
    const fs::path root = vx_test_process_dir("vx_child_guard_");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.test);
        const fs::path dir = root / c.test;
        fs::create_directories(dir);
        const fs::path pids = dir / "pids";
        const ChildResult run = run_child(VX_CHILD_GUARD_PROBE, {std::string("--gtest_filter=Probe.") + c.test},
                                          {"VX_PROBE_PIDS=" + pids.string()}, dir, 120);
        ASSERT_FALSE(run.timed_out) << run.out << run.err;
        EXPECT_EQ(run.code, c.code) << run.out << run.err;
        EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
        const auto named = named_processes(pids);
        ASSERT_EQ(named.size(), c.named) << run.out;
        for (const auto &[pid, started] : named) {
            EXPECT_NE(started, 0u) << pid << " was running when named";
            EXPECT_TRUE(ends_soon(pid, started)) << "process " << pid << " still runs";
        }
    }
    EXPECT_TRUE(fs::exists(root / "AssertFailsWithAPoliteEnd" / "pids.polite")) << "the polite end was asked first";
}

TEST(ChildGuard, ShellHelpersGiveWhatSystemAndPopenGive) {
    int status = guarded_system("exit 3");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
    status = guarded_system("kill -9 $$");
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(guarded_output("printf 'a\\nb'; echo err >&2", &status), "a\nb");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(guarded_output("echo x; exit 5", &status), "x\n");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 5) << status;
    // A command that outlasts its limit is killed with what it started.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(guarded_output("echo part; sleep 600", &status, 1), "part\n");
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(WTERMSIG(guarded_system("sleep 600", 1)), SIGKILL);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(60));
}

// A wait says what ended the child, so a failure's log can tell: its exit
// status, the signal, still running when the wait gave up (then killed), or
// no child of ours to wait for. As an int it is the exit code, -1 for the rest.
TEST(ChildGuard, AWaitSaysWhatEndedTheChild) {
    struct Case {
        const char *name;
        std::function<int()> body;
        double seconds;
        ChildExit::Kind kind;
        int code;
        const char *says;
    };
    const Case cases[] = {
        {"exit", [] { return 3; }, 60, ChildExit::Kind::exited, 3, "exited with status 3 after "},
        {"signal", [] { return ::raise(SIGTERM), 0; }, 60, ChildExit::Kind::signalled, -1, "ended by signal 15 ("},
        {"still running", [] { return ::pause(), 0; }, 0.3, ChildExit::Kind::still_running, -1,
         "still running after 0."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess child = ChildProcess::fork_run(c.body);
        const ChildExit end = child.wait_exit(c.seconds);
        EXPECT_EQ(end.kind, c.kind) << end;
        EXPECT_EQ(int(end), c.code) << end;
        EXPECT_EQ(end.text().rfind(c.says, 0), 0u) << end;
        EXPECT_EQ(child.last_exit().text(), end.text());
        EXPECT_FALSE(child.started()) << "reaped";
    }
    // A child someone else already reaped is no child of ours any more.
    ChildProcess reaped = ChildProcess::fork_run([] { return 0; });
    int status = 0;
    ASSERT_EQ(::waitpid(reaped.pid(), &status, 0), reaped.pid());
    const ChildExit end = reaped.wait_exit(1);
    EXPECT_EQ(end.kind, ChildExit::Kind::not_found) << end;
    EXPECT_EQ(end.text(), std::string("not found to wait for: ") + std::strerror(ECHILD));
    std::ostringstream printed;
    printed << end;
    EXPECT_EQ(printed.str(), "-1 (" + end.text() + ")");
}

}  // namespace child_guard_test
