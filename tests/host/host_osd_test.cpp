/*
 * Drives the on-screen text, the volume bar and the placement rule through their public calls and
 * checks the resulting pixels, sizes and rectangles. Time comes from a counter that the tests move
 * by hand, so an expiry is hit to the exact tick with no waiting. Messages, status, diagnostics,
 * bar and output size outlive a single test; the fixture's set-up clears the first three and lets
 * the bar run out, and loops call it again between cases. A test that sets an output size puts it
 * back to 0 by 0 at its end. Layout tests go one step further: they paint the text image on a
 * black output and read the lines back from the pixels.
 */
#include "host_osd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "font8.h"
#include "x_osd_text.h"

namespace {

// Starts 131072 ticks before the 32-bit wrap. Each set-up adds 100000, so the second one in a
// process carries the counter past zero.
u32 g_now = 0xFFFE0000u;  // the first tests cross the wrap: expiries compare by signed difference
u32 fake_ticks() { return g_now; }

// A borrowed view of an image the display code hands out: px is neither copied nor freed here.
// Rows follow each other without padding, and at() checks no bounds, so coordinates must lie
// within w and h.
struct Image {
    const u32 *px = nullptr;
    int w = 0, h = 0;
    int shown = 0;
    u32 at(int x, int y) const { return px[y * w + x]; }
};

// Keeps the call's return value in shown, so a test can tell "nothing to draw" from an image and
// must look at it before reading pixels.
Image text_image() {
    Image i;
    i.shown = host_osd_image(&i.px, &i.w, &i.h);
    return i;
}

class HostOsd : public ::testing::Test {
protected:
    // Loops over cases also call this by hand, so it must undo whatever a case left on screen. It
    // leaves the output size and the volume alone; tests that change those restore them.
    void SetUp() override {
        host_osd_set_tick_source(fake_ticks);
        host_osd_set_status(nullptr);
        host_osd_set_diagnostics(nullptr, nullptr);
        g_now += 100000;  // any message and bar of an earlier test expires
        // Taking things off the screen itself asks for one more present. Asking and then reporting
        // it done, after the clock has moved, uses that up, so a test starts with nothing pending.
        host_osd_needs_present();
        host_osd_present_done();
    }
    void TearDown() override { host_osd_set_tick_source(nullptr); }
};

// An empty and a null text must neither show an image nor ask for a present.
TEST_F(HostOsd, EmptyMessagesAreIgnored) {
    host_osd_push("", 500);
    host_osd_push(nullptr, 500);
    EXPECT_EQ(text_image().shown, 0);
    EXPECT_EQ(host_osd_needs_present(), 0);
}

TEST_F(HostOsd, MessageLastsTwoSecondsByDefaultAndThenClears) {
    // A duration of 0 selects the default of 2000 ticks: the text is still up at 1999 and gone at
    // exactly 2000.
    host_osd_push("hi", 0);
    g_now += 1999;
    EXPECT_EQ(text_image().shown, 1);
    EXPECT_EQ(host_osd_needs_present(), 1);
    g_now += 1;
    // The expiry has to be noticed by this call, because the old text stays on the output until
    // something is drawn over it. The request ends once the present is reported done.
    EXPECT_EQ(host_osd_needs_present(), 1) << "one more present erases it";
    EXPECT_EQ(text_image().shown, 0);
    EXPECT_EQ(host_osd_present_done(), 0);
    EXPECT_EQ(host_osd_needs_present(), 0);
}

// A line is 16 pixels per character plus a border of 4 on both sides, and each line adds 16 to the
// height. Two characters give 2 * 16 + 8 = 40 by 24; three lines, the longest of three characters,
// give 56 by 56. An empty diagnostics line takes no row.
TEST_F(HostOsd, ImageSizes) {
    struct Case {
        const char *what;
        void (*show)();
        int w, h;
    } cases[] = {
        {"two characters", [] { host_osd_push("ab", 500); }, 40, 24},
        {"100 characters kept whole", [] { host_osd_push(std::string(100, 'x').c_str(), 500); }, 1608, 24},
        {"300 characters cut to 255", [] { host_osd_push(std::string(300, 'x').c_str(), 500); }, 4088, 24},
        {"63-character status", [] { host_osd_set_status(std::string(63, 's').c_str()); }, 1016, 24},
        {"message and both diagnostics",
         [] {
             host_osd_push("m", 500);
             host_osd_set_diagnostics("one", "two");
         },
         56, 56},
        {"second diagnostics line only", [] { host_osd_set_diagnostics("", "abc"); }, 56, 24},
    };
    for (const Case &c : cases) {
        // Clears the message, status or diagnostics of the case before, which would otherwise add
        // lines or width to this one.
        SetUp();
        c.show();
        const Image i = text_image();
        EXPECT_EQ(i.shown, 1) << c.what;
        EXPECT_EQ(i.w, c.w) << c.what;
        EXPECT_EQ(i.h, c.h) << c.what;
    }
}

// A text past the bound ends in the ellipsis, never cut silently.
TEST_F(HostOsd, ATextPastTheBoundEndsInTheEllipsis) {
    // The last of the 300 characters differs from the rest, and the bound is 255 cells, so the
    // final cell, index 254, must hold the ellipsis and not an x.
    host_osd_push((std::string(299, 'x') + "y").c_str(), 500);
    const Image i = text_image();
    ASSERT_EQ(i.w, 16 * 255 + 8);
    const u8 *ellipsis = font8_glyph(u8(font8_cell_of(0x2026)));
    // Bit 0 of a glyph row is its leftmost pixel. Stepping by two samples one pixel of each
    // doubled block.
    for (int row = 0; row < 8; ++row)
        for (int bit = 0; bit < 8; ++bit)
            EXPECT_EQ(i.at(16 * 254 + 4 + 2 * bit, 4 + 2 * row), (ellipsis[row] >> bit & 1) ? OSD_TEXT : OSD_BACKGROUND);
}

// The text image as a presenter draws it: enlarged `scale` times at the
// margin 8 x scale, over a black output of the given size.
ShownText presented(int width, int height, int scale) {
    // One value per output pixel, row after row, in the form x_shown_text() reads. Zero is black,
    // which sets the box apart from its surroundings.
    std::vector<uint32_t> rgb(std::size_t(width) * std::size_t(height), 0);
    const Image i = text_image();
    for (int y = 0; y < i.h * scale; ++y)
        for (int x = 0; x < i.w * scale; ++x) {
            // The offset scales together with the image, so at scale 2 the box starts at 16, 16.
            const int wx = 8 * scale + x, wy = 8 * scale + y;
            // What would fall outside the output is dropped, as on a real screen, so a box that is
            // too large shows up as cut. The mask removes the top byte and leaves 24 bits of
            // colour.
            if (wx < width && wy < height) rgb[std::size_t(wy) * std::size_t(width) + std::size_t(wx)] = i.at(x / scale, y / scale) & 0xFFFFFF;
        }
    return i.shown ? x_shown_text(width, height, rgb) : ShownText{};
}

// The escaped bytes are a dash in UTF-8: three bytes in the string but one cell on screen.
// Expected lines therefore go through font8_cells() before they are compared.
const std::string REWIND_OFF = "Rewind is off \xE2\x80\x94 turn on the Rewind mod or PSX_REWIND=1";

// Laid out for an output, the text wraps at spaces, then halves its glyphs
// rather than break a word, and breaks only a word longer than any line.
TEST_F(HostOsd, TextIsLaidOutForTheOutputItIsDrawnIn) {
    const std::string dash = font8_cells("\xE2\x80\x94");
    // At scale 1 a line has (width - 16 - 8) / 16 cells: 38 at 640, which "Rewind is off", the
    // dash and "turn on the Rewind mod" fill exactly, and 18 at 320. At 160 there are 8, too few
    // for "Scanlines", so the glyphs halve and 17 fit. The 24-character word fits neither way, so
    // it keeps the usual glyphs and breaks every 8 characters.
    const struct Case {
        const char *what;
        std::string text;
        int width, height, scale;
        // Twice the scale for the usual glyphs, and the scale itself once they are halved.
        int pixel;  // output pixels per font pixel
        std::vector<std::string> lines;
    } cases[] = {
        {"the default window", REWIND_OFF, 640, 480, 1, 2,
         {"Rewind is off " + dash + " turn on the Rewind mod", "or PSX_REWIND=1"}},
        {"half of it", REWIND_OFF, 320, 240, 1, 2,
         {"Rewind is off " + dash, "turn on the Rewind", "mod or", "PSX_REWIND=1"}},
        {"a word the usual glyphs would break", "Scanlines on", 160, 120, 1, 1, {"Scanlines on"}},
        {"a word longer than any line", "PSX_REWIND=1PSX_REWIND=1", 160, 120, 1, 2, {"PSX_REWI", "ND=1PSX_", "REWIND=1"}},
        {"twice enlarged on 1080 lines", REWIND_OFF, 1920, 1080, 2, 4, {font8_cells(REWIND_OFF)}},
        {"an explicit line break stays", "one\ntwo", 640, 480, 1, 2, {"one", "two"}},
        {"a wide low window", REWIND_OFF, 1280, 300, 1, 2, {font8_cells(REWIND_OFF)}},
        {"a wide strip of a window", REWIND_OFF, 640, 160, 1, 2,
         {"Rewind is off " + dash + " turn on the Rewind mod", "or PSX_REWIND=1"}},
        {"the smallest window", REWIND_OFF, 320, 160, 1, 2,
         {"Rewind is off " + dash, "turn on the Rewind", "mod or", "PSX_REWIND=1"}},
        {"a tall window keeps the width's scale", REWIND_OFF, 640, 1080, 1, 2,
         {"Rewind is off " + dash + " turn on the Rewind mod", "or PSX_REWIND=1"}},
        {"fullscreen on a 4:3 screen of 960 lines", REWIND_OFF, 1280, 960, 2, 4,
         {"Rewind is off " + dash + " turn on the Rewind mod", "or PSX_REWIND=1"}},
    };
    for (const Case &c : cases) {
        SetUp();
        // The message is pushed before the output size is set here, while the overlap test does it
        // the other way round. Layout has to come out right in both orders.
        host_osd_push(c.text.c_str(), 500);
        ASSERT_EQ(host_osd_scale(c.width, c.height), c.scale) << c.what;
        host_osd_fit(c.width, c.height);
        const ShownText shown = presented(c.width, c.height, c.scale);
        EXPECT_TRUE(shown.inside) << c.what << ": " << shown.why;
        EXPECT_EQ(shown.pixel, c.pixel) << c.what;
        EXPECT_EQ(shown.lines, c.lines) << c.what;
    }
    // The set-up does not reset the output size, and a size left here would wrap the long lines
    // that other tests measure unwrapped.
    host_osd_fit(0, 0);
}

// Every output size down to a few cells: the box inside it with the text
// whole, or, where its lines cannot hold it, the shown part ending in "…";
// an output without room for one cell shows nothing.
TEST_F(HostOsd, EveryOutputSizeShowsTheTextInsideOrCutWithAMark) {
    const std::string ellipsis(1, char(font8_cell_of(0x2026)));
    // Wrapping drops the space at a line's end, so joined lines are compared with all spaces
    // removed on both sides.
    const auto squeezed = [](std::string text) {
        text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
        return text;
    };
    // The message comes first and the diagnostics line below it, the order in which the lines are
    // read back.
    const std::string whole = squeezed(font8_cells(REWIND_OFF)) + squeezed("Disc 2 inserted; the choice is not saved");
    // Counts of the two exceptional outcomes, checked after the loop so that neither branch can go
    // unvisited unnoticed.
    int cut = 0, none = 0;
    for (int height : {20, 28, 40, 64, 120, 240, 479, 480, 1080})
        for (int width = 20; width <= 1400; width += 13) {
            SetUp();
            host_osd_push(REWIND_OFF.c_str(), 500);
            host_osd_set_diagnostics("Disc 2 inserted; the choice is not saved", "");
            const int scale = host_osd_scale(width, height);
            host_osd_fit(width, height);
            const ShownText shown = presented(width, height, scale);
            const std::string where = std::to_string(width) + "x" + std::to_string(height);
            if (!shown.box) {
                // Showing nothing is accepted when either side, divided by the scale, is under 28.
                // At 20 by 20 an empty output passes; at 1400 by 28 it fails.
                EXPECT_TRUE(width / scale < 16 + 12 || height / scale < 16 + 12) << where << " shows nothing";
                ++none;
                continue;
            }
            ASSERT_TRUE(shown.inside) << where;
            ASSERT_GT(shown.pixel, 0) << where << ": " << shown.why;
            std::string text;
            for (const std::string &line : shown.lines) text += line;
            text = squeezed(text);
            if (text == whole) continue;
            ++cut;
            // Guards the subtractions below, which are unsigned and would wrap for an empty text.
            ASSERT_GE(text.size(), ellipsis.size()) << where;
            EXPECT_EQ(text.substr(text.size() - ellipsis.size()), ellipsis) << where << " cut without a mark: " << text;
            // rfind() with position 0 matches at the start only, so what stands before the mark
            // must be an unbroken beginning of the whole text, with nothing skipped in the middle.
            EXPECT_EQ(whole.rfind(text.substr(0, text.size() - ellipsis.size()), 0), 0u) << where << ": " << text;
        }
    EXPECT_GT(cut, 0) << "some sizes are too small for the whole text";
    EXPECT_GT(none, 0);
    host_osd_fit(0, 0);
}

TEST_F(HostOsd, StatusReturnsAfterMessageExpires) {
    // The result is 6 for this six-character line, 1 when an empty text then clears it, and 0 when
    // it is already clear.
    EXPECT_EQ(host_osd_set_status("status"), 6);
    host_osd_push("a message", 300);
    // While the message runs it takes the status line's place: 9 characters give 152 pixels, and
    // after 300 ticks the 6 of the status give 104.
    EXPECT_EQ(text_image().w, 16 * 9 + 8);
    g_now += 300;
    EXPECT_EQ(text_image().w, 16 * 6 + 8);
    EXPECT_EQ(host_osd_set_status(""), 1);
    EXPECT_EQ(host_osd_set_status(nullptr), 0);
    EXPECT_EQ(text_image().shown, 0);
    EXPECT_EQ(host_osd_needs_present(), 1) << "the cleared line must be erased";
}

TEST_F(HostOsd, DiagnosticsUnchangedReturnZero) {
    EXPECT_NE(host_osd_set_diagnostics("a", "b"), 0);
    EXPECT_EQ(host_osd_set_diagnostics("a", "b"), 0);
    // Removing both lines with nulls gives 0 too, although they were set just before.
    EXPECT_EQ(host_osd_set_diagnostics(nullptr, nullptr), 0);
}

// Every font pixel is a 2x2 block, cell (c, l) starting at (16c + 4, 16l + 4).
TEST_F(HostOsd, GlyphsAreDoubledIntoTheirCells) {
    // The last two bytes have no glyph of their own: 0x7F is a control character, and 0xC3 begins
    // a UTF-8 sequence that never continues. Both must appear as a question mark and still take
    // one cell each.
    host_osd_push("?A\x7F\xC3", 500);
    const Image i = text_image();
    ASSERT_EQ(i.shown, 1);
    ASSERT_EQ(i.w, 16 * 4 + 8);
    // Compares all 256 pixels of a cell with the font table. Halving x and y maps both pixels of a
    // pair to the same font pixel.
    const auto expect_glyph = [&](int column, char glyph_char) {
        const u8 *glyph = FONT8[glyph_char - FONT8_FIRST];
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const bool on = glyph[y / 2] >> (x / 2) & 1;
                ASSERT_EQ(i.at(16 * column + 4 + x, 4 + y), on ? OSD_TEXT : OSD_BACKGROUND)
                    << "column " << column << " at " << x << "," << y;
            }
    };
    expect_glyph(0, '?');
    expect_glyph(1, 'A');
    expect_glyph(2, '?');
    expect_glyph(3, '?');
    EXPECT_EQ(i.at(0, 0), OSD_BACKGROUND);
    EXPECT_EQ(i.at(i.w - 1, i.h - 1), OSD_BACKGROUND);
}

