// Rewind with the package's buffer depth and snapshot interval.
#include "host_enhancements.h"
#include "mod_builtins.h"
#include "mod_live_options.h"
#include "mod_plugins.h"

namespace {

// Both option texts go through the host's own parsers, so the accepted values and their defaults
// are decided there and not here.
void rewind_activate() {
    constexpr const char *kPackage = "psx.feature.rewind";
    constexpr const char *kFeature = "rewind";
    char buffer[16], interval[16];
    psx_mod_option_value(kPackage, kFeature, "buffer", buffer, sizeof buffer);
    psx_mod_option_value(kPackage, kFeature, "interval", interval, sizeof interval);
    // Depth and interval are posted as a pair.
    psx_host_enh_request_rewind(psx_host_enh_parse_rewind_depth(buffer), psx_host_enh_parse_rewind_interval(interval));
}

[[maybe_unused]] const bool s_rewind_registered = (psx_register_builtin_rewind_plugin(), true);

}  // namespace

// No change callback is registered, so this plugin posts new values only when it is activated.
void psx_register_builtin_rewind_plugin() { psx_mod_register_activation_plugin("psx.rewind", rewind_activate); }
