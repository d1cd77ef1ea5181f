/*
 * Loads the translation tables from the TOML files of the "translations" folder into shared
 * globals, and encodes translated text into the two-byte character codes written for the game.
 * Start-up and a change of language both end in load_tables_locked, which empties the tables,
 * reads every file again and then decides whether translations are applied at all. Elements that
 * lack a needed field or fail a check are dropped one by one without stopping the load. The
 * captured texts in g_inv outlive a reload; only their translated flags are worked out again.
 */
#include "text_xlate.h"
#include "psx_hex.h"

#include <cstdlib>
#include <new>
#include <system_error>

#include <fmt/format.h>

#include "config_paths.h"
#include "config_toml.h"
#include "plat_dir.h"
#include "text_xlate_tables.h"

namespace text_xlate {

// Held by the callers of load_tables_locked while the tables and the capture list are rebuilt, and
// by the debug query while it reads them.
std::mutex g_mtx;
std::filesystem::path g_dir;
std::string g_lang = "en";
std::atomic<bool> g_capture_on{false};
// True only after a load that found something to apply in a language that is not switched off.
std::atomic<bool> g_apply_armed{false};

// Keyed by source_hash of the untranslated bytes, the same key as g_inv, so the two can be matched
// by hash alone.
std::unordered_map<uint64_t, TextEntry> g_table;
std::vector<MsgInplace> g_msg_inplace;
std::vector<GlyphLabel> g_glyph_labels;
std::vector<VramPatch> g_vram_patches;
std::vector<MsgSep> g_msg_seps;
// The pending counts are set to the full list sizes by a load, because each new record starts out
// unpatched.
int32_t g_glyph_pending = 0;
int32_t g_msg_inplace_pending = 0;
int32_t g_msg_sep_pending = 0;
int32_t g_vram_patch_n = 0;

std::unordered_map<uint64_t, CapturedText> g_inv;
std::atomic<uint64_t> g_calls{0};
std::atomic<uint64_t> g_hits{0};
std::array<uint32_t, 32> g_scratch_ring{};
std::atomic<uint32_t> g_scratch_pos{0};

uint64_t source_hash(const uint8_t *bytes, size_t size) {
    // Not the standard FNV-1a offset basis: the tables' hashes were made with
    // this start value, so it must stay.
    uint64_t h = 0x14650FB0739D0383ull;
    for (size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 0x100000001B3ull;
    return h;
}

// One character that is not a hex digit empties the whole result, which callers treat like a
// missing value. A last digit without a partner is dropped, so "1A2" gives the single byte 0x1A.
std::vector<uint8_t> hex_to_bytes(std::string_view hex) {
    std::vector<uint8_t> out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); ++i)
        if (psx_hex_digit(hex[i]) < 0) return {};
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(uint8_t(psx_hex_digit(hex[i]) << 4 | psx_hex_digit(hex[i + 1])));
    return out;
}

// The low byte comes first: "4081" gives 0x8140. An odd number of bytes gives an empty result.
std::vector<uint16_t> hex_to_halfwords(std::string_view hex) {
    const std::vector<uint8_t> bytes = hex_to_bytes(hex);
    if (bytes.empty() || bytes.size() % 2) return {};
    std::vector<uint16_t> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = uint16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return out;
}

// ---- encoders ----

