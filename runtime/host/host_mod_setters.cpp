/*
 * Takes the host settings that mods choose, checks their ranges and writes them to host globals or
 * passes them on to the renderer, rewind and savestate code. Setters that change how the picture
 * is paced or shown also raise g_mod_presentation_chosen, a flag shared between them. Arguments
 * are tested before anything is stored, so a refused call leaves the earlier choice in place.
 * Frame hooks from plug-ins collect in one list, which the host runs through its service table.
 * host_attach_mod_setters publishes the setters to the mod runtime and the hook runner to the
 * host.
 */
#include "host_mod_setters.h"

#include <fmt/core.h>

#include <cstdio>
#include <vector>

#include "debug_server.h"
#include "gl_interpolation_blend.h"
#include "gpu_render.h"
#include "host_aspect.h"
#include "host_output.h"
#include "host_projection.h"
#include "host_rumble.h"
#include "host_services.h"
#include "host_state.h"
#include "mod_host_services.h"
#include "mod_live_options.h"
#include "psx_netplay.h"
#include "psx_rewind.h"
#include "savestate.h"
#include "session_control.h"
#include "widescreen.h"

namespace {

// Run in the order of registration; a hook registered twice is stored twice and runs twice per
// pass.
std::vector<void (*)()> s_frame_hooks;
// A plug-in set the scanlines for this session.
bool s_scanlines_chosen = false;

// Flushes at once, so the line shows up even when standard output is buffered.
void taken(const std::string &line) {
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

// Returns 0 so that a setter can log and refuse in a single return statement.
int refused(const std::string &line) {
    std::fputs(line.c_str(), stderr);
    return 0;
}

// Keeps three things in step: the presentation flag, the vsync setting itself and the note to the
// live options that vsync was forced off.
void vsync_off_for_session() {
    g_mod_presentation_chosen = 1;
    g_video_vsync = 0;
    mod_runtime_note_vsync_forced_off();
}

// An unattached netplay service counts as no netplay.
bool netplay_running() {
    const auto active = host_services().netplay_active;
    return active && active();
}

}  // namespace

int psx_mod_set_native_vblank_rate(u32 rate) {
    // 0 is a valid request for uncapped pacing; other rates must lie in 60..1000, both ends
    // included, so 59 and 1001 are refused.
    if (rate != 0 && (rate < 60 || rate > 1000))
        return refused(fmt::format("vexilcast: mod rejected invalid native VBlank rate {} FPS\n", rate));
    // Holds a flag, not the rate; the rate itself survives only as the frame periods below.
    g_mod_native_vblank_rate = 1;
    g_mod_presentation_chosen = 1;
    if (rate == 0) {
        // A period of 0.0 stands for uncapped. This case is handled before the division below,
        // which would otherwise divide by zero.
        g_guest_frame_period_ms = g_frame_period_ms = 0.0;
        vsync_off_for_session();
        taken("vexilcast: mod selected uncapped native guest VBlank pacing\n");
        return 1;
    }
    // Guest and host periods change together: 120 gives about 8.3333 ms for both. At 60 the vsync
    // setting is left as it was; other rates turn it off.
    g_guest_frame_period_ms = g_frame_period_ms = 1000.0 / double(rate);
    if (rate != 60) vsync_off_for_session();
    taken(fmt::format("vexilcast: mod selected native guest VBlank pacing at {} FPS ({:.4f} ms/frame)\n", rate,
                      g_frame_period_ms));
    return 1;
}

// Changes presentation only: neither frame period is touched here, unlike in
// psx_mod_set_native_vblank_rate.
int psx_mod_set_frame_interpolation(u32 rate) {
    if (rate != 0 && (rate < 60 || rate > 1000))
        return refused(fmt::format("vexilcast: mod rejected invalid interpolated frame rate {} FPS\n", rate));
    g_video_renderer = 1;
    vsync_off_for_session();
    // The rate is kept apart from the on flag because 0 is a real choice, the display's own
    // refresh.
    g_frame_interpolation_fps = int(rate);
    g_frame_interpolation = 1;
    if (rate == 0)
        taken("vexilcast: mod selected display-refresh presentation-only temporal blending; guest timing remains "
              "stock (no motion vectors)\n");
    else
        taken(fmt::format("vexilcast: mod selected presentation-only temporal blending at {} presents/s; guest "
                          "timing remains stock (no motion vectors)\n",
                          rate));
    return 1;
}

int psx_mod_set_frame_interpolation_blend(u32 blend) {
    static constexpr const char *kNames[] = {"linear crossfade", "motion-adaptive clarity",
                                             "hold (render passes supply in-between frames)"};
    // This test also guards the index into kNames, which has entries for 0 to 2.
    if (blend > 2) return refused(fmt::format("vexilcast: mod rejected invalid frame-interpolation blend {}\n", blend));
    g_frame_interpolation_blend = int(blend);
    gl_renderer_set_interpolation_blend(int(blend));
    taken(fmt::format("vexilcast: frame-interpolation blend = {}\n", kNames[blend]));
    return 1;
}

int psx_mod_set_frame_interpolation_source(u32 source) {
    if (source > 1)
        return refused(fmt::format("vexilcast: mod rejected invalid frame-interpolation source {}\n", source));
    g_frame_interpolation_source = int(source);
    taken(fmt::format("vexilcast: frame-interpolation source = {}\n",
                      source == 0 ? "every guest VBlank" : "guest frame flips"));
    return 1;
}

int psx_mod_set_auto_skip_fmv(int on) {
    // Accepts exactly 0 and 1; other nonzero values are refused rather than read as on.
    if (on != 0 && on != 1) return refused(fmt::format("vexilcast: mod rejected invalid auto-skip-FMV value {}\n", on));
    g_auto_skip_fmv = on;
    g_mod_presentation_chosen = 1;
    taken(fmt::format("vexilcast: mod {} automatic FMV skipping\n", on ? "enabled" : "disabled"));
    return 1;
}

int psx_mod_set_bezel_artwork(const char *path) {
    // Null is tested before the first character is read. Whether the file exists is not looked at
    // here.
    if (!path || !*path) return refused("vexilcast: mod rejected empty bezel artwork path\n");
    g_bezel_path = path;
    g_video_renderer = 1;
    g_mod_presentation_chosen = 1;
    taken(fmt::format("vexilcast: mod selected bezel artwork {}\n", path));
    return 1;
}

int psx_mod_set_load_acceleration(u32 multiplier, u32 release_frames) {
    // Both limits are inclusive and zero is accepted for either value. Only a refusal is logged.
    if (multiplier > 1024 || release_frames > 60)
        return refused(fmt::format("vexilcast: mod rejected load acceleration (multiplier {}, release frames {})\n",
                                   multiplier, release_frames));
    g_mod_load_wall_multiplier = int(multiplier);
    g_mod_load_release_frames = int(release_frames);
    return 1;
}

// Chooses between two exclusive modes. Divisor 4 stores 4 and an instant rate of -1, ignoring the
// budget; divisor 0 with budget 8 stores 0 and 8. Divisor 0 with budget 0 fits neither mode and is
// refused.
int psx_mod_set_disc_speed(u32 divisor, u32 instant_budget) {
    if (divisor >= 1 && divisor <= 1024) {
        g_mod_disc_speed_divisor = int(divisor);
        g_mod_disc_instant_rate = -1;
        return 1;
    }
    if (divisor == 0 && instant_budget >= 1 && instant_budget <= 256) {
        g_mod_disc_speed_divisor = 0;
        g_mod_disc_instant_rate = int(instant_budget);
        return 1;
    }
    return refused(fmt::format("vexilcast: mod rejected disc speed (divisor {}, instant budget {})\n", divisor,
                               instant_budget));
}

int psx_mod_set_fixed_display_aspect(u32 num, u32 den) {
    const int taken = psx_debug_display_aspect(num, den, 0);
    // Or-ing keeps a choice made earlier when this aspect is refused. The local `taken` hides the
    // logging helper of the same name.
    g_mod_presentation_chosen |= taken;
    return taken;
}

int psx_mod_set_adaptive_display_aspect(u32 num, u32 den) {
    const int taken = psx_debug_display_aspect(num, den, 1);
    g_mod_presentation_chosen |= taken;
    return taken;
}

int psx_mod_set_host_rumble(u32 player, int on, u32 strength) {
    if (player > 1) return 0;
    u32 slot = player;
    if (netplay_running()) {
        const HostServices &s = host_services();
        // A frame being simulated again must not shake the pad a second time. It answers 1 because
        // the request was valid, merely not carried out, and the same goes for a remote player's
        // rumble below.
        if (s.netplay_resimulating && s.netplay_resimulating()) return 1;
        const int local = psx_netplay_input_player();
        if (int(player) != local) return 1;
        slot = local == 1 ? 1 : 0;
    }
    HostModRumble &rumble = g_mod_rumble[slot];
    rumble.small_on = on ? 1 : 0;
    // Strength saturates instead of wrapping: 300 is stored as 255, where a plain cast would give
    // 44.
    rumble.large = u8(strength > 255 ? 255 : strength);
    rumble.valid = 1;
    // Stamps the request with the current rumble VBlank, so that its age can be told.
    rumble.frame = g_rumble_vblank;
    return 1;
}

int psx_mod_allow_direct_shortcut(u32 index) {
    if (index > 3) return 0;
    // One bit per index, so index 2 sets bit value 4. Bits already allowed stay set.
    g_direct_shortcut_allowed |= 1 << index;
    return 1;
}

int psx_mod_set_widescreen_hud_size(u32 size) {
    if (size > 1) return 0;
    gpu_ws_set_auto_ui_proportional(int(size));
    return 1;
}

void psx_mod_set_texture_filter(u32 filter) {
    // With no return value, a filter outside 0..2 is dropped silently and the current one stays.
    if (filter >= 3) return;
    g_mod_texfilter = int(filter);
    gr_set_texture_filter(g_mod_texfilter);
}

int psx_mod_set_rewind_blocked(int blocked) {
    psx_rewind_set_title_blocked(blocked);
    return 1;
}

int psx_mod_set_savestate_blocked(int blocked) {
    savestate_set_title_blocked(blocked);
    return 1;
}

// The result is the new state, not an acceptance: switching off returns 0.
int psx_smooth_60fps_set(int on) { return g_smooth_60fps = on != 0 ? 1 : 0; }

int psx_video_set_scanlines(int on, float strength) {
    s_scanlines_chosen = true;
    g_video_scanlines = on ? 1 : 0;
    // NaN fails both comparisons and so keeps the previous strength too.
    if (strength >= 0.0f && strength <= 1.0f) g_video_scanline_strength = strength;
    const auto set = host_services().gl_renderer_set_scanlines;
    // The choice is already stored by now; 0 says only that no active OpenGL renderer was told of
    // it.
    if (!g_gl_active || !set) return 0;
    set(g_video_scanlines, float(g_video_scanline_strength));
    return 1;
}

void host_mod_look_reset() { s_scanlines_chosen = false; }

bool host_mod_scanlines_chosen() { return s_scanlines_chosen; }

int psx_video_get_scanlines(float *strength) {
    if (strength) *strength = float(g_video_scanline_strength);
    return g_video_scanlines;
}

void psx_ws_set_native_wide(int on) {
    g_ws_native_wide = on ? 1 : 0;
    // Both globals are written before the refresh, so that it works from the new values.
    g_ws_projection_mode = -1;
    refresh_widescreen_projection();
}

int psx_ws_get_native_wide() { return g_ws_native_wide; }

void mod_register_frame_hook(void (*hook)()) {
    // Null is filtered here, which lets the runner call each entry without a test.
    if (hook) s_frame_hooks.push_back(hook);
}

void host_run_mod_frame_hooks() {
    // A hook must not register another hook from inside this loop: growing the vector would
    // invalidate the iteration.
    for (void (*hook)() : s_frame_hooks) hook();
}

void host_attach_mod_setters() {
    // The hook runner goes to the host's table because the host calls it; the entries below go to
    // the table the mod runtime calls.
    host_services().mod_frame_hooks = host_run_mod_frame_hooks;
    ModHostServices &mods = mod_host_services();
    mods.psx_mod_set_disc_speed = psx_mod_set_disc_speed;
    mods.psx_mod_set_load_acceleration = psx_mod_set_load_acceleration;
    mods.psx_mod_set_bezel_artwork = psx_mod_set_bezel_artwork;
    mods.psx_mod_set_frame_interpolation = psx_mod_set_frame_interpolation;
    mods.psx_mod_set_frame_interpolation_blend = psx_mod_set_frame_interpolation_blend;
    mods.psx_mod_set_frame_interpolation_source = psx_mod_set_frame_interpolation_source;
    mods.psx_mod_set_native_vblank_rate = psx_mod_set_native_vblank_rate;
    mods.psx_mod_set_auto_skip_fmv = psx_mod_set_auto_skip_fmv;
    mods.psx_mod_set_fixed_display_aspect = psx_mod_set_fixed_display_aspect;
    mods.psx_mod_set_adaptive_display_aspect = psx_mod_set_adaptive_display_aspect;
    mods.psx_mod_set_host_rumble = psx_mod_set_host_rumble;
    mods.psx_mod_allow_direct_shortcut = psx_mod_allow_direct_shortcut;
    mods.psx_mod_set_widescreen_hud_size = psx_mod_set_widescreen_hud_size;
    mods.psx_mod_set_texture_filter = psx_mod_set_texture_filter;
    mods.psx_mod_set_rewind_blocked = psx_mod_set_rewind_blocked;
    mods.psx_mod_set_savestate_blocked = psx_mod_set_savestate_blocked;
    mods.psx_smooth_60fps_set = psx_smooth_60fps_set;
    mods.psx_video_set_scanlines = psx_video_set_scanlines;
    mods.psx_video_get_scanlines = psx_video_get_scanlines;
    mods.psx_ws_set_native_wide = psx_ws_set_native_wide;
    mods.psx_ws_get_native_wide = psx_ws_get_native_wide;
    mods.psx_jogcon_ffb_set_player_enabled = psx_jogcon_ffb_set_player_enabled;
    mods.psx_jogcon_ffb_player_enabled = psx_jogcon_ffb_player_enabled;
    mods.mod_register_frame_hook = mod_register_frame_hook;
    mods.debug_server_request = debug_server_request;
}
