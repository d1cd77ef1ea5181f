// Fills, word transfers, copies, the display read-out, 24-bit pictures, the
// debug read-backs, texture banks and the HD-texture GL cache on a real
// context, and SW-vs-GL traces of VRAM-only work.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "gl_backend_fixture.h"
#include "gl_trace.h"
#include "gpu.h"

namespace {

// Fixture around a real context. SetUp leaves the GPU alone when there is no window. TearDown puts
// back the renderer's global flags, which outlive a test: a test that stops half way at a failed
// ASSERT would otherwise hand its pass, dual or 24-bit state to the next one.
class GlTransfer : public GlBackendTest {
protected:
    void SetUp() override {
        GlBackendTest::SetUp();
        if (!window) return;
        gpu_init();
        gpu_write_gp1(0x00000000);
    }
    void TearDown() override {
        gl_renderer_render_thread_stop();
        gl_set_services(nullptr);
        s_pass_active = 0;
        GlBackendTest::TearDown();
        s_hd_native_authority = 0;
        s_hd_authority_pending = 0;
        s_cpu_auth_dual = 0;
        s_depth24_skip_up = 0;
        s_d24_skip_fb.valid = 0;
        gpu_write_gp1(0x00000000);
    }
    // Random words in CPU VRAM and on the GPU.
    void random_vram(u32 seed) {
        std::mt19937 rng{seed};
        std::vector<u16> words(GL_VRAM_WORDS);
        for (u16 &w : words) w = u16(rng());
        // The transfer only queues its upload, so the flush is needed before the GPU copy holds
        // the same words.
        GL_BACKEND.vram_transfer_in(0, 0, 1024, 512, words.data());
        gl_renderer_flush_cpu_uploads();
    }
    std::vector<u16> read_all() {
        std::vector<u16> out(GL_VRAM_WORDS);
        // Reads through the backend slot instead of the vram array, so pixels that so far exist on
        // the GPU alone are included.
        GL_BACKEND.vram_transfer_out(0, 0, 1024, 512, out.data());
        return out;
    }
    // s_coh_seq counts the events logged so far, so the newest sits at s_coh_seq - 1 and `back`
    // steps to older ones. At least back + 1 events must have been logged, or the subtraction
    // wraps.
    static const GlCoherenceEvent &last_event(int back = 0) { return s_coh_ring[(s_coh_seq - 1 - back) % GL_COH_RING]; }
};

// Rows are 1024 words long, so (5, 2) is word 2053. Nothing wraps here: x 1024 would read column 0
// of the next row.
u16 at(const std::vector<u16> &v, int x, int y) { return v[std::size_t(y) * 1024 + x]; }

TEST_F(GlTransfer, FillWrapsInFourSegmentsWithOneEvent) {
    for (int scale : {1, 2}) {
        up(scale);
        const u16 colour = 0x1234 & 0x7FFF;
        // 100 columns from x 1000 leave 24 before the right edge and wrap 76. 20 rows from y 500
        // leave 12 before the bottom and wrap 8. The event still holds one unwrapped box, ending
        // at 1000 + 99 = 1099 and 500 + 19 = 519.
        GL_BACKEND.fill_rect(1000, 500, 100, 20, colour);
        const GlCoherenceEvent e = last_event();
        EXPECT_EQ(e.kind, 2);
        EXPECT_EQ(e.x0, 1000);
        EXPECT_EQ(e.y0, 500);
        EXPECT_EQ(e.x1, 1099);
        EXPECT_EQ(e.y1, 519);
        EXPECT_EQ(s_gpu_dirty, 1);
        const std::vector<u16> out = read_all();
        // The points lie on both sides of the wrapped edges: column 75 is the last of the 76
        // wrapped columns and row 7 the last of the 8 wrapped rows, so column 76 and row 8 must
        // stay 0, as must column 999 and row 499 before the start.
        const struct {
            int x, y;
            bool filled;
        } cases[] = {{1000, 500, true}, {1023, 511, true}, {0, 500, true},   {75, 511, true}, {1000, 0, true},
                     {1023, 7, true},   {0, 0, true},      {75, 7, true},    {76, 0, false},  {999, 500, false},
                     {1000, 8, false},  {0, 8, false},     {76, 511, false}, {999, 0, false}, {1000, 499, false}};
        for (const auto &c : cases)
            EXPECT_EQ(at(out, c.x, c.y), c.filled ? colour : 0) << scale << " " << c.x << "," << c.y;
    }
    // A width of 2000 is one whole row starting at x & 1023.
    up(1);
    // x 1034 becomes 1034 & 1023 = 10. The width is clamped to 1024 and not masked, since 2000 &
    // 1023 would give 976 and leave part of the row unfilled. The row therefore starts at 10 and
    // wraps round to column 9.
    GL_BACKEND.fill_rect(10 + 1024, 3, 2000, 1, 0x001F);
    EXPECT_EQ(last_event().x0, 10);
    EXPECT_EQ(last_event().x1, 10 + 1023);
    const std::vector<u16> out = read_all();
    for (int x = 0; x < 1024; ++x) ASSERT_EQ(at(out, x, 3), 0x001F) << x;
    EXPECT_EQ(at(out, 0, 4), 0);
}

TEST_F(GlTransfer, FillColourAndMaskFollowTheSettings) {
    up(2);
    for (int accurate : {0, 1}) {
        s_accurate_blend = accurate;
        GL_BACKEND.vram_write(20, 20, 0x8000);  // a masked pixel under the fill
        GL_BACKEND.fill_rect(16, 16, 8, 8, 0x7FFF);
        u8 rgba[4], stencil = 0;
        // At scale 2 the high-resolution point (40, 40) is VRAM pixel (20, 20), the one written
        // with its mask bit set. Alpha and stencil of 0 show that the fill replaced the mask bit
        // along with the colour.
        hr_at(40, 40, rgba, &stencil);
        // A full 5-bit channel is 31. Accurate blending keeps it as 31 x 8 = 248, the other mode
        // stretches it to 255.
        const int want = accurate ? 248 : 255;
        EXPECT_EQ(rgba[0], want) << accurate;
        EXPECT_EQ(rgba[2], want) << accurate;
        EXPECT_EQ(rgba[3], 0);
        EXPECT_EQ(stencil, 0);
    }
    s_accurate_blend = 1;
    // Mask checking draws where the fill cleared the mask bit.
    GL_BACKEND.set_mask_bits(0, 1);
    // The rectangle covers 18 to 21 both ways and so includes (20, 20). Had the mask bit survived
    // the fill, the check would reject this pixel and the read would return the fill's colour.
    GL_BACKEND.draw_flat_rect(18, 18, 4, 4, 0x03E0);
    GL_BACKEND.set_mask_bits(0, 0);
    EXPECT_EQ(GL_BACKEND.vram_read(20, 20), 0x03E0);
}

TEST_F(GlTransfer, WordTransfersQueueWhatTheyWriteAndReadWhatTheGpuDrew) {
    up(1);
    gl_renderer_flush_cpu_uploads();
    // Both coordinates wrap: 1030 - 1024 = 6 and 515 - 512 = 3. The flush before it empties the
    // queue, so the single rectangle counted afterwards belongs to this write.
    GL_BACKEND.vram_write(1030, 515, 0x4321);
    EXPECT_EQ(vram[3 * 1024 + 6], 0x4321);
    ASSERT_EQ(s_up_nrects, 1);
    EXPECT_EQ(s_up_rects[0].x0, 6);
    EXPECT_EQ(s_up_rects[0].y0, 3);
    EXPECT_EQ(s_up_rects[0].x1, 6);
    gl_renderer_flush_cpu_uploads();

    std::vector<u16> words(400, 0x0155);
    // 40 columns from x 1000 split at the right edge into 24 (1000 to 1023) and 16 (0 to 15),
    // which is why two rectangles are queued. The last word of the source ends up at (15, 9).
    GL_BACKEND.vram_transfer_in(1000, 0, 40, 10, words.data());
    ASSERT_EQ(s_up_nrects, 2);
    const GlUpRect a = s_up_rects[0], b = s_up_rects[1];
    EXPECT_EQ(a.x0, 1000);
    EXPECT_EQ(a.x1, 1023);
    EXPECT_EQ(a.y1, 9);
    EXPECT_EQ(b.x0, 0);
    EXPECT_EQ(b.x1, 15);
    EXPECT_EQ(b.y1, 9);
    EXPECT_EQ(last_event().kind, 9);
    EXPECT_EQ(vram[9 * 1024 + 15], 0x0155);

    // A GPU draw leaves CPU VRAM stale until something reads it. The array still holds 0 here, and
    // vram_read fetches the pixel before it answers.
    GL_BACKEND.draw_flat_rect(300, 300, 4, 4, 0x7C00);
    EXPECT_EQ(vram[301 * 1024 + 301], 0) << "drawn on the GPU only";
    EXPECT_EQ(GL_BACKEND.vram_read(301, 301), 0x7C00);
    // Dual raster: the software rasteriser's picture is the answer.
    gl_renderer_set_cpu_auth_dual(1);
    GL_BACKEND.draw_flat_rect(310, 300, 4, 4, 0x001F);
    EXPECT_EQ(GL_BACKEND.vram_read(311, 301), 0x001F);
    gl_renderer_set_cpu_auth_dual(0);
}

TEST_F(GlTransfer, PeekAndDiffReadTheGpuCopy) {
    up(2);
    u16 buf[25] = {};
    // A peek does not wrap: 1000 + 25 = 1025 goes one column past the edge and is refused with 0,
    // as is a negative x.
    EXPECT_EQ(gl_renderer_fbo_peek(1000, 0, 25, 1, buf), 0);
    EXPECT_EQ(gl_renderer_fbo_peek(-1, 0, 2, 1, buf), 0);
    GL_BACKEND.draw_flat_rect(40, 8, 8, 1, 0x2222);
    // The peek covers x 38 to 41 and the rectangle starts at 40, so the first two words are
    // background and the last two carry the colour.
    ASSERT_EQ(gl_renderer_fbo_peek_deferred(38, 8, 4, 1, buf), 1);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[2], 0x2222);
    EXPECT_EQ(buf[3], 0x2222);
    EXPECT_EQ(last_event().kind, 10);