namespace {

// The Shift-JIS full-width space, used for whatever has no code here.
constexpr uint16_t SJ_BLANK = 0x8140;

// Full-width symbols for the ASCII characters 0x21..0x5F that are not letters
// or digits; 0 marks a letter or digit. # \ ^ have no form here and stay blank.
constexpr uint16_t kSymbols[0x5F - 0x21 + 1] = {
    0x8149, 0x8168, 0x8140, 0x8190, 0x8193, 0x8195, 0x8166, 0x8169, 0x816A, 0x8196, 0x817B, 0x8143,  // ! .. ,
    0x817C, 0x8144, 0x815E,                                                                          // - . /
    0,      0,      0,      0,      0,      0,      0,      0,      0,      0,                       // 0 .. 9
    0x8146, 0x8147, 0x8183, 0x8181, 0x8184, 0x8148, 0x8197,                                          // : .. @
    0,      0,      0,      0,      0,      0,      0,      0,      0,      0,      0,      0,      0,
    0,      0,      0,      0,      0,      0,      0,      0,      0,      0,      0,      0,      0,  // A .. Z
    0x816D, 0x8140, 0x816E, 0x8140, 0x8151,                                                          // [ .. _
};

// Full-width forms are first folded onto ASCII, so U+FF21 and 'A' both give 0x8260. Letters and
// digits return before the symbol table is reached, so its zero slots are never handed out.
// Everything else, such as an accented letter, turns into a blank.
uint16_t sj_code(uint32_t c) {
    if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFEE0;
    if (c >= 'A' && c <= 'Z') return uint16_t(0x8260 + (c - 'A'));
    if (c >= 'a' && c <= 'z') return uint16_t(0x8281 + (c - 'a'));
    if (c >= '0' && c <= '9') return uint16_t(0x824F + (c - '0'));
    if (c >= 0x21 && c <= 0x5F) return kSymbols[c - 0x21];
    return SJ_BLANK;
}

void put_low_first(std::vector<uint8_t> &out, uint16_t code) {
    out.push_back(uint8_t(code));
    out.push_back(uint8_t(code >> 8));
}

}  // namespace

// Needs pos < text.size(); at the end of the text the count in left would wrap round. Each call
// moves pos on by at least one byte, which is what ends the callers' loops.
SjChar sj_next_char(std::string_view text, size_t &pos) {
    const auto byte = [&](size_t i) { return uint32_t(uint8_t(text[i])); };
    const uint32_t b0 = byte(pos);
    const size_t left = text.size() - pos - 1;
    uint32_t c;
    if (b0 < 0x80) {
        c = b0;
        pos += 1;
    } else if ((b0 & 0xE0) == 0xC0 && left >= 1) {
        c = (b0 & 0x1F) << 6 | (byte(pos + 1) & 0x3F);
        pos += 2;
    } else if ((b0 & 0xF0) == 0xE0 && left >= 2) {
        c = (b0 & 0x0F) << 12 | (byte(pos + 1) & 0x3F) << 6 | (byte(pos + 2) & 0x3F);
        pos += 3;
    } else {
        // Takes in stray continuation bytes, sequences cut off by the end of the text and
        // four-byte leads. Only one byte is consumed, so a four-byte character comes out as four
        // blanks.
        pos += 1;
        return {SJ_BLANK, false};
    }
    // Line feed, form feed and carriage return are passed on raw, and each encoder writes them in
    // its own way.
    if (c == 0x0A || c == 0x0C || c == 0x0D) return {uint16_t(c), true};
    return {sj_code(c), false};
}

// Control characters take one byte and all others two, so the output length can be odd: "A" and a
// line feed give 60 82 0A low byte first, or 82 60 0A high byte first.
void sj_transcode(std::string_view text, bool low_first, std::vector<uint8_t> &out) {
    for (size_t pos = 0; pos < text.size();) {
        const SjChar ch = sj_next_char(text, pos);
        if (ch.control) {
            out.push_back(uint8_t(ch.code));
        } else if (low_first) {
            put_low_first(out, ch.code);
        } else {
            out.push_back(uint8_t(ch.code >> 8));
            out.push_back(uint8_t(ch.code));
        }
    }
}

// Here control characters also take two bytes, which keeps the output in whole halfwords: a line
// feed becomes FE FF, a form feed 30 FC and a carriage return 10 FC.
void inplace_encode(std::string_view text, std::vector<uint8_t> &out) {
    for (size_t pos = 0; pos < text.size();) {
        const SjChar ch = sj_next_char(text, pos);
        if (!ch.control) {
            put_low_first(out, ch.code);
            continue;
        }
        const uint8_t second = ch.code == 0x0A ? 0xFF : 0xFC;
        out.push_back(ch.code == 0x0A ? 0xFE : ch.code == 0x0C ? 0x30 : 0x10);
        out.push_back(second);
    }
}

