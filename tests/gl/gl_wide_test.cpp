// Widescreen surfaces on the GPU: their lifetime against configuration and
// display starts, clears, feedback, the aspect fit against the GPU limit, the
// backdrop stretch, fast composition, the draw queue and the stencil dirty
// boxes, and the same picture as the software rasteriser's surfaces.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "gl_backend_fixture.h"
#include "gl_dump_pixels.h"
#include "gl_held_pixel.h"
#include "gpu_render.h"
#include "ws_gpu_packets.h"

namespace gl_wide_test {

// Each test brings up a real GL renderer at a chosen scale, configures a surface width and margin
// offset, selects a display start as the target and draws. It then judges the result through the
// backend's own globals or through a dump decoded to VRAM words. Coordinates passed to the backend
// are native and relative to the display start, so x lands in surface column (offset + x) * scale:
// with offset 52, x = -40 is column 12 at 1x. The configuration must come before the target,
// because a surface exists only for a configured width. The tests change process-wide globals and
// environment variables, which the teardown puts back.
class GlWide : public GlBackendTest {
protected:
    void TearDown() override {
        // The renderer goes first, while its context still exists. The variables are unset before
        // the reload, since the reload is what makes their absence take effect for the next test.
        if (s_ctx) gl_renderer_shutdown();
        for (const char *name : {"PSX_GL_HIRES_WINDOW", "PSX_GL_MAX_DIM"}) unsetenv(name);
        gl_env_reload();
        g_gpu_services = GpuServices{};
        g_ws_bd_stretch_on = 1;
        g_ws_bd_stretch_pct = 0;
        g_gl_trace_mark = nullptr;
        s_wide_fast = 1;
        GlBackendTest::TearDown();
    }
    static std::string said(void (*call)()) {
        testing::internal::CaptureStdout();
        call();
        return testing::internal::GetCapturedStdout();
    }
    // The dump of a display start's surface; empty when it has none.
    static std::vector<u32> dump(int base, int *width = nullptr) {
        return gl_wide_dump(GL_BACKEND, base, width, nullptr);
    }
    // A dumped pixel as a VRAM word: 15-bit colour and the mask bit from alpha.
    static u16 at(const std::vector<u32> &pixels, int width, int x, int y) {
        // The dump holds red in bits 16 to 23 and blue in the low byte, while a VRAM word has red
        // lowest, so the channels swap ends. Each keeps its top five bits: 0xFFF80000 becomes
        // 0x801F. Alpha of 0x80 or more counts as the mask bit.
        const u32 p = pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)];
        return u16(((p >> 19) & 31) | (((p >> 11) & 31) << 5) | (((p >> 3) & 31) << 10) | (p >= 0x80000000u ? 0x8000 : 0));
    }
};

// Surfaces are sized by width alone, so moving the offset from 52 to 60 can reuse them, while
// going from 424 to 448 must drop every slot and the current target with them.
TEST_F(GlWide, AWidthChangeFreesTheSurfacesAndAnOffsetChangeKeepsThem) {
    up(1);
    GL_BACKEND.wide_configure(424, 52);
    ASSERT_EQ(GL_BACKEND.wide_set_target(0), 1);
    const GLuint first = g_wide_cur;
    EXPECT_EQ(wide_fbo_for(0), first);
    GL_BACKEND.wide_configure(424, 60);
    EXPECT_EQ(g_wide_cur, first) << "an offset change keeps the surfaces";
    EXPECT_EQ(wide_fbo_for(0), first);
    GL_BACKEND.wide_configure(448, 64);
    EXPECT_EQ(g_wide_cur, 0u);
    for (GLuint fbo : s_wide_fbo) EXPECT_EQ(fbo, 0u);
    GL_BACKEND.wide_configure(0, 0);
    EXPECT_EQ(g_wide_w, 0);
    EXPECT_EQ(GL_BACKEND.wide_set_target(0), 0) << "no surface without a width";
}

