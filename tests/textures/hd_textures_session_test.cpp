// The HD texture session against a recording fake of the renderer's calls:
// configuring, reloading and ending sessions over packs made at test time,
// the tracking the GPU core reports, the residency block, and the per-draw
// lookup with its compositions.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "duck_texture_pack.h"
#include "hd_texture_pack.h"
#include "hd_textures_session.h"
#include "long_path_folders.h"
#include "test_temp_dir.h"

namespace hd_textures_session_test {

namespace fs = std::filesystem;

// The texture every test uploads: 64 x 64 4-bit texels at (640, 0), a
// quadrant each of palette entries 1 to 4, and its palette at (0, 480).
constexpr int kTexX = 640, kTexY = 0, kClutX = 0, kClutY = 480;
// The low four bits times 64 give the page's x: 10 * 64 = 640. Bits 7 and 8 give the texel depth,
// 0 here; tests that need another depth OR in 2 << 7 or 3 << 7.
constexpr u16 kPage = 10;  // page x 640, 4-bit
// First and last texel, both inclusive, so 0 to 63 spans all 64.
constexpr int kFull[4] = {0, 0, 63, 63};

// Renderer calls in the order they came. Tests clear it just before the step they check, then
// compare the whole list, so an extra call fails as well as a lacking one.
std::vector<std::string> g_calls;
// Images the fake renderer claims to hold already, as key to width and height. Empty unless a test
// fills it.
std::map<u64, std::pair<int, int>> g_cached;

// The lambdas capture nothing because the table holds plain function pointers; what they record
// has to live in the globals above.
const HdTexturesGlCalls kFakeGl{
    [](int on) { g_calls.push_back("mode " + std::to_string(on)); },
    [] { g_calls.push_back("clear"); },
    [](u64 key, u64, int *w, int *h) {
        // A key found in g_cached answers 1 with its size; any other answers 0 and leaves w and h
        // untouched.
        const auto found = g_cached.find(key);
        if (found == g_cached.end()) return 0;
        *w = found->second.first;
        *h = found->second.second;
        return 1;
    },
    [](const char *name) { g_calls.push_back(std::string("sync ") + name); },
};

fs::path fresh_dir(const std::string &name) { return vx_test_fresh_dir("vx_hd_session_", name); }

void write_text(const fs::path &path, const std::string &text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

using Colour = std::array<u8, 4>;

void write_png(const fs::path &path, int w, int h, const std::function<Colour(int, int)> &colour) {
    fs::create_directories(path.parent_path());
    // Lets a test replace an image at the same path, as the one with a part that fails to decode
    // does, whatever write_dump does with a file that exists.
    fs::remove(path);
    DecodedTextureImage image;
    image.width = w;
    image.height = u32(h);
    // Four bytes a pixel, rows packed without padding, top row first as colour(x, y) is asked.
    image.pixels.resize(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) std::memcpy(&image.pixels[(std::size_t(y) * w + x) * 4], colour(x, y).data(), 4);
    // A failed ASSERT leaves only this helper; the calling test runs on with the image lacking.
    ASSERT_EQ(duck_pack::write_dump(path.string(), image), "") << path;
}

void solid_png(const fs::path &path, int w, int h, Colour c) {
    write_png(path, w, h, [c](int, int) { return c; });
}

// 0x0421 has a one in each of the three 5-bit channels, so entry i is a grey of level i + 1: entry
// 2 is 0x0C63, or 3, 3, 3. No entry is 0, and bit 15 stays clear for all 16.
u16 palette_entry(int i) { return u16(0x0421 * (i + 1)); }

struct Session : testing::Test {
    // The session is given the address of these words, so tests change them in place and must not
    // resize or swap the vector while a session can read it.
    std::vector<u16> vram = std::vector<u16>(HD_TEXTURE_VRAM_WORDS, 0);

    void SetUp() override {
        // The fake goes in before the shutdown because a shutdown calls the renderer even without
        // a session. The log is cleared after that, so each test starts with an empty one.
        gpu_hd_textures_set_gl_calls(&kFakeGl);
        gpu_hd_textures_shutdown();
        gpu_hd_textures_set_vram(vram.data());
        g_calls.clear();
        g_cached.clear();
        for (int i = 0; i < 16; ++i) vram[kClutY * 1024 + kClutX + i] = palette_entry(i);
        for (int v = 0; v < 64; ++v)
            for (int c = 0; c < 16; ++c) {
                u16 word = 0;
                // Four texels to a word, the leftmost in the lowest bits. Columns from 32 add 1
                // and rows from 32 add 2, so the words are 0x1111 and 0x2222 in the upper half,
                // 0x3333 and 0x4444 in the lower.
                for (int k = 0; k < 4; ++k) word |= u16((1 + (c * 4 + k >= 32) + 2 * (v >= 32)) << (4 * k));
                vram[(kTexY + v) * 1024 + kTexX + c] = word;
            }
    }
    void TearDown() override {
        // The session ends while its VRAM and call table are still in place; only then are both
        // withdrawn, as the vector dies with the fixture.
        gpu_hd_textures_shutdown();
        gpu_hd_textures_set_vram(nullptr);
        gpu_hd_textures_set_gl_calls(nullptr);
    }

    std::vector<u16> texture_words() const {
        // Read from VRAM at the time of the call. File names built from these words match only
        // what is uploaded later from the same content, so a test makes its pack before it changes
        // the texture.
        std::vector<u16> words;
        for (int v = 0; v < 64; ++v)
            for (int c = 0; c < 16; ++c) words.push_back(vram[(kTexY + v) * 1024 + kTexX + c]);
        return words;
    }
    u64 duck_hash() const {
        const std::vector<u16> words = texture_words();
        return duck_texture_hash_words_le(words.data(), words.size());
    }
    u64 duck_palette() const { return duck_texture_hash_words_le(&vram[kClutY * 1024 + kClutX], 16); }
    // The name a hash-named pack gives a replacement, without .png. 16x64 is the upload's size in
    // words, while the region is in texels: p4_name(32, 0, 32, 64) is the right half of the 64
    // texels those 16 words hold.
    std::string p4_name(int rx, int ry, int rw, int rh, bool st = false) const {
        char name[128];
        std::snprintf(name, sizeof name, "texupload-%sP4-%016llX-%016llX-16x64-%d-%d-%dx%d-P0-15", st ? "ST" : "",
                      (unsigned long long)duck_hash(), (unsigned long long)duck_palette(), rx, ry, rw, rh);
        return name;
    }
    u32 beetle_crc() const {
        const std::vector<u16> words = texture_words();
        return hd_texture_crc32_words_le(words.data(), words.size());
    }
    std::string beetle_name(bool index = false) const {
        char name[40];
        // An index name carries only the texture's crc, so it does not depend on the palette; the
        // other form adds a hash of the palette read from VRAM.
        if (index)
            std::snprintf(name, sizeof name, "%08x-index.png", beetle_crc());
        else
            std::snprintf(name, sizeof name, "%08x-%08x.png", beetle_crc(),
                          hd_texture_hash_clut(vram.data(), vram.size(), kClutX, kClutY, 0));
        return name;
    }

    // A hash-named pack whose replacements cover these regions of the texture.
    fs::path duck_pack(const std::string &name, const std::vector<std::array<int, 4>> &regions, int scale = 2) {
        const fs::path root = fresh_dir(name);
        // The image is the region times the scale: {0, 0, 32, 64} at 2 becomes 64 x 128. With no
        // regions the folder stays empty and is still a valid hash-named pack.
        for (const auto &r : regions)
            solid_png(root / "replacements" / (p4_name(r[0], r[1], r[2], r[3]) + ".png"), r[2] * scale,
                      r[3] * scale, {200, 10, 10, 255});
        return root;
    }
    fs::path beetle_pack(const std::string &name, bool index = false) {
        const fs::path root = fresh_dir(name);
        // An empty Hashes.ini is enough to mark the folder as this format.
        write_text(root / "Hashes.ini", "");
        solid_png(root / beetle_name(index), 128, 128, {10, 200, 10, 255});
        return root;
    }

    int configure(const fs::path &root, int replacements = 1, int dump = 0, std::string *error = nullptr) {
        // The text shows whether the call wrote a message at all.
        char err[256] = "unset";
        // What configuring prints is caught and dropped. Google Test allows one stdout capture at
        // a time, so a caller must not have its own running.
        testing::internal::CaptureStdout();
        const int ok = gpu_hd_textures_configure(root.c_str(), replacements, dump, err, sizeof err);
        testing::internal::GetCapturedStdout();
        if (error) *error = err;
        return ok;
    }
    // Neither call is given the words, so VRAM must hold the new content before this runs. Tests
    // write vram first and report the upload afterwards.
    void upload(int x, int y, int w, int h) {
        gpu_hd_textures_begin_upload(x, y, w, h);
        gpu_hd_textures_track_upload(x, y, w, h);
    }
    void upload_texture() {
        // The palette goes up as its own 16 x 1 upload, apart from the texture that uses it.
        upload(kClutX, kClutY, 16, 1);
        upload(kTexX, kTexY, 16, 64);
    }
    // 1 when the draw got a replacement; the image is released.
    int draw(const int uv[4] = kFull, GlHdTextureImage *out = nullptr, u16 page = kPage) {
        GlHdTextureImage image{};
        const int found = gpu_hd_textures_acquire_gl_draw(page, kClutX, kClutY, uv, 0, 0, &image);
        // With out given, ownership passes to the caller, who has to release the image; without it
        // the image is released here and only the result is kept.
        if (out) *out = image;
        else gpu_hd_textures_release_image(&image);
        return found;
    }
    GpuHdTexturesDiag diag() {
        GpuHdTexturesDiag d{};
        gpu_hd_textures_get_diag(&d);
        return d;
    }
};

// ---- configuring and ending sessions

TEST_F(Session, EmptyRootsMissingFoldersAndReloadWithoutSession) {
    const fs::path pack = duck_pack("empty_root", {{0, 0, 64, 64}});
    struct Case {
        const char *root;
        int replacements, dump, ok;
        const char *message;
        bool session_after;
    };
    const std::string missing = (pack / "no" / "such").string();
    const Case cases[] = {
        {"", 1, 0, 0, "Select an external texture-pack directory.", true},
        {nullptr, 0, 1, 0, "Select an external texture-pack directory.", true},
        {missing.c_str(), 1, 0, 0, "Texture-pack folder does not exist.", true},
        {"", 0, 0, 1, "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        // Each case starts from a working session, so the checks below tell a refusal that keeps
        // it from a call that ends it.
        ASSERT_EQ(configure(pack), 1);
        char err[256] = "unset";
        EXPECT_EQ(gpu_hd_textures_configure(c.root, c.replacements, c.dump, err, sizeof err), c.ok);
        // An empty expected message is found in any text, so the case that succeeds checks nothing
        // here.
        EXPECT_NE(std::string(err).find(c.message), std::string::npos) << err;
        // Only the last case ends the session: with replacements and dumping both off, an empty
        // folder is a valid way to switch everything off.
        EXPECT_EQ(std::string(diag().root), c.session_after ? pack.string() : "");
        EXPECT_EQ(gpu_hd_textures_active(), c.session_after ? 1 : 0);
    }
    EXPECT_FALSE(fs::exists(pack / "no")) << "nothing is created for a missing folder";
    char err[256] = "";
    // Relies on the last case having ended the session, so the order of the cases matters.
    EXPECT_EQ(gpu_hd_textures_reload(err, sizeof err), 0);
    EXPECT_STREQ(err, "No texture-pack session is active.");
}

TEST_F(Session, FormatFollowsTheFolder) {
    // One folder layout and what choosing it must give. In format, 1 is a replacement-folder pack,
    // 2 a hash-named one and 0 stands for a refusal.
    struct Case {
        const char *what;
        std::function<fs::path(const fs::path &)> make;  // gives the folder to choose
        int ok, format;
        const char *made;  // where replacements/ and dumps/ appear, "" for none
    };
    // Worked out once from the texture SetUp wrote; the same file name serves each case that needs
    // a key file.
    const std::string key = beetle_name();
    const Case cases[] = {
        {"Hashes.ini here",
         [&](const fs::path &d) {
             write_text(d / "Hashes.ini", "");
             solid_png(d / key, 4, 4, {1, 2, 3, 255});
             return d;
         },
         1, 1, ""},
        {"Hashes.ini in the parent",
         [&](const fs::path &d) {
             // The marker lies one level above the chosen folder, which holds just the image.
             write_text(d / "Hashes.ini", "");
             solid_png(d / "pack" / key, 4, 4, {1, 2, 3, 255});
             return d / "pack";
         },
         1, 1, ""},
        {"a -texture-replacements name",
         [&](const fs::path &d) {
             // No Hashes.ini here: the ending of the folder's name does the marking.
             solid_png(d / "game-texture-replacements" / key, 4, 4, {1, 2, 3, 255});
             return d / "game-texture-replacements";
         },
         1, 1, ""},
        {"a -texture-replacements name without images",
         [&](const fs::path &d) {
             // The name alone does not do; without an image inside, the folder is refused with a
             // message.
             fs::create_directories(d / "empty-texture-replacements");
             return d / "empty-texture-replacements";
         },
         0, 0, ""},
        {"key files in its replacements folder",
         [&](const fs::path &d) {
             solid_png(d / "replacements" / key, 4, 4, {1, 2, 3, 255});
             return d;
         },
         1, 1, ""},
        {"bare key files", [&](const fs::path &d) {
             solid_png(d / key, 4, 4, {1, 2, 3, 255});
             return d;
         },
         1, 1, ""},
        {"a hash-named folder", [&](const fs::path &d) { return d; }, 1, 2, "."},
        {"its replacements folder",
         [&](const fs::path &d) {
             // Choosing the inner folder keeps it as the reported root, while dumps appears beside
             // it in the outer folder, not inside it.
             fs::create_directories(d / "replacements");
             return d / "replacements";
         },
         1, 2, "."},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path dir = fresh_dir("format" + std::to_string(n++));
        const fs::path root = c.make(dir);
        std::string error;
        EXPECT_EQ(configure(root, 1, 0, &error), c.ok) << error;
        if (!c.ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(diag().format, c.format);
        EXPECT_EQ(std::string(diag().root), root.string());
        // The text serves only as a yes or no; it is not used as a path.
        const bool made = *c.made != 0;
        // Both folders are asked for together because a case may bring its own replacements
        // folder. That one alone must not count as made by the session.
        EXPECT_EQ(fs::is_directory(dir / "replacements") && fs::is_directory(dir / "dumps"), made);
        if (!made) EXPECT_FALSE(fs::exists(root / "dumps"));
    }
}

// A folder the caller did not let grow gets no "replacements" or "dumps",
// and a reload keeps that; dumping then needs its dumps folder.
TEST_F(Session, FoldersAreMadeOnlyWhereTheCallerAllows) {
    // Separates what the caller wants (dump) from what it permits (make_folders); dumps_before
    // stands for a folder the user made.
    struct Case {
        const char *what;
        int dump, make_folders, ok;
        bool dumps_before;
        const char *message;
    };
    const Case cases[] = {
        {"replacements only", 0, 0, 1, false, ""},
        {"dumping without a dumps folder", 1, 0, 0, false, "no such folder; texture dumps are made only inside"},
        {"dumping into its dumps folder", 1, 0, 1, true, ""},
        {"allowed", 1, 1, 1, false, ""},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path dir = fresh_dir("grow" + std::to_string(n++));
        // With the folder already there, dumping needs nothing new and works without permission to
        // make folders.
        if (c.dumps_before) fs::create_directories(dir / "dumps");
        char err[256] = "unset";
        testing::internal::CaptureStdout();
        EXPECT_EQ(gpu_hd_textures_configure_pack(dir.c_str(), 1, c.dump, c.make_folders, err, sizeof err), c.ok);
        // A reload reads the folder again and must hold to the same permission, so the folder
        // checks below come after it. A refused configure has no session to reload.
        if (c.ok) EXPECT_EQ(gpu_hd_textures_reload(err, sizeof err), 1) << err;
        testing::internal::GetCapturedStdout();
        EXPECT_NE(std::string(err).find(c.message), std::string::npos) << err;
        // Even the successful cases without permission leave this folder out, so a pack opens
        // without it.
        EXPECT_EQ(fs::exists(dir / "replacements"), c.make_folders == 1);
        EXPECT_EQ(fs::exists(dir / "dumps"), c.make_folders == 1 || c.dumps_before);
    }
}

// A pack folder is opened and grown whole however long; past the system's
// limit it is refused naming it, and nothing is made inside it.
TEST_F(Session, LongPackFoldersAreUsedWholeOrRefusedWithTheReason) {
    const fs::path dir = fresh_dir("long");
    // One length under the 4,095 bytes the refusal names, one over it.
    const std::string kept = vx_long_path(dir, 1200), refused = vx_long_path(dir, 4200);
    // Both folders really exist, so the refusal comes from the length and not from a folder that
    // cannot be found.
    LongFolders kept_folder(dir, kept), refused_folder(dir, refused);
    ASSERT_TRUE(kept_folder.made() && refused_folder.made());
    const struct {
        std::string root;
        int ok;
        std::string message;
        std::set<std::string> made;
    } cases[] = {
        {kept, 1, "", {"dumps", "replacements"}},
        {refused, 0, refused + ": longer than 4,095 bytes", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.root.size());
        // Large because the refusal repeats the whole 4,200-byte path. The first byte is 0 so an
        // unwritten buffer reads as empty, and the x filling would show behind a message that
        // lacks its terminator.
        std::vector<char> err(8192, 'x');
        err[0] = 0;
        testing::internal::CaptureStdout();
        EXPECT_EQ(gpu_hd_textures_configure_pack(c.root.c_str(), 1, 1, 1, err.data(), int(err.size())), c.ok);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(std::string(err.data()), c.message);
        EXPECT_EQ(vx_long_folder_entries(c.root), c.made);
        // Depends on the accepted path coming first: the refused one then finds that session open
        // and must leave it so.
        EXPECT_EQ(std::string(diag().root), c.ok ? c.root : kept) << "a refusal keeps the session";
    }
    // Ended here because the two LongFolders go out of scope before TearDown runs.
    gpu_hd_textures_shutdown();
}

TEST_F(Session, ReloadKeepsTrackingOfTheSameFolderOnly) {
    for (const bool beetle : {false, true}) {
        SCOPED_TRACE(beetle ? "replacement folder" : "hash-named");
        const std::string name = beetle ? "reload_beetle" : "reload_duck";
        const fs::path pack = beetle ? beetle_pack(name) : duck_pack(name, {{0, 0, 64, 64}});
        const fs::path other = fresh_dir(name + "_copy");
        // The copy has the same files under another path, so only the path can explain why
        // tracking is dropped below.
        fs::copy(pack, other, fs::copy_options::recursive);
        ASSERT_EQ(configure(pack), 1);
        upload_texture();
        ASSERT_EQ(draw(), 1);
        char err[256] = "";
        ASSERT_EQ(gpu_hd_textures_reload(err, sizeof err), 1) << err;
        // There is no upload between the reload and this draw; a match can come only from tracking
        // kept across it.
        EXPECT_EQ(draw(), 1) << "tracking carried over";
        ASSERT_EQ(configure(other), 1);
        EXPECT_EQ(draw(), 0) << "another folder starts empty";
        // Uploading again proves the copied pack works, so the miss above was due to empty
        // tracking alone.
        upload_texture();
        EXPECT_EQ(draw(), 1);
    }
}

TEST_F(Session, ReloadIntoASmallerSnapshotBudgetKeepsTheOldSession) {
    const fs::path pack = duck_pack("budget", {{0, 0, 64, 64}});
    ASSERT_EQ(configure(pack), 1);
    upload_texture();
    // Written after the session opened, so the limit of 0 takes effect only when the reload reads
    // the folder again.
    write_text(pack / "config.yaml", "MaxHashCacheVRAMUsageMB: 0\n");
    char err[256] = "";
    EXPECT_EQ(gpu_hd_textures_reload(err, sizeof err), 0);
    EXPECT_STREQ(err, "Could not preserve texture-upload tracking during reload.");
    // The refused reload must drop neither the pack nor the tracking: this draw follows it without
    // a new upload.
    EXPECT_EQ(draw(), 1) << "the old session still serves";
}

TEST_F(Session, GenerationAndRendererModeFollowTheSession) {
    const fs::path pack = duck_pack("generation", {});
    // Taken after SetUp's own shutdown; the checks count steps from here because the number runs
    // on from test to test.
    const u64 start = gpu_hd_textures_generation();
    g_calls.clear();
    gpu_hd_textures_shutdown();
    EXPECT_EQ(gpu_hd_textures_generation(), start + 1) << "also without a session";
    EXPECT_EQ(g_calls, (std::vector<std::string>{"mode 0", "clear"}));
    g_calls.clear();
    // Dumping alone, with replacements off, still switches the renderer's mode on.
    ASSERT_EQ(configure(pack, 0, 1), 1);
    EXPECT_EQ(gpu_hd_textures_generation(), start + 2);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"mode 1", "clear"}));
    std::string error;
    EXPECT_EQ(configure(pack / "missing", 1, 0, &error), 0);
    // Replacing a session moves the number, so a failure that moved it would make images of the
    // session still open look stale.
    EXPECT_EQ(gpu_hd_textures_generation(), start + 2) << "a failed configure changes nothing";
}

TEST_F(Session, DumpSwitch) {
    const fs::path pack = duck_pack("dump", {});
    ASSERT_EQ(configure(pack, 0, 1), 1);
    g_calls.clear();
    // Dumping is on already from configure, so this asks for no change.
    gpu_hd_textures_set_dump_enabled(1);
    EXPECT_TRUE(g_calls.empty()) << "the same value does not halt the render thread";
    // Gives the session a drawn texture to dump, so that switching off has something to flush. The
    // draw finds nothing as replacements are off.
    upload_texture();
    EXPECT_EQ(draw(), 0);
    // A file where the dumps go makes the flush fail.
    fs::remove_all(pack / "dumps");
    write_text(pack / "dumps", "not a folder");
    gpu_hd_textures_set_dump_enabled(0);
    // The switch waits for the renderer once, under this name, and touches neither its mode nor
    // its images.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"sync hd_set_dump"}));
    EXPECT_EQ(gpu_hd_textures_dump_enabled(), 1) << "the switch stays on";
    const GpuHdTexturesDiag d = diag();
    EXPECT_EQ(d.dump, 0) << "diagnostics report dumping off";
    EXPECT_NE(std::string(d.diagnostic), "");
    EXPECT_EQ(diag().diagnostic, d.diagnostic) << "the same text is handed out once";
}

// Dump notices as the host hears them.
std::vector<std::string> &dump_notices() {
    // The notice hook is a plain function pointer, so what it hears is kept in one list for the
    // process; a test clears it before use.
    static std::vector<std::string> seen;
    return seen;
}
void record_dump_notice(const char *text, int failed) {
    // The prefixes are 7 and 8 characters with their space; the stderr check below cuts them off
    // by those lengths.
    dump_notices().push_back(std::string(failed ? "failed " : "resumed ") + text);
}

// A dump that cannot be written is said once, however often dumping tries
// again; once a write succeeds dumping goes on and that is said too.
TEST_F(Session, AFailedDumpIsSaidOnceAndDumpingResumesWhenAWriteSucceeds) {
    const fs::path pack = duck_pack("resume", {});
    dump_notices().clear();
    gpu_hd_textures_set_dump_notice(record_dump_notice);
    // No pause between tries, so each round may try to write again and a repeated notice would
    // show up quickly.
    gpu_hd_textures_set_dump_retry_ms(0);
    ASSERT_EQ(configure(pack, 0, 1), 1);
    fs::remove_all(pack / "dumps");
    write_text(pack / "dumps", "a file where the folder goes");
    testing::internal::CaptureStderr();
    // Each round draws the texture and uploads it again, which hands its dump to the writer.
    const auto rounds_until = [&](const std::function<bool()> &done) {
        // The writer answers in its own time, so the loop goes by a condition. The limit keeps a
        // notice that never comes from hanging the test; the checks after the loop then fail.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int rounds = 0;
        while (!done() && std::chrono::steady_clock::now() < limit) {
            upload_texture();
            gpu_hd_textures_observe_draw(kPage, kClutX, kClutY, kFull, 0, 0);
            ++rounds;
        }
        return rounds;
    };
    rounds_until([] { return !dump_notices().empty(); });
    // The counter lives in the lambda and is asked before each round: 1 to 50 go on and 51 stops,
    // giving 50 further failing rounds that must add no notice.
    rounds_until([n = 0]() mutable { return ++n > 50; });
    ASSERT_EQ(dump_notices().size(), 1u);
    // The notice names the file that could not be written, inside dumps, and not just the pack.
    EXPECT_TRUE(dump_notices()[0].starts_with("failed " + (pack / "dumps").string() + "/")) << dump_notices()[0];
    EXPECT_NE(dump_notices()[0].find(".png: cannot create texture dump directory: "), std::string::npos)
        << dump_notices()[0];

    // Only the blocking file is removed. The folder is not put back by the test; the next
    // successful write makes it.
    fs::remove(pack / "dumps");
    rounds_until([] { return dump_notices().size() > 1; });
    const std::string err = testing::internal::GetCapturedStderr();
    // The hook and the retry time are not part of what TearDown resets, so they are put back here
    // for the tests that follow.
    gpu_hd_textures_set_dump_notice(nullptr);
    gpu_hd_textures_set_dump_retry_ms(2000);
    ASSERT_EQ(dump_notices().size(), 2u);
    EXPECT_EQ(dump_notices()[1], "resumed " + pack.string() + ": texture dumps are written again");
    // Stderr gets the same two texts as the hook, each once, in the same order.
    EXPECT_EQ(err, "vexilcast: " + dump_notices()[0].substr(7) + "\nvexilcast: " + dump_notices()[1].substr(8) + "\n");
    // A failed write alone leaves dumping on, or the later rounds could not have resumed it.
    EXPECT_EQ(diag().dump, 1);
    int dumps = 0;
    for (const auto &entry : fs::directory_iterator(pack / "dumps")) dumps += entry.path().extension() == ".png";
    EXPECT_GE(dumps, 1);
}

// ---- tracking

TEST_F(Session, FullVramUploadsResetAndOthersTrack) {
    const fs::path pack = fresh_dir("full_vram");
    write_text(pack / "Hashes.ini", "");
    // Zero words everywhere but the texture: the 1024 x 511 upload's crc names a replacement.
    std::vector<u16> big(std::size_t(1024) * 511);
    // Each row is 1024 words of 2 bytes, 2048 in all. The palette at row 480 falls inside the 511
    // rows and so counts in the crc too.
    for (int y = 0; y < 511; ++y) std::memcpy(&big[std::size_t(y) * 1024], &vram[std::size_t(y) * 1024], 2048);
    char key[32];
    std::snprintf(key, sizeof key, "%08x-index.png", hd_texture_crc32_words_le(big.data(), big.size()));
    solid_png(pack / key, 8, 8, {1, 1, 1, 255});
    // The small upload gets a replacement of its own, so the draw before the reset has something
    // to find.
    solid_png(pack / beetle_name(), 8, 8, {1, 1, 1, 255});
    ASSERT_EQ(configure(pack), 1);
    upload_texture();
    ASSERT_EQ(draw(), 1);
    upload(0, 0, 1024, 512);
    EXPECT_EQ(draw(), 0) << "1024 x 512 resets";
    upload(0, 0, 1024, 511);
    // The reset dropped the small upload, so this match can only come from the large one, drawn at
    // the texture's place inside it.
    EXPECT_EQ(draw(), 1) << "1024 x 511 is tracked";
}

TEST_F(Session, CopiesForgetTheirDestination) {
    // A copy's source, destination and size, and whether the texture is still found afterwards.
    struct Case {
        const char *what;
        int src_x, src_y, dst_x, dst_y, w, h, found;
    };
    const Case cases[] = {
        {"width 0 resets", 0, 300, 0, 400, 0, 8, 0},
        {"beside the texture", 0, 300, 0, 400, 16, 8, 1},
        {"onto the texture", 0, 300, kTexX + 4, kTexY + 4, 16, 8, 0},
    };
    ASSERT_EQ(configure(beetle_pack("copies")), 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Uploaded anew for each case, since the one before may have dropped it.
        upload_texture();
        // No words move in VRAM here. A lost match therefore comes from the reported rectangle:
        // (644, 4) with 16 x 8 lies on the texture at 640 to 655, while (0, 400) touches neither
        // it nor the palette at row 480.
        gpu_hd_textures_begin_copy(c.src_x, c.src_y, c.dst_x, c.dst_y, c.w, c.h);
        gpu_hd_textures_end_copy();
        EXPECT_EQ(draw(), c.found);
    }
}

// What a rewind or a savestate load leaves: VRAM put back, the tracking
// rebuilt from it for either format, also for a texture overwritten since.
TEST_F(Session, RestageRetracksWhatVramStillHolds) {
    const struct {
        const char *what;
        std::function<fs::path()> pack;
    } formats[] = {
        {"replacement folder", [&] { return beetle_pack("restage"); }},
        {"hash-named",
         [&] {
             return duck_pack("restage_duck", {{0, 0, 64, 64}});
         }},
    };
    for (const auto &f : formats) {
        SCOPED_TRACE(f.what);
        ASSERT_EQ(configure(f.pack()), 1);
        upload_texture();
        gpu_hd_textures_reset_tracking();
        EXPECT_EQ(draw(), 0);
        gpu_hd_textures_restage();
        EXPECT_EQ(draw(), 1) << "the upload is tracked again from VRAM";

        const std::vector<u16> kept = vram;
        // One bit in the first word, 0x1111 to 0x1110, is enough to change the hash and the crc,
        // so no replacement in the pack matches the new upload.
        vram[kTexY * 1024 + kTexX] ^= 1;
        upload(kTexX, kTexY, 16, 64);
        EXPECT_EQ(draw(), 0);
        gpu_hd_textures_restage();
        EXPECT_EQ(draw(), 0) << "changed words are not";
        // Copied back into the same storage, as the session reads VRAM through the address it was
        // given. No upload is reported, so only the restage can notice.
        std::copy(kept.begin(), kept.end(), vram.begin());
        gpu_hd_textures_restage();
        EXPECT_EQ(draw(), 1) << "the texture is back in VRAM, and so is its replacement";
        gpu_hd_textures_shutdown();
    }
}

// Each format's tracking in its own version of the block: 2 for a
// replacement-folder pack, 3 for a hash-named one alone.
TEST_F(Session, ResidencyBlockRoundTripsAndRefusesWhatDoesNotFit) {
    // One change to a good block that must get it refused.
    struct Spoil {
        const char *what;
        std::function<void(std::vector<u8> &)> spoil;
    };
    struct Format {
        const char *what;
        std::function<fs::path()> pack;
        u8 version;
        std::vector<Spoil> spoils;
    };
    // The changes lean on the block's layout: letters at 0, version at 4, a VRAM check at 8, the
    // pack's identity at 12 and the format's own tracking from 16. Moving a field means moving
    // these offsets.
    const Format formats[] = {
        {"replacement folder", [&] { return beetle_pack("residency"); }, 2,
         {{"version 3", [](std::vector<u8> &b) { b[4] = 3; }},
          {"another identity", [](std::vector<u8> &b) { b[12] ^= 0xFF; }},
          {"bad HDT1", [](std::vector<u8> &b) { b[16] ^= 0xFF; }}}},
        {"hash-named", [&] { return duck_pack("residency_duck", {{0, 0, 64, 64}}); }, 3,
         {{"version 2", [](std::vector<u8> &b) { b[4] = 2; }},
          {"an identity", [](std::vector<u8> &b) { b[12] = 1; }},
          {"bad DKT1", [](std::vector<u8> &b) { b[16] ^= 0xFF; }},
          {"a snapshot word changed", [](std::vector<u8> &b) { b[16 + 16 + 16 + 1] ^= 0x01; }},
          {"a byte more", [](std::vector<u8> &b) { b.push_back(0); }}}},
    };
    for (const Format &f : formats) {
        SCOPED_TRACE(f.what);
        ASSERT_EQ(configure(f.pack()), 1);
        upload_texture();
        void *saved = nullptr;
        std::size_t length = 0;
        // The block is allocated by the call and freed by the caller, here and at the second save.
        ASSERT_EQ(gpu_hd_textures_residency_save(&saved, &length), 1);
        const std::vector<u8> block(static_cast<u8 *>(saved), static_cast<u8 *>(saved) + length);
        std::free(saved);
        ASSERT_GT(block.size(), 16u);
        EXPECT_EQ(std::memcmp(block.data(), "PHDR", 4), 0);
        EXPECT_EQ(block[4], f.version);
        // Emptied first, so the match after loading can only come from the block.
        gpu_hd_textures_reset_tracking();
        ASSERT_EQ(draw(), 0);
        ASSERT_EQ(gpu_hd_textures_residency_load(block.data(), block.size()), 1);
        EXPECT_EQ(draw(), 1) << "the block restores tracking";
        ASSERT_EQ(gpu_hd_textures_residency_save(&saved, &length), 1);
        EXPECT_EQ(std::vector<u8>(static_cast<u8 *>(saved), static_cast<u8 *>(saved) + length), block)
            << "what was loaded saves back the same";
        std::free(saved);

        // Refused for both formats. 15 bytes is one short of the 16 before the tracking starts, so
        // even the fixed part is incomplete.
        std::vector<Spoil> spoils = {{"short", [](std::vector<u8> &b) { b.resize(15); }},
                                     {"other VRAM", [](std::vector<u8> &b) { b[8] ^= 0xFF; }}};
        spoils.insert(spoils.end(), f.spoils.begin(), f.spoils.end());
        for (const Spoil &c : spoils) {
            SCOPED_TRACE(c.what);
            // Starts each spoiled load from empty tracking: a block taken in even partly could
            // make the draw below match.
            gpu_hd_textures_reset_tracking();
            // A new copy each time keeps the changes apart, so each refusal has one cause.
            std::vector<u8> bad = block;
            c.spoil(bad);
            EXPECT_EQ(gpu_hd_textures_residency_load(bad.data(), bad.size()), 0);
            EXPECT_EQ(draw(), 0) << "tracking unchanged";
        }
        EXPECT_EQ(gpu_hd_textures_residency_load(nullptr, 0), 0);
        gpu_hd_textures_shutdown();
        EXPECT_EQ(gpu_hd_textures_residency_save(&saved, &length), 0);
        // The pointer still held the address freed above, so a null here shows that a refused save
        // writes it too.
        EXPECT_EQ(saved, nullptr);
    }
}

// ---- the per-draw lookup

TEST_F(Session, DrawsCountAndDumpWithReplacementsOff) {
    const fs::path pack = duck_pack("off", {{0, 0, 64, 64}});
    ASSERT_EQ(configure(pack, 0, 1), 1);
    upload_texture();
    // Called directly because draw() always passes an image.
    EXPECT_EQ(gpu_hd_textures_acquire_gl_draw(kPage, kClutX, kClutY, kFull, 0, 0, nullptr), 0);
    EXPECT_EQ(diag().draw_queries, 0u) << "a null image is not counted";
    EXPECT_EQ(draw(), 0);
    const int mode3[4] = {0, 0, 63, 63};
    // Depth value 3 is set on the page. The draw counts as a query but finds nothing.
    EXPECT_EQ(draw(mode3, nullptr, kPage | 3 << 7), 0);
    EXPECT_EQ(diag().draw_queries, 2u);
    gpu_hd_textures_observe_draw(kPage, kClutX, kClutY, kFull, 0, 0);  // as the other renderers offer draws
    EXPECT_EQ(diag().draw_queries, 3u);
    // Switching dumping off flushes what is waiting, so the folder can be read right after.
    gpu_hd_textures_set_dump_enabled(0);
    int dumps = 0;
    for (const auto &entry : fs::directory_iterator(pack / "dumps")) dumps += entry.path().extension() == ".png";
    // The texture was offered by several draws and is dumped once; the draw with depth 3 adds no
    // file.
    EXPECT_EQ(dumps, 1);
}

TEST_F(Session, ReplacementFolderKindsAndOrigin) {
    for (const bool index : {false, true}) {
        SCOPED_TRACE(index ? "index" : "palette");
        ASSERT_EQ(configure(beetle_pack(index ? "kind_index" : "kind_palette", index)), 1);
        upload_texture();
        // Starts inside the texture on purpose. u 6 is in the row's second word (6 / 4 = 1) at
        // texel 2, and the reported origin must still be the upload's corner: 6 - 4 - 2 = 0.
        const int uv[4] = {6, 3, 40, 50};
        GlHdTextureImage image{};
        ASSERT_EQ(draw(uv, &image), 1);
        // The renderer is told which kind of replacement it got: 5 for an index file, 1 for one
        // tied to a palette.
        EXPECT_EQ(image.mode, index ? 5 : 1);
        EXPECT_EQ(image.source[0], 6 - 4 - 2) << "the upload's first word is the draw's second";
        EXPECT_EQ(image.source[1], 3 - 3);
        EXPECT_EQ(image.source[2], 64);
        EXPECT_EQ(image.source[3], 64);
        EXPECT_EQ(image.width, 128u);
        EXPECT_NE(image.rgba, nullptr);
        // The generation is part of the key, so images the renderer keeps from an earlier session
        // cannot be mistaken for this one's.
        EXPECT_EQ(image.key[1], gpu_hd_textures_generation());
        gpu_hd_textures_release_image(&image);
        // Releasing clears the owner, which is how a second release can tell there is nothing left
        // to give back.
        EXPECT_EQ(image.owner, nullptr);
        gpu_hd_textures_release_image(&image);  // twice is harmless
    }
}

TEST_F(Session, OneFullCoverNeverComposesAndACacheHitPinsNothing) {
    ASSERT_EQ(configure(duck_pack("full_cover", {{0, 0, 64, 64}})), 1);
    upload_texture();
    GlHdTextureImage image{};
    ASSERT_EQ(draw(kFull, &image), 1);
    EXPECT_EQ(image.mode, 2);
    EXPECT_NE(image.rgba, nullptr);
    EXPECT_EQ(image.width, 128u);
    // 128 pixels of 4 bytes.
    EXPECT_EQ(image.stride, 512u);
    const int source[4] = {image.source[0], image.source[1], image.source[2], image.source[3]};
    EXPECT_EQ(source[2], 64);
    // Plays a renderer that has taken the image in: from here the fake answers 1 with 128 x 128
    // for this key.
    g_cached[image.key[0]] = {128, 128};
    gpu_hd_textures_release_image(&image);
    ASSERT_EQ(draw(kFull, &image), 1);
    // The size and stride are still filled in, so a caller has to test rgba and not the width to
    // see whether pixels came along.
    EXPECT_EQ(image.rgba, nullptr) << "the renderer holds it already";
    EXPECT_EQ(image.width, 128u);
    EXPECT_EQ(image.stride, 512u);
    gpu_hd_textures_release_image(&image);
    // A replacement that covers the whole draw is handed out as it is.
    EXPECT_EQ(diag().composition_builds, 0u);
}

TEST_F(Session, PartialCoverComposesOverNativeTexels) {
    ASSERT_EQ(configure(duck_pack("partial", {{0, 0, 32, 64}})), 1);
    upload_texture();
    GlHdTextureImage image{};
    ASSERT_EQ(draw(kFull, &image), 1);
    // Mode 4 marks a composed image, and the top bit of its key is set.
    EXPECT_EQ(image.mode, 4);
    EXPECT_NE(image.key[0] >> 63, 0u);
    // The 64 texels of the draw at the replacement's scale of 2.
    ASSERT_EQ(image.width, 128u);
    ASSERT_EQ(image.height, 128u);
    auto at = [&](int x, int y) {
        const u8 *p = image.rgba + std::size_t(y) * image.stride + std::size_t(x) * 4;
        return Colour{p[0], p[1], p[2], p[3]};
    };
    // Output (10, 10) is texel (5, 5), inside the region of u 0 to 31. The check at (100, 10) is
    // texel (50, 5), in the uncovered half.
    EXPECT_EQ(at(10, 10), (Colour{200, 10, 10, 255})) << "covered: the replacement";
    // Right half, top: palette entry 2 = 0x0C63: 3, 3, 3 of 31.
    const u8 three = u8((3 * 255 + 15) / 31);
    EXPECT_EQ(at(100, 10), (Colour{three, three, three, 255})) << "uncovered: native texels";
    gpu_hd_textures_release_image(&image);
    // The same rectangle again must come from the cached composition, so hits rise while builds
    // stay at 1.
    ASSERT_EQ(draw(), 1);
    EXPECT_EQ(diag().composition_hits, 1u);
    EXPECT_EQ(diag().composition_builds, 1u);
}

TEST_F(Session, PartsNotDecodedYetAreLeftOutUntilTheyAre) {
    const fs::path pack = duck_pack("mask", {{0, 0, 32, 64}});
    const fs::path second = pack / "replacements" / (p4_name(32, 0, 32, 64) + ".png");
    // The name is right, so the file is listed as the right half's replacement, but an empty file
    // is no PNG.
    write_text(second, "");  // fails to decode for now
    ASSERT_EQ(configure(pack), 1);
    upload_texture();
    GlHdTextureImage image{};
    ASSERT_EQ(draw(kFull, &image), 1);
    // Row 10, pixel 100 of 128: the half that belongs to the broken part. Its native red would be
    // 25, far from the replacement's 200.
    const u8 *right = image.rgba + 10 * image.stride + 100 * 4;
    EXPECT_NE(right[0], 200) << "mask 1: the right half shows native texels";
    gpu_hd_textures_release_image(&image);
    solid_png(second, 64, 128, {200, 10, 10, 255});
    char err[256] = "";
    // The reload keeps tracking, so the next draw needs no new upload and differs only in which
    // parts decode.
    ASSERT_EQ(gpu_hd_textures_reload(err, sizeof err), 1) << err;
    ASSERT_EQ(draw(kFull, &image), 1);
    EXPECT_EQ(image.rgba[10 * image.stride + 100 * 4], 200) << "mask 3: both parts";
    gpu_hd_textures_release_image(&image);
}

TEST_F(Session, CompositionsPastTheRightEdgeOrTooLargeAreRefused) {
    // 15-bit texels on the page at x 960 run past column 1023 beyond u 63.
    struct Case {
        const char *what;
        u16 page;
        int uv[4];
        std::array<int, 4> region;
        int image_w, image_h, found;
        u64 matched;  // the pack itself refuses a rectangle that leaves VRAM
    };
    // Sizes grow by image over region. 1040 / 8 = 130 and 64 * 130 = 8320, over 8192; 1000 / 8 =
    // 125 gives 8000, which fits. 800 / 8 = 100 gives 6400 x 6400 x 4 bytes, far over 64 MiB. At
    // page x 960, 64 4-bit texels end at column 975, while 15-bit u 100 would be column 1060.
    const Case cases[] = {
        {"4-bit at page x 960", 15, {0, 0, 63, 63}, {0, 0, 32, 64}, 64, 128, 1, 1},
        {"15-bit at page x 960", 15 | 2 << 7, {0, 0, 100, 63}, {0, 0, 8, 64}, 16, 128, 0, 0},
        {"wider than 8192", kPage, {0, 0, 63, 63}, {0, 0, 8, 8}, 1040, 8, 0, 1},
        {"more than 64 MiB", kPage, {0, 0, 63, 63}, {0, 0, 8, 8}, 800, 800, 0, 1},
        {"within both", kPage, {0, 0, 63, 63}, {0, 0, 8, 8}, 1000, 8, 1, 1},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The shift binds before the mask, so this reads bits 7 and 8; 2 is 15-bit.
        const bool direct = (c.page >> 7 & 3) == 2;
        const int x = (c.page & 0xF) * 64;
        std::vector<u16> words;
        // In words: 64 15-bit texels take 64 words, 64 4-bit texels only 16.
        const int width = direct ? 64 : 16;
        for (int v = 0; v < 64; ++v)
            for (int col = 0; col < width; ++col) words.push_back(u16(0x8000 | (v * 64 + col)));
        // Replaces SetUp's texture when the page is kPage, so the file names are built from these
        // words here and not by p4_name.
        for (int v = 0; v < 64; ++v) std::memcpy(&vram[std::size_t(v) * 1024 + x], &words[std::size_t(v) * width], width * 2);
        char name[128];
        const u64 hash = duck_texture_hash_words_le(words.data(), words.size());
        if (direct)
            std::snprintf(name, sizeof name, "texupload-C16-%016llX-64x64-%d-%d-%dx%d.png", (unsigned long long)hash,
                          c.region[0], c.region[1], c.region[2], c.region[3]);
        else
            std::snprintf(name, sizeof name, "texupload-P4-%016llX-%016llX-16x64-%d-%d-%dx%d-P0-15.png",
                          (unsigned long long)hash, (unsigned long long)duck_palette(), c.region[0], c.region[1],
                          c.region[2], c.region[3]);
        const fs::path root = fresh_dir("edge" + std::to_string(n++));
        solid_png(root / "replacements" / name, c.image_w, c.image_h, {9, 9, 9, 255});
        ASSERT_EQ(configure(root), 1);
        upload(kClutX, kClutY, 16, 1);
        upload(x, 0, width, 64);
        GlHdTextureImage image{};
        EXPECT_EQ(gpu_hd_textures_acquire_gl_draw(c.page, kClutX, kClutY, c.uv, 0, 0, &image), c.found);
        // Tells two refusals apart: with found 0 and matched 1 the pack had a replacement but the
        // composed image was too large; with 0 the lookup itself gave nothing.
        EXPECT_EQ(diag().matched_draws, c.matched);
        // Runs for refused draws too; the image was zeroed before the call, so there is nothing to
        // free.
        gpu_hd_textures_release_image(&image);
    }
}

TEST_F(Session, TheLeastUsedCompositionMakesRoomForThe257th) {
    ASSERT_EQ(configure(duck_pack("evict", {{0, 0, 32, 64}}, 1)), 1);
    upload_texture();
    // Each rectangle straddles the replacement's right edge: one composition each.
    auto rect = [](int i) { return std::array<int, 4>{i % 30, i / 30, 40 + i % 20, 63}; };
    // The start (i % 30, i / 30) differs for each i, so no two rectangles are equal, and u runs
    // from at most 29 to at least 40, across the edge at 32. That fills the cache with 256
    // compositions.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(draw(rect(i).data()), 1) << i;
    ASSERT_EQ(diag().composition_builds, 256u);
    // Using the first again leaves the second as the one unused for longest.
    ASSERT_EQ(draw(rect(0).data()), 1);
    EXPECT_EQ(diag().composition_hits, 1u) << "the first is still cached and now used last";
    // The 257th build, which has to push out the second and not the first.
    ASSERT_EQ(draw(rect(256).data()), 1);
    ASSERT_EQ(draw(rect(0).data()), 1);
    EXPECT_EQ(diag().composition_hits, 2u);
    ASSERT_EQ(draw(rect(1).data()), 1);
    // 256 to fill, one for the 257th and one to rebuild the second: 258.
    EXPECT_EQ(diag().composition_builds, 258u) << "the second was the least used and is gone";
}

TEST_F(Session, AlphaClassesAndLinearFiltering) {
    // A 2 x 2 image for the upper-left 4 x 4 texels of an 8 x 8 draw: output
    // pixel (1, 1) samples image point (0.75, 0.75).
    struct Case {
        // st chooses the file name's ST form, which treats alpha by other rules; linear turns on
        // the filter in config.yaml.
        const char *what;
        bool st, linear;
        Colour texels[4];  // (0,0), (1,0), (0,1), (1,1)
        Colour pixel;
    };
    const Colour red{200, 0, 0, 255}, blue{0, 0, 200, 255};
    // The point (0.75, 0.75) is a quarter of the way from the first pixel's centre, so the weights
    // are 9, 3, 3 and 1 of 16: red 200 * 9 / 16 = 112.5 gives 113, blue 200 * 7 / 16 = 87.5 gives
    // 88. With the second pixel left out, 13 remain: 200 * 9 / 13 gives 138 and 200 * 4 / 13 gives
    // 62. Nearest takes the first pixel alone.
    const Case cases[] = {
        {"opaque nearest", false, false, {red, blue, blue, blue}, red},
        {"low alpha is transparent", false, false, {{200, 0, 0, 100}, blue, blue, blue}, {0, 0, 0, 0}},
        {"linear weights 9:3:3:1", false, true, {red, blue, blue, blue}, {113, 0, 88, 255}},
        {"linear skips other classes", false, true, {red, {0, 0, 200, 10}, blue, blue}, {138, 0, 62, 255}},
        {"st black is transparent", true, false, {{0, 0, 0, 255}, blue, blue, blue}, {0, 0, 0, 0}},
        {"st half alpha is 128", true, false, {{200, 0, 0, 200}, blue, blue, blue}, {200, 0, 0, 128}},
        {"st opaque colour is 255", true, false, {red, blue, blue, blue}, red},
        {"st zero is transparent", true, false, {{0, 0, 0, 0}, blue, blue, blue}, {0, 0, 0, 0}},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path root = fresh_dir("alpha" + std::to_string(n++));
        // 2 x 2 pixels for 4 x 4 texels is half the native size; the composed image is
        // nevertheless 8 wide for 8 texels, so it does not shrink below native.
        write_png(root / "replacements" / (p4_name(0, 0, 4, 4, c.st) + ".png"), 2, 2,
                  [&](int x, int y) { return c.texels[y * 2 + x]; });
        if (c.linear) write_text(root / "config.yaml", "ReplacementScaleLinearFilter: true\n");
        ASSERT_EQ(configure(root), 1);
        upload_texture();
        // Larger than the replacement's region, so the draw is only partly covered and has to be
        // composed.
        const int uv[4] = {0, 0, 7, 7};
        GlHdTextureImage image{};
        ASSERT_EQ(draw(uv, &image), 1);
        ASSERT_EQ(image.mode, 4);
        ASSERT_EQ(image.width, 8u);
        const u8 *p = image.rgba + 1 * image.stride + 1 * 4;
        EXPECT_EQ((Colour{p[0], p[1], p[2], p[3]}), c.pixel);
        gpu_hd_textures_release_image(&image);
    }
}

}  // namespace hd_textures_session_test
