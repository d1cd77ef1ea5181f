// The content plans of netplay sessions without a title profile: the lobby
// commit reshapes the selection to the host's offer, the LAN commit proves
// its own plan portable, the view-only commit keeps only what cannot reach
// the shared game; the clearing drops all mod activity and the end of
// netplay brings the offline selection back.
#include <fmt/core.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "disc_digest.h"
#include "func_override.h"
#include "mod_content.h"
#include "mod_function_replacements.h"
#include "mod_host_services.h"
#include "mod_live_options.h"
#include "mod_netplay.h"
#include "mod_plugins.h"
#include "mod_runtime.h"
#include "psx_lobby_match_caps.h"

namespace VexilCastV4 {

namespace {

// Only their setters change these two flags; neither the clearing nor the end of netplay resets
// them.
bool s_lobby_view = false;
bool s_content_negotiation = false;

constexpr const char *kMalformedOffer = "Netplay mod offer is malformed.";

// The result is false in every case, so a caller can store the message and fail in one return
// statement.
bool netplay_refuse(std::string *error, const std::string &message) {
    if (error) *error = message;
    return false;
}

// The text before the field's first NUL; false when the field has none.
bool field_text(const char *field, std::size_t size, std::string &out) {
    // The search stops at the field's size, because a peer's record may fill the field without a
    // NUL and a plain string copy would then read past it.
    const void *nul = std::memchr(field, '\0', size);
    if (nul == nullptr) return false;
    out.assign(field, static_cast<const char *>(nul));
    return true;
}

// Such a package has no features to choose between, so the code below switches it with set_enabled
// instead of set_feature_enabled.
bool whole_package(const ModPackage &package) { return package.features.size() == 1 && package.features[0].legacy; }

bool has_role(const ModResolution::Plugin &plugin) {
    return plugin.local_view || plugin.input || plugin.host_output || plugin.host_only;
}

// The result points into `offer` and lasts no longer than it. If an id occurs twice, the first
// entry is returned.
const ModNetplayOffer::Package *offered(const ModNetplayOffer &offer, const std::string &package_id) {
    for (const ModNetplayOffer::Package &entry : offer.packages)
        if (entry.id == package_id) return &entry;
    return nullptr;
}

// "a,b=x~1" gives "a" and "b=x~1"; "a," gives "a" and an empty token; an empty list gives no
// tokens at all.
std::vector<std::string> feature_tokens(const std::string &list) {
    std::vector<std::string> tokens;
    if (list.empty()) return tokens;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = list.find(',', start);
        tokens.push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) return tokens;
        start = comma + 1;
    }
}

// One pass over the catalog towards the offer; false with `message` on a
// change that must happen and cannot.
bool reshape_pass(ModPackageManager &manager, const ModNetplayOffer &offer, bool &changed, std::string &message) {
    for (const auto &[package_id, versions] : manager.catalog) {
        (void)versions;
        const ModPackage *package = manager.selected_package(package_id);
        if (package == nullptr) continue;
        // A package the host does not offer has no entry here, which makes everything in it
        // unwanted except host-only features.
        const ModNetplayOffer::Package *entry = offered(offer, package_id);
        if (whole_package(*package)) {
            const bool wanted = entry != nullptr;
            // Skipping what is already right keeps `changed` false, and that is what ends the
            // passes in reshape_to_offer.
            if (wanted == manager.feature_enabled(package_id, package->features[0].id)) continue;
            std::string reason;
            // Only a refused switch-on is an error. A refused switch-off is passed over without
            // setting `changed`, and is tried again if another change brings a further pass.
            if (!manager.set_enabled(package_id, wanted, &reason) && wanted) return netplay_refuse(&message, reason);
            changed = true;
            continue;
        }
        for (const ModFeature &feature : package->features) {
            // Host-only features keep the user's own setting and are never compared with the
            // offer.
            if (feature.host_only) continue;
            const bool wanted = entry != nullptr && feat_csv_wants(entry->features.c_str(), feature.id);
            if (wanted == manager.feature_enabled(package_id, feature.id)) continue;
            std::string reason;
            if (manager.set_feature_enabled(package_id, feature.id, wanted, &reason)) changed = true;
            else if (wanted) return netplay_refuse(&message, reason);
        }
    }
    return true;
}

