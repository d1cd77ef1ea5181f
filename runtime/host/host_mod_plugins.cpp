/*
 * Connects the mod runtime to the host by storing function pointers in shared tables. The host
 * reaches the runtime through the host services and the GPU services; the runtime reaches the
 * renderer, netplay and lobby through the mod host services. Small adapters stand in where a
 * table's types differ from the runtime's, for example UTF-8 strings against filesystem paths. The
 * netplay commits go into the netplay layer's own table, which host_netplay_reset puts back to its
 * defaults, so they hold only until the next reset unless attached again.
 */
#include "host_mod_plugins.h"

#include "brv_mkb_plugin.h"
#include "psx_vr_stereo.h"
#include "config_paths.h"
#include "disc_launch.h"
#include "gpu_hd_textures.h"
#include "gpu_gl_renderer.h"
#include "gpu_services.h"
#include "host_netplay.h"
#include "host_frame.h"
#include "host_pause.h"
#include "host_services.h"
#include "mod_builtins.h"
#include "mod_host_services.h"
#include "mod_launcher_provider.h"
#include "mod_live_options.h"
#include "mod_netplay.h"
#include "mod_runtime_gates.h"
#include "mod_plugins.h"
#include "mod_runtime.h"
#include "psx_lobby_client.h"
#include "psx_netplay.h"
#include "mod_texture_banks.h"
#include "mod_texture_install.h"
#include "psx_ports.h"
#include "texture_pack_install.h"

namespace {

HostModAudit audit_mod_plugins(const std::vector<std::string> &paths) {
    std::vector<std::filesystem::path> roots;
    for (const std::string &path : paths) roots.push_back(VexilCastV4::path_from_utf8(path));
    VexilCastV4::ModPluginAudit audit = VexilCastV4::mod_audit_registered_plugins(roots);
    HostModAudit result;
    result.manifests_read = audit.manifests;
    // The count is taken before the list itself is moved into the result, because a moved-from
    // container no longer has a size to rely on.
    result.declared_ids = audit.declared.size();
    result.manifest_errors = std::move(audit.errors);
    result.declared = std::move(audit.declared);
    return result;
}

// Tells two failures apart: -1 when the runtime's state is marked as refused, 0 when
// initialisation failed for any other reason.
int initialize_mod_runtime(const std::filesystem::path &mods_folder, const std::string &game_id, u32 entry,
                           const std::filesystem::path &executable, std::string *error) {
    if (VexilCastV4::mod_runtime_initialize(mods_folder, game_id, entry, executable, error)) return 1;
    return VexilCastV4::state().state_refused ? -1 : 0;
}

// A plan whose overrides cannot be armed ends the session start with the reason.
bool activate_mod_plugins(std::string *error) {
    // Activation gives no result at this call; the outcome is read afterwards from the activation
    // error, where null means success. A caller that passes no `error` still gets false.
    VexilCastV4::mod_runtime_activate_plugins();
    const char *failure = VexilCastV4::mod_runtime_activation_error();
    if (failure && error) *error = failure;
    return failure == nullptr;
}

// The lobby's display aspect as a profile aspect mode: 21:9 gives 2, 16:9 1,
// anything else 0; -1 without an offer.
int lobby_match_aspect() {
    const PsxLobbyMatchCaps *caps = psx_lobby_match_caps();
    if (caps == nullptr || caps->present == 0) return -1;
    // Cross-multiplying in long long avoids both rounding and int overflow, and matches exact
    // ratios only. 1280x720 gives 11520 on both sides of the 16:9 test and so 1, while 2560x1080
    // gives 23040 against 22680 for 21:9 and ends as 0.
    const long long width = caps->aspect_width, height = caps->aspect_height;
    if (width * 9 == height * 21) return 2;
    if (width * 9 == height * 16) return 1;
    return 0;
}

// Fills just the mod entries of the netplay layer. netplay_commit_mods later asks them for the
// profile and the aspect, then runs one of the four commits.
void attach_netplay_mod_commits() {
    HostNetplayLayer &layer = host_netplay_layer();
    layer.mod_has_netplay_profile = [] { return psx_mod_netplay_profile() != nullptr ? 1 : 0; };
    layer.mod_profile_accepts_aspect = [](int mode) {
        const VAVEreNetplayProfile *profile = psx_mod_netplay_profile();
        // `aspect_modes` is a bit set indexed by aspect mode: the value 3 accepts modes 0 and 1
        // and turns down 2, whose bit is 4. The range test stands before the shift so that a
        // negative mode never becomes a shift count.
        return profile != nullptr && mode >= 0 && mode <= 2 && (profile->aspect_modes & (1u << mode)) ? 1 : 0;
    };
    layer.lobby_match_aspect = lobby_match_aspect;
    layer.mod_commit_netplay = [](int aspect, const std::string &disc, std::string *error) {
        // The aspect has to be in place before the commit that follows. A refused aspect falls
        // back to mode 0 and does not stop the commit.
        if (!psx_mod_netplay_set_aspect(aspect)) psx_mod_netplay_set_aspect(0);
        return VexilCastV4::mod_runtime_commit_netplay(VexilCastV4::path_from_utf8(disc), error);
    };
    layer.mod_commit_view = [](const std::string &disc, std::string *error) {
        return VexilCastV4::mod_runtime_commit_netplay_view(VexilCastV4::path_from_utf8(disc), error);
    };
    layer.mod_commit_lobby = [](const std::string &disc, std::string *error) {
        return VexilCastV4::mod_runtime_commit_for_netplay(VexilCastV4::path_from_utf8(disc), error);
    };
    layer.mod_commit_direct = [](const std::string &disc, std::string *error) {
        return VexilCastV4::mod_runtime_commit_for_direct_netplay(VexilCastV4::path_from_utf8(disc), error);
    };
}

void set_hide_hidden_features(int on) { VexilCastV4::mod_runtime_set_hide_hidden_features(on != 0); }

void save_selection() { psx_mod_save_selection(); }

std::string effective_disc_path() { return VexilCastV4::path_to_utf8(VexilCastV4::mod_runtime_effective_disc_path()); }

}  // namespace

