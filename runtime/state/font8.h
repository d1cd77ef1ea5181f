// The 8x8 bitmap font of the savestate screens and the on-screen display,
// characters 32 to 126: one byte per row from the top, bit 0 the leftmost pixel.
// A few other characters the program's texts use have glyphs of their own, at
// cells from FONT8_EXTRA_FIRST; any other character is drawn as its ASCII form.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "psx_types.h"

inline constexpr int FONT8_FIRST = 32;
inline constexpr int FONT8_COUNT = 95;
extern const u8 FONT8[FONT8_COUNT][8];

struct Font8Extra {
    u32 codepoint;
    u8 rows[8];
};
inline constexpr int FONT8_EXTRA_FIRST = 128;
extern const Font8Extra FONT8_EXTRA[];
extern const int FONT8_EXTRA_COUNT;

// The glyph of one cell of font8_cells' text; the '?' glyph for a cell no
// glyph has.
const u8 *font8_glyph(unsigned char cell);
// The cell of a character's own glyph (32-126, or an extra one), -1 for none.
int font8_cell_of(u32 codepoint);
// The ASCII text a character without a glyph is drawn as; null when it has none.
const char *font8_ascii_form(u32 codepoint);
// UTF-8 text as the cells it is drawn with, one byte per cell: a character
// with a glyph is its cell, any other its ASCII form, a control character or
// one with neither (or a byte that is no UTF-8) a single '?'; a newline
// stays a newline and a tab becomes a space.
std::string font8_cells(std::string_view utf8);
// One line of cells as lines of at most `columns` cells each, appended to
// `lines`: broken after the last space that fits, the spaces where a line
// breaks not kept; a word longer than a line is broken inside, and the
// result says so. An empty paragraph is one empty line.
bool font8_wrap(std::string_view paragraph, std::size_t columns, std::vector<std::string> &lines);
