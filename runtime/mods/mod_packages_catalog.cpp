// The catalog: bundled/<id>/<version> and installed/<id>/<version>, each with
// its manifest.toml, and the move of the older packages/ layout into installed.
#include <algorithm>
#include <new>
#include <system_error>

#include "config_paths.h"
#include "mod_packages.h"
#include "plat_dir.h"

namespace VexilCastV4 {

namespace fs = std::filesystem;

namespace {

// The folders of `dir`, links to folders among them: the mods folder is the
// user's own, so links stay followed. False with `error` set when it cannot be listed.
bool folders_in(const fs::path &dir, std::vector<std::string> &names, std::error_code &error) {
    // `names` is emptied before listing, so callers can reuse one vector; after a failure it may
    // hold part of the folders.
    std::vector<PlatDirEntry> entries;
    names.clear();
    if (!plat_dir_list(dir, entries, error)) return false;
    for (PlatDirEntry &entry : entries) {
        // A link that leads nowhere is passed over; one that cannot be followed fails the listing.
        if (entry.is_link() && entry.target == PlatDirType::none &&
            fs::status(dir / entry.name, error).type() == fs::file_type::none)
            return false;
        if (entry.is_folder()) names.push_back(std::move(entry.name));
    }
    // The status query can leave an error set for a link whose target is missing, yet that link is
    // merely passed over, so success must not carry it out.
    error.clear();
    return true;
}

// A path whose status cannot be read counts as absent, without an exception.
bool exists_quietly(const fs::path &path) {
    std::error_code ec;
    return fs::exists(fs::status(path, ec));
}

// Failure is ignored on purpose by the callers: an old version folder that stays behind is met
// again by the next migration, which finds its target present and tries the removal again.
void remove_quietly(const fs::path &path) {
    std::error_code ec;
    plat_dir_remove_tree(path, ec);
}

// A copy in progress; never a valid version, so an interrupted copy is never
// taken for an installed one.
fs::path copy_in_progress(const fs::path &package_dir, const fs::path &version) {
    // Version 1.2 is copied to .1.2.migrating beside its final place, so the last rename stays
    // within one folder.
    return package_dir / ("." + version.string() + ".migrating");
}

// The rename failed (another file system, for one): copy under a temporary
// name and rename that into place once it is whole.
bool copy_version(const fs::path &from, const fs::path &package_dir, const fs::path &version) {
    const fs::path partial = copy_in_progress(package_dir, version);
    // Remains of an interrupted copy go first, so that old files do not mix with the new ones.
    remove_quietly(partial);
    std::error_code ec;
    if (plat_dir_copy_tree(from, partial, fs::copy_options::none, ec)) fs::rename(partial, package_dir / version, ec);
    if (ec) {
        remove_quietly(partial);
        return false;
    }
    // The source goes last, after the rename, so a whole copy exists at each step.
    remove_quietly(from);
    return true;
}

// Listings and per-entry status queries alike: one message, never an exception.
bool scan_failed(const std::error_code &why, std::string *error) {
    if (error != nullptr) *error = "cannot scan packages: " + plat_dir_reason(why);
    return false;
}

}  // namespace

ModPackageManager::ModPackageManager(fs::path root_dir) : root(std::move(root_dir)) {}

// This drops what belongs to the old root but does not scan; the catalog stays empty until scan()
// runs.
void ModPackageManager::set_root(fs::path root_dir) {
    root = std::move(root_dir);
    catalog.clear();
    selections.clear();
    sources.clear();
    generated_resource_defaults.clear();
}

fs::path ModPackageManager::installed_root() const { return root / "installed"; }

// This is the folder that holds the mods root: for game/mods it is game.
fs::path ModPackageManager::resource_base() const { return root.empty() ? fs::path() : root.parent_path(); }

// Migration runs first so that moved versions are found by the same scan. Bundled comes before
// installed because the installed pass looks at the bundled entries already in the catalog. A
// failed pass leaves what was read so far.
bool ModPackageManager::scan(std::string *error) {
    catalog.clear();
    // Cleared before the migration, which may add a message of its own.
    ignored_manifests.clear();
    migrate_legacy_root();
    if (!scan_root(root / "bundled", ModPackageOrigin::bundled, error)) return false;
    return scan_root(installed_root(), ModPackageOrigin::installed, error);
}

bool ModPackageManager::scan_root(const fs::path &dir, ModPackageOrigin origin, std::string *error) {
    // A root that is not there is an empty catalog, not an error.
    if (!exists_quietly(dir)) return true;
    std::error_code ec;
    try {
        std::vector<std::string> package_names, version_names;
        if (!folders_in(dir, package_names, ec)) return scan_failed(ec, error);
        for (const std::string &package_name : package_names) {
            const fs::path package_dir = dir / package_name;
            if (!folders_in(package_dir, version_names, ec)) return scan_failed(ec, error);
            for (const std::string &version_name : version_names) {
                const fs::path manifest = package_dir / version_name / "manifest.toml";
                // A version folder without a manifest is passed over with no message.
                if (fs::status(manifest, ec).type() == fs::file_type::not_found) continue;
                ModPackage package;
                std::string message;
                // One bad manifest does not fail the scan: its message is kept and the next folder
                // is read.
                if (!read_manifest(manifest, package, &message)) {
                    ignored_manifests.push_back(message);
                    continue;
                }
                // The folders must agree with the manifest because remove_version builds the
                // expected folder from id and version. A manifest saying 1.3 under foo/1.2 is
                // ignored.
                if (package_name != package.id || version_name != package.version) {
                    ignored_manifests.push_back(path_to_utf8(manifest) +
                                                ": package path does not match manifest id/version");
                    continue;
                }
                if (std::find(excluded_package_ids.begin(), excluded_package_ids.end(), package.id) !=
                    excluded_package_ids.end())
                    continue;
                // When stripping returns false, the package is left out of the catalog.
                if (!keep_developer_features && !strip_developer_features(package)) continue;
                package.origin = origin;
                auto &versions = catalog[package.id];
                if (origin == ModPackageOrigin::installed)
                    package.has_bundled_counterpart =
                        std::any_of(versions.begin(), versions.end(), [](const auto &entry) {
                            return entry.second.origin == ModPackageOrigin::bundled;
                        });
                // The key is copied first, so it does not refer into the package that the next
                // call moves from.
                const std::string version = package.version;
                // An installed version takes the place of a bundled one with the same number.
                versions.insert_or_assign(version, std::move(package));
            }
        }
    } catch (const std::bad_alloc &) {
        return scan_failed(std::make_error_code(std::errc::not_enough_memory), error);
    }
    return true;
}

// Called on each scan, this returns at once when there is no packages folder. Whatever could not
// be moved stays there for the next scan.
void ModPackageManager::migrate_legacy_root() {
    const fs::path legacy = root / "packages";
    const fs::path installed = installed_root();
    const fs::path shipped = root / "bundled";
    if (!exists_quietly(legacy)) return;
    int failures = 0;
    bool listing_failed = false;
    try {
        std::vector<std::string> ids, versions;
        std::error_code listed;
        listing_failed = !folders_in(legacy, ids, listed);
        for (const std::string &id : ids) {
            if (!folders_in(legacy / id, versions, listed)) {
                listing_failed = true;
                // The versions moved so far stay moved, and `listing_failed` keeps the old folder
                // from being deleted below.
                break;
            }
            for (const std::string &version : versions) {
                const fs::path from = legacy / id / version;
                // The version already present in the new layout wins and the old one is dropped.
                // This also finishes a run that copied a version but could not delete its source.
                if (exists_quietly(shipped / id / version) || exists_quietly(installed / id / version)) {
                    remove_quietly(from);
                    continue;
                }
                std::error_code ec;
                fs::create_directories(installed / id, ec);
                if (ec) {
                    ++failures;
                    continue;
                }
                fs::rename(from, installed / id / version, ec);
                if (ec && !copy_version(from, installed / id, version)) ++failures;
            }
        }
    } catch (const std::bad_alloc &) {
        listing_failed = true;
    }
    // With three versions and one failure, two have moved, the message counts 1 and the old folder
    // stays. The count can be 0 when only a listing failed.
    if (failures > 0 || listing_failed) {
        ignored_manifests.push_back(path_to_utf8(legacy) + ": could not migrate " + std::to_string(failures) +
                                    " package version(s) to " + path_to_utf8(installed) +
                                    "; the old catalog was left in place");
        return;
    }
    remove_quietly(legacy);
}

}  // namespace VexilCastV4
