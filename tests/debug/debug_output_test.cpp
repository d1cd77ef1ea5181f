// Files the debug commands write, through the executable: refused by default,
// so a command writes a free name or replaces what a debug command wrote
// (this run or an earlier one) and refuses every other file with its reason,
// whoever owns it and whether the run read it, every byte kept; and a path is
// used whole up to the system's limits or refused by name, never cut.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "debug_file_commands.h"
#include "demo_session.h"
#include "test_temp_dir.h"

namespace debug_output_test {

using debug_file_commands::census_counted;
using debug_file_commands::has;
using debug_file_commands::read_bytes;
using debug_file_commands::FileCommand;
using debug_file_commands::kFileCommands;
using debug_file_commands::request_for;
using demo_session::DemoRun;
namespace fs = std::filesystem;

// The inode at `path` (links not followed), 0 when nothing is there.
ino_t inode_of(const fs::path &path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

constexpr const char *kNotADebugOutput = "is already there and no debug command wrote it; not replaced";

// The program's folder as the game's, the working folder and the cards':
// the game's roster of two discs (the first mounted), its seeds file and
// translation table, the window icon, the BIOS and a bundled mod package
// given from there, files the program keeps beside itself, and a user's
// notes. Returns the game's configuration file.
fs::path lay_out_program_folder(const fs::path &root) {
    const fs::path folder = root / "bin";
    const fs::path demo = fs::path(VX_DEMO_DISC).parent_path();
    fs::create_directories(folder / "translations");
    fs::create_directories(folder / "assets");
    fs::create_directories(folder / "mods" / "bundled");
    fs::create_directories(folder / "mods" / "texture-packs" / "game" / "replacements");
    for (const char *name : {"demo.rom", "vexilcast_demo.cue", "vexilcast_demo.bin"}) fs::copy_file(demo / name, folder / name);
    fs::copy_file(demo / "vexilcast_demo.bin", folder / "discB.bin");
    std::ofstream(folder / "discB.cue") << "FILE \"discB.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    const std::string package = "psx.enhancement.8mb-ram";
    const fs::path bundled = fs::path(VX_VEXILCAST_EXE).parent_path() / "mods" / "bundled" / package;
    if (fs::is_directory(bundled)) fs::copy(bundled, folder / "mods" / "bundled" / package, fs::copy_options::recursive);
    fs::create_directory_symlink(folder, root / "cards");
    const std::vector<std::pair<std::string, std::string>> planted = {
        {"translations/en.toml", "[[entry]]\nsrc_hex = \"8260\"\nen = \"A\"\n"},
        {"seeds.toml", "# recompiler seeds\n"},
        {"assets/vexilcast.png", "\x89PNG\r\n\x1a\n the window icon"},
        {"notes.txt", "a player's notes\n"},
        {"settings.toml", "# the player's settings\n"},
        {"bios.cfg", "demo.rom\n"},
        {"disc.cfg", "elsewhere/other.cue\n"},
        {"rom.cfg", "elsewhere/other.cue\n"},
        {"launcher-window.ini", "[window]\nwidth=1024\nheight=640\n"},
        {"settings.toml.bad", "[video\nbroken"},
        {"mods/texture-packs/game/replacements/0123456789abcdef.png", "a picture"},
    };
    for (const auto &[name, text] : planted) std::ofstream(folder / name, std::ios::binary) << text;
    const fs::path game = folder / "game.toml";
    std::ofstream(game) << "[game]\nname = \"Demo\"\nid = \"VXDEMO01\"\nexe = \"DEMO.EXE\"\n"
                        << "load_address = \"0x80010000\"\ntext_size = \"0x10000\"\nentry_pc = \"0x80010000\"\n"
                        << "discs = [\"vexilcast_demo.cue\", \"discB.cue\"]\n[recompiler]\nseeds = \"seeds.toml\"\n";
    return game;
}

// A name a file command must refuse, and the reason after it (the start of
// it when it ends in "(").
struct Target {
    std::string name, reason;
};

// Every file command aimed at every file of the program's folder that no
// debug command wrote: the files the program keeps (read this run or not),
// the files it was given, and the ones nobody claims (a translation table
// read this run, the roster's disc that is not mounted, the seeds file, the
// window icon, a user's notes). Each is refused with its name and reason and
// keeps every byte; the same command at a free name writes it.
TEST(DebugOutput, FileCommandsRefuseEveryFileNoDebugCommandWroteWithItsReason) {
    if (!fs::exists(VX_DEMO_ROM)) GTEST_SKIP() << "demo ROM not built";
    const fs::path root = demo_session::case_root("vx_debug_output_", "refused");
    const fs::path game = lay_out_program_folder(root);
    const fs::path folder = root / "bin";
    DemoRun run(root, false, {"--game", game.string()}, {}, 0, (folder / "demo.rom").c_str());
    ASSERT_TRUE(run.answering()) << run.output();
    ASSERT_TRUE(census_counted(run)) << run.output();
    std::string states;
    for (const char *token : {"openbios", "scph1001"})
        if (fs::is_directory(folder / token)) states = token;
    ASSERT_FALSE(states.empty()) << "the savestate folder of the run's BIOS";
    for (const char *name : {"state_80010000_slot01.pst", "state_80010000_quick.thumb"})
        std::ofstream(folder / states / name) << "state bytes of " << name;
    std::string manifest;
    for (const auto &entry : fs::recursive_directory_iterator(folder / "mods" / "bundled"))
        if (entry.path().filename() == "manifest.toml") manifest = fs::relative(entry.path(), folder).string();

    const std::string kept = "is a file the program keeps (", given = "is a file given to the program this run (";
    std::vector<Target> targets = {
        {"card1.mcd", kept},
        {"card2.mcd", kept},
        {states + "/state_80010000_slot01.pst", kept},
        {states + "/state_80010000_quick.thumb", kept},
        {"settings.toml", kept + "settings); not replaced"},
        {"keybinds.ini", kept},
        {"input.ini", kept},
        {"game.toml", kept + "game configuration); not replaced"},
        {"bios.cfg", kept + "path file bios.cfg); not replaced"},
        {"disc.cfg", kept + "path file disc.cfg); not replaced"},
        {"rom.cfg", kept + "path file rom.cfg); not replaced"},
        {"launcher-window.ini", kept + "launcher window size); not replaced"},
        {"settings.toml.bad", kept + "settings set aside); not replaced"},
        {"demo.rom", given + "the BIOS image); not replaced"},
        {"vexilcast_demo.cue", given + "the disc image); not replaced"},
        {"vexilcast_demo.bin", given + "a track file of the disc image); not replaced"},
        {"mods/texture-packs/game/replacements/0123456789abcdef.png", given + "a texture pack); not replaced"},
        {"translations/en.toml", kNotADebugOutput},
        {"discB.cue", kNotADebugOutput},
        {"discB.bin", kNotADebugOutput},
        {"seeds.toml", kNotADebugOutput},
        {"assets/vexilcast.png", kNotADebugOutput},
        {"notes.txt", kNotADebugOutput},
    };
    if (!manifest.empty()) targets.push_back({manifest, given + "mod package psx.enhancement.8mb-ram "});
    std::vector<std::string> bytes;
    for (const Target &target : targets) {
        ASSERT_TRUE(fs::is_regular_file(folder / target.name)) << target.name << "\n" << run.output();
        bytes.push_back(read_bytes(folder / target.name));
    }
    EXPECT_TRUE(has(run.output(), "[xlate] loaded 1 entries")) << "the translation table was read: " << run.output();

    int id = 10;
    for (const FileCommand &command : kFileCommands) {
        SCOPED_TRACE(command.name);
        for (const Target &target : targets) {
            const std::string reply = run.ask(request_for(run, command, ++id, target.name));
            EXPECT_EQ(reply.rfind("{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":\"", 0), 0u)
                << target.name << ": " << reply;
            EXPECT_TRUE(has(reply, target.name + ": " + target.reason)) << target.name << ": " << reply;
        }
        const std::string free_name = std::string("free_") + command.name;
        const std::string reply = run.ask(request_for(run, command, ++id, free_name));
        EXPECT_TRUE(has(reply, "\"ok\":true")) << reply;
        EXPECT_TRUE(fs::is_regular_file(folder / free_name)) << reply;
    }
    for (std::size_t i = 0; i < targets.size(); ++i)
        EXPECT_TRUE(read_bytes(folder / targets[i].name) == bytes[i]) << targets[i].name << " keeps its bytes";
    EXPECT_TRUE(run.run_frames(5)) << "the guest plays on";
    EXPECT_EQ(run.quit(), 0) << run.output();
}

// Every file command writes a free name and replaces it when asked again,
// in this run and after a restart of the program (the record of what debug
// commands wrote is kept beside the program, and is itself refused); an
// output the player changed since, or a file the player put in an output's
// place, is no output any more and is refused, its bytes kept.
TEST(DebugOutput, FileCommandsReplaceTheirOwnOutputsAlsoAfterARestart) {
    if (!fs::exists(VX_DEMO_ROM)) GTEST_SKIP() << "demo ROM not built";
    const fs::path root = demo_session::case_root("vx_debug_output_", "replaced");
    const fs::path folder = root / "bin";
    const auto name_of = [](const FileCommand &command) { return std::string("out/") + command.name + ".out"; };
    std::vector<ino_t> inodes;
    {
        DemoRun run(root, false, {"--disc", VX_DEMO_DISC});
        ASSERT_TRUE(run.answering()) << run.output();
        ASSERT_TRUE(census_counted(run)) << run.output();
        int id = 10;
        for (const FileCommand &command : kFileCommands) {
            SCOPED_TRACE(command.name);
            const fs::path file = folder / name_of(command);
            for (int round = 0; round < 2; ++round) {
                const ino_t before = inode_of(file);
                const std::string reply = run.ask(request_for(run, command, ++id, name_of(command)));
                EXPECT_TRUE(has(reply, "\"ok\":true")) << round << ": " << reply;
                EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << round;
                EXPECT_NE(inode_of(file), before) << round << ": a new file took the name";
            }
            inodes.push_back(inode_of(file));
        }
        ASSERT_TRUE(fs::is_regular_file(folder / "debug_outputs.txt")) << "the record is beside the program";
        const std::string record = read_bytes(folder / "debug_outputs.txt");
        const std::string reply = run.ask(request_for(run, kFileCommands[0], ++id, "debug_outputs.txt"));
        EXPECT_TRUE(has(reply, "debug_outputs.txt: is a file the program keeps (the record of debug outputs); "
                               "not replaced"))
            << reply;
        EXPECT_EQ(run.quit(), 0) << run.output();
    }
    // The player changes the first output and puts a file of their own in the second's place.
    const fs::path changed = folder / name_of(kFileCommands[0]), replaced = folder / name_of(kFileCommands[1]);
    std::ofstream(changed, std::ios::app | std::ios::binary) << "the player's addition";
    const std::string changed_bytes = read_bytes(changed);
    fs::remove(replaced);
    std::ofstream(replaced) << "the player's own file";

    DemoRun run(root, false, {"--disc", VX_DEMO_DISC});
    ASSERT_TRUE(run.answering()) << run.output();
    ASSERT_TRUE(census_counted(run)) << run.output();
    int id = 100;
    for (std::size_t i = 0; i < std::size(kFileCommands); ++i) {
        const FileCommand &command = kFileCommands[i];
        SCOPED_TRACE(command.name);
        const fs::path file = folder / name_of(command);
        const ino_t before = inode_of(file);
        const std::string reply = run.ask(request_for(run, command, ++id, name_of(command)));
        if (i < 2) {
            EXPECT_TRUE(has(reply, "\"ok\":false")) << reply;
            EXPECT_TRUE(has(reply, name_of(command) + ": " + kNotADebugOutput)) << reply;
            EXPECT_EQ(inode_of(file), before);
            continue;
        }
        EXPECT_EQ(before, inodes[i]) << "the output of the earlier run";
        EXPECT_TRUE(has(reply, "\"ok\":true")) << reply;
        EXPECT_NE(inode_of(file), before) << "replaced after the restart";
    }
    EXPECT_TRUE(read_bytes(changed) == changed_bytes);
    EXPECT_EQ(read_bytes(replaced), "the player's own file");
    EXPECT_EQ(run.quit(), 0) << run.output();
}

// Each file command at output paths of about 620 bytes and deeper, through
// real nested folders whose names are at most 255 bytes (one a leaf of 255
// bytes): written whole at the full path, and nothing at the path's first
// 511 or 255 bytes. A path of 4,200 bytes and a name of 256 bytes are
// refused by name with the reason; no folder of theirs is made.
TEST(DebugOutput, LongOutputPathsAreWrittenWholeOrRefusedByName) {
    if (!fs::exists(VX_DEMO_ROM)) GTEST_SKIP() << "demo ROM not built";
    const fs::path root = demo_session::case_root("vx_debug_output_", "long");
    const fs::path folder = root / "bin";
    std::string deep;
    for (char c : {'a', 'b', 'c'}) deep += std::string(200, c) + "/";
    fs::create_directories(folder / deep);
    std::string far;
    for (int i = 0; i < 21; ++i) far += std::string(200, char('d' + i)) + "/";
    const std::string wide_name(256, 'w');
    struct Case {
        const char *what;
        std::string (*path)(const std::string &deep, const std::string &far, const std::string &wide,
                            const std::string &leaf);
        const char *reason;  // null: written
    };
    const Case cases[] = {
        {"about 620 bytes", [](const std::string &d, const std::string &, const std::string &, const std::string &leaf) {
             return d + leaf;
         }, nullptr},
        {"a leaf of 255 bytes",
         [](const std::string &d, const std::string &, const std::string &, const std::string &leaf) {
             return d + leaf + std::string(255 - leaf.size(), 'l');
         }, nullptr},
        {"4,200 bytes", [](const std::string &, const std::string &f, const std::string &, const std::string &leaf) {
             return f + leaf;
         }, "longer than 4,095 bytes"},
        {"a name of 256 bytes",
         [](const std::string &d, const std::string &, const std::string &w, const std::string &leaf) {
             return d + w + "/" + leaf;
         }, "a name longer than 255 bytes"},
    };
    DemoRun run(root, false, {"--disc", VX_DEMO_DISC});
    ASSERT_TRUE(run.answering()) << run.output();
    ASSERT_TRUE(census_counted(run)) << run.output();
    std::set<std::string> written;
    int id = 10;
    for (const Case &c : cases)
        for (const FileCommand &command : kFileCommands) {
            const std::string path = c.path(deep, far, wide_name, std::string(command.name) + ".out");
            SCOPED_TRACE(std::string(c.what) + ", " + command.name + ", " + std::to_string(path.size()) + " bytes");
            const std::string reply = run.ask(request_for(run, command, ++id, path));
            if (!c.reason) {
                EXPECT_TRUE(has(reply, "\"ok\":true")) << reply;
                EXPECT_TRUE(fs::is_regular_file(folder / path)) << "written whole at the full path";
                written.insert(path);
                for (std::size_t cut : {std::size_t(511), std::size_t(255)})
                    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / path.substr(0, cut)))) << "nothing at " << cut;
                continue;
            }
            EXPECT_TRUE(has(reply, "\"ok\":false")) << reply.substr(0, 200);
            EXPECT_TRUE(has(reply, path + ": " + c.reason)) << reply.substr(0, 200) << " ... "
                                                            << reply.substr(reply.size() > 200 ? reply.size() - 200 : 0);
        }
    EXPECT_GE(deep.size() + std::string("screenshot.out").size(), 610u);
    // Only the outputs are there, each at its whole path.
    std::set<std::string> found;
    for (const auto &entry : fs::recursive_directory_iterator(folder / deep.substr(0, 200)))
        if (!entry.is_directory()) found.insert(fs::relative(entry.path(), folder).string());
    for (const std::string &path : found)
        EXPECT_TRUE(written.count(path)) << "a file no command wrote, " << path.size() << " bytes: ..."
                                         << path.substr(path.size() > 80 ? path.size() - 80 : 0);
    EXPECT_EQ(found.size(), written.size());
    EXPECT_FALSE(fs::exists(folder / far.substr(0, 200))) << "no folder of the refused path is made";
    EXPECT_FALSE(fs::exists(folder / deep / wide_name.substr(0, 255)));
    EXPECT_TRUE(run.run_frames(5)) << "the guest plays on";
    EXPECT_EQ(run.quit(), 0) << run.output();
}

}  // namespace debug_output_test
