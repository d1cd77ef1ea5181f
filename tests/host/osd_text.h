// Text the program draws with its 8x8 font, read back from a picture the
// debug server wrote: the on-screen message of host_osd_shot, or a row of
// another overlay's picture.
#pragma once

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "debug_png_read.h"
#include "font8.h"

// The cell (as font8_cells gives it) whose glyph the picture shows with its
// top-left pixel at (x, y), each glyph pixel `scale` pixels wide and lit where `lit(pixel)`
// holds for its RGB bytes; 0 when no glyph matches. The cell lies within the
// picture.
template <class Lit>
char font8_char_at(const std::vector<u8> &rgb, int width, int x, int y, int scale, Lit lit) {
    u8 rows[8] = {};
    for (int row = 0; row < 8; ++row)
        for (int bit = 0; bit < 8; ++bit) {
            const std::size_t at = std::size_t(y + scale * row) * std::size_t(width) + std::size_t(x + scale * bit);
            if (lit(&rgb[at * 3])) rows[row] |= u8(1u << bit);
        }
    for (int glyph = 0; glyph < FONT8_COUNT; ++glyph)
        if (std::memcmp(FONT8[glyph], rows, sizeof rows) == 0) return char(FONT8_FIRST + glyph);
    for (int extra = 0; extra < FONT8_EXTRA_COUNT; ++extra)
        if (std::memcmp(FONT8_EXTRA[extra].rows, rows, sizeof rows) == 0) return char(FONT8_EXTRA_FIRST + extra);
    return 0;
}

// The on-screen message of a host_osd_shot picture: each 16x16 cell read
// back as the glyph it shows (drawn at twice its size, 4 pixels in, "?" for
// none), one string per line, trailing blanks dropped. Empty when the
// picture does not decode.
inline std::vector<std::string> osd_text_lines(const std::filesystem::path &png) {
    int width = 0, height = 0;
    const std::vector<u8> rgb = read_png_rgb(png, &width, &height);
    std::vector<std::string> lines;
    if (rgb.empty()) return lines;
    for (int line = 0; line < (height - 8) / 16; ++line) {
        std::string text;
        for (int column = 0; column < (width - 8) / 16; ++column) {
            const char shown =
                font8_char_at(rgb, width, 16 * column + 4, 16 * line + 4, 2, [](const u8 *p) { return p[0] > 128; });
            text += shown ? shown : '?';
        }
        text.erase(text.find_last_not_of(' ') + 1);
        lines.push_back(text);
    }
    return lines;
}