// There is one slot per display start and four slots in all. A refused fifth start also clears the
// current target, so later draws cannot land in the surface that was selected before.
TEST_F(GlWide, AFifthDisplayStartGetsNoTargetAndTheFourKeepWorking) {
    up(1);
    GL_BACKEND.wide_configure(424, 52);
    for (int base : {0, 320, 640, 960}) EXPECT_EQ(GL_BACKEND.wide_set_target(base), 1) << base;
    EXPECT_EQ(GL_BACKEND.wide_set_target(100), 0);
    EXPECT_EQ(g_wide_cur, 0u);
    for (int base : {0, 320, 640, 960}) {
        // A clear names its surface by display start, so it works although the refused request
        // left no target selected.
        GL_BACKEND.wide_clear(base, 0, 512, u16(0x001F));
        int width = 0;
        const std::vector<u32> pixels = dump(base, &width);
        ASSERT_EQ(width, 424);
        EXPECT_EQ(at(pixels, width, 0, 0), 0x001F) << base;
    }
    EXPECT_TRUE(dump(100).empty());
}

TEST_F(GlWide, ClearsCoverTheirScaledRowsAndMarginsOnlyWhenThereAreSome) {
    up(2);
    GL_BACKEND.wide_configure(424, 52);
    // Rows 500 to 539 run past the 512-row surface. At 2x the fill starts at row 1000 and must
    // still reach the last row, 1023.
    GL_BACKEND.wide_clear(0, 500, 40, u16(0x8000 | 0x03E0));
    int width = 0;
    std::vector<u32> pixels = dump(0, &width);
    ASSERT_EQ(width, 848);
    EXPECT_EQ(at(pixels, width, 0, 999), 0);
    EXPECT_EQ(at(pixels, width, 0, 1000), 0x83E0) << "colour and mask bit";
    EXPECT_EQ(at(pixels, width, 847, 1023), 0x83E0);

    // Row 10 lies outside the earlier fill, so its centre is still 0. The margins are columns 0 to
    // 103 and 744 to 847, and the four samples sit on either side of both inner edges.
    GL_BACKEND.wide_clear_margins(0, 0, 512, u16(0x7C00), 3);
    pixels = dump(0);
    EXPECT_EQ(at(pixels, width, 103, 10), 0x7C00) << "left margin, 52 columns at 2x";
    EXPECT_EQ(at(pixels, width, 104, 10), 0);
    EXPECT_EQ(at(pixels, width, 848 - 104, 10), 0x7C00);
    EXPECT_EQ(at(pixels, width, 847 - 104, 10), 0);

    // Without margins, or with margins that would meet, nothing is cleared.
    for (int offset : {0, 212}) {
        // An offset of 212 makes the two margins 424 columns together, the full width, which
        // leaves no centre. The width is unchanged, so the surface survives with its old pixels
        // and has to be cleared before the margin clear can be judged.
        GL_BACKEND.wide_configure(424, offset);
        GL_BACKEND.wide_clear(0, 0, 512, 0);
        GL_BACKEND.wide_clear_margins(0, 0, 512, u16(0x001F), 3);
        pixels = dump(0);
        EXPECT_EQ(at(pixels, width, 0, 10), 0) << offset;
    }
}

TEST_F(GlWide, FeedbackCopiesFromAnotherSurfaceAndNeverFromTheTarget) {
    up(1);
    GL_BACKEND.wide_configure(424, 52);
    GL_BACKEND.wide_clear(320, 0, 512, u16(0x001F));
    GL_BACKEND.wide_clear(0, 0, 512, u16(0x03E0));
    ASSERT_EQ(GL_BACKEND.wide_set_target(0), 1);
    // Source and target are the same surface here, so the call must leave the green clear
    // untouched.
    GL_BACKEND.wide_feedback_rect(0, -40, 10, -40, 100, 20, 20, 128, 128, 128, 1, -1);
    int width = 0;
    std::vector<u32> pixels = dump(0, &width);
    EXPECT_EQ(at(pixels, width, 12, 100), 0x03E0) << "the target is never its own source";
    // Source x 280 is 40 columns left of display start 320, inside that surface's left margin. The
    // destination x of -40 becomes column 12, so the 20 by 20 copy covers columns 12 to 31 and
    // rows 100 to 119. The source was cleared without a mask bit, so the bit in 0x801F comes from
    // the copy.
    GL_BACKEND.wide_feedback_rect(320, 280, 10, -40, 100, 20, 20, 128, 128, 128, 1, -1);
    pixels = dump(0);
    EXPECT_EQ(at(pixels, width, 12, 100), 0x801F) << "source colour, mask bit set";
    EXPECT_EQ(at(pixels, width, 31, 119), 0x801F);
    EXPECT_EQ(at(pixels, width, 32, 119), 0x03E0);
}

