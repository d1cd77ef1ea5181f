#include "host_mod_plugins.h"

#include "config_paths.h"
#include "gpu_hd_textures.h"
#include "gpu_services.h"
#include "host_pause.h"
#include "host_services.h"
#include "mod_host_services.h"
#include "mod_live_options.h"
#include "mod_plugins.h"
#include "mod_runtime.h"
#include "psx_netplay.h"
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
    result.declared_ids = audit.declared.size();
    result.manifest_errors = std::move(audit.errors);
    result.declared = std::move(audit.declared);
    return result;
}

int initialize_mod_runtime(const std::filesystem::path &mods_folder, const std::string &game_id, u32 entry,
                           const std::filesystem::path &executable, std::string *error) {
    return VexilCastV4::mod_runtime_initialize(mods_folder, game_id, entry, executable, error) ? 1 : 0;
}

// A plan whose overrides cannot be armed ends the session start with the reason.
bool activate_mod_plugins(std::string *error) {
    VexilCastV4::mod_runtime_activate_plugins();
    const char *failure = VexilCastV4::mod_runtime_activation_error();
    if (failure && error) *error = failure;
    return failure == nullptr;
}

std::string effective_disc_path() { return VexilCastV4::path_to_utf8(VexilCastV4::mod_runtime_effective_disc_path()); }

}  // namespace

void host_attach_mod_runtime() {
    HostServices &services = host_services();
    services.mod_runtime_initialize = initialize_mod_runtime;
    services.mod_runtime_commit = VexilCastV4::mod_runtime_commit;
    services.mod_runtime_effective_disc_path = effective_disc_path;
    services.mod_runtime_savestate_scope = VexilCastV4::mod_runtime_savestate_scope;
    services.mod_runtime_on_savestate_loaded = VexilCastV4::mod_runtime_on_savestate_loaded;
    services.mod_runtime_activate_plugins = activate_mod_plugins;
    services.mod_runtime_set_mounted_disc_resolver = VexilCastV4::mod_runtime_set_mounted_disc_resolver;
    services.mod_runtime_enable_disc_patches = VexilCastV4::mod_runtime_enable_disc_patches;
    services.mod_runtime_disc_request = mod_runtime_disc_request;
    services.mod_option_live_capable = psx_mod_option_live_capable;
    services.mod_option_live_host_only = psx_mod_option_live_host_only;
    services.mod_set_option_live = psx_mod_set_option_live;
    g_gpu_services.mod_runtime_on_vblank = mod_runtime_on_vblank;
    ModHostServices &mod_host = mod_host_services();
    mod_host.psx_host_set_hud_draw_cb = psx_host_set_hud_draw_cb;
    mod_host.psx_netplay_active = psx_netplay_active;
    mod_host.gpu_hd_textures_shutdown = gpu_hd_textures_shutdown;
    mod_host.gpu_hd_textures_configure = gpu_hd_textures_configure;
    mod_host.gpu_hd_textures_set_dump_enabled = gpu_hd_textures_set_dump_enabled;
    mod_host.gpu_hd_textures_get_diag = gpu_hd_textures_get_diag;
    mod_host.gpu_hd_textures_reload = gpu_hd_textures_reload;
    VexilCastV4::mod_runtime_attach_core_hooks();
    VexilCastV4::mod_runtime_attach_disc_hooks();
    VexilCastV4::texture_install_set_folder_check(gpu_hd_textures_validate_install);
}

void host_attach_mod_plugins() {
    HostServices &services = host_services();
    services.mod_audit_registered_plugins = audit_mod_plugins;
    services.mod_registered_plugin_ids = VexilCastV4::mod_registered_plugin_ids;
}
