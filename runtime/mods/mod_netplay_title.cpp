// The title netplay commit: with a registered title profile the session's
// plan is built from the profile alone (its simulation plug-in, perhaps
// its renderer, and at most its settings or its loading feature), checked
// against the host's offer.
#include <fmt/core.h>

#include <cstdio>

#include "mod_content.h"
#include "mod_live_options.h"
#include "mod_netplay.h"
#include "mod_plugins.h"
#include "mod_runtime.h"

namespace VexilCastV4 {

namespace {

// Returns false in every case, so a caller can report and fail in one statement; a null `error`
// just drops the message.
bool title_refuse(std::string *error, const char *message) {
    if (error) *error = message;
    return false;
}

bool offers_packages(const std::optional<ModNetplayOffer> &offer) { return offer && !offer->packages.empty(); }

// A loading plan may not change any content: writes, overlays, derived discs or resources all
// disqualify it. Switched off, it must hold no plug-in; switched on, exactly the profile's loading
// plug-in, and that one must be registered.
bool loading_plan_native(const ModResolution &plan, const VAVEreNetplayProfile &profile, bool loading) {
    if (!plan.ok || !plan.writes.empty() || !plan.overlays.empty() || !plan.derived_discs.empty() ||
        !plan.resources.empty())
        return false;
    if (!loading) return plan.plugins.empty();
    return plan.plugins.size() == 1 && plan.plugins[0].id == profile.loading_plugin &&
           mod_plugin_registered(profile.loading_plugin);
}

// Fills the plan's settings selection and the settings fingerprint.
bool prepare_profile_settings(const VAVEreNetplayProfile &profile, const std::optional<ModNetplayOffer> &offer,
                              ModResolution &plan, std::string &fingerprint, std::string *error) {
    RuntimeMods &runtime = state();
    if (!runtime.initialized) return title_refuse(error, "Title netplay settings catalog is not initialized");
    fingerprint.clear();
    if (!profile.settings_package) return true;
    const std::string package_id = profile.settings_package;
    const std::string feature_id = profile.settings_feature;
    const ModPackage *package = runtime.manager.selected_package(package_id);
    if (package == nullptr || find_feature(*package, feature_id) == nullptr)
        return title_refuse(error, "Title netplay settings feature is not installed");
    // The edits go to a copy, so a host's values or a refusal halfway never touch the player's own
    // selection.
    ModPackageManager candidate = runtime.manager;
    if (!candidate.set_feature_enabled(package_id, feature_id, true, error)) return false;
    if (offers_packages(offer)) {
        const ModNetplayOffer::Package &entry = offer->packages[0];
        // The version must equal the one selected locally; unlike the loading path, this one does
        // not switch versions to suit the host.
        if (offer->packages.size() != 1 || entry.id != package_id || entry.version != package->version)
            return title_refuse(error, "Title netplay profile accepts only its declared settings package");
        std::string name, value;
        feat_token_split(entry.features, name, value);
        if (name != feature_id || entry.features.find(',') != std::string::npos)
            return title_refuse(error, "Title netplay profile accepts only its declared settings feature");
        // Every option goes back to its default before the host's text is applied. An option the
        // text leaves out then has its default rather than this player's own value, which would
        // change the fingerprint.
        for (const ModOption &option : package->options)
            if (option.feature == feature_id &&
                !candidate.set_feature_option(package_id, feature_id, option.id, option.default_value, error))
                return false;
        if (!feat_csv_apply_options(candidate, package_id, feature_id, entry.features.c_str(), error)) return false;
    } else {
        // The copy already holds these values; setting them again puts each through the checked
        // edit, so a stored value it refuses stops the commit.
        for (const ModOption &option : package->options)
            if (option.feature == feature_id &&
                !candidate.set_feature_option(package_id, feature_id, option.id,
                                              runtime.manager.feature_option_value(package_id, feature_id, option.id),
                                              error))
                return false;
    }
    ModSelection selection;
    selection.version = package->version;
    ModFeatureSelection &settings = selection.features[feature_id];
    settings.enabled = true;
    settings.explicit_enabled = true;
    for (const ModOption &option : package->options)
        if (option.feature == feature_id)
            settings.values[option.id] = candidate.feature_option_value(package_id, feature_id, option.id);
    // Version, ids and every option value go into the hash. The values come from a map ordered by
    // option id, so the manifest's order does not matter: options b=2 and a=1 are written as a=1,
    // then b=2.
    std::string text = "psx-trusted-settings-v1\n" + package_id + "\n" + package->version + "\n" + feature_id + "\n";
    for (const auto &[option_id, value] : settings.values) text += option_id + "=" + value + "\n";
    plan.selections[package_id] = std::move(selection);
    fingerprint = fingerprint_text(std::string_view(text));
    return true;
}

}  // namespace

// Clears the earlier netplay state, works out the settings or loading choice, checks it against
// any host offer, and installs the plan only after the last refusal. The measured disc fields and
// the options identity may already have changed when a later check refuses.
bool mod_runtime_commit_netplay(const std::filesystem::path &disc, std::string *error) {
    mod_runtime_clear_for_netplay(error);
    const VAVEreNetplayProfile *profile = psx_mod_netplay_profile();
    if (profile == nullptr) return true;
    RuntimeMods &runtime = state();
    if (!runtime.initialized || !mod_plugin_registered(profile->simulation_plugin))
        return title_refuse(error, "Title netplay simulation plugin is not registered");
    std::optional<ModNetplayOffer> offer;
    if (!mod_netplay_current_offer(offer, error)) return false;

    ModResolution plan;
    std::string settings_identity;
    bool loading = false;
    // Declared out here because the edited manager must outlive the loading branch; it replaces
    // the runtime's manager once the plan is installed.
    std::optional<ModPackageManager> loading_manager;
    if (profile->loading_package) {
        const std::string package_id = profile->loading_package;
        const std::string feature_id = profile->loading_feature;
        ModPackageManager &manager = loading_manager.emplace(title_loading_selection(runtime.manager));
        // An offer with one package must name exactly the loading feature, with no option text,
        // and selects the host's version with the feature on. An offer with no packages turns the
        // feature off. With no offer, the loading selection's own setting stands.
        if (offer && offer->packages.size() >= 2)
            return title_refuse(error, "Unsupported mod in the title netplay loading plan");
        if (offer && offer->packages.size() == 1) {
            const ModNetplayOffer::Package &entry = offer->packages[0];
            if (entry.id != package_id || entry.features != feature_id)
                return title_refuse(error, "Unsupported mod in the title netplay loading plan");
            if (!manager.select_version(package_id, entry.version, error) ||
                !manager.set_feature_enabled(package_id, feature_id, true, error))
                return false;
        } else if (offer && !manager.set_feature_enabled(package_id, feature_id, false, error)) {
            return false;
        }
        loading = manager.feature_enabled(package_id, feature_id);
        runtime.measured_disc_path = disc;
        // The old digest is dropped before measuring, so a failed read cannot leave it paired with
        // the new path.
        runtime.measured_disc_sha256.clear();
        std::string digest;
        if (!measured_disc_digest(disc, digest, error)) return false;
        runtime.measured_disc_sha256 = digest;
        plan = manager.resolve(runtime.game_id, runtime.exe_sha256, runtime.measured_disc_sha256);
        if (!loading_plan_native(plan, *profile, loading))
            return title_refuse(error, "Title loading option must resolve to its native plugin");
        // Matching ids and versions are not enough: the locally resolved plan must have the same
        // fingerprint as the host's.
        if (offer && offer->packages.size() == 1 && plan.fingerprint != offer->fingerprint)
            return title_refuse(error, "Title loading option differs from the host's verified plan");
        settings_identity = plan.fingerprint;
    } else {
        if (!prepare_profile_settings(*profile, offer, plan, settings_identity, error)) return false;
        if (profile->settings_package && offers_packages(offer) && settings_identity != offer->fingerprint)
            return title_refuse(error, "Title netplay settings fingerprint does not match the host offer");
    }

    // The value is read from the plan's selection, which holds the host's settings when there is
    // an offer, not from the player's stored ones. A renderer option implies a settings package,
    // so the names passed here are not null.
    const bool wide = profile->renderer_option &&
                      runtime.manager.feature_option_value(plan, profile->settings_package, profile->settings_feature,
                                                           profile->renderer_option) == profile->renderer_value;
    // Either a non-zero aspect or the matching option value brings in the renderer plug-in.
    const bool renderer = (psx_mod_netplay_aspect() != 0 || wide) && profile->renderer_plugin;
    if (renderer && !mod_plugin_registered(profile->renderer_plugin))
        return title_refuse(error, "Title netplay renderer plugin is not registered");
    if (!profile->settings_package && !profile->loading_package && offers_packages(offer))
        return title_refuse(error, "Title netplay profile does not accept package mod plans");
    // This and the loading flag must be set before the content identity is computed below, because
    // that hash reads both. An empty identity clears the one left by an earlier session.
    if (!psx_mod_netplay_set_options_identity(settings_identity.c_str()))
        return title_refuse(error, "Title netplay settings identity is invalid");
    if (profile->loading_package) psx_mod_netplay_set_loading(loading ? 1 : 0);

    // On the settings path the plan never went through resolve, so `ok` is still false until here.
    plan.ok = true;
    // With no settings or loading identity the plain version text serves as the fingerprint;
    // otherwise it is the 64-digit content identity.
    plan.fingerprint = profile->version;
    if (!settings_identity.empty()) {
        char identity[65];
        psx_mod_netplay_content_identity("", identity);
        plan.fingerprint = identity;
    }
    ModResolution::Plugin simulation;
    simulation.id = profile->simulation_plugin;
    simulation.package = profile->settings_package ? profile->settings_package : "";
    simulation.feature = profile->settings_feature ? profile->settings_feature : "";
    // Appended after a resolved loading plug-in, so the order is loading, simulation, renderer.
    plan.plugins.push_back(simulation);
    if (renderer) {
        ModResolution::Plugin wide_renderer;
        wide_renderer.id = profile->renderer_plugin;
        plan.plugins.push_back(wide_renderer);
    }
    runtime.measured_disc_path = disc;
    runtime.committed = std::move(plan);
    runtime.plan_installed = true;
    reset_live_option_overrides();

    if (loading_manager) {
        // A manager saved earlier is kept, so a repeated commit does not replace the player's
        // offline selection with a netplay one.
        if (!offline_manager_before_netplay()) offline_manager_before_netplay().emplace(runtime.manager);
        runtime.manager = std::move(*loading_manager);
        session_plan_fp() = settings_identity;
        fmt::print("vexilcast: title netplay loading = {}\n", loading ? "resident assets" : "original disc loader");
    } else {
        session_plan_fp().clear();
    }
    // Comes last: from here on the savestate and state digest queries answer from the profile.
    psx_mod_netplay_set_active(1);
    fmt::print("vexilcast: title netplay profile {} ({})\n", profile->version, profile->simulation_plugin);
    std::fflush(stdout);
    return true;
}

// Works out the fingerprint a match's settings would give, without installing anything: the plan
// is filled in a scratch value and dropped.
bool mod_runtime_netplay_settings_fingerprint(const PsxLobbyMatchCaps *caps, std::string &fingerprint,
                                              std::string *error) {
    fingerprint.clear();
    const VAVEreNetplayProfile *profile = psx_mod_netplay_profile();
    std::optional<ModNetplayOffer> offer;
    if (profile && profile->settings_package && !mod_netplay_read_offer(caps, offer, error)) return false;
    // A missing profile, or one without settings, never reads an offer and so stops here, which
    // keeps the dereference below from meeting null.
    if (!offer || offer->packages.size() != 1) return title_refuse(error, "Title netplay settings offer is missing");
    ModResolution scratch;
    return prepare_profile_settings(*profile, offer, scratch, fingerprint, error);
}

}  // namespace VexilCastV4
