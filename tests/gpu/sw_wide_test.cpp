/*
 * Checks the widened framebuffer surfaces that the software renderer keeps beside VRAM, one per
 * framebuffer base. A typical test sets a width and margin offset, selects or clears a surface by
 * its base, draws, and then reads pixels straight out of the renderer's global arrays. Widths,
 * offsets and rows are passed in native units, while the surface arrays are indexed in scaled
 * pixels. Because all that state is global and outlives a test, the fixture resets it on both
 * sides of each one. Pointers taken from the current target last only until the width or scale
 * changes.
 */
#include <climits>
#include <vector>

#include "gpu_test_util.h"
#include "sw_state.h"

namespace {

class SwWideTest : public GpuTest {
protected:
    // Width 0 drops the surfaces and the offset, so a test starts without pixels from an earlier
    // one.
    void SetUp() override {
        GpuTest::SetUp();
        sw_wide_configure(0, 0);
        sw_wide_set_view(0, 0, 0, 0);
    }
    void TearDown() override {
        sw_wide_configure(0, 0);
        sw_wide_set_view(0, 0, 0, 0);
        GpuTest::TearDown();
    }
    // Finds the surface by searching the slots for its base, so it works whichever target is
    // current. Coordinates are scaled pixels: at width 400 and scale 2 a row is 800 entries, which
    // puts (79, 1) at index 879. A missing base records a failure as well as returning 0, so an
    // expected 0 can't hide the absence of a surface.
    static u16 at(int base, int x, int y) {
        for (int i = 0; i < kSwWideSlots; ++i)
            if (g_wide_surf[i] && g_wide_base[i] == base)
                return g_wide_surf[i][size_t(y) * size_t(g_wide_w * g_scale) + size_t(x)];
        ADD_FAILURE() << "no surface for base " << base;
        return 0;
    }
    // Skips the slot search and returns a reference, which lets tests plant pixels. The pointer
    // must belong to a surface of the present width and scale, since both set the row length.
    static u16 &px(u16 *surf, int x, int y) { return surf[size_t(y) * size_t(g_wide_w * g_scale) + size_t(x)]; }
};

TEST_F(SwWideTest, SurfaceSizeAndMarginsFollowWidthOffsetAndScale) {
    sw_renderer_set_scale(2);
    sw_wide_configure(400, 40);
    EXPECT_EQ(sw_wide_width(), 400);
    ASSERT_EQ(sw_wide_set_target(0), 1);
    ASSERT_NE(g_wide_cur, nullptr);
    // 400 columns by 512 rows at scale 2 give 800 by 1024 pixels.
    std::vector<u32> out(800 * 1024);
    int w = 0, h = 0;
    EXPECT_EQ(sw_wide_dump_full(out.data(), int(out.size()), &w, &h, 0), 800 * 1024);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 1024);

    sw_wide_clear_margins(0, 0, 512, 0x7FFF, 3);
    // The 40-pixel margin is 80 columns at scale 2: 0 to 79 on the left and 720 to 799 on the
    // right, with the 640 columns between them left alone. The first and last rows show that the
    // full height is covered.
    for (int y : {0, 1023}) {
        EXPECT_EQ(at(0, 0, y), 0x7FFF);
        EXPECT_EQ(at(0, 79, y), 0x7FFF);
        EXPECT_EQ(at(0, 80, y), 0);
        EXPECT_EQ(at(0, 719, y), 0);
        EXPECT_EQ(at(0, 720, y), 0x7FFF);
        EXPECT_EQ(at(0, 799, y), 0x7FFF);
    }
}

