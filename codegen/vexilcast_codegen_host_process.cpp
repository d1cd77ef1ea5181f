// Children of the regeneration host: always an argument vector started by
// path, so no character of a path can become shell syntax.
#include <cstdio>

#include <fmt/format.h>

#include "plat_proc.h"
#include "vexilcast_codegen_host.h"

namespace vx_codegen {

namespace {

constexpr std::size_t kMaxRunLine = 8191;
constexpr std::size_t kMaxCaptureLine = 1023;
constexpr std::size_t kMaxCapturedText = 1099;
constexpr int kCaptureGraceMs = 8000;

// The length the arguments would have as one line, spaces between.
std::size_t line_length(const std::vector<std::string> &argv) {
    std::size_t length = argv.empty() ? 0 : argv.size() - 1;
    for (const std::string &arg : argv) length += arg.size();
    return length;
}

bool start_child(const std::vector<std::string> &argv, const std::string &folder,
                 const std::vector<std::string> &environment, bool pipe_stdout, PlatChild *child) {
    PlatSpawnOptions options;
    options.folder = folder.empty() ? nullptr : folder.c_str();
    options.environment = &environment;
    options.pipe_stdout = pipe_stdout;
    options.pipe_stderr = false;
    std::string error;
    if (plat_spawn_piped(argv, options, child, &error)) return true;
    fmt::print(stderr, "vexilcast: {}: cannot start: {}\n", argv.empty() ? std::string() : argv[0], error);
    return false;
}

}  // namespace

int run_cmdline_wait(const std::vector<std::string> &argv, const std::string &folder,
                     const std::vector<std::string> &environment, int *exit_code) {
    if (argv.empty() || line_length(argv) > kMaxRunLine) return 0;
    std::fflush(stdout);
    std::fflush(stderr);
    PlatChild child;
    if (!start_child(argv, folder, environment, false, &child)) return 0;
    const int code = plat_child_wait(&child, -1);
    if (code < 0) return 0;
    if (exit_code) *exit_code = code;
    return 1;
}

int capture_cmd_first_line(const std::vector<std::string> &argv, const std::string &folder,
                           const std::vector<std::string> &environment, std::string *out) {
    out->clear();
    if (argv.empty() || line_length(argv) > kMaxCaptureLine) return 0;
    PlatChild child;
    if (!start_child(argv, folder, environment, true, &child)) return 0;
    // A child that never writes its line must not hold the caller either.
    const long long deadline = plat_monotonic_ms() + kCaptureGraceMs;
    char buffer[512];
    bool line_done = false;
    while (!line_done) {
        const long long left = deadline - plat_monotonic_ms();
        if (left <= 0) break;
        const long got = plat_child_read(&child, buffer, sizeof buffer, static_cast<int>(left));
        if (got <= 0) break;
        for (long i = 0; i < got; ++i) {
            const char c = buffer[i];
            if (c == '\n') {
                line_done = true;
                break;
            }
            if (c != '\r' && out->size() < kMaxCapturedText) out->push_back(c);
        }
    }
    plat_child_close(&child);
    if (plat_child_wait(&child, kCaptureGraceMs) == -2) plat_child_kill(&child);
    return out->empty() ? 0 : 1;
}

}  // namespace vx_codegen
