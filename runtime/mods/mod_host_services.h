// What the mod runtime needs from layers built above it, registered by the
// host. An empty entry is off: no HUD callback to remove, no netplay session,
// no HD texture session.
#pragma once

struct ModHostServices {
    void (*psx_host_set_hud_draw_cb)(void (*fn)(int width, int height, void *user), void *user);
    int (*psx_netplay_active)();
    void (*gpu_hd_textures_shutdown)();
};

ModHostServices &mod_host_services();
