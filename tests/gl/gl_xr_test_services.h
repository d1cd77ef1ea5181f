// What tests of VR output on a real context share: the renderer's OpenXR
// services pointed at the session, and a texture read back as RGBA.
#pragma once

#include <cstring>
#include <vector>

#include "gl_internal.h"
#include "psx_openxr.h"

inline PsxOpenXrStats gl_xr_test_stats() {
    PsxOpenXrStats s{};
    psx_openxr_stats(&s);
    return s;
}

inline void gl_xr_test_services(GlServices &services) {
    services.psx_openxr_shutdown = psx_openxr_shutdown;
    services.psx_openxr_session_active = psx_openxr_session_active;
    services.psx_openxr_enable = psx_openxr_enable;
    services.psx_openxr_recenter = psx_openxr_recenter;
    services.psx_openxr_quad = psx_openxr_quad;
    services.psx_openxr_surface = psx_openxr_surface;
    services.psx_openxr_surface_get = psx_openxr_surface_get;
    services.psx_openxr_begin = psx_openxr_begin;
    services.psx_openxr_view = psx_openxr_view;
    services.psx_openxr_input = psx_openxr_input;
    services.psx_openxr_hands = psx_openxr_hands;
    services.psx_openxr_end = psx_openxr_end;
    services.psx_openxr_pair_metadata = psx_openxr_pair_metadata;
    services.psx_openxr_native_metadata = psx_openxr_native_metadata;
    services.psx_openxr_status = [](GlXrStatus *out) {
        const PsxOpenXrStats s = gl_xr_test_stats();
        *out = GlXrStatus{};
        out->running = s.running;
        out->frame_open = s.frame_open;
        out->swapchain_format = s.swapchain_format;
        std::memcpy(out->eye_pose, s.eye_pose, sizeof out->eye_pose);
        std::memcpy(out->eye_fov, s.eye_fov, sizeof out->eye_fov);
    };
}

// A texture's pixels as RGBA bytes, rows as stored (row 0 first).
inline std::vector<u8> gl_texture_rgba(u32 texture, int w, int h) {
    std::vector<u8> out(std::size_t(w) * h * 4);
    GLuint fbo = 0;
    p_glGenFramebuffers(1, &fbo);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    p_glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
    p_glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glDeleteFramebuffers(1, &fbo);
    return out;
}
