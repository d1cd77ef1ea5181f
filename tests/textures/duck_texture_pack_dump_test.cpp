// Texture dumps from a synthetic VRAM through the pack's real writer, read
// back by PIL; the PNG layout the writer gives; its failures.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "atomic_file.h"
#include "child_guard.h"
#include "duck_pack_test_util.h"
#include "duck_texture_pack.h"
#include "long_path_folders.h"
#include "test_temp_dir.h"
#include "plat_sanitizers.h"

namespace duck_texture_pack_dump_test {

using namespace duck_pack_test;

// Counted in VRAM words, not texels. The tests keep their textures in rows 0 to 271 and their
// palettes in rows 480 and 481, so writing one never changes the other.
constexpr u16 kPageX = 640;
constexpr u16 kClutY = 480;

// A row is 1024 words. All words start at zero, so a texture that was never written reads as index
// 0 throughout. The accessor doesn't check its coordinates.
struct Vram {
    std::vector<u16> words = std::vector<u16>(HD_TEXTURE_VRAM_WORDS);
    u16 &at(u32 x, u32 y) { return words[y * 1024 + x]; }
};

// A 4-bit texture of w x h texels at (x, y) whose texel (u, v) has index(u, v).
template <typename Index>
void put_p4(Vram &vram, u32 x, u32 y, u32 w, u32 h, Index index) {
    for (u32 v = 0; v < h; ++v)
        for (u32 u = 0; u < w; ++u) {
            // A word holds four texels with the leftmost in the lowest bits. Texel u = 5 lies in
            // word x + 1 at shift 4, so index 7 sets 0x70 there. The other twelve bits are kept,
            // which lets the texels of a word be written one by one.
            u16 &word = vram.at(x + u / 4, y + v);
            word = u16((word & ~(0xF << (u % 4 * 4))) | (index(u, v) & 0xF) << (u % 4 * 4));
        }
}

// The colours start at x = 0 of the row, since query() sets just the palette's row and leaves its
// other fields zero.
void put_palette(Vram &vram, u32 row, const std::vector<u16> &colours) {
    for (u32 i = 0; i < colours.size(); ++i) vram.at(i, row) = colours[i];
}

// The texel bounds are inclusive: 0 to 15 is 16 texels. page_y stays 0 unless a test sets it. The
// query points into the Vram's words, so that Vram must outlive it.
HdTextureDrawQuery query(const Vram &vram, u8 mode, u8 u0, u8 u1, u8 v0, u8 v1, u16 clut_y = kClutY,
                         u16 page_x = kPageX) {
    HdTextureDrawQuery q{};
    q.page_x = page_x;
    q.mode = mode;
    q.u_min = u0;
    q.u_max = u1;
    q.v_min = v0;
    q.v_max = v1;
    q.clut_y = clut_y;
    q.vram = vram.words.data();
    q.vram_words = vram.words.size();
    return q;
}

// Counts up for the whole process, so a test can ask for two roots and get two separate folders.
int root_number = 0;

fs::path fresh_root(const std::string &config = "") {
    const fs::path root = vx_test_process_dir("vx_duck_dump_") / std::to_string(++root_number);
    fs::create_directories(root);
    // Without text there is no config.yaml at all, and the pack runs on its defaults.
    if (!config.empty()) write_file(root / "config.yaml", config);
    return root;
}

// x and w are in words, so a 4-bit texture of 64 texels is tracked with a width of 16, and a
// direct colour one of 16 texels also with 16.
int track(DuckTexturePack *pack, Vram &vram, u16 x, u16 y, u16 w, u16 h) {
    return duck_texture_pack_track_upload(pack, x, y, w, h, vram.words.data(), vram.words.size());
}

int draw(DuckTexturePack *pack, const HdTextureDrawQuery &q, int semi = 0, std::string *error = nullptr) {
    // Starts empty, so a draw that reports nothing hands back an empty error instead of stray
    // bytes.
    char text[256] = "";
    const int result = duck_texture_pack_dump_draw(pack, &q, semi, text, sizeof text);
    if (error) *error = text;
    return result;
}

std::vector<std::string> dumps(const fs::path &root) {
    std::vector<std::string> names;
    // With the error code a missing dumps folder gives an empty list instead of an exception;
    // several tests count on that. The names are sorted because a folder is listed in no fixed
    // order.
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(root / "dumps", ec)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

std::string run(const std::string &arguments) {
    const std::string command = std::string(VX_PYTHON3) + " " + VX_PACK_IMAGES + " " + arguments;
    // Starts as a failure, so a command that never sets it can't pass. The check is EXPECT because
    // ASSERT can't be used in a function that returns a value.
    int status = -1;
    std::string output = guarded_output(command, &status);
    EXPECT_EQ(status, 0) << command;
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

// A file that can't be opened gives an empty vector, so callers check the size before they index
// into it.
std::vector<u8> read_bytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(in), {});
}

// PIL's RGBA pixels of a PNG, checked to be an RGBA picture of w x h.
std::vector<u8> pil_rgba(const fs::path &png, u32 w, u32 h) {
    const fs::path out = png.string() + ".pil";
    EXPECT_EQ(run("rgba '" + png.string() + "' '" + out.string() + "'"),
              "RGBA " + std::to_string(w) + " " + std::to_string(h));
    std::vector<u8> pixels = read_bytes(out);
    // The copy lies beside the PNG, often in the dumps folder itself, and would be counted by
    // dumps() if it stayed.
    fs::remove(out);
    return pixels;
}

std::string hex(u64 value) {
    char text[20];
    // Names carry hashes as 16 upper-case digits with leading zeros: 0x1F becomes
    // 000000000000001F.
    std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(value));
    return text;
}

// A dump's name as the pack writes one.
std::string dump_name() {
    return "texupload-P4-" + hex(0x0123456789ABCDEFull) + "-" + hex(0xFEDCBA9876543210ull) + "-16x64-0-0-64x64-P0-15";
}

