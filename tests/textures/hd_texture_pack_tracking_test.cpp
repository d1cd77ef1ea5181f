// Uploads followed through VRAM: the fragments they keep as later writes cut
// them, which replacement a draw then shows, and the saved tracking state.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>

#include "hd_texture_pack_util.h"

namespace hd_texture_pack_tracking_test {

using namespace hd_texture_pack_util;

// Prints eight lowercase hex digits with leading zeros, the form the debug listing gives for a
// hash. Eight digits and the terminating zero fit the 12 bytes.
std::string fmt_hex(u32 value) {
    char text[12];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

// For tests that look at tracking alone and need no replacement to be found.
Pack plain_pack() { return pack_of("plain", {"1-1.png"}); }

// Reads the fragments back through the saved state, so what a test compares has passed through
// save and decoding. The index is the upload's place in the blob, not its serial. An index past
// the end gives an empty list, which makes a dropped upload fail a comparison instead of reading
// out of bounds.
std::vector<Frag> frags_of(const HdTexturePack *pack, std::size_t upload) {
    const Blob blob = tracking(pack);
    return upload < blob.uploads.size() ? blob.uploads[upload].frags : std::vector<Frag>{};
}

// The rectangle handed to the upload call, and the fragments expected from it. A fragment is x, y,
// w, h in VRAM followed by the column and row inside the upload where its words begin.
struct FragmentCase {
    u32 x, y, w, h;
    std::vector<Frag> frags;
};

TEST(HdTexturePackTracking, UploadsSplitWhereVramWraps) {
    // VRAM is 1024 words by 512 rows. At (1010, 500) a 20 by 20 upload has 14 columns and 12 rows
    // before the edges, so it becomes four pieces: the rest goes on at column 0 with source column
    // 14, and at row 0 with source row 12. The last case starts past both edges and is taken
    // modulo the VRAM size.
    const std::vector<FragmentCase> cases = {
        {5, 6, 7, 8, {{5, 6, 7, 8, 0, 0}}},
        {1000, 40, 40, 8, {{1000, 40, 24, 8, 0, 0}, {0, 40, 16, 8, 24, 0}}},
        {1010,
         500,
         20,
         20,
         {{1010, 500, 14, 12, 0, 0}, {0, 500, 6, 12, 14, 0}, {1010, 0, 14, 8, 0, 12}, {0, 0, 6, 8, 14, 12}}},
        {0, 0, 1024, 512, {{0, 0, 1024, 512, 0, 0}}},
        {1024 + 3, 512 + 4, 2, 2, {{3, 4, 2, 2, 0, 0}}},
    };
    // Large enough for the full-VRAM case. The smaller cases pass the same count, so a word count
    // above w * h has to be accepted.
    const std::vector<u16> words(1024 * 512, 7);
    for (const FragmentCase &c : cases) {
        Pack pack = plain_pack();
        u32 crc = 0;
        ASSERT_EQ(
            hd_texture_pack_track_upload(pack.get(), int(c.x), int(c.y), c.w, c.h, words.data(), words.size(), &crc),
            1);
        // The hash covers just the first w * h words of the buffer, in upload order, and does not
        // depend on where the upload wraps.
        EXPECT_EQ(crc, hd_texture_crc32_words_le(words.data(), u64(c.w) * c.h));
        EXPECT_EQ(frags_of(pack.get(), 0), c.frags) << c.x << "," << c.y;
    }
    // The wrapped upload is found from a cell in the middle of its bounds'
    // row too: a cut there leaves it whole.
    Pack pack = plain_pack();
    hd_texture_pack_track_upload(pack.get(), 1000, 40, 40, 8, words.data(), words.size(), nullptr);
    hd_texture_pack_invalidate(pack.get(), 500, 40, 8, 8);
    EXPECT_EQ(frags_of(pack.get(), 0).size(), 2u);
    // Columns 1010 to 1039 wrap, so row 44 loses 1010-1023 and 0-15. The left piece keeps 4 rows
    // above, 3 below and the 10 columns from 1000. The right piece is 16 wide and loses the whole
    // row, so it leaves no side pieces.
    hd_texture_pack_invalidate(pack.get(), 1010, 44, 30, 1);
    EXPECT_EQ(frags_of(pack.get(), 0), (std::vector<Frag>{{1000, 40, 24, 4, 0, 0},
                                                          {1000, 45, 24, 3, 0, 5},
                                                          {1000, 44, 10, 1, 0, 4},
                                                          {0, 40, 16, 4, 24, 0},
                                                          {0, 45, 16, 3, 24, 5}}));
}

TEST(HdTexturePackTracking, LaterWritesCutEarlierUploads) {
    const std::vector<u16> words(64 * 64, 1);
    Pack pack = plain_pack();
    ASSERT_EQ(hd_texture_pack_track_upload(pack.get(), 0, 0, 64, 64, words.data(), words.size(), nullptr), 1);
    // A hole in the middle leaves up to four pieces, listed as above, below, left, right. The
    // first two keep the full width and the side pieces are as high as the hole. Comparisons here
    // are exact, so this order is part of what the tests hold fixed.
    hd_texture_pack_invalidate(pack.get(), 16, 16, 8, 8);
    EXPECT_EQ(frags_of(pack.get(), 0),
              (std::vector<Frag>{
                  {0, 0, 64, 16, 0, 0}, {0, 24, 64, 40, 0, 24}, {0, 16, 16, 8, 0, 16}, {24, 16, 40, 8, 24, 16}}));

    // The same rectangle again replaces the first upload.
    ASSERT_EQ(hd_texture_pack_track_upload(pack.get(), 0, 0, 64, 64, words.data(), words.size(), nullptr), 1);
    // One record is left, with serial 2: the first upload lost its last word to the second and was
    // dropped, and its serial was not given out again.
    Blob blob = tracking(pack.get());
    ASSERT_EQ(blob.uploads.size(), 1u);
    EXPECT_EQ(blob.uploads[0].serial, 2u);
    EXPECT_EQ(hd_texture_pack_tracking_upload_count(pack.get()), 1u);

    // Out-of-range and far-away invalidations change nothing.
    struct Area {
        u32 x, y, w, h;
    };
    // Sizes of 0, and sizes past 1024 by 512, are ignored rather than clamped. The areas at column
    // 64 and row 64 touch the upload without sharing a word, which pins the far edges as
    // exclusive. 0x10000 is out of range as it stands and 0 as a 16-bit size, so it cuts nothing
    // either way.
    for (const Area &r : std::vector<Area>{{0, 0, 0, 8},
                                           {0, 0, 8, 0},
                                           {0, 0, 1025, 8},
                                           {0, 0, 8, 513},
                                           {64, 0, 8, 8},
                                           {0, 64, 8, 8},
                                           {0, 0, 0x10000 + 0, 8}})
        hd_texture_pack_invalidate(pack.get(), r.x, r.y, r.w, r.h);
    EXPECT_EQ(frags_of(pack.get(), 0), (std::vector<Frag>{{0, 0, 64, 64, 0, 0}}));

    // A cut that removes the upload entirely drops it.
    hd_texture_pack_invalidate(pack.get(), 0, 0, 1024, 512);
    EXPECT_EQ(hd_texture_pack_tracking_upload_count(pack.get()), 0u);
}

TEST(HdTexturePackTracking, RefusedUploadsChangeNothing) {
    const std::vector<u16> words(64 * 64, 1);
    Pack pack = plain_pack();
    ASSERT_EQ(hd_texture_pack_track_upload(pack.get(), 0, 0, 64, 64, words.data(), words.size(), nullptr), 1);
    // The blob also holds the next serial, so comparing whole blobs proves that a refused upload
    // uses up no serial.
    const std::vector<u8> before = save(pack.get());
    struct Refused {
        unsigned w, h;
        const u16 *words;
        u64 count;
    };
    // The first entry is one word short of 64 * 64. The last has height 0, which is refused
    // whatever its width is taken to be.
    for (const Refused &r : std::vector<Refused>{{64, 64, words.data(), 64 * 64 - 1},
                                                 {64, 64, nullptr, 64 * 64},
                                                 {0, 64, words.data(), 64 * 64},
                                                 {1025, 1, words.data(), 64 * 64},
                                                 {1, 513, words.data(), 64 * 64},
                                                 {0x10000 + 8, 0, words.data(), 64 * 64}}) {
        // Starts at a nonzero value so that the check below can tell a hash cleared on refusal
        // from one left untouched.
        u32 crc = 123;
        EXPECT_EQ(hd_texture_pack_track_upload(pack.get(), 0, 0, r.w, r.h, r.words, r.count, &crc), 0);
        EXPECT_EQ(crc, 0u);
    }
    EXPECT_EQ(save(pack.get()), before);
    u32 crc = 123;
    EXPECT_EQ(hd_texture_pack_track_upload(nullptr, 0, 0, 8, 8, words.data(), words.size(), &crc), 0);
    EXPECT_EQ(crc, 0u);
    // Sizes are 16-bit: 0x10008 is 8.
    EXPECT_EQ(hd_texture_pack_track_upload(pack.get(), -8, -8, 0x10008, 8, words.data(), 64, nullptr), 1);
    EXPECT_EQ(frags_of(pack.get(), 1), (std::vector<Frag>{{1016, 504, 8, 8, 0, 0}}));
}

TEST(HdTexturePackTracking, SerialsGoOnAfterAReset) {
    const std::vector<u16> words(16, 1);
    Pack pack = plain_pack();
    // The uploads sit side by side at columns 0, 4 and 8 and take serials 1 to 3. The reset clears
    // them but not the counter, so the next upload gets 4.
    for (int i = 0; i < 3; ++i) hd_texture_pack_track_upload(pack.get(), i * 4, 0, 4, 4, words.data(), 16, nullptr);
    hd_texture_pack_reset_tracking(pack.get());
    EXPECT_EQ(hd_texture_pack_tracking_upload_count(pack.get()), 0u);
    hd_texture_pack_invalidate(pack.get(), 0, 0, 8, 8);  // nothing tracked
    hd_texture_pack_track_upload(pack.get(), 0, 0, 4, 4, words.data(), 16, nullptr);
    EXPECT_EQ(tracking(pack.get()).uploads.at(0).serial, 4u);
    // A null pack is accepted: the reset does nothing and the count is 0.
    hd_texture_pack_reset_tracking(nullptr);
    EXPECT_EQ(hd_texture_pack_tracking_upload_count(nullptr), 0u);
}

TEST(HdTexturePackTracking, WrappingCutReachesBothSides) {
    const std::vector<u16> words(24 * 8, 1);
    Pack pack = plain_pack();
    // Only columns 0-15 are tracked, so the cut's first piece lies outside
    // everything tracked; its wrapped piece must still cut.
    hd_texture_pack_track_upload(pack.get(), 0, 0, 16, 8, words.data(), words.size(), nullptr);
    // The cut covers columns 1020-1023 and 0-3. The upload keeps columns 4 to 15, and its source
    // column moves to 4 along with them.
    hd_texture_pack_invalidate(pack.get(), 1020, 0, 8, 8);
    EXPECT_EQ(frags_of(pack.get(), 0), (std::vector<Frag>{{4, 0, 12, 8, 4, 0}}));

    hd_texture_pack_track_upload(pack.get(), 1000, 0, 24, 8, words.data(), words.size(), nullptr);
    // The same cut now meets a tracked upload on the other side of the edge. Columns 1000 to 1019
    // remain; columns 0 to 3 were already gone from the older upload, which stays at index 0.
    hd_texture_pack_invalidate(pack.get(), 1020, 0, 8, 8);
    EXPECT_EQ(frags_of(pack.get(), 1), (std::vector<Frag>{{1000, 0, 20, 8, 0, 0}}));
}

TEST(HdTexturePackTracking, DebugListingNewestFirst) {
    std::vector<u16> vram = patterned_vram();
    const u32 known = crc_at(vram, 0, 0, 64, 64);
    Pack pack = pack_of("debug", {index_file(known)});
    // Two uploads over one point only come from a loaded state.
    Blob blob;
    blob.next_serial = 9;
    // Serial 7 is split at the right edge: two columns at 1022 and six at column 0. Its hash has
    // no file in this pack, while that of serial 3 does, so the listing must report both values of
    // in_pack.
    blob.uploads = {{3, known, 64, 64, {{0, 0, 64, 64, 0, 0}}},
                    {7, 0xABCDEF01, 8, 4, {{1022, 0, 2, 4, 0, 0}, {0, 0, 6, 4, 2, 0}}}};
    const std::vector<u8> bytes = encode(blob);
    ASSERT_EQ(hd_texture_pack_tracking_state_load(pack.get(), bytes.data(), bytes.size()), 1);

    char out[512];
    // Returns how many objects were written. Point (5, 3) lies in the second fragment of serial 7,
    // so the listing gives that fragment's rectangle and its source (2, 0), not the bounds of the
    // whole upload.
    ASSERT_EQ(hd_texture_pack_debug_uploads_at(pack.get(), 5, 3, out, sizeof out), 2);
    // The text is a run of objects joined by commas with no brackets around it, so they are added
    // here to parse it.
    const nlohmann::json listed = nlohmann::json::parse(std::string("[") + out + "]");
    const nlohmann::json expected =
        nlohmann::json::parse(R"([{"serial":7,"hash":"abcdef01","w":8,"h":4,"rect":[0,0,6,4],"src":[2,0],"in_pack":0},)"
                              R"({"serial":3,"hash":")" +
                              fmt_hex(known) + R"(","w":64,"h":64,"rect":[0,0,64,64],"src":[0,0],"in_pack":1}])");
    EXPECT_EQ(listed, expected);
    // Parsing would hide any spacing, so the compact form is checked on the raw text.
    EXPECT_EQ(std::string(out).find(' '), std::string::npos);

    // Only whole objects that fit with the terminating zero.
    const std::size_t first = std::string(out).find(",{");
    EXPECT_EQ(hd_texture_pack_debug_uploads_at(pack.get(), 5, 3, out, first + 1), 1);
    EXPECT_EQ(std::strlen(out), first);
    EXPECT_EQ(hd_texture_pack_debug_uploads_at(pack.get(), 5, 3, out, first), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(hd_texture_pack_debug_uploads_at(pack.get(), 100, 3, out, sizeof out), 0);
    EXPECT_EQ(hd_texture_pack_debug_uploads_at(pack.get(), 5, 3, nullptr, sizeof out), 0);
    EXPECT_EQ(hd_texture_pack_debug_uploads_at(nullptr, 5, 3, out, sizeof out), 0);
}

