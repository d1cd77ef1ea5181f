// The screenshot commands in process on the software renderer: the picture's
// size follows the display mode, the failures name their cause, and a
// refused name leaves the file there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "debug_png_read.h"
#include "debug_reply_fields.h"
#include "gpu.h"
#include "gpu_render.h"
#include "test_temp_dir.h"
#include "widescreen.h"

namespace debug_screenshot_test {

namespace fs = std::filesystem;

// A 320 x 240 display at VRAM (0, 0), on or off, 15- or 24-bit.
void show_display(bool on, bool depth24) {
    gpu_init();
    gpu_write_gp1(0x08000001u | (depth24 ? 0x10u : 0u));
    gpu_write_gp1(0x05000000u);
    gpu_write_gp1(0x06C60260u);  // horizontal range 608..3168: 320 pixels
    gpu_write_gp1(0x07040010u);  // vertical range 16..256: 240 lines
    gpu_write_gp1(on ? 0x03000000u : 0x03000001u);
}

class DebugScreenshot : public testing::Test {
protected:
    void SetUp() override {
        previous_ = fs::current_path();
        dir_ = vx_test_process_dir("vx_debug_shot_");
        fs::current_path(dir_);
    }
    void TearDown() override { fs::current_path(previous_); }
    fs::path previous_, dir_;
};

TEST_F(DebugScreenshot, FileFollowsTheDisplayAndHiresRefusesTwentyFourBits) {
    show_display(true, false);
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    ASSERT_EQ(d.width, 320);
    ASSERT_EQ(d.height, 240);
    // Green above, blue below.
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) gpu_get_vram()[y * 1024 + x] = y < 120 ? 0x03E0 : 0x7C00;
    EXPECT_EQ(debug_run("{\"cmd\":\"screenshot\",\"id\":1,\"path\":\"shots/s.png\"}"),
              "{\"id\":1,\"ok\":true,\"path\":\"shots/s.png\",\"width\":320,\"height\":240}\n")
        << "no wide surface: the VRAM picture";
    int w = 0, h = 0;
    const std::vector<u8> rgb = read_png_rgb(dir_ / "shots" / "s.png", &w, &h);
    ASSERT_FALSE(rgb.empty());
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    EXPECT_EQ(rgb[0], 0);
    EXPECT_EQ(rgb[1], 255);

    const std::string hires = debug_run("{\"cmd\":\"screenshot_hires\",\"id\":2}");
    EXPECT_EQ(hires, "{\"id\":2,\"ok\":true,\"path\":\"psx_screenshot_hires.png\",\"width\":" + std::to_string(320 * gr_scale()) +
                         ",\"height\":" + std::to_string(240 * gr_scale()) + ",\"scale\":" + std::to_string(gr_scale()) + "}\n");
    // Each display row lands in its own row of the file (the renderers take
    // the row pitch in bytes), so the picture reads back green over blue.
    const std::vector<u8> fine = read_png_rgb(dir_ / "psx_screenshot_hires.png", &w, &h);
    ASSERT_FALSE(fine.empty());
    ASSERT_EQ(w, 320 * gr_scale());
    ASSERT_EQ(h, 240 * gr_scale());
    const auto pixel = [&](int x, int y) {
        const std::size_t at = (std::size_t(y) * std::size_t(w) + std::size_t(x)) * 3;
        return std::vector<u8>{fine[at], fine[at + 1], fine[at + 2]};
    };
    const std::vector<u8> green = {0, 255, 0}, blue = {0, 0, 255};
    for (int y : {0, h / 2 - 1, h / 2, h - 1})
        for (int x : {0, w / 2, w - 1}) EXPECT_EQ(pixel(x, y), y < h / 2 ? green : blue) << x << "," << y;

    show_display(true, true);
    EXPECT_EQ(reply_error(debug_run("{\"cmd\":\"screenshot_hires\",\"id\":3}")), "24bpp scanout (unsupported)");
    EXPECT_EQ(reply_values(debug_run("{\"cmd\":\"screenshot_file\",\"id\":4}"), "width"), "320 ");
    show_display(false, false);
    for (const char *command : {"screenshot_file", "screenshot_hires", "screenshot_wide_hires"})
        EXPECT_EQ(reply_error(debug_run(std::string("{\"cmd\":\"") + command + "\",\"id\":5}")), "display disabled") << command;
}

