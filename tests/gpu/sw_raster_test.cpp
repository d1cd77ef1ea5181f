// Hand-worked pixel expectations for the software rasteriser's primitives:
// texel fetch, the pixel pipeline, fill rules, rectangles and lines.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "gpu_test_util.h"
#include "sw_raster.h"

namespace {

constexpr u16 RED = 0x001F, GREEN = 0x03E0, BLUE = 0x7C00, WHITE = 0x7FFF;

constexpr u16 rgb5(int r, int g, int b) { return u16(r | g << 5 | b << 10); }
constexpr u16 masked(u16 c) { return u16(c | 0x8000); }

class RasterTest : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        std::memset(vram, 0, sizeof(u16) * 1024 * 512);
        sw_set_draw_area(0, 0, 1023, 511);
        g_uv_lim[0] = 0;
        g_uv_lim[1] = 0;
        g_uv_lim[2] = 255;
        g_uv_lim[3] = 255;
    }
    static void put(int x, int y, u16 v) { vram[size_t(y) * 1024 + x] = v; }
    // The row's pixels from x0 to x1 inclusive.
    static std::vector<u16> row(int y, int x0, int x1) {
        std::vector<u16> out;
        for (int x = x0; x <= x1; ++x) out.push_back(vram_at(x, y));
        return out;
    }
    // Columns of row y that are not 0, as a string of x positions.
    static std::string covered(int y, int x0, int x1) {
        std::string out;
        for (int x = x0; x <= x1; ++x)
            if (vram_at(x, y)) out += (out.empty() ? "" : ",") + std::to_string(x);
        return out;
    }
    static int count_nonzero(int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) n += vram_at(x, y) != 0;
        return n;
    }
};

// --- texel fetch ---------------------------------------------------------

TEST_F(RasterTest, TexelFetchReadsEachDepthThroughTheClut) {
    // Page 1 (x 64), rows 0..; CLUT at (512, 100).
    for (int i = 0; i < 256; ++i) put(512 + i, 100, u16(0x4000 | i));
    put(64 + 1, 0, 0xDCBA);    // 4-bit: u = 4..7 read this word
    put(64 + 2, 0, 0x3412);    // 8-bit: u = 4, 5 read this word
    put(64 + 5, 0, 0x1234);    // 15-bit: u = 5
    put(64 + 3, 256, 0x5555);  // page y bit 4 selects row 256
    struct Case {
        int u, v;
        u16 texpage;
        u16 expected;
    };
    const Case cases[] = {
        {4, 0, 0x001, 0x4000 | 0xA},   // 4-bit, bits 0-3
        {5, 0, 0x001, 0x4000 | 0xB},   // 4-bit, bits 4-7
        {7, 0, 0x001, 0x4000 | 0xD},   // 4-bit, bits 12-15
        {4, 0, 0x081, 0x4000 | 0x12},  // 8-bit, low byte for even u
        {5, 0, 0x081, 0x4000 | 0x34},  // 8-bit, high byte
        {5, 0, 0x101, 0x1234},         // 15-bit
        {5, 0, 0x181, 0x1234},         // depth 3 reads as 15-bit
        {3, 0, 0x111, 0x5555},         // 15-bit, lower page half
    };
    for (const Case &c : cases)
        EXPECT_EQ(texel_fetch(c.u, c.v, c.texpage, 512, 100), c.expected)
            << "u " << c.u << " page " << std::hex << c.texpage;
}

TEST_F(RasterTest, TexelAndClutAddressesWrapAroundVram) {
    put(36, 0, 0x1111);  // page 15 (x 960) + u 100 wraps to column 36
    EXPECT_EQ(texel_fetch(100, 0, 0x10F, 0, 0), 0x1111);
    put(0, 7, 0x2222);      // CLUT at x 1020: index 4 wraps to column 0
    put(1023, 45, 0x0004);  // 4-bit page 15 at u = 252 reads column 960 + 63
    EXPECT_EQ(texel_fetch(252, 45, 0x00F, 1020, 7), 0x2222) << "4-bit index 4 from a CLUT at the right edge";
    put(5, 20 + 256, 0x0777);
    EXPECT_EQ(texel_fetch(5, 20, 0x110, 0, 0), 0x0777);
    put(5, 0, 0x0888);  // v 255 + 256 wraps to row 511, not 0
    put(5, 511, 0x0999);
    EXPECT_EQ(texel_fetch(5, 255, 0x110, 0, 0), 0x0999);
}

