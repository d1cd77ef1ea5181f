// Making the installed plan live for one session: what the last session's
// plugins left behind is reset, the plan's overrides are armed, the plugins'
// activation callbacks run, and the active hook tables are built.
#include <string>

#include "func_override.h"
#include "host_launch_timing.h"
#include "memory.h"
#include "mod_content.h"
#include "mod_function_replacements.h"
#include "mod_host_services.h"
#include "mod_immediate.h"
#include "mod_plugins.h"
#include "mod_runtime.h"
#include "render_pass.h"
#include "widescreen.h"

namespace VexilCastV4 {

namespace {

// Holds the text behind the pointer that mod_runtime_activation_error() hands out, so it changes
// only at an activation: cleared at the start, set when arming fails.
std::string s_override_activation_error;

// Resets the override registry and the `armed` flags together, so that no entry still counts as
// armed after its registration is gone.
void drop_package_overrides() {
    func_override_reset_package_armed();
    for (FunctionOverridePlugin &entry : function_override_plugins()) entry.armed = false;
}

// Runs ahead of the check for a usable plan, so a session without mods also sheds the last one's
// hooks, overrides and requests.
void reset_previous_session() {
    if (const auto set_hud = mod_host_services().psx_host_set_hud_draw_cb) set_hud(nullptr, nullptr);
    mod_reset_plugin_sessions();
    s_override_activation_error.clear();
    drop_package_overrides();
    forget_disc_request_provider();
    psx_projection_reset_session();
    gpu_ws_set_native_scene_predicate(nullptr);
    psx_ram_reset_size_request();
    psx_mod_clear_function_replacements();
    if (const auto shutdown = mod_host_services().gpu_hd_textures_shutdown) shutdown();
}

// The result points into `plan.plugins`. arm_overrides() registers it as the override's context,
// so that vector must not be reallocated or replaced while overrides are armed.
const ModResolution::Plugin *plan_plugin(const ModResolution &plan, const std::string &id) {
    for (const ModResolution::Plugin &plugin : plan.plugins)
        if (plugin.id == id) return &plugin;
    return nullptr;
}

// False (with the activation error set) when one override cannot be armed.
bool arm_overrides(RuntimeMods &runtime) {
    for (FunctionOverridePlugin &entry : function_override_plugins()) {
        const ModResolution::Plugin *owner = plan_plugin(runtime.committed, entry.plugin_id);
        if (!owner) continue;
        // The own-view plan never takes over guest functions.
        const int code = runtime.netplay_own_view
                             ? FUNC_OVERRIDE_INVALID
                             : func_override_add_package_scoped(
                                   entry.name.c_str(), entry.address, entry.function,
                                   entry.guard_count ? entry.guard_words : nullptr, entry.guard_count, entry.cycles,
                                   invoke_package_override, const_cast<ModResolution::Plugin *>(owner));
        if (code == FUNC_OVERRIDE_OK) {
            entry.armed = true;
            continue;
        }
        s_override_activation_error =
            "Cannot arm function override " + entry.name + " (registration error " + std::to_string(code) + ")";
        runtime.last_error = s_override_activation_error;
        // Withdraws the whole plan: while `ok` stays false, a later activation stops after its
        // reset.
        runtime.committed.ok = false;
        // All or none: if the third override fails, the two armed before it are dropped as well.
        drop_package_overrides();
        clear_function_entry_hooks();
        return false;
    }
    return true;
}

void run_activation_callbacks(RuntimeMods &runtime) {
    runtime.activating = true;
    psx_mod_immediate_begin_activation();
    for (const ModResolution::Plugin &plugin : runtime.committed.plugins) {
        HostLaunchTimingScope scope(HostLaunchStage::plugin_callback, plugin.package.c_str(), plugin.feature.c_str());
        {
            // The inner block ends the call before the timing scope is marked ok, so this plugin
            // is no longer current when the next one starts.
            ModPluginCall call(&plugin, nullptr, false);
            mod_invoke_activation_plugin(plugin.id);
        }
        scope.set_ok(true);
    }
    psx_mod_immediate_end_activation();
    runtime.activating = false;
}

}  // namespace

void mod_runtime_activate_plugins() {
    HostLaunchTimingScope scope(HostLaunchStage::plugin_activation);
    reset_previous_session();
    RuntimeMods &runtime = state();
    if (!runtime.initialized || !runtime.committed.ok) {
        scope.set_ok(true);
        return;
    }
    // Must come before the callbacks, which append their extents and tracks again. Otherwise a
    // second activation would add to what the first one left.
    runtime.clear_disc_data();
    // On failure no callback runs, and the timing scope is left without its ok mark.
    if (!arm_overrides(runtime)) return;
    func_override_install();
    run_activation_callbacks(runtime);
    // The tables are emptied even when a callback withdrew the plan; they then stay empty, because
    // the rebuild is skipped.
    clear_function_entry_hooks();
    // A callback may have withdrawn the plan.
    if (runtime.initialized && runtime.committed.ok) build_active_hooks(runtime.committed);
    scope.set_ok(true);
}

// The pointer is valid until the next activation; a caller that needs the text longer must copy
// it.
const char *mod_runtime_activation_error() {
    return s_override_activation_error.empty() ? nullptr : s_override_activation_error.c_str();
}

}  // namespace VexilCastV4
