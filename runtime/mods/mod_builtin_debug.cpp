// The debug server, started by the session when this plugin asks for it.
#include "mod_builtins.h"
#include "mod_host_services.h"
#include "mod_plugins.h"

namespace {

void debug_server_activate() {
    if (const auto request = mod_host_services().debug_server_request) request(1);
}

[[maybe_unused]] const bool s_debug_registered = (psx_register_builtin_debug_plugin(), true);

}  // namespace

void psx_register_builtin_debug_plugin() {
    psx_mod_register_activation_plugin("psx.debug-server", debug_server_activate);
}
