// The runtime menu drawn into ARGB8888 images: layout by scale, blending,
// palettes, the font, scrolling, status and toast, and three golden pictures.
// Run with VX_GOLDEN_UPDATE=1 to rewrite the PNGs after a deliberate change.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <gtest/gtest.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "lodren_runtime_ui.h"
#include "runtime_ui_test_util.h"
#include "runtime_ui_text_find.h"

// Its own namespace: the program's sources also compile as one unit.
namespace lodren_runtime_ui_render_test {

namespace {

using runtime_ui_test::Host;
using runtime_ui_test::item;

// Colours as they stand in the finished image, opaque, for the "psx" theme that Fixture uses
// unless told otherwise.
constexpr uint32_t PS_ACCENT = 0xFF2D7CFF, PS_TEXT = 0xFF7D89A2, PS_BRIGHT = 0xFFE8EBF5, PS_RULE = 0xFF283147,
                   PS_HIGHLIGHT = 0xFF202C45;

// Lets the unique_ptr below own a menu, so an early return from a failed ASSERT still destroys it.
struct Destroy {
    void operator()(LodrenRuntimeUi *ui) const { lodren_runtime_ui_destroy(ui); }
};
using Menu = std::unique_ptr<LodrenRuntimeUi, Destroy>;

// A tightly packed picture: each row is exactly width pixels, so the pitch passed to the renderer
// is width * 4 bytes.
struct Image {
    int width, height;
    std::vector<uint32_t> pixels;
    // The mid-grey default makes the backdrop visible: it darkens 0x80 to 0x3E, where a black
    // picture would show no change.
    Image(int w, int h, uint32_t fill = 0xFF808080) : width(w), height(h), pixels(size_t(w) * h, fill) {}
    // Does no range check, so callers must keep x and y inside the picture.
    uint32_t at(int x, int y) const { return pixels[size_t(y) * width + x]; }
    // Draws over what is already there, so a second call on the same image darkens it again. Each
    // call also uses up one of the renders a status lasts for.
    void render(LodrenRuntimeUi *ui) { lodren_runtime_ui_render_argb8888(ui, pixels.data(), width, height, width * 4); }
    // Whether any pixel of rows [y0, y1) and columns [x0, x1) has the colour.
    bool has(int x0, int y0, int x1, int y1, uint32_t colour) const {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if (at(x, y) == colour) return true;
        return false;
    }
};

// Fifteen sections "S0".."S14", or the given items.
struct Fixture {
    Host host;
    std::vector<std::string> names;
    std::vector<LodrenRuntimeUiItem> items;
    // Declared last so that it is destroyed first, while the host, names and items it was built
    // from still exist.
    Menu ui;