// The frame is 4 pixels thick, which leaves 240 - 8 = 232 rows to fill. One percent is 2.32 rows
// and rounds down to 2; percentages outside 0 to 100 are clamped.
TEST_F(HostOsd, VolumeBarFillsFromTheBottom) {
    const struct {
        int percent, rows;
    } cases[] = {{0, 0}, {1, 2}, {50, 116}, {100, 232}, {150, 232}, {-3, 0}};
    for (const auto &c : cases) {
        host_osd_show_volume(c.percent, 500);
        Image bar;
        ASSERT_EQ(host_osd_volume_image(&bar.px, &bar.w, &bar.h), 1);
        ASSERT_EQ(bar.w, 32);
        ASSERT_EQ(bar.h, 240);
        int filled = 0;
        for (int y = 4; y < 236; ++y) filled += bar.at(16, y) == OSD_BAR_FILL;
        EXPECT_EQ(filled, c.rows) << c.percent;
        if (c.rows) {
            // Row 235 is the lowest inside the frame and column 4 the leftmost, so a bar that
            // filled from the top would fail here.
            EXPECT_EQ(bar.at(4, 235), OSD_BAR_FILL) << c.percent;
        }
        EXPECT_EQ(bar.at(0, 0), OSD_BAR_FRAME);
        EXPECT_EQ(bar.at(31, 239), OSD_BAR_FRAME);
    }
    g_now += 500;
    // Left unset on purpose of the check below: the call has to write a null itself once the bar
    // has expired.
    const u32 *px;
    int w, h;
    EXPECT_EQ(host_osd_volume_image(&px, &w, &h), 0);
    EXPECT_EQ(px, nullptr);
    EXPECT_EQ(host_osd_needs_present(), 1);
}

