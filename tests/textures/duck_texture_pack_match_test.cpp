// Draws matched against packs made here, with names built from the hashes
// of a synthetic VRAM.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <string>
#include <vector>

#include "duck_pack_test_util.h"
#include "duck_texture_pack.h"
#include "test_temp_dir.h"

namespace duck_texture_pack_match_test {

using namespace duck_pack_test;

// Checks which replacement files a draw is given when the file names carry hashes of known VRAM
// words. Keys built with rect_hash go to make_pack, which turns them into file names and loads the
// pack; track then reports an upload, and match asks for the parts that cover a query. Upload keys
// match only after track, while texture-page keys are compared with the VRAM the query points to.
// Queries hold a bare pointer, so the vector must outlive them. Results are 1 for a match, 0 for
// none, 2 for an ambiguous answer and -1 for a refusal.
std::vector<u16> make_vram() {
    std::vector<u16> vram(HD_TEXTURE_VRAM_WORDS);
    // The product alone repeats after 65536 words, which is 64 rows of 1024. The shifted term
    // grows by 128 over that distance, so rows 64 apart still differ and hash differently.
    for (u32 i = 0; i < vram.size(); ++i) vram[i] = u16(i * 40503u + (i >> 9));
    return vram;
}

u64 rect_hash(const std::vector<u16> &vram, u32 x, u32 y, u32 w, u32 h) {
    return duck_texture_hash_rect(vram.data(), vram.size(), x, y, w, h);
}

// Zero initialisation matters: a C16 key must leave its palette fields at zero or it cannot be
// formatted as a name. Tests that need another kind, mode or st value change the returned key.
DuckTextureKey c16_upload(u64 hash, u16 sw, u16 sh, u16 rx, u16 ry, u16 rw, u16 rh) {
    DuckTextureKey key{};
    key.texture_hash = hash;
    key.source_width = sw;
    key.source_height = sh;
    key.region_x = rx;
    key.region_y = ry;
    key.region_width = rw;
    key.region_height = rh;
    key.kind = DUCK_TEXTURE_TEXUPLOAD;
    key.mode = DUCK_TEXTURE_C16;
    return key;
}

// The folder lies below replacements. Since files are registered in path order, choosing "a" or
// "b" also decides which of two keys comes first.
struct File {
    DuckTextureKey key;
    std::string folder = "";
    std::string extension = ".png";
};

// Raised before use, so each pack in the process gets its own folder and no files from an earlier
// one.
int pack_number = 0;

// An empty list still creates the root, but no replacements folder, and loads as a pack without
// entries. The check inside is EXPECT because ASSERT cannot be used in a function that returns a
// value.
Pack make_pack(const std::vector<File> &files) {
    const fs::path root = vx_test_process_dir("duck_match_") / std::to_string(++pack_number);
    fs::create_directories(root);
    for (const File &file : files) {
        char name[192];
        EXPECT_EQ(duck_texture_format_name(&file.key, name, sizeof name), 1);
        write_file(root / "replacements" / file.folder / (name + file.extension));
    }
    return create(root);
}

// The bounds are inclusive, so u 10 to 20 is 11 texels. The page and palette both sit at 0,0, and
// in C16 one texel is one VRAM word.
HdTextureDrawQuery c16_query(const std::vector<u16> &vram, u8 u_min, u8 u_max, u8 v_min, u8 v_max) {
    return HdTextureDrawQuery{0, 0, DUCK_TEXTURE_C16, u_min, u_max, v_min, v_max, 0, 0, vram.data(), vram.size()};
}

struct Answer {
    int result;
    std::vector<DuckTextureMatch> parts;
};

// Offers 64 slots and then shrinks the vector to the reported count. The count starts at zero, so
// a refused query ends with no parts.
Answer match(DuckTexturePack *pack, const HdTextureDrawQuery &query, int semi = 0) {
    Answer answer;
    answer.parts.resize(64);
    u64 count = 0;
    answer.result = duck_texture_pack_match_parts(pack, &query, semi, answer.parts.data(), 64, &count);
    answer.parts.resize(count);
    return answer;
}

int track(DuckTexturePack *pack, const std::vector<u16> &vram, u16 x, u16 y, u16 w, u16 h) {
    return duck_texture_pack_track_upload(pack, x, y, w, h, vram.data(), vram.size());
}

TEST(DuckMatch, QueryRectangles) {
    const std::vector<u16> vram = make_vram();
    struct Case {
        u16 page_x;
        u8 mode, u_min, u_max;
        bool valid;
        u32 x, w;
    };
    // The whole page must fit, not just the sampled columns: C16 spans 256 words, P8 128 and P4
    // 64. Thus C16 at 768 ends exactly at 1024, while 832 + 256 = 1088 is refused. Page 32 would
    // fit but is not a multiple of 64. Texel columns become words by dividing by 4 for P4 or 2 for
    // P8, so u 3-4 touches words 0 and 1 in P4, but 1 and 2 in P8.
    const Case cases[] = {
        {960, DUCK_TEXTURE_P8, 0, 3, false, 0, 0},  // 128 columns would pass 1024
        {960, DUCK_TEXTURE_P4, 0, 3, true, 960, 1},
        {768, DUCK_TEXTURE_C16, 0, 3, true, 768, 4},
        {832, DUCK_TEXTURE_C16, 0, 3, false, 0, 0},
        {32, DUCK_TEXTURE_P4, 0, 3, false, 0, 0},
        {0, DUCK_TEXTURE_P4, 1, 2, true, 0, 1},
        {0, DUCK_TEXTURE_P4, 3, 4, true, 0, 2},
        {0, DUCK_TEXTURE_P8, 3, 4, true, 1, 2},
        {0, DUCK_TEXTURE_P4, 4, 3, false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.page_x << " mode " << int(c.mode) << " u " << int(c.u_min) << "-"
                                        << int(c.u_max));
        const HdTextureDrawQuery query{c.page_x, 256, c.mode, c.u_min, c.u_max, 5, 9, 0, 0, vram.data(), vram.size()};
        duck_pack::Rect rect{};
        ASSERT_EQ(duck_pack::query_rect(query, rect), c.valid);
        if (!c.valid) continue;
        EXPECT_EQ(rect.x, c.x);
        EXPECT_EQ(rect.w, c.w);
        // The page starts at row 256, so v 5 gives 261, and v 5 to 9 inclusive is five rows.
        EXPECT_EQ(rect.y, 261u);
        EXPECT_EQ(rect.h, 5u);
    }
    Pack pack = make_pack({});
    HdTextureDrawQuery invalid{960, 0, DUCK_TEXTURE_P8, 0, 3, 0, 3, 0, 0, vram.data(), vram.size()};
    EXPECT_EQ(match(pack.get(), invalid).result, 0);
    EXPECT_TRUE(pack->match_cache.empty());
    // P4 at page 960 is valid in the table above, so the missing VRAM word is now what makes this
    // query invalid.
    invalid.vram_words = HD_TEXTURE_VRAM_WORDS - 1;
    invalid.mode = DUCK_TEXTURE_P4;
    EXPECT_EQ(match(pack.get(), invalid).result, 0);
}

TEST(DuckMatch, UploadKeysNeedTheSourceSize) {
    const std::vector<u16> vram = make_vram();
    const u64 wide = rect_hash(vram, 0, 0, 128, 32);
    // Both keys carry the hash of the same 128x32 upload. Only the width in the name changes, so
    // the different results come from comparing the source size as well as the hash.
    for (u16 key_width : {u16(64), u16(128)}) {
        Pack pack = make_pack({{c16_upload(wide, key_width, 32, 0, 0, key_width, 32)}});
        ASSERT_EQ(track(pack.get(), vram, 0, 0, 128, 32), 1);
        const Answer answer = match(pack.get(), c16_query(vram, 0, 7, 0, 7));
        EXPECT_EQ(answer.result, key_width == 128 ? 1 : 0) << key_width;
    }
}

TEST(DuckMatch, StripsGiveOnePartEach) {
    const std::vector<u16> vram = make_vram();
    Pack pack = make_pack({{c16_upload(rect_hash(vram, 0, 0, 64, 8), 64, 8, 0, 0, 64, 8)},
                           {c16_upload(rect_hash(vram, 0, 8, 64, 8), 64, 8, 0, 0, 64, 8)}});
    ASSERT_EQ(track(pack.get(), vram, 0, 0, 64, 8), 1);
    ASSERT_EQ(track(pack.get(), vram, 0, 8, 64, 8), 1);
    // Rows 4 to 11 cross the border at row 8, which leaves four rows in each strip. A cover is the
    // query clipped to its part, while the origin stays at the upload's corner.
    Answer answer = match(pack.get(), c16_query(vram, 10, 20, 4, 11));
    ASSERT_EQ(answer.result, 1);
    ASSERT_EQ(answer.parts.size(), 2u);
    // Equal regions go in registration order, which the hashes decide here.
    if (answer.parts[0].cover_y > answer.parts[1].cover_y) std::swap(answer.parts[0], answer.parts[1]);
    EXPECT_EQ(answer.parts[0].cover_y, 4);
    EXPECT_EQ(answer.parts[0].cover_height, 4);
    EXPECT_EQ(answer.parts[1].cover_y, 8);
    EXPECT_EQ(answer.parts[1].origin_y, 8);
    EXPECT_EQ(answer.parts[1].cover_height, 4);
    EXPECT_EQ(answer.parts[1].cover_x, 10);
    EXPECT_EQ(answer.parts[1].cover_width, 11);
    // The swap above hides the returned order, so a fresh answer is used to show that equal
    // regions come with rising entry numbers.
    EXPECT_LT(match(pack.get(), c16_query(vram, 10, 20, 4, 11)).parts[0].entry,
              match(pack.get(), c16_query(vram, 10, 20, 4, 11)).parts[1].entry);


    // Half by one strip and half by the other: no single part covers it.
    const HdTextureDrawQuery across = c16_query(vram, 10, 20, 4, 11);
    DuckTextureMatch single{};
    EXPECT_EQ(duck_texture_pack_match_draw(pack.get(), &across, 0, &single), 0);
    // Rows 9 to 11 lie wholly in the second strip, so one part is enough here.
    const HdTextureDrawQuery inside = c16_query(vram, 10, 20, 9, 11);
    EXPECT_EQ(duck_texture_pack_match_draw(pack.get(), &inside, 0, &single), 1);
    EXPECT_EQ(single.cover_y, 9);
}

TEST(DuckMatch, MatchDrawRefusesTwoWholeCovers) {
    const std::vector<u16> vram = make_vram();
    const u64 hash = rect_hash(vram, 0, 0, 64, 32);
    // Both files describe the same upload, one with the whole region and one with its left half.
    // The 8x8 query fits inside either, so match_draw reports 2 instead of choosing, while
    // match_parts returns both.
    Pack pack = make_pack({{c16_upload(hash, 64, 32, 0, 0, 64, 32)}, {c16_upload(hash, 64, 32, 0, 0, 32, 32)}});
    ASSERT_EQ(track(pack.get(), vram, 0, 0, 64, 32), 1);
    const HdTextureDrawQuery query = c16_query(vram, 0, 7, 0, 7);
    DuckTextureMatch single{};
    EXPECT_EQ(duck_texture_pack_match_draw(pack.get(), &query, 0, &single), 2);
    const Answer answer = match(pack.get(), query);
    ASSERT_EQ(answer.parts.size(), 2u);
    EXPECT_EQ(answer.parts[0].region_width, 64);  // the larger region first
    EXPECT_EQ(duck_texture_pack_match_draw(pack.get(), &query, 0, nullptr), -1);
}

TEST(DuckMatch, TransparencyPicksTheStVariantInEitherOrder) {
    const std::vector<u16> vram = make_vram();
    DuckTextureKey opaque = c16_upload(rect_hash(vram, 0, 0, 16, 16), 16, 16, 0, 0, 16, 16), semi = opaque;
    semi.st = 1;
    for (bool st_first : {false, true}) {
        // Swapping the folders reverses the registration order, so a choice that merely took the
        // first or last file would fail in one of the two rounds.
        Pack pack = make_pack({{opaque, st_first ? "b" : "a"}, {semi, st_first ? "a" : "b"}});
        ASSERT_EQ(track(pack.get(), vram, 0, 0, 16, 16), 1);
        for (int s : {0, 1}) {
            const Answer answer = match(pack.get(), c16_query(vram, 0, 15, 0, 15), s);
            ASSERT_EQ(answer.result, 1);
            ASSERT_EQ(answer.parts.size(), 1u);
            EXPECT_EQ(answer.parts[0].key.st, s) << "st first " << st_first;
            // The hyphen in "-C16" is needed because "STC16" contains "C16" too.
            EXPECT_NE(std::string(answer.parts[0].path).find(s ? "STC16" : "-C16"), std::string::npos);
        }
    }
}

TEST(DuckMatch, TexpageBeforeALargerTexupload) {
    const std::vector<u16> vram = make_vram();
    DuckTextureKey page = c16_upload(rect_hash(vram, 0, 0, 16, 8), 256, 256, 0, 0, 16, 8);
    page.kind = DUCK_TEXTURE_TEXPAGE;
    // The page region is 16x8 and the upload region 64x32. Larger regions normally go first, so
    // this order shows that the kind is compared before the area.
    Pack pack = make_pack({{c16_upload(rect_hash(vram, 0, 0, 64, 32), 64, 32, 0, 0, 64, 32)}, {page}});
    ASSERT_EQ(track(pack.get(), vram, 0, 0, 64, 32), 1);
    const Answer answer = match(pack.get(), c16_query(vram, 0, 15, 0, 7));
    ASSERT_EQ(answer.result, 1);
    ASSERT_EQ(answer.parts.size(), 2u);
    EXPECT_EQ(answer.parts[0].key.kind, DUCK_TEXTURE_TEXPAGE);
    EXPECT_EQ(answer.parts[1].key.kind, DUCK_TEXTURE_TEXUPLOAD);
    // Entry numbers count from one, so the second of the two files is 2.
    EXPECT_EQ(answer.parts[1].entry, 2u);  // registered after the texpage file
}

TEST(DuckMatch, CandidatesPastTheBudgetAnswerMinusOneAndNoteOnce) {
    const std::vector<u16> vram = make_vram();
    const u64 hash = rect_hash(vram, 0, 0, 64, 8);
    std::vector<File> files;
    // Four full rows of 1024 widths give 4096 keys, and 1x5 is the last. Each size makes a
    // separate stem for the same hash. None is the tracked 64x8, so the budget counts candidates
    // examined, not matches found.
    for (u16 h = 1; files.size() < 4097; ++h)
        for (u16 w = 1; w <= 1024 && files.size() < 4097; ++w) files.push_back({c16_upload(hash, w, h, 0, 0, w, h)});
    Pack pack = make_pack(files);
    ASSERT_EQ(pack->entries.size(), 4097u);
    ASSERT_EQ(track(pack.get(), vram, 0, 0, 64, 8), 1);
    const u64 notes = pack->note_count;
    EXPECT_EQ(match(pack.get(), c16_query(vram, 0, 7, 0, 7)).result, -1);
    // A different v_max makes this a new query instead of a repeat of the cached one, yet the note
    // must not be added again.
    EXPECT_EQ(match(pack.get(), c16_query(vram, 0, 7, 0, 6)).result, -1);
    EXPECT_EQ(pack->note_count, notes + 1);
    EXPECT_NE(pack->notes.find("page candidate geometry/hash budget exceeded"), std::string::npos);
}

TEST(DuckMatch, AReducedPaletteIsHashedFromItsFirstEntry) {
    const std::vector<u16> vram = make_vram();
    const u16 clut_x = 256, clut_y = 480;
    const u16 *palette = vram.data() + clut_y * 1024 + clut_x;
    struct Case {
        u32 first_word;  // where the key's palette hash starts
        int result;
    };
    for (const Case c : {Case{0, 1}, Case{16, 0}}) {
        // The source width is in VRAM words and the region width in texels. At two P8 texels per
        // word, 32 words are 64 texels.
        DuckTextureKey key = c16_upload(rect_hash(vram, 0, 0, 32, 16), 32, 16, 0, 0, 64, 16);
        key.mode = DUCK_TEXTURE_P8;
        key.palette_min = 16;
        key.palette_max = 31;
        // The range 16 to 31 gives the number of words to hash, 31 - 16 + 1 = 16, but not where to
        // start. Hashing from palette word 0 matches, and hashing from word 16 does not.
        key.palette_hash = duck_texture_hash_words_le(palette + c.first_word, 16);
        Pack pack = make_pack({{key}});
        ASSERT_EQ(track(pack.get(), vram, 0, 0, 32, 16), 1);
        const HdTextureDrawQuery query{0, 0, DUCK_TEXTURE_P8, 0, 63, 0, 15, clut_x, clut_y, vram.data(), vram.size()};
        EXPECT_EQ(match(pack.get(), query).result, c.result) << c.first_word;
    }
}

TEST(DuckMatch, AmbiguousStemsAndShortArrays) {
    const std::vector<u16> vram = make_vram();
    const DuckTextureKey key = c16_upload(rect_hash(vram, 0, 0, 16, 16), 16, 16, 0, 0, 16, 16);
    {
        // One stem in two folders is ambiguous even with different extensions, so the draw gets 2
        // and no part.
        Pack pack = make_pack({{key, "a"}, {key, "b", ".webp"}});
        ASSERT_EQ(track(pack.get(), vram, 0, 0, 16, 16), 1);
        const Answer answer = match(pack.get(), c16_query(vram, 0, 3, 0, 3));
        EXPECT_EQ(answer.result, 2);
        EXPECT_TRUE(answer.parts.empty());
    }
    Pack pack = make_pack({{key}, {c16_upload(key.texture_hash, 16, 16, 0, 0, 8, 8)}});
    ASSERT_EQ(track(pack.get(), vram, 0, 0, 16, 16), 1);
    const HdTextureDrawQuery query = c16_query(vram, 0, 3, 0, 3);
    for (int pass = 0; pass < 2; ++pass) {  // computed, then cached
        DuckTextureMatch out[1];
        // The fill pattern shows that a too-short array is left untouched, while the count is
        // reset from 7 to zero.
        std::memset(out, 0xA5, sizeof out);
        u64 count = 7;
        EXPECT_EQ(duck_texture_pack_match_parts(pack.get(), &query, 0, out, 1, &count), -1);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(out[0].entry, 0xA5A5A5A5A5A5A5A5ull);
    }
    // With enough room the same query still gives both parts, so the refusals did not spoil the
    // cached answer.
    EXPECT_EQ(match(pack.get(), query).parts.size(), 2u);
    u64 count = 0;
    EXPECT_EQ(duck_texture_pack_match_parts(pack.get(), &query, 0, nullptr, 1, &count), -1);
    EXPECT_EQ(duck_texture_pack_match_parts(pack.get(), &query, 0, nullptr, 0, nullptr), -1);
}

TEST(DuckMatch, CachedAnswersFollowWritesAndUploads) {
    std::vector<u16> vram = make_vram();
    DuckTextureKey page = c16_upload(rect_hash(vram, 0, 0, 16, 8), 256, 256, 0, 0, 16, 8);
    page.kind = DUCK_TEXTURE_TEXPAGE;
    const DuckTextureKey upload = c16_upload(rect_hash(vram, 512, 0, 32, 32), 32, 32, 0, 0, 32, 32);
    // With zero entries rectangle hashes are not kept, and the answers must be the same either
    // way.
    for (u64 hash_entries : {u64(256), u64(0)}) {
        SCOPED_TRACE(hash_entries);
        std::vector<u16> words = vram;
        Pack pack = make_pack({{page}, {upload}});
        pack->hash_cache_entries = hash_entries;
        const HdTextureDrawQuery page_query = c16_query(words, 0, 15, 0, 7);
        EXPECT_EQ(match(pack.get(), page_query).result, 1);
        EXPECT_EQ(pack->rect_hash_cache.size(), hash_entries ? 1u : 0u);
        words[3 * 1024 + 5] ^= 0x0F0F;  // inside the hashed page rectangle
        // The changed word is at x 5, y 3. The pack has to be told of a write, since an earlier
        // answer for this query may be cached.
        duck_texture_pack_invalidate(pack.get(), 5, 3, 1, 1);
        EXPECT_EQ(match(pack.get(), page_query).result, 0);
        // The page query points into this vector. Both vectors have the same size, so the copy
        // goes into the existing storage.
        words = vram;
        duck_texture_pack_invalidate(pack.get(), 5, 3, 1, 1);
        EXPECT_EQ(match(pack.get(), page_query).result, 1);

        HdTextureDrawQuery upload_query = c16_query(words, 0, 31, 0, 31);
        upload_query.page_x = 512;
        // This miss is asked for before the upload on purpose: tracking must drop a cached "no
        // match" without a separate invalidate call.
        EXPECT_EQ(match(pack.get(), upload_query).result, 0);
        ASSERT_EQ(track(pack.get(), words, 512, 0, 32, 32), 1);
        EXPECT_EQ(match(pack.get(), upload_query).result, 1);
    }
}

}  // namespace duck_texture_pack_match_test
