// The text a message box shows: broken at word boundaries into lines a box
// on the smallest screen holds, every character kept.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plat_message_box.h"

namespace plat_message_box_test {

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return lines;
        start = end + 1;
    }
}

// Characters of UTF-8 text: bytes that do not continue a character.
std::size_t characters(const std::string &line) {
    std::size_t count = 0;
    for (const char c : line) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

// The text without blanks and line feeds: what a break may drop.
std::string ink(const std::string &text) {
    std::string out;
    for (const char c : text)
        if (c != ' ' && c != '\t' && c != '\n') out += c;
    return out;
}

TEST(PlatWrapText, LinesFitAndNothingIsLost) {
    const std::string path = "/home/someone/games/vexilcast/build-release/mods/state.toml";
    const std::string deep = "/srv/a-very-long-folder-name-for-the-games-of-the-whole-family/saves/"
                             "memory-cards/this-one-is-the-first-card-of-two/card1.mcd";
    struct Case {
        const char *what;
        std::string text;
        std::size_t columns;
        std::vector<std::string> lines;  // empty: checked by the rules only
    };
    const Case cases[] = {
        {"short text stays as it is", "Memory card 1 is in use.", 64, {"Memory card 1 is in use."}},
        {"empty text", "", 64, {""}},
        {"breaks at the last blank that fits", "one two three four five six", 13, {"one two three", "four five six"}},
        {"a run of blanks at a break is dropped", "alpha    beta     gamma", 10, {"alpha", "beta", "gamma"}},
        {"blanks inside a line are kept", "a  b  c  dddddddddd", 10, {"a  b  c", "dddddddddd"}},
        {"leading indent is kept where it fits", "  Supply it on the command line", 16,
         {"  Supply it on", "the command line"}},
        {"own line feeds stay, blank lines too", "first line here\n\nsecond line", 10,
         {"first line", "here", "", "second", "line"}},
        {"a word of exactly a line", "abcdefghij abcdefghij", 10, {"abcdefghij", "abcdefghij"}},
        {"a long word without separators is cut", "abcdefghijklmnopqrstuvwxyz", 10,
         {"abcdefghij", "klmnopqrst", "uvwxyz"}},
        {"a path that fits a line moves whole", "The file " + path + " is damaged.", 64,
         {"The file", path + " is", "damaged."}},
        {"a long path breaks after its separators", "Saved to " + deep + " just now.", 40,
         {"Saved to /srv/", "a-very-long-folder-name-for-the-games-of", "-the-whole-family/saves/memory-cards/",
          "this-one-is-the-first-card-of-two/", "card1.mcd just now."}},
        {"Windows separators too", "C:\\Users\\someone\\Documents\\vexilcast\\cards\\card2.mcd", 20,
         {"C:\\Users\\someone\\", "Documents\\vexilcast\\", "cards\\card2.mcd"}},
        {"UTF-8 counts characters, not bytes", "\xC3\xA9t\xC3\xA9 \xC3\xA0 la plage \xE2\x80\x94 fin", 10,
         {"\xC3\xA9t\xC3\xA9 \xC3\xA0 la", "plage \xE2\x80\x94", "fin"}},
        {"a long UTF-8 word is cut between characters", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE6\x97\xA5\xE6\x9C\xAC", 2,
         {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE8\xAA\x9E\xE6\x97\xA5", "\xE6\x9C\xAC"}},
        {"four-byte characters", "\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE", 2,
         {"\xF0\x9F\x8E\xAE\xF0\x9F\x8E\xAE", "\xF0\x9F\x8E\xAE"}},
        {"bytes that are not UTF-8 count one each", "\x80\x80\x80\x80\x80\xFF\xFF", 3,
         {"\x80\x80\x80", "\x80\x80\xFF", "\xFF"}},
        {"a lead byte without its continuation is one", "ab\xE2\x80", 2, {"ab", "\xE2\x80"}},
        {"a real box text", "The mod selection in " + path +
                                " could not be read, so the game runs without mods this time. The file was kept "
                                "as " + path + ".bad; mend it and rename it back, or choose the mods again on the "
                                "next start.\n\n" + path + ": [error] toml::parse_key: an invalid key appeared.",
         PLAT_MESSAGE_BOX_COLUMNS, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string wrapped = plat_wrap_text(c.text, c.columns);
        if (!c.lines.empty()) EXPECT_EQ(lines_of(wrapped), c.lines);
        for (const std::string &line : lines_of(wrapped)) {
            EXPECT_LE(characters(line), c.columns) << line;
            EXPECT_TRUE(line.empty() || line.back() != ' ') << "no blank ends a broken line: [" << line << "]";
        }
        EXPECT_EQ(ink(wrapped), ink(c.text)) << "every character kept, in order";
        EXPECT_EQ(plat_wrap_text(wrapped, c.columns), wrapped) << "wrapped text is left as it is";
    }
}

// The box text the program shows for a damaged selection file names the
// file on a line of its own, whole.
TEST(PlatWrapText, APathThatFitsALineIsNeverSplit) {
    const std::string path = "/tmp/vx_demo_game_12345_ProblemsFound/bin/mods/state.toml";
    ASSERT_LE(path.size(), PLAT_MESSAGE_BOX_COLUMNS);
    for (const std::string &before : {std::string("The mod selection in "), std::string("x "), std::string()}) {
        const std::vector<std::string> lines = lines_of(plat_wrap_text(before + path + " could not be read, so the game "
                                                                                     "runs without mods this time."));
        bool whole = false;
        for (const std::string &line : lines) whole = whole || line.find(path) != std::string::npos;
        EXPECT_TRUE(whole) << before;
    }
}

}  // namespace plat_message_box_test
