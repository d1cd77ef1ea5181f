// The text a message box shows: broken at word boundaries into lines a box
// on the smallest screen holds, every character kept; and bounded in lines,
// each cut marked, so the box stays on that screen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "plat_message_box.h"

namespace plat_message_box_test {

// Splits at each line feed and keeps empty pieces, so "a\n\nb" gives three lines and "a\n" gives
// two. Even an empty text gives one empty line, so callers may use front() and back() without
// checking for an empty vector.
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
    // A byte of the form 10xxxxxx continues a character and adds nothing: "\xC3\xA9" counts 1.
    // Stray continuation bytes therefore count 0 here, so for the rows that are not UTF-8 it is
    // the expected lines, not this count, that show where the breaks fall.
    std::size_t count = 0;
    for (const char c : line) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

// The text without blanks and line feeds: what a break may drop.
std::string ink(const std::string &text) {
    // Wrapping may turn a blank into a line feed or drop a run of blanks at a break. With those
    // removed from both sides, equal results mean that no other character was lost, added or
    // moved.
    std::string out;
    for (const char c : text)
        if (c != ' ' && c != '\t' && c != '\n') out += c;
    return out;
}

TEST(PlatWrapText, LinesFitAndNothingIsLost) {
    // 59 characters long. Behind "The file " it would need 68 of the 64 columns, so it moves to
    // the next line, where " is" still fits (62) and " damaged." no longer does (71).
    const std::string path = "/home/someone/games/vexilcast/build-release/mods/state.toml";
    // The first folder name alone is longer than the 40 columns of its row, so it is cut after
    // exactly 40 characters and the next line starts with "-the-whole-family/". The names after it
    // fit a line, and there the breaks fall behind a slash.
    const std::string deep = "/srv/a-very-long-folder-name-for-the-games-of-the-whole-family/saves/"
                             "memory-cards/this-one-is-the-first-card-of-two/card1.mcd";
    struct Case {
        const char *what;
        std::string text;
        std::size_t columns;
        std::vector<std::string> lines;  // empty: checked by the rules only
    };
    // Widths are chosen to sit on the edge: "one two three" is exactly 13 wide, and
    // "Documents\vexilcast\" exactly 20. The accented row would differ if bytes were counted: its
    // first line has 8 characters but 11 bytes, over the limit of 10.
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
        // The empty text expects {""}, a vector with one empty line, so it is still compared. A
        // row with {} skips this check and relies on the rules below.
        if (!c.lines.empty()) EXPECT_EQ(lines_of(wrapped), c.lines);
        for (const std::string &line : lines_of(wrapped)) {
            EXPECT_LE(characters(line), c.columns) << line;
            // The empty() test comes first because back() must not be called on an empty string,
            // and blank lines of the text's own do occur here.
            EXPECT_TRUE(line.empty() || line.back() != ' ') << "no blank ends a broken line: [" << line << "]";
        }
        EXPECT_EQ(ink(wrapped), ink(c.text)) << "every character kept, in order";
        // Wrapping its own output must change nothing: each line already fits, so a second pass
        // has no reason to break or to drop a blank.
        EXPECT_EQ(plat_wrap_text(wrapped, c.columns), wrapped) << "wrapped text is left as it is";
    }
}

// The box text the program shows for a damaged selection file names the
// file on a line of its own, whole.
TEST(PlatWrapText, APathThatFitsALineIsNeverSplit) {
    const std::string path = "/tmp/vx_demo_game_12345_ProblemsFound/bin/mods/state.toml";
    // The promise covers only a path that fits a line. A longer one may be broken after its
    // separators, so the checks below would then mean nothing and the test stops here.
    ASSERT_LE(path.size(), PLAT_MESSAGE_BOX_COLUMNS);
    // The three openings put the path far into the first line, near its start and right at it, so
    // it is tried both where it may have to move down and where it can stay.
    for (const std::string &before : {std::string("The mod selection in "), std::string("x "), std::string()}) {
        const std::vector<std::string> lines = lines_of(plat_wrap_text(before + path + " could not be read, so the game "
                                                                                     "runs without mods this time."));
        bool whole = false;
        for (const std::string &line : lines) whole = whole || line.find(path) != std::string::npos;
        EXPECT_TRUE(whole) << before;
    }
}

