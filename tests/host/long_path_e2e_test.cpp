// Paths the player gives the program, through the program itself (the demo
// run headless with its debug server): at about 600 bytes, in real folders
// whose names hold at most 200 bytes, each is used whole; at 4,200 bytes,
// more than the system takes, each is refused by name with its reason,
// once, before anything is made. Nothing ever appears at a shortened path.
// The table below is where every place that takes a path has its row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "debug_test_client.h"
#include "host/child_run.h"
#include "long_path_folders.h"
#include "test_temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The demo's frame word: past 30, the demo program ran from the disc.
constexpr unsigned kFrameWord = 0x801FF010u;
// The comparison is strict: a frame word of 30 is still waiting, 31 counts as played.
constexpr unsigned kPlayedFrames = 30;
// The parameterised test splits these at 4,096: 600 must be used, 4,200 must be refused.
constexpr std::size_t kLongBytes = 600, kOverBytes = 4200;
// This has to match the program's own wording exactly. The refusal lines are built from it, and a
// run within the limit must not have it in its log at all.
constexpr const char *kOverReason = "longer than 4,095 bytes";

// Asks the debug server for one word and parses the reply by position: the text searched for is 12
// characters long, so the eight hex digits start at `at + 12`. A reply without it gives 0, which
// callers read as not played yet.
unsigned frame_word(int port) {
    char line[96];
    std::snprintf(line, sizeof line, R"({"cmd":"mem_words","addr":"0x%08X","count":1})" "\n", kFrameWord);
    const std::string reply = debug_exchange(port, line);
    const std::size_t at = reply.find("\"words\":[\"0x");
    return at == std::string::npos ? 0 : unsigned(std::stoul(reply.substr(at + 12, 8), nullptr, 16));
}

