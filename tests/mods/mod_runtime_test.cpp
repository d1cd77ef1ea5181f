/*
 * Drives the mod runtime through its whole sequence: start over a mods folder, preparation of
 * resources, commit or install of a plan, and the savestate scope that follows from it. Most tests
 * build a throwaway mods folder with put and put_runtime_package, call init, then look at the
 * single runtime object that state() returns as well as at the files left on disk. That object is
 * shared by the whole process, so a test calls init before relying on its contents. The
 * ModPrepareResources tests skip it and drive a ModPackageManager of their own through
 * PrepareFixture. Registered media preparers also last for the process, which is why each
 * registration takes a new id from provider_id.
 */
#include "mod_runtime.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host_launch_timing.h"
#include "long_path_folders.h"
#include "mod_immediate.h"
#include "mod_packages.h"
#include "mod_selection_util.h"
#include "test_temp_dir.h"

using namespace VexilCastV4;
using namespace mod_selection_util;

namespace mod_runtime_test {

namespace fs = std::filesystem;

// Several tests ask for the same name again inside a loop and count on an empty folder each time:
// a leftover named pipe would make mkfifo fail, and a leftover texture-packs folder would spoil a
// check that none was made.
fs::path fresh(const std::string &name) { return vx_test_fresh_dir("vx_mod_runtime_", name); }

// Replaces what the file held. The stream is a temporary, so it is flushed and closed at the end
// of its statement and the runtime can read the whole text as soon as put returns. Binary mode
// keeps the bytes exact for the digest and byte-for-byte comparisons.
void put(const fs::path &path, const std::string &text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, so a comparison with non-empty text also
// proves that the file exists.
std::string runtime_file_text(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A feature-style package "main" under installed/<id>/1.0.0.
void put_runtime_package(const fs::path &mods, const std::string &id, const std::string &game_id,
                 const std::string &tables = "", const std::string &keys = "") {
    // The two extra texts go to different places because of TOML's layout. Top-level keys must
    // come before the first table header, so keys stands ahead of [[target]]; tables holds whole
    // [[...]] blocks and goes last, where it cannot cut the [[feature]] block short. Both must end
    // in a newline when given.
    put(mods / "installed" / id / "1.0.0" / "manifest.toml",
        "format_version = 11\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id + "\"\n" + keys +
            "[[target]]\ngame_id = \"" + game_id + "\"\n[[feature]]\nid = \"main\"\nname = \"Main\"\n" +
            "default_enabled = true\n" + tables);
}

// Meant for the tables argument of put_runtime_package, whose only feature is "main", so both
// blocks refer to a feature that exists. The resource is a directory without a chosen path, which
// is what lets the runtime generate a default folder for it.
const std::string kTexturePlugin =
    "[[plugin]]\nfeature = \"main\"\nid = \"psx.hd-textures\"\n"
    "[[resource]]\nfeature = \"main\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"directory\"\n";

// The commit's measurements are its "disc_hash" steps; counted from the
// last record of the ring, which may wrap.
struct StageCounter {
    HostLaunchStage stage;
    // The ring's running total at construction. A record counts only if its seq is greater, so
    // steps timed by earlier tests or by init are left out when the counter is made after them.
    std::uint64_t seen_total = 0;
    explicit StageCounter(HostLaunchStage s) : stage(s) {
        host_launch_timing_snapshot(nullptr, 0, &seen_total, nullptr);
    }
    // Can be called repeatedly: the baseline never moves, so the result is the number of steps
    // since construction and not since the last call. The count is complete only while fewer than
    // HOST_LAUNCH_TIMING_SLOTS records have been added in between, as older ones are overwritten.
    std::uint64_t since() const {
        std::uint64_t total = 0;
        host_launch_timing_snapshot(nullptr, 0, &total, nullptr);
        std::vector<HostLaunchTimingRecord> records(HOST_LAUNCH_TIMING_SLOTS);
        // Shrinks the buffer to the number of records really returned; the zero-filled rest would
        // otherwise be walked as if it held records.
        records.resize(host_launch_timing_snapshot(records.data(), HOST_LAUNCH_TIMING_SLOTS, nullptr, nullptr));
        std::uint64_t n = 0;
        for (const HostLaunchTimingRecord &record : records)
            n += record.seq > seen_total && record.stage == std::uint32_t(stage);
        return n;
    }
};

// Starts the shared runtime with a fixed entry address and, by default, without an executable. A
// test may call it again to go on from a newly started runtime in the same folder.
bool init(const fs::path &mods, const std::string &game_id = "SLUS-00001", const fs::path &exe = {},
          std::string *error = nullptr) {
    return mod_runtime_initialize(mods, game_id, 0x80010000u, exe, error);
}

}  // namespace mod_runtime_test

using namespace mod_runtime_test;

// The folder name comes from the game id: letters, digits, '-' and '_' stay, while the spaces and
// the dot become '_', so "My Game 1.0" gives "My_Game_1_0". An empty id falls back to "game". No
// folder is generated when the package targets another game or when the user has already chosen a
// path for the resource.
TEST(ModRuntimeInitialize, TexturePackFoldersForTheGame) {
    const struct {
        const char *name;
        std::string game_id;
        std::string target;
        bool chosen;
        std::string folder;  // empty: none generated
    } cases[] = {
        {"named", "My Game 1.0", "My Game 1.0", false, "My_Game_1_0"},
        {"kept", "SLUS-00_1", "*", false, "SLUS-00_1"},
        {"unnamed", "", "*", false, "game"},
        {"other game", "SLUS-00001", "SCES-99999", false, ""},
        {"chosen", "SLUS-00001", "SLUS-00001", true, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = fresh("textures");
        const fs::path mods = root / "mods";
        put_runtime_package(mods, "tex", c.target, kTexturePlugin);
        // The state file has to be there before init, which reads the selection and then decides
        // whether a default folder is needed.
        if (c.chosen)
            put(mods / "state.toml",
                "format_version = 2\n[[feature]]\npackage_id = \"tex\"\nid = \"main\"\nenabled = true\n"
                "resources = { pack = \"" + (root / "mine").string() + "\" }\n");
        std::string error;
        ASSERT_TRUE(init(mods, c.game_id, {}, &error)) << error;
        const fs::path generated = state().manager.generated_resource_default("tex", "main", "pack");
        // An unused default must leave no trace on disk either. The path chosen by the user is not
        // created for them: "mine" is named in the state file but still does not exist after the
        // start.
        if (c.folder.empty()) {
            EXPECT_TRUE(generated.empty());
            EXPECT_FALSE(fs::exists(mods / "texture-packs"));
            EXPECT_FALSE(fs::exists(root / "mine"));
            continue;
        }
        // The generated default is an absolute path even if the mods folder was given as a
        // relative one, so the expected path is made absolute before comparing.
        const fs::path expected = fs::absolute(mods / "texture-packs" / c.folder);
        EXPECT_EQ(generated, expected);
        EXPECT_TRUE(fs::is_directory(expected / "replacements"));
        EXPECT_TRUE(fs::is_directory(expected / "dumps"));
    }
}

// A texture-pack folder that cannot be made does not fail the start; its
// line names the folder.
TEST(ModRuntimeInitialize, ATexturePackFolderThatCannotBeMadeIsNamed) {
    const fs::path root = fresh("textures_refused");
    const fs::path mods = root / "mods";
    put_runtime_package(mods, "tex", "*", kTexturePlugin);
    // A regular file placed where the "dumps" folder belongs makes creating that folder fail
    // whatever rights the test runs with; taking away permissions would not stop root.
    const fs::path dumps = fs::absolute(mods / "texture-packs" / "SLUS-00001" / "dumps");
    put(dumps, "a file where the folder goes\n");
    // Capture starts just before init and is collected before the first check, so the text holds
    // the output of the start alone and can be shown when a check fails.
    testing::internal::CaptureStderr();
    std::string error;
    const bool ok = init(mods, "SLUS-00001", {}, &error);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ok) << error;
    EXPECT_NE(err.find("vexilcast: texture pack folder " + dumps.string() + ": "), std::string::npos) << err;
    EXPECT_TRUE(fs::is_regular_file(dumps)) << "left as it was";
}

// The mods folder is used whole however long, or refused with the reason
// before anything in it is read or made.
TEST(ModRuntimeInitialize, AModsFolderIsUsedWholeOrRefusedWithTheReason) {
    const fs::path root = fresh("long_root");
    // One path is well within the limit and one beyond it. Linux's PATH_MAX of 4096 counts the
    // terminating null, which leaves the 4,095 bytes named in the error; the second path exceeds
    // that even before "/mods" is added.
    const std::string kept = vx_long_path(root, 600) + "/mods", refused = vx_long_path(root, 4200) + "/mods";
    LongFolders kept_folder(root, kept), refused_folder(root, refused);
    ASSERT_TRUE(kept_folder.made() && refused_folder.made());
    // Only the accepted folder gets a package. It is written before the loop takes its listing, so
    // the manifest is not counted among the entries that init made.
    put_runtime_package(kept, "tex", "*", kTexturePlugin);
    const struct {
        std::string mods;
        bool ok;
        std::string error;
        std::set<std::string> made;  // below the mods folder
    } cases[] = {
        {kept, true, "", {"texture-packs", "texture-packs/SLUS-00001", "texture-packs/SLUS-00001/dumps",
                           "texture-packs/SLUS-00001/replacements"}},
        {refused, false, refused + ": longer than 4,095 bytes", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mods.size());
        // Comparing the listing before and after isolates what the start itself created. For the
        // refused path the difference must be empty, which shows that the length is checked before
        // any folder is made.
        const std::set<std::string> before = vx_long_folder_entries(c.mods);
        std::string error;
        EXPECT_EQ(init(c.mods, "SLUS-00001", {}, &error), c.ok);
        EXPECT_EQ(error, c.error);
        std::set<std::string> made = vx_long_folder_entries(c.mods);
        for (const std::string &entry : before) made.erase(entry);
        EXPECT_EQ(made, c.made);
    }
}

// Neither problem stops the start. An unreadable manifest is an error line on stderr, while a
// selection whose package is not in the catalog is kept and mentioned on stdout. Both streams are
// compared whole, so any additional line fails the test.
TEST(ModRuntimeInitialize, ReportsIgnoredManifestsAndDormantSelections) {
    const fs::path mods = fresh("lines") / "mods";
    // A key without a value is a TOML syntax error, so this manifest cannot give a package at all.
    put(mods / "installed" / "broken" / "1.0.0" / "manifest.toml", "format_version = \n");
    put(mods / "state.toml", "format_version = 2\n[[package]]\nid = \"gone.mod\"\nenabled = true\n");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool ok = init(mods);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok);
    // Has to be an ASSERT, because the next check indexes element 0.
    ASSERT_EQ(state().manager.ignored_manifests.size(), 1u);
    EXPECT_EQ(err, "vexilcast: mod manifest ignored: " + state().manager.ignored_manifests[0] + "\n");
    EXPECT_EQ(out, "vexilcast: mod selection kept but inactive: gone.mod is not in this build's mod catalog\n");
}

TEST(ModRuntimeInitialize, ExecutableDigestAndEntryAddress) {
    const fs::path root = fresh("exe");
    put(root / "GAME.EXE", "PS-X EXE body");
    ASSERT_TRUE(init(root / "mods", "SLUS-00001", root / "GAME.EXE"));
    EXPECT_EQ(state().exe_sha256, fingerprint_text(std::string("PS-X EXE body")));
    // The entry address loses its top bits: 0x80010000, as passed by init, is kept as 0x00010000,
    // the physical address behind the PlayStation's cached segment.
    EXPECT_EQ(state().trigger_address, 0x00010000u);
    EXPECT_TRUE(state().initialized);

    // A missing executable is not an error. The start succeeds and leaves the caller's error text
    // alone, and the digest is empty instead of being the one from the start above.
    std::string error = "untouched";
    ASSERT_TRUE(init(root / "mods", "SLUS-00001", root / "MISSING.EXE", &error));
    EXPECT_TRUE(state().exe_sha256.empty());
    EXPECT_TRUE(state().last_error.empty());
    EXPECT_EQ(error, "untouched");
}

// A state file that cannot be used leaves the run without mods, with the
// savestates of the game without mods, and is said as refused, naming the
// file. A damaged one (read, but no selection) is moved aside whole, never
// over an older copy; one that cannot be read stays where it is.
TEST(ModRuntimeInitialize, AStateFileThatCannotBeUsedLeavesTheRunWithoutMods) {
    // Each case is one way for state.toml to be unusable. kept_as decides which half of the checks
    // applies: a name means the file was read and moved aside, an empty string means it could not
    // be read as a regular file and was left in place.
    struct Case {
        const char *what;
        std::string state;      // written as state.toml; "<folder>" and "<pipe>" make one of those
        const char *reason;     // in the error
        const char *kept_as;    // "" when it stays where it is
    };
    const Case cases[] = {
        {"unknown format", "format_version = 99\n", "unsupported state format_version", "state.toml.bad"},
        {"syntax error", "format_version = 2\n[[feature]\n", "state.toml", "state.toml.bad"},
        {"wrong type", "format_version = \"two\"\n", "state.toml", "state.toml.bad"},
        {"an older copy kept", "format_version = 2\n[[package]]\nid = 7\n", "state.toml", "state.toml.bad-2"},
        {"not a file", "<folder>", "state.toml: is a folder", ""},
        {"a pipe", "<pipe>", "state.toml: is a named pipe, not a regular file", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path root = fresh("broken_state");
        const fs::path mods = root / "mods";
        put_runtime_package(mods, "aa.main", "SLUS-00001");
        // The child folder lets the later check tell an untouched folder from one that was removed
        // and made again.
        if (c.state == "<folder>") fs::create_directories(mods / "state.toml" / "inside");
        else if (c.state == "<pipe>") ASSERT_EQ(::mkfifo((mods / "state.toml").c_str(), 0600), 0);
        else put(mods / "state.toml", c.state);
        // With state.toml.bad already taken, the damaged file must go to the next free name,
        // state.toml.bad-2. The older copy is compared below to show that it was not overwritten.
        if (std::string(c.kept_as) == "state.toml.bad-2") put(mods / "state.toml.bad", "an older damaged copy\n");
        put(root / "disc.bin", "disc");
        std::string error;
        EXPECT_FALSE(init(mods, "SLUS-00001", {}, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_FALSE(state().initialized);
        // The valid package aa.main is installed in every case, so an empty catalog shows that the
        // refusal dropped it and not that there was nothing to find.
        EXPECT_TRUE(state().manager.catalog.empty()) << "nothing left to list or save over the file";
        EXPECT_TRUE(state().state_refused) << "the user's choices are said to be gone";
        // rfind with position 0 can only match at the start, so a result of 0 means the message
        // begins with this text. What follows it depends on whether the file was moved or left.
        EXPECT_EQ(error.rfind("The mod selection in " + (mods / "state.toml").string() +
                                  " could not be read, so the game runs without mods this time.",
                              0),
                  0u)
            << error;
        if (*c.kept_as) {
            EXPECT_TRUE(state().state_damaged);
            EXPECT_EQ(state().state_kept_at, mods / c.kept_as);
            EXPECT_EQ(runtime_file_text(mods / c.kept_as), c.state) << "kept byte for byte";
            EXPECT_FALSE(fs::exists(mods / "state.toml"));
            EXPECT_NE(error.find((mods / c.kept_as).string()), std::string::npos) << "the message names the copy";
            if (std::string(c.kept_as) == "state.toml.bad-2")
                EXPECT_EQ(runtime_file_text(mods / "state.toml.bad"), "an older damaged copy\n");
        } else {
            EXPECT_FALSE(state().state_damaged);
            EXPECT_NE(error.find("It was left as it is"), std::string::npos) << error;
            if (c.state == "<folder>") EXPECT_TRUE(fs::is_directory(mods / "state.toml" / "inside")) << "left as it was";
            else EXPECT_TRUE(fs::is_fifo(mods / "state.toml")) << "left as it was";
        }
        // The same text is kept in the runtime, so it can still be shown after the caller's error
        // string is gone.
        EXPECT_EQ(state().unavailable, error);

        error.clear();
        // A refused state file must not block the game: the commit succeeds although init returned
        // false, but it installs no plan, so there is nothing to mix into the savestate scope.
        EXPECT_TRUE(mod_runtime_commit(root / "disc.bin", &error, true)) << error;
        EXPECT_FALSE(state().plan_installed);
        // Starts with a value that cannot be right, so the check proves that the empty scope was
        // written and not just left over.
        std::string scope = "x";
        EXPECT_TRUE(mod_runtime_savestate_scope(scope, &error)) << error;
        EXPECT_EQ(scope, "") << "the savestates of the game without mods";
        EXPECT_FALSE(mod_runtime_try_prepare_cached(root / "disc.bin"));
    }
    // The next start finds no state file and begins from the defaults.
    const fs::path mods = fresh("broken_state") / "mods";
    put_runtime_package(mods, "aa.main", "SLUS-00001");
    ASSERT_TRUE(init(mods));
    EXPECT_TRUE(state().unavailable.empty());
    // The package declares default_enabled = true and no state file overrides it, so the feature
    // comes back on.
    EXPECT_TRUE(state().manager.feature_enabled("aa.main", "main"));
}

// The last argument of mod_runtime_commit is true for an offline commit and false for a netplay
// one. Offline, the disc's digest is remembered and reused for the same disc. For netplay the disc
// is hashed on each commit, and the selection is not written.
TEST(ModRuntimeCommit, OfflineCommitsMeasureOnceNetplayOnesAlways) {
    const fs::path root = fresh("measure");
    put(root / "disc.bin", "disc image");
    put(root / "other.bin", "another disc");
    ASSERT_TRUE(init(root / "mods"));
    std::string error;

    const StageCounter netplay(HostLaunchStage::disc_hash);
    ASSERT_TRUE(mod_runtime_commit(root / "disc.bin", &error, false)) << error;
    ASSERT_TRUE(mod_runtime_commit(root / "disc.bin", &error, false)) << error;
    EXPECT_EQ(netplay.since(), 2u);
    EXPECT_FALSE(fs::exists(root / "mods" / "state.toml")) << "netplay commits never save the selection";

    // Starting again drops the measurement left by the netplay commits. Without it the first
    // offline commit could reuse that digest, and the count of 1 below would say nothing.
    ASSERT_TRUE(init(root / "mods"));
    const StageCounter offline(HostLaunchStage::disc_hash);
    ASSERT_TRUE(mod_runtime_commit(root / "disc.bin", &error, true)) << error;
    ASSERT_TRUE(mod_runtime_commit(root / "disc.bin", &error, true)) << error;
    EXPECT_EQ(offline.since(), 1u);
    EXPECT_EQ(state().measured_disc_sha256, fingerprint_text(std::string("disc image")));
    EXPECT_FALSE(fs::exists(root / "mods" / "state.toml")) << "an empty selection needs no file";
    EXPECT_TRUE(state().plan_installed);
    EXPECT_TRUE(state().committed.ok);

    ASSERT_TRUE(mod_runtime_commit(root / "other.bin", &error, true)) << error;
    // The counter has kept running: one measurement for disc.bin, none for its second commit and
    // one for other.bin make 2.
    EXPECT_EQ(offline.since(), 2u) << "another disc is measured";
    EXPECT_EQ(state().measured_disc_path, root / "other.bin");
}

// A step is recorded when it ends, so the enclosing "commit" comes last although it began first,
// and the steps inside it carry its scope_id as their parent_id.
TEST(ModRuntimeCommit, CommitStepsAreTimedAndNested) {
    const fs::path root = fresh("timed");
    put(root / "disc.bin", "disc image");
    ASSERT_TRUE(init(root / "mods"));
    std::string error;
    ASSERT_TRUE(mod_runtime_commit(root / "disc.bin", &error, true)) << error;
    // Room for exactly the eight steps expected. When the ring holds older records too, the
    // comparison relies on the snapshot giving the newest ones.
    std::vector<HostLaunchTimingRecord> records(8);
    records.resize(host_launch_timing_snapshot(records.data(), 8, nullptr, nullptr));
    std::vector<std::string> names;
    // The names are compared before the records are examined one by one, so a missing, additional
    // or reordered step is reported by name. The ASSERT also guarantees that back() below is the
    // commit record.
    for (const HostLaunchTimingRecord &record : records) names.push_back(host_launch_timing_stage_name(record.stage));
    const std::vector<std::string> expected = {"disc_hash",    "prepare_resources", "resolve",          "overlay_verify",
                                               "derived_disc", "save_state",        "build_disc_index", "commit"};
    ASSERT_EQ(names, expected);
    const HostLaunchTimingRecord &commit = records.back();
    // Stops before the last record, which is the commit itself and therefore not its own child.
    for (std::size_t i = 0; i + 1 < records.size(); ++i) {
        EXPECT_EQ(records[i].parent_id, commit.scope_id) << names[i];
        EXPECT_EQ(records[i].ok, 1u) << names[i];
    }
    EXPECT_EQ(commit.ok, 1u);
}

TEST(ModRuntimeCommit, ProgressReportsAndCancels) {
    const fs::path root = fresh("progress");
    put(root / "disc.bin", "disc image");
    ASSERT_TRUE(init(root / "mods"));
    std::vector<std::pair<float, std::string>> calls;
    std::string error;
    // Returning false from the callback asks for cancellation. The single recorded call shows that
    // work stops at once, without another report and without a plan being installed.
    const ModProgress cancel = [&](float fraction, const std::string &label) {
        calls.emplace_back(fraction, label);
        return false;
    };
    EXPECT_FALSE(mod_runtime_prepare_for_launcher(root / "disc.bin", &error, cancel));
    EXPECT_EQ(error, "Preparation canceled.");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::make_pair(-1.0f, std::string("Checking selected content")));
    EXPECT_FALSE(state().plan_installed);

    calls.clear();
    const ModProgress go_on = [&](float fraction, const std::string &label) {
        calls.emplace_back(fraction, label);
        return true;
    };
    // The same runtime can be prepared after a cancelled attempt; nothing has to be initialised
    // again.
    ASSERT_TRUE(mod_runtime_prepare_for_launcher(root / "disc.bin", &error, go_on)) << error;
    const std::vector<std::pair<float, std::string>> expected = {
        {-1.0f, "Checking selected content"}, {-1.0f, "Verifying prepared content"}, {1.0f, "Content ready"}};
    EXPECT_EQ(calls, expected);

    // The callback belonged to that call only.
    calls.clear();
    // The callbacks capture local variables by reference, so a runtime that held on to one would
    // write into a dead vector after this test. With no callback set, preparation_continues
    // answers true, which means that work nobody watches is never cancelled.
    ASSERT_TRUE(mod_runtime_commit(root / "disc.bin", &error, true));
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(preparation_continues(0.5f, "anything", &error));
}

namespace mod_runtime_test {

// The smallest plan that can be installed. Its fingerprint of 64 'a' has the length of a SHA-256
// in hex and serves as a marker: later checks recognise the plan that was installed first by it.
ModResolution empty_plan() {
    ModResolution plan;
    plan.ok = true;
    plan.fingerprint = std::string(64, 'a');
    return plan;
}

// Leaves expected_sha256 empty, so a plan with such overlays installs without a disc image to
// compare against. RefusedChecksKeepTheInstalledPlan fills it in to force that comparison.
ModResolution::Overlay overlay_of(ModPatchTarget target, std::uint64_t offset, std::size_t size) {
    ModResolution::Overlay overlay;
    overlay.target = target;
    overlay.offset = offset;
    overlay.bytes.assign(size, 0x5A);
    overlay.package = "p";
    overlay.feature = "f";
    return overlay;
}

// Replaces a single byte, so a write touches exactly one sector and its offset alone decides
// which.
ModResolution::Write write_of(ModPatchTarget target, std::uint64_t offset) {
    ModResolution::Write write;
    write.target = target;
    write.offset = offset;
    write.expected = {0};
    write.replace = {1};
    return write;
}

// Reduces an index to its sector numbers, in the order the index is walked; the tests compare them
// with ascending lists.
std::vector<std::uint32_t> keys(const RuntimeMods::DiscIndex &index) {
    std::vector<std::uint32_t> out;
    for (const auto &[sector, entries] : index) {
        (void)entries;
        out.push_back(sector);
    }
    return out;
}

// An initialised runtime over a fresh mods folder with one installed plan.
fs::path installed_runtime(const std::string &name) {
    const fs::path mods = fresh(name) / "mods";
    // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and so do
    // not compile in a function that returns one.
    EXPECT_TRUE(init(mods));
    std::string error;
    // The two flags of install_plan are "save the selection" and "netplay". Both are false here,
    // so no state.toml appears and the tests begin without one.
    EXPECT_TRUE(install_plan(state(), empty_plan(), false, false, &error)) << error;
    return mods;
}

}  // namespace mod_runtime_test

// Two plans are kept apart: preview is the last one resolved, even if it failed, and committed is
// the one in force. The failed plan is marked 'b' and the installed one 'a', so each check shows
// which of the two it reads.
TEST(ModRuntimeInstall, AFailedPlanIsShownButNotInstalled) {
    installed_runtime("failed");
    ModResolution failed;
    failed.ok = false;
    failed.fingerprint = std::string(64, 'b');
    failed.errors = {"a/x: first", "b/y: second"};
    // The first pair is the feature that was switched on, the second the one that required it.
    // These lines are printed for a failed plan too, as they help to explain its errors.
    failed.implicit_features = {{"dep", "core", "user", "main"}, {"dep", "extra", "user", "main"}};
    std::string error;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(install_plan(state(), failed, true, false, &error));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "vexilcast: mod feature dep/core activated implicitly (required by user/main)\n"
              "vexilcast: mod feature dep/extra activated implicitly (required by user/main)\n");
    // Errors are joined with a newline between them and none at the end.
    EXPECT_EQ(error, "a/x: first\nb/y: second");
    EXPECT_EQ(state().last_error, error);
    EXPECT_EQ(state().preview.fingerprint, std::string(64, 'b'));
    EXPECT_EQ(state().committed.fingerprint, std::string(64, 'a'));
    EXPECT_EQ(mod_runtime_fingerprint(), std::string(64, 'a'));
    EXPECT_TRUE(state().plan_installed);
}

TEST(ModRuntimeInstall, RefusedChecksKeepTheInstalledPlan) {
    ModResolution checked = empty_plan();
    // An overlay with a digest to verify, in a runtime that was never given a disc. Reading the
    // stock bytes fails, and the message has no path after its colon.
    checked.overlays = {overlay_of(ModPatchTarget::disc_user, 0, 4)};
    checked.overlays[0].expected_sha256 = std::string(64, 'c');
    ModResolution derived = empty_plan();
    derived.derived_discs.resize(1);
    ModResolution unverified = empty_plan();
    unverified.resources.resize(1);
    unverified.resources[0].package = "p";
    unverified.resources[0].feature = "f";
    unverified.resources[0].id = "donor";
    // Carries the failing overlay as well. If overlays were checked first, this case would report
    // the stock range error and count one check; the expected resource error with a count of 0
    // proves the order.
    unverified.overlays = checked.overlays;
    const struct {
        const char *name;
        ModResolution plan;
        bool netplay;
        std::string error;
        std::uint64_t overlay_checks;
    } cases[] = {
        {"stock range", checked, false, "cannot open stock image range: ", 1},
        {"derived disc", derived, false, ": derived-disc patch checksum failed", 1},
        {"netplay resource", unverified, true,
         "p/f: netplay requires a verified size and SHA-256 for resource donor", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path mods = installed_runtime("refused");
        // Written after the start, so init never parses it. It is not valid state text, and any
        // attempt to save the selection would replace it.
        put(mods / "state.toml", "kept bytes");
        // Stands for disc data of the earlier plan. A refused install has to leave this entry and
        // the path below as they are, since the old plan remains in force.
        state().disc_extents.push_back({100, 1, nullptr});
        state().effective_disc_path = "/cache/old.cue";
        const StageCounter overlay_checks(HostLaunchStage::overlay_verify);
        std::string error;
        // Offline cases ask for the selection to be saved, so the unchanged state.toml shows that
        // the checks come before the save.
        EXPECT_FALSE(install_plan(state(), c.plan, !c.netplay, c.netplay, &error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(overlay_checks.since(), c.overlay_checks) << "netplay resources are checked before disc hashing";
        EXPECT_EQ(runtime_file_text(mods / "state.toml"), "kept bytes");
        EXPECT_EQ(state().disc_extents.size(), 1u);
        EXPECT_EQ(state().effective_disc_path, "/cache/old.cue");
        EXPECT_EQ(state().committed.fingerprint, std::string(64, 'a'));
    }
}

// Fills the runtime with leftovers of a plan that had disc content, then installs one that has
// none. Any field that was not reset would let the old plan's sectors or tracks show through in
// the new one.
TEST(ModRuntimeInstall, AnEmptyPlanClearsTheOldDiscData) {
    const fs::path mods = installed_runtime("empty");
    RuntimeMods &runtime = state();
    runtime.disc_extents.push_back({100, 1, nullptr});
    runtime.disc_file_writes.push_back({16, {1, 2}});
    // 2352 bytes is a whole raw CD sector.
    runtime.replacement_sectors.push_back(std::vector<std::uint8_t>(2352));
    runtime.audio_tracks.resize(1);
    runtime.extent_base_lba = 100;
    runtime.effective_disc_path = "/cache/old.cue";
    runtime.raw_write_index[7] = {0};
    runtime.plan_applied = true;
    std::string error;
    ASSERT_TRUE(install_plan(runtime, empty_plan(), true, false, &error)) << error;
    EXPECT_TRUE(runtime.disc_extents.empty());
    EXPECT_TRUE(runtime.disc_file_writes.empty());
    EXPECT_TRUE(runtime.replacement_sectors.empty());
    EXPECT_TRUE(runtime.audio_tracks.empty());
    EXPECT_EQ(runtime.extent_base_lba, 0u);
    EXPECT_TRUE(runtime.raw_write_index.empty());
    EXPECT_TRUE(mod_runtime_effective_disc_path().empty());
    EXPECT_FALSE(runtime.plan_applied);
    EXPECT_TRUE(runtime.last_error.empty());
    EXPECT_FALSE(fs::exists(mods / "state.toml")) << "an empty selection needs no file";
}

// The selection is only recorded for the next start: a file that cannot
// take it never stops the plan, the reason (with the file) is said once, and
// a file that already holds the selection is not written at all.
TEST(ModRuntimeInstall, ASelectionThatCannotBeSavedStillInstallsAndIsSaidOnce) {
    const fs::path mods = installed_runtime("unsaved");
    RuntimeMods &runtime = state();
    const fs::path file = mods / "state.toml";
    std::string error;
    // Makes the selection non-empty. An empty one needs no file, so the save would not be tried
    // and there would be nothing to report.
    runtime.manager.quick_mods["shown"] = true;
    // A folder at the place of state.toml blocks the save while the install itself still returns
    // true.
    fs::create_directories(file / "in-the-way");
    ASSERT_TRUE(install_plan(runtime, empty_plan(), true, false, &error)) << error;
    const std::string notice =
        file.string() + ": cannot publish state: is a folder; the mod selection applies to this session only";
    EXPECT_EQ(mod_runtime_take_selection_notice(), notice);
    // Taking the notice also clears it, so the caller can ask at any time without showing it
    // twice.
    EXPECT_EQ(mod_runtime_take_selection_notice(), "") << "said once";
    // The save fails again for the same reason. The runtime remembers what it has reported, so an
    // install repeated on each launch does not repeat the message.
    ASSERT_TRUE(install_plan(runtime, empty_plan(), true, false, &error)) << error;
    EXPECT_EQ(mod_runtime_take_selection_notice(), "") << "the same reason is not said again";

    fs::remove_all(file);
    ASSERT_TRUE(install_plan(runtime, empty_plan(), true, false, &error)) << error;
    EXPECT_EQ(mod_runtime_take_selection_notice(), "");
    EXPECT_EQ(runtime_file_text(file), "format_version = 2\n\n[quick_mods]\n\"shown\" = true\n");

    // Unchanged: a read-only file that holds the selection is left alone, and nothing is said.
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // The permissions are set before this is read. An equal time after the install shows that the
    // file was not rewritten, and the absence of a notice shows that no write was refused either.
    const auto written = fs::last_write_time(file);
    ASSERT_TRUE(install_plan(runtime, empty_plan(), true, false, &error)) << error;
    EXPECT_EQ(mod_runtime_take_selection_notice(), "");
    EXPECT_EQ(fs::last_write_time(file), written);
    // Now the selection differs from the file, so a write is needed and the read-only mode
    // matters. The three read bits set above make up the 0444 in the message.
    runtime.manager.quick_mods["shown"] = false;
    ASSERT_TRUE(install_plan(runtime, empty_plan(), true, false, &error)) << error;
    EXPECT_EQ(mod_runtime_take_selection_notice(),
              file.string() +
                  ": cannot publish state: is read-only (mode 0444); the mod selection applies to this "
                  "session only");
    // The file still says true although the selection in memory is false: a refused save leaves
    // the old content whole.
    EXPECT_EQ(runtime_file_text(file), "format_version = 2\n\n[quick_mods]\n\"shown\" = true\n");
}

// Each index maps a sector to the positions of the plan's entries that touch it. User offsets are
// divided by 2048 and raw offsets by 2352, and the positions count through the plan's whole list,
// not through one target. The main_exe write at position 1 is in neither write index, as it is no
// disc offset.
TEST(ModRuntimeInstall, DiscIndexesListEverySectorTouched) {
    installed_runtime("indexes");
    ModResolution plan = empty_plan();
    // User offset 4095 is the last byte of sector 1 and 4096 the first of sector 2. Raw offset 2 *
    // 2352 + 2351 is the last byte of sector 2. Rounding the wrong way would move one of them to a
    // neighbouring sector.
    plan.writes = {write_of(ModPatchTarget::disc_user, 4095), write_of(ModPatchTarget::main_exe, 4096),
                   write_of(ModPatchTarget::disc_raw, 2 * 2352 + 2351), write_of(ModPatchTarget::disc_user, 4096)};
    plan.overlays = {overlay_of(ModPatchTarget::disc_raw, 2352, 5000),  overlay_of(ModPatchTarget::disc_user, 2048, 2048),
                     overlay_of(ModPatchTarget::disc_user, 0, 0),       overlay_of(ModPatchTarget::disc_raw, 2352, 0),
                     overlay_of(ModPatchTarget::disc_user, 10, 0),      overlay_of(ModPatchTarget::disc_user, 4000, 100)};
    std::string error;
    ASSERT_TRUE(install_plan(state(), plan, false, false, &error)) << error;
    const RuntimeMods &runtime = state();
    // Overlay 0 covers raw bytes 2352 to 7351, and 7351 / 2352 is 3, so it is listed under sectors
    // 1, 2 and 3.
    EXPECT_EQ(keys(runtime.raw_overlay_index), (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(runtime.raw_overlay_index.at(2), (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(keys(runtime.user_overlay_index), (std::vector<std::uint32_t>{0, 1, 2}));
    // Overlay 1 covers user bytes 2048 to 4095, which is sector 1 alone. Overlay 5 covers 4000 to
    // 4099 and crosses into sector 2, so sector 1 lists both, in plan order.
    EXPECT_EQ(runtime.user_overlay_index.at(1), (std::vector<std::uint64_t>{1, 5}));
    // A zero-length overlay is listed only if its offset lies inside a sector: offset 10 gives
    // sector 0, while user offset 0 and raw offset 2352 lie on a boundary and give none.
    EXPECT_EQ(runtime.user_overlay_index.at(0), (std::vector<std::uint64_t>{4}));
    EXPECT_EQ(keys(runtime.user_write_index), (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(runtime.user_write_index.at(1), (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(keys(runtime.raw_write_index), (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(runtime.raw_write_index.at(2), (std::vector<std::uint64_t>{2}));
}

namespace mod_runtime_test {

// A manager over one preparing package; `prepare` names the provider.
struct PrepareFixture {
    ModPackageManager manager{fs::path()};
    std::vector<std::string> progress_labels;
    // Captures this, so the fixture must stay where it was built; a copy would go on adding labels
    // to the first object's list.
    ModProgress progress = [this](float, const std::string &label) {
        progress_labels.push_back(label);
        return true;
    };

    // Builds a package with one resource for each rule on a preparer's outputs: two inputs, a
    // required output with a digest, one without a digest, and one that applies only when the
    // quality option is "high". The option's default is "low", so the last is not selected unless
    // a test changes it.
    explicit PrepareFixture(const std::string &provider, const std::string &game = "*") {
        manager.set_root(fresh("prepare") / "mods");
        ModPackage package = package_of("donor.mod");
        package.name = "Donor Mod";
        package.prepare = provider;
        package.targets = {{game, "", ""}};
        package.features = {feature_of("main", true), feature_of("off")};
        package.options = {choice_of("main", "quality", {"low", "high"}, "low")};
        ModResource input;
        input.feature = "main";
        input.id = "rom";
        input.label = "your ROM";
        // An input is something the user supplies. A preparer is given its path but may not report
        // it as an output.
        input.input_only = true;
        ModResource optional_input = input;
        optional_input.id = "extra";
        optional_input.label = "extra files";
        ModResource output;
        output.feature = "main";
        output.id = "built";
        output.label = "the built data";
        output.required = true;
        output.sha256 = std::string(64, 'e');
        output.size = 4;
        ModResource unverified = output;
        unverified.id = "loose";
        unverified.required = false;
        // Without a digest the output cannot be verified, and a preparer that reports it is
        // refused.
        unverified.sha256.clear();
        ModResource high_only = output;
        high_only.id = "hq";
        high_only.required = false;
        high_only.conditions = {{"quality", "high"}};
        package.resources = {input, optional_input, output, unverified, high_only};
        add(manager.catalog, package);
        // Only "rom" gets a path. "extra" stays unset, which is allowed because it is not
        // required.
        manager.selections["donor.mod"].features["main"].resources["rom"] = "/media/rom.bin";
    }

    // Flattens the chosen paths into one string, so a single comparison covers every package,
    // feature and resource, including an entry that should not have been added.
    std::string selection_text() const {
        std::string text;
        for (const auto &[id, selection] : manager.selections)
            for (const auto &[feature, chosen] : selection.features)
                for (const auto &[resource, path] : chosen.resources) text += id + "/" + feature + "/" + resource + "=" + path + ";";
        return text;
    }
};

// An id can be registered only once in a process, so the number keeps rising from test to test and
// also when the tests are repeated in one run.
int g_provider = 0;
std::string provider_id() { return "test.provider" + std::to_string(++g_provider); }

using Outputs = std::map<std::string, fs::path>;

// Makes a preparer that succeeds and reports fixed paths without creating files. The outputs are
// held by value because the registration outlives the calling test; seen is a bare pointer and
// must be valid whenever the preparer runs.
ModMediaPreparer reporting(Outputs outputs, ModPrepareContext *seen = nullptr) {
    return [outputs, seen](const ModPrepareContext &context, Outputs &out, std::string &) {
        if (seen) *seen = context;
        out = outputs;
        return true;
    };
}

}  // namespace mod_runtime_test

TEST(ModPrepareResources, RegistrationRefusesBadAndTakenIds) {
    const std::string id = provider_id();
    EXPECT_FALSE(mod_register_media_preparer("Not An Id", reporting({}), {}));
    // The first preparer is mandatory even when a second is given. The refusal does not use up the
    // id, as the next registration with it succeeds.
    EXPECT_FALSE(mod_register_media_preparer(id, {}, reporting({})));
    EXPECT_TRUE(mod_register_media_preparer(id, reporting({{"built", "/first"}}), {}));
    EXPECT_FALSE(mod_register_media_preparer(id, reporting({{"built", "/second"}}), {}));
    PrepareFixture fixture(id);
    std::string error;
    ASSERT_TRUE(fixture.manager.prepare_resources("SLUS-00001", "/disc.cue", "/imports", &error, false, {})) << error;
    // "/first" shows that the refused second registration did not replace the one already in
    // place.
    EXPECT_EQ(fixture.manager.selections["donor.mod"].features["main"].resources["built"], "/first");
}

TEST(ModPrepareResources, EdgeCases) {
    struct Case {
        const char *name;
        std::function<void(PrepareFixture &)> setup;
        ModMediaPreparer first;  // empty: no provider registered
        bool ok;
        std::string error;
        bool preparer_runs;
    };
    const Outputs built = {{"built", "/out/built.bin"}};
    const auto failing = [](const ModPrepareContext &, Outputs &, std::string &error) {
        error = "the ROM is damaged";
        return false;
    };
    // The explicit bool is needed because the body has no return statement; the lambda's type
    // would be void and would not fit ModMediaPreparer.
    const auto throwing = [](const ModPrepareContext &, Outputs &, std::string &) -> bool {
        throw std::runtime_error("decoder crashed");
    };
    // Three cases succeed without a provider: main is off, the package is for another game, or it
    // names no preparer. Together with "no provider" they show that a provider is looked up only
    // when a package really has something to prepare. A preparer's own error is prefixed with the
    // package name, while the text of an exception is passed on as it is.
    const Case cases[] = {
        {"success", nullptr, reporting(built), true, "", true},
        {"no provider", nullptr, {}, false, "Donor Mod: media preparer is not installed", false},
        {"all features off",
         [](PrepareFixture &f) { f.manager.selections["donor.mod"].features["main"] = chosen(false); },
         {}, true, "", false},
        {"other game",
         [](PrepareFixture &f) { f.manager.catalog["donor.mod"]["1.0.0"].targets = {{"SCES-99999", "", ""}}; },
         {}, true, "", false},
        {"no preparing package",
         [](PrepareFixture &f) { f.manager.catalog["donor.mod"]["1.0.0"].prepare.clear(); },
         {}, true, "", false},
        {"required input unset",
         [](PrepareFixture &f) {
             // resources[0] is the "rom" input, by the order in which the fixture lists them.
             f.manager.catalog["donor.mod"]["1.0.0"].resources[0].required = true;
             f.manager.selections["donor.mod"].features["main"].resources.erase("rom");
         },
         reporting(built), false, "Donor Mod: select your ROM", false},
        {"reports an input", nullptr, reporting({{"built", "/b"}, {"rom", "/r"}}), false,
         "preparer returned an undeclared or unverified output", true},
        {"reports an undeclared id", nullptr, reporting({{"built", "/b"}, {"zzz", "/z"}}), false,
         "preparer returned an undeclared or unverified output", true},
        {"reports an unverified output", nullptr, reporting({{"built", "/b"}, {"loose", "/l"}}), false,
         "preparer returned an undeclared or unverified output", true},
        {"reports an output its option does not select", nullptr, reporting({{"built", "/b"}, {"hq", "/h"}}), false,
         "preparer returned an undeclared or unverified output", true},
        {"omits a required output", nullptr, reporting({}), false, "Donor Mod: preparer omitted the built data", true},
        {"fails", nullptr, failing, false, "Donor Mod: the ROM is damaged", true},
        {"throws", nullptr, throwing, false, "decoder crashed", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = provider_id();
        bool ran = false;
        if (c.first) {
            const ModMediaPreparer inner = c.first;
            ASSERT_TRUE(mod_register_media_preparer(
                id, [&ran, inner](const ModPrepareContext &context, Outputs &out, std::string &error) {
                    ran = true;
                    return inner(context, out, error);
                }, {}));
        }
        PrepareFixture fixture(id);
        if (c.setup) c.setup(fixture);
        // Taken after setup, as some cases change the selection themselves.
        const std::string before = fixture.selection_text();
        std::string error;
        const StageCounter runs(HostLaunchStage::media_provider);
        EXPECT_EQ(fixture.manager.prepare_resources("SLUS-00001", "/disc.cue", "/imports", &error, false,
                                                    fixture.progress),
                  c.ok);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(ran, c.preparer_runs);
        // The step is counted for a preparer that throws as well, so its timing record is closed
        // on that path too.
        EXPECT_EQ(runs.since(), c.preparer_runs ? 1u : 0u);
        if (!c.ok) {
            EXPECT_EQ(fixture.selection_text(), before) << "a failed preparation keeps the selection";
        } else if (c.preparer_runs) {
            // On success the output's path is stored beside the input's, as if the user had chosen
            // it.
            EXPECT_EQ(fixture.selection_text(),
                      "donor.mod/main/built=/out/built.bin;donor.mod/main/rom=/media/rom.bin;");
            EXPECT_EQ(fixture.progress_labels,
                      (std::vector<std::string>{"Preparing main", "Verifying prepared content"}));
        } else {
            // The verification is reported even when no package had to be prepared.
            EXPECT_EQ(fixture.progress_labels, (std::vector<std::string>{"Verifying prepared content"}));
        }
    }
}

TEST(ModPrepareResources, ThePreparerSeesItsFeatureInputsAndFolders) {
    const std::string id = provider_id();
    ModPrepareContext seen;
    bool second_ran = false;
    ASSERT_TRUE(mod_register_media_preparer(id, reporting({{"built", "/b"}}, &seen),
                                            [&](const ModPrepareContext &, Outputs &out, std::string &) {
                                                second_ran = true;
                                                out["built"] = "/second";
                                                return true;
                                            }));
    PrepareFixture fixture(id);
    std::string error;
    ASSERT_TRUE(fixture.manager.prepare_resources("SLUS-00001", "/disc.cue", "/imports", &error, false,
                                                  fixture.progress))
        << error;
    // Compares addresses: the preparer gets the catalog's own entry. The pointer is good only
    // while that entry stays in the catalog.
    EXPECT_EQ(seen.package, &fixture.manager.catalog["donor.mod"]["1.0.0"]);
    EXPECT_EQ(seen.feature, "main");
    EXPECT_EQ(seen.disc_path, "/disc.cue");
    EXPECT_EQ(seen.imports_root, "/imports");
    EXPECT_EQ(seen.base_dir, fixture.manager.root.parent_path());
    // Both inputs are listed, the unset one with an empty path, so a preparer can tell "not
    // chosen" from "not declared". Outputs do not appear here.
    EXPECT_EQ(seen.inputs, (Outputs{{"extra", ""}, {"rom", "/media/rom.bin"}}));
    EXPECT_TRUE(seen.progress);
    EXPECT_FALSE(second_ran);

    // With the flag set, the second preparer runs in place of the first. Its result replaces the
    // "/b" stored by the first run, so a path that is already set does not prevent a new
    // preparation.
    ASSERT_TRUE(fixture.manager.prepare_resources("SLUS-00001", "/disc.cue", "/imports", &error, true, {})) << error;
    EXPECT_TRUE(second_ran);
    EXPECT_EQ(fixture.manager.selections["donor.mod"].features["main"].resources["built"], "/second");
}

// Progress is reported before the preparer is called, so a refusal at that point costs no work.
// The label names the feature about to be prepared.
TEST(ModPrepareResources, CancelBeforeAnyPreparerRuns) {
    const std::string id = provider_id();
    bool ran = false;
    ASSERT_TRUE(mod_register_media_preparer(id, [&](const ModPrepareContext &, Outputs &, std::string &) {
        ran = true;
        return true;
    }, {}));
    PrepareFixture fixture(id);
    int calls = 0;
    std::string error;
    EXPECT_FALSE(fixture.manager.prepare_resources("SLUS-00001", "/d", "/i", &error, false,
                                                   [&](float fraction, const std::string &label) {
                                                       ++calls;
                                                       EXPECT_EQ(fraction, -1.0f);
                                                       EXPECT_EQ(label, "Preparing main");
                                                       return false;
                                                   }));
    EXPECT_EQ(error, "Preparation canceled.");
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(ran);
}

TEST(ModRuntimePrepare, PreparedFilesGoToAPrivateCache) {
    const fs::path root = fresh("cache");
    const std::string id = provider_id();
    fs::path imports;
    ASSERT_TRUE(mod_register_media_preparer(id, [&](const ModPrepareContext &context, Outputs &out, std::string &) {
        imports = context.imports_root;
        // The file is never written, yet the preparation succeeds: this step takes the reported
        // path and does not need the content.
        out["built"] = context.imports_root / "built.bin";
        return true;
    }, {}));
    put(root / "mods" / "installed" / "donor.mod" / "1.0.0" / "manifest.toml",
        "format_version = 11\nid = \"donor.mod\"\nversion = \"1.0.0\"\nname = \"Donor\"\nprepare = \"" + id +
            "\"\n[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n"
            "[[resource]]\nfeature = \"main\"\nid = \"built\"\nlabel = \"Built\"\nsize = 4\nsha256 = \"" +
            std::string(64, 'e') + "\"\n");
    put(root / "disc.bin", "disc");
    const char *saved_cache = std::getenv("XDG_CACHE_HOME");
    // Copied into a string because the pointer from getenv may no longer be valid after setenv.
    const std::string saved = saved_cache ? saved_cache : "";
    ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    ASSERT_TRUE(init(root / "mods"));
    std::string error;
    // A failure here must not end the test, since the lines below put the environment back for the
    // tests that follow.
    EXPECT_TRUE(mod_runtime_prepare_resources(root / "disc.bin", &error)) << error;
    if (saved_cache) ::setenv("XDG_CACHE_HOME", saved.c_str(), 1);
    else ::unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(imports, root / "cache" / "vexilcast" / "imports");
    // Both folders must be open to their owner alone (mode 0700). The mask drops special bits such
    // as a set-group-ID inherited from the parent folder, which are no concern of this check.
    for (const fs::path &dir : {root / "cache" / "vexilcast", imports})
        EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all) << dir;
    EXPECT_EQ(state().manager.feature_resource_path("donor.mod", "main", "built"), imports / "built.bin");
}

namespace mod_runtime_test {

// Turns the live selectors on for one scope. The reset gives them known values first, as they go
// into the hash, and the destructor clears the global flag even if an ASSERT leaves the test
// early.
struct LiveSelectors {
    LiveSelectors() {
        psx_mod_immediate_reset();
        g_psx_mod_immediate_live = 1;
    }
    ~LiveSelectors() { g_psx_mod_immediate_live = 0; }
};

}  // namespace mod_runtime_test

TEST(ModRuntimeScope, ScopeFollowsThePlan) {
    const fs::path mods = fresh("scope") / "mods";
    std::string scope, error;

    ASSERT_TRUE(init(mods));
    // The runtime is initialised but nothing has been committed, so the scope is unknown. That is
    // an error and not the empty scope, which would mean "the savestates of the game without
    // mods".
    EXPECT_FALSE(mod_runtime_savestate_scope(scope, &error));
    EXPECT_EQ(error, "Save-state content plan has not been committed");

    ModPackage isolated = package_of("iso.mod");
    isolated.save_compatibility = "isolated";
    ModPackage shared = package_of("shared.mod");
    // 64 lower-case hex digits, the only form accepted; the cases below try upper case and 63
    // digits.
    const std::string fingerprint = std::string(32, '0') + std::string(32, 'f');
    ModResolution::Resource verified;
    verified.sha256 = std::string(64, '1');
    verified.bytes = std::make_shared<const std::vector<std::uint8_t>>(4);
    ModResolution::Resource unloaded = verified;
    // Drops only this copy's pointer; verified still holds its bytes.
    unloaded.bytes.reset();
    const struct {
        const char *name;
        bool isolated;
        bool ok;
        std::string fingerprint;
        std::vector<ModResolution::Resource> resources;
        bool result;
        std::string scope;
    } cases[] = {
        {"shared", false, true, fingerprint, {unloaded}, true, ""},
        {"isolated verified", true, true, fingerprint, {verified}, true, fingerprint},
        {"isolated not ok", true, false, fingerprint, {}, false, ""},
        {"isolated upper-case fingerprint", true, true, std::string(64, 'F'), {}, false, ""},
        {"isolated short fingerprint", true, true, std::string(63, 'a'), {}, false, ""},
        {"isolated unloaded resource", true, true, fingerprint, {unloaded}, false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ModResolution plan;
        plan.ok = c.ok;
        plan.fingerprint = c.fingerprint;
        plan.resources = c.resources;
        // A shared package is in every plan, so the isolated cases show that one isolated package
        // is enough to isolate the whole plan. The first case shows that a plan with shared
        // packages alone gets the empty scope even though its resource is not loaded.
        plan.packages = {std::make_shared<const ModPackage>(shared)};
        if (c.isolated) plan.packages.push_back(std::make_shared<const ModPackage>(isolated));
        state().committed = plan;
        state().plan_installed = true;
        // A value from before the call must not survive a refusal, or the caller could use the
        // savestates of another plan. The error text is likewise expected to be empty after a
        // success.
        scope = "stale";
        EXPECT_EQ(mod_runtime_savestate_scope(scope, &error), c.result);
        EXPECT_EQ(scope, c.scope);
        EXPECT_EQ(error, c.result ? "" : "Isolated save states require a verified content plan");
    }

    // Live selectors over a shared plan hash the empty scope with all 64 selectors.
    state().committed.packages = {std::make_shared<const ModPackage>(shared)};
    {
        // The inner block ends the live state before the last checks, which expect an empty scope
        // again.
        const LiveSelectors live;
        EXPECT_TRUE(mod_runtime_savestate_scope(scope, &error));
        EXPECT_EQ(scope, "f28c8dd4d1a860922abe2733acdccbe7c31464292986210a346069f9bb4402ce");
    }

    // Without any mods folder there is nothing to scope.
    state().initialized = false;
    // The root must be cleared as well. It tells a runtime that never had a mods folder from one
    // that has a folder but no committed plan, which is refused at the top of this test.
    state().manager.root.clear();
    EXPECT_TRUE(mod_runtime_savestate_scope(scope, &error));
    EXPECT_EQ(scope, "");
}

// The plan holds its packages through shared pointers, not by looking them up in the catalog. It
// therefore keeps working for the running session while the user rescans, switches features off or
// removes the installed version.
TEST(ModRuntimeScope, APlanOutlivesARescanAndARemovedVersion) {
    const fs::path root = fresh("outlive");
    put_runtime_package(root / "mods", "iso.mod", "SLUS-00001", "", "save_compatibility = \"isolated\"\n");
    put(root / "disc.bin", "disc");
    ASSERT_TRUE(init(root / "mods"));
    std::string error;
    ASSERT_TRUE(mod_runtime_commit(root / "disc.bin", &error, true)) << error;
    ASSERT_EQ(state().committed.packages.size(), 1u);
    const std::string fingerprint = state().committed.fingerprint;

    ModPackageManager &manager = state().manager;
    ASSERT_TRUE(manager.scan(&error)) << error;
    ASSERT_TRUE(manager.set_feature_enabled("iso.mod", "main", false, &error)) << error;
    ASSERT_TRUE(manager.remove_version("iso.mod", "1.0.0", &error)) << error;
    ASSERT_TRUE(manager.scan(&error)) << error;
    // Proves that the package is really gone, so the checks below can only be answered from the
    // plan itself.
    EXPECT_TRUE(manager.catalog.empty());

    std::string scope;
    ASSERT_TRUE(mod_runtime_savestate_scope(scope, &error)) << error;
    // An isolated plan's scope is its own fingerprint, and it has not changed although the
    // selection has.
    EXPECT_EQ(scope, fingerprint);
    EXPECT_EQ(state().committed.packages[0]->id, "iso.mod");
    EXPECT_EQ(state().preview.packages[0]->save_compatibility, "isolated");
}

// The value is kept apart from the committed plan and can be set before a start. init clears it,
// so a plan agreed for one session is not carried into the next.
TEST(ModRuntimeScope, SessionPlanFingerprint) {
    mod_runtime_set_session_plan_fp(std::string(64, 'd'));
    EXPECT_EQ(mod_runtime_session_plan_fp(), std::string(64, 'd'));
    const fs::path mods = fresh("session_fp") / "mods";
    ASSERT_TRUE(init(mods));
    EXPECT_EQ(mod_runtime_session_plan_fp(), "") << "a new initialisation forgets the session's plan";
}