TEST_F(RasterTest, TextureWindowFoldsCoordinates) {
    for (int u = 0; u < 256; ++u) put(u, 0, u16(u));
    sw_set_texture_window(0x1F | 0x05 << 10);  // mask x 0x1F, offset x 5
    for (int u : {0, 3, 7, 8, 100, 255}) EXPECT_EQ(texel_fetch(u, 0, 0x100, 0, 0), (u & 7) | 40) << u;
    sw_set_texture_window(0);
    for (int u : {0, 99, 255}) EXPECT_EQ(texel_fetch(u, 0, 0x100, 0, 0), u);
    // Only the y mask set: u passes unchanged, v folds.
    for (int v = 0; v < 32; ++v) put(3, v, u16(0x100 + v));
    sw_set_texture_window(0x03 << 5 | 0x01 << 15);  // mask y 3 (24 texels), offset y 1
    EXPECT_EQ(texel_fetch(3, 0, 0x100, 0, 0), 0x100 + 8);
    EXPECT_EQ(texel_fetch(3, 31, 0x100, 0, 0), 0x100 + 15);
}

// --- pixel pipeline ------------------------------------------------------

TEST_F(RasterTest, BlendModesPerChannel) {
    struct Case {
        int mode;
        u16 back, fore, expected;
    };
    const Case cases[] = {
        {0, rgb5(31, 10, 0), rgb5(0, 20, 31), rgb5(15, 15, 15)},
        {1, rgb5(20, 1, 31), rgb5(20, 2, 31), rgb5(31, 3, 31)},
        {2, rgb5(5, 20, 31), rgb5(10, 20, 1), rgb5(0, 0, 30)},
        {3, rgb5(10, 30, 0), rgb5(3, 31, 16), rgb5(10, 31, 4)},
    };
    for (const Case &c : cases) {
        put(10, 10, c.back | 0x8000);  // the destination's mask bit does not survive
        sw_set_semi_transparency(1, c.mode);
        sw_draw_flat_rect(10, 10, 1, 1, c.fore);
        EXPECT_EQ(vram_at(10, 10), c.expected) << "mode " << c.mode;
    }
}

TEST_F(RasterTest, MaskBitsSetAndCheck) {
    struct Case {
        int set, check, semi;
        u16 dest, expected;
    };
    const Case cases[] = {
        {0, 0, 0, 0x8000 | RED, GREEN},           // no check: overwritten, bit cleared
        {1, 0, 0, RED, 0x8000 | GREEN},           // set adds bit 15
        {0, 1, 0, 0x8000 | RED, 0x8000 | RED},    // check keeps a masked pixel
        {0, 1, 1, 0x8000 | RED, 0x8000 | RED},    // also when blending
        {0, 1, 0, RED, GREEN},                    // unmasked pixel is drawn
        {1, 1, 1, RED, masked(rgb5(31, 31, 0))},  // blend (mode 1) then set
    };
    for (const Case &c : cases) {
        put(3, 3, c.dest);
        sw_set_mask_bits(c.set, c.check);
        sw_set_semi_transparency(c.semi, 1);
        sw_draw_flat_rect(3, 3, 1, 1, GREEN);
        EXPECT_EQ(vram_at(3, 3), c.expected) << c.set << c.check << c.semi;
    }
}

