// Replacement names as pack authors and dumps write them, the VRAM hashes
// against xxHash's own digests, and packs loaded from folders made here.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "duck_pack_test_util.h"
#include "duck_texture_pack.h"
#include "test_temp_dir.h"

namespace duck_texture_pack_test {

using namespace duck_pack_test;

// Checks the texture name parser and formatter, the VRAM hashes, and the loading of packs from
// folders on disk. Names go through canonical, which parses and formats them again, so spellings
// of one key can be compared as text. Hash tests use fixed digests of a generated VRAM pattern.
// Loading tests write a small tree under scratch, create a pack from it and look at its entries,
// indexes and notes. Most refusals show as a zero result, an empty pack or a note.
const std::string kHash = "0123456789ABCDEF", kPal = "FEDCBA9876543210";

// The text for a refused name cannot be a real stem, so a refusal never looks like a successful
// parse in the table.
std::string canonical(const std::string &name) {
    DuckTextureKey key{};
    if (!duck_texture_parse_name(name.c_str(), &key)) return "(refused)";
    char buffer[192];
    EXPECT_EQ(duck_texture_format_name(&key, buffer, sizeof buffer), 1) << name;
    return buffer;
}

struct NameCase {
    std::string name;
    std::string stem;  // "(refused)", or the canonical text it gives
};

TEST(DuckTextureNames, ParseToCanonicalStem) {
    const std::string c16 = "texupload-C16-" + kHash + "-64x32-0-0-64x32";
    const std::string p4 = "texupload-P4-" + kHash + "-" + kPal + "-16x16-0-0-64x16-P0-15";
    const std::string page = "texpage-P4-" + kHash + "-" + kPal + "-64x256-0-0-256x256-P0-15";
    const std::string refused = "(refused)";
    // Leading zeros in a decimal field bring a valid name to 192 and 193 bytes.
    const std::string long_tail = "-0-0-64x32";
    const std::string head = "texupload-C16-" + kHash + "-";
    // The head is 31 characters, "64x32" 5 and the tail 10, so 146 zeros fill the name up to 192.
    // The 193-byte case puts one more zero after the head.
    const std::string at192 = head + std::string(192 - head.size() - 5 - long_tail.size(), '0') + "64x32" + long_tail;
    // Source sizes are in VRAM words and regions in texels, so 16 words are 64 texels in P4 and 32
    // in P8. A region may end exactly at its source: 252 + 4 = 256 passes, but 128 + 132 = 260 and
    // 200 + 57 = 257 do not. Palette ranges must rise and stay within 15 for P4 or 255 for P8.
    // Letter case is free in hash digits and extensions, but not in the kind, the mode or the "x".
    // Only the last extension decides whether a file type is accepted.
    const std::vector<NameCase> cases = {
        {c16, c16},
        {p4, p4},
        {page, page},
        {"texupload-C16-0123456789abcdef-064x032-00-000-0064x32", c16},
        {"texupload-P4-" + kHash + "-" + kPal + "-16x16-0-0-64x16-P0-16", refused},
        {"texupload-P8-" + kHash + "-" + kPal + "-16x16-0-0-32x16-P0-16",
         "texupload-P8-" + kHash + "-" + kPal + "-16x16-0-0-32x16-P0-16"},
        {"texupload-P8-" + kHash + "-" + kPal + "-16x16-0-0-32x16-P16-31",
         "texupload-P8-" + kHash + "-" + kPal + "-16x16-0-0-32x16-P16-31"},
        {"texupload-P8-" + kHash + "-" + kPal + "-16x16-0-0-32x16-P31-16", refused},
        {"texupload-P8-" + kHash + "-" + kPal + "-16x16-0-0-32x16-P0-256", refused},
        {"texupload-P8-" + kHash + "-" + kPal + "-16x16-0-0-32x16-0-15", refused},
        {"texupload-C16-" + kHash + "-" + kPal + "-64x32-0-0-64x32-P0-15", refused},  // C16, 10 fields
        {"texupload-P4-" + kHash + "-64x32-0-0-64x32", refused},                      // P4, 7 fields
        {"texpage-P4-" + kHash + "-" + kPal + "-128x256-0-0-256x256-P0-15", refused},
        {"texpage-P4-" + kHash + "-" + kPal + "-64x256-128-0-132x16-P0-15", refused},
        {"texpage-P8-" + kHash + "-" + kPal + "-128x256-252-0-4x256-P0-255",
         "texpage-P8-" + kHash + "-" + kPal + "-128x256-252-0-4x256-P0-255"},
        {"texpage-C16-" + kHash + "-256x256-0-200-256x57", refused},
        {"texupload-P8-" + kHash + "-" + kPal + "-16x16-1-0-2x16-P0-255", refused},  // odd region x
        {"texupload-P4-" + kHash + "-" + kPal + "-16x16-0-0-6x16-P0-15", refused},   // width not 4n
        {"texupload-C16-" + kHash + "-64x32-60-0-5x32", refused},                    // past the source
        {"texupload-C16-" + kHash + "-1025x32-0-0-64x32", refused},
        {"texupload-STP4-" + kHash + "-" + kPal + "-16x16-0-0-64x16-P0-15",
         "texupload-STP4-" + kHash + "-" + kPal + "-16x16-0-0-64x16-P0-15"},
        {"texupload-ST-" + kHash + "-64x32-0-0-64x32", refused},
        {"texupload-stC16-" + kHash + "-64x32-0-0-64x32", refused},
        {"texupload-STSTC16-" + kHash + "-64x32-0-0-64x32", refused},
        {"TexUpload-C16-" + kHash + "-64x32-0-0-64x32", refused},
        {c16 + ".PNG", c16},
        {c16 + ".WebP", c16},
        {c16 + ".jpeg", c16},
        {c16 + ".png.txt", refused},
        {c16 + ".bmp", refused},
        {c16 + ".backup.png", c16},
        {"sub/" + c16 + ".png", refused},
        {"sub\\" + c16, refused},
        {at192, c16},
        {head + "0" + at192.substr(head.size()), refused},
        {"texupload-C16-" + kHash.substr(1) + "-64x32-0-0-64x32", refused},
        {"texupload-C16-0" + kHash + "-64x32-0-0-64x32", refused},
        {"texupload-C16-0123456789ABCDEG-64x32-0-0-64x32", refused},
        {"texupload-C16-" + kHash + "-64X32-0-0-64x32", refused},
        {"texupload-C16-" + kHash + "-0x32-0-0-64x32", refused},
        {"texupload-C16-" + kHash + "-64x-0-0-64x32", refused},
        {"texupload-C16-" + kHash + "-64x32--0-64x32", refused},
        {"texupload-C16-" + kHash + "-64x32-+1-0-63x32", refused},
        {"texupload-C16-" + kHash + "-64x32-65536-0-64x32", refused},
        {"", refused},
    };
    for (const NameCase &c : cases) {
        EXPECT_EQ(canonical(c.name), c.stem) << c.name;
        if (c.stem == "(refused)") continue;
        DuckTextureKey first{}, again{};
        ASSERT_TRUE(duck_texture_parse_name(c.name.c_str(), &first));
        ASSERT_TRUE(duck_texture_parse_name(c.stem.c_str(), &again));
        // Comparing whole keys shows that leading zeros, letter case and extensions leave no trace
        // in any field.
        EXPECT_EQ(std::memcmp(&first, &again, sizeof first), 0) << c.name;
    }
    EXPECT_EQ(at192.size(), 192u);  // the 193-byte case is refused for its length alone
}

TEST(DuckTextureNames, RefusalLeavesTheKeyAndMissingArgumentsFail) {
    DuckTextureKey key;
    // The pattern would reveal a partial write. The name below starts with a valid kind and mode,
    // so the parser must not store them before the rest is accepted.
    std::memset(&key, 0xA5, sizeof key);
    const DuckTextureKey before = key;
    EXPECT_EQ(duck_texture_parse_name("texupload-P4-nothing", &key), 0);
    EXPECT_EQ(std::memcmp(&key, &before, sizeof key), 0);
    EXPECT_EQ(duck_texture_parse_name(nullptr, &key), 0);
    EXPECT_EQ(duck_texture_parse_name(("texupload-C16-" + kHash + "-64x32-0-0-64x32").c_str(), nullptr), 0);
}

TEST(DuckTextureNames, FormatRefusesInvalidKeysAndTruncatesToTheBuffer) {
    const std::string name = "texupload-C16-" + kHash + "-64x32-0-0-64x32";
    DuckTextureKey key{};
    ASSERT_TRUE(duck_texture_parse_name(name.c_str(), &key));
    // The extra byte is for the terminator. This is the smallest buffer that takes the whole name.
    std::vector<char> exact(name.size() + 1, 'z');
    EXPECT_EQ(duck_texture_format_name(&key, exact.data(), exact.size()), 1);
    EXPECT_EQ(std::string(exact.data()), name);
    // One byte less leaves room for 45 of the 46 characters and the terminator. The result is 0,
    // but the cut text is still a proper string; the 'z' fill means the terminator has to come
    // from the formatter.
    std::vector<char> short_one(name.size(), 'z');
    EXPECT_EQ(duck_texture_format_name(&key, short_one.data(), short_one.size()), 0);
    EXPECT_EQ(std::string(short_one.data()), name.substr(0, name.size() - 1));
    char buffer[192];
    EXPECT_EQ(duck_texture_format_name(&key, buffer, 0), 0);
    EXPECT_EQ(duck_texture_format_name(&key, nullptr, sizeof buffer), 0);
    EXPECT_EQ(duck_texture_format_name(nullptr, buffer, sizeof buffer), 0);
    DuckTextureKey broken = key;
    broken.palette_max = 3;  // C16 carries no palette
    EXPECT_EQ(duck_texture_format_name(&broken, buffer, sizeof buffer), 0);
    // Restoring the good key first leaves the kind as the only invalid field.
    broken = key;
    broken.kind = 2;
    EXPECT_EQ(duck_texture_format_name(&broken, buffer, sizeof buffer), 0);
}

// Words by a formula; the digests below come from python3-xxhash's xxh3_64
// over the same words packed little-endian.
std::vector<u16> patterned_vram() {
    std::vector<u16> vram(duck_pack::VRAM_WORDS);
    // The digests in the next test belong to exactly these words. Changing the formula means
    // computing them all again.
    for (u32 i = 0; i < vram.size(); ++i) vram[i] = u16((i * 40503u) ^ (i >> 3));
    return vram;
}

TEST(DuckTextureHashes, MatchTheReferenceDigests) {
    const std::vector<u16> vram = patterned_vram();
    const u16 word = 0x1234;
    EXPECT_EQ(duck_texture_hash_words_le(&word, 0), 0x2D06800538D394C2ull);
    // An empty input has a digest of its own and never reads the pointer, so null is accepted
    // here. With a count of one, null gives 0, the value used for refusal.
    EXPECT_EQ(duck_texture_hash_words_le(nullptr, 0), 0x2D06800538D394C2ull);
    EXPECT_EQ(duck_texture_hash_words_le(nullptr, 1), 0u);
    EXPECT_EQ(duck_texture_hash_words_le(&word, 1), 0xB5FADA9396AFC87Bull);
    EXPECT_EQ(duck_texture_hash_words_le(vram.data(), 1500), 0xE804C94B72A8ECBDull);  // one block and a part
    EXPECT_EQ(duck_texture_hash_words_le(vram.data(), vram.size()), 0x39A2E393F8FBF8C7ull);
    // One word more than the whole VRAM is refused, even though the buffer really is that long.
    std::vector<u16> more(vram.size() + 1);
    EXPECT_EQ(duck_texture_hash_words_le(more.data(), more.size()), 0u);
    // The full rectangle gives the same digest as the flat run of words, so rows are hashed one
    // after another with nothing between them.
    EXPECT_EQ(duck_texture_hash_rect(vram.data(), vram.size(), 0, 0, 1024, 512), 0x39A2E393F8FBF8C7ull);
    EXPECT_EQ(duck_texture_hash_rect(vram.data(), vram.size(), 611, 300, 37, 19), 0x20C1B95A146960D6ull);
    // Only the low 16 bits of each coordinate count.
    EXPECT_EQ(duck_texture_hash_rect(vram.data(), vram.size(), 0x10000 + 611, 0x20000 + 300, 37, 0x30000 + 19),
              0x20C1B95A146960D6ull);
}

TEST(DuckTextureHashes, RectanglesOutsideVramGiveZero) {
    const std::vector<u16> vram = patterned_vram();
    struct Rect {
        u64 words;
        u32 x, y, w, h;
    };
    // The first two pass the right and bottom edges by one: 1000 + 25 = 1025 and 500 + 13 = 513. A
    // width of 65536 has zero in its low 16 bits and so counts as empty. The buffer that is one
    // word short is refused even for a single word at 0,0.
    const Rect refused[] = {
        {vram.size(), 1000, 0, 25, 1}, {vram.size(), 0, 500, 1, 13},    {vram.size(), 0, 0, 65536, 1},
        {vram.size(), 0, 0, 1, 0},     {vram.size() - 1, 0, 0, 1, 1},  {vram.size(), 1024, 0, 1, 1},
    };
    for (const Rect &r : refused)
        EXPECT_EQ(duck_texture_hash_rect(vram.data(), r.words, r.x, r.y, r.w, r.h), 0u) << r.x << "," << r.w;
    EXPECT_EQ(duck_texture_hash_rect(nullptr, vram.size(), 0, 0, 1, 1), 0u);
    // 1000 + 24 = 1024 and 511 + 1 = 512, so this rectangle touches both edges without crossing
    // them.
    EXPECT_NE(duck_texture_hash_rect(vram.data(), vram.size(), 1000, 511, 24, 1), 0u);
}

// Each test passes its own name, so the trees they build do not mix.
fs::path scratch(const std::string &name) { return vx_test_fresh_dir("vx_duck_pack_", name); }

// A null text is returned as "(null)", which keeps it apart from the empty text of a pack with
// nothing to report.
std::string info_text(DuckTexturePack *pack) {
    DuckTexturePackInfo info{};
    duck_texture_pack_get_info(pack, &info);
    return info.diagnostics ? info.diagnostics : "(null)";
}

TEST(DuckTexturePackLoading, RootFolderRules) {
    const fs::path dir = scratch("roots");
    // A root that does not exist is not an error. It gives a usable pack with no entries and no
    // notes, and its revision starts at 1.
    Pack missing = create(dir / "absent");
    ASSERT_TRUE(missing);
    DuckTexturePackInfo info{};
    duck_texture_pack_get_info(missing.get(), &info);
    EXPECT_EQ(info.replacement_count, 0u);
    EXPECT_EQ(info.note_count, 0u);
    EXPECT_EQ(std::string(info.root), (dir / "absent").string());
    EXPECT_EQ(duck_texture_pack_revision(missing.get()), 1u);

    write_file(dir / "file");
    // The pointer starts as a non-null dummy, so the check below proves that a failed create
    // clears it. It must not be used or freed.
    DuckTexturePack *made = reinterpret_cast<DuckTexturePack *>(1);
    char error[64] = "";
    EXPECT_EQ(duck_texture_pack_create((dir / "file").c_str(), &made, error, sizeof error), 0);
    EXPECT_EQ(made, nullptr);
    EXPECT_STREQ(error, "texture pack root is not a directory");
    // Eight bytes hold seven characters and the terminator, which is just "texture".
    char tiny[8] = "";
    EXPECT_EQ(duck_texture_pack_create("", &made, tiny, sizeof tiny), 0);
    EXPECT_STREQ(tiny, "texture");  // "texture pack root is unset", cut to the buffer
    EXPECT_EQ(duck_texture_pack_create(dir.c_str(), nullptr, nullptr, 0), 0);

    // A folder named replacements in any case is the image folder of its parent.
    write_file(dir / "pack" / "Replacements" / (c16_name(1) + ".png"));
    write_file(dir / "pack" / "config.yaml", "ReplacementScaleLinearFilter: true\n");
    // The empty last component adds a trailing separator, so the folder name has to be recognised
    // with a slash after it.
    Pack inner = create(dir / "pack" / "Replacements" / "");
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->root, (dir / "pack").string());
    // The folder keeps the spelling it has on disk, while the dumps folder is placed beside it
    // under the parent.
    EXPECT_EQ(inner->replacements_dir, dir / "pack" / "Replacements");
    EXPECT_EQ(inner->dumps_dir, dir / "pack" / "dumps");
    EXPECT_EQ(inner->entries.size(), 1u);
    // The setting comes from config.yaml in the parent, so the configuration is read from the
    // resolved root and not from the path passed in.
    EXPECT_EQ(duck_texture_pack_linear_filter(inner.get()), 1);