// Without a wide game frame the wide pictures name why; the software
// renderer has a wide compositor, so the reason is the frame.
TEST_F(DebugScreenshot, WidePicturesNeedAWideFrameAndRefusedNamesKeepTheFile) {
    show_display(true, false);
    ASSERT_EQ(gr_wide_supported(), 1) << "the software renderer draws wide surfaces";
    EXPECT_EQ(reply_error(debug_run("{\"cmd\":\"wide_shot\",\"id\":1}")), "native-wide not engaged (extra=0; need a wide game frame)");
    EXPECT_EQ(reply_error(debug_run("{\"cmd\":\"wide_full\",\"id\":2,\"alpha\":1}")),
              "no wide surface (SW backend? native-wide engaged?)");
    EXPECT_EQ(reply_error(debug_run("{\"cmd\":\"screenshot_wide_hires\",\"id\":3}")), "no wide surface (native-wide not engaged?)");
    fs::create_directories("shots");
    std::ofstream("shots/a.png") << "keep";
    EXPECT_EQ(reply_error(debug_run("{\"cmd\":\"screenshot_file\",\"id\":4,\"path\":\"../x.png\"}")),
              "../x.png: \"..\" refused");
    EXPECT_EQ(reply_error(debug_run("{\"cmd\":\"screenshot_file\",\"id\":5,\"path\":\"shots/a.png/b.png\"}")),
              "shots/a.png/b.png: link or non-folder on the path refused");
    std::ifstream kept("shots/a.png");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
}

// A wide surface the software renderer holds, dumped whole and as its alpha.
TEST_F(DebugScreenshot, WideFullWritesTheSurfaceOrItsAlphaAsGrey) {
    show_display(true, false);
    gr_wide_configure(426, 53);
    ASSERT_EQ(gr_wide_set_target(0), 1);
    gr_wide_clear(0, 0, 240, 0x801F);  // red, mask bit set
    gr_wide_disable_target();
    const std::string colour = debug_run("{\"cmd\":\"wide_full\",\"id\":1,\"path\":\"w/c.png\"}");
    const std::string grey = debug_run("{\"cmd\":\"wide_full\",\"id\":2,\"alpha\":1,\"path\":\"w/a.png\"}");
    gr_wide_configure(0, 0);
    ASSERT_EQ(colour.rfind("{\"id\":1,\"ok\":true,\"path\":\"w/c.png\",\"width\":", 0), 0u) << colour;
    ASSERT_EQ(grey.rfind("{\"id\":2,\"ok\":true,\"path\":\"w/a.png\",\"width\":", 0), 0u) << grey;
    int w = 0, h = 0;
    const std::vector<u8> rgb = read_png_rgb(dir_ / "w" / "c.png", &w, &h);
    ASSERT_FALSE(rgb.empty());
    EXPECT_EQ(reply_values(colour, "width"), std::to_string(w) + " ");
    EXPECT_GE(w, 426);
    EXPECT_EQ((std::vector<u8>{rgb[0], rgb[1], rgb[2]}), (std::vector<u8>{255, 0, 0}));
    const std::vector<u8> alpha = read_png_rgb(dir_ / "w" / "a.png", &w, &h);
    ASSERT_FALSE(alpha.empty());
    bool equal = true;
    for (std::size_t i = 0; i + 2 < alpha.size(); i += 3) equal = equal && alpha[i] == alpha[i + 1] && alpha[i] == alpha[i + 2];
    EXPECT_TRUE(equal) << "three equal channels in every pixel";
}

