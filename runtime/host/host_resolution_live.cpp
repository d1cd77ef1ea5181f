// The internal resolution of a session and its live changes from the menus.
#include <fmt/core.h>

#include <mutex>

#include "config_apply.h"
#include "host_dynres.h"
#include "host_output.h"
#include "host_resolution.h"
#include "host_state.h"
#include "host_enhancements.h"
#include "psx_ir_presets.h"

// Set by take_request when a mod gives a supersampling factor and cleared when none does. While
// set, apply_internal_resolution also works with preset 0, and the multiplier presets grow with
// the factor.
u8 g_video_mod_supersample_chosen = 0;
std::atomic<u8> g_video_res_live_capable{0};
std::atomic<u8> g_video_res_live_failed{0};

namespace {

const char *preset_label(int preset) {
    const char *label = host_resolution_preset_label(preset);
    return label ? label : "?";
}

// The display height used for a live change. A limit of 0 means no limit; with a limit of 1440 a
// display of 2160 lines counts as 1440.
int resolution_live_display_lines_capped() {
    int lines = host_dynres_sources().display_pixel_height();
    if (g_video_match_max_lines > 0 && lines > g_video_match_max_lines) lines = g_video_match_max_lines;
    return lines;
}

// The resolution group of the mods' requests.
struct ResolutionRequest {
    int requested, code, minimum, supersample, dynamic;
};

ResolutionRequest resolution_request() {
    PsxHostEnhRequests requests{};
    psx_host_enh_requests(&requests);
    return {requests.resolution_requested, requests.resolution, requests.resolution_minimum,
            requests.resolution_supersample, requests.resolution_dynamic};
}

struct Choice {
    int preset, dynamic, ss_milli;
};

// The preset, dynamic switch and supersampling of a mod request, the title's
// defaults filling what it leaves open. Sets the floor and the chosen flag.
Choice take_request(const ResolutionRequest &r) {
    Choice c{};
    if (r.code != 0) {
        c.preset = r.code;
        // Only Auto (-2) brings dynamic resolution with it; the explicit switch further down can
        // still overrule this.
        c.dynamic = r.code == -2 ? 1 : 0;
    } else {
        c.preset = g_title_resolution.preset;
        c.dynamic = g_title_resolution.dynamic;
    }
    g_video_dynres_min = r.minimum != 0 ? r.minimum : g_title_resolution.dynamic_floor_lines;
    if (r.supersample > 0) {
        c.ss_milli = r.supersample;
        g_video_mod_supersample_chosen = 1;
    } else {
        c.ss_milli = g_title_resolution.ss_milli;
        g_video_mod_supersample_chosen = 0;
    }
    // The mod's switch has three states: 0 keeps what was chosen above, 2 turns dynamic resolution
    // on, and another value turns it off.
    if (r.dynamic != 0) c.dynamic = r.dynamic == 2 ? 1 : 0;
    return c;
}

}  // namespace

const char *host_resolution_preset_label(int preset) {
    for (const PsxIrPreset &p : k_psx_ir_presets)
        if (p.code == preset) return p.label;
    return nullptr;
}

int effective_internal_resolution() {
    // Zero means unset at each step, so the stored setting counts only when neither the
    // environment nor a mod names a preset.
    int preset = g_video_internal_res_env;
    if (!preset) preset = psx_mod_internal_resolution_request();
    if (!preset) preset = g_video_internal_res;
    // psx_host_enh_render_scale has no rule for -2 and would answer 1, so Auto must leave here as
    // -1.
    return preset == -2 ? -1 : preset;
}

void apply_internal_resolution(int target_lines) {
    const int preset = effective_internal_resolution();
    // g_video_scale keeps the value it had, so a caller that wants the title's scale has to store
    // it beforehand.
    if (preset == 0 && !g_video_mod_supersample_chosen) return;
    int ss = g_video_ss_milli;
    // On a display with enough lines only the local factor drops to 1000; g_video_ss_milli keeps
    // the chosen one. A threshold of 0 turns this rule off.
    if (g_video_ss_disable_at_lines > 0 &&
        host_dynres_sources().display_pixel_height() >= g_video_ss_disable_at_lines)
        ss = 1000;
    g_video_scale = psx_host_enh_render_scale(preset, g_video_ref_lines, target_lines, g_video_renderer == 1 ? 32 : 4,
                                              ss, g_video_match_max_lines, g_title_scale,
                                              g_video_mod_supersample_chosen);
}

// Stores the choice for the session but does not work out its scale: g_video_scale stays at the
// title's until apply_internal_resolution runs with a known display height.
void session_internal_resolution() {
    g_video_scale = g_title_scale;
    const ResolutionRequest request = resolution_request();
    if (!request.requested) {
        // No mod asks: the title's defaults, which carry the user's own
        // choice from the settings (forcing native here would drop it).
        g_video_internal_res = g_title_resolution.preset;
        g_video_dynres = g_title_resolution.dynamic;
        g_video_ss_milli = g_title_resolution.ss_milli;
        g_video_mod_supersample_chosen = 0;
        g_video_dynres_min = g_title_resolution.dynamic_floor_lines;
        return;
    }
    const Choice c = take_request(request);
    g_video_internal_res = c.preset;
    g_video_dynres = c.dynamic;
    g_video_ss_milli = c.ss_milli;
    if (request.code != 0)
        fmt::print("vexilcast: host enhancements: Internal Resolution {}\n", preset_label(request.code));
}

