// Finds a text the program drew with its 8x8 font at the font's own size in
// a picture: every cell's 8 x 8 block lit exactly where its glyph is, lit
// meaning the pixel's colour is within `tolerance` of the text's colour on
// each channel. A text found so is whole: nothing was drawn over it and no
// row or column of it is lost.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "font8.h"
#include "picture_text.h"

// Whether the cells of `cells` stand at (x, y).
inline bool font8_text_at(const TextPicture &picture, int x, int y, const std::string &cells, uint32_t colour,
                          int tolerance = 0) {
    if (x < 0 || y < 0 || y + 8 > picture.height || x + 8 * int(cells.size()) > picture.width) return false;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const u8 *glyph = font8_glyph(static_cast<unsigned char>(cells[i]));
        for (int row = 0; row < 8; ++row)
            for (int bit = 0; bit < 8; ++bit) {
                const bool lit = vx_rgb_near(picture.at(x + 8 * int(i) + bit, y + row), colour, tolerance);
                if (lit != ((glyph[row] >> bit & 1) != 0)) return false;
            }
    }
    return true;
}

// The top-left corners where `cells` stands whole in the picture.
inline std::vector<std::pair<int, int>> font8_find_text(const TextPicture &picture, const std::string &cells,
                                                        uint32_t colour, int tolerance = 0) {
    std::vector<std::pair<int, int>> found;
    for (int y = 0; y + 8 <= picture.height; ++y)
        for (int x = 0; x + 8 * int(cells.size()) <= picture.width; ++x)
            if (font8_text_at(picture, x, y, cells, colour, tolerance)) found.emplace_back(x, y);
    return found;
}