TEST_F(RasterTest, TexelTransparencyModulationAndRaw) {
    // 15-bit texels in page 2 (x 128), row 0.
    const u16 texels[] = {0x0000, 0x8000, 0x801F, rgb5(20, 8, 16), masked(rgb5(4, 4, 4))};
    for (int i = 0; i < 5; ++i) put(128 + i, 0, texels[i]);
    auto draw = [&](int u) {
        put(50, 50, rgb5(8, 8, 8));
        sw_draw_textured_rect(50, 50, 1, 1, u, 0, 0, 0, 0x102);
        return vram_at(50, 50);
    };
    sw_set_color_modulation(128, 128, 128, 0);
    EXPECT_EQ(draw(0), rgb5(8, 8, 8)) << "texel 0 is never drawn";
    EXPECT_EQ(draw(1), 0x8000) << "0x8000 is black and drawn";
    EXPECT_EQ(draw(2), 0x801F) << "neutral modulation keeps red 31 and bit 15";
    sw_set_color_modulation(0, 0, 0, 1);
    EXPECT_EQ(draw(2), 0x801F) << "raw texel";
    sw_set_color_modulation(255, 64, 128, 0);  // M = 31, 8, 16
    EXPECT_EQ(draw(3), rgb5(31, 4, 16));
    // Semi-transparency only blends texels with bit 15.
    sw_set_color_modulation(128, 128, 128, 0);
    sw_set_semi_transparency(1, 1);
    EXPECT_EQ(draw(3), rgb5(20, 8, 16)) << "opaque texel";
    EXPECT_EQ(draw(4), 0x8000 | rgb5(12, 12, 12)) << "blended texel keeps bit 15";
    EXPECT_EQ(draw(1), 0x8000 | rgb5(8, 8, 8)) << "black semi texel adds nothing";
}

// --- triangles -----------------------------------------------------------

TEST_F(RasterTest, TriangleFillRuleDrawsTopLeftNotBottomRight) {
    sw_draw_flat_triangle(0, 0, 4, 0, 0, 4, WHITE);
    EXPECT_EQ(covered(0, 0, 8), "0,1,2,3");
    EXPECT_EQ(covered(1, 0, 8), "0,1,2");
    EXPECT_EQ(covered(2, 0, 8), "0,1");
    EXPECT_EQ(covered(3, 0, 8), "0");
    EXPECT_EQ(count_nonzero(0, 0, 8, 8), 10);

    // Other winding and vertex order give the same pixels.
    std::memset(vram, 0, sizeof(u16) * 1024 * 512);
    sw_draw_flat_triangle(0, 4, 4, 0, 0, 0, WHITE);
    EXPECT_EQ(count_nonzero(0, 0, 8, 8), 10);
    EXPECT_EQ(covered(0, 0, 8), "0,1,2,3");

    // A flat-bottom triangle: apex row drawn from the top, bottom row not.
    std::memset(vram, 0, sizeof(u16) * 1024 * 512);
    sw_draw_flat_triangle(20, 10, 16, 14, 24, 14, WHITE);
    EXPECT_EQ(covered(10, 10, 30), "");  // zero-width apex
    EXPECT_EQ(covered(11, 10, 30), "19,20");
    EXPECT_EQ(covered(13, 10, 30), "17,18,19,20,21,22");
    EXPECT_EQ(covered(14, 10, 30), "");

    // All three vertices on one row: nothing.
    std::memset(vram, 0, sizeof(u16) * 1024 * 512);
    sw_draw_flat_triangle(0, 5, 10, 5, 20, 5, WHITE);
    EXPECT_EQ(count_nonzero(0, 0, 30, 10), 0);
}

TEST_F(RasterTest, EdgeStepRoundsAwayFromZero) {
    // Long edge (0,0)-(1,3): exact x at row 1 is 1/3, so the span starts at 1.
    sw_draw_flat_triangle(0, 0, 1, 3, 8, 0, WHITE);
    EXPECT_EQ(covered(0, 0, 9), "0,1,2,3,4,5,6,7");
    EXPECT_EQ(covered(1, 0, 9), "1,2,3,4,5");
    // Falling edge (8,0)-(1,3): exact x 5.67 at row 1 gives the exclusive end 6.
    EXPECT_EQ(covered(2, 0, 9), "1,2,3");
}

TEST_F(RasterTest, GouraudInterpolatesFiveBitChannelsWithoutDither) {
    sw_draw_gouraud_triangle(0, 0, 0, 4, 0, RED, 0, 4, 0);
    EXPECT_EQ(row(0, 0, 4), (std::vector<u16>{0, 7, 15, 23, 0}));
    // Each channel on its own: green and blue run the same steps.
    sw_draw_gouraud_triangle(0, 10, 0, 4, 10, BLUE | GREEN, 0, 14, 0);
    EXPECT_EQ(row(10, 0, 3), (std::vector<u16>{0, rgb5(0, 7, 7), rgb5(0, 15, 15), rgb5(0, 23, 23)}));
}

