// Internal resolution: the user's preset ("4x", "1080p", "Match display",
// optionally supersampled) turned into the renderer's integer internal scale.
#pragma once

#include <atomic>
#include <cstdint>

// The integer scale for a preset (Auto already reported as Match display).
// ref_lines: the native height (240 when not positive); target_lines: the
// display height for Match display (0 when unknown); ss_milli: supersampling
// in thousandths; ss_chosen: a mod chose it, so it also enlarges multipliers.
int psx_host_enh_render_scale(int preset, int ref_lines, int target_lines, int max_scale, int ss_milli,
                              int match_max_lines, int title_scale, int ss_chosen);

// The preset's label ("4x", "Match display"); null for a value no preset has.
const char *host_resolution_preset_label(int preset);
// The preset in force: the environment override, else a mod's request, else
// the setting; Auto is reported as Match display.
int effective_internal_resolution();
// Sets g_video_scale by the rule for the preset in force; nothing changes
// when no preset is set and no mod chose the supersampling.
void apply_internal_resolution(int target_lines);
// At session start: the mods' resolution request, or the title's defaults.
void session_internal_resolution();
// Changes the resolution during play: 1 when it applied live, 0 when it
// takes a relaunch.
int video_resolution_apply_live(int preset, int dynamic, int ss_milli);
// The live change the video settings make: preset (a k_psx_ir_presets
// value; -2 Auto), dynamic resolution on or off, supersampling in
// thousandths (outside 1000..4000 keeps the current factor). 1 applied
// live, 0 needs a restart.
int psx_host_apply_live_resolution(int preset, int dynamic, int ss_milli);
// Re-applies the mods' request live; 0 when live changes are impossible.
int host_resolution_apply_live();
// The applied record; any pointer may be null.
void psx_video_resolution_applied(int *preset, int *ss_milli, int *live_capable, int *live_failed);
void psx_video_resolution_info(int *preset, int *ref_lines, int *requested_scale, int *hidpi, int *win_w,
                               int *win_h, int *px_w, int *px_h);

extern std::uint8_t g_video_mod_supersample_chosen;
// Read without the applied record's lock.
extern std::atomic<std::uint8_t> g_video_res_live_capable;
extern std::atomic<std::uint8_t> g_video_res_live_failed;