// Entries 1 and 3 are the only ones with the top bit set, which the alpha test relies on. Entry 2
// is full red, entry 3 green and entry 4 blue; entry 5, 0x0421, has 1 in each 5-bit channel.
// Changing a word here changes expected pixels and hashes below.
const std::vector<u16> kPalette = {0x0000, 0x8000, 0x001F, 0x83E0, 0x7C00, 0x0421, 0x1234, 0x2345,
                                   0x3456, 0x4567, 0x5678, 0x6789, 0x789A, 0x09AB, 0x1ABC, 0x2BCD};

// A tracked 4-bit texture of 64 x 64 texels at the page's corner.
void upload_64x64(DuckTexturePack *pack, Vram &vram) {
    // Every quarter of this pattern uses all 16 indices, so the palette range is 0 to 15 whichever
    // part is drawn.
    put_p4(vram, kPageX, 0, 64, 64, [](u32 u, u32 v) { return (u + v) % 16; });
    put_palette(vram, kClutY, kPalette);
    // A failed ASSERT leaves only this helper, which is why callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(track(pack, vram, kPageX, 0, 16, 64), 1);
}

TEST(DuckTextureDump, QuartersOfOneTextureGiveOneDumpOfTheWhole) {
    const fs::path root = fresh_root();
    Pack pack = create(root);
    Vram vram;
    ASSERT_NO_FATAL_FAILURE(upload_64x64(pack.get(), vram));
    // The third quarter already widens the record's box to the whole texture.
    const u8 quarters[4][3] = {{0, 0, 1}, {32, 0, 1}, {0, 32, 1}, {32, 32, 0}};
    // The third number is the expected result: 1 while a draw adds to the record, 0 once it brings
    // nothing. The box goes from 32x32 to 64x32 to 64x64, and the last quarter already lies inside
    // it.
    for (const auto &q : quarters)
        EXPECT_EQ(draw(pack.get(), query(vram, DUCK_TEXTURE_P4, q[0], u8(q[0] + 31), q[1], u8(q[1] + 31))), q[2]);
    // All four draws share one palette, so they widen one record instead of making four.
    ASSERT_EQ(pack->sources.front()->usages.size(), 1u);
    EXPECT_EQ(draw(pack.get(), query(vram, DUCK_TEXTURE_P4, 8, 40, 8, 40)), 0);  // nothing new
    ASSERT_EQ(duck_texture_pack_flush_dumps(pack.get(), nullptr, 0), 1);

    const u64 texture = duck_texture_hash_rect(vram.words.data(), vram.words.size(), kPageX, 0, 16, 64);
    const std::string palette = run("xxh3 0000 8000 001F 83E0 7C00 0421 1234 2345 3456 4567 5678 6789 789A 09AB 1ABC 2BCD");
    // After the two hashes come the upload's size in words (16x64), the box's offset and its size
    // in texels (64x64), and the range of palette indices used.
    const std::string name = "texupload-P4-" + hex(texture) + "-" + palette + "-16x64-0-0-64x64-P0-15.png";
    ASSERT_EQ(dumps(root), std::vector<std::string>{name});
    DuckTexturePackInfo info{};
    duck_texture_pack_get_info(pack.get(), &info);
    EXPECT_EQ(info.dumps_queued, 1u);
    EXPECT_EQ(info.pending_usages, 0u);

    const std::vector<u8> rgba = pil_rgba(root / "dumps" / name, 64, 64);
    ASSERT_EQ(rgba.size(), 64u * 64 * 4);
    // A 5-bit channel is widened to eight bits: 31 becomes 255 and 1 becomes 8. One pixel is taken
    // from the first row and one from the last, so a dump that stops early or mixes up its rows is
    // noticed.
    const u8 red[4] = {255, 0, 0, 255}, grey[4] = {8, 8, 8, 255};  // indices 2 and 5
    EXPECT_TRUE(std::equal(red, red + 4, &rgba[(0 * 64 + 2) * 4]));
    EXPECT_TRUE(std::equal(grey, grey + 4, &rgba[(63 * 64 + 6) * 4]));  // (6 + 63) % 16 = 5
}

// A dump whose path the system cannot take is refused naming it with the
// reason; no folder is made for it.
TEST(DuckTextureDump, ADumpPathPastTheSystemsLimitIsRefusedWithTheReason) {
    // The folder fits; a dump of some 60 bytes of name below it does not.
    const fs::path root = vx_long_path(fresh_root(), 4060);
    fs::create_directories(root);
    Pack pack = create(root);
    Vram vram;
    ASSERT_NO_FATAL_FAILURE(upload_64x64(pack.get(), vram));
    // Recording a draw succeeds, as the path matters only once the dump is written; the refusal
    // comes from the flush.
    EXPECT_EQ(draw(pack.get(), query(vram, DUCK_TEXTURE_P4, 0, 63, 0, 63)), 1);
    // The message begins with the full path of over 4000 bytes, so the 256 bytes used elsewhere
    // would cut off the reason.
    std::vector<char> text(16384, 0);
    EXPECT_EQ(duck_texture_pack_flush_dumps(pack.get(), text.data(), text.size()), -1);
    const std::string said = text.data();
    // rfind from position 0 can match only at the start, so this asks whether the message begins
    // with the dump's path.
    EXPECT_EQ(said.rfind((root / "dumps").string() + "/texupload-P4-", 0), 0u) << said.substr(0, 80);
    EXPECT_NE(said.find(".png: cannot write texture dump PNG: longer than 4,095 bytes"), std::string::npos)
        << said.substr(said.size() > 120 ? said.size() - 120 : 0);
    EXPECT_FALSE(fs::exists(root / "dumps"));
}

