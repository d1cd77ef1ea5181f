// Textured drawing on a real context: the mask stencil and its rebuild,
// the blend state, the textured batch and its breaks, packing before a
// sprite samples what the GPU drew, and SW-vs-GL traces of textured work.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "gl_backend_fixture.h"
#include "gl_trace.h"

namespace {

// The low bits count columns of 64 words, 10 * 64 = 640, and the bits from 7 up hold the depth: 0
// for 4-bit, 1 for 8-bit, 2 for 15-bit.
constexpr u16 PAGE15 = 10 | (2 << 7);  // 15-bit page at x 640
constexpr u16 PAGE4 = 11;              // 4-bit page at x 704
constexpr u16 PAGE8 = 12 | (1 << 7);   // 8-bit page at x 768

class GlTextured : public GlBackendTest {
protected:
    // Modulation of 128 per channel leaves a texel as it is, so tests can expect the very word
    // they uploaded: 0x001F in, 0x001F out.
    void up(int scale) {
        GlBackendTest::up(scale);
        GL_BACKEND.set_color_modulation(128, 128, 128, 1);
    }
    // A 15-bit texture of one word at the page origin, w x h.
    void texture15(u16 word, int w = 16, int h = 16) {
        std::vector<u16> words(std::size_t(w) * h, word);
        GL_BACKEND.vram_transfer_in(640, 0, w, h, words.data());
    }
    void sprite(int x, int y, int w = 4, int h = 4, u16 page = PAGE15) {
        GL_BACKEND.draw_textured_rect(x, y, w, h, 0, 0, 0, 480, page);
    }
    // Texture coordinates equal screen coordinates, and every call covers the same spot, so tests
    // that count batches vary just the page, the palette or the state.
    void triangle(u16 page = PAGE15, u16 clut_x = 0) {
        GL_BACKEND.draw_textured_triangle(0, 0, 0, 0, 8, 0, 8, 0, 0, 8, 0, 8, clut_x, 480, page);
    }
    // Drawing happens on the GPU surface, so ensure_cpu has to bring the pixels back before vram
    // is read.
    u16 word(int x, int y) {
        ensure_cpu();
        return vram[std::size_t(y) * 1024 + x];
    }
};

// Clearing s_stencil_valid by hand turns it into a probe: it comes back as 1 only if the call
// rebuilt the stencil.
TEST_F(GlTextured, MaskCheckRebuildsOnlyWhenSwitchedOnAndTheSetFlagNeverBreaks) {
    up(1);
    s_stencil_valid = 0;
    GL_BACKEND.set_mask_bits(0, 1);
    EXPECT_EQ(s_stencil_valid, 1);
    s_stencil_valid = 0;
    GL_BACKEND.set_mask_bits(0, 1);  // no change: no rebuild
    EXPECT_EQ(s_stencil_valid, 0);
    GL_BACKEND.set_mask_bits(0, 0);  // off never rebuilds
    EXPECT_EQ(s_stencil_valid, 0);

    texture15(0x001F);
    sprite(0, 0);
    ASSERT_EQ(s_tb_n, 6);
    // Changing the set flag must leave queued work alone: the 6 textured vertices, and later the 3
    // flat ones, stay in their batches.
    GL_BACKEND.set_mask_bits(1, 0);
    EXPECT_EQ(s_tb_n, 6);
    GL_BACKEND.draw_flat_triangle(0, 0, 8, 0, 0, 8, 1);
    ASSERT_EQ(s_fb_n, 3);
    GL_BACKEND.set_mask_bits(0, 0);
    EXPECT_EQ(s_fb_n, 3);
}

TEST_F(GlTextured, DrawnPixelsCarryTheMaskSetStateInAlphaAndStencil) {
    up(1);
    texture15(0x001F);
    // The pass with the flag set goes first, so the second has to clear what it left: alpha from
    // 255 to 0 and stencil bit 0 from 1 to 0. Checking is off, so the masked pixels can be
    // overwritten.
    for (int set = 1; set >= 0; --set) {
        GL_BACKEND.set_mask_bits(set, 0);
        sprite(0, 0);
        gl_renderer_flush_cpu_uploads();
        u8 rgba[4], stencil = 0;
        hr_at(1, 1, rgba, &stencil);
        EXPECT_EQ(rgba[3], set ? 255 : 0) << set;
        EXPECT_EQ(stencil & 1, set) << set;
        EXPECT_EQ(word(1, 1), set ? 0x801F : 0x001F);
        // Without the set flag an opaque batch may leave STP texels unmirrored.
        EXPECT_EQ(s_stencil_valid, set);
    }
}

TEST_F(GlTextured, StpTexelsWithSetOffLeaveTheStencilStaleUntilCheckingRebuildsIt) {
    up(2);
    texture15(0x801F);
    sprite(10, 10);
    gl_renderer_flush_cpu_uploads();
    u8 rgba[4], stencil = 0;
    // At scale 2, VRAM pixel (10, 10) covers surface pixels 20 and 21 on each axis, so this reads
    // its far corner.
    hr_at(21, 21, rgba, &stencil);
    EXPECT_EQ(rgba[3], 255);
    // The STP bit reached alpha but not the stencil. The two now disagree, which is what the
    // cleared valid flag and the recorded stale area stand for.
    EXPECT_EQ(stencil & 1, 0);
    EXPECT_EQ(s_stencil_valid, 0);
    EXPECT_TRUE(s_stencil_stale.valid);

    GL_BACKEND.set_mask_bits(0, 1);
    EXPECT_EQ(s_stencil_valid, 1);
    EXPECT_FALSE(s_stencil_stale.valid);
    hr_at(21, 21, rgba, &stencil);
    EXPECT_EQ(stencil & 1, 1);

    // Nothing drawn since: a rebuild leaves even a hand-cleared stencil be.
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    p_glEnable(GL_SCISSOR_TEST);
    // Exactly VRAM pixel (10, 10) at scale 2. The clear obeys both the scissor and the stencil
    // write mask, hence the 0xFF below.
    p_glScissor(20, 20, 2, 2);
    p_glStencilMask(0xFF);
    p_glClearStencil(0);
    p_glClear(GL_STENCIL_BUFFER_BIT);
    p_glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Check has to go off first, since a call that changes nothing does not rebuild. The stale
    // area is empty by now, so the rebuild that follows marks the stencil valid without touching a
    // pixel, and the hand-cleared bit survives.
    GL_BACKEND.set_mask_bits(0, 0);
    s_stencil_valid = 0;
    GL_BACKEND.set_mask_bits(0, 1);
    EXPECT_EQ(s_stencil_valid, 1);
    hr_at(20, 20, rgba, &stencil);
    EXPECT_EQ(stencil & 1, 0);

    // Checking draws only where bit 0 is clear.
    texture15(0x03E0);
    sprite(10, 10);
    // Both pixels held 0x801F, but only (10, 10) had its stencil bit cleared, so it alone takes
    // the new colour. The check therefore goes by the stencil, not by the alpha.
    EXPECT_EQ(word(11, 11), 0x801F);
    EXPECT_EQ(word(10, 10), 0x03E0);
}

TEST_F(GlTextured, RebuildThatCannotGrowItsScratchKeepsTheStencilStale) {
    up(2);
    texture15(0x801F, 64, 64);
    sprite(0, 0, 64, 64);
    gl_renderer_flush_cpu_uploads();
    ASSERT_EQ(s_stencil_valid, 0);
    const int max_dim = s_gl_max_dim, w = s_scratch_w, h = s_scratch_h;
    // The sprite covers 128 by 128 surface pixels at scale 2. With a 16 by 16 scratch and a
    // largest size of 32, the rebuild can neither fit nor grow.
    s_gl_max_dim = 32;
    s_scratch_w = s_scratch_h = 16;
    // Cleared so that an earlier refusal cannot keep the message out of the captured output.
    s_scratch_refused_logged = 0;
    testing::internal::CaptureStdout();
    GL_BACKEND.set_mask_bits(0, 1);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("copy/stencil scratch"), std::string::npos) << said;
    EXPECT_EQ(s_stencil_valid, 0);
    EXPECT_TRUE(s_stencil_stale.valid);
    // With the real sizes back, switching check off and on retries the rebuild. It succeeds
    // because the stale area was kept; dropping it on failure would lose the mask bits for good.
    s_gl_max_dim = max_dim;
    s_scratch_w = w;
    s_scratch_h = h;
    GL_BACKEND.set_mask_bits(0, 0);
    GL_BACKEND.set_mask_bits(0, 1);
    EXPECT_EQ(s_stencil_valid, 1);
    u8 rgba[4], stencil = 0;
    hr_at(100, 100, rgba, &stencil);
    EXPECT_EQ(stencil & 1, 1);
}

