// The windowed session under a display: the test ROM run to its end through
// main, and the window and audio stream the host opens.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "child_run.h"
#include "guest_abi.h"
#include "host_output.h"
#include "host_state.h"
#include "psx_sdl_audio.h"

namespace fs = std::filesystem;

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

TEST(SessionWindow, TestRomRunsToItsEndInAWindow) {
#ifndef VX_GUEST_SUITE_END_ROM
    GTEST_SKIP() << "guest toolchain not available";
#else
    const char *display = std::getenv("DISPLAY");
    // An empty DISPLAY is treated like an unset one, and the test is skipped rather than failed.
    if (!display || !*display) GTEST_SKIP() << "no display";
    const fs::path root = fs::temp_directory_path() / ("vx_session_gui_" + std::to_string(::getpid()));
    // This folder is the child's working directory as well as the parent of its program copy,
    // which is why the exit trace is read from here afterwards.
    fs::create_directories(root);
    const ChildResult r = run_child(copy_program(VX_VEXILCAST_EXE, root / "bin"), {"--no-launcher", "--bios", VX_GUEST_SUITE_END_ROM, "--window-title", "Suite"},
                                    {std::string("DISPLAY=") + display, "SDL_AUDIO_DRIVER=dummy"}, root);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_FALSE(has(r.out, "headless")) << r.out;
    EXPECT_TRUE(has(r.out, "vexilcast runtime: execution completed, PC=0x00000000\n")) << r.out;
    const nlohmann::json trace = nlohmann::json::parse(child_read_file(root / "psx_cps_exit_trace.json"));
    EXPECT_EQ(trace["stack"][0]["val"], "0x454E4F44");
    fs::remove_all(root);
#endif
}

TEST(SessionWindow, WindowHasItsSizeAndTitleAndAudioItsFormat) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display";
    ::setenv("SDL_AUDIO_DRIVER", "dummy", 1);
    g_headless = 0;
    g_video_renderer = 0;
    g_video_aspect_num = 4;
    g_video_aspect_den = 3;
    g_video_win_w = 0;
    g_window_title = "VexilCast window test";
    // Here -1 means the set-up succeeded and the session may go on. The globals above have to be
    // filled in first, since they describe the window to open.
    ASSERT_EQ(host_output_setup(nullptr), -1) << SDL_GetError();
    ASSERT_NE(sdl_window, nullptr);
    EXPECT_STREQ(SDL_GetWindowTitle(sdl_window), "VexilCast window test");
    SDL_Rect usable{};
    ASSERT_TRUE(SDL_GetDisplayUsableBounds(SDL_GetPrimaryDisplay(), &usable));
    int want_w = 0;
    int want_h = 0;
    // The expected size comes from the same clamping function, fed the display's usable area and a
    // starting size of zero to match g_video_win_w, so the test does not depend on one screen
    // size.
    clamp_window_aspect(&want_w, &want_h, 4, 3, usable.w, usable.h);
    int w = 0;
    int h = 0;
    SDL_GetWindowSize(sdl_window, &w, &h);
    EXPECT_EQ(w, want_w);
    EXPECT_EQ(h, want_h);
    EXPECT_EQ(g_logical_w, 640);
    EXPECT_NE(sdl_renderer, nullptr);

    ASSERT_NE(psx_sdl_audio_stream(), nullptr);
    SDL_AudioSpec source{};
    SDL_AudioSpec device{};
    ASSERT_TRUE(SDL_GetAudioStreamFormat(psx_sdl_audio_stream(), &source, &device));
    // The source side is what the emulated sound delivers: 44100 stereo frames of two 16-bit
    // samples, or 176400 bytes a second. The device side varies by machine, so its rate is only
    // required to be positive.
    EXPECT_EQ(source.freq, 44100);
    EXPECT_EQ(source.format, SDL_AUDIO_S16LE);
    EXPECT_EQ(source.channels, 2);
    EXPECT_GT(g_audio_host_rate, 0);
    host_audio_close();
    host_output_shutdown();
    // Shutdown must also clear the global pointer, or later code would take a destroyed window for
    // an open one.
    EXPECT_EQ(sdl_window, nullptr);
}

}  // namespace
