// 8 MiB of main RAM from the next reset.
#include "memory.h"
#include "mod_builtins.h"
#include "mod_plugins.h"

namespace {

void ram_8mb_activate() { psx_mod_set_main_ram_8mb(1); }

[[maybe_unused]] const bool s_ram_registered = (psx_register_builtin_ram_plugins(), true);

}  // namespace

void psx_register_builtin_ram_plugins() { psx_mod_register_activation_plugin("psx.8mb-ram", ram_8mb_activate); }