    EXPECT_EQ(duck_texture_pack_linear_filter(nullptr), 0);
    // A live pack starts at revision 1, so 0 can only mean that there is no pack.
    EXPECT_EQ(duck_texture_pack_revision(nullptr), 0u);
    DuckTexturePackConfig config;
    // Filling with ones shows that the call overwrites the struct: a null pack gives zeros, while
    // a pack without a config file gives the defaults, such as a threshold of 16.
    std::memset(&config, 0xFF, sizeof config);
    duck_texture_pack_get_config(nullptr, &config);
    EXPECT_EQ(config.DumpTextureWidthThreshold, 0);
    duck_texture_pack_get_config(missing.get(), &config);
    EXPECT_EQ(config.DumpTextureWidthThreshold, 16);
    EXPECT_EQ(config.DumpVRAMWriteForceAlphaChannel, 1);
    EXPECT_EQ(config.ReducePaletteRange, 1);
    // The info still holds the root of the missing pack from above, so a null pack must clear it.
    duck_texture_pack_get_info(nullptr, &info);
    EXPECT_EQ(info.root, nullptr);
}

TEST(DuckTexturePackLoading, OneStemFromSeveralFilesIsAmbiguous) {
    const std::string upper = "texupload-C16-00000000DEADBEEF-16x8-0-0-16x8";
    const std::string lower = "texupload-C16-00000000deadbeef-16x8-0-0-16x8";
    // The sets differ by extension, by the case of the hash digits, and by both with three files.
    // The second set needs a file system that tells names apart by case.
    const std::vector<std::vector<std::string>> sets = {
        {upper + ".png", upper + ".webp"},
        {upper + ".png", lower + ".png"},
        {upper + ".png", upper + ".webp", lower + ".jpg"},
    };
    for (std::size_t i = 0; i < sets.size(); ++i) {
        const fs::path root = scratch("ambiguous" + std::to_string(i));
        for (const std::string &file : sets[i]) write_file(root / "replacements" / file);
        // An unrelated file beside the clash makes two entries, which shows that the clash is
        // reduced to one entry and does not affect its neighbour.
        write_file(root / "replacements" / (c16_name(7) + ".png"));
        Pack pack = create(root);
        ASSERT_TRUE(pack);
        ASSERT_EQ(pack->entries.size(), 2u);
        // Counts stems and not files, so the set with three files also gives 1.
        EXPECT_EQ(pack->ambiguous_count, 1u);
        // The index is keyed by the canonical stem, so the upper-case spelling finds the entry
        // whichever files were written.
        const DuckTextureReplacement &kept = pack->entries[pack->stem_index.at(upper)];
        EXPECT_EQ(kept.ambiguous, 1);
        EXPECT_EQ(fs::path(kept.path).filename(), upper + ".png");  // the first in path order
        // Ambiguity is recorded on the entry and in the counter, not as a note.
        EXPECT_EQ(pack->notes, "");
    }
}