TEST(DuckTextureDump, CheckpointDumpsWhatIsRecordedSoFarAndKeepsTheRecord) {
    const fs::path root = fresh_root();
    Pack pack = create(root);
    Vram vram;
    ASSERT_NO_FATAL_FAILURE(upload_64x64(pack.get(), vram));
    // The first record covers 32x32 texels; no file of that size may appear below, as the
    // checkpoint comes only after the next draw has widened it.
    EXPECT_EQ(draw(pack.get(), query(vram, DUCK_TEXTURE_P4, 0, 31, 0, 31)), 1);
    // The 256th draw is due once a second has passed since the last checkpoint.
    pack->dump_calls = 255;
    // Both conditions are set up by hand: the next draw is number 256, and its time has already
    // passed.
    pack->next_checkpoint = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    EXPECT_EQ(draw(pack.get(), query(vram, DUCK_TEXTURE_P4, 0, 63, 0, 31)), 1);
    EXPECT_GT(pack->next_checkpoint, std::chrono::steady_clock::now());
    // The record outlives the checkpoint with nothing owed, so the next draw widens it from 64x32
    // to 64x64 and makes it due for another dump.
    EXPECT_EQ(pack->sources.front()->usages.size(), 1u);
    EXPECT_EQ(pack->sources.front()->dirty, 0);
    EXPECT_EQ(draw(pack.get(), query(vram, DUCK_TEXTURE_P4, 0, 63, 0, 63)), 1);
    ASSERT_EQ(duck_texture_pack_flush_dumps(pack.get(), nullptr, 0), 1);
    const std::vector<std::string> names = dumps(root);
    ASSERT_EQ(names.size(), 2u);
    // The two names agree up to the size of the box, so sorting puts 64x32 before 64x64.
    EXPECT_TRUE(names[0].find("-16x64-0-0-64x32-") != std::string::npos) << names[0];
    EXPECT_TRUE(names[1].find("-16x64-0-0-64x64-") != std::string::npos) << names[1];
}

TEST(DuckTextureDump, PageDumpsKeepOnePageSourcePerPalette) {
    const fs::path root = fresh_root("DumpTexturePages: true\n");
    Pack pack = create(root);
    Vram vram;
    // There is no track() call in this test: a page dump takes its texels from the page and needs
    // no tracked upload.
    put_p4(vram, kPageX, 0, 16, 16, [](u32 u, u32 v) { return (u + 2 * v) % 16; });
    put_palette(vram, kClutY, kPalette);
    std::vector<u16> other = kPalette;
    // Entry 9 is among the indices the texture uses, so the two palettes differ in a colour that
    // is really drawn.
    other[9] = 0x7FFF;
    put_palette(vram, kClutY + 1, other);
    EXPECT_EQ(draw(pack.get(), query(vram, DUCK_TEXTURE_P4, 0, 15, 0, 15)), 1);
    EXPECT_EQ(draw(pack.get(), query(vram, DUCK_TEXTURE_P4, 0, 15, 0, 15, kClutY + 1)), 1);
    // The first palette again: its page source is still there and already covers these texels, so
    // nothing is added.
    EXPECT_EQ(draw(pack.get(), query(vram, DUCK_TEXTURE_P4, 0, 15, 0, 15)), 0);
    ASSERT_EQ(pack->page_sources.size(), 2u);
    ASSERT_EQ(duck_texture_pack_flush_dumps(pack.get(), nullptr, 0), 1);
    const std::vector<std::string> names = dumps(root);
    ASSERT_EQ(names.size(), 2u);
    for (const std::string &name : names) {
        EXPECT_TRUE(name.starts_with("texpage-P4-")) << name;
        EXPECT_TRUE(name.find("-64x256-0-0-16x16-") != std::string::npos) << name;
        // Hashed over the page snapshot's region, as matching hashes VRAM.
        const u64 region = duck_texture_hash_rect(vram.words.data(), vram.words.size(), kPageX, 0, 4, 16);
        // "texpage-P4-" is 11 characters long, so the 16 digits of the texture hash start at 11.
        // The 16 texels of the region's width are 4 words.
        EXPECT_EQ(name.substr(11, 16), hex(region)) << name;
    }
}

TEST(DuckTextureDump, EachPaletteGivesItsOwnDump) {
    const fs::path root = fresh_root();
    Pack pack = create(root);
    Vram vram;
    put_p4(vram, kPageX, 0, 16, 16, [](u32 u, u32) { return u % 16; });
    put_palette(vram, kClutY, kPalette);
    std::vector<u16> other = kPalette;
    // Both draws use the same texels, and the palettes differ in this one entry.
    other[3] = 0x7FFF;
    put_palette(vram, kClutY + 1, other);
    ASSERT_EQ(track(pack.get(), vram, kPageX, 0, 4, 16), 1);
    EXPECT_EQ(draw(pack.get(), query(vram, DUCK_TEXTURE_P4, 0, 15, 0, 15)), 1);
    EXPECT_EQ(draw(pack.get(), query(vram, DUCK_TEXTURE_P4, 0, 15, 0, 15, kClutY + 1)), 1);
    ASSERT_EQ(duck_texture_pack_flush_dumps(pack.get(), nullptr, 0), 1);
    const std::vector<std::string> names = dumps(root);
    ASSERT_EQ(names.size(), 2u);
    // texupload-P4-<texture>-<palette>-...: only the palette hash differs.
    EXPECT_EQ(names[0].substr(0, 30), names[1].substr(0, 30));
    // "texupload-P4-" takes 13 characters, the texture hash 16 and a dash one, so the palette hash
    // fills positions 30 to 45 and the rest of the name starts at 46.
    EXPECT_NE(names[0].substr(30, 16), names[1].substr(30, 16));
    EXPECT_EQ(names[0].substr(46), names[1].substr(46));
}