    // Makes CPU VRAM equal to the GPU copy first, so that the diff starts from no differences. The
    // box then keeps its empty form, minimum 1024, 512 and maximum -1, -1.
    gl_renderer_sync_cpu();
    u32 count = 99;
    s32 box[4], points[16];
    u32 values[8];
    EXPECT_EQ(gl_renderer_vram_diff(&count, box, points, values), 1);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(box[0], 1024);
    EXPECT_EQ(box[1], 512);
    EXPECT_EQ(box[2], -1);
    EXPECT_EQ(box[3], -1);
    // 2,000 words changed in CPU VRAM behind the GPU's back.
    for (int i = 0; i < 2000; ++i) vram[100 * 1024 + i] ^= 0x0001;
    // The 2,000 words fill row 100 (1,024) and 976 columns of row 101, so the box spans all
    // columns over two rows. Samples fall on differing words 0, 977 and 1954, the last being
    // column 930 of row 101. The result is 4 with these three samples and was 1 with none.
    EXPECT_EQ(gl_renderer_vram_diff(&count, box, points, values), 4);
    EXPECT_EQ(count, 2000u);
    EXPECT_EQ(box[0], 0);
    EXPECT_EQ(box[1], 100);
    EXPECT_EQ(box[2], 1023);
    EXPECT_EQ(box[3], 101);
    EXPECT_EQ(points[2], 977 % 1024);
    EXPECT_EQ(points[4], 1954 - 1024);
    EXPECT_EQ(points[5], 101);
    // A value packs the CPU word in the high half and the GPU word in the low half. The GPU still
    // has the word from before the flip, hence the ^ 1.
    EXPECT_EQ(values[0], (u32(vram[100 * 1024]) << 16) | (vram[100 * 1024] ^ 1u));
}

