/*
 * Reports the video settings in force, applies changed ones during play and merges mod look
 * requests over the title's defaults. psx_video_current gathers the globals into one record and
 * freezes a boot snapshot on its first call. psx_video_apply_live compares a request with that
 * record, applies what can change live, saves the menu's keys and measures what still needs a
 * relaunch against the snapshot. session_host_look and host_look_apply_live both start from
 * merge_look and write the same look globals, one at session start and one during play, when
 * OpenGL also gets the values pushed through service hooks.
 */
#include "host_video.h"

#include <fmt/core.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "config_apply.h"
#include "config_loader.h"
#include "config_paths.h"
#include "gpu.h"
#include "gpu_gl_renderer.h"
#include "gpu_render.h"
#include "host_aspect.h"
#include "host_enhancements.h"
#include "host_events.h"
#include "host_mod_setters.h"
#include "host_osd.h"
#include "host_output.h"
#include "host_pacing.h"
#include "host_pause.h"
#include "host_projection.h"
#include "host_resolution.h"
#include "host_services.h"
#include "host_state.h"
#include "host_window.h"
#include "session_control.h"

// Filled once, while g_video_boot_valid is 0. Restart bits are measured against this record and
// not against the globals, which live changes move.
PsxHostVideoSettings g_video_boot{};
int g_video_boot_valid = 0;

namespace {

// The renderer is asked last, so its answer is only wanted once OpenGL is active and the scale
// applies.
bool resolution_live_capable() {
    return g_gl_active && g_video_scale_applies && gl_renderer_internal_scale_live_capable();
}

void reapply_cadence() {
    apply_present_cadence();
    log_present_cadence();
}

// The menu's keys go back to the file; the rest of it stays as the user left it.
void write_back(const PsxHostVideoSettings &r) {
    if (g_overlay_settings_path.empty()) return;
    // Loading the file first and overwriting only the keys below is what preserves the rest;
    // saving a fresh record would drop the user's other settings.
    VexilCastV4::UserSettings file = VexilCastV4::load_user_settings(g_overlay_settings_path);
    file.has_fullscreen = true;
    // The stored field is unsigned, so a negative mode is saved as 0 (windowed) instead of
    // wrapping to a huge number.
    file.fullscreen = u32(r.window_mode < 0 ? 0 : r.window_mode);
    file.has_frame_generation = true;
    file.frame_generation = r.frame_generation != 0;
    file.has_vsync = true;
    file.vsync = r.vsync;
    file.has_renderer = true;
    file.renderer = r.renderer;
    file.has_render_thread = true;
    file.render_thread = r.render_thread != 0;
    file.has_present_thread = true;
    file.present_thread = r.present_thread != 0;
    std::string why;
    if (VexilCastV4::save_user_settings(g_overlay_settings_path, file, &why)) return;
    fmt::print(stderr, "vexilcast: {}: could not save the video settings ({})\n",
               VexilCastV4::path_to_utf8(g_overlay_settings_path), why);
    host_osd_push(fmt::format("Video settings not saved: {}", why).c_str(), 5000);
}

// An integer environment value; `fallback` when unset or not a number.
int env_int(const char *name, int fallback) {
    const char *text = std::getenv(name);
    if (!text || !*text) return fallback;
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // No digits or an out-of-range number gives the fallback. Base 10 stops at the first other
    // character, so "12x" gives 12 and "0x10" gives 0.
    if (end == text || errno != 0) return fallback;
    return int(value);
}

// The result of one merge. It stays local, so no global changes until the caller copies the values
// out.
struct MergedLook {
    HostTitleLook look;
    int post_aa;
    float bloom;
    std::string shader;
};

// Precedence runs from the title's defaults through the requested groups to the environment.
// Inside a requested group a negative field means "not chosen" and keeps the title's value, while
// 0 is a real choice.
MergedLook merge_look(const PsxHostEnhRequests &r) {
    MergedLook m{g_title_look, g_title_post_look.antialiasing_mode, g_title_post_look.bloom,
                 g_title_post_look.post_shader};
    if (r.screen_requested) {
        if (r.screen_kind >= 0) m.look.screen_colour_model = r.screen_kind;
        if (r.screen_scanlines == 0) {
            // 0 turns scanlines off, a positive value turns them on and a negative one keeps the
            // title's choice. The strength counts only when they are turned on here, and a
            // strength of 0 keeps the title's.
            m.look.scanlines = 0;
        } else if (r.screen_scanlines > 0) {
            m.look.scanlines = 1;
            if (r.screen_scanline_strength > 0) m.look.scanline_strength = r.screen_scanline_strength;
        }
    }
    if (r.image_requested) {
        if (r.image_smoothing >= 0) m.look.antialiasing = r.image_smoothing != 0;
        if (r.image_texture_filter >= 0) m.look.texture_filter = r.image_texture_filter;
        if (r.image_fmv_filter >= 0) m.look.fmv_filter = r.image_fmv_filter;
        if (r.image_dithering >= 0) m.look.dithering = r.image_dithering;
    }
    if (r.post_requested) {
        if (r.post_antialiasing >= 0) m.post_aa = r.post_antialiasing;
        // The strength is a percentage: 35 becomes 0.35. Bloom switched on without a positive
        // strength keeps the title's amount.
        if (r.post_bloom == 0)
            m.bloom = 0.0f;
        else if (r.post_bloom > 0 && r.post_bloom_strength > 0)
            m.bloom = float(r.post_bloom_strength) / 100.0f;
        if (r.post_shader == 0)
            m.shader.clear();
        else if (r.post_shader > 0)
            m.shader = r.post_shader_path;
    }
    // Applied last so that it beats both the title and the mods. Since -1 means none, a 0 here
    // forces the effect off.
    if (g_video_post_aa_env >= 0) m.post_aa = g_video_post_aa_env;
    return m;
}

void apply_post_look(const MergedLook &m) {
    g_video_post_aa = m.post_aa;
    g_video_bloom = m.bloom;
    g_video_post_shader = m.shader;
}

}  // namespace

