/*
 * Keeps the GTE's display aspect, its field-of-view scale and the widescreen layer in step with
 * the video settings, and settles the PGXP corrections of a session. Session start sets 4:3 and
 * fills the GPU core's service table. After that host_widescreen_frame engages the projection once
 * and calls the refresh, which works out a mode and sends it on only when it differs from the last
 * one sent. The g_ws_projection globals hold that last state.
 */
#include "host_projection.h"

#include <fmt/core.h>

#include <cmath>

#include "config_apply.h"
#include "gpu_services.h"
#include "gte_fgsrc.h"
#include "gte_precision.h"
#include "mdec.h"
#include "gte_projection.h"
#include "fntrace.h"
#include "host_frame.h"
#include "host_netplay.h"
#include "host_state.h"
#include "pgxp.h"
#include "pgxp_session.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "widescreen.h"

// -1 equals none of the modes the refresh computes (0 to 2), so storing it forces the next engaged
// refresh to send the aspect again.
int g_ws_projection_mode = -1;
int g_ws_projection_num = 4;
int g_ws_projection_den = 3;
u32 g_ws_anchor_addr = 0;
int g_ws_hud_sprt = 0;
int g_ws_auto_ui_proportional_cfg = 0;
int g_netplay_local_viewport_projection = 0;

namespace {

// Copies field by field between the GTE's record type and the GPU core's. Only the first n
// candidates are written, so a caller must go by the returned count.
int fg_source_lookup(u32 word, GpuFgCandidate candidates[2]) {
    GteFgSource found[2];
    const int n = gte_fg_source_lookup(word, found);
    for (int i = 0; i < n; ++i)
        candidates[i] = GpuFgCandidate{found[i].hash, found[i].site, {found[i].x, found[i].y, found[i].z},
                                       s32(found[i].projection_distance)};
    return n;
}

u64 host_frame_counter() { return s_frame_count; }

}  // namespace

void host_projection_session_start() {
    // The GTE's frame stamps (source ageing, NCLIP statistics) count host frames.
    if (!g_psx_hooks.host_frame_counter) g_psx_hooks.host_frame_counter = host_frame_counter;
    gte_set_display_aspect(4, 3);
    g_ws_projection_mode = -1;
    refresh_widescreen_projection();
    GpuServices &gpu = g_gpu_services;
    gpu.gte_geometry_correction_enabled = gte_geometry_correction_enabled;
    gpu.gte_precision_load_word = gte_precision_load_word;
    gpu.gte_fg_source_set = gte_fg_source_set;
    gpu.gte_fg_source_enabled = gte_fg_source_enabled;
    gpu.gte_fg_source_lookup = fg_source_lookup;
    pgxp_fill_gpu_services(&gpu);
    ws_fill_gpu_services(&gpu);
    ws_fill_core_hooks(&g_psx_hooks);
    gpu_ws_set_mdec_recently_active(mdec_recently_active);
    // Store records carry the last store's PC and the frame (the counter's low word).
    pgxp_set_trace_sources(&g_debug_last_store_pc, reinterpret_cast<const u32 *>(&s_frame_count));
}

