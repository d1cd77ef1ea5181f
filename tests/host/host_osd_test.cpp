#include "host_osd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "font8.h"
#include "x_osd_text.h"

namespace {

u32 g_now = 0xFFFE0000u;  // the first tests cross the wrap: expiries compare by signed difference
u32 fake_ticks() { return g_now; }

struct Image {
    const u32 *px = nullptr;
    int w = 0, h = 0;
    int shown = 0;
    u32 at(int x, int y) const { return px[y * w + x]; }
};

Image text_image() {
    Image i;
    i.shown = host_osd_image(&i.px, &i.w, &i.h);
    return i;
}

class HostOsd : public ::testing::Test {
protected:
    void SetUp() override {
        host_osd_set_tick_source(fake_ticks);
        host_osd_set_status(nullptr);
        host_osd_set_diagnostics(nullptr, nullptr);
        g_now += 100000;  // any message and bar of an earlier test expires
        host_osd_needs_present();
        host_osd_present_done();
    }
    void TearDown() override { host_osd_set_tick_source(nullptr); }
};

TEST_F(HostOsd, EmptyMessagesAreIgnored) {
    host_osd_push("", 500);
    host_osd_push(nullptr, 500);
    EXPECT_EQ(text_image().shown, 0);
    EXPECT_EQ(host_osd_needs_present(), 0);
}

TEST_F(HostOsd, MessageLastsTwoSecondsByDefaultAndThenClears) {
    host_osd_push("hi", 0);
    g_now += 1999;
    EXPECT_EQ(text_image().shown, 1);
    EXPECT_EQ(host_osd_needs_present(), 1);
    g_now += 1;
    EXPECT_EQ(host_osd_needs_present(), 1) << "one more present erases it";
    EXPECT_EQ(text_image().shown, 0);
    EXPECT_EQ(host_osd_present_done(), 0);
    EXPECT_EQ(host_osd_needs_present(), 0);
}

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
    host_osd_push((std::string(299, 'x') + "y").c_str(), 500);
    const Image i = text_image();
    ASSERT_EQ(i.w, 16 * 255 + 8);
    const u8 *ellipsis = font8_glyph(u8(font8_cell_of(0x2026)));
    for (int row = 0; row < 8; ++row)
        for (int bit = 0; bit < 8; ++bit)
            EXPECT_EQ(i.at(16 * 254 + 4 + 2 * bit, 4 + 2 * row), (ellipsis[row] >> bit & 1) ? OSD_TEXT : OSD_BACKGROUND);
}

// The text image as a presenter draws it: enlarged `scale` times at the
// margin 8 x scale, over a black output of the given size.
ShownText presented(int width, int height, int scale) {
    std::vector<uint32_t> rgb(std::size_t(width) * std::size_t(height), 0);
    const Image i = text_image();
    for (int y = 0; y < i.h * scale; ++y)
        for (int x = 0; x < i.w * scale; ++x) {
            const int wx = 8 * scale + x, wy = 8 * scale + y;
            if (wx < width && wy < height) rgb[std::size_t(wy) * std::size_t(width) + std::size_t(wx)] = i.at(x / scale, y / scale) & 0xFFFFFF;
        }
    return i.shown ? x_shown_text(width, height, rgb) : ShownText{};
}

const std::string REWIND_OFF = "Rewind is off \xE2\x80\x94 turn on the Rewind mod or PSX_REWIND=1";

// Laid out for an output, the text wraps at spaces, then halves its glyphs
// rather than break a word, and breaks only a word longer than any line.
TEST_F(HostOsd, TextIsLaidOutForTheOutputItIsDrawnIn) {
    const std::string dash = font8_cells("\xE2\x80\x94");
    const struct Case {
        const char *what;
        std::string text;
        int width, height, scale;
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
    };
    for (const Case &c : cases) {
        SetUp();
        host_osd_push(c.text.c_str(), 500);
        host_osd_fit(c.width, c.height, c.scale);
        const ShownText shown = presented(c.width, c.height, c.scale);
        EXPECT_TRUE(shown.inside) << c.what << ": " << shown.why;
        EXPECT_EQ(shown.pixel, c.pixel) << c.what;
        EXPECT_EQ(shown.lines, c.lines) << c.what;
    }
    host_osd_fit(0, 0, 1);
}

