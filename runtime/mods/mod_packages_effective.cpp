// The effective selection: what the stored selection means once every
// cross-package requirement of an enabled feature has switched its feature on.
#include <array>

#include "mod_packages.h"

namespace VexilCastV4 {

namespace {

const ModSelection &empty_selection() {
    // One shared empty object that lives until the program ends, so selection_in can return a
    // reference even for a package with no entry.
    static const ModSelection none;
    return none;
}

// For a legacy feature the package-wide enabled flag decides; the others are asked for one by one.
bool enabled_in(const ModPackage &package, const ModSelection &selection, const ModFeature &feature) {
    return feature.legacy ? selection.enabled : is_feature_enabled(package, selection, feature);
}

// An id without an entry reads as a default selection and is not added to the map. For an id that
// has one, the reference points into the map, so a later insert_or_assign on that id changes what
// it shows.
const ModSelection &selection_in(const std::map<std::string, ModSelection> &selections, const std::string &id) {
    const auto found = selections.find(id);
    return found != selections.end() ? found->second : empty_selection();
}

// Creates the entry if the feature had none and leaves its stored option values alone.
void switch_on(ModSelection &selection, const std::string &feature_id) {
    ModFeatureSelection &entry = selection.features[feature_id];
    entry.enabled = true;
    entry.explicit_enabled = true;
}

// One visited requirement: declaring package, its feature, required package
// and feature; views into the catalog, which the call does not change.
using RequirementKey = std::array<std::string_view, 4>;

// Where failed requirements go. Neither list is owned and either may be null, so a caller can ask
// for the plain messages, the structured records, both or none.
struct RequirementReports {
    std::vector<ModResolution::Diagnostic> *diagnostics;
    std::vector<std::string> *errors;

