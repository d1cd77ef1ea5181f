// A scripted regeneration host for the setup jobs: each operation reports
// its progress steps, may wait for the test to release it, then succeeds with
// an output or fails with a sentence. Nothing reaches a network or compiler.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "launcher_model.h"

namespace setup_fake {

struct Script {
    std::vector<std::pair<float, std::string>> progress;
    bool hold = false;  // wait after the progress until released
    int repeat_progress = 0;  // extra progress calls while held (benchmarks)
    int result = 1;
    std::string output;
    std::string error;
    // Written by the worker, read by the test after the job is collected.
    int calls = 0;
    std::string input, zip;
    int mode = -1;
};

struct Host {
    Script generate, rebuild, pgo, toolchain, bios;
    std::atomic<bool> released{false};
    std::atomic<bool> holding{false};
    std::atomic<long> reports{0};
};

inline Host &host() {
    static Host h;
    return h;
}

inline void reset() {
    Host &h = host();
    h.generate = h.rebuild = h.pgo = h.toolchain = h.bios = Script{};
    h.released = false;
    h.holding = false;
    h.reports = 0;
}

inline int32_t run(Script &s, const char *input, char *output, std::size_t output_size, char *error,
                   std::size_t error_size, LodrenLauncherProgressFn progress, void *job) {
    ++s.calls;
    s.input = input ? input : "(null)";
    for (const auto &step : s.progress) progress(job, step.first, step.second.c_str());
    if (s.hold) {
        host().holding = true;
        long n = 0;
        auto next = std::chrono::steady_clock::now();
        while (!host().released) {
            if (s.repeat_progress > 0) {
                progress(job, float(n % 1000) / 1000.0f, "Working on it");
                ++n;
                host().reports = n;
                next += std::chrono::microseconds(1000000 / s.repeat_progress);
                std::this_thread::sleep_until(next);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }
    if (output && output_size) std::snprintf(output, output_size, "%s", s.output.c_str());
    if (!s.result && error && error_size) std::snprintf(error, error_size, "%s", s.error.c_str());
    return s.result;
}

inline int32_t generate(const char *in, char *out, std::size_t os, char *err, std::size_t es,
                        LodrenLauncherProgressFn p, void *job) {
    return run(host().generate, in, out, os, err, es, p, job);
}
inline int32_t rebuild(const char *in, char *out, std::size_t os, char *err, std::size_t es,
                       LodrenLauncherProgressFn p, void *job) {
    return run(host().rebuild, in, out, os, err, es, p, job);
}
inline int32_t pgo(const char *in, char *out, std::size_t os, char *err, std::size_t es, LodrenLauncherProgressFn p,
                   void *job) {
    return run(host().pgo, in, out, os, err, es, p, job);
}
// Modes 1 and 2 "download" by reporting progress only.
inline int32_t ensure_toolchain(int32_t mode, const char *zip, char *err, std::size_t es, LodrenLauncherProgressFn p,
                                void *job) {
    host().toolchain.mode = mode;
    host().toolchain.zip = zip ? zip : "(null)";
    return run(host().toolchain, "", nullptr, 0, err, es, p, job);
}
inline int32_t bios_prepare(const char *bios, char *err, std::size_t es, LodrenLauncherProgressFn p, void *job) {
    return run(host().bios, bios, nullptr, 0, err, es, p, job);
}

// Polls as the frame loop does until the job is collected; the number of
// frames, or -1 when it did not end within five seconds.
inline int poll_until_done(LauncherModel *m, bool *job_gap = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int frames = 0;
    while (m->job_running) {
        if (std::chrono::steady_clock::now() > deadline) return -1;
        launcher_model_poll_prepare_disc(m);
        ++frames;
        if (job_gap && !m->job_running && m->exit_request == 0) *job_gap = true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return frames;
}

inline void wait_holding() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!host().holding && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace setup_fake
