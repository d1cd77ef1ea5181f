#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host_frame.h"
#include "host_frame_diag.h"
#include "host_output.h"
#include "host_state.h"
#include "host_time.h"

namespace {

u64 s_counter = 1;

TEST(HostFrameDiagGui, FpsTelemetryWritesTheWindowTitle) {
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    SDL_Window *window = SDL_CreateWindow("Vexil", 320, 240, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    const PsxHostClock clock = {[] { return s_counter; }, [] { return u64(1000); }, [](u64) {}};
    psx_host_set_clock(&clock);
    setenv("PSX_FPS_TELEMETRY", "1", 1);
    host_frame_diag_reset();
    sdl_window = window;
    g_headless = 0;
    s_frame_count = 0;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 61; ++i) {
        ++s_frame_count;
        s_counter += 17;
        host_frame_diag_frame_start();
    }
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string title = SDL_GetWindowTitle(window);
    EXPECT_EQ(title.rfind("Vexil  [Game 59 fps 0.98x] [Present ", 0), 0u) << title;
    EXPECT_NE(err.find("[FPS] game: 58.8 fps"), std::string::npos) << err;
    sdl_window = nullptr;
    SDL_DestroyWindow(window);
    psx_host_set_clock(nullptr);
    host_frame_diag_reset();
    unsetenv("PSX_FPS_TELEMETRY");
    SDL_Quit();
}

}  // namespace
