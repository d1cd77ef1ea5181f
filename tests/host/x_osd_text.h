// The host's on-screen text as the player sees it, read back from a picture
// of the window: the text box (the on-screen display's background colour) is
// found in the picture, and its cells are matched against the program's own
// 8x8 font at every whole enlargement the box's size allows (each font pixel
// a square block of the window's pixels, the box a frame of two font pixels
// around whole cells of eight).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "font8.h"
#include "host_osd.h"
#include "picture_text.h"

struct ShownText {
    bool box = false;          // a text box is in the picture
    int x = 0, y = 0, w = 0, h = 0;  // the box, in window pixels
    bool inside = false;       // the box ends before the window's right and bottom edges
    int pixel = 0;             // window pixels per font pixel; 0 when no enlargement reads every cell
    std::vector<std::string> lines;  // the cells shown (as font8_cells gives them), trailing blanks dropped
    std::string why;           // what kept the text from being read
};

namespace x_osd_text {

inline bool near(uint32_t rgb, uint32_t want, int tolerance) { return vx_rgb_near(rgb, want, tolerance); }
inline bool background(uint32_t rgb) { return near(rgb, OSD_BACKGROUND & 0xFFFFFF, 6); }
inline bool ink(uint32_t rgb) { return near(rgb, OSD_TEXT & 0xFFFFFF, 40); }

// The cell whose glyph fills the f*8 square at (x, y), each font pixel an
// f x f block wholly ink or wholly background; 0 for none.
inline char cell_at(const std::vector<uint32_t> &rgb, int width, int x, int y, int f) {
    u8 rows[8] = {};
    for (int row = 0; row < 8; ++row)
        for (int bit = 0; bit < 8; ++bit) {
            int lit = 0;
            for (int dy = 0; dy < f; ++dy)
                for (int dx = 0; dx < f; ++dx) {
                    const uint32_t p = rgb[std::size_t(y + f * row + dy) * std::size_t(width) + std::size_t(x + f * bit + dx)];
                    if (ink(p)) ++lit;
                    else if (!background(p)) return 0;
                }
            if (lit != 0 && lit != f * f) return 0;
            if (lit) rows[row] |= u8(1u << bit);
        }
    for (int glyph = 0; glyph < FONT8_COUNT; ++glyph)
        if (std::memcmp(FONT8[glyph], rows, sizeof rows) == 0) return char(FONT8_FIRST + glyph);
    for (int extra = 0; extra < FONT8_EXTRA_COUNT; ++extra)
        if (std::memcmp(FONT8_EXTRA[extra].rows, rows, sizeof rows) == 0) return char(FONT8_EXTRA_FIRST + extra);
    return 0;
}

}  // namespace x_osd_text

// The text box nearest the window's top-left corner, and its text read at
// the smallest enlargement that reads every cell. `rgb` is 0xRRGGBB, one word
// a pixel, rows from the top.
inline ShownText x_shown_text(int width, int height, const std::vector<uint32_t> &rgb) {
    using x_osd_text::background;
    ShownText shown;
    const auto at = [&](int x, int y) { return rgb[std::size_t(y) * std::size_t(width) + std::size_t(x)]; };
    // A box's corner: background to the right and below for at least a cell's frame.
    const auto corner = [&](int x, int y) {
        if (!background(at(x, y)) || (x > 0 && background(at(x - 1, y))) || (y > 0 && background(at(x, y - 1))))
            return false;
        for (int i = 1; i < 4; ++i)
            if (x + i >= width || y + i >= height || !background(at(x + i, y)) || !background(at(x, y + i))) return false;
        return true;
    };
    for (int y = 0; y < height && !shown.box; ++y)
        for (int x = 0; x < width && !shown.box; ++x) {
            if (!corner(x, y)) continue;
            shown.box = true;
            shown.x = x;
            shown.y = y;
            while (x + shown.w < width && background(at(x + shown.w, y))) ++shown.w;
            while (y + shown.h < height && background(at(x, y + shown.h))) ++shown.h;
        }
    if (!shown.box) {
        shown.why = "no text box in the picture";
        return shown;
    }
    shown.inside = shown.x + shown.w < width && shown.y + shown.h < height;
    if (!shown.inside) shown.why = "the text box runs to the window's edge";
    for (int f = 1; 12 * f <= shown.w && 12 * f <= shown.h; ++f) {
        if ((shown.w - 4 * f) % (8 * f) || (shown.h - 4 * f) % (8 * f)) continue;
        const int columns = (shown.w - 4 * f) / (8 * f), rows = (shown.h - 4 * f) / (8 * f);
        std::vector<std::string> lines;
        bool read = true;
        for (int line = 0; line < rows && read; ++line) {
            std::string text;
            for (int column = 0; column < columns && read; ++column) {
                const char c = x_osd_text::cell_at(rgb, width, shown.x + 2 * f + 8 * f * column,
                                                   shown.y + 2 * f + 8 * f * line, f);
                read = c != 0;
                text += c;
            }
            text.erase(text.find_last_not_of(' ') + 1);
            lines.push_back(text);
        }
        if (!read) continue;
        shown.pixel = f;
        shown.lines = lines;
        return shown;
    }
    if (shown.why.empty()) shown.why = "no whole enlargement reads every cell of the box";
    return shown;
}

// The words of cells, in order: lines are broken at spaces.
inline std::vector<std::string> x_shown_words(const std::vector<std::string> &lines) {
    std::vector<std::string> words;
    for (const std::string &line : lines)
        for (std::size_t start = 0; start < line.size();) {
            const std::size_t end = std::min(line.find(' ', start), line.size());
            if (end > start) words.push_back(line.substr(start, end - start));
            start = end + 1;
        }
    return words;
}