TEST(DuckTexturePackLoading, CataloguesEachModeAndKindAndNotesTheRest) {
    const fs::path root = scratch("catalogue");
    const fs::path images = root / "replacements";
    const std::string page = "texpage-P8-" + kHash + "-" + kPal + "-128x256-16-32-64x8-P0-255";
    write_file(images / "b" / (c16_name(2) + ".png"));
    write_file(images / "a" / (c16_name(3) + ".png"));
    write_file(images / (page + ".webp"));
    write_file(images / (c16_name(4) + ".bmp"));
    write_file(images / "readme.txt");
    write_file(images / "vram-write-0000000000000001-64x64.png");
    write_file(images / "texupload-nonsense.png");
    fs::create_directories(images / "texupload-folder.png");
    Pack pack = create(root);
    ASSERT_TRUE(pack);
    // Five items are not catalogued, but only three are noted: the bitmap for its format, and the
    // two PNG files for their names. The text file and the folder with an image-like name are
    // passed over silently.
    EXPECT_EQ(pack->notes,
              "unsupported replacement image format; invalid or unsupported replacement filename; invalid or "
              "unsupported replacement filename");
    ASSERT_EQ(pack->entries.size(), 3u);
    // Registered in path order: folder a before b before the files beside them.
    EXPECT_EQ(fs::path(pack->entries[0].path), images / "a" / (c16_name(3) + ".png"));
    EXPECT_EQ(fs::path(pack->entries[1].path), images / "b" / (c16_name(2) + ".png"));
    // The index goes from mode to texture hash to entry positions. Hash 3 belongs to the file in
    // folder a, which was registered first and so has position 0.
    EXPECT_EQ(pack->upload_index[DUCK_TEXTURE_C16].at(3), std::vector<u32>{0});
    // The region key packs four 16-bit fields with x highest, then y, width and height. These are
    // the 16, 32, 64 and 8 in the page name.
    const u64 region = 16ull << 48 | 32ull << 32 | 64ull << 16 | 8;
    const DuckTexturePageGroup &group = pack->page_index[DUCK_TEXTURE_P8].at(region);
    EXPECT_EQ(group.x + group.y + group.w + group.h, 16u + 32 + 64 + 8);
    // Pages are grouped by region first and by hash inside the group, so one rectangle can serve
    // all the names that share it.
    EXPECT_EQ(group.by_hash.at(0x0123456789ABCDEFull), std::vector<u32>{2});
}

