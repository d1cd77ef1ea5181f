// The option-changed registry, the live override table and the option
// readers plugins call while the game runs.
#include "mod_live_options.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "mod_guest_hooks.h"
#include "mod_host_services.h"
#include "mod_netplay.h"
#include "mod_runtime.h"

namespace VexilCastV4 {

namespace {

using Plugin = ModResolution::Plugin;

// A function-local static is built on first use, so a plugin that registers from a static
// initialiser in another file still finds a constructed map.
std::map<std::string, ModOptionChangedCallback> &option_changed_plugins() {
    static std::map<std::string, ModOptionChangedCallback> callbacks;
    return callbacks;
}

// Keyed by live_option_key. Besides accepted values it briefly holds one on trial, while
// psx_mod_set_option_live asks the plugins about it.
std::map<std::string, std::string> &live_option_values() {
    static std::map<std::string, std::string> values;
    return values;
}

// Holds "package/feature" names. Nothing here removes an entry, so a feature once noted stays
// noted until the process ends.
std::set<std::string> &vsync_forced_features() {
    static std::set<std::string> features;
    return features;
}

// The committed plan is consulted only after this test; without it the readers answer 0 instead of
// reading a plan that failed to resolve.
bool plan_usable(const RuntimeMods &runtime) { return runtime.initialized && runtime.committed.ok; }

ModOptionChangedCallback option_changed_callback(const std::string &plugin_id) {
    const auto found = option_changed_plugins().find(plugin_id);
    return found != option_changed_plugins().end() ? found->second : nullptr;
}

bool plugin_of(const Plugin &plugin, const char *package_id, const char *feature_id) {
    return plugin.package == package_id && plugin.feature == feature_id;
}

// One plugin must meet both conditions: it is in the committed plan for this feature, and its id
// has a registered callback. Registering alone is not enough.
bool live_capable(const RuntimeMods &runtime, const char *package_id, const char *feature_id) {
    if (!plan_usable(runtime)) return false;
    for (const Plugin &plugin : runtime.committed.plugins)
        if (plugin_of(plugin, package_id, feature_id) && option_changed_callback(plugin.id)) return true;
    return false;
}

// A value fits only whole, with its NUL.
int copy_value(const std::string &value, char *out, std::size_t size) {
    // "high" needs a buffer of 5: with size 4 this returns 0 and writes nothing. An empty value
    // also gives 0, so callers cannot tell it from a missing option.
    if (value.empty() || value.size() + 1 > size) return 0;
    std::memcpy(out, value.c_str(), value.size() + 1);
    return 1;
}

// The option's declaration in the selected package, or null.
const ModOption *declared_option(const RuntimeMods &runtime, const std::string &package_id,
                                 const std::string &feature_id, const std::string &option_id) {
    // The result points into the selected package's own option list, so it must not be kept beyond
    // a change to that package.
    const ModPackage *package = runtime.manager.selected_package(package_id);
    if (package == nullptr) return nullptr;
    for (const ModOption &option : package->options)
        if (option.feature == feature_id && option.id == option_id) return &option;
    return nullptr;
}

}  // namespace

std::string live_option_key(const std::string &package_id, const std::string &feature_id,
                            const std::string &option_id) {
    // The separator keeps different triples apart: without it, package "ab" with feature "c" and
    // package "a" with feature "bc" would share a key.
    return package_id + '\x1f' + feature_id + '\x1f' + option_id;
}

// Drops the overrides without calling any plugin; readers then see the committed values again.
void reset_live_option_overrides() { live_option_values().clear(); }

}  // namespace VexilCastV4

using namespace VexilCastV4;

int psx_mod_register_option_changed_plugin(const char *plugin_id, ModOptionChangedCallback callback) {
    if (plugin_id == nullptr || *plugin_id == '\0' || callback == nullptr) return 0;
    option_changed_plugins()[plugin_id] = callback;
    return 1;
}

int psx_mod_option_value(const char *package_id, const char *feature_id, const char *option_id, char *out,
                         std::size_t size) {
    // Emptied before the arguments are checked, so a return of 0 leaves an empty string wherever
    // the buffer has room for one.
    if (out != nullptr && size != 0) out[0] = '\0';
    if (package_id == nullptr || feature_id == nullptr || option_id == nullptr || out == nullptr || size == 0) return 0;
    const RuntimeMods &runtime = state();
    if (!plan_usable(runtime)) return 0;
    const auto live = live_option_values().find(live_option_key(package_id, feature_id, option_id));
    // An override that does not fit returns 0 here and does not fall back to the committed value,
    // which would be out of date.
    if (live != live_option_values().end()) return copy_value(live->second, out, size);
    return copy_value(runtime.manager.feature_option_value(runtime.committed, package_id, feature_id, option_id), out,
                      size);
}