TEST_F(SwWideTest, WidthChangesFreeSurfacesAndOffsetChangesKeepThem) {
    sw_wide_configure(400, 40);
    sw_wide_set_target(320);
    u16 *surf = g_wide_cur;
    sw_wide_clear(320, 10, 1, 0x1234);

    // The offset plays no part in the size of a surface, so the same memory and the marker in row
    // 10 must survive.
    sw_wide_configure(400, 52);
    EXPECT_EQ(g_wide_cur, surf);
    EXPECT_EQ(g_wide_off, 52);
    EXPECT_EQ(at(320, 5, 10), 0x1234);

    sw_wide_configure(424, 52);
    EXPECT_EQ(g_wide_cur, nullptr);
    for (int i = 0; i < kSwWideSlots; ++i) {
        EXPECT_EQ(g_wide_surf[i], nullptr);
        EXPECT_EQ(g_wide_base[i], -1);
    }
    ASSERT_EQ(sw_wide_set_target(320), 1);
    EXPECT_EQ(at(320, 5, 10), 0);  // new surfaces start zeroed

    sw_wide_configure(0, 52);
    EXPECT_EQ(sw_wide_width(), 0);
    // Turning the width off also discards the offset that was passed with it.
    EXPECT_EQ(g_wide_off, 0);
    EXPECT_EQ(g_wide_cur, nullptr);
    EXPECT_EQ(sw_wide_set_target(320), 0);
    // The base is recorded even though selecting it gave no surface.
    EXPECT_EQ(g_wide_cur_base, 320);
}

TEST_F(SwWideTest, ScaleChangeReleasesEverySurface) {
    sw_wide_configure(400, 40);
    sw_wide_set_target(0);
    // Surfaces are sized by scale as well as width, so the old ones no longer fit and the next
    // selection makes one of 1200 by 1536.
    sw_renderer_set_scale(3);
    EXPECT_EQ(g_wide_cur, nullptr);
    EXPECT_EQ(g_wide_surf[0], nullptr);
    EXPECT_EQ(sw_wide_set_target(0), 1);
    std::vector<u32> out(1200 * 1536);
    int w = 0, h = 0;
    EXPECT_EQ(sw_wide_dump_full(out.data(), int(out.size()), &w, &h, 0), 1200 * 1536);
}

TEST_F(SwWideTest, AFifthFramebufferGetsNoSurface) {
    sw_wide_configure(400, 40);
    // These four bases take up the slots, and a fifth is refused rather than replacing one of
    // them.
    for (int base : {0, 320, 640, 960}) EXPECT_EQ(sw_wide_set_target(base), 1) << base;
    EXPECT_EQ(sw_wide_set_target(100), 0);
    EXPECT_EQ(g_wide_cur, nullptr);
    EXPECT_EQ(g_wide_cur_base, 100);
    sw_draw_flat_rect(100, 0, 300, 1, 0x7FFF);  // reaches VRAM only
    EXPECT_EQ(sw_vram_read(100, 0), 0x7FFF);
    // Row 0 of each surface is scanned in full, because a rectangle sent to the wrong surface
    // could land at a shifted column.
    for (int base : {0, 320, 640, 960})
        for (int x = 0; x < 400; ++x) ASSERT_EQ(at(base, x, 0), 0) << base << " " << x;
    sw_wide_clear(100, 0, 512, 0x7FFF);  // would create; must not evict
    for (int i = 0; i < kSwWideSlots; ++i) EXPECT_NE(g_wide_base[i], 100);
    // Revisiting a base finds its own surface again.
    sw_wide_clear(640, 0, 1, 0x0042);
    sw_wide_set_target(640);
    EXPECT_EQ(g_wide_cur[0], 0x0042);
}

TEST_F(SwWideTest, ReadOnlyOperationsNeverCreateASurface) {
    sw_wide_configure(400, 40);
    u32 pixel = 0xDEADBEEF;
    int w = -1, h = -1;
    const GpuPixelBuffer one{&pixel, 1, 1, 4};
    EXPECT_EQ(sw_render_wide_display(&one, 0, 0, 1, &w, &h), 0);
    // The huge capacity rules out a refusal for lack of room, leaving the absent surface as the
    // only reason. In that case the size outputs stay untouched too, unlike a dump into a buffer
    // that is too small.
    EXPECT_EQ(sw_wide_dump_full(&pixel, 1 << 30, &w, &h, 0), 0);
    EXPECT_EQ(pixel, 0xDEADBEEFu);
    EXPECT_EQ(w, -1);
    for (int i = 0; i < kSwWideSlots; ++i) EXPECT_EQ(g_wide_surf[i], nullptr);
}

