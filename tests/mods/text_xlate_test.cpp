// Translation tables read from TOML written by the tests, and the translation
// at dispatch over guest RAM and a CPUState.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "child_guard.h"
#include "config_toml.h"
#include "cpu_state.h"
#include "dirty_ram.h"
#include "psx_memory.h"
#include "test_temp_dir.h"
#include "text_xlate.h"
#include "text_xlate_tables.h"

namespace fs = std::filesystem;
namespace tx = text_xlate;

namespace xlate_test {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t TEXT_AT = 0x80100000u;  // where the tests put guest text
constexpr uint32_t SP = 0x801FFF00u;
constexpr uint32_t COPY_AT = 0x801FF600u;  // (SP - 0x900) & ~7

// Upper-case digits without separators, the form in which the table files write source bytes; the
// buffer holds two digits and the closing NUL.
std::string hex(const Bytes &b) {
    std::string s;
    char two[3];
    for (uint8_t v : b) {
        std::snprintf(two, sizeof two, "%02X", v);
        s += two;
    }
    return s;
}

// Keeps NULs that are inside the string. A literal handed in directly still ends at its first NUL,
// so the tests append '\0' to a std::string where a terminator matters.
Bytes bytes_of(const std::string &s) { return Bytes(s.begin(), s.end()); }

uint8_t *ram() { return memory_get_ram_ptr(); }
// The mask turns each guest address into an offset in RAM, so 0x80100000 is written at 0x100000.
// This is a plain host write that does not go through the translation.
void poke(uint32_t address, const Bytes &b) {
    for (size_t i = 0; i < b.size(); ++i) ram()[(address + i) & g_psx_ram_mask] = b[i];
}
Bytes peek(uint32_t address, size_t n) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = ram()[(address + i) & g_psx_ram_mask];
    return out;
}

// One table file's `entry` element.
std::string entry(const Bytes &src, const std::string &text, const std::string &extra = "") {
    // The text lands in a quoted TOML string, so a test writes a line feed as backslash and n, and
    // the TOML reader decodes it. The extra lines follow directly and so belong to this same
    // entry; they must bring their own line ends.
    return "[[entry]]\nsrc_hex = \"" + hex(src) + "\"\nen = \"" + text + "\"\n" + extra;
}

// The tables, counters and captured texts in tx belong to the process and carry over from test to
// test. Set-up renews only the environment, the folder and guest RAM, so a test loads its own
// tables with init before it looks at them and compares counters as differences.
class Xlate : public testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("PSX_LANG");
        ::setenv("PSX_XLATE_CAPTURE", "0", 1);
        const auto *info = testing::UnitTest::GetInstance()->current_test_info();
        // A folder for each test inside one for the process; it is removed first so that files
        // from an earlier run are not loaded.
        base = vx_test_process_dir("vx_xlate_") / info->name();
        fs::remove_all(base);
        fs::create_directories(base);
        // Zeroed RAM also acts as the terminator for tests that write a text such as "ABC" without
        // a NUL behind it.
        std::memset(ram(), 0, PSX_RAM_2MB);
    }
    fs::path dir() const { return base / "translations"; }
    void write(const std::string &name, const std::string &text) {
        // The folder is made only when a file is written, so a test that writes nothing starts
        // with no translations folder at all.
        fs::create_directories(dir());
        std::ofstream(dir() / name, std::ios::binary) << text;
    }
    // Loads the tables through start-up; returns what it printed.
    std::string init(const std::string &lang) {
        // Only the output of the load itself is captured, which lets callers compare the whole of
        // it with the expected lines.
        testing::internal::CaptureStderr();
        text_xlate_init(base.c_str(), lang.c_str());
        return testing::internal::GetCapturedStderr();
    }
    std::string load_line(size_t entries, size_t glyphs, size_t vram, size_t inplace, size_t files,
                          const std::string &lang, bool apply) const {
        // This has to match the printed line to the character. Separators are not among the
        // counts, so a file with one of them changes nothing here.
        return "[xlate] loaded " + std::to_string(entries) + " entries + " + std::to_string(glyphs) +
               " glyph-labels + " + std::to_string(vram) + " vram-patches + " + std::to_string(inplace) +
               " msg-inplace from " + std::to_string(files) + " file(s) in " + dir().string() + " (lang=" + lang +
               " apply=" + (apply ? "on" : "off") + ")\n";
    }
    // One dispatch with the given argument registers.
    CPUState dispatch(std::vector<uint32_t> args, uint32_t sp = SP) {
        CPUState ctx{};
        // Registers 4 to 7 carry the first four arguments, 29 is the stack pointer and 31 the
        // return address; values past the fourth are ignored. The state comes back as a copy, so a
        // test can read what the translation left in the registers.
        for (size_t i = 0; i < args.size() && i < 4; ++i) ctx.gpr[4 + i] = args[i];
        ctx.gpr[29] = sp;
        ctx.gpr[31] = 0x80012344u;
        text_xlate_on_dispatch(&ctx, 0x80012000u);
        return ctx;
    }
    // Calls until the next one is a fixed-address pass.
    void align_to_pass() {
        while (tx::g_calls % 512 != 0) dispatch({});
    }
    fs::path base;
};

// Looks an entry up the way a dispatch would, by the hash of its source bytes. The pointer leads
// into the live table, so it should not be kept across another init.
const tx::TextEntry *find(const Bytes &src) {
    const auto it = tx::g_table.find(tx::source_hash(src.data(), src.size()));
    return it == tx::g_table.end() ? nullptr : &it->second;
}

// ---- tables ----

TEST_F(Xlate, SourceHashKeepsItsOwnStartValue) {
    const Bytes fullwidth_a = {0x82, 0x60};
    EXPECT_EQ(tx::source_hash(fullwidth_a.data(), 2), 0x98AF6700C3D19489ull);
    // Hashing no bytes gives back the value the hash starts from, so this line pins that value by
    // itself.
    EXPECT_EQ(tx::source_hash(nullptr, 0), 0x14650FB0739D0383ull);
}

