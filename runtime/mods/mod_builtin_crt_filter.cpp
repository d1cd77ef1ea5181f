// The CRT screen model and scanlines, posted at activation and again at
// every live change.
#include "host_enhancements.h"
#include "mod_builtins.h"
#include "mod_live_options.h"
#include "mod_plugins.h"

namespace {

// Package and feature are named explicitly, so the same function serves both callbacks, whichever
// option was changed.
void crt_filter_request() {
    constexpr const char *kPackage = "psx.enhancement.crt-filter";
    constexpr const char *kFeature = "crt-filter";
    char screen_model[32], scanlines[16], strength[16];
    psx_mod_option_value(kPackage, kFeature, "screen_model", screen_model, sizeof screen_model);
    psx_mod_option_value(kPackage, kFeature, "scanlines", scanlines, sizeof scanlines);
    psx_mod_option_value(kPackage, kFeature, "scanline_strength", strength, sizeof strength);
    // The three values go out in one request, so a change to one option posts the other two again
    // with it.
    psx_host_enh_request_crt(psx_host_enh_parse_screen_kind(screen_model), psx_host_enh_parse_tristate(scanlines),
                             psx_host_enh_parse_strength(strength));
}

// Both arguments are ignored because every option is read again. The request must come before the
// apply call, whose result is returned to the caller.
s32 crt_filter_changed(const char *, const char *) {
    crt_filter_request();
    return psx_host_enh_apply_live();
}

[[maybe_unused]] const bool s_crt_filter_registered = (psx_register_builtin_crt_filter_plugin(), true);

}  // namespace

void psx_register_builtin_crt_filter_plugin() {
    // Activation only posts the request; the change callback registered under the same id also
    // applies it to the running session.
    psx_mod_register_activation_plugin("psx.crt-filter", crt_filter_request);
    psx_mod_register_option_changed_plugin("psx.crt-filter", crt_filter_changed);
}