// Mode 0 halves both sides, mode 1 adds, mode 2 subtracts the source from the destination and mode
// 3 adds a quarter of the source. Accurate blending changes just the constant, 128/255 instead of
// 0.5 and 64/255 instead of 0.25. A constant of -1 marks modes whose factors do not use it.
TEST_F(GlTextured, BlendStatePerModeFollowsAccurateBlending) {
    up(1);
    const struct {
        int mode, accurate;
        GLint equation, source, destination;
        float constant;
    } cases[] = {
        {0, 1, GL_FUNC_ADD, GL_CONSTANT_ALPHA, GL_CONSTANT_ALPHA, 128.0f / 255.0f},
        {0, 0, GL_FUNC_ADD, GL_CONSTANT_ALPHA, GL_CONSTANT_ALPHA, 0.5f},
        {1, 1, GL_FUNC_ADD, GL_ONE, GL_ONE, -1.0f},
        {2, 0, GL_FUNC_REVERSE_SUBTRACT, GL_ONE, GL_ONE, -1.0f},
        {3, 1, GL_FUNC_ADD, GL_CONSTANT_ALPHA, GL_ONE, 64.0f / 255.0f},
        {3, 0, GL_FUNC_ADD, GL_CONSTANT_ALPHA, GL_ONE, 0.25f},
    };
    for (const auto &c : cases) {
        s_accurate_blend = c.accurate;
        apply_psx_blend(c.mode);
        GLint eq = 0, src = 0, dst = 0, colour[4] = {}, src_a = 0, dst_a = 0;
        p_glGetIntegerv(GL_BLEND_EQUATION_RGB, &eq);
        p_glGetIntegerv(GL_BLEND_SRC_RGB, &src);
        p_glGetIntegerv(GL_BLEND_DST_RGB, &dst);
        p_glGetIntegerv(GL_BLEND_SRC_ALPHA, &src_a);
        p_glGetIntegerv(GL_BLEND_DST_ALPHA, &dst_a);
        p_glGetIntegerv(GL_BLEND_COLOR, colour);
        EXPECT_EQ(eq, c.equation) << c.mode << " " << c.accurate;
        EXPECT_EQ(src, c.source) << c.mode << " " << c.accurate;
        EXPECT_EQ(dst, c.destination) << c.mode << " " << c.accurate;
        // Alpha holds the mask bit, so in every mode the source value replaces the old one instead
        // of being blended.
        EXPECT_EQ(src_a, GL_ONE);
        EXPECT_EQ(dst_a, GL_ZERO);
        if (c.constant >= 0.0f) {
            // glGetIntegerv maps 1.0 to the largest int, hence the division. The tolerance of 1e-4
            // still tells 128/255 from 0.5, which are about 0.002 apart.
            EXPECT_NEAR(double(colour[3]) / 2147483647.0, c.constant, 1e-4) << c.mode << " " << c.accurate;
        }
    }
    s_accurate_blend = 1;
    gl_restore_draw_state();
}

