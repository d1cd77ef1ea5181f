// Long TOML files the program reads at start, through the whole executable:
// a game.toml with a long list on one line is read, and a syntax error on a
// line after it names that line of the file by its number and text; a
// settings.toml of tens of thousands of keys and long lists loads and stays,
// one the reader cannot read in time (an inline table of a hundred thousand
// keys) is set aside at once with the reason; translation tables of tens of
// thousands of records load whole, and one that does not read is said once
// by name while the others load. Each run uses a copy of the program in a
// scratch folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_run.h"

namespace fs = std::filesystem;

namespace toml_lists_e2e_test {

constexpr int kTimeoutSeconds = 120;

const std::string GAME = "[game]\nname = \"Test\"\nexe = \"MAIN.EXE\"\nload_address = \"0x80010000\"\n"
                         "entry_pc = \"80010000\"\ntext_size = \"0x1000\"\nstack_base = \"0x801FFF00\"\n"
                         "[recompiler]\nseeds = \"seeds.toml\"\n";

std::string numbers(std::size_t count, const char *between) {
    std::string list = "[my_tools]\nlist = [";
    for (std::size_t i = 0; i < count; ++i) list += (i ? between : "") + std::to_string(i);
    return list + "]\n";
}

void write_text(const fs::path &path, const std::string &text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::size_t count_of(const std::string &text, const std::string &part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

class TomlLists : public testing::Test {
protected:
    void SetUp() override {
        const auto *info = testing::UnitTest::GetInstance()->current_test_info();
        root = fs::temp_directory_path() / ("vx_toml_lists_" + std::to_string(::getpid())) / info->name();
        fs::remove_all(root);
        exe = copy_program(VX_VEXILCAST_EXE, root / "bin");
    }
    void TearDown() override { fs::remove_all(root.parent_path()); }

    ChildResult run(const std::vector<std::string> &args) {
        std::vector<std::string> all = args;
        all.insert(all.begin(), "--headless");
        return run_child(exe, all, {"SDL_VIDEO_DRIVER=dummy", "SDL_AUDIO_DRIVER=dummy"}, root, kTimeoutSeconds);
    }

    fs::path root, exe;
};

TEST_F(TomlLists, AGameTomlWithALongListOnOneLineIsReadAndALaterErrorNamesItsLine) {
    const fs::path game = root / "game.toml";
    write_text(game, GAME + numbers(32000, ", "));
    const ChildResult read = run({"--game", game.string()});
    ASSERT_FALSE(read.timed_out) << read.err;
    EXPECT_NE(read.err.find("cannot prompt for 'Select Test disc image"), std::string::npos) << read.err;
    EXPECT_EQ(read.err.find("failed to load --game"), std::string::npos) << read.err;

    // The reader is given the list a value a line; its error is told in the
    // file's lines: line 13, quoted as the file has it, comment and all.
    write_text(game, GAME + numbers(32000, ", ") + "[more]\nkey = 1 2 # a second value\n");
    const ChildResult bad = run({"--game", game.string()});
    ASSERT_FALSE(bad.timed_out) << bad.err;
    EXPECT_EQ(bad.code, 1) << bad.err;
    EXPECT_NE(bad.err.find("TOML syntax error in " + game.string()), std::string::npos) << bad.err;
    EXPECT_NE(bad.err.find(" --> " + game.string() + "\n    |\n 13 | key = 1 2 # a second value\n    |         ^---"),
              std::string::npos)
        << bad.err;
}

TEST_F(TomlLists, ASettingsTomlOfManyKeysAndLongListsLoadsAndStays) {
    const fs::path settings = root / "bin" / "settings.toml";
    // 62,000 keys this version does not know, some 1 MB, and a list on a line.
    std::string text = "[video]\nrenderer = \"software\"\n[my_tools]\n";
    for (int i = 0; i < 62000; ++i) text += "key_" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    text += numbers(32000, ", ").substr(std::string("[my_tools]\n").size());
    write_text(settings, text);
    const ChildResult r = run({});
    ASSERT_FALSE(r.timed_out) << r.err;
    EXPECT_EQ(r.err.find("settings.toml"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Settings file ignored"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(root / "bin" / "settings.toml.bad"));
    EXPECT_TRUE(child_read_file(settings) == text);
}

TEST_F(TomlLists, ASettingsTomlTheReaderCannotReadInTimeIsSetAsideAtOnceWithTheReason) {
    const fs::path settings = root / "bin" / "settings.toml";
    std::string text = "[video]\nrenderer = \"software\"\n[my_tools]\nwide = { ";
    for (int i = 0; i < 100000; ++i) text += "k" + std::to_string(i) + " = " + std::to_string(i) + ", ";
    text += "end = 0 }\n";
    write_text(settings, text);
    const ChildResult r = run({});
    ASSERT_FALSE(r.timed_out) << r.err;
    const std::string why = "is too large for the TOML reader to read at once: line 4 holds 200004 keys and values";
    EXPECT_NE(r.err.find("vexilcast: " + settings.string() + ": " + why), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Settings file ignored: settings.toml " + why), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("syntax error"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(settings));
    EXPECT_TRUE(child_read_file(root / "bin" / "settings.toml.bad") == text);
}

// Tables of the game's project folder: a script of 24,000 records (2.9 MB)
// loads whole; a table with a syntax error is said once, on one line with its
// name, the line and its text, and left out, while the others load.
TEST_F(TomlLists, TranslationTablesLoadWholeAndOneThatDoesNotReadIsSaidOnce) {
    const fs::path project = root / "project";
    write_text(project / "licenses" / "vexilcast-LICENSE", "licence\n");
    write_text(project / "game.toml", GAME);
    std::string script;
    for (int i = 0; i < 24000; ++i) {
        char record[160];
        std::snprintf(record, sizeof record,
                      "[[entry]]\nsrc_hex = \"8140824F8250825182528253%08X\"\nen = \"Line %05d of the script, "
                      "as it was translated.\"\nterm = \"nul\"\n",
                      i, i);
        script += record;
    }
    ASSERT_GT(script.size(), std::size_t(2800000));
    write_text(project / "translations" / "script.toml", script);
    write_text(project / "translations" / "menu.toml", "[[entry]]\nsrc_hex = \"8260\"\nen = \"A\"\n");
    const std::string broken = "[[entry]]\nsrc_hex = \"8261\"\nen = \"B\"\nlist = [1, 2, 3,\n4 5] # here\n";
    write_text(project / "translations" / "broken.toml", broken);

    const ChildResult r = run({"--game", (project / "game.toml").string()});
    ASSERT_FALSE(r.timed_out) << r.err;
    const fs::path tables = project / "translations";
    EXPECT_NE(r.err.find("[xlate] loaded 24001 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 2 "
                         "file(s) in " +
                         tables.string() + " (lang=en apply=on)\n"),
              std::string::npos)
        << r.err;
    const std::string said = "vexilcast: " + (tables / "broken.toml").string() +
                             ": TOML syntax error on line 5, missing array separator `,` after a value: 4 5] # "
                             "here; this translation table is not used\n";
    EXPECT_EQ(count_of(r.err, said), 1u) << r.err;
    EXPECT_EQ(count_of(r.err, "broken.toml"), 1u) << r.err;
}

}  // namespace toml_lists_e2e_test