TEST(DuckTextureDump, PaletteRangeCoversTheIndicesUsed) {
    struct Case {
        const char *config;
        std::string range;
        // The words the palette hash is expected to cover, as hex text for the Python helper,
        // which computes the hash independently of the pack.
        std::string hashed_words;
    };
    const std::string all = "0000 8000 001F 83E0 7C00 0421 1234 2345 3456 4567 5678 6789 789A 09AB 1ABC 2BCD";
    const Case cases[] = {
        {"", "-P2-5.png", "0000 8000 001F 83E0"},  // four entries from the palette's start
        {"ReducePaletteRange: false\n", "-P0-15.png", all},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.config);
        const fs::path root = fresh_root(c.config);
        Pack pack = create(root);
        Vram vram;
        // Only indices 2 and 5 occur. The reduced range is 2 to 5, which is 5 - 2 + 1 = 4 entries,
        // and that count sets how many words are hashed.
        put_p4(vram, kPageX, 0, 16, 16, [](u32 u, u32 v) { return (u + v) % 2 ? 5 : 2; });
        put_palette(vram, kClutY, kPalette);
        ASSERT_EQ(track(pack.get(), vram, kPageX, 0, 4, 16), 1);
        EXPECT_EQ(draw(pack.get(), query(vram, DUCK_TEXTURE_P4, 0, 15, 0, 15)), 1);
        ASSERT_EQ(duck_texture_pack_flush_dumps(pack.get(), nullptr, 0), 1);
        const std::vector<std::string> names = dumps(root);
        ASSERT_EQ(names.size(), 1u);
        EXPECT_TRUE(names[0].ends_with("-4x16-0-0-16x16" + c.range)) << names[0];
        EXPECT_EQ(names[0].substr(30, 16), run("xxh3 " + c.hashed_words)) << names[0];
    }
}

// A draw can be recorded and still give no file, so each case states the draw's result and the
// number of dumps separately.
TEST(DuckTextureDump, NarrowOrDirectColourDrawsFollowTheOptions) {
    struct Case {
        const char *config;
        u8 u_max;
        int recorded;
        std::size_t dumped;
    };
    // The default width threshold is 16: a record 15 texels wide is kept but not dumped, one of 16
    // is. With the threshold at 15, a width of 15 is enough.
    const Case cases[] = {
        {"", 15, 0, 0},                          // direct colour not dumped by default
        {"DumpC16Textures: true\n", 14, 1, 0},   // 15 texels wide
        {"DumpC16Textures: true\n", 15, 1, 1},   // 16 x 16
        {"DumpC16Textures: true\nDumpTextureWidthThreshold: 15\n", 14, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.config << int(c.u_max));
        const fs::path root = fresh_root(c.config);
        Pack pack = create(root);
        Vram vram;
        // Direct colour has one word per texel, so 16 texels are 16 words. Each step to the right
        // adds 32, which is one step of green, to full red.
        for (u32 y = 0; y < 16; ++y)
            for (u32 x = 0; x < 16; ++x) vram.at(kPageX + x, y) = u16(0x001F + x * 32);
        ASSERT_EQ(track(pack.get(), vram, kPageX, 0, 16, 16), 1);
        EXPECT_EQ(draw(pack.get(), query(vram, DUCK_TEXTURE_C16, 0, c.u_max, 0, 15)), c.recorded);
        ASSERT_EQ(duck_texture_pack_flush_dumps(pack.get(), nullptr, 0), 1);
        const std::vector<std::string> names = dumps(root);
        ASSERT_EQ(names.size(), c.dumped);
        if (c.dumped) {
            EXPECT_TRUE(names[0].starts_with("texupload-C16-")) << names[0];
            const std::vector<u8> rgba = pil_rgba(root / "dumps" / names[0], c.u_max + 1u, 16);
            ASSERT_FALSE(rgba.empty());
            EXPECT_EQ(rgba[0], 255);  // 0x001F: full red
            EXPECT_EQ(rgba[4 + 1], 8);  // 0x003F: green 1 of 31
        }
    }
}

// With semi-transparency on, the entries with the top bit, 1 and 3, get alpha 143; without it they
// are opaque. The zero word is fully transparent in both cases, and the forced alpha option makes
// every entry 255.
TEST(DuckTextureDump, AlphaFollowsTheColourWordAndTheDrawsSemiTransparency) {
    struct Case {
        const char *config;
        int semi;
        // Whether the name carries the ST mark. It is missing in the third case although the draw
        // is semi-transparent, because the forced alpha leaves no difference to record.
        bool st;
        u8 alpha[6];  // of palette entries 0 to 5
    };
    const Case cases[] = {
        {"", 1, true, {0, 143, 255, 143, 255, 255}},
        {"", 0, false, {0, 255, 255, 255, 255, 255}},
        {"DumpTextureForceAlphaChannel: true\n", 1, false, {255, 255, 255, 255, 255, 255}},
    };
    const u8 colours[6][3] = {{0, 0, 0}, {0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {8, 8, 8}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.config << c.semi);
        const fs::path root = fresh_root(c.config);
        Pack pack = create(root);
        Vram vram;
        // The first six texels of a row use the entries 0 to 5 in turn, so the loop below can read
        // entry n from pixel n of the top row.
        put_p4(vram, kPageX, 0, 16, 16, [](u32 u, u32) { return u % 6; });
        put_palette(vram, kClutY, kPalette);
        ASSERT_EQ(track(pack.get(), vram, kPageX, 0, 4, 16), 1);
        EXPECT_EQ(draw(pack.get(), query(vram, DUCK_TEXTURE_P4, 0, 15, 0, 15), c.semi), 1);
        ASSERT_EQ(duck_texture_pack_flush_dumps(pack.get(), nullptr, 0), 1);
        const std::vector<std::string> names = dumps(root);
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(names[0].starts_with("texupload-STP4-"), c.st) << names[0];
        const std::vector<u8> rgba = pil_rgba(root / "dumps" / names[0], 16, 16);
        ASSERT_EQ(rgba.size(), 16u * 16 * 4);
        for (int index = 0; index < 6; ++index) {
            SCOPED_TRACE(index);
            const u8 *pixel = &rgba[std::size_t(index) * 4];
            EXPECT_EQ(pixel[0], colours[index][0]);
            EXPECT_EQ(pixel[1], colours[index][1]);
            EXPECT_EQ(pixel[2], colours[index][2]);
            EXPECT_EQ(pixel[3], c.alpha[index]);
        }
    }
}

