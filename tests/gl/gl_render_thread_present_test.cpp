// Presents recorded for the render thread while the emulation thread goes on
// moving the GPU core's display: the crop of a present is the display as it
// was when the present was asked for, and the render thread never reads the
// GPU core (ThreadSanitizer runs these cases too).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "gl_backend_fixture.h"
#include "gpu_services.h"

namespace {

std::atomic<int> g_release{0};

class GlRenderThreadPresent : public GlBackendTest {
protected:
    void SetUp() override {
        GlBackendTest::SetUp();
        if (IsSkipped()) return;
        up_behind_facade(1);
        // An HD note on the render thread waits here until released: the ring fills behind it.
        g_gpu_services.gpu_hd_textures_track_upload = [](int, int, int, int) {
            while (rt_on_render_thread() && !g_release.load()) std::this_thread::yield();
        };
        gl_set_services(&services);
        ASSERT_EQ(gl_renderer_render_thread_start(8), 1);
    }
    void TearDown() override {
        g_release = 1;
        gl_renderer_render_thread_stop();
        gl_set_services(nullptr);
        g_gpu_services = GpuServices{};
        gpu_write_gp1(0x05000000);
        GlBackendTest::TearDown();
    }
    static void display_start(int x, int y) { gpu_write_gp1(0x05000000u | u32(y) << 10 | u32(x)); }
    GlServices services{};
};

TEST_F(GlRenderThreadPresent, TheCropIsTheDisplayWhenThePresentWasAsked) {
    g_release = 0;
    GL_RT_BACKEND.hd_texture_note(1, 0, 0, 1, 1, 0, 0);  // holds the render thread
    display_start(16, 8);
    gl_renderer_present_vram(20, 10, 320, 240, 0, 0);
    // The display moves before the render thread has run the present.
    display_start(400, 256);
    EXPECT_EQ(s_present_crop_dx, 4);
    EXPECT_EQ(s_present_crop_dy, 2);
    g_release = 1;
    rt_drain();
    EXPECT_EQ(s_present_crop_dx, 4);
    EXPECT_EQ(s_present_crop_dy, 2);
    EXPECT_EQ(s_present_crop_w, 320);
    EXPECT_EQ(s_present_crop_h, 240);
}

// The display goes on changing on this thread while the render thread runs
// the presents queued behind the held note: a read of the GPU core there would
// be a data race.
TEST_F(GlRenderThreadPresent, PresentsRunWhileTheDisplayMoves) {
    g_release = 0;
    GL_RT_BACKEND.hd_texture_note(1, 0, 0, 1, 1, 0, 0);
    for (int i = 0; i < 6; ++i) {
        display_start(i, 2 * i);
        gl_renderer_present_vram(i + 1, 2 * i + 3, 320, 240, 0, 0);
    }
    const u64 swaps = gl_renderer_swap_count();
    g_release = 1;
    for (int i = 0; i < 20000; ++i) display_start(i & 63, (i >> 6) & 127);
    rt_drain();
    EXPECT_EQ(s_present_crop_dx, 1);
    EXPECT_EQ(s_present_crop_dy, 3);
    EXPECT_GT(gl_renderer_swap_count(), swaps);
}

}  // namespace
