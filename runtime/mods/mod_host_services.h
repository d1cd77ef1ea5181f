// What the mod runtime needs from layers built above it, registered by the
// host. An empty entry is off: no HUD callback to remove, no netplay session,
// no HD texture session.
#pragma once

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
    // The host's frame counter, stamped on resident events.
    unsigned long long (*host_frame_count)();
};

ModHostServices &mod_host_services();
