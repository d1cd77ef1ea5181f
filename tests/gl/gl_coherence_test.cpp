// Coherence bookkeeping that needs no context: the upload queue, the
// coherence ring and present cells, the break-site table, the flat vertex
// code, line quads and the read-back under CPU authority.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gl_internal.h"

namespace {

// The queue, the flags and the present cells are process-wide, so they are cleared before each
// test. TearDown turns the raster off again, because some tests switch it on without a context.
class GlCoherence : public testing::Test {
protected:
    void SetUp() override {
        s_raster_ok = 0;
        s_up_nrects = 0;
        s_cpu_auth_dual = s_hd_native_authority = s_depth24_skip_up = 0;
        std::memset(s_present_dirty, 0, sizeof s_present_dirty);
    }
    void TearDown() override {
        s_raster_ok = 0;
        s_up_nrects = 0;
        s_cpu_auth_dual = 0;
        s_gpu_dirty = 0;
    }
    static std::vector<GlUpRect> queue() { return {s_up_rects, s_up_rects + s_up_nrects}; }
};

// Order counts as well as content, so the cases also fix where a merged or split rectangle lands
// in the queue.
bool same(const std::vector<GlUpRect> &a, const std::vector<GlUpRect> &b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].x0 != b[i].x0 || a[i].y0 != b[i].y0 || a[i].x1 != b[i].x1 || a[i].y1 != b[i].y1) return false;
    return true;
}

TEST_F(GlCoherence, UploadQueueMergesClampsAndSplitsTransfers) {
    // Corners are inclusive, so 0..9 and 10..19 touch and merge when their other sides match.
    // Rectangles that meet only at a corner stay apart, as their union would cover pixels nobody
    // added. A rectangle whose right edge is left of its left edge is dropped.
    const struct {
        std::vector<GlUpRect> adds;
        std::vector<GlUpRect> queued;
    } cases[] = {
        {{{10, 10, 19, 19}, {12, 12, 15, 15}}, {{10, 10, 19, 19}}},
        {{{12, 12, 15, 15}, {10, 10, 19, 19}}, {{10, 10, 19, 19}}},
        {{{0, 0, 9, 9}, {10, 0, 19, 9}}, {{0, 0, 19, 9}}},
        {{{0, 0, 9, 9}, {0, 10, 9, 19}}, {{0, 0, 9, 19}}},
        {{{0, 0, 9, 9}, {10, 10, 19, 19}}, {{0, 0, 9, 9}, {10, 10, 19, 19}}},
        {{{5, 5, 2000, 900}}, {{5, 5, 1023, 511}}},
        {{{8, 0, 7, 0}}, {}},
    };
    for (const auto &c : cases) {
        s_up_nrects = 0;
        for (const GlUpRect &r : c.adds) up_add(r.x0, r.y0, r.x1, r.y1);
        EXPECT_TRUE(same(queue(), c.queued)) << c.adds.size() << " adds, first " << c.adds[0].x0;
    }
    s_up_nrects = 0;
    // Transfers wrap at the VRAM edges. Columns 1000 to 1049 become 1000..1023 and 0..25, rows 500
    // to 519 become 500..511 and 0..7, which makes four rectangles.
    up_add_transfer(1000, 500, 50, 20);
    EXPECT_TRUE(same(queue(), {{1000, 500, 1023, 511}, {0, 500, 25, 511}, {1000, 0, 1023, 7}, {0, 0, 25, 7}}));
    s_up_nrects = 0;
    // A height of zero queues nothing; it is not read as full height.
    up_add_transfer(3000, 40, 8, 0);
    EXPECT_EQ(s_up_nrects, 0);
}

TEST_F(GlCoherence, SeventeenthRectangleCollapsesTheQueueWithTheRasterOff) {
    // The gaps between these one-row rectangles keep them from merging, so the seventeenth finds
    // sixteen queued. All collapse into their bounding box, whose right edge is 16 * 20 + 5 = 325.
    for (int i = 0; i < 17; ++i) up_add(i * 20, i * 2, i * 20 + 5, i * 2);
    ASSERT_EQ(s_up_nrects, 1);
    EXPECT_TRUE(same(queue(), {{0, 0, 325, 32}}));
}

