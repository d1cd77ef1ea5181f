// The host's live settings and start-up state: what a run without game.toml
// and settings.toml uses, and what later rules compare against (-1 = nobody
// chose). Start-up, the configuration application, the launcher and the
// host frame read and write these on the main thread.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>

#include "psx_types.h"

// Process arguments, kept for relaunches.
extern int g_main_argc;
extern char **g_main_argv;
// The game.toml chosen for this run; empty when there is none.
extern std::filesystem::path g_active_config_path;

// Front-end modes.
extern int g_headless;
extern int g_headless_opengl;
extern int g_hidden_window;
extern int g_fullscreen;

// Video: the settings in force and the title's own defaults.
extern int g_video_renderer;  // 0 software, 1 OpenGL, 2 Vulkan
extern int g_video_scale;
extern int g_title_scale;
extern int g_video_requested_scale;
extern u8 g_video_scale_applies;
extern int g_video_ss_milli;
extern int g_video_res_applied_ss;
extern int g_video_res_applied_preset;  // the internal resolution in force, under the mutex below
extern int g_video_ref_lines;
extern int g_video_dynres_min;
extern int g_video_aspect_num;
extern int g_video_aspect_den;
extern int g_video_depth24_trailing_margin;
extern int g_video_aa;
extern int g_video_dithering;
extern int g_video_accurate_blending;
extern int g_video_aniso;
extern int g_video_pgxp_position_fallback;
extern double g_video_pgxp_tolerance;
extern double g_video_pgxp_depth_threshold;
extern double g_video_scanline_strength;
extern int g_video_scanlines;
extern int g_video_vsync;  // 1 on, 0 immediate, -1 adaptive, 2 variable refresh
extern int g_video_texfilter;
extern int g_video_pgxp_depth_buffer;
extern int g_video_pgxp_color_correction;
extern int g_video_pgxp_seam;
extern int g_video_fmv_chroma;
extern int g_video_texture_lod;
// Environment overrides read at session start; -1 or 0 = none, as noted.
extern int g_video_internal_res_env;  // 0 none
extern int g_video_dynres_env;        // -1 none
extern int g_video_dynres_min_env;    // 0 none
extern int g_video_post_aa_env;       // -1 none
extern std::string g_video_post_shader;
extern std::mutex g_video_res_applied_mutex;

struct HostTitleResolution {
    int preset;
    int dynamic;
    int dynamic_floor_lines;
    int ss_milli;
};
extern HostTitleResolution g_title_resolution;

struct HostTitleLook {
    int screen_colour_model;
    int scanlines;
    int scanline_strength;
    int antialiasing;
    int texture_filter;
    int fmv_filter;
    int spu_hq;
    int dithering;
};
extern HostTitleLook g_title_look;
extern std::string g_title_post_shader;
extern int g_title_select_shortcuts;
extern int g_title_direct_shortcut;
extern int g_title_direct_button;

// Presentation and pacing.
extern int g_render_thread;
extern int g_present_thread;
extern int g_present_thread_slots;
extern int g_render_thread_frames;
extern int g_frame_generation;
extern int g_frame_generation_method;  // 1 reprojection, 0 redraw
extern int g_offer_render_pipeline;
extern int g_low_latency_input;
extern int g_smooth_60fps;
extern int g_frame_interpolation;
extern int g_frame_interpolation_fps;
extern double g_frame_period_ms;
extern double g_fov_scale;
extern double g_fast_forward_preference;
extern int g_gl_fbo_present;
extern int g_logical_w;
// The software presenter's picture before it is letterboxed into the window (g_logical_w wide).
extern int g_logical_h;
extern int g_ws_native_wide;
extern int g_ws_engaged;

// Pad hotkeys (chords of gamepad buttons, coded as 1000 + button mask).
extern u32 g_hotkey_pad_rewind;
extern u32 g_hotkey_pad_save_state_menu;
extern u32 g_hotkey_pad_fast_forward;

extern int g_fmv_skip_end_total;
extern int g_fmv_skip_no_xa_hold;
extern int g_rewind_depth;
extern int g_rewind_interval;
extern int g_offline_pad_count;

// Choices mods made; -1 = no mod chose.
extern int g_mod_texfilter;
extern int g_mod_disc_speed_divisor;
extern int g_mod_disc_instant_rate;
extern int g_mod_controller_mode_override[2];

extern int s_openbios_allowed;

// Launcher session.
extern std::string g_lnch_expected_serial;
extern u32 g_lnch_expected_crc;
extern u8 g_lnch_has_crc;
extern std::string g_lnch_argv0;
extern std::filesystem::path g_lnch_settings_path;
extern std::string g_lnch_lobby_url;
extern std::filesystem::path g_overlay_settings_path;
extern std::filesystem::path g_launcher_disc_path;
extern std::string s_picker_game_name;

// The replacement BIOS, relative to the executable's folder.
inline constexpr const char *HOST_REPLACEMENT_BIOS = "bios/openbios.bin";

extern std::unordered_map<std::string, std::string> g_disc_serials;
extern std::unordered_map<std::string, std::string> g_disc_netplay_fps;
