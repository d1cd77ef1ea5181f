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
#include "child_guard.h"
#include "other_user_files.h"

namespace bind_store_test {

inline constexpr int kNoOtherUser = 77;

// Runs `body` in a child that has given up root: 0 when it returned true, 1
// when false, kNoOtherUser when the child could not change user.
inline int as_other_user(const std::function<bool()> &body) {
    ChildProcess child = ChildProcess::fork_run([&] {
        if (!child_become_user(kOtherUserId, kOtherGroupId)) return kNoOtherUser;
        return body() ? 0 : 1;
    });
    if (!child.started()) return 1;
    const int code = child.wait_exit(60);
    return code < 0 ? 1 : code;
}

// A folder anyone may reach and write in, holding a file only its owner may read.
inline void make_unreadable(const std::filesystem::path &file) {
    vx_test_open_to_all(file.parent_path());
    ::chmod(file.parent_path().c_str(), 0777);
    ::chmod(file.c_str(), 0);
}

// Runs `save_forever` in a child and kills it after `micros`; true when the
// child was still saving then.
inline bool kill_while_saving(const std::function<void()> &save_forever, unsigned micros) {
    ChildProcess child = ChildProcess::fork_run(save_forever);
    if (!child.started()) return false;
    ::usleep(micros);
    child.signal(SIGKILL);
    int status = 0;
    child.wait_status(60, status);
    return WIFSIGNALED(status);
}

}  // namespace bind_store_test
