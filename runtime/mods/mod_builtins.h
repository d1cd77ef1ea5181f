// The system's own enhancements as compiled-in mod plugins. Each unit
// registers its plugins from a static constructor before main; the
// registrars may run again (a taken id keeps its first callback).
#pragma once

void psx_register_builtin_speed_plugins();
void psx_register_builtin_debug_plugin();
void psx_register_builtin_pgxp_plugin();
void psx_register_builtin_bezel_plugin();
void psx_register_builtin_ram_plugins();
void psx_register_builtin_hd_textures_plugin();
void psx_register_builtin_crt_filter_plugin();
void psx_register_builtin_image_filtering_plugin();
void psx_register_builtin_enhanced_audio_plugin();
void psx_register_builtin_rewind_plugin();
void psx_register_builtin_internal_resolution_plugin();
void psx_register_builtin_post_processing_plugin();

// Every registrar above, in this order.
void psx_register_builtin_plugins();

// True only for the exact word "true".
bool mod_builtin_true(const char *text);
// A whole number above 0, else the fallback.
unsigned mod_builtin_positive(const char *text, unsigned fallback);
