// The older settings.toml keys of enhancements that are built-in mods now,
// carried into the selection once per feature. settings.toml is only read.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "config_paths.h"
#include "config_toml.h"
#include "mod_packages.h"

namespace VexilCastV4 {

namespace fs = std::filesystem;

namespace {

// What the settings say about one built-in feature. The two pointers are not copied, so they must
// outlive the object; the string literals passed in do. apply stays false when no usable key was
// found.
struct LegacyFeature {
    LegacyFeature(const char *package_id, const char *feature_id) : package(package_id), feature(feature_id) {}
    const char *package;
    const char *feature;
    bool apply = false;
    bool enabled = true;
    std::map<std::string, std::string> values;  // option id order is the order they are applied in
};

// The result refers into doc, or to a shared empty table when the section is missing or not a
// table, so callers can look up keys without further checks.
const toml::value &legacy_section(const toml::value &doc, const char *name) {
    static const toml::value none = toml::table{};
    if (!doc.is_table() || !doc.contains(name)) return none;
    const toml::value &section = doc.at(name);
    return section.is_table() ? section : none;
}

// Gives strings as they are and numbers as text: 4 becomes "4" and 0.5 becomes "0.5". Booleans and
// other types count as absent.
std::optional<std::string> legacy_text(const toml::value &table, const char *key) {
    if (!table.contains(key)) return std::nullopt;
    const toml::value &value = table.at(key);
    if (value.is_string()) return value.as_string().str;
    if (value.is_integer()) return std::to_string(value.as_integer());
    if (value.is_floating()) {
        char text[40];
        std::snprintf(text, sizeof text, "%.12g", value.as_floating());
        return std::string(text);
    }
    return std::nullopt;
}

// Accepts real booleans only; a string such as "on" counts as absent, which differs from false.
std::optional<bool> legacy_switch(const toml::value &table, const char *key) {
    if (!table.contains(key) || !table.at(key).is_boolean()) return std::nullopt;
    return table.at(key).as_boolean();
}

// A missing key adds no entry, so values holds just what the settings really set.
void copy_text(const toml::value &table, const char *key, LegacyFeature &into, const char *option) {
    if (const auto text = legacy_text(table, key)) into.values[option] = *text;
}

const char *on_off(bool on) { return on ? "on" : "off"; }
const char *true_false(bool on) { return on ? "true" : "false"; }

// A strength without a number is dropped like one outside 0 to 1; ending the
// migration for it would keep every other key from ever migrating.
void scanline_strength(const toml::value &video, LegacyFeature &crt) {
    const auto text = legacy_text(video, "scanline_strength");
    if (!text) return;
    double strength = 0.0;
    try {
        strength = std::stod(*text);
    } catch (const std::logic_error &) {
        // std::stod throws invalid_argument or out_of_range, both of which derive from
        // logic_error.
        return;
    }
    if (!std::isfinite(strength) || strength < 0.0 || strength > 1.0) return;
    // Converts to whole percent with a minimum of 1: 0.35 gives 35, while 0.004 would round to 0
    // and gives 1. A strength of exactly 0 also gives 1, so the switch below is turned off to keep
    // the lines hidden.
    const long long percent = std::max(1LL, std::llround(strength * 100.0));
    crt.values["scanline_strength"] = std::to_string(percent);
    const auto scanlines = crt.values.find("scanlines");
    if (strength == 0.0 && scanlines != crt.values.end() && scanlines->second == "on") scanlines->second = "off";
}

// Translates old keys and values without looking at the manager. Features with no usable key are
// returned too, with apply unset, and apply_legacy_feature skips them.
std::vector<LegacyFeature> collect_legacy_features(const toml::value &video, const toml::value &audio) {
    std::vector<LegacyFeature> features;

    LegacyFeature filtering{"psx.enhancement.image-filtering", "image-filtering"};
    copy_text(video, "texture_filtering", filtering, "texture_filtering");
    copy_text(video, "fmv_filter", filtering, "fmv_filtering");
    if (const auto dithering = legacy_text(video, "dithering")) {
        // "on" and "scaled" have no option value of their own here and become "native"; unlisted
        // words are dropped.
        if (*dithering == "on" || *dithering == "scaled") filtering.values["dithering"] = "native";
        else if (*dithering == "off" || *dithering == "native" || *dithering == "fine")
            filtering.values["dithering"] = *dithering;
    }
    if (const auto smoothing = legacy_switch(video, "antialiasing"))
        filtering.values["smoothing"] = *smoothing ? "smooth" : "sharp";
    filtering.apply = !filtering.values.empty();
    features.push_back(std::move(filtering));

    LegacyFeature crt{"psx.enhancement.crt-filter", "crt-filter"};
    copy_text(video, "crt_filter", crt, "screen_model");
    if (const auto scanlines = legacy_switch(video, "scanlines")) crt.values["scanlines"] = on_off(*scanlines);
    // Must follow the scanlines key, because a strength of 0 changes the entry made from it.
    scanline_strength(video, crt);
    crt.apply = !crt.values.empty();
    features.push_back(std::move(crt));

    LegacyFeature resolution{"psx.enhancement.internal-resolution", "internal-resolution"};
    copy_text(video, "internal_resolution", resolution, "resolution");
    // supersampling counts only when internal_resolution gave no value; a factor of 2 becomes
    // "2x".
    if (resolution.values.find("resolution") == resolution.values.end())
        if (const auto factor = legacy_text(video, "supersampling")) resolution.values["resolution"] = *factor + "x";
    copy_text(video, "dynamic_resolution_min", resolution, "minimum");
    copy_text(video, "supersample", resolution, "supersample");
    if (const auto dynamic = legacy_switch(video, "dynamic_resolution"))
        resolution.values["dynamic_resolution"] = on_off(*dynamic);
    resolution.apply = !resolution.values.empty();
    features.push_back(std::move(resolution));

    LegacyFeature pgxp{"psx.enhancement.pgxp", "pgxp"};
    const auto geometry = legacy_switch(video, "geometry_correction");
    const auto perspective = legacy_switch(video, "perspective_texturing");
    // One key is enough, and the missing one counts as false. With geometry true and perspective
    // absent the feature is on, with values "true" and "false"; with both false it is carried over
    // as switched off.
    if (geometry || perspective) {
        pgxp.apply = true;
        pgxp.enabled = geometry.value_or(false) || perspective.value_or(false);
        pgxp.values["geometry"] = true_false(geometry.value_or(false));
        pgxp.values["perspective"] = true_false(perspective.value_or(false));
    }
    features.push_back(std::move(pgxp));

    LegacyFeature rewind{"psx.feature.rewind", "rewind"};
    copy_text(video, "rewind_depth", rewind, "buffer");
    copy_text(video, "rewind_interval", rewind, "interval");
    const auto rewind_switch = legacy_switch(video, "rewind");
    // A depth or interval without the switch still carries the feature over, as enabled. With the
    // switch set to false the values are kept but the feature is off.
    rewind.apply = rewind_switch.has_value() || !rewind.values.empty();
    rewind.enabled = rewind_switch.value_or(true);
    features.push_back(std::move(rewind));

    LegacyFeature audio_hq{"psx.enhancement.enhanced-audio", "enhanced-audio"};
    // This feature has no options to carry, so the switch alone decides whether it applies.
    if (const auto hq = legacy_switch(audio, "spu_hq")) {
        audio_hq.apply = true;
        audio_hq.enabled = *hq;
    }
    features.push_back(std::move(audio_hq));
    return features;
}

// Any stored entry counts as a choice, even one that is switched off, so an old key does not
// override it. previous is the state before the migration, not the one being edited.
bool chosen_before(const std::map<std::string, ModSelection> &previous, const LegacyFeature &legacy) {
    const auto package = previous.find(legacy.package);
    return package != previous.end() && package->second.features.count(legacy.feature) != 0;
}

// True when it changed the selection; throws with the refused edit's message.
bool apply_legacy_feature(ModPackageManager &manager, const std::map<std::string, ModSelection> &previous,
                          const LegacyFeature &legacy) {
    if (!legacy.apply || chosen_before(previous, legacy)) return false;
    const ModPackage *package = manager.selected_package(legacy.package);
    // A package or feature that is not there is skipped without an error.
    if (package == nullptr || find_feature(*package, legacy.feature) == nullptr) return false;
    std::map<std::string, std::string> kept;
    for (const auto &[option_id, value] : legacy.values) {
        const ModOption *option = find_option(*package, legacy.feature, option_id);
        // Options are checked one by one, so an unknown or invalid value is lost without taking
        // the others with it.
        if (option != nullptr && valid_option_value(*option, value)) kept.emplace(option_id, value);
    }
    // If there were values and none is usable, the feature is left alone rather than switched by
    // them. A feature that had no values to begin with goes on.
    if (!legacy.values.empty() && kept.empty()) return false;
    std::string message;
    // A refused edit throws, and migrate_legacy_video_settings then undoes the features applied
    // before it as well.
    if (!manager.set_feature_enabled(legacy.package, legacy.feature, legacy.enabled, &message))
        throw std::runtime_error(message);
    for (const auto &[option_id, value] : kept)
        if (!manager.set_feature_option(legacy.package, legacy.feature, option_id, value, &message))
            throw std::runtime_error(message);
    return true;
}

}  // namespace

// All or nothing: either the usable old keys are applied and saved, or the selections go back to
// what they were and the result is false.
bool migrate_legacy_video_settings(ModPackageManager &manager, const fs::path &settings_path, std::string *error) {
    std::error_code ec;
    // No settings file means nothing to migrate, which is a success.
    if (!fs::is_regular_file(fs::status(settings_path, ec)) || ec) return true;
    // Serves both as the record of earlier choices for chosen_before and as the state to go back
    // to.
    const std::map<std::string, ModSelection> previous = manager.selections;
    bool changed = false;
    try {
        const toml::value doc = parse_toml_file(settings_path, TOML_SETTINGS_MAX_BYTES);
        // In the loop body the call stands before "|| changed"; the other way round, the first
        // change would stop the remaining features from being applied.
        for (const LegacyFeature &legacy :
             collect_legacy_features(legacy_section(doc, "video"), legacy_section(doc, "audio")))
            changed = apply_legacy_feature(manager, previous, legacy) || changed;
    } catch (const std::bad_alloc &) {
        // bad_alloc also derives from std::exception, so its handler has to come first for its own
        // message to be used.
        manager.selections = previous;
        if (error != nullptr) *error = "legacy video settings: " + path_to_utf8(settings_path) + ": not read: out of memory";
        return false;
    } catch (const std::exception &failure) {
        manager.selections = previous;
        if (error != nullptr) *error = std::string("legacy video settings: ") + failure.what();
        return false;
    }
    // The state is written only if something changed. If saving fails, memory is put back too, so
    // it does not hold edits that were not stored.
    if (changed && !manager.save_state(error)) {
        manager.selections = previous;
        return false;
    }
    return true;
}

}  // namespace VexilCastV4
