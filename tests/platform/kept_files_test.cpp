// The registry of kept files as the confined writer meets it: a claimed
// file, the file a claimed link leads to, and the names a folder's owner
// accepts are refused there (present or not yet) with the owner's words,
// their bytes kept; the same names in another folder, and a claim taken back
// by its owner's next claim, are written. Files given to the program and
// claimed folders: every file below one is refused with the nearest claim's
// words, a claim of the file itself first; claims for the run stay.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "atomic_file.h"
#include "child_guard.h"
#include "kept_files.h"
#include "test_temp_dir.h"

namespace kept_files_test {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes "new" at `name` below `folder`: written when `refusal` is empty,
// else refused with it, the file there (or its absence) as it was.
void expect_write(const fs::path &folder, const std::string &name, const std::string &refusal) {
    SCOPED_TRACE(folder.filename().string() + "/" + name);
    const fs::path file = folder / name;
    const bool existed = fs::exists(file);
    const std::string before = existed ? read_bytes(file) : "";
    std::string error;
    const bool written = psx::write_confined_file(folder, name, "new", 3, &error);
    if (refusal.empty()) {
        EXPECT_TRUE(written) << error;
        EXPECT_EQ(read_bytes(file), "new");
        return;
    }
    EXPECT_FALSE(written);
    EXPECT_EQ(error, refusal);
    EXPECT_EQ(fs::exists(file), existed);
    if (existed) EXPECT_EQ(read_bytes(file), before);
}

TEST(KeptFileRegistry, TheConfinedWriterRefusesClaimedFilesAndWritesOthers) {
    const fs::path root = vx_test_process_dir("vx_kept_files_") / "writer";
    fs::remove_all(root);
    const fs::path kept = root / "kept", other = root / "other", elsewhere = root / "elsewhere";
    for (const fs::path &folder : {kept, kept / "states", other, elsewhere}) fs::create_directories(folder);
    std::ofstream(kept / "card1.mcd") << "card";
    std::ofstream(elsewhere / "real.ini") << "binds";
    fs::create_symlink(elsewhere / "real.ini", kept / "binds.ini");
    std::ofstream(kept / "states" / "a.pst") << "state";
    psx::kept_file_claim("memory card 1", kept / "card1.mcd");
    psx::kept_file_claim("key binds", kept / "binds.ini");
    psx::kept_file_claim("settings", kept / "settings.toml");  // not written yet
    psx::kept_files_claim("savestate", kept / "states", [](std::string_view leaf) {
        return leaf.size() > 4 && leaf.substr(leaf.size() - 4) == ".pst";
    });
    psx::kept_file_claim("moved card", kept / "old.mcd");
    psx::kept_file_claim("moved card", kept / "new.mcd");

    struct Case {
        fs::path folder;
        const char *name;
        const char *owner;  // null: written
    };
    const Case cases[] = {
        {kept, "card1.mcd", "memory card 1"}, {kept, "binds.ini", "key binds"},    {elsewhere, "real.ini", "key binds"},
        {kept, "settings.toml", "settings"},  {kept, "states/a.pst", "savestate"}, {kept, "states/b.pst", "savestate"},
        {kept, "new.mcd", "moved card"},      {kept, "old.mcd", nullptr},          {kept, "states/a.thumb", nullptr},
        {kept, "card2.mcd", nullptr},         {other, "card1.mcd", nullptr},       {other, "settings.toml", nullptr},
    };
    for (const Case &c : cases)
        expect_write(c.folder, c.name, c.owner ? std::string("is a file the program keeps (") + c.owner + "); not replaced" : "");
    EXPECT_TRUE(fs::is_symlink(kept / "binds.ini")) << "the link stays a link";
    fs::remove_all(root);
}

TEST(KeptFileRegistry, GivenFilesAndClaimedFoldersAreRefusedWithTheNearestClaimsWords) {
    const fs::path root = vx_test_process_dir("vx_kept_files_") / "trees";
    fs::remove_all(root);
    const fs::path mods = root / "mods", package = mods / "bundled" / "pkg" / "1.0", cache = mods / "cache";
    for (const fs::path &folder : {package / "data", cache, root / "discs", root / "beside"}) fs::create_directories(folder);
    std::ofstream(package / "manifest.toml") << "manifest";
    std::ofstream(root / "discs" / "game.cue") << "sheet";
    std::ofstream(root / "real.rom") << "bios";
    fs::create_symlink(root / "real.rom", root / "discs" / "bios.rom");
    psx::given_tree_claim("a bundled mod package", mods / "bundled");
    psx::given_tree_claim("mod package pkg 1.0", package);
    psx::given_file_claim("the disc image", root / "discs" / "game.cue");
    psx::given_file_claim("a track file of the disc image", root / "discs" / "game.bin");  // not there yet
    psx::given_file_claim("the BIOS image", root / "discs" / "bios.rom");
    psx::given_file_claim("the BIOS image", root / "other.rom");  // a second given file keeps the first claimed
    psx::kept_tree_claim("the mods' derived discs", cache);
    psx::kept_file_claim_for_run("launcher window size", root / "beside" / "launcher-window.ini");
    psx::kept_file_claim("launcher window size", root / "beside" / "elsewhere.ini");  // an owner's claim leaves it

    const std::string given = "is a file given to the program this run (", kept = "is a file the program keeps (";
    struct Case {
        fs::path folder;
        const char *name;
        std::string reason;  // empty: written
    };
    const Case cases[] = {
        {package, "manifest.toml", given + "mod package pkg 1.0); not replaced"},
        {package, "data/deep/new.bin", given + "mod package pkg 1.0); not replaced"},
        {mods / "bundled", "other/file.txt", given + "a bundled mod package); not replaced"},
        {root / "discs", "game.cue", given + "the disc image); not replaced"},
        {root / "discs", "game.bin", given + "a track file of the disc image); not replaced"},
        {root / "discs", "bios.rom", given + "the BIOS image); not replaced"},
        {root, "real.rom", given + "the BIOS image); not replaced"},
        {root, "other.rom", given + "the BIOS image); not replaced"},
        {cache, "derived.bin", kept + "the mods' derived discs); not replaced"},
        {root / "beside", "launcher-window.ini", kept + "launcher window size); not replaced"},
        {root / "beside", "elsewhere.ini", kept + "launcher window size); not replaced"},
        {mods, "state.toml", ""},
        {root / "discs", "notes.txt", ""},
        {root, "beside.txt", ""},
    };
    for (const Case &c : cases) expect_write(c.folder, c.name, c.reason);
    fs::remove_all(root);
}

// The program ends (exit, as the debug server's quit does) while another
// thread still writes through the confined writer, which asks the registry
// at every write (the watchdog's heartbeat into a full folder does so ten
// times a second): the registry outlives the end, and every run exits 0,
// never dying of what the end took down under the writer.
TEST(KeptFileRegistry, TheRegistryOutlivesTheProgramsEndWhileAnotherThreadWrites) {
    const fs::path root = vx_test_process_dir("vx_kept_files_") / "end";
    fs::remove_all(root);
    fs::create_directories(root / "pack");
    for (int run = 0; run < 40; ++run) {
        SCOPED_TRACE(run);
        ChildProcess child = ChildProcess::fork_run([&] {
            for (int i = 0; i < 64; ++i) psx::kept_file_claim("owner " + std::to_string(i), root / ("kept" + std::to_string(i)));
            for (int i = 0; i < 16; ++i) psx::given_tree_claim("pack " + std::to_string(i), root / "pack");
            std::atomic<bool> started{false};
            for (int t = 0; t < 4; ++t)
                std::thread([&started, &root] {
                    for (;;) {
                        std::string error;
                        psx::write_confined_file(root, "kept1", "x", 1, &error);
                        started = true;
                    }
                }).detach();
            while (!started) std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(run % 8));
            std::exit(0);
        });
        EXPECT_EQ(child.wait_exit(60), 0);
    }
    fs::remove_all(root);
}

}  // namespace kept_files_test
