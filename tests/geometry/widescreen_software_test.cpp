// Native-wide drawing on the software backend end to end: GP0 packets through
// the real GPU core and the widescreen layer land on the framebuffer's wide
// surface, margins included, while VRAM keeps the 4:3 picture.
#include <gtest/gtest.h>

#include <vector>

#include "gpu.h"
#include "gpu_render.h"
#include "gpu_services.h"
#include "psx_ports.h"
#include "sw_renderer.h"
#include "widescreen.h"
#include "ws_gpu_packets.h"

namespace widescreen_software_test {

u64 frame_counter() { return 1000; }

using namespace ws_gpu_packets;

constexpr u32 NODE = 0x80040000u;

class WsSoftware : public testing::Test {
protected:
    void SetUp() override {
        g_psx_hooks.host_frame_counter = frame_counter;
        GpuServices services{};
        ws_fill_gpu_services(&services);
        start_gpu_320(services, GPU_RENDERER_SOFTWARE);
        gpu_ws_configure(16, 9, 0, 0, 2);
        gpu_ws_set_full_2d(1);
        ws_tags_reset();
        ws_reset_frame_state();
        // The drawing area again, so the layer picks framebuffer 0 as the wide target.
        gp0(0xE3000000u);
        gp0(0xE4000000u | 319u | (239u << 10));
    }
    void TearDown() override {
        gpu_ws_set_full_2d(0);
        gpu_ws_configure(4, 3, 0, 0, 0);
        gr_wide_configure(0, 0);
        gpu_set_services(nullptr);
        g_psx_hooks.host_frame_counter = nullptr;
    }
    void packet(const std::vector<u32> &words) {
        put_packet(node_, words);
        draw(node_);
        node_ += 0x100;
    }
    u32 node_ = NODE;
};

TEST_F(WsSoftware, PrimitivesReachTheMarginsOfTheWideSurfaceOnly) {
    ASSERT_EQ(ws_nw_offset(), 53);
    ASSERT_EQ(sw_wide_width(), 426);
    packet({0x200000F8u, xy(-40, 20), xy(60, 20), xy(-40, 80)});  // red triangle reaching x -40
    packet({0x6000F800u, xy(330, 100), (20u << 16) | 12u});         // green tile at x 330
    packet({0x60F80000u, xy(100, 150), (10u << 16) | 30u});          // blue tile in the middle

    const int rows = 240, width = 426;
    std::vector<u32> wide(size_t(width) * rows, 0);
    const GpuPixelBuffer wide_out{wide.data(), width, rows, width * 4};
    ASSERT_EQ(gr_render_wide_display(&wide_out, 0, 0, rows, nullptr, nullptr), width * rows);
    std::vector<u32> native(size_t(320) * rows, 0);
    const GpuPixelBuffer native_out{native.data(), 320, rows, 320 * 4};
    gr_render_display(&native_out, 0, 0, 320, rows);
    const auto at = [&](int x, int y) { return wide[size_t(y) * width + size_t(53 + x)]; };
    constexpr u32 RED = 0xFFFF0000u, GREEN = 0xFF00FF00u, BLUE = 0xFF0000FFu;

    // Both reach past the 4:3 picture on the wide surface...
    EXPECT_EQ(at(-40, 20), RED);
    EXPECT_EQ(at(-1, 40), RED);
    EXPECT_EQ(at(-41, 20), 0xFF000000u);
    EXPECT_EQ(at(330, 100), GREEN);
    EXPECT_EQ(at(341, 111), GREEN);
    EXPECT_EQ(at(342, 111), 0xFF000000u);
    // ...and VRAM holds neither outside its 320 columns.
    for (int y = 0; y < rows; ++y)
        for (int x = 320; x < 400; ++x) ASSERT_EQ(vram[size_t(y) * 1024 + size_t(x)], 0) << x << "," << y;
    for (int y = 0; y < rows; ++y)
        for (int x = 1024 - 64; x < 1024; ++x) ASSERT_EQ(vram[size_t(y) * 1024 + size_t(x)], 0) << x << "," << y;
    // The middle 320 columns are the VRAM picture.
    int differ = 0;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < 320; ++x) differ += at(x, y) != native[size_t(y) * 320 + size_t(x)];
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(at(100, 150), BLUE);
    EXPECT_EQ(native[size_t(20) * 320], RED);
}

// The display width changes by GP1 08h (mode) and 06h (horizontal range) as
// well as by a new drawing area: the surface follows at once, so a read-out
// right after is the new width's picture.
TEST_F(WsSoftware, TheWideSurfaceFollowsADisplayWidthChangeAtGp1) {
    struct Case {
        const char *name;
        u32 word;
        int display_w, surface_w;  // surface: display + 2 x (12 w + 36) / 72 at 16:9
    };
    const Case cases[] = {
        {"mode 512", 0x08000002u, 512, 512 + 2 * 85},
        {"mode 320", 0x08000001u, 320, 320 + 2 * 53},
        {"range of 256 at mode 320", 0x06000000u | 0x260u | (0xA60u << 12), 256, 256 + 2 * 43},
        {"full range again", 0x06000000u | 0x200u | (0xC00u << 12), 320, 320 + 2 * 53},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        gpu_write_gp1(c.word);
        GpuDisplayInfo d{};
        gpu_get_display_info(&d);
        ASSERT_EQ(d.width, c.display_w);
        EXPECT_EQ(sw_wide_width(), c.surface_w);
        int w = 0, h = 0;
        gr_render_wide_display(nullptr, 0, 0, d.height, &w, &h);
        EXPECT_EQ(w, c.surface_w) << "the read-out's picture is the new width's";
        EXPECT_EQ(h, d.height);
    }
}

}  // namespace widescreen_software_test