// Control characters become blanks, so each decoded character takes exactly one halfword.
void glyph_label_encode(std::string_view text, std::vector<uint8_t> &out) {
    for (size_t pos = 0; pos < text.size();) {
        const SjChar ch = sj_next_char(text, pos);
        put_low_first(out, ch.control ? SJ_BLANK : ch.code);
    }
}

// ---- tables ----

namespace {

// The value must already be known to be a table; load_file and each_element check that before
// anything gets here. The pointer leads into the parsed document and is good only as long as that
// lives.
const toml::value *member(const toml::value &table, const std::string &key) {
    const auto &t = table.as_table();
    const auto found = t.find(key);
    return found == t.end() ? nullptr : &found->second;
}

// A value of the wrong type counts as missing, and out is then left alone. Callers rely on this to
// keep the defaults they set beforehand.
bool read_string(const toml::value &table, const std::string &key, std::string &out) {
    const toml::value *v = member(table, key);
    if (!v || !v->is_string()) return false;
    out = v->as_string().str;
    return true;
}

bool read_integer(const toml::value &table, const std::string &key, int64_t &out) {
    const toml::value *v = member(table, key);
    if (!v || !v->is_integer()) return false;
    out = v->as_integer();
    return true;
}

// The translated text: the language's key when the element has it, else "en".
bool read_text(const toml::value &table, std::string &out) {
    // A language key that holds an empty string still counts as found, so the callers drop such an
    // element instead of falling back to English.
    return read_string(table, g_lang, out) || read_string(table, "en", out);
}

// Any other word, including a misspelt one, means nul.
Term term_from(const std::string &text) {
    if (text == "ffff" || text == "FFFF") return Term::ffff;
    if (text == "none") return Term::none;
    return Term::nul;
}

// The tables of one top-level array; anything else there contributes nothing.
template <typename Fn>
void each_element(const toml::value &doc, const char *key, Fn &&fn) {
    const toml::value *list = member(doc, key);
    if (!list || !list->is_array()) return;
    for (const toml::value &element : list->as_array())
        if (element.is_table()) fn(element);
}

struct LoadCounts {
    size_t entries = 0, glyph_labels = 0, vram_patches = 0, files = 0;
};

// An entry with a ram_addr is stored twice: by hash in g_table and by address in g_msg_inplace.
void load_entry(const toml::value &e, LoadCounts &counts) {
    std::string hex, text, term = "nul";
    if (!read_string(e, "src_hex", hex)) return;
    std::vector<uint8_t> src = hex_to_bytes(hex);
    if (src.empty() || !read_text(e, text) || text.empty()) return;
    read_string(e, "term", term);
    TextEntry entry{text, term_from(term)};
    int64_t ram_addr = 0;
    // Tested after the cut to 32 bits, since that is the address that gets stored; zero means no
    // fixed address.
    if (read_integer(e, "ram_addr", ram_addr) && uint32_t(ram_addr) != 0)
        g_msg_inplace.push_back({uint32_t(ram_addr), src, text, entry.term, false});
    // A later entry with the same source bytes replaces the earlier one here, while g_msg_inplace
    // keeps both and the counter counts both.
    g_table[source_hash(src.data(), src.size())] = std::move(entry);
    ++counts.entries;
}

void load_glyph_label(const toml::value &e, LoadCounts &counts) {
    std::string hex, text;
    int64_t addr = 0;
    if (!read_integer(e, "addr", addr) || !read_string(e, "src_hex", hex)) return;
    std::vector<uint8_t> src = hex_to_bytes(hex);
    if (src.empty() || !read_text(e, text) || text.empty()) return;
    // Without a width the label is as wide as its source. A given width may be larger but not
    // smaller: for 8 source bytes, 12 is kept and 6 drops the label.
    int64_t width = int64_t(src.size());
    read_integer(e, "width", width);
    const uint32_t label_addr = uint32_t(addr), label_width = uint32_t(width);
    if (label_addr == 0 || label_width == 0 || label_width < src.size()) return;
    g_glyph_labels.push_back({label_addr, label_width, std::move(src), std::move(text), false});
    ++counts.glyph_labels;
}

void load_vram_patch(const toml::value &e, LoadCounts &counts) {
    std::string hex, replacement;
    if (!read_string(e, "src_hex", hex)) return;
    // These defaults fail the range check below, so a patch that lacks any of the four numbers is
    // dropped.
    int64_t x = -1, y = -1, w = 0, h = 0;
    read_integer(e, "x", x);
    read_integer(e, "y", y);
    read_integer(e, "w", w);
    read_integer(e, "h", h);
    VramPatch patch{int32_t(x), int32_t(y), int32_t(w), int32_t(h), {}, {}, 0};
    // 64-bit sums: a width near the 32-bit limit must not wrap back into range.
    if (patch.x < 0 || patch.y < 0 || patch.w < 1 || patch.h < 1 || int64_t(patch.x) + patch.w > 1024 ||
        int64_t(patch.y) + patch.h > 512)
        return;
    patch.expected = hex_to_halfwords(hex);
    // The English pixels are used only when the language has no key of its own. A language value
    // with bad hex gives no pixels, and the size check then drops the patch.
    if (read_string(e, g_lang + "_hex", replacement) || read_string(e, "en_hex", replacement))
        patch.replacement = hex_to_halfwords(replacement);
    const size_t pixels = size_t(patch.w) * size_t(patch.h);
    // Both pictures need one halfword, four hex digits, for each pixel: a 16x2 patch takes 128
    // digits in each.
    if (patch.expected.size() != pixels || patch.replacement.size() != pixels) return;
    g_vram_patches.push_back(std::move(patch));
    ++counts.vram_patches;
}

void load_msg_sep(const toml::value &e) {
    int64_t addr = 0;
    if (read_integer(e, "addr", addr) && uint32_t(addr) != 0) g_msg_seps.push_back({uint32_t(addr), false});
}

void load_file(const std::filesystem::path &path, bool disabled, LoadCounts &counts) {
    toml::value doc;
    const std::string name = VexilCastV4::path_to_utf8(path);
    try {
        doc = VexilCastV4::parse_toml_file(path, VexilCastV4::TOML_TEXT_TABLE_MAX_BYTES);
    } catch (const std::bad_alloc &) {
        fmt::print(stderr, "vexilcast: {}: not read: out of memory; this translation table is not used\n", name);
        return;
    } catch (const std::exception &failure) {
        fmt::print(stderr, "vexilcast: {}; this translation table is not used\n",
                   VexilCastV4::toml_failure_line(name, failure));
        return;
    }
    if (!doc.is_table()) return;
    ++counts.files;
    each_element(doc, "entry", [&](const toml::value &e) { load_entry(e, counts); });
    // With translation switched off the entries are still read, so that the capture list can show
    // which texts have one. The other kinds serve only to change what the game shows.
    if (disabled) return;
    each_element(doc, "glyph_label", [&](const toml::value &e) { load_glyph_label(e, counts); });
    each_element(doc, "vram_patch", [&](const toml::value &e) { load_vram_patch(e, counts); });
    each_element(doc, "msg_sep", [&](const toml::value &e) { load_msg_sep(e); });
}

// In name order, so that of two tables giving one entry the same one wins every run.
std::vector<std::filesystem::path> table_files() {
    std::vector<PlatDirEntry> entries;
    std::error_code ec;
    // Only a lack of memory is reported here; after any other failure the load goes on with
    // whatever was listed.
    if (!plat_dir_list(g_dir, entries, ec) && plat_dir_no_memory(ec))
        fmt::print(stderr, "[xlate] {}: tables not read: out of memory\n", g_dir.string());
    std::vector<std::filesystem::path> files;
    for (const PlatDirEntry &entry : entries) {
        std::filesystem::path file = g_dir / entry.name;
        if (file.extension() == ".toml" && entry.is_file()) files.push_back(std::move(file));
    }
    return files;
}

}  // namespace