TEST_F(Xlate, TableFilesLoadAsTheirKeysSay) {
    const Bytes src = {0x82, 0x60, 0x82, 0x61};
    // One of each kind, to be loaded once under "jp" and once under "en". The patch is a single
    // pixel, which takes two bytes or four hex digits.
    const std::string all_kinds = entry(src, "AB") +
                                  "[[glyph_label]]\naddr = 0x80100000\nsrc_hex = \"8260\"\nen = \"A\"\n"
                                  "[[vram_patch]]\nx = 0\ny = 0\nw = 1\nh = 1\nsrc_hex = \"4081\"\nen_hex = \"0000\"\n"
                                  "[[msg_sep]]\naddr = 0x80100010\n";
    struct Case {
        const char *name;
        std::string file;
        std::string lang;
        std::string line;
        // Runs after the load and looks at what the printed line does not show.
        std::function<void()> check;
    };
    // Of "82608" the first four digits remain, which is why that case can look for the hash of 82
    // 60. An address keeps its low 32 bits: 0x100000000 becomes 0 and so counts as none, while
    // 0x180100000 becomes 0x80100000. At x = 1000 a patch of 30 pixels would reach 1030, past the
    // 1024 columns of VRAM, while one of 24 ends exactly at the edge. A 2 x 2 patch needs 8 bytes,
    // and the short one has 6.
    const std::vector<Case> cases = {
        {"jp loads entries only", all_kinds, "jp", load_line(1, 0, 0, 0, 1, "jp", false),
         [&] {
             EXPECT_NE(find(src), nullptr);
             EXPECT_TRUE(tx::g_glyph_labels.empty() && tx::g_vram_patches.empty() && tx::g_msg_seps.empty());
             EXPECT_FALSE(tx::g_apply_armed);
         }},
        {"every kind under en", all_kinds, "en", load_line(1, 1, 1, 0, 1, "en", true),
         [&] {
             EXPECT_EQ(tx::g_glyph_pending, 1);
             EXPECT_EQ(tx::g_vram_patch_n, 1);
             EXPECT_EQ(tx::g_msg_sep_pending, 1);
         }},
        {"a lone last digit is dropped", "[[entry]]\nsrc_hex = \"82608\"\nen = \"A\"\n", "en",
         load_line(1, 0, 0, 0, 1, "en", true),
         [] { EXPECT_NE(tx::g_table.find(0x98AF6700C3D19489ull), tx::g_table.end()); }},
        {"a blank inside the hex is invalid", "[[entry]]\nsrc_hex = \"82 60\"\nen = \"A\"\n", "en",
         load_line(0, 0, 0, 0, 1, "en", false), [] { EXPECT_TRUE(tx::g_table.empty()); }},
        {"de text under de", entry(src, "Hello", "de = \"Hallo\"\n"), "de", load_line(1, 0, 0, 0, 1, "de", true),
         [&] { EXPECT_EQ(find(src)->text, "Hallo"); }},
        {"en text under fr", entry(src, "Hello", "de = \"Hallo\"\n"), "fr", load_line(1, 0, 0, 0, 1, "fr", true),
         [&] { EXPECT_EQ(find(src)->text, "Hello"); }},
        {"an empty lang text is skipped although en has one", entry(src, "Hello", "de = \"\"\n"), "de",
         load_line(0, 0, 0, 0, 1, "de", false), [] {}},
        {"ram_addr with low 32 bits 0 is a plain entry", entry(src, "AB", "ram_addr = 0x100000000\n"), "en",
         load_line(1, 0, 0, 0, 1, "en", true), [] { EXPECT_TRUE(tx::g_msg_inplace.empty()); }},
        {"ram_addr makes an in-place message", entry(src, "AB", "ram_addr = 0x180100000\n"), "en",
         load_line(1, 0, 0, 1, 1, "en", true),
         [] {
             // A wrong count must stop the check here, before the first element is read.
             ASSERT_EQ(tx::g_msg_inplace.size(), 1u);
             EXPECT_EQ(tx::g_msg_inplace[0].addr, 0x80100000u);
         }},
        {"a glyph label is as wide as its source", "[[glyph_label]]\naddr = 0x80100000\nsrc_hex = \"82608261\"\nen = \"A\"\n",
         "en", load_line(0, 1, 0, 0, 1, "en", true), [] { EXPECT_EQ(tx::g_glyph_labels.at(0).width, 4u); }},
        {"a glyph label narrower than its source is skipped",
         "[[glyph_label]]\naddr = 0x80100000\nsrc_hex = \"82608261\"\nen = \"A\"\nwidth = 2\n", "en",
         load_line(0, 0, 0, 0, 1, "en", false), [] {}},
        {"a VRAM patch past the right edge is skipped, one inside loads",
         "[[vram_patch]]\nx = 1000\ny = 0\nw = 30\nh = 1\nsrc_hex = \"" + std::string(120, '1') + "\"\nen_hex = \"" +
             std::string(120, '2') + "\"\n[[vram_patch]]\nx = 1000\ny = 0\nw = 24\nh = 1\nsrc_hex = \"" +
             std::string(96, '1') + "\"\nen_hex = \"" + std::string(96, '2') + "\"\n",
         "en", load_line(0, 0, 1, 0, 1, "en", true), [] { EXPECT_EQ(tx::g_vram_patches.at(0).w, 24); }},
        {"a VRAM patch one pixel short is skipped",
         "[[vram_patch]]\nx = 0\ny = 0\nw = 2\nh = 2\nsrc_hex = \"1111222233334444\"\nen_hex = \"555566667777\"\n", "en",
         load_line(0, 0, 0, 0, 1, "en", false), [] {}},
        {"other elements and other keys are passed over",
         "entry = [1, { src_hex = \"8260\", en = \"A\" }]\nglyph_label = 3\n[misc]\nx = 1\n", "en",
         load_line(1, 0, 0, 0, 1, "en", true), [] {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Start each case with an empty folder, so the file count of 1 stands for this case's file
        // alone.
        fs::remove_all(dir());
        write("t.toml", c.file);
        EXPECT_EQ(init(c.lang), c.line);
        c.check();
    }
}

// A table that cannot be read is said once, on one line by its name and why,
// and is left out of the count; the others load.
TEST_F(Xlate, ATableNotReadIsSaidOnceAndTheOthersLoad) {
    const Bytes src = {0x82, 0x60};
    write("good.toml", entry(src, "A"));
    write("syntax.toml", entry({0x82, 0x61}, "B") + "list = [1, 2, 3,\n4 5]\n");
    // 0xC3 opens a two-byte character but a quote follows it. The expected offset is searched for
    // in the text below, so the entry can change without a new number.
    const std::string not_utf8 = entry({0x82, 0x62}, "C") + "x = '\xC3'\n";
    write("encoding.toml", not_utf8);
    write("large.toml", entry({0x82, 0x63}, "D"));
    // Growing the file one byte past the limit makes its size the reason for refusal, whatever the
    // added bytes are.
    fs::resize_file(dir() / "large.toml", VexilCastV4::TOML_TEXT_TABLE_MAX_BYTES + 1);
    write("inline.toml", [] {
        std::string wide = "t = { ";
        // The 20000 keys with their " = 1, " take 228890 bytes, and the opening and closing parts
        // add 6 and 9, which gives the 228905 in the message. Multiplied by 40004 keys and values
        // that is over nine billion, far past the limit of 134217728.
        for (int i = 0; i < 20000; ++i) wide += "k" + std::to_string(i) + " = 1, ";
        return wide + "end = 0 }\n";
    }());
    const std::string said = init("en");
    std::vector<std::string> lines;
    // Each piece keeps its line feed, so it can be compared directly with load_line and the
    // messages below.
    for (std::size_t from = 0, end; (end = said.find('\n', from)) != std::string::npos; from = end + 1)
        lines.push_back(said.substr(from, end - from + 1));
    // Both lists are sorted because a folder listing has no promised order, so the messages may
    // come in a different one on another file system.
    std::sort(lines.begin(), lines.end());
    const std::string tail = "; this translation table is not used\n";
    std::vector<std::string> expected = {
        load_line(1, 0, 0, 0, 1, "en", true),
        "vexilcast: " + (dir() / "encoding.toml").string() + ": invalid UTF-8 at byte offset " +
            std::to_string(not_utf8.find('\xC3')) + " (TOML files must be UTF-8)" + tail,
        "vexilcast: " + (dir() / "inline.toml").string() +
            ": is too large for the TOML reader to read at once: line 1 holds 40004 keys and values in 228905 bytes "
            "that cannot be split over lines (an inline table stays on one line), and the reader reads the whole "
            "line again for each (at most 134217728 keys and values times bytes in such lines)" +
            tail,
        "vexilcast: " + (dir() / "large.toml").string() + ": is larger than 16777216 bytes" + tail,
        "vexilcast: " + (dir() / "syntax.toml").string() +
            ": TOML syntax error on line 5, missing array separator `,` after a value: 4 5]" + tail,
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected) << said;
    EXPECT_NE(find(src), nullptr);
    // Four of the five files held an entry, but the two refused after their first entry must not
    // leave it in the table.
    EXPECT_EQ(tx::g_table.size(), 1u);
}

TEST_F(Xlate, TerminatorKindsFollowTheirSpelling) {
    struct Case {
        const char *term;
        tx::Term want;
    };
    // "ffff" counts in all lower or all upper case but not mixed, and "none" only in lower case.
    // Other spellings, and no term at all, give the NUL terminator.
    const Case cases[] = {{"ffff", tx::Term::ffff}, {"FFFF", tx::Term::ffff}, {"Ffff", tx::Term::nul},
                          {"none", tx::Term::none}, {"NONE", tx::Term::nul},  {"nul", tx::Term::nul},
                          {"x", tx::Term::nul},     {nullptr, tx::Term::nul}};
    std::string file;
    // The second source byte differs from entry to entry; with equal bytes the entries would share
    // a hash and replace one another.
    for (size_t i = 0; i < std::size(cases); ++i)
        file += entry({0x41, uint8_t(0x41 + i)}, "A",
                      cases[i].term ? std::string("term = \"") + cases[i].term + "\"\n" : std::string());
    write("t.toml", file);
    init("en");
    for (size_t i = 0; i < std::size(cases); ++i) {
        const tx::TextEntry *e = find({0x41, uint8_t(0x41 + i)});
        ASSERT_NE(e, nullptr) << i;
        EXPECT_EQ(e->term, cases[i].want) << (cases[i].term ? cases[i].term : "(none given)");
    }
}

TEST_F(Xlate, TheLaterFileWinsAndBothCount) {
    const Bytes src = {0x82, 0x60, 0x82, 0x61};
    write("a.toml", entry(src, "First"));
    write("b.toml", entry(src, "Second"));
    write("notes.txt", entry({0x41, 0x42}, "Ignored"));
    write("bad.toml", "[[entry]\nsrc_hex = ");
    // A folder whose name ends in .toml, which must be neither read as a table nor counted.
    fs::create_directories(dir() / "sub.toml");
    std::string later;
    // Which of two files comes later is up to the file system, so the test walks the folder itself
    // and remembers the last of the two names it meets.
    for (const auto &file : fs::directory_iterator(dir()))
        if (file.path().filename() == "a.toml" || file.path().filename() == "b.toml") later = file.path().filename();
    // Two entries are counted although they share a source and the table keeps just one of them.
    EXPECT_EQ(init("en"), "vexilcast: " + (dir() / "bad.toml").string() +
                              ": TOML syntax error on line 1, an invalid key appeared: [[entry]; this translation "
                              "table is not used\n" +
                              load_line(2, 0, 0, 0, 2, "en", true))
        << "the broken file is said and not counted";
    EXPECT_EQ(find(src)->text, later == "a.toml" ? "First" : "Second") << "the listing's later file is " << later;
    EXPECT_EQ(find({0x41, 0x42}), nullptr);
}

TEST_F(Xlate, AnEmptyFolderSaysSoAMissingOneIsSilent) {
    fs::create_directories(dir());
    // A folder without tables still prints its line with zeros, and nothing is armed.
    EXPECT_EQ(init("en"), load_line(0, 0, 0, 0, 0, "en", false));
    fs::remove_all(dir());
    write("t.toml", entry({0x41, 0x42, 0x43}, "X"));
    // Arms the translation first, so the load below has something to clear: a missing folder
    // prints nothing but must still empty the tables.
    init("en");
    EXPECT_TRUE(tx::g_apply_armed);
    fs::remove_all(dir());
    EXPECT_EQ(init("en"), "");
    EXPECT_FALSE(tx::g_apply_armed);
    EXPECT_TRUE(tx::g_table.empty());
}

TEST_F(Xlate, PsxLangWinsOverTheConfiguredLanguage) {
    write("t.toml", entry({0x41, 0x42, 0x43}, "X", "de = \"Y\"\n"));
    ::setenv("PSX_LANG", "de", 1);
    // The environment names "de" and the argument "fr"; the line shows "de", so the configured
    // language lost.
    EXPECT_EQ(init("fr"), load_line(1, 0, 0, 0, 1, "de", true));
    testing::internal::CaptureStderr();
    text_xlate_set_language("en");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "PSX_LANG still names de";
    ::unsetenv("PSX_LANG");
}

TEST_F(Xlate, ALanguageChangeReloadsAndMakesFixedRecordsPending) {
    write("t.toml", "[[glyph_label]]\naddr = 0x80100000\nsrc_hex = \"4142\"\nen = \"A\"\nde = \"B\"\n"
                    "[[msg_sep]]\naddr = 0x80100010\n");
    init("en");
    poke(TEXT_AT, {0x41, 0x42});
    poke(TEXT_AT + 0x10, {0x40, 0x81});
    // Fixed addresses are visited on one dispatch in 512. This runs up to that point, and the next
    // dispatch does the writing.
    align_to_pass();
    dispatch({});
    // A is 0x8260 as a full-width letter, and labels are stored low byte first.
    EXPECT_EQ(peek(TEXT_AT, 2), (Bytes{0x60, 0x82}));
    EXPECT_EQ(tx::g_glyph_pending, 0);
    EXPECT_TRUE(tx::g_glyph_labels[0].patched && tx::g_msg_seps[0].done);

    testing::internal::CaptureStderr();
    // Asking for the language already in use must not reload, or the records would be pending
    // again although RAM already holds their translation.
    text_xlate_set_language("en");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the same language keeps the tables";
    EXPECT_TRUE(tx::g_glyph_labels[0].patched);

    testing::internal::CaptureStderr();
    text_xlate_set_language("de");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), load_line(0, 1, 0, 0, 1, "de", true));
    // The reload builds the records anew from the file, so both wait again. The label's source
    // bytes are no longer in RAM, though, and the German text cannot appear until the guest writes
    // them again.
    EXPECT_EQ(tx::g_glyph_pending, 1);
    EXPECT_EQ(tx::g_msg_sep_pending, 1);
    EXPECT_FALSE(tx::g_glyph_labels[0].patched || tx::g_msg_seps[0].done);
    EXPECT_EQ(peek(TEXT_AT, 2), (Bytes{0x60, 0x82})) << "what was written stays written";
}

