// Presents on a real context: what reaches the window, the skip test and its
// forcing, hold-last, the swap interval and HD movie uploads.
#include <gtest/gtest.h>

#include <vector>

#include "gl_held_pixel.h"
#include "gl_internal.h"
#include "gl_test_window.h"
#include "gpu_services.h"

namespace {

// One call of the timeline callback, kept as its three arguments so that a test can tell a skipped
// present from other events.
struct TimelineNote {
    int kind, source, word;
};
// The callbacks are captureless lambdas, which reach globals but no fixture members, so what they
// report and what they answer lives here.
std::vector<TimelineNote> g_notes;
int g_osd_needs = 0;
int g_hd_lookups = 0;
// Names the movie picture that the lookup returns. Raising it announces a new picture even though
// the pixels stay the same.
u64 g_hd_serial = 1;
// Static storage keeps the pixels valid for as long as the renderer may hold the pointer it got
// from the lookup.
u8 g_hd_rgba[16 * 9 * 4];

// Starts the renderer on a 320 x 240 window at scale 1, so one VRAM pixel covers one window pixel
// and the tests can name exact coordinates. The services answer from the globals above, and the
// swap counter and the timeline notes show whether a present was shown or skipped.
class GlPresent : public testing::Test {
protected:
    void SetUp() override {
        window = gl_test_window();
        if (!window) GTEST_SKIP() << "no OpenGL display: " << SDL_GetError();
        SDL_SetWindowSize(window, 320, 240);
        SDL_SyncWindow(window);
        int w = 0, h = 0;
        SDL_GetWindowSizeInPixels(window, &w, &h);
        // Width and height in one comparison: 320 * 1000 + 240 is 320240.
        ASSERT_EQ(w * 1000 + h, 320240) << "the test window keeps its size";
        // The backend gets a pointer into this vector, so it must keep its size until the shutdown
        // in TearDown.
        vram.assign(1024 * 512, 0);
        GL_BACKEND.init(vram.data());
        GL_BACKEND.set_scale(1);
        GlServices services{};
        services.host_osd_needs_present = [] { return g_osd_needs; };
        services.gpu_fmv_hd_lookup = [](const u32 *, int, int, int, const GlMoviePosition &, GlHdMovieFrame *f) {
            ++g_hd_lookups;
            *f = GlHdMovieFrame{g_hd_rgba, 16, 9, g_hd_serial};
            return 1;
        };
        // The services are in place before the context starts, so a lookup or an on-screen
        // question during the start already finds them.
        gl_set_services(&services);
        g_gpu_services.gpu_timeline_note = [](int kind, s32 a, s32 b) { g_notes.push_back({kind, a, b}); };
        // Holds back what the start prints, and is closed before the assertion so that a failure
        // does not leave the capture running.
        testing::internal::CaptureStdout();
        const int ok = gl_renderer_init_context(window);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(ok, 1);
        GL_BACKEND.set_draw_area(0, 0, 1023, 511);
        // Drops what the start itself reported, so skips() counts the presents of the test body
        // alone.
        g_notes.clear();
        g_osd_needs = 0;
    }
    void TearDown() override {
        // TearDown also runs after a SetUp that skipped or failed, when there may be no context or
        // window.
        if (s_ctx) gl_renderer_shutdown();
        gl_set_services(nullptr);
        g_gpu_services.gpu_timeline_note = nullptr;
        if (window) SDL_DestroyWindow(window);
    }
    // A pixel of the window as the present left it (the held copy, bottom-up rows).
    u32 window_at(int x, int y) { return gl_held_rgb(window, x, y); }
    // Counts the notes of kind 7 from source 2, the pair that a skipped present leaves. Each
    // comparison adds 0 or 1.
    int skips(const std::vector<TimelineNote> &notes) {
        int n = 0;
        for (const TimelineNote &note : notes) n += note.kind == 7 && note.source == 2;
        return n;
    }
    SDL_Window *window = nullptr;
    std::vector<u16> vram;
};

TEST_F(GlPresent, VramPictureFillsTheWindowRowsTopDown) {
    // Red sits in the low five bits of a VRAM word and blue in bits 10 to 14.
    GL_BACKEND.fill_rect(0, 0, 320, 120, 0x001F);    // red top half
    GL_BACKEND.fill_rect(0, 120, 320, 120, 0x7C00);  // blue bottom half
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    // The mask drops the low three bits of each channel, so the check holds whether five-bit 31
    // widens to 0xF8 or to 0xFF.
    EXPECT_EQ(window_at(10, 10) & 0xF8F8F8, 0xF80000u);
    EXPECT_EQ(window_at(10, 230) & 0xF8F8F8, 0x0000F8u);
    EXPECT_EQ(s_last_present_path, 0);
}

TEST_F(GlPresent, UnchangedFramesAreSkippedUntilSomethingForcesThem) {
    // The counter is compared with its value at the start, and the sums below are running totals
    // over the whole test.
    const u64 swaps = gl_renderer_swap_count();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    // The first present swaps; the second finds the same rectangle with unchanged content and is
    // skipped, which leaves one note.
    EXPECT_EQ(gl_renderer_swap_count(), swaps + 1);
    EXPECT_EQ(skips(g_notes), 1);
    EXPECT_EQ(g_notes.back().word, 0);

    // A change inside the rectangle presents again; one outside it does not.
    GL_BACKEND.fill_rect(600, 300, 16, 16, 0x1234);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    EXPECT_EQ(gl_renderer_swap_count(), swaps + 1);
    GL_BACKEND.fill_rect(16, 16, 16, 16, 0x1234);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    EXPECT_EQ(gl_renderer_swap_count(), swaps + 2);

    gl_renderer_invalidate_present();
    // Invalidating forces eight presents. The total goes from 2 to 10, so the ninth identical
    // present is skipped again.
    for (int i = 0; i < 9; ++i) gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    EXPECT_EQ(gl_renderer_swap_count(), swaps + 10);

    g_osd_needs = 1;  // a message on screen
    // The content is unchanged, so this swap comes from the service's answer alone.
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    EXPECT_EQ(gl_renderer_swap_count(), swaps + 11);
    g_osd_needs = 0;

    // Wholly outside VRAM: empty, so it never blocks the skip.
    gl_renderer_present_vram(2000, 0, 320, 240, 0, 0);
    gl_renderer_present_vram(2000, 0, 320, 240, 0, 0);
    // Two presents add one swap: the first shows the new, empty rectangle and the second is
    // skipped.
    EXPECT_EQ(gl_renderer_swap_count(), swaps + 12);
}

TEST_F(GlPresent, HoldLastShowsTheLastPictureUntilInvalidated) {
    EXPECT_EQ(gl_renderer_present_hold_last(), 0);  // nothing held yet
    // Green has the same value in RGBA and BGRA byte order, so the check does not depend on the
    // order of the channels.
    const u32 frame[4] = {0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u};
    gl_renderer_present(frame, 2, 2, 0, 0, 0, GlMoviePosition{});
    EXPECT_EQ(s_hold_kind, 1);
    EXPECT_EQ(window_at(160, 120), 0x00FF00u);
    EXPECT_EQ(gl_renderer_present_hold_last(), 1);
    EXPECT_EQ(window_at(160, 120), 0x00FF00u);  // the copy of the copy is the same picture

    // Invalidating also drops the held picture, so the next hold-last has nothing to show and
    // returns 0.
    gl_renderer_invalidate_present();
    EXPECT_EQ(gl_renderer_present_hold_last(), 0);

    GL_BACKEND.fill_rect(0, 0, 320, 240, 0x03E0);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    // Replaces the held window copy with a copy of the native surface, which is kind 2. Hold-last
    // must then compose the window from it first.
    hold_capture_native_fbo(s_hr_fbo, 0, 0, 320, 240, 1, 0);
    EXPECT_EQ(s_hold_kind, 2);
    EXPECT_EQ(gl_renderer_present_hold_last(), 1);
    EXPECT_EQ(s_hold_kind, 1);  // the composed window is held from now on
    EXPECT_EQ(window_at(160, 120) & 0xF8F8F8, 0x00F800u);
}

TEST_F(GlPresent, CpuFrameLandsInItsShrunkRectangle) {
    // White on black bars, so the rows just inside and just outside the picture differ clearly.
    std::vector<u32> frame(320 * 96, 0xFFFFFFFFu);
    gl_renderer_present(frame.data(), 320, 96, 0, 0, 0, GlMoviePosition{});
    // 96 lines of 240 in a 240-line window: 96 high at y 72.
    EXPECT_EQ(window_at(160, 71), 0u);
    EXPECT_EQ(window_at(160, 72), 0xFFFFFFu);
    // The last picture row is 72 + 96 - 1 = 167.
    EXPECT_EQ(window_at(160, 167), 0xFFFFFFu);
    EXPECT_EQ(window_at(160, 168), 0u);
    EXPECT_EQ(s_last_present_path, 2);
}

TEST_F(GlPresent, OneHdMovieSerialUploadsOnce) {
    const u32 frame[4] = {};
    // The lookup for a larger movie picture is made while the display is noted as 24-bit, so this
    // comes before the presents.
    gl_renderer_note_present_depth24(1);
    const int uploads = s_fmvhd_uploads;
    gl_renderer_present(frame, 2, 2, 1, 0, 0, GlMoviePosition{});
    gl_renderer_present(frame, 2, 2, 1, 0, 0, GlMoviePosition{});
    // Both presents carry serial 1: the first uploads and the second reuses the texture.
    EXPECT_EQ(s_fmvhd_uploads, uploads + 1);
    ++g_hd_serial;
    gl_renderer_present(frame, 2, 2, 1, 0, 0, GlMoviePosition{});
    EXPECT_EQ(s_fmvhd_uploads, uploads + 2);
    gl_renderer_note_present_depth24(0);
    const int lookups = g_hd_lookups;
    gl_renderer_present(frame, 2, 2, 1, 0, 0, GlMoviePosition{});
    EXPECT_EQ(g_hd_lookups, lookups);  // not a 24-bit display: no lookup
}

TEST_F(GlPresent, SwapIntervalKeepsWhatTheDriverTook) {
    gl_renderer_set_swap_interval(0);
    // Interval 0 must read back exactly, while -1 below depends on the driver.
    EXPECT_EQ(gl_renderer_get_swap_interval(), 0);
    gl_renderer_set_swap_interval(-1);
    // A driver that refuses adaptive sync leaves interval 1 stored.
    if (gl_renderer_get_swap_interval() != -1) EXPECT_EQ(s_swap_interval, 1);
    else EXPECT_EQ(s_swap_interval, -1);
    gl_renderer_set_swap_interval(0);
}

}  // namespace
