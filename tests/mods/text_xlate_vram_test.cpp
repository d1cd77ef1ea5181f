// Glyph patches over the software VRAM, and the translation's diagnostics
// read back as JSON.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "child_guard.h"
#include "gpu.h"
#include "gpu_render.h"
#include "psx_memory.h"
#include "test_temp_dir.h"
#include "text_xlate.h"
#include "text_xlate_tables.h"

namespace fs = std::filesystem;
namespace tx = text_xlate;

namespace xlate_vram_test {

// Both values differ from the 0 that SetUp writes over all of VRAM, so a pixel read back as either
// one was put there by the test or by a patch.
constexpr uint16_t EXPECTED = 0x1111, REPLACED = 0x2222;

// Pixels are spelled low byte first, so 0x7FFF would become "FF7F". A 16 by 16 patch needs 256
// pixels, which is 1024 hex digits.
std::string pixels_hex(int count, uint16_t value) {
    std::string one = fmt::format("{:02X}{:02X}", value & 0xFF, value >> 8), out;
    for (int i = 0; i < count; ++i) out += one;
    return out;
}

std::string patch(int x, int y, int w, int h) {
    return fmt::format("[[vram_patch]]\nx = {}\ny = {}\nw = {}\nh = {}\nsrc_hex = \"{}\"\nen_hex = \"{}\"\n", x, y, w,
                       h, pixels_hex(w * h, EXPECTED), pixels_hex(w * h, REPLACED));
}

// Goes through gr_vram_write pixel by pixel, which applies no patches. A test therefore sets up
// the pixels first and then calls text_xlate_vram_upload itself.
void fill(int x, int y, int w, int h, uint16_t value) {
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col) gr_vram_write(x + col, y + row, value);
}

// Python's own verdict on each text: "ok" and the top-level keys, or "bad".
std::vector<std::string> python_verdicts(const fs::path &dir, const std::vector<std::string> &texts) {
    const fs::path file = dir / "texts.txt";
    {
        // One text per line, so a text must not hold a raw newline or the verdicts would shift
        // against the texts. The braces close the stream, and so flush it, before python opens the
        // file.
        std::ofstream out(file, std::ios::binary);
        for (const std::string &t : texts) out << t << '\n';
    }
    const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    // An object reports its keys in document order, which makes the callers' string comparison
    // check the order too; a list reports its length. Decoding sits inside the try, so invalid
    // UTF-8 also counts as bad. The [:-1] drops the empty piece after the final newline.
    const std::string script =
        "import json,sys\n"
        "for line in open(sys.argv[1],'rb').read().split(b'\\n')[:-1]:\n"
        "  try:\n"
        "    v=json.loads(line.decode('utf-8'))\n"
        "    print('ok '+(','.join(v.keys()) if isinstance(v,dict) else str(len(v))))\n"
        "  except Exception: print('bad')\n";
    // The temporary stream is destroyed at the end of this statement, so the script is complete on
    // disk before the command runs.
    std::ofstream(dir / "check.py") << script;
    std::istringstream lines(guarded_output(python + " " + (dir / "check.py").string() + " " + file.string()));
    std::vector<std::string> verdicts;
    for (std::string line; std::getline(lines, line);) verdicts.push_back(line);
    return verdicts;
}

// Each call also checks the buffer contract: the returned length excludes the terminator and stays
// below size, and the 16 '#' bytes beyond size must survive. With size 1 only an empty string can
// pass.
std::string debug(const char *sub, int size = 1 << 20) {
    std::vector<char> buf(size_t(size) + 16, '#');
    const int n = text_xlate_debug_json(sub, buf.data(), size);
    EXPECT_LT(n, size);
    EXPECT_EQ(buf[size_t(n)], '\0');
    for (size_t i = size_t(size); i < buf.size(); ++i) EXPECT_EQ(buf[i], '#') << "written past the buffer";
    return std::string(buf.data(), size_t(n));
}

class XlateVram : public testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("PSX_LANG");
        ::setenv("PSX_XLATE_CAPTURE", "0", 1);
        const auto *info = testing::UnitTest::GetInstance()->current_test_info();
        // The directory depends on both process and test name, so tests running side by side don't
        // overwrite each other's t.toml.
        base = vx_test_process_dir("vx_xlate_vram_") / info->name();
        fs::remove_all(base);
        fs::create_directories(base / "translations");
        gr_set_backend(GPU_RENDERER_SOFTWARE);
        gpu_init();
        fill(0, 0, 1024, 512, 0);
        std::lock_guard<std::mutex> lock(tx::g_mtx);
        tx::g_inv.clear();
    }
    // The tests index g_vram_patches from 0 right after this, so they rely on text_xlate_init
    // replacing the tables of an earlier test. Its stderr output is captured and dropped.
    void load(const std::string &toml) {
        std::ofstream(base / "translations" / "t.toml") << toml;
        testing::internal::CaptureStderr();
        text_xlate_init(base.c_str(), "en");
        testing::internal::GetCapturedStderr();
    }
    fs::path base;
};

