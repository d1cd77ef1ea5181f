// Runs the built executable as a child process in a folder, with a clean
// environment plus the given variables, and collects its output.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

struct ChildResult {
    int code = -1;
    std::string out;
    std::string err;
};

inline std::string child_read_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline ChildResult run_child(const std::filesystem::path &exe, const std::vector<std::string> &args,
                             const std::vector<std::string> &env, const std::filesystem::path &cwd) {
    std::vector<std::string> argv_text = {exe.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = {"PATH=/usr/bin:/bin", "HOME=" + cwd.string()};
    env_text.insert(env_text.end(), env.begin(), env.end());
    std::vector<char *> envp;
    for (auto &e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::filesystem::path out = cwd / "stdout.txt";
    const std::filesystem::path err = cwd / "stderr.txt";
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(cwd.c_str()) != 0) ::_exit(127);
        const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out_fd, 1);
        ::dup2(err_fd, 2);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ChildResult result;
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = child_read_file(out);
    result.err = child_read_file(err);
    return result;
}

// Starts args[0] with args in `cwd` and exactly `env`, standard output and
// error both into `out`, and returns at once with its process id.
inline pid_t start_child(std::vector<std::string> args, std::vector<std::string> env, const std::filesystem::path &cwd,
                         const std::filesystem::path &out) {
    std::vector<char *> argv, envp;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(cwd.c_str()) != 0) ::_exit(127);
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

// Waits up to `seconds` for a started child to end, then kills it; its exit
// code, or -1 when it had to be killed or did not exit normally.
inline int end_child(pid_t pid, int seconds) {
    int status = 0;
    for (int i = 0; i < seconds * 10; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}