// Assigns each slot outright, so a second call leaves the same pointers in the tables.
void host_attach_mod_runtime() {
    HostServices &services = host_services();
    services.mod_runtime_initialize = initialize_mod_runtime;
    services.mod_runtime_commit = VexilCastV4::mod_runtime_commit;
    services.mod_runtime_take_selection_notice = VexilCastV4::mod_runtime_take_selection_notice;
    services.mod_runtime_effective_disc_path = effective_disc_path;
    services.mod_runtime_savestate_scope = VexilCastV4::mod_runtime_savestate_scope;
    services.mod_runtime_on_savestate_loaded = VexilCastV4::mod_runtime_on_savestate_loaded;
    services.mod_runtime_set_progress_hook = VexilCastV4::mod_runtime_set_progress_hook;
    services.mod_runtime_activate_plugins = activate_mod_plugins;
    services.mod_runtime_set_mounted_disc_resolver = VexilCastV4::mod_runtime_set_mounted_disc_resolver;
    services.mod_runtime_enable_disc_patches = VexilCastV4::mod_runtime_enable_disc_patches;
    services.mod_runtime_netplay_view_active = VexilCastV4::mod_runtime_netplay_view_active;
    services.mod_netplay_savestates_supported = psx_mod_netplay_savestates_supported;
    attach_netplay_mod_commits();
    services.mod_runtime_disc_request = mod_runtime_disc_request;
    services.mod_option_live_capable = psx_mod_option_live_capable;
    services.mod_option_live_host_only = psx_mod_option_live_host_only;
    services.mod_set_option_live = psx_mod_set_option_live;
    services.mod_launcher_provider = VexilCastV4::mod_runtime_launcher_provider;
    services.mod_runtime_set_hide_hidden_features = set_hide_hidden_features;
    services.mod_feature_enable = psx_mod_feature_enable;
    services.mod_feature_set_option = psx_mod_feature_set_option;
    services.mod_save_selection = save_selection;
    g_gpu_services.mod_runtime_on_vblank = mod_runtime_on_vblank;
    g_gpu_services.mod_texture_packet_bank = VexilCastV4::mod_texture_packet_bank;
    g_gpu_services.mod_texture_packet_precision = VexilCastV4::mod_texture_packet_precision;
    // From here the direction turns: these are host, renderer and netplay functions for the
    // runtime to call.
    ModHostServices &mod_host = mod_host_services();
    mod_host.psx_host_set_hud_draw_cb = psx_host_set_hud_draw_cb;
    mod_host.psx_netplay_active = psx_netplay_active;
    mod_host.psx_lobby_match_caps = psx_lobby_match_caps;
    mod_host.gpu_hd_textures_shutdown = gpu_hd_textures_shutdown;
    mod_host.gpu_hd_textures_configure = gpu_hd_textures_configure_pack;
    mod_host.gpu_hd_textures_set_dump_enabled = gpu_hd_textures_set_dump_enabled;
    mod_host.gpu_hd_textures_get_diag = gpu_hd_textures_get_diag;
    mod_host.gpu_hd_textures_reload = gpu_hd_textures_reload;
    mod_host.required_original_disc_matches = VexilCastV4::required_original_disc_matches;
    // A function rather than a stored number, so that each call reads the frame count of that
    // moment.
    mod_host.host_frame_count = []() -> unsigned long long { return s_frame_count; };
    mod_host.gl_renderer_forget_texture_bank_range = gl_renderer_forget_texture_bank_range;
    VexilCastV4::mod_runtime_attach_core_hooks();
    VexilCastV4::mod_runtime_attach_disc_hooks();
    // Gives the texture installer the HD texture code's own validation, so a pack folder is judged
    // by the code that deals with such packs.
    VexilCastV4::texture_install_set_folder_check(gpu_hd_textures_validate_install);
}

void host_attach_mod_plugins() {
    // The built-ins registered themselves before main; naming them here is
    // what links their units into the program (a taken id stays as it is).
    psx_register_builtin_plugins();
    register_brv_mkb();
    (void)psx_vr_stereo_options();
    HostServices &services = host_services();
    // The audit goes through the adapter above because the table's callers pass UTF-8 strings and
    // take a HostModAudit; the list of ids needs no conversion and is stored directly.
    services.mod_audit_registered_plugins = audit_mod_plugins;
    services.mod_registered_plugin_ids = VexilCastV4::mod_registered_plugin_ids;
}