    explicit Fixture(std::vector<LodrenRuntimeUiItem> table = {}, const char *title = "MENU",
                     const char *subtitle = nullptr, const char *theme = "psx") {
        if (table.empty()) {
            // All names are made before any c_str() is taken. Growing the vector moves its
            // strings, and short ones hold their text inside the object, so earlier pointers would
            // dangle.
            for (int i = 0; i < 15; ++i) names.push_back("S" + std::to_string(i));
            for (const auto &n : names) table.push_back(item(n.c_str(), n.c_str()));
        }
        // The table moves into the member before its address goes into the description, since the
        // parameter is gone once the constructor ends.
        items = std::move(table);
        LodrenRuntimeUiDesc d = host.desc(items.data(), items.size());
        d.title = title;
        d.subtitle = subtitle;
        d.theme = theme;
        ui.reset(lodren_runtime_ui_create(&d));
        // An open menu is the usual case. Tests that want only a toast close it again.
        lodren_runtime_ui_open(ui.get());
    }
};

// At this size the scale is 2, so each font cell is 2 x 2 pixels. The panel is 488 wide and
// centred: (640 - 488) / 2 = 76, and its last column is 76 + 488 - 1 = 563. It leaves 12 pixels
// above and below, which gives the height 480 - 24 = 456.
TEST(RuntimeUiRender, LayoutAt640x480) {
    Fixture f;
    Image img(640, 480);
    img.render(f.ui.get());
    EXPECT_EQ(img.at(75, 12), 0xFF3E3E3Eu) << "outside the panel: the backdrop only";
    EXPECT_EQ(img.at(76, 12), PS_ACCENT) << "panel outline at (76, 12)";
    EXPECT_EQ(img.at(77, 13), PS_ACCENT) << "two pixels thick";
    EXPECT_EQ(img.at(563, 467), PS_ACCENT) << "488 x 456";
    EXPECT_EQ(img.at(564, 467), 0xFF3E3E3Eu);
    // Worked for red: (0x12 * 238 + 0x3E * 17) / 255 = (4284 + 1054) / 255 = 20, or 0x14, with the
    // fraction dropped.
    EXPECT_EQ(img.at(79, 200), 0xFF141926u) << "panel 0x121725 at alpha 238 over the backdrop";
    EXPECT_EQ(img.at(92, 28), PS_ACCENT) << "the title's M at (92, 28)";
    EXPECT_EQ(img.at(91, 28), 0xFF141926u);
    EXPECT_EQ(img.at(92, 59), 0xFF141926u);
    EXPECT_EQ(img.at(92, 60), PS_RULE) << "separator at y 60";
    EXPECT_EQ(img.at(92, 61), PS_RULE);
    EXPECT_EQ(img.at(92, 62), 0xFF141926u);
    EXPECT_EQ(img.at(84, 70), PS_HIGHLIGHT) << "the first row's bar from its line at 76 - 6";
    EXPECT_EQ(img.at(84, 99), PS_HIGHLIGHT);
    EXPECT_EQ(img.at(84, 100), 0xFF141926u) << "30 high";
    EXPECT_EQ(img.at(83, 70), 0xFF141926u);
    // The line starts at x 92, but the top left cell of the S is empty, so its first ink is one
    // cell, two pixels, further right.
    EXPECT_EQ(img.at(94, 76), PS_BRIGHT) << "the selected section's S";
    EXPECT_EQ(img.at(92, 106), 0xFF141926u);
    EXPECT_EQ(img.at(94, 106), PS_TEXT) << "the next row 30 lower";
    // The hint (47 glyphs, 38 to a line) wraps: the footer grows by a line of 18.
    EXPECT_EQ(img.at(92, 386), PS_RULE) << "footer rule at footer top 394 - 8";
    EXPECT_TRUE(img.has(92, 400, 548, 414, PS_TEXT)) << "the hint's first line at 394 + 6";
    EXPECT_TRUE(img.has(92, 418, 548, 432, PS_TEXT)) << "its second line 18 lower";

    // Ten rows show: the eleventh section's bar never appears below the tenth.
    f.ui->section = 9;
    Image last(640, 480);
    last.render(f.ui.get());
    EXPECT_EQ(last.at(84, 340), PS_HIGHLIGHT) << "row 9 at 76 + 270 - 6";
    f.ui->section = 14;
    Image scrolled(640, 480);
    scrolled.render(f.ui.get());
    EXPECT_EQ(scrolled.at(84, 340), PS_HIGHLIGHT) << "scrolled: the selection is the last row";
    // The tenth bar covers 340 to 369, so a highlight in the four rows below it would mean an
    // eleventh row was drawn.
    EXPECT_FALSE(scrolled.has(84, 370, 556, 374, PS_HIGHLIGHT));
    // Compares the text of the first visible row, 7 cells or 14 pixels high. That row is selected
    // in neither picture, so a difference can only come from its label: with ten rows and section
    // 14 at the bottom, the first is 14 - 9 = 5.
    EXPECT_NE(std::vector<uint32_t>(last.pixels.begin() + 76 * 640, last.pixels.begin() + 90 * 640),
              std::vector<uint32_t>(scrolled.pixels.begin() + 76 * 640, scrolled.pixels.begin() + 90 * 640))
        << "the first visible row is S5, not S0";
}

TEST(RuntimeUiRender, ScaleFollowsTheHeight) {
    Fixture f;
    // Heights on both sides of the steps: 223 is below one full 224 and still gets scale 1, and
    // 448 is exactly two of them and gets scale 2.
    Image at223(320, 223), at224(320, 224), at448(640, 448);
    at223.render(f.ui.get());
    at224.render(f.ui.get());
    at448.render(f.ui.get());
    // Above the footer, which the two lines of the hint take from 176 down.
    for (int y = 0; y < 170; ++y)
        for (int x = 0; x < 320; ++x) ASSERT_EQ(at223.at(x, y), at224.at(x, y)) << x << ", " << y;
    // Each pixel of the small picture must fill a 2 x 2 block of the large one. d runs through the
    // block: d = 3 gives the offset (1, 1).
    for (int y = 0; y < 224; ++y)
        for (int x = 0; x < 320; ++x)
            for (int d = 0; d < 4; ++d)
                ASSERT_EQ(at448.at(2 * x + d % 2, 2 * y + d / 2), at224.at(x, y)) << x << ", " << y;
}

// The scale fits the width as well as the height: a tall narrow picture
// keeps the panel's own width and every glyph at one pixel a cell.
TEST(RuntimeUiRender, ScaleFitsTheWidthToo) {
    Fixture f;
    // By height alone 900 / 224 would allow scale 4, but the width of 480 only has room for scale
    // 1. The second picture has the same width and scale 1 by its height, so the two must match
    // above the footer.
    Image tall(480, 900), at224(480, 224);
    tall.render(f.ui.get());
    at224.render(f.ui.get());
    const TextPicture shown{tall.width, tall.height, tall.pixels.data()};
    EXPECT_EQ(runtime_ui_find_text(shown, "MENU", 1, PS_ACCENT).size(), 1u) << "the title at scale 1";
    for (int y = 0; y < 170; ++y)
        for (int x = 0; x < 480; ++x) ASSERT_EQ(tall.at(x, y), at224.at(x, y)) << x << ", " << y;
}

// Help and status longer than a line wrap at spaces to the panel's width,
// every word whole, at each scale and shape; a label too long for its row
// ends in "..." before its value; and when the lines would leave no row,
// the help's last line that fits ends in "..." and one row still shows.
TEST(RuntimeUiRender, LongTextsWrapOrEndInAMark) {
    const std::string help = "CHOOSE A DISC, THEN SELECT INSERT DISC AND RESUME.";
    const std::string status = "COULD NOT OPEN THAT DISC. CHECK ITS IMAGE FILES";
    struct Case {
        int width, height, scale;
    };
    // The sizes cover a low picture, a doubled one, one limited by its width and one limited by
    // its height.
    for (const Case c :
         {Case{320, 224, 1}, Case{320, 160, 1}, Case{640, 480, 2}, Case{480, 900, 1}, Case{1280, 300, 1}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        std::vector<LodrenRuntimeUiItem> items = {item("a", "P", LODREN_RUNTIME_UI_RANGE, 0, 9)};
        items[0].label = "A LABEL FAR TOO LONG FOR THE ROW OF A PANEL SO NARROW";
        items[0].help = help.c_str();
        Fixture f(items);
        f.host.values[&f.ui->items[0]] = 7;
        lodren_runtime_ui_enter_section(f.ui.get(), 0);
        lodren_runtime_ui_set_status(f.ui.get(), status.c_str());
        Image img(c.width, c.height);
        img.render(f.ui.get());
        const TextPicture shown{img.width, img.height, img.pixels.data()};
        // Help and status share the footer in the same frame. The colour tells them apart: help is
        // in the text colour, status in the accent.
        EXPECT_EQ(runtime_ui_missing_words(shown, help, c.scale, PS_TEXT), std::vector<std::string>{});
        EXPECT_EQ(runtime_ui_missing_words(shown, status, c.scale, PS_ACCENT), std::vector<std::string>{});
        // The cut is the same at each scale because the panel always holds 38 glyphs to a line.
        // The shortened label takes 35 with its mark, which leaves one for the value "7" and two
        // for the gap.
        EXPECT_EQ(runtime_ui_find_text(shown, "A LABEL FAR TOO LONG FOR THE ROW...", c.scale, PS_BRIGHT).size(), 1u);
        EXPECT_EQ(runtime_ui_find_text(shown, "7", c.scale, PS_ACCENT).size(), 1u) << "the value beside it";
    }

    std::string long_help;
    // Makes 78 characters, which wrap at 38 into three lines: WORD0 to WORD5, WORD6 to WORD11,
    // then LAST alone. With room for only one line, the last word can't appear.
    for (int i = 0; i < 12; ++i) long_help += "WORD" + std::to_string(i) + " ";
    long_help += "LAST";
    std::vector<LodrenRuntimeUiItem> items = {item("a", "P"), item("b", "P")};
    items[0].help = long_help.c_str();
    Fixture f(items);
    lodren_runtime_ui_enter_section(f.ui.get(), 0);
    Image img(320, 90);  // one row from 38, the footer at 56: one line of help
    img.render(f.ui.get());
    const TextPicture shown{img.width, img.height, img.pixels.data()};
    EXPECT_EQ(img.at(42, 35), PS_HIGHLIGHT) << "the selected row still shows";
    EXPECT_EQ(runtime_ui_find_text(shown, "LAST", 1, PS_TEXT).size(), 0u) << "the end does not fit";
    // The label here is short, so the only mark in this colour can come from the help.
    const auto marked = runtime_ui_find_text(shown, "...", 1, PS_TEXT);
    ASSERT_EQ(marked.size(), 1u) << "the last line that fits ends in the mark";
    EXPECT_GE(marked[0].second, 56) << "in the footer";
}

TEST(RuntimeUiRender, BadBuffersAreLeftAlone) {
    Fixture f;
    Image img(64, 64, 0x12345678);
    const std::vector<uint32_t> before = img.pixels;
    // A pitch one byte short of the 256 that 64 pixels need. This and the next three calls must
    // not write a single pixel, which one comparison with the copy checks after the closed menu
    // has been rendered too.
    lodren_runtime_ui_render_argb8888(f.ui.get(), img.pixels.data(), 64, 64, 4 * 64 - 1);
    lodren_runtime_ui_render_argb8888(f.ui.get(), img.pixels.data(), 0, 64, 256);
    lodren_runtime_ui_render_argb8888(f.ui.get(), img.pixels.data(), 64, -1, 256);
    lodren_runtime_ui_render_argb8888(f.ui.get(), nullptr, 64, 64, 256);
    lodren_runtime_ui_close(f.ui.get());
    img.render(f.ui.get());
    EXPECT_EQ(img.pixels, before) << "a closed menu without a toast draws nothing";
    lodren_runtime_ui_open(f.ui.get());
    // Here the pitch of 400 bytes is valid but longer than the drawn 64 pixels. The panel is also
    // wider than the picture, so this shows that drawing is clipped at the width and not just at
    // the end of the row.
    std::vector<uint32_t> wide(size_t(64) * 100, 0xFF808080);  // 100-pixel rows, 64 drawn
    lodren_runtime_ui_render_argb8888(f.ui.get(), wide.data(), 64, 64, 400);
    for (int y = 0; y < 64; ++y)
        for (int x = 64; x < 100; ++x) ASSERT_EQ(wide[size_t(y) * 100 + x], 0xFF808080u) << "beyond the width";
}

TEST(RuntimeUiRender, BackdropAndPanelBlend) {
    struct Case {
        float dim, opacity;
        uint32_t background, corner, panel;
    };
    // The backdrop is black: at alpha 130, white becomes 255 * 125 / 255 = 125, or 0x7D. An
    // opacity of 0.5 halves the panel's alpha from 238 to 119. A panel of 0 means that colour
    // isn't checked.
    const Case cases[] = {
        {0.5882353f, 1.0f, 0x00FFFFFF, 0xFF7D7D7D, 0},  // alpha 130; the result is opaque
        {1.0f, 1.0f, 0xFFFFFFFF, 0xFF232323, 0},        // 220
        {0.0f, 1.0f, 0xFF808080, 0xFF808080, 0xFF191E2B},
        {0.5882353f, 0.5f, 0xFF808080, 0xFF3E3E3E, 0xFF292B32},  // panel at alpha 119
    };
    for (const Case &c : cases) {
        Fixture f;
        lodren_runtime_ui_set_backdrop(f.ui.get(), c.dim, c.opacity);
        Image img(320, 224, c.background);
        img.render(f.ui.get());
        EXPECT_EQ(img.at(0, 0), c.corner) << c.dim;
        if (c.panel) {
            // This point is inside the outline but left of where the row bars start at x 42, so it
            // shows nothing but the panel's fill.
            EXPECT_EQ(img.at(40, 120), c.panel) << c.dim << " " << c.opacity;
        }
    }
}

TEST(RuntimeUiRender, ThemeKeysPickPalettes) {
    struct Case {
        const char *theme;
        uint32_t accent, highlight;
    };
    // Case doesn't matter: "PS1" gives the same palette as "psx". "gbx" gets the colours of "gb",
    // while "GBC" has its own. "n6" and "p", which only begin like known keys, get the same
    // palette as null.
    const Case cases[] = {
        {"psx", 0x2D7CFF, 0x202C45},     {"PS1", 0x2D7CFF, 0x202C45}, {"gba", 0x766CF0, 0x292545},
        {"GBC", 0x9A5CFF, 0x2D1F34},     {"gbx", 0x9A5CFF, 0x232C18}, {"gb", 0x9A5CFF, 0x232C18},
        {"genesis", 0x16A1E6, 0x1F2C43}, {"nds", 0x5392EC, 0x212A30}, {"n64", 0x3473DF, 0x2C2E34},
        {"NES", 0xE43127, 0x2C2F36},     {"n6", 0x9A5CFF, 0x242F46},  {"p", 0x9A5CFF, 0x242F46},
        {nullptr, 0x9A5CFF, 0x242F46},
    };
    for (const Case &c : cases) {
        Fixture f({}, "MENU", nullptr, c.theme);
        Image img(320, 224);
        img.render(f.ui.get());
        const char *name = c.theme ? c.theme : "null";
        EXPECT_EQ(img.at(38, 6), 0xFF000000u | c.accent) << name;
        // The highlight has to be checked as well, because "gb", "GBC" and the default share one
        // accent and differ only here.
        EXPECT_EQ(img.at(42, 35), 0xFF000000u | c.highlight) << name;
    }
}

// The 5x7 cells of the glyph at (x, y), scale 1, as rows of '.' and '#'.
std::vector<std::string> cells(const Image &img, int x, int y, uint32_t colour) {
    std::vector<std::string> rows;
    for (int r = 0; r < 7; ++r) {
        std::string row;
        // Only an exact match counts as ink. Any other colour, such as the panel behind the glyph,
        // becomes a dot.
        for (int c = 0; c < 5; ++c) row += img.at(x + c, y + r) == colour ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

TEST(RuntimeUiRender, FontGlyphs) {
    // The fallback looks like a question mark but differs in its third and fourth rows, so the
    // test can tell an unknown character from a real "?".
    const std::vector<std::string> fallback = {".###.", "#...#", "...#.", "..#..", "..#..", ".....", "..#.."};
    const std::vector<std::string> question = {".###.", "#...#", "....#", "...#.", "..#..", ".....", "..#.."};
    const std::vector<std::string> letter_a = {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"};
    // Title glyphs start at x 46, y 14 at scale 1, 6 apart.
    Fixture f({},
              "{$?a\xC3\xA9"
              "A\x01~");
    Image img(320, 224);
    img.render(f.ui.get());
    EXPECT_EQ(cells(img, 46, 14, PS_ACCENT), fallback) << "{";
    EXPECT_EQ(cells(img, 52, 14, PS_ACCENT), fallback) << "$";
    EXPECT_EQ(cells(img, 58, 14, PS_ACCENT), question) << "?";
    EXPECT_EQ(cells(img, 64, 14, PS_ACCENT), letter_a) << "lower case as capitals";
    // The two bytes of the accented letter are skipped, so the next A stands at 46 + 4 * 6 = 70.
    // The literal is split before that A because a hex escape would otherwise take it in as
    // another digit.
    EXPECT_EQ(cells(img, 70, 14, PS_ACCENT), letter_a) << "UTF-8 bytes take no room";
    EXPECT_EQ(cells(img, 76, 14, PS_ACCENT), fallback) << "a control code";
    EXPECT_EQ(cells(img, 82, 14, PS_ACCENT), fallback) << "~";
}

TEST(RuntimeUiRender, LongTitlePushesTheSubtitleAndRowsDown) {
    const std::string long_title(30, 'T');  // 180 + 4 + 90 pixels > 228
    // The subtitle is 15 glyphs, 90 pixels. Beside "MENU" it needs 24 + 4 + 90 = 118 of the 228
    // and stays on the title's line. Beside thirty T's it needs 274 and moves to a line of its
    // own.
    for (const bool pushed : {false, true}) {
        Fixture f({}, pushed ? long_title.c_str() : "MENU", "MOUNTED: DISC 2");
        Image img(320, 224);
        img.render(f.ui.get());
        // The extra line moves the rule and the rows by 10 pixels.
        const int down = pushed ? 10 : 0;
        EXPECT_EQ(img.at(46, 30 + down), PS_RULE) << pushed;
        EXPECT_EQ(img.at(42, 35 + down), PS_HIGHLIGHT) << pushed;
        EXPECT_EQ(img.at(42, 34 + down), 0xFF141926u) << pushed;
        // The subtitle ends at the right edge, x 274, so it starts at 184. The long title reaches
        // into the same columns, but in the accent colour, so it isn't mistaken for the subtitle.
        EXPECT_TRUE(img.has(180, 14 + down, 274, 21 + down, PS_TEXT)) << "subtitle line " << pushed;
        // Looks at the line the subtitle isn't on: 24 to 31 when it shares the title's line, 14 to
        // 21 when it was pushed down.
        EXPECT_EQ(img.has(180, 24 - down, 274, 31 - down, PS_TEXT), false) << pushed;
    }
}

TEST(RuntimeUiRender, StatusShowsFor180Renders) {
    Fixture f;
    lodren_runtime_ui_set_status(f.ui.get(), "SAVED");
    // The status lasts for a number of renders, not for a time: it must show in render 180 and be
    // gone in 181.
    for (int i = 1; i <= 181; ++i) {
        // A new image for each render, so that the last status isn't still in the pixels when the
        // menu stops drawing it.
        Image img(320, 224);
        img.render(f.ui.get());
        ASSERT_EQ(img.has(46, 206, 274, 213, PS_ACCENT), i <= 180) << "render " << i;
    }
}

TEST(RuntimeUiRender, SelectedItemColours) {
    for (const bool disabled : {false, true}) {
        Fixture f({item("a", "P", LODREN_RUNTIME_UI_RANGE, 0, 9)});
        f.host.values[&f.items[0]] = 7;
        // Disabling changes the colours of label and value to the plain text colour, but the item
        // can still be selected and keeps its bar.
        if (disabled) f.host.disabled = {&f.items[0]};
        lodren_runtime_ui_enter_section(f.ui.get(), 0);
        Image img(320, 224);
        img.render(f.ui.get());
        EXPECT_EQ(img.at(42, 35), PS_HIGHLIGHT) << "the bar stays";
        EXPECT_EQ(img.has(46, 38, 150, 45, PS_BRIGHT), !disabled) << "label";
        EXPECT_EQ(img.has(46, 38, 150, 45, PS_TEXT), disabled) << "label";
        // Values end at the right edge, x 274, so the single digit lies well away from the label's
        // columns.
        EXPECT_EQ(img.has(260, 38, 274, 45, PS_ACCENT), !disabled) << "value";
        EXPECT_EQ(img.has(260, 38, 274, 45, PS_TEXT), disabled) << "value";
    }
}

// The toast's box height, found from its outline in the middle column.
int toast_height(const Image &img, uint32_t outline) {
    // Keeps the last match because the top edge, and perhaps a title in the same colour, also
    // cross this column. The box starts at y 4, so a bottom edge at 36 gives a height of 33. No
    // outline gives 0.
    int bottom = -1;
    for (int y = 0; y < img.height; ++y)
        if (img.at(img.width / 2, y) == outline) bottom = y;
    return bottom < 0 ? 0 : bottom - 4 + 1;
}

TEST(RuntimeUiRender, ToastLines) {
    std::string nine;
    for (int i = 0; i < 9; ++i) nine += "LINE\n";
    struct Case {
        const char *title, *body;
        int lines;
    };
    // An empty line in the middle counts, but a newline at the end adds none. The title takes one
    // of the eight lines at most, so nine body lines give eight with or without it. Three lines
    // make a box of 3 * 9 + 6 = 33.
    const Case cases[] = {
        {"", "A\n\nB", 3}, {"", "A\n", 1}, {"TITLE", "A", 2}, {"", nine.c_str(), 8}, {"TITLE", nine.c_str(), 8},
    };
    for (const Case &c : cases) {
        Fixture f;
        // With the menu closed, only the toast draws, so the outline colour can't come from the
        // panel.
        lodren_runtime_ui_close(f.ui.get());
        lodren_runtime_ui_set_toast(f.ui.get(), c.title, c.body);
        Image img(320, 224, 0xFFFFFFFF);
        img.render(f.ui.get());
        EXPECT_EQ(toast_height(img, PS_ACCENT), c.lines * 9 + 6) << c.body;
        EXPECT_EQ(img.at(0, 0), 0xFFFFFFFFu) << "no backdrop under a closed menu's toast";
    }
    Fixture f;
    lodren_runtime_ui_close(f.ui.get());
    lodren_runtime_ui_set_toast(f.ui.get(), "T", "A\n\nB");
    Image img(320, 224, 0xFFFFFFFF);
    img.render(f.ui.get());
    const int left = (320 - 14) / 2;  // "T" 6 wide + 8
    EXPECT_TRUE(img.has(left, 8, left + 14, 15, PS_ACCENT)) << "the title line";
    // Body lines are 9 apart below the title at y 8: A at 17, the empty line at 26 and B at 35.
    EXPECT_FALSE(img.has(left + 1, 26, left + 13, 33, PS_BRIGHT)) << "the empty middle line";
    EXPECT_TRUE(img.has(left, 35, left + 14, 42, PS_BRIGHT)) << "B at 8 + 27";
    // A hundred glyphs would need 600 pixels in a picture of 320. The new toast replaces the one
    // before.
    const std::string wide(100, 'W');
    lodren_runtime_ui_set_toast(f.ui.get(), "", wide.c_str());
    Image limited(320, 224, 0xFFFFFFFF);
    limited.render(f.ui.get());
    EXPECT_EQ(limited.at(1, 4), PS_ACCENT) << "the box is at most width - 2s";
    EXPECT_EQ(limited.at(0, 4), 0xFFFFFFFFu);
}

// The directory is a macro that the build must define as a string.
std::string golden_path(const char *name) { return std::string(VX_RUNTIME_UI_FIXTURES) + "/" + name + ".png"; }

// Compares an image with its stored PNG, or rewrites the PNG when asked to. The ASSERT and SKIP
// macros only return from this function, not from the calling test, so tests call it last.
void expect_golden(const Image &img, const char *name) {
    std::vector<unsigned char> rgb(size_t(img.width) * img.height * 3);
    // Drops the alpha and puts the colours in PNG order: 0xFF2D7CFF becomes the bytes 2D, 7C, FF.
    for (size_t i = 0; i < img.pixels.size(); ++i)
        for (int c = 0; c < 3; ++c) rgb[i * 3 + c] = (img.pixels[i] >> (16 - 8 * c)) & 0xFF;
    const std::string png = golden_path(name);
    const char *update = std::getenv("VX_GOLDEN_UPDATE");
    if (update && update[0] == '1') {
        ASSERT_TRUE(stbi_write_png(png.c_str(), img.width, img.height, 3, rgb.data(), img.width * 3)) << png;
        GTEST_SKIP() << "rewrote " << png;
    }
    int w = 0, h = 0, channels = 0;
    // Asks for three channels whatever the file holds, so the buffer has the same layout as rgb.
    unsigned char *expected = stbi_load(png.c_str(), &w, &h, &channels, 3);
    ASSERT_NE(expected, nullptr) << png << ": " << stbi_failure_reason();
    ASSERT_EQ(w, img.width);
    ASSERT_EQ(h, img.height);
    // differing counts bytes, so one wrong pixel can add up to three, while first holds the index
    // of a pixel, which the message turns into x and y.
    int differing = 0, first = -1;
    for (size_t i = 0; i < rgb.size(); ++i)
        if (expected[i] != rgb[i] && differing++ == 0) first = int(i / 3);
    stbi_image_free(expected);
    EXPECT_EQ(differing, 0) << png << ": first differing pixel at (" << first % w << ", " << first / w << ")";
}

TEST(RuntimeUiRender, GoldenMenuWithFolders) {
    static const char *const modes[] = {"Windowed", "Borderless", "Exclusive"};
    std::vector<LodrenRuntimeUiItem> items = {
        item("display.fullscreen", "Display", LODREN_RUNTIME_UI_CHOICE, 0, 2),
        item("display.scale", "Display", LODREN_RUNTIME_UI_RANGE, 1, 8),
        item("display.crt", "Display/Shaders/CRT"),
        item("display.vsync", "Display"),
        item("display.shader", "Display/Shaders"),
        item("system.quit", "System", LODREN_RUNTIME_UI_ACTION),
    };
    // Only the items shown directly on the Display and System pages get labels here. The two
    // shader items are behind the folder's row.
    items[0].label = "Fullscreen";
    items[0].choices = modes;
    items[0].choice_count = 3;
    items[1].label = "Window scale";
    items[3].label = "Vsync";
    items[5].label = "Quit game";
    Fixture f(items, "Game menu", "Mounted: Disc 2");
    f.host.values[&f.ui->items[0]] = 1;
    f.host.values[&f.ui->items[1]] = 3;
    f.host.values[&f.ui->items[3]] = 0;
    lodren_runtime_ui_enter_section(f.ui.get(), 0);
    // A folder's row stands where its first item comes in the table, here after the window scale
    // and before Vsync.
    f.ui->row = 2;  // the folder Shaders
    Image img(320, 224, 0xFF10151C);
    img.render(f.ui.get());
    expect_golden(img, "menu_folders");
}

TEST(RuntimeUiRender, GoldenScrolledPage) {
    std::vector<std::string> labels;
    // The labels are complete before the items take pointers to their text, because a growing
    // vector would move the strings.
    for (int i = 0; i < 16; ++i) labels.push_back("Option " + std::to_string(i + 1));
    std::vector<LodrenRuntimeUiItem> items;
    for (const auto &l : labels) {
        items.push_back(item(l.c_str(), "Graphics/Advanced", LODREN_RUNTIME_UI_RANGE, 0, 100, 5));
        items.back().label = l.c_str();
        items.back().help = "Set the option; lower is faster.";
    }
    Fixture f(items, "Settings");
    // The values run from 0 to 75 in steps of 5, so each visible row shows a different number and
    // a row that scrolled wrongly changes the picture.
    for (size_t i = 0; i < items.size(); ++i) f.host.values[&f.ui->items[i]] = int32_t(i * 5);
    lodren_runtime_ui_enter_section(f.ui.get(), 0);
    ASSERT_EQ(lodren_runtime_ui_enter_folder(f.ui.get(), 0), 1);
    // The fourteenth of sixteen options, with the value 65, so the page has scrolled while help
    // and status take room in the footer.
    f.ui->row = 13;
    lodren_runtime_ui_set_status(f.ui.get(), "Saved");
    Image img(320, 224, 0xFF10151C);
    img.render(f.ui.get());
    expect_golden(img, "menu_scrolled");
}

TEST(RuntimeUiRender, GoldenToastOverAClosedMenu) {
    Fixture f;
    lodren_runtime_ui_close(f.ui.get());
    // The title and three body lines, the middle one empty, make a box of 4 * 9 + 6 = 42 pixels.
    lodren_runtime_ui_set_toast(f.ui.get(), "Disc changed", "Disc 2 of 3 is in the drive.\n\nPress F10 for the menu.");
    // Filled below with a gradient, green rising from 0 to 255 across and blue following y. Nearly
    // every pixel differs from its neighbours, so a backdrop or a shifted box would show in the
    // comparison.
    Image img(320, 224);
    for (int y = 0; y < 224; ++y)
        for (int x = 0; x < 320; ++x)
            img.pixels[size_t(y) * 320 + x] = 0xFF000000u | uint32_t(x * 255 / 319) << 8 | uint32_t(y);
    img.render(f.ui.get());
    expect_golden(img, "toast");
}

}  // namespace

}  // namespace lodren_runtime_ui_render_test