// The new settings are stored before the live change is tried and stay stored when it fails. Only
// g_video_scale is put back then, because the renderer still runs at the old scale.
int video_resolution_apply_live(int preset, int dynamic, int ss_milli) {
    // Read before the settings below change, so that the end of the function can tell a fresh
    // switch-on from one already in force.
    const int was_dynamic = dynres_requested();
    g_video_internal_res = preset;
    g_video_dynres = dynamic ? 1 : 0;
    // With dynamic resolution on, the applied record says Auto whatever preset was passed in.
    const int applied = dynamic ? -2 : preset;
    if (ss_milli >= 1000 && ss_milli <= 4000) g_video_ss_milli = ss_milli;

    HostDynresSources &src = host_dynres_sources();
    const int capable = src.gl_presents() && g_video_scale_applies && src.live_capable() ? 1 : 0;
    g_video_res_live_capable = u8(capable);
    const int previous = g_video_scale;
    int result = 0;
    int in_force = 0;
    if (capable) {
        // With no preset from any source, apply_internal_resolution may return without touching
        // the scale. The title's scale goes in first, or the one from the previous live change
        // would remain.
        if (!g_video_internal_res_env && !preset && !psx_mod_internal_resolution_request())
            g_video_scale = g_title_scale;
        apply_internal_resolution(resolution_live_display_lines_capped());
        // Zero means the change did not happen. Another value is the scale now in force, and it
        // replaces the requested one below.
        in_force = src.set_scale_live(g_video_scale);
    }
    if (in_force) {
        fmt::print("vexilcast: internal scale {}x (live)\n", in_force);
        g_video_scale = in_force;
        {
            // Preset and factor are written under one lock, so psx_video_resolution_applied reads
            // a matching pair.
            std::lock_guard<std::mutex> lock(g_video_res_applied_mutex);
            g_video_res_applied_preset = applied;
            g_video_res_applied_ss = g_video_ss_milli;
        }
        g_video_res_live_failed = 0;
        dynres_setup();
        result = 1;
    } else {
        g_video_res_live_failed = 1;
        g_video_scale = previous;
        fmt::print("vexilcast: internal resolution change needs a relaunch (live change unavailable)\n");
    }
    std::fflush(stdout);
    if (!dynres_requested()) {
        g_dynres.enabled = 0;
        return result;
    }
    // Needed when the switch has just come on or the setup above did not enable it, which includes
    // a failed live change. If the setup leaves it off although the ceiling is above 1, it is
    // enabled here.
    if (!was_dynamic || !g_dynres.enabled) {
        dynres_setup();
        if (!g_dynres.enabled && src.ceiling() > 1) g_dynres.enabled = 1;
    }
    return result;
}

int psx_host_apply_live_resolution(int preset, int dynamic, int ss_milli) {
    return video_resolution_apply_live(preset, dynamic, ss_milli);
}

int host_resolution_apply_live() {
    HostDynresSources &src = host_dynres_sources();
    // Tested before take_request, which already changes the dynamic floor and the chosen flag; a
    // refusal here leaves both as they were.
    if (!(src.gl_presents() && g_video_scale_applies && src.live_capable())) return 0;
    const ResolutionRequest request = resolution_request();
    // Without a mod request the live state goes to preset 1 (native), dynamic off and a factor of
    // 1000.
    Choice c{1, 0, 1000};
    if (request.requested) c = take_request(request);
    else g_video_mod_supersample_chosen = 0;
    return video_resolution_apply_live(c.preset, c.dynamic, c.ss_milli);
}

void psx_video_resolution_applied(int *preset, int *ss_milli, int *live_capable, int *live_failed) {
    {
        std::lock_guard<std::mutex> lock(g_video_res_applied_mutex);
        if (preset) *preset = g_video_res_applied_preset;
        if (ss_milli) *ss_milli = g_video_res_applied_ss;
    }
    if (live_capable) *live_capable = g_video_res_live_capable;
    if (live_failed) *live_failed = g_video_res_live_failed;
}

void psx_video_resolution_info(int *preset, int *ref_lines, int *requested_scale, int *hidpi, int *win_w,
                               int *win_h, int *px_w, int *px_h) {
    if (preset) *preset = effective_internal_resolution();
    if (ref_lines) *ref_lines = g_video_ref_lines;
    if (requested_scale) *requested_scale = g_video_requested_scale;
    if (hidpi) *hidpi = g_video_hidpi_window;
    // Without a window all four sizes are reported as 0.
    int w = 0, h = 0, pw = 0, ph = 0;
    if (sdl_window) {
        SDL_GetWindowSize(sdl_window, &w, &h);
        SDL_GetWindowSizeInPixels(sdl_window, &pw, &ph);
    }
    if (win_w) *win_w = w;
    if (win_h) *win_h = h;
    if (px_w) *px_w = pw;
    if (px_h) *px_h = ph;
}
