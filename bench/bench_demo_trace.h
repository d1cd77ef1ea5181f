// The demo's drawing recorded once from a software run with its frame ends,
// for the OpenGL benchmarks that replay it.
#pragma once

#include <vector>

#include "bench_gl_util.h"
#include "cpu_state.h"
#include "demo_session.h"
#include "gl_trace.h"
#include "gpu.h"
#include "gpu_render.h"
#include "gpu_services.h"
#include "psx_ports.h"
#include "scheduler.h"
#include "session_boot.h"
#include "sw_renderer.h"

namespace demo_trace {

// Runs the demo session with a recorder wrapped around the software backend and cuts the recorded
// calls into frames at each vblank. The recorder is handed out through the GPU services as the
// OpenGL backend, so selecting OpenGL routes the drawing into g_recording. frame_end moves that
// into g_frames and, at the wanted count, asks for the return to the lobby that ends the run.
struct Frame {
    GlTrace calls;
    int x, y, w, h;
};

inline GlTrace g_recording;
inline std::vector<Frame> g_frames;
inline int g_vblanks = 0;
inline int g_frame_count = 0;
inline const GpuRenderBackend *g_recorder = nullptr;

inline void frame_end() {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    // The recording is copied before its calls are cleared; a display size of zero or less becomes
    // 320 by 240.
    g_frames.push_back(Frame{g_recording, info.x, info.y, info.width > 0 ? info.width : 320,
                             info.height > 0 ? info.height : 240});
    g_recording.calls.clear();
    if (++g_vblanks >= g_frame_count) psx_request_return_to_lobby();
}

// The first call records `frames` frames; later calls keep that recording.
inline bool record_demo(int frames) {
    if (!g_frames.empty()) return true;
    g_frame_count = frames;
    static CPUState ctx;
    psx_set_core_hooks(nullptr);
    psx_clear_return_to_lobby();
    GpuServices services{};
    g_recorder = gl_trace_recorder(&SW_BACKEND, &g_recording);
    services.gl_backend_get = [] { return g_recorder; };
    gpu_set_services(&services);
    gr_set_backend(GPU_RENDERER_OPENGL);
    sw_renderer_set_scale(1);
    gpu_init();
    bool ok = false;
    {
        QuietStdout quiet;
        ok = demo_session_prepare(&ctx, VX_DEMO_ROM, VX_DEMO_DISC) != 0;
        if (ok) {
            // Set only after the preparation succeeded, so no frame end is recorded before the
            // session runs.
            gpu_set_vblank_callback(frame_end);
            ok = psx_session_run(&ctx) == u32(PSX_SCHED_LOBBY);
        }
    }
    gpu_set_vblank_callback(nullptr);
    psx_set_core_hooks(nullptr);
    psx_clear_return_to_lobby();
    gr_set_backend(GPU_RENDERER_SOFTWARE);
    // Detached before the local services object goes out of scope.
    gpu_set_services(nullptr);
    return ok && !g_frames.empty();
}

}  // namespace demo_trace
