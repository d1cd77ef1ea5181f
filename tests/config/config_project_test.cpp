/*
 * Checks how a project root, path text and output names are derived, and how one boolean of the
 * controller table in game.toml is set. The tests that touch the disk build a scratch folder,
 * write the input there, call the function and compare the returned path or the whole file text
 * with the expected one. The naming and path tests are pure tables of text in and text out. The
 * edit tests come in two kinds: edits that must succeed with an exact result, and edits that must
 * fail with the file unchanged. The working directory is the one piece of process-wide state
 * touched, and the test that changes it puts it back.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "config_loader.h"
#include "config_paths.h"
#include "config_test_util.h"

using VexilCastV4::derive_out_stem;
using VexilCastV4::find_project_root;
using VexilCastV4::upsert_game_toml_controller_bool;

namespace {

// Creates a chain of folders and returns the deepest one: depth 2 gives d0/d1 below the scratch
// folder. A depth of 0 returns the scratch folder itself.
std::filesystem::path nested(const ScratchDir &dir, int depth) {
    std::filesystem::path folder = dir.path();
    for (int i = 0; i < depth; ++i) folder /= "d" + std::to_string(i);
    std::filesystem::create_directories(folder);
    return folder;
}

// The .git folder sits two levels above the game and is itself a valid marker, so a search that
// looked for it first would return the scratch folder instead of d0/d1.
TEST(ProjectRoot, LicenceMarkerWinsOverRepositoryAbove) {
    ScratchDir dir;
    std::filesystem::create_directories(dir / ".git");
    const auto game = nested(dir, 2);
    write_file(game / "licenses/vexilcast-LICENSE", "");
    EXPECT_EQ(find_project_root(game / "game.toml"), game);
}

// The folder holding game.toml counts as the first of the eight, so a marker 7 levels up is found
// and one 8 levels up is not.
TEST(ProjectRoot, WalksUpAtMostEightFolders) {
    const struct {
        int marker_levels_up;
        const char *marker;
        bool found;
    } cases[] = {{0, ".gitignore", true}, {2, "CMakeLists.txt", true}, {3, ".git", true},
                 {7, "CMakeLists.txt", true}, {8, "CMakeLists.txt", false}};
    for (const auto &c : cases) {
        ScratchDir dir;
        // Ten levels leave room for the farthest case: from d0/.../d9, 8 levels up is d0/d1, still
        // inside the scratch folder.
        const auto start = nested(dir, 10);
        auto marker_folder = start;
        for (int i = 0; i < c.marker_levels_up; ++i) marker_folder = marker_folder.parent_path();
        // The repository marker is made as a folder and the others as empty files. The std::string
        // makes this a comparison of text; two char pointers would be compared by address.
        if (std::string(c.marker) == ".git")
            std::filesystem::create_directories(marker_folder / ".git");
        else
            write_file(marker_folder / c.marker, "");
        // With no marker in reach the answer falls back to the folder of game.toml. That file is
        // not created here, so the search must work from the path alone.
        EXPECT_EQ(find_project_root(start / "game.toml"), c.found ? marker_folder : start) << c.marker_levels_up;
    }
}

TEST(ProjectRoot, RelativePathAndDotsAreResolvedFirst) {
    ScratchDir dir;
    const auto start = nested(dir, 3);
    write_file(dir / "d0/CMakeLists.txt", "");
    const auto saved = std::filesystem::current_path();
    // A bare file name has no parent folders to climb, so it must be joined to the working
    // directory before the search.
    std::filesystem::current_path(start);
    const auto from_relative = find_project_root("game.toml");
    const auto from_dots = find_project_root(start / "." / ".." / "d2" / "game.toml");
    // Restored before the checks and before the scratch folder goes out of scope, so later tests
    // do not start inside it.
    std::filesystem::current_path(saved);
    EXPECT_EQ(from_relative, dir / "d0");
    EXPECT_EQ(from_dots, dir / "d0");
}

TEST(ConfigPaths, AbsoluteMeansLeadingSlash) {
    EXPECT_TRUE(VexilCastV4::path_is_absolute("/games/x.cue"));
    EXPECT_FALSE(VexilCastV4::path_is_absolute("games/x.cue"));
    // A drive letter gets no special treatment: without a leading slash the path is relative.
    EXPECT_FALSE(VexilCastV4::path_is_absolute("C:\\games\\x.cue"));
    EXPECT_FALSE(VexilCastV4::path_is_absolute(""));
    EXPECT_EQ(VexilCastV4::resolve_path("/root", "/abs/x"), "/abs/x");
    EXPECT_EQ(VexilCastV4::resolve_path("/root", "rel/x"), "/root/rel/x");
}

// Separators, reserved punctuation and control characters each become one underscore, while UTF-8
// bytes pass through. Trailing dots and blanks are cut, which reduces ".." to nothing. Device
// names match in any letter case and get an underscore before the first dot, so "Com1.disc"
// becomes "Com1_.disc"; "COM0" and "Console" are not device names and stay.
TEST(ConfigPaths, TextBecomesOneFileName) {
    const struct {
        const char *text, *name;
    } cases[] = {
        {"Vexilcast: Demo/Test", "Vexilcast_ Demo_Test"},
        {"SLUS-00001", "SLUS-00001"},
        {"a\\b|c?d*e\"f<g>h", "a_b_c_d_e_f_g_h"},
        {"tab\there\x7F", "tab_here_"},
        {"Caf\xC3\xA9 Racer", "Caf\xC3\xA9 Racer"},
        {"Trailing. . ", "Trailing"},
        {"..", ""},
        {"", ""},
        {"con", "con_"},
        {"Com1.disc", "Com1_.disc"},
        {"COM0", "COM0"},
        {"Console", "Console"},
    };
    for (const auto &c : cases) EXPECT_EQ(VexilCastV4::file_name_from_text(c.text), c.name) << c.text;
}

// The extension is matched in any letter case and needs its dot: "bin" stays whole, while ".bin"
// leaves an empty stem that callers must expect. Other endings, such as ".01", are part of the
// name.
TEST(OutStem, DropsBinAndExeOnly) {
    const struct {
        const char *name, *stem;
    } cases[] = {{"SCPH1001.BIN", "SCPH1001"}, {"main.Exe", "main"}, {"disc.iso", "disc.iso"},
                 {"bin", "bin"},               {".bin", ""},         {"SLUS_000.01", "SLUS_000.01"}};
    for (const auto &c : cases) EXPECT_EQ(derive_out_stem(c.name), c.stem) << c.name;
}

// One edit: the file text before, the value to set and the exact text expected after. GoogleTest
// joins suite and test names into its class names, so the suite of the same name does not clash
// with this struct.
struct ControllerEdit {
    const char *what;
    std::string before;
    bool value;
    std::string after;
};

// A rewritten key line loses its indentation and trailing comment. CRLF input comes back with LF
// throughout, so in that case every line changes. A missing final newline stays missing when the
// key is replaced, but is supplied when a new table has to be appended.
TEST(ControllerEdit, ChangesOnlyTheKeyLine) {
    const ControllerEdit cases[] = {
        {"value flipped", "# game\n[game]\nname = \"x\"\n\n[controller]\nmultitap_analog = false # was\nother = 1\n",
         true, "# game\n[game]\nname = \"x\"\n\n[controller]\nmultitap_analog = true\nother = 1\n"},
        {"aligned blanks and indentation", "[controller]\n  multitap_analog \t  = true\n", false,
         "[controller]\nmultitap_analog = false\n"},
        {"key only in a comment", "[controller]\n# multitap_analog = true\nrumble = true\n", true,
         "[controller]\n# multitap_analog = true\nrumble = true\nmultitap_analog = true\n"},
        {"blank lines stay above the next table", "[controller]\nrumble = true\n\n\n[audio]\nvolume = 3\n", false,
         "[controller]\nrumble = true\nmultitap_analog = false\n\n\n[audio]\nvolume = 3\n"},
        {"empty body", "[ controller ]  # pads\n\n[audio]\n", true,
         "[ controller ]  # pads\nmultitap_analog = true\n\n[audio]\n"},
        {"longer key is another key", "[controller]\nmultitap_analog_extra = 1\n", true,
         "[controller]\nmultitap_analog_extra = 1\nmultitap_analog = true\n"},
        {"no table, no final newline", "[game]\nname = \"x\"", true,
         "[game]\nname = \"x\"\n\n[controller]\nmultitap_analog = true\n"},
        {"sub-table is not the table", "[controller.p1]\nmultitap_analog = false\n", true,
         "[controller.p1]\nmultitap_analog = false\n\n[controller]\nmultitap_analog = true\n"},
        {"no final newline kept", "[controller]\nmultitap_analog = false", true, "[controller]\nmultitap_analog = true"},
        {"CRLF with table", "[game]\r\nname = 1\r\n[controller]\r\nmultitap_analog = false\r\n", true,
         "[game]\nname = 1\n[controller]\nmultitap_analog = true\n"},
        {"CRLF without table", "[game]\r\nname = 1\r\n", false, "[game]\nname = 1\n\n[controller]\nmultitap_analog = false\n"},
        {"empty file", "", true, "\n[controller]\nmultitap_analog = true\n"},
    };
    for (const ControllerEdit &c : cases) {
        ScratchDir dir;
        write_file(dir / "game.toml", c.before);
        EXPECT_TRUE(upsert_game_toml_controller_bool(dir / "game.toml", "multitap_analog", c.value)) << c.what;
        EXPECT_EQ(read_file(dir / "game.toml"), c.after) << c.what;
        // Nothing is left beside the file.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << c.what;
    }
}

// The table written without a bare header: the key goes where the table is,
// and the file still reads. The line edit alone once appended a second
// [controller] table to each, which stopped the game's next start.
TEST(ControllerEdit, FollowsTheTableWhereverItIsWritten) {
    // Dotted keys get the new line above the first of them, because after [game] it would belong
    // to that table. In the last case a plain line scan would take the quoted [controller] for a
    // header and insert the key inside the string.
    const ControllerEdit cases[] = {
        {"inline table", "controller = { deadzone = 1000 }\n[game]\n", true,
         "controller = { deadzone = 1000, multitap_analog = true }\n[game]\n"},
        {"empty inline table", "controller = {}\n", false, "controller = { multitap_analog = false }\n"},
        {"inline table holding the key", "controller = { multitap_analog = false, deadzone = 1 } # pads\n", true,
         "controller = { multitap_analog = true, deadzone = 1 } # pads\n"},
        {"dotted keys", "title = 1\ncontroller.deadzone = 1000\ncontroller.rumble = true\n[game]\n", true,
         "title = 1\ncontroller.multitap_analog = true\ncontroller.deadzone = 1000\ncontroller.rumble = "
         "true\n[game]\n"},
        {"dotted key holding the key", "controller.multitap_analog = false\n", true,
         "controller.multitap_analog = true\n"},
        {"quoted header", "[\"controller\"]\ndeadzone = 1000\n\n[audio]\n", true,
         "[\"controller\"]\ndeadzone = 1000\nmultitap_analog = true\n\n[audio]\n"},
        {"quoted key under the header", "[controller]\n\"multitap_analog\" = false\n", true,
         "[controller]\n\"multitap_analog\" = true\n"},
        {"header text inside a string", "notes = \"\"\"\n[controller]\n\"\"\"\ncontroller = { a = 1 }\n", false,
         "notes = \"\"\"\n[controller]\n\"\"\"\ncontroller = { a = 1, multitap_analog = false }\n"},
    };
    for (const ControllerEdit &c : cases) {
        ScratchDir dir;
        write_file(dir / "game.toml", c.before);
        std::string why;
        EXPECT_TRUE(upsert_game_toml_controller_bool(dir / "game.toml", "multitap_analog", c.value, &why))
            << c.what << ": " << why;
        EXPECT_EQ(read_file(dir / "game.toml"), c.after) << c.what;
        // The empty braces are the end iterator, so this counts folder entries: one means
        // game.toml alone, with no temporary file beside it.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << c.what;
    }
}

// Where no edit reads back, or the file cannot be written, it is left as it
// was and the reason is told.
TEST(ControllerEdit, AFileNoEditFitsIsLeftAloneWithTheReason) {
    struct Case {
        const char *what;
        std::string before;
        std::string reason;  // the start of it
        mode_t mode;
    };
    // The read-only case runs in a folder that still accepts new files, so replacing the file
    // could succeed there; the refusal has to come from the mode of the file itself.
    const Case cases[] = {
        {"controller is a number", "controller = 5\n", "its controller key is not a table", 0644},
        {"the key is a table", "[controller.multitap_analog]\nx = 1\n",
         "its controller table is written in a way this edit cannot follow", 0644},
        {"a file that does not read", "[controller\n", "it does not read as TOML: ", 0644},
        {"a read-only file", "[game]\n", "is read-only (mode 0444)", 0444},
    };
    for (const Case &c : cases) {
        ScratchDir dir;
        write_file(dir / "game.toml", c.before);
        ::chmod((dir / "game.toml").c_str(), c.mode);
        std::string why;
        EXPECT_FALSE(upsert_game_toml_controller_bool(dir / "game.toml", "multitap_analog", true, &why)) << c.what;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. It leaves room for details after the fixed text, such as the parser's own message.
        EXPECT_EQ(why.rfind(c.reason, 0), 0u) << c.what << ": " << why;
        EXPECT_EQ(read_file(dir / "game.toml"), c.before) << c.what;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << c.what;
    }
}

TEST(ControllerEdit, FailureLeavesTheFileAsItWas) {
    ScratchDir dir;
    const auto file = dir / "game.toml";
    const std::string original = "[controller]\nmultitap_analog = false\n";
    write_file(file, original);

    // An empty or null key name is refused before anything is written.
    EXPECT_FALSE(upsert_game_toml_controller_bool(file, "", true));
    EXPECT_FALSE(upsert_game_toml_controller_bool(file, nullptr, true));
    EXPECT_EQ(read_file(file), original);

    // A missing file is not replaced by a stub.
    EXPECT_FALSE(upsert_game_toml_controller_bool(dir / "absent.toml", "multitap_analog", true));
    EXPECT_FALSE(std::filesystem::exists(dir / "absent.toml"));

    // A folder that cannot take the temporary file: the edit fails, the file stays.
    if (::geteuid() != 0) {
        ::chmod(dir.path().c_str(), 0555);
        // The file itself is still writable here, so an edit that wrote in place would succeed and
        // break this expectation. Root is left out because permission bits do not stop it.
        EXPECT_FALSE(upsert_game_toml_controller_bool(file, "multitap_analog", true));
        ::chmod(dir.path().c_str(), 0755);
        EXPECT_EQ(read_file(file), original);
    }

    // An unreadable file is left alone.
    if (::geteuid() != 0) {
        ::chmod(file.c_str(), 0200);
        // Mode 0200 allows writing but not reading. Taking the failed read for an empty file would
        // replace the contents with a lone controller table.
        EXPECT_FALSE(upsert_game_toml_controller_bool(file, "multitap_analog", true));
        ::chmod(file.c_str(), 0644);
        EXPECT_EQ(read_file(file), original);
    }
}

// Mode 0640 differs from what a newly created file commonly gets, 0644 or 0600, so a replacement
// that did not carry the mode over would show.
TEST(ControllerEdit, KeepsTheFileMode) {
    ScratchDir dir;
    const auto file = dir / "game.toml";
    write_file(file, "[controller]\n");
    ::chmod(file.c_str(), 0640);
    // Asserted, since the mode says nothing if the edit did not happen.
    ASSERT_TRUE(upsert_game_toml_controller_bool(file, "multitap_analog", true));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask drops the file type bits that stat reports along with the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

}  // namespace