// Works in three stages: select the offered versions, switch packages and features in repeated
// passes, then go through the offer once more to check names and set options. Versions come first
// because the later stages read the features of the selected version. A failure can leave the
// manager half changed; mod_runtime_commit_for_netplay restores its copy.
bool reshape_to_offer(ModPackageManager &manager, const ModNetplayOffer &offer, std::string &message) {
    for (const ModNetplayOffer::Package &entry : offer.packages) {
        if (entry.id.empty() || entry.version.empty()) continue;
        const auto versions = manager.catalog.find(entry.id);
        if (versions == manager.catalog.end() || !versions->second.count(entry.version))
            return netplay_refuse(&message, entry.id + " " + entry.version + " is not installed");
        if (!manager.select_version(entry.id, entry.version, &message)) return false;
    }
    // Passes repeat because a switch refused or undone in one may succeed after the changes of
    // another. The limit of eight ends a selection that never settles, and reaching it is no error
    // in itself: the loop below asks for each wanted feature again.
    for (int pass = 0; pass < 8; ++pass) {
        bool changed = false;
        if (!reshape_pass(manager, offer, changed, message)) return false;
        if (!changed) break;
    }
    for (const ModNetplayOffer::Package &entry : offer.packages) {
        if (entry.id.empty()) continue;
        const ModPackage *package = manager.selected_package(entry.id);
        if (package == nullptr) return netplay_refuse(&message, entry.id + " is not installed");
        // The offer's feature list is not read for a whole-package package; being offered is
        // enough to switch it on.
        if (whole_package(*package)) {
            if (!manager.set_enabled(entry.id, true, &message)) return false;
            continue;
        }
        for (const std::string &token : feature_tokens(entry.features)) {
            std::string name, value;
            feat_token_split(token, name, value);
            // The passes walk only the features the package has, so a name it lacks would go
            // unnoticed without this check.
            if (find_feature(*package, name) == nullptr)
                return netplay_refuse(&message, entry.id + ": unknown netplay feature " + name);
        }
        for (const ModFeature &feature : package->features) {
            if (feature.host_only) continue;
            const bool wanted = feat_csv_wants(entry.features.c_str(), feature.id);
            std::string reason;
            if (!manager.set_feature_enabled(entry.id, feature.id, wanted, &reason)) {
                if (wanted) return netplay_refuse(&message, reason);
                continue;
            }
            // Options are set only on wanted features, after the feature itself is on.
            if (wanted && !feat_csv_apply_options(manager, entry.id, feature.id, entry.features.c_str(), &message))
                return false;
        }
    }
    return true;
}

void keep_offline_selection(ModPackageManager &before) {
    // A second commit in the same session starts from a selection already reshaped for netplay.
    // Keeping the first saved copy means the end of netplay returns to the user's own choice.
    if (!offline_manager_before_netplay()) offline_manager_before_netplay().emplace(std::move(before));
}

void measure_disc_quietly(RuntimeMods &runtime, const std::filesystem::path &disc) {
    // An empty digest counts as not measured, so a disc that failed to hash is tried again on the
    // next call even though its path was recorded.
    if (disc == runtime.measured_disc_path && !runtime.measured_disc_sha256.empty()) return;
    std::string digest, ignored;
    if (!disc_content_sha256(disc, digest, &ignored)) digest.clear();
    runtime.measured_disc_path = disc;
    runtime.measured_disc_sha256 = digest;
}

