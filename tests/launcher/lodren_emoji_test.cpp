/*
 * Checks how emoji sequences are found in UTF-8 text and how flags are cut from a sheet image and
 * scaled into RGBA bitmaps. The scanner tests need only a string. The flag tests share one sheet
 * held by the library, so each loads its own before drawing, and a failed load leaves the previous
 * one in place. The general render call takes flags from that sheet and passes the rest to the
 * font backend, which draws nothing in this build. Bitmaps that were drawn are given back with
 * lodren_emoji_free.
 */
#include "lodren_emoji.h"

#include <gtest/gtest.h>

#include "emoji_test_util.h"

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using emoji_test::make_sheet;
using emoji_test::Rgba;
using emoji_test::utf8;

TEST(EmojiScan, FindsTheFirstSequence) {
    // A black flag followed by five tag characters, with no closing tag yet. At four bytes per
    // character this is 24 bytes.
    const std::u32string tags = U"\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067";
    // Offsets and lengths count UTF-8 bytes, not characters. The keycap is 1 + 3 + 3 = 7 bytes,
    // the joined sequence 4 + 3 + 4 = 11, and the closed tag run 24 + 4 = 28. When a sequence is
    // not completed, the match falls back to the part that stands alone, as the 4 bytes of an
    // unclosed tag run show.
    const struct {
        const char *what;
        std::string text;
        int found;
        std::size_t offset, length;
    } cases[] = {
        {"keycap", utf8(U"1\uFE0F\u20E3"), 1, 0, 7},
        {"keycap without the selector", utf8(U"#\u20E3"), 1, 0, 4},
        {"digit alone", "1", 0, 0, 0},
        {"letter with keycap", utf8(U"a\u20E3"), 0, 0, 0},
        {"copyright alone", utf8(U"\u00A9"), 0, 0, 0},
        {"copyright as emoji", utf8(U"\u00A9\uFE0F"), 1, 0, 5},
        {"copyright as emoji with a tone", utf8(U"\u00A9\uFE0F\U0001F3FB"), 1, 0, 9},
        {"two skin tones", utf8(U"\U0001F44D\U0001F3FB\U0001F3FC"), 1, 0, 8},
        {"a tone after a tone", utf8(U"\U0001F3FB\U0001F3FC"), 1, 0, 4},
        {"closed tag run", utf8(tags + U"\U000E007F"), 1, 0, 28},
        {"unclosed tag run", utf8(tags), 1, 0, 4},
        {"tag run broken", utf8(tags + U"x\U000E007F"), 1, 0, 4},
        {"three regional indicators", utf8(U"\U0001F1E9\U0001F1EA\U0001F1EB"), 1, 0, 8},
        {"a lone regional indicator", utf8(U"\U0001F1E9x"), 1, 0, 4},
        {"joined sequence", utf8(U"\U0001F469\u200D\U0001F4BB"), 1, 0, 11},
        {"joiner before a letter", utf8(U"\U0001F469\u200Da"), 1, 0, 4},
        {"after text", utf8(U"ab \U0001F600"), 1, 3, 4},
        {"plain text", "hello", 0, 0, 0},
        {"malformed bytes step one byte", "\xE2\x28" + utf8(U"\U0001F600"), 1, 2, 4},
        {"a cut sequence", "\xF0\x9F\x98" + utf8(U"\U0001F600"), 1, 3, 4},
        {"a cut emoji at the end", "a\xF0\x9F\x98", 0, 0, 0},
    };
    for (const auto &c : cases) {
        // 99 is no expected value, so an output the scanner failed to write would show. With
        // nothing found the outputs are not looked at.
        std::size_t offset = 99, length = 99;
        EXPECT_EQ(lodren_emoji_scan(c.text.data(), c.text.size(), 0, &offset, &length), c.found) << c.what;
        if (c.found) {
            EXPECT_EQ(offset, c.offset) << c.what;
            EXPECT_EQ(length, c.length) << c.what;
        }
    }
}

TEST(EmojiScan, StartsAtTheGivenOffsetAndChecksArguments) {
    // The emoji takes bytes 0 to 3, " x " bytes 4 to 6, and the last character starts at 7 with
    // three bytes.
    const std::string text = utf8(U"\U0001F600 x \u2615");
    std::size_t offset = 0, length = 0;
    // Offset 1 lies inside the first emoji. Its remaining bytes are stepped over one at a time and
    // do not count as a match.
    ASSERT_EQ(lodren_emoji_scan(text.data(), text.size(), 1, &offset, &length), 1);
    EXPECT_EQ(offset, 7u);
    EXPECT_EQ(length, 3u);
    // Starting exactly at the end is allowed and finds nothing. Null text or a null output gives
    // the same 0.
    EXPECT_EQ(lodren_emoji_scan(text.data(), text.size(), text.size(), &offset, &length), 0);
    EXPECT_EQ(lodren_emoji_scan(nullptr, 4, 0, &offset, &length), 0);
    EXPECT_EQ(lodren_emoji_scan(text.data(), text.size(), 0, nullptr, &length), 0);
}