TEST(DuckTextureDump, NameIsDumpedOnceUntilTheHistoryIsReset) {
    const fs::path root = fresh_root();
    Pack pack = create(root);
    Vram vram;
    put_p4(vram, kPageX, 0, 16, 16, [](u32 u, u32 v) { return (u * v) % 16; });
    put_palette(vram, kClutY, kPalette);
    // Every round tracks and draws afresh and must get 1 from both, so when no file appears it
    // isn't for lack of a record.
    const auto draw_and_flush = [&] {
        ASSERT_EQ(track(pack.get(), vram, kPageX, 0, 4, 16), 1);
        EXPECT_EQ(draw(pack.get(), query(vram, DUCK_TEXTURE_P4, 0, 15, 0, 15)), 1);
        ASSERT_EQ(duck_texture_pack_flush_dumps(pack.get(), nullptr, 0), 1);
    };
    const auto queued = [&] {
        DuckTexturePackInfo info{};
        duck_texture_pack_get_info(pack.get(), &info);
        return info.dumps_queued;
    };
    draw_and_flush();
    ASSERT_EQ(dumps(root).size(), 1u);
    // With the file gone, only the pack's own history of names can hold the second dump back, not
    // a file that already exists.
    fs::remove_all(root / "dumps");
    draw_and_flush();
    EXPECT_EQ(dumps(root).size(), 0u);
    EXPECT_EQ(queued(), 1u);
    // The reset forgets the names but not the total: the same texture is dumped again and
    // dumps_queued goes on from 1 to 2.
    duck_texture_pack_reset_dump(pack.get());
    draw_and_flush();
    EXPECT_EQ(dumps(root).size(), 1u);
    EXPECT_EQ(queued(), 2u);
}

TEST(DuckTextureDump, DumpMovedIntoAPackReplacesTheSameDraw) {
    const fs::path root = fresh_root();
    Vram vram;
    put_p4(vram, kPageX, 0, 32, 32, [](u32 u, u32 v) { return (u ^ v) % 7; });
    put_palette(vram, kClutY, kPalette);
    // The same query serves both packs, so the second must find the file from the same upload and
    // palette that named it.
    const HdTextureDrawQuery q = query(vram, DUCK_TEXTURE_P4, 0, 31, 0, 31);
    {
        Pack pack = create(root);
        ASSERT_EQ(track(pack.get(), vram, kPageX, 0, 8, 32), 1);
        EXPECT_EQ(draw(pack.get(), q), 1);
    }  // destruction flushes
    const std::vector<std::string> names = dumps(root);
    ASSERT_EQ(names.size(), 1u);
    const fs::path authored = fresh_root();
    fs::create_directories(authored / "replacements");
    // The file has to be in place before create, which lists the replacements.
    fs::rename(root / "dumps" / names[0], authored / "replacements" / names[0]);
    Pack pack = create(authored);
    ASSERT_EQ(pack->entries.size(), 1u);
    // Matching works on tracked uploads, and the new pack knows nothing of what the first one
    // tracked.
    ASSERT_EQ(track(pack.get(), vram, kPageX, 0, 8, 32), 1);
    DuckTextureMatch match{};
    ASSERT_EQ(duck_texture_pack_match_draw(pack.get(), &q, 0, &match), 1);
    // Entries are numbered from 1 here: the pack's single entry, entries[0], is reported as 1.
    EXPECT_EQ(match.entry, 1u);
    EXPECT_EQ(fs::path(match.path).filename(), names[0]);
}

