// Temporal frame blending on a real context: which rates enable it, blended
// presents read back from the window, the change-adaptive snap, the
// flip-aware phases and the resets that empty the history.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "gl_backend_fixture.h"
#include "gl_held_pixel.h"
#include "host_time.h"

namespace gl_interp_test {

int g_xr_session = 0;

// A microsecond clock that moves on by itself, so that waits for present
// slots end at once.
u64 g_now_us = 1000000;
const PsxHostClock kFakeClock = {[] { return ++g_now_us; }, [] { return u64(1000000); },
                                 [](u64 micros) { g_now_us += micros; }};

int channel(u32 rgb, int shift) { return int((rgb >> shift) & 0xFF); }

class GlInterp : public GlBackendTest {
protected:
    void SetUp() override {
        GlBackendTest::SetUp();
        if (!window) return;
        services.psx_openxr_session_active = [] { return g_xr_session; };
        gl_set_services(&services);
        up(1);
    }
    void TearDown() override {
        quiet([] {
            gl_renderer_set_interpolation(0, 60, 0, 30, 0);
            gl_renderer_set_interpolation_source(0);
        });
        g_xr_session = 0;
        gl_set_services(nullptr);
        GlBackendTest::TearDown();
    }
    template <class F>
    static std::string quiet(F &&body) {
        testing::internal::CaptureStderr();
        body();
        return testing::internal::GetCapturedStderr();
    }
    static void enable(int blend) {
        quiet([&] { gl_renderer_set_interpolation(1, 60, 0, 30, blend); });
    }
    // The 64 x 48 display area drawn in two halves and handed to the history.
    static int frame(u16 left, u16 right, int changed = 1) {
        GL_BACKEND.fill_rect(0, 0, 32, 48, left);
        GL_BACKEND.fill_rect(32, 0, 32, 48, right);
        gl_renderer_flush_cpu_uploads();
        return interp_capture(s_hr_fbo, 0, 0, 64, 48, 0, 0, 0, 0, 0, changed);
    }
    static int history() {
        int depth = -1;
        gl_renderer_interpolation_diag(nullptr, nullptr, &depth, nullptr, nullptr, nullptr);
        return depth;
    }
    // The newest pair presented at alpha; the window is 64 x 64, the picture 64 x 48.
    void present(float alpha, int blend) {
        interp_present_pair(s_interp_tex[gl_interp_history_index(0)], s_interp_tex[gl_interp_history_index(1)],
                            alpha, blend);
    }
    GlServices services{};
};

TEST_F(GlInterp, RatesThatEnableBlending) {
    struct Case {
        double host_hz, present_hz, guest_fps;
        int enabled;
        double target;
    };
    const Case cases[] = {
        {60, 0, 30, 1, 60},       // a target of 0 uses the refresh
        {60, 240, 30, 1, 240},    //
        {60, 0, 1001, 0, 0},      // guest above 1000
        {60, 0, 0.5, 0, 0},       // guest below 1
        {60, 20, 30, 0, 0},       // guest above the target
        {60, 1200, 30, 0, 0},     // target above 1000
    };
    for (const Case &c : cases) {
        const std::string log =
            quiet([&] { gl_renderer_set_interpolation(1, c.host_hz, c.present_hz, c.guest_fps, 1); });
        int enabled = -1;
        double target = -1;
        gl_renderer_interpolation_diag(&enabled, nullptr, nullptr, nullptr, &target, nullptr);
        EXPECT_EQ(enabled, c.enabled) << c.present_hz << " / " << c.guest_fps;
        EXPECT_EQ(target, c.target);
        if (c.enabled)
            EXPECT_NE(log.find("vexilcast: GL temporal frame blending enabled: "), std::string::npos) << log;
        else
            EXPECT_NE(log.find("vexilcast: GL temporal frame blending disabled (host 60.0 Hz)"), std::string::npos)
                << log;
    }
}

TEST_F(GlInterp, TwoFlatFramesAtAQuarterReadBackAsTheirMix) {
    enable(0);
    ASSERT_EQ(frame(0x001F, 0x001F), 2);  // red
    ASSERT_EQ(frame(0x7C00, 0x7C00), 2);  // blue
    EXPECT_EQ(history(), 2);
    present(0.25f, 0);
    const u32 shown = gl_held_rgb(window, 32, 32);
    EXPECT_NEAR(channel(shown, 16), 0.75 * 0xF8, 1.0);
    EXPECT_NEAR(channel(shown, 0), 0.25 * 0xF8, 1.0);
    EXPECT_EQ(channel(shown, 8), 0);
}

// The bars beside a blended picture show the bezel artwork when one is loaded.
TEST_F(GlInterp, BlendedPresentsDrawTheBezelAroundThePicture) {
    enable(0);
    ASSERT_EQ(frame(0x001F, 0x001F), 2);
    ASSERT_EQ(frame(0x001F, 0x001F), 2);
    present(0.5f, 0);
    EXPECT_EQ(gl_held_rgb(window, 32, 2) & 0xFFFFFFu, 0u) << "black bars without artwork";
    const u8 green[2 * 2 * 4] = {0, 200, 0, 255, 0, 200, 0, 255, 0, 200, 0, 255, 0, 200, 0, 255};
    ASSERT_EQ(gl_renderer_set_bezel(green, 2, 2), 1);
    present(0.5f, 0);
    EXPECT_EQ(gl_held_rgb(window, 32, 2) & 0xFFFFFFu, 0x00C800u) << "the bar above the picture";
    EXPECT_EQ(channel(gl_held_rgb(window, 32, 32), 16), 0xF8) << "the picture itself is the frame";
    ASSERT_EQ(gl_renderer_set_bezel(nullptr, 0, 0), 1);

    // Artwork past the renderer's limit is refused, saying its size, and
    // leaves no bezel.
    const int limit = s_gl_max_dim;
    s_gl_max_dim = 1;
    std::string why;
    EXPECT_EQ(gl_renderer_set_bezel(green, 2, 2, &why), 0);
    s_gl_max_dim = limit;
    EXPECT_EQ(why, "2x2 is larger than the renderer's limit of 1 pixels a side");
    EXPECT_EQ(gl_renderer_has_bezel(), 0);
    present(0.5f, 0);
    EXPECT_EQ(gl_held_rgb(window, 32, 2) & 0xFFFFFFu, 0u) << "no bezel drawn";
}

// With dynamic resolution on, blended presents and each one's swap (apart
// from the drawing before it) are counted in the ledger its render-cost
// controller reads; off, neither is.
TEST_F(GlInterp, BlendedPresentsAndTheirSwapsFeedTheDynamicResolutionLedger) {
    enable(0);
    ASSERT_EQ(frame(0x001F, 0x001F), 2);
    ASSERT_EQ(frame(0x7C00, 0x7C00), 2);
    GlSwapLedger before{}, after{};
    gl_renderer_host_ledger(&before);
    const u64 swaps_before = gl_renderer_swap_count();
    present(0.5f, 0);
    gl_renderer_host_ledger(&after);
    ASSERT_EQ(gl_renderer_swap_count(), swaps_before + 1) << "each blended present swaps once";
    EXPECT_EQ(after.presents, before.presents) << "dynamic resolution is off";
    EXPECT_EQ(after.swaps, before.swaps);
    EXPECT_EQ(after.swap_ticks, before.swap_ticks);
    const int was = s_dyn_on;
    s_dyn_on = 1;
    present(0.5f, 0);
    present(0.5f, 0);
    s_dyn_on = was;
    gl_renderer_host_ledger(&after);
    EXPECT_EQ(gl_renderer_swap_count(), swaps_before + 3);
    EXPECT_EQ(after.presents, before.presents + 2);
    EXPECT_GT(after.present_ticks, before.present_ticks);
    EXPECT_EQ(after.swaps, before.swaps + 2);
    EXPECT_GT(after.swap_ticks, before.swap_ticks);
}

// Change-adaptive: a small change blends, a large one snaps to the nearer frame.
TEST_F(GlInterp, ChangeAdaptiveBlendsSmallChangesAndSnapsLargeOnes) {
    enable(1);
    ASSERT_EQ(frame(8, 8), 2);    // red 64/255 on both halves
    ASSERT_EQ(frame(10, 16), 2);  // +16/255 (0.06) on the left, +64/255 (0.25) on the right
    present(0.25f, 1);
    EXPECT_NEAR(channel(gl_held_rgb(window, 8, 32), 16), 64 + 0.25 * 16, 1.0);
    EXPECT_NEAR(channel(gl_held_rgb(window, 56, 32), 16), 64, 1.0);
    present(0.75f, 1);
    EXPECT_NEAR(channel(gl_held_rgb(window, 56, 32), 16), 128, 1.0);
}

// A guest at 30 frames/s on 60 VBlanks: every frame spans two phases and
// brings one duplicate VBlank.
TEST_F(GlInterp, FlipAwareSourceSplitsAFrameIntoTwoPhases) {
    enable(0);
    quiet([] { gl_renderer_set_interpolation_source(1); });
    u64 duplicates_before = 0;
    for (int f = 0; f < 4; ++f) {
        const u16 colour = u16(f + 1);
        EXPECT_EQ(frame(colour, colour, 1), 2);
        double lo = -1, hi = -1;
        gl_interp_phase_range(&lo, &hi);
        if (f == 0) {
            gl_renderer_interpolation_source_diag(nullptr, nullptr, nullptr, &duplicates_before);
        } else {
            EXPECT_DOUBLE_EQ(lo, 0.0);
            EXPECT_DOUBLE_EQ(hi, 0.5);
        }
        EXPECT_EQ(frame(colour, colour, 0), 1);
        gl_interp_phase_range(&lo, &hi);
        if (f > 0) {
            EXPECT_DOUBLE_EQ(lo, 0.5);
            EXPECT_DOUBLE_EQ(hi, 1.0);
        }
    }
    int source = -1;
    u32 period = 0;
    u64 captures = 0, duplicates = 0;
    gl_renderer_interpolation_source_diag(&source, &period, &captures, &duplicates);
    EXPECT_EQ(source, 1);
    EXPECT_EQ(period, 2u);
    EXPECT_EQ(duplicates - duplicates_before, 4u);
}

TEST_F(GlInterp, SourceSwitchAndOpenXrSessionEmptyTheHistoryOnce) {
    enable(0);
    frame(1, 1);
    frame(2, 2);
    ASSERT_EQ(history(), 2);
    quiet([] { gl_renderer_set_interpolation_source(1); });
    EXPECT_EQ(history(), 0);
    frame(3, 3);
    frame(4, 4);
    ASSERT_EQ(history(), 2);
    EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 1);
    g_xr_session = 1;
    EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 0);
    EXPECT_EQ(history(), 0);
    frame(5, 5);
    EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 0);
    EXPECT_EQ(history(), 1) << "the session's start empties the history once";
    g_xr_session = 0;
    gl_renderer_set_interpolation_suspended(1);
    EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 0);
    gl_renderer_set_interpolation_suspended(0);
    EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 1);
}

// The VRAM present path feeds the history and fills the guest frame's period
// with blended presents: 30 frames/s at 60 presents/s.
TEST_F(GlInterp, VramPresentsBlendThroughThePresentPath) {
    psx_host_set_clock(&kFakeClock);
    enable(0);
    GL_BACKEND.fill_rect(0, 0, 64, 48, 0x001F);
    gl_renderer_present_vram(0, 0, 64, 48, 0, 0);
    GL_BACKEND.fill_rect(0, 0, 64, 48, 0x7C00);
    u64 swaps_before = 0;
    gl_renderer_interpolation_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &swaps_before);
    gl_renderer_present_vram(0, 0, 64, 48, 0, 0);
    u64 swaps = 0;
    gl_renderer_interpolation_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &swaps);
    EXPECT_EQ(history(), 2);
    EXPECT_EQ(swaps - swaps_before, 2u) << "two presents per guest frame";
    // The last slot of the period shows the newest frame.
    EXPECT_NEAR(channel(gl_held_rgb(window, 32, 32), 0), 0xF8, 1.0);
    psx_host_set_clock(nullptr);
}

}  // namespace gl_interp_test