// The view features of the user's plan installed alone; a failure leaves a
// vanilla session, and only the log line and `error` say why.
void commit_netplay_own_features(const std::filesystem::path &disc, std::string *error, bool host_only_keys) {
    std::string cleared;
    // Clearing comes before every early return, so leaving this function without installing a plan
    // leaves a vanilla session.
    mod_runtime_clear_for_netplay(&cleared);
    RuntimeMods &runtime = state();
    if (!runtime.initialized) return;
    measure_disc_quietly(runtime, disc);
    ModPackageManager &manager = runtime.manager;
    const ModResolution plan = manager.resolve(runtime.game_id, runtime.exe_sha256, runtime.measured_disc_sha256);
    if (!plan.ok) return;
    std::vector<std::string> keys = mod_runtime_netplay_view_features(plan);
    // Keys have the form "package/feature". An offer without packages keeps only features marked
    // host-only, while the view-only commit passes false and keeps every view feature.
    if (host_only_keys)
        keys.erase(std::remove_if(keys.begin(), keys.end(),
                                  [](const std::string &key) {
                                      const std::size_t slash = key.find('/');
                                      return !mod_runtime_feature_host_only(key.substr(0, slash),
                                                                            key.substr(slash + 1));
                                  }),
                   keys.end());
    if (keys.empty()) return;
    // binary_search needs sorted keys. They come out of a std::map in order, and erasing some of
    // them keeps that order.
    const auto kept = [&](const std::string &key) { return std::binary_search(keys.begin(), keys.end(), key); };

    // The edits go into a copy, so the user's own selections are never switched off for the sake
    // of the view plan.
    std::map<std::string, ModSelection> view = manager.selections;
    for (const auto &[package_id, versions] : manager.catalog) {
        (void)versions;
        const ModPackage *package = manager.selected_package(package_id);
        if (package == nullptr) continue;
        // A whole-package package can change the shared game as much as a
        // feature can: it stays on only as a view feature.
        if (whole_package(*package)) {
            if (!kept(package_id + "/" + package->features[0].id)) view[package_id].enabled = false;
            continue;
        }
        for (const ModFeature &feature : package->features) {
            ModFeatureSelection &entry = view[package_id].features[feature.id];
            if (kept(package_id + "/" + feature.id)) continue;
            entry.enabled = false;
            entry.explicit_enabled = true;
        }
    }
    // resolve reads the manager's selections, so the copy takes their place for this one call and
    // the second swap puts the user's back.
    std::swap(manager.selections, view);
    ModResolution own = manager.resolve(runtime.game_id, runtime.exe_sha256, runtime.measured_disc_sha256);
    std::swap(manager.selections, view);

    std::string message;
    if (!install_plan(runtime, std::move(own), false, false, &message)) {
        fmt::print(stderr, "vexilcast: netplay own-view mods unavailable ({})\n", message);
        // The clearing empties `error`, so the message has to be stored after this call or it
        // would be lost.
        mod_runtime_clear_for_netplay(error);
        // The session goes on vanilla; the caller may still show why.
        if (error) *error = message;
        return;
    }
    // Set only once the plan is installed: the input and view queries at the end of the file
    // report nothing without it, and the clearing takes it back.
    runtime.netplay_own_view = true;
    for (const std::string &key : keys) fmt::print("vexilcast: netplay keeps {} for this player's own view only\n", key);
    std::fflush(stdout);
    if (error) error->clear();
}

}  // namespace

std::optional<ModPackageManager> &offline_manager_before_netplay() {
    // An empty optional means that no offline selection is waiting, which is how
    // mod_runtime_end_netplay knows there is nothing to restore.
    static std::optional<ModPackageManager> saved;
    return saved;
}

