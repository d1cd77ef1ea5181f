/*
 * Copies a parsed game configuration, and then the player's saved settings, into process-wide
 * globals, the HostStartup record and the setters of other modules. host_apply_game_config lays
 * down the title's values first; host_apply_user_settings then replaces those the player saved,
 * and finishes with what neither source may decide. That order matters, because the settings pass
 * reads results of the first one, such as the default disc, the Vulkan offer and the mode lock.
 * Optional values travel with a has_ flag, and integer environment overrides use a negative number
 * or zero for "not set". The last two functions hand the finished pad modes, devices and dead
 * zones to the input code.
 */
#include "config_apply.h"

#include <SDL3/SDL.h>
#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <vector>

#include "config_paths.h"
#include "dirty_ram.h"
#include "disc_launch.h"
#include "draw_distance.h"
#include "gte_projection.h"
#include "pad_sampling.h"
#include "host_netplay.h"
#include "host_output.h"
#include "host_pacing.h"
#include "host_projection.h"
#include "host_state.h"
#include "host_time.h"
#include "idle_skip.h"
#include "input_config.h"
#include "memory.h"
#include "mod_immediate.h"
#include "mod_netplay.h"
#include "projection_scale_config.h"
#include "psx_cycles.h"
#include "runtime_paths.h"
#include "scheduler.h"
#include "session_control.h"
#include "sio.h"
#include "sio_pad.h"
#include "widescreen.h"

namespace fs = std::filesystem;
using VexilCastV4::GameConfig;
using VexilCastV4::RuntimeConfig;
using VexilCastV4::UserSettings;

// Storage for title options that apply_video fills. That step is skipped when startup carries no
// game config, so these zeros are then what this code leaves in place.
int g_video_internal_res = 0;
int g_video_dynres = 0;
int g_video_match_max_lines = 0;
int g_video_ss_disable_at_lines = 0;
float g_video_bloom = 0.0f;
int g_video_post_aa = 0;
int g_video_fmv_filter = 0;
// Tells a configured tolerance from a default one: it copies the has_ flag, since the tolerance
// value alone cannot show whether the key was present.
int g_video_pgxp_tolerance_set = 0;
int g_video_geometry_correction = 0;
int g_video_perspective_texturing = 0;
int g_video_pgxp_cpu_mode = 0;
int g_video_pgxp_position_fallback_set = 0;
int g_video_pgxp_preserve_projection = 0;
int g_video_pgxp_mod_only = 0;
int g_video_screen = 0;
int g_launcher_quick_controls = 0;
int g_launcher_vulkan_available = 0;
int g_fmv_skip_total_table = 0;
int g_fmv_skip_movie_id = 0;
int g_fmv_skip_no_xa = 0;
int g_audio_spu_hq = 0;
u32 g_hotkey_pad_fast_forward_toggle = 0;
// Follows startup.lock_mode and is written in apply_build_owned, after the player's settings have
// been merged.
int g_controller_mode_locked = 0;
// Becomes 1 only when the title locks the mode and both ports end up in mode 2; apply_build_owned
// resets it to 0 before deciding.
int g_force_digital_pads = 0;
int g_jogcon_ffb = 0;
int g_jogcon_ffb_invert = 0;
// The title's own anti-aliasing mode, bloom and shader path, captured at the end of apply_video
// before any player setting is applied.
HostTitlePostLook g_title_post_look = {0, 0.0f, {}};