// ---- matching ---------------------------------------------------------------

constexpr u32 kClutX = 0, kClutY = 480;
// The colour mode sits in bits 7 and 8 of the texpage word. The low four bits choose the page's
// first column in steps of 64 words, and bit 4 moves it down 256 rows: 1 | kMode4 starts at column
// 64, kMode15 | 0x10 at row 256.
constexpr u32 kMode4 = 0, kMode8 = 1 << 7, kMode15 = 2 << 7;

// Both ends of a range are included. A max below its min means the range wraps inside the 256 by
// 256 page. Horizontal values count texels, so how many make up a VRAM word depends on the mode:
// four, two or one.
struct Draw {
    u32 texpage, u_min, u_max, v_min, v_max;
};

// Keeps the palette at one fixed place, so a test varies just the page, the mode and the sampled
// area. Results are 1 for one match, 0 for none, 2 for an ambiguous one and -1 for an invalid
// query.
int match(const HdTexturePack *pack, const std::vector<u16> &vram, const Draw &d, HdTextureMatch *out) {
    return hd_texture_pack_match_draw(pack, d.texpage, kClutX, kClutY, d.u_min, d.u_max, d.v_min, d.v_max, vram.data(),
                                      vram.size(), out);
}

TEST(HdTexturePackMatch, PaletteDrawsOverOneUpload) {
    const std::vector<u16> vram = patterned_vram();
    const u32 crc = crc_at(vram, 64, 0, 64, 64);
    // The palette is hashed for the 4-bit mode. The last argument is the mode, and the 8-bit test
    // passes 1, so an entry made for one mode's palette is looked up by a different hash in the
    // other.
    const u32 pal4 = hd_texture_hash_clut(vram.data(), vram.size(), kClutX, kClutY, 0);
    Pack pack = pack_of("match4", {key_file(crc, pal4)});
    const u64 serial = track(pack.get(), vram, 64, 0, 64, 64);
    // At four texels a word, 0 to 255 is 64 words: columns 64 to 127, the full width of the
    // upload.
    const Draw whole{1 | kMode4, 0, 255, 0, 63};

    HdTextureMatch got;
    ASSERT_EQ(match(pack.get(), vram, whole, &got), 1);
    EXPECT_EQ(got.texture_crc, crc);
    EXPECT_EQ(got.palette_hash, pal4);
    EXPECT_EQ(fs::path(got.path).filename(), key_file(crc, pal4));
    EXPECT_STREQ(got.ini_value, "");
    EXPECT_EQ(got.serial, serial);
    EXPECT_EQ(got.width, 64);
    EXPECT_EQ(got.height, 64);
    EXPECT_EQ(got.offset_x, 0);
    EXPECT_EQ(got.offset_y, 0);

    // Part of the page: the offset is where the draw starts in the upload.
    const Draw inner{1 | kMode4, 40, 200, 10, 31};
    ASSERT_EQ(match(pack.get(), vram, inner, &got), 1);
    EXPECT_EQ(got.offset_x, 10);
    EXPECT_EQ(got.offset_y, 10);
    EXPECT_EQ(match(pack.get(), vram, {1 | kMode4, 0, 255, 0, 64}, &got), 0);  // one row past the upload

    // An overwrite beside the draw keeps it; one sampled word ends it.
    hd_texture_pack_invalidate(pack.get(), 64, 40, 64, 8);
    EXPECT_EQ(match(pack.get(), vram, inner, &got), 1);
    EXPECT_EQ(got.texture_crc, crc);
    // Word 50 of row 31 is the last one the draw samples, so this also proves that both range ends
    // are included.
    hd_texture_pack_invalidate(pack.get(), 64 + 200 / 4, 31, 1, 1);
    EXPECT_EQ(match(pack.get(), vram, inner, &got), 0);
    // A failed match also clears the output, which still held the path of the match before.
    EXPECT_EQ(got.path, nullptr);
}