bool mod_netplay_read_offer(const PsxLobbyMatchCaps *caps, std::optional<ModNetplayOffer> &out, std::string *error) {
    // The result is filled only after the whole record has been read, so a malformed offer leaves
    // it empty and not half read.
    out.reset();
    if (caps == nullptr || caps->present == 0) return true;
    ModNetplayOffer offer;
    if (!field_text(caps->fingerprint, sizeof caps->fingerprint, offer.fingerprint))
        return netplay_refuse(error, kMalformedOffer);
    // An unusable fingerprint is not an error yet. mod_runtime_commit_for_netplay refuses it only
    // when the offer also lists packages.
    if (!valid_sha256_text(offer.fingerprint)) offer.fingerprint.clear();
    // The count comes from the peer, so it is held to the size of the array: a count of 40 reads
    // no more than PSX_LOBBY_MATCH_PACKAGES entries, and a negative one reads none.
    const int count = std::clamp<int>(caps->package_count, 0, PSX_LOBBY_MATCH_PACKAGES);
    for (int i = 0; i < count; ++i) {
        const PsxLobbyMatchPackage &raw = caps->packages[i];
        ModNetplayOffer::Package entry;
        if (!field_text(raw.id, sizeof raw.id, entry.id) || !field_text(raw.version, sizeof raw.version, entry.version) ||
            !field_text(raw.features, sizeof raw.features, entry.features))
            return netplay_refuse(error, kMalformedOffer);
        offer.packages.push_back(std::move(entry));
    }
    out = std::move(offer);
    return true;
}

bool mod_netplay_current_offer(std::optional<ModNetplayOffer> &out, std::string *error) {
    const auto caps = mod_host_services().psx_lobby_match_caps;
    // Without the host service the record is null, which reads as no offer and not as a failure.
    return mod_netplay_read_offer(caps ? caps() : nullptr, out, error);
}

// Chooses the kind of commit: a registered title profile takes over completely, no offer means the
// LAN commit, an offer without packages means own-view features only, and any other offer is
// followed or refused. A refusal puts the selection and the session fingerprint back as they were.
bool mod_runtime_commit_for_netplay(const std::filesystem::path &disc, std::string *error) {
    if (psx_mod_netplay_profile()) return mod_runtime_commit_netplay(disc, error);
    std::optional<ModNetplayOffer> offer;
    if (!mod_netplay_current_offer(offer, error)) return false;
    if (!offer) return mod_runtime_commit_for_direct_netplay(disc, error);
    if (offer->packages.empty()) {
        // Nothing is shared with the host here, so no fingerprint may remain to be verified. The
        // result is true even if the view plan fails, because the session then runs vanilla.
        session_plan_fp().clear();
        commit_netplay_own_features(disc, error, true);
        return true;
    }
    if (offer->fingerprint.empty()) return netplay_refuse(error, "Netplay mod plan is missing its fingerprint.");

    RuntimeMods &runtime = state();
    // Reshaping edits the live manager, so the copy must be taken first. It serves both as the way
    // back on failure and as the offline selection on success.
    ModPackageManager before = runtime.manager;
    const std::string before_fp = session_plan_fp();
    mod_runtime_set_session_plan_fp(offer->fingerprint);
    std::string message;
    // An uninitialized runtime has no selection to reshape, so it goes straight to the commit,
    // which decides the outcome.
    if ((!runtime.initialized || reshape_to_offer(runtime.manager, *offer, message)) &&
        mod_runtime_commit(disc, &message, false)) {
        keep_offline_selection(before);
        if (error) error->clear();
        return true;
    }
    runtime.manager = std::move(before);
    session_plan_fp() = before_fp;
    return netplay_refuse(error, message);
}

