// main's start-up and session on the demo in a forked child process that the
// test holds in a ChildProcess guard. A hook registered as a mod's per-frame
// hook runs inside each host frame and ends the session when it returns true;
// the child's own expectations decide its exit code.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "child_guard.h"
#include "host_mod_setters.h"
#include "host_state.h"
#include "scheduler.h"
#include "startup.h"
#include "test_temp_dir.h"

namespace demo_child_session {

namespace fs = std::filesystem;

// Exit codes of the child besides 0 (passed) and 1 (an expectation failed).
inline constexpr int kNeverDone = 98;   // the hook never said it was done
inline constexpr int kEndedEarly = 99;  // the session ended before the hook was done

struct Options {
    std::vector<std::string> args;  // after the demo's ROM, disc and card folder
    std::vector<std::pair<std::string, std::string>> env;
    int max_frames = 900;         // the hook is done by then, or the run fails
    double timeout_seconds = 90;  // wall-clock bound of the whole child
    std::function<void()> before_start;
};

struct SessionRun {
    ChildExit code;  // -1 as an int: killed at the time-out; printed, how it ended
    std::string out, err;
};

inline std::string read_text(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string report(const SessionRun &run) {
    return "exit " + std::to_string(run.code) + "\nstdout:\n" + run.out + "\nstderr:\n" + run.err;
}

// An empty folder of the test's own, removed when the test process ends.
inline fs::path fresh_root(const char *name) {
    const fs::path root = vx_test_process_dir(std::string("vx_demo_child_") + name + "_");
    for (const auto &entry : fs::directory_iterator(root)) fs::remove_all(entry.path());
    return root;
}

// The running program's path inside a session's child (session_program_path.cpp).
inline std::string g_program_path;

namespace detail {

inline std::function<bool(int)> g_hook;
inline int g_frame = 0, g_max_frames = 0;
inline bool g_ending = false, g_hook_done = false, g_failed = false;

inline void frame_hook() {
    if (g_ending) return;
    // The session's own settings file would lie beside the test program,
    // where every other session reads it: the menu's write-back goes to the
    // session's folder instead.
    if (g_frame == 0) g_overlay_settings_path = fs::current_path() / "settings.toml";
    ++g_frame;
    g_hook_done = g_hook && g_hook(g_frame);
    if (g_hook_done || g_frame >= g_max_frames) {
        g_ending = true;
        psx_request_return_to_lobby();
    }
}

struct Failures : testing::EmptyTestEventListener {
    void OnTestPartResult(const testing::TestPartResult &result) override { g_failed |= result.failed(); }
};

}  // namespace detail

// Inside a forked child: standard output and error to root/stdout.txt and
// root/stderr.txt, the demo's environment plus `env`, `before_start`, then
// main's start-up on the demo with `args` after its ROM, disc and card folder.
inline int boot_demo_in_child(const fs::path &root, const std::vector<std::pair<std::string, std::string>> &env,
                              const std::vector<std::string> &args, const std::function<void()> &before_start) {
    if (::chdir(root.c_str()) != 0) return 127;
    const int out = ::open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::setenv("SDL_AUDIO_DRIVER", "dummy", 1);
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_DATA_HOME", root.c_str(), 1);
    ::setenv("PSX_NO_LAUNCHER", "1", 1);
    for (const auto &[name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    g_program_path = (root / "vexilcast").string();
    if (before_start) before_start();
    std::vector<std::string> words = {"vexilcast",   "--no-launcher", "--bios", VX_DEMO_ROM, "--disc", VX_DEMO_DISC,
                                      "--memcard-dir", root.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    return host_startup_main(int(words.size()), argv.data());
}

// The demo's start-up in a child with standard output and error in
// root/stdout.txt and root/stderr.txt.
inline SessionRun run(const fs::path &root, const Options &options, std::function<bool(int frame)> hook) {
    std::fflush(nullptr);
    ChildProcess child = ChildProcess::fork_run([&]() -> int {
        testing::UnitTest::GetInstance()->listeners().Append(new detail::Failures);
        detail::g_hook = std::move(hook);
        detail::g_max_frames = options.max_frames;
        const int rc = boot_demo_in_child(root, options.env, options.args, [&] {
            mod_register_frame_hook(detail::frame_hook);
            if (options.before_start) options.before_start();
        });
        std::fflush(nullptr);
        if (rc != 0) return 100 + rc;
        if (!detail::g_ending) {
            std::fprintf(stderr, "session ended after %d frames\n", detail::g_frame);
            return kEndedEarly;
        }
        if (!detail::g_hook_done) {
            std::fprintf(stderr, "the hook was not done after %d frames\n", detail::g_frame);
            return kNeverDone;
        }
        return detail::g_failed ? 1 : 0;
    });
    SessionRun result;
    result.code = child.wait_exit(options.timeout_seconds);
    result.out = read_text(root / "stdout.txt");
    result.err = read_text(root / "stderr.txt");
    return result;
}

}  // namespace demo_child_session