// The render-pass write policy through a fake answering 0, 1 or 2.
int g_policy_answer = 0, g_journal_adds = 0, g_backups = 0;
// Takes the policy answers in turn: 0 writes directly, 1 writes after a backup and a journal
// entry, 2 drops the write and counts a leak. The fakes are lambdas without captures, usable as
// plain function pointers, so their counters have to live outside the test body.
TEST_F(GlTransfer, RenderPassPolicyJournalsOrRefusesWrites) {
    up(1);
    GlServices sv{};
    sv.render_pass_vram_policy = [](int, int, int, int, int, int, int, int *, int *, int *, int *) {
        return g_policy_answer;
    };
    sv.render_pass_journal_count = [] { return g_journal_adds; };
    sv.render_pass_journal_add = [](const u16 *, int, int, int, int, int) { return g_journal_adds++; };
    sv.render_pass_backup = [](int, int, int, int, int) {
        ++g_backups;
        return 1;
    };
    gl_set_services(&sv);
    s_pass_active = 1;
    s_pass_x = s_pass_y = 0;
    s_pass_w = s_pass_h = 64;
    // These totals keep running from test to test, so the checks compare against the values found
    // here and not against 0.
    const u64 total = s_pj_total, leaks = s_pass_leaks;
    g_policy_answer = 0;
    GL_BACKEND.vram_write(5, 5, 0x1111);
    EXPECT_EQ(vram[5 * 1024 + 5], 0x1111);
    EXPECT_EQ(g_journal_adds, 0);
    g_policy_answer = 1;
    GL_BACKEND.vram_write(500, 5, 0x2222);
    EXPECT_EQ(vram[5 * 1024 + 500], 0x2222);
    EXPECT_EQ(g_journal_adds, 1);
    EXPECT_EQ(g_backups, 1);
    EXPECT_EQ(s_pj_total, total + 1);
    g_policy_answer = 2;
    testing::internal::CaptureStderr();
    GL_BACKEND.vram_write(600, 5, 0x3333);
    GL_BACKEND.fill_rect(600, 6, 4, 4, 0x3333);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(vram[5 * 1024 + 600], 0);
    EXPECT_EQ(s_pass_leaks, leaks + 2);
    // With at most 6 refusals before this test, its two are at most the eighth. Past that the
    // messages are not relied on, while the leak count is checked in any case.
    if (leaks < 7) {
        EXPECT_NE(err.find("vexilcast: render pass refused poke 600,5 1x1 outside 0,0 64x64"), std::string::npos);
        EXPECT_NE(err.find("refused fill"), std::string::npos);
    }
    // A full journal refuses instead of journaling.
    g_policy_answer = 1;
    // The fake count now reports 64 entries, which the renderer takes as full. The write is
    // dropped although the policy answer still allows journaling.
    g_journal_adds = 64;
    GL_BACKEND.vram_write(700, 5, 0x4444);
    EXPECT_EQ(vram[5 * 1024 + 700], 0);
    s_pass_active = 0;
}

TEST_F(GlTransfer, CopiesMatchACopyThroughABuffer) {
    up(2);
    random_vram(3);
    std::vector<u16> expect = vram;
    auto copy_ref = [&](int sx, int sy, int dx, int dy, int w, int h) {
        // The reference reads the whole source before it writes, which gives the right result when
        // source and destination overlap.
        std::vector<u16> tmp(std::size_t(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) tmp[std::size_t(y) * w + x] = at(expect, sx + x, sy + y);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) expect[std::size_t(dy + y) * 1024 + dx + x] = tmp[std::size_t(y) * w + x];
    };
    // The destination lies one column right of the source. A copy in place from left to right
    // would smear column 100 across the row.
    GL_BACKEND.copy_rect(100, 100, 101, 100, 50, 20);
    copy_ref(100, 100, 101, 100, 50, 20);
    // sx 1000, w 100: 24 columns.
    GL_BACKEND.copy_rect(1000, 0, 0, 300, 100, 4);
    // The width stops at the right edge of the source, 1024 - 1000 = 24, and does not wrap. The
    // newest event covers destination columns 0 to 23, and the one before it has kind 3.
    copy_ref(1000, 0, 0, 300, 24, 4);
    EXPECT_EQ(last_event().x1, 23);
    EXPECT_EQ(last_event(1).kind, 3);
    // Negative coordinates clamp to 0.
    GL_BACKEND.copy_rect(-5, -5, 600, 400, 8, 8);
    copy_ref(0, 0, 600, 400, 8, 8);
    EXPECT_EQ(gl_vram_diff(expect.data(), read_all().data()).count, 0);
}