// The background 0x1CE7 is 7 in each channel. Texel 0x8421 has STP and 1 in each channel, so 7 - 1
// = 6 gives 0x18C6 plus the mask bit. Texel 0x0842 has no STP and is copied as it is, although
// semi-transparency is on.
TEST_F(GlTextured, SubtractingSpriteBlendsOnlyItsStpTexels) {
    up(1);
    GL_BACKEND.draw_flat_rect(0, 0, 8, 1, 0x1CE7);
    const u16 texels[2] = {0x8421, 0x0842};
    GL_BACKEND.vram_transfer_in(640, 0, 2, 1, texels);
    GL_BACKEND.set_semi_transparency(1, 2);
    const u64 flushes = s_batch_total;
    GL_BACKEND.draw_textured_rect(0, 0, 2, 1, 0, 0, 0, 0, PAGE15);
    EXPECT_EQ(s_tb_n, 0);  // each triangle drawn alone
    EXPECT_EQ(s_batch_total, flushes + 2);
    EXPECT_EQ(word(0, 0), 0x8000 | 0x18C6);
    EXPECT_EQ(word(1, 0), 0x0842);
    EXPECT_EQ(word(2, 0), 0x1CE7);
}

// Page, depth and palette are not batch keys: three triangles that differ in all of them share one
// batch of 9 vertices.
TEST_F(GlTextured, BatchKeysAndBreaks) {
    up(1);
    texture15(0x001F);
    const u64 flushes = s_batch_total;
    triangle(PAGE15, 0);
    triangle(PAGE4, 16);
    triangle(PAGE8, 32);
    EXPECT_EQ(s_tb_n, 9);
    EXPECT_EQ(s_batch_total, flushes);
    gl_break_textured(1);
    EXPECT_EQ(s_batch_total, flushes + 1);

    // A semi-transparent triangle between two opaque ones.
    const u64 reason0 = s_batch_reason[0], solo = gl_batch_site_count(GL_HALF_TEXTURED, 5060);
    triangle();
    GL_BACKEND.set_semi_transparency(1, 1);
    triangle();
    GL_BACKEND.set_semi_transparency(0, 0);
    triangle();
    // The semi-transparent triangle first flushes the opaque one for its change of class, then is
    // drawn alone, which makes two more flushes. The last triangle finds an empty batch, so the
    // class reason counts once, and its 3 vertices wait for the break below.
    EXPECT_EQ(s_batch_total, flushes + 3);
    EXPECT_EQ(s_batch_reason[0], reason0 + 1);
    EXPECT_EQ(gl_batch_site_count(GL_HALF_TEXTURED, 5060), solo + 1);
    EXPECT_EQ(s_tb_n, 3);
    gl_break_textured(1);
    EXPECT_EQ(s_batch_total, flushes + 4);

    // The filter code is a key only while mask check is on.
    for (int check = 0; check < 2; ++check) {
        GL_BACKEND.set_mask_bits(0, check);
        // Read after set_mask_bits, so that a flush caused by the switch itself is not counted.
        const u64 reason3 = s_batch_reason[3];
        GL_BACKEND.set_texture_filter(0);
        triangle();
        GL_BACKEND.set_texture_filter(1);
        triangle();
        EXPECT_EQ(s_tb_n, check ? 3 : 6) << check;
        EXPECT_EQ(s_batch_reason[3], reason3 + u64(check)) << check;
        GL_BACKEND.set_texture_filter(0);
    }
    GL_BACKEND.set_mask_bits(0, 0);

    const u64 reason6 = s_batch_reason[6], full = gl_batch_site_count(GL_HALF_TEXTURED, 5000);
    // 2730 triangles make 8190 vertices and still fit. Three more would make 8193, so the next
    // triangle flushes the full batch and starts a new one with its own 3.
    for (int i = 0; i < 2730; ++i) triangle();
    EXPECT_EQ(s_tb_n, 8190);
    triangle();
    EXPECT_EQ(s_tb_n, 3);
    EXPECT_EQ(s_batch_reason[6], reason6 + 1);
    EXPECT_EQ(gl_batch_site_count(GL_HALF_TEXTURED, 5000), full + 1);

    const u64 flat_first = gl_batch_site_count(GL_HALF_FLAT, 4965);
    // The flat and textured batches never both hold vertices here. Queueing into one first drains
    // the other, which keeps the drawing order.
    GL_BACKEND.draw_flat_triangle(0, 0, 8, 0, 0, 8, 1);
    EXPECT_EQ(s_tb_n, 0);
    EXPECT_EQ(s_fb_n, 3);
    triangle();
    EXPECT_EQ(s_fb_n, 0);
    EXPECT_EQ(gl_batch_site_count(GL_HALF_FLAT, 4965), flat_first + 1);
}

