#include "host_frame_diag.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "host_events.h"
#include "host_frame.h"
#include "host_output.h"
#include "host_services.h"
#include "host_state.h"
#include "host_time.h"
#include "runtime_diag.h"

namespace host_frame_diag_test {
namespace {

u64 s_fake_counter = 1;
std::string s_status;

const PsxHostClock kFakeClock = {[] { return s_fake_counter; }, [] { return u64(1000); }, [](u64) {}};

int count_of(const std::string &text, const std::string &what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class HostFrameDiagTest : public testing::Test {
protected:
    const char *vars[5] = {"PSX_RUNTIME_PERF_DIAG", "PSX_RUNTIME_PERF_DIAG_MS", "PSX_BENCH_WINDOW", "PSX_FPS_TELEMETRY",
                           "PSX_FRAME_REPORT_MS"};
    int headless = g_headless;
    void SetUp() override {
        for (const char *v : vars) unsetenv(v);
        host_frame_diag_reset();
        s_frame_count = 0;
    }
    void TearDown() override {
        for (const char *v : vars) unsetenv(v);
        host_frame_diag_reset();
        psx_host_set_clock(nullptr);
        host_services().osd_set_status = nullptr;
        g_headless = headless;
        s_frame_count = 0;
    }
    void run_frames(u64 count, u64 ms_per_frame = 0) {
        for (u64 i = 0; i < count; ++i) {
            ++s_frame_count;
            s_fake_counter += ms_per_frame;
            host_frame_diag_frame_start();
            host_frame_diag_frame_end(false);
        }
    }
};

TEST_F(HostFrameDiagTest, PerfIntervalIsClampedOrRefused) {
    const struct {
        const char *value;
        u32 interval;
        const char *message;
    } cases[] = {
        {"100", 250, ""},
        {"700000", 600000, ""},
        {"1000", 1000, ""},
        {"10m", 5000, "vexilcast: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='10m'\n"},
    };
    for (const auto &c : cases) {
        host_frame_diag_reset();
        setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
        setenv("PSX_RUNTIME_PERF_DIAG_MS", c.value, 1);
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        run_frames(1);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.value;
        EXPECT_EQ(g_runtime_perf.interval_ms, c.interval) << c.value;
        EXPECT_NE(out.find(fmt::format("runtime perf diagnostics enabled: interval={} ms\n", c.interval)),
                  std::string::npos)
            << out;
    }
    host_frame_diag_reset();
    setenv("PSX_RUNTIME_PERF_DIAG", "0", 1);
    testing::internal::CaptureStdout();
    run_frames(3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(g_runtime_perf.enabled, 0);
}

TEST_F(HostFrameDiagTest, BenchWindowPrintsOnceAtItsEnd) {
    setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
    for (const char *bad : {"0:100", "50:50", "100", "a:b", "5:-9"}) {
        host_frame_diag_reset();
        setenv("PSX_BENCH_WINDOW", bad, 1);
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        run_frames(2);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  fmt::format("vexilcast: ignoring invalid PSX_BENCH_WINDOW='{}' (expected start:end, start >= 1, "
                              "end > start)\n",
                              bad));
        EXPECT_EQ(out.find("bench="), std::string::npos) << out;
    }
    host_frame_diag_reset();
    s_frame_count = 0;
    psx_host_set_clock(&kFakeClock);
    setenv("PSX_BENCH_WINDOW", "100:200", 1);
    testing::internal::CaptureStdout();
    run_frames(199, 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("interval=5000 ms, bench=100:200\n"), std::string::npos) << out;
    EXPECT_EQ(count_of(out, "[BENCH]"), 0);
    testing::internal::CaptureStdout();
    run_frames(1, 1);
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("[BENCH] window=100:200 frames=100 wall_ms=100.000 ", 0), 0u) << out;
    testing::internal::CaptureStdout();
    run_frames(100, 1);
    EXPECT_EQ(count_of(testing::internal::GetCapturedStdout(), "[BENCH]"), 0);
}

TEST_F(HostFrameDiagTest, FpsTelemetryWithoutWindowAndHeadless) {
    psx_host_set_clock(&kFakeClock);
    host_services().osd_set_status = [](const char *text) { s_status = text ? text : ""; };
    setenv("PSX_FPS_TELEMETRY", "1", 1);
    for (int headless_run : {0, 1}) {
        host_frame_diag_reset();
        s_status.clear();
        s_frame_count = 0;
        g_headless = headless_run;
        SDL_Window *window = sdl_window;
        sdl_window = nullptr;
        testing::internal::CaptureStderr();
        run_frames(121, 1000 / 60 + 1);  // just over two seconds at about 59 fps
        const std::string err = testing::internal::GetCapturedStderr();
        sdl_window = window;
        EXPECT_EQ(count_of(err, "[FPS] game: "), 2) << err;
        EXPECT_NE(err.find("[FPS] game: 58.8 fps (0.98x) | frames: 60\n"), std::string::npos) << err;
        if (headless_run)
            EXPECT_EQ(s_status, "");
        else
            EXPECT_EQ(s_status, "Game 59 FPS  0.98x");
    }
}

TEST_F(HostFrameDiagTest, StackSampleEvery128Frames) {
    g_stack_prof_seq = 0;
    run_frames(1000);
    EXPECT_EQ(g_stack_prof_seq, 7u);
    EXPECT_EQ(g_stack_prof[6].frame, 896u);
    EXPECT_GT(g_stack_used_max_kb + g_stack_used_now_kb, 0u);
}

}  // namespace
}  // namespace host_frame_diag_test