TEST_F(HostOsd, VolumeIsClampedAndShown) {
    host_volume_set(90);
    // 90 + 30 is clamped to 100, and the clamped value is what comes back. A filled pixel in the
    // highest inner row then shows that the bar is full.
    EXPECT_EQ(host_volume_adjust(30), 100);
    Image bar;
    ASSERT_EQ(host_osd_volume_image(&bar.px, &bar.w, &bar.h), 1);
    EXPECT_EQ(bar.at(16, 4), OSD_BAR_FILL);
    host_volume_set(-5);
    EXPECT_EQ(host_volume_get(), 0);
    // The volume outlives the test and the set-up does not touch it.
    host_volume_set(100);
}

// The scale follows the output's height over 480, and its width over 640
// where that is smaller (a tall window), from 1 to 8.
TEST_F(HostOsd, ScaleFollowsTheOutputsHeightAndWidth) {
    // Both divisions are whole-number ones and the smaller result counts. 1920 by 4319 gives
    // min(3, 8) = 3, 7680 by 4320 gives min(12, 9) held to 8, and 639 by 960 gives 0 raised to 1.
    const struct {
        int width, height, scale;
    } cases[] = {{640, 400, 1},   {640, 479, 1},   {640, 480, 1},   {1280, 720, 1},   {1920, 1080, 2},
                 {3840, 2160, 4}, {7680, 4320, 8}, {9000, 9000, 8}, {640, 1080, 1},   {1280, 2160, 2},
                 {1920, 4319, 3}, {320, 160, 1},   {1280, 300, 1},  {0, 480, 1},      {639, 960, 1}};
    for (const auto &c : cases) EXPECT_EQ(host_osd_scale(c.width, c.height), c.scale) << c.width << "x" << c.height;
}

