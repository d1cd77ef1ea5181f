// Precise geometry: a missing geometry or perspective value means on.
#include <cstring>

#include "mod_builtins.h"
#include "mod_live_options.h"
#include "mod_plugins.h"
#include "pgxp.h"
#include "pgxp_session.h"

namespace {

// Two requests are made: one switches the feature on with its CPU mode and culling, the other sets
// the corrections.
void pgxp_activate() {
    constexpr const char *kPackage = "psx.enhancement.pgxp";
    constexpr const char *kFeature = "pgxp";
    char culling[16], cpu_mode[16], geometry[16], perspective[16];
    psx_mod_option_value(kPackage, kFeature, "culling", culling, sizeof culling);
    psx_mod_option_value(kPackage, kFeature, "cpu_mode", cpu_mode, sizeof cpu_mode);
    psx_mod_option_value(kPackage, kFeature, "geometry", geometry, sizeof geometry);
    psx_mod_option_value(kPackage, kFeature, "perspective", perspective, sizeof perspective);
    // These two are on only for the exact word "true".
    pgxp_mod_request(1, mod_builtin_true(cpu_mode) ? 1 : 0, mod_builtin_true(culling) ? 1 : 0);
    // Here only the exact word "false" turns a correction off, so a value of "yes" enables
    // geometry but would leave culling off.
    psx_pgxp_session_request_corrections(std::strcmp(geometry, "false") != 0 ? 1 : 0,
                                         std::strcmp(perspective, "false") != 0 ? 1 : 0);
}

[[maybe_unused]] const bool s_pgxp_registered = (psx_register_builtin_pgxp_plugin(), true);

}  // namespace

// Only an activation callback is registered, so a changed option is not posted from here until the
// next activation.
void psx_register_builtin_pgxp_plugin() { psx_mod_register_activation_plugin("psx.pgxp", pgxp_activate); }
