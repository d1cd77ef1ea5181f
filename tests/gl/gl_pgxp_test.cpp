// Renderer settings and diagnostics, PGXP depth buffering and seam widening,
// the triangle log and projected triangles, on a real context.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gl_backend_fixture.h"
#include "long_path_folders.h"
#include "test_temp_dir.h"

namespace {

// Drives the OpenGL backend directly and checks its results in three places: the pending batch in
// s_tb, the renderer's counters and flags, and pixels read back from VRAM. The fixture's helpers
// hand over precise corners and depths just before the draw that uses them. Settings and counters
// are globals shared by all the tests, so each test starts from a known state and undoes what it
// changed. Many checks look at vertices still waiting in the batch, so a call that breaks the
// batch in between would change what they see.
constexpr u16 PAGE15 = 10 | (2 << 7);  // 15-bit page at x 640

u32 float_bits(float f) {
    u32 bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// The setters run first because setting depth itself raises the clear request; the plain
// assignments then fix the final state. A clear is left pending with reason 0, so the first
// depth-tested triangle after a reset counts one clear. Zeroed counters let the tests compare with
// absolute numbers.
void reset_pgxp_state() {
    gl_renderer_set_pgxp_depth(0);
    gl_renderer_set_pgxp_color_perspective(0);
    gl_renderer_set_pgxp_seam(0);
    gl_renderer_set_pgxp_depth_threshold(4096.0f);
    s_depth_used = 0;
    s_depth_need_clear = 1;
    s_depth_need_reason = 0;
    s_depth_tris = s_depth_clears = s_seam_tris = 0;
    for (u64 &count : s_depth_clear_reason) count = 0;
}

class GlPgxp : public GlBackendTest {
protected:
    void SetUp() override {
        GlBackendTest::SetUp();
        // With no window there is nothing to prepare, and the title call needs one.
        if (!window) return;
        SDL_SetWindowTitle(window, "vexilcast pgxp test");
        reset_pgxp_state();
    }
    // The settings are put back after the base class has torn down, so the next test begins with
    // dithering 1, texture LOD off and accurate blending on, whatever this one chose.
    void TearDown() override {
        GlBackendTest::TearDown();
        reset_pgxp_state();
        gl_renderer_set_dithering(1);
        gl_renderer_set_texture_lod(0, 1);
        gl_renderer_set_accurate_blending(1);
    }
    // Adds what the textured helpers rely on: a modulation of 128, which leaves texel colours
    // unchanged, and a 16 by 16 white block at x 640, where PAGE15 points.
    void up(int scale) {
        GlBackendTest::up(scale);
        GL_BACKEND.set_color_modulation(128, 128, 128, 1);
        std::vector<u16> texels(16 * 16, 0x7FFF);
        GL_BACKEND.vram_transfer_in(640, 0, 16, 16, texels.data());
    }
    // A precise textured triangle at (x, y), (x + 8, y), (x, y + 8) with SZ z.
    void precise_triangle(int x, int y, float z0, float z1, float z2, bool semi = false) {
        GL_BACKEND.set_semi_transparency(semi ? 1 : 0, 0);
        // Precise corners are 16.16 fixed point, so a coordinate of 8 is passed as 0x80000. The
        // draw call below takes the same corners as whole pixels.
        GL_BACKEND.set_precise_triangle(1, x << 16, y << 16, (x + 8) << 16, y << 16, x << 16, (y + 8) << 16);
        GL_BACKEND.set_depth_triangle(1, z0, z1, z2);
        GL_BACKEND.draw_textured_triangle(x, y, 0, 0, x + 8, y, 8, 0, x, y + 8, 0, 8, 0, 480, PAGE15);
    }
    // A flat precise rectangle of two triangles over (x, y)..(x + 16, y + 16) at SZ z.
    void flat_square(int x, int y, float z, u16 colour) {
        const int x1 = x + 16, y1 = y + 16;
        GL_BACKEND.set_precise_triangle(1, x << 16, y << 16, x1 << 16, y << 16, x << 16, y1 << 16);
        GL_BACKEND.set_depth_triangle(1, z, z, z);
        GL_BACKEND.draw_flat_triangle(x, y, x1, y, x, y1, colour);
        // The second half shares the diagonal with the first and gets its own precise corners and
        // depths before its draw.
        GL_BACKEND.set_precise_triangle(1, x1 << 16, y << 16, x << 16, y1 << 16, x1 << 16, y1 << 16);
        GL_BACKEND.set_depth_triangle(1, z, z, z);
        GL_BACKEND.draw_flat_triangle(x1, y, x, y1, x1, y1, colour);
    }
    u16 word(int x, int y) {
        // Without the sync, vram could still lack what the GPU has drawn.
        gl_renderer_sync_cpu();
        return vram[std::size_t(y) * 1024 + x];
    }
};

// ---- Settings

TEST(GlSettings, ClampsAndTheRenderWantedFlag) {
    // Anisotropy is held to 1 through 16: 0 becomes 1 and 99 becomes 16.
    gl_renderer_set_texture_lod(1, 0);
    EXPECT_EQ(gl_renderer_anisotropy(), 1);
    EXPECT_EQ(gl_renderer_texture_lod(), 1);
    gl_renderer_set_texture_lod(1, 99);
    EXPECT_EQ(gl_renderer_anisotropy(), 16);
    gl_renderer_set_texture_lod(0, 1);

    // An unknown dither mode falls back to 0; it is not clamped to the highest mode, 2.
    gl_renderer_set_dithering(3);
    EXPECT_EQ(gl_renderer_dithering(), 0);
    gl_renderer_set_dithering(2);
    EXPECT_EQ(gl_renderer_dithering(), 2);
    gl_renderer_set_dithering(1);

    // Seam modes are clamped to the nearest end, so 5 gives 2 and -3 gives 0, while the ablate
    // setting turns an out-of-range 4 into 0.
    EXPECT_EQ(gl_renderer_set_pgxp_seam(5), 2);
    EXPECT_EQ(gl_renderer_set_pgxp_seam(-3), 0);
    EXPECT_EQ(gl_renderer_set_ws_ablate(4), 0);
    EXPECT_EQ(gl_renderer_get_ws_ablate(), 0);

    struct Case {
        int depth, cpersp, seam, bloom, wanted;
    };
    // Any one of the four switches is enough to raise the flag; only the row with all of them off
    // expects 0.
    const Case cases[] = {{0, 0, 0, 0, 0}, {1, 0, 0, 0, 1}, {0, 1, 0, 0, 1}, {0, 0, 1, 0, 1},
                          {0, 0, 2, 0, 1}, {0, 0, 0, 1, 1}, {1, 1, 2, 0, 1}};
    for (const Case &c : cases) {
        s_bcls_on = c.bloom;
        gl_renderer_set_pgxp_color_perspective(c.cpersp);
        gl_renderer_set_pgxp_seam(c.seam);
        // Depth is set last so that its return value already takes the other three switches into
        // account.
        const int wanted = gl_renderer_set_pgxp_depth(c.depth);
        EXPECT_EQ(wanted, c.wanted) << c.depth << c.cpersp << c.seam << c.bloom;
        EXPECT_EQ(gl_renderer_pgxp_render_wanted(), c.wanted);
    }
    // reset_pgxp_state() doesn't touch this flag, and leaving it on would keep the wanted flag at
    // 1 in the check below.
    s_bcls_on = 0;
    reset_pgxp_state();
    EXPECT_EQ(gl_renderer_pgxp_render_wanted(), 0);
    // Setting depth asks for a clear with reason "config".
    s_depth_need_clear = 0;
    gl_renderer_set_pgxp_depth(1);
    EXPECT_EQ(s_depth_need_clear, 1);
    EXPECT_EQ(s_depth_need_reason, 0);
    reset_pgxp_state();
}

TEST_F(GlPgxp, ValuesSetBeforeTheContextArePushedAtCreation) {
    gl_renderer_set_texture_lod(1, 6);
    gl_renderer_set_accurate_blending(0);
    gl_renderer_set_dithering(2);
    up(1);
    using GetUniformiv = void(APIENTRY *)(GLuint, GLint, GLint *);
    // Looked up after up(1), since a GL function pointer is fetched with a context in place.
    const auto get = reinterpret_cast<GetUniformiv>(SDL_GL_GetProcAddress("glGetUniformiv"));
    ASSERT_NE(get, nullptr);
    // Each starting value differs from the one expected, so a query that writes nothing fails the
    // test. That is why accurate starts at -1: its expected value is 0.
    GLint aniso = 0, accurate = -1, dither_tex = 0, dither_geo = 0;
    get(s_tex_prog, p_glGetUniformLocation(s_tex_prog, "u_aniso"), &aniso);
    get(s_tex_prog, p_glGetUniformLocation(s_tex_prog, "u_accurate"), &accurate);
    get(s_tex_prog, p_glGetUniformLocation(s_tex_prog, "u_dither"), &dither_tex);
    get(s_geo_prog, p_glGetUniformLocation(s_geo_prog, "u_dither"), &dither_geo);
    EXPECT_EQ(aniso, 6);
    EXPECT_EQ(accurate, 0);
    EXPECT_EQ(dither_tex, 2);
    EXPECT_EQ(dither_geo, 2);
    // And a live change reaches the program at once.
    gl_renderer_set_texture_lod(1, 3);
    get(s_tex_prog, p_glGetUniformLocation(s_tex_prog, "u_aniso"), &aniso);
    EXPECT_EQ(aniso, 3);
}

TEST_F(GlPgxp, SettingTheCurrentDitherModeBreaksNoBatch) {
    up(1);
    // The count at this site rises only when a change of dither mode breaks a textured batch, so
    // it tells such a break from others.
    const u64 before = gl_batch_site_count(GL_HALF_TEXTURED, 5363);
    GL_BACKEND.draw_textured_rect(0, 0, 4, 4, 0, 0, 0, 480, PAGE15);
    ASSERT_GT(s_tb_n, 0);
    gl_renderer_set_dithering(gl_renderer_dithering());
    EXPECT_GT(s_tb_n, 0);
    EXPECT_EQ(gl_batch_site_count(GL_HALF_TEXTURED, 5363), before);
    // Picks a mode that differs from the current one: 1 goes to 2, anything else to 1. The waiting
    // vertices are drawn first, which empties the batch.
    gl_renderer_set_dithering(gl_renderer_dithering() == 1 ? 2 : 1);
    EXPECT_EQ(s_tb_n, 0);
    EXPECT_EQ(gl_batch_site_count(GL_HALF_TEXTURED, 5363), before + 1);
}

// ---- Diagnostics

TEST_F(GlPgxp, ScaleRecordCoherenceRingAndBatchSites) {
    setenv("PSX_GL_MAX_DIM", "4096", 1);
    gl_env_reload();
    up(2);
    // The limit is needed only while the context is made. Removing it and reloading keeps it from
    // later tests.
    unsetenv("PSX_GL_MAX_DIM");
    gl_env_reload();
    GlScaleInfo info{};
    EXPECT_EQ(gl_renderer_scale_info(&info), 1);
    EXPECT_EQ(info.fields[0], 2);
    EXPECT_EQ(info.fields[1], 2);
    EXPECT_EQ(info.fields[2], 8);
    EXPECT_EQ(info.fields[3], 4096);
    EXPECT_EQ(info.fields[6], 2048);
    EXPECT_EQ(info.fields[7], 2048);
    EXPECT_EQ(info.fields[8], 1024);
    EXPECT_EQ(gl_renderer_scale_info(nullptr), 0);

    // The ring keeps the latest 65,536 records. With 70,000 written, index 4,464 is the oldest
    // still readable, 4,463 has been overwritten and 70,000 doesn't exist yet. Setting the
    // sequence number directly avoids producing that many records.
    const u64 total = 70000;
    s_coh_seq = total;
    GlCoherenceRecord record{};
    EXPECT_EQ(gl_renderer_coh_total(), total);
    EXPECT_EQ(gl_renderer_coh_get(total - 65537, &record), 0);
    EXPECT_EQ(gl_renderer_coh_get(total - 65536, &record), 1);
    EXPECT_EQ(gl_renderer_coh_get(total, &record), 0);

    // The value -7 marks untouched slots: with room for zero entries the call must return 0 and
    // write nothing.
    s32 sites[4] = {-7, -7, -7, -7};
    u64 counts[4] = {};
    EXPECT_EQ(gl_renderer_batch_sites(0, sites, counts, 0), 0);
    EXPECT_EQ(sites[0], -7);
    // Puts vertices in the batch, so the blending change below has something to break.
    GL_BACKEND.draw_textured_rect(0, 0, 4, 4, 0, 0, 0, 480, PAGE15);
    gl_renderer_set_accurate_blending(0);  // breaks at its own site
    const int n = gl_renderer_batch_sites(0, sites, counts, 4);
    bool found = false;
    for (int i = 0; i < n; ++i) found = found || sites[i] == 5340;
    EXPECT_TRUE(found);
}

// ---- Depth

TEST_F(GlPgxp, DepthJudgementNearValueAndSemiTransparency) {
    up(1);
    gl_renderer_set_pgxp_depth(1);
    precise_triangle(0, 0, 1000, 2000, 2000);  // one vertex nearer than 1024
    EXPECT_EQ(s_tb_depth, 0);
    EXPECT_EQ(s_depth_tris, 0u);
    // These depths would pass, so it is semi-transparency alone that keeps this triangle from
    // being tested.
    precise_triangle(0, 0, 2000, 2000, 2000, true);
    EXPECT_EQ(s_depth_tris, 0u);
    precise_triangle(0, 0, 2000, 2000, 2000);
    EXPECT_EQ(s_tb_depth, 1);
    EXPECT_EQ(s_depth_tris, 1u);
    EXPECT_EQ(s_depth_clears, 1u);  // the first one clears with reason "config"
    EXPECT_EQ(s_depth_clear_reason[0], 1u);
    // Without depth the same triangle still carries its depth code.
    gl_renderer_set_pgxp_depth(0);
    precise_triangle(0, 0, 2000, 3000, 4000);
    // The last three vertices in the batch are the triangle just drawn. Each carries its SZ
    // negated, so 2000 is stored as -2000.
    EXPECT_EQ(s_tb[s_tb_n - 3].a, -2000.0f);
    EXPECT_EQ(s_tb[s_tb_n - 1].a, -4000.0f);
}

TEST_F(GlPgxp, DepthJumpThreshold) {
    up(1);
    gl_renderer_set_pgxp_depth(1);
    // A threshold of zero turns jump clears off: going from 2000 to 60000 adds none.
    gl_renderer_set_pgxp_depth_threshold(0.0f);
    precise_triangle(0, 0, 2000, 2000, 2000);
    precise_triangle(0, 0, 60000, 60000, 60000);
    EXPECT_EQ(s_depth_clear_reason[3], 0u);
    gl_renderer_set_pgxp_depth_threshold(100.0f);
    precise_triangle(0, 0, 2000, 2000, 2000);  // toward the viewer: no clear
    EXPECT_EQ(s_depth_clear_reason[3], 0u);
    // This is 99 farther, one short of the threshold. The next step, from 2099 to 2199, is exactly
    // 100 and does clear, so the limit itself counts as a jump.
    precise_triangle(0, 0, 2099, 2099, 2099);
    EXPECT_EQ(s_depth_clear_reason[3], 0u);
    precise_triangle(0, 0, 2199, 2199, 2199);  // 100 farther
    EXPECT_EQ(s_depth_clear_reason[3], 1u);
    precise_triangle(0, 0, 1500, 1500, 1500);
    EXPECT_EQ(s_depth_clear_reason[3], 1u);
    u64 reasons[5] = {};
    gl_renderer_pgxp_depth_clear_reasons(reasons);
    EXPECT_EQ(reasons[3], 1u);
    u64 tris = 0, clears = 0;
    gl_renderer_pgxp_render_stats(&tris, &clears, nullptr);
    EXPECT_EQ(tris, 6u);
    // One clear is the pending one made by the first triangle, the other is the jump to 2199.
    EXPECT_EQ(clears, 2u);
}

TEST_F(GlPgxp, DrawingAreaAndPresentsAskForAClearOnceDepthIsUsed) {
    up(1);
    gl_renderer_set_pgxp_depth(1);
    // Drops the request left by the set-up, so the clears counted below come only from the area
    // change and the present.
    s_depth_need_clear = 0;
    GL_BACKEND.set_draw_area(0, 0, 511, 511);  // depth not used yet
    EXPECT_EQ(s_depth_need_clear, 0);
    // Marks depth as used without clearing. From here on, a change of drawing area or a present
    // asks for a clear, which the following triangle makes.
    precise_triangle(0, 0, 2000, 2000, 2000);
    EXPECT_EQ(s_depth_clears, 0u);
    GL_BACKEND.set_draw_area(0, 0, 1023, 511);
    precise_triangle(0, 0, 2000, 2000, 2000);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    precise_triangle(0, 0, 2000, 2000, 2000);
    EXPECT_EQ(s_depth_clear_reason[1], 1u);
    EXPECT_EQ(s_depth_clear_reason[4], 1u);
    EXPECT_EQ(s_depth_clears, 2u);
}

TEST(GlDepthCode, SmallAndLargeSz) {
    // An SZ of zero gets a positive code, unlike the negative ones of ordinary depths.
    EXPECT_EQ(tex_depth_code(0.0f, 1), 1.0f);
    EXPECT_EQ(tex_depth_code(65535.0f, 0), -65535.0f);
    EXPECT_EQ(tex_depth_code(65535.0f, 1), -(65535.0f + 65536.0f));
    // At 65536 the code turns positive: these bits are 65538.0. Setting the second argument adds
    // two steps of the float, 0.015625, so the bit patterns are compared to make so small a
    // difference plain.
    EXPECT_EQ(float_bits(tex_depth_code(65536.0f, 0)), 0x47800100u);
    EXPECT_EQ(float_bits(tex_depth_code(65536.0f, 1)), 0x47800102u);
}

// The farther surface drawn second, in a later batch, stays behind the
// nearer one only with depth on.
TEST_F(GlPgxp, DepthHidesAFarSurfaceDrawnLater) {
    for (int depth : {1, 0}) {
        // Each pass brings the backend up again, and up() doesn't change the depth setting, so
        // that is chosen afterwards.
        up(2);
        gl_renderer_set_pgxp_depth(depth);
        flat_square(100, 100, 2000, 0x001F);  // near, red
        // Within one batch the guest's order holds; the test runs across batches.
        GL_BACKEND.set_draw_offset(0, 0);
        flat_square(108, 108, 3000, 0x7C00);  // far, blue, overlapping
        // The squares cover 100 to 116 and 108 to 124. Point (112, 112) lies in both, (122, 122)
        // only in the far one and (102, 102) only in the near one.
        EXPECT_EQ(word(112, 112) & 0x7FFF, depth ? 0x001F : 0x7C00) << "depth " << depth;
        EXPECT_EQ(word(122, 122) & 0x7FFF, 0x7C00);  // outside the overlap
        EXPECT_EQ(word(102, 102) & 0x7FFF, 0x001F);
    }
    // Textured: a far white triangle after a near one drawn with a red texture.
    up(2);
    gl_renderer_set_pgxp_depth(1);
    std::vector<u16> red(16 * 16, 0x001F);
    // Red texels go to x 704, which is page 11, so the white block on page 10 stays available for
    // the far triangle.
    GL_BACKEND.vram_transfer_in(704, 0, 16, 16, red.data());
    GL_BACKEND.set_precise_triangle(1, 200 << 16, 200 << 16, 216 << 16, 200 << 16, 200 << 16, 216 << 16);
    GL_BACKEND.set_depth_triangle(1, 2000, 2000, 2000);
    GL_BACKEND.draw_textured_triangle(200, 200, 0, 0, 216, 200, 8, 0, 200, 216, 0, 8, 0, 480, 11 | (2 << 7));
    // Ends the batch, as in the flat case. In a single batch the later white triangle would cover
    // the red one in spite of its depth.
    GL_BACKEND.set_draw_offset(0, 0);
    GL_BACKEND.set_precise_triangle(1, 200 << 16, 200 << 16, 216 << 16, 200 << 16, 200 << 16, 216 << 16);
    GL_BACKEND.set_depth_triangle(1, 3000, 3000, 3000);
    GL_BACKEND.draw_textured_triangle(200, 200, 0, 0, 216, 200, 8, 0, 200, 216, 0, 8, 0, 480, PAGE15);
    EXPECT_EQ(word(203, 203) & 0x7FFF, 0x001F);
}

// ---- Seams

TEST(GlSeam, WidthAndWidening) {
    // The test writes the renderer's globals directly and needs no context, so it saves both
    // values and puts them back at the end.
    const int saved_scale = s_out_scale;
    const int saved_seam = s_pgxp_seam;
    s_out_scale = 1;
    for (int mode : {1, 2}) {
        s_pgxp_seam = mode;
        // At scale 1 neither seam mode widens anything.
        EXPECT_EQ(pgxp_seam_width(), 0.0f);
    }
    s_out_scale = 4;
    s_pgxp_seam = 2;
    // At scale 4 one output pixel is 0.25 of a native one, so mode 2 widens by two output pixels
    // and mode 1 by one.
    EXPECT_EQ(pgxp_seam_width(), 0.5f);
    s_pgxp_seam = 1;
    ASSERT_FLOAT_EQ(pgxp_seam_width(), 0.25f);

    float xs[3] = {0, 8, 0}, ys[3] = {0, 0, 8}, weights[9];
    ASSERT_EQ(seam_expand(xs, ys, pgxp_seam_width(), weights), 1);
    // Every edge moves out by 0.25. The slanted edge x + y = 8 becomes x + y = 8.3536, and where
    // it meets y = -0.25, x is 8.6036.
    const float want_x[3] = {-0.25f, 8.6036f, -0.25f}, want_y[3] = {-0.25f, -0.25f, 8.6036f};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(xs[i], want_x[i], 1e-3) << i;
        EXPECT_NEAR(ys[i], want_y[i], 1e-3) << i;
        EXPECT_NEAR(weights[3 * i] + weights[3 * i + 1] + weights[3 * i + 2], 1.0f, 1e-5);
    }
    // A corner's barycentric weights place it where it moved.
    const float ox[3] = {0, 8, 0}, oy[3] = {0, 0, 8};
    for (int i = 0; i < 3; ++i) {
        float px = 0, py = 0;
        for (int k = 0; k < 3; ++k) {
            px += weights[3 * i + k] * ox[k];
            py += weights[3 * i + k] * oy[k];
        }
        EXPECT_NEAR(px, xs[i], 1e-4);
        EXPECT_NEAR(py, ys[i], 1e-4);
    }

    // Zero area and a sharp corner.
    float zx[3] = {0, 4, 8}, zy[3] = {0, 4, 8};
    // A triangle without area returns 0 and its corners stay where they were.
    EXPECT_EQ(seam_expand(zx, zy, 0.25f, weights), 0);
    EXPECT_EQ(zx[2], 8.0f);
    // The corner at x 100 is only about 2.9 degrees wide, so moving its edges out by 0.25 would
    // push the tip about 10 pixels away. The shift is capped at twice the width, 0.5 here.
    float sx[3] = {0, 100, 0}, sy[3] = {0, 0, 5};
    ASSERT_EQ(seam_expand(sx, sy, 0.25f, weights), 1);
    EXPECT_LE(std::hypot(sx[1] - 100.0f, sy[1]), 2 * 0.25f + 1e-4);

    // New SZ is 1 / sum(l / z), clamped to 65535 for small SZ.
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float z[3] = {1000, 2000, 4000};
    seam_sz(identity, z);
    EXPECT_FLOAT_EQ(z[1], 2000.0f);
    // The third row sums to 0.9 instead of 1, which is what lets equal depths of 60000 come out at
    // 66,667 and reach the cap. Weights between 0 and 1 that sum to 1 could not exceed the largest
    // input.
    const float mixed[9] = {0.5f, 0.5f, 0, 0.25f, 0.25f, 0.5f, 0.3f, 0.3f, 0.3f};
    float z2[3] = {1000, 2000, 60000};
    seam_sz(mixed, z2);
    // Depth is averaged through its reciprocal: halves of 1000 and 2000 give about 1333, not 1500.
    EXPECT_NEAR(z2[0], 1.0f / (0.5f / 1000 + 0.5f / 2000), 0.05f);
    float z3[3] = {60000, 60000, 60000};
    seam_sz(mixed, z3);
    EXPECT_EQ(z3[2], 65535.0f);  // 1 / (0.9 / 60000) is above the cap

    s_out_scale = saved_scale;
    s_pgxp_seam = saved_seam;
}

TEST_F(GlPgxp, SeamsWidenDepthTestedTrianglesAtScale4) {
    up(4);
    gl_renderer_set_pgxp_depth(1);
    gl_renderer_set_pgxp_seam(1);
    precise_triangle(0, 0, 2000, 2000, 2000);
    EXPECT_EQ(s_seam_tris, 1u);
    // The same corners as in the widening test, now read from the batch. All three depths are
    // equal, so the moved corners still have SZ 2000.
    EXPECT_NEAR(s_tb[s_tb_n - 3].x, -0.25f, 1e-3);
    EXPECT_NEAR(s_tb[s_tb_n - 2].x, 8.6036f, 1e-3);
    EXPECT_EQ(s_tb[s_tb_n - 3].a, -2000.0f);
    precise_triangle(0, 0, 2000, 2000, 2000, true);  // not depth-tested: not widened
    EXPECT_EQ(s_seam_tris, 1u);
}

// ---- The triangle log

std::string read_file(const std::string &path) {
    // A file that can't be opened reads as an empty string, so a missing log shows up as a failed
    // text match.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(GlPgxp, TriangleLogFollowsItsSwitchFile) {
    const std::string path = (vx_test_fresh_dir("vx_gl_pgxp_", "tri_log") / "pgxp_tri.log").string();
    const std::string on = path + ".on";
    std::filesystem::remove(path);
    std::filesystem::remove(on);
    setenv("PSX_PGXP_TRI_LOG", path.c_str(), 1);
    // The environment is read again only on this call, so the new path has no effect before it.
    pgxp_env_reload();
    up(1);
    precise_triangle(0, 0, 2000, 2000, 2000);
    EXPECT_FALSE(std::filesystem::exists(path));

    // The temporary stream closes at the end of the statement, so the switch file is complete
    // before the next draw looks for it.
    std::ofstream(on).put('1');
    gl_renderer_set_pgxp_depth(1);
    precise_triangle(0, 0, 2000, 2000, 2000);
    // Drawn without precise corners or depths, it is still logged, as a G line with whole-pixel
    // positions and zero depths.
    GL_BACKEND.draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x1F);
    ASSERT_NE(pgxp_tri_log(), nullptr);
    // The log is still open here, and buffered lines would be absent from the text read below.
    std::fflush(pgxp_tri_log());
    std::string text = read_file(path);
    EXPECT_NE(text.find("C\nT 1 -1 1 0.000 0.000 2000.0 8.000 0.000 2000.0 0.000 8.000 2000.0 area 0 0 1023 511\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\nG 0 -1 0 0.000 0.000 0.0 4.000 0.000 0.0 0.000 4.000 0.0 area 0 0 1023 511\n"),
              std::string::npos)
        << text;