// The caller must hold g_mtx. Emptying everything first means that a missing folder leaves no
// tables from the previous load behind.
void load_tables_locked() {
    g_table.clear();
    g_glyph_labels.clear();
    g_vram_patches.clear();
    g_msg_inplace.clear();
    g_msg_seps.clear();
    g_glyph_pending = g_msg_inplace_pending = g_msg_sep_pending = g_vram_patch_n = 0;
    for (auto &[hash, record] : g_inv) record.translated = false;

    std::error_code ec;
    // The error_code form does not throw for a file system error but returns false, so an
    // unreadable folder is handled like a missing one.
    if (g_dir.empty() || !std::filesystem::exists(g_dir, ec)) {
        g_apply_armed = false;
        return;
    }
    const bool disabled = g_lang.empty() || g_lang == "jp" || g_lang == "off";
    LoadCounts counts;
    for (const std::filesystem::path &file : table_files()) load_file(file, disabled, counts);

    g_glyph_pending = int32_t(g_glyph_labels.size());
    g_vram_patch_n = int32_t(g_vram_patches.size());
    g_msg_inplace_pending = int32_t(g_msg_inplace.size());
    g_msg_sep_pending = int32_t(g_msg_seps.size());
    // Set after the lists are filled, because it depends on whether any of them holds something.
    g_apply_armed = !disabled && (!g_table.empty() || !g_glyph_labels.empty() || !g_vram_patches.empty() ||
                                  !g_msg_inplace.empty() || !g_msg_seps.empty());
    for (auto &[hash, record] : g_inv) record.translated = g_table.count(hash) != 0;
    fmt::print(stderr,
               "[xlate] loaded {} entries + {} glyph-labels + {} vram-patches + {} msg-inplace from {} file(s) in {} "
               "(lang={} apply={})\n",
               counts.entries, counts.glyph_labels, counts.vram_patches, g_msg_inplace.size(), counts.files,
               g_dir.string(), g_lang, g_apply_armed ? "on" : "off");
}

}  // namespace text_xlate