TEST_F(XlateVram, OnlyPatchesWhollyInsideTheUploadAreWritten) {
    load(patch(520, 8, 16, 16) + patch(570, 8, 16, 16));
    fill(520, 8, 16, 16, EXPECTED);
    fill(570, 8, 16, 16, EXPECTED);
    // The upload covers x from 512 to 575. The first patch ends at 535 and fits; the second would
    // run to 585.
    text_xlate_vram_upload(512, 0, 64, 64);
    EXPECT_EQ(gr_vram_read(520, 8), REPLACED);
    EXPECT_EQ(gr_vram_read(535, 23), REPLACED);
    EXPECT_EQ(gr_vram_read(570, 8), EXPECTED) << "reaches past 576";
    EXPECT_EQ(tx::g_vram_patches[0].applied, 1u);
    EXPECT_EQ(tx::g_vram_patches[1].applied, 0u);
}

TEST_F(XlateVram, ADifferentLastPixelWritesNothing) {
    load(patch(520, 8, 16, 16));
    fill(520, 8, 16, 16, EXPECTED);
    // (535, 23) is the patch's last pixel, 520 + 15 and 8 + 15. The first pixel staying unchanged
    // shows that the whole block is compared before anything is written.
    gr_vram_write(535, 23, 0x7FFF);
    text_xlate_vram_upload(512, 0, 64, 64);
    EXPECT_EQ(gr_vram_read(520, 8), EXPECTED);
    EXPECT_EQ(tx::g_vram_patches[0].applied, 0u);
}

TEST_F(XlateVram, EachUploadThatBringsThePixelsBackWritesAgain) {
    load(patch(520, 8, 16, 16));
    for (int i = 0; i < 2; ++i) {
        fill(520, 8, 16, 16, EXPECTED);
        text_xlate_vram_upload(512, 0, 64, 64);
    }
    text_xlate_vram_upload(512, 0, 64, 64);  // the replacement still stands
    EXPECT_EQ(tx::g_vram_patches[0].applied, 2u);
    const nlohmann::json v = nlohmann::json::parse(debug("stats"));
    EXPECT_EQ(v["vram_applied"], 2);
}

TEST_F(XlateVram, UnarmedNothingIsWritten) {
    load(patch(520, 8, 16, 16));
    fill(520, 8, 16, 16, EXPECTED);
    tx::g_apply_armed = false;
    text_xlate_vram_upload(512, 0, 64, 64);
    EXPECT_EQ(gr_vram_read(520, 8), EXPECTED);
    // Asking for "vpatch" is not a pure read: it tries to apply the patches itself, which is why
    // VRAM is read again afterwards.
    const nlohmann::json v = nlohmann::json::parse(debug("vpatch"));
    EXPECT_EQ(v["applied_now"], 0);
    ASSERT_EQ(v["patches"].size(), 1u);
    // dump() prints keys in alphabetical order because nlohmann::json keeps objects sorted, so
    // this string says nothing about the order in the raw text.
    EXPECT_EQ(v["patches"][0].dump(), R"({"applied":0,"h":16,"w":16,"x":520,"y":8})");
    EXPECT_EQ(gr_vram_read(520, 8), EXPECTED);
    tx::g_apply_armed = true;
    EXPECT_EQ(nlohmann::json::parse(debug("vpatch"))["applied_now"], 1) << "armed, every patch regardless of rectangle";
}

// ---- diagnostics ----

void add_capture(uint64_t hash, uint16_t len, bool translated) {
    // Takes no lock, so the caller must hold g_mtx.
    tx::CapturedText record{};
    // Only the stored bytes are clamped; len keeps the full length, so a 200 byte text still
    // reports 200.
    record.stored_len = uint8_t(std::min<uint16_t>(len, tx::CAPTURE_STORED_BYTES));
    for (size_t i = 0; i < record.stored_len; ++i) record.bytes[i] = uint8_t(0xA0 + i);
    record.len = len;
    record.addr = 0x80100000u;
    record.function = 0x80012000u;
    record.ra = 0x80012344u;
    record.count = 3;
    record.term = tx::Term::ffff;
    record.translated = translated;
    tx::g_inv[hash] = record;
}