TEST(EmojiBackend, NoColourFontRendererHere) {
    EXPECT_STREQ(lodren_emoji_backend_name(), "none");
    EXPECT_EQ(lodren_emoji_backend_available(), 0);
    EXPECT_STREQ(lodren_emoji_freetype_name(), "none");
    // Filled with nonsense sizes on purpose: a render that fails has to reset the bitmap, not
    // leave the caller's old values in it.
    LodrenEmojiBitmap bitmap{5, 5, nullptr};
    EXPECT_EQ(lodren_emoji_render_freetype("x", 1, 16, &bitmap), 0);
    EXPECT_EQ(bitmap.width, 0);
    const std::string grin = utf8(U"\U0001F600");
    bitmap = {5, 5, nullptr};
    EXPECT_EQ(lodren_emoji_render(grin.data(), grin.size(), 16, &bitmap), 0);
    EXPECT_EQ(bitmap.width, 0);
    EXPECT_EQ(bitmap.height, 0);
    EXPECT_EQ(bitmap.pixels, nullptr);
}

// Builds a flag from two capital letters by moving each into the regional indicators, where A is
// U+1F1E6. F is five further on, so it becomes U+1F1EB.
std::string flag(char a, char b) { return utf8(std::u32string{char32_t(0x1F1E6 + a - 'A'), char32_t(0x1F1E6 + b - 'A')}); }

TEST(EmojiFlags, SheetLoadsOnlyWhenItsSidesAreMultiplesOf26) {
    // Every cell drawn except row D (first letter D).
    const fs::path good = make_sheet("good", 520, 390, [](int row, int, int, int) {
        return row == 3 ? Rgba{0, 0, 0, 0} : Rgba{200, 10, 10, 255};
    });
    // 520 x 390 divides into 26 x 26 cells of 20 x 15 pixels. The row stands for the first letter,
    // the column for the second.
    ASSERT_EQ(lodren_emoji_flags_load(good.c_str()), 1);
    EXPECT_EQ(lodren_emoji_flags_available(), 1);
    EXPECT_EQ(lodren_emoji_flags_has('J', 'P'), 1);
    EXPECT_EQ(lodren_emoji_flags_has('j', 'p'), 1);
    // A cell that is wholly transparent counts as a flag the sheet does not have.
    EXPECT_EQ(lodren_emoji_flags_has('D', 'E'), 0);
    EXPECT_EQ(lodren_emoji_flags_has('1', 'P'), 0);

    LodrenEmojiBitmap bitmap{};
    // The size asked for is the height. The width follows from the cell's shape: 20 / 15 x 30 =
    // 40.
    ASSERT_EQ(lodren_emoji_flags_render('j', 'p', 30, &bitmap), 1);
    EXPECT_EQ(bitmap.width, 40);
    EXPECT_EQ(bitmap.height, 30);
    lodren_emoji_free(&bitmap);
    EXPECT_EQ(bitmap.pixels, nullptr);
    EXPECT_EQ(lodren_emoji_flags_render('D', 'E', 30, &bitmap), 0);
    EXPECT_EQ(lodren_emoji_flags_render('J', 'P', 0, &bitmap), 0);
    // '[' comes right after 'Z', so it tests the upper edge of the letter range.
    EXPECT_EQ(lodren_emoji_flags_render('J', '[', 30, &bitmap), 0);
    EXPECT_EQ(bitmap.width, 0);

    // 400 lies between 15 x 26 = 390 and 16 x 26 = 416, so the rows would not come out even. The
    // 13-pixel sheet below has less than one pixel for each cell.
    const fs::path odd = make_sheet("odd", 520, 400, [](int, int, int, int) { return Rgba{1, 2, 3, 255}; });
    EXPECT_EQ(lodren_emoji_flags_load(odd.c_str()), 0);
    const fs::path small = make_sheet("small", 13, 13, [](int, int, int, int) { return Rgba{1, 2, 3, 255}; });
    EXPECT_EQ(lodren_emoji_flags_load(small.c_str()), 0);
    EXPECT_EQ(lodren_emoji_flags_load("/nonexistent/flags.png"), 0);
    // The old sheet stays.
    EXPECT_EQ(lodren_emoji_flags_has('D', 'E'), 0);
    EXPECT_EQ(lodren_emoji_flags_has('J', 'P'), 1);
}

