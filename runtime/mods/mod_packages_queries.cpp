// The questions the launcher, the edits and the runtime ask about the
// selection; each answer is worked out afresh from catalog and selections.
#include <algorithm>

#include "mod_media.h"
#include "mod_packages.h"

namespace VexilCastV4 {

namespace {

// An id with no stored entry reads as a default selection, so callers need no separate case for a
// package the user never touched. The reference points into the map passed in, so that map must
// outlive it.
const ModSelection &stored_selection(const std::map<std::string, ModSelection> &selections, const std::string &id) {
    static const ModSelection none;
    const auto found = selections.find(id);
    return found != selections.end() ? found->second : none;
}

}  // namespace

// The stored selection decides which of the package's catalog entries is used. The result can be
// null, and the queries below check for that before reading features or resources.
const ModPackage *ModPackageManager::selected_package(const std::string &package_id) const {
    return find_selected(catalog, package_id, stored_selection(selections, package_id));
}

// Null means either that no package is selected or that the selected one lacks this feature;
// callers can't tell the two apart.
const ModFeature *ModPackageManager::selected_feature(const std::string &package_id,
                                                      const std::string &feature_id) const {
    const ModPackage *package = selected_package(package_id);
    return package != nullptr ? find_feature(*package, feature_id) : nullptr;
}

// Answers from the stored selections alone. A feature switched on only by resolution gives false
// here and is reported by feature_implicitly_enabled instead.
bool ModPackageManager::feature_enabled(const std::string &package_id, const std::string &feature_id) const {
    const ModPackage *package = selected_package(package_id);
    if (package == nullptr) return false;
    const ModFeature *feature = find_feature(*package, feature_id);
    if (feature == nullptr) return false;
    const ModSelection &selection = stored_selection(selections, package_id);
    return feature->legacy ? selection.enabled : is_feature_enabled(*package, selection, *feature);
}

bool ModPackageManager::feature_implicitly_enabled(const std::string &package_id,
                                                   const std::string &feature_id) const {
    // A feature the user turned on is never implicit, so the two queries can't both be true.
    // Leaving early also skips the full resolution below, which otherwise runs on each call.
    if (feature_enabled(package_id, feature_id)) return false;
    std::vector<ModResolution::ImplicitFeature> implicit;
    effective_selections(&implicit);
    return std::any_of(implicit.begin(), implicit.end(), [&](const ModResolution::ImplicitFeature &record) {
        return record.package == package_id && record.feature == feature_id;
    });
}

// A stored choice wins in both directions: with "pack/hud" stored as false, the feature stays
// hidden even if its own quick flag is true. The flag counts only when nothing is stored, and an
// unknown feature is then not visible.
bool ModPackageManager::quick_visible(const std::string &package_id, const std::string &feature_id) const {
    const auto stored = quick_mods.find(package_id + "/" + feature_id);
    if (stored != quick_mods.end()) return stored->second;
    const ModFeature *feature = selected_feature(package_id, feature_id);
    return feature != nullptr && feature->quick;
}

// Reads the stored selections; an unselected package gives an empty string.
std::string ModPackageManager::feature_option_value(const std::string &package_id, const std::string &feature_id,
                                                    const std::string &option_id) const {
    const ModPackage *package = selected_package(package_id);
    if (package == nullptr) return {};
    return effective_option_value(*package, stored_selection(selections, package_id), feature_id, option_id);
}

// Takes option values from the given resolution, but the package itself is still picked by the
// stored selections, so pass a resolution made from the current state.
std::string ModPackageManager::feature_option_value(const ModResolution &resolution, const std::string &package_id,
                                                    const std::string &feature_id,
                                                    const std::string &option_id) const {
    const ModPackage *package = selected_package(package_id);
    if (package == nullptr) return {};
    return effective_option_value(*package, stored_selection(resolution.selections, package_id), feature_id,
                                  option_id);
}

// Tests only that the resource is declared and its conditions hold under the stored options; it
// says nothing about whether the feature is on or a file has been chosen.
bool ModPackageManager::feature_resource_active(const std::string &package_id, const std::string &feature_id,
                                                const std::string &resource_id) const {
    const ModPackage *package = selected_package(package_id);
    if (package == nullptr) return false;
    const ModResource *resource = find_resource(*package, feature_id, resource_id);
    return resource != nullptr &&
           conditions_match(*package, stored_selection(selections, package_id), feature_id, resource->conditions);
}

// An empty path means no default is recorded. chosen_resource_path hands the result on as the
// fallback for a resource.
std::filesystem::path ModPackageManager::generated_resource_default(const std::string &package_id,
                                                                    const std::string &feature_id,
                                                                    const std::string &resource_id) const {
    const auto found = generated_resource_defaults.find({package_id, feature_id, resource_id});
    return found != generated_resource_defaults.end() ? found->second : std::filesystem::path();
}

namespace {

// The shared source's path, the choice or the default, as stored.
std::filesystem::path chosen_resource_path(const ModPackageManager &m, const std::string &package_id,
                                           const std::string &feature_id, const std::string &resource_id) {
    const ModPackage *package = m.selected_package(package_id);
    if (package == nullptr) return {};
    const ModResource *resource = find_resource(*package, feature_id, resource_id);
    if (resource != nullptr && !resource->shared_source.empty()) {
        // A path bound to the source itself outranks whatever the sharing packages chose.
        const auto bound = m.sources.find(resource->shared_source);
        if (bound != m.sources.end()) return bound->second;
        // Every package that shares the source may supply it, in id order.
        for (const auto &[id, versions] : m.catalog) {
            (void)versions;
            // Packages without a stored selection are skipped, but the enabled state is not
            // consulted, so a package that is switched off can still supply the path.
            const auto stored = m.selections.find(id);
            if (stored == m.selections.end()) continue;
            const ModPackage *sharer = find_selected(m.catalog, id, stored->second);
            if (sharer == nullptr) continue;
            for (const ModResource &shared : sharer->resources) {
                if (shared.shared_source != resource->shared_source) continue;
                std::filesystem::path path =
                    effective_resource_path(*sharer, stored->second, shared.feature, shared.id,
                                            m.generated_resource_default(id, shared.feature, shared.id));
                // The first path found wins, even over the asking package's own. If "alpha" and
                // "beta" share a source and both have a path, a query for "beta" gets alpha's.
                if (!path.empty()) return path;
            }
        }
        return {};
    }
    // Reached by resources without a shared source, and also by ids the package doesn't declare;
    // the lookup then stays within this one feature.
    return effective_resource_path(*package, stored_selection(m.selections, package_id), feature_id, resource_id,
                                   m.generated_resource_default(package_id, feature_id, resource_id));
}

}  // namespace

// Turns the stored path into one resolved against resource_base(). prepare_resources reads an
// empty result as "nothing selected", so keep that meaning.
std::filesystem::path ModPackageManager::feature_resource_path(const std::string &package_id,
                                                               const std::string &feature_id,
                                                               const std::string &resource_id) const {
    return resource_path_in(resource_base(), chosen_resource_path(*this, package_id, feature_id, resource_id));
}

// Lists, in id order, packages that have a stored selection but no version in the catalog. They
// are only reported, so the user's choices survive while a package is absent: with "a" and "b"
// stored and only "a" in the catalog, the result is "b".
std::vector<std::string> ModPackageManager::dormant_selections() const {
    std::vector<std::string> dormant;
    for (const auto &[id, selection] : selections) {
        (void)selection;
        const auto versions = catalog.find(id);
        if (versions == catalog.end() || versions->second.empty()) dormant.push_back(id);
    }
    return dormant;
}

}  // namespace VexilCastV4