TEST_F(SwWideTest, ClearMarginsNeedsARealMargin) {
    struct Case {
        int width, offset, sides;
        u16 left, middle, right;
    };
    // In sides, bit 0 selects the left margin and bit 1 the right. An offset of 0 leaves no
    // margin, and 200 or 250 leaves no middle in a width of 400, so those cases must clear
    // nothing.
    const Case cases[] = {
        {400, 40, 1, 0x7FFF, 0, 0}, {400, 40, 2, 0, 0, 0x7FFF}, {400, 40, 3, 0x7FFF, 0, 0x7FFF},
        {400, 0, 3, 0, 0, 0},       {400, 200, 3, 0, 0, 0},     {400, 250, 3, 0, 0, 0},
    };
    for (const Case &c : cases) {
        // Passing through width 0 frees the surface. Without it, cases that share the width 400
        // would see the margins painted by the case before.
        sw_wide_configure(0, 0);
        sw_wide_configure(c.width, c.offset);
        sw_wide_clear_margins(0, 100, 2, 0x7FFF, c.sides);
        SCOPED_TRACE(testing::Message() << c.width << " " << c.offset << " " << c.sides);
        // The lookup also requires that a surface exists for base 0, even in the cases where no
        // margin is painted.
        EXPECT_EQ(at(0, 0, 100), c.left);
        EXPECT_EQ(at(0, c.width / 2, 101), c.middle);
        EXPECT_EQ(at(0, c.width - 1, 101), c.right);
        // Rows 100 and 101 are the ones cleared, so their neighbours 99 and 102 must stay zero.
        EXPECT_EQ(at(0, 0, 99), 0);
        EXPECT_EQ(at(0, c.width - 1, 102), 0);
    }
}

TEST_F(SwWideTest, ClearRowsStayOnTheSurface) {
    sw_renderer_set_scale(2);
    sw_wide_configure(400, 40);
    sw_wide_clear(0, 510, 100, 0x0101);  // runs past the bottom
    // Native rows 510 and 511 become scaled rows 1020 to 1023, and the other 98 rows requested are
    // cut off.
    EXPECT_EQ(at(0, 0, 1019), 0);
    EXPECT_EQ(at(0, 0, 1020), 0x0101);
    EXPECT_EQ(at(0, 799, 1023), 0x0101);
    // Rows -5 to 0 overlap the surface only in native row 0, which is scaled rows 0 and 1.
    sw_wide_clear(0, -5, 6, 0x0202);
    EXPECT_EQ(at(0, 799, 1), 0x0202);
    EXPECT_EQ(at(0, 0, 2), 0);
    // Start plus count exceeds the int range here, and in the next two calls it comes to -1, above
    // the top. None of the three may change a pixel.
    sw_wide_clear(0, INT_MAX - 1, INT_MAX, 0x0303);
    sw_wide_clear(0, INT_MIN, INT_MAX, 0x0303);
    sw_wide_clear_margins(0, INT_MIN, INT_MAX, 0x0303, 3);
    EXPECT_EQ(at(0, 0, 0), 0x0202);
}

TEST_F(SwWideTest, ReadOutRepeatsTheEdgeRows) {
    sw_wide_configure(400, 40);
    sw_wide_clear(0, 0, 512, 0);
    // Rows 500 to 511 get the distinct values 1 to 12, so each output row reveals which source row
    // it came from.
    for (int y = 500; y < 512; ++y) sw_wide_clear(0, y, 1, u16(y - 500 + 1));
    const int pitch = 400 * 4 + 16;  // rows further apart than their pixels
    // A pitch of 1616 bytes is 404 words, leaving four filler words after each row's 400 pixels.
    std::vector<u32> out(size_t(pitch / 4) * 20, 0xDEADBEEFu);
    const GpuPixelBuffer picture{out.data(), 400, 20, pitch};
    int w = 0, h = 0;
    EXPECT_EQ(sw_render_wide_display(&picture, 0, 500, 20, &w, &h), 400 * 20);
    EXPECT_EQ(w, 400);
    EXPECT_EQ(h, 20);
    for (int k = 0; k < 20; ++k) {
        // Output row k shows source row 500 + k up to 511. From k = 11 on the value stays 12, as
        // the last row is repeated.
        const u16 c = u16(std::min(k, 11) + 1);
        EXPECT_EQ(out[size_t(k) * (pitch / 4)], sw_pixel_to_argb(c)) << k;
        EXPECT_EQ(out[size_t(k) * (pitch / 4) + 399], sw_pixel_to_argb(c)) << k;
        // The first word past the picture must keep its filler, which shows that rows advance by
        // pitch and not by width.
        EXPECT_EQ(out[size_t(k) * (pitch / 4) + 400], 0xDEADBEEFu) << k;
    }
    // The low five bits are red: 11 widens to 0x5A, equal to 11 << 3 | 11 >> 2, with alpha opaque.
    EXPECT_EQ(sw_pixel_to_argb(11), 0xFF5A0000u);
    EXPECT_EQ(sw_render_wide_display(&picture, 0, 0, 0, &w, &h), 0);
}

