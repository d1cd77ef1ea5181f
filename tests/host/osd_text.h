// The text of the on-screen message in a picture the debug server's
// host_osd_shot wrote: each 16x16 cell read back as the 8x8 glyph it shows
// (drawn at twice its size, 4 pixels in), one string per line, trailing
// blanks dropped. Empty when the picture does not decode.
#pragma once

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "debug_png_read.h"
#include "font8.h"

inline std::vector<std::string> osd_text_lines(const std::filesystem::path &png) {
    int width = 0, height = 0;
    const std::vector<u8> rgb = read_png_rgb(png, &width, &height);
    std::vector<std::string> lines;
    if (rgb.empty()) return lines;
    for (int line = 0; line < (height - 8) / 16; ++line) {
        std::string text;
        for (int column = 0; column < (width - 8) / 16; ++column) {
            u8 rows[8] = {};
            for (int row = 0; row < 8; ++row)
                for (int bit = 0; bit < 8; ++bit) {
                    const int x = 16 * column + 4 + 2 * bit, y = 16 * line + 4 + 2 * row;
                    if (rgb[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3] > 128)
                        rows[row] |= u8(1u << bit);
                }
            char shown = '?';
            for (int glyph = 0; glyph < FONT8_COUNT; ++glyph)
                if (std::memcmp(FONT8[glyph], rows, sizeof rows) == 0) {
                    shown = char(FONT8_FIRST + glyph);
                    break;
                }
            text += shown;
        }
        text.erase(text.find_last_not_of(' ') + 1);
        lines.push_back(text);
    }
    return lines;
}