void host_pgxp_session_arm() {
    PsxPgxpSessionSettings settings{};
    settings.geometry_correction = g_video_geometry_correction;
    settings.perspective_texturing = g_video_perspective_texturing;
    settings.cpu_mode = g_video_pgxp_cpu_mode;
    settings.tolerance = float(g_video_pgxp_tolerance);
    settings.position_fallback = g_video_pgxp_position_fallback;
    settings.tolerance_set = g_video_pgxp_tolerance_set;
    settings.position_fallback_set = g_video_pgxp_position_fallback_set;
    settings.preserve_projection = g_video_pgxp_preserve_projection;
    settings.mod_only = g_video_pgxp_mod_only;
    settings.netplay = 0;  // this host starts no netplay session
    PsxPgxpSessionArm arm{};
    PsxPgxpSessionInputs seen{};
    psx_pgxp_session_arm(&arm, &settings, &seen);
    // A negative value leaves the setting alone, while 0 counts as a value and switches it off.
    // The result is written back to the globals, so later readers see it too.
    if (seen.env_geometry >= 0) g_video_geometry_correction = seen.env_geometry;
    if (seen.env_texture >= 0) g_video_perspective_texturing = seen.env_texture;
    if (seen.env_cpu_mode >= 0) g_video_pgxp_cpu_mode = seen.env_cpu_mode;
    if (arm.geometry || arm.texture)
        fmt::print("vexilcast: geometry correction {}, perspective texturing {}{}{}{}\n", arm.geometry ? "on" : "off",
                   arm.texture ? "on" : "off", arm.culling ? ", precise culling" : "",
                   seen.mod_request ? " (PGXP mod)" : "",
                   arm.geometry && g_video_scale < 2 ? " (needs an internal resolution of 2x or more to be visible)"
                                                     : "");
}

int host_ws_native_wide() {
    return g_ws_native_wide && !(g_netplay_local_viewport == 1 && g_netplay_local_viewport_projection) ? 1 : 0;
}

void refresh_widescreen_projection() {
    // Sends 4:3 here because the return for a disengaged projection further down would otherwise
    // leave the last wide aspect in the GTE.
    if (g_ws_engaged && !fntrace_is_game_started()) {
        g_ws_engaged = 0;
        g_ws_projection_mode = -1;
        gte_set_display_aspect(4, 3);
        gpu_ws_configure(4, 3, g_ws_anchor_addr, 0, 0);
    }
    // The scale goes out in thousandths: 1.25 becomes 1250 over 1000. A tiny 0.0004 rounds to 0
    // and is raised to 1. Zero, negative values and exactly 1.0 take the plain 1:1 branch. This
    // runs even while the projection is disengaged.
    if (g_fov_scale > 0 && g_fov_scale != 1.0) {
        const long scaled = std::lround(g_fov_scale * 1000.0);
        gte_set_fov_scale(1000, s32(scaled < 1 ? 1 : scaled));
    } else {
        gte_set_fov_scale(1, 1);
    }
    if (!g_ws_engaged) return;
    const int num = g_video_aspect_num;
    const int den = g_video_aspect_den;
    // A split-screen title keeps its own projection per view.
    const bool native_wide = host_ws_native_wide() != 0;
    int mode = 1;
    // Cross-multiplied to avoid division: 8:6 gives 24 and 24, so it counts as 4:3, while 16:9
    // gives 36 and 48. This test comes first, so a 4:3 display gets mode 0 even with native wide
    // set.
    if (4LL * den == 3LL * num)
        mode = 0;
    else if (native_wide)
        mode = 2;
    else if (gpu_ws_local_view_only())
        mode = 0;
    // The anchor address and the HUD-sprite flag are not compared, so a change to them alone goes
    // out only with the next change of mode or aspect, or after the mode is set to -1.
    if (mode == g_ws_projection_mode && num == g_ws_projection_num && den == g_ws_projection_den) return;
    g_ws_projection_mode = mode;
    g_ws_projection_num = num;
    g_ws_projection_den = den;
    // Only mode 1 widens the GTE's own projection. Modes 0 and 2 keep it at 4:3, and the GPU layer
    // still receives the real aspect together with the mode.
    if (mode == 1)
        gte_set_display_aspect(num, den);
    else
        gte_set_display_aspect(4, 3);
    gpu_ws_configure(num, den, g_ws_anchor_addr, g_ws_hud_sprt, mode);
}

void host_widescreen_frame(int game_started) {
    if (!g_ws_engaged) {
        if (!game_started) return;
        g_ws_engaged = 1;
        g_ws_projection_mode = -1;
    }
    refresh_widescreen_projection();
}