TEST_F(RasterTest, DrawingAreaClipsSpansAndRows) {
    sw_set_draw_area(10, 3, 20, 5);
    sw_draw_flat_triangle(5, 0, 60, 0, 5, 40, WHITE);
    EXPECT_EQ(covered(4, 0, 40), "10,11,12,13,14,15,16,17,18,19,20");
    EXPECT_EQ(count_nonzero(0, 0, 100, 50), 33);
    EXPECT_EQ(count_nonzero(0, 0, 100, 2), 0);
}

TEST_F(RasterTest, TriangleOffTheVramEdgeIsClipped) {
    // The long side x + y = 3 crosses row 0 at x 3 (not drawn).
    sw_draw_flat_triangle(-10, -10, 13, -10, -10, 13, WHITE);
    EXPECT_EQ(covered(0, 0, 5), "0,1,2");
    EXPECT_EQ(covered(2, 0, 5), "0");
    EXPECT_EQ(count_nonzero(0, 0, 10, 10), 6);
    EXPECT_EQ(vram_at(1023, 511), 0);
}

TEST_F(RasterTest, TexturedTriangleMapsTexelsAffinely) {
    // 15-bit page 0: texel (u, v) = u | v << 5.
    for (int v = 0; v < 16; ++v)
        for (int u = 0; u < 16; ++u) put(u, v, u16(0x8000 | u | v << 5));
    // Right triangle with u following x and v following y, drawn at (100, 100).
    sw_set_semi_transparency(0, 0);
    sw_draw_textured_triangle(100, 100, 0, 0, 116, 100, 16, 0, 100, 116, 0, 16, 0, 0, 0x100);
    EXPECT_EQ(vram_at(100, 100), 0x8000);
    EXPECT_EQ(vram_at(105, 103), u16(0x8000 | 5 | 3 << 5));
    EXPECT_EQ(vram_at(114, 101), u16(0x8000 | 14 | 1 << 5));
    EXPECT_EQ(vram_at(116, 100), 0) << "right end not drawn";

    // Equal perspective weights map exactly as the affine triangle does.
    std::vector<u16> affine(32 * 32);
    sw_vram_transfer_out(100, 100, 32, 32, affine.data());
    sw_fill_rect(100, 100, 32, 32, 0);
    sw_set_perspective_triangle(1, 2.0f, 2.0f, 2.0f);
    sw_draw_textured_triangle(100, 100, 0, 0, 116, 100, 16, 0, 100, 116, 0, 16, 0, 0, 0x100);
    std::vector<u16> persp(32 * 32);
    sw_vram_transfer_out(100, 100, 32, 32, persp.data());
    EXPECT_EQ(persp, affine);
    EXPECT_EQ(g_perspective_valid, 0) << "the hand-off applies to one triangle";
}

TEST_F(RasterTest, PerspectiveWeightsBendTheMapping) {
    for (int u = 0; u < 64; ++u) put(u, 0, u16(u + 1));
    // One row strip: u 0 at x 0 (weight 1), u 64 at x 64 (weight 3).
    sw_set_perspective_triangle(1, 1.0f, 3.0f, 1.0f);
    sw_draw_textured_triangle(0, 10, 0, 0, 64, 10, 63, 0, 0, 11, 0, 0, 0, 0, 0x100);
    // Half way: q = 2, u*q = (0 + 189) / 2 = 94.5 -> u = 47.25.
    EXPECT_EQ(vram_at(32, 10), 48);
    sw_draw_textured_triangle(0, 20, 0, 0, 64, 20, 63, 0, 0, 21, 0, 0, 0, 0, 0x100);
    EXPECT_EQ(vram_at(32, 20), 32) << "affine without the hand-off";
}

TEST_F(RasterTest, ZeroAreaTexturedTriangleDrawsNothingAndDropsHandOffs) {
    for (int u = 0; u < 16; ++u) put(u, 0, 0x7FFF);
    sw_set_precise_triangle(1, 0, 0, 0, 0, 0, 0);
    sw_set_perspective_triangle(1, 1.0f, 1.0f, 1.0f);
    sw_draw_textured_triangle(0, 10, 0, 0, 5, 15, 5, 0, 10, 20, 10, 0, 0, 0, 0x100);
    EXPECT_EQ(count_nonzero(0, 10, 20, 20), 0);
    EXPECT_EQ(g_precise_valid, 0);
    EXPECT_EQ(g_perspective_valid, 0);
    sw_set_precise_triangle(1, 0, 0, 0, 0, 0, 0);
    sw_draw_flat_triangle(0, 0, 4, 0, 0, 4, 1);
    EXPECT_EQ(g_precise_valid, 0) << "flat triangles consume the hand-off too";
}

