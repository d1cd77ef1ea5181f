// What the mod runtime needs from layers built above it, registered by the
// host. An empty entry is off: no HUD callback to remove, no netplay session,
// no HD texture session; the host setters the built-in mods call refuse.
#pragma once

#include "psx_types.h"

struct GpuHdTexturesDiag;

struct ModHostServices {
    void (*psx_host_set_hud_draw_cb)(void (*fn)(int width, int height, void *user), void *user);
    int (*psx_netplay_active)();
    void (*gpu_hd_textures_shutdown)();
    int (*gpu_hd_textures_configure)(const char *pack_folder, int replacements, int dumping, char *error,
                                     int error_size);
    void (*gpu_hd_textures_set_dump_enabled)(int on);
    void (*gpu_hd_textures_get_diag)(GpuHdTexturesDiag *out);
    int (*gpu_hd_textures_reload)(char *error, int error_size);
    // The host's settings that built-in mods choose for the session.
    int (*psx_mod_set_disc_speed)(u32 divisor, u32 instant_budget);
    int (*psx_mod_set_load_acceleration)(u32 multiplier, u32 release_frames);
    int (*psx_mod_set_bezel_artwork)(const char *path);
    int (*debug_server_request)(int flag);
};

ModHostServices &mod_host_services();
