// The integer internal-scale rule over its presets.
#include <gtest/gtest.h>

#include "host_resolution.h"

namespace {

// Runs a table of presets through psx_host_enh_render_scale and compares the whole-number scale
// that comes back. A height is divided by the reference, so 1080 over 240 is 4.5 and gives 5, or 4
// where the renderer's maximum is 4. Negative presets such as -108 are direct multipliers, here
// 8x.
TEST(HostResolution, ScaleRule) {
    constexpr int GL = 32, OTHER = 4;
    struct Row {
        const char *what;
        int preset, ref, target, max, ss, match_max, title, chosen, scale;
    } rows[] = {
        {"1080p on OpenGL", 1080, 240, 0, GL, 1000, 0, 1, 0, 5},
        {"1080p elsewhere", 1080, 240, 0, OTHER, 1000, 0, 1, 0, 4},
        {"1080p supersampled 1500", 1080, 240, 0, GL, 1500, 0, 1, 0, 7},
        {"8x elsewhere", -108, 240, 0, OTHER, 1000, 0, 1, 0, 4},
        {"8x with a mod-chosen 2000", -108, 240, 0, GL, 2000, 0, 1, 1, 16},
        {"8x, settings supersampling does not enlarge", -108, 240, 0, GL, 2000, 0, 1, 0, 8},
        {"Match display 2160 capped at 1440", -1, 240, 2160, GL, 1000, 1440, 1, 0, 6},
        {"Match display 2160 uncapped", -1, 240, 2160, GL, 1000, 0, 1, 0, 9},
        {"Match display, unknown height", -1, 240, 0, GL, 1000, 0, 1, 0, 1},
        {"Match display, cap at the reference", -1, 240, 2160, GL, 1000, 240, 1, 0, 1},
        {"720p at most the reference", 720, 720, 0, GL, 1000, 0, 1, 0, 1},
        {"reference not positive is 240", 480, 0, 0, GL, 1000, 0, 1, 0, 2},
        {"native", 1, 240, 0, GL, 2500, 0, 1, 0, 1},
        {"native, mod-chosen 2500", 1, 240, 0, GL, 2500, 0, 1, 1, 3},
        {"no preset keeps 1", 0, 240, 0, GL, 2000, 0, 3, 0, 1},
        {"no preset, mod-chosen, title scale", 0, 240, 0, GL, 2000, 0, 3, 1, 6},
        {"supersampling clamped to 4000", -102, 240, 0, GL, 9000, 0, 1, 1, 8},
        {"8k at 4000 without a reference", 4320, 0, 0, GL, 4000, 0, 1, 0, 32},
        {"32x capped", -132, 240, 0, GL, 1000, 0, 1, 0, 32},
        {"unknown preset", -50, 240, 0, GL, 1000, 0, 1, 0, 1},
    };
    // Supersampling is in thousandths: 1500 takes 4.5 to 6.75, expected as 7. A height preset uses
    // it even with chosen at 0, while a multiplier needs chosen at 1: 8x at 2000 stays 8 in one
    // row and becomes 16 in the other.
    for (const Row &r : rows)
        EXPECT_EQ(psx_host_enh_render_scale(r.preset, r.ref, r.target, r.max, r.ss, r.match_max, r.title, r.chosen),
                  r.scale)
            << r.what;
}

}  // namespace
