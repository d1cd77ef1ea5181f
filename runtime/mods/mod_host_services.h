// What the mod runtime needs from layers built above it, registered by the
// host. An empty entry is off: no HUD callback to remove, no netplay session,
// no lobby offer, no HD texture session, no disc the build requires, no OpenGL
// textures to forget; the host setters the built-in mods call refuse.
#pragma once

#include <filesystem>
#include <string>

#include "psx_types.h"

struct GpuHdTexturesDiag;
struct PsxLobbyMatchCaps;

struct ModHostServices {
    void (*psx_host_set_hud_draw_cb)(void (*fn)(int width, int height, void *user), void *user);
    int (*psx_netplay_active)();
    // The lobby's match offer (a peer's claim); null or not present: none.
    const PsxLobbyMatchCaps *(*psx_lobby_match_caps)();
    void (*gpu_hd_textures_shutdown)();
    // `make_folders` 0: the session makes no "replacements" or "dumps" in the folder.
    int (*gpu_hd_textures_configure)(const char *pack_folder, int replacements, int dumping, int make_folders,
                                     char *error, int error_size);
    void (*gpu_hd_textures_set_dump_enabled)(int on);
    void (*gpu_hd_textures_get_diag)(GpuHdTexturesDiag *out);
    int (*gpu_hd_textures_reload)(char *error, int error_size);
    // The build's required disc content; false with the reason.
    bool (*required_original_disc_matches)(const std::filesystem::path &disc, std::string *error);
    // The host's settings that built-in mods choose for the session.
    int (*psx_mod_set_disc_speed)(u32 divisor, u32 instant_budget);
    int (*psx_mod_set_load_acceleration)(u32 multiplier, u32 release_frames);
    int (*psx_mod_set_bezel_artwork)(const char *path);
    // Temporal blending as render passes drive it: the present rate, the blend and the frame source.
    int (*psx_mod_set_frame_interpolation)(u32 rate);
    int (*psx_mod_set_frame_interpolation_blend)(u32 blend);
    int (*psx_mod_set_frame_interpolation_source)(u32 source);
    // Pacing, FMV skipping and the display aspect (fixed, or adaptive up to a limit).
    int (*psx_mod_set_native_vblank_rate)(u32 rate);
    int (*psx_mod_set_auto_skip_fmv)(int on);
    int (*psx_mod_set_fixed_display_aspect)(u32 num, u32 den);
    int (*psx_mod_set_adaptive_display_aspect)(u32 num, u32 den);
    // Input: the host's rumble of a player's device, and a host shortcut the game may not see.
    int (*psx_mod_set_host_rumble)(u32 player, int on, u32 strength);
    int (*psx_mod_allow_direct_shortcut)(u32 index);
    int (*psx_mod_set_widescreen_hud_size)(u32 size);
    void (*psx_mod_set_texture_filter)(u32 filter);
    // A title that cannot be rewound or saved mid-game blocks the host's features.
    int (*psx_mod_set_rewind_blocked)(int blocked);
    int (*psx_mod_set_savestate_blocked)(int blocked);
    int (*psx_smooth_60fps_set)(int on);
    // Scanlines (drawn only by the OpenGL presenter) and native-wide projection: set, and read back.
    int (*psx_video_set_scanlines)(int on, float strength);
    int (*psx_video_get_scanlines)(float *strength);
    void (*psx_ws_set_native_wide)(int on);
    int (*psx_ws_get_native_wide)();
    // The player's JogCon force-feedback setting; off stops both players' effects.
    void (*psx_jogcon_ffb_set_player_enabled)(int on);
    int (*psx_jogcon_ffb_player_enabled)();
    // Called once per host frame, in registration order.
    void (*mod_register_frame_hook)(void (*hook)());
    int (*debug_server_request)(int flag);
    // The host's frame counter, stamped on resident events.
    unsigned long long (*host_frame_count)();
    // The OpenGL textures made for banks first .. first + count - 1.
    void (*gl_renderer_forget_texture_bank_range)(u32 first, u32 count);
};

ModHostServices &mod_host_services();