// ---- encoders ----

TEST_F(Xlate, FullWidthFormsEncodeAsShiftJisDoes) {
#ifndef VX_PYTHON3
    GTEST_SKIP() << "no python3";
#else
    // Letters, digits and the symbols 0x21..0x2F, 0x3A..0x40, 0x5B..0x5F as
    // full-width forms; Python prints its shift_jis code of each, or "none".
    const std::string script =
        "import sys\n"
        "cs=[c for c in range(0x21,0x7F) if chr(c).isalnum() or c<0x30 or 0x3A<=c<=0x40 or 0x5B<=c<=0x5F]\n"
        "for c in cs:\n"
        "  try: print('%02x %s' % (c, chr(c+0xFEE0).encode('shift_jis').hex()))\n"
        "  except UnicodeEncodeError: print('%02x none' % c)\n";
    const fs::path py = base / "sjis.py";
    // The stream is a temporary, so the script is flushed and closed at the end of this statement,
    // before Python opens it.
    std::ofstream(py) << script;
    int status = -1;
    // Each line reads like "41 8260": the ASCII code, then the codec's bytes. The status is looked
    // at after the loop.
    std::istringstream lines(guarded_output(std::string(VX_PYTHON3) + " " + py.string(), &status));
    // Where this encoder differs from the codec on purpose.
    const std::map<int, uint16_t> exceptions = {{'#', 0x8140}, {'\\', 0x8140}, {'^', 0x8140},
                                                {'"', 0x8168}, {'\'', 0x8166}, {'-', 0x817C}};
    int checked = 0;
    for (std::string line; std::getline(lines, line);) {
        unsigned c = 0;
        char code[16] = {};
        ASSERT_EQ(std::sscanf(line.c_str(), "%x %15s", &c, code), 2) << line;
        const auto exception = exceptions.find(int(c));
        const uint16_t want = exception != exceptions.end() ? exception->second : uint16_t(std::stoul(code, nullptr, 16));
        if (exception == exceptions.end()) {
            EXPECT_STRNE(code, "none") << "the codec has no code for " << char(c);
        }
        // The full-width form in UTF-8, and the ASCII character itself.
        const uint32_t fw = c + 0xFEE0;
        // For "A" the full-width form is U+FF21, which this spells as EF BC A1. The plain letter
        // must give the same code, since tables may use either form.
        const std::string forms[] = {
            {char(0xE0 | fw >> 12), char(0x80 | (fw >> 6 & 0x3F)), char(0x80 | (fw & 0x3F))}, std::string(1, char(c))};
        for (const std::string &form : forms) {
            Bytes out;
            tx::sj_transcode(form, false, out);
            // With false as its second argument the encoder writes the high byte first.
            EXPECT_EQ(out, (Bytes{uint8_t(want >> 8), uint8_t(want)})) << "character " << char(c);
        }
        ++checked;
    }
    EXPECT_EQ(status, 0);
    // Upper case, lower case, digits and the three symbol ranges, 89 in all. Without this count
    // the loop would also pass on a script that printed nothing.
    EXPECT_EQ(checked, 26 + 26 + 10 + 15 + 7 + 5);
#endif
}

