/*
 * Gathers the registrars of the built-in plugins behind one call and supplies the two text parsers
 * that their activation callbacks share.
 */
#include "mod_builtins.h"

#include <string_view>

#include "host_enhancements.h"

void psx_register_builtin_plugins() {
    psx_register_builtin_speed_plugins();
    psx_register_builtin_debug_plugin();
    psx_register_builtin_pgxp_plugin();
    psx_register_builtin_bezel_plugin();
    psx_register_builtin_ram_plugins();
    psx_register_builtin_hd_textures_plugin();
    psx_register_builtin_crt_filter_plugin();
    psx_register_builtin_image_filtering_plugin();
    psx_register_builtin_enhanced_audio_plugin();
    psx_register_builtin_rewind_plugin();
    psx_register_builtin_internal_resolution_plugin();
    psx_register_builtin_post_processing_plugin();
}

// Null gives false, and the comparison is case-sensitive: "True" and "1" are both false.
bool mod_builtin_true(const char *text) { return text && std::string_view(text) == "true"; }

unsigned mod_builtin_positive(const char *text, unsigned fallback) {
    long long value = 0;
    // The range is checked before the narrowing cast, so 4294967296 gives the fallback instead of
    // wrapping to 0.
    return psx_host_enh_whole_number(text, &value) && value > 0 && value <= 0xFFFFFFFFll ? unsigned(value) : fallback;
}