// Every output size down to a few cells: the box inside it with the text
// whole, or, where its lines cannot hold it, the shown part ending in "…";
// an output without room for one cell shows nothing.
TEST_F(HostOsd, EveryOutputSizeShowsTheTextInsideOrCutWithAMark) {
    const std::string ellipsis(1, char(font8_cell_of(0x2026)));
    const auto squeezed = [](std::string text) {
        text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
        return text;
    };
    const std::string whole = squeezed(font8_cells(REWIND_OFF)) + squeezed("Disc 2 inserted; the choice is not saved");
    int cut = 0, none = 0;
    for (int height : {20, 28, 40, 64, 120, 240, 479, 480, 1080})
        for (int width = 20; width <= 1400; width += 13) {
            SetUp();
            host_osd_push(REWIND_OFF.c_str(), 500);
            host_osd_set_diagnostics("Disc 2 inserted; the choice is not saved", "");
            const int scale = host_osd_sdl_scale(height);
            host_osd_fit(width, height, scale);
            const ShownText shown = presented(width, height, scale);
            const std::string where = std::to_string(width) + "x" + std::to_string(height);
            if (!shown.box) {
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
            ASSERT_GE(text.size(), ellipsis.size()) << where;
            EXPECT_EQ(text.substr(text.size() - ellipsis.size()), ellipsis) << where << " cut without a mark: " << text;
            EXPECT_EQ(whole.rfind(text.substr(0, text.size() - ellipsis.size()), 0), 0u) << where << ": " << text;
        }
    EXPECT_GT(cut, 0) << "some sizes are too small for the whole text";
    EXPECT_GT(none, 0);
    host_osd_fit(0, 0, 1);
}

TEST_F(HostOsd, StatusReturnsAfterMessageExpires) {
    EXPECT_EQ(host_osd_set_status("status"), 6);
    host_osd_push("a message", 300);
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
    EXPECT_EQ(host_osd_set_diagnostics(nullptr, nullptr), 0);
}

// Every font pixel is a 2x2 block, cell (c, l) starting at (16c + 4, 16l + 4).
TEST_F(HostOsd, GlyphsAreDoubledIntoTheirCells) {
    host_osd_push("?A\x7F\xC3", 500);
    const Image i = text_image();
    ASSERT_EQ(i.shown, 1);
    ASSERT_EQ(i.w, 16 * 4 + 8);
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
            EXPECT_EQ(bar.at(4, 235), OSD_BAR_FILL) << c.percent;
        }
        EXPECT_EQ(bar.at(0, 0), OSD_BAR_FRAME);
        EXPECT_EQ(bar.at(31, 239), OSD_BAR_FRAME);
    }
    g_now += 500;
    const u32 *px;
    int w, h;
    EXPECT_EQ(host_osd_volume_image(&px, &w, &h), 0);
    EXPECT_EQ(px, nullptr);
    EXPECT_EQ(host_osd_needs_present(), 1);
}

TEST_F(HostOsd, VolumeIsClampedAndShown) {
    host_volume_set(90);
    EXPECT_EQ(host_volume_adjust(30), 100);
    Image bar;
    ASSERT_EQ(host_osd_volume_image(&bar.px, &bar.w, &bar.h), 1);
    EXPECT_EQ(bar.at(16, 4), OSD_BAR_FILL);
    host_volume_set(-5);
    EXPECT_EQ(host_volume_get(), 0);
    host_volume_set(100);
}

TEST_F(HostOsd, SdlScaleFollowsOutputHeight) {
    const struct {
        int height, scale;
    } cases[] = {{400, 1}, {479, 1}, {480, 1}, {720, 1}, {1080, 2}, {2160, 4}, {4320, 8}, {9000, 8}};
    for (const auto &c : cases) EXPECT_EQ(host_osd_sdl_scale(c.height), c.scale) << c.height;
}

}  // namespace