TEST_F(GlCoherence, EventsMarkPresentCellsOnlyForTheirKinds) {
    // This counter runs on across tests, so only its growth is compared.
    const u64 marks = s_probe_dirty_marks;
    coh_record(7, 0, 0, 1023, 511);
    coh_record(3, 0, 0, 1023, 511);
    for (u64 word : s_present_dirty) EXPECT_EQ(word, 0u);
    EXPECT_EQ(s_probe_dirty_marks, marks);
    coh_record(5, 1000, 20, 1500, 40);
    EXPECT_EQ(s_present_dirty[1], u64(3) << 62);
    EXPECT_EQ(s_present_dirty[2], u64(3) << 62);
    EXPECT_EQ(s_present_dirty[3], 0u);
    coh_record(1, 0, 0, 1023, 0);
    EXPECT_EQ(s_present_dirty[0], ~u64(0));
    coh_record(2, 5, 600, 9, 700);  // below VRAM: clamped empty
    // Kinds 5 and 1 added one mark each; the event clamped to nothing added none, though the ring
    // still records it.
    EXPECT_EQ(s_probe_dirty_marks, marks + 2);
    const GlCoherenceEvent &last = s_coh_ring[(s_coh_seq - 1) % GL_COH_RING];
    EXPECT_EQ(last.kind, 2);
    EXPECT_EQ(last.y0, 600);  // stored as given

    const u64 first = s_coh_seq;
    coh_record(4, 1, 2, 3, 4);
    // One event and GL_COH_RING - 1 fillers fill the ring exactly, so the next record lands on the
    // slot of the first and replaces it.
    for (int i = 1; i < GL_COH_RING; ++i) coh_record(6, 0, 0, 0, 0);
    coh_record(9, 11, 12, 13, 14);
    const GlCoherenceEvent &reused = s_coh_ring[first % GL_COH_RING];
    EXPECT_EQ(reused.kind, 9);
    EXPECT_EQ(reused.x0, 11);
}

TEST_F(GlCoherence, BreakSitesProbeFromTheLowBitsAndGiveUpWhenTheHalfIsFull) {
    std::memset(s_batch_sites, 0, sizeof s_batch_sites);
    batch_site_note(4833);
    batch_site_note(4833);
    // The low seven bits choose the start slot: 4833 & 127 is 97. 4833 + 128 starts there too and
    // moves on to slot 98.
    EXPECT_EQ(s_batch_sites[GL_HALF_FLAT + (4833 & 127)].id, 4833);
    EXPECT_EQ(s_batch_sites[GL_HALF_FLAT + (4833 & 127)].count, 2u);
    batch_site_note(4833 + 128);  // same start slot: the next one
    EXPECT_EQ(s_batch_sites[GL_HALF_FLAT + ((4833 + 1) & 127)].id, 4833 + 128);
    batch_site_note_half(GL_HALF_TEXTURED, 4833);
    EXPECT_EQ(s_batch_sites[4833 & 127].count, 1u);
    // Two of the 128 slots are taken, so the first 126 of these ids find a place and the rest are
    // dropped. That is why 10200 counts 0 while 4833 keeps its 2.
    for (int id = 1; id <= 200; ++id) batch_site_note(10000 + id);
    int used = 0;
    for (int slot = GL_HALF_FLAT; slot < GL_BATCH_SITES; ++slot) used += s_batch_sites[slot].id != 0;
    EXPECT_EQ(used, 128);
    EXPECT_EQ(gl_batch_site_count(GL_HALF_FLAT, 10200), 0u);
    EXPECT_EQ(gl_batch_site_count(GL_HALF_FLAT, 4833), 2u);
    std::memset(s_batch_sites, 0, sizeof s_batch_sites);
}

TEST_F(GlCoherence, VertexCodePacksMaskDitherPerspectiveAndDepth) {
    // Small depths give a positive sum: 1 for mask, twice the depth, 131072 for perspective and
    // 262144 for dither.
    EXPECT_EQ(flat_vertex_code(1, 1, 0, 0.0f), 262145.0f);
    EXPECT_EQ(flat_vertex_code(0, 0, 1, 100.0f), 200.0f + 131072.0f);
    // Twice 70000 is 140000, which would run into the perspective flag at 131072. Such depths use
    // a negative code instead, with the depth plus 2 as magnitude and the flags in its lowest
    // three bits.
    const float code = flat_vertex_code(1, 1, 0, 70000.0f);
    ASSERT_LT(code, 0.0f);
    const float magnitude = -code, reference = 70002.0f;
    u32 bits = 0, reference_bits = 0;
    std::memcpy(&bits, &magnitude, 4);
    std::memcpy(&reference_bits, &reference, 4);
    // The flags replace the last three mantissa bits, so both sides are compared without them.
    // Near 70002 one such bit is worth 1/128, so the depth moves by less than 0.06.
    EXPECT_EQ(bits & ~7u, reference_bits & ~7u);
    EXPECT_EQ(bits & 7u, 5u);  // bit 0 mask, bit 1 perspective clear, bit 2 dither
}