bool mod_runtime_commit_for_direct_netplay(const std::filesystem::path &disc, std::string *error) {
    if (psx_mod_netplay_profile()) return mod_runtime_commit_netplay(disc, error);
    RuntimeMods &runtime = state();
    if (!runtime.initialized) {
        session_plan_fp().clear();
        return true;
    }
    ModPackageManager before = runtime.manager;
    const std::string before_fp = session_plan_fp();
    // A fingerprint from an earlier session must not stand while this plan is committed; the new
    // one can be computed only afterwards.
    session_plan_fp().clear();
    std::string message;
    if (mod_runtime_commit(disc, &message, false)) {
        const std::string portable = mod_runtime_plan_fingerprint_portable(runtime.measured_disc_path, nullptr);
        // An empty string is how the portable fingerprint reports failure, so the length check
        // separates a proven plan from one that cannot be compared between machines.
        if (portable.size() == 64) {
            session_plan_fp() = portable;
            keep_offline_selection(before);
            if (error) error->clear();
            return true;
        }
        // The unproven plan must not run while the selection goes back.
        mod_runtime_clear_for_netplay(nullptr);
        message = "LAN mods did not produce a verified content fingerprint.";
    }
    runtime.manager = std::move(before);
    session_plan_fp() = before_fp;
    return netplay_refuse(error, message);
}

bool mod_runtime_commit_netplay_view(const std::filesystem::path &disc, std::string *error) {
    if (psx_mod_netplay_profile()) return mod_runtime_commit_netplay(disc, error);
    commit_netplay_own_features(disc, error, false);
    return true;
}

std::vector<std::string> mod_runtime_netplay_view_features(const ModResolution &plan) {
    std::map<std::string, bool> keys;
    for (const ModResolution::Plugin &plugin : plan.plugins) {
        // emplace keeps the verdict of the feature's first plugin. A later plugin can lower it to
        // false but never raise it again.
        const auto [it, added] = keys.emplace(plugin.package + "/" + plugin.feature, has_role(plugin));
        if (!added && !has_role(plugin)) it->second = false;
    }
    for (const ModResolution::Write &write : plan.writes) keys[write.package + "/" + write.feature] = false;
    for (const ModResolution::Overlay &overlay : plan.overlays) keys[overlay.package + "/" + overlay.feature] = false;
    for (const ModResolution::DerivedDisc &disc : plan.derived_discs) keys[disc.package + "/*"] = false;
    std::vector<std::string> out;
    for (const auto &[key, view] : keys)
        if (view && !keys.count(key.substr(0, key.find('/')) + "/*")) out.push_back(key);
    return out;
}

// Removes mod activity but leaves the manager's selection, the measured disc and the session
// fingerprint alone; callers that want those changed do it themselves. The netplay flags are reset
// even when the runtime is not initialized.
bool mod_runtime_clear_for_netplay(std::string *error) {
    mod_reset_plugin_sessions();
    psx_mod_netplay_set_active(0);
    psx_mod_netplay_set_loading(0);
    psx_mod_netplay_set_options_identity("");
    RuntimeMods &runtime = state();
    if (error) error->clear();
    if (!runtime.initialized) return true;
    clear_function_entry_hooks();
    runtime.clear_disc_data();
    runtime.committed = ModResolution();
    // The empty plan counts as installed: a vanilla session is a finished state, not one waiting
    // for a plan.
    runtime.plan_installed = true;
    reset_live_option_overrides();
    psx_mod_clear_function_replacements();
    runtime.preview = ModResolution();
    runtime.clear_disc_indexes();
    runtime.effective_disc_path.clear();
    runtime.plan_applied = false;
    runtime.disc_patches_enabled = false;
    runtime.disc_plan_rejected = false;
    runtime.netplay_own_view = false;
    runtime.last_error.clear();
    func_override_reset_package_armed();
    for (FunctionOverridePlugin &entry : function_override_plugins()) entry.armed = false;
    fmt::print("vexilcast: mods cleared for netplay (vanilla session)\n");
    std::fflush(stdout);
    return true;
}

void mod_runtime_end_netplay() {
    if (psx_mod_netplay_is_active()) mod_runtime_clear_for_netplay(nullptr);
    std::optional<ModPackageManager> &saved = offline_manager_before_netplay();
    // Without a saved selection no commit replaced the user's choice, so the current manager and
    // fingerprint stay.
    if (!saved) return;
    mod_runtime_clear_for_netplay(nullptr);
    RuntimeMods &runtime = state();
    runtime.manager = std::move(*saved);
    // Moving out of an optional leaves it holding a value. Without the reset, the next session
    // would take the moved-from manager for a saved one and not store its own.
    saved.reset();
    session_plan_fp().clear();
    // The clearing emptied the preview, so it is rebuilt last, from the restored selection.
    refresh_preview(runtime);
}

