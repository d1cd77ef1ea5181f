/*
 * Builds an accented or turned glyph in a 4-bit font atlas from a glyph that is already there. The
 * source cell is unpacked into a work buffer of one byte a pixel, the mark is drawn or the cell
 * turned in that buffer, and the result is packed into the target cell. The atlas is written only
 * in that last step, after every check that can refuse.
 */
#include <algorithm>
#include <array>

#include "native_text.h"

namespace VexilCastV4 {

namespace {

// The parity of x picks the half of the byte. That agrees with the pixel index only while the
// atlas width is even, which native_font_compose insists on.
uint8_t atlas_pixel(const NativeFontAtlas &atlas, uint32_t x, uint32_t y) {
    const uint8_t byte = atlas.pixels[(size_t(y) * atlas.width + x) / 2];
    return x & 1 ? byte >> 4 : byte & 0x0F;
}

void set_atlas_pixel(NativeFontAtlas &atlas, uint32_t x, uint32_t y, uint8_t value) {
    uint8_t &byte = atlas.pixels[(size_t(y) * atlas.width + x) / 2];
    byte = x & 1 ? uint8_t((byte & 0x0F) | value << 4) : uint8_t((byte & 0xF0) | (value & 0x0F));
}

bool refuse(std::string &error, const char *text) {
    error = text;
    return false;
}

// Ink columns of an accent's two rows (a above b); 99 ends a list.
struct AccentShape {
    // Offsets from the middle column cw / 2. They run from -2 to 3, so at the smallest accepted
    // width, 8, the ink falls in columns 2 to 7.
    std::array<int, 4> row_a, row_b;
};

AccentShape accent_shape(NativeGlyphMark mark) {
    switch (mark) {
    case NativeGlyphMark::acute: return {{0, 1, 99, 99}, {-1, 0, 99, 99}};
    case NativeGlyphMark::tilde: return {{-1, 0, 3, 99}, {-2, 1, 2, 99}};
    case NativeGlyphMark::diaeresis: return {{-2, -1, 2, 3}, {99, 99, 99, 99}};
    case NativeGlyphMark::grave: return {{-2, -1, 99, 99}, {-1, 0, 99, 99}};
    default: return {{0, 1, 99, 99}, {-1, 2, 99, 99}};  // circumflex
    }
}

}  // namespace

bool native_font_compose(NativeFontAtlas &atlas, uint16_t source_cell, uint16_t target_cell, NativeGlyphMark mark,
                         std::string &error, uint32_t skip_rows) {
    error.clear();
    const uint32_t cw = atlas.cell_width, ch = atlas.cell_height;
    if (!atlas.width || !atlas.height || !cw || !ch || atlas.width % cw || atlas.height % ch || atlas.width % 2 ||
        cw > 64 || ch > 64 || atlas.pixels.size() != size_t(atlas.width) * atlas.height / 2)
        return refuse(error, "Invalid native font atlas");
    const uint32_t per_row = atlas.width / cw, cells = per_row * (atlas.height / ch);
    if (skip_rows >= ch || source_cell == target_cell || source_cell >= cells || target_cell >= cells)
        return refuse(error, "Glyph cell outside native atlas");
    // Cells are numbered row by row: with 16 cells a row of 8x12 pixels, cell 18 starts at x 16, y
    // 12.
    const uint32_t sx = source_cell % per_row * cw, sy = source_cell / per_row * ch;
    const uint32_t tx = target_cell % per_row * cw, ty = target_cell / per_row * ch;

    std::vector<uint8_t> work(size_t(cw) * ch);
    std::array<uint32_t, 16> histogram{};
    int top = -1, bottom = -1;
    for (uint32_t y = 0; y < ch; ++y)
        for (uint32_t x = 0; x < cw; ++x) {
            if (atlas_pixel(atlas, tx + x, ty + y)) return refuse(error, "Destination glyph cell is occupied");
            const uint8_t v = atlas_pixel(atlas, sx + x, sy + y);
            work[size_t(y) * cw + x] = v;
            if (!v) continue;
            // Counted before skip_rows blanks anything, so the skipped rows also have a say in the
            // ink value.
            ++histogram[v];
            if (top < 0) top = int(y);
            bottom = int(y);
        }
    if (skip_rows) {
        std::fill(work.begin(), work.begin() + size_t(skip_rows) * cw, 0);
        top = bottom = -1;
        for (uint32_t y = skip_rows; y < ch; ++y)
            for (uint32_t x = 0; x < cw; ++x)
                if (work[size_t(y) * cw + x]) {
                    if (top < 0) top = int(y);
                    bottom = int(y);
                }
    }
    if (top < 0) return refuse(error, "Source font glyph is blank");

    if (mark == NativeGlyphMark::inverted) {
        // Reversing the whole buffer turns the cell by 180 degrees: in an 8x12 cell, pixel (2, 3)
        // moves to (5, 8).
        std::reverse(work.begin(), work.end());
    } else {
        // The mark takes the glyph's most frequent non-zero value; on a tie the lowest wins.
        uint8_t ink = 1;
        for (uint8_t v = 1; v < 16; ++v)
            if (histogram[v] > histogram[ink]) ink = v;
        const int mid = int(cw / 2);
        const auto put = [&](int x, int y) { work[size_t(y) * cw + size_t(x)] = ink; };
        const bool cedilla = mark == NativeGlyphMark::cedilla;
        if (cw < 8 || ch < 12)
            return refuse(error, cedilla ? "No native-font room for cedilla" : "Native cell too small for an accent");
        if (cedilla) {
            if (uint32_t(bottom + 3) >= ch) return refuse(error, "No native-font room for cedilla");
            put(mid, bottom + 1);
            put(mid + 1, bottom + 2);
            put(mid, bottom + 3);
            put(mid - 1, bottom + 3);
        } else {
            // The accent uses rows top - 3 and top - 2 and leaves top - 1 blank, so top must be at
            // least 3. With top 1 and bottom 9 in a 12-row cell the glyph moves down 2 rows and
            // just fits, ending in row 11.
            if (top <= 2) {
                const int shift = 3 - top;
                if (uint32_t(bottom + shift) >= ch) return refuse(error, "No native-font headroom for accent");
                // The two ranges overlap and the data moves towards the end, so the copy has to
                // run backwards.
                std::copy_backward(work.begin(), work.end() - size_t(shift) * cw, work.end());
                std::fill(work.begin(), work.begin() + size_t(shift) * cw, 0);
                top = 3;
            }
            const AccentShape shape = accent_shape(mark);
            for (int dx : shape.row_a)
                if (dx != 99) put(mid + dx, top - 3);
            for (int dx : shape.row_b)
                if (dx != 99) put(mid + dx, top - 2);
        }
    }
    for (uint32_t y = 0; y < ch; ++y)
        for (uint32_t x = 0; x < cw; ++x) set_atlas_pixel(atlas, tx + x, ty + y, work[size_t(y) * cw + x]);
    return true;
}

}  // namespace VexilCastV4
