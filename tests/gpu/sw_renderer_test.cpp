/*
 * Calls the software renderer's functions directly and compares the globals they leave behind: the
 * register-like settings, the 1024 x 512 VRAM array and the scaled copy in g_hr. That copy exists
 * above scale 1 and holds a scale x scale block for each VRAM pixel, so tests that look at it set
 * the scale before they draw. Many rectangles are placed across the right and bottom edges,
 * because coordinates wrap at 1024 columns and 512 rows. Expected values are worked out by hand
 * from small inputs.
 */
#include <cmath>
#include <cstring>
#include <vector>

#include "gpu_test_util.h"
#include "sw_state.h"
#include "vram_dirty.h"

namespace {

using SwRendererTest = GpuTest;

// The scale is held between 1 and 4, and the setter returns the value it settled on. Scale 1 has
// no surface, yet g_hr_w still reads 1024, so a null g_hr is the sign that there is nothing to
// draw on.
TEST_F(SwRendererTest, ScaleIsClampedAndOwnsTheSurface) {
    EXPECT_EQ(sw_renderer_set_scale(0), 1);
    EXPECT_EQ(g_hr, nullptr);
    EXPECT_EQ(g_hr_w, 1024);
    EXPECT_EQ(sw_renderer_set_scale(7), 4);
    ASSERT_NE(g_hr, nullptr);
    EXPECT_EQ(g_hr_w, 4096);
    EXPECT_EQ(g_hr_h, 2048);
    EXPECT_EQ(sw_renderer_set_scale(-3), 1);
    EXPECT_EQ(g_hr, nullptr);
    EXPECT_EQ(sw_renderer_scale(), 1);
}

TEST_F(SwRendererTest, Setters) {
    // Each edge is clamped by itself and the pair is not put in order: the top becomes 511 and the
    // bottom 0.
    sw_set_draw_area(-5, 600, 2000, -1);
    EXPECT_EQ(g_clip_x1, 0);
    EXPECT_EQ(g_clip_y1, 511);
    EXPECT_EQ(g_clip_x2, 1023);
    EXPECT_EQ(g_clip_y2, 0);

    // Eight-bit factors are kept as five bits, 128 >> 3 = 16.
    sw_set_color_modulation(128, 128, 128, 0);
    EXPECT_EQ(g_mod_r, 16);
    EXPECT_EQ(g_mod_g, 16);
    EXPECT_EQ(g_mod_b, 16);

    // Four five-bit fields, lowest first: mask x, mask y, offset x, offset y.
    sw_set_texture_window(0xFFFFF & (1 | 2 << 5 | 3 << 10 | 4 << 15));
    EXPECT_EQ(g_tw_mask_x, 1);
    EXPECT_EQ(g_tw_mask_y, 2);
    EXPECT_EQ(g_tw_off_x, 3);
    EXPECT_EQ(g_tw_off_y, 4);

    // The enable value is stored as given, while mode 7 is reduced to 3.
    sw_set_semi_transparency(5, 7);
    EXPECT_EQ(g_semi_trans_enabled, 5);
    EXPECT_EQ(g_semi_trans_mode, 3);
}

TEST_F(SwRendererTest, FaithfulAuthorityOverridesFilterAndHandOffs) {
    sw_set_texture_filter(2);
    EXPECT_EQ(sw_texture_filter(), 1);
    // The authority hides the filter without forgetting it: the getter says 0 while the request
    // stays 1, so switching the authority off brings the filter back.
    sw_set_faithful_authority(1);
    EXPECT_EQ(sw_texture_filter(), 0);
    EXPECT_EQ(g_texture_filter_req, 1);
    // The coordinates are still stored, as x, y pairs (the third x is 5), but the hand-off is not
    // marked valid.
    sw_set_precise_triangle(1, 1, 2, 3, 4, 5, 6);
    EXPECT_EQ(g_precise_valid, 0);
    EXPECT_EQ(g_precise_x16[2], 5);
    sw_set_faithful_authority(0);
    EXPECT_EQ(sw_texture_filter(), 1);
    sw_set_precise_triangle(1, 1, 2, 3, 4, 5, 6);
    EXPECT_EQ(g_precise_valid, 1);
}

TEST_F(SwRendererTest, PerspectiveHandOffNeedsPositiveWeights) {
    const int before = sw_perspective_triangle_count();
    sw_set_perspective_triangle(1, 1.0f, 0.0f, 2.0f);
    EXPECT_EQ(g_perspective_valid, 0);
    // NaN fails every ordered comparison, so a test for "zero or less" alone would let it through.
    sw_set_perspective_triangle(1, 1.0f, NAN, 2.0f);
    EXPECT_EQ(g_perspective_valid, 0);
    EXPECT_EQ(sw_perspective_triangle_count(), before);
    sw_set_perspective_triangle(1, 1.0f, 0.5f, 2.0f);
    EXPECT_EQ(g_perspective_valid, 1);
    EXPECT_EQ(sw_perspective_triangle_count(), before + 1);
    EXPECT_FLOAT_EQ(g_perspective_q[1], 0.5f);
}

// Column 2044 wraps to 1020, so the 16 x 4 fill covers columns 1020 to 1023 and 0 to 11 on rows
// 510, 511, 0 and 1. Most of that lies outside the drawing area. The pixel preset to 0x8000 would
// survive a mask check, and mask setting would turn 0x7C1F into 0xFC1F.
TEST_F(SwRendererTest, FillWrapsAndIgnoresAreaAndMask) {
    sw_set_draw_area(0, 0, 10, 10);
    sw_set_mask_bits(1, 1);
    vram[510 * 1024 + 1021] = 0x8000;
    sw_fill_rect(1020 + 1024, 510, 16, 4, 0x7C1F);
    for (int x : {1020, 1021, 1023, 0, 11})
        for (int y : {510, 511, 0, 1}) EXPECT_EQ(vram_at(x, y), 0x7C1F) << x << "," << y;
    EXPECT_EQ(vram_at(12, 0), 0);
    EXPECT_EQ(vram_at(1019, 510), 0);
    EXPECT_EQ(vram_at(0, 2), 0);
}

TEST_F(SwRendererTest, FillOnTheHighResolutionSurface) {
    sw_renderer_set_scale(2);
    // Columns 1023 and 0 become surface columns 2046, 2047, 0 and 1. Index 2048 + 1 is in the
    // second surface row of the same block.
    sw_fill_rect(1023, 0, 2, 1, 0x1234);
    EXPECT_EQ(g_hr[2046], 0x1234);
    EXPECT_EQ(g_hr[2047], 0x1234);
    EXPECT_EQ(g_hr[0], 0x1234);
    EXPECT_EQ(g_hr[1], 0x1234);
    EXPECT_EQ(g_hr[2048 + 1], 0x1234);
    EXPECT_EQ(g_hr[2], 0);
}

// Rows are copied from the top down, and each reads what the previous one wrote. Row 11 is
// replaced before it serves as the source for row 12, so its 0x100 values never reach rows 12 and
// 13.
TEST_F(SwRendererTest, CopyDownOverlappingRowsRepeatsTheFirstRow) {
    for (int x = 0; x < 8; ++x) {
        vram[10 * 1024 + x] = u16(x + 1);
        vram[11 * 1024 + x] = u16(0x100 + x);
    }
    sw_copy_rect(0, 10, 0, 11, 8, 3);
    for (int y : {11, 12, 13})
        for (int x = 0; x < 8; ++x) EXPECT_EQ(vram_at(x, y), x + 1) << y;
}

TEST_F(SwRendererTest, CopyWithinARowIsExactAndWraps) {
    for (int x = 0; x < 8; ++x) vram[x] = u16(x + 1);
    // Source and destination share six columns. A plain left-to-right pixel loop would read its
    // own output and repeat 1, 2 along the row.
    sw_copy_rect(0, 0, 2, 0, 8, 1);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(vram_at(x + 2, 0), x + 1);
    // Row 0 now starts 1, 2, 1, 2, 3, 4, 5, 6, so the eighth pixel, which lands in column 3, is 6.
    sw_copy_rect(0, 0, 1020, 511, 8, 2);  // wraps into columns 0..3 and row 0
    EXPECT_EQ(vram_at(1020, 511), 1);
    EXPECT_EQ(vram_at(3, 511), 6);
    EXPECT_EQ(vram_at(1020, 0), vram_at(0, 1));
}

// Setting turns 0x0011 into 0x8011 at column 100, and checking protects column 101, which already
// has its mask bit. The 2 x 2 blocks at surface columns 200 and 202 must agree with VRAM.
TEST_F(SwRendererTest, CopyHonoursMaskBitsOnBothSurfaces) {
    sw_renderer_set_scale(2);
    sw_fill_rect(0, 0, 2, 1, 0x0011);
    sw_vram_write(101, 0, 0x8000);
    sw_set_mask_bits(1, 1);
    sw_copy_rect(0, 0, 100, 0, 2, 1);
    EXPECT_EQ(vram_at(100, 0), 0x8011);
    EXPECT_EQ(vram_at(101, 0), 0x8000);
    EXPECT_EQ(g_hr[200], 0x8011);
    EXPECT_EQ(g_hr[2048 + 201], 0x8011);
    EXPECT_EQ(g_hr[202], 0x8000);
    EXPECT_EQ(g_hr[2048 + 203], 0x8000);
}

TEST_F(SwRendererTest, TransfersWrapAtTheEdges) {
    std::vector<u16> pixels(8 * 4);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = u16(i + 1);
    sw_vram_transfer_in(1020, 510, 8, 4, pixels.data());
    EXPECT_EQ(vram_at(1020, 510), 1);
    EXPECT_EQ(vram_at(3, 510), 8);
    // Third row, fifth pixel: the first one past both edges.
    EXPECT_EQ(vram_at(0, 0), 8 * 2 + 5);
    EXPECT_EQ(vram_at(3, 1), 32);
    std::vector<u16> out(8 * 4);
    sw_vram_transfer_out(1020 + 2048, 510, 8, 4, out.data());
    EXPECT_EQ(out, pixels);

    // A zero width or a missing source leaves VRAM as it was, so the 21 from above remains.
    sw_vram_transfer_in(0, 0, 0, 4, pixels.data());
    sw_vram_transfer_in(0, 0, 4, 4, nullptr);
    EXPECT_EQ(vram_at(0, 0), 21);
}

TEST_F(SwRendererTest, WholeVramTransferRebuildsTheSurface) {
    sw_renderer_set_scale(3);
    std::vector<u16> image(1024 * 512);
    for (size_t i = 0; i < image.size(); ++i) image[i] = u16(i * 7);
    sw_vram_transfer_in(0, 0, 1024, 512, image.data());
    EXPECT_EQ(std::vector<u16>(vram, vram + image.size()), image);
    const int x = 777, y = 333;
    // VRAM pixel 777, 333 owns the 3 x 3 block that starts at surface column 2331, row 999.
    for (int m = 0; m < 3; ++m)
        for (int n = 0; n < 3; ++n) EXPECT_EQ(g_hr[size_t(y * 3 + m) * 3072 + x * 3 + n], image[y * 1024 + x]);
}

TEST_F(SwRendererTest, DisplayReadOut) {
    const u16 inputs[4] = {0x7FFF, 0x001F, 0x8000, 0x0421};
    // Red sits in the low five bits of a VRAM pixel and in bits 16 to 23 of the output. Full 31
    // widens to 255 and 1 to 8; the mask bit is dropped and alpha is 255.
    const u32 expected[4] = {0xFFFFFFFF, 0xFFFF0000, 0xFF000000, 0xFF080808};
    for (int i = 0; i < 4; ++i) sw_vram_write(1022 + i, 511, inputs[i]);
    u32 out[2][8] = {};
    const GpuPixelBuffer picture{&out[0][0], 8, 2, 8 * 4};
    EXPECT_EQ(sw_render_display(&picture, 1022, 511, 4, 1), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[0][i], expected[i]) << i;
    EXPECT_EQ(out[0][4], 0u);

    u32 hires[2][8] = {};
    const GpuPixelBuffer hires_picture{&hires[0][0], 8, 2, 8 * 4};
    // At scale 1 the high-resolution read-out must match the plain one, untouched pixels included.
    EXPECT_EQ(sw_render_display_hires(&hires_picture, 1022, 511, 4, 1), 4);
    EXPECT_EQ(std::memcmp(hires, out, sizeof out), 0);

    sw_renderer_set_scale(2);
    sw_vram_write(5, 5, 0x7FFF);
    u32 big[2][2] = {};
    const GpuPixelBuffer big_picture{&big[0][0], 2, 2, 2 * 4};
    EXPECT_EQ(sw_render_display_hires(&big_picture, 5, 5, 1, 1), 4);
    EXPECT_EQ(big[1][1], 0xFFFFFFFFu);
}

TEST_F(SwRendererTest, WritersMarkDirtyRowsWhileTracking) {
    gpu_vram_dirty_set_tracking(1);
    gpu_vram_dirty_clear();
    sw_fill_rect(0, 10, 4, 2, 1);
    sw_vram_write(0, 20, 1);
    sw_copy_rect(0, 0, 0, 30, 1, 1);
    const u16 pixel = 1;
    sw_vram_transfer_in(0, 40, 1, 1, &pixel);
    // The fill gives two rows and the other three writers one each. The copy counts its
    // destination row 30 and not its source row 0.
    EXPECT_EQ(gpu_vram_dirty_row_count(), 5);
    gpu_vram_dirty_set_tracking(0);
}

}  // namespace
