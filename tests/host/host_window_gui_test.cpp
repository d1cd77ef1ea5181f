// The game window's modes, the display height and the adaptive aspect on a
// real X display (Xvfb: one 1280x720 screen, one display mode).
#include "host_window.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host_aspect.h"
#include "host_events.h"
#include "host_keymap.h"
#include "host_output.h"
#include "host_services.h"
#include "host_state.h"
#include "host_video.h"

namespace {

// Gives each test a fresh 640x480 resizable window at (100, 60), the same numbers expect_windowed
// looks for afterwards. SDL's video part is started once for the whole suite, while
// s_window_fullscreen and sdl_window are globals that every test must hand on cleared.
class HostWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError(); }
    static void TearDownTestSuite() { SDL_Quit(); }
    void SetUp() override {
        s_window_fullscreen = 0;
        window_ = SDL_CreateWindow("vexilcast window test", 640, 480, SDL_WINDOW_RESIZABLE);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        // A known position lets a test tell a real restore from a window that merely ended up
        // somewhere. X11 applies window requests asynchronously, so the sync waits for the move
        // before anything reads the window.
        SDL_SetWindowPosition(window_, 100, 60);
        SDL_SyncWindow(window_);
        ASSERT_TRUE(SDL_GetDisplayBounds(SDL_GetDisplayForWindow(window_), &bounds_));
    }
    void TearDown() override {
        // Leaving fullscreen while the window still exists also brings back the cursor, whose
        // visibility belongs to SDL as a whole and would otherwise stay hidden for the next test.
        if (s_window_fullscreen) psx_window_fullscreen_set(window_, 0);
        // Cleared before the window is destroyed, so the global never points at a dead window.
        sdl_window = nullptr;
        SDL_DestroyWindow(window_);
        s_window_fullscreen = 0;
    }
    // Checks everything a fullscreen mode changes: the mode variable, size, position, window flags
    // and cursor. `after` names the step in the failure text.
    void expect_windowed(const char *after) {
        int x = 0, y = 0, w = 0, h = 0;
        SDL_GetWindowPosition(window_, &x, &y);
        SDL_GetWindowSize(window_, &w, &h);
        EXPECT_EQ(s_window_fullscreen, 0) << after;
        EXPECT_EQ(w, 640) << after;
        EXPECT_EQ(h, 480) << after;
        EXPECT_EQ(x, 100) << after;
        EXPECT_EQ(y, 60) << after;
        const SDL_WindowFlags flags = SDL_GetWindowFlags(window_);
        EXPECT_EQ(flags & SDL_WINDOW_BORDERLESS, 0u) << after;
        EXPECT_NE(flags & SDL_WINDOW_RESIZABLE, 0u) << after;
        EXPECT_EQ(flags & SDL_WINDOW_FULLSCREEN, 0u) << after;
        EXPECT_TRUE(SDL_CursorVisible()) << after;
    }
    SDL_Window *window_ = nullptr;
    SDL_Rect bounds_{};
};

TEST_F(HostWindow, BorderlessTakesTheDisplayAndWindowedComesBack) {
    ASSERT_EQ(psx_window_fullscreen_set(window_, 1), 0) << SDL_GetError();
    int x = -1, y = -1, w = 0, h = 0;
    SDL_GetWindowPosition(window_, &x, &y);
    SDL_GetWindowSize(window_, &w, &h);
    EXPECT_EQ(s_window_fullscreen, 1);
    EXPECT_EQ(x, bounds_.x);
    EXPECT_EQ(y, bounds_.y);
    EXPECT_EQ(w, bounds_.w);
    EXPECT_EQ(h, bounds_.h);
    const SDL_WindowFlags flags = SDL_GetWindowFlags(window_);
    EXPECT_NE(flags & SDL_WINDOW_BORDERLESS, 0u);
    EXPECT_EQ(flags & SDL_WINDOW_RESIZABLE, 0u);
    EXPECT_FALSE(SDL_CursorVisible());
    // Asking again for the current mode counts as success, so callers need not test the mode
    // first.
    EXPECT_EQ(psx_window_fullscreen_set(window_, 1), 0) << "the mode in force is no change";

    ASSERT_EQ(psx_window_fullscreen_set(window_, 0), 0) << SDL_GetError();
    expect_windowed("back from borderless");
}

// Without a window manager (Xvfb here) X11 never takes a window into
// exclusive fullscreen: SDL switches the mode, waits and reverts. The switch
// must then report a failure and leave the window windowed as it was. What
// cannot be shown here: a real mode or refresh change (Xvfb has one mode).
TEST_F(HostWindow, ExclusiveRefusedByTheWindowSystemIsAFailure) {
    // Starting from borderless shows where a refused switch ends: in the windowed mode with its
    // old size and place, not back in borderless.
    ASSERT_EQ(psx_window_fullscreen_set(window_, 1), 0);
    EXPECT_EQ(psx_window_fullscreen_set(window_, 2), -1);
    expect_windowed("after a refused exclusive switch");
}