// A sprite reads its texels from packed VRAM, so anything the GPU drew into its page or palette
// has to be packed before it samples. The two site counters tell which of the two caused the pack.
TEST_F(GlTextured, SpritesSampleWhatTheGpuDrewIntoTheirPageOrPalette) {
    up(2);
    const u64 page_pack = gl_batch_site_count(GL_HALF_FLAT, 3220);
    GL_BACKEND.draw_flat_rect(640, 0, 16, 16, 0x7C00);  // GPU only
    sprite(0, 0);
    EXPECT_EQ(gl_batch_site_count(GL_HALF_FLAT, 3220), page_pack + 1);
    EXPECT_EQ(word(2, 2), 0x7C00);

    const u16 indices[4] = {0x1111, 0x1111, 0x1111, 0x1111};  // index 1 everywhere
    GL_BACKEND.vram_transfer_in(704, 0, 4, 4, indices);
    const u64 palette_pack = gl_batch_site_count(GL_HALF_FLAT, 3227);
    GL_BACKEND.draw_flat_rect(0, 480, 16, 1, 0x03E0);
    // The page itself was uploaded, not drawn, so the palette row alone forces this pack. Index 1
    // reads the word at (1, 480), which the rectangle above filled with 0x03E0.
    GL_BACKEND.draw_textured_rect(20, 0, 4, 4, 0, 0, 0, 480, PAGE4);
    EXPECT_EQ(gl_batch_site_count(GL_HALF_FLAT, 3227), palette_pack + 1);
    EXPECT_EQ(word(21, 1), 0x03E0);

    // A 15-bit page away from what was drawn never packs.
    GL_BACKEND.draw_flat_rect(0, 400, 4, 4, 0x001F);
    sprite(40, 0);
    // The area drawn at y 400 is still waiting to be packed, which shows that the sprite did not
    // trigger it.
    EXPECT_TRUE(s_pack_dirty.valid);
}

