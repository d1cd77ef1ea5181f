#include "session_control.h"

#include <fmt/core.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio_sync.h"
#include "debug_server.h"
#include "draw_distance.h"
#include "gpu_render.h"
#include "host_aspect.h"
#include "host_enhancements.h"
#include "host_mod_setters.h"
#include "host_netplay.h"
#include "host_output.h"
#include "host_pacing.h"
#include "host_projection.h"
#include "host_rewind.h"
#include "host_services.h"
#include "host_state.h"
#include "launcher_callbacks.h"
#include "local_mouse.h"
#include "memcard.h"
#include "menu_host.h"
#include "mod_immediate.h"
#include "mod_memory.h"
#include "mod_netplay.h"
#include "mod_texture_banks.h"
#include "autocompile.h"
#include "overlay_capture.h"
#include "pad_sampling.h"
#include "pgxp_session.h"
#include "plat_quit.h"
#include "psx_lobby_client.h"
#include "psx_rewind.h"
#include "psx_cycles.h"
#include "psx_keybinds.h"
#include "psx_memory.h"
#include "psx_netplay.h"
#include "render_pass.h"
#include "savestate.h"
#include "scheduler.h"
#include "widescreen.h"

HostModOwnedBaseline g_mod_owned_baseline = {0, 0, 0, 0, 0, 16.683350016683352, 16.683350016683352};
int g_auto_skip_fmv = 0;
double g_guest_frame_period_ms = 16.683350016683352;
int g_mod_load_wall_multiplier = -1;
int g_mod_load_release_frames = -1;
int g_turbo_loads_enabled = 0;
int g_turbo_load_wall_multiplier = 0;
int g_turbo_load_release_frames = 6;
int g_turbo_audio_sink_enabled = 0;
int g_turbo_audio_sink_config_enabled = 0;
int g_frame_interpolation_blend = 0;
int g_frame_interpolation_source = 0;
int g_mod_native_vblank_rate = 0;
int g_mod_presentation_chosen = 0;
int g_direct_shortcut_allowed = 0;
u32 g_p1_claim_latched = 0;
u32 g_p1_claimed_buttons = 0;
HostModRumble g_mod_rumble[2] = {};
std::string g_bezel_path;

namespace {

// The renderer and display aspect as the last session start found them.
struct UserPresentation {
    bool valid;
    int renderer, aspect_num, aspect_den;
};
UserPresentation s_user_presentation{};

// What the last session's plug-ins chose for the presentation does not reach
// this session: it starts from what the user configured.
void restore_user_presentation() {
    if (g_mod_presentation_chosen && g_mod_owned_baseline.valid && s_user_presentation.valid) {
        g_video_vsync = g_mod_owned_baseline.vsync;
        g_frame_interpolation = g_mod_owned_baseline.frame_interpolation;
        g_frame_interpolation_fps = g_mod_owned_baseline.frame_interpolation_fps;
        g_auto_skip_fmv = g_mod_owned_baseline.auto_skip_fmv;
        g_guest_frame_period_ms = g_mod_owned_baseline.guest_frame_period_ms;
        g_frame_period_ms = g_mod_owned_baseline.frame_period_ms;
        g_video_renderer = s_user_presentation.renderer;
        g_video_aspect_num = s_user_presentation.aspect_num;
        g_video_aspect_den = s_user_presentation.aspect_den;
    }
    g_mod_presentation_chosen = 0;
    s_user_presentation = {true, g_video_renderer, g_video_aspect_num, g_video_aspect_den};
}

// Said under a display too: the game does not start.
void warn_scope_refused(const std::string &error) {
    const std::string text = fmt::format("The game cannot start: the save-state scope of the selected mods cannot be "
                                         "established ({}).\n\nChange the mod selection on the launcher's Mods page "
                                         "and start again.",
                                         error);
    launcher_warning_before_window("Save States Cannot Be Kept Apart", text.c_str());
}

// Savestates of a plan that changes the game stay apart from other plans';
// a session whose scope cannot be established does not start.
bool apply_savestate_scope() {
    std::string scope, error;
    const auto scope_of = host_services().mod_runtime_savestate_scope;
    const bool known = !scope_of || scope_of(scope, &error);
    if (known && savestate_set_content_scope(scope.c_str())) return true;
    if (known) error = scope + " is not a content fingerprint";
    savestate_set_content_scope("invalid");
    fmt::print(stderr, "vexilcast: cannot establish save-state scope: {}\n", error);
    warn_scope_refused(error);
    return false;
}

// Every peer shows the aspect the title's netplay profile settled on.
void apply_netplay_profile_aspect(bool netplay) {
    const VAVEreNetplayProfile *profile = psx_mod_netplay_profile();
    if (!netplay || !profile || profile->aspect_modes == 0) return;
    static const u32 kAspects[3][2] = {{4, 3}, {16, 9}, {21, 9}};
    const int mode = psx_mod_netplay_aspect();
    if (mode >= 0 && mode <= 2) psx_mod_set_fixed_display_aspect(kAspects[mode][0], kAspects[mode][1]);
}

// Long mod disc-file reads keep the starvation watchdog fed.
void progress_heartbeat() {
    if (const auto beat = host_services().watchdog_beat) beat();
}

}  // namespace

