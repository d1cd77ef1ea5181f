// Internal resolution: the user's preset ("4x", "1080p", "Match display",
// optionally supersampled) turned into the renderer's integer internal scale.
#pragma once

// The integer scale for a preset (Auto already reported as Match display).
// ref_lines: the native height (240 when not positive); target_lines: the
// display height for Match display (0 when unknown); ss_milli: supersampling
// in thousandths; ss_chosen: a mod chose it, so it also enlarges multipliers.
int psx_host_enh_render_scale(int preset, int ref_lines, int target_lines, int max_scale, int ss_milli,
                              int match_max_lines, int title_scale, int ss_chosen);

// A live change of the internal resolution asked for by the video settings
// (dynamic: dynamic resolution on); 1 when it applied live, 0 when it needs a
// relaunch or changed nothing.
int psx_host_apply_live_resolution(int preset, int dynamic, int ss_milli);
// Whether the resolution can change live now, as the video settings last judged.
extern unsigned char g_video_res_live_capable;