TEST_F(GlCoherence, LinesBecomeQuadsExtendedHalfAPixel) {
    // Ends are pixel centres pushed out by half a pixel along the longer axis. For (0,0) to
    // (3,10), y gains 0.5 at each end and x 0.15, so S is (0.35, 0) and E is (3.65, 11). A single
    // point becomes a one-pixel square.
    const struct {
        float x0, y0, x1, y1;
        float sx, sy, ex, ey;  // S and E
        float box[4];          // covered rectangle when axis-aligned, else unused
    } cases[] = {
        {10, 5, 20, 5, 10.0f, 5.5f, 21.0f, 5.5f, {10, 5, 21, 6}},
        {0, 0, 3, 10, 0.35f, 0.0f, 3.65f, 11.0f, {}},
        {7, 7, 7, 7, 7.0f, 7.5f, 8.0f, 7.5f, {7, 7, 8, 8}},
    };
    for (const auto &c : cases) {
        GlFlatVertex a{c.x0, c.y0, 0, 0, 0, 0}, b{c.x1, c.y1, 1, 1, 1, 1}, q[6];
        line_to_quad(a, b, q);
        // S is the middle of vertices 0 and 2, E of vertices 4 and 5.
        EXPECT_NEAR((q[0].x + q[2].x) / 2, c.sx, 1e-5) << c.x1;
        EXPECT_NEAR((q[0].y + q[2].y) / 2, c.sy, 1e-5) << c.x1;
        EXPECT_NEAR((q[1].x + q[5].x) / 2, c.ex, 1e-5) << c.x1;
        EXPECT_NEAR((q[1].y + q[5].y) / 2, c.ey, 1e-5) << c.x1;
        // Each quad corner takes its attributes from the end of the line it lies at.
        EXPECT_EQ(q[0].code, 0.0f);
        EXPECT_EQ(q[5].code, 1.0f);
        if (c.box[2] > 0) {
            float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
            for (const GlFlatVertex &v : q) {
                x0 = std::min(x0, v.x);
                y0 = std::min(y0, v.y);
                x1 = std::max(x1, v.x);
                y1 = std::max(y1, v.y);
            }
            EXPECT_FLOAT_EQ(x0, c.box[0]);
            EXPECT_FLOAT_EQ(y0, c.box[1]);
            EXPECT_FLOAT_EQ(x1, c.box[2]);
            EXPECT_FLOAT_EQ(y1, c.box[3]);
        }
    }
}

TEST_F(GlCoherence, ReadBackUnderCpuAuthorityOnlyClearsTheFlags) {
    std::vector<u16> vram(1024 * 512, 0x1234);
    s_vram = vram.data();
    // The raster is marked as ready although no context exists, so the read-back must stop at the
    // authority check before it reaches any GL call.
    s_raster_ok = 1;
    for (int which = 0; which < 3; ++which) {
        s_cpu_auth_dual = which == 0;
        s_hd_native_authority = which == 1;
        s_depth24_skip_up = which == 2;
        s_gpu_dirty = 1;
        s_cpu_dirty = {0, 0, 9, 9, 1};
        ensure_cpu();
        EXPECT_EQ(s_gpu_dirty, 0) << which;
        EXPECT_EQ(s_cpu_dirty.valid, 0) << which;
    }
    s_cpu_auth_dual = s_hd_native_authority = s_depth24_skip_up = 0;
    EXPECT_EQ(vram[0], 0x1234);
    // Switching dual-raster on ends what a read-back would have done.
    s_gpu_dirty = 1;
    s_cpu_dirty = {0, 0, 9, 9, 1};
    gl_renderer_set_cpu_auth_dual(1);
    EXPECT_EQ(gl_renderer_cpu_auth_dual(), 1);
    EXPECT_EQ(s_gpu_dirty, 0);
    EXPECT_EQ(s_cpu_dirty.valid, 0);
    gl_renderer_set_cpu_auth_dual(0);
    // The local vector is about to be freed, and TearDown does not reset s_vram, so the pointer is
    // cleared here.
    s_raster_ok = 0;
    s_vram = nullptr;
}

}  // namespace