TEST_F(SwWideTest, DumpNeedsRoomForTheWholeSurface) {
    sw_wide_configure(400, 40);
    sw_wide_clear(0, 0, 512, 0x7FFF);
    std::vector<u32> out(400 * 512, 0);
    int w = -1, h = -1;
    // One word short means that nothing is copied, not even a partial picture.
    EXPECT_EQ(sw_wide_dump_full(out.data(), 400 * 512 - 1, &w, &h, 0), 0);
    EXPECT_EQ(out[0], 0u);
    EXPECT_EQ(w, 400) << "the size a dump needs is said";
    EXPECT_EQ(h, 512);
    // The size outputs are optional, and a capacity of exactly the surface size is enough.
    EXPECT_EQ(sw_wide_dump_full(out.data(), 400 * 512, nullptr, nullptr, 0), 400 * 512);
    EXPECT_EQ(out.back(), 0xFFFFFFFFu);
}

TEST_F(SwWideTest, ViewIsStoredOnlyWhenEnabled) {
    // A disabled view stores zeros in place of the shift and pads it was given.
    sw_wide_set_view(0, 12, 3, 4);
    EXPECT_EQ(g_wide_view_enabled, 0);
    EXPECT_EQ(g_wide_view_shift, 0);
    EXPECT_EQ(g_wide_pad_left, 0);
    EXPECT_EQ(g_wide_pad_right, 0);
    sw_wide_set_view(1, -12, 3, 4);
    EXPECT_EQ(g_wide_view_enabled, 1);
    EXPECT_EQ(g_wide_view_shift, -12);
    EXPECT_EQ(g_wide_pad_left, 3);
    EXPECT_EQ(g_wide_pad_right, 4);
}

// Source framebuffer 0 and destination 320, both 400 wide with 40 margins.
class SwWideFeedbackTest : public SwWideTest {
protected:
    // Base 320 is selected last because the feedback copy writes to the current target. Both
    // pointers go stale once a test changes the width or scale.
    void SetUp() override {
        SwWideTest::SetUp();
        sw_wide_configure(400, 40);
        sw_wide_clear(0, 0, 512, 0);
        sw_wide_set_target(0);
        src = g_wide_cur;
        sw_wide_set_target(320);
        dst = g_wide_cur;
    }
    u16 *src = nullptr, *dst = nullptr;
};

TEST_F(SwWideFeedbackTest, ColourRules) {
    struct Case {
        const char *name;
        u16 source, before;
        int r, g, b, raw, semi_mode;
        u16 after;
    };
    // A source of 0 is skipped, and a written pixel gets bit 15 set. Worked on red: half
    // modulation gives 31 * 64 / 128 = 15; mode 0 gives (30 + 10) / 2 = 20; mode 1 gives 20 + 20,
    // held at 31; mode 2 gives 10 - 4 = 6; mode 3 gives 2 + 16 / 4 = 6. Mode -1 copies without
    // blending.
    const Case cases[] = {
        {"transparent source", 0x0000, 0x1111, 128, 128, 128, 1, -1, 0x1111},
        {"raw keeps the texel", 0x0001, 0x0000, 0, 0, 0, 1, -1, 0x8001},
        {"raw clears bit 15 first", 0xFFFF, 0x0000, 0, 0, 0, 1, -1, 0xFFFF},
        {"modulated by half", 0x7FFF, 0x0000, 64, 64, 64, 0, -1, 0x8000 | 15 | 15 << 5 | 15 << 10},
        {"modulation saturates", 0x0010, 0x0000, 255, 128, 128, 0, -1, 0x801F},
        {"mode 0 averages", 0x001E, 0x000A, 0, 0, 0, 1, 0, 0x8014},
        {"mode 1 adds", 0x0014, 0x0014, 0, 0, 0, 1, 1, 0x801F},
        {"mode 2 subtracts", 0x0004, 0x000A, 0, 0, 0, 1, 2, 0x8006},
        {"mode 3 adds a quarter", 0x0010, 0x0002, 0, 0, 0, 1, 3, 0x8006},
        {"other modes copy", 0x0010, 0x0002, 0, 0, 0, 1, 7, 0x8010},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Surface column is x minus the framebuffer base plus the margin: 5 - 0 + 40 here, and 326
        // - 320 + 40 = 46 for the destination.
        px(src, 40 + 5, 7) = c.source;
        px(dst, 40 + 6, 8) = c.before;
        // The copy takes its blend mode as an argument, so the drawing state set here must read
        // the same afterwards.
        sw_set_semi_transparency(1, 2);
        sw_wide_feedback_rect(0, 5, 7, 320 + 6, 8, 1, 1, c.r, c.g, c.b, c.raw, c.semi_mode);
        EXPECT_EQ(px(dst, 40 + 6, 8), c.after);
        EXPECT_EQ(g_semi_trans_enabled, 1);
        EXPECT_EQ(g_semi_trans_mode, 2);
    }
}