TEST(EmojiFlags, BoxFilterWeighsColourByAlpha) {
    // 2 x 2 cells: in cell AB, a red opaque pixel, a blue pixel at alpha 102, and
    // two clear ones, so a 1-pixel render averages all four.
    const fs::path path = make_sheet("filter", 52, 52, [](int row, int column, int x, int y) {
        // Row 0, column 1 is the cell for A and B.
        if (row != 0 || column != 1) return Rgba{0, 0, 0, 0};
        if (x == 0 && y == 0) return Rgba{255, 0, 0, 255};
        if (x == 1 && y == 0) return Rgba{0, 0, 255, 102};
        return Rgba{90, 90, 90, 0};
    });
    ASSERT_EQ(lodren_emoji_flags_load(path.c_str()), 1);
    LodrenEmojiBitmap bitmap{};
    ASSERT_EQ(lodren_emoji_flags_render('A', 'B', 1, &bitmap), 1);
    ASSERT_EQ(bitmap.width, 1);
    // weight 1 + 0.4 = 1.4; red 255 / 1.4 = 182.1 -> 182; blue 102 / 1.4 = 72.9 -> 73;
    // alpha 1.4 / 4 x 255 = 89.25 -> 89. The clear pixels' grey adds nothing.
    EXPECT_EQ(bitmap.pixels[0], 182);
    EXPECT_EQ(bitmap.pixels[1], 0);
    EXPECT_EQ(bitmap.pixels[2], 73);
    EXPECT_EQ(bitmap.pixels[3], 89);
    lodren_emoji_free(&bitmap);

    // At px 2 every output pixel covers one source pixel.
    ASSERT_EQ(lodren_emoji_flags_render('A', 'B', 2, &bitmap), 1);
    ASSERT_EQ(bitmap.width, 2);
    // The fourth source pixel is grey at alpha 0 and comes out as four zeros: a clear pixel does
    // not carry its colour along.
    const uint8_t expected[16] = {255, 0, 0, 255, 0, 0, 255, 102, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(bitmap.pixels, bitmap.pixels + 16), std::vector<uint8_t>(expected, expected + 16));
    lodren_emoji_free(&bitmap);

    // Upscaling repeats source pixels: 4 x 4 from 2 x 2.
    ASSERT_EQ(lodren_emoji_flags_render('A', 'B', 4, &bitmap), 1);
    ASSERT_EQ(bitmap.width, 4);
    // Pixels 0 and 1 of the top row repeat the red source pixel, and pixels 2 and 3 the blue one.
    // The last check reads row 2, which comes from the clear lower half.
    EXPECT_EQ(bitmap.pixels[1 * 4 + 3], 255);
    EXPECT_EQ(bitmap.pixels[2 * 4 + 3], 102);
    EXPECT_EQ(bitmap.pixels[(2 * 4) * 4 + 3], 0);
    lodren_emoji_free(&bitmap);
}

TEST(EmojiFlags, RenderDrawsFlagsFromTheSheetOnly) {
    const fs::path path = make_sheet("render", 520, 390, [](int row, int column, int, int) {
        // Row 5 is F and column 17 is R, so this sheet holds the French flag and nothing else.
        return row == 5 && column == 17 ? Rgba{0, 0, 200, 255} : Rgba{0, 0, 0, 0};
    });
    ASSERT_EQ(lodren_emoji_flags_load(path.c_str()), 1);
    char first = 0, second = 0;
    const std::string fr = flag('F', 'R');
    ASSERT_EQ(lodren_emoji_flags_code(fr.data(), fr.size(), &first, &second), 1);
    EXPECT_EQ(first, 'F');
    EXPECT_EQ(second, 'R');
    // Four bytes hold just one of the two indicators, which makes no flag. The letter outputs may
    // be null.
    EXPECT_EQ(lodren_emoji_flags_code(fr.data(), 4, nullptr, nullptr), 0);
    const std::string not_flag = utf8(U"\U0001F1EB\U0001F600");
    EXPECT_EQ(lodren_emoji_flags_code(not_flag.data(), not_flag.size(), nullptr, nullptr), 0);

    LodrenEmojiBitmap bitmap{};
    ASSERT_EQ(lodren_emoji_render(fr.data(), fr.size(), 30, &bitmap), 1);
    EXPECT_EQ(bitmap.width, 40);
    EXPECT_EQ(bitmap.height, 30);
    // Blue at 200 can only have come from the sheet's cell, so this shows which way the render
    // went.
    EXPECT_EQ(bitmap.pixels[2], 200);
    lodren_emoji_free(&bitmap);
    // A flag the sheet lacks goes to the font backend, which draws nothing.
    const std::string de = flag('D', 'E');
    EXPECT_EQ(lodren_emoji_render(de.data(), de.size(), 30, &bitmap), 0);
    EXPECT_EQ(bitmap.pixels, nullptr);
}

}  // namespace