// The diagnostics once they hold `text`, or after ten seconds.
std::string wait_diagnostics(DuckTexturePack *pack, const std::string &text) {
    // The writer reports from its own thread, so the text has to be polled for. On a timeout the
    // last text is returned as it is, and the caller's check then fails with it.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        DuckTexturePackInfo info{};
        duck_texture_pack_get_info(pack, &info);
        const std::string now = info.diagnostics;
        if (now.find(text) != std::string::npos || std::chrono::steady_clock::now() > limit) return now;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST(DuckTextureDump, BlockedDumpFolderStopsDumpingUntilReset) {
    const fs::path root = fresh_root();
    // A plain file under the folder's name makes creating the folder fail whatever rights the test
    // runs with, which a write-protected folder would not.
    write_file(root / "dumps", "a file where the folder goes");
    Pack pack = create(root);
    Vram vram;
    put_p4(vram, kPageX, 0, 16, 16, [](u32 u, u32) { return u % 16; });
    // A second texture with other texels, 64 words further on, so the two uploads don't overlap
    // and have different hashes. The first is retired before the failure, the second is still
    // tracked when it strikes.
    put_p4(vram, kPageX + 64, 0, 16, 16, [](u32, u32 v) { return v % 16; });
    put_palette(vram, kClutY, kPalette);
    ASSERT_EQ(track(pack.get(), vram, kPageX, 0, 4, 16), 1);
    ASSERT_EQ(track(pack.get(), vram, kPageX + 64, 0, 4, 16), 1);
    EXPECT_EQ(draw(pack.get(), query(vram, DUCK_TEXTURE_P4, 0, 15, 0, 15)), 1);
    EXPECT_EQ(draw(pack.get(), query(vram, DUCK_TEXTURE_P4, 0, 15, 0, 15, kClutY, kPageX + 64)), 1);
    // Overwriting the first upload retires it: its dump goes to the writer.
    duck_texture_pack_invalidate(pack.get(), kPageX, 0, 4, 16);
    const std::string prefix = "cannot create texture dump directory: ";
    // Every report starts with the file the dump was for.
    const auto names_the_dump = [&](const std::string &text) {
        return text.starts_with((root / "dumps").string() + "/") && text.find(".png: " + prefix) != std::string::npos;
    };
    // The dump fails on the writer's thread; the checks below hold only after its report has
    // arrived.
    const std::string diagnostics = wait_diagnostics(pack.get(), prefix);
    const std::size_t at = diagnostics.find(prefix);
    ASSERT_NE(at, std::string::npos) << diagnostics;
    EXPECT_GT(diagnostics.size(), at + prefix.size()) << "the system's message follows";
    {
        // The failed dump waits for a retry under its name.
        std::lock_guard<std::mutex> worker(pack->worker_mutex);
        EXPECT_EQ(pack->failed_dumps.size(), 1u);
        // Taken while worker_mutex is held. Both are needed, since the writer may still be using
        // the failed dumps and the names.
        std::lock_guard<std::mutex> guard(pack->dump_history->lock);
        EXPECT_EQ(pack->dump_history->names.size(), 1u);
    }

    std::string error;
    // Once a dump has failed, a draw returns -1 and repeats that report, so the caller learns of
    // it without asking for the diagnostics.
    EXPECT_EQ(draw(pack.get(), query(vram, DUCK_TEXTURE_P4, 0, 15, 0, 15, kClutY, kPageX + 64), 0, &error), -1);
    EXPECT_TRUE(names_the_dump(error)) << error;
    // The second source still owes its dump: eviction stops, retiring and
    // resetting keep it.
    const std::size_t sources = pack->sources.size();
    // The budget is set to just what is in use, so another upload fits only if a source is
    // evicted. The one candidate still owes its dump, so track() gives 0 and the sources stay as
    // they were.
    pack->snapshot_budget_bytes = pack->snapshot_bytes;
    EXPECT_EQ(track(pack.get(), vram, 0, 0, 4, 4), 0);
    EXPECT_EQ(pack->sources.size(), sources);
    // The same call retired the first texture above; now that nothing can be written, it has to
    // keep the source.
    duck_texture_pack_invalidate(pack.get(), kPageX + 64, 0, 4, 16);
    EXPECT_EQ(pack->sources.size(), sources);
    EXPECT_TRUE(names_the_dump(pack->last_error)) << pack->last_error;
    duck_texture_pack_reset_tracking(pack.get());
    EXPECT_EQ(pack->sources.size(), sources);
    char text[256] = "";
    EXPECT_EQ(duck_texture_pack_flush_dumps(pack.get(), text, sizeof text), -1);
    EXPECT_TRUE(names_the_dump(text)) << text;

    // With the folder free again, a reset lets the kept source be dumped.
    fs::remove(root / "dumps");
    duck_texture_pack_reset_dump(pack.get());
    EXPECT_EQ(duck_texture_pack_flush_dumps(pack.get(), text, sizeof text), 1) << text;
    // One file for two textures: the kept source's. The first texture's failed dump isn't written
    // after this reset; the next test covers the call that retries such dumps.
    EXPECT_EQ(dumps(root).size(), 1u);
}

// A dump whose write failed is written when dumping retries, once the
// folder can take it; nothing is said to be written before.
TEST(DuckTextureDump, AFailedDumpIsWrittenWhenDumpingRetries) {
    const fs::path root = fresh_root();
    write_file(root / "dumps", "a file where the folder goes");
    Pack pack = create(root);
    Vram vram;
    put_p4(vram, kPageX, 0, 16, 16, [](u32 u, u32) { return u % 16; });
    put_palette(vram, kClutY, kPalette);
    ASSERT_EQ(track(pack.get(), vram, kPageX, 0, 4, 16), 1);
    EXPECT_EQ(draw(pack.get(), query(vram, DUCK_TEXTURE_P4, 0, 15, 0, 15)), 1);
    duck_texture_pack_invalidate(pack.get(), kPageX, 0, 4, 16);
    // The failure must have happened before the file is removed below. Otherwise the writer could
    // find the folder free and succeed at once, leaving nothing to retry.
    wait_diagnostics(pack.get(), "cannot create texture dump directory: ");
    EXPECT_EQ(duck_texture_pack_dumps_written(pack.get()), 0u);
    fs::remove(root / "dumps");
    // Queues the failed dump again without a new draw; its source was already retired above, so
    // the flush has only this dump to write.
    duck_texture_pack_retry_dumps(pack.get());
    char text[256] = "";
    EXPECT_EQ(duck_texture_pack_flush_dumps(pack.get(), text, sizeof text), 1) << text;
    EXPECT_EQ(duck_texture_pack_dumps_written(pack.get()), 1u);
    EXPECT_EQ(dumps(root).size(), 1u);
    // The writer's thread also uses failed_dumps, so it is read under the lock.
    std::lock_guard<std::mutex> worker(pack->worker_mutex);
    EXPECT_TRUE(pack->failed_dumps.empty());
}

// Without room for a thread's stack the writer cannot start: the flush must
// fail with that reason rather than wait for a writer that never runs.
TEST(DuckTextureDump, WriterThatCannotStartFailsTheFlush) {
#ifdef PLAT_UNDER_ASAN
    GTEST_SKIP() << "the address sanitizer's own mappings need the address space";
#else
    const fs::path root = fresh_root();
    // The limit on address space would stay for the rest of the process, so it is set in a child.
    // The child reports by exit code: 0 for the expected results, 1 for others, 2 when recording
    // the draw fails and 3 when its size can't be read.
    ChildProcess child(fork_tied_to_parent());
    ASSERT_GE(child.pid(), 0);
    if (child.pid() == 0) {
        ::alarm(20);  // a flush that waits forever ends the child
        Pack pack = create(root);
        Vram vram;
        put_p4(vram, kPageX, 0, 16, 16, [](u32 u, u32) { return u % 16; });
        put_palette(vram, kClutY, kPalette);
        if (track(pack.get(), vram, kPageX, 0, 4, 16) != 1 ||
            draw(pack.get(), query(vram, DUCK_TEXTURE_P4, 0, 15, 0, 15)) != 1)
            ::_exit(2);
        // Stacks of threads that ended stay cached for new threads: these
        // take them, so the writer needs a fresh mapping.
        std::mutex hold;
        // Held for good: the 32 threads block on it and keep their stacks in use until _exit ends
        // the child.
        hold.lock();
        std::vector<std::thread> holders;
        for (int i = 0; i < 32; ++i) holders.emplace_back([&] { std::lock_guard<std::mutex> wait(hold); });
        for (std::thread &thread : holders) thread.detach();
        long pages = 0;
        // The first number in statm is the size of the whole address space in pages, which is what
        // RLIMIT_AS limits.
        if (std::FILE *statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
            std::fclose(statm);
        }
        if (pages <= 0) ::_exit(3);
        // 2 MiB above what is mapped now: less than a thread's stack.
        const rlim_t limit = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + (2u << 20);
        const rlimit space{limit, limit};
        ::setrlimit(RLIMIT_AS, &space);
        char text[256] = "";
        const int flushed = duck_texture_pack_flush_dumps(pack.get(), text, sizeof text);
        std::string error;
        // The failure lasts: a later draw gives -1 with the same text as the flush.
        const int next = draw(pack.get(), query(vram, DUCK_TEXTURE_P4, 0, 15, 0, 15), 0, &error);
        const bool ok = flushed == -1 && std::string(text) == "texture dump writer could not start" && next == -1 &&
                        error == text;
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    // Waits longer than the child's alarm of 20 seconds, so a flush that hangs shows as the
    // alarm's signal in the next check, not as a timeout here.
    ASSERT_TRUE(child.wait_status(60, status));
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(dumps(root).empty());
#endif
}

TEST(DuckTextureDump, RecordBudgetWithNothingToFinalize) {
    const fs::path root = fresh_root();
    Pack pack = create(root);
    Vram vram;
    put_palette(vram, kClutY, kPalette);
    ASSERT_EQ(track(pack.get(), vram, kPageX, 0, 4, 16), 1);
    // The count alone reaches the budget. Since the pack holds no record it could finish to make
    // room, the draw has to fail.
    pack->usage_count = 8192;  // records this pack no longer holds
    std::string error;
    EXPECT_EQ(draw(pack.get(), query(vram, DUCK_TEXTURE_P4, 0, 15, 0, 15), 0, &error), -1);
    EXPECT_EQ(error, "palette record budget exhausted");
    // The refused draw must not leave a record behind.
    EXPECT_TRUE(pack->sources.front()->usages.empty());
    // Set back so that the count agrees with the sources again before the pack is destroyed.
    pack->usage_count = 0;
}

TEST(DuckTextureDump, DestructionWritesEveryQueuedDump) {
    const fs::path root = fresh_root();
    Vram vram;
    put_palette(vram, kClutY, kPalette);
    {
        Pack pack = create(root);
        // Twelve uploads 64 words apart, from x = 0 to 704. The shift by i gives each its own
        // texels, and so its own name; equal names would be dumped just once.
        for (u32 i = 0; i < 12; ++i) {
            const u16 x = u16(i * 64);
            put_p4(vram, x, 256, 16, 16, [i](u32 u, u32 v) { return (u + v + i) % 16; });
            ASSERT_EQ(track(pack.get(), vram, x, 256, 4, 16), 1);
            HdTextureDrawQuery q = query(vram, DUCK_TEXTURE_P4, 0, 15, 0, 15, kClutY, x);
            // These textures start at row 256, so the page must too; with 0 the draws would miss
            // the uploads.
            q.page_y = 256;
            EXPECT_EQ(draw(pack.get(), q), 1);
        }
        char text[256] = "";
        // Hands the twelve records to the writer, which may still be busy with them when the pack
        // is deleted.
        ASSERT_EQ(duck_texture_pack_checkpoint_dumps(pack.get(), text, sizeof text), 1) << text;
        // Without the flush that destroy does first: the stopping worker
        // still writes what is queued.
        delete pack.release();
    }
    EXPECT_EQ(dumps(root).size(), 12u);
}

DecodedTextureImage picture(u32 w, u32 h) {
    DecodedTextureImage image;
    image.width = s32(w);
    image.height = h;
    image.pixels.resize(std::size_t(w) * h * 4);
    // The bytes repeat every 256 but move on by one every 4096. In a picture 1024 wide a row is
    // 4096 bytes, so each row differs from the one before and a lost or swapped row shows.
    for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = u8(i * 7 + i / 4096);
    return image;
}

// PNG stores its numbers with the highest byte first. The caller has to make sure that four bytes
// are there.
u32 be32(const std::vector<u8> &bytes, std::size_t at) {
    return u32(bytes[at]) << 24 | u32(bytes[at + 1]) << 16 | u32(bytes[at + 2]) << 8 | bytes[at + 3];
}

TEST(DuckTextureDumpWriter, StoredBlocksHoldTheRows) {
    struct Case {
        u32 w, h;
        std::vector<u32> blocks;
    };
    // A row is stored as one filter byte and its pixels. 16 rows of 1 + 64 bytes make 1040, which
    // fits one block. 64 rows of 1 + 4096 make 262208, which is four blocks of the largest size,
    // 65535, and 68 bytes.
    const Case cases[] = {
        {16, 16, {1040}},
        {1024, 64, {65535, 65535, 65535, 65535, 68}},
    };
    const fs::path dir = fresh_root();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.w);
        const DecodedTextureImage image = picture(c.w, c.h);
        // The png folder doesn't exist yet, so the writer has to create it. It returns an empty
        // string on success.
        const fs::path path = dir / "png" / (std::to_string(c.w) + ".png");
        ASSERT_EQ(duck_pack::write_dump(path.string(), image), "");
        const std::vector<u8> png = read_bytes(path);
        ASSERT_GT(png.size(), 33u);
        // Eight bytes of signature, then the header chunk's length and type, put the width at 16,
        // the height at 20, the bit depth at 24 and the colour type at 25. That chunk ends at 33,
        // so the next one has its type at 37 and its data at 41.
        EXPECT_EQ(be32(png, 16), c.w);
        EXPECT_EQ(be32(png, 20), c.h);
        EXPECT_EQ(png[24], 8);
        EXPECT_EQ(png[25], 6);  // RGBA
        ASSERT_EQ(std::string(png.begin() + 37, png.begin() + 41), "IDAT");
        std::size_t at = 41;
        EXPECT_EQ(png[at], 0x78);
        EXPECT_EQ(png[at + 1], 0x01);
        at += 2;
        for (std::size_t i = 0; i < c.blocks.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_LT(at + 5, png.size());
            // The first byte of a stored block is 1 for the last block and 0 for those before it.
            EXPECT_EQ(png[at], i + 1 == c.blocks.size() ? 1 : 0);
            // The length and its complement have their low byte first, unlike the numbers of the
            // PNG itself.
            const u32 length = png[at + 1] | u32(png[at + 2]) << 8, complement = png[at + 3] | u32(png[at + 4]) << 8;
            EXPECT_EQ(length, c.blocks[i]);
            EXPECT_EQ(complement, ~length & 0xFFFF);
            // Five bytes of block header and the data: the wide picture's second block starts at
            // 43 + 5 + 65535 = 65583.
            at += 5 + length;
        }
        std::vector<u8> rows;
        for (u32 y = 0; y < c.h; ++y) {
            // Filter type 0, the row's bytes as they are.
            rows.push_back(0);
            rows.insert(rows.end(), image.pixels.begin() + std::ptrdiff_t(y) * c.w * 4,
                        image.pixels.begin() + std::ptrdiff_t(y + 1) * c.w * 4);
        }
        const fs::path raw = path.string() + ".idat";
        run("idat '" + path.string() + "' '" + raw.string() + "'");
        EXPECT_TRUE(read_bytes(raw) == rows);
    }
}

