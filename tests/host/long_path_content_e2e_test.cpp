// Through the executable on the demo, with a hidden OpenGL context: the HD
// texture pack folder and the mods folder (the program's own folder holds
// it, and the overlay cache beside it) at about 600 and at 4,200 bytes,
// real nested folders every one of them. Each is used whole, or refused by
// name with the reason; nothing is made or written at a cut path.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "child_guard.h"
#include "child_run.h"
#include "debug_test_client.h"
#include "long_path_folders.h"
#include "test_temp_dir.h"

namespace fs = std::filesystem;

namespace long_path_content_e2e_test {

const std::string kHdPackage = "psx.enhancement.hd-textures";

// Copies the tree `from` (a short path) into the folder `to` (any length).
bool copy_tree(const fs::path &from, const std::string &to) {
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(from)) {
        const std::string inside = to + "/" + fs::relative(entry.path(), from).string();
        if (entry.is_directory()) {
            const int dir = vx_long_folder_open(inside, true);
            if (dir < 0) return false;
            ::close(dir);
        } else if (!vx_long_folder_write(inside.substr(0, inside.rfind('/')), entry.path().filename().string(),
                                         child_read_file(entry.path()))) {
            return false;
        }
    }
    return true;
}

// The demo with the program's copy in `program`, run from there; its output in `log`.
pid_t start_program(const std::string &program, const fs::path &root, const fs::path &game, int port,
                    const fs::path &log) {
    // A folder past the system's limit is entered from an open descriptor.
    const int dir = vx_long_folder_open(program, false);
    if (dir < 0) return -1;
    const pid_t pid = start_child({"./vexilcast", "--bios", VX_DEMO_ROM, "--disc", VX_DEMO_DISC, "--game",
                                   game.string(), "--headless-opengl", "--memcard-dir", (root / "cards").string(),
                                   "--debug-port", std::to_string(port)},
                                  {"PATH=/usr/bin:/bin", "HOME=" + (root / "home").string(), "SDL_AUDIO_DRIVER=dummy",
                                   "PSX_DEBUG_SERVER=1", std::string("DISPLAY=") + std::getenv("DISPLAY")},
                                  root, log, {}, [dir] { return ::fchdir(dir) == 0; });
    ::close(dir);
    return pid;
}

// A line of `text` that begins with `begin` and ends with `end`.
bool has_line(const std::string &text, const std::string &begin, const std::string &end) {
    for (std::size_t at = 0; at < text.size();) {
        std::size_t stop = text.find('\n', at);
        if (stop == std::string::npos) stop = text.size();
        const std::string line = text.substr(at, stop - at);
        if (line.size() >= begin.size() + end.size() && line.rfind(begin, 0) == 0 &&
            line.compare(line.size() - end.size(), end.size(), end) == 0)
            return true;
        at = stop + 1;
    }
    return false;
}

struct Said {
    std::string begin, end;
};

struct Case {
    const char *what;
    std::size_t program_length;  // the folder holding the program; 0: a short one
    std::size_t pack_length;     // the HD pack folder; 0: the mods folder's own
    // The lines the run must say, from the program's folder and the pack's.
    std::function<std::vector<Said>(const std::string &program, const std::string &pack)> said;
    bool dumps;          // texture dumps land in the pack, whole
    bool overlay_cache;  // the game keeps its overlay cache beside the mods folder
};

}  // namespace long_path_content_e2e_test

using namespace long_path_content_e2e_test;