TEST_F(GlTransfer, CopyHonoursMaskCheckAndMaskSet) {
    up(2);
    std::vector<u16> words(64 * 16);
    // The first 512 words are rows 0 to 7 and get bit 15. From row 8 on the bit comes from i * 37
    // alone, which first reaches 0x8000 at word 886, in row 13.
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = u16(i * 37) | (i < 512 ? 0x8000 : 0);
    GL_BACKEND.vram_transfer_in(0, 0, 64, 16, words.data());
    gl_renderer_flush_cpu_uploads();
    const std::vector<u16> before = read_all();
    // Every target pixel (rows 0-7) carries its mask bit.
    GL_BACKEND.set_mask_bits(0, 1);
    // With the check on and every target pixel masked, the copy must change nothing, so all of
    // VRAM equals the earlier read-out.
    GL_BACKEND.copy_rect(0, 8, 0, 0, 64, 8);
    EXPECT_EQ(gl_vram_diff(before.data(), read_all().data()).count, 0);
    // Mask set: alpha 1 and stencil bit 1 whatever the source bit.
    GL_BACKEND.set_mask_bits(1, 0);
    GL_BACKEND.copy_rect(0, 8, 200, 0, 64, 8);
    GL_BACKEND.set_mask_bits(0, 0);
    for (int x : {0, 17, 63}) {
        u8 rgba[4], stencil = 0;
        // Scale 2 doubles both coordinates: row 6 of the high-resolution surface belongs to VRAM
        // row 3.
        hr_at(2 * (200 + x), 2 * 3, rgba, &stencil);
        EXPECT_EQ(rgba[3], 255) << x;
        EXPECT_EQ(stencil & 1, 1) << x;
    }
    const std::vector<u16> out = read_all();
    // Target row 3 comes from source row 8 + 3 = 11, words 704 to 767. Their values reach at most
    // 767 * 37 = 28379, below 0x8000, so the mask bit found here can only come from the mask-set
    // setting.
    for (int x = 0; x < 64; ++x) EXPECT_EQ(at(out, 200 + x, 3), at(before, x, 11) | 0x8000) << x;
}

// A scratch that cannot grow never loses the copy.
TEST_F(GlTransfer, CopyLargerThanTheScratchGoesInPiecesOrThroughCpuVram) {
    up(4);
    if (s_hr_scale != 4) GTEST_SKIP() << "scale 4 not available";
    random_vram(9);
    std::vector<u16> expect = vram;
    auto copy_ref = [&](int sx, int sy, int dx, int dy, int w, int h) {
        const std::vector<u16> src = expect;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) expect[std::size_t(dy + y) * 1024 + dx + x] = at(src, sx + x, sy + y);
    };
    const int saved_max = s_gl_max_dim;
    s_gl_max_dim = 1024;  // the whole copy needs 2400x1200 at scale 4
    testing::internal::CaptureStdout();
    // This copy moves down and right over its own source, and the next one moves up and left.
    // Working through the pieces in one fixed order would overwrite source pixels still to be read
    // in one of the two cases.
    GL_BACKEND.copy_rect(10, 20, 40, 50, 600, 300);
    copy_ref(10, 20, 40, 50, 600, 300);
    GL_BACKEND.copy_rect(400, 300, 350, 250, 600, 200);
    copy_ref(400, 300, 350, 250, 600, 200);
    EXPECT_EQ(gl_vram_diff(expect.data(), read_all().data()).count, 0);
    // No piece fits at all: through CPU VRAM, the destination uploaded.
    s_gl_max_dim = 2;
    // At scale 4 a single VRAM pixel needs 4x4, more than the limit of 2. The scratch size is
    // forced down too, or the texture left from the copies above could still serve.
    s_scratch_w = s_scratch_h = 1;
    GL_BACKEND.copy_rect(0, 0, 500, 100, 300, 100);
    copy_ref(0, 0, 500, 100, 300, 100);
    testing::internal::GetCapturedStdout();
    // TearDown does not put this limit back, so it has to happen here, before any later drawing or
    // test depends on it.
    s_gl_max_dim = saved_max;
    EXPECT_EQ(last_event().kind, 4);
    EXPECT_EQ(gl_vram_diff(expect.data(), read_all().data()).count, 0);
}

TEST_F(GlTransfer, ReadOutReadsBackOnlyWhatTheGpuDrew) {
    up(1);
    std::vector<u32> out(64 * 64);
    const GpuPixelBuffer picture{out.data(), 64, 64, 64 * 4};
    gl_renderer_sync_cpu();
    // A read-back logs an event, so an unchanged sequence number shows that the first
    // render_display used CPU VRAM as it stood.
    const u64 seq = s_coh_seq;
    GL_BACKEND.render_display(&picture, 0, 0, 64, 64);
    EXPECT_EQ(s_coh_seq, seq) << "nothing dirty, nothing read back";
    GL_BACKEND.draw_flat_rect(0, 0, 4, 4, 0x001F);
    GL_BACKEND.render_display(&picture, 0, 0, 64, 64);
    EXPECT_EQ(last_event().kind, 7);
    EXPECT_EQ(vram[0], 0x001F);
    EXPECT_EQ(s_gpu_dirty, 0);
}

