// Finds a text the runtime menu's software renderer drew with its 5x7 font
// at a whole-pixel scale in a picture: every glyph's 5 x 7 cells lit exactly
// where the glyph is, each cell a scale x scale block, lit meaning the
// pixel's colour is within `tolerance` of the text's colour on each
// channel. A text found so is whole: no row or column of it is lost and
// nothing was drawn over it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "lodren_runtime_ui.h"
#include "picture_text.h"

// Whether `text` stands at (x, y): its glyphs 6 x scale apart, bytes of 128
// and above taking no room, as the renderer draws them.
inline bool runtime_ui_text_at(const TextPicture &picture, int x, int y, int scale, const std::string &text,
                               uint32_t colour, int tolerance = 0) {
    int cells = 0;
    for (unsigned char c : text) cells += c < 128;
    if (x < 0 || y < 0 || y + 7 * scale > picture.height || x + 6 * scale * cells - scale > picture.width) return false;
    colour &= 0xFFFFFFu;
    // The first glyph's lit cells first: most places fail there at once.
    for (unsigned char c : text) {
        if (c >= 128) continue;
        const uint64_t bits = lodren_runtime_ui_glyph(c);
        for (int cell = 0; cell < 35; ++cell)
            if (bits >> cell & 1 &&
                !vx_rgb_near(picture.at(x + (4 - cell % 5) * scale, y + cell / 5 * scale), colour, tolerance))
                return false;
        break;
    }
    for (unsigned char c : text) {
        if (c >= 128) continue;
        const uint64_t bits = lodren_runtime_ui_glyph(c);
        for (int row = 0; row < 7; ++row)
            for (int column = 0; column < 5; ++column) {
                const bool want = bits >> (row * 5 + 4 - column) & 1;
                for (int dy = 0; dy < scale; ++dy)
                    for (int dx = 0; dx < scale; ++dx)
                        if (vx_rgb_near(picture.at(x + column * scale + dx, y + row * scale + dy), colour,
                                            tolerance) != want)
                            return false;
            }
        x += 6 * scale;
    }
    return true;
}

// The top-left corners where `text` stands whole in the picture.
inline std::vector<std::pair<int, int>> runtime_ui_find_text(const TextPicture &picture, const std::string &text,
                                                             int scale, uint32_t colour, int tolerance = 0) {
    std::vector<std::pair<int, int>> found;
    for (int y = 0; y + 7 * scale <= picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            if (runtime_ui_text_at(picture, x, y, scale, text, colour, tolerance)) found.emplace_back(x, y);
    return found;
}

// The words of `text` (split at spaces) not found whole in the picture.
inline std::vector<std::string> runtime_ui_missing_words(const TextPicture &picture, const std::string &text,
                                                         int scale, uint32_t colour, int tolerance = 0) {
    return vx_missing_words(text, [&](const std::string &word) {
        return !runtime_ui_find_text(picture, word, scale, colour, tolerance).empty();
    });
}