// ---- Traces against the software rasteriser

// Every semi mode under every mask setting, each in a cell of its own over
// an opaque sprite and a background of which half carries the mask bit.
// Blends never stack: the scaled surface keeps 8 bits between blends where
// CPU VRAM keeps 5.
GlTrace semi_mask_trace(u32 seed) {
    GlTrace t{"semi-mask", {}};
    std::mt19937 rng(seed);
    gl_trace_add_textures(t, rng);
    t.calls.push_back({"set_color_modulation", {128, 128, 128, 1}, {}});
    // Both ends are included, and each call takes one number from the generator. Adding or
    // reordering picks changes everything after them in the trace, and with it the difference
    // measured against the committed ceiling.
    auto pick = [&](int lo, int hi) { return double(lo + int(rng() % u32(hi - lo + 1))); };
    for (int band = 0; band < 16; ++band) {
        // Odd bands are drawn with the set flag on. The colour picked below stays under 0x8000, so
        // the mask bit comes from the flag alone.
        t.calls.push_back({"set_mask_bits", {double(band & 1), 0}, {}});
        t.calls.push_back({"draw_flat_rect", {0, double(band * 30), 640, 30, pick(0, 0x7FFF)}, {}});
    }
    for (int cell = 0; cell < 32; ++cell) {
        // Bits 0 and 1 of the cell number give the mode, bit 2 set and bit 3 check, so 32 cells
        // run the 16 combinations twice. Cell 13 is mode 1 with set and check on, at x 400, y 120.
        const int mode = cell & 3, set = (cell >> 2) & 1, check = (cell >> 3) & 1;
        const double cx = (cell % 8) * 80, cy = (cell / 8) * 120;
        const double clut_x = (rng() & 1) ? 256.0 : 0.0;
        // The base sprite must be opaque, so the blend mode of the previous cell is switched off
        // first.
        t.calls.push_back({"set_semi_transparency", {0, 0}, {}});
        t.calls.push_back({"set_mask_bits", {double(set), double(check)}, {}});
        t.calls.push_back(
            {"draw_textured_rect",
             {cx + pick(0, 20), cy + pick(0, 40), 40, 40, pick(0, 200), pick(0, 200), clut_x, 500, gl_trace_pick_page(rng)},
             {}});
        t.calls.push_back({"set_semi_transparency", {1, double(mode)}, {}});
        // The largest offset plus the largest size, 30 + 50 across and 60 + 60 down, just fills
        // the 80 by 120 cell, so no blend reaches a neighbour. The picks stand in a braced list,
        // which C++ evaluates left to right, so a seed gives the same trace with any compiler.
        t.calls.push_back({"draw_textured_rect",
                           {cx + pick(10, 30), cy + pick(30, 60), pick(20, 50), pick(20, 60), pick(0, 200),
                            pick(0, 190), clut_x, 500, gl_trace_pick_page(rng)},
                           {}});
    }
    return t;
}

