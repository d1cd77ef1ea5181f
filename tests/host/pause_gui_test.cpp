// The on-screen display and the pause loops in a real window.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "host_osd.h"
#include "host_output.h"
#include "host_pause.h"
#include "host_services.h"
#include "host_state.h"
#include "menu_host.h"
#include "roster_test_util.h"
#include "runtime_menu.h"

namespace {

u32 read_pixel(SDL_Renderer *renderer, int x, int y) {
    const SDL_Rect one{x, y, 1, 1};
    SDL_Surface *s = SDL_RenderReadPixels(renderer, &one);
    if (!s) return 0;
    SDL_Surface *argb = SDL_ConvertSurface(s, SDL_PIXELFORMAT_ARGB8888);
    SDL_DestroySurface(s);
    if (!argb) return 0;
    const u32 value = *static_cast<const u32 *>(argb->pixels) | 0xFF000000u;
    SDL_DestroySurface(argb);
    return value;
}

TEST(PauseGui, MessageSitsAtTheMarginOfTheWindow) {
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    SDL_Window *window = SDL_CreateWindow("osd", 640, 480, 0);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    SDL_Renderer *renderer = SDL_CreateRenderer(window, "software");
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
    host_osd_push("A", 5000);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    host_osd_draw_sdl(renderer);
    const int m = 8 * host_osd_scale(640, 480);
    EXPECT_EQ(read_pixel(renderer, m - 1, m - 1), 0xFF000000u);
    EXPECT_EQ(read_pixel(renderer, m, m), OSD_BACKGROUND);
    // Row 0 of "A" is 0x0C: font columns 2 and 3, doubled, from the cell's corner at +4.
    EXPECT_EQ(read_pixel(renderer, m + 4 + 4, m + 4), OSD_TEXT);
    EXPECT_EQ(read_pixel(renderer, m + 4, m + 4), OSD_BACKGROUND);
    EXPECT_EQ(read_pixel(renderer, m + 24 - 1, m + 24 - 1), OSD_BACKGROUND);
    EXPECT_EQ(read_pixel(renderer, m + 24, m + 24), 0xFF000000u);
    SDL_RenderPresent(renderer);
    SDL_DestroyRenderer(renderer);
    // A new renderer on the same window: the display makes its own textures again.
    renderer = SDL_CreateRenderer(window, "software");
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    host_osd_draw_sdl(renderer);
    EXPECT_EQ(read_pixel(renderer, m + 4 + 4, m + 4), OSD_TEXT);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
}

// In a child process: a window, a close request queued, then the loop.
void close_inside(void (*loop)()) {
    host_services().crash_trace_set_exit_origin = [](const char *origin) { std::fprintf(stderr, "origin %s\n", origin); };
    host_services().rewind_is_open = [] { return 1; };
    if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) std::_Exit(5);
    sdl_window = SDL_CreateWindow("loop", 320, 240, 0);
    if (!sdl_window) std::_Exit(6);
    g_headless = 0;
    SDL_Event quit{};
    quit.type = SDL_EVENT_QUIT;
    SDL_PushEvent(&quit);
    psx_host_pause_push("debug");
    loop();
    std::_Exit(7);
}

TEST(PauseGui, ClosingTheWindowInsideALoopEndsTheRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(close_inside(host_pause_loop), ::testing::ExitedWithCode(0), "origin sdl_window_close");
    EXPECT_EXIT(close_inside(rewind_host_pause_loop), ::testing::ExitedWithCode(0), "origin sdl_window_close");
    EXPECT_EXIT(
        {
            roster_mount({1, 2}, 1);
            psx_runtime_menu_init();
            if (!psx_runtime_menu_open()) std::_Exit(8);
            close_inside(runtime_menu_host_loop);
        },
        ::testing::ExitedWithCode(0), "origin sdl_window_close");
}

}  // namespace