TEST_F(Xlate, EncodersDifferInControlsAndByteOrder) {
    struct Case {
        const char *text;
        Bytes transcoded, low_first, inplace, glyph;
    };
    // The four encoders agree on letters and blanks and differ on controls. The first two copy a
    // control as a single byte, and low-first order swaps only the two-byte codes. The in-place
    // form turns a line feed into FE FF, a form feed into 30 FC and a carriage return into 10 FC,
    // and a label shows all three as blanks.
    const Case cases[] = {
        {"A\nB", {0x82, 0x60, 0x0A, 0x82, 0x61}, {0x60, 0x82, 0x0A, 0x61, 0x82},
         {0x60, 0x82, 0xFE, 0xFF, 0x61, 0x82}, {0x60, 0x82, 0x40, 0x81, 0x61, 0x82}},
        {"\x0C\x0D", {0x0C, 0x0D}, {0x0C, 0x0D}, {0x30, 0xFC, 0x10, 0xFC}, {0x40, 0x81, 0x40, 0x81}},
        {" `{\t", {0x81, 0x40, 0x81, 0x40, 0x81, 0x40, 0x81, 0x40}, {0x40, 0x81, 0x40, 0x81, 0x40, 0x81, 0x40, 0x81},
         {0x40, 0x81, 0x40, 0x81, 0x40, 0x81, 0x40, 0x81}, {0x40, 0x81, 0x40, 0x81, 0x40, 0x81, 0x40, 0x81}},
        // A four-byte character: its lead and each continuation byte are one blank each.
        {"\xF0\x9F\x98\x80", Bytes{0x81, 0x40, 0x81, 0x40, 0x81, 0x40, 0x81, 0x40},
         Bytes{0x40, 0x81, 0x40, 0x81, 0x40, 0x81, 0x40, 0x81}, Bytes{0x40, 0x81, 0x40, 0x81, 0x40, 0x81, 0x40, 0x81},
         Bytes{0x40, 0x81, 0x40, 0x81, 0x40, 0x81, 0x40, 0x81}},
        // A two-byte lead at the end has nothing to pair with.
        {"z\xC3", {0x82, 0x9A, 0x81, 0x40}, {0x9A, 0x82, 0x40, 0x81}, {0x9A, 0x82, 0x40, 0x81}, {0x9A, 0x82, 0x40, 0x81}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Bytes t, l, i, g;
        tx::sj_transcode(c.text, false, t);
        tx::sj_transcode(c.text, true, l);
        tx::inplace_encode(c.text, i);
        tx::glyph_label_encode(c.text, g);
        EXPECT_EQ(t, c.transcoded);
        EXPECT_EQ(l, c.low_first);
        EXPECT_EQ(i, c.inplace);
        EXPECT_EQ(g, c.glyph);
    }
}

// ---- argument registers ----

struct ArgCase {
    // The copy column also decides which branch of the loop runs, so an empty one means that the
    // dispatch must leave the register and the hit counter alone.
    const char *name;
    Bytes guest;          // at TEXT_AT
    uint32_t offset;      // the register points this far in
    Bytes src;            // the entry's source bytes
    std::string text;     // its translation
    std::string term;     // its "term", empty for the default
    uint32_t sp;
    Bytes copy;           // expected at COPY_AT-like v, empty: register unchanged
};

// Builds the long expected copies, such as 256 full-width letters in a row.
Bytes repeat(const Bytes &unit, size_t times) {
    Bytes out;
    for (size_t i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
    return out;
}
// The first list is taken by value, so shared constants such as fw2 are not changed.
Bytes cat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(Xlate, ArgumentRecordsAreTranslatedIntoCopiesBelowTheStack) {
    const Bytes fw2 = {0x82, 0x60, 0x82, 0x61};
    const Bytes hi_nul = {0x82, 0x67, 0x82, 0x89, 0x00};
    // H is 0x8267 and i is 0x8289, high byte first, and the copy ends as its record did unless the
    // entry asks for "ffff". Control 0x05 blocks a NUL record but not one ended by FF FF, and a
    // translated line feed is kept as FE FF only where the copy ends in FF FF. The limit is 512
    // bytes of text without the terminator: 256 letters fit, 257 need 514. Literals are split
    // after a hex escape so that a following C is not read as another digit.
    const std::vector<ArgCase> cases = {
        {"two letters are not text", bytes_of(std::string("AB") + '\0'), 0, bytes_of("AB"), "Hi", "", SP, {}},
        {"three letters are", bytes_of(std::string("ABC") + '\0'), 0, bytes_of("ABC"), "Hi", "", SP, hi_nul},
        {"two full-width characters are", cat(fw2, {0x00}), 0, fw2, "Hi", "", SP, hi_nul},
        {"no terminator within 512 bytes", cat(fw2, Bytes(600, 0x01)), 0, fw2, "Hi", "", SP, {}},
        {"FF FF ends a record", bytes_of("ABC\xFF\xFF"), 0, bytes_of("ABC"), "Hi", "", SP,
         {0x82, 0x67, 0x82, 0x89, 0xFF, 0xFF}},
        {"one FF is part of it", bytes_of(std::string("AB\xFF" "C") + '\0'), 0, bytes_of("AB\xFF" "C"), "Hi", "", SP,
         hi_nul},
        {"a pointer into a string", bytes_of(std::string("XYABC") + '\0'), 2, bytes_of("ABC"), "Hi", "", SP, hi_nul},
        {"0x05 blocks", bytes_of(std::string("AB\x05" "C") + '\0'), 0, bytes_of("AB\x05" "C"), "Hi", "", SP, {}},
        {"0x0A passes", bytes_of(std::string("AB\nC") + '\0'), 0, bytes_of("AB\nC"), "Hi", "", SP, hi_nul},
        {"0x10 passes", bytes_of(std::string("AB\x10" "C") + '\0'), 0, bytes_of("AB\x10" "C"), "Hi", "", SP, hi_nul},
        {"0x05 in an FF FF record passes", bytes_of("AB\x05" "C\xFF\xFF"), 0, bytes_of("AB\x05" "C"), "Hi", "", SP,
         {0x82, 0x67, 0x82, 0x89, 0xFF, 0xFF}},
        {"a line feed in an ffff record", bytes_of("ABC\xFF\xFF"), 0, bytes_of("ABC"), "A\\nB", "", SP,
         {0x82, 0x60, 0xFE, 0xFF, 0x82, 0x61, 0xFF, 0xFF}},
        {"a line feed in a nul record is dropped", bytes_of(std::string("ABC") + '\0'), 0, bytes_of("ABC"), "A\\nB",
         "", SP, {0x82, 0x60, 0x82, 0x61, 0x00}},
        {"term ffff on a nul record", bytes_of(std::string("ABC") + '\0'), 0, bytes_of("ABC"), "Hi", "ffff", SP,
         {0x82, 0x67, 0x82, 0x89, 0xFF, 0xFF}},
        {"form feed and carriage return", bytes_of(std::string("ABC") + '\0'), 0, bytes_of("ABC"), "\\f\\r", "", SP,
         {0x30, 0xFC, 0x10, 0xFC, 0x00}},
        {"sp too low", bytes_of(std::string("ABC") + '\0'), 0, bytes_of("ABC"), "Hi", "", 0x80000FFFu, {}},
        {"512 bytes fit", bytes_of(std::string("ABC") + '\0'), 0, bytes_of("ABC"), std::string(256, 'A'), "", SP,
         cat(repeat({0x82, 0x60}, 256), {0x00})},
        {"514 bytes do not", bytes_of(std::string("ABC") + '\0'), 0, bytes_of("ABC"), std::string(257, 'A'), "", SP,
         {}},
        {"a four-byte character", bytes_of(std::string("ABC") + '\0'), 0, bytes_of("ABC"), "\xF0\x9F\x98\x80", "", SP,
         cat(repeat({0x81, 0x40}, 4), {0x00})},
    };
    for (const ArgCase &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir());
        write("t.toml", entry(c.src, c.text, c.term.empty() ? "" : "term = \"" + c.term + "\"\n"));
        init("en");
        // Clears the text area and the stack area, which includes the place of the copy, so that
        // neither a longer record nor a copy from the previous case can make this one pass.
        std::memset(ram() + 0x100000, 0, 0x1000);
        std::memset(ram() + 0x1FE000, 0, 0x2000);
        poke(TEXT_AT, c.guest);
        // The counter runs on through the whole process, so only the difference counts.
        const uint64_t hits = tx::g_hits;
        const CPUState after = dispatch({TEXT_AT + c.offset, 0, 0, 0}, c.sp);
        if (c.copy.empty()) {
            EXPECT_EQ(after.gpr[4], TEXT_AT + c.offset);
            EXPECT_EQ(tx::g_hits, hits);
        } else {
            // The copy's place follows from the stack pointer of the call: 0x900 lower, rounded
            // down to a multiple of 8.
            EXPECT_EQ(after.gpr[4], ((c.sp - 0x900u) & ~7u));
            EXPECT_EQ(peek(after.gpr[4], c.copy.size()), c.copy);
            EXPECT_EQ(tx::g_hits, hits + 1);
        }
        EXPECT_EQ(peek(TEXT_AT, c.guest.size()), c.guest) << "the record itself is never changed";
    }
}

TEST_F(Xlate, TheCopyLandsEightByteAlignedBelowSp) {
    write("t.toml", entry(bytes_of("ABC"), "Hi"));
    init("en");
    poke(TEXT_AT, bytes_of("ABC"));
    EXPECT_EQ(dispatch({TEXT_AT}, SP).gpr[4], COPY_AT);
    // 0x801FFF0B less 0x900 is 0x801FF60B, and rounding it down gives 0x801FF608.
    EXPECT_EQ(dispatch({TEXT_AT}, 0x801FFF0Bu).gpr[4], 0x801FF608u);
}

TEST_F(Xlate, TwoTranslatedArgumentsGetPlacesOfTheirOwn) {
    write("t.toml", entry(bytes_of("ABC"), "Hi") + entry(bytes_of("DEF"), "Yo"));
    init("en");
    poke(TEXT_AT, bytes_of(std::string("ABC") + '\0' + "DEF"));
    // The first argument points at zeroed RAM, so it is no text and must keep its value; the two
    // strings lie one behind the other, the second after the NUL of the first.
    const CPUState after = dispatch({0x80012000u, TEXT_AT, TEXT_AT + 4, 0});
    EXPECT_EQ(after.gpr[4], 0x80012000u);
    EXPECT_EQ(after.gpr[5], COPY_AT);
    // The second copy lies 520 bytes lower. That leaves room for 512 bytes of text and a
    // terminator of up to two, and keeps the address a multiple of 8.
    EXPECT_EQ(after.gpr[6], COPY_AT - 520);
    EXPECT_EQ(peek(after.gpr[5], 5), (Bytes{0x82, 0x67, 0x82, 0x89, 0x00}));
    EXPECT_EQ(peek(after.gpr[6], 5), (Bytes{0x82, 0x78, 0x82, 0x8F, 0x00}));
}

TEST_F(Xlate, APointerIntoARecentCopyIsLeftAlone) {
    // The second entry's source is exactly what the first one writes. Without the exception the
    // copy would be looked up as guest text and translated again.
    write("t.toml", entry(bytes_of("ABC"), "Hi") + entry({0x82, 0x67, 0x82, 0x89}, "Again"));
    init("en");
    poke(TEXT_AT, bytes_of("ABC"));
    // The stack pointer of the next call is 0x400 lower, so a new copy would land at 0x801FF200
    // and could not be mistaken for the old address.
    ASSERT_EQ(dispatch({TEXT_AT}).gpr[4], COPY_AT);
    // A copy at another stack depth, pointing into the first one.
    EXPECT_EQ(dispatch({COPY_AT}, SP - 0x400).gpr[4], COPY_AT);
}

TEST_F(Xlate, CaptureRecordsUntranslatedTextAndChangesNoRegister) {
    ::setenv("PSX_XLATE_CAPTURE", "1", 1);
    const Bytes kana = {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4};  // three hiragana
    poke(TEXT_AT, kana);
    // The second argument will point past the full-width A, into the middle of a longer text. The
    // bytes from there on hash the same as the first text, so only the look at what comes before
    // can tell the two apart.
    poke(TEXT_AT + 0x20, cat({0x82, 0x60}, kana));  // the same, one character in
    init("en");  // no folder: nothing armed
    ASSERT_FALSE(tx::g_apply_armed);
    ASSERT_TRUE(tx::g_capture_on);
    const uint64_t hash = tx::source_hash(kana.data(), kana.size());
    const CPUState after = dispatch({TEXT_AT, TEXT_AT + 0x22, 0, 0});
    EXPECT_EQ(after.gpr[4], TEXT_AT);
    EXPECT_EQ(after.gpr[5], TEXT_AT + 0x22);
    ASSERT_EQ(tx::g_inv.count(hash), 1u);
    const tx::CapturedText &seen = tx::g_inv.at(hash);
    EXPECT_EQ(seen.count, 1u) << "the pointer into the middle is not counted";
    EXPECT_EQ(seen.addr, TEXT_AT);
    // The function is the address handed to the dispatch and ra is register 31, both as the
    // fixture sets them.
    EXPECT_EQ(seen.function, 0x80012000u);
    EXPECT_EQ(seen.ra, 0x80012344u);
    EXPECT_EQ(seen.len, 6u);
    EXPECT_FALSE(seen.translated);

    write("t.toml", entry(kana, "Hi"));
    init("en");
    // The captured text outlives the load, and its flag follows the table that is now in use.
    EXPECT_TRUE(tx::g_inv.at(hash).translated) << "a load sets the flag afresh";
    ::setenv("PSX_XLATE_CAPTURE", "0", 1);
    // The capture switch is read again at each load, unlike the two switches below.
    init("en");
    EXPECT_FALSE(tx::g_capture_on);
}

// The two switches are read once per process: each case runs in a fresh one.
void translate_in_fresh_process(const char *env, const std::string &guest, const Bytes &want) {
    ::setenv(env, "1", 1);
    const fs::path base = vx_test_process_dir("vx_xlate_env_");
    fs::create_directories(base / "translations");
    std::ofstream(base / "translations" / "t.toml") << entry(bytes_of(guest), "Hi");
    ::setenv("PSX_XLATE_CAPTURE", "0", 1);
    ::unsetenv("PSX_LANG");
    // Empties the buffered error output before the load prints to it.
    std::fflush(stderr);
    text_xlate_init(base.c_str(), "en");
    std::memset(ram(), 0, PSX_RAM_2MB);
    poke(TEXT_AT, bytes_of(guest));
    CPUState ctx{};
    ctx.gpr[4] = TEXT_AT;
    ctx.gpr[29] = SP;
    text_xlate_on_dispatch(&ctx, 0x80012000u);
    // The exit code is the only answer the parent gets: 0 when the register points at the copy and
    // the copy holds the wanted bytes, 1 otherwise.
    std::exit(ctx.gpr[4] == COPY_AT && peek(COPY_AT, want.size()) == want ? 0 : 1);
}

TEST(XlateSwitches, LowFirstAndAllowNulTakeEffect) {
    // This style starts the test program again for each case. A plain fork would inherit switches
    // that an earlier test had already caused to be read.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The same "Hi" as in the argument tests, with the two bytes of each letter swapped; the NUL
    // stays a single byte.
    EXPECT_EXIT(translate_in_fresh_process("PSX_XLATE_LE", "ABC", {0x67, 0x82, 0x89, 0x82, 0x00}),
                testing::ExitedWithCode(0), "");
    // The same text with 0x05 is left alone in the argument tests; with the switch on it is
    // translated.
    EXPECT_EXIT(translate_in_fresh_process("PSX_XLATE_ALLOW_NUL", "AB\x05" "C", {0x82, 0x67, 0x82, 0x89, 0x00}),
                testing::ExitedWithCode(0), "");
}

// ---- fixed-address records ----

TEST_F(Xlate, InPlaceMessagesKeepInsideTheirRecord) {
    struct Case {
        const char *name;
        Bytes ram;  // at TEXT_AT; the source is its first `src_len` bytes
        size_t src_len;
        std::string text, term;
        Bytes want;  // TEXT_AT after the pass
    };
    const Bytes six = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16};
    // The byte 0x77 behind each record must survive, as it shows that nothing was written too far.
    // "ABCD" needs 8 bytes and is cut to three letters. A terminator already in RAM is used again
    // when it is of the right kind; otherwise the new one must fit within the six bytes and pushes
    // out a letter, so "ABC" becomes two letters and FF FF. In the last case one NUL follows the
    // two letters and the byte 0x16 remains.
    const std::vector<Case> cases = {
        {"four letters in six bytes", cat(six, {0x00, 0x77}), 6, "ABCD", "",
         {0x60, 0x82, 0x61, 0x82, 0x62, 0x82, 0x00, 0x77}},
        {"one letter padded with blanks", cat(six, {0x00, 0x77}), 6, "A", "nul",
         {0x60, 0x82, 0x40, 0x81, 0x40, 0x81, 0x00, 0x77}},
        {"one letter without terminator", cat(six, {0x00, 0x77}), 6, "A", "none",
         {0x60, 0x82, 0x13, 0x14, 0x15, 0x16, 0x00, 0x77}},
        {"a one-byte source", {0x11, 0x00, 0x77}, 1, "A", "", {0x11, 0x00, 0x77}},
        {"ffff over a NUL-terminated record drops a character", cat(six, {0x00, 0x77}), 6, "ABC", "ffff",
         {0x60, 0x82, 0x61, 0x82, 0xFF, 0xFF, 0x00, 0x77}},
        {"ffff over an FF FF record", cat(six, {0xFF, 0xFF, 0x77}), 6, "ABC", "ffff",
         {0x60, 0x82, 0x61, 0x82, 0x62, 0x82, 0xFF, 0xFF, 0x77}},
        {"nul over a field without terminator", cat(six, {0x77}), 6, "ABC", "",
         {0x60, 0x82, 0x61, 0x82, 0x00, 0x16, 0x77}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir());
        // The source is the record without what follows it, so the terminator found in RAM can
        // differ from the one the entry asks for.
        const Bytes src(c.ram.begin(), c.ram.begin() + c.src_len);
        write("t.toml", entry(src, c.text, "ram_addr = 0x80100000\n" + (c.term.empty() ? "" : "term = \"" + c.term + "\"\n")));
        init("en");
        std::memset(ram() + 0x100000, 0, 0x100);
        poke(TEXT_AT, c.ram);
        align_to_pass();
        dispatch({});
        EXPECT_EQ(peek(TEXT_AT, c.want.size()), c.want);
        // Even the one-byte source, which has no room for a letter, counts as done and is not
        // tried again.
        EXPECT_TRUE(tx::g_msg_inplace.at(0).patched);
        EXPECT_EQ(tx::g_msg_inplace_pending, 0);
    }
}

