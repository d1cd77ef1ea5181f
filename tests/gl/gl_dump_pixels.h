// Dumped PNG files reopened by ImageMagick, and the GL images they came
// from, both as RGB bytes with rows in file order.
#pragma once

#include <cctype>
#include <cstdio>
#include <string>

#include "child_guard.h"
#include "gl_internal.h"

inline std::string gl_png_rgb(const std::string &path) {
    std::string bytes = guarded_output("convert " + path + " ppm:- 2>/dev/null");
    // P6, width, height, maximum, then the rows.
    for (int fields = 0, at = 0; fields < 4 && at < int(bytes.size());) {
        while (at < int(bytes.size()) && std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
        while (at < int(bytes.size()) && !std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
        if (++fields == 4) bytes.erase(0, std::size_t(at) + 1);
    }
    return bytes;
}

inline std::string gl_framebuffer_rgb(GLuint fbo, int w, int h) {
    std::string out(std::size_t(w) * h * 3, '\0');
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
    p_glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, out.data());
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return out;
}

inline std::string gl_texture_rgb(GLuint texture, int w, int h) {
    GLuint fbo = 0;
    p_glGenFramebuffers(1, &fbo);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    p_glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    std::string out = gl_framebuffer_rgb(fbo, w, h);
    p_glDeleteFramebuffers(1, &fbo);
    return out;
}