// Whether every multi-byte character of `text` is whole.
bool whole_utf8(const std::string &text) {
    // Walks from lead byte to lead byte and checks only the structure: each lead must be followed
    // by its number of continuation bytes. Whether the encoded value is a valid one is not looked
    // at.
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[at]);
        // The number of continuation bytes the lead calls for. A byte from 0x80 to 0xBF cannot
        // start a character and gets 99, which the next line refuses.
        const std::size_t need = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 99;
        // The last continuation byte, at `at + need`, must lie inside the text: for "\xE6\x97"
        // that is 0 + 2 >= 2, refused. The added one for plain ASCII keeps a single byte at the
        // very end from being refused.
        if (need == 99 || at + need >= text.size() + (need == 0)) return false;
        for (std::size_t k = 1; k <= need; ++k)
            if ((static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80) return false;
        at += need + 1;
    }
    return true;
}

// Works on its own copy of the text. The search starts again from the front after each erasure, so
// a `part` formed by the joined ends goes too. `part` must not be empty, because an empty one is
// found every time and the loop would not end.
std::string without(std::string text, const std::string &part) {
    for (std::size_t at; (at = text.find(part)) != std::string::npos;) text.erase(at, part.size());
    return text;
}

// Texts that fit must come out as plat_wrap_text gives them. Texts that are cut are checked for
// size, marks, order and the closing note, without fixing the exact place of a cut.
TEST(PlatBoxText, BoundedInLinesEachCutMarkedAndNothingInvented) {
    const std::string ellipsis = PLAT_MESSAGE_BOX_ELLIPSIS, note = PLAT_MESSAGE_BOX_CUT_NOTE;
    const std::string path = "/home/someone/games/vexilcast/mods/state.toml";
    const std::string told = "The mod selection in " + path + " could not be read, so the game runs without mods "
                             "this time. The file was kept as " + path + ".bad; mend it and rename it back.";
    // Builds a parser message around one quoted line, with the explanation before it and a marker
    // line after it. The quoted part can grow to any size while the text on both sides stays the
    // same.
    const auto diagnostic = [&](const std::string &quoted) {
        return told + "\n\n" + path + ": [error] toml::parse_array: missing array separator\n --> " + path +
               "\n   |\n 2 | " + quoted + "\n   |            ^--- array starts here";
    };
    std::string names = "features = [";
    // Unlike the quoted run of a single letter, this long line has a blank after each name, so it
    // offers many places to break.
    for (int n = 0; n < 800; ++n) names += "\"feature" + std::to_string(n) + "\", ";
    // Each line is short, so it is the number of lines alone that forces a cut here.
    std::string many;
    for (int n = 0; n < 200; ++n) many += "line " + std::to_string(n) + "\n";
    const std::string megabyte(1 << 20, 'x');
    // Three-byte characters after one byte: no cut falls between them by
    // counting bytes.
    std::string wide = "a";
    // 1 + 3 × 2000 = 6,001 bytes, with characters starting at bytes 1, 4, 7 and so on. A cut at a
    // byte offset that is a multiple of 3, other than 0, would land inside one.
    for (int n = 0; n < 2000; ++n) wide += "\xE6\x97\xA5";
    struct Case {
        const char *what;
        std::string text;
        bool cut;
        std::string first_line;  // the box's first line; empty: not checked
    };
    const Case cases[] = {
        {"a short text is only wrapped", told, false, "The mod selection in"},
        {"30 lines exactly are not cut", [] {
             std::string t;
             // The line feed goes before each row but the first, so 30 rows hold 29 of them. One
             // at the end would count as a 31st line, since lines_of keeps the empty piece behind
             // it.
             for (int n = 0; n < 30; ++n) t += (n ? "\n" : "") + std::string("row");
             return t;
         }(), false, "row"},
        {"a long line that fits the box stays whole", [] {
             std::string card = "/media/cards";
             while (card.size() < 500) card += "/" + std::string(60, 'k');
             return card + "/card1.mcd: memory card 1 could not be opened or created, so the game sees no card in "
                           "slot 1 and cannot save there. Choose a folder this user can write to (--memcard-dir, or "
                           "the memory card settings), or fix that file.";
         }(), false, "/media/cards/"},
        {"a 6,000-character quoted line", diagnostic("key = \"" + std::string(6000, 'a') + "\""), true,
         "The mod selection in"},
        {"a list of 800 names cut short", diagnostic(names), true, "The mod selection in"},
        {"a 1 MB quoted line", diagnostic(megabyte), true, "The mod selection in"},
        {"a 1 MB text of one word", megabyte, true, std::string(PLAT_MESSAGE_BOX_COLUMNS, 'x')},
        {"many lines", many, true, "line 0"},
        {"text with the ellipsis already", "Loading" + ellipsis + " done.\n" + ellipsis + std::string(2000, 'b'), true,
         "Loading" + ellipsis + " done."},
        {"UTF-8 is never cut inside a character", wide, true, ""},
        {"the box's end falls on a cut line's end", "1\n2\n3\n4\n5\n" + std::string(1000, 'c') + "\n" +
             std::string(1000, 'd') + "\n" + std::string(1000, 'e') + "\n" + std::string(1000, 'f'), true, "1"},
        {"blank runs at a cut are dropped", std::string(600, ' ') + "x" + std::string(6000, ' ') + "^--- here", true,
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Starts as the opposite of what is expected, so the check fails if the call leaves the
        // flag unwritten.
        bool cut = !c.cut;
        const std::string shown = plat_box_text(c.text, &cut);
        EXPECT_EQ(cut, c.cut);
        const std::vector<std::string> lines = lines_of(shown);
        EXPECT_LE(lines.size(), PLAT_MESSAGE_BOX_LINES);
        for (const std::string &line : lines) EXPECT_LE(characters(line), PLAT_MESSAGE_BOX_COLUMNS) << line;
        EXPECT_TRUE(whole_utf8(shown));
        if (!c.first_line.empty()) EXPECT_EQ(lines.front(), c.first_line);
        if (!c.cut) {
            // Nothing was left out, so neither a mark nor the note may appear. The checks after
            // the `continue` hold for cut texts only.
            EXPECT_EQ(shown, plat_wrap_text(c.text)) << "a text that fits is only wrapped";
            continue;
        }
        EXPECT_EQ(lines.back(), note) << "a cut text says where the whole is";
        const auto count = [&](const std::string &t) {
            std::size_t n = 0;
            for (std::size_t at = 0; (at = t.find(ellipsis, at)) != std::string::npos; at += ellipsis.size()) ++n;
            return n;
        };
        // The text's own marks are counted as well, so they cannot pass for a cut: the "Loading"
        // row brings two, and its box must show at least three.
        EXPECT_GT(count(shown), count(c.text)) << "each cut is marked";
        EXPECT_EQ(shown.find(ellipsis + ellipsis), std::string::npos) << "a cut is marked once";
        // What is shown is the text's own characters, in order, each cut
        // leaving out a stretch of them.
        std::string rest = ink(without(c.text, ellipsis));
        // The last line is the note, which is not part of the text, so it is taken off first. Each
        // remaining line is then looked for in `rest`, and everything up to its end is erased, so
        // the next line can only match further on. Lines shown twice or in the wrong order are
        // caught this way.
        for (const std::string &line : lines_of(shown.substr(0, shown.rfind('\n')))) {
            const std::string piece = ink(without(line, ellipsis));
            const std::size_t at = rest.find(piece);
            // Must stop the test rather than go on: with npos the erase below would work on a
            // wrapped-around length and make the later lines fail for no reason of their own.
            ASSERT_NE(at, std::string::npos) << "shown but not in the text: " << line;
            rest.erase(0, at + piece.size());
        }
        // Starts true so that the call has to clear it. The note and the marks added by the first
        // pass must count as ordinary text in the second and bring no new cut.
        bool again = true;
        EXPECT_EQ(plat_box_text(shown, &again), shown) << "a bounded text is left as it is";
        EXPECT_FALSE(again);
    }
}

// The box for a damaged selection file with a huge quoted line keeps what
// the user must read: the explanation and the file's name, whole.
TEST(PlatBoxText, TheExplanationAndTheFileSurviveACut) {
    const std::string path = "/tmp/vx_demo_game_12345_ProblemsFound/bin/mods/state.toml";
    const std::string text = "The mod selection in " + path + " could not be read, so the game runs without mods this "
                             "time. The file was kept as " + path + ".bad; mend it and rename it back, or choose the "
                             "mods again on the next start.\n\n" + path + ": [error] toml::parse_array: missing array "
                             "separator\n --> " + path + "\n   |\n 2 | features = [" + std::string(1 << 20, 'n');
    const std::string shown = plat_box_text(text);
    const std::string first = text.substr(0, text.find('\n'));
    // Position 0 means the box opens with the whole first paragraph. Comparing without blanks
    // allows for the line breaks that wrapping put into it, while a mark inside the paragraph
    // would make the search fail.
    EXPECT_EQ(ink(shown).find(ink(first)), 0u) << shown;
    bool named = false;
    for (const std::string &line : lines_of(shown)) named = named || line.find(path) != std::string::npos;
    EXPECT_TRUE(named) << "the file's name is whole on a line: " << shown;
}

// A box that is not shown (headless, a hidden window, no video) still says
// its whole text on standard error, once, with the caller's prefix or the
// program's; also when the box was given a shorter form of it to show.
TEST(PlatMessageBox, ABoxNotShownIsSaidWholeOnStandardErrorOnce) {
    // Long enough that plat_box_text would cut it, so a line on standard error that went through
    // the box's limits would not match.
    const std::string text = "/tmp/x/mods/state.toml: bad line\n 2 | bad = \"" + std::string(100000, 'q') + "\"";
    struct Case {
        const char *what;
        // Null asks for the program's own "vexilcast: ", while an empty string is a prefix too and
        // leaves the line to start with the title.
        const char *prefix;
        bool show;
        std::string line;
        // Rows that leave this out pass null. Where it is set, the expected line is still built
        // from the full `text`, so the short form must not reach standard error.
        const char *box_text = nullptr;
    };
    const Case cases[] = {
        {"no line asked for, not shown", nullptr, false, "vexilcast: Mod Selection Ignored: " + text + "\n"},
        {"no line asked for, no video to show it", nullptr, true, "vexilcast: Mod Selection Ignored: " + text + "\n"},
        {"the caller's line", "[launcher] ", false, "[launcher] Mod Selection Ignored: " + text + "\n"},
        {"the caller's line, no video", "", true, "Mod Selection Ignored: " + text + "\n"},
        {"a shorter form for the box, not shown", nullptr, false, "vexilcast: Mod Selection Ignored: " + text + "\n",
         "the first lines"},
        {"a shorter form for the box, the caller's line", "", true, "Mod Selection Ignored: " + text + "\n",
         "the first lines"},
    };
    // No display to answer a box on, whatever the test runs under.
    const char *display = std::getenv("DISPLAY");
    // A copy, because changing the environment may invalidate what getenv returned. After this the
    // pointer itself only tells whether the variable was set.
    const std::string kept_display = display ? display : "";
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("SDL_VIDEO_DRIVER", "dummy", 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Captured anew for each row, so `said` holds the output of one call only.
        testing::internal::CaptureStderr();
        const bool shown =
            plat_message_box({"Mod Selection Ignored", text.c_str(), c.prefix, nullptr, c.show, false, c.box_text});
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(shown);
        // Compared as a whole, so a line said twice, or any extra output from the failed attempt
        // to show the box, fails the row.
        EXPECT_EQ(said, c.line);
    }
    ::unsetenv("SDL_VIDEO_DRIVER");
    if (display) ::setenv("DISPLAY", kept_display.c_str(), 1);
}

}  // namespace plat_message_box_test