TEST_F(Xlate, GlyphLabelsAndSeparatorsWaitForTheirBytes) {
    write("t.toml",
          "[[glyph_label]]\naddr = 0x80100000\nsrc_hex = \"4142\"\nen = \"AB\"\nwidth = 7\n"
          "[[glyph_label]]\naddr = 0x80100010\nsrc_hex = \"41\"\nen = \"A\"\nwidth = 1\n"
          "[[msg_sep]]\naddr = 0x80100020\n[[msg_sep]]\naddr = 0x80100030\n");
    init("en");
    // Seven bytes hold three characters: A, B and one blank. The odd seventh byte stays 0 and the
    // 0x77 behind the label stays too.
    poke(TEXT_AT, {0x41, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x77});
    poke(TEXT_AT + 0x10, {0x41, 0x77});
    poke(TEXT_AT + 0x20, {0x40, 0x81});
    // One byte off the 40 81 a separator waits for, so this record must be left for a later pass.
    poke(TEXT_AT + 0x30, {0x40, 0x82});
    align_to_pass();
    dispatch({});
    EXPECT_EQ(peek(TEXT_AT, 8), (Bytes{0x60, 0x82, 0x61, 0x82, 0x40, 0x81, 0x00, 0x77}));
    EXPECT_EQ(peek(TEXT_AT + 0x10, 2), (Bytes{0x41, 0x77})) << "a label of width 1 has no room";
    EXPECT_EQ(peek(TEXT_AT + 0x20, 2), (Bytes{0xFF, 0xFF}));
    EXPECT_EQ(peek(TEXT_AT + 0x30, 2), (Bytes{0x40, 0x82}));
    EXPECT_EQ(tx::g_glyph_pending, 1);
    EXPECT_EQ(tx::g_msg_sep_pending, 1);

    poke(TEXT_AT + 0x30, {0x40, 0x81});
    // The pass was the dispatch just made, so 511 more lead up to the next one without reaching
    // it.
    for (int i = 0; i < 511; ++i) dispatch({});
    EXPECT_EQ(peek(TEXT_AT + 0x30, 2), (Bytes{0x40, 0x81})) << "not tested again before the next pass";
    dispatch({});
    EXPECT_EQ(peek(TEXT_AT + 0x30, 2), (Bytes{0xFF, 0xFF}));
    EXPECT_EQ(tx::g_msg_sep_pending, 0);
    EXPECT_EQ(tx::g_glyph_pending, 1) << "the narrow label stays pending for good";
}