TEST(GlDepth24Band, BandAndHeldTransfers) {
    // A 24-bit pixel takes one and a half words, so 320 pixels make 480 words, 0 to 479. Width 4
    // needs 6 words but yields a band of 8, and height 0 still yields one row. 1000 pixels would
    // need 1500 words and are cut to the 1024 of a row, as 600 lines are to 512.
    const struct {
        int width, height, x0, y0, x1, y1;
    } bands[] = {
        {320, 240, 0, 0, 479, 239}, {4, 240, 0, 0, 7, 239}, {320, 0, 0, 0, 479, 0}, {1000, 600, 0, 0, 1023, 511}};
    for (const auto &c : bands) {
        GpuDisplayInfo info{};
        info.width = c.width;
        info.height = c.height;
        GlDirtyRect band{};
        ASSERT_TRUE(depth24_band(info, &band));
        EXPECT_EQ(band.x1 - band.x0 + 1, c.x1 + 1) << c.width;
        EXPECT_EQ(band.y1, c.y1) << c.height;
    }
    GpuDisplayInfo info{};
    info.width = 320;
    info.height = 240;
    // A transfer is held when it covers the whole band: 480x240 at the origin does, 64x64 covers a
    // corner of it, and the one at (512, 256) misses it. All of VRAM covers it as well.
    EXPECT_TRUE(depth24_holds_transfer(info, 0, 0, 480, 240));
    EXPECT_FALSE(depth24_holds_transfer(info, 0, 0, 64, 64));
    EXPECT_FALSE(depth24_holds_transfer(info, 512, 256, 480, 240));
    EXPECT_TRUE(depth24_holds_transfer(info, 0, 0, 1024, 512));
}

TEST_F(GlTransfer, TwentyFourBitPicturesStayExactInCpuVram) {
    up(2);
    gl_renderer_flush_cpu_uploads();
    // Two things for the mode switch to deal with: a pixel that exists on the GPU alone, and a
    // queued upload.
    GL_BACKEND.draw_flat_rect(600, 300, 2, 2, 0x7C00);
    up_add(700, 400, 701, 401);
    // A 320x240 24-bit display at (0, 0).
    gpu_write_gp1(0x08000011);
    // The horizontal range is 0xC60 - 0x260 = 2560 clocks, at 8 clocks a pixel 320 pixels. The
    // vertical range below is 256 - 16 = 240 lines.
    gpu_write_gp1(0x06000000 | 0x260 | 0xC60 << 12);
    gpu_write_gp1(0x07000000 | 16 | 256 << 10);
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    ASSERT_EQ(info.width, 320);
    ASSERT_EQ(info.height, 240);
    ASSERT_TRUE(gpu_display_is_depth24());

    // Entering reads back first and discards queued uploads.
    EXPECT_EQ(depth24_upload_policy(), 1);
    EXPECT_EQ(vram[300 * 1024 + 600], 0x7C00);
    EXPECT_EQ(s_up_nrects, 0);

    std::vector<u16> frame(480 * 240, 0x1357);
    GL_BACKEND.vram_transfer_in(0, 0, 480, 240, frame.data());
    EXPECT_EQ(s_up_nrects, 0) << "held back";
    ASSERT_TRUE(s_d24_skip_fb.valid);
    EXPECT_EQ(s_d24_skip_fb.x1, 479);
    EXPECT_EQ(s_d24_skip_fb.y1, 239);
    // Covering just part of the band, this transfer is queued like any other. So is the next one,
    // which lies outside the band.
    GL_BACKEND.vram_transfer_in(0, 0, 64, 64, frame.data());
    EXPECT_EQ(s_up_nrects, 1);
    GL_BACKEND.vram_transfer_in(512, 256, 480, 240, frame.data());
    EXPECT_EQ(s_up_nrects, 2);
    std::vector<u16> all(GL_VRAM_WORDS, 0x0421);
    // A band wider than the display is planted by hand, so that the next transfer has to replace
    // it with the display's own 480 columns.
    s_d24_skip_fb = {0, 0, 1023, 511, 1};
    GL_BACKEND.vram_transfer_in(0, 0, 1024, 512, all.data());
    EXPECT_GE(s_up_nrects, 1) << "a whole-VRAM transfer is queued";
    EXPECT_EQ(s_d24_skip_fb.x1, 479) << "the band is the current display's only";
    EXPECT_EQ(s_d24_skip_fb.y1, 239);
    // Puts 0x0421 on the GPU, so the zeros expected below must come from clearing the band and not
    // from an untouched surface.
    gl_renderer_flush_cpu_uploads();

    // Leaving clears the band on the GPU; the next read brings zeros.
    gpu_write_gp1(0x08000001);
    EXPECT_EQ(depth24_upload_policy(), 0);
    EXPECT_FALSE(s_d24_skip_fb.valid);
    u8 rgba[4], stencil = 9;
    // At scale 2 the 480x240 band covers 960x480, so (959, 479) is its last pixel and x 960 the
    // first one outside. The stencil starts at 9 so that a 0 must have been read.
    hr_at(959, 479, rgba, &stencil);
    EXPECT_EQ(rgba[0] | rgba[1] | rgba[2] | rgba[3], 0);
    EXPECT_EQ(stencil, 0);
    hr_at(960, 479, rgba, &stencil);
    EXPECT_NE(rgba[0] | rgba[1] | rgba[2], 0);
    EXPECT_EQ(GL_BACKEND.vram_read(479, 239), 0);
    EXPECT_EQ(GL_BACKEND.vram_read(0, 0), 0);
    EXPECT_EQ(GL_BACKEND.vram_read(480, 239), 0x0421);
}

// ---- Texture banks and the HD cache

