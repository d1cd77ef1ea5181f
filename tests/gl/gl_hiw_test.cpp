// The high-resolution window: tiles made, merged and added on 64-column
// bounds, their messages, the capture size, and draws that reach the tiles
// exactly as they reach a full scaled surface.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gl_backend_fixture.h"

namespace {

// Tests the high-resolution tiles by calling hiw_ensure with VRAM column spans and checking the
// tile list, the printed messages and the pixels. up_window puts the settings into the
// environment, has them reloaded and then makes the context, and that order matters because the
// tests rely on the new context having them. A test that needs other settings shuts the renderer
// down first. TearDown clears the variables and the forced allocation failures, which would
// otherwise reach the next test in the process.
class GlHiw : public GlBackendTest {
protected:
    void TearDown() override {
        if (s_ctx) gl_renderer_shutdown();
        for (const char *name : {"PSX_GL_HIRES_WINDOW", "PSX_GL_MAX_DIM", "PSX_GL_VRAM_BUDGET_MB"}) unsetenv(name);
        gl_env_reload();
        gl_test_fail_surface_allocs(0);
        GlBackendTest::TearDown();
    }
    // A context with the window forced at `scale`, environment as given.
    void up_window(int scale, const char *max_dim = nullptr, const char *budget_mib = nullptr) {
        setenv("PSX_GL_HIRES_WINDOW", "1", 1);
        if (max_dim) setenv("PSX_GL_MAX_DIM", max_dim, 1);
        if (budget_mib) setenv("PSX_GL_VRAM_BUDGET_MB", budget_mib, 1);
        gl_env_reload();
        up(scale);
        // An ASSERT in a helper leaves the helper alone; the calling test runs on after a failure
        // here.
        ASSERT_EQ(s_hiw, 1);
        ASSERT_EQ(s_out_scale, scale);
    }
    static std::string spans() {
        std::string out;
        for (int i = 0; i < s_hiw_tiles; ++i)
            out += "[" + std::to_string(s_hiw_t[i].x0) + "," + std::to_string(s_hiw_t[i].x1) + ")";
        return out;
    }
    template <class F>
    static std::string said(F &&call) {
        testing::internal::CaptureStdout();
        call();
        return testing::internal::GetCapturedStdout();
    }
    static std::vector<u32> read(GLuint fbo, int w, int h) {
        std::vector<u32> out(std::size_t(w) * std::size_t(h));
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        p_glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return out;
    }
    static void draw_scene() {
        GL_BACKEND.fill_rect(16, 16, 200, 100, 0x001F);
        GL_BACKEND.draw_gouraud_triangle(3, 2, 0x001F, 317, 30, 0x03E0, 40, 237, 0x7C00);
        GL_BACKEND.set_semi_transparency(1, 1);
        GL_BACKEND.draw_flat_triangle(100, 100, 300, 120, 150, 400, 0x3DEF);
        GL_BACKEND.set_semi_transparency(0, 0);
        GL_BACKEND.draw_line(0, 500, 319, 300, 0x7FFF);
        // Columns end at 159 inclusive, so the rectangle at x=120, 100 wide, keeps its 40 columns
        // 120 to 159.
        GL_BACKEND.set_draw_area(0, 0, 159, 511);
        GL_BACKEND.draw_flat_rect(120, 200, 100, 50, 0x0210);
        GL_BACKEND.set_draw_area(0, 0, 1023, 511);
        std::vector<u16> words(32 * 16, 0x4321);
        GL_BACKEND.vram_transfer_in(250, 450, 32, 16, words.data());
        GL_BACKEND.copy_rect(16, 16, 280, 400, 30, 30);
        gl_break_flat(1);
        gl_break_textured(1);
    }
};

TEST_F(GlHiw, TheFirstTileCoversTheRoundedSpan) {
    up_window(8);
    // At 8x, 320 columns by 512 rows are 2560 x 4096 pixels, and the 80 MiB come to 8 bytes for
    // each pixel.
    const std::string out = said([] { EXPECT_NE(hiw_ensure(0, 320), nullptr); });
    EXPECT_NE(out.find("vexilcast: GL high-resolution window x=[0,320) at 8x: 2560x4096 (80 MiB; 1 tile)\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(spans(), "[0,320)");
    EXPECT_EQ(hiw_ensure(10, 300), &s_hiw_t[0]) << "a covered span reuses the tile";
    GlScaleInfo info{};
    gl_renderer_scale_info(&info);
    EXPECT_EQ(std::vector<int>(info.fields + 12, info.fields + 20),
              (std::vector<int>{1, 0, 320, 2560, 4096, 1, 1, 80}));
    said([] { hiw_ensure(320, 640); });
    EXPECT_EQ(spans(), "[0,640)") << "room for one merged tile";
}

TEST_F(GlHiw, TilesMergeOrStandApart) {
    // Rounding takes a span out to multiples of 64 and stops at column 1024: 10 to 330 becomes 0
    // to 384, and 900 to 2000 becomes 896 to 1024. In the first case each tile is 2560 wide and
    // fits 4096, while the merged one would not.
    struct Case {
        const char *max_dim;
        int a0, a1, b0, b1;
        const char *want;
        int count;
    } cases[] = {
        {"4096", 0, 320, 320, 640, "[0,320)[320,640)", 2},  // 5120 wide does not fit
        {nullptr, 0, 320, 10, 330, "[0,384)", 1},
        {nullptr, 900, 2000, 900, 1000, "[896,1024)", 1},
    };
    for (const Case &c : cases) {
        up_window(8, c.max_dim);
        said([&] { hiw_ensure(c.a0, c.a1); });
        const std::string out = said([&] { hiw_ensure(c.b0, c.b1); });
        EXPECT_EQ(spans(), c.want);
        if (c.count == 2) {
            EXPECT_NE(out.find("(80 MiB; 2 tiles)\n"), std::string::npos) << out;
        }
        gl_renderer_shutdown();
        // up_window leaves the variable alone when max_dim is null, so the first case's limit
        // would carry over into the next.
        unsetenv("PSX_GL_MAX_DIM");
    }
}

TEST_F(GlHiw, ASpanThatCannotBeCoveredSaysSoOnceAndPresentsAt1x) {
    // 640 columns at 8x are 5120 x 4096 pixels, 160 MiB at 8 bytes each, which is over the budget
    // of 100.
    up_window(8, nullptr, "100");
    const std::string out = said([] { EXPECT_EQ(hiw_ensure(0, 640), nullptr); });
    EXPECT_NE(out.find("vexilcast: GL high-resolution window [0,640) at 8x does not fit beside 0 tiles (GPU limit "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("100 MiB budget); that display presents at 1x\n"), std::string::npos) << out;
    EXPECT_EQ(said([] { hiw_ensure(0, 640); }), "");
    said([] { gl_renderer_present_vram(0, 0, 640, 480, 0, 0); });
    EXPECT_EQ(s_hiw_tiles, 0);
    // A GL failure has its own message.
    gl_renderer_shutdown();
    up_window(4);
    // Set after up_window, so that the failure hits the tile and not a surface the context needs.
    gl_test_fail_surface_allocs(1);
    const std::string failed = said([] { EXPECT_EQ(hiw_ensure(0, 320), nullptr); });
    EXPECT_NE(failed.find("vexilcast: GL high-resolution window 1280x2048 failed to allocate; that display presents "
                          "at 1x\n"),
              std::string::npos)
        << failed;
}

TEST_F(GlHiw, TheCaptureSizeFitsTheOutputWindow) {
    up_window(4);
    SDL_SetWindowSize(window, 1920, 1080);
    // A resize is asynchronous and the window manager may refuse it, hence the wait and the check
    // of the real size.
    SDL_SyncWindow(window);
    int W = 0, H = 0;
    SDL_GetWindowSizeInPixels(window, &W, &H);
    if (W != 1920 || H != 1080) GTEST_SKIP() << "window came out " << W << "x" << H;
    int w = 0, h = 0;
    hiw_capture_size(2560, 1920, 1, &w, &h);
    // Height is the limit: 2560 x 1080 / 1920 = 1440. Packing both numbers into one value compares
    // them together.
    EXPECT_EQ(w * 10000 + h, 1440 * 10000 + 1080);
    hiw_capture_size(640, 480, 1, &w, &h);
    EXPECT_EQ(w * 10000 + h, 640 * 10000 + 480) << "kept when already smaller";
}

TEST_F(GlHiw, DrawsReachTheTilesAsTheyReachAFullSurface) {
    up_window(4);
    said([] { ASSERT_NE(hiw_ensure(0, 320), nullptr); });
    draw_scene();
    said([] { hiw_ensure(0, 320); });
    // The tile starts at column 0, so its pixels line up with the left 1280 columns of the full
    // surface read below, and the scene stays inside them. They must be fetched before the
    // shutdown.
    const std::vector<u32> tiled = read(s_hiw_t[0].fbo, 320 * 4, 512 * 4);
    gl_renderer_shutdown();
    setenv("PSX_GL_HIRES_WINDOW", "0", 1);
    gl_env_reload();
    up(4);
    ASSERT_EQ(s_hiw, 0);
    draw_scene();
    std::vector<u32> full(std::size_t(320 * 4) * 512 * 4);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    p_glReadPixels(0, 0, 320 * 4, 512 * 4, GL_RGBA, GL_UNSIGNED_BYTE, full.data());
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    int differ = 0;
    for (std::size_t i = 0; i < full.size(); ++i) differ += tiled[i] != full[i];
    EXPECT_EQ(differ, 0);
}

}  // namespace