TEST_F(GlWide, TheAspectFitsTheGpuLimitAndATooWideSurfaceIsRefusedOnce) {
    // Both variables have to be set before the reload and before the renderer starts. The
    // assertion on the scale then makes sure the limit is tested at 8x, where 4096 pixels leave
    // 512 native columns.
    setenv("PSX_GL_HIRES_WINDOW", "1", 1);
    setenv("PSX_GL_MAX_DIM", "4096", 1);
    gl_env_reload();
    up(8);
    ASSERT_EQ(s_out_scale, 8);
    // A 320-wide display at 16:9 needs 320 * (16/9) / (4/3), about 426 columns, and fits. At 32:9
    // it would need about 853, so the aspect is cut to 511:240, which works out at 511 columns. A
    // 512-wide display has no room for margins and falls back to 4:3. The result is 1 when the
    // aspect was changed.
    const struct {
        int width, num, den, result, want_num, want_den;
    } cases[] = {{320, 16, 9, 0, 16, 9}, {320, 32, 9, 1, 511, 240}, {512, 16, 9, 1, 4, 3}, {320, 4, 3, 0, 4, 3}};
    for (const auto &c : cases) {
        int num = c.num, den = c.den;
        EXPECT_EQ(gl_renderer_fit_wide_aspect(c.width, &num, &den), c.result) << c.width << " " << c.num;
        EXPECT_EQ(num, c.want_num) << c.width << " " << c.num;
        EXPECT_EQ(den, c.want_den) << c.width << " " << c.num;
    }
    // The width of 600 gives 4800 pixels at 8x. The target is requested twice, and the exact
    // comparison of the output fails if the message appears a second time.
    const std::string out = said([] {
        GL_BACKEND.wide_configure(600, 140);
        GL_BACKEND.wide_set_target(0);
        GL_BACKEND.wide_set_target(0);
    });
    EXPECT_EQ(out, "vexilcast: GL native-wide surface 4800x4096 at 8x exceeds the GPU limit 4096; presenting 4:3\n");
    EXPECT_EQ(g_wide_cur, 0u);
}

TEST_F(GlWide, TheAutomaticStretchWidensToTheSurfaceAboutTheCentre) {
    up(1);
    GL_BACKEND.wide_configure(424, 52);
    GL_BACKEND.wide_set_target(0);
    float scale = 0, centre = 0;
    // With no percentage set, the scale is surface width over display width, 424 / 320 = 1.325.
    // The centre is the display start plus half of 320, hence 160 and then 480.
    wide_bd_scale(1, &scale, &centre);
    EXPECT_FLOAT_EQ(scale, 1.325f);
    EXPECT_FLOAT_EQ(centre, 160.0f);
    GL_BACKEND.wide_set_target(320);
    wide_bd_scale(1, &scale, &centre);
    EXPECT_FLOAT_EQ(centre, 480.0f);
    wide_bd_scale(0, &scale, &centre);
    EXPECT_FLOAT_EQ(scale, 1.0f) << "gate 0 never stretches";
    // A percentage replaces the automatic scale. It stays at 150 for the last check, which shows
    // that the switch overrides it too.
    g_ws_bd_stretch_pct = 150;
    wide_bd_scale(1, &scale, &centre);
    EXPECT_FLOAT_EQ(scale, 1.5f);
    g_ws_bd_stretch_on = 0;
    wide_bd_scale(1, &scale, &centre);
    EXPECT_FLOAT_EQ(scale, 1.0f);
}

// The counter s_hq_cmds shows whether a batch was queued for the surface. Each draw is followed by
// gl_break_flat, because the decision is made per batch and a pending one would not have been
// counted yet.
TEST_F(GlWide, FastCompositionSkipsBatchesInsideTheCentreOnly) {
    up(1);
    g_ws_bd_stretch_on = 0;
    GL_BACKEND.wide_configure(424, 52);
    GL_BACKEND.wide_set_target(0);
    const u64 before = s_hq_cmds;
    GL_BACKEND.draw_flat_triangle(10, 10, 300, 10, 10, 200, u16(0x001F));
    gl_break_flat(1);
    EXPECT_EQ(s_hq_cmds, before) << "wholly inside the centre";
    // One column past the left edge is enough: x = -1 falls in surface column 51, the last of the
    // margin, so the whole batch has to be queued.
    GL_BACKEND.draw_flat_triangle(-1, 10, 300, 10, 10, 200, u16(0x001F));
    gl_break_flat(1);
    EXPECT_EQ(s_hq_cmds, before + 1) << "touching the left margin";
    s_wide_fast = 0;
    GL_BACKEND.draw_flat_triangle(10, 10, 300, 10, 10, 200, u16(0x001F));
    gl_break_flat(1);
    EXPECT_EQ(s_hq_cmds, before + 2) << "without fast composition every batch goes";
}

