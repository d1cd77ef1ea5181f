// Long lists in the TOML files the program reads at start, through the whole
// executable: a game.toml or settings.toml whose list on one line would take
// the TOML reader seconds is refused at once by name, saying which line holds
// how many values; the same list split over lines is read. Each run uses a
// copy of the program in a scratch folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_run.h"

namespace fs = std::filesystem;

namespace {

constexpr int kTimeoutSeconds = 120;

const std::string GAME = "[game]\nname = \"Test\"\nexe = \"MAIN.EXE\"\nload_address = \"0x80010000\"\n"
                         "entry_pc = \"80010000\"\ntext_size = \"0x1000\"\nstack_base = \"0x801FFF00\"\n"
                         "[recompiler]\nseeds = \"seeds.toml\"\n";

std::string numbers(std::size_t count, const char *between) {
    std::string list = "[my_tools]\nlist = [";
    for (std::size_t i = 0; i < count; ++i) list += (i ? between : "") + std::to_string(i);
    return list + "]\n";
}

void write_text(const fs::path &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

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

TEST_F(TomlLists, AGameTomlWithALongListOnOneLineIsRefusedByName) {
    const fs::path game = root / "game.toml";
    write_text(game, GAME + numbers(32000, ", "));
    const ChildResult refused = run({"--game", game.string()});
    ASSERT_FALSE(refused.timed_out) << refused.err;
    EXPECT_EQ(refused.code, 1) << refused.err;
    EXPECT_NE(refused.err.find(game.string() + ": is too large for the TOML reader to read at once: line 11 holds "
                                               "32001 values and keys in 212897 bytes"),
              std::string::npos)
        << refused.err;

    // The same list a value a line is read: the run goes past game.toml.
    write_text(game, GAME + numbers(32000, ",\n"));
    const ChildResult read = run({"--game", game.string()});
    ASSERT_FALSE(read.timed_out) << read.err;
    EXPECT_EQ(read.err.find("failed to load --game"), std::string::npos) << read.err;
    EXPECT_EQ(read.err.find("too large for the TOML reader"), std::string::npos) << read.err;
}

TEST_F(TomlLists, ASettingsTomlWithALongListOnOneLineIsSetAsideWithTheReason) {
    const fs::path settings = root / "bin" / "settings.toml";
    const std::string text = "[video]\nrenderer = \"software\"\n" + numbers(32000, ", ");
    write_text(settings, text);
    const ChildResult r = run({});
    ASSERT_FALSE(r.timed_out) << r.err;
    const std::string why = "is too large for the TOML reader to read at once: line 4 holds 32001 values and keys";
    EXPECT_NE(r.err.find("vexilcast: " + settings.string() + ": " + why), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Settings file ignored: settings.toml " + why), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("syntax error"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(settings));
    EXPECT_EQ(child_read_file(root / "bin" / "settings.toml.bad"), text);
}

}  // namespace