TEST(DuckTextureDumpWriter, ExistingFileStaysAsItWas) {
    const fs::path dir = fresh_root() / "dumps";
    write_file(dir / "taken.png", "first");
    // An existing file counts as success and isn't replaced, so the empty result doesn't mean that
    // this picture was written.
    EXPECT_EQ(duck_pack::write_dump((dir / "taken.png").string(), picture(16, 16)), "");
    EXPECT_EQ(read_bytes(dir / "taken.png"), (std::vector<u8>{'f', 'i', 'r', 's', 't'}));
    // Nor may a temporary file remain beside it.
    EXPECT_EQ(dumps(dir.parent_path()), std::vector<std::string>{"taken.png"});
}

TEST(DuckTextureDumpWriter, WriterKilledPartWayLeavesNothingUnderTheName) {
    const fs::path dir = fresh_root() / "dumps";
    fs::create_directories(dir);
    const std::string path = (dir / (dump_name() + ".png")).string();
    // Over 2 MiB of pixels, stored uncompressed, so the write is sure to run into the child's
    // limit of 64 KiB.
    const DecodedTextureImage image = picture(1024, 512);
    ChildProcess child = ChildProcess::fork_run([&] {
        // Past 64 KiB the system ends the process in the middle of the write.
        const rlimit file_size{64 << 10, 64 << 10}, core{0, 0};
        ::setrlimit(RLIMIT_CORE, &core);
        ::setrlimit(RLIMIT_FSIZE, &file_size);
        duck_pack::write_dump(path, image);
    });
    ASSERT_TRUE(child.started());
    // Kept from before the wait, as the partial file's name is checked against it below.
    const pid_t writer = child.pid();
    int status = 0;
    ASSERT_TRUE(child.wait_status(60, status));
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    // The picture goes to a temporary name first, so a writer that dies never leaves a broken PNG
    // under the real one.
    EXPECT_FALSE(fs::exists(path));
    // The child's partial file, named for its process.
    std::vector<std::string> left = dumps(dir.parent_path());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].starts_with(dump_name() + ".png.vx-" + std::to_string(writer) + "-")) << left[0];
    // The next start sweeps the killed writer's temporary away, and only what
    // stands for a dump's name.
    ASSERT_TRUE(duck_pack::dump_file_name(dump_name() + ".png"));
    const std::string dead = std::to_string(writer);
    // All three carry the dead writer's number and the temporary ending, but what comes before
    // that isn't a dump's name: the last lacks only its ".png". The sweep must leave them alone
    // and report the one file it removed.
    const std::vector<std::string> users = {"big.png.vx-" + dead + "-1.tmp", "notes.vx-" + dead + "-1.tmp",
                                            dump_name() + ".vx-" + dead + "-1.tmp"};
    for (const std::string &name : users) write_file(dir / name, "mine");
    EXPECT_EQ(psx::remove_stale_temporaries(dir, duck_pack::dump_file_name), 1);
    for (const std::string &name : users) EXPECT_TRUE(fs::exists(dir / name)) << name;
    // With these gone, an empty folder shows that the writer's partial file was the one swept.
    for (const std::string &name : users) fs::remove(dir / name);
    EXPECT_TRUE(dumps(dir.parent_path()).empty());
    // The next writer publishes the whole file.
    EXPECT_EQ(duck_pack::write_dump(path, image), "");
    // Reads the picture back through PIL, so a complete and valid PNG is proved by a second reader
    // and not just by the writer's result.
    EXPECT_EQ(pil_rgba(path, 1024, 512), image.pixels);
}

}  // namespace duck_texture_pack_dump_test