TEST_F(RasterTest, ShadedTexturedWithNeutralColoursMatchesTheTexture) {
    for (int v = 0; v < 16; ++v)
        for (int u = 0; u < 16; ++u) put(u, v, rgb5(u + 10, v, 31 - u));
    sw_set_color_modulation(128, 128, 128, 0);
    sw_draw_textured_triangle(100, 0, 0, 0, 116, 0, 16, 0, 100, 16, 0, 16, 0, 0, 0x100);
    sw_draw_shaded_textured_triangle(200, 0, 0, 0, 0x808080, 216, 0, 16, 0, 0x808080, 200, 16, 0, 16, 0x808080, 0, 0,
                                     0x100, 0);
    for (int y = 0; y < 16; ++y) EXPECT_EQ(row(y, 100, 115), row(y, 200, 215)) << "row " << y;
    // A dark vertex colour scales each channel; raw ignores it.
    sw_draw_shaded_textured_triangle(300, 0, 0, 0, 0x404040, 316, 0, 16, 0, 0x404040, 300, 16, 0, 16, 0x404040, 0, 0,
                                     0x100, 0);
    EXPECT_EQ(vram_at(302, 1), rgb5(6, 0, 14));  // texel (12, 1, 29) times 8 / 16
    sw_draw_shaded_textured_triangle(400, 0, 0, 0, 0x404040, 416, 0, 16, 0, 0x404040, 400, 16, 0, 16, 0x404040, 0, 0,
                                     0x100, 1);
    EXPECT_EQ(vram_at(402, 1), rgb5(12, 1, 29));
}

// --- rectangles ----------------------------------------------------------

TEST_F(RasterTest, FlatRectangleEmptyAndClipped) {
    sw_draw_flat_rect(0, 0, 0, 5, WHITE);
    sw_draw_flat_rect(0, 0, 5, 0, WHITE);
    EXPECT_EQ(count_nonzero(0, 0, 10, 10), 0);
    sw_draw_flat_rect(-5, 2, 10, 1, WHITE);
    EXPECT_EQ(covered(2, 0, 10), "0,1,2,3,4");
    EXPECT_EQ(vram_at(1023, 2), 0) << "no wrap";
    sw_set_draw_area(100, 100, 103, 101);
    sw_draw_flat_rect(90, 90, 50, 50, WHITE);
    EXPECT_EQ(count_nonzero(80, 80, 160, 160), 8);
}

TEST_F(RasterTest, SpriteWrapsWithinItsTexelRange) {
    for (int u = 0; u < 256; ++u) put(u, 0, u16(u + 1));
    sw_draw_textured_rect(0, 10, 300, 1, 0, 0, 0, 0, 0x100);
    EXPECT_EQ(vram_at(0, 10), 1);
    EXPECT_EQ(vram_at(255, 10), 256);
    EXPECT_EQ(vram_at(256, 10), 1);
    EXPECT_EQ(vram_at(299, 10), 44);
    EXPECT_EQ(vram_at(300, 10), 0);
}

TEST_F(RasterTest, StretchedAndMirroredRectanglesPickTexels) {
    for (int u = 0; u < 64; ++u) put(u, 0, u16(u + 1));
    struct Case {
        int w, u0, u1;
        std::vector<u16> first;  // texel numbers of the first pixels
        int last;
    };
    const Case cases[] = {
        {32, 0, 16, {0, 0, 1, 1, 2, 2}, 15},
        {8, 0, 16, {0, 2, 4, 6}, 14},
        {16, 47, 31, {47, 46, 45}, 32},
    };
    int y = 20;
    for (const Case &c : cases) {
        sw_draw_textured_rect_scaled(0, y, c.w, 1, c.u0, 0, c.u1, 1, 0, 0, 0x100);
        for (size_t i = 0; i < c.first.size(); ++i) EXPECT_EQ(vram_at(int(i), y), c.first[i] + 1) << c.w << " " << i;
        EXPECT_EQ(vram_at(c.w - 1, y), c.last + 1);
        EXPECT_EQ(vram_at(c.w, y), 0);
        ++y;
    }
    sw_draw_textured_rect_scaled(0, 30, 0, 4, 0, 0, 16, 16, 0, 0, 0x100);
    EXPECT_EQ(count_nonzero(0, 30, 20, 40), 0);
}

