// The present thread on real shared contexts (Mesa llvmpipe under the test
// display): drawing to the window framebuffer lands in the current slot, the
// present thread's swap puts it on the screen (read back from the X server,
// not through GL), no slot stays bound, and the end returns to the main context.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "gl_internal.h"

// Last: Xlib defines macros (None, Status) that clash with other headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef None

namespace {

TEST(GlPresentThreadSettings, SlotCountIsClampedAndTheJsonReadsTheStatistics) {
    // Slots are held to the range 2 to 4: 9 becomes 4, 0 becomes 2, and 3 stays. A nonzero switch
    // such as 7 is stored as 1.
    const struct { int on, slots, want, stored; } cases[] = {{1, 9, 1, 4}, {1, 0, 1, 2}, {7, 3, 1, 3}, {0, 2, 0, 2}};
    for (const auto &c : cases) {
        gl_renderer_set_present_thread(c.on, c.slots);
        EXPECT_EQ(s_pt_want, c.want);
        EXPECT_EQ(s_pt_slots, c.stored) << c.slots;
    }
    // Callbacks that do no GL work let the thread start without a window or a context. The thread
    // is stopped before this local configuration goes out of scope.
    const PtConfig config{3, [](void *, int) { return 1; }, [](void *, int, void *) { return u64(0); }, nullptr,
                          nullptr};
    ASSERT_EQ(pt_start(&config), 1);
    char json[512];
    // The text is read while the thread runs. It shows 3 slots, from the running configuration,
    // although the last case above stored 2.
    const int n = gl_renderer_present_thread_json(json, sizeof json);
    pt_stop();
    // The returned length bounds the string, so a wrong count fails as well as wrong text.
    // Starting the bare thread does not set the active flag, which still reads 0.
    EXPECT_EQ(std::string(json, std::size_t(n)),
              "\"present_thread\":{\"active\":0,\"slots\":3,\"submits\":0,\"presents\":0,\"waits\":0,"
              "\"wait_ms\":0.000,\"swap_ms_avg\":0.000,\"swap_ms_max\":0.000,\"queued_high\":0}");
}

// Runs the renderer with its present thread in two slots. Drawing goes through GL on the test's
// own thread, while the result is read through a separate X connection, so a picture that never
// left GL cannot pass.
class GlPresentThread : public testing::Test {
protected:
    void SetUp() override {
        // Another test in the same process may have started video already, and then that start is
        // reused.
        if (!SDL_WasInit(SDL_INIT_VIDEO) && !SDL_Init(SDL_INIT_VIDEO)) GTEST_SKIP() << SDL_GetError();
        // SDL uses these attributes when it creates the window, so they are reset and set before
        // that call. The reset removes what an earlier test asked for.
        SDL_GL_ResetAttributes();
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
        window = SDL_CreateWindow("vexilcast present thread test", 320, 240, SDL_WINDOW_OPENGL);
        if (!window) GTEST_SKIP() << "no OpenGL display: " << SDL_GetError();
        // A corner of the screen that the other window tests leave free.
        SDL_SetWindowPosition(window, 1280 - 320, 720 - 240);
        SDL_SyncWindow(window);
        vram.assign(1024 * 512, 0);
        GL_BACKEND.init(vram.data());
        GL_BACKEND.set_scale(1);
        testing::internal::CaptureStdout();
        const int ok = gl_renderer_init_context(window);
        // The slot count is stored before the thread starts, because the start takes its
        // configuration from the stored settings.
        gl_renderer_set_present_thread(1, 2);
        const int started = ok ? gl_present_thread_start() : 0;
        // The capture ends before the first assertion, since a failing assertion returns from
        // SetUp at once. The text then serves as the failure message.
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(ok, 1) << out;
        ASSERT_EQ(started, 1) << out;
        EXPECT_NE(out.find("vexilcast: present thread on (2 slots)\n"), std::string::npos) << out;
        // With interval 0 the swaps do not wait for the display's refresh.
        gl_renderer_set_swap_interval(0);
        display = XOpenDisplay(nullptr);
        // The property falls back to 0 when the window is not an X11 one, and screen_at then
        // reports the pixel as unreadable.
        xwindow = Window(SDL_GetNumberProperty(SDL_GetWindowProperties(window), SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0));
    }
    void TearDown() override {
        // The renderer still uses the window while it shuts down, so the window is destroyed last.
        if (s_ctx) gl_renderer_shutdown();
        // The setting is global and outlives the fixture, so it is switched off again for the
        // tests that follow.
        gl_renderer_set_present_thread(0, 3);
        if (display) XCloseDisplay(display);
        if (window) SDL_DestroyWindow(window);
    }
    // The window's pixel as the X server has it, 0xRRGGBB; ~0 when unreadable.
    u32 screen_at(int x, int y) {
        if (!display || !xwindow) return ~0u;
        // Fetches a single pixel from the server. X does not define the content of covered parts
        // of a window, so nothing may lie on top of it.
        XImage *image = XGetImage(display, xwindow, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image) return ~0u;
        // Drops anything above the 24 colour bits, so the value compares directly with 0xRRGGBB.
        const u32 pixel = u32(XGetPixel(image, 0, 0)) & 0xFFFFFF;
        XDestroyImage(image);
        return pixel;
    }
    // Polls every 5 ms for up to three seconds, because the server may show a finished swap a
    // little later. Both the centre and a point near the corner must match, so a picture that
    // fills just part of the window fails.
    bool screen_shows(u32 rgb) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (std::chrono::steady_clock::now() < end) {
            if (screen_at(160, 120) == rgb && screen_at(10, 10) == rgb) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // Asks GL for the bound name instead of relying on what the code under test believes is bound.
    static GLint binding(GLenum which) {
        GLint name = 0;
        p_glGetIntegerv(which, &name);
        return name;
    }
    SDL_Window *window = nullptr;
    Display *display = nullptr;
    Window xwindow = 0;
    std::vector<u16> vram;
};

TEST_F(GlPresentThread, WindowDrawingLandsInTheSlotAndTheSwapShowsIt) {
    ASSERT_NE(display, nullptr);
    const struct {
        float r, g, b;
        u32 rgb;
    } frames[] = {{1, 0, 0, 0xFF0000}, {0, 1, 0, 0x00FF00}, {0, 0, 1, 0x0000FF}};
    for (const auto &f : frames) {
        SCOPED_TRACE(f.rgb);
        // Taken before the swap, since the swap moves on to another slot.
        const int slot = pt_current();
        // While the thread is active, binding framebuffer 0 leads to the current slot's
        // framebuffer, for drawing and for reading alike.
        p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
        ASSERT_NE(s_pts_fbo[slot], 0u);
        EXPECT_EQ(binding(GL_DRAW_FRAMEBUFFER_BINDING), GLint(s_pts_fbo[slot]));
        EXPECT_EQ(binding(GL_READ_FRAMEBUFFER_BINDING), GLint(s_pts_fbo[slot]));
        EXPECT_EQ(s_pts_w[slot] * 1000 + s_pts_h[slot], 320240);
        // A clear obeys the scissor rectangle, so a leftover one would leave part of the slot with
        // old content.
        p_glDisable(GL_SCISSOR_TEST);
        p_glClearColor(f.r, f.g, f.b, 1);
        p_glClear(GL_COLOR_BUFFER_BIT);
        u8 rgba[4] = {};
        p_glReadPixels(160, 120, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        // Joins the bytes as 0xRRGGBB: green (0, 255, 0) gives 0x00FF00.
        EXPECT_EQ(u32(rgba[0]) << 16 | u32(rgba[1]) << 8 | rgba[2], f.rgb) << "the slot holds the drawing";

        gl_present_swap();
        for (const GLuint fbo : s_pts_fbo) {
            // A slot without a framebuffer has name 0, which would match a plain binding of 0 and
            // fail for no reason.
            if (!fbo) continue;
            EXPECT_NE(binding(GL_DRAW_FRAMEBUFFER_BINDING), GLint(fbo));
            EXPECT_NE(binding(GL_READ_FRAMEBUFFER_BINDING), GLint(fbo));
        }
        EXPECT_NE(pt_current(), slot);
        // Waits for the submitted frame to be presented. It also makes the present count below
        // settled instead of dependent on thread timing.
        pt_drain();
        EXPECT_TRUE(screen_shows(f.rgb)) << "the window shows " << std::hex << screen_at(160, 120);
    }
    // The present thread has a context of its own, so the drawing context never has to move
    // between threads.
    EXPECT_EQ(SDL_GL_GetCurrentContext(), s_ctx) << "the drawing context stays on this thread";
    EXPECT_EQ(gl_renderer_get_swap_interval(), 0);
    PtStats st{};
    pt_get_stats(&st);
    // One submit for each of the three colours, so neither the start nor the polling added frames.
    EXPECT_EQ(st.submits, 3u);
    EXPECT_EQ(st.presents, 3u);
    EXPECT_EQ(p_glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GlPresentThread, AWindowWithoutPixelsGetsOneByOneSlots) {
    SDL_Window *const saved = s_win;
    s_win = nullptr;  // the size of no window is 0 x 0
    const GLuint fbo = pt_target_fbo();
    // Restored before the first check, so the rest of the test and TearDown see the real window.
    s_win = saved;
    const int slot = pt_current();
    EXPECT_NE(fbo, 0u);
    // A texture of 0 x 0 could not back a complete framebuffer, so both sides are raised to 1.
    EXPECT_EQ(s_pts_w[slot], 1);
    EXPECT_EQ(s_pts_h[slot], 1);
    // The generation counts how often a slot's storage was made.
    const int gen = s_pts_gen[slot];
    // No swap came between the two calls, so this is the same slot. It is made anew once for the
    // changed size, which raises the generation by exactly one.
    EXPECT_NE(pt_target_fbo(), 0u);
    EXPECT_EQ(s_pts_w[slot] * 1000 + s_pts_h[slot], 320240) << "the window's size comes back";
    EXPECT_EQ(s_pts_gen[slot], gen + 1);
}

TEST_F(GlPresentThread, EndFreesTheSlotsAndReturnsToTheMainContext) {
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Sends one frame through the thread first, so the end has a slot in use to release.
    gl_present_swap();
    pt_end();
    EXPECT_EQ(gl_renderer_present_thread_active(), 0);
    EXPECT_EQ(pt_running(), 0);
    EXPECT_EQ(s_pt_ctx, nullptr);
    // The names are joined with OR, so the result is 0 only when framebuffer, texture and
    // renderbuffer are all 0.
    for (int i = 0; i < PT_MAX_SLOTS; ++i) EXPECT_EQ(s_pts_fbo[i] | s_pts_tex[i] | s_pts_rb[i], 0u);
    EXPECT_EQ(SDL_GL_GetCurrentContext(), s_ctx);
    // The redirection must have ended together with the slots, otherwise this would bind a deleted
    // framebuffer.
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_EQ(binding(GL_DRAW_FRAMEBUFFER_BINDING), 0) << "framebuffer 0 is the window again";
    p_glClearColor(1, 1, 0, 1);
    p_glClear(GL_COLOR_BUFFER_BIT);
    gl_present_swap();  // swaps the window on this thread
    EXPECT_TRUE(screen_shows(0xFFFF00));
}

}  // namespace