TEST_F(GlTransfer, TextureBanksSelectAndForget) {
    up(1);
    GlServices sv{};
    // Stands in for a mod that owns bank 5 alone. The page is static because the returned pointer
    // must outlive the call.
    sv.mod_texture_bank_pixels = [](u32 id, int *w, int *h) -> const u16 * {
        static const u16 page[16] = {0x001F, 0x03E0, 0x7C00, 0x7FFF};
        if (id != 5) return nullptr;
        *w = 4;
        *h = 4;
        return page;
    };
    gl_set_services(&sv);
    EXPECT_EQ(gl_renderer_texture_banks_supported(), 1);
    // The bank number is in the low 16 bits. 0x10000 therefore names bank 0, which succeeds with
    // no texture selected, and 0x20005 below names bank 5.
    EXPECT_EQ(gl_renderer_select_texture_bank(0x10000), 1);
    EXPECT_EQ(s_selected_bank_tex, 0u);
    EXPECT_EQ(gl_renderer_select_texture_bank(6), 0) << "the mod has no such bank";
    ASSERT_EQ(gl_renderer_select_texture_bank_live_clut(0x20005), 1);
    EXPECT_NE(s_selected_bank_tex, 0u);
    EXPECT_EQ(s_selected_bank_live_clut, 1);
    EXPECT_EQ(s_selected_bank_tex, s_bank_tex[5]);
    // The range takes in bank 5, the selected one. Forgetting it must drop the selection too, or
    // later draws would use a texture name that is gone.
    gl_renderer_forget_texture_bank_range(1, 10);
    EXPECT_EQ(s_selected_bank_tex, 0u);
    EXPECT_EQ(s_bank_tex[5], 0u);
    // Dual raster without a mod netplay that asks for banks refuses them.
    gl_renderer_set_cpu_auth_dual(1);
    EXPECT_EQ(gl_renderer_texture_banks_supported(), 0);
    EXPECT_EQ(gl_renderer_select_texture_bank(5), 0);
    gl_renderer_set_cpu_auth_dual(0);
}

TEST(GlHdCache, BudgetAndHintIndex) {
    // The setting is held between 64 and 16384 MiB, and a missing one gives 2048.
    EXPECT_EQ(hd_gl_budget_mib("10"), 64u);
    EXPECT_EQ(hd_gl_budget_mib("99999"), 16384u);
    EXPECT_EQ(hd_gl_budget_mib("512"), 512u);
    EXPECT_EQ(hd_gl_budget_mib(nullptr), 2048u);
    for (u64 k : {0ull, 1ull, 0xFFFFFFFFFFFFFFFFull}) {
        // For the all-ones key, k * 3 wraps in 64 bits to a value ending in FFFD. The index must
        // stay inside the 8192 slots for such extremes too.
        const int i = hd_gl_hint_index(k, k * 3);
        EXPECT_GE(i, 0);
        EXPECT_LT(i, 8192);
    }
}

TEST_F(GlTransfer, HdCacheEvictsTheLeastRecentlyUsed) {
    up(1);
    static int inserted = 0, evicted = 0;
    // The counters are static so that the lambda needs no capture, and they are reset here because
    // they would keep their values if the test ran again in the same process.
    inserted = evicted = 0;
    GlServices sv{};
    sv.gpu_hd_textures_note_gl_cache = [](int e) { ++(e ? evicted : inserted); };
    gl_set_services(&sv);
    const u32 pixel = 0xFF00FF00;
    auto image = [&](u64 key) {
        // The image borrows the one pixel above, which lives as long as the test. The two key
        // halves are complements, so different keys differ in both.
        GlHdTextureImage im{};
        im.rgba = reinterpret_cast<const u8 *>(&pixel);
        im.width = im.height = 1;
        im.stride = 4;
        im.key[0] = key;
        im.key[1] = ~key;
        return im;
    };
    // 4096 entries fit without an eviction. At 4 bytes apiece they come to 16 KiB, far below the
    // smallest budget of 64 MiB, so it is the number of entries that forces the eviction further
    // down.
    for (u64 k = 0; k < 4096; ++k) ASSERT_NE(hd_gl_texture_for(image(k)), 0u) << k;
    EXPECT_EQ(inserted, 4096);
    // Every entry but key 7 used again: 7 is the least recent.
    for (u64 k = 0; k < 4096; ++k)
        if (k != 7) hd_gl_texture_for(image(k));
    ASSERT_NE(hd_gl_texture_for(image(5000)), 0u);
    EXPECT_EQ(evicted, 1);
    EXPECT_EQ(gl_renderer_hd_texture_cached(7, ~u64(7), nullptr, nullptr), 0);
    int w = 0, h = 0;
    EXPECT_EQ(gl_renderer_hd_texture_cached(5000, ~u64(5000), &w, &h), 1);
    EXPECT_EQ(w, 1);
    // One entry came in and one went out, so the byte total is again that of 4096 single pixels.
    EXPECT_EQ(s_hd_gl_cache_bytes, 4096u * 4);
    // A stride other than width x 4 is not used.
    GlHdTextureImage odd = image(6000);
    odd.stride = 8;
    EXPECT_EQ(hd_gl_texture_for(odd), 0u);
    gl_renderer_clear_hd_texture_cache();
    EXPECT_EQ(s_hd_gl_cache_bytes, 0u);
    EXPECT_EQ(gl_renderer_hd_texture_cached(5000, ~u64(5000), nullptr, nullptr), 0);
}