namespace {

// Forces the count into 1 to 2: a title with 0 players still gets one pad, and one with 4 gets
// two.
int clamp_pads(int players) { return players < 1 ? 1 : players > 2 ? 2 : players; }

// Gives the variable that holds an action's binding. The index has no range check, so callers must
// pass 0 to 3, in the same order as the action names in apply_controller.
u32 *pad_hotkey(int action) {
    static u32 *const hotkeys[] = {&g_hotkey_pad_rewind, &g_hotkey_pad_save_state_menu, &g_hotkey_pad_fast_forward,
                                   &g_hotkey_pad_fast_forward_toggle};
    return hotkeys[action];
}

// Text that matches none of the names, the empty string included, yields 0.
int local_viewport_aspect_code(const std::string &aspect) {
    if (aspect == "16:9") return 1;
    if (aspect == "21:9") return 2;
    if (aspect == "adaptive") return 3;
    return aspect == "fixed" ? 4 : 0;
}

// Turns the netplay section into globals and layer calls. The text options are compared against
// one exact word each, so a misspelt value behaves like an absent one.
void apply_netplay(const GameConfig &config) {
    g_netplay_disc_expect = {config.netplay_require_cue, s32(config.netplay_required_tracks),
                             config.netplay_has_required_leadout_lba, config.netplay_required_leadout_lba,
                             config.netplay_required_disc_fp};
    // Only "vertical_split" turns the split on; every other text means a single viewport.
    const bool split = config.netplay_local_viewport == "vertical_split";
    g_netplay_local_viewport = split ? 1 : 0;
    g_netplay_local_viewport_aspect = local_viewport_aspect_code(config.netplay_local_viewport_aspect);
    const std::vector<u32> &sites = config.netplay_local_viewport_width_sites;
    gpu_ws_set_local_viewport_width_sites(sites.data(), int(sites.size()));
    const bool projection = config.netplay_local_viewport_renderer == "projection";
    g_netplay_local_viewport_projection = projection ? 1 : 0;
    // Native wide is used for a split view only when the projection renderer is not chosen. A
    // split with "projection" gives projection 1 and native wide 0; a split with any other
    // renderer text gives 0 and 1.
    gpu_ws_set_local_viewport_native_wide(split && !projection ? 1 : 0);
    const std::vector<u32> &values = config.netplay_local_viewport_state_values;
    gpu_ws_set_local_viewport_state_gate(config.netplay_local_viewport_state_addr, values.data(), int(values.size()));
    // A title profile with a settings feature negotiates its settings whatever the file says.
    const VAVEreNetplayProfile *profile = psx_mod_netplay_profile();
    // The profile pointer can be null when no title profile exists, and then the configuration
    // flag alone decides. The one result goes to both the host global and the mod runtime, so the
    // two agree.
    const bool negotiate = config.netplay_content_negotiation || (profile && profile->settings_package);
    g_netplay_content_negotiation = negotiate ? 1 : 0;
    VexilCastV4::mod_runtime_set_netplay_content_negotiation(negotiate);
}

// Runs only with a real configuration, because it overwrites the disc requirements, player count
// and buffer length unconditionally. Values guarded by a has_ flag leave the earlier startup value
// alone when absent.
void apply_identity(HostStartup &startup, const GameConfig &config) {
    const RuntimeConfig &rt = config.runtime;
    startup.player_count = config.players;
    g_offline_pad_count = clamp_pads(config.players);
    g_lnch_expected_crc = config.disc_crc;
    g_lnch_has_crc = config.has_disc_crc ? 1 : 0;
    VexilCastV4::required_disc_sha256() = config.required_disc_sha256;
    VexilCastV4::required_disc_fps() = config.required_disc_fps;
    g_audio_buffer_ms = int(rt.buffer_ms);
    apply_netplay(config);
    // The first listed disc is the starting choice, and a title without discs gets an empty path.
    // apply_settings_paths may replace it with a saved disc.
    startup.default_disc = config.discs.empty() ? fs::path() : config.discs.front();
    // The key is the disc's file name without its extension, upper-cased.
    g_disc_serials.clear();
    // Both maps are emptied before refilling, so applying another configuration leaves no entries
    // of the previous one.
    g_disc_netplay_fps.clear();
    // Pairs entry i with disc i and stops at the shorter list: three discs with two serials leave
    // the third disc without a key. An empty entry is skipped but still uses up its position, so
    // later entries stay aligned. If two discs share a file name stem, the later entry wins.
    const auto by_disc = [&config](const std::vector<std::string> &entries,
                                   std::unordered_map<std::string, std::string> &map) {
        for (std::size_t i = 0; i < config.discs.size() && i < entries.size(); ++i) {
            if (entries[i].empty()) continue;
            std::string stem = VexilCastV4::path_to_utf8(config.discs[i].stem());
            // The step through unsigned char is required: bytes of a non-ASCII UTF-8 name are
            // negative where char is signed, and toupper is undefined for such values.
            for (char &c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            map[stem] = entries[i];
        }
    };
    by_disc(config.disc_serials, g_disc_serials);
    by_disc(config.netplay_required_disc_fps, g_disc_netplay_fps);
    if (rt.has_memcard_dir) startup.writable_dir = rt.memcard_dir;
    if (rt.has_window_title) g_window_title = rt.window_title;
    // Port 4370 is used unless the configuration names one.
    startup.debug_port = rt.has_debug_port ? rt.debug_port : 4370;
    // Entries of host_services may be null, so a host without text translation simply skips this
    // call. The same test guards the other optional hooks here.
    if (const auto init = host_services().text_xlate_init) init(config.project_root, rt.language);
    startup.language = rt.language;
    startup.languages = rt.languages;
}

// Environment before configuration; the wait family the build selected decides the suffix.
void apply_idle_skip(const HostStartup &startup, const GameConfig &config) {
    const RuntimeConfig &rt = config.runtime;
    const HostEnvGameOverrides &env = startup.env_game;
    // A negative override means the environment said nothing. An environment value of 0 therefore
    // beats a configured true, and the configuration counts only when the override is below zero.
    g_idle_skip_enabled = env.idle_skip >= 0 ? env.idle_skip : rt.idle_skip ? 1 : 0;
    psx_idle_skip_set_host_writer(psx_host_write_word);
    // Passes addresses, not values, so the idle-skip code works on the live store-tracking
    // variables.
    psx_idle_skip_set_store_tracker(&g_psx_track_last_store, &g_guest_last_store_addr, &g_guest_last_store_val);
    g_idle_skip_ext = env.idle_skip_store_counters >= 0 ? env.idle_skip_store_counters
                      : rt.idle_skip_store_counters     ? 1
                                                        : 0;
    const std::vector<u32> &sites = rt.idle_skip_store_counter_sites;
    psx_idle_skip_set_store_counter_sites(sites.data(), static_cast<int>(sites.size()));
    // Asked once the flags and sites above are in place. A negative answer means the build
    // selected no wait family; zero or more is taken below as its number of audited sites.
    const int answer = psx_build_idle_wait_configure();
    if (startup.config) {
        // The build's choice is named first even when an environment override is also present, as
        // it ranks above the override.
        const char *suffix = answer >= 0          ? " (build-selected wait family)"
                             : env.idle_skip >= 0 ? " (environment override)"
                                                  : "";
        fmt::print("vexilcast: idle_skip {}{}\n", g_idle_skip_enabled ? "enabled" : "disabled", suffix);
        if (g_idle_skip_enabled && g_idle_skip_ext) {
            // An answer of 3 reports 3 sites; an answer of -1 with five configured sites reports
            // 5. An answer of 0, or -1 with an empty list, reports 0 and adds the note that
            // nothing is skipped.
            const std::size_t count = answer > 0 ? std::size_t(answer) : answer < 0 ? sites.size() : 0;
            const bool none = answer == 0 || (answer < 0 && sites.empty());
            fmt::print("vexilcast: idle_skip store-counter loops on{}, {} audited site(s){}\n",
                       env.idle_skip_store_counters >= 0 ? " (environment override)" : "", count,
                       none ? " -- none listed, so nothing is skipped" : "");
        }
    }
    // A configured routine is replaced; without one only the polling sites are watched.
    if (config.vsync_query_func != 0)
        psx_vsync_query_hle_configure(config.vsync_query_func, config.vsync_query_counter_addr,
                                      config.vsync_query_gpustat_ptr_addr, config.vsync_query_timer1_ptr_addr,
                                      config.vsync_query_timer1_cache_addr);
    // The horizon settings are passed on whether or not a query routine was configured above,
    // because the polling sites work without one.
    psx_vsync_query_hle_set_horizon_any(config.vsync_query_event_horizon_any ? 1 : 0);
    for (const u32 site : config.vsync_query_event_horizon_sites) psx_vsync_query_hle_add_event_horizon_site(site);
    for (const u32 site : config.vsync_query_event_horizon_extra_sites)
        psx_vsync_query_hle_add_extra_event_horizon_site(site);
}

// Also called with default values when there is no game config, so the idle-skip environment
// overrides still take effect.
void apply_load_accel(const HostStartup &startup, const GameConfig &config) {
    const RuntimeConfig &rt = config.runtime;
    // Tests the presence of the keys, not their values, so turbo_loads = false is reported too.
    // With both keys present the message reads "turbo_loads / offer_turbo_loads"; with one, the
    // separator is left out.
    if (rt.has_turbo_loads || rt.has_offer_turbo_loads)
        fmt::print(
            "vexilcast: game.toml [runtime] {}{}{} is DEPRECATED and ignored; load acceleration is off unless "
            "the player enables the \"Fast Loading (host pacing)\" mod. Remove the key from game.toml.\n",
            rt.has_turbo_loads ? "turbo_loads" : "", rt.has_turbo_loads && rt.has_offer_turbo_loads ? " / " : "",
            rt.has_offer_turbo_loads ? "offer_turbo_loads" : "");
    // This can only switch the sink on. A false value leaves both flags as they were.
    if (rt.turbo_audio_sink) {
        g_turbo_audio_sink_config_enabled = 1;
        g_turbo_audio_sink_enabled = 1;
        fmt::print("vexilcast: turbo_audio_sink enabled (opt-in)\n");
    }
    apply_idle_skip(startup, config);
}

// Copies the title's picture, pacing and movie options into the live globals, then snapshots some
// of them as the title's defaults. It must run before the player's settings, both so they can
// override it and so the snapshots hold the title's values alone.
void apply_video(HostStartup &startup, const GameConfig &config) {
    const RuntimeConfig &rt = config.runtime;
    g_video_scale = g_title_scale = int(rt.supersampling);
    g_video_depth24_trailing_margin = int(rt.depth24_trailing_margin);
    g_video_ref_lines = int(rt.resolution_reference_lines);
    g_video_internal_res = rt.internal_resolution;
    g_video_match_max_lines = int(rt.match_display_max_lines);
    g_video_ss_disable_at_lines = int(rt.supersample_disable_at_lines);
    // An internal resolution of -2 implies dynamic resolution, even when the separate switch is
    // off.
    g_video_dynres = rt.dynamic_resolution || rt.internal_resolution == -2 ? 1 : 0;
    g_video_dynres_min = rt.dynamic_resolution_min;
    // A width of 0 means none was configured and keeps the current window width.
    if (rt.window_width >= 1) g_video_win_w = int(rt.window_width);
    g_video_aa = rt.antialiasing ? 1 : 0;
    g_video_bloom = rt.bloom;
    g_video_post_aa = int(rt.antialiasing_mode);
    g_video_post_shader = VexilCastV4::path_to_utf8(rt.post_shader);
    g_video_pgxp_tolerance = static_cast<float>(rt.pgxp_tolerance);
    g_video_pgxp_tolerance_set = rt.has_pgxp_tolerance ? 1 : 0;
    g_video_ss_milli = int(rt.supersample_milli);
    g_video_texfilter = int(rt.texture_filtering);
    g_video_fmv_filter = int(rt.fmv_filter);
    g_video_geometry_correction = rt.geometry_correction;
    g_video_perspective_texturing = rt.perspective_texturing;
    g_video_pgxp_cpu_mode = rt.pgxp_cpu_mode;
    g_video_pgxp_position_fallback = rt.pgxp_position_fallback;
    g_video_pgxp_position_fallback_set = rt.has_pgxp_position_fallback;
    g_video_pgxp_preserve_projection = rt.pgxp_preserve_projection;
    g_video_pgxp_mod_only = rt.pgxp_mod_only;
    g_video_pgxp_depth_buffer = rt.pgxp_depth_buffer;
    g_video_fmv_chroma = rt.fmv_chroma_smoothing;
    g_video_texture_lod = int(rt.texture_lod);
    g_video_aniso = int(rt.anisotropic_filtering);
    g_video_pgxp_depth_threshold = rt.pgxp_depth_threshold;
    g_video_accurate_blending = rt.accurate_blending;
    g_video_scanline_strength = static_cast<float>(rt.scanline_strength);
    g_video_dithering = int(rt.dithering);
    g_video_pgxp_color_correction = rt.pgxp_color_correction;
    g_video_pgxp_seam = int(rt.pgxp_seam);
    g_video_renderer = int(rt.renderer);
    g_video_screen = int(rt.crt_filter);
    g_video_scanlines = rt.scanlines;
    g_video_aspect_num = int(rt.aspect_ratio_w);
    g_video_aspect_den = int(rt.aspect_ratio_h);
    // Unlike the values around it, this one is read through the configuration file's path instead
    // of from the parsed record. A valid fov_scale in the player's settings replaces it later.
    g_fov_scale = psx_projection_scale_load_config(VexilCastV4::path_to_utf8(config.config_path).c_str());
    g_low_latency_input = rt.low_latency_input;
    if (const auto set = host_services().gl_renderer_set_texture_window_batching) set(rt.texture_window_batching);
    g_render_thread = rt.render_thread;
    g_present_thread = rt.present_thread;
    g_offer_render_pipeline = rt.offer_render_pipeline;
    g_launcher_quick_controls = rt.quick_controls;
    g_frame_generation = rt.frame_generation;
    g_frame_generation_method = int(rt.frame_generation_method);
    g_video_vsync = rt.vsync;
    g_frame_interpolation = rt.frame_interpolation;
    g_frame_interpolation_fps = rt.frame_interpolation_fps;
    g_auto_skip_fmv = rt.auto_skip_fmv;
    g_fmv_skip_total_table = int(rt.fmv_skip_total_table);
    g_fmv_skip_movie_id = int(rt.fmv_skip_movie_id);
    g_fmv_skip_no_xa = rt.fmv_skip_no_xa;
    g_fmv_skip_no_xa_hold = int(rt.fmv_skip_no_xa_hold);
    // Zero means the title gives no end total, so the value already in the global stays.
    if (rt.fmv_skip_end_total != 0) g_fmv_skip_end_total = int(rt.fmv_skip_end_total);
    // Either key is enough to offer Vulkan. This has to be settled before apply_settings_video,
    // which turns a saved Vulkan choice into OpenGL when the offer is missing.
    startup.offer_vulkan = rt.offer_vulkan || config.video_offer_vulkan;
    g_launcher_vulkan_available = startup.offer_vulkan;
    g_audio_spu_hq = rt.spu_hq;

    // The snapshots read the globals assigned above, so they have to stay below those assignments.
    // Their initialisers are positional and must follow the field order of the structures.
    g_title_resolution = {g_video_internal_res, g_video_dynres, g_video_dynres_min, g_video_ss_milli};
    // The strength is kept as a whole percentage. Rounding matters: 0.29 times 100 comes out
    // slightly below 29 in floating point, and plain truncation would store 28.
    g_title_look = {g_video_screen, g_video_scanlines, int(std::lround(rt.scanline_strength * 100.0)),
                    g_video_aa,     g_video_texfilter, g_video_fmv_filter,
                    g_audio_spu_hq, g_video_dithering};
    g_title_post_look = {g_video_post_aa, g_video_bloom, g_video_post_shader};
    g_title_post_shader = g_video_post_shader;
}

// Sets the guest cycle scale and the conditions under which it applies. Configuration values go in
// first and the environment replaces them, also when no game config was loaded.
void apply_timing(const HostStartup &startup, const GameConfig &config) {
    const RuntimeConfig &rt = config.runtime;
    const HostEnvGameOverrides &env = startup.env_game;
    psx_guest_cycle_scale_set_gated(rt.guest_cycle_scale_gated);
    psx_guest_cycle_scale_set_batch(env.guest_cycle_scale_batch >= 0 ? env.guest_cycle_scale_batch
                                                                     : rt.guest_cycle_scale_batch);
    // Gates are added one by one, so the old list is cleared first; without that, a second
    // application would pile new gates on top of the earlier ones.
    psx_guest_cycle_scale_ram_gate_clear();
    psx_guest_cycle_scale_set_ram_reader(gcs_gate_read_ram);
    for (const VexilCastV4::GuestCycleScaleGate &gate : rt.guest_cycle_scale_gates)
        psx_guest_cycle_scale_ram_gate_add(gate.addr, gate.size, gate.mask, gate.value);
    psx_guest_cycle_scale_set(int(rt.guest_cycle_scale));
    // An override below 1 counts as unset. With 2 configured and 3 in the environment the setter
    // runs twice and 3 remains.
    if (env.guest_cycle_scale >= 1) psx_guest_cycle_scale_set(env.guest_cycle_scale);
    // Read back from the module instead of from the configuration, so the log includes an
    // environment override. A scale of 1 changes nothing and prints nothing.
    const unsigned scale = unsigned(psx_guest_cycle_scale_config());
    if (scale != 1)
        fmt::print(
            "[timing] guest_cycle_scale {}{}{} (instructions charge 1/{} of their guest cycles; "
            "VBlank/timers/CD/SPU/DMA unchanged)\n",
            scale, rt.guest_cycle_scale_gates.empty() ? "" : ", RAM gate",
            rt.guest_cycle_scale_gated ? ", mod gate" : "", scale);
}

int site_count(const std::vector<u32> &sites) { return int(sites.size()); }

// Angular cull sites.
void apply_widescreen_cone(const GameConfig &c) {
    // The records are split into parallel arrays: index i in each one describes the same site.
    // Every push in the loop must therefore happen for every site, or all later rows shift.
    std::vector<u32> a, e;
    std::vector<s32> cosines;
    std::vector<u8> objects, xs, zs, ys, guards;
    for (const auto &site : c.aspect_cone_sites) {
        a.push_back(site.address);
        e.push_back(site.expected);
        cosines.push_back(s32(site.cosine_threshold));
        objects.push_back(u8(site.object_reg));
        xs.push_back(u8(site.x_reg));
        zs.push_back(u8(site.z_reg));
        ys.push_back(u8(site.y_reg));
        guards.push_back(site.queue_guard ? 1 : 0);
    }
    // The layer takes plain arrays of three signed 32-bit values, so the configured numbers are
    // converted element by element.
    const std::array<s32, 3> offsets{s32(c.aspect_cone_forward_offsets[0]), s32(c.aspect_cone_forward_offsets[1]),
                                     s32(c.aspect_cone_forward_offsets[2])};
    const std::array<s32, 3> capacities{s32(c.aspect_cone_queue_capacities[0]),
                                        s32(c.aspect_cone_queue_capacities[1]),
                                        s32(c.aspect_cone_queue_capacities[2])};
    // The single count covers all eight per-site arrays. With no sites configured the call is
    // still made, with a count of 0.
    gpu_ws_set_aspect_cone(a.data(), e.data(), cosines.data(), objects.data(), xs.data(), zs.data(), ys.data(),
                           guards.data(), int(a.size()), c.aspect_cone_forward_addr, offsets.data(),
                           c.aspect_cone_object_type_offset, c.aspect_cone_hysteresis_pixels,
                           c.aspect_cone_queue_reserve, c.aspect_cone_queue_count_addrs.data(), capacities.data(),
                           c.aspect_cone_queue_type_masks.data());
}

// The tables after the angle sites: clamps, immediates, the cone, the dome,
// the automatic detection and the screen-size immediates.
void apply_widescreen_tail(const GameConfig &c) {
    // Rebuilt in the layer's own record type; the braces below are positional, so address,
    // expected word, register and maximum must keep that order.
    std::vector<PsxDrawDistanceClampSite> clamps;
    clamps.reserve(c.draw_distance_clamps.size());
    for (const VexilCastV4::DrawDistanceClampSite &site : c.draw_distance_clamps)
        clamps.push_back({site.address, site.expected, site.reg, site.max});
    psx_draw_distance_set_clamp_sites(clamps.data(), int(clamps.size()));
    psx_mod_immediate_set_sites(c.mod_immediate_sites.data(), int(c.mod_immediate_sites.size()));
    apply_widescreen_cone(c);
    gte_ws_configure_dome_sites(c.dome_call_sites.data(), site_count(c.dome_call_sites));
    gpu_ws_set_auto_hooks(c.cull_auto_screen_x ? 1 : 0, c.cull_auto_backdrop ? 1 : 0);
    gpu_ws_set_cull_screen_x_sites(c.cull_screen_x_sites.data(), site_count(c.cull_screen_x_sites));
    // An empty pair of lists keeps the layer's own 320/240 immediates.
    if (!c.cull_screen_w_imms.empty() || !c.cull_screen_h_imms.empty()) {
        // One of the two lists may still be empty here, and it is then passed with a count of 0.
        const std::vector<s32> widths(c.cull_screen_w_imms.begin(), c.cull_screen_w_imms.end()),
            heights(c.cull_screen_h_imms.begin(), c.cull_screen_h_imms.end());
        gpu_ws_set_cull_imms(widths.data(), int(widths.size()), heights.data(), int(heights.size()));
    }
    // With an empty list no call is made, so the backdrop sites the layer already has are kept.
    if (!c.backdrop_x_sites.empty())
        psx_ws_set_backdrop_sites(c.backdrop_x_sites.data(), site_count(c.backdrop_x_sites));
}

// The guest-code site tables, in the order the layer expects them.
void apply_widescreen_sites(const GameConfig &c) {
    // Scratch columns shared by the tables below. They are refilled for each table, so a setter
    // call has to come before the next refill.
    std::vector<u32> a, e, f;
    std::vector<s32> g;
    // Fills the address and expected-word columns from any record type that has both fields,
    // clearing them first. The columns f and g are not touched and must be cleared by hand
    // wherever they are used.
    const auto pairs = [&](const auto &records) {
        a.clear();
        e.clear();
        for (const auto &r : records) {
            a.push_back(r.address);
            e.push_back(r.expected);
        }
    };
    pairs(c.widescreen_signed_x_bound);
    gpu_ws_set_signed_x_bound_sites(a.data(), e.data(), int(a.size()));
    gpu_ws_set_clear_reveal(c.widescreen_clear_reveal ? 1 : 0);
    gpu_ws_set_cull_guard_pixels(c.cull_guard_pixels);
    gpu_ws_set_activation_guard_pixels(c.cull_activation_guard_pixels);
    gpu_ws_set_explicit_cull_sites(c.cull_bias_sites.data(), site_count(c.cull_bias_sites), c.cull_slti_sites.data(),
                                   site_count(c.cull_slti_sites), c.cull_range_sites.data(),
                                   site_count(c.cull_range_sites));
    gpu_ws_set_slti_lower_cull_sites(c.cull_slti_lower_sites.data(), site_count(c.cull_slti_lower_sites));
    gpu_ws_set_bias_lower_cull_sites(c.cull_bias_lower_sites.data(), site_count(c.cull_bias_lower_sites));
    gpu_ws_set_negsub_cull_sites(c.cull_negsub_sites.data(), site_count(c.cull_negsub_sites));
    gpu_ws_set_vxrange_cull_sites(c.cull_vxrange_sites.data(), site_count(c.cull_vxrange_sites));
    gpu_ws_set_depth_cull_sites(c.cull_depth_sites.data(), site_count(c.cull_depth_sites));
    gpu_ws_set_plane_nx_sites(c.cull_plane_nx_sites.data(), site_count(c.cull_plane_nx_sites));
    gpu_ws_set_xclip_load_sites(c.cull_xclip_load_sites.data(), site_count(c.cull_xclip_load_sites));
    gpu_ws_set_branch_cull_sites(c.cull_bltz_sites.data(), site_count(c.cull_bltz_sites), c.cull_bgez_sites.data(),
                                 site_count(c.cull_bgez_sites), c.cull_branch_keep_sites.data(),
                                 site_count(c.cull_branch_keep_sites));
    // Takes the explicit edge width, else the first configured screen width, else 320. With an
    // edge width of 0 and widths 368 and 384 the result is 368.
    const int edge_width = c.cull_clip_edge_width != 0      ? int(c.cull_clip_edge_width)
                           : !c.cull_screen_w_imms.empty() ? int(c.cull_screen_w_imms.front())
                                                           : 320;
    gpu_ws_set_clip_edge_x_load_sites(c.cull_clip_edge_x_load_sites.data(), site_count(c.cull_clip_edge_x_load_sites),
                                      edge_width);
    pairs(c.cull_keep);
    // The row count comes from the address column, so leftovers from an earlier table would sit in
    // front and give each site another site's result.
    f.clear();
    for (const auto &r : c.cull_keep) f.push_back(u32(r.result));
    gpu_ws_set_cull_keep_sites(a.data(), e.data(), f.data(), int(a.size()));
    std::vector<u32> kinds, folds, fold_words, regs, consumers, consumer_words;
    for (const auto &r : c.cull_sxy) {
        kinds.push_back(r.kind);
        // Each record takes exactly four slots in the three flat arrays, so slot j of record i is
        // at i * 4 + j. Shorter lists are padded with zeros and entries past the fourth are
        // dropped. Record 1 with two fold addresses fills slots 4 and 5 and leaves 0 in 6 and 7.
        for (size_t j = 0; j < 4; ++j) {
            folds.push_back(j < r.fold_addresses.size() ? r.fold_addresses[j] : 0);
            fold_words.push_back(j < r.fold_expected.size() ? r.fold_expected[j] : 0);
            regs.push_back(j < r.vertex_regs.size() ? r.vertex_regs[j] : 0);
        }
        consumers.push_back(r.consumer_address);
        consumer_words.push_back(r.consumer_expected);
    }
    // The count is the number of records, while the fold and register arrays hold four times as
    // many elements.
    gpu_ws_set_sxy_cull_sites(kinds.data(), folds.data(), fold_words.data(), regs.data(), consumers.data(),
                              consumer_words.data(), int(kinds.size()));
    pairs(c.cull_packed_x);
    gpu_ws_set_packed_x_sites(a.data(), e.data(), int(a.size()));
    pairs(c.cull_masked_reject);
    f.clear();
    for (const auto &r : c.cull_masked_reject) f.push_back(r.reject_mask);
    gpu_ws_set_masked_reject_sites(a.data(), e.data(), f.data(), int(a.size()));
    pairs(c.cull_scale);
    // Both extra columns are used for this table, so both are emptied; operand and half extent
    // must stay in step with the addresses.
    f.clear();
    g.clear();
    for (const auto &r : c.cull_scale) {
        f.push_back(u32(r.operand));
        g.push_back(r.half_extent);
    }
    gpu_ws_set_cull_scale_sites(a.data(), e.data(), f.data(), g.data(), int(a.size()));
    pairs(c.cull_angle);
    gpu_ws_set_angle_sites(a.data(), e.data(), int(a.size()));
}

// The widescreen layer's switches and tables, in the order the layer expects
// them (a later setter may read what an earlier one stored).
void apply_widescreen(const GameConfig &config) {
    g_ws_anchor_addr = config.widescreen_sprite_anchor_addr;
    g_ws_hud_sprt = config.widescreen_hud_sprt_squash ? 1 : 0;
    gpu_ws_set_auto_ui_squash(config.widescreen_auto_ui_squash ? 1 : 0);
    gpu_ws_set_auto_ui_in_place(config.widescreen_auto_ui_in_place ? 1 : 0);
    // The configured choice is kept in a global as well as being sent to the layer.
    g_ws_auto_ui_proportional_cfg = config.widescreen_auto_ui_proportional ? 1 : 0;
    gpu_ws_set_auto_ui_proportional(g_ws_auto_ui_proportional_cfg);
    gpu_ws_set_full_2d(config.widescreen_full_2d ? 1 : 0);
    gpu_ws_bg2d_configure(config.bg2d_layer_base, config.bg2d_ring_base, config.bg2d_map_size_addr,
                          config.bg2d_layer_stride_addr, config.bg2d_ring_cols, config.bg2d_layer_count,
                          config.bg2d_layer_struct_stride, config.bg2d_packet_cap);
    gpu_ws_set_gte_game_mode(config.widescreen_gte_game_mode ? 1 : 0);
    gpu_ws_set_precise_nclip(config.widescreen_precise_nclip ? 1 : 0);
    const std::vector<u32> &gate = config.widescreen_gameplay_state_values;
    gpu_ws_set_gameplay_state_gate(config.widescreen_gameplay_state_addr, gate.data(), int(gate.size()));
    g_ws_native_wide = config.widescreen_native_wide ? 1 : 0;
    gpu_ws_set_nw_hud_corners(config.widescreen_nw_hud_corners ? 1 : 0);
    gpu_ws_set_nw_left_hud_packet_range(config.widescreen_nw_left_hud_packet_lo,
                                        config.widescreen_nw_left_hud_packet_hi);
    gpu_ws_set_nw_backdrop(config.widescreen_nw_backdrop ? 1 : 0);
    gpu_ws_set_nw_flat_backdrop(config.widescreen_nw_flat_backdrop ? 1 : 0);
    gpu_ws_set_nw_phase_backdrop(config.widescreen_nw_phase_backdrop ? 1 : 0);
    gpu_ws_set_nw_textured_edges(config.widescreen_nw_textured_edges ? 1 : 0,
                                 config.widescreen_nw_textured_edge_scale);
    // The sense is inverted: asking for the full mirror turns the fast path off.
    if (const auto set = host_services().gl_renderer_set_wide_fast) set(config.widescreen_nw_full_mirror ? 0 : 1);
    apply_widescreen_sites(config);
    apply_widescreen_tail(config);
}

// Stores the title's pad defaults. Most go into startup, where apply_settings_controller can still
// replace them, while the multitap port and the legacy layout go straight to the serial port code.
void apply_controller(HostStartup &startup, const RuntimeConfig &rt) {
    if (!rt.direct_shortcut.empty()) {
        // The position in this list is the action number that pad_hotkey and the title shortcut
        // use, so both tables must keep the same order.
        static const char *const actions[] = {"rewind", "save_state_menu", "fast_forward", "fast_forward_toggle"};
        int action = -1;
        for (int i = 0; i < 4; ++i)
            if (rt.direct_shortcut == actions[i]) action = i;
        const int button = SDL_GetGamepadButtonFromString(rt.direct_shortcut_button.c_str());
        // Catches an unknown action as well as an unknown button name, for which SDL returns -1.
        // Rejecting both before the shift below matters, since shifting by a negative count is
        // undefined. Nothing is stored in this case.
        if (action < 0 || button < 0 || button > 25) {
            fmt::print("vexilcast: [controller] direct_shortcut '{}' / button '{}' not recognised; ignored\n",
                       rt.direct_shortcut, rt.direct_shortcut_button);
        } else {
            // Action and button are remembered so that host_pad_hotkey_default can rebuild the
            // same binding. The stored form is 1000 plus the button's bit: button 9 gives 1000 +
            // 512 = 1512.
            g_title_direct_shortcut = action;
            g_title_direct_button = button;
            *pad_hotkey(action) = 1000u + (1u << button);
        }
    }
    if (!rt.select_shortcuts) {
        g_title_select_shortcuts = 0;
        g_hotkey_pad_rewind = g_hotkey_pad_save_state_menu = g_hotkey_pad_fast_forward = 0;
    }
    g_jogcon_ffb = rt.experimental_jogcon_force_feedback;
    g_jogcon_ffb_invert = rt.experimental_jogcon_force_feedback_invert;
    if (g_jogcon_ffb)
        fmt::print(
            "vexilcast: EXPERIMENTAL JogCon force feedback on by the title's default (wheels only; the player "
            "setting overrides)\n");
    // One flag covers both ports, so the title sets the two modes together or leaves both alone.
    if (rt.has_pad_modes) {
        startup.pad_mode[0] = rt.p1_mode;
        startup.pad_mode[1] = rt.p2_mode;
    }
    if (rt.has_p1_device) startup.player_device[0] = rt.p1_device;
    if (rt.has_p2_device) startup.player_device[1] = rt.p2_device;
    startup.lock_mode = rt.lock_mode;
    startup.lock_device = rt.lock_device;
    // One configured dead zone fills the global value and both ports. Left out, the earlier values
    // stay; host_apply_dead_zones treats a negative one as unset.
    if (rt.has_deadzone) startup.global_deadzone = startup.deadzone[0] = startup.deadzone[1] = int(rt.deadzone);
    if (rt.has_anti_deadzone) startup.anti_deadzone = int(rt.anti_deadzone);
    // The setter receives true for port 2 and false for any other number.
    if (rt.has_multitap_port) sio_set_multitap_port(rt.multitap_port == 2);
    // An absent key counts as on in startup, whereas the serial port code is told only about a
    // configured value.
    startup.multitap_analog = rt.has_multitap_analog ? rt.multitap_analog : true;
    if (rt.has_multitap_analog) sio_set_multitap_analog(rt.multitap_analog);
    startup.multitap = rt.has_multitap ? rt.multitap : true;
    sio_set_legacy_cfg(rt.legacy_pad_config);
}

// Copies the boot, BIOS and overlay choices into startup for later use.
void apply_runtime(HostStartup &startup, const GameConfig &config) {
    const RuntimeConfig &rt = config.runtime;
    startup.fast_boot = rt.fast_boot;
    startup.bios_hle = rt.bios_hle;
    startup.bios_hle_keep_intro = rt.bios_hle_keep_intro;
    s_openbios_allowed = rt.openbios;
    if (const auto set = host_services().mod_runtime_set_hide_hidden_features) set(rt.hide_hidden_mod_features);
    psx_hle_scheduler_set_default(rt.hle_scheduler);
    HostOverlayWorkerArgs &overlay = startup.overlay;
    overlay.overlay_cache = rt.overlay_cache;
    // With the overlay cache off, the remaining worker arguments are not filled and keep whatever
    // they held.
    if (!rt.overlay_cache) return;
    overlay.project_root = config.project_root;
    overlay.native_block = rt.overlay_native_block;
    overlay.backend = rt.overlay_backend;
    overlay.has_autocompile_cmd = rt.has_overlay_autocompile_cmd;
    overlay.autocompile_cmd = rt.overlay_autocompile_cmd;
    overlay.has_autocompile_cmd_tcc = rt.has_overlay_autocompile_cmd_tcc;
    overlay.autocompile_cmd_tcc = rt.overlay_autocompile_cmd_tcc;
    overlay.capture_history = rt.overlay_capture_history;
    overlay.capture_persist_dir = rt.overlay_capture_persist_dir;
}

// Code above the game's text is overlay code; the environment has the last word.
void apply_overlay_region(const HostStartup &startup, const GameConfig &config) {
    const RuntimeConfig &rt = config.runtime;
    // The mask strips the MIPS segment bits and leaves the physical address. A load address of
    // 0x80010000 with 0x90000 bytes of text ends at 0xA0000.
    const u32 end = (config.load_address + config.text_size) & 0x1FFFFFFFu;
    // An end at or below 0x10000 says nothing useful, as with the default configuration where both
    // numbers are zero, so the existing floor stays.
    if (end >= 0x10001u) g_overlay_region_floor = end;
    const u32 low = config.load_address & 0x1FFFFFFFu;
    // Compared with the floor as derived from the text, before any override. An image loaded at
    // exactly 0x10000 does not pass and leaves the current low bound in place.
    if (low >= 0x10001u && low < g_overlay_region_floor) g_text_image_lo = low;
    // A configured floor counts only if it lies at 0x10000 or above once the segment bits are
    // gone: 0x8000C000 is ignored, and 0x80098000 becomes 0x98000.
    if (rt.has_overlay_region_floor && (rt.overlay_region_floor & 0x1FFF0000u) != 0)
        g_overlay_region_floor = rt.overlay_region_floor & 0x1FFFFFFFu;
    // Zero means unset. The value is stored as given, without the mask used above, so it has to be
    // a physical address already.
    if (startup.env_game.overlay_region_floor != 0) g_overlay_region_floor = startup.env_game.overlay_region_floor;
    if (startup.config)
        fmt::print("vexilcast: overlay_region_floor = 0x{:05X} (game text end), text_image_lo = 0x{:05X}\n",
                   g_overlay_region_floor, g_text_image_lo);
}

// Replaces the title's values one by one, each only when the player's file contains it.
void apply_settings_video(HostStartup &startup, const UserSettings &s) {
    if (s.has_renderer) {
        g_video_renderer = s.renderer;
        // The number 2 is Vulkan and 1 is OpenGL, as the message shows. The saved choice is
        // changed for this run only; the settings record itself is not modified.
        if (s.renderer == 2 && !startup.offer_vulkan) {
            g_video_renderer = 1;
            fmt::print(
                "vexilcast: settings requested Vulkan, but this game does not offer Vulkan in the launcher; "
                "using OpenGL.\n");
        }
    }
    if (s.has_player_name && !s.player_name.empty()) startup.player_name = s.player_name;
    if (s.has_lobby_url && !s.lobby_url.empty()) g_lnch_lobby_url = s.lobby_url;
    if (s.has_window_width) g_video_win_w = int(s.window_width);
    if (s.has_fov_scale) {
        // Accepts values above 0 up to and including 8. The finite test rejects infinities and
        // NaN, and a refused value leaves the title's scale in force.
        if (std::isfinite(s.fov_scale) && s.fov_scale > 0.0 && s.fov_scale <= 8.0)
            g_fov_scale = s.fov_scale;
        else
            fmt::print("vexilcast: settings.toml [video] fov_scale {} ignored (must be > 0 and <= 8)\n",
                       fmt::format("{:g}", s.fov_scale));
    }
    if (s.has_auto_skip_fmv) g_auto_skip_fmv = s.auto_skip_fmv;
    // Warns only when the old key is true; a stored false asks for nothing and passes silently.
    if (s.has_turbo_loads && s.turbo_loads)
        fmt::print(
            "vexilcast: settings.toml [video] turbo_loads = true is DEPRECATED and ignored; enable the \"Fast "
            "Loading (host pacing)\" mod instead. The stale key is dropped on the next settings save.\n");
    if (s.has_fast_boot) startup.fast_boot = s.fast_boot;
    if (s.has_bios_hle) startup.bios_hle = s.bios_hle;
    if (s.has_fullscreen) g_fullscreen = int(s.fullscreen);
    if (s.has_aspect_ratio) {
        g_video_aspect_num = int(s.aspect_ratio_w);
        g_video_aspect_den = int(s.aspect_ratio_h);
    }
}

// Each value is checked together with its action number, so an invalid one falls back to that
// action's own default instead of unbinding it.
void apply_settings_hotkeys(const UserSettings &s) {
    if (s.has_rewind_pad) g_hotkey_pad_rewind = host_validate_pad_hotkey(s.rewind_pad, 0);
    if (s.has_save_state_menu_pad) g_hotkey_pad_save_state_menu = host_validate_pad_hotkey(s.save_state_menu_pad, 1);
    if (s.has_fast_forward_pad) g_hotkey_pad_fast_forward = host_validate_pad_hotkey(s.fast_forward_pad, 2);
    if (s.has_fast_forward_toggle_pad)
        g_hotkey_pad_fast_forward_toggle = host_validate_pad_hotkey(s.fast_forward_toggle_pad, 3);
    // Infinity or NaN becomes 4.0; any finite number is handed on unchanged.
    if (s.has_fast_forward_speed)
        psx_fast_forward_preference(std::isfinite(s.fast_forward_speed) ? s.fast_forward_speed : 4.0);
    if (s.has_fast_forward_mode) g_fast_forward_toggle_mode = s.fast_forward_toggle ? 1 : 0;
}

// Settles BIOS, disc and memory card paths. For the BIOS and the disc, a path given on the command
// line beats a saved one, and a saved one beats the title's default.
void apply_settings_paths(HostStartup &startup, const UserSettings &s) {
    const fs::path exe_dir = exe_dir_from_argv(startup.argv0);
    const bool cli_disc = !startup.options.disc_path.empty();
    if (s.has_bios_path && !s.bios_path.empty() && !startup.options.bios_given) {
        startup.options.bios_path = VexilCastV4::path_to_utf8(anchor_on_exe_dir(startup.argv0, s.bios_path));
        // From here on the saved BIOS counts as given, just like one named on the command line.
        startup.options.bios_given = true;
    }
    if (s.has_disc_path && !cli_disc) startup.default_disc = resolve_persisted_disc_path(s.disc_path, exe_dir);
    // Stands in for the disc list when there is no game config, so the code below needs no null
    // test. It must be declared before the reference that may bind to it, and outlive it.
    const std::vector<fs::path> empty;
    const std::vector<fs::path> &discs = startup.config ? startup.config->discs : empty;
    // Keeps the number within the list: with three discs, 0 becomes 1 and 5 becomes 3. The list
    // must not be empty, or the upper bound would be 0.
    if (s.has_disc_selected && !discs.empty())
        startup.disc_number = s.disc_selected < 1 ? 1 : std::min<int>(s.disc_selected, int(discs.size()));
    // With several discs, number and path have to agree. A saved number determines the path;
    // without one, the number is looked up from the path. A disc from the command line skips both.
    if (!cli_disc && discs.size() > 1) {
        if (s.has_disc_selected) {
            fs::path disc = resolve_selected_disc(discs, startup.disc_number, startup.default_disc);
            if (!disc.empty()) {
                // The host's own normaliser is preferred, and the built-in function is used when
                // that hook is null.
                const auto normalize = host_services().normalize_disc_path_for_launch;
                disc = normalize ? normalize(disc) : normalize_disc_path_for_launch(disc);
            }
            startup.default_disc = disc;
        } else {
            // The list index starts at 0 and disc numbers at 1, so index 1 is disc 2. A negative
            // index means the path is not in the list, and the number stays as it was.
            const int index = roster_index_for_disc(discs, startup.default_disc);
            if (index >= 0) startup.disc_number = index + 1;
        }
    }
    // Relative folders and card files are resolved against the executable's folder, so the result
    // does not depend on the working directory.
    if (s.has_memcard_dir) startup.writable_dir = anchor_on_exe_dir(startup.argv0, s.memcard_dir);
    if (s.has_card1) startup.card1 = anchor_on_exe_dir(startup.argv0, s.card1);
    if (s.has_card2) startup.card2 = anchor_on_exe_dir(startup.argv0, s.card2);
    // Both card flags are always written here: a card is enabled unless the settings explicitly
    // turn it off.
    startup.card1_enabled = s.has_enable1 ? s.enable1 : true;
    startup.card2_enabled = s.has_enable2 ? s.enable2 : true;
}

void apply_settings_controller(HostStartup &startup, const UserSettings &s) {
    if (s.has_multitap) startup.multitap = s.multitap;
    // The player's choice goes through its own hook and leaves g_jogcon_ffb, the title's default,
    // unchanged.
    if (s.has_jogcon_force_feedback)
        if (const auto set = host_services().jogcon_ffb_set_player_enabled) set(s.jogcon_force_feedback);
    if (s.has_multitap_analog) {
        startup.multitap_analog = s.multitap_analog;
        // The serial port code holds its own copy, so it has to be told along with startup.
        sio_set_multitap_analog(s.multitap_analog);
    }
    if (s.has_language) startup.language = s.language;
    for (int p = 0; p < 2; ++p) {
        if (s.has_port_device[p]) startup.player_device[p] = s.port_device[p];
        if (s.has_port_mode[p]) startup.pad_mode[p] = s.port_mode[p];
        if (s.has_port_deadzone[p]) startup.deadzone[p] = int(s.port_deadzone[p]);
    }
    if (s.has_deadzone) startup.global_deadzone = int(s.deadzone);
    // Computed here as well because apply_identity, which also sets it, does not run without a
    // game config.
    g_offline_pad_count = clamp_pads(startup.player_count);
    if (s.has_low_latency_input) g_low_latency_input = s.low_latency_input;
    if (s.has_render_thread) g_render_thread = s.render_thread;
    if (s.has_present_thread) g_present_thread = s.present_thread;
    if (s.has_frame_generation) g_frame_generation = s.frame_generation;
    if (s.has_vsync) g_video_vsync = s.vsync;
    if (s.has_frame_interpolation) g_frame_interpolation = s.frame_interpolation;
    if (s.has_frame_interpolation_fps) g_frame_interpolation_fps = s.frame_interpolation_fps;
}

// What the build leaves to mods, and the title's mode lock, whatever the files said.
void apply_build_owned(HostStartup &startup) {
    // Read after the settings merge, so the tests below see the modes the player saved and not
    // just the title's.
    g_controller_mode_locked = startup.lock_mode;
    g_force_digital_pads = 0;
    // A locked title with both ports in mode 2 cannot have analog multitap pads either, so an
    // analog choice made by the title or the settings is undone in both places that store it.
    if (startup.lock_mode && startup.pad_mode[0] == 2 && startup.pad_mode[1] == 2) {
        g_force_digital_pads = 1;
        sio_set_multitap_analog(0);
        startup.multitap_analog = false;
    }
    if (g_auto_skip_fmv) {
        g_auto_skip_fmv = 0;
        fmt::print("vexilcast: Skip FMVs is mod-owned on PSX; ignoring the legacy Settings value\n");
    }
    // Either value being nonzero is enough to reset both, so no frame rate is left behind without
    // its switch.
    if (g_frame_interpolation != 0 || g_frame_interpolation_fps != 0) {
        g_frame_interpolation = g_frame_interpolation_fps = 0;
        fmt::print("vexilcast: Frame interpolation is mod-owned for this title; ignoring the legacy Settings value\n");
    }
    // Compares the ratios by cross-multiplying, which avoids division. 8:6 gives 24 and 24 and is
    // kept as it is; 16:9 gives 48 and 36 and is clamped.
    if (g_video_aspect_num * 3 != g_video_aspect_den * 4) {
        // Printed before the assignments, since it reports the ratio being replaced.
        fmt::print("vexilcast: widescreen is mod-owned on PSX; clamping display aspect {}:{} -> 4:3\n",
                   g_video_aspect_num, g_video_aspect_den);
        g_video_aspect_num = 4;
        g_video_aspect_den = 3;
    }
}

}  // namespace

u32 host_pad_hotkey_default(int action) {
    // Actions outside 0 to 2 have no default, which includes the fast-forward toggle, number 3.
    if (action < 0 || action > 2) return 0;
    // The title's direct shortcut takes precedence over the built-in chord for its action. Other
    // actions get their chord, or 0 when the title turned those chords off.
    if (g_title_direct_shortcut == action && g_title_direct_button >= 0) return 1000u + (1u << g_title_direct_button);
    static const u32 chords[] = {HOST_PAD_REWIND_CHORD, HOST_PAD_SAVE_STATE_MENU_CHORD, HOST_PAD_FAST_FORWARD_CHORD};
    return g_title_select_shortcuts ? chords[action] : 0;
}

u32 host_validate_pad_hotkey(s64 value, int action) {
    // Accepts 0, 1 to 26, 100 to 111 and anything above 1000. Exactly 1000 is refused, because it
    // would be a button mask with no button in it; 50 is refused as well and yields the action's
    // default.
    const bool valid = value == 0 || (value >= 1 && value <= 26) || (value >= 100 && value <= 111) || value > 1000;
    // The upper limit is tested while the value is still 64 bits wide. Without it, 4294967296
    // would be cut to 0 and read as a valid entry.
    return valid && value <= s64(0xFFFFFFFFu) ? u32(value) : host_pad_hotkey_default(action);
}

// Applies the title's configuration. Call it before host_apply_user_settings, which would
// otherwise have its values overwritten.
void host_apply_game_config(HostStartup &startup) {
    // Used when no configuration was loaded, so the steps that run either way can read ordinary
    // defaults. It has to live as long as the reference below.
    const GameConfig defaults;
    const GameConfig &config = startup.config ? *startup.config : defaults;
    if (startup.config) {
        startup.overlay.argv = startup.argv;
        startup.overlay.config_path = config.config_path;
        startup.overlay.game_id = config.id;
        startup.overlay.codegen_config_hash = VexilCastV4::overlay_codegen_config_hash(config);
        apply_identity(startup, config);
    }
    // This step, the timing and the overlay region run even without a game config, which keeps
    // their environment overrides working.
    apply_load_accel(startup, config);
    if (startup.config) apply_video(startup, config);
    apply_timing(startup, config);
    if (startup.config) {
        apply_widescreen(config);
        apply_controller(startup, config.runtime);
        apply_runtime(startup, config);
    }
    apply_overlay_region(startup, config);
    if (!startup.config) return;
    fmt::print("vexilcast: loaded game config {} ({}, {})\n", VexilCastV4::path_to_utf8(g_active_config_path), config.name, config.id);
    if (!config.name.empty()) s_picker_game_name = config.name;
}

// Needs the title's values in place already. The build-owned step has to remain last, because it
// overrides what the earlier steps took from the player's file.
void host_apply_user_settings(HostStartup &startup) {
    const UserSettings &s = startup.settings;
    apply_settings_video(startup, s);
    apply_settings_hotkeys(s);
    apply_settings_paths(startup, s);
    apply_settings_controller(startup, s);
    apply_build_owned(startup);
}

// Hands both players' devices, modes and dead zones to the input code. The modes come as a
// separate argument, so the caller can pass others than those held in startup.
void host_apply_player_settings(const HostStartup &startup, const int pad_modes[2]) {
    const char *const devices[2] = {startup.player_device[0].c_str(), startup.player_device[1].c_str()};
    // Requested gamepads are counted from 1 and the input code takes an index from 0: a request
    // for 2 becomes 1, and 0 becomes -1.
    const int preferred[2] = {startup.requested_gamepad[0] - 1, startup.requested_gamepad[1] - 1};
    pad_players_from_settings(devices, pad_modes, startup.deadzone, preferred);
    pad_ports_from_players(dev_any_input_enabled());
}

// Resolves each port's dead zone: its own value, else the global one, else the one already in
// controller_deadzone. Values are capped at 32767, the largest signed 16-bit axis reading. With a
// global of 8000, a first port at -1 and a second at 40000, the ports get 8000 and 32767.
void host_apply_dead_zones(const HostStartup &startup) {
    // Without a configured global dead zone input.ini's (3277 by default) stands.
    const int global = startup.global_deadzone < 0 ? controller_deadzone : std::min(startup.global_deadzone, 32767);
    for (int p = 0; p < 2; ++p)
        g_players[p].deadzone = startup.deadzone[p] < 0 ? global : std::min(startup.deadzone[p], 32767);
    // The shared value follows the first player. It becomes the fallback for a later call that has
    // no configured global dead zone.
    controller_deadzone = g_players[0].deadzone;
    // A negative value means unset and leaves the existing anti-dead zone alone.
    if (startup.anti_deadzone >= 0) controller_anti_deadzone = std::min(startup.anti_deadzone, 32767);
}