TEST_F(GlWide, AFlatRectangleOverTheWholeDisplayCoversTheWholeSurface) {
    for (const int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        up(scale);
        GL_BACKEND.wide_configure(424, 52);
        GL_BACKEND.wide_set_target(0);
        GL_BACKEND.wide_clear(0, 0, 512, 0);
        // The draw area stops at column 319, so the full-width band can reach the margins only if
        // the surface widens both the rectangle and its clipping.
        GL_BACKEND.set_draw_area(0, 0, 319, 239);
        // Over the display's whole width: a band from edge to edge of the surface.
        GL_BACKEND.draw_flat_rect(0, 20, 320, 10, u16(0x001F));
        // Narrower: translated into the centre like any primitive.
        GL_BACKEND.draw_flat_rect(10, 40, 100, 10, u16(0x03E0));
        int width = 0;
        const std::vector<u32> pixels = dump(0, &width);
        ASSERT_EQ(width, 424 * scale);
        for (const int x : {0, 51, 200, 372, 423}) EXPECT_EQ(at(pixels, width, x * scale, 25 * scale), 0x001F) << x;
        // The narrow rectangle covers native columns 10 to 109, which are surface columns 62 to
        // 161. Columns 61 and 162 are its outside neighbours.
        for (const int x : {0, 61, 162, 423}) EXPECT_EQ(at(pixels, width, x * scale, 45 * scale), 0x0000) << x;
        EXPECT_EQ(at(pixels, width, 62 * scale, 45 * scale), 0x03E0);
        EXPECT_EQ(s_wide_suppress, 0);
        // The next pass starts the renderer at another scale, so this one is shut down with its
        // surfaces first.
        gl_renderer_shutdown();
    }
}

TEST_F(GlWide, TheQueueGrowsOnceFrom256To512For300Records) {
    up(1);
    GL_BACKEND.wide_configure(424, 52);
    GL_BACKEND.wide_set_target(0);
    // Pending records are replayed before their storage is freed. The null pointer and zero
    // capacity then make the next record allocate from nothing, so the growth is seen from its
    // first step.
    gl_hiw_queue_replay_tail();
    std::free(s_hq);
    s_hq = nullptr;
    s_hq_cap = 0;
    const GlFlatVertex v[3] = {};
    std::vector<int> caps;
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(hiw_enqueue_geo(v, 3, -1, 0, 1, 0, -2), 1);
        // Only changes of capacity are noted. The list becomes 256 at the first record and 512 at
        // the 257th, and the final count of 300 shows that growing loses no queued record.
        if (caps.empty() || caps.back() != s_hq_cap) caps.push_back(s_hq_cap);
    }
    EXPECT_EQ(caps, (std::vector<int>{256, 512}));
    EXPECT_EQ(s_hiw_queue_count, 300);
    gl_hiw_queue_replay_tail();
    EXPECT_EQ(s_hiw_queue_count, 0);
}

TEST_F(GlWide, DirtyBoxesClampToTheSurfaceAndGrowByUnion) {
    up(2);
    GL_BACKEND.wide_configure(424, 52);
    GL_BACKEND.wide_set_target(0);
    const int slot = wide_slot_of(g_wide_cur);
    ASSERT_GE(slot, 0);
    // Boxes are kept in native units whatever the scale: at 2x the right edge clamps to 424, not
    // 848. The right and bottom edges are exclusive.
    wst_add(slot, -5, 10, 600, 520);
    EXPECT_EQ((std::vector<int>{s_wst_x0[slot], s_wst_y0[slot], s_wst_x1[slot], s_wst_y1[slot]}),
              (std::vector<int>{0, 10, 424, 512}));
    // The centre is 320 columns from offset 52, so what stays dirty is 52 to 372. The next
    // addition must widen this remainder rather than replace it.
    wst_rebuild(slot, 1);
    EXPECT_EQ((std::vector<int>{s_wst_x0[slot], s_wst_x1[slot]}), (std::vector<int>{52, 372}))
        << "fast rebuilds the margins and defers the centre";
    wst_add(slot, 400, 0, 700, 5);
    EXPECT_EQ(s_wst_x1[slot], 424);
    EXPECT_EQ(s_wst_y0[slot], 0);
    wst_rebuild(slot, 0);
    EXPECT_GE(s_wst_x0[slot], s_wst_x1[slot]) << "a whole rebuild empties the box";
}

