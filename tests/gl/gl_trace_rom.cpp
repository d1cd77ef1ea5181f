/*
 * Runs a ROM on the software table behind a recorder, plugged into the OpenGL backend's service
 * slot, and stops it from the vertical-blank callback. The recorder has to be in g_table before
 * the services and backend are set, since the slot's getter returns that pointer. The teardown at
 * the end runs after a failed boot too.
 */
#include "cpu_state.h"
#include "demo_session.h"
#include "psx_ports.h"
#include "session_boot.h"
#include "gl_trace.h"
#include "gpu.h"
#include "gpu_services.h"
#include "scheduler.h"
#include "sw_renderer.h"

namespace {

int g_frames = 0;
int g_stop_after = 0;
const GpuRenderBackend *g_table = nullptr;

void count_frame() {
    if (++g_frames >= g_stop_after) psx_request_return_to_lobby();
}

const GpuRenderBackend *recording_table() { return g_table; }

}  // namespace

bool gl_trace_record_rom(const char *rom, const char *disc, int frames, GlTrace *trace, std::vector<u16> *final_vram) {
    static CPUState ctx;
    trace->calls.clear();
    psx_set_core_hooks(nullptr);
    psx_clear_return_to_lobby();
    GpuServices services{};
    g_table = gl_trace_recorder(&SW_BACKEND, trace);
    services.gl_backend_get = recording_table;
    gpu_set_services(&services);
    gr_set_backend(GPU_RENDERER_OPENGL);
    sw_renderer_set_scale(1);
    gpu_init();
    bool ok = demo_session_prepare(&ctx, rom, disc) != 0;
    if (ok) {
        g_frames = 0;
        g_stop_after = frames;
        gpu_set_vblank_callback(count_frame);
        // Success means the run ended with the lobby result that count_frame asks for, not another
        // exit.
        ok = psx_session_run(&ctx) == u32(PSX_SCHED_LOBBY);
        const u16 *vram = gpu_get_vram();
        final_vram->assign(vram, vram + GL_VRAM_WORDS);
    }
    gpu_set_vblank_callback(nullptr);
    psx_set_core_hooks(nullptr);
    psx_clear_return_to_lobby();
    gr_set_backend(GPU_RENDERER_SOFTWARE);
    gpu_set_services(nullptr);
    return ok;
}
