/*
 * Defines the host's process-wide settings and session values, each with the value it holds until
 * other code writes it. There are no accessors, so a write reaches every later reader directly.
 * Numbers and flags start from constants; most strings, the paths and both maps start empty.
 */
#include "host_state.h"

// Count 0 matches the null vector below, so a loop bounded by the count reads nothing before both
// are set.
int g_main_argc = 0;
char **g_main_argv = nullptr;
std::filesystem::path g_active_config_path;

int g_headless = 0;
int g_headless_opengl = 0;
int g_hidden_window = 0;
int g_fullscreen = 0;

int g_video_renderer = 1;
int g_video_scale = 1;
int g_title_scale = 1;
int g_video_requested_scale = 1;
u8 g_video_scale_applies = 1;
int g_video_ss_milli = 1000;
int g_video_res_applied_ss = 1000;
int g_video_res_applied_preset = 1;
int g_video_ref_lines = 240;
int g_video_dynres_min = 720;
int g_video_aspect_num = 4;
int g_video_aspect_den = 3;
int g_video_depth24_trailing_margin = 8;
int g_video_aa = 1;
int g_video_dithering = 1;
int g_video_accurate_blending = 1;
int g_video_aniso = 1;
int g_video_pgxp_position_fallback = 1;
double g_video_pgxp_tolerance = 0.5;
double g_video_pgxp_depth_threshold = 4096.0;
double g_video_scanline_strength = 0.5;
int g_video_scanlines = 0;
int g_video_vsync = 1;
int g_video_texfilter = 0;
int g_video_pgxp_depth_buffer = 0;
int g_video_pgxp_color_correction = 0;
int g_video_pgxp_seam = 0;
int g_video_fmv_chroma = 0;
int g_video_texture_lod = 0;
int g_video_internal_res_env = 0;
// Starts at -1, so a stored 0 can be told from the starting value.
int g_video_dynres_env = -1;
int g_video_dynres_min_env = 0;
int g_video_post_aa_env = -1;
std::string g_video_post_shader;
std::mutex g_video_res_applied_mutex;

// Filled by position: reordering the struct's members would silently move these values.
HostTitleResolution g_title_resolution = {0, 0, 720, 1000};
HostTitleLook g_title_look = {0, 0, 50, 1, 0, 0, 0, 1};
std::string g_title_post_shader;
int g_title_select_shortcuts = 1;
int g_title_direct_shortcut = -1;
int g_title_direct_button = -1;

int g_render_thread = 0;
int g_present_thread = 0;
int g_present_thread_slots = 3;
int g_render_thread_frames = 2;
int g_frame_generation = 0;
int g_frame_generation_method = 0;
int g_offer_render_pipeline = 1;
int g_low_latency_input = 1;
int g_smooth_60fps = 0;
int g_frame_interpolation = 0;
int g_frame_interpolation_fps = 0;
// 1000 / 59.94 gives about 16.683 ms a frame, against 16.667 at an even 60.
double g_frame_period_ms = 1000.0 / 59.94;
double g_fov_scale = 1.0;
double g_fast_forward_preference = 4.0;
int g_gl_fbo_present = 1;
int g_logical_w = 640;
int g_logical_h = 480;
int g_ws_native_wide = 1;
int g_ws_engaged = 1;

u32 g_hotkey_pad_rewind = 1272;
// Zero disables the chord: savestate_menu_pad_toggle tests for it before asking whether the
// shortcut is down.
u32 g_hotkey_pad_save_state_menu = 2040;
u32 g_hotkey_pad_fast_forward = 1528;

int g_fmv_skip_end_total = 3;
int g_fmv_skip_no_xa_hold = 4;
int g_rewind_depth = 50;
int g_rewind_interval = 15;
int g_offline_pad_count = 2;

int g_mod_texfilter = -1;
int g_mod_disc_speed_divisor = -1;
int g_mod_disc_instant_rate = -1;

int s_openbios_allowed = 1;

std::string g_lnch_expected_serial;
u32 g_lnch_expected_crc = 0;
u8 g_lnch_has_crc = 0;
std::string g_lnch_argv0;
std::filesystem::path g_lnch_settings_path;
std::string g_lnch_lobby_url;
std::filesystem::path g_overlay_settings_path;
std::filesystem::path g_launcher_disc_path;
std::string s_picker_game_name = "VexilCast";

// Both maps are constructed at run time, in no fixed order against other source files' globals, so
// static initialisers elsewhere must not use them.
std::unordered_map<std::string, std::string> g_disc_serials;
std::unordered_map<std::string, std::string> g_disc_netplay_fps;
