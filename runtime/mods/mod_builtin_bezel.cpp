// Bezel artwork around the picture, from the package's chosen image.
#include <cstdio>

#include "mod_builtins.h"
#include "mod_host_services.h"
#include "mod_plugins.h"
#include "mod_services.h"
#include "plat_path.h"

namespace {

// Without a resource path it prints one line, flushed at once, and returns before the host is
// asked for anything.
void bezel_activate() {
    char path[PLAT_PATH_MAX_BYTES + 1];
    if (!psx_mod_current_resource_path("artwork", path, sizeof path)) {
        std::fputs("vexilcast: bezel artwork enabled with no image selected\n", stdout);
        std::fflush(stdout);
        return;
    }
    // The host may leave this service null; the path is then dropped without a message.
    if (const auto set_artwork = mod_host_services().psx_mod_set_bezel_artwork) set_artwork(path);
}

// The comma expression runs the registrar during static initialization and yields true.
[[maybe_unused]] const bool s_bezel_registered = (psx_register_builtin_bezel_plugin(), true);

}  // namespace

void psx_register_builtin_bezel_plugin() { psx_mod_register_activation_plugin("psx.bezel", bezel_activate); }
