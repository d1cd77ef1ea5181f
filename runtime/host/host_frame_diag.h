// Opt-in diagnostics the host frame runs at every guest vblank: the periodic
// frame report, the runtime-performance and benchmark windows, frame-rate
// telemetry and the stack-use sample. Each is switched on by an environment
// variable read on the first frame; switched off, each costs one flag test.
#pragma once

#include "psx_types.h"

struct HostRenderThreadStats {
    int running;
    u64 busy_ns;
    u64 wait_ns;  // the three wait totals together
};

// Figures of renderers around the host; an empty entry reads as 0.
struct HostFrameDiagSources {
    void (*render_thread_stats)(HostRenderThreadStats *stats);
    void (*frame_gen_counts)(u64 *generated, u64 *real);
    int (*dynres_level)();
    double (*dynres_load)();
    double (*display_rate)();  // 0 without frame interpolation on OpenGL
};
HostFrameDiagSources &host_frame_diag_sources();
// Forgets every cached variable and timer (tests, a new session).
void host_frame_diag_reset();

// At the start of the host frame, after the frame counter was raised.
void host_frame_diag_frame_start();
// At the end of the host frame: the runtime-performance stamp, then the
// post-load probe with whether this frame reached the screen.
void host_frame_diag_frame_end(bool presented);