bool begin_game_session(bool netplay, HostSessionBegin &session) {
    const HostServices &services = host_services();
    if (services.mod_runtime_set_progress_hook) services.mod_runtime_set_progress_hook(progress_heartbeat);
    // Only a plug-in activated for this game may switch mod audio sync on.
    psx_audio_sync_set_enabled(0);
    pad_sampling_session_reset();
    // The last session's mouse policy would refuse this session's plug-in.
    psx_local_mouse_clear();
    g_direct_shortcut_allowed = 0;
    std::memset(g_mod_rumble, 0, sizeof g_mod_rumble);
    g_p1_claim_latched = 0;
    g_p1_claimed_buttons = 0;

    g_turbo_audio_sink_enabled = g_turbo_audio_sink_config_enabled;
    g_mod_load_wall_multiplier = -1;
    g_mod_load_release_frames = -1;
    g_mod_disc_speed_divisor = -1;
    g_mod_disc_instant_rate = -1;
    g_turbo_load_wall_multiplier = 0;
    g_turbo_load_release_frames = 6;
    g_turbo_loads_enabled = 0;

    psx_rewind_set_title_blocked(0);
    savestate_set_title_blocked(0);
    psx_mod_internal_resolution_reset();
    // A plug-in's memory-card codec is installed while it activates, below.
    memcard_set_extension_codec(nullptr, nullptr);
    debug_server_request(0);
    psx_keybinds_clear_session_players();

    restore_user_presentation();
    g_mod_owned_baseline = {1,
                            g_video_vsync,
                            g_frame_interpolation,
                            g_frame_interpolation_fps,
                            g_auto_skip_fmv,
                            g_guest_frame_period_ms,
                            g_frame_period_ms};
    g_mod_native_vblank_rate = 0;
    g_mod_texfilter = -1;
    // A plug-in activated below may choose its own filter over the user's.
    gr_set_texture_filter(g_video_texfilter);
    host_mod_look_reset();

    // Widescreen and scene hooks a mod of the last session installed; a
    // clamp or a selector of the last session must not reach this one.
    g_ws_adaptive_view = 0;
    g_ws_adaptive_max_num = 16;
    g_ws_adaptive_max_den = 9;
    gpu_ws_set_auto_ui_proportional(g_ws_auto_ui_proportional_cfg);
    psx_mod_set_world_scene_predicate(nullptr);
    gpu_ws_set_native_scene_predicate(nullptr);
    psx_mod_set_retained_scene_predicate(nullptr);
    psx_mod_set_native_wide_projection_correction(0);
    gpu_ws_set_adaptive_backdrop_preload(0);
    psx_mod_set_draw_distance_clamp(0);
    psx_mod_immediate_reset();
    psx_mod_set_guest_cycle_scale_gate(0);
    psx_mod_set_texture_bank_resolver(nullptr);
    psx_mod_set_texture_bank_batching(0);

    g_frame_interpolation_blend = 0;
    g_frame_interpolation_source = 0;
    g_bezel_path.clear();
    psx_pgxp_session_reset();
    psx_host_enh_reset();
    // Before the plug-ins activate: what they set for the render passes stays.
    render_pass_reset_session();
    // Banks and arenas a mod filled stay for the process (keep mode); the
    // resolver and batching above belong to the session that set them.
    if (!VexilCastV4::mod_texture_banks_begin_session(0) || !psx_mod_memory_begin_session(0)) {
        fmt::print(stderr, "vexilcast: cannot reset enhancement resources at session start\n");
        return false;
    }

    const auto view_active = services.mod_runtime_netplay_view_active;
    gpu_ws_set_local_view_only(netplay && view_active && view_active() ? 1 : 0);
    psx_mod_immediate_begin_session(netplay ? 1 : 0);
    if (auto activate = services.mod_runtime_activate_plugins) {
        std::string error;
        // Selectors are taken only while the plug-ins activate.
        psx_mod_immediate_begin_activation();
        const bool activated = activate(&error);
        psx_mod_immediate_end_activation();
        if (!activated) {
            fmt::print(stderr, "vexilcast: {}\n", error);
            return false;
        }
    }
    session.audio_sync_target = psx_audio_sync_target(session.audio_sync_target_config);
    if (!psx_mod_immediate_session_valid()) {
        fmt::print(stderr, "vexilcast: immediate-selector enhancements are offline-only\n");
        return false;
    }
    if (!apply_savestate_scope()) return false;
    if (netplay && memcard_extension_codec_active()) {
        fmt::print(stderr, "vexilcast: selected mod uses extended memory cards, which are unsupported in netplay\n");
        return false;
    }
    apply_netplay_profile_aspect(netplay);
    apply_netplay_local_viewport_aspect(netplay ? 1 : 0);

    for (int player = 0; player < 2; ++player)
        if (g_mod_controller_mode_override[player] >= 0 && session.pad_modes)
            session.pad_modes[player] = g_mod_controller_mode_override[player];

    if (g_mod_load_wall_multiplier >= 0) {
        g_turbo_loads_enabled = 1;
        g_turbo_load_wall_multiplier = g_mod_load_wall_multiplier;
        g_turbo_load_release_frames = g_mod_load_release_frames;
        g_turbo_audio_sink_enabled = g_mod_load_wall_multiplier > 1 ? 1 : 0;
        if (g_mod_load_wall_multiplier == 0)
            fmt::print("vexilcast: mod selected uncapped load acceleration ({} release frames)\n",
                       g_mod_load_release_frames);
        else
            fmt::print("vexilcast: mod selected {}x load acceleration ({} release frames)\n",
                       g_mod_load_wall_multiplier, g_mod_load_release_frames);
    }
    return true;
}

