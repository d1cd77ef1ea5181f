#include "host_projection.h"

#include <cmath>

#include "gpu_services.h"
#include "gte_fgsrc.h"
#include "gte_precision.h"
#include "gte_projection.h"
#include "host_frame.h"
#include "host_state.h"
#include "psx_ports.h"

namespace {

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
    refresh_widescreen_projection();
    GpuServices &gpu = g_gpu_services;
    gpu.gte_geometry_correction_enabled = gte_geometry_correction_enabled;
    gpu.gte_precision_load_word = gte_precision_load_word;
    gpu.gte_fg_source_set = gte_fg_source_set;
    gpu.gte_fg_source_enabled = gte_fg_source_enabled;
    gpu.gte_fg_source_lookup = fg_source_lookup;
}

void refresh_widescreen_projection() {
    if (g_fov_scale > 0 && g_fov_scale != 1.0) {
        const long scaled = std::lround(g_fov_scale * 1000.0);
        gte_set_fov_scale(1000, s32(scaled < 1 ? 1 : scaled));
    } else {
        gte_set_fov_scale(1, 1);
    }
}