TEST(DuckTexturePackLoading, NestingDepthLimit) {
    struct DepthCase {
        int folders;
        std::size_t entries;
        const char *notes;
    };
    // The limit has a step between its two effects. With 16 folders the file is still registered
    // although the note already appears; with 17 it is no longer reached.
    const DepthCase cases[] = {
        {15, 1, ""},
        {16, 1, "replacement nesting exceeds 16 levels"},
        {17, 0, "replacement nesting exceeds 16 levels"},
    };
    for (const DepthCase &c : cases) {
        const fs::path root = scratch("depth" + std::to_string(c.folders));
        fs::path folder = root / "replacements";
        // The count covers the folders below replacements, not that folder itself.
        for (int i = 0; i < c.folders; ++i) folder /= "d";
        write_file(folder / (c16_name(5) + ".png"));
        Pack pack = create(root);
        ASSERT_TRUE(pack);
        EXPECT_EQ(pack->entries.size(), c.entries) << c.folders;
        EXPECT_EQ(pack->notes, c.notes) << c.folders;
    }
}

TEST(DuckTexturePackLoading, LinksMayNotLeaveThePackFolder) {
    const fs::path dir = scratch("links");
    write_file(dir / "elsewhere" / "secret.png");
    const fs::path root = dir / "pack";
    // This file is outside replacements but inside the pack, so a link to it tests where the
    // border lies.
    write_file(root / "art" / "inside.png");
    fs::create_directories(root / "replacements");
    // The link carries a valid name and its target does not, so it is the target's place that
    // rules it out and not the spelling.
    fs::create_symlink(dir / "elsewhere" / "secret.png", root / "replacements" / (c16_name(1) + ".png"));
    fs::create_symlink(root / "art" / "inside.png", root / "replacements" / (c16_name(2) + ".png"));
    Pack pack = create(root);
    ASSERT_TRUE(pack);
    ASSERT_EQ(pack->entries.size(), 1u);
    // Hash 2 is the link into the art folder. The border is therefore the pack root, and links
    // between its folders are allowed.
    EXPECT_EQ(pack->entries[0].key.texture_hash, 2u);
    EXPECT_EQ(pack->notes, "replacement link leaves the pack folder");

    // The replacement folder itself linked to somewhere else.
    const fs::path linked = dir / "linked";
    fs::create_directories(linked);
    // The file has a valid name, so the empty result below comes from the linked folder and not
    // from a lack of usable files.
    write_file(dir / "elsewhere" / (c16_name(3) + ".png"));
    fs::create_directory_symlink(dir / "elsewhere", linked / "replacements");
    Pack outside = create(linked);
    ASSERT_TRUE(outside);
    EXPECT_EQ(outside->entries.size(), 0u);
    EXPECT_EQ(outside->notes, "replacement link leaves the pack folder");
}

