/*
 * Checks what ModPackageManager writes to state.toml and what it accepts back, by comparing file
 * bytes, error texts and reloaded selections. Tests that touch the disk work in folders made by
 * state_root. The round trip saves the manager built by full_manager and expects FULL_STATE byte
 * for byte, so those two must change together. Reader tests plant hand-written text with put_state
 * and call load_state on it. The closing tests make a save fail or die part-way and then look at
 * what is left in the folder.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "child_guard.h"
#include "mod_packages.h"
#include "test_temp_dir.h"

using namespace VexilCastV4;
namespace fs = std::filesystem;

namespace mod_state_test {

// Deletes the folder before creating it, so a name must belong to one use only: asking for the
// same name twice wipes what the first caller stored there.
fs::path state_root(const std::string &name) {
    const fs::path root = vx_test_process_dir("vx_mod_state_") / name;
    fs::remove_all(root);
    fs::create_directories(root);
    return root;
}

// Binary mode keeps the bytes as written, which the exact comparisons need. A file that cannot be
// opened gives an empty string, so a comparison fails instead of throwing.
std::string slurp(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The stream is a temporary, closed at the end of the statement, so the text is on disk before the
// next load_state. Opening it also truncates the file, which lets one test plant several states in
// turn. The folder must already exist.
void put_state(const fs::path &root, const std::string &text) { std::ofstream(root / "state.toml", std::ios::binary) << text; }

ModFeature state_feature(const std::string &id, bool default_enabled, bool legacy = false) {
    ModFeature feature;
    feature.id = id;
    feature.default_enabled = default_enabled;
    feature.legacy = legacy;
    return feature;
}

// A whole-package package, a feature-style one and a selection of a package
// that is not installed, with every kind of entry the file holds.
ModPackageManager full_manager(const fs::path &root) {
    // The catalog is filled by hand, with no archive installed. Saving needs it for the manifest
    // defaults of features that have no choice of their own.
    ModPackageManager manager(root);
    ModPackage whole;
    whole.id = "demo.whole";
    whole.version = "0.3.1";
    // With a single legacy feature the switch belongs to the package: FULL_STATE has enabled =
    // true in the package table of demo.whole and no feature table for it.
    whole.features = {state_feature("legacy", false, true)};
    manager.catalog["demo.whole"]["0.3.1"] = whole;
    ModPackage featured;
    featured.id = "demo.feat";
    featured.version = "1.0.0";
    featured.features = {state_feature("main", true), state_feature("extra", false)};
    manager.catalog["demo.feat"]["1.0.0"] = featured;

    // Listed with main before extra, while the file has extra first, because the map is ordered by
    // key.
    manager.quick_mods = {{"demo.feat/main", true}, {"demo.feat/extra", false}};
    manager.sources["disc"] = "/discs/x \"q\".bin";
    ModSelection &whole_choice = manager.selections["demo.whole"];
    whole_choice.enabled = true;
    // The literal is split after \x01 because a hex escape takes as many digits as follow: \x01b
    // would be the single byte 0x1B. The value mixes bytes that need an escape with a tab that
    // does not, and the key dotted.id must be quoted in the file or TOML would read it as a nested
    // table.
    whole_choice.values = {{"lang", "a\x01" "b\x7f\tc\\\n"}, {"dotted.id", "x"}};
    ModSelection &feature_choice = manager.selections["demo.feat"];
    feature_choice.version = "1.0.0";
    feature_choice.features["main"].values["speed.x"] = "3";  // never switched: the manifest default is written
    // Members are set by position: off, chosen explicitly, no values, one resource path.
    // Reordering the members of ModFeatureSelection would change what this means.
    feature_choice.features["extra"] = {false, true, {}, {{"disc", "/d/a.bin"}}};
    // No catalog entry has this id, so there is no manifest to consult, and the switches and
    // values must be written from the selection alone.
    ModSelection &gone = manager.selections["gone.pkg"];
    gone.version = "2.0.0";
    gone.enabled = true;
    gone.values["v"] = "1";
    gone.features["f"].enabled = true;
    return manager;
}

// Order matters here. Entries follow the sorted map keys, and a [package.values] or
// [feature.values] table belongs to the latest [[package]] or [[feature]] above it, so it has to
// come directly after its owner. The package tables come before the feature tables.
const char *const FULL_STATE = "format_version = 2\n"
                               "\n[quick_mods]\n\"demo.feat/extra\" = false\n\"demo.feat/main\" = true\n"
                               "\n[sources]\n\"disc\" = \"/discs/x \\\"q\\\".bin\"\n"
                               "\n[[package]]\nid = \"demo.feat\"\nversion = \"1.0.0\"\n"
                               "\n[[package]]\nid = \"demo.whole\"\nenabled = true\n[package.values]\n"
                               "\"dotted.id\" = \"x\"\n\"lang\" = \"a\\u0001b\\u007F\tc\\\\\\n\"\n"
                               "\n[[package]]\nid = \"gone.pkg\"\nversion = \"2.0.0\"\nenabled = true\n"
                               "[package.values]\n\"v\" = \"1\"\n"
                               "\n[[feature]]\npackage_id = \"demo.feat\"\nid = \"extra\"\nenabled = false\n"
                               "[feature.resources]\n\"disc\" = \"/d/a.bin\"\n"
                               "\n[[feature]]\npackage_id = \"demo.feat\"\nid = \"main\"\nenabled = true\n"
                               "[feature.values]\n\"speed.x\" = \"3\"\n"
                               "\n[[feature]]\npackage_id = \"gone.pkg\"\nid = \"f\"\nenabled = true\n";

// Reads the file with Python's own TOML parser and returns it as JSON text, a second opinion that
// shares no code with the manager. A Python without tomllib exits with 77, which gives the empty
// string.
std::string python_json(const fs::path &file) {
    const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    // The script stands in single quotes for the shell, so it may use only double quotes inside,
    // and its line breaks are needed by try and except. The path is not quoted and must hold no
    // spaces or shell characters.
    const std::string command = python +
                                " -c 'import sys, json\ntry:\n import tomllib\nexcept ImportError:\n sys.exit(77)\n"
                                "print(json.dumps(tomllib.load(open(sys.argv[1], \"rb\"))))' " +
                                file.string();
    // Starts as -1, which does not count as a normal exit, so a status that is never filled in
    // gives the empty string too.
    int status = -1;
    const std::string out = guarded_output(command, &status);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : "";
}

}  // namespace mod_state_test

using namespace mod_state_test;

TEST(ModState, EmptyManagerWritesOneLine) {
    // Only the outermost folder exists at this point, so save_state has to create three nested
    // levels itself.
    const fs::path root = state_root("empty") / "created" / "on" / "save";
    ModPackageManager manager(root);
    std::string error;
    ASSERT_TRUE(manager.save_state(&error)) << error;
    EXPECT_EQ(slurp(root / "state.toml"), "format_version = 2\n");
    // Also proves that no temporary file stays beside the published one.
    for (const auto &entry : fs::directory_iterator(root)) EXPECT_EQ(entry.path().filename(), "state.toml");
}

TEST(ModState, FullSelectionRoundTrips) {
    const fs::path root = state_root("full");
    const ModPackageManager manager = full_manager(root);
    std::string error;
    ASSERT_TRUE(manager.save_state(&error)) << error;
    EXPECT_EQ(slurp(root / "state.toml"), FULL_STATE);

    ModPackageManager loaded = full_manager(root);
    ASSERT_TRUE(loaded.load_state(&error)) << error;
    EXPECT_EQ(loaded.quick_mods, manager.quick_mods);
    EXPECT_EQ(loaded.sources, manager.sources);
    const ModSelection &whole = loaded.selections.at("demo.whole");
    EXPECT_TRUE(whole.enabled);
    EXPECT_EQ(whole.values, manager.selections.at("demo.whole").values);
    const ModFeatureSelection &main = loaded.selections.at("demo.feat").features.at("main");
    // full_manager leaves explicit_enabled unset for main, so a true here can only have come from
    // the file, where the manifest default was written as enabled = true.
    EXPECT_TRUE(main.enabled && main.explicit_enabled) << "the default comes back as a choice";
    EXPECT_EQ(main.values.at("speed.x"), "3");
    EXPECT_EQ(loaded.selections.at("demo.feat").features.at("extra").resources.at("disc"), "/d/a.bin");
    // The package that was missing keeps its switch and values for when it returns.
    const ModSelection &gone = loaded.selections.at("gone.pkg");
    EXPECT_TRUE(gone.enabled);
    EXPECT_EQ(gone.version, "2.0.0");
    EXPECT_EQ(gone.values, manager.selections.at("gone.pkg").values);
    EXPECT_TRUE(gone.features.at("f").enabled);

    const std::string read_by_python = python_json(root / "state.toml");
    // Placed after the manager's own checks, so a machine without the parser skips only the
    // comparison below.
    if (read_by_python.empty()) GTEST_SKIP() << "no python3 with tomllib";
    // A braced list of pairs that start with a string becomes an object, and a list of such
    // objects becomes an array. Key order inside objects does not count in the comparison, but the
    // order of packages and features does.
    const nlohmann::json expected = {
        {"format_version", 2},
        {"quick_mods", {{"demo.feat/extra", false}, {"demo.feat/main", true}}},
        {"sources", {{"disc", "/discs/x \"q\".bin"}}},
        {"package",
         {{{"id", "demo.feat"}, {"version", "1.0.0"}},
          {{"id", "demo.whole"}, {"enabled", true}, {"values", {{"dotted.id", "x"}, {"lang", "a\x01" "b\x7f\tc\\\n"}}}},
          {{"id", "gone.pkg"}, {"version", "2.0.0"}, {"enabled", true}, {"values", {{"v", "1"}}}}}},
        {"feature",
         {{{"package_id", "demo.feat"}, {"id", "extra"}, {"enabled", false}, {"resources", {{"disc", "/d/a.bin"}}}},
          {{"package_id", "demo.feat"}, {"id", "main"}, {"enabled", true}, {"values", {{"speed.x", "3"}}}},
          {{"package_id", "gone.pkg"}, {"id", "f"}, {"enabled", true}}}},
    };
    EXPECT_EQ(nlohmann::json::parse(read_by_python), expected);
}

TEST(ModState, QuoteEscapesWhatTomlForbids) {
    struct Case {
        // A std::string because one case starts with a zero byte: its length of 4 is passed
        // explicitly, where a C string would end at once. It expects four upper-case hex digits
        // for 0x1F and the short form for a carriage return.
        std::string text;
        const char *quoted;
    } cases[] = {
        {"", "\"\""},
        {"say \"hi\"\\\n", "\"say \\\"hi\\\"\\\\\\n\""},
        {"tab\tstays", "\"tab\tstays\""},
        {std::string("\0\x1f\r\x7f", 4), "\"\\u0000\\u001F\\r\\u007F\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
    };
    for (const Case &c : cases) EXPECT_EQ(ModPackageManager::quote_toml(c.text), c.quoted);
}

TEST(ModState, ReaderRefusalsAndDefaults) {
    // A valid first line, so that a case built on it is refused for what follows and not for its
    // format.
    const std::string head = "format_version = 2\n";
    struct Case {
        const char *what;
        std::string text;
        const char *refusal;  // null: loads
    } cases[] = {
        {"format 3", "format_version = 3\n", "unsupported state format_version"},
        {"no format", "[[package]]\nid = \"a\"\n", ""},
        {"feature without enabled", head + "[[feature]]\npackage_id = \"a\"\nid = \"f\"\n", ""},
        {"float value", head + "[[package]]\nid = \"a\"\nvalues = { x = 1.5 }\n", "state option values must be scalar"},
        {"array value", head + "[[package]]\nid = \"a\"\nvalues = { x = [1] }\n", "state option values must be scalar"},
        {"feature float", head + "[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\nvalues = { x = 1.5 }\n",
         "state feature option values must be scalar"},
        {"package id", head + "[[package]]\nid = \"Bad Id\"\n", "invalid state package id"},
        {"feature identity", head + "[[feature]]\npackage_id = \"a\"\nid = \"..\"\nenabled = true\n",
         "invalid state feature identity"},
        {"resource id", head + "[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\nresources = { \"a b\" = \"x\" }\n",
         "invalid state feature resource id"},
        {"resource path", head + "[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\nresources = { r = 1 }\n",
         "state feature resource paths must be strings"},
        {"source key", head + "[sources]\n\"a b\" = \"x\"\n", "invalid shared source binding"},
        {"source value", head + "[sources]\ndisc = 3\n", "invalid shared source binding"},
        {"syntax", head + "[[package]\n", ""},
        {"package table of the wrong type", head + "package = 3\n", ""},
    };
    const fs::path root = state_root("refusals");
    for (const Case &c : cases) {
        put_state(root, c.text);
        // A new manager for each case, so nothing loaded earlier can influence the result.
        ModPackageManager manager(root);
        std::string error;
        EXPECT_FALSE(manager.load_state(&error)) << c.what;
        const std::string prefix = (root / "state.toml").string() + ": ";
        EXPECT_TRUE(error.starts_with(prefix)) << c.what << ": " << error;
        // An empty refusal leaves the wording open: the load must still fail and the message must
        // still begin with the file's path.
        if (*c.refusal != '\0') {
            EXPECT_EQ(error, prefix + c.refusal) << c.what;
        }
    }
}

TEST(ModState, ReaderTakesWhatItKnows) {
    const fs::path root = state_root("reader");
    ModPackageManager manager(root);
    // Planted so that the load has something to clear: even without a file, load_state must drop
    // earlier selections and report success.
    manager.selections["stale"].enabled = true;
    std::string error;
    ASSERT_TRUE(manager.load_state(&error)) << "a missing file is an empty selection: " << error;
    EXPECT_TRUE(manager.selections.empty());

    // Unknown keys and a quick mod that is not a boolean are skipped, not refused. The feature of
    // "later" stands before its package table on purpose, and "q" appears twice.
    put_state(root, "format_version = 2\nunknown = 1\n[quick_mods]\n\"p/f\" = true\n\"p/g\" = \"yes\"\n"
                    "[[feature]]\npackage_id = \"later\"\nid = \"f\"\nenabled = false\nvalues = { \"a.b\" = 7 }\n"
                    "[[package]]\nid = \"p\"\nenabled = true\nvalues = { n = -42, b = false }\n"
                    "[[package]]\nid = \"q\"\nenabled = true\n"
                    "[[package]]\nid = \"q\"\nversion = 3\n"
                    "[[package]]\nid = \"later\"\nversion = \"1.0.0\"\n");
    ASSERT_TRUE(manager.load_state(&error)) << error;
    EXPECT_EQ(manager.quick_mods, (std::map<std::string, bool>{{"p/f", true}}));
    EXPECT_TRUE(manager.selections.at("p").enabled);
    // Scalars are kept as text: the integer -42 becomes "-42" and the boolean becomes "false".
    EXPECT_EQ(manager.selections.at("p").values, (std::map<std::string, std::string>{{"b", "false"}, {"n", "-42"}}));
    const ModSelection &q = manager.selections.at("q");
    EXPECT_FALSE(q.enabled) << "the second table replaces the first; no enabled is off";
    EXPECT_EQ(q.version, "") << "a version that is not a string";
    const ModSelection &later = manager.selections.at("later");
    // The package table came after the feature table, so filling in the version must not discard
    // the feature already read.
    EXPECT_EQ(later.version, "1.0.0");
    const ModFeatureSelection &feature = later.features.at("f");
    EXPECT_TRUE(feature.explicit_enabled);
    EXPECT_FALSE(feature.enabled);
    EXPECT_EQ(feature.values.at("a.b"), "7");

    put_state(root, "format_version = 1\n[[package]]\nid = \"p\"\nenabled = true\n"
                    "[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = true\n");
    ASSERT_TRUE(manager.load_state(&error)) << error;
    EXPECT_TRUE(manager.selections.at("p").enabled);
    EXPECT_TRUE(manager.selections.at("p").features.empty()) << "format 1 has no feature entries";
}

TEST(ModState, FailedPublishKeepsWhatWasThere) {
    const fs::path root = state_root("publish");
    // A folder with something in it takes the place of the file, so the finished state cannot be
    // moved over it.
    fs::create_directories(root / "state.toml" / "inside");
    ModPackageManager manager(root);
    std::string error;
    EXPECT_FALSE(manager.save_state(&error));
    EXPECT_EQ(error, (root / "state.toml").string() + ": cannot publish state: is a folder");
    EXPECT_TRUE(fs::is_directory(root / "state.toml" / "inside"));
    std::size_t entries = 0;
    // Adds 1 for an entry other than state.toml, so a leftover temporary file would make the sum
    // nonzero.
    for (const auto &entry : fs::directory_iterator(root)) entries += entry.path() != root / "state.toml";
    EXPECT_EQ(entries, 0u) << "no temporary file is left";

    const fs::path file_root = state_root("publish_file") / "mods";
    std::ofstream(file_root) << "a file where the mods folder belongs";
    ModPackageManager blocked(file_root);
    EXPECT_FALSE(blocked.save_state(&error));
    // Only the beginning is compared, leaving the text after the colon open.
    EXPECT_TRUE(error.starts_with((file_root / "state.toml").string() + ": cannot create mods directory: ")) << error;
}

// A writer that dies part-way (here at the file-size limit) leaves the old
// file whole.
TEST(ModState, InterruptedSaveLeavesTheOldFile) {
    const fs::path root = state_root("interrupted");
    ModPackageManager manager = full_manager(root);
    std::string error;
    ASSERT_TRUE(manager.save_state(&error)) << error;
    const std::string before = slurp(root / "state.toml");
    // 200 values of 64 characters are 12,800 bytes before any key or header, far past the 512-byte
    // limit set below.
    for (int i = 0; i < 200; ++i) manager.selections["pkg" + std::to_string(i)].values["v"] = std::string(64, 'x');

    // The limit and the signal must hit a child process: set here, they would stop the test
    // program itself.
    ChildProcess child = ChildProcess::fork_run([&] {
        // Soft and hard limit, in bytes. Writing past it raises SIGXFSZ, whose default action ends
        // the process, so the writer gets no chance to clean up.
        const rlimit limit{512, 512};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        manager.save_state();
    });
    ASSERT_TRUE(child.started());
    int status = 0;
    ASSERT_TRUE(child.wait_status(60, status));
    // Shows that the child really died while writing. Otherwise a save that gave up early would
    // also leave the old file unchanged and prove nothing.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the writer should have been stopped";
    EXPECT_EQ(slurp(root / "state.toml"), before);
    ModPackageManager reread(root);
    EXPECT_TRUE(reread.load_state(&error)) << error;
}
