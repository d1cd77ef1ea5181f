// Runs the built executable as a child process in a folder, with a clean
// environment plus the given variables, and collects its output. With a
// time limit (a generous one by default), a child still running then is
// killed and reported as timed out.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "child_guard.h"

struct ChildResult {
    ChildExit code;  // the exit code as an int, -1 for any other end; printed, how it ended
    bool timed_out = false;
    std::string out;
    std::string err;
};

inline std::string child_read_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A copy of the program inside `dir` (with its assets folder, when asked), so
// that the cards, binds and settings a run writes beside its executable land
// in the test's own folder and never beside the build's program.
inline std::filesystem::path copy_program(const std::filesystem::path &exe, const std::filesystem::path &dir,
                                          bool with_assets = false) {
    namespace fs = std::filesystem;
    fs::create_directories(dir);
    const fs::path copy = dir / exe.filename();
    fs::copy_file(exe, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms::owner_all);
    if (with_assets && fs::is_directory(exe.parent_path() / "assets"))
        fs::copy(exe.parent_path() / "assets", dir / "assets",
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    return copy;
}

// The user a child runs as: the test's own (uid 0 here) or, for a test of
// what an ordinary user may do, another one.
struct ChildUser {
    uid_t uid = 0;
    gid_t gid = 0;
};

// Starts `argv` (the program first) in `cwd` with exactly the variables in
// `env`; standard output goes to `out`, standard error to `err` (the same
// file when they are equal, or when no `err` is given). `in_child`, when
// given, runs in the child just before the program starts (limits, another
// user; only calls a forked child may make); false from it ends the child
// with 126. `user`, when not the test's own, is taken on first. Returns the
// child's process id at once: hold it in a ChildProcess.
inline pid_t start_child(std::vector<std::string> argv_text, std::vector<std::string> env_text,
                         const std::filesystem::path &cwd, const std::filesystem::path &out,
                         std::filesystem::path err = {}, const std::function<bool()> &in_child = {},
                         ChildUser user = {}) {
    if (err.empty()) err = out;
    std::vector<char *> argv;
    for (auto &a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (auto &e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = fork_tied_to_parent();
    if (pid == 0) {
        if (user.uid != 0 && !child_become_user(user.uid, user.gid)) ::_exit(127);
        if (::chdir(cwd.c_str()) != 0) ::_exit(127);
        const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err_fd = err == out ? out_fd : ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out_fd, 1);
        ::dup2(err_fd, 2);
        if (in_child && !in_child()) ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

// The program and its arguments, and the clean environment plus `env`.
struct ChildCommand {
    std::vector<std::string> argv;
    std::vector<std::string> env;
};
inline ChildCommand child_command(const std::filesystem::path &exe, const std::vector<std::string> &args,
                                  const std::vector<std::string> &env, const std::filesystem::path &cwd) {
    ChildCommand command{{exe.string()}, {"PATH=/usr/bin:/bin", "HOME=" + cwd.string()}};
    command.argv.insert(command.argv.end(), args.begin(), args.end());
    command.env.insert(command.env.end(), env.begin(), env.end());
    return command;
}

// Without a time limit of its own, a run still ends after this many seconds.
inline constexpr int kChildRunLimitSeconds = 240;

inline ChildResult run_child(const std::filesystem::path &exe, const std::vector<std::string> &args,
                             const std::vector<std::string> &env, const std::filesystem::path &cwd,
                             int timeout_seconds = 0, ChildUser user = {}) {
    const ChildCommand command = child_command(exe, args, env, cwd);
    const std::filesystem::path out = cwd / "stdout.txt";
    const std::filesystem::path err = cwd / "stderr.txt";
    ChildProcess child(start_child(command.argv, command.env, cwd, out, err, {}, user));
    ChildResult result;
    result.code = child.wait_exit(timeout_seconds > 0 ? timeout_seconds : kChildRunLimitSeconds);
    result.timed_out = result.code.kind == ChildExit::Kind::still_running;
    result.out = child_read_file(out);
    result.err = child_read_file(err);
    return result;
}

// run_child with a time limit of its own: still running after `seconds`, the
// child is killed and reported as timed out.
inline ChildResult run_child_guarded(const std::filesystem::path &exe, const std::vector<std::string> &args,
                                     const std::vector<std::string> &env, const std::filesystem::path &cwd,
                                     double seconds, ChildUser user = {}) {
    return run_child(exe, args, env, cwd, std::max(1, int(std::ceil(seconds))), user);
}

// Waits up to `seconds` for a started child to end, then kills it; its exit
// code, or -1 when it had to be killed or did not exit normally.
inline ChildExit end_child(pid_t pid, int seconds) { return ChildProcess(pid).wait_exit(seconds); }