void shutdown_runtime() {
    const HostServices &services = host_services();
    psx_local_mouse_clear();
    psx_netplay_shutdown();
    host_rewind_session_end();
    // Cards reach disk before anything else can fail.
    if (services.memcard_flush_all) services.memcard_flush_all();
    autocompile_shutdown();
    overlay_autocapture_shutdown();
    overlay_capture_wait_pending();
    overlay_capture_write_json();
    host_audio_close();
    if (services.close_players) services.close_players();
    if (services.debug_server_shutdown) services.debug_server_shutdown();
}

void host_quit(const char *origin, int code) {
    // Taken here, so a signal meanwhile never ends the program beside this shutdown.
    plat_quit_claim();
    if (origin)
        if (const auto set = host_services().crash_trace_set_exit_origin) set(origin);
    shutdown_runtime();
    host_output_shutdown();
    std::fflush(nullptr);
    std::exit(code);
}

void teardown_game_session_keep_lobby() {
    const HostServices &services = host_services();
    if (g_netplay_vsync_forced_off) {
        g_netplay_vsync_forced_off = 0;
        apply_present_cadence();
    }
    psx_netplay_shutdown();
    host_rewind_session_end();
    if (services.memcard_flush_all) services.memcard_flush_all();
    host_audio_close();
    if (services.close_players) services.close_players();
    menu_host_detach();  // while its GL context still exists
    // The swapchain goes before its window.
    if (g_vk_active && services.vk_renderer_shutdown) services.vk_renderer_shutdown();
    g_vk_active = 0;
    if (g_gl_active && services.gl_renderer_shutdown) services.gl_renderer_shutdown();
    g_gl_active = 0;
    host_output_release();
    netplay_release_presentation();
    // The lobby waits for this player anew; the request that ended the session is served.
    psx_lobby_set_ready(0);
    psx_lobby_clear_launch_pending();
    psx_clear_return_to_lobby();
}

u32 gcs_gate_read_ram(u32 offset, u32 count) {
    const u8 *ram = memory_get_ram_ptr();
    if (!ram || g_psx_ram_size == 0 || count == 0) return 0;
    const u32 mask = g_psx_ram_size - 1;
    offset &= mask;
    u32 value = 0;
    for (u32 i = 0; i < count && i < 4; ++i) value |= u32(ram[(offset + i) & mask]) << (8 * i);
    return value;
}
