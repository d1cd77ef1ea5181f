// The OpenGL backend on a real context over the test's own CPU VRAM, set up
// to draw anywhere in VRAM with blending and mask bits off.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "gl_internal.h"
#include "gpu_services.h"
#include "gl_test_window.h"
#include "gl_trace.h"

class GlBackendTest : public testing::Test {
protected:
    void SetUp() override {
        window = gl_test_window(3, 3, window_w, window_h);
        if (!window) GTEST_SKIP() << "no OpenGL display: " << SDL_GetError();
    }
    void TearDown() override {
        if (s_ctx) gl_renderer_shutdown();
        if (window) SDL_DestroyWindow(window);
        window = nullptr;
    }
    // A fresh context at `scale` over zeroed VRAM.
    void up(int scale) {
        if (s_ctx) gl_renderer_shutdown();
        vram.assign(GL_VRAM_WORDS, 0);
        GL_BACKEND.init(vram.data());
        GL_BACKEND.set_scale(scale);
        testing::internal::CaptureStdout();
        const int ok = gl_renderer_init_context(window);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(ok, 1);
        GL_BACKEND.set_draw_area(0, 0, 1023, 511);
        GL_BACKEND.set_semi_transparency(0, 0);
        GL_BACKEND.set_mask_bits(0, 0);
    }
    // As up(), with the backend behind the renderer facade.
    void up_behind_facade(int scale) {
        up(scale);
        g_gpu_services.gl_backend_get = gl_backend_get;
        testing::internal::CaptureStdout();
        gr_set_backend(GPU_RENDERER_OPENGL);
        testing::internal::GetCapturedStdout();
    }
    // The scaled surface's RGBA and stencil at a scaled pixel.
    void hr_at(int x, int y, u8 rgba[4], u8 *stencil) {
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
        p_glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        p_glReadPixels(x, y, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, stencil);
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    }
    SDL_Window *window = nullptr;
    int window_w = 64, window_h = 64;
    std::vector<u16> vram;
};
