// Child-process helpers of the binding-store tests: a reader that is not the
// file's owner (the tests run as root, who reads everything), and a writer
// killed while it saves.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

namespace bind_store_test {

inline constexpr int kNoOtherUser = 77;

// Runs `body` in a child that has given up root: 0 when it returned true, 1
// when false, kNoOtherUser when the child could not change user.
inline int as_other_user(const std::function<bool()> &body) {
    const pid_t child = ::fork();
    if (child < 0) return 1;
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(kNoOtherUser);
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// A folder anyone may write in, holding a file only its owner may read.
inline void make_unreadable(const std::filesystem::path &file) {
    ::chmod(file.parent_path().c_str(), 0777);
    ::chmod(file.c_str(), 0);
}

// Runs `save_forever` in a child and kills it after `micros`; true when the
// child was still saving then.
inline bool kill_while_saving(const std::function<void()> &save_forever, unsigned micros) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        save_forever();
        ::_exit(0);
    }
    ::usleep(micros);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status);
}

}  // namespace bind_store_test
