// What tests of VR output on a real context share: the session's status and
// a texture's pixels read back.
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

// A texture's pixels, rows as stored (row 0 first): RGBA bytes, or RGB with GL_RGB.
inline std::vector<u8> gl_texture_pixels(u32 texture, int w, int h, GLenum format = GL_RGBA) {
    std::vector<u8> out(std::size_t(w) * h * (format == GL_RGB ? 3 : 4));
    GLuint fbo = 0;
    p_glGenFramebuffers(1, &fbo);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    p_glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
    p_glReadPixels(0, 0, w, h, format, GL_UNSIGNED_BYTE, out.data());
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glDeleteFramebuffers(1, &fbo);
    return out;
}