TEST_F(GlTransfer, TexturedDrawsTakeHdImagesThroughTheCache) {
    up(1);
    static int acquired = 0, applied = 0, released = 0, inserted = 0;
    acquired = applied = released = inserted = 0;
    static const u32 pixels[4] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF};
    GlServices sv{};
    // Hands out the same 2x2 image under the same key for any draw. Four acquisitions must
    // therefore lead to one cache insertion, and each acquisition must be matched by a release.
    sv.gpu_hd_textures_acquire_gl_draw = [](u16, u16, u16, const int *, u32, int, GlHdTextureImage *im) {
        ++acquired;
        im->rgba = reinterpret_cast<const u8 *>(pixels);
        im->width = im->height = 2;
        im->stride = 8;
        im->key[0] = 11;
        im->key[1] = 12;
        im->source[2] = im->source[3] = 16;
        im->mode = 1;
        return 1;
    };
    sv.gpu_hd_textures_note_applied = [] { ++applied; };
    sv.gpu_hd_textures_release_image = [](GlHdTextureImage *im) {
        ++released;
        *im = {};
    };
    sv.gpu_hd_textures_note_gl_cache = [](int e) { inserted += !e; };
    gl_set_services(&sv);
    gl_renderer_set_hd_texture_mode(1);
    ASSERT_EQ(s_hd_native_authority, 1);
    GL_BACKEND.draw_textured_rect(0, 0, 16, 16, 0, 0, 0, 480, 0x100);
    GL_BACKEND.draw_textured_rect(20, 0, 16, 16, 0, 0, 0, 480, 0x100);
    gl_renderer_flush_cpu_uploads();
    // Each rectangle is two triangles.
    EXPECT_EQ(acquired, 4);
    EXPECT_EQ(applied, 4);
    EXPECT_EQ(released, 4);
    EXPECT_EQ(inserted, 1);
    EXPECT_EQ(gl_renderer_hd_texture_cached(11, 12, nullptr, nullptr), 1);
    // Leaving the mode also gives the authority over VRAM back to the GPU.
    gl_renderer_set_hd_texture_mode(0);
    EXPECT_EQ(s_hd_native_authority, 0);
}

// ---- SW-vs-GL traces of fills, copies, uploads and word writes

GlTrace vram_trace(u32 seed, bool cross_edges) {
    GlTrace t{cross_edges ? "vram-edges" : "vram-ops", {}};
    std::mt19937 rng(seed);
    // Both ends are included: pick(0, 1) gives 0 or 1. The picks in the braced lists below run
    // from left to right by the language's rules, so a seed gives the same trace again. As
    // arguments of an ordinary call their order would be open.
    auto pick = [&](int lo, int hi) { return double(lo + int(rng() % u32(hi - lo + 1))); };
    // 120 calls make 24 of each of the five kinds. A mask setting comes right before a copy and
    // stays in force for the calls after it.
    for (int i = 0; i < 120; ++i) {
        switch (i % 5) {
            case 0: {
                // The size is drawn first because the call must carry exactly w * h words, which
                // is what the slot reads from them.
                const int w = int(pick(1, 64)), h = int(pick(1, 32));
                GlTraceCall c{"vram_transfer_in", {pick(0, 1023), pick(0, 511), double(w), double(h)}, {}};
                for (int k = 0; k < w * h; ++k) c.words.push_back(u16(rng()));
                t.calls.push_back(c);
                break;
            }
            case 1:
                // Positions go up to 1100 and 600, past VRAM's 1023 and 511, so wrapped starts are
                // part of the trace.
                t.calls.push_back(
                    {"fill_rect", {pick(0, 1100), pick(0, 600), pick(1, 200), pick(1, 100), pick(0, 0x7FFF)}, {}});
                break;
            case 2: t.calls.push_back({"vram_write", {pick(0, 1100), pick(0, 600), double(u16(rng()))}, {}}); break;
            case 3: t.calls.push_back({"set_mask_bits", {pick(0, 1), pick(0, 1)}, {}}); break;
            default:
                if (cross_edges)
                    t.calls.push_back(
                        {"copy_rect",
                         {pick(900, 1023), pick(400, 511), pick(0, 1023), pick(0, 511), pick(30, 200), pick(30, 150)},
                         {}});
                else {
                    // Size before position, so that both rectangles fit: with w 120 the largest x
                    // is 904 and the last column 1023. The other branch lets the source run past
                    // the edges, as 900 + 200 does.
                    const int w = int(pick(1, 120)), h = int(pick(1, 100));
                    t.calls.push_back({"copy_rect",
                                       {pick(0, 1024 - w), pick(0, 512 - h), pick(0, 1024 - w), pick(0, 512 - h),
                                        double(w), double(h)},
                                       {}});
                }
        }
    }
    return t;
}

TEST_F(GlTransfer, VramTracesAgainstTheSoftwareRasteriser) {
    std::ifstream in(VX_GL_CEILINGS, std::ios::binary);
    const std::string ceilings(std::istreambuf_iterator<char>(in), {});
    // A ceilings file that cannot be opened also gives an empty string, so the run stops here and
    // not at a missing entry later.
    ASSERT_FALSE(ceilings.empty());
    const struct {
        GlTrace trace;
        std::vector<int> scales;
    } runs[] = {{vram_trace(31, false), {1, 2, 4}}, {vram_trace(32, true), {1}}};
    for (const auto &run : runs) {
        for (int scale : run.scales) {
            testing::internal::CaptureStdout();
            bool gl_up = false;
            const GlVramDiff d = gl_compare_trace(run.trace, scale, window, &gl_up);
            testing::internal::GetCapturedStdout();
            // Without a running pipeline the difference count says nothing about the drawing, so
            // it must not be held against a ceiling.
            ASSERT_TRUE(gl_up);
            const std::string line = gl_conformance_line(run.trace.name, scale, d);
            std::printf("%s\n", line.c_str());
            // A trace and scale without an entry give -1. That case has its own check, which tells
            // a missing ceiling apart from an exceeded one.
            const long ceiling = gl_conformance_ceiling(ceilings, run.trace.name, scale);
            ASSERT_GE(ceiling, 0) << "no committed ceiling for " << run.trace.name << " at " << scale;
            EXPECT_LE(d.count, ceiling) << line;
        }
    }
}