TEST_F(SwWideFeedbackTest, SkipsWhatMayNotBeWritten) {
    for (int x = 0; x < 400; ++x) px(src, x, 20) = 0x0005;
    sw_set_draw_area(0, 21, 1023, 511);
    // Starting 40 to the left of each framebuffer with width 400 covers the whole surface row,
    // margins included.
    sw_wide_feedback_rect(0, -40, 20, 320 - 40, 20, 400, 1, 0, 0, 0, 1, -1);
    EXPECT_EQ(px(dst, 0, 20), 0);  // above the drawing area
    sw_set_draw_area(0, 0, 1023, 511);

    // Pads of 3 and 4 protect columns 0 to 2 and 396 to 399.
    sw_wide_set_view(1, 0, 3, 4);
    sw_wide_feedback_rect(0, -40, 20, 320 - 40, 20, 400, 1, 0, 0, 0, 1, -1);
    EXPECT_EQ(px(dst, 2, 20), 0);
    EXPECT_EQ(px(dst, 3, 20), 0x8005);
    EXPECT_EQ(px(dst, 395, 20), 0x8005);
    EXPECT_EQ(px(dst, 396, 20), 0);
    sw_wide_set_view(0, 0, 0, 0);

    px(dst, 50, 20) = 0x8001;
    px(dst, 51, 20) = 0x0001;
    // With the mask check on, column 50 is kept because its bit 15 is set, while column 51 is
    // overwritten.
    sw_set_mask_bits(0, 1);
    sw_wide_feedback_rect(0, 10, 20, 320 + 10, 20, 2, 1, 0, 0, 0, 1, -1);
    EXPECT_EQ(px(dst, 50, 20), 0x8001);
    EXPECT_EQ(px(dst, 51, 20), 0x8005);
    sw_set_mask_bits(0, 0);

    // No copy onto its own source, and none without a target.
    sw_wide_set_target(0);
    // A copy would have moved column 50 onto 51 and turned it into 0x8005.
    sw_wide_feedback_rect(0, 10, 20, 11, 20, 2, 1, 0, 0, 0, 1, -1);
    EXPECT_EQ(px(src, 51, 20), 0x0005);
    sw_wide_disable_target();
    sw_wide_feedback_rect(0, 10, 20, 320 + 10, 20, 2, 1, 0, 0, 0, 1, -1);
}

TEST_F(SwWideFeedbackTest, ScaledCopyMovesWholeBlocks) {
    // The scale change frees what src and dst point to, so this test fetches the target pointer
    // again.
    sw_renderer_set_scale(2);
    sw_wide_configure(400, 40);
    sw_wide_clear(0, 3, 1, 0x0007);
    sw_wide_set_target(320);
    sw_wide_feedback_rect(0, 0, 3, 320 + 1, 4, 1, 1, 0, 0, 0, 1, -1);
    u16 *d = g_wide_cur;
    // Native destination (321, 4) is surface column 1 + 40 = 41, so at scale 2 the pixel fills
    // columns 82 and 83 of rows 8 and 9.
    for (int y : {8, 9})
        for (int x : {82, 83}) EXPECT_EQ(px(d, x, y), 0x8007) << x << "," << y;
    EXPECT_EQ(px(d, 84, 8), 0);
    EXPECT_EQ(px(d, 82, 10), 0);
}