void psx_video_current(PsxHostVideoSettings *out) {
    if (!out) return;
    PsxHostVideoSettings v{};
    v.window_mode = s_window_fullscreen;
    v.frame_generation = g_frame_generation ? 1 : 0;
    v.renderer = g_video_renderer;
    // -2 stands for dynamic resolution and hides the fixed preset while it is on.
    v.internal_resolution = g_video_dynres ? -2 : g_video_internal_res;
    // Before the snapshot exists this reads the global; afterwards it stays at the session's
    // starting scale, whatever g_video_scale becomes.
    v.scale = g_video_boot_valid ? g_video_boot.scale : g_video_scale;
    v.render_thread = g_render_thread ? 1 : 0;
    v.present_thread = g_present_thread ? 1 : 0;
    v.supersampling = g_video_ss_milli;
    v.vsync = g_mod_owned_baseline.valid ? g_mod_owned_baseline.vsync : g_video_vsync;
    g_video_res_live_capable = resolution_live_capable() ? 1 : 0;
    if (!g_video_boot_valid) {
        g_video_boot = v;
        g_video_boot_valid = 1;
        // Seeding the applied record with the starting values makes an untouched resolution
        // compare equal in the later restart check.
        std::lock_guard<std::mutex> lock(g_video_res_applied_mutex);
        g_video_res_applied_preset = v.internal_resolution;
        g_video_res_applied_ss = v.supersampling;
    }
    *out = v;
}

int psx_video_apply_live(const PsxHostVideoSettings *requested) {
    if (!requested) return 0;
    const PsxHostVideoSettings r = *requested;
    PsxHostVideoSettings c{};
    // This may also take the boot snapshot, so it has to run before anything below changes a
    // setting.
    psx_video_current(&c);
    const int changes = psx_host_video_live_changes(&c, &r);

    if ((changes & 0x1) && psx_window_fullscreen_set(sdl_window, r.window_mode) == 0) reapply_cadence();
    if ((changes & 0x100) && r.vsync >= -1 && r.vsync <= 2) {
        g_video_vsync = r.vsync;
        if (g_mod_owned_baseline.valid) g_mod_owned_baseline.vsync = r.vsync;
        reapply_cadence();
    }
    if (changes & 0x80) {
        // A preset of 0 or one equal to the current leaves the resolution alone. If only
        // supersampling changed, the preset and dynamic flag in force are passed again; a new -2
        // passes dynamic 1.
        const bool new_preset = r.internal_resolution != 0 && r.internal_resolution != c.internal_resolution;
        const int preset = new_preset ? r.internal_resolution : g_video_internal_res;
        const int dynamic = new_preset ? (r.internal_resolution == -2 ? 1 : 0) : (g_video_dynres ? 1 : 0);
        psx_host_apply_live_resolution(preset, dynamic, r.supersampling);
    }
    if ((changes & 0x40) && g_gl_active) {
        g_frame_generation = r.frame_generation != 0 ? 1 : 0;
        if (const auto set = host_services().gl_renderer_set_frame_generation) set(g_frame_generation);
    }

    // Everything is saved, including the renderer and thread choices that nothing above applies,
    // because those wait for a relaunch.
    write_back(r);

    // The boot copy takes the resolution actually applied, so one that already changed live does
    // not ask for a relaunch. The lock covers only the two reads.
    PsxHostVideoSettings boot = g_video_boot;
    {
        std::lock_guard<std::mutex> lock(g_video_res_applied_mutex);
        boot.internal_resolution = g_video_res_applied_preset;
        boot.supersampling = g_video_res_applied_ss;
    }
    return psx_host_video_restart_bits_backend(&boot, &r, 0);
}