    std::filesystem::remove(on);
    // The switch file is gone, so this triangle must add nothing: the closed log keeps exactly the
    // size it had.
    precise_triangle(0, 0, 2000, 2000, 2000);
    EXPECT_EQ(pgxp_tri_log(), nullptr);
    const std::size_t closed_size = read_file(path).size();
    EXPECT_EQ(closed_size, text.size());

    std::ofstream(on).put('1');
    precise_triangle(0, 0, 2000, 2000, 2000);
    std::fflush(pgxp_tri_log());
    const std::string again = read_file(path);
    EXPECT_EQ(again.compare(0, text.size(), text), 0);  // appended, not replaced
    EXPECT_GT(again.size(), text.size());

    // Both the variable and the value read from it have to go, or later tests would go on using
    // this path.
    unsetenv("PSX_PGXP_TRI_LOG");
    pgxp_env_reload();
    std::filesystem::remove(on);
    std::filesystem::remove(path);
}

// The log and its switch are used whole at any length the system takes;
// past it there is no log, said with the reason, and nothing is written.
TEST_F(GlPgxp, TriangleLogPathsAreUsedWholeOrRefused) {
    const std::filesystem::path dir = vx_test_process_dir("vx_pgxp_log_");
    // One path is well under the limit of 4,095 bytes and the other is past it. Each log's folder
    // is its path up to the last slash.
    const std::string kept = vx_long_path(dir, 600) + "/tri.log", refused = vx_long_path(dir, 4200) + "/tri.log";
    LongFolders kept_folder(dir, kept.substr(0, kept.rfind('/'))),
        refused_folder(dir, refused.substr(0, refused.rfind('/')));
    ASSERT_TRUE(kept_folder.made() && refused_folder.made());
    // Both folders get a switch file, so the second log can only be absent because of its length.
    ASSERT_TRUE(vx_long_folder_write(kept_folder.path(), "tri.log.on", "1"));
    ASSERT_TRUE(vx_long_folder_write(refused_folder.path(), "tri.log.on", "1"));
    // Taken once the switch files exist, so the difference found at the end holds only what the
    // renderer created.
    const std::set<std::string> before = vx_long_folder_entries(dir.string());
    gl_renderer_set_pgxp_depth(1);
    up(1);
    const struct {
        std::string path;
        bool logged;
        std::string said;
    } cases[] = {{kept, true, ""},
                 {refused, false, "vexilcast: " + refused + ".on: no triangle log: longer than 4,095 bytes\n"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.size());
        setenv("PSX_PGXP_TRI_LOG", c.path.c_str(), 1);
        testing::internal::CaptureStderr();
        // The refusal is printed during the reload, before any triangle is drawn, and the accepted
        // path prints nothing.
        pgxp_env_reload();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said);
        precise_triangle(0, 0, 2000, 2000, 2000);
        EXPECT_EQ(pgxp_tri_log() != nullptr, c.logged);
        if (pgxp_tri_log()) std::fflush(pgxp_tri_log());
    }
    unsetenv("PSX_PGXP_TRI_LOG");
    pgxp_env_reload();
    std::set<std::string> made = vx_long_folder_entries(dir.string());
    for (const std::string &entry : before) made.erase(entry);
    // Entries are named relative to dir, so its length and one slash are cut from the full path. A
    // log written under a shortened name would appear here as an extra entry.
    EXPECT_EQ(made, std::set<std::string>{kept.substr(dir.string().size() + 1)}) << "the whole log, and nothing else";
}