TEST_F(SwWideFeedbackTest, HugeCoordinatesFinishAndStayOnTheSurface) {
    sw_wide_clear(0, 0, 512, 0x0003);
    const int big = 1 << 30;
    struct Case {
        int sx, sy, dx, dy, w, h;
    };
    // In the first four cases no pixel has both its source and its destination on a surface, so
    // nothing is copied. Some sums, such as big + big, don't fit an int, and the work must be
    // limited to the surface for the test to finish.
    const Case cases[] = {
        {big, 0, 320, 0, big, 10},   {-big, -big, 320, 0, big, big}, {0, 0, 320 - big, -big, INT_MAX, INT_MAX},
        {0, 0, 320 + big, 0, 5, 5}, {-big, 0, 320 - big, 0, big + 400, 1},
    };
    for (const Case &c : cases) sw_wide_feedback_rect(0, c.sx, c.sy, c.dx, c.dy, c.w, c.h, 0, 0, 0, 1, -1);
    // The last case lines the two surfaces up exactly: one row copied whole.
    EXPECT_EQ(px(dst, 0, 0), 0x8003);
    EXPECT_EQ(px(dst, 399, 0), 0x8003);
}

TEST_F(SwWideTest, TileDrawsOntoTheCurrentTargetOnly) {
    for (int x = 0; x < 16; ++x)
        for (int y = 0; y < 16; ++y) sw_vram_write(x, y, 0x0011);
    sw_wide_configure(424, 52);
    sw_wide_emit_tile(0, 0, 0, 0, 0, 0, 0, 0x100, 0x808080, 0, 0, 1);  // no target: nothing
    ASSERT_EQ(sw_wide_set_target(320), 1);
    // X 320 - 52 is surface column 0. Only rows 230 to 239 of the 16-row tile appear, as the band
    // ends at 240. Mode 5 is stored as 1, its low two bits, and colour 0x80 as 16, its top five.
    sw_wide_emit_tile(0, 320 - 52, 230, 0, 0, 0, 0, 0x100, 0x808080, 1, 5, 1);
    EXPECT_EQ(g_semi_trans_enabled, 1);
    EXPECT_EQ(g_semi_trans_mode, 1);
    EXPECT_EQ(g_mod_r, 16);
    EXPECT_EQ(g_raw_texture, 1);
    EXPECT_EQ(px(g_wide_cur, 0, 230), 0x0011);
    EXPECT_EQ(px(g_wide_cur, 15, 239), 0x0011);
    EXPECT_EQ(px(g_wide_cur, 16, 230), 0);
    EXPECT_EQ(px(g_wide_cur, 0, 240), 0);  // below the band
    EXPECT_EQ(sw_vram_read(0, 230), 0);
}

// The GPU core reaches the surfaces: a fill at a displayed framebuffer's base
// in native-wide mode also clears that framebuffer's surface.
TEST_F(SwWideTest, GpuFillAtADisplayedBaseClearsItsSurface) {
    GpuServices s{};
    s.ws_mode = [] { return 2; };
    s.ws_nw_offset = [] { return s32(52); };
    s.ws_disp_w = [] { return s32(320); };
    s.ws_disp_x = [] { return s32(0); };
    gpu_set_services(&s);
    gpu_write_gp1(0x08000001);
    gpu_write_gp1(0x05000000);  // display start 0
    EXPECT_EQ(gr_wide_supported(), 1);
    gr_wide_configure(424, 52);
    // The fill is 320 by 10 at the origin, with red 0xF8 reduced to 0x1F. The surface is cleared
    // across its full width, 320 + 2 * 52 = 424, but only for rows 0 to 9.
    gp0({0x020000F8, 0x00000000, 0x000A0140});
    EXPECT_EQ(at(0, 0, 9), 0x001F);
    EXPECT_EQ(at(0, 423, 9), at(0, 0, 9));
    EXPECT_EQ(at(0, 0, 10), 0);
    // The services live on this test's stack, so they are detached before it returns.
    gpu_set_services(nullptr);
}

}  // namespace