// Modulated and shaded sprites and triangles, some filtered.
GlTrace shaded_trace(const char *name, bool triangles, bool filtered, u32 seed) {
    GlTrace t{name, {}};
    std::mt19937 rng(seed);
    gl_trace_add_textures(t, rng);
    t.calls.push_back({"set_texture_filter", {filtered ? 1.0 : 0.0}, {}});
    auto pick = [&](int lo, int hi) { return double(lo + int(rng() % u32(hi - lo + 1))); };
    for (int i = 0; i < 200; ++i) {
        // True at i 0 as well, so modulation and semi-transparency are set before the first draw.
        if (i % 10 == 0)
            t.calls.push_back({"set_color_modulation", {pick(0, 255), pick(0, 255), pick(0, 255), pick(0, 1)}, {}});
        if (i % 25 == 0) t.calls.push_back({"set_semi_transparency", {pick(0, 1), pick(0, 3)}, {}});
        if (triangles) {
            auto x = [&] { return pick(-16, 600); };
            auto y = [&] { return pick(-16, 460); };
            auto uv = [&] { return pick(0, 120); };
            // Odd steps draw plain triangles with the palette at x 0, even steps shaded ones with
            // the palette at x 256.
            if (i & 1)
                t.calls.push_back(
                    {"draw_textured_triangle",
                     {x(), y(), uv(), uv(), x(), y(), uv(), uv(), x(), y(), uv(), uv(), 0, 500, gl_trace_pick_page(rng)},
                     {}});
            else
                t.calls.push_back(
                    {"draw_shaded_textured_triangle",
                     {x(), y(), uv(), uv(), double(rng() & 0xFFFFFF), x(), y(), uv(), uv(), double(rng() & 0xFFFFFF),
                      x(), y(), uv(), uv(), double(rng() & 0xFFFFFF), 256, 500, gl_trace_pick_page(rng), pick(0, 1)},
                     {}});
        } else {
            // Starts reach below zero to exercise clipping, while 190 + 64 keeps the texture
            // coordinates within the 256-texel page.
            t.calls.push_back({"draw_textured_rect",
                               {pick(-20, 600), pick(-20, 440), pick(1, 64), pick(1, 64), pick(0, 190), pick(0, 190), 0,
                                500, gl_trace_pick_page(rng)},
                               {}});
        }
    }
    return t;
}

TEST_F(GlTextured, TracesAgainstTheSoftwareRasteriser) {
    const std::string ceilings = gl_read_ceilings(VX_GL_CEILINGS);
    ASSERT_FALSE(ceilings.empty());
    const struct {
        GlTrace trace;
        std::vector<int> scales;
    } runs[] = {
        {gl_trace_sprites(21), {1, 2}},
        {semi_mask_trace(22), {1}},
        {shaded_trace("modulated-sprites", false, false, 23), {1, 2}},
        {shaded_trace("filtered-sprites", false, true, 24), {1}},
        {shaded_trace("textured-triangles", true, false, 25), {1, 2}},
    };
    for (const auto &run : runs) {
        for (int scale : run.scales) {
            testing::internal::CaptureStdout();
            // Starts false so that a run in which GL never came up fails the test instead of
            // passing with no differences.
            bool gl_up = false;
            const GlVramDiff d = gl_compare_trace(run.trace, scale, window, &gl_up);
            // Capture ends before the ASSERT, which may leave the test, and before the result line
            // is printed, so that line reaches the real output.
            testing::internal::GetCapturedStdout();
            ASSERT_TRUE(gl_up);
            const std::string line = gl_conformance_line(run.trace.name, scale, d);
            std::printf("%s\n", line.c_str());
            const long ceiling = gl_conformance_ceiling(ceilings, run.trace.name, scale);
            // A negative ceiling means that none was found for this name and scale, so a new run
            // or scale needs its ceiling committed too. A failure here ends the test, and the
            // remaining runs are not compared.
            ASSERT_GE(ceiling, 0) << "no committed ceiling for " << run.trace.name << " at " << scale;
            EXPECT_LE(d.count, ceiling) << line;
        }
    }
}

}  // namespace
