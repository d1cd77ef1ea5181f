/*
 * Turns a preset code into a whole internal scale by plain arithmetic and keeps no state between
 * calls. psx_host_enh_render_scale picks a rule by the code, and a code without a rule gives 1.
 * Divisions round up, so the scaled picture reaches the wanted lines unless the maximum scale or a
 * cap stops it.
 */
#include "host_resolution.h"

#include <algorithm>

namespace {

constexpr long long LINES_LIMIT = 34560;

long long ceil_div(long long a, long long b) { return (a + b - 1) / b; }

int multiplier_scale(int n, int s, int max_scale, bool chosen) {
    if (!chosen) return std::min(n, max_scale);
    // With n 3 and s 1500 this is 4500 / 1000 rounded up, 5, unless max_scale is lower.
    return int(std::min<long long>(max_scale, ceil_div(static_cast<long long>(n) * s, 1000)));
}

// Lines of a supersampled output height; a product past the limit is held there.
long long supersampled(long long lines, int ss_milli, int s) {
    if (ss_milli <= 1000) return lines;
    const long long product = lines * s;
    if (product > LINES_LIMIT * 1000) return LINES_LIMIT;
    return ceil_div(product, 1000);
}

int lines_scale(long long lines, int r, int max_scale) {
    if (lines <= r) return 1;
    // For 1080 lines over a native 240 this is 4.5 rounded up, so scale 5.
    return int(std::max<long long>(1, std::min<long long>(max_scale, ceil_div(lines, r))));
}

}  // namespace

int psx_host_enh_render_scale(int preset, int ref_lines, int target_lines, int max_scale, int ss_milli,
                              int match_max_lines, int title_scale, int ss_chosen) {
    const bool ref_known = ref_lines > 0;
    const int r = ref_known ? ref_lines : 240;
    const int s = std::clamp(ss_milli, 1000, 4000);
    const int m = std::max(1, max_scale);
    const bool chosen = ss_chosen != 0;
    // Code -104 is 4x, and -132 is the last multiplier, 32x.
    if (preset <= -101 && preset >= -132) return multiplier_scale(-100 - preset, s, m, chosen);
    if (preset == 1) return chosen ? int(ceil_div(s, 1000)) : 1;
    if (preset == 0) return chosen ? multiplier_scale(std::max(1, title_scale), s, m, true) : 1;
    if (preset > 1) {
        if (ss_milli > 1000 && !ref_known && static_cast<long long>(preset) * s > LINES_LIMIT * 1000) return m;
        return lines_scale(supersampled(preset, ss_milli, s), r, m);
    }
    if (preset == -1) {
        if (target_lines <= 0) return 1;
        int scale = lines_scale(supersampled(target_lines, ss_milli, s), r, m);
        if (match_max_lines > 0) {
            // A limit of 720 lines over 240 caps the scale at 3; a limit of 1 forces native.
            const int cap = match_max_lines == 1 || match_max_lines <= r
                                ? 1
                                : int(std::min<long long>(m, ceil_div(match_max_lines, r)));
            scale = std::min(scale, cap);
        }
        return scale;
    }
    return 1;
}
