// The lobby's match offer is a peer's record: whatever its bytes, the lobby
// and title commits over a small catalog neither crash nor read past a
// field, a refused commit says why and leaves the selection as it was, and
// the end of netplay always brings the offline selection back.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_util.h"
#include "mod_host_services.h"
#include "mod_netplay.h"
#include "mod_plugins.h"
#include "mod_runtime.h"
#include "mod_selection_util.h"
#include "psx_lobby_match_caps.h"

namespace {

using namespace VexilCastV4;
using namespace mod_selection_util;

// Plays a peer's offer against a fixed catalog. The fixture is built once and keeps a baseline
// manager with its text form; each input then overwrites this shared record, restores the
// baseline, registers at most one profile, commits and ends netplay. The runtime reads the record
// through a host service that returns its address, so it must be filled before the commit.
PsxLobbyMatchCaps g_caps;

void plugin_noop() {}

ModFeature host_only_feature(const std::string &id) {
    ModFeature f = feature_of(id);
    f.host_only = true;
    return f;
}

ModPlugin plugin(const std::string &feature_id, const std::string &id, bool view) {
    ModPlugin p;
    p.feature = feature_id;
    p.id = id;
    p.local_view = view;
    return p;
}

// The target is the same title id the fixture passes to mod_runtime_initialize.
ModPackage package(const std::string &id) {
    ModPackage p = package_of(id);
    p.targets = {ModTarget{"SLUS-00001", "", ""}};
    return p;
}

std::string selection_text(const ModPackageManager &manager) {
    std::string text;
    for (const auto &[id, versions] : manager.catalog) {
        const ModPackage *selected = manager.selected_package(id);
        if (selected == nullptr) continue;
        text += id + "@" + selected->version + ":";
        for (const ModFeature &f : selected->features) text += manager.feature_enabled(id, f.id) ? "1" : "0";
        for (const ModOption &option : selected->options)
            text += "," + manager.feature_option_value(id, option.feature, option.id);
        text += "\n";
    }
    return text;
}

struct Fixture {
    std::filesystem::path disc;
    std::string baseline_text;
    ModPackageManager baseline{std::filesystem::path()};
};

// Built on the first call and kept for the whole process, so an input has to undo what it changes
// in state().
Fixture &fixture() {
    static Fixture f = [] {
        Fixture made;
        if (!std::freopen("/dev/null", "w", stdout)) std::abort();
        for (const char *id : {"fz.view", "fz.sim", "fz.title", "fz.loader"})
            mod_register_activation_plugin(id, plugin_noop);
        const std::filesystem::path mods = fuzz::scratch_dir() / "mods";
        std::filesystem::create_directories(mods);
        if (!mod_runtime_initialize(mods, "SLUS-00001", 0x80010000u, {})) std::abort();
        ModCatalog &catalog = state().manager.catalog;
        ModPackage view = package("v.pkg");
        view.features = {feature_of("hud"), feature_of("cheat"), host_only_feature("host"), feature_of("a"),
                         feature_of("b")};
        view.options = {integer_of("hud", "size", 0, 9, "0"), integer_of("a", "level", 0, 9, "0")};
        view.constraints = {needs("a", "b")};
        view.plugins = {plugin("hud", "fz.view", true), plugin("cheat", "fz.sim", false)};
        catalog["v.pkg"]["1.0.0"] = view;
        // Same contents under a second version, so the two entries differ only by version.
        ModPackage newer = view;
        newer.version = "1.1.0";
        catalog["v.pkg"]["1.1.0"] = newer;
        ModPackage whole = package("w.pkg");
        whole.features = {legacy_feature_of()};
        catalog["w.pkg"]["1.0.0"] = whole;
        ModPackage settings = package("t.pkg");
        settings.features = {feature_of("settings")};
        settings.options = {integer_of("settings", "zoom", 0, 9, "0"), integer_of("settings", "B", 0, 9, "0")};
        catalog["t.pkg"]["1.0.0"] = settings;
        ModPackage loading = package("l.pkg");
        loading.features = {feature_of("fast")};
        loading.plugins = {plugin("fast", "fz.loader", false)};
        catalog["l.pkg"]["1.0.0"] = loading;
        // The baseline has a feature switched on, so a commit that drops or fails to restore the
        // user's choice shows up in the text.
        state().manager.set_feature_enabled("v.pkg", "cheat", true);
        made.disc = fuzz::scratch_dir() / "game.iso";
        // The temporary stream closes at the end of this statement, so the disc is complete before
        // a commit opens it.
        std::ofstream(made.disc, std::ios::binary) << std::string(4096, 'D');
        // Copied only after the catalog and the selection are complete, because every input starts
        // from this copy.
        made.baseline = state().manager;
        made.baseline_text = selection_text(made.baseline);
        mod_host_services().psx_lobby_match_caps = [] { return static_cast<const PsxLobbyMatchCaps *>(&g_caps); };
        return made;
    }();
    return f;
}

VAVEreNetplayProfile settings_profile() {
    VAVEreNetplayProfile p{};
    p.simulation_plugin = "fz.title";
    p.version = "1.0";
    p.settings_package = "t.pkg";
    p.settings_feature = "settings";
    return p;
}

// Names the package, feature and plugin that the fixture set up as l.pkg, fast and fz.loader; they
// must stay in step.
VAVEreNetplayProfile loading_profile() {
    VAVEreNetplayProfile p{};
    p.simulation_plugin = "fz.title";
    p.version = "1.0";
    p.loading_package = "l.pkg";
    p.loading_feature = "fast";
    p.loading_plugin = "fz.loader";
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    Fixture &f = fixture();
    // Clearing first means a short input leaves zeros in the remaining fields instead of the
    // previous offer's bytes; a longer one is cut at the record's size.
    std::memset(&g_caps, 0, sizeof g_caps);
    std::memcpy(&g_caps, data + 1, std::min(size - 1, sizeof g_caps));
    mod_netplay_reset_profile_for_tests();
    state().manager = f.baseline;
    // Static, so the pointers given to the registration stay valid after this call returns.
    static const VAVEreNetplayProfile settings = settings_profile(), loading = loading_profile();
    // A first byte of 7 gives mode 1, the settings profile; 8 gives mode 2, the loading profile; 6
    // gives mode 0, with no profile and the lobby commit.
    const int mode = data[0] % 3;
    if (mode == 1) psx_mod_register_netplay_profile(&settings);
    if (mode == 2) psx_mod_register_netplay_profile(&loading);

    std::string error;
    const bool ok = mode == 0 ? mod_runtime_commit_for_netplay(f.disc, &error) : mod_runtime_commit_netplay(f.disc, &error);
    if (!ok && (error.empty() || selection_text(state().manager) != f.baseline_text)) std::abort();
    // Runs even after a refused commit. A fingerprint that is produced must be 64 characters long;
    // a failure is accepted.
    if (mode == 1) {
        std::string fingerprint;
        if (mod_runtime_netplay_settings_fingerprint(&g_caps, fingerprint, &error) && fingerprint.size() != 64)
            std::abort();
    }
    // Called whether or not the commit succeeded, so both outcomes must lead back to the baseline
    // with netplay inactive.
    mod_runtime_end_netplay();
    if (selection_text(state().manager) != f.baseline_text || psx_mod_netplay_is_active()) std::abort();
    return 0;
}
