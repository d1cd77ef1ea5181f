// The internal resolution with its floor, supersampling and dynamic switch,
// posted at activation and again at every live change.
#include "host_enhancements.h"
#include "mod_builtins.h"
#include "mod_live_options.h"
#include "mod_plugins.h"

namespace {

// Posts two requests: the resolution by itself, then its floor, supersampling and dynamic switch
// together. Both are sent on every call, whichever option changed.
void internal_resolution_request() {
    constexpr const char *kPackage = "psx.enhancement.internal-resolution";
    constexpr const char *kFeature = "internal-resolution";
    char resolution[16], minimum[16], supersample[16], dynamic[16];
    psx_mod_option_value(kPackage, kFeature, "resolution", resolution, sizeof resolution);
    psx_mod_option_value(kPackage, kFeature, "minimum", minimum, sizeof minimum);
    psx_mod_option_value(kPackage, kFeature, "supersample", supersample, sizeof supersample);
    psx_mod_option_value(kPackage, kFeature, "dynamic_resolution", dynamic, sizeof dynamic);
    psx_host_enh_request_resolution(psx_host_enh_parse_internal_resolution(resolution));
    // The dynamic switch is sent one higher than the tristate parser returns it, so a parsed 0
    // goes out as 1. The CRT and post-processing requests pass the parser's result unshifted, so
    // the two forms must not be mixed.
    psx_host_enh_request_resolution_options(psx_host_enh_parse_resolution_min(minimum),
                                            psx_host_enh_parse_supersample(supersample),
                                            psx_host_enh_parse_tristate(dynamic) + 1);
}

// Applies through the resolution's own live call, not the psx_host_enh_apply_live used for the
// CRT, image and post-processing options.
s32 internal_resolution_changed(const char *, const char *) {
    internal_resolution_request();
    return psx_host_enh_apply_resolution_live();
}

[[maybe_unused]] const bool s_internal_resolution_registered =
    (psx_register_builtin_internal_resolution_plugin(), true);

}  // namespace

void psx_register_builtin_internal_resolution_plugin() {
    psx_mod_register_activation_plugin("psx.internal-resolution", internal_resolution_request);
    psx_mod_register_option_changed_plugin("psx.internal-resolution", internal_resolution_changed);
}
