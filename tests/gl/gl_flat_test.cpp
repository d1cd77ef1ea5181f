// CPU VRAM and the GPU copies on a real context: uploads, pack-back and
// read-back round trips, the flat batch and its breaks, untextured
// primitives, the mask stencil, and SW-vs-GL traces of untextured drawing.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "gl_backend_fixture.h"
#include "gl_trace.h"

namespace {

class GlFlat : public GlBackendTest {
protected:
    // Reads the CPU copy as it stands. Drawing done on the GPU shows up here after ensure_cpu(),
    // and some tests use the stale value to prove that nothing was read back early.
    u16 word(int x, int y) const { return vram[std::size_t(y) * 1024 + x]; }
};

TEST_F(GlFlat, RandomVramRoundTripsThroughTheGpuBitForBit) {
    for (int scale : {1, 2, 4}) {
        up(scale);
        std::mt19937 rng{u32(scale)};
        for (u16 &w : vram) w = u16(rng());
        // Two known words among the random ones: black with the mask bit set, and white with it
        // clear.
        vram[0] = 0x8000;
        vram[1] = 0x7FFF;
        const std::vector<u16> written = vram;
        // Rectangles already queued are dropped, so the upload is the one full rectangle added
        // next.
        s_up_nrects = 0;
        up_add(0, 0, 1023, 511);
        flush_cpu_upload();
        u8 rgba[4], stencil = 0;
        // Pixel 0 covers columns 0 to scale - 1 and pixel 1 the next scale columns. A diagonal
        // through each touches all its rows and columns: at 4x, sub = 1 reads (1, 2) and (5, 1). A
        // 5-bit channel of 31 reads as 31 * 8 = 248, and the mask bit shows in both alpha and
        // stencil bit 0.
        for (int sub = 0; sub < scale; ++sub) {
            hr_at(sub, scale - 1 - sub, rgba, &stencil);
            EXPECT_EQ(rgba[0] | rgba[1] | rgba[2], 0) << scale;
            EXPECT_EQ(rgba[3], 255) << scale;
            EXPECT_EQ(stencil & 1, 1) << scale;
            hr_at(scale + sub, sub, rgba, &stencil);
            EXPECT_EQ(rgba[0], 248);
            EXPECT_EQ(rgba[1], 248);
            EXPECT_EQ(rgba[2], 248);
            EXPECT_EQ(rgba[3], 0);
            EXPECT_EQ(stencil & 1, 0);
        }
        // The whole surface packed and read back over a cleared CPU copy.
        std::fill(vram.begin(), vram.end(), 0);
        // Set by hand, these flags claim that the GPU holds newer pixels everywhere and that
        // nothing is packed yet. ensure_cpu() then has to pack and read all of VRAM, and the
        // cleared CPU copy shows that the words really came back.
        s_pack_dirty = {0, 0, 1023, 511, 1};
        s_cpu_dirty.valid = 0;
        s_gpu_dirty = 1;
        const u64 seq = s_coh_seq;
        ensure_cpu();
        const GlVramDiff d = gl_vram_diff(written.data(), vram.data());
        EXPECT_EQ(d.count, 0) << gl_conformance_line("round-trip", scale, d);
        // s_coh_seq counts the events written, so the newest sits at s_coh_seq - 1, wrapped to the
        // ring size.
        const GlCoherenceEvent &read = s_coh_ring[(s_coh_seq - 1) % GL_COH_RING];
        EXPECT_EQ(s_coh_seq, seq + 2);  // pack, then the whole-VRAM read
        EXPECT_EQ(read.kind, 7);
        EXPECT_EQ(read.x1, 1023);
        EXPECT_EQ(read.y1, 511);
        EXPECT_EQ(s_gpu_dirty, 0);
    }
}

TEST_F(GlFlat, SeventeenthRectangleFlushesWithTheRasterOn) {
    up(1);
    flush_cpu_upload();
    // The rectangles are 20 columns apart and 6 wide, so they stay 16 separate entries and fill
    // the list. One more flushes them and starts the list again with itself as entry 0.
    for (int i = 0; i < 16; ++i) up_add(i * 20, 0, i * 20 + 5, 0);
    ASSERT_EQ(s_up_nrects, 16);
    up_add(400, 40, 401, 41);
    ASSERT_EQ(s_up_nrects, 1);
    EXPECT_EQ(s_up_rects[0].x0, 400);
}

TEST_F(GlFlat, BatchGrowsToCapacityAndBreaksOnKeys) {
    up(1);
    const u64 draws = s_fb_draws;
    const u64 full_before = gl_batch_site_count(GL_HALF_FLAT, 4833);
    // 2730 triangles of three vertices make 8190, and not one draw is issued on the way. Each has
    // its own colour, so colour is not a key that breaks the batch. The next triangle does not
    // fit: the full batch is drawn and the new one starts with 3 vertices.
    for (int i = 0; i < 2730; ++i) GL_BACKEND.draw_flat_triangle(0, 0, 8, 0, 0, 8, u16(i));
    EXPECT_EQ(s_fb_n, 8190);
    EXPECT_EQ(s_fb_draws, draws);
    GL_BACKEND.draw_flat_triangle(0, 0, 8, 0, 0, 8, 1);
    EXPECT_EQ(s_fb_draws, draws + 1);
    EXPECT_EQ(s_fb_n, 3);
    EXPECT_EQ(gl_batch_site_count(GL_HALF_FLAT, 4833), full_before + 1);

    const u64 key_before = gl_batch_site_count(GL_HALF_FLAT, 4831);
    // A new blend state and then a new mask state each end the batch, so the count returns to 3
    // both times and the key counter rises by 2. The last triangle keeps the state and is
    // appended.
    GL_BACKEND.set_semi_transparency(1, 2);
    GL_BACKEND.draw_flat_triangle(0, 0, 8, 0, 0, 8, 1);
    EXPECT_EQ(s_fb_n, 3);
    GL_BACKEND.set_mask_bits(1, 0);
    GL_BACKEND.draw_flat_triangle(0, 0, 8, 0, 0, 8, 1);
    EXPECT_EQ(s_fb_n, 3);
    GL_BACKEND.draw_flat_triangle(0, 0, 8, 0, 0, 8, 1);  // same keys: appended
    EXPECT_EQ(s_fb_n, 6);
    EXPECT_EQ(gl_batch_site_count(GL_HALF_FLAT, 4831), key_before + 2);
}

TEST_F(GlFlat, DitherFlagOnlyOnShadedTrianglesAndPreciseBoxesWiden) {
    up(1);
    s_dither_mode = 1;
    GL_BACKEND.set_dither(1);
    GL_BACKEND.draw_flat_triangle(0, 0, 8, 0, 0, 8, 1);
    // The code is stored with each vertex, and the last one appended is checked. With dithering
    // on, a flat triangle carries 0 and a shaded one 262144, which is 2 to the 18th and so exact
    // in a float.
    EXPECT_EQ(s_fb[s_fb_n - 1].code, 0.0f);
    GL_BACKEND.draw_gouraud_triangle(0, 0, 1, 8, 0, 2, 0, 8, 3);
    EXPECT_EQ(s_fb[s_fb_n - 1].code, 262144.0f);
    GL_BACKEND.set_dither(0);
    GL_BACKEND.draw_gouraud_triangle(0, 0, 1, 8, 0, 2, 0, 8, 3);
    EXPECT_EQ(s_fb[s_fb_n - 1].code, 0.0f);
    s_dither_mode = 0;
    GL_BACKEND.draw_gouraud_triangle(0, 0, 1, 8, 0, 2, 0, 8, 3);
    EXPECT_EQ(s_fb[s_fb_n - 1].code, 0.0f);

    for (int precise = 0; precise < 2; ++precise) {
        ensure_cpu();
        // With the box emptied first, the next draw sets it alone; otherwise it would grow from
        // the earlier triangles.
        s_cpu_dirty.valid = 0;
        const int fx[3] = {100, 110, 100}, fy[3] = {50, 50, 60};
        // The precise corners are 16.16 fixed point, hence the shift by 16. They apply to the next
        // triangle and are used up by it, as s_pc_valid shows. With them the box reaches one pixel
        // further right and down, 111 and 61 here, even for whole coordinates.
        GL_BACKEND.set_precise_triangle(precise, fx[0] << 16, fy[0] << 16, fx[1] << 16, fy[1] << 16, fx[2] << 16,
                                        fy[2] << 16);
        GL_BACKEND.draw_flat_triangle(fx[0], fy[0], fx[1], fy[1], fx[2], fy[2], 1);
        EXPECT_EQ(s_cpu_dirty.x1, 110 + precise);
        EXPECT_EQ(s_cpu_dirty.y1, 60 + precise);
        EXPECT_EQ(s_pc_valid, 0);
    }
}

TEST_F(GlFlat, LinesCoverTheirPixelsAndDrawAloneAtNativeScale) {
    up(2);
    GL_BACKEND.draw_line(10, 5, 20, 5, 0x001F);
    GL_BACKEND.draw_line(7, 9, 7, 9, 0x03E0);
    ensure_cpu();
    // Both end points are drawn, so 10 to 20 is 11 pixels, and a line of no length is one pixel.
    // The neighbours must stay 0, because at 2x a line has to cover whole native pixels and no
    // more.
    for (int x = 9; x <= 21; ++x) EXPECT_EQ(word(x, 5), (x >= 10 && x <= 20) ? 0x001F : 0) << x;
    EXPECT_EQ(word(10, 4), 0);
    EXPECT_EQ(word(10, 6), 0);
    EXPECT_EQ(word(7, 9), 0x03E0);
    EXPECT_EQ(word(8, 9), 0);

    up(1);
    GL_BACKEND.draw_flat_triangle(0, 0, 8, 0, 0, 8, 1);
    // At native scale a line does not join the batch. The waiting triangle is drawn first, to keep
    // the order of drawing, and that is the one extra batch draw counted here.
    const u64 draws = s_fb_draws, before = gl_batch_site_count(GL_HALF_FLAT, 4754);
    GL_BACKEND.draw_line(30, 30, 40, 30, 0x7C00);
    EXPECT_EQ(s_fb_n, 0);
    EXPECT_EQ(s_fb_draws, draws + 1);
    EXPECT_EQ(gl_batch_site_count(GL_HALF_FLAT, 4754), before + 1);
    GL_BACKEND.draw_line(30, 31, 40, 31, 0x7C00);  // empty batch: nothing to break
    EXPECT_EQ(gl_batch_site_count(GL_HALF_FLAT, 4754), before + 1);
    ensure_cpu();
    EXPECT_EQ(word(35, 30), 0x7C00);
    EXPECT_EQ(word(35, 31), 0x7C00);
}

TEST_F(GlFlat, MaskCheckDrawsOnlyClearPixelsAndSetsTheirBit) {
    for (int scale : {1, 2}) {
        up(scale);
        for (int x = 0; x < 8; ++x) vram[x] = (x & 1) ? 0x8000 | 0x0421 : 0x0421;
        // The words were written straight into the CPU copy, so the row has to be queued for
        // upload before the GPU can test their mask bits.
        up_add(0, 0, 7, 0);
        GL_BACKEND.set_mask_bits(1, 1);
        GL_BACKEND.draw_flat_rect(0, 0, 8, 1, 0x001F);
        ensure_cpu();
        // Even pixels had a clear bit and take 0x001F with the bit set, 0x801F. Odd ones were
        // protected and keep 0x8000 | 0x0421 = 0x8421.
        for (int x = 0; x < 8; ++x) EXPECT_EQ(word(x, 0), (x & 1) ? 0x8421 : 0x801F) << scale << " x " << x;
        // The bit is now set everywhere: a second draw changes nothing.
        GL_BACKEND.draw_flat_rect(0, 0, 8, 1, 0x03E0);
        ensure_cpu();
        for (int x = 0; x < 8; ++x) EXPECT_EQ(word(x, 0), (x & 1) ? 0x8421 : 0x801F) << scale << " x " << x;
        u8 rgba[4], stencil = 0;
        hr_at(0, 0, rgba, &stencil);
        EXPECT_EQ(stencil & 1, 1);
    }
}

TEST_F(GlFlat, VramSlotsSeeAndKeepGpuDrawing) {
    up(2);
    GL_BACKEND.draw_flat_rect(10, 10, 4, 4, 0x001F);  // GPU only
    EXPECT_EQ(word(10, 10), 0);
    GL_BACKEND.copy_rect(10, 10, 40, 10, 4, 4);  // on the GPU as well
    EXPECT_EQ(word(40, 10), 0);
    // The word lands inside the rectangle drawn on the GPU. It must replace that one pixel and
    // leave the rest of the drawing, which (10, 10) checks below.
    GL_BACKEND.vram_write(12, 12, 0x7C00);
    GL_BACKEND.draw_flat_rect(20, 20, 2, 2, 0x03E0);
    // The GPU copy received the copy and the word: a read of everything
    // the GPU holds gives all four.
    s_pack_dirty = {0, 0, 63, 31, 1};
    s_cpu_dirty = s_pack_dirty;
    std::fill(vram.begin(), vram.end(), 0);
    ensure_cpu();
    EXPECT_EQ(word(10, 10), 0x001F);
    EXPECT_EQ(word(12, 12), 0x7C00);
    EXPECT_EQ(word(43, 13), 0x001F);
    EXPECT_EQ(word(21, 21), 0x03E0);
    u16 out[4] = {};
    // The output is row by row, so out[3] is the pixel at (21, 21).
    GL_BACKEND.vram_transfer_out(20, 20, 2, 2, out);
    EXPECT_EQ(out[3], 0x03E0);
}

TEST_F(GlFlat, RestageUploadsTheWholeCpuCopy) {
    up(2);
    GL_BACKEND.draw_flat_rect(0, 0, 64, 64, 0x001F);
    // The CPU copy is changed behind the GPU's back, as loading a state would do. The restage must
    // let it win over the rectangle drawn before: (5, 5) lay inside that rectangle and has to read
    // 0x0421.
    std::fill(vram.begin(), vram.end(), u16(0x0421));
    gl_renderer_restage_vram_after_savestate();
    EXPECT_EQ(s_up_nrects, 0);
    s_pack_dirty = {0, 0, 1023, 511, 1};
    s_cpu_dirty.valid = 0;
    s_gpu_dirty = 1;
    std::fill(vram.begin(), vram.end(), 0);
    ensure_cpu();
    EXPECT_EQ(word(5, 5), 0x0421);
    EXPECT_EQ(word(1000, 500), 0x0421);
}

TEST_F(GlFlat, SamplingPacksOnlyWhenThePageOrPaletteOverlaps) {
    up(1);
    const struct {
        // A page is 64, 128 or 256 columns wide at 4, 8 or 15 bits, and 256 rows high. A 4-bit
        // palette is 16 words in one row: from 90 it ends at 105, inside the box, and from 80 at
        // 95, one column short of it.
        int page_x, page_y, depth, clut_x, clut_y;
        bool packs;
    } cases[] = {
        {64, 0, 0, 0, 300, true},      // 4-bit page over the box
        {0, 0, 0, 0, 300, false},      // page ends at column 63
        {0, 0, 1, 0, 300, true},       // 8-bit page reaches column 127
        {64, 256, 2, 0, 0, false},     // lower half
        {-1, 0, 0, 100, 20, true},     // no page, palette inside the box
        {512, 0, 2, 100, 20, false},   // 15-bit: the palette never counts
        {512, 0, 0, 90, 20, true},     // 16 entries from 90 reach 105
        {512, 0, 0, 80, 20, false},
    };
    for (const auto &c : cases) {
        // A pack clears the box, so it is set again for each case: columns 96 to 140, rows 10 to
        // 30. A box that is still valid afterwards means that nothing was packed.
        s_pack_dirty = {96, 10, 140, 30, 1};
        flush_pack_if_sampling(c.page_x, c.page_y, c.depth, c.clut_x, c.clut_y);
        EXPECT_EQ(s_pack_dirty.valid == 0, c.packs) << c.page_x << " " << c.depth << " " << c.clut_x;
    }
}

TEST_F(GlFlat, HdNativeAuthorityPacksCpuVramIntoTheVramTexture) {
    up(2);
    s_hd_native_authority = 1;
    // The word at (7, 5) is put in the CPU copy with no upload queued, so the scaled surface does
    // not have it. Finding it in the VRAM texture shows that the pack took its data from the CPU
    // side.
    vram[5 * 1024 + 7] = 0x8123;
    s_pack_dirty = {0, 0, 15, 15, 1};
    pack_flush();
    s_hd_native_authority = 0;
    u16 got = 0;
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
    p_glReadPixels(7, 5, 1, 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT, &got);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    EXPECT_EQ(got, 0x8123);
}

// Opaque rectangles under both mask flags, then semi-transparent ones of
// every mode, each blended once: the scaled surface keeps 8 bits between
// blends where CPU VRAM keeps 5, so stacked blends may round apart.
GlTrace rect_trace(u32 seed) {
    GlTrace t{"flat-rects", {}};
    std::mt19937 rng(seed);
    // Both ends are included. The plain remainder of mt19937 gives the same numbers with every
    // standard library, which the distributions do not promise, and a braced list is evaluated
    // left to right. The trace therefore stays the same and can be held to a stored ceiling.
    auto pick = [&](int lo, int hi) { return double(lo + int(rng() % u32(hi - lo + 1))); };
    t.calls.push_back({"set_draw_area", {0, 0, 639, 479}, {}});
    t.calls.push_back({"set_semi_transparency", {0, 0}, {}});
    for (int i = 0; i < 60; ++i) {
        if (i % 11 == 0) t.calls.push_back({"set_mask_bits", {pick(0, 1), pick(0, 1)}, {}});
        // Starts from -20 and sizes up to 120 by 90 push some rectangles over each edge of the
        // 640x480 area, so clipping is compared too.
        t.calls.push_back({"draw_flat_rect", {pick(-20, 600), pick(-20, 440), pick(1, 120), pick(1, 90), pick(0, 0x7FFF)}, {}});
    }
    for (int cell = 0; cell < 16 * 16; ++cell) {
        if (cell % 5 == 0) t.calls.push_back({"set_semi_transparency", {1, pick(0, 3)}, {}});
        if (cell % 13 == 0) t.calls.push_back({"set_mask_bits", {pick(0, 1), pick(0, 1)}, {}});
        // Cells are 40 by 30, and cell 17 starts at (40, 30). The largest offset plus the largest
        // size is 10 + 30 = 40 across and 8 + 22 = 30 down, so a rectangle cannot leave its cell
        // and no pixel is blended twice in this part.
        const int cx = (cell % 16) * 40, cy = (cell / 16) * 30;
        t.calls.push_back({"draw_flat_rect", {cx + pick(0, 10), cy + pick(0, 8), pick(1, 30), pick(1, 22), pick(0, 0x7FFF)}, {}});
    }
    return t;
}

GlTrace primitive_trace(const char *name, const char *slot, int args, u32 seed) {
    GlTrace t{name, {}};
    std::mt19937 rng(seed);
    t.calls.push_back({"set_draw_area", {0, 0, 511, 383}, {}});
    t.calls.push_back({"set_mask_bits", {0, 0}, {}});
    for (int i = 0; i < 150; ++i) {
        // Blending switches every nine calls: off from call 0, on from 9, off again from 18, with
        // a random mode each time.
        if (i % 9 == 0) t.calls.push_back({"set_semi_transparency", {double(i % 2), double(rng() % 4)}, {}});
        GlTraceCall c{slot, {}, {}};
        for (int a = 0; a < args; ++a) {
            // Coordinates pair up; a colour follows each vertex for shaded slots.
            const bool colour = (args == 9 && a % 3 == 2) || (args == 6 && a % 3 == 2) ||
                                (args == 7 && a == 6) || (args == 5 && a == 4);
            // Colours are 15-bit. Coordinates run from -16 to 463, so some vertices lie left of,
            // above or below the drawing area.
            c.args.push_back(colour ? double(rng() & 0x7FFF) : double(int(rng() % 480) - 16));
        }
        t.calls.push_back(c);
    }
    return t;
}

TEST_F(GlFlat, TracesAgainstTheSoftwareRasteriser) {
    const std::string ceilings = gl_read_ceilings(VX_GL_CEILINGS);
    ASSERT_FALSE(ceilings.empty());
    const GlTrace traces[] = {
        rect_trace(3),
        primitive_trace("flat-triangles", "draw_flat_triangle", 7, 4),
        primitive_trace("gouraud-triangles", "draw_gouraud_triangle", 9, 5),
        primitive_trace("lines", "draw_line", 5, 6),
        primitive_trace("shaded-lines", "draw_shaded_line", 6, 7),
    };
    for (const GlTrace &trace : traces) {
        for (int scale : {1, 2}) {
            // What the context prints is kept out of the output, so the conformance line below
            // stands by itself. The capture must end before that line is printed.
            testing::internal::CaptureStdout();
            bool gl_up = false;
            const GlVramDiff d = gl_compare_trace(trace, scale, window, &gl_up);
            testing::internal::GetCapturedStdout();
            ASSERT_TRUE(gl_up);
            const std::string line = gl_conformance_line(trace.name, scale, d);
            std::printf("%s\n", line.c_str());
            // A negative ceiling means that the trace has no entry at this scale, which fails the
            // test instead of letting it pass unmeasured. Fewer differing words than the ceiling
            // are accepted, more are not.
            const long ceiling = gl_conformance_ceiling(ceilings, trace.name, scale);
            ASSERT_GE(ceiling, 0) << "no committed ceiling for " << trace.name << " at " << scale;
            EXPECT_LE(d.count, ceiling) << line;
        }
    }
}

}  // namespace