// A feedback rectangle sets the mask bit in colour only; the rebuild makes
// the stencil agree, so a mask-checked draw leaves it alone at every scale.
TEST_F(GlWide, MaskStencilsOfTheSurfacesFollowTheirMaskBits) {
    for (int scale : {1, 2}) {
        up(scale);
        GL_BACKEND.wide_configure(424, 52);
        GL_BACKEND.wide_clear(320, 0, 512, u16(0x001F));
        GL_BACKEND.wide_clear(0, 0, 512, 0);
        ASSERT_EQ(GL_BACKEND.wide_set_target(0), 1);
        // The destination x of -50 is surface column 2, so the masked square covers columns 2 to
        // 21 and rows 100 to 119. The later green rectangle covers columns 2 to 41 and rows 90 to
        // 129, which leaves unmasked pixels beside and above the square to compare with.
        GL_BACKEND.wide_feedback_rect(320, 270, 100, -50, 100, 20, 20, 128, 128, 128, 1, -1);
        // Mask checking is on and mask setting is off, so the green draw skips protected pixels
        // and adds no mask bit of its own. That is why the unprotected samples read exactly
        // 0x03E0.
        GL_BACKEND.set_mask_bits(0, 1);
        rebuild_mask_stencils();
        GL_BACKEND.draw_flat_rect(-50, 90, 40, 40, u16(0x03E0));
        gl_break_flat(1);
        int width = 0;
        const std::vector<u32> pixels = dump(0, &width);
        EXPECT_EQ(at(pixels, width, 5 * scale, 105 * scale), 0x801F) << "protected, scale " << scale;
        EXPECT_EQ(at(pixels, width, 25 * scale, 105 * scale), 0x03E0) << "outside the rectangle, scale " << scale;
        EXPECT_EQ(at(pixels, width, 5 * scale, 95 * scale), 0x03E0) << "above it, scale " << scale;
        // Mask checking would otherwise carry over into the next scale's pass.
        GL_BACKEND.set_mask_bits(0, 0);
    }
}

// Lines take a path that does not wait in the triangle queue. If the queue were not emptied first,
// the older triangle would be replayed later and cover the line.
TEST_F(GlWide, LinesReplayTheQueuedTrianglesFirst) {
    up(1);
    GL_BACKEND.wide_configure(424, 52);
    GL_BACKEND.wide_set_target(0);
    GL_BACKEND.draw_flat_triangle(-40, 0, -10, 0, -40, 60, u16(0x001F));
    gl_break_flat(1);
    ASSERT_EQ(s_hiw_queue_count, 1) << "the triangle waits in the queue";
    GL_BACKEND.draw_line(-40, 5, -20, 5, u16(0x03E0));
    gl_break_flat(1);
    EXPECT_EQ(s_hiw_queue_count, 0);
    int width = 0;
    const std::vector<u32> pixels = dump(0, &width);
    // Column 15 is native x = -37. Row 5 there belongs to both shapes, so it shows their order,
    // and row 20 belongs to the triangle alone.
    EXPECT_EQ(at(pixels, width, 15, 5) & 0x7FFF, 0x03E0) << "the line lies over the triangle";
    EXPECT_EQ(at(pixels, width, 15, 20) & 0x7FFF, 0x001F);
}

// ---- The same picture as the software rasteriser's surfaces

