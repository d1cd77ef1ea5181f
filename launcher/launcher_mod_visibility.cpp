/*
 * Decides which mod features and packages get a place in the launcher, from each feature's hidden
 * and enabled fields and the provider's hide_hidden_features switch. The single-feature tests
 * judge a record the caller has fetched, while the package test and the count walk the provider's
 * feature table on each call. Nothing is cached, so the answers follow the provider's current
 * state.
 */
#include "launcher_mod_visibility.h"

#include <cstring>

namespace {

bool hiding(const LodrenLauncherCModProvider *mods) { return mods && mods->hide_hidden_features; }

bool can_walk(const LodrenLauncherCModProvider *mods) { return mods && mods->feature_count && mods->feature_get; }

}  // namespace

int launcher_mod_feature_concealed(const LodrenLauncherCModProvider *mods, const LodrenLauncherCModFeature *feature) {
    return feature && feature->hidden && hiding(mods) ? 1 : 0;
}

int launcher_mod_feature_listed(const LodrenLauncherCModProvider *mods, const LodrenLauncherCModFeature *feature) {
    if (!feature) return 0;
    if (!feature->hidden) return 1;
    if (hiding(mods)) return 0;
    return feature->enabled ? 1 : 0;
}

int launcher_mod_package_listed(const LodrenLauncherCModProvider *mods, const char *package_id) {
    if (!can_walk(mods) || !package_id || !hiding(mods)) return 1;
    const int count = mods->feature_count(mods->user_data);
    if (count <= 0) return 1;
    bool seen_hidden = false;
    LodrenLauncherCModFeature feature;
    for (int i = 0; i < count; ++i) {
        std::memset(&feature, 0, sizeof feature);
        if (!mods->feature_get(mods->user_data, i, &feature)) continue;
        if (std::strcmp(feature.package_id, package_id) != 0) continue;
        // One feature that is not hidden is enough to list the package.
        if (!feature.hidden) return 1;
        seen_hidden = true;
    }
    // Zero needs at least one matching feature and all of them hidden; a package without features
    // stays listed.
    return seen_hidden ? 0 : 1;
}

int launcher_mod_listed_feature_count(const LodrenLauncherCModProvider *mods) {
    if (!can_walk(mods)) return 0;
    const int count = mods->feature_count(mods->user_data);
    int listed = 0;
    LodrenLauncherCModFeature feature;
    for (int i = 0; i < count; ++i) {
        std::memset(&feature, 0, sizeof feature);
        if (mods->feature_get(mods->user_data, i, &feature) && launcher_mod_feature_listed(mods, &feature)) ++listed;
    }
    return listed;
}