// The fullscreen hotkey reaches the window modes once they are registered.
TEST_F(HostWindow, FullscreenHotkeySwitchesBorderlessAndBack) {
    // Starts from empty services, so the hotkey can only work through what host_attach_video
    // registers.
    host_services() = HostServices{};
    host_attach_video();
    host_keymap_load(nullptr);
    sdl_window = window_;
    g_fullscreen = 0;
    // Creating and moving the window queues events of its own; dropping them leaves the key press
    // as the only one queued by this test.
    SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
    // Sends left Ctrl+F as a key-down event through the real queue, then lets drain_host_events
    // handle it. Captured output is thrown away to keep the test log readable.
    auto press_fullscreen = [] {
        SDL_Event e{};
        e.type = SDL_EVENT_KEY_DOWN;
        e.key.key = SDLK_F;
        e.key.scancode = SDL_SCANCODE_F;
        e.key.mod = SDL_KMOD_LCTRL;
        e.key.down = true;
        ASSERT_TRUE(SDL_PushEvent(&e));
        testing::internal::CaptureStdout();
        drain_host_events();
        testing::internal::GetCapturedStdout();
    };
    press_fullscreen();
    int w = 0, h = 0;
    SDL_GetWindowSize(window_, &w, &h);
    EXPECT_EQ(s_window_fullscreen, 1);
    EXPECT_EQ(w, bounds_.w);
    EXPECT_EQ(h, bounds_.h);
    press_fullscreen();
    expect_windowed("after the hotkey twice");
    host_services() = HostServices{};
}

// 3 and -1 lie just outside the modes 0 to 2, and a null window is refused even with a valid mode.
// None of the refusals may touch s_window_fullscreen.
TEST_F(HostWindow, RefusedModes) {
    EXPECT_EQ(psx_window_fullscreen_set(window_, 3), -1);
    EXPECT_EQ(psx_window_fullscreen_set(window_, -1), -1);
    EXPECT_EQ(psx_window_fullscreen_set(nullptr, 1), -1);
    EXPECT_EQ(s_window_fullscreen, 0);
}

// Here 1 means accepted and 0 refused, unlike psx_window_fullscreen_set, where 0 is success. The
// first call relies on sdl_window still being null.
TEST_F(HostWindow, WindowSizeRequest) {
    EXPECT_EQ(psx_debug_window_size(800, 600), 0) << "no game window";
    sdl_window = window_;
    EXPECT_EQ(psx_debug_window_size(63, 600), 0);
    EXPECT_EQ(psx_debug_window_size(800, 16385), 0);
    EXPECT_EQ(psx_debug_window_size(800, 600), 1);
    SDL_SyncWindow(window_);
    int w = 0, h = 0;
    SDL_GetWindowSize(window_, &w, &h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
}

// A null window gets an answer too; with a single screen both calls must give the same height.
TEST_F(HostWindow, DisplayPixelHeight) {
    EXPECT_EQ(psx_sdl_display_pixel_height(nullptr), bounds_.h);
    EXPECT_EQ(psx_sdl_display_pixel_height(window_), bounds_.h);
}

TEST_F(HostWindow, AdaptiveAspectFollowsTheWindowEachFrame) {
    sdl_window = window_;
    g_video_aspect_num = 4;
    g_video_aspect_den = 3;
    g_ws_adaptive_view = 1;
    // A limit of 0:0 means no upper limit. 1280x540 reduces by 20 to 64:27, but a 16:9 limit caps
    // it. 500x380 is about 1.32, narrower than 4:3, so it is held at 4:3. 960x540 reduces by 60 to
    // exactly 16:9.
    const struct {
        int w, h, limit_num, limit_den, num, den;
    } cases[] = {{1280, 540, 0, 0, 64, 27}, {1280, 540, 16, 9, 16, 9}, {500, 380, 0, 0, 4, 3}, {960, 540, 0, 0, 16, 9}};
    for (const auto &c : cases) {
        g_ws_adaptive_max_num = c.limit_num;
        g_ws_adaptive_max_den = c.limit_den;
        SDL_SetWindowSize(window_, c.w, c.h);
        // The tick must see the new size, so the resize has to be finished first.
        SDL_SyncWindow(window_);
        host_adaptive_aspect_tick();
        EXPECT_EQ(g_video_aspect_num, c.num) << c.w << "x" << c.h;
        EXPECT_EQ(g_video_aspect_den, c.den) << c.w << "x" << c.h;
    }
    // The last case left 16:9 behind. With the adaptive view off, a 1280x540 window must leave
    // that alone; following the window would give 64.
    g_ws_adaptive_view = 0;
    SDL_SetWindowSize(window_, 1280, 540);
    SDL_SyncWindow(window_);
    host_adaptive_aspect_tick();
    EXPECT_EQ(g_video_aspect_num, 16) << "a fixed aspect ignores the window";
    // These globals outlive the fixture, so they are put back for later tests.
    g_video_aspect_num = 4;
    g_video_aspect_den = 3;
    g_ws_adaptive_max_num = g_ws_adaptive_max_den = 0;
}

// Needs no window or context: the requested attributes are read back from SDL. It stands outside
// the fixture and so starts and quits SDL itself.
TEST(HostGlContext, OpenXrAsksForFourSix) {
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    setenv("PSX_OPENXR_ENABLE", "1", 1);
    testing::internal::CaptureStdout();
    configure_core_gl_context_attributes();
    // The second call proves that the message is not repeated, since the captured text must match
    // a single line exactly.
    configure_core_gl_context_attributes();
    const std::string out = testing::internal::GetCapturedStdout();
    unsetenv("PSX_OPENXR_ENABLE");
    int major = 0, minor = 0;
    SDL_GL_GetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, &major);
    SDL_GL_GetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, &minor);
    EXPECT_EQ(major, 4);
    EXPECT_EQ(minor, 6);
    EXPECT_EQ(out, "vexilcast: OpenXR build: PSX_OPENXR_ENABLE requests an OpenGL 4.6 core context (default is 3.3)\n")
        << "printed once";
    // With the variable gone, the same function must overwrite the 4.6 request; 3 * 10 + 3 gives
    // the 33 checked below.
    configure_core_gl_context_attributes();
    SDL_GL_GetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, &major);
    SDL_GL_GetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, &minor);
    EXPECT_EQ(major * 10 + minor, 33);
    SDL_Quit();
}

}  // namespace