void session_host_look() {
    PsxHostEnhRequests r{};
    psx_host_enh_requests(&r);
    const MergedLook m = merge_look(r);
    g_video_screen = m.look.screen_colour_model;
    // What a plug-in set while it activated stays.
    if (!host_mod_scanlines_chosen()) {
        // The title and mods give percent, the global holds a fraction: 60 becomes 0.6.
        g_video_scanline_strength = m.look.scanline_strength / 100.0;
        g_video_scanlines = m.look.scanlines ? 1 : 0;
    }
    g_video_texfilter = m.look.texture_filter;
    g_video_aa = m.look.antialiasing ? 1 : 0;
    g_video_fmv_filter = m.look.fmv_filter;
    g_video_dithering = env_int("PSX_DITHERING", m.look.dithering);
    // The condition groups as (spu_hq or audio_requested), so either one alone switches the option
    // on.
    g_audio_spu_hq = m.look.spu_hq || r.audio_requested ? 1 : 0;
    gpu_set_screen_kind(g_video_screen);
    gr_set_texture_filter(g_mod_texfilter >= 0 ? g_mod_texfilter : g_video_texfilter);
    apply_post_look(m);
    if (r.rewind_requested) {
        g_rewind_enabled = 1;
        if (r.rewind_depth > 0) g_rewind_depth = r.rewind_depth;
        if (r.rewind_interval > 0) g_rewind_interval = r.rewind_interval;
    } else {
        // Without a request the depth and interval return to 50 and 15, so values from an earlier
        // session's mods do not linger.
        g_rewind_enabled = 0;
        g_rewind_depth = 50;
        g_rewind_interval = 15;
    }
    if (r.screen_requested || r.image_requested || r.audio_requested || r.rewind_requested)
        fmt::print("vexilcast: host enhancements:{}{}{}{}\n", r.screen_requested ? " CRT Filter" : "",
                   r.image_requested ? " Image Filtering" : "", r.audio_requested ? " Enhanced Audio" : "",
                   r.rewind_requested ? " Rewind" : "");
}

const char *host_scanlines_unshown_by() {
    if (g_gl_active) return nullptr;
    return g_vk_active ? "Vulkan" : "software";
}

void host_look_note_unshown(bool osd) {
    const char *by = host_scanlines_unshown_by();
    if (!g_video_scanlines || !by) return;
    fmt::print("vexilcast: scanlines are on, but the {} renderer draws none; only OpenGL shows them\n", by);
    std::fflush(stdout);
    if (osd) host_osd_push(fmt::format("Scanlines on: not shown by the {} renderer", by).c_str(), 3000);
}

void host_look_apply_live() {
    PsxHostEnhRequests r{};
    psx_host_enh_requests(&r);
    const MergedLook m = merge_look(r);
    g_video_screen = m.look.screen_colour_model;
    const double strength = m.look.scanline_strength / 100.0;
    // A strength outside 0 to 100 percent is ignored and the previous one stays.
    if (strength >= 0.0 && strength <= 1.0) g_video_scanline_strength = strength;
    g_video_scanlines = m.look.scanlines ? 1 : 0;
    g_video_aa = m.look.antialiasing ? 1 : 0;
    g_video_texfilter = m.look.texture_filter;
    g_video_fmv_filter = m.look.fmv_filter;
    g_video_dithering = m.look.dithering;
    apply_post_look(m);
    const HostServices &s = host_services();
    if (s.gl_renderer_set_scanlines) s.gl_renderer_set_scanlines(g_video_scanlines, float(g_video_scanline_strength));
    host_look_note_unshown(true);
    gpu_set_screen_kind(g_video_screen);
    if (g_mod_texfilter < 0) gr_set_texture_filter(g_video_texfilter);
    // Without OpenGL the values are only kept in the globals; the calls below need its renderer
    // active.
    if (!g_gl_active) return;
    gl_renderer_set_fmv_filter(g_video_fmv_filter);
    gl_renderer_set_dithering(g_video_dithering);
    if (s.gl_renderer_set_post_aa) s.gl_renderer_set_post_aa(g_video_post_aa);
    if (s.gl_renderer_set_bloom) s.gl_renderer_set_bloom(g_video_bloom);
    if (s.gl_renderer_set_post_shader) s.gl_renderer_set_post_shader(g_video_post_shader.c_str());
}

void host_attach_video() {
    HostServices &s = host_services();
    s.video_apply_live = psx_video_apply_live;
    s.window_fullscreen_set = psx_window_fullscreen_set;
    s.widescreen_tick = host_widescreen_frame;
    psx_host_enh_set_live_applier(host_look_apply_live);
    psx_host_enh_set_resolution_applier(host_resolution_apply_live);
}