// --- lines ---------------------------------------------------------------

TEST_F(RasterTest, LinesVisitBresenhamPointsWithBothEnds) {
    struct Case {
        int x0, y0, x1, y1;
        std::vector<std::pair<int, int>> points;
    };
    const Case cases[] = {
        {0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {5, 5, 5, 5, {{5, 5}}},
        {3, 0, 0, 5, {{3, 0}, {2, 1}, {2, 2}, {1, 3}, {1, 4}, {0, 5}}},
        {4, 2, 0, 2, {{4, 2}, {3, 2}, {2, 2}, {1, 2}, {0, 2}}},
    };
    for (const Case &c : cases) {
        std::memset(vram, 0, sizeof(u16) * 1024 * 16);
        sw_draw_line(c.x0 + 10, c.y0, c.x1 + 10, c.y1, WHITE);
        EXPECT_EQ(count_nonzero(0, 0, 30, 10), int(c.points.size()));
        for (auto [x, y] : c.points) EXPECT_EQ(vram_at(x + 10, y), WHITE) << x << "," << y;
    }
}

TEST_F(RasterTest, ShadedLineEndsOnItsSecondColour) {
    sw_draw_shaded_line(0, 0, 0, 2, 0, RED);
    EXPECT_EQ(row(0, 0, 2), (std::vector<u16>{0, 15, 31}));
    sw_draw_shaded_line(0, 1, 0x8000 | BLUE, 6, 1, GREEN);
    EXPECT_EQ(vram_at(0, 1), BLUE) << "no bit 15 from the inputs";
    EXPECT_EQ(vram_at(6, 1), GREEN);
    EXPECT_EQ(vram_at(3, 1), rgb5(0, 15, 16));
}

TEST_F(RasterTest, SemiTransparentLineAddsEveryPoint) {
    sw_fill_rect(0, 0, 16, 1, rgb5(10, 0, 0));
    sw_set_semi_transparency(1, 1);
    sw_draw_line(0, 0, 4, 0, rgb5(5, 0, 0));
    for (int x = 0; x <= 4; ++x) EXPECT_EQ(vram_at(x, 0), rgb5(15, 0, 0)) << x;
    EXPECT_EQ(vram_at(5, 0), rgb5(10, 0, 0));
    sw_set_draw_area(2, 0, 3, 0);
    sw_draw_line(0, 0, 4, 0, rgb5(5, 0, 0));
    EXPECT_EQ(row(0, 0, 4),
              (std::vector<u16>{rgb5(15, 0, 0), rgb5(15, 0, 0), rgb5(20, 0, 0), rgb5(20, 0, 0), rgb5(15, 0, 0)}));
}

// --- bilinear filter and texel limits ------------------------------------

TEST_F(RasterTest, BilinearSampleWeights) {
    put(9, 20, rgb5(0, 0, 0) | 0x8000);
    put(10, 20, rgb5(20, 0, 0));
    put(11, 20, rgb5(10, 0, 0));
    put(10, 19, rgb5(20, 0, 0));
    put(10, 21, rgb5(20, 0, 0));
    put(9, 19, 0x8000);
    put(9, 21, 0x8000);
    put(11, 19, rgb5(10, 0, 0));
    put(11, 21, rgb5(10, 0, 0));
    EXPECT_EQ(texel_fetch_bilinear(10.5f, 20.5f, 0x100, 0, 0), rgb5(20, 0, 0)) << "centre";
    // u 10.0 mixes columns 9 and 10 half and half; bit 15 from half the weight.
    EXPECT_EQ(texel_fetch_bilinear(10.0f, 20.5f, 0x100, 0, 0), 0x8000 | rgb5(10, 0, 0));
    // A transparent neighbour's share goes to the others.
    put(9, 20, 0);
    put(9, 19, 0);
    put(9, 21, 0);
    EXPECT_EQ(texel_fetch_bilinear(10.0f, 20.5f, 0x100, 0, 0), rgb5(20, 0, 0));
    put(10, 20, 0);
    EXPECT_EQ(texel_fetch_bilinear(10.5f, 20.5f, 0x100, 0, 0), 0) << "transparent base texel";
}

TEST_F(RasterTest, TexelLimitsForTrianglesAndRectangles) {
    const s32 xs[3] = {0, 64, 0}, ys[3] = {0, 0, 64};
    const s32 us_x[3] = {0, 64, 0}, vs_y[3] = {0, 0, 64};
    sw_tri_uv_limits(xs, ys, us_x, vs_y);
    EXPECT_EQ((std::vector<s32>(g_uv_lim, g_uv_lim + 4)), (std::vector<s32>{0, 0, 63, 63}));
    const s32 us_xy[3] = {0, 64, 10};
    sw_tri_uv_limits(xs, ys, us_xy, vs_y);
    EXPECT_EQ(g_uv_lim[2], 64) << "u changes down the screen too";
    const s32 us_neg[3] = {64, 0, 64};  // u falls to the right: the minimum is raised
    sw_tri_uv_limits(xs, ys, us_neg, vs_y);
    EXPECT_EQ(g_uv_lim[0], 1);
    EXPECT_EQ(g_uv_lim[2], 64);
    g_perspective_valid = 1;
    sw_tri_uv_limits(xs, ys, us_x, vs_y);
    EXPECT_EQ(g_uv_lim[2], 64) << "perspective keeps the plain range";
    g_perspective_valid = 0;

    sw_set_texture_filter(1);
    sw_draw_textured_rect(0, 0, 100, 1, 200, 0, 0, 0, 0x100);
    EXPECT_EQ(g_uv_lim[0], 0);
    EXPECT_EQ(g_uv_lim[2], 255) << "crosses a 256-texel block";
    sw_draw_textured_rect(0, 0, 16, 4, 32, 8, 0, 0, 0x100);
    EXPECT_EQ((std::vector<s32>(g_uv_lim, g_uv_lim + 4)), (std::vector<s32>{32, 8, 47, 11}));
    sw_draw_textured_rect_scaled(0, 0, 16, 16, 47, 0, 31, 16, 0, 0, 0x100);
    EXPECT_EQ(g_uv_lim[0], 32);
    EXPECT_EQ(g_uv_lim[2], 47);
    sw_set_texture_filter(0);
}

TEST_F(RasterTest, BilinearNeighboursAreClampedIntoTheLimits) {
    for (int u = 0; u < 4; ++u) put(u, 0, rgb5(8, 0, 0));
    put(4, 0, rgb5(31, 31, 31));
    const s32 limits[4] = {0, 0, 3, 0};
    std::copy(limits, limits + 4, g_uv_lim);
    // u 3.9 leans on column 4, which lies past the limit: column 3 is read again.
    EXPECT_EQ(texel_fetch_bilinear(3.9f, 0.5f, 0x100, 0, 0), rgb5(8, 0, 0));
    // With a texture window the limits do not apply.
    // (8 x 154 + 31 x 102) / 256 = 17 red; 31 x 102 / 256 = 12 green and blue.
    sw_set_texture_window(0x20);  // mask y 1: window on, u unchanged
    EXPECT_EQ(texel_fetch_bilinear(3.9f, 0.5f, 0x100, 0, 0), rgb5(17, 12, 12));
    sw_set_texture_window(0);
}

// --- dirty rows ----------------------------------------------------------

TEST_F(RasterTest, DrawnRowsAreMarkedDirty) {
    gpu_vram_dirty_set_tracking(1);
    gpu_vram_dirty_clear();
    sw_draw_flat_triangle(0, 10, 8, 10, 0, 14, WHITE);
    const u64 *mask = gpu_vram_dirty_mask();
    EXPECT_EQ(mask[0], u64(0xF) << 10);
    gpu_vram_dirty_clear();
    sw_set_mask_bits(0, 1);
    sw_fill_rect(0, 80, 16, 1, 0x8000);
    gpu_vram_dirty_clear();
    sw_draw_flat_rect(0, 80, 16, 2, WHITE);
    EXPECT_EQ(mask[1], u64(1) << (81 - 64)) << "a row where every pixel is masked is not marked";
    gpu_vram_dirty_set_tracking(0);
}

}  // namespace
