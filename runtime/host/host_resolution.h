// Internal resolution: the user's preset ("4x", "1080p", "Match display",
// optionally supersampled) turned into the renderer's integer internal scale.
#pragma once

// The integer scale for a preset (Auto already reported as Match display).
// ref_lines: the native height (240 when not positive); target_lines: the
// display height for Match display (0 when unknown); ss_milli: supersampling
// in thousandths; ss_chosen: a mod chose it, so it also enlarges multipliers.
int psx_host_enh_render_scale(int preset, int ref_lines, int target_lines, int max_scale, int ss_milli,
                              int match_max_lines, int title_scale, int ss_chosen);
