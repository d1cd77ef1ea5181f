// The registry of kept files as the confined writer meets it: a claimed
// file, the file a claimed link leads to, and the names a folder's owner
// accepts are refused there (present or not yet) with the owner's words,
// their bytes kept; the same names in another folder, and a claim taken back
// by its owner's next claim, are written. Files given to the program and
// claimed folders: every file below one is refused with the nearest claim's
// words, a claim of the file itself first; claims for the run stay. Debug
// outputs replace only what a debug output wrote, known by the record.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

namespace kept_files_test {

// The writer's words for a file no debug output was.
constexpr const char *kNotAnOutput = "is already there and no debug command wrote it; not replaced";

// A debug output written at `name` below `folder` (by the file writer or the
// stream writer): "" when written, else the refusal.
std::string debug_write(const fs::path &folder, const std::string &name, const std::string &bytes, bool stream) {
    std::string error;
    const bool written =
        stream ? psx::write_debug_output_stream(
                     folder, name, [&bytes](const psx::ConfinedStreamSink &sink) { sink(bytes); }, &error)
               : psx::write_debug_output(folder, name, bytes.data(), bytes.size(), &error);
    return written ? std::string() : error;
}

// Both debug output writers, a run after another (the record pointed at
// again is read back from its file): a free name is written and written
// again; a file of the user's, a link, a claimed file, an output changed
// since and a file put in an output's place are refused, their bytes and
// links kept; a folder and a pipe keep the policy's words.
TEST(KeptFileRegistry, DebugOutputsReplaceOnlyWhatADebugOutputWroteInThisRunOrAnEarlierOne) {
    for (const bool stream : {false, true}) {
        SCOPED_TRACE(stream ? "stream" : "file");
        const fs::path root = vx_test_process_dir("vx_kept_files_") / (stream ? "outputs_stream" : "outputs_file");
        fs::remove_all(root);
        const fs::path out = root / "out", program = root / "program";
        for (const fs::path &folder : {out / "dir", program}) fs::create_directories(folder);
        std::ofstream(out / "user.txt") << "the user's";
        std::ofstream(root / "target") << "a link's target";
        fs::create_symlink(root / "target", out / "link.png");
        ASSERT_EQ(::mkfifo((out / "pipe").c_str(), 0644), 0);
        std::ofstream(out / "card.mcd") << "card";
        psx::kept_file_claim("memory card for outputs", out / "card.mcd");
        const fs::path record = program / "debug_outputs.txt";
        psx::debug_outputs_record_at(record);

        struct Step {
            const char *name;
            std::string refusal;  // empty: written
        };
        const std::vector<Step> first_run = {
            {"a.png", ""},
            {"a.png", ""},
            {"shots/b.png", ""},
            {"shots/b.png", ""},
            {"c.png", ""},
            {"user.txt", kNotAnOutput},
            {"link.png", kNotAnOutput},
            {"card.mcd", "is a file the program keeps (memory card for outputs); not replaced"},
            {"dir", "is a folder"},
            {"pipe", "is not a regular file"},
        };
        int n = 0;
        for (const Step &step : first_run) {
            SCOPED_TRACE(step.name);
            const fs::path file = out / step.name;
            const bool existed = fs::exists(fs::symlink_status(file));
            const std::string before = existed && fs::is_regular_file(fs::symlink_status(file)) ? read_bytes(file) : "";
            const std::string bytes = "output " + std::to_string(++n);
            EXPECT_EQ(debug_write(out, step.name, bytes, stream), step.refusal);
            if (step.refusal.empty()) EXPECT_EQ(read_bytes(file), bytes);
            else if (fs::is_regular_file(fs::symlink_status(file))) EXPECT_EQ(read_bytes(file), before);
        }
        EXPECT_TRUE(fs::is_symlink(out / "link.png"));
        EXPECT_EQ(read_bytes(root / "target"), "a link's target");
        const std::string kept = read_bytes(record);
        EXPECT_EQ(kept.rfind("# vexilcast: ", 0), 0u) << kept;
        EXPECT_EQ(std::count(kept.begin(), kept.end(), '\n'), 4) << "the header and the three outputs: " << kept;
        EXPECT_EQ(debug_write(program, "debug_outputs.txt", "x", stream),
                  "is a file the program keeps (the record of debug outputs); not replaced");

        // Between the runs the user changes one output and puts a file in another's place.
        std::ofstream(out / "c.png", std::ios::app) << " and the user's addition";
        fs::remove(out / "shots" / "b.png");
        std::ofstream(out / "shots" / "b.png") << "the user's picture";
        psx::debug_outputs_record_at(record);
        EXPECT_EQ(debug_write(out, "a.png", "second run", stream), "");
        EXPECT_EQ(read_bytes(out / "a.png"), "second run");
        EXPECT_EQ(debug_write(out, "c.png", "x", stream), kNotAnOutput);
        EXPECT_EQ(read_bytes(out / "c.png"), "output 5 and the user's addition");
        EXPECT_EQ(debug_write(out, "shots/b.png", "x", stream), kNotAnOutput);
        EXPECT_EQ(read_bytes(out / "shots" / "b.png"), "the user's picture");
        for (const auto &entry : fs::recursive_directory_iterator(root))
            EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
        fs::remove_all(root);
    }
}

// A file at the record's name that is no record of debug outputs (another
// text, one larger than the record's bound, a folder) is left as it is,
// said once on standard error; outputs are then known for the run alone.
TEST(KeptFileRegistry, AFileAtTheRecordsNameThatIsNoRecordIsLeftAlone) {
    const fs::path root = vx_test_process_dir("vx_kept_files_") / "foreign_record";
    fs::remove_all(root);
    fs::create_directories(root / "out");
    struct Case {
        const char *name;
        std::string content;  // empty: a folder
        const char *said;
    };
    const Case cases[] = {
        {"other.txt", "# someone else's notes\n1 2 3 4.5\n", "is no record of debug outputs; left as it is"},
        {"large.txt", "# vexilcast: " + std::string(std::size_t(1) << 20, 'x'), "is larger than"},
        {"folder", "", "is a folder"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path record = root / c.name;
        if (c.content.empty()) fs::create_directories(record / "inside");
        else std::ofstream(record, std::ios::binary) << c.content;
        psx::debug_outputs_record_at(record);
        const std::string name = std::string("out_") + c.name;
        testing::internal::CaptureStderr();
        EXPECT_EQ(debug_write(root / "out", name, "1", false), "");
        EXPECT_EQ(debug_write(root / "out", name, "2", false), "") << "known for this run";
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.rfind("vexilcast: " + record.string() + ": ", 0), 0u) << said;
        EXPECT_TRUE(said.find(c.said) != std::string::npos) << said;
        EXPECT_TRUE(said.find("; debug outputs are recorded for this run only\n") != std::string::npos) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << "said once: " << said;
        if (c.content.empty()) EXPECT_TRUE(fs::is_directory(record / "inside"));
        else EXPECT_TRUE(read_bytes(record) == c.content) << "left as it is";
    }
    fs::remove_all(root);
}

}  // namespace kept_files_test
