// The textured drawing rules that need no context: the batch policy, the
// sampling limits and texel shift, the stencil rebuild's tiles, and the
// vertices a primitive leaves in the batch.
#include <gtest/gtest.h>

#include <vector>

#include "gl_batch_policy_hle.h"
#include "gl_batch_policy_select.h"
#include "gl_internal.h"

namespace {

// Rows read semi, check, batchable, then the expected class and isolate flag. Semi -1 is an opaque
// draw and keeps class -1. With check off, modes 0, 1 and 3 share class 4 while mode 2 keeps class
// 2; with check on, each mode is its own class. Isolate is 1 just for a semi draw that is not
// batchable, so {3, 0, 1} gives class 4 with isolate 0.
TEST(GlBatchPolicy, ClassAndIsolatePerDraw) {
    const struct {
        int semi, check, batchable, cls, isolate;
    } cases[] = {
        {-1, 0, 0, -1, 0}, {-1, 1, 1, -1, 0}, {1, 0, 0, 4, 1}, {3, 0, 1, 4, 0}, {0, 0, 0, 4, 1},
        {2, 0, 0, 2, 1},   {2, 1, 0, 2, 1},   {1, 1, 0, 1, 1}, {3, 1, 1, 3, 0},
    };
    for (const auto &c : cases) {
        const u64 a = gl_batch_classify(c.semi, c.check, c.batchable);
        EXPECT_EQ(gl_batch_answer_class(a), c.cls) << c.semi << " " << c.check << " " << c.batchable;
        EXPECT_EQ(gl_batch_answer_isolate(a), c.isolate) << c.semi << " " << c.check << " " << c.batchable;
        EXPECT_EQ(a, gl_batch_policy_lle(c.semi, c.check, c.batchable));
    }
    EXPECT_STREQ(gl_batch_policy_name(), "LLE");
    // The alternative puts opaque and non-subtracting draws together.
    EXPECT_EQ(gl_batch_policy_hle(-1, 0, 0), gl_batch_answer(4, 0));
    // Mode 1 is not isolated here although batchable is 0; the table above expects isolate 1 for
    // the same input.
    EXPECT_EQ(gl_batch_policy_hle(1, 0, 0), gl_batch_answer(4, 0));
    EXPECT_EQ(gl_batch_policy_hle(2, 0, 0), gl_batch_answer(2, 1));
    // Mask check takes opaque draws out of the shared class 4 again.
    EXPECT_EQ(gl_batch_policy_hle(-1, 1, 0), gl_batch_answer(-1, 0));
}

// The end coordinate is exclusive, so 10 to 26 keeps texels 10..25. A falling axis starts on its
// first texel and stops one short of the end: 40 to 24 keeps 25..40. A range inside one 256-texel
// block is reduced to it (300..309 becomes 44..53), while one that crosses a block edge, 250 to
// 260, gets the whole 0..255.
TEST(GlTexturedLimits, RectanglesKeepTheirTexelRange) {
    const struct {
        int ua, ub, lo, hi;
    } cases[] = {{10, 26, 10, 25}, {40, 24, 25, 40}, {250, 260, 0, 255}, {7, 7, 7, 7}, {300, 310, 44, 53}};
    for (const auto &c : cases) {
        int lim[4];
        gl_rect_limits(c.ua, 0, c.ub, 1, lim);
        EXPECT_EQ(lim[0], c.lo) << c.ua << ".." << c.ub;
        EXPECT_EQ(lim[2], c.hi) << c.ua << ".." << c.ub;
        EXPECT_EQ(lim[1], 0);
        EXPECT_EQ(lim[3], 0);
    }
}

// When u falls from 16 at x 0 to 0 at x 16, the limits become 1..16 with a shift of 1; rising,
// they are 0..15 with none. The far texel stays in when u rises along both axes, when the triangle
// has no area, and under perspective, which also suppresses the shift.
TEST(GlTexturedLimits, TrianglesTrimTheFarTexelAndShiftAFallingAxis) {
    const struct {
        const char *what;
        int xs[3], ys[3], us[3], vs[3], perspective;
        int lim[4], shift_u, shift_v;
    } cases[] = {
        {"u rises right", {0, 16, 0}, {0, 0, 16}, {0, 16, 0}, {0, 0, 16}, 0, {0, 0, 15, 15}, 0, 0},
        {"u falls right", {0, 16, 0}, {0, 0, 16}, {16, 0, 16}, {0, 0, 16}, 0, {1, 0, 16, 15}, 1, 0},
        {"mirrored winding", {0, 0, 16}, {0, 16, 0}, {16, 16, 0}, {0, 16, 0}, 0, {1, 0, 16, 15}, 1, 0},
        {"u along both axes", {0, 16, 0}, {0, 0, 16}, {0, 16, 16}, {0, 0, 16}, 0, {0, 0, 16, 15}, 0, 0},
        {"degenerate", {0, 8, 16}, {0, 8, 16}, {0, 8, 16}, {0, 8, 16}, 0, {0, 0, 16, 16}, 0, 0},
        {"across a block", {0, 10, 0}, {0, 0, 10}, {250, 260, 250}, {0, 0, 10}, 0, {0, 0, 255, 9}, 0, 0},
        {"perspective", {0, 16, 0}, {0, 0, 16}, {16, 0, 16}, {0, 0, 16}, 1, {0, 0, 16, 16}, 0, 0},
    };
    for (const auto &c : cases) {
        // Starting at -1 makes a shift that is never written fail, even where 0 is expected.
        int lim[4], su = -1, sv = -1;
        gl_triangle_limits(c.xs, c.ys, c.us, c.vs, c.perspective, lim, &su, &sv);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(lim[k], c.lim[k]) << c.what << " limit " << k;
        EXPECT_EQ(su, c.shift_u) << c.what;
        EXPECT_EQ(sv, c.shift_v) << c.what;
    }
}

TEST(GlStencilTiles, RebuildRectanglesAreClippedAndCutAt2048) {
    const GlTilePlan plan = gl_stencil_tile_plan(5120, 512, 60, 0, 5000, 100);
    ASSERT_EQ(plan.cols, 3);
    ASSERT_EQ(plan.rows, 1);
    // 2048 + 2048 + 904 = 5000, and each tile starts where the one before ends: 60, 2108, 4156.
    const int widths[3] = {2048, 2048, 904}, xs[3] = {60, 2108, 4156};
    for (int c = 0; c < 3; ++c) {
        const GlTile t = gl_stencil_tile_at(plan, c, 0);
        EXPECT_EQ(t.w, widths[c]);
        EXPECT_EQ(t.x, xs[c]);
        EXPECT_EQ(t.h, 100);
    }
    // Clipping at the left and top takes the cut part off the size too: 100 - 10 = 90 and 20 - 4 =
    // 16.
    const GlTilePlan clipped = gl_stencil_tile_plan(1024, 512, -10, -4, 100, 20);
    EXPECT_EQ(clipped.x, 0);
    EXPECT_EQ(clipped.w, 90);
    EXPECT_EQ(clipped.h, 16);
    EXPECT_EQ(gl_stencil_tile_plan(1024, 512, 1000, 0, 100, 600).w, 24);
    // A rectangle wholly outside the surface plans zero columns, so a loop over the tiles does
    // nothing.
    EXPECT_EQ(gl_stencil_tile_plan(1024, 512, 1024, 0, 10, 10).cols, 0);
    EXPECT_EQ(gl_stencil_tile_plan(1024, 512, -20, 0, 10, 10).cols, 0);
}

// Primitives queued with the raster off: the batch keeps their vertices
// until a flush empties it.
class GlTexturedVertices : public testing::Test {
protected:
    // The batch counters are globals that outlive a test, so each test starts by emptying them.
    void SetUp() override {
        GL_BACKEND.init(vram.data());
        s_raster_ok = 0;
        s_tb_n = 0;
        s_fb_n = 0;
    }
    void TearDown() override {
        s_tb_n = 0;
        s_dither_mode = 0;
        s_dither_bit = 0;
    }
    std::vector<u16> vram = std::vector<u16>(1024 * 512, 0);
};

TEST_F(GlTexturedVertices, MirroredRectangleSamplesFromOneTexelOn) {
    s_prim_rect = 1;
    gpu_textured_rect(0, 0, 16, 4, 40, 0, 24, 4, 0, 480, 0x8A, -1);
    // Cleared before the first ASSERT, which returns from the test on failure and would leave the
    // flag set for later tests.
    s_prim_rect = 0;
    ASSERT_EQ(s_tb_n, 6);
    // Running u from 41 to 25 over 16 pixels puts the pixel centres at 40.5 down to 25.5, which
    // lie in texels 40..25, exactly the limits. Unshifted, they would lie in 39..24.
    EXPECT_EQ(s_tb[0].u, 41.0f);
    EXPECT_EQ(s_tb[1].u, 25.0f);
    EXPECT_EQ(s_tb[0].limits[0], 25.0f);
    EXPECT_EQ(s_tb[0].limits[2], 40.0f);
    EXPECT_EQ(s_tb[0].limits[1], 0.0f);
    EXPECT_EQ(s_tb[0].limits[3], 3.0f);
    EXPECT_EQ(s_tb[0].page_x, 640.0f);
    EXPECT_EQ(s_tb[0].depth, 1.0f);
}

TEST_F(GlTexturedVertices, RectanglesNeverDitherAndTheFieldsCarryTheDrawState) {
    s_dither_mode = 1;
    s_dither_bit = 1;
    GL_BACKEND.set_texture_window(3 | 2 << 5 | 1 << 10 | 4 << 15);
    const int xs[3] = {0, 16, 0}, ys[3] = {0, 0, 16}, us[3] = {0, 16, 0}, vs[3] = {0, 0, 16};
    const float colours[9] = {0.5f, 0.25f, 1.0f, 0.5f, 0.25f, 1.0f, 0.5f, 0.25f, 1.0f};
    // Page 0x190 is 0x10 for y 256 plus depth 3 in bits 7 and 8, with x 0.
    gpu_textured_triangle(xs, ys, us, vs, colours, 0x190, 16, 300, 0, -1, nullptr);
    ASSERT_EQ(s_tb_n, 3);
    // The opaque triangle's field holds 8 with both dither globals on; the rectangle below, drawn
    // under the same globals, must hold 0.
    EXPECT_EQ(s_tb[0].semi, 8.0f);
    EXPECT_EQ(s_tb[0].twin, float(3 + 2 * 32 + 1 * 1024 + 4 * 32768));
    EXPECT_EQ(s_tb[0].page_y, 256.0f);
    EXPECT_EQ(s_tb[0].depth, 2.0f);  // the reserved depth reads as 15-bit
    EXPECT_EQ(s_tb[0].clut_y, 300.0f);
    EXPECT_EQ(s_tb[0].g, 0.25f);
    EXPECT_EQ(s_tb[2].limits[2], 15.0f);
    s_tb_n = 0;
    GL_BACKEND.set_texture_window(0);
    s_prim_rect = 1;
    gpu_textured_rect(0, 0, 8, 8, 0, 0, 8, 8, 0, 480, 10, -1);
    s_prim_rect = 0;
    ASSERT_EQ(s_tb_n, 6);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(s_tb[i].semi, 0.0f) << i;
}

TEST_F(GlTexturedVertices, FilterCodeFollowsTheThreeDimensionalRule) {
    GL_BACKEND.set_texture_filter(2);
    const int xs[3] = {0, 16, 0}, ys[3] = {0, 0, 16}, us[3] = {0, 16, 0}, vs[3] = {0, 0, 16};
    const float colours[9] = {};
    const struct {
        int perspective, lod;
        // The code is 0 without perspective whatever the filter setting. With it, the code is the
        // filter, 2, plus 16 when lod is on: 18.
        float filter;
    } cases[] = {{0, 0, 0.0f}, {0, 1, 0.0f}, {1, 0, 2.0f}, {1, 1, 18.0f}};
    for (const auto &c : cases) {
        s_tb_n = 0;
        s_tex_lod = c.lod;
        GL_BACKEND.set_perspective_triangle(c.perspective, 1.0f, 1.0f, 1.0f);
        gpu_textured_triangle(xs, ys, us, vs, colours, 0, 0, 0, 1, -1, nullptr);
        EXPECT_EQ(s_tb[0].filter, c.filter) << c.perspective << " " << c.lod;
        EXPECT_EQ(s_tb[0].q, c.perspective ? 1.0f : 0.0f);
        gl_clear_triangle_flags();
    }
    // TearDown does not reset the lod flag or the filter, so the test does.
    s_tex_lod = 0;
    GL_BACKEND.set_texture_filter(0);
}

}  // namespace