int psx_mod_current_option_value(const char *option_id, char *out, std::size_t size) {
    if (out != nullptr && size != 0) out[0] = '\0';
    const Plugin *current = state().current_plugin;
    // With no plugin running there is no package or feature to ask about. A null option_id is left
    // for psx_mod_option_value to refuse.
    if (current == nullptr) return 0;
    return psx_mod_option_value(current->package.c_str(), current->feature.c_str(), option_id, out, size);
}

int psx_mod_option_live_capable(const char *package_id, const char *feature_id) {
    if (package_id == nullptr || feature_id == nullptr) return 0;
    return live_capable(state(), package_id, feature_id) ? 1 : 0;
}

int psx_mod_option_live_host_only(const char *package_id, const char *feature_id) {
    if (package_id == nullptr || feature_id == nullptr) return 0;
    const RuntimeMods &runtime = state();
    if (!plan_usable(runtime)) return 0;
    // Separates "every plugin is host-only" from "the feature has no plugin in the plan", which
    // would otherwise pass the loop and wrongly count as host-only.
    bool any = false;
    for (const Plugin &plugin : runtime.committed.plugins) {
        if (!plugin_of(plugin, package_id, feature_id)) continue;
        if (!plugin.host_only) return 0;
        any = true;
    }
    return any ? 1 : 0;
}

int psx_mod_set_option_live(const char *package_id, const char *feature_id, const char *option_id,
                            const char *value) {
    if (package_id == nullptr || feature_id == nullptr || option_id == nullptr || value == nullptr) return 0;
    const auto netplay_active = mod_host_services().psx_netplay_active;
    // Tested before the plan, so the menu gets -1 rather than 0 when netplay is the reason. The
    // service pointer may be null, which counts as no netplay.
    if (netplay_active && netplay_active() && !mod_runtime_feature_host_only(package_id, feature_id)) return -1;
    const RuntimeMods &runtime = state();
    if (!plan_usable(runtime)) return 0;
    bool in_plan = false;
    for (const Plugin &plugin : runtime.committed.plugins) in_plan |= plugin_of(plugin, package_id, feature_id);
    if (!in_plan || !live_capable(runtime, package_id, feature_id)) return 0;
    // Plugins parse what they are handed: only a value the option declares gets to them.
    const ModOption *option = declared_option(runtime, package_id, feature_id, option_id);
    if (option == nullptr || !valid_option_value(*option, value)) return 0;

    std::map<std::string, std::string> &values = live_option_values();
    const std::string key = live_option_key(package_id, feature_id, option_id);
    // Remembers whether an override existed at all, not just its text, because the two cases are
    // undone differently below.
    std::optional<std::string> previous;
    if (const auto found = values.find(key); found != values.end()) previous = found->second;
    // Stored before the callbacks run, so a plugin that reads the option back from inside its
    // callback already gets the new value.
    values[key] = value;

    bool accepted = false;
    for (const Plugin &plugin : runtime.committed.plugins) {
        if (!plugin_of(plugin, package_id, feature_id)) continue;
        const ModOptionChangedCallback callback = option_changed_callback(plugin.id);
        if (callback == nullptr) continue;
        // Lives to the end of this iteration, so it spans exactly one plugin's callback.
        ModPluginCall call(&plugin, nullptr, false);
        // The callback runs whatever accepted already holds, so each registered plugin of the
        // feature hears of the change. One that accepts is enough to keep the value.
        accepted |= callback(option_id, value) != 0;
    }
    if (accepted) return 1;
    // If the option was live at "mid" and "high" is refused by all, "mid" returns. With no earlier
    // override the entry is erased and the committed value shows through. Plugins are not called
    // again for this.
    if (previous) values[key] = *previous;
    else values.erase(key);
    return 0;
}

bool mod_runtime_vsync_forced_off(const std::string &feature_key) {
    return vsync_forced_features().count(feature_key) != 0;
}

void mod_runtime_note_vsync_forced_off() {
    const RuntimeMods &runtime = state();
    const Plugin *current = runtime.current_plugin;
    if (current == nullptr || current->package.empty() || current->feature.empty()) return;
    const std::string name = current->package + "/" + current->feature;
    // The insert comes before the manifest check, so mod_runtime_vsync_forced_off answers true for
    // declared features too. A repeated call stops here, which keeps the message to one per
    // feature.
    if (!vsync_forced_features().insert(name).second) return;
    const ModFeature *feature = runtime.manager.selected_feature(current->package, current->feature);
    if (feature != nullptr && feature->vsync_off) return;
    fmt::print("vexilcast: mod {} forces vsync off but its manifest does not declare [[feature]] vsync = \"off\"; "
               "the launcher can show that only from now on, not before the first session\n",
               name);
    // Flushed so the line appears at once even when stdout is a file or pipe and therefore
    // buffered.
    std::fflush(stdout);
}
