// The 8x8 font draws every character the program's own texts hold: each has
// a glyph or an ASCII form, the glyphs can be told apart in a picture, and
// text is turned into cells whole (no '?' for a character the font lacks).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "font8.h"

namespace font8_test {

namespace fs = std::filesystem;

std::string cell(u32 codepoint) { return std::string(1, char(font8_cell_of(codepoint))); }

// Each glyph differs from every other: a glyph read back from a picture
// names one cell.
TEST(Font8, EveryGlyphIsItsOwn) {
    std::vector<const u8 *> glyphs;
    for (int c = FONT8_FIRST; c < FONT8_FIRST + FONT8_COUNT; ++c) glyphs.push_back(font8_glyph(u8(c)));
    std::set<u32> codepoints;
    for (int i = 0; i < FONT8_EXTRA_COUNT; ++i) {
        glyphs.push_back(font8_glyph(u8(FONT8_EXTRA_FIRST + i)));
        EXPECT_GE(FONT8_EXTRA[i].codepoint, 0x80u) << "an ASCII character has its glyph already";
        EXPECT_TRUE(codepoints.insert(FONT8_EXTRA[i].codepoint).second) << FONT8_EXTRA[i].codepoint;
        EXPECT_EQ(font8_ascii_form(FONT8_EXTRA[i].codepoint), nullptr) << "a glyph is drawn, not its ASCII form";
    }
    for (std::size_t a = 0; a < glyphs.size(); ++a)
        for (std::size_t b = a + 1; b < glyphs.size(); ++b)
            EXPECT_NE(std::memcmp(glyphs[a], glyphs[b], 8), 0) << "cells " << a << " and " << b;
    EXPECT_EQ(std::memcmp(font8_glyph(0), font8_glyph('?'), 8), 0) << "a cell without a glyph shows '?'";
}

TEST(Font8, TextBecomesTheCellsItIsDrawnWith) {
    const struct {
        const char *text;
        std::string cells;
    } cases[] = {
        {"Rewind is off", "Rewind is off"},
        {"off \xE2\x80\x94 on", "off " + cell(0x2014) + " on"},                        // em dash
        {"\xE2\x80\x9Cq\xE2\x80\x9D \xE2\x80\x98s\xE2\x80\x99", cell(0x201C) + "q" + cell(0x201D) + " " + cell(0x2018) +
                                                                     "s" + cell(0x2019)},
        {"wait\xE2\x80\xA6", "wait" + cell(0x2026)},                                     // ellipsis
        {"A \xE2\x86\x92 B", "A " + cell(0x2192) + " B"},                                // arrow
        {"Caf\xC3\xA9 \xC3\x9F", "Cafe ss"},                                             // letters lose their marks
        {"x \xE2\x89\xA4 y \xE2\x87\x92 z", "x <= y => z"},                              // forms of several characters
        {"\xC2\xA9 2\xE2\x84\xA2", "(c) 2TM"},
        {"boot \xF0\x9F\xA5\xBE", "boot ?"},                                             // neither: one '?'
        {"bad \xFF byte", "bad ? byte"},                                                 // no UTF-8: one '?'
        {"cut \xE2\x80", "cut ?"},                                                       // a sequence cut short
        {"over \xC0\xAF", "over ?"},                                                     // an overlong form
        {"two\nlines\there", "two\nlines here"},
    };
    for (const auto &c : cases) EXPECT_EQ(font8_cells(c.text), c.cells) << c.text;
}

// The string literals of a source file, comments left out.
std::vector<std::string> string_literals(const std::string &source) {
    std::vector<std::string> literals;
    for (std::size_t at = 0; at < source.size();) {
        if (source.compare(at, 2, "//") == 0) {
            at = source.find('\n', at);
        } else if (source.compare(at, 2, "/*") == 0) {
            at = source.find("*/", at + 2);
            at = at == std::string::npos ? at : at + 2;
        } else if (source.compare(at, 3, "R\"(") == 0) {
            const std::size_t end = source.find(")\"", at + 3);
            if (end == std::string::npos) break;
            literals.push_back(source.substr(at + 3, end - at - 3));
            at = end + 2;
        } else if (source[at] == '"' || source[at] == '\'') {
            const char quote = source[at];
            std::string text;
            for (++at; at < source.size() && source[at] != quote; ++at) {
                if (source[at] == '\\') ++at;
                else text += source[at];
            }
            if (quote == '"') literals.push_back(text);
            ++at;
            continue;
        } else {
            ++at;
            continue;
        }
        if (at == std::string::npos) break;
    }
    return literals;
}

// Every character in a string of the runtime's sources (which the on-screen
// display, the savestate menu and the rewind browser draw) is drawn: its
// glyph or its ASCII form, so no text gets a '?' that it does not hold. A
// new text with a character the font cannot draw fails here.
TEST(Font8, EveryCharacterOfTheProgramsTextsIsDrawn) {
    std::map<std::string, std::string> undrawn;  // the character, where it is
    std::size_t scanned = 0;
    bool saw_rewind_notice = false;
    for (const auto &entry : fs::recursive_directory_iterator(fs::path(VX_SOURCE_DIR) / "runtime")) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h" && extension != ".c")) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream source;
        source << in.rdbuf();
        for (const std::string &literal : string_literals(source.str())) {
            ++scanned;
            if (literal.rfind("Rewind is off \xE2\x80\x94", 0) == 0) saw_rewind_notice = true;
            std::size_t question_marks = 0;
            for (char c : literal) question_marks += c == '?';
            const std::string cells = font8_cells(literal);
            std::size_t drawn_marks = 0;
            for (char c : cells) drawn_marks += c == '?';
            if (drawn_marks != question_marks) undrawn[literal] = entry.path().string();
        }
    }
    EXPECT_GT(scanned, 1000u) << "the sources were read";
    EXPECT_TRUE(saw_rewind_notice) << "the rewind notice is among the texts read";
    for (const auto &[literal, file] : undrawn) ADD_FAILURE() << file << ": \"" << literal << "\" draws a '?'";
}

}  // namespace font8_test
