/*
 * Stores the session functions' addresses in a service table, so code holding the table reaches
 * the one session through pointers. The status entry alone needs an adapter, which takes a full
 * stats snapshot on each call and passes on a few fields.
 */
#include <cstring>

#include "gpu_gl_renderer.h"
#include "psx_openxr.h"

void psx_openxr_fill_gl_services(GlServices *gl) {
    gl->psx_openxr_shutdown = psx_openxr_shutdown;
    gl->psx_openxr_session_active = psx_openxr_session_active;
    gl->psx_openxr_enable = psx_openxr_enable;
    gl->psx_openxr_recenter = psx_openxr_recenter;
    gl->psx_openxr_quad = psx_openxr_quad;
    gl->psx_openxr_surface = psx_openxr_surface;
    gl->psx_openxr_surface_get = psx_openxr_surface_get;
    gl->psx_openxr_begin = psx_openxr_begin;
    gl->psx_openxr_view = psx_openxr_view;
    gl->psx_openxr_input = psx_openxr_input;
    gl->psx_openxr_hands = psx_openxr_hands;
    gl->psx_openxr_end = psx_openxr_end;
    gl->psx_openxr_pair_metadata = psx_openxr_pair_metadata;
    gl->psx_openxr_native_metadata = psx_openxr_native_metadata;
    gl->psx_openxr_status = [](GlXrStatus *out) {
        PsxOpenXrStats stats{};
        psx_openxr_stats(&stats);
        *out = GlXrStatus{};
        out->running = stats.running;
        out->frame_open = stats.frame_open;
        out->swapchain_format = stats.swapchain_format;
        // The destination sets the byte count, so this array must keep the layout of its
        // PsxOpenXrStats counterpart and be no larger.
        std::memcpy(out->eye_pose, stats.eye_pose, sizeof out->eye_pose);
        std::memcpy(out->eye_fov, stats.eye_fov, sizeof out->eye_fov);
    };
}