// Equality and the stream operator below let the test macros compare whole rectangles and print
// both when they differ.
struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Rect &o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};
std::ostream &operator<<(std::ostream &out, const Rect &r) {
    return out << "{" << r.x << "," << r.y << "," << r.w << "," << r.h << "}";
}
// The default slide of 1 means fully risen; the browser cases are the ones where its value changes
// the result.
Rect place(int which, int iw, int ih, int width, int height, float slide = 1.0f) {
    Rect r;
    host_osd_place(which, iw, ih, width, height, slide, &r.x, &r.y, &r.w, &r.h);
    return r;
}

// The one placement every presenter draws by: the text at the margin, the
// bar at the right edge centred (at the margin when too wide), the rewind
// browser along the bottom never shorter than its picture and risen by the
// slide, the menu over everything.
TEST_F(HostOsd, EveryImageIsPlacedByOneRuleForTheOutput) {
    // At 1080 lines the browser is 176 * 1080 / 480 = 396 high, and half a slide puts its top at
    // 1080 - 198. At 300 lines the same sum gives 110, so the picture's own 176 is kept. The bar
    // at scale 2 is 80 by 400, with its top at (1080 - 400) / 2 = 340.
    const struct Case {
        const char *what;
        int which, iw, ih, width, height;
        float slide;
        Rect want;
    } cases[] = {
        {"text, 400 lines", HOST_OSD_TEXT, 100, 20, 1920, 400, 1, {8, 8, 100, 20}},
        {"text, 479 lines", HOST_OSD_TEXT, 100, 20, 1920, 479, 1, {8, 8, 100, 20}},
        {"text, 1080 lines", HOST_OSD_TEXT, 100, 20, 1920, 1080, 1, {16, 16, 200, 40}},
        {"text, 4319 lines wide enough", HOST_OSD_TEXT, 100, 20, 7680, 4319, 1, {64, 64, 800, 160}},
        {"text, 5000 lines wide enough", HOST_OSD_TEXT, 100, 20, 7680, 5000, 1, {64, 64, 800, 160}},
        {"text, 4319 lines, 1920 wide", HOST_OSD_TEXT, 100, 20, 1920, 4319, 1, {24, 24, 300, 60}},
        {"bar, 1080 lines", HOST_OSD_VOLUME, 40, 200, 1920, 1080, 1, {1920 - 80 - 16, 340, 80, 400}},
        {"bar too wide", HOST_OSD_VOLUME, 1000, 200, 1920, 1080, 1, {16, 340, 2000, 400}},
        {"bar, the smallest window", HOST_OSD_VOLUME, 32, 144, 320, 160, 1, {280, 8, 32, 144}},
        {"bar, a wide strip", HOST_OSD_VOLUME, 32, 144, 640, 160, 1, {600, 8, 32, 144}},
        {"menu", HOST_OSD_MENU, 320, 240, 1920, 1080, 0, {0, 0, 1920, 1080}},
        {"menu drawn for its window", HOST_OSD_MENU, 320, 160, 320, 160, 0, {0, 0, 320, 160}},
        {"browser, 1080 lines", HOST_OSD_REWIND, 320, 176, 1920, 1080, 1, {0, 1080 - 396, 1920, 396}},
        {"browser half risen", HOST_OSD_REWIND, 320, 176, 1920, 1080, 0.5f, {0, 1080 - 198, 1920, 396}},
        {"browser, a short picture", HOST_OSD_REWIND, 320, 8, 640, 400, 1, {0, 392, 640, 8}},
        {"browser, 300 lines keeps its rows", HOST_OSD_REWIND, 640, 176, 1280, 300, 1, {0, 124, 1280, 176}},
        {"browser drawn for its window", HOST_OSD_REWIND, 640, 160, 640, 160, 1, {0, 0, 640, 160}},
        {"browser hidden", HOST_OSD_REWIND, 640, 176, 640, 480, 0, {0, 480, 640, 176}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(place(c.which, c.iw, c.ih, c.width, c.height, c.slide), c.want) << c.what;
}

// The bar is as tall as the output leaves it inside the margins (240 at
// most) and fills its inside from the bottom in proportion.
TEST_F(HostOsd, TheVolumeBarIsAsTallAsTheOutputLeavesIt) {
    // The height is the output's divided by the scale, less two margins of 8: 160 lines leave 144,
    // of which 136 are inside the frame, and 50 percent fills 68. From 256 lines upwards the limit
    // of 240 holds.
    const struct {
        int width, height, bar_h, percent, rows;
    } cases[] = {{640, 480, 240, 50, 116}, {1920, 1080, 240, 100, 232}, {640, 160, 144, 100, 136},
                 {320, 160, 144, 50, 68},  {1280, 300, 240, 1, 2},      {640, 200, 184, 0, 0}};
    for (const auto &c : cases) {
        SetUp();
        host_osd_fit(c.width, c.height);
        host_osd_show_volume(c.percent, 500);
        Image bar;
        ASSERT_EQ(host_osd_volume_image(&bar.px, &bar.w, &bar.h), 1);
        EXPECT_EQ(bar.w, 32);
        EXPECT_EQ(bar.h, c.bar_h) << c.width << "x" << c.height;
        int filled = 0;
        for (int y = 4; y < bar.h - 4; ++y) filled += bar.at(16, y) == OSD_BAR_FILL;
        EXPECT_EQ(filled, c.rows) << c.width << "x" << c.height;
        EXPECT_EQ(bar.at(0, bar.h - 1), OSD_BAR_FRAME);
        // Size and position are worked out by separate calls, so the drawn height is put through
        // the placement to show that the two agree.
        const Rect at = place(HOST_OSD_VOLUME, bar.w, bar.h, c.width, c.height);
        EXPECT_GE(at.y, 0);
        EXPECT_LE(at.y + at.h, c.height) << "the bar ends inside the output";
        EXPECT_LE(at.x + at.w, c.width);
    }
    host_osd_fit(0, 0);
}

// Text and bar drawn as a presenter draws them on a black output: where the
// bar is up, the text wraps clear of it and still reads whole.
TEST_F(HostOsd, ANoticeAndTheVolumeBarNeverOverlap) {
    const std::string long_text = "Disc 2 inserted; the choice is not saved: settings.toml is read-only (mode 0444)";
    for (const std::string &text : {REWIND_OFF, long_text})
        for (const auto &[width, height] :
             {std::pair{640, 480}, {1280, 300}, {640, 160}, {320, 160}, {1920, 1080}, {400, 200}}) {
            const std::string where = std::to_string(width) + "x" + std::to_string(height) + " " + text;
            SetUp();
            host_osd_fit(width, height);
            host_osd_push(text.c_str(), 500);
            // Both stay up for 500 ticks and the clock stands still within a case, so the text has
            // to be laid out with the bar present.
            host_osd_show_volume(80, 500);
            const Image i = text_image();
            Image bar;
            ASSERT_EQ(i.shown, 1) << where;
            ASSERT_EQ(host_osd_volume_image(&bar.px, &bar.w, &bar.h), 1) << where;
            const Rect t = place(HOST_OSD_TEXT, i.w, i.h, width, height), b = place(HOST_OSD_VOLUME, bar.w, bar.h, width, height);
            // Two boxes are apart when one ends at or before the other's start on either axis;
            // touching edges count as apart. At 320 by 160 the bar starts at x = 280, so text
            // beginning at 8 may be at most 272 wide beside it.
            const bool apart = t.x + t.w <= b.x || b.x + b.w <= t.x || t.y + t.h <= b.y || b.y + b.h <= t.y;
            EXPECT_TRUE(apart) << where << ": text " << t << ", bar " << b;
            EXPECT_TRUE(b.x >= 0 && b.y >= 0 && b.x + b.w <= width && b.y + b.h <= height) << where << ": bar " << b;
            const int scale = host_osd_scale(width, height);
            const ShownText shown = presented(width, height, scale);
            EXPECT_TRUE(shown.inside) << where << ": " << shown.why;
            // Comparing words and not lines leaves the wrapping free, yet a lost, cut or split
            // word still fails.
            EXPECT_EQ(x_shown_words(shown.lines), x_shown_words({font8_cells(text)})) << where;
        }
    host_osd_fit(0, 0);
}

}  // namespace
