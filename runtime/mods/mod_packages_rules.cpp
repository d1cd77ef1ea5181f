// The readings of a selection that every caller shares: which version it
// means, when a feature is on, what an option holds, and the package's
// constraints against it.
#include "mod_packages.h"

namespace VexilCastV4 {

namespace {

// Must agree with plan_feature_enabled in the resolver. If the two differed, a constraint could be
// judged against a feature state that the plan doesn't use.
bool feature_on(const ModPackage &package, const ModSelection &selection, const ModFeature &feature) {
    return feature.legacy ? selection.enabled : is_feature_enabled(package, selection, feature);
}

// Always returns false, so a refusal and its message fit in one return statement. Callers that
// don't want the text may pass null.
bool refuse_with(std::string *message, std::string text) {
    if (message != nullptr) *message = std::move(text);
    return false;
}

}  // namespace

// Returns a pointer into the catalog, valid only while that entry stays there. Null means an
// unknown id, an id with no versions, or a pinned version that isn't installed.
const ModPackage *find_selected(const ModCatalog &catalog, const std::string &package_id,
                                const ModSelection &selection) {
    const auto versions = catalog.find(package_id);
    if (versions == catalog.end() || versions->second.empty()) return nullptr;
    // A pinned version is taken exactly or not at all; there is no fall back to another installed
    // version.
    if (!selection.version.empty()) {
        const auto pinned = versions->second.find(selection.version);
        return pinned != versions->second.end() ? &pinned->second : nullptr;
    }
    // Key order is byte order, where 1.10.0 sorts before 1.9.0.
    const ModPackage *best = nullptr;
    // Every version is compared, so with 1.10.0 and 1.9.0 the first stays best although it sorts
    // first. Only a strictly higher version replaces the current best.
    for (const auto &[version, package] : versions->second)
        if (best == nullptr || compare_semver(version, best->version) > 0) best = &package;
    return best;
}

// A stored entry may exist merely to hold values, so its switch counts only when explicit_enabled
// is set; otherwise the declared default applies. The legacy rule isn't applied here, so callers
// test for legacy features first.
bool is_feature_enabled(const ModPackage &, const ModSelection &selection, const ModFeature &feature) {
    const auto stored = selection.features.find(feature.id);
    if (stored != selection.features.end() && stored->second.explicit_enabled) return stored->second.enabled;
    return feature.default_enabled;
}

// Decides whether resolve lets a package take part. One without any features is never enabled,
// whatever its selection says.
bool has_enabled_feature(const ModPackage &package, const ModSelection &selection) {
    for (const ModFeature &feature : package.features)
        if (feature_on(package, selection, feature)) return true;
    return false;
}

// Looks at the stored value first, then the declared default, then gives empty text for an unknown
// option. The stored text is returned unchecked, and whether the feature is on plays no part, so
// callers test that themselves.
std::string effective_option_value(const ModPackage &package, const ModSelection &selection,
                                   std::string_view feature_id, std::string_view option_id) {
    const std::string option_key(option_id);
    if (const ModFeature *feature = find_feature(package, feature_id)) {
        const std::map<std::string, std::string> *values = nullptr;
        if (feature->legacy) {
            values = &selection.values;
        } else if (const auto stored = selection.features.find(feature->id); stored != selection.features.end()) {
            values = &stored->second.values;
        }
        if (values != nullptr)
            if (const auto value = values->find(option_key); value != values->end()) return value->second;
    }
    const ModOption *option = find_option(package, feature_id, option_id);
    return option != nullptr ? option->default_value : std::string();
}

// All conditions must hold, and an empty set does. Values are compared as text, so "01" doesn't
// match "1".
bool conditions_match(const ModPackage &package, const ModSelection &selection, std::string_view feature_id,
                      const ModConditions &conditions) {
    for (const auto &[option_id, value] : conditions)
        if (effective_option_value(package, selection, feature_id, option_id) != value) return false;
    return true;
}

bool runtime_constraint_satisfied(const ModPackage &package, const ModSelection &selection,
                                  const ModConstraint &constraint, std::string *message) {
    const ModFeature *owner = find_feature(package, constraint.feature);
    // A constraint binds only while its own feature is on. With that feature off or undeclared it
    // counts as satisfied.
    if (owner == nullptr || !feature_on(package, selection, *owner)) return true;
    switch (constraint.kind) {
        case ModConstraintKind::ordered_integer:
            // The comparison reads options through this callback, so defaults stand in for values
            // the user never set.
            return constraint_satisfied(
                package, constraint,
                [&](const std::string &option_id) {
                    return effective_option_value(package, selection, constraint.feature, option_id);
                },
                message);
        case ModConstraintKind::requires_feature: {
            const ModFeature *needed = find_feature(package, constraint.requires_feature);
            const std::string name =
                needed != nullptr && !needed->name.empty() ? needed->name : constraint.requires_feature;
            // The feature is tested before its option, because an option still yields its stored
            // or default value while its feature is off.
            if (needed == nullptr || !feature_on(package, selection, *needed))
                return refuse_with(message, "requires " + name + " to be enabled");
            if (constraint.requires_option.empty()) return true;
            // A default is enough: if the option defaults to "high" and "high" is required,
            // nothing has to be stored.
            if (effective_option_value(package, selection, constraint.requires_feature, constraint.requires_option) ==
                constraint.requires_value)
                return true;
            const ModOption *option = find_option(package, constraint.requires_feature, constraint.requires_option);
            const std::string option_text =
                option != nullptr && !option->label.empty() ? option->label : constraint.requires_option;
            return refuse_with(message, "requires " + name + " " + option_text + " = " + constraint.requires_value);
        }
    }
    // A kind that no case handles is refused, so it can't pass unnoticed.
    return refuse_with(message, "unsupported constraint kind");
}

// Stops at the first failing constraint in manifest order and reports only that one. The outputs
// are left untouched when all constraints hold, so callers should read them only after a false
// result.
bool package_constraints_satisfied(const ModPackage &package, const ModSelection &selection, std::string *feature,
                                   std::string *message) {
    for (const ModConstraint &constraint : package.constraints) {
        std::string text;
        if (runtime_constraint_satisfied(package, selection, constraint, &text)) continue;
        if (feature != nullptr) *feature = constraint.feature;
        if (message != nullptr) *message = std::move(text);
        return false;
    }
    return true;
}

}  // namespace VexilCastV4