TEST_F(Xlate, ThePassRunsEvery512CallsWhateverLoadsHappen) {
    write("t.toml", "[[msg_sep]]\naddr = 0x80100000\n");
    init("en");
    align_to_pass();
    dispatch({});  // a pass, with nothing to write yet
    poke(TEXT_AT, {0x40, 0x81});
    // 300 and 211 make 511 dispatches since the pass, so the one after them is number 512. Had the
    // reload started the count again, the separator would not be written at that point.
    for (int i = 0; i < 300; ++i) dispatch({});
    init("en");  // a reload between passes
    for (int i = 0; i < 211; ++i) dispatch({});
    EXPECT_EQ(peek(TEXT_AT, 2), (Bytes{0x40, 0x81}));
    dispatch({});
    EXPECT_EQ(peek(TEXT_AT, 2), (Bytes{0xFF, 0xFF}));
}

TEST_F(Xlate, WritesInsideTheCodeImageAreBlessed) {
    // The code image covers the page; the translation writes there, a plain
    // host write of the same bytes does not tell the guard.
    static uint8_t image[0x1000];
    const uint32_t page = 0x20000u;
    for (const bool blessed : {true, false}) {
        SCOPED_TRACE(blessed ? "translation" : "plain write");
        std::memset(ram() + page, 0, sizeof image);
        // The separator goes in before the image is copied from RAM, so at this point both agree
        // and only the write that follows can make the page differ.
        ram()[page + 0x100] = 0x40;
        ram()[page + 0x101] = 0x81;
        std::memcpy(image, ram() + page, sizeof image);
        dirty_ram_register_text_image(page, image, sizeof image);
        if (blessed) {
            write("t.toml", "[[msg_sep]]\naddr = 0x80020100\n");
            init("en");
            align_to_pass();
            dispatch({});
        } else {
            poke(0x80020100u, {0xFF, 0xFF});
        }
        // Both ways must leave the same bytes, so a different verdict can only come from who wrote
        // them.
        ASSERT_EQ(peek(0x80020100u, 2), (Bytes{0xFF, 0xFF}));
        dirty_ram_text_guard_resync_after_restore();  // pages differing from the image count as changed
        // The answer for this address is not used; what counts is the number of changed pages read
        // next, 0 after the translation and 1 after the plain write.
        dirty_ram_text_native_ok(page + 0x100);
        EXPECT_EQ(dirty_ram_text_diverged_pages(), blessed ? 0u : 1u);
    }
    dirty_ram_reset_for_boot();
}

}  // namespace xlate_test