    void report(const std::string &package_id, const ModFeatureRequirement &requirement,
                const std::string &reason) const {
        // Package a, feature x needing feature y of package b gives "a/x requires b/y, but ..."
        // with the reason at the end; the same "b/y" forms the diagnostic's "requirement:" key.
        const std::string required = requirement.package + "/" + requirement.requires_feature;
        const std::string message = package_id + "/" + requirement.feature + " requires " + required + ", but " + reason;
        if (errors != nullptr) errors->push_back(message);
        if (diagnostics != nullptr)
            diagnostics->push_back({message, "requirement:" + required, package_id, requirement.feature,
                                    requirement.package, requirement.requires_feature});
    }
};

}  // namespace

// Walks the requires_feature constraints of one package depth first, switching on what feature_id
// needs and then what those features need. Edits go straight into selection, so a false return
// leaves it partly changed; effective_selections passes a copy for that reason. The visiting set
// holds the current path, and each call takes its own id out again on return, so two features may
// share a requirement.
bool apply_feature_requirements(const ModPackage &package, ModSelection &selection, const std::string &feature_id,
                                std::set<std::string> &visiting, std::string *error) {
    // A feature already on the path ends a cycle of constraints.
    if (!visiting.insert(feature_id).second) return true;
    for (const ModConstraint &constraint : package.constraints) {
        if (constraint.kind != ModConstraintKind::requires_feature || constraint.feature != feature_id) continue;
        const ModFeature *target = find_feature(package, constraint.requires_feature);
        // A legacy feature cannot be a target: like an unknown one it ends the walk with an error.
        if (target == nullptr || target->legacy) {
            if (error != nullptr) *error = feature_id + ": has an invalid feature requirement";
            visiting.erase(feature_id);
            return false;
        }
        switch_on(selection, target->id);
        // The constraint's value replaces whatever the selection held for that option.
        if (!constraint.requires_option.empty())
            selection.features[target->id].values[constraint.requires_option] = constraint.requires_value;
        if (!apply_feature_requirements(package, selection, target->id, visiting, error)) {
            visiting.erase(feature_id);
            return false;
        }
    }
    visiting.erase(feature_id);
    return true;
}

// Works the other way from apply_feature_requirements: an enabled feature whose requirement is not
// met is switched off. Switching one off can break a constraint already checked in this pass, so
// passes repeat until one changes nothing. If A needs B is listed before B needs C and C is off,
// the first pass drops B, the second drops A and the third ends the loop.
void cascade_unsatisfied_feature_requirements(const ModPackage &package, ModSelection &selection) {
    for (bool changed = true; changed;) {
        changed = false;
        for (const ModConstraint &constraint : package.constraints) {
            if (constraint.kind != ModConstraintKind::requires_feature) continue;
            const ModFeature *owner = find_feature(package, constraint.feature);
            // Features that are already off are skipped; otherwise one dropped in an earlier pass
            // would set changed again and the loop would not end.
            if (owner == nullptr || owner->legacy || !is_feature_enabled(package, selection, *owner)) continue;
            if (runtime_constraint_satisfied(package, selection, constraint)) continue;
            ModFeatureSelection &entry = selection.features[owner->id];
            entry.enabled = false;
            entry.explicit_enabled = true;
            changed = true;
        }
    }
}

// Starts from a copy of the stored selections, which stay as they are, and adds enabled features
// until a whole pass adds none. One pass is not enough: a feature switched on late in a pass may
// belong to a package handled earlier, whose own requirements then become active. Requirements
// that cannot be met are reported and skipped, and the others still apply.
std::map<std::string, ModSelection> ModPackageManager::effective_selections(
    std::vector<ModResolution::ImplicitFeature> *implicit_features,
    std::vector<ModResolution::Diagnostic> *diagnostics, std::vector<std::string> *errors) const {
    std::map<std::string, ModSelection> result = selections;
    std::set<RequirementKey> visited;
    const RequirementReports reports{diagnostics, errors};
    for (bool changed = true; changed;) {
        changed = false;
        for (const auto &[package_id, versions] : catalog) {
            (void)versions;
            const ModPackage *package = find_selected(catalog, package_id, selection_in(result, package_id));
            if (package == nullptr || package->requirements.empty()) continue;
            for (const ModFeatureRequirement &requirement : package->requirements) {
                // An earlier requirement of this pass may have replaced it.
                const ModSelection &own = selection_in(result, package_id);
                const ModFeature *owner = find_feature(*package, requirement.feature);
                if (owner == nullptr || !enabled_in(*package, own, *owner)) continue;
                if (!conditions_match(*package, own, requirement.feature, requirement.conditions)) continue;
                // Marked only after the owner and condition checks, so a requirement that is
                // inactive now can still take effect in a later pass. Once marked it is not tried
                // again, which keeps a failure from being reported in each pass and bounds the
                // number of passes.
                if (!visited.insert({package_id, requirement.feature, requirement.package, requirement.requires_feature})
                         .second)
                    continue;
                const auto required_versions = catalog.find(requirement.package);
                // A package listed with no versions counts as missing from the catalog.
                if (required_versions == catalog.end() || required_versions->second.empty()) {
                    reports.report(package_id, requirement,
                                   "package " + requirement.package + " is not in this build's mod catalog");
                    continue;
                }
                const ModSelection &theirs = selection_in(result, requirement.package);
                const ModPackage *required = find_selected(catalog, requirement.package, theirs);
                if (required == nullptr) {
                    reports.report(package_id, requirement,
                                   "the selected version of " + requirement.package + " is not installed");
                    continue;
                }
                const std::string named = requirement.package + " " + required->version;
                if (!version_satisfies(required->version, requirement.version)) {
                    reports.report(package_id, requirement, named + " does not satisfy " + requirement.version);
                    continue;
                }
                const ModFeature *wanted = find_feature(*required, requirement.requires_feature);
                if (wanted == nullptr || wanted->legacy) {
                    reports.report(package_id, requirement, named + " has no feature " + requirement.requires_feature);
                    continue;
                }
                // Already on: nothing is edited, and the feature is not listed as implicit.
                if (is_feature_enabled(*required, theirs, *wanted)) continue;
                // The edits go into a copy that is stored only on success, so a failed chain of
                // requirements leaves the other package's selection untouched.
                ModSelection candidate = theirs;
                switch_on(candidate, wanted->id);
                std::set<std::string> visiting;
                std::string reason;
                if (!apply_feature_requirements(*required, candidate, wanted->id, visiting, &reason)) {
                    reports.report(package_id, requirement, reason);
                    continue;
                }
                result.insert_or_assign(requirement.package, std::move(candidate));
                // Records the directly required feature with the package and feature that asked
                // for it; further features that apply_feature_requirements switched on are not
                // listed.
                if (implicit_features != nullptr)
                    implicit_features->push_back(
                        {requirement.package, wanted->id, package_id, requirement.feature});
                changed = true;
            }
        }
    }
    return result;
}

}  // namespace VexilCastV4