TEST_F(GlWide, TheSamePictureAsTheSoftwareSurfaces) {
    const std::string ceilings = gl_read_ceilings(VX_GL_CEILINGS);
    ASSERT_FALSE(ceilings.empty());
    gl_trace_wide_arm_backdrop();
    const struct {
        GlTrace trace;
        bool full_composite;
    } traces[] = {{gl_trace_wide_rects(), true}, {gl_trace_wide_native(), false}};
    for (const auto &c : traces) {
        // A stretched backdrop needs the whole surface composited.
        g_gpu_services.gpu_ws_background_requires_full_composite =
            c.full_composite ? +[] { return 1; } : +[] { return 0; };
        for (int scale : {1, 2}) {
            std::vector<u32> dumps[2];
            int width = 0;
            for (int fast : {1, 0}) {
                s_wide_fast = fast;
                bool gl_up = false;
                const GlWideDiff d = gl_compare_wide_trace(c.trace, scale, window, 0, &gl_up, &dumps[fast]);
                // A surface has 512 * scale rows, so dividing the pixel count by that gives the
                // scaled width: 848 * 1024 pixels at 2x give 848. The comparison of the two dumps
                // below needs it.
                width = int(d.expected_pixels / (scale * 512));
                ASSERT_TRUE(gl_up);
                ASSERT_GE(d.count, 0) << c.trace.name << ": sizes " << d.expected_pixels << " " << d.actual_pixels;
                ASSERT_GT(d.expected_pixels, 0);
                std::string line = gl_conformance_line(c.trace.name, scale, GlVramDiff{d.count, d.x0, d.y0, d.x1, d.y1,
                                                                                        d.samples});
                std::printf("%s fast=%d\n", line.c_str(), fast);
                const long ceiling = gl_conformance_ceiling(ceilings, c.trace.name, scale);
                ASSERT_GE(ceiling, 0) << "no committed ceiling for " << c.trace.name << " at " << scale;
                EXPECT_LE(d.count, ceiling) << line << " fast=" << fast;
            }
            // Index 1 holds the fast dump and index 0 the full one. Against the software surfaces
            // a committed number of differing pixels is tolerated, but the two composition modes
            // must agree exactly.
            const GlWideDiff fast_against_full = gl_wide_diff(dumps[0], dumps[1], width);
            EXPECT_EQ(fast_against_full.count, 0) << c.trace.name << " at " << scale << ": fast composition changed "
                                                  << "the picture";
        }
    }
}

}  // namespace gl_wide_test

namespace gl_wide_test {

// The counter stands still, so all packets of the test fall in the same frame.
u64 frame_counter() { return 1000; }

using namespace ws_gpu_packets;

// GP0 packets through the real GPU core and the widescreen layer onto the
// OpenGL backend: the layer configures and picks the surface, the margins
// receive what lies past the 4:3 picture.
TEST_F(GlWide, PacketsThroughTheWidescreenLayerReachTheMargins) {
    up(1);
    g_psx_hooks.host_frame_counter = frame_counter;
    GpuServices services{};
    ws_fill_gpu_services(&services);
    services.gl_backend_get = gl_backend_get;
    testing::internal::CaptureStdout();
    start_native_wide_320(services);
    testing::internal::GetCapturedStdout();
    ws_tags_reset();
    ws_reset_frame_state();
    gp0(0xE3000000u);
    gp0(0xE4000000u | 319u | (239u << 10));
    // For 16:9 the layer takes 320 * 4 / 3 rounded down to 426, and half of the extra 106 columns
    // gives the offset 53.
    ASSERT_EQ(g_wide_w, 426);
    ASSERT_EQ(g_wide_off, 53);
    ASSERT_NE(g_wide_cur, 0u) << "the layer made framebuffer 0 the target";
    u32 node = 0x80040000u;
    // The first packet is a flat red triangle that crosses the left edge of the picture. The
    // second is a green rectangle 12 wide and 20 high at x = 330, wholly in the right margin, so
    // its last column is 341.
    for (const std::vector<u32> &words : {std::vector<u32>{0x200000F8u, xy(-40, 20), xy(60, 20), xy(-40, 80)},
                                          std::vector<u32>{0x6000F800u, xy(330, 100), (20u << 16) | 12u}}) {
        put_packet(node, words);
        draw(node);
        node += 0x100;
    }
    std::vector<u32> wide(std::size_t(426) * 240, 0);
    const GpuPixelBuffer picture{wide.data(), 426, 240, 426 * 4};
    ASSERT_EQ(gr_render_wide_display(&picture, 0, 0, 240, nullptr, nullptr), 426 * 240);
    const auto word = [&](int x, int y) { return at(wide, 426, 53 + x, y) & 0x7FFF; };
    EXPECT_EQ(word(-40, 20), 0x001F);
    EXPECT_EQ(word(-1, 40), 0x001F);
    EXPECT_EQ(word(-41, 20), 0);
    EXPECT_EQ(word(330, 100), 0x03E0);
    EXPECT_EQ(word(341, 111), 0x03E0);
    EXPECT_EQ(word(342, 111), 0);
    EXPECT_EQ(word(10, 30), 0x001F) << "the centre shows the VRAM picture";
    // The fixture's teardown restores neither the layer's aspect nor the frame counter hook, so
    // the test undoes them itself.
    gpu_ws_set_full_2d(0);
    gpu_ws_configure(4, 3, 0, 0, 0);
    gpu_set_services(nullptr);
    g_psx_hooks.host_frame_counter = nullptr;
}

}  // namespace gl_wide_test

