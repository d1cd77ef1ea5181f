#include "host_mod_plugins.h"

#include "config_paths.h"
#include "host_services.h"
#include "mod_plugins.h"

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

}  // namespace

void host_attach_mod_plugins() {
    HostServices &services = host_services();
    services.mod_audit_registered_plugins = audit_mod_plugins;
    services.mod_registered_plugin_ids = VexilCastV4::mod_registered_plugin_ids;
}
