/*
 * Exercises the edits a ModPackageManager accepts or refuses: switching packages and features,
 * setting options and resource paths, quick visibility, generated defaults and version removal.
 * The tests fill the catalog by hand instead of scanning packages, call an edit, then compare the
 * returned flag, the error text, the manager's maps and, where files matter, the disk.
 * edit_manager supplies the small catalog shared by the tests that change settings, while on_disk
 * gives the removal tests real folders. Edits write to the manager's own state, so loops over
 * cases build a new manager each time round.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "long_path_folders.h"
#include "mod_packages.h"
#include "mod_selection_util.h"
#include "test_temp_dir.h"

using namespace VexilCastV4;
using namespace mod_selection_util;
namespace fs = std::filesystem;

namespace mod_edit_test {

// Deletes whatever an earlier call left under the same name, so the caller gets an empty folder.
// Paths from a previous call with that name are gone afterwards; the removal loop below depends on
// this, asking for one name in every case.
fs::path edit_root(const std::string &name) {
    const fs::path root = vx_test_process_dir("vx_mod_edit_") / name;
    fs::remove_all(root);
    fs::create_directories(root);
    return root;
}

// Every stored choice as text, to show a refused edit changed nothing.
std::string dump(const ModPackageManager &manager) {
    // One line per selection, with flags as 0 or 1 and a feature's two flags side by side. A
    // feature main with both flags off and b stored as 5 reads " [main 00 b=5]". An entry that an
    // edit merely created by looking it up would also show, as an extra line.
    std::string out;
    for (const auto &[id, selection] : manager.selections) {
        out += id + " v=" + selection.version + " on=" + std::to_string(selection.enabled);
        for (const auto &[key, value] : selection.values) out += " " + key + "=" + value;
        for (const auto &[feature_id, feature] : selection.features) {
            out += " [" + feature_id + " " + std::to_string(feature.enabled) + std::to_string(feature.explicit_enabled);
            for (const auto &[key, value] : feature.values) out += " " + key + "=" + value;
            for (const auto &[key, value] : feature.resources) out += " " + key + ":" + value;
            out += "]";
        }
        out += "\n";
    }
    for (const auto &[key, path] : manager.sources) out += "source " + key + "=" + path.string() + "\n";
    // The key is a tuple and only its third element is printed.
    for (const auto &[key, path] : manager.generated_resource_defaults)
        out += "generated " + std::get<2>(key) + "=" + path.string() + "\n";
    return out;
}

// w: whole-package with a choice; v: the same, its pinned version missing; f: feature-style with main (on, ordered
// integers a <= b), extra requiring main, and file, folder and shared resources.
ModPackageManager edit_manager(const fs::path &root) {
    ModPackageManager manager(root);
    ModPackage whole = package_of("w");
    // The option below hangs on the feature id "legacy", yet callers set it with set_option,
    // without naming a feature.
    whole.features = {legacy_feature_of()};
    whole.options = {choice_of("legacy", "speed", {"x1", "x2"}, "x1")};
    add(manager.catalog, whole);
    // The same object is added a second time under a new id, so v has the same feature and option
    // as w and differs only in its selection.
    whole.id = "v";
    add(manager.catalog, whole);
    // Indexing creates the selection for v. The catalog holds v under another version, so v is
    // known as a package while its chosen version cannot be resolved.
    manager.selections["v"].version = "9.0.0";  // not installed
    ModPackage featured = package_of("f");
    featured.features = {feature_of("main", true), feature_of("extra")};
    // Both integers accept 0 to 9. With the defaults a is 1 and b is 5, so the ordering constraint
    // holds from the start, and an a of 7 is in range but still breaks it.
    featured.options = {integer_of("main", "a", 0, 9, "1"), integer_of("main", "b", 0, 9, "5"),
                        choice_of("extra", "mode", {"slow", "fast"}, "slow")};
    // The labels differ from the ids only in case, and the constraint's error text uses the
    // labels: "A must be less than or equal to B".
    featured.options[0].label = "A";
    featured.options[1].label = "B";
    // No kind is set here, so the constraint keeps its default one, which the expected message
    // shows to be the ordered comparison. The order of the ids matters: the first must not exceed
    // the second.
    ModConstraint ordered;
    ordered.feature = "main";
    ordered.options = {"a", "b"};
    featured.constraints = {ordered, needs("extra", "main")};
    for (const char *format : {"file", "directory"}) {
        ModResource resource;
        resource.feature = "main";
        resource.id = format;
        resource.format = format;
        featured.resources.push_back(resource);
    }
    // A resource with a shared_source has its path stored in manager.sources under that source
    // name, here "donor_disc", and not among the feature's own resources.
    ModResource shared;
    shared.feature = "main";
    shared.id = "donor";
    shared.shared_source = "donor_disc";
    featured.resources.push_back(shared);
    add(manager.catalog, featured);
    return manager;
}

}  // namespace mod_edit_test

using namespace mod_edit_test;

TEST(ModEdit, RefusalsInOrderChangeNothing) {
    const fs::path root = edit_root("refusals");
    std::ofstream(root / "a_file") << "x";
    fs::create_directories(root / "a_folder");
    // The byte 0xFF never occurs in valid UTF-8, which makes the whole name invalid.
    const std::string bad_name = std::string("bad\xFF") + "name";
    std::ofstream(root / bad_name) << "x";
    // Folders kept only when the system takes them whole, even when they exist.
    const std::string too_long = vx_long_path(root, 4200), long_name = (root / std::string(256, 'n')).string();
    // The folder really exists while the cases run, so a refusal of this path can only come from
    // its length. Without the assertion below, a failed creation would blur that.
    LongFolders too_long_folder(root, too_long);
    ASSERT_TRUE(too_long_folder.made());
    using Edit = std::function<bool(ModPackageManager &, std::string *)>;
    // The message is a std::string because two of the expected texts are put together at run time
    // from the long paths.
    struct Case {
        std::string message;
        Edit edit;
    };
    // Some rows fix which check wins. The name of 256 characters was never created, yet the error
    // is about its length, so length is checked before existence. The value "10" fails the range
    // of a, while "7" passes it and fails against b. "mode" exists, but under extra, so main does
    // not know it. For w, the feature edits refuse even "legacy", just as set_option refuses f.
    const Case cases[] = {
        {"package is not installed", [](auto &m, auto *e) { return m.set_enabled("z", true, e); }},
        {"package/version is not installed", [](auto &m, auto *e) { return m.set_enabled("v", true, e); }},
        {"feature-style packages must be enabled per feature", [](auto &m, auto *e) { return m.set_enabled("f", true, e); }},
        {"package version is not installed", [](auto &m, auto *e) { return m.select_version("f", "9.9.9", e); }},
        {"package version is not installed", [](auto &m, auto *e) { return m.select_version("z", "1.0.0", e); }},
        {"package/version is not installed", [](auto &m, auto *e) { return m.set_option("z", "speed", "x2", e); }},
        {"feature-style package options must name a feature", [](auto &m, auto *e) { return m.set_option("f", "a", "2", e); }},
        {"unknown package option", [](auto &m, auto *e) { return m.set_option("w", "nope", "x2", e); }},
        {"invalid option value", [](auto &m, auto *e) { return m.set_option("w", "speed", "x9", e); }},
        {"unknown package feature", [](auto &m, auto *e) { return m.set_feature_enabled("w", "legacy", true, e); }},
        {"unknown package feature", [](auto &m, auto *e) { return m.set_feature_enabled("f", "nope", true, e); }},
        {"unknown feature option", [](auto &m, auto *e) { return m.set_feature_option("w", "legacy", "speed", "x2", e); }},
        {"unknown feature option", [](auto &m, auto *e) { return m.set_feature_option("f", "main", "mode", "fast", e); }},
        {"invalid feature option value", [](auto &m, auto *e) { return m.set_feature_option("f", "main", "a", "10", e); }},
        {"f/main: A must be less than or equal to B",
         [](auto &m, auto *e) { return m.set_feature_option("f", "main", "a", "7", e); }},
        {"unknown feature resource",
         [&](auto &m, auto *e) { return m.set_feature_resource_path("f", "main", "nope", root / "a_file", e); }},
        {"resource path is empty", [](auto &m, auto *e) { return m.set_feature_resource_path("f", "main", "file", "", e); }},
        {"selected resource path is not a file",
         [&](auto &m, auto *e) { return m.set_feature_resource_path("f", "main", "file", root / "a_folder", e); }},
        {"selected resource path is not a file",
         [&](auto &m, auto *e) { return m.set_feature_resource_path("f", "main", "file", root / "missing", e); }},
        {"selected resource path is not a directory",
         [&](auto &m, auto *e) { return m.set_feature_resource_path("f", "main", "directory", root / "a_file", e); }},
        {too_long + ": longer than 4,095 bytes",
         [&](auto &m, auto *e) { return m.set_feature_resource_path("f", "main", "directory", too_long, e); }},
        {long_name + ": a name longer than 255 bytes",
         [&](auto &m, auto *e) { return m.set_feature_resource_path("f", "main", "file", long_name, e); }},
        {"unknown feature: f/nope", [](auto &m, auto *e) { return m.set_quick_visible("f", "nope", true, e); }},
    };
    for (const Case &c : cases) {
        // A new manager for each case keeps a wrongly accepted edit from spilling into the next
        // one.
        ModPackageManager manager = edit_manager(root);
        // Stores b explicitly at its default value, so the snapshot holds a real feature entry
        // that a careless edit could disturb. It is done before the snapshot because indexing adds
        // entries itself.
        manager.selections["f"].features["main"].values["b"] = "5";
        const std::string before = dump(manager);
        std::string error;
        EXPECT_FALSE(c.edit(manager, &error)) << c.message;
        EXPECT_EQ(error, c.message);
        EXPECT_EQ(dump(manager), before) << c.message;
    }
    // A path that is not UTF-8 is refused by name and never stored.
    ModPackageManager manager = edit_manager(root);
    std::string error;
    // The file exists, so the encoding is the reason for the refusal. The message shows the bad
    // byte as the four characters \xFF, which keeps the error text itself printable.
    EXPECT_FALSE(manager.set_feature_resource_path("f", "main", "file", root / bad_name, &error));
    EXPECT_EQ(error, (root / "bad\\xFFname").string() + ": path is not valid UTF-8");
    // The shared resource takes the other storage route, into manager.sources, and has to refuse
    // the same path.
    EXPECT_FALSE(manager.set_feature_resource_path("f", "main", "donor", root / bad_name, &error));
    EXPECT_TRUE(manager.selections["f"].features["main"].resources.empty());
    EXPECT_TRUE(manager.sources.empty());
}

TEST(ModEdit, AcceptedEditsStoreWhereTheyBelong) {
    const fs::path root = edit_root("accepted");
    std::ofstream(root / "a_file") << "x";
    ModPackageManager manager = edit_manager(root);
    ASSERT_TRUE(manager.set_enabled("w", true));
    ASSERT_TRUE(manager.set_option("w", "speed", "x2"));
    // Choosing a version comes last on purpose: the checks below show that it keeps the enabled
    // flag and the option value set before it.
    ASSERT_TRUE(manager.select_version("w", "1.0.0"));
    const ModSelection &whole = manager.selections.at("w");
    EXPECT_TRUE(whole.enabled);
    EXPECT_EQ(whole.version, "1.0.0");
    EXPECT_EQ(whole.values, (std::map<std::string, std::string>{{"speed", "x2"}}));

    // Enabling extra needs main, which is on by default: nothing else changes.
    ASSERT_TRUE(manager.set_feature_enabled("f", "extra", true));
    ASSERT_TRUE(manager.set_feature_option("f", "extra", "mode", "fast"));
    ASSERT_TRUE(manager.set_feature_resource_path("f", "main", "file", root / "a_file"));
    ASSERT_TRUE(manager.set_feature_resource_path("f", "main", "donor", root / "a_file"));
    // Comparing the whole map also proves that the donor path did not land here; it is found in
    // sources instead.
    EXPECT_EQ(manager.selections["f"].features["main"].resources,
              (std::map<std::string, std::string>{{"file", (root / "a_file").string()}}));
    EXPECT_EQ(manager.sources.at("donor_disc"), root / "a_file");
    EXPECT_EQ(manager.feature_option_value("f", "extra", "mode"), "fast");

    // Disabling main takes extra with it before the constraints are checked.
    ASSERT_TRUE(manager.set_feature_enabled("f", "main", false));
    EXPECT_FALSE(manager.feature_enabled("f", "extra"));
    EXPECT_FALSE(manager.feature_enabled("f", "main"));
    // And enabling extra again switches main on through its requirement.
    ASSERT_TRUE(manager.set_feature_enabled("f", "extra", true));
    // The edit above had switched main off, so its default of on cannot be what makes this true.
    EXPECT_TRUE(manager.feature_enabled("f", "main"));
}

TEST(ModEdit, QuickVisibleSavesAndRestoresOnFailure) {
    const fs::path root = edit_root("quick");
    ModPackageManager manager = edit_manager(root);
    ASSERT_TRUE(manager.set_quick_visible("f", "main", true));
    // A second manager on the same root sees only what is on disk. No save is called in between,
    // so set_quick_visible must have written the state itself.
    ModPackageManager reread(root);
    std::string error;
    ASSERT_TRUE(reread.load_state(&error)) << error;
    EXPECT_EQ(reread.quick_mods, (std::map<std::string, bool>{{"f/main", true}}));

    // Saving fails (CI runs as root, so a folder stands where the file goes).
    fs::remove(root / "state.toml");
    fs::create_directories(root / "state.toml" / "x");
    EXPECT_FALSE(manager.set_quick_visible("f", "extra", true, &error));
    EXPECT_FALSE(error.empty());
    // The map must match exactly: an entry for f/extra left behind, even as false, would fail, and
    // the earlier f/main has to survive the rollback.
    EXPECT_EQ(manager.quick_mods, (std::map<std::string, bool>{{"f/main", true}}));
}

TEST(ModEdit, GeneratedDefaultsStayInsideTheModsRoot) {
    const fs::path root = edit_root("generated");
    struct Case {
        const char *resource;
        const char *path;
        const char *message;  // null: accepted
    };
    // The first group is refused for an empty or absolute path, a shared resource or an unknown
    // one; the second for how the path is spelled. "cache/./disc.bin" leads to the same place as
    // the accepted "cache/disc.bin" but is refused for its dot part, and "cache/" ends in an empty
    // last part. The accepted file is never created here, so it need not exist.
    const Case cases[] = {
        {"file", "", "invalid generated resource default"},
        {"file", "/abs/file", "invalid generated resource default"},
        {"donor", "cache/disc.bin", "invalid generated resource default"},
        {"nope", "cache/disc.bin", "invalid generated resource default"},
        {"file", "../out", "generated resource default must stay relative to mods root"},
        {"file", "cache/../../out", "generated resource default must stay relative to mods root"},
        {"file", ".", "generated resource default must stay relative to mods root"},
        {"file", "cache/./disc.bin", "generated resource default must stay relative to mods root"},
        {"file", "cache/", "generated resource default must stay relative to mods root"},
        {"file", "cache/disc.bin", nullptr},
    };
    for (const Case &c : cases) {
        ModPackageManager manager = edit_manager(root);
        std::string error;
        const bool accepted = manager.set_generated_feature_resource_default("f", "main", c.resource, c.path, &error);
        EXPECT_EQ(accepted, c.message == nullptr) << c.path;
        if (c.message) {
            EXPECT_EQ(error, c.message) << c.path;
            EXPECT_TRUE(manager.generated_resource_defaults.empty()) << c.path;
        } else {
            // The path was given relative to the mods root and is read back as an absolute one
            // beneath it.
            EXPECT_EQ(manager.generated_resource_default("f", "main", c.resource), fs::absolute(root / c.path));
        }
    }
}

namespace mod_edit_test {

// installed/<id>/<version> folders on disk with their catalog entries.
ModPackage on_disk(ModPackageManager &manager, const std::string &id, const std::string &version,
                   ModPackageOrigin origin = ModPackageOrigin::installed) {
    // Returns the package without adding it to the catalog, so the caller can still fill in
    // features and requirements and then add it.
    ModPackage package = package_of(id, version);
    package.origin = origin;
    package.package_dir = manager.root / (origin == ModPackageOrigin::bundled ? "bundled" : "installed") / id / version;
    fs::create_directories(package.package_dir);
    // Gives the folder some content, so removing the version means deleting a filled folder, and
    // gives the refusal test a file to look for.
    std::ofstream(package.package_dir / "manifest.toml") << "x";
    return package;
}

}  // namespace mod_edit_test

TEST(ModEdit, RemoveVersionRefusals) {
    struct Case {
        const char *name;
        std::function<void(ModPackageManager &)> arrange;
        const char *version;
        const char *message;
    };
    // A/f requires B/g, but neither is switched on here. The "not installed" case uses this setup
    // alone and is not told that A needs B, so a requirement of a feature that is off does not
    // block removal.
    const auto base = [](ModPackageManager &m) {
        ModPackage b = on_disk(m, "B", "1.0.0");
        b.features = {feature_of("g")};
        add(m.catalog, b);
        ModPackage a = on_disk(m, "A", "1.0.0");
        a.features = {feature_of("f")};
        a.requirements = {requires_of("f", "B", "g")};
        add(m.catalog, a);
    };
    // The rows also fix the order of the checks. C has a feature on by default and depends on any
    // version of B, so removing the absent 7.7.7 reports C and not the missing version. In
    // "implicit" only A/f is chosen, and the message names it as the one that needs B.
    const Case cases[] = {
        {"implicit",
         [&](ModPackageManager &m) {
             base(m);
             m.selections["A"].features["f"] = chosen(true);
         },
         "1.0.0", "cannot remove a version required by A/f"},
        {"active",
         [&](ModPackageManager &m) {
             base(m);
             m.selections["B"].features["g"] = chosen(true);
         },
         "1.0.0", "cannot remove an active package version"},
        {"dependency ahead of not installed",
         [&](ModPackageManager &m) {
             base(m);
             ModPackage c = on_disk(m, "C", "1.0.0");
             c.features = {feature_of("h", true)};
             c.dependencies = {ModRequirement{"B", "*"}};
             add(m.catalog, c);
         },
         "7.7.7", "cannot remove a version required by C"},
        {"not installed", base, "7.7.7", "package version is not installed"},
        {"bundled",
         [&](ModPackageManager &m) {
             ModPackage b = on_disk(m, "B", "1.0.0", ModPackageOrigin::bundled);
             b.features = {feature_of("g")};
             add(m.catalog, b);
         },
         "1.0.0", "cannot remove a bundled package; it ships with the game"},
    };
    for (const Case &c : cases) {
        const fs::path root = edit_root("remove_refused");
        ModPackageManager manager(root);
        c.arrange(manager);
        std::string error;
        EXPECT_FALSE(manager.remove_version("B", c.version, &error)) << c.name;
        EXPECT_EQ(error, c.message) << c.name;
        EXPECT_EQ(manager.catalog.count("B"), 1u) << c.name;
        // The name is wrapped in a std::string because comparing two char pointers with == would
        // compare addresses, not text.
        const char *folder = std::string(c.name) == "bundled" ? "bundled" : "installed";
        EXPECT_TRUE(fs::exists(root / folder / "B" / "1.0.0" / "manifest.toml")) << c.name;
    }
}

TEST(ModEdit, RemoveVersionDeletesOnlyTheVersionFolder) {
    const fs::path root = edit_root("remove");
    ModPackageManager manager(root);
    add(manager.catalog, on_disk(manager, "B", "1.0.0"));
    add(manager.catalog, on_disk(manager, "B", "2.0.0"));
    // Pins 2.0.0 without switching B on. A pin alone does not make a version active: 2.0.0 is
    // removed further down while still pinned.
    manager.selections["B"].version = "2.0.0";
    ASSERT_TRUE(manager.remove_version("B", "1.0.0"));
    EXPECT_FALSE(fs::exists(root / "installed" / "B" / "1.0.0"));
    EXPECT_EQ(manager.catalog.at("B").count("2.0.0"), 1u);

    // The last version drops the id and the package's folder; its selection
    // stays, dormant now.
    ASSERT_TRUE(manager.remove_version("B", "2.0.0"));
    EXPECT_FALSE(fs::exists(root / "installed" / "B")) << "no empty package folder is left behind";
    EXPECT_TRUE(fs::is_directory(root / "installed"));
    EXPECT_EQ(manager.catalog.count("B"), 0u);
    EXPECT_EQ(manager.selections.at("B").version, "2.0.0");
    EXPECT_EQ(manager.dormant_selections(), std::vector<std::string>{"B"});

    // A version folder that is a link, or a package_dir elsewhere, is never deleted.
    const fs::path precious = root / "precious";
    fs::create_directories(precious);
    std::ofstream(precious / "keep") << "x";
    fs::create_directories(root / "installed" / "L");
    // The link's own path lies where a version folder belongs, so a check of the path text alone
    // would accept it, and deleting through the link would take the keep file.
    fs::create_directory_symlink(precious, root / "installed" / "L" / "1.0.0");
    ModPackage linked = package_of("L");
    linked.package_dir = root / "installed" / "L" / "1.0.0";
    add(manager.catalog, linked);
    // Here the path itself is wrong: package_dir names a real folder, but not one at
    // installed/S/1.0.0.
    ModPackage stray = package_of("S");
    stray.package_dir = precious;
    add(manager.catalog, stray);
    for (const char *id : {"L", "S"}) {
        std::string error;
        EXPECT_FALSE(manager.remove_version(id, "1.0.0", &error)) << id;
        // rfind with position 0 tests for a prefix only; the rest of the message is left open
        // because the two cases may give different reasons.
        EXPECT_EQ(error.rfind("cannot remove package version: ", 0), 0u) << error;
        EXPECT_TRUE(fs::exists(precious / "keep")) << id;
        EXPECT_EQ(manager.catalog.count(id), 1u) << id;
    }
}