TEST(LongPathContent, FoldersAreUsedWholeOrRefusedByNameAndNothingLandsAtACutPath) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "a hidden OpenGL context needs a display";
    const std::string not_used = ": not used as " + kHdPackage + "/hd-textures resource pack: ";
    const Case cases[] = {
        {"an HD pack folder of 600 bytes", 0, 600,
         [](const std::string &, const std::string &pack) {
             return std::vector<Said>{{"vexilcast: HD textures: " + pack + " ", "(replacements off, dumping on)"}};
         },
         true, false},
        {"an HD pack folder of 4,200 bytes", 0, 4200,
         [&](const std::string &, const std::string &pack) {
             return std::vector<Said>{{"vexilcast: " + pack + not_used, "longer than 4,095 bytes"}};
         },
         false, false},
        // The cache beside the mods folder keeps its own limit, said as such.
        {"a mods folder of 600 bytes", 595, 0,
         [](const std::string &program, const std::string &) {
             return std::vector<Said>{
                 {"vexilcast: " + program + "/cache: overlay cache not used: ", "longer than 511 bytes; overlays "
                                                                                 "run interpreted"}};
         },
         true, true},
        // Started there, the program may find its folder as "<folder>/.".
        {"a mods folder of 4,200 bytes", 4195, 0,
         [](const std::string &program, const std::string &) {
             return std::vector<Said>{{"vexilcast: mods unavailable: " + program, "/mods: longer than 4,095 bytes"}};
         },
         false, false},
    };
    // As the program sees its own folder: no link on the way.
    const fs::path base = fs::canonical(vx_test_process_dir("vx_long_content_"));
    const fs::path bundled = fs::path(VX_VEXILCAST_EXE).parent_path() / "mods" / "bundled";
    const std::string program_bytes = child_read_file(VX_VEXILCAST_EXE);
    ASSERT_FALSE(program_bytes.empty());
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path root = base / std::to_string(++n);
        fs::create_directories(root / "home");
        fs::create_directories(root / "cards");
        const std::string program = c.program_length ? vx_long_path(root / "prog", c.program_length)
                                                     : (root / "bin").string();
        const std::string mods = program + "/mods";
        // A pack of the running game, which has no id: its folder is "game".
        const std::string pack =
            c.pack_length ? vx_long_path(root / "packs", c.pack_length - 5) + "/game" : std::string();
        LongFolders program_folder(root, mods), pack_folder(root, pack.empty() ? (root / "packs").string() : pack);
        ASSERT_TRUE(program_folder.made() && pack_folder.made());
        ASSERT_TRUE(vx_long_folder_write(program, "vexilcast", program_bytes, 0700));
        ASSERT_TRUE(copy_tree(bundled, mods + "/bundled"));
        ASSERT_TRUE(vx_long_folder_write(program, "settings.toml", "[memcard]\nenable1 = false\nenable2 = false\n"));
        std::string state = "format_version = 2\n[[feature]]\npackage_id = \"" + kHdPackage +
                            "\"\nid = \"hd-textures\"\nenabled = true\n"
                            "values = { replacements = \"false\", dump = \"true\" }\n";
        if (!pack.empty()) state += "resources = { pack = \"" + pack + "\" }\n";
        ASSERT_TRUE(vx_long_folder_write(mods, "state.toml", state));
        const fs::path game = root / "game.toml";
        std::ofstream(game) << child_read_file(VX_DEMO_GAME) << (c.overlay_cache ? "\n[runtime]\noverlay_cache = true\n" : "");
        const std::string dumps = pack.empty() ? mods + "/texture-packs/game/dumps" : pack + "/dumps";

        const std::set<std::string> before = vx_long_folder_entries(root.string());
        const int port = debug_free_port();
        const fs::path log = root / "run.log";
        ChildProcess child(start_program(program, root, game, port, log));
        ASSERT_TRUE(child.started());
        debug_quit_on_end(child, port);
        ASSERT_TRUE(debug_wait_frame(port, 120)) << child_read_file(log);
        if (c.dumps) {
            const auto dumped = [&] {
                for (const std::string &entry : vx_long_folder_entries(dumps))
                    if (entry.size() > 4 && entry.compare(entry.size() - 4, 4, ".png") == 0) return true;
                return false;
            };
            EXPECT_TRUE(debug_wait_until_frame(port, dumped, 1200)) << "no dump in " << dumps << "\n"
                                                                    << child_read_file(log);
        }
        EXPECT_EQ(child.end(), 0) << child_read_file(log);
        const std::string output = child_read_file(log);
        for (const Said &line : c.said(program, pack))
            EXPECT_TRUE(has_line(output, line.begin, line.end)) << line.begin.substr(0, 60) << "... " << line.end
                                                                << "\n" << output;

        // Every entry the run made lies in a folder it was given whole: a
        // cut path would sit beside a folder on the way, at part of a name.
        const std::string rel_program = program.substr(root.string().size() + 1) + "/";
        const std::string rel_pack = pack.empty() ? std::string() : pack.substr(root.string().size() + 1) + "/";
        std::set<std::string> stray;
        for (const std::string &entry : vx_long_folder_entries(root.string())) {
            if (before.count(entry) || entry == "run.log" || entry.rfind("cards/", 0) == 0 ||
                entry.rfind("home/", 0) == 0 || entry.rfind(rel_program, 0) == 0)
                continue;
            if (c.dumps && !rel_pack.empty() && entry.rfind(rel_pack, 0) == 0) continue;
            stray.insert(entry.substr(0, 120));
        }
        EXPECT_TRUE(stray.empty()) << stray.size() << " entries outside the folders given, the first "
                                   << (stray.empty() ? std::string() : *stray.begin());
        // A folder that was refused is left as it was.
        if (!c.dumps) {
            std::set<std::string> inside = vx_long_folder_entries(pack.empty() ? mods : pack);
            std::set<std::string> had;
            const std::string prefix = (pack.empty() ? mods : pack).substr(root.string().size() + 1) + "/";
            for (const std::string &entry : before)
                if (entry.rfind(prefix, 0) == 0) had.insert(entry.substr(prefix.size()));
            EXPECT_EQ(inside, had) << "nothing made in the refused folder";
        }
    }
}
