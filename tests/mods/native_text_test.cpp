// The native-text catalogue, its UTF-8 decoder and encoder, and the font
// composer over small atlases made here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native_text.h"

namespace native_text_test {

using namespace VexilCastV4;

// ---- UTF-8 ----

TEST(NativeTextUtf8, StrictDecodingNamesWhatIsWrong) {
    // The error text doubles as the verdict: an empty one means the decoder must succeed, so no
    // separate flag can contradict it.
    struct Case {
        std::string bytes;
        const char *error;
        std::vector<uint32_t> points;
    };
    // The first long case joins sequences of one to four bytes; C3 A9 gives (3 << 6) | 0x29 =
    // 0xE9, and F4 8F BF BF is 0x10FFFF, the highest scalar. E0 80 80 has the right shape but is
    // an overlong zero, ED A0 80 is the surrogate 0xD800 and F4 90 80 80 is 0x110000, so those
    // three fail by value. The text with a NUL is built with its length, since a plain literal
    // would end at that NUL.
    const Case cases[] = {
        {"", "", {}},
        {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", "", {'a', 0xE9, 0x20AC, 0x1F600, 0x10FFFF}},
        {"\xC0\x80", "Invalid UTF-8 text", {}},
        {"\xE0\x80\x80", "Invalid Unicode scalar", {}},
        {"\xED\xA0\x80", "Invalid Unicode scalar", {}},
        {"\xE3\x81", "Truncated UTF-8 text", {}},
        {"\xE3\x41\x41", "Invalid UTF-8 continuation", {}},
        {"\xF4\x90\x80\x80", "Invalid Unicode scalar", {}},
        {std::string("a\0b", 3), "Invalid UTF-8 text", {}},
        {"\xFF", "Invalid UTF-8 text", {}},
    };
    for (const Case &c : cases) {
        // Both outputs start with leftovers, so the checks below also show that a success clears
        // the old error and that a failure drops the old code point 99.
        std::vector<uint32_t> points = {99};
        std::string error = "stale";
        const bool ok = native_text_utf8(c.bytes, points, error);
        EXPECT_EQ(ok, *c.error == '\0') << testing::PrintToString(c.bytes);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(points, c.points) << "a failure leaves no code points";
    }
}

// ---- catalogue ----

const std::string SHA(64, 'a');

// The translation and the original are raw JSON, quotes included, so a case can pass the number 7
// or an empty string; the ID and the hash get their quotes here.
std::string item(const std::string &id, const std::string &translation = "\"Hallo\"", const std::string &sha = SHA,
                 const std::string &original = "\"Hello\"") {
    return "{\"id\":\"" + id + "\",\"original\":" + original + ",\"translation\":" + translation +
           ",\"source_sha256\":\"" + sha + "\"}";
}

// The schema number goes in bare, and the caller puts the commas between the items. An empty item
// list would still give valid JSON.
std::string catalog(const std::string &items, const std::string &language = "de", const std::string &schema = "1") {
    return "{\"schema\":" + schema + ",\"language\":\"" + language + "\",\"entries\":[" + items + "]}";
}

TEST(NativeTextCatalog, LoadsOrRejectsTheWholeFile) {
    const std::string expected_schema = "Expected native-text schema 1 and the selected language";
    // One ID on each side of the length limit: 160 characters load, 161 are refused.
    const std::string id160(160, 'i'), id161(161, 'i');
    struct Case {
        std::string text, language, error;
    };
    // An empty requested language accepts a catalogue of any named language, which is why "fr"
    // loads for "", but a catalogue whose own language is empty is still refused. A translation
    // that is a number and an empty original share the message of a duplicate ID. The hash must be
    // 64 lower-case hex digits, so a capital A and a 63-digit hash both fail. The escaped u0000 is
    // decoded by the JSON parser first, and the resulting NUL then fails as text, with the ID in
    // front.
    const Case cases[] = {
        {catalog(item("m1") + "," + item("m2", "\"\"")), "de", ""},
        {catalog(item("m1"), "fr"), "", ""},
        {catalog(item(id160)), "de", ""},
        {catalog(item("m1"), "fr"), "de", expected_schema},
        {catalog(item("m1"), "de", "2"), "de", expected_schema},
        {catalog(item("m1"), ""), "", expected_schema},
        {"{\"schema\":1,\"language\":\"de\",\"entries\":{}}", "de", expected_schema},
        {"[]", "", expected_schema},
        {catalog(item(id161)), "de", "Invalid or duplicate translation ID: " + id161},
        {catalog(item("m1") + "," + item("m1")), "de", "Invalid or duplicate translation ID: m1"},
        {catalog(item("m1", "7")), "de", "Invalid or duplicate translation ID: m1"},
        {catalog(item("m1", "\"x\"", SHA, "\"\"")), "de", "Invalid or duplicate translation ID: m1"},
        {catalog(item("m1", "\"x\"", std::string(63, 'a') + "A")), "de", "Missing source SHA-256: m1"},
        {catalog(item("m1", "\"x\"", std::string(63, 'a'))), "de", "Missing source SHA-256: m1"},
        {catalog(item("m1", "\"a\\u0000b\"")), "de", "m1: Invalid UTF-8 text"},
    };
    for (const Case &c : cases) {
        NativeTextCatalog cat;
        std::string error = "stale";
        // The expected result comes from the error column; the text is cut to 200 characters to
        // keep a failure message readable.
        EXPECT_EQ(cat.load(c.text, c.language, error), c.error.empty()) << c.text.substr(0, 200);
        EXPECT_EQ(error, c.error);
    }
    NativeTextCatalog cat;
    std::string error;
    ASSERT_TRUE(cat.load(catalog(item("m1") + "," + item("m2", "\"\"")), "de", error));
    // An empty translation is kept as an entry with empty text, so a caller can tell it from an ID
    // that is not in the catalogue, for which find gives null.
    ASSERT_NE(cat.find("m2"), nullptr);
    EXPECT_EQ(cat.find("m2")->translation, "");
    EXPECT_EQ(cat.find("m1")->original, "Hello");
    EXPECT_EQ(cat.find("m1")->source_sha256, SHA);
    EXPECT_EQ(cat.find("m3"), nullptr);
}

// Two ways to fail after a good load: the first text breaks off inside the JSON, the second parses
// but repeats an ID. Neither may leave the older entries behind, or a caller would show text from
// a catalogue it believes was replaced.
TEST(NativeTextCatalog, AFailedLoadEmptiesWhatWasLoaded) {
    NativeTextCatalog cat;
    std::string error;
    ASSERT_TRUE(cat.load(catalog(item("m1")), "de", error));
    EXPECT_FALSE(cat.load("{\"schema\":1,", "de", error));
    EXPECT_FALSE(error.empty()) << "the parser's own message";
    EXPECT_EQ(cat.find("m1"), nullptr);
    ASSERT_TRUE(cat.load(catalog(item("m1")), "de", error));
    EXPECT_FALSE(cat.load(catalog(item("m2") + "," + item("m2")), "de", error));
    EXPECT_EQ(cat.find("m1"), nullptr);
    EXPECT_EQ(cat.find("m2"), nullptr) << "one bad entry rejects the file";
}

TEST(NativeTextCatalog, EightMebibytesParseOneByteMoreDoesNot) {
    std::string text = catalog(item("m1"));
    // 8388608 is 8 x 1024 x 1024. Spaces after the closing brace are JSON whitespace, so the
    // padded text still means the same catalogue and the next space fails for its size alone.
    text.resize(8388608, ' ');
    NativeTextCatalog cat;
    std::string error;
    EXPECT_TRUE(cat.load(text, "de", error)) << error;
    text += ' ';
    EXPECT_FALSE(cat.load(text, "de", error));
    EXPECT_EQ(error, "Translation catalog exceeds 8 MiB");
    EXPECT_EQ(cat.find("m1"), nullptr);
}

// ---- encoder ----

constexpr uint16_t SPACE = 0x0040, LINE = 0x1000, PAGE = 0x2000, END = 0x4000, UNIT_A = 0x0100, UNIT_B = 0x0200;

// The control codes are separate high bits and the letters only reach 26 (0x1A), so they can be
// ORed together without clashing. A final "f" is 6 with both unit bits, END and PAGE, which makes
// 0x6306. The second number acts as the count of lines in a page.
NativeTextLayout layout(uint32_t width = 5, uint32_t pages = 4) {
    return {width, pages, SPACE, LINE, PAGE, END, UNIT_A, UNIT_B};
}

// Only the lower-case letters have glyphs, from a = 1 to z = 26. The space is not in the map
// because its code comes from the layout, and a character outside both is what the
// unsupported-glyph cases rely on.
const NativeGlyphMap &letters() {
    static const NativeGlyphMap map = [] {
        NativeGlyphMap m;
        for (uint32_t c = 'a'; c <= 'z'; ++c) m[c] = uint16_t(c - 'a' + 1);
        return m;
    }();
    return map;
}

// Letter codes as emitted, with the extra bits of each position.
std::vector<uint16_t> codes_of(const std::string &letters_only, std::vector<uint16_t> extra) {
    std::vector<uint16_t> out;
    // The extra list needs an element for each character of the text, since it is indexed without
    // a check. A space in the text stands for one that is really emitted, not for one swallowed by
    // a line break.
    for (size_t i = 0; i < letters_only.size(); ++i) {
        const uint16_t base = letters_only[i] == ' ' ? SPACE : uint16_t(letters_only[i] - 'a' + 1);
        out.push_back(uint16_t(base | UNIT_A | UNIT_B | extra[i]));
    }
    return out;
}

TEST(NativeTextEncode, WrapsIntoLinesAndPages) {
    struct Case {
        std::string text;
        NativeTextLayout layout;
        std::string emitted;
        std::vector<uint16_t> extra;
    };
    // With a width of 5, "abc def" would need 7 cells, so the space disappears and the break bit
    // goes onto the "c" before it, while "ab cd" fits exactly and keeps its space. With two lines
    // to a page, the first line feed sets LINE on "b" and the second sets PAGE on "d". A form feed
    // turns the page early, a space at the start of a line is dropped, and the last code carries
    // END and PAGE together.
    const Case cases[] = {
        {"abc def", layout(), "abcdef", {0, 0, LINE, 0, 0, END | PAGE}},
        {"ab cd", layout(), "ab cd", {0, 0, 0, 0, END | PAGE}},
        {"ab\ncd\nef", layout(5, 2), "abcdef", {0, LINE, 0, PAGE, 0, END | PAGE}},
        {"ab\fcd", layout(), "abcd", {0, PAGE, 0, END | PAGE}},
        {"ab\n cd", layout(), "abcd", {0, LINE, 0, END | PAGE}},
        {"abcde", layout(), "abcde", {0, 0, 0, 0, END | PAGE}},
    };
    for (const Case &c : cases) {
        std::vector<uint16_t> codes;
        std::string error = "stale";
        // This one stops the test on failure, because comparing the codes of a failed call would
        // only add noise.
        ASSERT_TRUE(native_text_encode(c.text, letters(), c.layout, codes, error)) << c.text << ": " << error;
        EXPECT_EQ(error, "");
        EXPECT_EQ(codes, codes_of(c.emitted, c.extra)) << testing::PrintToString(c.text);
    }
}

TEST(NativeTextEncode, FailuresNameTheirReasonAndEmitNothing) {
    const std::string width_error = "A translated word exceeds the native line width";
    const std::string empty_end = "Translation ends with an empty line/page";
    std::string full_buffer;
    // 32 lines of 1024 letters make 32768 codes; line feeds add none, as they only set a bit on
    // the code before them. One more letter is therefore the first that does not fit.
    for (int line = 0; line < 32; ++line) full_buffer += std::string(1024, 'a') + "\n";
    struct Case {
        std::string text;
        NativeTextLayout layout;
        std::string error;
    };
    // A blank after the last line feed is dropped like other leading blanks, so "abc\n " ends in
    // an empty line just as "abc\n" does. The layout cases sit directly outside the accepted
    // ranges: a width of 1 to 1024 and 1 to 128 lines a page.
    const Case cases[] = {
        {"abcdef", layout(), width_error},
        {"ab abcdef", layout(), width_error},
        {"abc\n", layout(), empty_end},
        {"abc\n ", layout(), empty_end},
        {"abc\n\ndef", layout(), "Empty translated line/page"},
        {"\nabc", layout(), "Empty translated line/page"},
        {"caf\xC3\xA9", layout(), "Unsupported native glyph U+00E9"},
        {"a\xF0\x9F\x98\x80", layout(), "Unsupported native glyph U+1F600"},
        {"", layout(), "Empty translated message"},
        {"a\xE3\x81", layout(), "Truncated UTF-8 text"},
        {full_buffer + "a", layout(1024, 128), "Translated message exceeds native buffer limit"},
        {"abc", layout(0), "Invalid native text layout"},
        {"abc", layout(1025), "Invalid native text layout"},
        {"abc", layout(5, 0), "Invalid native text layout"},
        {"abc", layout(5, 129), "Invalid native text layout"},
    };
    for (const Case &c : cases) {
        // The list starts filled so that an encoder which merely returned early, without clearing
        // it, would be caught.
        std::vector<uint16_t> codes = {1, 2};
        std::string error;
        EXPECT_FALSE(native_text_encode(c.text, letters(), c.layout, codes, error)) << c.text.substr(0, 40);
        EXPECT_EQ(error, c.error) << c.text.substr(0, 40);
        EXPECT_TRUE(codes.empty());
    }
    std::vector<uint16_t> codes;
    std::string error;
    // Without its last line feed the same text ends in a full line instead of an empty one, and it
    // fills the buffer to the last code.
    full_buffer.pop_back();
    EXPECT_TRUE(native_text_encode(full_buffer, letters(), layout(1024, 128), codes, error)) << error;
    EXPECT_EQ(codes.size(), 32768u);
}

// ---- font composer ----

// Four 8 x 12 cells a row, two rows.
NativeFontAtlas atlas(uint32_t cell_w = 8, uint32_t cell_h = 12) {
    NativeFontAtlas a{cell_w * 4, cell_h * 2, cell_w, cell_h, {}};
    // Two pixels share a byte, so the default atlas of 32 x 24 pixels takes 384 bytes.
    a.pixels.assign(size_t(a.width) * a.height / 2, 0);
    return a;
}

// Cells count from left to right and then down. For cell 5, pixel (4, 1), the atlas position is
// (12, 13) and the byte is (13 * 32 + 12) / 2 = 214. An even column is the low half of its byte,
// an odd one the high half.
uint8_t px(const NativeFontAtlas &a, uint32_t cell, uint32_t x, uint32_t y) {
    const uint32_t per_row = a.width / a.cell_width;
    const uint32_t ax = cell % per_row * a.cell_width + x, ay = cell / per_row * a.cell_height + y;
    const uint8_t byte = a.pixels[(size_t(ay) * a.width + ax) / 2];
    return ax & 1 ? byte >> 4 : byte & 0x0F;
}

// The other pixel in the byte is kept. The value must stay within 0 to 15, because in an even
// column a larger one would spill into its neighbour.
void set_px(NativeFontAtlas &a, uint32_t cell, uint32_t x, uint32_t y, uint8_t v) {
    const uint32_t per_row = a.width / a.cell_width;
    const uint32_t ax = cell % per_row * a.cell_width + x, ay = cell / per_row * a.cell_height + y;
    uint8_t &byte = a.pixels[(size_t(ay) * a.width + ax) / 2];
    byte = ax & 1 ? uint8_t((byte & 0x0F) | v << 4) : uint8_t((byte & 0xF0) | v);
}

// A block of ink in cell 0 over rows top..bottom, columns 2..5.
NativeFontAtlas with_glyph(uint32_t top, uint32_t bottom, uint8_t ink = 3, NativeFontAtlas a = atlas()) {
    // The atlas came in by value, so the caller's own stays as it was. Both row bounds are drawn:
    // rows 4 to 8 give 20 inked pixels.
    for (uint32_t y = top; y <= bottom; ++y)
        for (uint32_t x = 2; x <= 5; ++x) set_px(a, 0, x, y, ink);
    return a;
}

TEST(NativeFontCompose, FailuresLeaveTheAtlasByteIdentical) {
    NativeFontAtlas odd = atlas(3, 12);
    // Nine pixels still hold three whole cells of width 3, and the buffer is given the matching
    // 108 bytes, so the odd width is the only thing left to refuse.
    odd.width = 9;
    odd.pixels.assign(9 * 24 / 2, 0);
    NativeFontAtlas wide = atlas(65, 12);
    NativeFontAtlas short_list = with_glyph(4, 8);
    short_list.pixels.pop_back();
    NativeFontAtlas occupied = with_glyph(4, 8);
    // A single pixel in the far corner of cell 1 is enough to make it occupied.
    set_px(occupied, 1, 7, 11, 1);
    struct Case {
        const char *what;
        NativeFontAtlas atlas;
        uint16_t source, target;
        NativeGlyphMark mark;
        uint32_t skip;
        const char *error;
    };
    // There are 8 cells, so 8 is the first number outside, and a skip of 12 covers the whole
    // height of a cell. Ink in rows 1 to 10 cannot move down two rows for an accent, as its last
    // row would be 12 in a cell that ends at 11. Ink down to row 9 leaves only two rows for a
    // cedilla, which needs three.
    const Case cases[] = {
        {"odd width", odd, 0, 1, NativeGlyphMark::acute, 0, "Invalid native font atlas"},
        {"65-pixel cell", wide, 0, 1, NativeGlyphMark::acute, 0, "Invalid native font atlas"},
        {"one byte short", short_list, 0, 1, NativeGlyphMark::acute, 0, "Invalid native font atlas"},
        {"onto itself", with_glyph(4, 8), 0, 0, NativeGlyphMark::acute, 0, "Glyph cell outside native atlas"},
        {"past the cells", with_glyph(4, 8), 0, 8, NativeGlyphMark::acute, 0, "Glyph cell outside native atlas"},
        {"skip the cell", with_glyph(4, 8), 0, 1, NativeGlyphMark::acute, 12, "Glyph cell outside native atlas"},
        {"occupied", occupied, 0, 1, NativeGlyphMark::acute, 0, "Destination glyph cell is occupied"},
        {"blank", atlas(), 0, 1, NativeGlyphMark::acute, 0, "Source font glyph is blank"},
        {"ink only skipped", with_glyph(0, 1), 0, 1, NativeGlyphMark::grave, 2, "Source font glyph is blank"},
        {"small accent", with_glyph(4, 8, 3, atlas(8, 11)), 0, 1, NativeGlyphMark::tilde, 0,
         "Native cell too small for an accent"},
        {"small cedilla", with_glyph(4, 8, 3, atlas(6, 12)), 0, 1, NativeGlyphMark::cedilla, 0,
         "No native-font room for cedilla"},
        {"no headroom", with_glyph(1, 10), 0, 1, NativeGlyphMark::circumflex, 0, "No native-font headroom for accent"},
        {"cedilla at the bottom", with_glyph(4, 9), 0, 1, NativeGlyphMark::cedilla, 0,
         "No native-font room for cedilla"},
    };
    for (const Case &c : cases) {
        // The composer works on a copy, so the case still holds the pixels to compare with.
        NativeFontAtlas a = c.atlas;
        std::string error = "stale";
        EXPECT_FALSE(native_font_compose(a, c.source, c.target, c.mark, error, c.skip)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_EQ(a.pixels, c.atlas.pixels) << c.what;
    }
}

// The rows of a cell as digits, for readable comparisons.
std::vector<std::string> rows(const NativeFontAtlas &a, uint32_t cell) {
    std::vector<std::string> out;
    for (uint32_t y = 0; y < a.cell_height; ++y) {
        std::string row;
        // One character a pixel stays readable only for values up to 9; the glyphs compared this
        // way use 3.
        for (uint32_t x = 0; x < a.cell_width; ++x) row += char('0' + px(a, cell, x, y));
        out.push_back(row);
    }
    return out;
}

TEST(NativeFontCompose, AccentsGoAboveTheGlyph) {
    // With its top at row 4 the glyph stays where it is: the accent takes rows 1 and 2, and row 3
    // stays blank between them. Cell 5 lies in the second row of the atlas, so the target's row
    // offset is covered too.
    NativeFontAtlas a = with_glyph(4, 9);
    std::string error;
    ASSERT_TRUE(native_font_compose(a, 0, 5, NativeGlyphMark::acute, error)) << error;
    const std::vector<std::string> acute = {"00000000", "00003300", "00033000", "00000000", "00333300", "00333300",
                                            "00333300", "00333300", "00333300", "00333300", "00000000", "00000000"};
    EXPECT_EQ(rows(a, 5), acute);
    EXPECT_EQ(rows(a, 0)[4], "00333300") << "the source stays";

    // A top at row 1 leaves no room for two accent rows and a gap, so the glyph goes from rows 1
    // to 8 down to rows 3 to 10.
    NativeFontAtlas high = with_glyph(1, 8);
    ASSERT_TRUE(native_font_compose(high, 0, 1, NativeGlyphMark::diaeresis, error)) << error;
    const std::vector<std::string> moved = {"00330033", "00000000", "00000000", "00333300", "00333300", "00333300",
                                            "00333300", "00333300", "00333300", "00333300", "00333300", "00000000"};
    EXPECT_EQ(rows(high, 1), moved) << "moved down two rows first";

    const std::pair<NativeGlyphMark, std::pair<std::string, std::string>> shapes[] = {
        {NativeGlyphMark::tilde, {"00033003", "00300330"}},
        {NativeGlyphMark::grave, {"00330000", "00033000"}},
        {NativeGlyphMark::circumflex, {"00003300", "00030030"}},
    };
    for (const auto &[mark, want] : shapes) {
        // A fresh atlas for each shape, because composing into cell 2 a second time would be
        // refused as occupied.
        NativeFontAtlas b = with_glyph(4, 9);
        ASSERT_TRUE(native_font_compose(b, 0, 2, mark, error)) << error;
        EXPECT_EQ(rows(b, 2)[1], want.first) << int(mark);
        EXPECT_EQ(rows(b, 2)[2], want.second) << int(mark);
    }
}

TEST(NativeFontCompose, CedillaNeedsThreeRowsBelow) {
    // Ink ending at row 8 leaves rows 9, 10 and 11, exactly the three the mark fills.
    NativeFontAtlas a = with_glyph(4, 8);
    std::string error;
    ASSERT_TRUE(native_font_compose(a, 0, 1, NativeGlyphMark::cedilla, error)) << error;
    const std::vector<std::string> r = rows(a, 1);
    EXPECT_EQ(r[9], "00003000");
    EXPECT_EQ(r[10], "00000300");
    EXPECT_EQ(r[11], "00033000");
}

TEST(NativeFontCompose, TheMarkTakesTheMostUsedInkTheLowerOnATie) {
    struct Case {
        int ink3, ink7;
        uint8_t want;
    };
    const Case cases[] = {{20, 4, 3}, {12, 12, 3}, {4, 20, 7}};
    for (const Case &c : cases) {
        // The 24 pixels fill four rows of six, with the sevens first. In the tie of 12 against 12
        // a scan therefore meets 7 before 3, and taking the first ink found would give the wrong
        // answer.
        NativeFontAtlas a = atlas();
        int placed = 0;
        for (uint32_t y = 4; y < 10; ++y)
            for (uint32_t x = 1; x < 7 && placed < c.ink3 + c.ink7; ++x, ++placed)
                set_px(a, 0, x, y, placed < c.ink7 ? 7 : 3);
        std::string error;
        ASSERT_TRUE(native_font_compose(a, 0, 3, NativeGlyphMark::acute, error)) << error;
        // Column 4 of row 1 lies in the stroke of an acute accent over a glyph whose top is row 4.
        EXPECT_EQ(px(a, 3, 4, 1), c.want) << c.ink3 << " of 3, " << c.ink7 << " of 7";
    }
}

TEST(NativeFontCompose, InvertedTurnsTheGlyphHalfAround) {
    NativeFontAtlas a = atlas();
    // Three different inks around one corner tell a half turn from a plain mirror: in an 8 x 12
    // cell (x, y) goes to (7 - x, 11 - y), so (1, 0) lands on (6, 11) and (0, 1) on (7, 10).
    set_px(a, 4, 0, 0, 5);
    set_px(a, 4, 1, 0, 6);
    set_px(a, 4, 0, 1, 9);
    std::string error;
    ASSERT_TRUE(native_font_compose(a, 4, 7, NativeGlyphMark::inverted, error)) << error;
    EXPECT_EQ(px(a, 7, 7, 11), 5);
    EXPECT_EQ(px(a, 7, 6, 11), 6);
    EXPECT_EQ(px(a, 7, 7, 10), 9);
    EXPECT_EQ(px(a, 7, 0, 0), 0);
}

}  // namespace native_text_test
