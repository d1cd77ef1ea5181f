/*
 * Fills the launcher's C callback table, which lists mod packages, features, options, resources
 * and diagnostics and carries out edits and launch commits. Queries read the shared manager and
 * preview in state() and copy texts into fixed-size records, returning 0 when an id or index finds
 * nothing. Edits other than the quick-visibility switch run through edit(), which applies the
 * change, saves it, records the digest of state.toml and refreshes the preview. Commits hand the
 * chosen disc to the mod runtime. When the manager or runtime refuses, the reason lands in
 * last_error, which the launcher reads through the same table. Filtered lists are rebuilt on each
 * call, so an index holds only until the next edit.
 */
#include "mod_launcher_provider.h"

#include <fmt/core.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "config_paths.h"
#include "config_toml.h"
#include "disc_digest.h"
#include "host_launch_timing.h"
#include "lodren_launcher.h"
#include "mod_content.h"
#include "mod_host_services.h"
#include "mod_live_options.h"
#include "mod_netplay.h"
#include "mod_runtime.h"
#include "mod_texture_install.h"

namespace fs = std::filesystem;

namespace VexilCastV4 {

namespace {

// The links arrays of both the package and the feature record must have at least this many
// entries, since put_links writes up to index 7.
constexpr int kMaxLinks = 8;

// Truncates to the field and always terminates it: an 8-byte field takes at most 7 bytes of text.
// The limit counts bytes, not characters. Bytes after the terminator keep their old content, which
// is why the callers clear a record before filling it.
template <std::size_t N>
void put(char (&field)[N], const std::string &text) {
    const std::size_t length = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

// Looked up through state() on each use, so every query sees the selection as the last edit left
// it.
ModPackageManager &manager() { return state().manager; }

// Folds a null id and an unknown package into one null result, so callers test a single pointer.
const ModPackage *package_of(const char *package_id) {
    return package_id ? manager().selected_package(package_id) : nullptr;
}

// With count_implicit the answer also covers features that are on without having been switched on
// themselves. The enabled flag leaves those out, while the removable flags count them.
bool any_feature_on(const ModPackage &package, bool count_implicit) {
    for (const ModFeature &feature : package.features) {
        if (manager().feature_enabled(package.id, feature.id)) return true;
        if (count_implicit && manager().feature_implicitly_enabled(package.id, feature.id)) return true;
    }
    return false;
}

// A template because the package and the feature record are separate C types with the same link
// fields. Links past the eighth are dropped, and link_count gives the number written, not the
// number the package has.
template <typename Record>
void put_links(Record &out, const ModPackage &package) {
    int count = 0;
    for (const ModAuthorLink &link : package.author_links) {
        if (count == kMaxLinks) break;
        put(out.links[count].label, link.name);
        put(out.links[count].url, link.url);
        ++count;
    }
    out.link_count = count;
}

// In the netplay lobby, when the title profile names a loading feature,
// that one alone is listed.
bool only_loading_feature_listed() {
    if (!mod_runtime_netplay_lobby_view()) return false;
    const VAVEreNetplayProfile *profile = psx_mod_netplay_profile();
    return profile != nullptr && profile->loading_feature != nullptr && *profile->loading_feature != '\0';
}

// Result of feature_at. Both pointers are borrowed from the manager and are null together when the
// index lies past the end.
struct FeatureAt {
    const ModPackage *package = nullptr;
    const ModFeature *feature = nullptr;
};

// Walks the sequence from its start on every call: index -1 counts it.
FeatureAt feature_at(int index, int *count = nullptr) {
    const bool loading_only = only_loading_feature_listed();
    int seen = 0;
    for (const auto &[package_id, versions] : manager().catalog) {
        (void)versions;
        const ModPackage *package = manager().selected_package(package_id);
        // A package without a selected version contributes no features and takes up no index.
        if (package == nullptr) continue;
        for (const ModFeature &feature : package->features) {
            // Filtering comes before counting, so the visible features stay numbered without gaps
            // and the count agrees with the indexes.
            if (loading_only && !psx_mod_netplay_loading_feature(package_id.c_str(), feature.id.c_str())) continue;
            // With two packages of 2 and 3 features, index 3 skips three entries and returns the
            // second feature of the second package. An index of -1 never matches, so the walk
            // reaches the end.
            if (seen == index) return {package, &feature};
            ++seen;
        }
    }
    // Written only when the walk runs to the end; a call that finds its feature leaves the count
    // untouched.
    if (count) *count = seen;
    return {};
}

// A finding has two parties and belongs to both, so either side may match. Package and feature
// must match on the same side. The ids must not be null, as they are compared with std::string;
// diagnostics_of checks that.
bool concerns(const ModResolution::Diagnostic &d, const char *package_id, const char *feature_id) {
    return (d.package == package_id && d.feature == feature_id) ||
           (d.related_package == package_id && d.related_feature == feature_id);
}

// Returns pointers into the preview's own list, so they must not be kept across an edit, which
// refreshes the preview.
std::vector<const ModResolution::Diagnostic *> diagnostics_of(const char *package_id, const char *feature_id) {
    std::vector<const ModResolution::Diagnostic *> found;
    if (!package_id || !feature_id) return found;
    for (const ModResolution::Diagnostic &d : state().preview.diagnostics)
        if (concerns(d, package_id, feature_id)) found.push_back(&d);
    return found;
}

using OptionValue = std::string (*)(const ModPackage &, const ModOption &);

// The stored value wins over the option's default. A package with no selection entry, or an entry
// without this option, yields the default, so the launcher always gets something to show.
std::string package_value(const ModPackage &package, const ModOption &option) {
    const auto selection = manager().selections.find(package.id);
    if (selection != manager().selections.end()) {
        const auto value = selection->second.values.find(option.id);
        if (value != selection->second.values.end()) return value->second;
    }
    return option.default_value;
}

// Feature-level counterpart of package_value with the same signature, so fill_option can take
// either; here the manager does the lookup.
std::string feature_value(const ModPackage &package, const ModOption &option) {
    return manager().feature_option_value(package.id, option.feature, option.id);
}

// Shared by the package and the feature query; value_of decides which of the two stores the values
// are read from.
void fill_option(LodrenLauncherCModOption &out, const ModPackage &package, const ModOption &option,
                 OptionValue value_of) {
    out = LodrenLauncherCModOption{};
    put(out.id, option.id);
    put(out.label, option.label);
    put(out.description, option.description);
    put(out.group, option.group);
    put(out.value, value_of(package, option));
    put(out.default_value, option.default_value);
    // The enum goes out as a plain number, so reordering its members would change what the
    // launcher receives.
    out.kind = int32_t(option.type);
    out.min = option.min;
    out.max = option.max;
    out.step = option.step;
    // Only the number of choices travels with the option; the launcher fetches each one by index
    // through the choice queries.
    out.choice_count = int32_t(option.choices.size());
    // disabled_by names another option of the same feature. An option with that id in a different
    // feature is passed over, so equal ids across features do not interfere.
    if (!option.disabled_by.empty())
        for (const ModOption &control : package.options)
            if (control.feature == option.feature && control.id == option.disabled_by) {
                // The control is read through the same value_of as the option itself, so both
                // reflect the same store. Values are text, and only the exact word "true" disables
                // the option.
                out.disabled = value_of(package, control) == "true" ? 1 : 0;
                break;
            }
    out.slider = option.slider ? 1 : 0;
    out.allow_wheel = option.allow_wheel ? 1 : 0;
    out.display_divisor = option.display_divisor;
}

// Does not check the index; callers must compare it with choices.size() first.
void fill_choice(LodrenLauncherCModChoice &out, const ModOption &option, int index) {
    out = LodrenLauncherCModChoice{};
    put(out.value, option.choices[std::size_t(index)].first);
    put(out.label, option.choices[std::size_t(index)].second);
}

// Keeps the package's order. The option count of a feature and the index passed to
// provider_feature_option_get both refer to this filtered list, not to package.options.
std::vector<const ModOption *> options_of(const ModPackage &package, const char *feature_id) {
    std::vector<const ModOption *> found;
    for (const ModOption &option : package.options)
        if (option.feature == feature_id) found.push_back(&option);
    return found;
}

// Empty while the feature is neither enabled nor implicitly enabled, so switching a feature
// changes the resource count the launcher sees. Hidden and inactive resources are left out as
// well, and indexes refer to what remains.
std::vector<const ModResource *> resources_of(const ModPackage &package, const char *feature_id) {
    std::vector<const ModResource *> found;
    if (!manager().feature_enabled(package.id, feature_id) &&
        !manager().feature_implicitly_enabled(package.id, feature_id))
        return found;
    for (const ModResource &resource : package.resources)
        if (resource.feature == feature_id && !resource.hidden &&
            manager().feature_resource_active(package.id, feature_id, resource.id))
            found.push_back(&resource);
    return found;
}

// Sets only status and ready and relies on the caller having cleared the record, since the "Not
// selected" branch leaves ready at 0.
void resource_status(LodrenLauncherCModResource &out, const ModResource &resource, const fs::path &path,
                     const std::string &text) {
    // A resource with a game id is a texture pack, and its readiness comes from the install
    // verdict instead of the mere presence of a path.
    if (const std::string game_id = texture_pack_game_id(resource); !game_id.empty()) {
        const TextureInstallVerdict verdict = texture_install_verdict(game_id, text, false);
        put(out.status, verdict.status);
        out.ready = verdict.ok ? 1 : 0;
        return;
    }
    if (path.empty()) {
        put(out.status, "Not selected");
        return;
    }
    // The error_code overload keeps an unreadable path from throwing; such an error counts as
    // missing.
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    // The kind of entry must match too: a regular file chosen for a "directory" resource is
    // reported as missing, and so is a folder chosen for a file resource.
    const bool folder = resource.format == "directory" || resource.format == "folder";
    const bool present = !ec && (folder ? fs::is_directory(status) : fs::is_regular_file(status));
    put(out.status, present ? "Selected" : "Selected path is missing");
    out.ready = present ? 1 : 0;
}

// ---- queries ----

int32_t provider_package_count(void *) { return int32_t(manager().catalog.size()); }

// Returns 1 with the record filled, or 0 with it untouched.
int32_t provider_package_get(void *, int32_t index, LodrenLauncherCModPackage *out) {
    // The bound has to be checked before std::advance, because moving an iterator past the end is
    // undefined.
    if (!out || index < 0 || std::size_t(index) >= manager().catalog.size()) return 0;
    auto entry = manager().catalog.begin();
    std::advance(entry, index);
    const ModPackage *package = manager().selected_package(entry->first);
    // A 0 can therefore also come back for an index below the package count, when that package has
    // no selected version.
    if (package == nullptr) return 0;
    *out = LodrenLauncherCModPackage{};
    put(out->id, package->id);
    put(out->version, package->version);
    put(out->name, package->name);
    put(out->author, package->author);
    put_links(*out, *package);
    put(out->description, package->description);
    put(out->license, package->license);
    put(out->source_name, package->source_name);
    put(out->source_url, package->source_url);
    // Explicitly enabled features alone count here, so a package that is on only implicitly shows
    // as off and yet cannot be removed.
    out->enabled = any_feature_on(*package, false) ? 1 : 0;
    out->option_count = int32_t(package->options.size());
    out->removable = !any_feature_on(*package, true) && package->origin == ModPackageOrigin::installed ? 1 : 0;
    return 1;
}

// The index runs over all options of the package, whichever feature they belong to, matching
// option_count in the package record.
int32_t provider_option_get(void *, const char *package_id, int32_t index, LodrenLauncherCModOption *out) {
    const ModPackage *package = package_of(package_id);
    if (!out || !package || index < 0 || std::size_t(index) >= package->options.size()) return 0;
    fill_option(*out, *package, package->options[std::size_t(index)], package_value);
    return 1;
}

int32_t provider_choice_get(void *, const char *package_id, const char *option_id, int32_t index,
                            LodrenLauncherCModChoice *out) {
    const ModPackage *package = package_of(package_id);
    if (!out || !package || !option_id || index < 0) return 0;
    // The first option with this id decides, without regard to its feature;
    // provider_feature_choice_get is the lookup that tells features apart.
    for (const ModOption &option : package->options) {
        if (option.id != option_id) continue;
        if (std::size_t(index) >= option.choices.size()) return 0;
        fill_choice(*out, option, index);
        return 1;
    }
    return 0;
}

// Counts every version in the catalog, selected or not. An unknown package has 0.
int32_t provider_version_count(void *, const char *package_id) {
    if (!package_id) return 0;
    const auto found = manager().catalog.find(package_id);
    return found == manager().catalog.end() ? 0 : int32_t(found->second.size());
}

int32_t provider_version_get(void *, const char *package_id, int32_t index, LodrenLauncherCModVersion *out) {
    if (!out || !package_id || index < 0) return 0;
    const auto found = manager().catalog.find(package_id);
    if (found == manager().catalog.end() || std::size_t(index) >= found->second.size()) return 0;
    auto entry = found->second.begin();
    std::advance(entry, index);
    const ModPackage &version = entry->second;
    const ModPackage *selected = manager().selected_package(package_id);
    *out = LodrenLauncherCModVersion{};
    put(out->version, version.version);
    // When nothing is selected, no version is marked, and the dereference of selected below is
    // never reached.
    out->selected = selected && selected->version == version.version ? 1 : 0;
    // Only the selected version can be in use, so an installed older version stays removable while
    // a newer one is running.
    const bool in_use = out->selected && any_feature_on(*selected, true);
    out->removable = !in_use && version.origin == ModPackageOrigin::installed ? 1 : 0;
    return 1;
}

// The pointer refers to the text inside last_error, so it is good only until that string is next
// assigned; a caller that needs it longer must copy it.
const char *provider_error(void *) { return state().last_error.c_str(); }

int32_t provider_feature_count(void *) {
    int count = 0;
    feature_at(-1, &count);
    return count;
}

// Each call walks the list from the start, so reading all features one by one costs time quadratic
// in their number.
int32_t provider_feature_get(void *, int32_t index, LodrenLauncherCModFeature *out) {
    if (!out || index < 0) return 0;
    const FeatureAt at = feature_at(index);
    if (at.feature == nullptr) return 0;
    const ModPackage &package = *at.package;
    const ModFeature &feature = *at.feature;
    *out = LodrenLauncherCModFeature{};
    put(out->id, feature.id);
    put(out->package_id, package.id);
    put(out->package_version, package.version);
    put(out->package_name, package.name);
    put(out->title, feature.name);
    // A feature without an author of its own is credited to the package's author.
    put(out->author, feature.author.empty() ? package.author : feature.author);
    put_links(*out, package);
    put(out->description, feature.description);
    put(out->source_name, package.source_name);
    put(out->source_url, package.source_url);
    put(out->group, feature.group);
    // The record has room for one message, so the first finding stands for all; the launcher gets
    // the rest through the diagnostic queries.
    const auto findings = diagnostics_of(package.id.c_str(), feature.id.c_str());
    if (!findings.empty()) {
        put(out->diagnostic, findings.front()->message);
        out->has_diagnostic = 1;
    }
    out->enabled = manager().feature_enabled(package.id, feature.id) ? 1 : 0;
    out->option_count = int32_t(options_of(package, feature.id.c_str()).size());
    out->hidden = feature.hidden ? 1 : 0;
    out->stability = int32_t(feature.channel);
    out->quick_visible = manager().quick_visible(package.id, feature.id) ? 1 : 0;
    // Either the feature's own declaration or the runtime can turn vsync off. The runtime is asked
    // with a joined key: package "pack" and feature "hud" give "pack/hud".
    out->vsync_off = feature.vsync_off || mod_runtime_vsync_forced_off(package.id + "/" + feature.id) ? 1 : 0;
    return 1;
}

int32_t provider_feature_option_get(void *, const char *package_id, const char *feature_id, int32_t index,
                                    LodrenLauncherCModOption *out) {
    const ModPackage *package = package_of(package_id);
    if (!out || !package || !feature_id || index < 0) return 0;
    // The same filter that produced option_count, so each index from 0 to option_count - 1 finds
    // an option.
    const auto options = options_of(*package, feature_id);
    if (std::size_t(index) >= options.size()) return 0;
    fill_option(*out, *package, *options[std::size_t(index)], feature_value);
    return 1;
}

int32_t provider_feature_choice_get(void *, const char *package_id, const char *feature_id, const char *option_id,
                                    int32_t index, LodrenLauncherCModChoice *out) {
    const ModPackage *package = package_of(package_id);
    if (!out || !package || !feature_id || !option_id || index < 0) return 0;
    // Looks the option up by package, feature and id together, so two features may use the same
    // option id with different choices.
    const ModOption *option = find_option(*package, feature_id, option_id);
    if (option == nullptr || std::size_t(index) >= option->choices.size()) return 0;
    fill_choice(*out, *option, index);
    return 1;
}

// Uses the same list as provider_diagnostic_get, so count and indexes agree. Null ids give 0.
int32_t provider_diagnostic_count(void *, const char *package_id, const char *feature_id) {
    return int32_t(diagnostics_of(package_id, feature_id).size());
}

int32_t provider_diagnostic_get(void *, const char *package_id, const char *feature_id, int32_t index,
                                LodrenLauncherCModDiagnostic *out) {
    const auto findings = diagnostics_of(package_id, feature_id);
    // Null ids produce an empty list and stop here, before the comparisons below would read them.
    if (!out || index < 0 || std::size_t(index) >= findings.size()) return 0;
    const ModResolution::Diagnostic &d = *findings[std::size_t(index)];
    *out = LodrenLauncherCModDiagnostic{};
    out->severity = 2;
    put(out->resource, d.source);
    put(out->message, d.message);
    // The record names the other party of the finding.
    const bool own = d.package == package_id && d.feature == feature_id;
    // A finding recorded on A with B as the related party names B when asked from A, and A when
    // asked from B.
    put(out->other_package, own ? d.related_package : d.package);
    put(out->other_feature, own ? d.related_feature : d.feature);
    return 1;
}

// Counts only what resources_of would list, so a feature that is off reports 0 even when its
// package declares resources for it.
int32_t provider_feature_resource_count(void *, const char *package_id, const char *feature_id) {
    const ModPackage *package = package_of(package_id);
    return package && feature_id ? int32_t(resources_of(*package, feature_id).size()) : 0;
}

int32_t provider_feature_resource_get(void *, const char *package_id, const char *feature_id, int32_t index,
                                      LodrenLauncherCModResource *out) {
    const ModPackage *package = package_of(package_id);
    if (!out || !package || !feature_id || index < 0) return 0;
    const auto resources = resources_of(*package, feature_id);
    if (std::size_t(index) >= resources.size()) return 0;
    const ModResource &resource = *resources[std::size_t(index)];
    *out = LodrenLauncherCModResource{};
    put(out->id, resource.id);
    put(out->label, resource.label);
    put(out->description, resource.description);
    put(out->file_patterns, resource.file_patterns);
    put(out->file_description, resource.file_description);
    put(out->kind, resource.format);
    out->required = resource.required ? 1 : 0;
    const fs::path path = manager().feature_resource_path(package->id, feature_id, resource.id);
    std::string text;
    // A path that cannot be written as UTF-8 does not fail the query: the entry is still returned,
    // with an empty path, ready at 0 and the reason as its status.
    try {
        text = psx_path::utf8(path);
    } catch (const psx_path::Utf8Error &failure) {
        put(out->status, failure.what());
        return 1;
    }
    put(out->path, text);
    resource_status(*out, resource, path, text);
    return 1;
}

// ---- edits ----

// What an edit may change in memory, put back when its save fails, so that
// a later save cannot write an edit that was reported as refused.
struct SelectionSnapshot {
    // Copies of the manager's maps as they stood before the edit. Any further selection state that
    // edits may change has to be copied and restored here as well.
    std::map<std::string, ModSelection> selections;
    std::map<std::string, bool> quick_mods;
    std::map<std::string, fs::path> sources;

    explicit SelectionSnapshot(const ModPackageManager &m)
        : selections(m.selections), quick_mods(m.quick_mods), sources(m.sources) {}
    // Moves the copies out, so a snapshot can be restored only once.
    void restore(ModPackageManager &m) {
        m.selections = std::move(selections);
        m.quick_mods = std::move(quick_mods);
        m.sources = std::move(sources);
    }
};

// Common path of the edits. apply changes the manager and returns false with a reason in error to
// refuse; nothing is saved then. The result is 1 only once the change is also on disk.
template <typename Apply>
int32_t edit(Apply &&apply) {
    RuntimeMods &runtime = state();
    // Must be taken before apply runs, or it would hold the changed selection.
    SelectionSnapshot before(runtime.manager);
    std::string error;
    if (!apply(runtime.manager, error)) {
        runtime.last_error = error;
        return 0;
    }
    if (!runtime.manager.save_state(&error)) {
        before.restore(runtime.manager);
        runtime.last_error = error;
        return 0;
    }
    // The save has just rewritten state.toml, so its digest is recorded again; otherwise the map
    // would still describe the previous content.
    record_selection_file(runtime, runtime.selection_files);
    // Diagnostics are read from the preview and would describe the old selection without this.
    refresh_preview(runtime);
    // Cleared last, so after a successful edit provider_error returns an empty text and no reason
    // from an earlier refusal.
    runtime.last_error.clear();
    return 1;
}

// Every texture-pack folder of the feature, checked as it stands on disk.
bool texture_folders_pass(const ModPackage &package, const std::string &feature_id, std::string &error) {
    for (const ModResource &resource : package.resources) {
        const std::string game_id = texture_pack_game_id(resource);
        // Resources of other features, and those that are not texture packs, have no say in the
        // result.
        if (resource.feature != feature_id || game_id.empty()) continue;
        std::string folder;
        try {
            folder = psx_path::utf8(manager().feature_resource_path(package.id, feature_id, resource.id));
        } catch (const psx_path::Utf8Error &failure) {
            error = failure.what();
            return false;
        }
        const TextureInstallVerdict verdict = texture_install_check_folder(game_id, folder);
        // The first folder that fails ends the check, and its status becomes the reason the edit
        // is refused.
        if (!verdict.ok) {
            error = verdict.status;
            return false;
        }
    }
    return true;
}

// Shared by the launcher table and the exported C function. A null id returns 0 without touching
// last_error.
int32_t feature_enable(const char *package_id, const char *feature_id, int32_t on) {
    if (!package_id || !feature_id) return 0;
    return edit([&](ModPackageManager &m, std::string &error) {
        const ModFeature *feature = m.selected_feature(package_id, feature_id);
        const ModPackage *package = m.selected_package(package_id);
        // Checked only when switching on, so a feature whose textures are missing can still be
        // switched off.
        if (on && package && !texture_install_check(*package, feature_id, error, false)) return false;
        // A legacy feature has no switch of its own; the state of its whole package stands for it.
        if (feature && feature->legacy) return m.set_enabled(package_id, on != 0, &error);
        return m.set_feature_enabled(package_id, feature_id, on != 0, &error);
    });
}

int32_t feature_set_option(const char *package_id, const char *feature_id, const char *option_id,
                           const char *value) {
    if (!package_id || !feature_id || !option_id || !value) return 0;
    return edit([&](ModPackageManager &m, std::string &error) {
        const ModFeature *feature = m.selected_feature(package_id, feature_id);
        // Options of a legacy feature are stored at package level, so this branch must come before
        // the feature-level steps below.
        if (feature && feature->legacy) return m.set_option(package_id, option_id, value, &error);
        const ModPackage *package = m.selected_package(package_id);
        // Only turning "replacements" to "true" needs usable folders. Turning it off, or changing
        // another option, goes through without looking at the disk.
        if (package && std::strcmp(option_id, "replacements") == 0 && std::strcmp(value, "true") == 0 &&
            !texture_folders_pass(*package, feature_id, error))
            return false;
        return m.set_feature_option(package_id, feature_id, option_id, value, &error);
    });
}

int32_t provider_install(void *, const char *archive) {
    if (!archive) return 0;
    // Checked ahead of edit(), which would otherwise save the state of a runtime that has not been
    // set up.
    if (!state().initialized) {
        state().last_error = "mods are not available: the mod runtime is not initialised";
        return 0;
    }
    return edit([&](ModPackageManager &m, std::string &error) {
        std::string id, version;
        // The order matters: install_archive reports the id and version that select_version needs,
        // and the scan runs between them. The chain stops at the first failure, whose reason is
        // the one shown.
        return m.install_archive(path_from_utf8(archive), &id, &version, &error) && m.scan(&error) &&
               m.select_version(id, version, &error);
    });
}

int32_t provider_remove(void *, const char *package_id, const char *version) {
    if (!package_id || !version) return 0;
    return edit([&](ModPackageManager &m, std::string &error) { return m.remove_version(package_id, version, &error); });
}

int32_t provider_enable(void *, const char *package_id, int32_t on) {
    if (!package_id) return 0;
    return edit([&](ModPackageManager &m, std::string &error) { return m.set_enabled(package_id, on != 0, &error); });
}

int32_t provider_select(void *, const char *package_id, const char *version) {
    if (!package_id || !version) return 0;
    return edit([&](ModPackageManager &m, std::string &error) { return m.select_version(package_id, version, &error); });
}

int32_t provider_set_option(void *, const char *package_id, const char *option_id, const char *value) {
    if (!package_id || !option_id || !value) return 0;
    return edit([&](ModPackageManager &m, std::string &error) {
        return m.set_option(package_id, option_id, value, &error);
    });
}

// Drops the unused context pointer and shares its body with psx_mod_feature_enable, so both entry
// points follow the same rules.
int32_t provider_feature_enable(void *, const char *package_id, const char *feature_id, int32_t on) {
    return feature_enable(package_id, feature_id, on);
}

int32_t provider_feature_set_option(void *, const char *package_id, const char *feature_id, const char *option_id,
                                    const char *value) {
    return feature_set_option(package_id, feature_id, option_id, value);
}

int32_t provider_feature_resource_set_path(void *, const char *package_id, const char *feature_id,
                                           const char *resource_id, const char *path) {
    if (!package_id || !feature_id || !resource_id || !path) return 0;
    return edit([&](ModPackageManager &m, std::string &error) {
        // A copy, because a texture pack may replace the chosen path with the pack folder found in
        // or around it.
        std::string chosen = path;
        const ModPackage *package = m.selected_package(package_id);
        // An empty path skips the folder check and is passed on as it is.
        if (package && !chosen.empty())
            for (const ModResource &resource : package->resources) {
                const std::string game_id = texture_pack_game_id(resource);
                if (resource.feature != feature_id || resource.id != resource_id || game_id.empty()) continue;
                texture_install_forget();
                // While replacements are off the folder is stored unchecked; feature_set_option
                // checks it when they are turned on.
                if (m.feature_option_value(package_id, feature_id, "replacements") == "false") continue;
                std::string pack_folder;
                const TextureInstallVerdict verdict =
                    texture_install_check_folder(game_id, chosen, &pack_folder);
                // A refusal leaves the previously stored path in place, since the manager's path
                // is set only after this loop.
                if (!verdict.ok) {
                    error = verdict.status;
                    return false;
                }
                // A parent folder or `replacements` itself stores the pack folder.
                chosen = pack_folder;
            }
        return m.set_feature_resource_path(package_id, feature_id, resource_id, path_from_utf8(chosen), &error);
    });
}

// Saved by the manager's own edit; neither resolved again nor clearing the error.
int32_t provider_feature_set_quick(void *, const char *package_id, const char *feature_id, int32_t visible) {
    if (!package_id || !feature_id) return 0;
    std::string error;
    if (manager().set_quick_visible(package_id, feature_id, visible != 0, &error)) return 1;
    state().last_error = error;
    return 0;
}

// ---- commits ----

int32_t provider_commit(void *, const char *disc_path) {
    // Times the commit for the launch statistics; set_ok below marks how it ended.
    HostLaunchTimingScope scope(HostLaunchStage::provider_commit);
    std::string error;
    // A synchronous commit reports no progress.
    const bool ok = mod_runtime_prepare_for_launcher(path_from_utf8(disc_path ? disc_path : ""), &error, {});
    scope.set_ok(ok);
    // Success also clears the text, so a reason left by an earlier attempt does not linger.
    state().last_error = ok ? std::string() : error;
    return ok ? 1 : 0;
}

// Chooses one of three ways to commit, in fixed order: through the netplay profile if the title
// has one, with no mods when content is not negotiated, and otherwise through the negotiated
// commit. The disc requirement comes before all of them.
int32_t provider_commit_netplay(void *, const char *disc_path) {
    HostLaunchTimingScope scope(HostLaunchStage::provider_netplay_commit);
    const fs::path disc = path_from_utf8(disc_path ? disc_path : "");
    std::string error;
    bool ok;
    const auto required = mod_host_services().required_original_disc_matches;
    // An empty service entry means the build requires no particular disc. A mismatch ends the
    // chain here, so no mod state is committed for a disc that was refused.
    if (required && !required(disc, &error)) ok = false;
    else if (psx_mod_netplay_profile() != nullptr) ok = mod_runtime_commit_netplay(disc, &error);
    else if (!mod_runtime_netplay_content_negotiation()) {
        // A session without mods.
        mod_runtime_clear_for_netplay(&error);
        // Playing without mods is a valid outcome, so this branch always counts as success.
        ok = true;
    } else ok = mod_runtime_commit_for_netplay(disc, &error);
    scope.set_ok(ok);
    state().last_error = ok ? std::string() : error;
    return ok ? 1 : 0;
}

// Runs during static initialisation but only stores function addresses, so it does not reach for
// state(). Entries not assigned here start as null. The table stays writable because the functions
// below still change it.
LodrenLauncherCModProvider provider = [] {
    LodrenLauncherCModProvider table{};
    table.package_count = provider_package_count;
    table.package_get = provider_package_get;
    table.option_get = provider_option_get;
    table.choice_get = provider_choice_get;
    table.version_count = provider_version_count;
    table.version_get = provider_version_get;
    table.install = provider_install;
    table.remove = provider_remove;
    table.enable = provider_enable;
    table.select = provider_select;
    table.set_option = provider_set_option;
    table.commit = provider_commit;
    table.error = provider_error;
    table.feature_count = provider_feature_count;
    table.feature_get = provider_feature_get;
    table.feature_option_get = provider_feature_option_get;
    table.feature_choice_get = provider_feature_choice_get;
    table.feature_enable = provider_feature_enable;
    table.feature_set_option = provider_feature_set_option;
    table.diagnostic_count = provider_diagnostic_count;
    table.diagnostic_get = provider_diagnostic_get;
    table.commit_netplay = provider_commit_netplay;
    table.feature_resource_count = provider_feature_resource_count;
    table.feature_resource_get = provider_feature_resource_get;
    table.feature_resource_set_path = provider_feature_resource_set_path;
    return table;
}();

}  // namespace

// Returns the one shared table, which the caller must not free. feature_set_quick is filled in
// here, and repeated calls just store the same address again.
const LodrenLauncherCModProvider *mod_runtime_launcher_provider() {
    provider.feature_set_quick = provider_feature_set_quick;
    return &provider;
}

// Writes into the table the launcher already points to, so a launcher that fetched it earlier sees
// the new value without asking again.
void mod_runtime_set_hide_hidden_features(bool hide) { provider.hide_hidden_features = hide ? 1 : 0; }

// Keeps the digest of state.toml in the given map, keyed by its path. True means the map now
// matches the disk, which includes a file that does not exist and has no entry.
bool record_selection_file(RuntimeMods &runtime, std::map<fs::path, std::string> &selection_files) {
    const fs::path file = runtime.manager.root / "state.toml";
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    if (!fs::exists(status)) {
        selection_files.erase(file);
        // A file that is plainly absent is a normal state; a status that could not be determined
        // also loses its entry but returns false.
        return status.type() == fs::file_type::not_found;
    }
    std::string digest, error;
    // When hashing fails, the entry from before stays in the map and the caller learns of it from
    // the result.
    if (!disc_content_sha256(file, digest, &error)) return false;
    // The prefix keeps the algorithm's name together with the value, so comparisons must use the
    // same form.
    selection_files[file] = "sha256:" + digest;
    return true;
}

}  // namespace VexilCastV4

using namespace VexilCastV4;

// Takes the same path as the launcher's switch, including the save and the texture check, and
// returns 1 or 0.
extern "C" int psx_mod_feature_enable(const char *package_id, const char *feature_id, int enabled) {
    return feature_enable(package_id, feature_id, enabled);
}

// Same rules as the launcher's option edit; a refusal leaves its reason in last_error.
extern "C" int psx_mod_feature_set_option(const char *package_id, const char *feature_id, const char *option_id,
                                          const char *value) {
    return feature_set_option(package_id, feature_id, option_id, value);
}

// Saves the selection as it stands, without an edit. A failure is printed to stderr and not stored
// in last_error, and the preview is not refreshed because the selection has not changed.
extern "C" int psx_mod_save_selection() {
    RuntimeMods &runtime = state();
    if (!runtime.initialized) return 0;
    std::string error;
    if (!runtime.manager.save_state(&error)) {
        std::fprintf(stderr, "vexilcast: mods: could not save state.toml: %s\n", error.c_str());
        return 0;
    }
    // Must follow the save, since the digest is taken from the file on disk.
    record_selection_file(runtime, runtime.selection_files);
    return 1;
}
