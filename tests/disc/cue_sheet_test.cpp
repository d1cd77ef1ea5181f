/*
 * Checks how cue sheet text becomes files and tracks, and which sheets count as usable. Each test
 * writes a sheet into a scratch folder, creates the track files it wants found, and inspects the
 * parsed result. Three outcomes are kept apart: a sheet that could not be read is not ok, one that
 * was read but refused is ok with an error, and one with skipped lines simply lacks what those
 * lines said. Two tests also open the same sheet with the disc reader, which has to agree with the
 * parser.
 */
#include "cue_sheet.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "disc_test_util.h"
#include "iso_reader.h"

namespace {

using VexilCastV4::CueSheet;
using VexilCastV4::parse_cue_sheet;

// GoogleTest builds a new fixture for each test, so the scratch folder is not shared between them.
// Within one test, every parse call rewrites the same game.cue, while touched files stay.
class CueSheetTest : public testing::Test {
protected:
    disc_test::ScratchDir dir{"cue"};

    CueSheet parse(const std::string &text) {
        disc_test::write_text(dir / "game.cue", text);
        return parse_cue_sheet(dir / "game.cue");
    }
    // The three bytes are arbitrary; these tests need the file to exist, not to hold sectors.
    void touch(const std::string &name) { disc_test::write_file(dir / name, {1, 2, 3}); }
};

// The second track carries the traps: an INDEX 02 that must not move its start, and a second
// PREGAP that comes too late. The lower-case "binary" on the second file must still count, or the
// sheet would not be usable.
TEST_F(CueSheetTest, SeveralTracksWithPregapsPostgapsAndIndexes) {
    touch("game.bin");
    touch("track 2.bin");
    const CueSheet sheet = parse(
        "REM made by hand\n"
        "FILE \"game.bin\" BINARY\n"
        "  TRACK 01 MODE2/2352\n"
        "    INDEX 01 00:00:00\n"
        "    POSTGAP 00:02:00\n"
        "  TRACK 02 AUDIO\n"
        "    PREGAP 00:02:00\n"
        "    INDEX 00 06:00:00\n"
        "    INDEX 01 06:02:10\n"
        "    INDEX 02 06:03:00\n"
        "    PREGAP 00:05:00\n"
        "FILE \"track 2.bin\" binary\n"
        "  TRACK 03 AUDIO\n"
        "    INDEX 01 00:00:00\n"
        "    INDEX 00 00:01:00\n");
    ASSERT_TRUE(sheet.ok);
    ASSERT_EQ(sheet.files.size(), 2u);
    EXPECT_EQ(sheet.files[1].name, "track 2.bin");
    EXPECT_TRUE(sheet.usable());
    ASSERT_EQ(sheet.tracks.size(), 3u);

    const auto &t1 = sheet.tracks[0];
    EXPECT_EQ(t1.number, 1);
    EXPECT_FALSE(t1.audio);
    EXPECT_EQ(t1.sector_size, 2352);
    // Times become sectors at 75 a second, so 00:02:00 is 150.
    EXPECT_EQ(t1.postgap, 150);
    EXPECT_EQ(t1.file_index, 0u);

    const auto &t2 = sheet.tracks[1];
    EXPECT_TRUE(t2.audio);
    // 6 minutes are 6 * 60 * 75 = 27000 sectors; INDEX 01 lies 2 seconds and 10 frames later, at
    // 27160.
    EXPECT_EQ(t2.index00, 27000);
    EXPECT_TRUE(t2.has_index00);
    EXPECT_EQ(t2.index01, 27160);
    EXPECT_EQ(t2.pregap, 150);  // the PREGAP after INDEX 01 is ignored
    EXPECT_EQ(t2.postgap, 0);

    const auto &t3 = sheet.tracks[2];
    EXPECT_EQ(t3.file_index, 1u);
    EXPECT_FALSE(t3.has_index00);  // INDEX 00 after INDEX 01 is ignored
    EXPECT_EQ(sheet.data_file_index(), 0u);
}

// An unsupported mode word still yields a track, but with sector size 0 and not marked as audio.
// Mode words match in any case.
TEST_F(CueSheetTest, SectorSizeFromModeWord) {
    touch("a.bin");
    const struct {
        const char *mode;
        int size;
        bool audio;
    } cases[] = {{"MODE2/2352", 2352, false}, {"MODE1/2048", 2048, false}, {"MODE2/2336", 2336, false},
                 {"AUDIO", 2352, true},       {"MODE2/2324", 0, false},    {"CDG", 0, false},
                 {"mode1/2352", 2352, false}};
    for (const auto &c : cases) {
        const CueSheet sheet = parse(std::string("FILE a.bin BINARY\nTRACK 01 ") + c.mode + "\nINDEX 01 00:00:00\n");
        // Stops the test when no track was recorded, since the checks below index the first one.
        ASSERT_EQ(sheet.tracks.size(), 1u) << c.mode;
        EXPECT_EQ(sheet.tracks[0].sector_size, c.size) << c.mode;
        EXPECT_EQ(sheet.tracks[0].audio, c.audio) << c.mode;
    }
}

TEST_F(CueSheetTest, CrlfParsesLikeLf) {
    touch("a.bin");
    const std::string lf = "FILE \"a.bin\" BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:02:05\n";
    std::string crlf;
    // Turns each LF into CRLF and copies other characters, so both sheets differ in line endings
    // alone. A carriage return left on a line would show up in its last word, here the file type
    // or the time.
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const CueSheet a = parse(lf);
    const CueSheet b = parse(crlf);
    ASSERT_EQ(b.tracks.size(), 1u);
    EXPECT_EQ(b.files[0].name, "a.bin");
    EXPECT_TRUE(b.files[0].binary);
    EXPECT_EQ(a.tracks[0].index01, b.tracks[0].index01);
    // 2 * 75 + 5 = 155.
    EXPECT_EQ(b.tracks[0].index01, 155);
}

// Keywords count only as the first word of a line: a title or remark that
// mentions FILE neither adds a file nor abandons the track being read.
TEST_F(CueSheetTest, WordFileInsideTitlesAndRemarksIsNotAFileLine) {
    touch("game.bin");
    const CueSheet sheet = parse(
        "TITLE \"The FILE of Doom\"\n"
        "FILE \"game.bin\" BINARY\n"
        "  TRACK 01 MODE2/2352\n"
        "    TITLE \"PROFILE\"\n"
        "    REM FILE name was changed\n"
        "    PERFORMER \"Files\"\n"
        "    INDEX 01 00:00:00\n");
    ASSERT_EQ(sheet.files.size(), 1u);
    ASSERT_EQ(sheet.tracks.size(), 1u);
    EXPECT_TRUE(sheet.usable());
}

TEST_F(CueSheetTest, FileNamesQuotedUnquotedAndBroken) {
    touch("disc one.bin");
    const CueSheet sheet = parse(
        "FILE \"disc one.bin\" BINARY\n"
        "FILE plain.bin WAVE\n"
        "FILE \"unterminated.bin BINARY\n"
        "FILE \"\" BINARY\n"
        "FILE\n"
        "FILE lonely.bin\n");
    // Six FILE lines leave three files: the unterminated quote, the empty name and the missing
    // name are dropped. A name without a type is kept, but counts as not binary.
    ASSERT_EQ(sheet.files.size(), 3u);
    EXPECT_EQ(sheet.files[0].name, "disc one.bin");
    EXPECT_TRUE(sheet.files[0].binary);
    EXPECT_TRUE(sheet.files[0].exists);
    EXPECT_EQ(sheet.files[1].name, "plain.bin");
    EXPECT_FALSE(sheet.files[1].binary);
    EXPECT_EQ(sheet.files[2].name, "lonely.bin");
    EXPECT_FALSE(sheet.files[2].binary);
    EXPECT_TRUE(sheet.has_non_binary_file());
    EXPECT_FALSE(sheet.usable());
}

TEST_F(CueSheetTest, MissingTrackFileIsListedButNotUsable) {
    const CueSheet sheet = parse("FILE \"gone.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
    ASSERT_EQ(sheet.files.size(), 1u);
    EXPECT_FALSE(sheet.files[0].exists);
    // The path is filled in even when nothing is there, so it can still name the missing file.
    EXPECT_EQ(sheet.files[0].path, dir / "gone.bin");
    EXPECT_EQ(sheet.tracks.size(), 1u);
    EXPECT_FALSE(sheet.usable());
}

// A time that cannot be read as numbers only loses its own line, unlike a numeric time out of
// range, which refuses the whole sheet.
TEST_F(CueSheetTest, MalformedTimesAreSkipped) {
    touch("a.bin");
    const CueSheet sheet = parse(
        "FILE a.bin BINARY\n"
        "TRACK 01 MODE2/2352\n"
        "INDEX 01 00:xx:00\n"
        "TRACK 02 AUDIO\n"
        "PREGAP 2 seconds\n"
        "INDEX 01 01:00:00\n");
    ASSERT_EQ(sheet.tracks.size(), 1u);  // track 1 never got a readable INDEX 01
    EXPECT_EQ(sheet.tracks[0].number, 2);
    // One minute is 60 * 75 = 4500 sectors.
    EXPECT_EQ(sheet.tracks[0].index01, 4500);
    EXPECT_EQ(sheet.tracks[0].pregap, 0);
}

TEST_F(CueSheetTest, TimesOutsideADiscRefuseTheSheet) {
    touch("a.bin");
    struct Case {
        const char *line;
        bool refused;
    };
    // The accepted range is 00:00:00 to 99:59:74. The refused lines step just past the seconds and
    // frames limits, go below zero, or carry minutes far too large, one of them too long for a
    // 64-bit integer.
    const Case cases[] = {
        {"INDEX 01 1000000:00:00", true},  // once overflowed the sector arithmetic
        {"INDEX 01 99999999999999999999:00:00", true},
        {"PREGAP 1000000:00:00", true},
        {"POSTGAP 1000000:00:00", true},
        {"INDEX 01 00:60:00", true},
        {"INDEX 01 00:00:75", true},
        {"INDEX 01 -1:00:00", true},
        {"INDEX 01 99:59:74", false},
    };
    for (const Case &c : cases) {
        const std::string text = std::string("FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n") + c.line + "\n";
        const CueSheet sheet = parse(text);
        // The file itself was readable, so ok stays true even for a refused sheet; callers have to
        // look at usable() or the error.
        EXPECT_TRUE(sheet.ok) << c.line;
        if (c.refused) {
            EXPECT_FALSE(sheet.usable()) << c.line;
            EXPECT_NE(sheet.error.find((dir / "game.cue").string() + ": line 4:"), std::string::npos) << sheet.error;
            EXPECT_NE(sheet.error.find("out of range"), std::string::npos) << sheet.error;
            PS1::ISOReader reader;
            EXPECT_FALSE(reader.Open((dir / "game.cue").string())) << c.line;
        } else {
            EXPECT_TRUE(sheet.usable()) << c.line;
            EXPECT_TRUE(sheet.error.empty()) << sheet.error;
        }
    }
    // Parsed again with this as the only INDEX 01, to check the value at the upper limit: 445500 +
    // 4425 + 74 = 449999.
    EXPECT_EQ(parse("FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 99:59:74\n").tracks.at(0).index01,
              99 * 4500 + 59 * 75 + 74);
}

// A track is recorded once its INDEX 01 is read. Track 2 has only INDEX 00 when the next FILE line
// arrives, so it vanishes, and the INDEX 01 after that line does not revive it.
TEST_F(CueSheetTest, FileLineAbandonsTrackAndPostgapRules) {
    touch("a.bin");
    touch("b.bin");
    const CueSheet sheet = parse(
        "FILE a.bin BINARY\n"
        "TRACK 01 MODE2/2352\n"
        "INDEX 01 00:00:00\n"
        "TRACK 02 AUDIO\n"
        "INDEX 00 10:00:00\n"
        "FILE b.bin BINARY\n"
        "INDEX 01 00:00:00\n"  // no current track after FILE
        "POSTGAP 00:02:00\n"
        "TRACK 03 AUDIO\n"
        "INDEX 01 00:00:00\n"
        "TRACK 04 AUDIO\n"
        "POSTGAP 00:02:00\n"  // track 4 is not recorded yet
        "INDEX 01 00:01:00\n");
    ASSERT_EQ(sheet.tracks.size(), 3u);
    EXPECT_EQ(sheet.tracks[0].number, 1);
    // The POSTGAP after the second FILE line must not fall back to track 1, the last one recorded.
    EXPECT_EQ(sheet.tracks[0].postgap, 0);
    EXPECT_EQ(sheet.tracks[1].number, 3);
    EXPECT_EQ(sheet.tracks[1].postgap, 0);
    EXPECT_EQ(sheet.tracks[2].number, 4);
    EXPECT_EQ(sheet.tracks[2].postgap, 0);
}

TEST_F(CueSheetTest, DataFileIndexSkipsAudio) {
    touch("a.bin");
    touch("b.bin");
    EXPECT_EQ(parse("FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                    "FILE b.bin BINARY\nTRACK 02 MODE2/2352\nINDEX 01 00:00:00\n")
                  .data_file_index(),
              1u);
    // With no data track the answer is 0, the same as for data in the first file. An empty sheet
    // gives 0 too although it has no files, so check the file list before using the index.
    EXPECT_EQ(parse("FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n").data_file_index(), 0u);
    EXPECT_EQ(parse("").data_file_index(), 0u);
}

TEST_F(CueSheetTest, UnreadableCueIsNotOk) {
    const CueSheet sheet = parse_cue_sheet(dir / "nothing.cue");
    EXPECT_FALSE(sheet.ok);
    EXPECT_TRUE(sheet.files.empty());
    EXPECT_FALSE(sheet.usable());
}

// A disc holds at most 99 tracks: a longer sheet is refused at its 100th
// TRACK (or FILE) line, by name, without reading further. What is not a
// regular cue file within its bound is refused unread.
TEST_F(CueSheetTest, SheetsPastADiscsBoundsAreRefusedByName) {
    touch("a.bin");
    const auto tracks = [](std::size_t count, bool file_each) {
        std::string text = file_each ? "" : "FILE a.bin BINARY\n";
        for (std::size_t n = 1; n <= count; ++n) {
            if (file_each) text += "FILE a.bin BINARY\n";
            text += "  TRACK " + std::to_string(n) + " MODE2/2352\n    INDEX 01 00:00:00\n";
        }
        return text;
    };
    const std::string cue = (dir / "game.cue").string();
    struct Case {
        std::string what;
        std::function<void(const std::filesystem::path &)> make;
        // The exact message expected from the parser, and from the reader after its prefix.
        std::string error;  // empty: usable
    };
    const auto text = [](std::string body) {
        // Captures the text by value, because the returned function runs after this call's
        // parameter is gone.
        return [body](const std::filesystem::path &path) { disc_test::write_text(path, body); };
    };
    const std::string past_tracks = ": more than 99 tracks; a disc holds at most 99 tracks";
    const Case cases[] = {
        {"99 tracks", text(tracks(99, false)), ""},
        {"100 tracks", text(tracks(100, false)), cue + ": line 200" + past_tracks},
        {"100,000 tracks", text(tracks(100000, false)), cue + ": is larger than 1048576 bytes"},
        {"20,000 tracks", text(tracks(20000, false)), cue + ": line 200" + past_tracks},
        {"99 files", text(tracks(99, true)), ""},
        {"100 files", text(tracks(100, true)), cue + ": line 298: more than 99 files; a disc holds at most 99 tracks"},
        {"a named pipe", [](const std::filesystem::path &path) { ::mkfifo(path.c_str(), 0600); },
         cue + ": is a named pipe, not a regular file"},
        {"a link to /dev/zero",
         [](const std::filesystem::path &path) { std::filesystem::create_symlink("/dev/zero", path); },
         cue + ": is a device, not a regular file"},
        {"a folder", [](const std::filesystem::path &path) { std::filesystem::create_directory(path); },
         cue + ": is a folder"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs the path free: creating a pipe, link or folder fails where something
        // already exists. remove_all also clears a folder and removes a link rather than its
        // target.
        std::filesystem::remove_all(dir / "game.cue");
        c.make(dir / "game.cue");
        const CueSheet sheet = parse_cue_sheet(dir / "game.cue");
        // A message with a line number proves the sheet was read, so ok is true there and for
        // usable sheets. Size and file type errors come before reading and leave ok false.
        EXPECT_EQ(sheet.ok, c.error.find(": line ") != std::string::npos || c.error.empty()) << "read, then refused";
        EXPECT_EQ(sheet.error, c.error);
        EXPECT_EQ(sheet.usable(), c.error.empty());
        if (c.error.empty()) EXPECT_EQ(sheet.tracks.size(), 99u);
        PS1::ISOReader reader;
        testing::internal::CaptureStderr();
        EXPECT_EQ(reader.Open(cue), c.error.empty());
        const std::string said = testing::internal::GetCapturedStderr();
        // Compares the whole output, so the reader must print the parser's message once and
        // nothing else. Output from a successful open is not checked.
        if (!c.error.empty()) EXPECT_EQ(said, "vexilcast: " + c.error + "\n");
    }
}

TEST_F(CueSheetTest, RelativeNamesResolveWithBackslashesAndOtherCase) {
    std::filesystem::create_directories(dir / "Tracks");
    disc_test::write_file(dir / "Tracks" / "Game (Track 1).bin", {1});
    // The backslash acts as a folder separator, and the file name matches despite its different
    // case. The resolved path must carry the spelling found on disk.
    const CueSheet sheet = parse("FILE \"Tracks\\GAME (TRACK 1).BIN\" BINARY\n");
    ASSERT_EQ(sheet.files.size(), 1u);
    EXPECT_TRUE(sheet.files[0].exists);
    EXPECT_EQ(sheet.files[0].path, dir / "Tracks" / "Game (Track 1).bin");
    // Folder names must match exactly.
    EXPECT_FALSE(parse("FILE \"TRACKS/Game (Track 1).bin\" BINARY\n").files[0].exists);
    // Absolute names are taken as written.
    const std::string absolute = (dir / "Tracks" / "Game (Track 1).bin").string();
    EXPECT_TRUE(parse("FILE \"" + absolute + "\" BINARY\n").files[0].exists);
}

TEST(PathHasExtension, ComparesLastExtensionWithoutCase) {
    using VexilCastV4::path_has_extension_ci;
    EXPECT_TRUE(path_has_extension_ci("dir/GAME.CUE", ".cue"));
    EXPECT_TRUE(path_has_extension_ci("game.cue", ".CUE"));
    EXPECT_FALSE(path_has_extension_ci("game.cue.bak", ".cue"));
    // A name that is only a leading dot and letters has no extension, as in std::filesystem.
    EXPECT_FALSE(path_has_extension_ci(".cue", ".cue"));
    EXPECT_FALSE(path_has_extension_ci("cue", ".cue"));
    // The dot in the folder name must not be taken for the start of the extension.
    EXPECT_TRUE(path_has_extension_ci("a.b/disc.chd", ".chd"));
}

}  // namespace