// Counts without overlap, since each search resumes after the last hit: "aa" is found once in
// "aaa". The needle must not be empty, or the search would never move on.
std::size_t count_of(const std::string &text, const std::string &needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

// Makes logs with very long folder names readable in failure messages. A run of more than 8 equal
// characters becomes the character and its count, so 200 times "a" prints as "a{x200}"; a run of 8
// or fewer stays as it is. Use it for messages only, because checks need the full text.
std::string shortened(const std::string &text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // One run is counted up to 400, so 600 equal characters come out as two pieces, x400 and
        // x200.
        std::size_t run = 0;
        while (i + run < text.size() && text[i + run] == text[i] && run < 400) ++run;
        if (run > 8) {
            out += text[i] + std::string("{x") + std::to_string(run) + "}";
            // The loop's own increment adds the last step: a run of 9 moves `i` by 8 here and by 1
            // there.
            i += run - 1;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Makes the parent folders and replaces any file already there. The stream is a temporary, so it
// is closed and the text written out before the function returns and a program is started on it.
void write_text(const fs::path &file, const std::string &text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// `played` can become true only in a run made with `play`; in a run left to end by itself it stays
// false whatever the demo did.
struct RunResult {
    ChildExit exit;
    bool played = false;
    std::string log;
};

// Gives each test a folder with its own copy of the program, starts that copy, and compares
// listings of the folder from before and after a run to find anything made in the wrong place.
class LongPaths : public testing::Test {
public:
    void SetUp() override {
        if (!fs::exists(VX_DEMO_ROM) || !fs::exists(VX_DEMO_DISC) || !fs::exists(VX_DEMO_GAME))
            GTEST_SKIP() << "demo not built";
        // A folder of each test's own: the files one row writes beside the program are no other's.
        static int tests = 0;
        // The counter is static because a new fixture object is built for each test; a plain
        // member would give "test1" every time.
        root = vx_test_process_dir("vx_long_path_") / ("test" + std::to_string(++tests));
        bin = root / "bin";
        // The rows write settings.toml, bios.cfg and disc.cfg into `bin`, next to this copy, so
        // the built program's own folder is left alone.
        exe = copy_program(VX_VEXILCAST_EXE, bin);
        fs::create_directories(root / "logs");
        // The demo's description without its disc: the disc then comes from elsewhere.
        std::ifstream in(VX_DEMO_GAME);
        // Every line that starts with "disc" in its first column is dropped and the rest is kept
        // in order, the [game] header included. The game_toml_disc row later puts its own disc
        // line back under that header.
        std::string line, text;
        while (std::getline(in, line))
            if (line.rfind("disc", 0) != 0) text += line + "\n";
        write_text(root / "nodisc" / "game.toml", text);
    }

    // The program with `args` headless; with `play`, until the demo has run
    // from its disc (then asked to quit), else until it ends by itself.
    RunResult run(const std::vector<std::string> &args, bool play) {
        // Callers take their `before` listing ahead of this call. The log goes below `logs`, which
        // the listing leaves out, so it never counts as something the program made.
        const int port = debug_free_port();
        std::vector<std::string> argv = {exe.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.insert(argv.end(), {"--headless", "--debug-port", std::to_string(port)});
        const fs::path log = root / "logs" / ("run" + std::to_string(++runs) + ".txt");
        ChildProcess child(start_child(argv,
                                       {"PATH=/usr/bin:/bin", "HOME=" + root.string(), "SDL_AUDIO_DRIVER=dummy",
                                        "PSX_DEBUG_SERVER=1"},
                                       bin, log));
        debug_quit_on_end(child, port);
        RunResult result;
        if (play) {
            wait_played(child, port);
            // The frame word is read again because wait_played also returns when its waiting runs
            // out or the program has ended. Neither is an error there; they show up here as
            // `played` being false.
            result.played = frame_word(port) > kPlayedFrames;
            // The quit is sent by hand on the next line, so the polite end set up above is taken
            // off the child first.
            child.set_polite_end(nullptr);
            debug_exchange(port, "{\"cmd\":\"quit\",\"id\":9}\n");
        }
        // Without `play` nothing has asked the program to quit, so this waits for it to stop by
        // itself, as a refusal should make it do.
        result.exit = child.wait_exit(int(kDebugWaitSeconds));
        // Read only after the wait for the exit, so that lines written while shutting down are in
        // it.
        result.log = child_read_file(log);
        return result;
    }

    // Until the demo has run from its disc, or the program has ended.
    static void wait_played(const ChildProcess &child, int port) {
        // Waits in two stages: first for the debug server to answer a ping, then for the frame
        // word to pass 30. Both stages also stop once the child has ended, so a program that
        // refuses its path does not use up the whole wait. The second stage ignores the ping's
        // reply, because frame_word makes its own request.
        debug_ask_until(
            port, "ping\n",
            [&](const std::string &reply) { return child.ended() || reply.find("\"ok\":true") != std::string::npos; },
            600);
        debug_ask_until(
            port, "ping\n", [&](const std::string &) { return child.ended() || frame_word(port) > kPlayedFrames; },
            1200);
    }

    // Everything below the test's folder but the program's own and the logs.
    std::set<std::string> outside_program() const {
        // Returns full paths, folders as well as files, so a stray empty folder is found too.
        std::set<std::string> found;
        for (const auto &entry : fs::recursive_directory_iterator(root)) {
            const std::string relative = entry.path().lexically_relative(root).string();
            // This compares the start of the name, not a whole folder name. A row's name is also
            // its folder below the root, so a row called "bin..." or "logs..." would drop out of
            // the check.
            if (relative.rfind("bin", 0) != 0 && relative.rfind("logs", 0) != 0) found.insert(entry.path().string());
        }
        return found;
    }

    // What a run made outside the program's folder, except below `inside`.
    std::vector<std::string> made_beside(const std::set<std::string> &before, const std::string &inside) const {
        // Reports new entries only; a changed file that was there before is not noticed. The slash
        // after `inside` matters: for "x/state", "x/state/card1.mcd" is allowed, but "x/state2"
        // and "x/state" itself are reported. The folder and its parents must therefore exist
        // before the first listing.
        std::vector<std::string> made;
        for (const std::string &entry : outside_program())
            if (!before.count(entry) && (inside.empty() || entry.rfind(inside + "/", 0) != 0)) made.push_back(entry);
        return made;
    }

    fs::path root, bin, exe;
    // Numbers the logs within one test, so a second run does not write over the first one's log.
    int runs = 0;
};

// --- The writable-state folder: the cards and a savestate in it, whole. ---

TEST_F(LongPaths, AMemcardFolderOfAbout600BytesHoldsTheCardsAndASavestateAndNothingAppearsBesideIt) {
    // This test starts the program itself instead of calling run(), because the savestate has to
    // be asked for between the demo playing and the quit.
    const std::string folder = vx_long_path(root / "state", kLongBytes);
    fs::create_directories(folder);
    // Taken after the long folder is made; otherwise each folder on the way to it would be
    // reported as new.
    const std::set<std::string> before = outside_program();
    const int port = debug_free_port();
    const fs::path log = root / "logs" / "slot3.txt";
    ChildProcess child(start_child({exe.string(), "--bios", VX_DEMO_ROM, "--disc", VX_DEMO_DISC, "--game",
                                    VX_DEMO_GAME, "--memcard-dir", folder, "--headless", "--debug-port",
                                    std::to_string(port)},
                                   {"PATH=/usr/bin:/bin", "HOME=" + root.string(), "SDL_AUDIO_DRIVER=dummy",
                                    "PSX_DEBUG_SERVER=1"},
                                   bin, log));
    debug_quit_on_end(child, port);
    wait_played(child, port);
    ASSERT_GT(frame_word(port), kPlayedFrames) << shortened(child_read_file(log));
    ASSERT_NE(debug_exchange(port, "{\"cmd\":\"savestate\",\"slot\":3,\"op\":\"save\"}\n").find("\"ok\":true"),
              std::string::npos);
    // The answer to the save request does not show that the save is finished, so the status is
    // polled until nothing is pending and the generation is no longer 0. The next check then makes
    // sure that it was slot 3, a save, and successful.
    const std::string status = debug_ask_until(
        port, "{\"cmd\":\"savestate_status\"}\n",
        [](const std::string &reply) { return reply.find("\"pending\":0") != std::string::npos &&
                                              reply.find("\"generation\":0") == std::string::npos; },
        600);
    EXPECT_NE(status.find(R"("last_ok":1,"last_op":"save","last_slot":3)"), std::string::npos) << status;
    child.set_polite_end(nullptr);
    debug_exchange(port, "{\"cmd\":\"quit\",\"id\":9}\n");
    EXPECT_EQ(child.wait_exit(int(kDebugWaitSeconds)), 0);
    const std::string text = child_read_file(log);

    for (int card = 1; card <= 2; ++card) {
        const std::string file = folder + "/card" + std::to_string(card) + ".mcd";
        // A missing card counts as size 0, so the test reports a mismatch where file_size would
        // throw. The size expected is 128 KiB, or 131,072 bytes.
        EXPECT_EQ(fs::exists(file) ? fs::file_size(file) : 0u, 131072u) << card;
        EXPECT_EQ(count_of(text, file + ": created a formatted memory card"), 1u) << shortened(text);
    }
    EXPECT_EQ(made_beside(before, folder), std::vector<std::string>{}) << "no folder or file beside it";
    // The slot's files are in the folder of this BIOS below it, named whole.
    std::vector<std::string> slot_files;
    // The search goes through all folders below, so the test need not know the name of the one for
    // this BIOS. The paths are kept relative to `folder` for the log check at the end.
    for (const auto &entry : fs::recursive_directory_iterator(folder))
        if (entry.path().filename().string().find("_slot03.") != std::string::npos)
            slot_files.push_back(entry.path().lexically_relative(folder).string());
    // A directory walk has no fixed order. Sorted, files that differ only in extension put .pst
    // before .thumb, which the checks by index rely on.
    std::sort(slot_files.begin(), slot_files.end());
    // An assertion and not an expectation, because the lines below index both entries.
    ASSERT_EQ(slot_files.size(), 2u) << shortened(text);
    EXPECT_EQ(fs::path(slot_files[0]).extension(), ".pst");
    EXPECT_EQ(fs::path(slot_files[1]).extension(), ".thumb");
    EXPECT_NE(text.find("SAVED slot 3 @ "), std::string::npos) << shortened(text);
    // Joins the long folder and the file found on disk, so the path in the log must be the real
    // one, byte for byte.
    EXPECT_NE(text.find("-> " + folder + "/" + slot_files[0]), std::string::npos) << shortened(text);
}

// --- Every other place that takes a path. ---

enum class Leaf { bios, disc, game, folder, card };

// One row for each way to hand over a path. The test makes the leaf, calls `name_it`, runs the
// program, then looks for `used` at 600 bytes or `refused` at 4,200. The name also serves as a
// folder name and as part of the test's name, so it must be unique and hold only letters, digits
// and underscores.
struct Place {
    const char *name;
    Leaf leaf;  // what lies at the path the row gives
    // The arguments that name `path`; a row may also write files that name it.
    std::function<std::vector<std::string>(const LongPaths &, const fs::path &bin, const std::string &path)> name_it;
    // The line that shows `path` used whole; empty when the demo running from
    // its disc is the whole proof (the row's disc is the only one named).
    std::function<std::string(const fs::path &bin, const std::string &path)> used;
    // The line that refuses `path` by name.
    std::function<std::string(const fs::path &bin, const std::string &path)> refused;
    // When true, the refused run must end by itself with exit code 1. When false, the demo must
    // still play without the path, as in the settings_memcard_card1 row.
    bool refusal_ends_the_run = true;
};

// A null pointer leaves its option out, which is how a row makes the program take that path from
// settings.toml, a .cfg file or the game's description. The text is copied into strings, so
// callers may pass the c_str() of a temporary path.
std::vector<std::string> demo_args(const char *bios, const char *disc, const char *game) {
    std::vector<std::string> args;
    if (bios) args.insert(args.end(), {"--bios", bios});
    if (disc) args.insert(args.end(), {"--disc", disc});
    if (game) args.insert(args.end(), {"--game", game});
    return args;
}

// The path goes between plain double quotes with nothing escaped, so it must hold no quote or
// backslash. The result is a whole file with one section and one key.
std::string settings_with(const std::string &section, const std::string &key, const std::string &path) {
    return "[" + section + "]\n" + key + " = \"" + path + "\"\n";
}

// The newline is part of the match: it shows that the logged path ends where the given one does.
std::string bios_loaded(const fs::path &, const std::string &path) { return "loading BIOS from " + path + "\n"; }
std::string bios_refused(const fs::path &, const std::string &path) {
    return "BIOS Not Readable: " + path + ": " + kOverReason + ";";
}
std::string disc_refused(const fs::path &, const std::string &path) {
    return "Disc Image Not Usable: " + path + ": " + kOverReason + ";";
}
// For the disc rows. An empty line makes the test skip the log search and rely on the demo having
// played.
std::string no_line(const fs::path &, const std::string &) { return {}; }
// Looks for the first card only; the savestate test above checks both.
std::string cards_made(const fs::path &, const std::string &path) {
    return path + "/card1.mcd: created a formatted memory card for slot 1";
}

const Place kPlaces[] = {
    {"bios_option", Leaf::bios,
     [](const LongPaths &, const fs::path &, const std::string &path) {
         return demo_args(path.c_str(), VX_DEMO_DISC, VX_DEMO_GAME);
     },
     bios_loaded, bios_refused},
    {"disc_option", Leaf::disc,
     [](const LongPaths &t, const fs::path &, const std::string &path) {
         // The description without a disc is used here, so the demo cannot start from a disc other
         // than the row's. The same holds for the other disc rows.
         return demo_args(VX_DEMO_ROM, path.c_str(), (t.root / "nodisc" / "game.toml").c_str());
     },
     no_line, disc_refused},
    {"game_option", Leaf::game,
     [](const LongPaths &, const fs::path &, const std::string &path) {
         return demo_args(VX_DEMO_ROM, VX_DEMO_DISC, path.c_str());
     },
     [](const fs::path &, const std::string &path) { return "loaded game config " + path + " ("; },
     [](const fs::path &, const std::string &path) {
         return "failed to load --game " + path + ": " + kOverReason + "\n";
     }},
    {"memcard_dir_option", Leaf::folder,
     [](const LongPaths &, const fs::path &, const std::string &path) {
         std::vector<std::string> args = demo_args(VX_DEMO_ROM, VX_DEMO_DISC, VX_DEMO_GAME);
         args.insert(args.end(), {"--memcard-dir", path});
         return args;
     },
     cards_made,
     [](const fs::path &, const std::string &path) {
         return path + ": --memcard-dir refused for memory cards and savestates: " + kOverReason + "\n";
     }},
    {"settings_bios_path", Leaf::bios,
     [](const LongPaths &, const fs::path &bin, const std::string &path) {
         write_text(bin / "settings.toml", settings_with("bios", "path", path));
         return demo_args(nullptr, VX_DEMO_DISC, VX_DEMO_GAME);
     },
     bios_loaded, bios_refused},
    {"settings_disc_path", Leaf::disc,
     [](const LongPaths &t, const fs::path &bin, const std::string &path) {
         write_text(bin / "settings.toml", settings_with("disc", "path", path));
         return demo_args(VX_DEMO_ROM, nullptr, (t.root / "nodisc" / "game.toml").c_str());
     },
     no_line, disc_refused},
    {"settings_memcard_dir", Leaf::folder,
     [](const LongPaths &, const fs::path &bin, const std::string &path) {
         write_text(bin / "settings.toml", settings_with("memcard", "dir", path));
         return demo_args(VX_DEMO_ROM, VX_DEMO_DISC, VX_DEMO_GAME);
     },
     cards_made,
     [](const fs::path &, const std::string &path) {
         return path + ": [memcard] dir of settings.toml refused for memory cards and savestates: " + kOverReason +
                "\n";
     }},
    {"settings_memcard_card1", Leaf::card,
     [](const LongPaths &, const fs::path &bin, const std::string &path) {
         write_text(bin / "settings.toml", settings_with("memcard", "card1", path));
         return demo_args(VX_DEMO_ROM, VX_DEMO_DISC, VX_DEMO_GAME);
     },
     [](const fs::path &, const std::string &path) {
         return path + ": created a formatted memory card for slot 1";
     },
     [](const fs::path &, const std::string &path) {
         return "Memory Card Not Available: " + path + ": " + kOverReason + ".";
     },
     false},
    {"bios_cfg", Leaf::bios,
     [](const LongPaths &, const fs::path &bin, const std::string &path) {
         write_text(bin / "bios.cfg", path + "\n");
         return demo_args(nullptr, VX_DEMO_DISC, VX_DEMO_GAME);
     },
     bios_loaded,
     [](const fs::path &bin, const std::string &) {
         // The refusal names the .cfg file and not the path inside it, so the path argument is
         // unused. No --bios is given either, so the run is expected to end.
         return (bin / "bios.cfg").string() + ": the remembered path is not used: " + kOverReason + "\n";
     }},
    {"disc_cfg", Leaf::disc,
     [](const LongPaths &t, const fs::path &bin, const std::string &path) {
         write_text(bin / "disc.cfg", path + "\n");
         return demo_args(VX_DEMO_ROM, nullptr, (t.root / "nodisc" / "game.toml").c_str());
     },
     no_line,
     [](const fs::path &bin, const std::string &) {
         return (bin / "disc.cfg").string() + ": the remembered path is not used: " + kOverReason + "\n";
     }},
    {"game_toml_disc", Leaf::disc,
     [](const LongPaths &t, const fs::path &, const std::string &path) {
         std::ifstream in(t.root / "nodisc" / "game.toml");
         const std::string text((std::istreambuf_iterator<char>(in)), {});
         // The 7 is the length of "[game]" and its newline, so `game` points at the first line
         // inside that section. The header must be in the file for this to hold.
         const std::size_t game = text.find("[game]\n") + 7;
         // The disc line goes directly under the header, so it belongs to [game] and to no later
         // section. It is written to a separate folder, leaving the nodisc description as SetUp
         // made it.
         write_text(t.root / "named" / "game.toml", text.substr(0, game) + "disc = \"" + path + "\"\n" + text.substr(game));
         return demo_args(VX_DEMO_ROM, nullptr, (t.root / "named" / "game.toml").c_str());
     },
     no_line,
     [](const fs::path &, const std::string &path) { return "[game] disc " + path + ": " + kOverReason + "\n"; }},
};

// `place` points into kPlaces, which lives as long as the program, so cases can be copied freely.
struct Case {
    const Place *place;
    std::size_t bytes;
};

class LongPathPlaces : public LongPaths, public testing::WithParamInterface<Case> {};

// The thing the row names, made at about `bytes` in real folders; at more
// than the system takes only its path.
std::string make_leaf(const LongPaths &, Leaf leaf, const std::string &folder, bool real) {
    // Returns the path whether or not the file is copied, so an over-long row gets a path without
    // touching the disk. The name comes on top of the folder's length: "/demo.rom" adds 9 bytes.
    const auto copy = [&](const char *from, const std::string &name) {
        if (real) fs::copy_file(from, folder + "/" + name);
        return folder + "/" + name;
    };
    if (real) fs::create_directories(folder);
    switch (leaf) {
        case Leaf::bios: return copy(VX_DEMO_ROM, "demo.rom");
        case Leaf::disc: {
            const fs::path cue(VX_DEMO_DISC);
            // The cue sheet only describes the disc; the data is in a .bin of the same stem. It is
            // copied beside the cue under its own name, and only the cue's path is returned.
            const fs::path track = cue.parent_path() / (cue.stem().string() + ".bin");
            copy(track.c_str(), track.filename().string());
            return copy(VX_DEMO_DISC, cue.filename().string());
        }
        case Leaf::game: return copy(VX_DEMO_GAME, "game.toml");
        case Leaf::folder: return folder;
        // Only the folder exists at this point. The card is left out so that the log can show the
        // program creating it.
        case Leaf::card: return folder + "/mine.mcd";
    }
    return folder;
}

TEST_P(LongPathPlaces, IsUsedWholeOrRefusedByNameAndNothingIsWrittenAtACutPath) {
    const Place &place = *GetParam().place;
    // 600 gives true and 4,200 gives false; 4,095 is the longest path the refusal text allows.
    const bool within = GetParam().bytes < 4096;
    const std::string folder = vx_long_path(root / place.name, GetParam().bytes);
    const std::string path = make_leaf(*this, place.leaf, folder, within);
    // A card's folder is the player's to make; the card itself is the program's.
    const std::vector<std::string> args = place.name_it(*this, bin, path);
    // Must come after make_leaf and `name_it`, which create folders and files of their own, such
    // as named/game.toml. Listed any earlier, those would look like the program's work.
    const std::set<std::string> before = outside_program();

    // At 600 bytes each row plays. At 4,200 only a row whose refusal does not end the run plays;
    // the others are left to stop by themselves.
    const RunResult result = run(args, within || !place.refusal_ends_the_run);
    SCOPED_TRACE(shortened(result.log));
    if (within) {
        EXPECT_TRUE(result.played) << "the demo runs with the path as given";
        if (const std::string line = place.used(bin, path); !line.empty()) EXPECT_NE(result.log.find(line), std::string::npos);
        EXPECT_EQ(result.log.find(kOverReason), std::string::npos);
        EXPECT_EQ(result.exit, 0);
    } else {
        // Exactly one: 0 means the path was not refused by name, 2 that the player was told twice.
        EXPECT_EQ(count_of(result.log, place.refused(bin, path)), 1u) << "refused by name, once";
        if (place.refusal_ends_the_run) EXPECT_EQ(result.exit, 1);
        else EXPECT_TRUE(result.played) << "the run goes on without it";
    }
    // The row's own folder may fill (the cards in a folder it names); nothing else appears.
    EXPECT_EQ(made_beside(before, within ? folder : std::string()), std::vector<std::string>{})
        << "nothing written at a shortened path";
}

// Pairs each row with both lengths, so a row added to the table is tested at 600 and at 4,200
// bytes with no other change.
std::vector<Case> all_cases() {
    std::vector<Case> cases;
    for (const Place &place : kPlaces)
        for (std::size_t bytes : {kLongBytes, kOverBytes}) cases.push_back({&place, bytes});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Places, LongPathPlaces, testing::ValuesIn(all_cases()),
                         [](const testing::TestParamInfo<Case> &info) {
                             // Gives names such as "bios_option_600", which can be picked with a
                             // test filter.
                             return std::string(info.param.place->name) + "_" + std::to_string(info.param.bytes);
                         });

}  // namespace
