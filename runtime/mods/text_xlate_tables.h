// The translation state shared by the text translation's sources: settings,
// loaded tables, the capture inventory and the counters, all under g_mtx
// except where a field says otherwise.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace text_xlate {

enum class Term : uint8_t { none = 0, nul = 1, ffff = 2 };

struct TextEntry {
    std::string text;  // UTF-8
    Term term = Term::nul;
};

struct MsgInplace {
    uint32_t addr = 0;
    std::vector<uint8_t> src;
    std::string text;
    Term term = Term::nul;
    bool patched = false;
};

struct GlyphLabel {
    uint32_t addr = 0;
    uint32_t width = 0;  // bytes
    std::vector<uint8_t> src;
    std::string text;
    bool patched = false;
};

struct VramPatch {
    int32_t x = -1, y = -1, w = 0, h = 0;
    std::vector<uint16_t> expected;     // w*h pixels, row by row
    std::vector<uint16_t> replacement;  // w*h pixels, row by row
    uint64_t applied = 0;
};

struct MsgSep {
    uint32_t addr = 0;
    bool done = false;
};

inline constexpr uint32_t CAPTURE_STORED_BYTES = 96;
inline constexpr size_t CAPTURE_MAX_RECORDS = 60000;

struct CapturedText {
    uint8_t bytes[CAPTURE_STORED_BYTES];
    uint8_t stored_len;
    uint16_t len;
    uint32_t addr;
    uint32_t function;
    uint32_t ra;
    uint64_t count;
    Term term;
    bool translated;
};

extern std::mutex g_mtx;

extern std::filesystem::path g_dir;
extern std::string g_lang;
// Read without the lock on the dispatch path.
extern std::atomic<bool> g_capture_on;
extern std::atomic<bool> g_apply_armed;

extern std::unordered_map<uint64_t, TextEntry> g_table;
extern std::vector<MsgInplace> g_msg_inplace;
extern std::vector<GlyphLabel> g_glyph_labels;
extern std::vector<VramPatch> g_vram_patches;
extern std::vector<MsgSep> g_msg_seps;
extern int32_t g_glyph_pending;
extern int32_t g_msg_inplace_pending;
extern int32_t g_msg_sep_pending;
extern int32_t g_vram_patch_n;

extern std::unordered_map<uint64_t, CapturedText> g_inv;
extern std::atomic<uint64_t> g_calls;
extern std::atomic<uint64_t> g_hits;
extern std::array<uint32_t, 32> g_scratch_ring;
extern std::atomic<uint32_t> g_scratch_pos;

// Rebuilds every table from the files in g_dir; the caller holds g_mtx.
void load_tables_locked();

// Writes the patches inside the rectangle (every patch when `all`) whose
// expected pixels stand in VRAM; returns how many. The caller holds g_mtx.
int32_t vram_patches_apply_locked(int left, int top, int width, int height, bool all);

// FNV-1a over the source bytes, from this format's own start value.
uint64_t source_hash(const uint8_t *bytes, size_t size);
// Two hex digits per byte; any other character empties the value, a lone
// last digit is dropped.
std::vector<uint8_t> hex_to_bytes(std::string_view hex);
// Byte pairs, first byte low; an odd or empty byte count gives nothing.
std::vector<uint16_t> hex_to_halfwords(std::string_view hex);

// One character of translated text, read leniently as UTF-8 from pos on: the
// Shift-JIS code of a character, or the code point of a line feed, form feed
// or carriage return (control set), which each encoder writes its own way.
struct SjChar {
    uint16_t code;
    bool control;
};
SjChar sj_next_char(std::string_view text, size_t &pos);

// The three encoders of translated text. Each appends to `out`.
// Argument copies: control characters 0x0A, 0x0C, 0x0D as single bytes,
// the rest two bytes, high byte first unless low_first.
void sj_transcode(std::string_view text, bool low_first, std::vector<uint8_t> &out);
// In-place messages, low byte first; line breaks as the game's own codes.
void inplace_encode(std::string_view text, std::vector<uint8_t> &out);
// Glyph labels, low byte first; control characters as blanks.
void glyph_label_encode(std::string_view text, std::vector<uint8_t> &out);

}  // namespace text_xlate
