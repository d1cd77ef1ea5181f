// Checked edits of the selection. Each works on a candidate copy and stores
// it only once every check has passed, so a refused edit changes nothing.
#include <system_error>

#include "config_paths.h"
#include "config_toml.h"
#include "mod_media.h"
#include "mod_packages.h"
#include "plat_dir.h"
#include "plat_path.h"

namespace VexilCastV4 {

namespace fs = std::filesystem;

namespace {

// Returns false so that a caller can refuse in a single return statement; a null `error` drops the
// message.
bool edit_refused(std::string *error, std::string message) {
    if (error != nullptr) *error = std::move(message);
    return false;
}

// A package is edited as a whole only when its single feature is the legacy one. set_enabled and
// set_option demand this, while the feature calls turn legacy features away, so no feature can be
// edited both ways.
bool is_whole_package(const ModPackage &package) {
    return package.features.size() == 1 && package.features[0].legacy;
}

const ModFeature *legacy_feature(const ModPackage &package) {
    for (const ModFeature &feature : package.features)
        if (feature.legacy) return &feature;
    return nullptr;
}

// A declared feature of the selected package; the synthetic one is edited
// through the package-level calls.
const ModFeature *editable_feature(const ModPackage *package, const std::string &feature_id) {
    // A null package is accepted, so callers can pass on the result of selected_package unchecked
    // and get one refusal for both cases.
    const ModFeature *feature = package != nullptr ? find_feature(*package, feature_id) : nullptr;
    return feature != nullptr && !feature->legacy ? feature : nullptr;
}

// Stores the candidate only when the package's constraints hold; else the
// message names the package id, the constraint's feature (else the edited one) and why.
bool store_candidate(std::map<std::string, ModSelection> &selections, const ModPackage &package,
                     ModSelection &candidate, const std::string &package_id, const std::string &feature_id,
                     std::string *error) {
    std::string failing_feature, message;
    if (!package_constraints_satisfied(package, candidate, &failing_feature, &message))
        return edit_refused(error, package_id + "/" + (failing_feature.empty() ? feature_id : failing_feature) +
                                       ": " + message);
    // The candidate is moved from here, so callers must not read it after a success.
    selections[package_id] = std::move(candidate);
    return true;
}

}  // namespace

// The package id and the selected version are checked apart, so the message tells a package that
// is missing from a selection whose version is.
bool ModPackageManager::set_enabled(const std::string &package_id, bool enabled, std::string *error) {
    if (catalog.find(package_id) == catalog.end()) return edit_refused(error, "package is not installed");
    const ModPackage *package = selected_package(package_id);
    if (package == nullptr) return edit_refused(error, "package/version is not installed");
    if (!is_whole_package(*package)) return edit_refused(error, "feature-style packages must be enabled per feature");
    // Indexing creates the entry when there is none, so it waits until the checks have passed.
    selections[package_id].enabled = enabled;
    return true;
}

// Only the version field changes: switches, option values and resource paths stored earlier stay
// in the selection and are read against the new version.
bool ModPackageManager::select_version(const std::string &package_id, const std::string &version,
                                       std::string *error) {
    const auto versions = catalog.find(package_id);
    if (versions == catalog.end() || versions->second.find(version) == versions->second.end())
        return edit_refused(error, "package version is not installed");
    selections[package_id].version = version;
    return true;
}

bool ModPackageManager::set_option(const std::string &package_id, const std::string &option_id,
                                   const std::string &value, std::string *error) {
    const ModPackage *package = selected_package(package_id);
    if (package == nullptr) return edit_refused(error, "package/version is not installed");
    if (!is_whole_package(*package)) return edit_refused(error, "feature-style package options must name a feature");
    // The option is looked up under the legacy feature's id, but its value is stored on the
    // package's selection, which is where package_lines reads it for a legacy feature.
    const ModFeature *legacy = legacy_feature(*package);
    const ModOption *option = legacy != nullptr ? find_option(*package, legacy->id, option_id) : nullptr;
    if (option == nullptr) return edit_refused(error, "unknown package option");
    if (!valid_option_value(*option, value)) return edit_refused(error, "invalid option value");
    selections[package_id].values[option_id] = value;
    return true;
}

// Enabling brings in what the feature requires before switching it on; disabling switches it off
// and then lets the cascade deal with features that relied on it. Both work on the candidate, and
// store_candidate has the last word.
bool ModPackageManager::set_feature_enabled(const std::string &package_id, const std::string &feature_id,
                                            bool enabled, std::string *error) {
    const ModPackage *package = selected_package(package_id);
    if (editable_feature(package, feature_id) == nullptr) return edit_refused(error, "unknown package feature");
    ModSelection candidate = selections[package_id];
    if (enabled) {
        std::set<std::string> visiting;
        // On failure the requirement step supplies the message itself, and the half-changed
        // candidate is simply dropped.
        if (!apply_feature_requirements(*package, candidate, feature_id, visiting, error)) return false;
    }
    ModFeatureSelection &entry = candidate.features[feature_id];
    entry.enabled = enabled;
    // Without this flag the manifest default would win: a feature that is on by default would
    // still be written as enabled after being switched off.
    entry.explicit_enabled = true;
    // This must come after the switch, as the cascade has to see the feature already off.
    if (!enabled) cascade_unsatisfied_feature_requirements(*package, candidate);
    return store_candidate(selections, *package, candidate, package_id, feature_id, error);
}

bool ModPackageManager::set_feature_option(const std::string &package_id, const std::string &feature_id,
                                           const std::string &option_id, const std::string &value,
                                           std::string *error) {
    const ModPackage *package = selected_package(package_id);
    const ModOption *option =
        editable_feature(package, feature_id) != nullptr ? find_option(*package, feature_id, option_id) : nullptr;
    if (option == nullptr) return edit_refused(error, "unknown feature option");
    if (!valid_option_value(*option, value)) return edit_refused(error, "invalid feature option value");
    ModSelection candidate = selections[package_id];
    // Only the value is stored and `explicit_enabled` is left alone, so changing an option does
    // not by itself pin the feature's switch.
    candidate.features[feature_id].values[option_id] = value;
    // An option edit runs the cascade too, on the candidate that already holds the new value, and
    // the constraints are then checked on the result.
    cascade_unsatisfied_feature_requirements(*package, candidate);
    return store_candidate(selections, *package, candidate, package_id, feature_id, error);
}

// Checks run on the resolved path, while the path as chosen is what gets stored. Nothing is stored
// before the last check has passed.
bool ModPackageManager::set_feature_resource_path(const std::string &package_id, const std::string &feature_id,
                                                  const std::string &resource_id, const fs::path &chosen,
                                                  std::string *error) {
    const ModPackage *package = selected_package(package_id);
    const ModResource *resource =
        editable_feature(package, feature_id) != nullptr ? find_resource(*package, feature_id, resource_id) : nullptr;
    if (resource == nullptr) return edit_refused(error, "unknown feature resource");
    if (chosen.empty()) return edit_refused(error, "resource path is empty");
    // Two spellings of the format stand for a folder; any other format needs a regular file.
    const bool folder = resource->format == "directory" || resource->format == "folder";
    const fs::path where = resource_path_in(resource_base(), chosen);
    // Kept only when the system takes it whole.
    if (const std::string problem = plat_path_problem(where.native()); !problem.empty())
        return edit_refused(error, where.string() + ": " + problem);
    std::error_code ec;
    // Links are followed, so a link to a fitting file or folder passes. A missing path fails the
    // type test below.
    const fs::file_status status = fs::status(where, ec);
    if (folder && (ec || !fs::is_directory(status)))
        return edit_refused(error, "selected resource path is not a directory");
    if (!folder && (ec || !fs::is_regular_file(status)))
        return edit_refused(error, "selected resource path is not a file");
    // Both forms end up as text in state.toml, which must stay UTF-8.
    std::string text;
    try {
        // The conversion throws on a path it cannot turn into UTF-8. It runs before either store,
        // so a shared source is held to the same rule although its path is kept, not this text.
        text = psx_path::utf8(chosen);
    } catch (const psx_path::Utf8Error &failure) {
        return edit_refused(error, failure.what());
    }
    // A shared source is keyed by its name alone, so setting it through one feature sets it for
    // other resources that name the same source, in other packages too.
    if (!resource->shared_source.empty()) sources[resource->shared_source] = chosen;
    else selections[package_id].features[feature_id].resources[resource_id] = std::move(text);
    return true;
}

bool ModPackageManager::clear_feature_resource_path(const std::string &package_id, const std::string &feature_id,
                                                    const std::string &resource_id, std::string *error) {
    const ModPackage *package = selected_package(package_id);
    const ModResource *resource =
        editable_feature(package, feature_id) != nullptr ? find_resource(*package, feature_id, resource_id) : nullptr;
    if (resource == nullptr) return edit_refused(error, "unknown feature resource");
    // Clearing a shared source likewise clears it for the other resources that name it.
    if (!resource->shared_source.empty()) {
        sources.erase(resource->shared_source);
        return true;
    }
    // Lookups use find so that clearing does not create empty entries. Having nothing stored
    // counts as success, so a second clear is harmless.
    const auto selection = selections.find(package_id);
    if (selection == selections.end()) return true;
    const auto feature = selection->second.features.find(feature_id);
    if (feature != selection->second.features.end()) feature->second.resources.erase(resource_id);
    return true;
}

// Unlike the other edits here, this one saves at once, and a failed save undoes it.
bool ModPackageManager::set_quick_visible(const std::string &package_id, const std::string &feature_id,
                                          bool visible, std::string *error) {
    if (selected_feature(package_id, feature_id) == nullptr)
        return edit_refused(error, "unknown feature: " + package_id + "/" + feature_id);
    // The whole map is kept because the key may be new: restoring it also takes away an entry that
    // was not there before.
    const std::map<std::string, bool> previous = quick_mods;
    quick_mods[package_id + "/" + feature_id] = visible;
    if (save_state(error)) return true;
    quick_mods = previous;
    return false;
}

// All refusals come before anything is deleted: use by the package itself, then use by others,
// then catalog, origin and folder. The disk is changed before the catalog, so a failed deletion
// leaves the version listed.
bool ModPackageManager::remove_version(const std::string &package_id, const std::string &version,
                                       std::string *error) {
    std::vector<ModResolution::ImplicitFeature> implicit;
    // The effective selections are used, not the stored ones, so that features switched on
    // implicitly count as use.
    const std::map<std::string, ModSelection> effective = effective_selections(&implicit);
    // Static, so that the lambda can return a reference to it for a package without a selection.
    static const ModSelection none;
    const auto effective_of = [&](const std::string &id) -> const ModSelection & {
        const auto found = effective.find(id);
        return found != effective.end() ? found->second : none;
    };
    const ModSelection &own = effective_of(package_id);
    const ModPackage *active = find_selected(catalog, package_id, own);
    // Only the selected version with a feature enabled is active. With 1.0 and 1.1 present and 1.1
    // in use, 1.0 gets past this check and 1.1 does not.
    if (active != nullptr && active->version == version && has_enabled_feature(*active, own)) {
        // If another feature switched this package on, the message names that feature, since it is
        // the one to turn off first.
        for (const ModResolution::ImplicitFeature &record : implicit)
            if (record.package == package_id)
                return edit_refused(error, "cannot remove a version required by " + record.required_by_package + "/" +
                                               record.required_by_feature);
        return edit_refused(error, "cannot remove an active package version");
    }
    for (const auto &[id, versions] : catalog) {
        (void)versions;
        if (id == package_id) continue;
        const ModSelection &theirs = effective_of(id);
        const ModPackage *other = find_selected(catalog, id, theirs);
        // A package with nothing enabled does not hold its dependencies in place.
        if (other == nullptr || !has_enabled_feature(*other, theirs)) continue;
        // The version is refused if it fits the dependency at all, even when another version
        // present would fit as well.
        for (const ModRequirement &dependency : other->dependencies)
            if (dependency.id == package_id && version_satisfies(version, dependency.version))
                return edit_refused(error, "cannot remove a version required by " + id);
    }
    const auto versions = catalog.find(package_id);
    // The default iterator is only a filler for an unknown package: the next condition tests
    // `versions` first and never compares it.
    const auto entry = versions != catalog.end() ? versions->second.find(version) : ModCatalog::mapped_type::iterator();
    if (versions == catalog.end() || entry == versions->second.end())
        return edit_refused(error, "package version is not installed");
    if (entry->second.origin == ModPackageOrigin::bundled)
        return edit_refused(error, "cannot remove a bundled package; it ships with the game");
    // The folder is deleted recursively: only ever the version's own folder
    // under installed, never one a link or a stray package_dir points at.
    std::error_code ec;
    // Links in the installed root are resolved, but id and version are appended as plain names. If
    // installed/foo is itself a link elsewhere, the real folder differs from the expected one and
    // the removal is refused.
    const fs::path expected = fs::canonical(installed_root(), ec) / package_id / version;
    // The second call is skipped after an error, as a success there would clear `ec` and hide it.
    const fs::path real = ec ? fs::path() : fs::canonical(entry->second.package_dir, ec);
    if (ec || real != expected)
        return edit_refused(error, "cannot remove package version: " + path_to_utf8(entry->second.package_dir) +
                                       " is not the version's folder under " + path_to_utf8(installed_root()));
    // A negative result means failure.
    if (plat_dir_remove_tree(real, ec) < 0)
        return edit_refused(error, "cannot remove package version: " + plat_dir_reason(ec));
    // The package's folder goes with its last version; one that still holds
    // anything (another version, a file of the user's) stays.
    std::vector<PlatDirEntry> left;
    // Failure here is ignored because the version itself is already gone. fs::remove does not
    // delete a folder that still has content.
    if (plat_dir_list(expected.parent_path(), left, ec) && left.empty()) fs::remove(expected.parent_path(), ec);
    // `versions` is needed to erase the entry and to see whether it was the last, so the package
    // goes after it. The selection is not touched.
    versions->second.erase(entry);
    if (versions->second.empty()) catalog.erase(versions);
    return true;
}

// These defaults live in their own map, apart from the user's selection, keyed by package, feature
// and resource. Resources with a shared source are refused.
bool ModPackageManager::set_generated_feature_resource_default(const std::string &package_id,
                                                               const std::string &feature_id,
                                                               const std::string &resource_id,
                                                               const fs::path &relative, std::string *error) {
    const ModPackage *package = selected_package(package_id);
    const ModResource *resource = package != nullptr ? find_resource(*package, feature_id, resource_id) : nullptr;
    // Both root tests are needed: on Windows C:x has a root name but no root directory, and \x the
    // reverse.
    if (resource == nullptr || !resource->shared_source.empty() || relative.empty() || relative.has_root_name() ||
        relative.has_root_directory())
        return edit_refused(error, "invalid generated resource default");
    // A trailing separator shows up as an empty last element.
    for (const fs::path &element : relative)
        if (element.empty() || element == "." || element == "..")
            return edit_refused(error, "generated resource default must stay relative to mods root");
    std::error_code ec;
    // With the root /g/mods, out/a.bin becomes /g/mods/out/a.bin. The file need not exist yet, as
    // fs::absolute does not look for it.
    fs::path absolute = fs::absolute(root / relative, ec);
    if (ec) return edit_refused(error, ec.message());
    // A second call for the same resource replaces the first. The stored path contains the root,
    // which is why set_root clears this map.
    generated_resource_defaults.insert_or_assign({package_id, feature_id, resource_id}, std::move(absolute));
    return true;
}

}  // namespace VexilCastV4
