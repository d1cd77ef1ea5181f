/*
 * Builds small package trees in temporary folders, scans them with ModPackageManager and checks
 * the resulting catalog and the list of ignored manifests. Packages lie at
 * area/id/version/manifest.toml, where the area is bundled, installed or the older packages folder
 * that a scan moves into installed. put_package writes such a tree through put_file and
 * catalog_manifest, and fresh_root gives each test an empty root. Settings such as exclusions have
 * to be on the manager before scan, and the catalog is read after it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "mod_packages.h"
#include "test_temp_dir.h"

using namespace VexilCastV4;
namespace fs = std::filesystem;

namespace mod_catalog_test {

// The features text goes last because in TOML a key after a table header belongs to that table, so
// the top-level keys must come first.
std::string catalog_manifest(const std::string &id, const std::string &version, const std::string &features = "") {
    return "format_version = 6\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"N\"\n" +
           "[[target]]\ngame_id = \"SLUS-00001\"\n" + features;
}

// Creates missing parent folders. The stream closes with the statement, so a scan that follows
// sees the full text.
void put_file(const fs::path &path, const std::string &text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// An empty declared_version means the manifest agrees with its folder. Another value gives a
// package whose path and manifest differ.
void put_package(const fs::path &root, const std::string &area, const std::string &id, const std::string &version,
                 const std::string &declared_version = "") {
    put_file(root / area / id / version / "manifest.toml",
               catalog_manifest(id, declared_version.empty() ? version : declared_version));
}

// A fresh mods root per test.
fs::path fresh_root(const std::string &name) {
    const fs::path root = vx_test_process_dir("vx_mod_catalog_") / name;
    fs::remove_all(root);
    fs::create_directories(root);
    return root;
}

}  // namespace mod_catalog_test

using namespace mod_catalog_test;

TEST(ModCatalog, EmptyAndMissingRootsScanEmpty) {
    // The second root is a child that was not created, so a missing folder must scan as
    // successfully as an empty one.
    for (const fs::path &root : {fresh_root("empty"), fresh_root("gone") / "not_there"}) {
        ModPackageManager manager(root);
        std::string error;
        EXPECT_TRUE(manager.scan(&error)) << error;
        EXPECT_TRUE(manager.catalog.empty());
        EXPECT_TRUE(manager.ignored_manifests.empty());
        EXPECT_EQ(manager.installed_root(), root / "installed");
    }
}

TEST(ModCatalog, InstalledCopyReplacesBundledOne) {
    // Version 1.0.0 of abc is in both areas and 0.9.0 in bundled alone, so the test shows that
    // replacement goes by version and not by whole package.
    const fs::path root = fresh_root("replace");
    put_package(root, "bundled", "abc", "1.0.0");
    put_package(root, "bundled", "abc", "0.9.0");
    put_package(root, "installed", "abc", "1.0.0");
    put_package(root, "installed", "solo", "2.0.0");
    ModPackageManager manager(root);
    ASSERT_TRUE(manager.scan());
    ASSERT_EQ(manager.catalog.size(), 2u);
    // operator[] inserts a missing key, so the catalog's size is asserted before the lookups.
    const ModPackage &replaced = manager.catalog["abc"]["1.0.0"];
    EXPECT_EQ(replaced.origin, ModPackageOrigin::installed);
    EXPECT_TRUE(replaced.has_bundled_counterpart);
    EXPECT_EQ(replaced.package_dir, root / "installed" / "abc" / "1.0.0");
    EXPECT_EQ(manager.catalog["abc"]["0.9.0"].origin, ModPackageOrigin::bundled);
    EXPECT_FALSE(manager.catalog["solo"]["2.0.0"].has_bundled_counterpart);
}

TEST(ModCatalog, RefusedAndSkippedFolders) {
    const fs::path root = fresh_root("skips");
    // The folder says 1.0.0 and the manifest 1.0.1. This one and the broken manifest are the two
    // that must be reported; the others left out of the catalog are skipped without a word.
    put_package(root, "installed", "abc", "1.0.0", "1.0.1");
    put_file(root / "installed" / "broken" / "1.0.0" / "manifest.toml", "format_version = \n");
    fs::create_directories(root / "installed" / "empty" / "1.0.0");
    put_file(root / "installed" / "loose.txt", "a file beside the packages");
    put_file(root / "installed" / "good" / "readme.txt", "a file in a package folder");
    // Its single feature is on the developer channel, so the package is absent from the catalog.
    // The mixed package below loses that feature and stays with "main".
    put_file(root / "installed" / "dev" / "1.0.0" / "manifest.toml",
               catalog_manifest("dev", "1.0.0", "[[feature]]\nid = \"tool\"\nname = \"Tool\"\nchannel = \"developer\"\n"));
    put_file(root / "installed" / "mixed" / "1.0.0" / "manifest.toml",
               catalog_manifest("mixed", "1.0.0",
                        "[[feature]]\nid = \"tool\"\nname = \"Tool\"\nchannel = \"developer\"\n"
                        "[[feature]]\nid = \"main\"\nname = \"Main\"\n"));
    put_package(root, "installed", "good", "1.0.0");
    put_package(root, "installed", "excluded", "1.0.0");
    ModPackageManager manager(root);
    manager.excluded_package_ids = {"excluded"};
    // The scan must drop this entry, or the count of two further down would be three.
    manager.ignored_manifests = {"left from an earlier scan"};
    std::string error;
    ASSERT_TRUE(manager.scan(&error)) << error;
    EXPECT_EQ(manager.catalog.size(), 2u);
    EXPECT_TRUE(manager.catalog.count("good"));
    ASSERT_TRUE(manager.catalog.count("mixed"));
    ASSERT_EQ(manager.catalog["mixed"]["1.0.0"].features.size(), 1u);
    EXPECT_EQ(manager.catalog["mixed"]["1.0.0"].features[0].id, "main");
    ASSERT_EQ(manager.ignored_manifests.size(), 2u);
    const std::string mismatch = (root / "installed" / "abc" / "1.0.0" / "manifest.toml").string() +
                                 ": package path does not match manifest id/version";
    const std::string broken = (root / "installed" / "broken" / "1.0.0" / "manifest.toml").string() + ": ";
    // Directory iteration has no fixed order, so either report may come first.
    const bool mismatch_first = manager.ignored_manifests[0] == mismatch;
    EXPECT_EQ(manager.ignored_manifests[mismatch_first ? 0 : 1], mismatch);
    // Compares the path prefix and leaves the parser's own wording open.
    EXPECT_TRUE(manager.ignored_manifests[mismatch_first ? 1 : 0].starts_with(broken));
}

TEST(ModCatalog, LinkedPackageFoldersAreFollowed) {
    const fs::path root = fresh_root("links");
    // The link's target lies in a separate root, so the package can be found through the link
    // alone.
    const fs::path elsewhere = fresh_root("links_target");
    put_package(elsewhere, "store", "linked", "1.0.0");
    fs::create_directories(root / "installed");
    fs::create_directory_symlink(elsewhere / "store" / "linked", root / "installed" / "linked");
    // Points to a folder that does not exist. The scan has to pass over it without failing.
    fs::create_directory_symlink(root / "nowhere", root / "installed" / "dangling");
    ModPackageManager manager(root);
    std::string error;
    ASSERT_TRUE(manager.scan(&error)) << error;
    EXPECT_TRUE(manager.catalog.count("linked"));
}

TEST(ModCatalog, UnlistableFolderFailsTheScan) {
    const fs::path root = fresh_root("unlistable");
    // Listing a regular file as a folder fails with not_a_directory, whereas a missing folder is
    // no error.
    put_file(root / "bundled", "a file where the folder belongs");
    put_package(root, "installed", "abc", "1.0.0");
    ModPackageManager manager(root);
    std::string error;
    EXPECT_FALSE(manager.scan(&error));
    EXPECT_EQ(error, "cannot scan packages: " + std::make_error_code(std::errc::not_a_directory).message());
    EXPECT_TRUE(manager.catalog.empty()) << "installed must not be scanned";

    // An entry whose status cannot be read is reported the same way, not thrown.
    fs::remove(root / "bundled");
    // A link to itself cannot be resolved, so asking for its status fails with a link-level error.
    // The file named bundled had to go first, because its error would end the scan earlier.
    fs::create_directory_symlink(root / "installed" / "loop", root / "installed" / "loop");
    ModPackageManager again(root);
    EXPECT_FALSE(again.scan(&error));
    EXPECT_EQ(error, "cannot scan packages: " + std::make_error_code(std::errc::too_many_symbolic_link_levels).message());
}

TEST(ModCatalog, SetRootKeepsQuickModsAndExclusions) {
    const fs::path root = fresh_root("set_root");
    put_package(root, "bundled", "abc", "1.0.0");
    // The manager starts at a root that does not exist, so the later scan can find abc only if
    // set_root took effect. What belongs to a root is dropped, while quick mods and exclusions
    // remain.
    ModPackageManager manager(root / "old");
    manager.quick_mods["abc/main"] = true;
    manager.selections["abc"].enabled = true;
    manager.sources["disc"] = "/discs/a.bin";
    manager.excluded_package_ids = {"other"};
    manager.generated_resource_defaults[{"abc", "main", "r"}] = "/generated";
    manager.set_root(root);
    EXPECT_EQ(manager.root, root);
    EXPECT_TRUE(manager.selections.empty());
    EXPECT_TRUE(manager.sources.empty());
    EXPECT_TRUE(manager.generated_resource_defaults.empty());
    ASSERT_TRUE(manager.scan());
    EXPECT_TRUE(manager.catalog.count("abc"));
    EXPECT_EQ(manager.quick_mods.at("abc/main"), true);
    EXPECT_EQ(manager.excluded_package_ids.size(), 1u);
}

TEST(ModCatalog, LegacyLayoutMovesIntoInstalled) {
    const fs::path root = fresh_root("legacy");
    // x has no bundled twin and is moved. The stray file does not keep the old folder alive.
    put_package(root, "packages", "x", "1.0.0");
    put_package(root, "packages", "twin", "1.0.0");
    put_package(root, "bundled", "twin", "1.0.0");
    put_file(root / "packages" / "stray.txt", "left in the old folder");
    ModPackageManager manager(root);
    ASSERT_TRUE(manager.scan());
    EXPECT_TRUE(manager.ignored_manifests.empty());
    EXPECT_FALSE(fs::exists(root / "packages"));
    EXPECT_TRUE(fs::exists(root / "installed" / "x" / "1.0.0" / "manifest.toml"));
    EXPECT_FALSE(fs::exists(root / "installed" / "twin")) << "the shipped twin wins; the old copy is deleted";
    EXPECT_EQ(manager.catalog["x"]["1.0.0"].origin, ModPackageOrigin::installed);
    EXPECT_EQ(manager.catalog["twin"]["1.0.0"].origin, ModPackageOrigin::bundled);
}

TEST(ModCatalog, FailedLegacyMoveLeavesTheOldCatalog) {
    const fs::path root = fresh_root("legacy_fail");
    put_package(root, "packages", "x", "1.0.0");
    put_package(root, "packages", "y", "1.0.0");
    // The regular file blocks y while x can still move. The scan succeeds all the same and reports
    // the failure in ignored_manifests, counting one version.
    put_file(root / "installed" / "y", "a file where the package folder belongs");
    ModPackageManager manager(root);
    ASSERT_TRUE(manager.scan());
    ASSERT_FALSE(manager.ignored_manifests.empty());
    EXPECT_EQ(manager.ignored_manifests[0], (root / "packages").string() +
                                                ": could not migrate 1 package version(s) to " +
                                                (root / "installed").string() + "; the old catalog was left in place");
    EXPECT_TRUE(fs::exists(root / "packages" / "y" / "1.0.0" / "manifest.toml"));
    EXPECT_FALSE(fs::exists(root / "packages" / "x" / "1.0.0"));
    EXPECT_TRUE(manager.catalog.count("x"));
}

// The rename cannot cross file systems, so the copy is what moves it; an
// interrupted earlier copy is neither taken for whole nor left behind.
TEST(ModCatalog, LegacyCopyAcrossFileSystemsIsPublishedWhole) {
    const fs::path root = fresh_root("legacy_copy");
    struct stat here {}, shm {};
    // Within one file system a rename would do and the copy would not be reached, so the test
    // needs two different device numbers.
    if (::stat(root.c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
        GTEST_SKIP() << "no second file system beside the temporary folder";
    const fs::path away = fs::path("/dev/shm") / ("vx_mod_catalog_copy_" + std::to_string(::getpid()));
    fs::remove_all(away);
    // Lays out a half-finished copy with a truncated manifest. The scan must replace it with a
    // full copy and must not list it as a package.
    fs::create_directories(away / "x" / ".1.0.0.migrating");
    put_file(away / "x" / ".1.0.0.migrating" / "manifest.toml", "cut short");
    // Makes installed live on the other file system, so a move out of packages has to cross over.
    fs::create_directory_symlink(away, root / "installed");
    put_package(root, "packages", "x", "1.0.0");
    put_file(root / "packages" / "x" / "1.0.0" / "data" / "payload.bin", "payload");
    ModPackageManager manager(root);
    std::string error;
    ASSERT_TRUE(manager.scan(&error)) << error;
    EXPECT_TRUE(manager.ignored_manifests.empty());
    EXPECT_FALSE(fs::exists(root / "packages"));
    EXPECT_FALSE(fs::exists(away / "x" / ".1.0.0.migrating"));
    EXPECT_TRUE(fs::exists(away / "x" / "1.0.0" / "data" / "payload.bin"));
    EXPECT_TRUE(manager.catalog.count("x"));
    // This folder lies outside the test's temporary root, so it is removed separately.
    fs::remove_all(away);
}