// With native-wide engaged and a surface at the display start, a base_x the
// wide dumps cannot use is refused as what it is: outside VRAM, or a column
// no surface starts at; a surface too large for the whole-surface dump says
// its size. The base the surface starts at is dumped.
TEST_F(DebugScreenshot, WideDumpsRefuseABaseByItsRealCause) {
    show_display(true, false);
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);
    ASSERT_GT(ws_nw_extra(), 0) << "native-wide engaged";
    gr_wide_configure(320 + ws_nw_extra(), ws_nw_extra() / 2);
    ASSERT_EQ(gr_wide_set_target(0), 1);
    gr_wide_clear(0, 0, 240, 0x801F);
    gr_wide_disable_target();
    struct Case {
        const char *base_x;
        std::string error;  // empty: the picture is written
    };
    const Case cases[] = {
        {"2147483647", "base_x 2147483647 is outside VRAM (0..1023)"},
        {"-1", "base_x -1 is outside VRAM (0..1023)"},
        {"1024", "base_x 1024 is outside VRAM (0..1023)"},
        {"512", "no wide surface starts at base_x 512"},
        {"0", ""},
    };
    int id = 0;
    for (const char *command : {"wide_full", "screenshot_wide_hires"})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(command) + " base_x " + c.base_x);
            const std::string reply = debug_run(std::string("{\"cmd\":\"") + command + "\",\"id\":" +
                                                std::to_string(++id) + ",\"base_x\":" + c.base_x +
                                                ",\"path\":\"w/base.png\"}");
            if (c.error.empty()) EXPECT_NE(reply.find("\"ok\":true"), std::string::npos) << reply;
            else EXPECT_EQ(reply_error(reply), c.error) << reply;
        }

    const int scale = gr_scale();
    ASSERT_EQ(gr_set_scale(4), 4);
    gr_wide_configure(1100, 390);
    ASSERT_EQ(gr_wide_set_target(0), 1);
    gr_wide_disable_target();
    EXPECT_EQ(reply_error(debug_run("{\"cmd\":\"wide_full\",\"id\":20}")),
              "wide surface 4400x2048 is larger than 4194304 pixels");
    gr_set_scale(scale);
    gr_wide_configure(0, 0);
    gpu_ws_set_full_2d(0);
    gpu_ws_configure(4, 3, 0, 0, 0);
}

// The native-wide picture as the renderer draws it: each row lands in its own
// row of the file (the renderers take the row pitch in bytes), so a surface
// red above and blue below reads back the same way.
TEST_F(DebugScreenshot, WideShotKeepsTheSurfacesRows) {
    show_display(true, false);
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);
    ASSERT_GT(ws_nw_extra(), 0) << "native-wide engaged";
    const int width = 320 + ws_nw_extra();
    gr_wide_configure(width, ws_nw_extra() / 2);
    ASSERT_EQ(gr_wide_set_target(0), 1);
    gr_wide_clear(0, 0, 120, 0x801F);    // red
    gr_wide_clear(0, 120, 120, 0xFC00);  // blue
    gr_wide_disable_target();
    const std::string reply = debug_run("{\"cmd\":\"wide_shot\",\"id\":1,\"path\":\"w/wide.png\"}");
    gr_wide_configure(0, 0);
    gpu_ws_set_full_2d(0);
    gpu_ws_configure(4, 3, 0, 0, 0);
    ASSERT_EQ(reply.rfind("{\"id\":1,\"ok\":true,\"path\":\"w/wide.png\",", 0), 0u) << reply;
    int w = 0, h = 0;
    const std::vector<u8> rgb = read_png_rgb(dir_ / "w" / "wide.png", &w, &h);
    ASSERT_FALSE(rgb.empty());
    EXPECT_EQ(w, width * gr_scale());
    EXPECT_EQ(h, 240 * gr_scale());
    const auto pixel = [&](int x, int y) {
        const std::size_t at = (std::size_t(y) * std::size_t(w) + std::size_t(x)) * 3;
        return std::vector<u8>{rgb[at], rgb[at + 1], rgb[at + 2]};
    };
    const std::vector<u8> red = {255, 0, 0}, blue = {0, 0, 255};
    for (int y : {0, h / 2 - 1, h / 2, h - 1})
        for (int x : {0, w / 2, w - 1}) EXPECT_EQ(pixel(x, y), y < h / 2 ? red : blue) << x << "," << y;
}

}  // namespace debug_screenshot_test
