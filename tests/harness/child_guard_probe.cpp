// Tests that leave early after starting processes through the child guard:
// a failed ASSERT, an exception, a process killed outright. Run one at a time
// by the guard's own test, which then looks from outside for what they
// started. Each names its processes in the file VX_PROBE_PIDS gives, one
// "pid start-time" line each.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "child_guard.h"

namespace child_guard_probe {

void name_process(pid_t pid) {
    std::ofstream(std::getenv("VX_PROBE_PIDS"), std::ios::app) << pid << ' ' << StrayProcesses::start_time(pid) << '\n';
}

// The pid a shell wrote to `file`, once it is there.
pid_t pid_written_to(const std::string &file) {
    for (int tries = 0; tries < 3000; ++tries) {
        std::ifstream in(file);
        pid_t pid = 0;
        if (in >> pid && pid > 0) return pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

std::string scratch(const char *name) { return std::string(std::getenv("VX_PROBE_PIDS")) + "." + name; }

ChildProcess sleeping_child() {
    ChildProcess child = ChildProcess::fork_run([] {
        for (;;) ::pause();
    });
    name_process(child.pid());
    return child;
}

// A shell whose group holds a sleeping job besides the shell itself.
ChildProcess sleeping_shell_group() {
    const std::string job = scratch("job");
    ChildProcess shell = ChildProcess::fork_group_run([&] {
        const std::string line = "sleep 600 & echo $! > '" + job + "'; sleep 600";
        ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char *>(nullptr));
        return 127;
    });
    name_process(shell.pid());
    name_process(pid_written_to(job));
    return shell;
}

TEST(Probe, AssertFailsAfterAForkedChild) {
    ChildProcess child = sleeping_child();
    ASSERT_TRUE(false) << "leaves the test here";
}

TEST(Probe, ExceptionAfterAStartedProgram) {
    ChildProcess child(fork_tied_to_parent());
    if (child.pid() == 0) {
        ::execl("/bin/sleep", "sleep", "600", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    name_process(child.pid());
    throw std::runtime_error("leaves the test here");
}

TEST(Probe, AssertFailsAfterAShellAndItsJob) {
    ChildProcess shell = sleeping_shell_group();
    ASSERT_TRUE(false) << "leaves the test here";
}

// std::system would leave the job running; the guarded form ends it with the
// command. The shell names the job itself (its start time is field 22).
TEST(Probe, ShellCommandThatLeavesAJob) {
    EXPECT_EQ(guarded_system("sleep 600 >/dev/null 2>&1 & echo $! $(cut -d' ' -f22 /proc/$!/stat) >> \"$VX_PROBE_PIDS\""),
              0);
}

// The polite end runs on the way out: the child ends itself on SIGTERM,
// leaving the file "<pids>.polite" behind.
char g_polite_mark[4096];

TEST(Probe, AssertFailsWithAPoliteEnd) {
    std::snprintf(g_polite_mark, sizeof g_polite_mark, "%s", scratch("polite").c_str());
    const std::string ready = scratch("ready");
    ChildProcess child = ChildProcess::fork_run([&] {
        ::signal(SIGTERM, [](int) {
            ::close(::open(g_polite_mark, O_WRONLY | O_CREAT, 0644));
            ::_exit(0);
        });
        std::ofstream(ready) << ::getpid() << '\n';
        for (;;) ::pause();
    });
    ASSERT_EQ(pid_written_to(ready), child.pid()) << "the child is ready for SIGTERM";
    name_process(child.pid());
    const pid_t pid = child.pid();
    child.set_polite_end([pid] { ::kill(pid, SIGTERM); }, 30);
    ASSERT_TRUE(false) << "leaves the test here";
}

// Killed outright: no destructor runs, the children go with the process.
TEST(Probe, KilledAfterStartingChildren) {
    ChildProcess child = sleeping_child();
    ChildProcess shell = sleeping_shell_group();
    ::raise(SIGKILL);
}

}  // namespace child_guard_probe