TEST(DuckTexturePackLoading, InfoJoinsItsThreeTexts) {
    Pack pack = create(scratch("info") / "absent");
    ASSERT_TRUE(pack);
    EXPECT_EQ(info_text(pack.get()), "");
    // The tests set the error fields directly to stand for a failed dump and a failed write,
    // without needing either to happen.
    pack->last_error = "dump failed";
    EXPECT_EQ(info_text(pack.get()), "dump failed");
    duck_pack::note(*pack, "first");
    duck_pack::note(*pack, "second");
    pack->writer_error = "disk full";
    // The order is fixed as notes, then the last error, then the writer error, whichever was set
    // first. Here the last error was set before both notes and still follows them.
    EXPECT_EQ(info_text(pack.get()), "first; second; dump failed; disk full");
    // A text that is empty again drops out together with its separator, so no double "; " remains.
    pack->last_error.clear();
    EXPECT_EQ(info_text(pack.get()), "first; second; disk full");
    DuckTexturePackInfo info{};
    duck_texture_pack_get_info(pack.get(), &info);
    // Only notes are counted. The writer error is still set at this point and does not raise the
    // number.
    EXPECT_EQ(info.note_count, 2u);
    // With no place for the result the call must simply return; reaching the end of the test is
    // the check.
    duck_texture_pack_get_info(pack.get(), nullptr);
}

}  // namespace duck_texture_pack_test
