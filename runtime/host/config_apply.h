// Laying game.toml and settings.toml over the host's start-up state.
#pragma once

#include <string>

#include "psx_types.h"
#include "startup.h"

// Always called once the configuration is loaded (with or without a game.toml);
// startup.env_game must already hold the environment's overrides.
void host_apply_game_config(HostStartup &startup);
// Called with the parsed settings record, or an empty one when the file was
// ignored: the mode lock and the build-owned clamps hold on every run.
void host_apply_user_settings(HostStartup &startup);
// Both players' devices, dead zones and chosen gamepads as start-up settled
// them, with the pad modes the session reset left; then each port's profile.
void host_apply_player_settings(const HostStartup &startup, const int pad_modes[2]);
// Once input.ini is read: each player's dead zone clamped to 0..32767 (the
// global one when the player has none), the global following player 1's,
// and the configured anti-dead zone.
void host_apply_dead_zones(const HostStartup &startup);

// A pad hotkey as stored: kept when it is a valid code, else the action's
// default (0 rewind, 1 save-state menu, 2 fast-forward, 3 fast-forward toggle).
u32 host_validate_pad_hotkey(s64 value, int action);
// The default of an action: the title's own chord, the built-in chord, or 0.
u32 host_pad_hotkey_default(int action);

inline constexpr u32 HOST_PAD_REWIND_CHORD = 1272;
inline constexpr u32 HOST_PAD_SAVE_STATE_MENU_CHORD = 2040;
inline constexpr u32 HOST_PAD_FAST_FORWARD_CHORD = 1528;

// Values the two files set that no running subsystem reads yet.
extern int g_video_internal_res;
extern int g_video_dynres;
extern int g_video_match_max_lines;
extern int g_video_ss_disable_at_lines;
extern float g_video_bloom;
extern int g_video_post_aa;
extern int g_video_fmv_filter;
extern int g_video_pgxp_tolerance_set;
extern int g_video_geometry_correction;
extern int g_video_perspective_texturing;
extern int g_video_pgxp_cpu_mode;
extern int g_video_pgxp_position_fallback_set;
extern int g_video_pgxp_preserve_projection;
extern int g_video_pgxp_mod_only;
extern int g_video_screen;  // 0 raw, 1 crt, 2 composite, 3 trinitron
extern int g_launcher_quick_controls;
extern int g_launcher_vulkan_available;
extern int g_fmv_skip_total_table;
extern int g_fmv_skip_movie_id;
extern int g_fmv_skip_no_xa;
extern int g_audio_spu_hq;
extern u32 g_hotkey_pad_fast_forward_toggle;
extern int g_controller_mode_locked;
extern int g_force_digital_pads;
extern int g_jogcon_ffb;
extern int g_jogcon_ffb_invert;

// The title's post-processing look, for the menu's return to the title's defaults.
struct HostTitlePostLook {
    int antialiasing_mode;
    float bloom;
    std::string post_shader;
};
extern HostTitlePostLook g_title_post_look;