// ---- Projected triangles

GpuProjectedTriangle projected(const double w[3], const double u_max = 16) {
    // Screen corners (10, 10), (40, 10), (10, 40) as x*w, y*w.
    const double sx[3] = {10, 40, 10}, sy[3] = {10, 10, 40}, u[3] = {0, u_max, 0}, v[3] = {0, 0, 16};
    GpuProjectedTriangle t{};
    for (int i = 0; i < 3; ++i) {
        // Positions are stored already multiplied by w. With w = 2 the corner (40, 10) becomes
        // (80, 20, 2), and dividing by w gives the screen position back.
        const double p[8] = {sx[i] * w[i], sy[i] * w[i], w[i], u[i], v[i], 1, 1, 1};
        std::copy(p, p + 8, t.v[i]);
    }
    return t;
}

TEST_F(GlPgxp, ProjectedTrianglesClipAtTheNearPlaneAndKeepTheirLimits) {
    up(1);
    EXPECT_EQ(gl_renderer_projective_supported(), 0);  // no widescreen surface
    // This flag alone decides the answer here. It is lowered again before the draws below.
    s_pass_active = 1;
    EXPECT_EQ(gl_renderer_projective_supported(), 1);
    s_pass_active = 0;

    const double in_front[3] = {2, 2, 2};
    GpuProjectedTriangle t = projected(in_front);
    // In this call's last argument, 1 keeps perspective and 0 asks for affine texturing. Here x is
    // 80 / 2 = 40 and q is 1 / w = 0.5.
    gl_renderer_draw_projected_triangle(&t, PAGE15, 0, 480, 1, -1, 1);
    ASSERT_EQ(s_tb_n, 3);
    EXPECT_FLOAT_EQ(s_tb[1].x, 40.0f);
    EXPECT_FLOAT_EQ(s_tb[1].q, 0.5f);
    EXPECT_EQ(s_pc_valid, 0);
    EXPECT_EQ(s_projected_uv_valid, 0);
    // Empties the batch, so the next vertex count starts from zero.
    gl_break_textured(1);

    // One corner lies in front of the near plane's limit and is cut off. The two kept corners and
    // two new points on the cut edges make four, drawn as two triangles with six vertices.
    const double cut[3] = {0.5, 2, 2};
    t = projected(cut);
    gl_renderer_draw_projected_triangle(&t, PAGE15, 0, 480, 1, -1, 0);
    EXPECT_EQ(s_tb_n, 6);                                         // a quadrilateral as two fan triangles
    for (int i = 0; i < s_tb_n; ++i) EXPECT_EQ(s_tb[i].q, 0.0f);  // affine
    gl_break_textured(1);

    // With all three corners cut away, nothing is left to draw and the batch stays empty.
    const double behind[3] = {0.5, 0.5, 0.9};
    t = projected(behind);
    gl_renderer_draw_projected_triangle(&t, PAGE15, 0, 480, 1, -1, 1);
    EXPECT_EQ(s_tb_n, 0);

    // The texture limits come from the whole triangle and are rounded down: the first vertex has u
    // 0 but carries the upper limit 300. The coordinate itself keeps its fraction and isn't
    // wrapped at 256.
    t = projected(in_front, 300.7);
    gl_renderer_draw_projected_triangle(&t, PAGE15, 0, 480, 1, -1, 1);
    ASSERT_EQ(s_tb_n, 3);
    EXPECT_EQ(s_tb[0].limits[0], 0.0f);
    EXPECT_EQ(s_tb[0].limits[2], 300.0f);
    EXPECT_FLOAT_EQ(s_tb[1].u, 300.7f);
}

}  // namespace