TEST_F(XlateVram, DiagnosticTextsAreJsonWithTheirMembers) {
    load(patch(520, 8, 16, 16) +
         "[[glyph_label]]\naddr = 0x80020000\nsrc_hex = \"8260\"\nen = \"say \\\"hi\\\" \\\\ now\"\n"
         "[[entry]]\nsrc_hex = \"8261\"\nen = \"B\"\n");
    {
        std::lock_guard<std::mutex> lock(tx::g_mtx);
        add_capture(0x1234, 200, false);
        // The key is the hash of the same two bytes as the [[entry]] source above, though the
        // record's stored bytes are A0 A1.
        add_capture(tx::source_hash((const uint8_t *)"\x82\x61", 2), 2, true);
        // Pushed straight into the table because TOML text must be valid UTF-8. C3 28 is a broken
        // two-byte sequence, FF is never valid, and C3 A9 is a proper é.
        tx::g_glyph_labels.push_back({0x80020100u, 4, {0x82, 0x60}, "bad \xC3\x28 \xFF ok \xC3\xA9", false});
    }
    // Braces evaluate left to right, so "reload" runs last, after the glyph list with the pushed
    // label has been taken.
    const std::vector<std::string> texts = {debug("stats"), debug(nullptr), debug("vpatch"), debug("glyph"),
                                            debug("todo"),  debug("all"),   debug("reload")};
    const std::vector<std::string> verdicts = python_verdicts(base, texts);
    if (verdicts.empty()) GTEST_SKIP() << "no python3";
    ASSERT_EQ(verdicts.size(), texts.size());
    const std::string stats_keys =
        "ok lang,apply,capture,table_entries,distinct_captured,calls,hits,glyph_labels,glyph_patched,glyph_pending,"
        "vram_patches,vram_applied,msg_inplace,msg_inplace_patched,msg_inplace_pending";
    EXPECT_EQ(verdicts[0], stats_keys);
    EXPECT_EQ(verdicts[1], stats_keys);
    EXPECT_EQ(verdicts[2], "ok applied_now,patches");
    EXPECT_EQ(verdicts[3], "ok 2") << texts[3];
    EXPECT_EQ(verdicts[4], "ok 1");
    EXPECT_EQ(verdicts[5], "ok 2");
    EXPECT_EQ(verdicts[6], "ok reloaded,entries");

    const nlohmann::json glyph = nlohmann::json::parse(texts[3]);
    EXPECT_EQ(glyph[0]["en"], "say \"hi\" \\ now");
    EXPECT_NE(texts[3].find(R"("en":"say \"hi\" \\ now")"), std::string::npos);
    EXPECT_EQ(glyph[0]["addr"], "80020000");
    EXPECT_EQ(glyph[1]["en"], "bad \u00c3( \u00ff ok \u00e9") << "stray bytes as \\u00XX, good UTF-8 kept";

    const nlohmann::json todo = nlohmann::json::parse(texts[4]);
    EXPECT_EQ(todo[0]["hash"], "0000000000001234");
    EXPECT_EQ(todo[0]["len"], 200);
    // 192 digits are 96 stored bytes, fewer than the 200 in len.
    EXPECT_EQ(todo[0]["hex"].get<std::string>().size(), 192u);
    EXPECT_EQ(todo[0]["hex"].get<std::string>().substr(0, 4), "a0a1");
    EXPECT_EQ(todo[0]["term"], "ffff");
    EXPECT_EQ(todo[0]["pc"], "80012000");
    EXPECT_EQ(nlohmann::json::parse(texts[6])["entries"], 1);
}

TEST_F(XlateVram, SmallBuffersNeverOverflowAndListsStayClosed) {
    std::string toml;
    for (int i = 0; i < 4; ++i) toml += patch(i * 16, 0, 4, 4);
    for (int i = 0; i < 4; ++i)
        toml += fmt::format("[[glyph_label]]\naddr = {}\nsrc_hex = \"8260\"\nen = \"label {}\"\n", 0x80020000 + i, i);
    load(toml);
    {
        std::lock_guard<std::mutex> lock(tx::g_mtx);
        for (uint64_t h = 1; h <= 4; ++h) add_capture(h, 200, false);
    }
    EXPECT_EQ(debug("glyph", 100), "[]") << "no label starts with under 256 characters left";
    char one = 'x';
    EXPECT_EQ(text_xlate_debug_json("stats", nullptr, 100), 0);
    // A size of 0 leaves no room even for the terminator, so the byte must stay untouched.
    EXPECT_EQ(text_xlate_debug_json("stats", &one, 0), 0);
    EXPECT_EQ(one, 'x');

    struct List {
        const char *sub;
        size_t closed_from;  // the smallest size that holds head and tail
    };
    // sizeof counts the terminator, giving 31 for "vpatch" and matching the 3 for "[]". The
    // patches expect 0x1111 and VRAM is zeroed, so applied_now stays a single digit.
    const List lists[] = {{"vpatch", sizeof R"({"applied_now":0,"patches":[]})"}, {"glyph", 3}, {"todo", 3}};
    std::vector<std::string> texts;
    for (const List &list : lists)
        for (int size = 1; size <= 600; ++size) {
            // Sizes below closed_from still go through the bounds checks in debug; only their JSON
            // is not judged.
            const std::string text = debug(list.sub, size);
            if (size_t(size) >= list.closed_from) texts.push_back(text);
        }
    // Stats is checked for bounds and terminator only, not for being valid JSON when cut short.
    for (int size = 1; size <= 600; ++size) debug("stats", size);
    const std::vector<std::string> verdicts = python_verdicts(base, texts);
    if (verdicts.empty()) GTEST_SKIP() << "no python3";
    ASSERT_EQ(verdicts.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(verdicts[i].substr(0, 2), "ok") << texts[i];
}

}  // namespace xlate_vram_test
