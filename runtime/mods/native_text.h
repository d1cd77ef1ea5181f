// Translations kept in the game's own text format: a JSON catalogue of
// translated messages keyed by id, a strict UTF-8 decoder, the encoder into
// the game's 16-bit glyph codes wrapped into lines and pages, and the
// composer of accented glyphs inside the game's 4-bit font atlas.
// No global state: every call works only on its arguments.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace VexilCastV4 {

struct NativeTextEntry {
    std::string original;     // UTF-8
    std::string translation;  // UTF-8, may be empty
    std::string source_sha256;
};

class NativeTextCatalog {
public:
    // All or nothing: on failure the catalogue is empty. An empty language
    // accepts any.
    bool load(std::string_view text, const std::string &language, std::string &error);
    const NativeTextEntry *find(const std::string &id) const;

private:
    std::map<std::string, NativeTextEntry> entries_;
};

struct NativeTextLayout {
    uint32_t line_width = 0;      // glyphs per line, 1..1024
    uint32_t lines_per_page = 0;  // 1..128
    uint16_t space_code = 0;
    uint16_t line_break_bits = 0;
    uint16_t page_break_bits = 0;
    uint16_t end_bits = 0;
    uint16_t unit_bits_a = 0;
    uint16_t unit_bits_b = 0;
};

using NativeGlyphMap = std::map<uint32_t, uint16_t>;

bool native_text_utf8(std::string_view text, std::vector<uint32_t> &code_points, std::string &error);
bool native_text_encode(std::string_view text, const NativeGlyphMap &glyphs, const NativeTextLayout &layout,
                        std::vector<uint16_t> &codes, std::string &error);

struct NativeFontAtlas {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t cell_width = 0;
    uint32_t cell_height = 0;
    std::vector<uint8_t> pixels;  // 4 bits a pixel, even x in the low half
};

enum class NativeGlyphMark : uint8_t {
    acute = 0,
    tilde = 1,
    diaeresis = 2,
    inverted = 3,
    grave = 4,
    circumflex = 5,
    cedilla = 6,
};

// Copies the source cell's glyph (without its top skip_rows rows) into the
// empty target cell with the mark added; on failure the atlas is unchanged.
bool native_font_compose(NativeFontAtlas &atlas, uint16_t source_cell, uint16_t target_cell, NativeGlyphMark mark,
                         std::string &error, uint32_t skip_rows = 0);

}  // namespace VexilCastV4
