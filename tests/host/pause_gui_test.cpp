// The on-screen display and the pause loops in a real window.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host_osd.h"
#include "host_output.h"
#include "host_pause.h"
#include "host_services.h"
#include "host_state.h"
#include "menu_host.h"
#include "roster_test_util.h"
#include "runtime_menu.h"
#include "x_osd_text.h"

namespace {

// Gives back one pixel of what has been drawn so far, so it is called before SDL_RenderPresent,
// after which SDL no longer guarantees the back buffer. A failed read or conversion gives 0, which
// no pixel that was read can equal because its alpha is set.
u32 read_pixel(SDL_Renderer *renderer, int x, int y) {
    const SDL_Rect one{x, y, 1, 1};
    SDL_Surface *s = SDL_RenderReadPixels(renderer, &one);
    if (!s) return 0;
    SDL_Surface *argb = SDL_ConvertSurface(s, SDL_PIXELFORMAT_ARGB8888);
    SDL_DestroySurface(s);
    if (!argb) return 0;
    // The alpha byte is forced to FF, so comparisons depend on the colour alone, whatever alpha
    // the renderer's surface carries.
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
    // Opaque black first: a pixel the message leaves alone then reads as 0xFF000000.
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    host_osd_draw_sdl(renderer);
    const int m = 8 * host_osd_scale(640, 480);
    EXPECT_EQ(read_pixel(renderer, m - 1, m - 1), 0xFF000000u);
    EXPECT_EQ(read_pixel(renderer, m, m), OSD_BACKGROUND);
    // Row 0 of "A" is 0x0C: font columns 2 and 3, doubled, from the cell's corner at +4.
    EXPECT_EQ(read_pixel(renderer, m + 4 + 4, m + 4), OSD_TEXT);
    // Bit 0 of 0x0C is clear, so the cell's own corner pixel keeps the background.
    EXPECT_EQ(read_pixel(renderer, m + 4, m + 4), OSD_BACKGROUND);
    // The box of a single character is 24 pixels a side: 4 of padding, the 8 font pixels doubled
    // to 16, and 4 more. Offset 23 is its last pixel and offset 24 is already outside.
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
    // Nothing was pushed again: the same message must still be up, although the textures of the
    // first renderer went with it.
    EXPECT_EQ(read_pixel(renderer, m + 4 + 4, m + 4), OSD_TEXT);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
}

// The whole output of a renderer as 0xRRGGBB words.
std::vector<uint32_t> read_output(SDL_Renderer *renderer, int *w, int *h) {
    // Stays empty when the read or the conversion fails, while w and h may already be set; callers
    // compare its size with w * h before they index it.
    std::vector<uint32_t> rgb;
    SDL_GetRenderOutputSize(renderer, w, h);
    SDL_Surface *s = SDL_RenderReadPixels(renderer, nullptr);
    SDL_Surface *argb = s ? SDL_ConvertSurface(s, SDL_PIXELFORMAT_ARGB8888) : nullptr;
    if (s) SDL_DestroySurface(s);
    if (!argb) return rgb;
    // Rows are stepped by the pitch in 4-byte words, not by the width, since a surface may pad its
    // rows.
    for (int y = 0; y < argb->h; ++y)
        for (int x = 0; x < argb->w; ++x)
            rgb.push_back(static_cast<const u32 *>(argb->pixels)[std::size_t(y) * std::size_t(argb->pitch / 4) + std::size_t(x)] & 0xFFFFFFu);
    SDL_DestroySurface(argb);
    return rgb;
}

// A notice longer than a notice may be, in a window of the smallest size:
// drawn by the software presenter's draw, it reads back whole up to its
// bound and ends in the mark, the box inside the window.
TEST(PauseGui, ANoticeLongerThanItMayBeEndsInTheMarkInTheSmallestWindow) {
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    SDL_Window *window = SDL_CreateWindow("osd", HOST_WINDOW_MIN_W, HOST_WINDOW_MIN_H, 0);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    SDL_Renderer *renderer = SDL_CreateRenderer(window, "software");
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
    std::string text;
    // Each word takes 6 characters with its blank, so the loop stops at exactly 300 characters, 50
    // words. The running digit makes a lost or repeated word show up in the comparison.
    for (int word = 0; text.size() < 300; ++word) text += "word" + std::to_string(word % 10) + " ";
    host_osd_push(text.c_str(), 5000);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    host_osd_draw_sdl(renderer);
    int w = 0, h = 0;
    const std::vector<uint32_t> rgb = read_output(renderer, &w, &h);
    ASSERT_EQ(w, HOST_WINDOW_MIN_W);
    ASSERT_EQ(rgb.size(), std::size_t(w) * std::size_t(h));
    const ShownText shown = x_shown_text(w, h, rgb);
    EXPECT_TRUE(shown.inside) << shown.why;
    std::string read;
    for (const std::string &line : shown.lines) read += line + " ";
    const std::string mark(1, char(font8_cell_of(0x2026)));
    ASSERT_NE(read.find(mark), std::string::npos) << "no mark: " << read;
    // Every line was joined with a blank after it, so the mark is looked for at the last non-blank
    // character. The assertion before guarantees that there is one.
    EXPECT_EQ(read.substr(read.find_last_not_of(' ') + 1 - mark.size(), mark.size()), mark) << read;
    // The first 254 characters are 42 whole words (252 characters) and the "wo" of the next, so
    // the cut falls inside a word and that fragment must be read back too.
    EXPECT_EQ(x_shown_words({read.substr(0, read.find(mark))}), x_shown_words({text.substr(0, 254)}))
        << "every character up to the mark";
    SDL_RenderPresent(renderer);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    host_osd_fit(0, 0);
}

// In a child process: a window, a close request queued, then the loop.
void close_inside(void (*loop)()) {
    // Death tests match their pattern against the child's stderr, so the origin is printed there.
    host_services().crash_trace_set_exit_origin = [](const char *origin) { std::fprintf(stderr, "origin %s\n", origin); };
    host_services().rewind_is_open = [] { return 1; };
    // Each step that can fail leaves with its own nonzero code, so it cannot pass for the expected
    // exit with 0, and the code tells which step it was.
    if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) std::_Exit(5);
    sdl_window = SDL_CreateWindow("loop", 320, 240, 0);
    if (!sdl_window) std::_Exit(6);
    g_headless = 0;
    SDL_Event quit{};
    quit.type = SDL_EVENT_QUIT;
    // Queued before the loop starts, so the request is already waiting when the loop first polls
    // for events.
    SDL_PushEvent(&quit);
    psx_host_pause_push("debug");
    loop();
    // Reached only when the loop returns instead of ending the process.
    std::_Exit(7);
}

// The threadsafe style runs the test binary afresh for each child instead of only forking. The
// window, the replaced services and the mounted roster exist in that child alone, so the three
// loops do not affect one another.
TEST(PauseGui, ClosingTheWindowInsideALoopEndsTheRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(close_inside(host_pause_loop), ::testing::ExitedWithCode(0), "origin sdl_window_close");
    EXPECT_EXIT(close_inside(rewind_host_pause_loop), ::testing::ExitedWithCode(0), "origin sdl_window_close");
    // The menu has to be open before its loop is entered; code 8 tells a menu that did not open
    // from a loop that returned.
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
