// Anti-aliasing, bloom and a shader preset, posted at activation and again
// at every live change.
#include <cstring>

#include "host_enhancements.h"
#include "mod_builtins.h"
#include "mod_live_options.h"
#include "mod_plugins.h"
#include "mod_services.h"
#include "plat_path.h"

namespace {

// The value's leading decimal digits when they give 1..200, else 25.
s32 bloom_strength(const char *text) {
    // Stays 0 when the text does not start with a digit, which leads to the fallback.
    long value = 0;
    // The loop ends once the value passes 200, so it can never exceed 2009 and a long digit string
    // cannot overflow. "150%" gives 150; "2500" stops at 250 and becomes 25.
    for (const char *c = text; *c >= '0' && *c <= '9' && value <= 200; ++c) value = value * 10 + (*c - '0');
    return value >= 1 && value <= 200 ? s32(value) : 25;
}

void post_processing_request() {
    constexpr const char *kPackage = "psx.enhancement.post-processing";
    constexpr const char *kFeature = "post-processing";
    char antialiasing[32], bloom[32], strength[32], shader[32];
    psx_mod_option_value(kPackage, kFeature, "antialiasing", antialiasing, sizeof antialiasing);
    psx_mod_option_value(kPackage, kFeature, "bloom", bloom, sizeof bloom);
    psx_mod_option_value(kPackage, kFeature, "bloom_strength", strength, sizeof strength);
    psx_mod_option_value(kPackage, kFeature, "shader", shader, sizeof shader);
    // Static storage keeps the pointer given to the host valid after the return, but each request
    // rewrites the same buffer.
    static char path[PLAT_PATH_MAX_BYTES + 1];
    // Clears the path left by an earlier request, so a shader that is no longer on is posted with
    // an empty path.
    path[0] = '\0';
    // The resource is looked up only for the exact word "on".
    if (std::strcmp(shader, "on") == 0) psx_mod_current_resource_path("shader", path, sizeof path);
    psx_host_enh_request_post(psx_host_enh_parse_post_aa(antialiasing), psx_host_enh_parse_tristate(bloom),
                              bloom_strength(strength), psx_host_enh_parse_tristate(shader), path);
}

// Rebuilds the whole request, shader path included, before applying it.
s32 post_processing_changed(const char *, const char *) {
    post_processing_request();
    return psx_host_enh_apply_live();
}

[[maybe_unused]] const bool s_post_processing_registered = (psx_register_builtin_post_processing_plugin(), true);

}  // namespace

void psx_register_builtin_post_processing_plugin() {
    psx_mod_register_activation_plugin("psx.post-processing", post_processing_request);
    psx_mod_register_option_changed_plugin("psx.post-processing", post_processing_changed);
}
