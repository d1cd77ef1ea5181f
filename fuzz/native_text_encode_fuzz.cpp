// A translated message encoded into glyph codes: the first bytes pick the
// layout, the rest is the message. Success yields codes within the limit,
// failure none and a reason.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "native_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    static const VexilCastV4::NativeGlyphMap glyphs = [] {
        VexilCastV4::NativeGlyphMap m;
        for (uint32_t c = 0x21; c < 0x7F; ++c) m[c] = uint16_t(c);
        m[0xE9] = 0x80;
        m[0x3042] = 0x81;
        return m;
    }();
    VexilCastV4::NativeTextLayout layout;
    layout.line_width = uint32_t(data[0] | (data[1] & 0x07) << 8);
    layout.lines_per_page = data[2];
    layout.space_code = 0x20;
    layout.line_break_bits = 0x1000;
    layout.page_break_bits = 0x2000;
    layout.end_bits = 0x4000;
    layout.unit_bits_a = 0x0200;
    const std::string_view text(reinterpret_cast<const char *>(data + 3), size - 3);
    std::vector<uint16_t> codes;
    std::string error;
    const bool ok = VexilCastV4::native_text_encode(text, glyphs, layout, codes, error);
    if (ok && (codes.empty() || codes.size() > 32768 || !error.empty())) std::abort();
    if (!ok && (!codes.empty() || error.empty())) std::abort();
    if (ok && (codes.back() & 0x6000) != 0x6000) std::abort();
    return 0;
}
