// Package records for selection tests, the fuzz targets and the benchmark:
// features, options, in-package and cross-package requirements, and the six
// built-in packages that took over the older settings keys.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "mod_packages.h"

namespace mod_selection_util {

using namespace VexilCastV4;

// Sets just the id and version; features and options are left for the caller to fill in. Two
// packages built from the same id with the default version share one catalog slot, so the later
// `add` wins.
inline ModPackage package_of(const std::string &id, const std::string &version = "1.0.0") {
    ModPackage package;
    package.id = id;
    package.version = version;
    return package;
}

// The id doubles as the name. The feature starts disabled unless asked otherwise, so a test that
// expects it on has to pass true or select it.
inline ModFeature feature_of(const std::string &id, bool default_enabled = false) {
    ModFeature feature;
    feature.id = id;
    feature.name = id;
    feature.default_enabled = default_enabled;
    return feature;
}

// A whole-package package has only the synthetic feature.
inline ModFeature legacy_feature_of() {
    ModFeature feature = feature_of("legacy");
    feature.legacy = true;
    return feature;
}

// Each string goes in twice, as both halves of a choice. The default is not checked against the
// list here, so the caller must pass one of the values.
inline ModOption choice_of(const std::string &feature, const std::string &id, std::vector<std::string> values,
                           const std::string &default_value) {
    ModOption option;
    option.feature = feature;
    option.id = id;
    option.type = ModOptionType::choice;
    option.default_value = default_value;
    for (std::string &value : values) option.choices.emplace_back(value, value);
    return option;
}

// The bounds are numbers but the default is text, as in 0, 9 and "3". Nothing here checks that the
// default parses or lies between them.
inline ModOption integer_of(const std::string &feature, const std::string &id, std::int64_t min, std::int64_t max,
                            const std::string &default_value) {
    ModOption option;
    option.feature = feature;
    option.id = id;
    option.type = ModOptionType::integer;
    option.min = min;
    option.max = max;
    option.default_value = default_value;
    return option;
}

inline ModOption boolean_of(const std::string &feature, const std::string &id, const std::string &default_value) {
    ModOption option;
    option.feature = feature;
    option.id = id;
    option.type = ModOptionType::boolean;
    option.default_value = default_value;
    return option;
}

// `feature` has the need and `needed` is what it depends on. Without `option` and `value` the
// record names just a feature; needs("a", "b", "level", "3") also asks for level to be 3.
inline ModConstraint needs(const std::string &feature, const std::string &needed, const std::string &option = "",
                           const std::string &value = "") {
    ModConstraint constraint;
    constraint.feature = feature;
    constraint.kind = ModConstraintKind::requires_feature;
    constraint.requires_feature = needed;
    constraint.requires_option = option;
    constraint.requires_value = value;
    return constraint;
}

// The first four parameters are all strings, so a swapped order still compiles: the dependent
// feature, the other package, the feature needed there, then the version.
inline ModFeatureRequirement requires_of(const std::string &feature, const std::string &package,
                                         const std::string &needed, const std::string &version = "*",
                                         ModConditions conditions = {}) {
    ModFeatureRequirement requirement;
    requirement.feature = feature;
    requirement.package = package;
    requirement.version = version;
    requirement.requires_feature = needed;
    requirement.conditions = std::move(conditions);
    return requirement;
}

// The keys come from the package itself, so a slot matches the record stored in it. Adding the
// same id and version again overwrites the earlier record.
inline void add(ModCatalog &catalog, ModPackage package) {
    const std::string id = package.id, version = package.version;
    catalog[id][version] = std::move(package);
}

// Features "a" and "b", each with an integer "level" (0 to 9, default 3), a
// choice "tag" whose second value holds a list separator, and a boolean
// "lock": what netplay feature lists are applied to.
inline ModPackage feature_list_package(const std::string &id) {
    ModPackage package = package_of(id);
    // Both features get the same three option ids, six options in total, so an option is
    // identified by its feature and id together, not by its id alone.
    for (const char *feature : {"a", "b"}) {
        package.features.push_back(feature_of(feature));
        package.options.push_back(integer_of(feature, "level", 0, 9, "3"));
        package.options.push_back(choice_of(feature, "tag", {"z", "a=b"}, "z"));
        package.options.push_back(boolean_of(feature, "lock", "false"));
    }
    return package;
}

// `explicit_enabled` is set for both values, so chosen(false) records a deliberate "off", which
// differs from a feature nobody has chosen.
inline ModFeatureSelection chosen(bool enabled) {
    ModFeatureSelection feature;
    feature.enabled = enabled;
    feature.explicit_enabled = true;
    return feature;
}

// The six packages with the options their older keys turn into.
inline void add_legacy_targets(ModCatalog &catalog) {
    // As in the packages below, the single feature is named after the last part of the package id.
    // The defaults are the first choice in each list except for dithering, which starts at
    // "native".
    ModPackage filtering = package_of("psx.enhancement.image-filtering");
    filtering.features = {feature_of("image-filtering")};
    filtering.options = {
        choice_of("image-filtering", "texture_filtering", {"nearest", "bilinear", "xbr"}, "nearest"),
        choice_of("image-filtering", "fmv_filtering", {"off", "bilinear"}, "off"),
        choice_of("image-filtering", "dithering", {"off", "native", "fine"}, "native"),
        choice_of("image-filtering", "smoothing", {"sharp", "smooth"}, "sharp")};
    add(catalog, filtering);

    // Strength starts at 1, so it cannot express "no scanlines"; that state belongs to the
    // separate `scanlines` choice.
    ModPackage crt = package_of("psx.enhancement.crt-filter");
    crt.features = {feature_of("crt-filter")};
    crt.options = {choice_of("crt-filter", "screen_model", {"off", "pvm", "consumer"}, "off"),
                   choice_of("crt-filter", "scanlines", {"off", "on"}, "off"),
                   integer_of("crt-filter", "scanline_strength", 1, 100, "50")};
    add(catalog, crt);

    ModPackage resolution = package_of("psx.enhancement.internal-resolution");
    resolution.features = {feature_of("internal-resolution")};
    resolution.options = {
        choice_of("internal-resolution", "resolution", {"1x", "2x", "4x", "8x"}, "1x"),
        choice_of("internal-resolution", "minimum", {"1x", "2x"}, "1x"),
        choice_of("internal-resolution", "supersample", {"off", "2x", "4x"}, "off"),
        choice_of("internal-resolution", "dynamic_resolution", {"off", "on"}, "off")};
    add(catalog, resolution);

    // Both options default to true while the feature itself is off by default, so enabling the
    // feature is enough to get both.
    ModPackage pgxp = package_of("psx.enhancement.pgxp");
    pgxp.features = {feature_of("pgxp")};
    pgxp.options = {boolean_of("pgxp", "geometry", "true"), boolean_of("pgxp", "perspective", "true")};
    add(catalog, pgxp);

    ModPackage rewind = package_of("psx.feature.rewind");
    rewind.features = {feature_of("rewind")};
    rewind.options = {integer_of("rewind", "buffer", 60, 3600, "300"), integer_of("rewind", "interval", 1, 60, "1")};
    add(catalog, rewind);

    // A feature without options: there is nothing to set beyond its enabled state.
    ModPackage audio = package_of("psx.enhancement.enhanced-audio");
    audio.features = {feature_of("enhanced-audio")};
    add(catalog, audio);
}

}  // namespace mod_selection_util