using namespace text_xlate;

namespace {

const char *env_text(const char *name) {
    // A variable that is set but empty counts as not set.
    const char *value = std::getenv(name);
    return value && *value ? value : nullptr;
}

}  // namespace

extern "C" void text_xlate_init(const char *base_dir, const char *language) {
    if (const char *lang = env_text("PSX_LANG")) g_lang = lang;
    else if (language && *language) g_lang = language;
    // Without a base folder g_dir stays empty, and the load then leaves translation off.
    if (base_dir && *base_dir) g_dir = std::filesystem::path(base_dir) / "translations";
    // Only the first character counts; a value starting with anything but 0 or 1 leaves capture as
    // it was.
    if (const char *capture = std::getenv("PSX_XLATE_CAPTURE")) {
        if (capture[0] == '0') g_capture_on = false;
        if (capture[0] == '1') g_capture_on = true;
    }
    std::lock_guard<std::mutex> lock(g_mtx);
    load_tables_locked();
}

extern "C" void text_xlate_set_language(const char *language) {
    const char *lang = env_text("PSX_LANG");
    // With neither PSX_LANG nor an argument the request is the empty language, which switches
    // translation off.
    const std::string requested = lang ? lang : language ? language : "";
    std::lock_guard<std::mutex> lock(g_mtx);
    // An unchanged language skips the reload, which would read all files again and mark every
    // record as unpatched.
    if (requested == g_lang) return;
    g_lang = requested;
    load_tables_locked();
}
