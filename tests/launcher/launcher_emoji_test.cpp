// Emoji shown as sprite code points: display and source forms, the cache's
// limits, chat sends and country flags.
#include "launcher_emoji.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "emoji_test_util.h"
#include "launcher_model.h"
#include "launcher_views2.h"

namespace {

using emoji_test::utf8;

// Counts renderer calls, so a test can tell a sprite taken from the cache from one drawn again.
int g_renders = 0;
bool g_render_ok = true;

// A px x px square of one colour per sequence length, standing in for the
// platform's renderer.
int fake_render(const char *, std::size_t length, int px, LodrenEmojiBitmap *out) {
    // Counted before the failure check, so a refused render shows up in the count as well.
    ++g_renders;
    if (!g_render_ok) return 0;
    out->width = out->height = px;
    out->pixels = static_cast<uint8_t *>(std::malloc(std::size_t(px) * px * 4));
    std::memset(out->pixels, int(length), std::size_t(px) * px * 4);
    return 1;
}

const std::string kWave = utf8(U"\U0001F44B");
const std::string kFamily = utf8(U"\U0001F468\u200D\U0001F469\u200D\U0001F467");
// The first sprite gets this code point, and the sprite at index i gets 0xF0000 + i.
const std::string kSprite0 = utf8(U"\U000F0000");
const std::string kSprite1 = utf8(U"\U000F0001");

class Emoji : public testing::Test {
protected:
    void SetUp() override {
        emoji_cache_reset();
        emoji_set_renderer(fake_render);
        // Clearing the size first makes 16 a change from whatever an earlier test left. The
        // counter is zeroed after that, so nothing drawn during setup is counted.
        g_emoji_px = 0;
        emoji_set_px(16);
        g_renders = 0;
        g_render_ok = true;
    }
    void TearDown() override {
        emoji_set_renderer(nullptr);
        emoji_cache_reset();
        g_emoji_px = 0;
    }
    // The buffer is filled with 'x' and has no terminator of its own, so the result is right only
    // if emoji_display ends the text within size. Static, as are the calls to restore, so that the
    // captureless lambdas in EdgeCases can use it.
    static std::string display(const std::string &text, std::size_t size = 256) {
        std::vector<char> out(size, 'x');
        emoji_display(text.c_str(), out.data(), out.size());
        return out.data();
    }
    static std::string restore(const std::string &text) {
        char out[1024];
        emoji_restore(text.c_str(), out);
        return out;
    }
};

TEST_F(Emoji, DisplayAndRestore) {
    const std::string shown = display("hi " + kWave);
    EXPECT_EQ(shown, "hi " + kSprite0);
    EXPECT_EQ(restore(shown), "hi " + kWave);
    EXPECT_TRUE(g_emoji_atlas_dirty);
    // Seen again: the same code point, rendered once.
    EXPECT_EQ(display(kWave + " " + kWave), kSprite0 + " " + kSprite0);
    // Three waves over two calls, but a single render: later ones are found by their byte
    // sequence.
    EXPECT_EQ(g_renders, 1);
    // A joined family is one sequence and one code point.
    EXPECT_EQ(display("a" + kFamily + "b"), "a" + kSprite1 + "b");
    EXPECT_EQ(restore("a" + kSprite1 + "b"), "a" + kFamily + "b");
    ASSERT_EQ(g_emoji_sprites.size(), 2u);
    EXPECT_EQ(g_emoji_sprites[1].codepoint, 0xF0001);
    EXPECT_EQ(g_emoji_sprites[1].pixels.size(), 16u * 16u * 4u);
    // Two sprites of 16 x 16 pixels at 4 bytes each: 2 x 1024 = 2048 bytes.
    EXPECT_EQ(g_emoji_sprite_bytes, 2u * 16u * 16u * 4u);
}

TEST_F(Emoji, EdgeCases) {
    // Gives the wave its sprite beforehand, so the small-buffer cases depend on buffer size alone.
    display(kWave);
    struct Case {
        const char *name;
        std::string (*run)();
        std::string expected;
    } cases[] = {
        {"px 0 leaves text as it is", [] { g_emoji_px = 0; const std::string r = display("x" + kFamily); g_emoji_px = 16; return r; },
         "x" + kFamily},
        {"code point beyond the cache stays", [] { return restore("a" + utf8(U"\U000F0500")); },
         "a" + utf8(U"\U000F0500")},
        {"4-byte buffer cannot hold a code point", [] { return display(kWave, 4); }, ""},
        {"5-byte buffer can", [] { return display(kWave, 5); }, kSprite0},
        {"plain text cut on a character", [] { return display("ab\u00e9", 4); }, "ab"},
        {"cut lead byte copied alone", [] { return restore("a\xF0\x9F"); }, "a\xF0\x9F"},
        {"empty", [] { return display(""); }, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.run(), c.expected);
    }
}

TEST_F(Emoji, FailedRenderIsRememberedAndNotRetried) {
    g_render_ok = false;
    EXPECT_EQ(display(kWave), kWave);
    EXPECT_EQ(display(kWave), kWave);
    EXPECT_EQ(g_renders, 1);
    // A failed render still takes an entry. That entry is what stops the retry, and it keeps index
    // and code point in step for the sprites that follow.
    ASSERT_EQ(g_emoji_sprites.size(), 1u);
    EXPECT_FALSE(g_emoji_sprites[0].has_pixels);
    // The next emoji still gets the next code point.
    g_render_ok = true;
    EXPECT_EQ(display(kFamily), kSprite1);
    EXPECT_EQ(restore(utf8(U"\U000F0000")), kWave);  // a failed sprite still restores its bytes
}

TEST_F(Emoji, CacheLimits) {
    struct Case {
        const char *name;
        std::size_t sprites, bytes;
        bool converted;
    } cases[] = {
        {"1023 sprites", 1023, 0, true},
        {"1024 sprites", 1024, 0, false},
        {"bytes at the limit", 1, kEmojiMaxSpriteBytes, true},
        {"bytes past the limit", 1, kEmojiMaxSpriteBytes + 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        emoji_cache_reset();
        // Filler entries bring the cache to the wanted count, numbered by index as real ones are.
        // They hold no pixels; the byte total is set by hand below, so the two limits are tested
        // apart.
        g_emoji_sprites.resize(c.sprites);
        for (std::size_t i = 0; i < c.sprites; ++i) g_emoji_sprites[i].codepoint = kEmojiFirstCodepoint + int(i);
        g_emoji_sprite_bytes = c.bytes;
        const std::string shown = display(kWave);
        // The byte limit is compared with what is already held, before the new sprite is added. A
        // cache exactly at the limit therefore takes one more, and the total can end up to one
        // sprite above it.
        EXPECT_EQ(shown != kWave, c.converted) << shown;
        // A full cache adds no entry at all, unlike a failed render: 1023 grows to 1024, while
        // 1024 stays.
        EXPECT_EQ(g_emoji_sprites.size(), c.sprites + (c.converted ? 1 : 0));
    }
}

TEST_F(Emoji, NewSizeRendersAgainWithTheSameCodePoints) {
    display(kWave);
    // Cleared so that the next check proves the size change itself marks the atlas.
    g_emoji_atlas_dirty = false;
    emoji_set_px(24);
    EXPECT_TRUE(g_emoji_atlas_dirty);
    EXPECT_EQ(g_emoji_sprites[0].width, 24);
    // The old bytes are replaced, not added to: 24 x 24 x 4 = 2304, not 1024 + 2304.
    EXPECT_EQ(g_emoji_sprite_bytes, 24u * 24u * 4u);
    EXPECT_EQ(display(kWave), kSprite0);
}

struct Sent {
    std::vector<std::string> texts;
    // What the send callback returns; 0 means the message was taken.
    int result = 0;
};

TEST_F(Emoji, ChatSubmit) {
    auto model = std::make_unique<LauncherModel>();
    Sent sent;
    ChatPanelIo io;
    io.user = &sent;
    io.send = [](void *u, const char *t) {
        static_cast<Sent *>(u)->texts.push_back(t);
        return int32_t(static_cast<Sent *>(u)->result);
    };
    char input[256];
    std::strcpy(input, "   ");
    EXPECT_FALSE(chat_submit(model.get(), io, input, "Chat is down."));
    EXPECT_STREQ(input, "   ");
    EXPECT_TRUE(sent.texts.empty());

    sent.result = 1;
    std::snprintf(input, sizeof input, "  hi %s  ", display(kWave).c_str());
    // A non-zero answer from send keeps the message in the input for another try and puts the
    // given text on the status line.
    EXPECT_FALSE(chat_submit(model.get(), io, input, "Chat is down."));
    EXPECT_EQ(std::string(input), "  hi " + kSprite0);  // trailing spaces gone even so
    EXPECT_STREQ(model->np_status, "Chat is down.");
    ASSERT_EQ(sent.texts.size(), 1u);
    EXPECT_EQ(sent.texts[0], "hi " + kWave);  // sent in source form

    sent.result = 0;
    // The input still holds the text kept after the failure, and only now that send returns 0 is
    // it emptied.
    EXPECT_TRUE(chat_submit(model.get(), io, input, "Chat is down."));
    EXPECT_STREQ(input, "");
}

TEST_F(Emoji, CountryFlags) {
    // With no drawn cell and no colour backend, codes read as text.
    struct Case {
        const char *code;
        FlagDraw kind;
        const char *letters;
    } cases[] = {
        {"se", FlagDraw::text, "SE"}, {"SE", FlagDraw::text, "SE"}, {"s1", FlagDraw::none, ""},
        {"x", FlagDraw::none, ""},    {"", FlagDraw::none, ""},
    };
    const auto blank = emoji_test::make_sheet("flag_blank", 52, 52, [](int, int, int, int) {
        // A sheet with zero alpha throughout loads, yet has no flag to draw, which leads to the
        // bracketed letters.
        return emoji_test::Rgba{0, 0, 0, 0};
    });
    ASSERT_EQ(lodren_emoji_flags_load(blank.c_str()), 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        std::string shown;
        char letters[3] = {};
        EXPECT_EQ(np_country_flag(c.code, &shown, letters), c.kind);
        EXPECT_STREQ(letters, c.letters);
        if (c.kind == FlagDraw::text) {
            EXPECT_EQ(shown, std::string("[") + c.letters + "]");
        }
    }
    // A sheet with the cell draws the emoji pair as one sprite.
    const auto sheet = emoji_test::make_sheet("flag_cells", 520, 390, [](int row, int column, int, int) {
        // Only the row for S is opaque, so codes beginning with S have a drawn cell. The largest
        // colour value, 25 x 9 = 225, still fits a byte.
        return emoji_test::Rgba{uint8_t(row * 9), uint8_t(column * 9), 200, uint8_t(row == 'S' - 'A' ? 255 : 0)};
    });
    emoji_set_renderer(nullptr);  // the sheet itself
    if (lodren_emoji_flags_load(sheet.c_str()) && lodren_emoji_flags_has('S', 'E')) {
        std::string shown;
        char letters[3] = {};
        EXPECT_EQ(np_country_flag("se", &shown, letters), FlagDraw::emoji);
        // The text forms above used no sprite, so this flag is the first one in the cache.
        EXPECT_EQ(shown, kSprite0);
        std::string upper;
        np_country_flag("SE", &upper, letters);
        // Case is folded before the lookup: "SE" finds the sprite made for "se" instead of adding
        // a second.
        EXPECT_EQ(upper, kSprite0);
    } else {
        ADD_FAILURE() << "flag sheet did not load";
    }
}

}  // namespace
