// An HD texture pack from the package's chosen folder; replacements stay on
// unless the option says "false".
#include "mod_builtins.h"
#include "mod_live_options.h"
#include "mod_plugins.h"
#include "mod_services.h"

namespace {

void hd_textures_activate() {
    char dump[16], replacements[16];
    psx_mod_current_option_value("dump", dump, sizeof dump);
    const bool replacements_given = psx_mod_current_option_value("replacements", replacements, sizeof replacements);
    const int replace = !replacements_given || mod_builtin_true(replacements) ? 1 : 0;
    psx_mod_set_hd_texture_pack("pack", replace, mod_builtin_true(dump) ? 1 : 0);
}

[[maybe_unused]] const bool s_hd_textures_registered = (psx_register_builtin_hd_textures_plugin(), true);

}  // namespace

void psx_register_builtin_hd_textures_plugin() {
    psx_mod_register_activation_plugin("psx.hd-textures", hd_textures_activate);
}