// Dual raster: the GPU copy equals CPU VRAM wherever both are exact.
TEST_F(GlTransfer, DualRasterKeepsTheGpuCopyEqualToCpuVram) {
    up(2);
    gl_renderer_set_cpu_auth_dual(1);
    const GlTrace t = vram_trace(33, false);
    // The calls are issued by hand because gl_trace_replay would run init again after dual raster
    // was switched on. The software and GPU copies then both receive every call.
    for (const GlTraceCall &c : t.calls) {
        const auto a = [&](int i) { return int(c.args[std::size_t(i)]); };
        if (c.name == "vram_transfer_in") GL_BACKEND.vram_transfer_in(a(0), a(1), a(2), a(3), c.words.data());
        if (c.name == "fill_rect") GL_BACKEND.fill_rect(a(0), a(1), a(2), a(3), u16(a(4)));
        if (c.name == "vram_write") GL_BACKEND.vram_write(a(0), a(1), u16(a(2)));
        if (c.name == "set_mask_bits") GL_BACKEND.set_mask_bits(a(0), a(1));
        if (c.name == "copy_rect") GL_BACKEND.copy_rect(a(0), a(1), a(2), a(3), a(4), a(5));
    }
    GL_BACKEND.set_mask_bits(0, 0);
    // Starts at 1 so that the 0 expected below must have been written by the diff.
    u32 count = 1;
    s32 box[4];
    EXPECT_EQ(gl_renderer_vram_diff(&count, box, nullptr, nullptr), 1);
    EXPECT_EQ(count, 0u);
    gl_renderer_set_cpu_auth_dual(0);
}

}  // namespace

TEST_F(GlTransfer, HdNativeAuthorityTakesAndGivesBackVram) {
    up(2);
    gl_renderer_flush_cpu_uploads();
    // Gives the GPU a pixel that CPU VRAM lacks, so the switch has something to read back.
    GL_BACKEND.draw_flat_rect(30, 30, 4, 4, 0x03E0);
    gl_renderer_set_hd_texture_mode(1);
    EXPECT_EQ(vram[31 * 1024 + 31], 0x03E0) << "read back before CPU VRAM takes over";
    EXPECT_EQ(s_gpu_dirty, 0);
    EXPECT_EQ(gl_renderer_texture_banks_supported(), 0);
    // Leaving re-stages CPU VRAM on the GPU.
    vram[100 * 1024 + 100] = 0x7C1F;
    gl_renderer_set_hd_texture_mode(0);
    u32 count = 1;
    s32 box[4];
    EXPECT_EQ(gl_renderer_vram_diff(&count, box, nullptr, nullptr), 1);
    EXPECT_EQ(count, 0u);
    u16 word = 0;
    // The peek reads the GPU copy itself, so finding the word changed in CPU VRAM shows that
    // leaving the mode uploaded it.
    ASSERT_EQ(gl_renderer_fbo_peek(100, 100, 1, 1, &word), 1);
    EXPECT_EQ(word, 0x7C1F);
}

// With the render thread recording, a guest transfer into VRAM that is open
// when HD native authority is asked for keeps the GPU's authority until it
// closes; asking again for 0 before then keeps it for good.
TEST_F(GlTransfer, HdNativeAuthorityWaitsForAnOpenTransferToClose) {
    up_behind_facade(1);
    gl_renderer_flush_cpu_uploads();
    GL_BACKEND.draw_flat_rect(30, 30, 4, 4, 0x03E0);
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    // A two-pixel transfer to (100, 200) through the GPU's command port,
    // closed by its one data word.
    const auto open = [] {
        // After the command word come the position, y in the high half and x in the low, and the
        // size 1 << 16 | 2. Two 16-bit pixels fill exactly one 32-bit word, and the transfer stays
        // open until that word arrives.
        gpu_write_gp0(0xA0000000u);
        gpu_write_gp0(200u << 16 | 100u);
        gpu_write_gp0(1u << 16 | 2u);
    };
    open();
    gl_renderer_set_hd_texture_mode(1);
    EXPECT_EQ(s_hd_native_authority, 0) << "switched with the transfer open";
    EXPECT_EQ(gl_renderer_texture_banks_supported(), 1);
    // The low half goes to (100, 200) and the high half to (101, 200). The switch must come after
    // both are stored, which the check of column 101 below shows.
    gpu_write_gp0(0x7C1F7C1Fu);
    EXPECT_EQ(s_hd_native_authority, 1) << "the transfer's end switches";
    EXPECT_EQ(gl_renderer_texture_banks_supported(), 0);
    EXPECT_EQ(s_vram[31 * 1024 + 31], 0x03E0) << "read back as CPU VRAM takes over";
    EXPECT_EQ(s_vram[200 * 1024 + 101], 0x7C1F) << "with the transfer in it";

    gl_renderer_set_hd_texture_mode(0);
    ASSERT_EQ(s_hd_native_authority, 0) << "no transfer open: at once";
    open();
    // The first call leaves a pending request and the second withdraws it, both with the transfer
    // open. The data word that closes it must then find nothing to do.
    gl_renderer_set_hd_texture_mode(1);
    gl_renderer_set_hd_texture_mode(0);
    gpu_write_gp0(0x001F001Fu);
    EXPECT_EQ(s_hd_native_authority, 0) << "the second call cancelled the switch";
    EXPECT_EQ(s_hd_authority_pending, 0);
    gl_renderer_render_thread_stop();
    // The GPU copy, still the authority, holds the transfer.
    u16 word = 0;
    ASSERT_EQ(gl_renderer_fbo_peek(101, 200, 1, 1, &word), 1);
    EXPECT_EQ(word, 0x001F);
}