namespace gl_wide_test {

// The window shows the wide surface across the 16:9 picture: its margins beside
// the 4:3 surface's centre; an unchanged surface is not presented again and a
// display start without a surface has nothing to present.
TEST_F(GlWide, PresentShowsTheMarginsBesideTheCentreAndSkipsAnUnchangedSurface) {
    up(1);
    gl_renderer_set_display_aspect(16, 9);
    GL_BACKEND.wide_configure(424, 52);
    ASSERT_EQ(GL_BACKEND.wide_set_target(0), 1);
    // Deselecting the target keeps the surface. The green fill then makes only the 4:3 picture,
    // and the centre seen in the window has to come from there.
    GL_BACKEND.wide_set_target(-1);
    GL_BACKEND.wide_clear_margins(0, 0, 512, u16(0x001F), 3);  // red
    GL_BACKEND.fill_rect(0, 0, 320, 240, u16(0x03E0));         // green, the 4:3 picture
    EXPECT_EQ(gl_renderer_present_wide_fbo(100, 0, 240, 0), 0);
    ASSERT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
    // 64 x 36 picture rows 14..49; the margin is 52/424 of its width.
    EXPECT_EQ(gl_held_rgb(window, 2, 32), 0xF80000u);
    EXPECT_EQ(gl_held_rgb(window, 61, 32), 0xF80000u);
    EXPECT_EQ(gl_held_rgb(window, 32, 32), 0x00F800u);
    EXPECT_EQ(gl_held_rgb(window, 32, 5), 0u) << "letterbox";
    // Once the forced presents after a change are used up.
    for (int i = 0; i < 8; ++i) gl_renderer_present_wide_fbo(0, 0, 240, 0);
    const u64 skips = s_present_skips;
    // A skipped present still returns 1, which means the surface is on show. Only the counter
    // tells a skip from a real present.
    EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
    EXPECT_EQ(s_present_skips, skips + 1);
    gl_renderer_set_display_aspect(4, 3);
}

// In the fast mode a surface's centre is filled only at present time, so a
// render pass capturing the surface copies the 4:3 picture in first.
TEST_F(GlWide, AWideCaptureTakesTheCentreFromThePictureInTheFastMode) {
    up(1);
    GL_BACKEND.wide_configure(424, 52);
    ASSERT_EQ(GL_BACKEND.wide_set_target(0), 1);
    GL_BACKEND.wide_set_target(-1);
    GL_BACKEND.wide_clear_margins(0, 0, 512, u16(0x001F), 3);  // red
    GL_BACKEND.fill_rect(0, 0, 320, 240, u16(0x03E0));         // green, the 4:3 picture
    gl_renderer_flush_cpu_uploads();
    const GLuint texture = gl_make_texture(GL_RGBA8, 424, 240, GL_RGBA, GL_UNSIGNED_BYTE);
    GlPassGeneration record{};
    record.cap_h = 240;
    record.wide = 1;
    pass_capture_into(texture, record);
    const std::string rgb = gl_texture_rgb(texture, 424, 240);
    const auto pixel = [&](int x, int y) {
        const std::size_t i = (std::size_t(y) * 424 + x) * 3;
        // The bytes come from a std::string, whose char may be signed. Without the u8 casts 0xF8
        // would be sign-extended and spill into the other channels.
        return u32(u8(rgb[i])) << 16 | u32(u8(rgb[i + 1])) << 8 | u8(rgb[i + 2]);
    };
    EXPECT_EQ(pixel(4, 120), 0xF80000u) << "the margin";
    EXPECT_EQ(pixel(212, 120), 0x00F800u) << "the centre";
    EXPECT_EQ(pixel(419, 120), 0xF80000u) << "the other margin";
    // The texture belongs to the test, so it is deleted here while the context still exists.
    p_glDeleteTextures(1, &texture);
    GL_BACKEND.wide_configure(0, 0);
}

}  // namespace gl_wide_test