TEST(HdTexturePackMatch, EightBitDrawSamplesWholeWords) {
    const std::vector<u16> vram = patterned_vram();
    const u32 pal8 = hd_texture_hash_clut(vram.data(), vram.size(), kClutX, kClutY, 1);
    struct Case {
        u32 x, w;
        int result;
        u16 offset_x;
    };
    // u 3 to 10 samples words 1 to 5.
    for (const Case &c : std::vector<Case>{{0, 16, 1, 1}, {1, 5, 1, 0}, {2, 5, 0, 0}, {1, 4, 0, 0}}) {
        const u32 crc = crc_at(vram, c.x, 0, c.w, 8);
        Pack pack = pack_of("match8", {key_file(crc, pal8)});
        track(pack.get(), vram, c.x, 0, c.w, 8);
        HdTextureMatch got;
        EXPECT_EQ(match(pack.get(), vram, {kMode8, 3, 10, 0, 7}, &got), c.result) << c.x << " " << c.w;
        EXPECT_EQ(got.offset_x, c.offset_x);
    }
}

TEST(HdTexturePackMatch, WhichEntryApplies) {
    const std::vector<u16> vram = patterned_vram();
    const u32 crc = crc_at(vram, 64, 0, 64, 64);
    const u32 pal4 = hd_texture_hash_clut(vram.data(), vram.size(), kClutX, kClutY, 0);
    // The same key spelled in capitals. File names are read without regard to case, so the two
    // names collide on one entry.
    std::string upper = index_file(crc);
    // toupper is undefined for negative values, which a plain char can hold, hence the cast.
    for (char &ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    struct Case {
        const char *what;
        std::vector<std::string> files;
        u32 texpage;
        int result;
        u32 palette;
    };
    // pal4 ^ 1 is a palette hash sure to differ from the real one. An entry without a palette is
    // reported as 0xFFFFFFFF. A 15-bit draw has no palette and looks up 0. When two files claim
    // the entry that would apply, the result is 2 and neither is chosen.
    const std::vector<Case> cases = {
        {"exact before index", {index_file(crc), key_file(crc, pal4)}, 1 | kMode4, 1, pal4},
        {"index alone", {index_file(crc), key_file(crc, pal4 ^ 1)}, 1 | kMode4, 1, 0xFFFFFFFF},
        {"no palette matches", {key_file(crc, pal4 ^ 1)}, 1 | kMode4, 0, 0},
        {"15-bit never takes index", {index_file(crc)}, 1 | kMode15, 0, 0},
        {"15-bit takes palette word 0", {index_file(crc), key_file(crc, 0)}, 1 | kMode15, 1, 0},
        {"ambiguous", {index_file(crc), upper}, 1 | kMode4, 2, 0},
    };
    for (const Case &c : cases) {
        Pack pack = pack_of("entries", c.files);
        track(pack.get(), vram, 64, 0, 64, 64);
        HdTextureMatch got;
        // Both limits reach word 63 of the page: 63 at one texel a word, 255 at four.
        const u32 u_max = c.texpage & kMode15 ? 63 : 255;
        EXPECT_EQ(match(pack.get(), vram, {c.texpage, 0, u_max, 0, 63}, &got), c.result) << c.what;
        EXPECT_EQ(got.palette_hash, c.palette) << c.what;
        if (c.result != 1) {
            EXPECT_EQ(got.path, nullptr) << c.what;
        }
    }
}

TEST(HdTexturePackMatch, SeveralUploadsUnderOneDraw) {
    const std::vector<u16> vram = patterned_vram();
    const u32 left = crc_at(vram, 64, 0, 32, 64), right = crc_at(vram, 96, 0, 32, 64);
    Pack pack = pack_of("halves", {index_file(left), index_file(right)});
    track(pack.get(), vram, 64, 0, 32, 64);
    track(pack.get(), vram, 96, 0, 32, 64);
    const Draw whole{1 | kMode4, 0, 255, 0, 63};
    // Together the halves cover the draw, but a match needs one upload that holds every sampled
    // word. Texels 128 to 255 are columns 96 to 127, which the right half covers alone. A null
    // output is allowed and the result is still returned.
    EXPECT_EQ(match(pack.get(), vram, whole, nullptr), 0);
    EXPECT_EQ(match(pack.get(), vram, {1 | kMode4, 128, 255, 0, 63}, nullptr), 1);

    // Overlapping uploads from a loaded state that both cover the draw.
    Blob blob;
    blob.next_serial = 3;
    // Live uploads cut one another, so two records over the same words can only be set up by
    // loading. Loading does not compare sizes with hashes: these claim 64 columns for textures
    // that were 32 wide.
    blob.uploads = {{1, left, 64, 64, {{64, 0, 64, 64, 0, 0}}}, {2, right, 64, 64, {{64, 0, 64, 64, 0, 0}}}};
    const std::vector<u8> bytes = encode(blob);
    ASSERT_EQ(hd_texture_pack_tracking_state_load(pack.get(), bytes.data(), bytes.size()), 1);
    HdTextureMatch got;
    // Ambiguous because two uploads cover the draw, not because of files. The serial is cleared,
    // so the caller sees neither of them as the winner.
    EXPECT_EQ(match(pack.get(), vram, whole, &got), 2);
    EXPECT_EQ(got.serial, 0u);

    // A loaded state need not list its uploads by serial.
    blob.next_serial = 20;
    // The order 9, 4, 6 would defeat a lookup that took list position for serial order. The three
    // areas are far apart, so each draw below can meet one upload at most.
    blob.uploads = {{9, left, 64, 64, {{64, 0, 64, 64, 0, 0}}},
                    {4, right, 8, 8, {{0, 300, 8, 8, 0, 0}}},
                    {6, right, 8, 8, {{512, 300, 8, 8, 0, 0}}}};
    const std::vector<u8> unordered = encode(blob);
    ASSERT_EQ(hd_texture_pack_tracking_state_load(pack.get(), unordered.data(), unordered.size()), 1);
    ASSERT_EQ(match(pack.get(), vram, whole, &got), 1);
    EXPECT_EQ(got.serial, 9u);
    // Bit 4 puts the page at row 256, so v 44 to 51 is rows 300 to 307, and 16 texels of 8 bits
    // are columns 0 to 7. With 0x18 the page starts at column 512 instead.
    ASSERT_EQ(match(pack.get(), vram, {kMode8 | 0x10, 0, 15, 44, 51}, &got), 1);
    EXPECT_EQ(got.serial, 4u);
    ASSERT_EQ(match(pack.get(), vram, {kMode8 | 0x18, 0, 15, 44, 51}, &got), 1);
    EXPECT_EQ(got.serial, 6u);
    // Removes the middle record. Serial 6 must still be found afterwards, although its place in
    // the list may have moved.
    hd_texture_pack_invalidate(pack.get(), 0, 300, 8, 8);
    EXPECT_EQ(match(pack.get(), vram, {kMode8 | 0x18, 0, 15, 44, 51}, &got), 1);
    EXPECT_EQ(got.serial, 6u);
    EXPECT_EQ(hd_texture_pack_tracking_upload_count(pack.get()), 2u);
}

TEST(HdTexturePackMatch, RangesThatWrap) {
    const std::vector<u16> vram = patterned_vram();
    struct Case {
        const char *what;
        u32 x, y, w, h;  // the upload
        Draw draw;
        int result;
        u16 offset_x, offset_y;
    };
    // In the first case u runs 250 to 255 and then 0 to 5. In the last, the page starts at column
    // 960, so u 200 is column 1160, which wraps to 136. That lies in the upload's second piece,
    // whose source starts at 64, and 136 + 64 gives offset 200.
    const std::vector<Case> cases = {
        {"u wraps inside the page", 0, 0, 256, 8, {kMode15, 250, 5, 0, 7}, 1, 250, 0},
        {"u wraps, upload misses the start", 0, 0, 250, 8, {kMode15, 250, 5, 0, 7}, 0, 0, 0},
        {"v wraps inside the page", 0, 256, 16, 256, {kMode15 | 0x10, 0, 15, 200, 3}, 1, 0, 200},
        {"page runs past column 1023", 960, 0, 128, 8, {kMode15 | 15, 0, 127, 0, 7}, 1, 0, 0},
        {"both", 960, 0, 256, 8, {kMode15 | 15, 200, 20, 0, 7}, 1, 200, 0},
    };
    for (const Case &c : cases) {
        const u32 crc = crc_at(vram, c.x, c.y, c.w, c.h);
        Pack pack = pack_of("wrap", {key_file(crc, 0)});
        track(pack.get(), vram, c.x, c.y, c.w, c.h);
        HdTextureMatch got;
        EXPECT_EQ(match(pack.get(), vram, c.draw, &got), c.result) << c.what;
        EXPECT_EQ(got.offset_x, c.offset_x) << c.what;
        EXPECT_EQ(got.offset_y, c.offset_y) << c.what;
    }
}

TEST(HdTexturePackMatch, InvalidQueries) {
    const std::vector<u16> vram = patterned_vram();
    Pack pack = plain_pack();
    HdTextureMatch got;
    // Mode 3 is not accepted. An invalid query gives -1, which keeps it apart from a valid one
    // that finds nothing. 524287 is one word short of a full 1024 by 512 VRAM.
    EXPECT_EQ(hd_texture_pack_match_draw(pack.get(), 3 << 7, 0, 0, 0, 1, 0, 1, vram.data(), vram.size(), &got), -1);
    EXPECT_EQ(hd_texture_pack_match_draw(pack.get(), 0, 0, 0, 0, 1, 0, 1, vram.data(), 524287, &got), -1);
    EXPECT_EQ(hd_texture_pack_match_draw(pack.get(), 0, 0, 0, 0, 1, 0, 1, nullptr, vram.size(), &got), -1);
    EXPECT_EQ(hd_texture_pack_match_draw(nullptr, 0, 0, 0, 0, 1, 0, 1, vram.data(), vram.size(), &got), -1);
    HdTextureDrawQuery query{};
    query.mode = 3;
    query.vram = vram.data();
    query.vram_words = vram.size();
    EXPECT_EQ(hd_texture_pack_match(pack.get(), &query, &got), -1);
    EXPECT_EQ(hd_texture_pack_match(pack.get(), nullptr, &got), -1);
    query.mode = 2;
    // With a valid mode the same query is accepted, and a null output is no error. Nothing is
    // tracked, so the result is 0.
    EXPECT_EQ(hd_texture_pack_match(pack.get(), &query, nullptr), 0);
}

// Random uploads and cuts against a map of which upload owns each word.
TEST(HdTexturePackMatch, AgreesWithAnOwnerMap) {
    // The words and hash of one random texture; its key is also a file of the pack, so any upload
    // left whole under a draw must match.
    struct Texture {
        u32 w, h;
        std::vector<u16> words;
        u32 crc;
    };
    // A fixed seed gives the same sequence on every run, so a failing step can be reproduced.
    std::mt19937 rng(1351);
    std::vector<Texture> textures;
    std::vector<std::string> files;
    for (u32 i = 0; i < 12; ++i) {
        // Widths run from 8 to 40 and heights are 4, 16 or 28. No size pair repeats within 12
        // textures, because the two cycles of 5 and 3 meet again only after 15.
        Texture t{8u + 8 * (i % 5), 4u + 12 * (i % 3), {}, 0};
        for (u32 k = 0; k < t.w * t.h; ++k) t.words.push_back(u16(rng()));
        t.crc = hd_texture_crc32_words_le(t.words.data(), t.words.size());
        files.push_back(key_file(t.crc, 0));
        textures.push_back(std::move(t));
    }
    Pack pack = pack_of("random", files);
    // What a VRAM word should belong to: the upload's serial and the word's place inside that
    // upload. Serials start at 1, so 0 means untracked.
    struct Owner {
        u64 serial;
        u32 src_x, src_y;
    };
    std::vector<Owner> owner(1024 * 512, Owner{0, 0, 0});
    // Left blank although the uploads hold random words: these draws are 15-bit and need no
    // palette, and the match goes by the tracked uploads, not by the VRAM contents.
    const std::vector<u16> vram(1024 * 512, 0);
    u64 serial = 0;
    // Small areas near the top-left and across both edges, so that uploads
    // meet, cut and wrap often.
    auto coord = [&](u32 span, u32 size) { return (size - 24 + rng() % (span + 24)) % size; };

    for (int step = 0; step < 600; ++step) {
        const u32 x = coord(160, 1024), y = coord(96, 512);
        if (rng() % 3) {
            const Texture &t = textures[rng() % textures.size()];
            ASSERT_EQ(hd_texture_pack_track_upload(pack.get(), int(x), int(y), t.w, t.h, t.words.data(), t.words.size(),
                                                   nullptr),
                      1);
            // Mirrors the pack's own counter: an upload takes the next serial, a cut takes none.
            ++serial;
            // Plain overwriting is the whole model. The last writer owns the word, which is what
            // the pack must reproduce by cutting fragments.
            for (u32 r = 0; r < t.h; ++r)
                for (u32 c = 0; c < t.w; ++c) owner[((y + r) % 512) * 1024 + (x + c) % 1024] = {serial, c, r};
        } else {
            const u32 w = 1 + rng() % 40, h = 1 + rng() % 24;
            hd_texture_pack_invalidate(pack.get(), x, y, w, h);
            for (u32 r = 0; r < h; ++r)
                for (u32 c = 0; c < w; ++c) owner[((y + r) % 512) * 1024 + (x + c) % 1024] = {0, 0, 0};
        }

        // Visiting all 524,288 words is slow, so the full comparison runs on every twentieth step,
        // while draws are tested on every step.
        if (step % 20 == 0) {
            std::vector<u64> seen(1024 * 512, 0);
            for (const Tracked &t : tracking(pack.get()).uploads)
                for (const Frag &f : t.frags)
                    for (u32 r = 0; r < f.h; ++r)
                        for (u32 c = 0; c < f.w; ++c) {
                            // Needs no modulo, because a fragment never crosses an edge of VRAM.
                            const u32 at = (f.y + r) * 1024 + f.x + c;
                            ASSERT_EQ(seen[at], 0u) << "word in two fragments";
                            seen[at] = t.serial;
                            ASSERT_EQ(owner[at].serial, t.serial);
                            ASSERT_EQ(owner[at].src_x, f.src_x + c);
                            ASSERT_EQ(owner[at].src_y, f.src_y + r);
                        }
            // The loop above proves that tracked words are right and counted once. This is the
            // other direction: an owned word missing from every fragment would show here as 0.
            for (u32 at = 0; at < owner.size(); ++at) ASSERT_EQ(seen[at], owner[at].serial) << "word lost";
        }

        for (int d = 0; d < 20; ++d) {
            // Page 15 starts at column 960 and runs on past 1023 to column 191, so its draws
            // sample the uploads on both sides of the edge.
            const u32 page = rng() % 2 ? 0 : 15, u_min = rng() % 256, v_min = rng() % 64;
            const u32 u_max = (u_min + rng() % 24) % 256, v_max = (v_min + rng() % 16) % 256;
            const u32 page_x = page * 64;
            // Marks that no word has been seen yet. The value then follows the common owner and
            // falls to 0 for good at the first difference: owners 7, 7, 9 give 7, 7, 0. Two copies
            // of one texture side by side have different serials, so they count as a difference
            // too.
            u64 expected = ~0ull;
            // The end is tested after the body because a wrapped range has its max below its min;
            // a plain less-or-equal loop would skip it.
            for (u32 v = v_min;; v = (v + 1) % 256) {
                for (u32 u = u_min;; u = (u + 1) % 256) {
                    const u64 here = owner[(v % 512) * 1024 + (page_x + u) % 1024].serial;
                    expected = expected == ~0ull || expected == here ? here : 0;
                    if (u == u_max) break;
                }
                if (v == v_max) break;
            }
            HdTextureMatch got;
            const int result = match(pack.get(), vram, {kMode15 | page, u_min, u_max, v_min, v_max}, &got);
            if (expected == 0) {
                EXPECT_EQ(result, 0);
                continue;
            }
            ASSERT_EQ(result, 1);
            EXPECT_EQ(got.serial, expected);
            // The offset belongs to the first sampled texel, the one at u_min and v_min, even when
            // the range wraps and later texels lie further left.
            const Owner &first = owner[v_min * 1024 + (page_x + u_min) % 1024];
            EXPECT_EQ(got.offset_x, first.src_x);
            EXPECT_EQ(got.offset_y, first.src_y);
        }
    }
}

// ---- tracking-state blob ----------------------------------------------------

TEST(HdTexturePackState, EmptyTrackingKeepsItsNextSerial) {
    const std::vector<u16> words(16, 1);
    Pack pack = plain_pack();
    // The same rectangle four times uses serials 1 to 4, so the saved state must carry 5 as the
    // next one even though it lists no uploads.
    for (int i = 0; i < 4; ++i) hd_texture_pack_track_upload(pack.get(), 0, 0, 4, 4, words.data(), 16, nullptr);
    hd_texture_pack_reset_tracking(pack.get());
    const std::vector<u8> expected = {'H', 'D', 'T', '1', 1, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<u8> bytes = save(pack.get());
    EXPECT_EQ(bytes, expected);

    Pack other = plain_pack();
    // Gives the second pack a state of its own. Loading must replace it, not merge: the count
    // falls to 0 and the next upload gets the loaded serial 5 instead of 2.
    hd_texture_pack_track_upload(other.get(), 0, 0, 4, 4, words.data(), 16, nullptr);
    ASSERT_EQ(hd_texture_pack_tracking_state_load(other.get(), bytes.data(), bytes.size()), 1);
    EXPECT_EQ(hd_texture_pack_tracking_upload_count(other.get()), 0u);
    hd_texture_pack_track_upload(other.get(), 0, 0, 4, 4, words.data(), 16, nullptr);
    EXPECT_EQ(tracking(other.get()).uploads.at(0).serial, 5u);

    std::vector<u8> header = expected;
    // A null pack saves as a fresh state, with next serial 1.
    header[8] = 1;
    EXPECT_EQ(save(nullptr), header);
    u8 *data = reinterpret_cast<u8 *>(1);
    u64 len = 9;
    // Both outputs are required; with either one missing the save returns 0.
    EXPECT_EQ(hd_texture_pack_tracking_state_save(pack.get(), &data, nullptr), 0);
    EXPECT_EQ(hd_texture_pack_tracking_state_save(pack.get(), nullptr, &len), 0);
}

TEST(HdTexturePackState, SavedTrackingMovesToAnotherPack) {
    const std::vector<u16> vram = patterned_vram();
    const u32 crc = crc_at(vram, 1000, 500, 64, 32);
    Pack pack = pack_of("state_a", {key_file(crc, 0)});
    track(pack.get(), vram, 0, 0, 32, 32);
    // Wraps over both edges into columns 0-39 and rows 0-19, so it cuts the first upload. The
    // third upload then cuts a hole in it at columns 8-15 and rows 8-15. The saved state therefore
    // holds wrapped, cut and split records at once.
    track(pack.get(), vram, 1000, 500, 64, 32);
    track(pack.get(), vram, 8, 8, 8, 8);
    // Wraps from row 510 to row 1 and removes columns 1020 and 1021 there.
    hd_texture_pack_invalidate(pack.get(), 1020, 510, 2, 4);
    const std::vector<u8> bytes = save(pack.get());
    ASSERT_EQ(hd_texture_pack_tracking_state_check(bytes.data(), bytes.size()), 1);

    Pack other = pack_of("state_b", {key_file(crc, 0)});
    ASSERT_EQ(hd_texture_pack_tracking_state_load(other.get(), bytes.data(), bytes.size()), 1);
    // Byte equality means that the order of records and fragments survives loading, as well as
    // their contents.
    EXPECT_EQ(save(other.get()), bytes);
    // Stays clear of the cut in rows 0-1 and of the third upload from row 8 on, so the second
    // upload covers it whole across the edge.
    const Draw draw{kMode15 | 15, 40, 90, 2, 7};  // columns 1000-1023 and 0-26 of rows 2-7
    HdTextureMatch a, b;
    ASSERT_EQ(match(pack.get(), vram, draw, &a), 1);
    ASSERT_EQ(match(other.get(), vram, draw, &b), 1);
    EXPECT_EQ(a.serial, b.serial);
    EXPECT_EQ(a.offset_x, b.offset_x);
    EXPECT_EQ(a.offset_y, b.offset_y);
    EXPECT_EQ(match(other.get(), vram, {kMode15 | 15, 60, 61, 0, 1}, nullptr), 0);  // the cut stays cut
    EXPECT_EQ(match(other.get(), vram, {kMode15 | 15, 60, 61, 2, 3}, nullptr), 1);
}

TEST(HdTexturePackState, InvalidBlobs) {
    // The base for the edited blobs. The second record lies over part of the first, which is
    // allowed: fragments may not overlap within one record, but may between records.
    const Blob valid{
        10, {{2, 0x1234, 16, 8, {{1016, 0, 8, 8, 0, 0}, {0, 0, 8, 8, 8, 0}}}, {5, 0x99, 4, 4, {{0, 0, 4, 4, 0, 0}}}}};
    struct Case {
        const char *what;
        std::vector<u8> bytes;
    };
    // Edits a copy and then encodes it, so counts and lengths agree with the contents and only the
    // changed rule is broken.
    auto with = [&](auto change) {
        Blob blob = valid;
        change(blob);
        return encode(blob);
    };
    // Overwrites a single encoded byte, for header fields that Blob has no member for.
    auto poke = [&](std::size_t at, u8 value) {
        std::vector<u8> bytes = encode(valid);
        bytes[at] = value;
        return bytes;
    };
    std::vector<u8> longer = encode(valid), shorter = encode(valid);
    longer.push_back(0);
    shorter.pop_back();
    // Next serial 9000 lies above all 8,193 serials, so the number of uploads is the only thing
    // wrong.
    Blob many{9000, {}};
    for (u64 i = 0; i < 8193; ++i) many.uploads.push_back({i + 1, 0, 1, 1, {{0, 0, 1, 1, 0, 0}}});
    Blob fragments{2, {{1, 0, 1024, 512, {}}}};
    // Single words laid out row by row, each at its own source position. They neither overlap nor
    // leave the upload, so again only the count is over the limit.
    for (u32 i = 0; i < 262145; ++i)
        fragments.uploads[0].frags.push_back({i % 1024, i / 1024, 1, 1, i % 1024, i / 1024});

    // Most entries sit one step outside a rule. A fragment may not cross an edge: 1000 + 30 is
    // past 1024, 510 + 4 past 512. It must also lie inside its upload: source column 1 plus width
    // 4 is 5, too much for a width of 4. In the last entry row 7 of columns 1016-1023 is claimed
    // twice.
    const std::vector<Case> cases = {
        {"a byte more", longer},
        {"a byte less", shorter},
        {"header only, cut", std::vector<u8>(shorter.begin(), shorter.begin() + 23)},
        {"magic", poke(3, '2')},
        {"version", poke(4, 2)},
        {"reserved after the version", poke(6, 1)},
        {"reserved after the count", poke(20, 1)},
        {"next serial 0", with([](Blob &b) { b.next_serial = 0; })},
        {"serial equal to next", with([](Blob &b) { b.uploads[1].serial = 10; })},
        {"serial 0", with([](Blob &b) { b.uploads[0].serial = 0; })},
        {"a repeated serial", with([](Blob &b) { b.uploads[1].serial = 2; })},
        {"width 0", with([](Blob &b) { b.uploads[1].w = 0; })},
        {"width 1025", with([](Blob &b) { b.uploads[1].w = 1025; })},
        {"height 513", with([](Blob &b) { b.uploads[1].h = 513; })},
        {"no fragment", with([](Blob &b) { b.uploads[1].frags.clear(); })},
        {"8,193 uploads", encode(many)},
        {"262,145 fragments", encode(fragments)},
        {"x 1000 w 30", with([](Blob &b) { b.uploads[0].frags[0] = {1000, 0, 30, 8, 0, 0}; })},
        {"y 510 h 4", with([](Blob &b) { b.uploads[1].frags[0] = {0, 510, 4, 4, 0, 0}; })},
        {"x 1024", with([](Blob &b) { b.uploads[1].frags[0] = {1024, 0, 1, 1, 0, 0}; })},
        {"fragment width 0", with([](Blob &b) { b.uploads[1].frags[0].w = 0; })},
        {"src beyond the upload", with([](Blob &b) { b.uploads[1].frags[0] = {0, 0, 1, 1, 4, 0}; })},
        {"fragment past the upload", with([](Blob &b) { b.uploads[1].frags[0] = {0, 0, 4, 4, 1, 0}; })},
        {"overlapping fragments in one record", with([](Blob &b) { b.uploads[0].frags[1] = {1016, 7, 8, 1, 8, 0}; })},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(hd_texture_pack_tracking_state_check(c.bytes.data(), c.bytes.size()), 0) << c.what;
        // Loading into a null pack still validates the blob and gives the same answer as the
        // check, for valid blobs as well.
        EXPECT_EQ(hd_texture_pack_tracking_state_load(nullptr, c.bytes.data(), c.bytes.size()), 0) << c.what;
    }

    // The edges that are still valid.
    many.uploads.pop_back();
    fragments.uploads[0].frags.pop_back();
    // The touching pair ends at column 1015 and begins at 1016, so no word is shared. The repeated
    // rectangle is accepted because it belongs to two different records.
    const std::vector<Case> fine = {
        {"valid", encode(valid)},
        {"8,192 uploads", encode(many)},
        {"262,144 fragments", encode(fragments)},
        {"the same rectangles in two records", with([](Blob &b) {
             b.uploads[1] = {5, 0x99, 8, 8, {{1016, 0, 8, 8, 0, 0}}};
         })},
        {"fragments that touch", with([](Blob &b) { b.uploads[0].frags[1] = {1008, 0, 8, 8, 8, 0}; })},
    };
    for (const Case &c : fine) {
        EXPECT_EQ(hd_texture_pack_tracking_state_check(c.bytes.data(), c.bytes.size()), 1) << c.what;
        EXPECT_EQ(hd_texture_pack_tracking_state_load(nullptr, c.bytes.data(), c.bytes.size()), 1) << c.what;
    }
    // The length is that of a bare header, so the null pointer alone must cause the refusal.
    EXPECT_EQ(hd_texture_pack_tracking_state_check(nullptr, 24), 0);

    // A failed load leaves the pack as it was.
    const std::vector<u16> words(64, 3);
    Pack pack = plain_pack();
    hd_texture_pack_track_upload(pack.get(), 4, 4, 8, 8, words.data(), words.size(), nullptr);
    const std::vector<u8> before = save(pack.get());
    // Uses the blob with one extra byte at the end, where everything before that byte is valid, so
    // nothing may be applied before the whole blob has been accepted.
    EXPECT_EQ(hd_texture_pack_tracking_state_load(pack.get(), longer.data(), longer.size()), 0);
    EXPECT_EQ(save(pack.get()), before);
    const std::vector<u8> loaded = encode(valid);
    ASSERT_EQ(hd_texture_pack_tracking_state_load(pack.get(), loaded.data(), loaded.size()), 1);
    // The pack's own upload is gone after a successful load; the saved bytes are those of the
    // loaded blob alone.
    EXPECT_EQ(save(pack.get()), loaded);
}

}  // namespace hd_texture_pack_tracking_test
