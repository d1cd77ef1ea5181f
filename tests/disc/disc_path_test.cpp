/*
 * Checks how a chosen disc file is turned into the image to mount, the data file behind it and a
 * note for the user. The tests fill a scratch folder with tiny binaries and cue sheets, resolve
 * one path and compare the paths, flags and note that come back. A table drives the ordinary
 * cases; separate tests cover refused sheets, empty and relative paths, links and FIFOs. The
 * binaries hold one to three bytes, so the outcomes rest on names, sheet text and which files
 * exist, not on disc data.
 */
#include "disc_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "disc_test_util.h"

namespace {

namespace fs = std::filesystem;
using VexilCastV4::DiscPathResolution;
using VexilCastV4::resolve_disc_path;

// The quoted names contain spaces, so a reader that ended a name at the first blank would find
// none of the three files.
const std::string kThreeTracks =
    "FILE \"Track 01.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
    "FILE \"Track 02.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n"
    "FILE \"Track 03.bin\" BINARY\n  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n";
const std::string kOneTrack = "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";

// Empty text selects the binary branch, so a zero-length sheet cannot be described; the case
// without FILE uses a REM line.
struct Entry {
    const char *name;
    std::string cue_text;  // empty: a small binary file
};

// chosen, mount and data are names inside the case's folder. mounts_cue says a sheet is mounted,
// used_owning_cue that a chosen track led to its sheet, and cue_fallback that a chosen sheet gave
// way to an image file. Choosing DISC.CUE directly therefore sets mounts_cue alone.
struct ResolutionCase {
    const char *what;
    std::vector<Entry> entries;
    const char *chosen;
    const char *mount;
    const char *data;
    bool mounts_cue;
    bool used_owning_cue;
    bool cue_fallback;
    const char *note;
};

// A chosen .bin is replaced by a sheet that names it, provided the sheet's files are present. A
// chosen .cue is mounted if usable, else an image file is tried, and failing that the chosen path
// comes back with the reason in the note. For example, picking Track 02.bin mounts Game.cue, while
// data_path is Track 01.bin, the data track and not the file picked.
TEST(DiscPathTest, ResolvesChosenFilesToTheImageToMount) {
    // Notes are compared whole, so a change of wording in the resolver has to be made here too.
    const ResolutionCase cases[] = {
        {"audio track through a sheet of another name",
         {{"Track 01.bin", ""}, {"Track 02.bin", ""}, {"Track 03.bin", ""}, {"Game.cue", kThreeTracks}},
         "Track 02.bin", "Game.cue", "Track 01.bin", true, true, false,
         "Mounting \"Game.cue\" instead of \"Track 02.bin\" so the disc's 3 tracks (including CD audio) are "
         "available."},
        {"one-track sheet of the same name", {{"game.bin", ""}, {"game.cue", kOneTrack}}, "game.bin", "game.cue",
         "game.bin", true, true, false, ""},
        {"same-name sheet naming another file is skipped",
         {{"a.bin", ""}, {"other.bin", ""}, {"a.cue", "FILE other.bin BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n"}},
         "a.bin", "a.bin", "a.bin", false, false, false, ""},
        {"a sheet with a missing file does not adopt",
         {{"game.bin", ""},
          {"game.cue", kOneTrack + "FILE missing.bin BINARY\n TRACK 02 AUDIO\n INDEX 01 00:00:00\n"}},
         "game.bin", "game.bin", "game.bin", false, false, false, ""},
        {"missing sheet falls back to the image of its name", {{"game.bin", ""}}, "game.cue", "game.bin", "game.bin",
         false, false, true,
         "The cue sheet \"game.cue\" does not resolve to a usable BINARY payload; falling back to \"game.bin\". CD "
         "audio tracks described by the cue will not be available."},
        {"missing data file falls back to an audio track",
         {{"audio.bin", ""},
          {"x.cue", "FILE data.bin BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n"
                    "FILE audio.bin BINARY\n TRACK 02 AUDIO\n INDEX 01 00:00:00\n"}},
         "x.cue", "audio.bin", "audio.bin", false, false, true,
         "The cue sheet \"x.cue\" does not resolve to a usable BINARY payload; falling back to \"audio.bin\". CD "
         "audio tracks described by the cue will not be available."},
        {"a WAVE track beside an existing data file",
         {{"data.bin", ""},
          {"music.wav", ""},
          {"w.cue", "FILE data.bin BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n"
                    "FILE music.wav WAVE\n TRACK 02 AUDIO\n INDEX 01 00:00:00\n"}},
         "w.cue", "data.bin", "data.bin", false, false, true,
         "The cue sheet \"w.cue\" does not resolve to a usable BINARY payload; falling back to \"data.bin\". CD "
         "audio tracks described by the cue will not be available."},
        {"only a WAVE payload",
         {{"music.wav", ""}, {"w.cue", "FILE music.wav WAVE\n TRACK 01 AUDIO\n INDEX 01 00:00:00\n"}}, "w.cue",
         "w.cue", "w.cue", false, false, false,
         "The cue sheet \"w.cue\" references a non-BINARY track payload (WAVE/MP3), which has no fixed sector "
         "geometry and cannot be mounted."},
        {"two missing files are listed",
         {{"x.cue", "FILE a.bin BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n"
                    "FILE \"b.bin\" BINARY\n TRACK 02 AUDIO\n INDEX 01 00:00:00\n"}},
         "x.cue", "x.cue", "x.cue", false, false, false,
         "The cue sheet \"x.cue\" references files that are not next to it: \"a.bin\", \"b.bin\"."},
        {"a sheet that does not exist and has no image", {}, "none.cue", "none.cue", "none.cue", false, false, false,
         "The cue sheet \"none.cue\" does not exist."},
        {"a sheet without FILE", {{"e.cue", "REM nothing here\n"}}, "e.cue", "e.cue", "e.cue", false, false, false,
         "The cue sheet \"e.cue\" names no FILE."},
        {"GAME.BIN is found by listing the folder",
         {{"GAME.BIN", ""}, {"GAME.cue", "FILE gone.bin BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n"}},
         "GAME.cue", "GAME.BIN", "GAME.BIN", false, false, true,
         "The cue sheet \"GAME.cue\" does not resolve to a usable BINARY payload; falling back to \"GAME.BIN\". CD "
         "audio tracks described by the cue will not be available."},
        {"upper-case extensions: chosen .BIN",
         {{"DISC.Bin", ""}, {"DISC.CUE", "FILE DISC.Bin BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n"}},
         "DISC.Bin", "DISC.CUE", "DISC.Bin", true, true, false, ""},
        {"upper-case extensions: chosen .CUE",
         {{"DISC.Bin", ""}, {"DISC.CUE", "FILE DISC.Bin BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n"}},
         "DISC.CUE", "DISC.CUE", "DISC.Bin", true, false, false, ""},
        {"upper-case extensions: .CHD is mounted as it is", {{"Game.CHD", ""}, {"Game.cue", kOneTrack}}, "Game.CHD",
         "Game.CHD", "Game.CHD", false, false, false, ""},
        {"other extensions are mounted as they are", {{"game.bin", ""}, {"game.cue", kOneTrack}, {"game.txt", ""}},
         "game.txt", "game.txt", "game.txt", false, false, false, ""},
    };
    for (const ResolutionCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Rows must not share a folder: the game.cue written by the second row would spoil the
        // later row that needs that sheet to be missing.
        disc_test::ScratchDir dir{"resolve"};
        for (const Entry &e : c.entries) {
            if (e.cue_text.empty())
                disc_test::write_file(dir / e.name, {1, 2, 3});
            else
                disc_test::write_text(dir / e.name, e.cue_text);
        }
        const DiscPathResolution r = resolve_disc_path(dir / c.chosen);
        EXPECT_EQ(r.requested, dir / c.chosen);
        EXPECT_EQ(r.mount_path, dir / c.mount);
        // Where nothing can be mounted, as with none.cue, both paths are still the requested one,
        // not empty.
        EXPECT_EQ(r.data_path, dir / c.data);
        EXPECT_EQ(r.mounts_cue, c.mounts_cue);
        EXPECT_EQ(r.used_owning_cue, c.used_owning_cue);
        EXPECT_EQ(r.cue_fallback, c.cue_fallback);
        EXPECT_EQ(r.note, c.note);
    }
}

// A sheet the reader refuses (more tracks than a disc holds, a time outside
// one) mounts nothing in its place: the note is the refusal.
TEST(DiscPathTest, ARefusedSheetIsNotReplacedByTheFileItNames) {
    disc_test::ScratchDir dir{"refused"};
    disc_test::write_file(dir / "a.bin", {1, 2, 3});
    std::string many = "FILE a.bin BINARY\n";
    for (int n = 1; n <= 100; ++n) many += " TRACK " + std::to_string(n) + " MODE2/2352\n INDEX 01 00:00:00\n";
    const std::string cases[][2] = {
        {many, ": line 200: more than 99 tracks; a disc holds at most 99 tracks"},
        {"FILE a.bin BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:60:00\n",
         ": line 3: INDEX time is out of range (minutes 0-99, seconds 0-59, frames 0-74)"},
    };
    for (const auto &c : cases) {
        // Both cases use the same file name, which works because write_text truncates: the second
        // sheet is far shorter than the first.
        disc_test::write_text(dir / "x.cue", c[0]);
        const DiscPathResolution r = resolve_disc_path(dir / "x.cue");
        EXPECT_EQ(r.mount_path, dir / "x.cue");
        EXPECT_EQ(r.data_path, dir / "x.cue");
        // a.bin exists and the sheet names it, so a fallback would be possible; the flags show
        // that a refusal is not treated like a missing file.
        EXPECT_FALSE(r.mounts_cue || r.cue_fallback);
        // A refusal starts with the sheet's full path, whereas the notes in the table quote the
        // bare file name.
        EXPECT_EQ(r.note, (dir / "x.cue").string() + c[1]);
    }
}

// Making a path absolute must not turn an empty one into the current folder.
TEST(DiscPathTest, EmptyPathResolvesToNothing) {
    const DiscPathResolution r = resolve_disc_path("");
    EXPECT_TRUE(r.requested.empty());
    EXPECT_TRUE(r.mount_path.empty());
    EXPECT_TRUE(r.data_path.empty());
    EXPECT_FALSE(r.mounts_cue || r.used_owning_cue || r.cue_fallback);
    EXPECT_TRUE(r.note.empty());
}

TEST(DiscPathTest, RelativePathIsMadeAbsoluteFirst) {
    disc_test::ScratchDir dir{"relative"};
    fs::create_directories(dir / "sub");
    disc_test::write_file(dir / "sub" / "game.bin", {1});
    // The working folder belongs to the whole process, so it is put back before the checks run and
    // before the scratch folder is removed.
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    const DiscPathResolution r = resolve_disc_path("sub/game.cue");
    // This call has to come before the working folder is put back, since its relative path is
    // resolved against it.
    const fs::path plain = VexilCastV4::absolute_or_self("sub/game.bin");
    fs::current_path(previous);

    EXPECT_EQ(r.requested, dir / "sub/game.cue");
    EXPECT_EQ(r.mount_path, dir / "sub/game.bin");
    EXPECT_TRUE(r.cue_fallback);
    EXPECT_EQ(plain, dir / "sub/game.bin");
    EXPECT_EQ(VexilCastV4::absolute_or_self("/no/such/x.bin"), fs::path("/no/such/x.bin"));
    EXPECT_TRUE(VexilCastV4::absolute_or_self("").empty());
}

TEST(DiscPathTest, SameFileFollowsLinksAndElseComparesNormalisedPaths) {
    disc_test::ScratchDir dir{"same"};
    disc_test::write_file(dir / "a.bin", {1});
    fs::create_symlink(dir / "a.bin", dir / "link.bin");
    EXPECT_TRUE(VexilCastV4::same_file_path(dir / "a.bin", dir / "link.bin"));
    // There is no folder x, so a lookup on disk fails and the match rests on removing "x/.." from
    // the text.
    EXPECT_TRUE(VexilCastV4::same_file_path(dir / "x/../a.bin", dir / "a.bin"));
    EXPECT_TRUE(VexilCastV4::same_file_path(dir / "gone/./b.bin", dir / "gone/b.bin"));
    EXPECT_FALSE(VexilCastV4::same_file_path(dir / "a.bin", dir / "b.bin"));

    // A sheet that names the track through a link owns it.
    disc_test::write_text(dir / "set.cue", "FILE link.bin BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n");
    EXPECT_EQ(VexilCastV4::find_owning_cue(dir / "a.bin"), dir / "set.cue");
}

// A FIFO named like a cue sheet must not block the folder search.
TEST(DiscPathTest, FifoSheetsAreNotRead) {
    // Opening a FIFO for reading waits for a writer, and there is none here, so a resolver that
    // opened either sheet would hang instead of failing. game.cue shares the image's name, while
    // other.cue can be met only by searching the folder.
    disc_test::ScratchDir dir{"fifo"};
    disc_test::write_file(dir / "game.bin", {1});
    ASSERT_EQ(::mkfifo((dir / "game.cue").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "other.cue").c_str(), 0600), 0);
    const DiscPathResolution r = resolve_disc_path(dir / "game.bin");
    EXPECT_EQ(r.mount_path, dir / "game.bin");
    EXPECT_FALSE(r.mounts_cue);
    // Choosing the FIFO itself counts as a sheet without a usable payload, so the image of its
    // name is mounted.
    const DiscPathResolution chosen = resolve_disc_path(dir / "game.cue");
    EXPECT_TRUE(chosen.cue_fallback);
    EXPECT_EQ(chosen.mount_path, dir / "game.bin");
}

}  // namespace