// Resolves the current selection afresh instead of reading the committed plan. Empty means there
// is no usable fingerprint: the runtime is not initialized, the disc could not be measured, the
// plan does not resolve, or a resource is unproven.
std::string mod_runtime_plan_fingerprint_portable(const std::filesystem::path &disc, std::string *error) {
    RuntimeMods &runtime = state();
    if (!runtime.initialized) return {};
    const VAVEreNetplayProfile *profile = psx_mod_netplay_profile();
    const bool loading = profile != nullptr && profile->loading_package != nullptr;
    if (loading) {
        runtime.measured_disc_path = disc;
        // With a loading package the disc is measured on every call, and the old digest goes first
        // so that a failure cannot leave it beside the new path.
        runtime.measured_disc_sha256.clear();
        if (!measured_disc_digest(disc, runtime.measured_disc_sha256, error)) return {};
    } else if ((!disc.empty() && disc != runtime.measured_disc_path) || runtime.measured_disc_sha256.empty()) {
        // The digest is built in a local, so a failed measurement leaves the previous path and
        // digest together.
        std::string digest;
        if (!measured_disc_digest(disc, digest, error)) return {};
        runtime.measured_disc_path = disc;
        runtime.measured_disc_sha256 = digest;
    }
    const ModPackageManager used = loading ? title_loading_selection(runtime.manager) : runtime.manager;
    const ModResolution plan = used.resolve(runtime.game_id, runtime.exe_sha256, runtime.measured_disc_sha256);
    if (!plan.ok) return {};
    // A resource without a full hash or without loaded bytes has unproven content, and one such
    // resource is enough to withhold the fingerprint.
    for (const ModResolution::Resource &resource : plan.resources)
        if (resource.sha256.size() != 64 || !resource.bytes) return {};
    return plan.fingerprint;
}

std::string mod_runtime_plan_fingerprint_portable() {
    return mod_runtime_plan_fingerprint_portable(state().measured_disc_path, nullptr);
}

bool mod_runtime_verify_session_plan_fp(std::string *error) {
    const std::string &session = session_plan_fp();
    if (session.empty()) return true;
    const std::string local = mod_runtime_plan_fingerprint_portable();
    // An empty local fingerprint never matches, so a machine that cannot prove its plan fails. The
    // message then leaves out the two 16-character prefixes, as there is nothing to compare.
    if (!local.empty() && local == session) return true;
    std::string message = "this machine resolves the session's mods differently from the host";
    if (!local.empty()) message += " (host " + session.substr(0, 16) + ", here " + local.substr(0, 16) + ")";
    return netplay_refuse(error, message);
}

void mod_runtime_set_netplay_lobby_view(bool on) { s_lobby_view = on; }
bool mod_runtime_netplay_lobby_view() { return s_lobby_view; }
void mod_runtime_set_netplay_content_negotiation(bool on) { s_content_negotiation = on; }
bool mod_runtime_netplay_content_negotiation() { return s_content_negotiation; }

bool mod_runtime_netplay_input_active() {
    const RuntimeMods &runtime = state();
    if (!runtime.netplay_own_view || !runtime.committed.ok) return false;
    return std::any_of(runtime.committed.plugins.begin(), runtime.committed.plugins.end(),
                       [](const ModResolution::Plugin &plugin) { return plugin.input; });
}

bool mod_runtime_netplay_view_active() {
    // Any plugin in the own-view plan counts here, whereas the input query above needs one that
    // takes input.
    const RuntimeMods &runtime = state();
    return runtime.netplay_own_view && runtime.committed.ok && !runtime.committed.plugins.empty();
}

}  // namespace VexilCastV4
