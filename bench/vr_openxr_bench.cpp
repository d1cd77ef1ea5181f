// One headset frame (begin with the eye views located, end with both eye
// images copied and a projection layer) through the real OpenXR loader
// against the scripted runtime, on llvmpipe: a baseline of our own overhead,
// not of any compositor. And the renderer's side: ms per eye copy of a
// 1832 x 1920 eye image into a swapchain image of that size through the blit
// and through the copy program, and per draw of two world-locked surfaces
// into an eye image.
#include <benchmark/benchmark.h>

#include <GL/gl.h>
#include <SDL3/SDL.h>

#include <cstdlib>
#include <vector>

#include "bench_gl_util.h"
#include "gl_internal.h"
#include "psx_openxr.h"
#include "xr_testdouble.h"

namespace {

// The image copy itself is the renderer's and is measured there.
int touch_eye(int, u32 texture, int, int) {
    glBindTexture(GL_TEXTURE_2D, texture);
    glBindTexture(GL_TEXTURE_2D, 0);
    return 1;
}

void BM_OpenXrFrame(benchmark::State &state) {
    setenv("XR_RUNTIME_JSON", VX_XR_TESTDOUBLE_MANIFEST, 1);
    SDL_SetHint(SDL_HINT_VIDEO_FORCE_EGL, "0");
    if (!SDL_Init(SDL_INIT_VIDEO)) {
        state.SkipWithError("no video");
        return;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_Window *window = SDL_CreateWindow("openxr bench", 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!context) {
        state.SkipWithError("no OpenGL context");
        if (window) SDL_DestroyWindow(window);
        SDL_Quit();
        return;
    }
    xrtd_reset();
    xrtd_set_recommended_size(1024, 1024);
    psx_openxr_enable(1);
    psx_openxr_begin(512, 240, 1000);
    xrtd_push_state(XR_SESSION_STATE_READY);
    u64 frames = 0;
    for (auto _ : state) {
        if (psx_openxr_begin(512, 240, 1000)) {
            psx_openxr_end(1, touch_eye);
            ++frames;
        }
    }
    PsxOpenXrStats stats{};
    psx_openxr_stats(&stats);
    state.SetItemsProcessed(s64(frames));
    state.counters["submitted"] = double(stats.submitted);
    state.counters["failures"] = double(stats.failures);
    psx_openxr_shutdown();
    SDL_GL_DestroyContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
}
// Time per iteration is one begin plus one end.
BENCHMARK(BM_OpenXrFrame)->Unit(benchmark::kMicrosecond);

constexpr int kEyeW = 1832, kEyeH = 1920;
GlXrStatus g_status{};
PsxOpenXrSurface g_surfaces[2] = {};
std::vector<u8> g_panel(512 * 512 * 4, 0x80);
std::vector<u16> g_vram(1024 * 512);

GLuint make_target(GLenum format, int w, int h, GLuint *fbo) {
    GLuint texture = gl_make_texture(format, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
    p_glGenFramebuffers(1, fbo);
    p_glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return texture;
}

// The renderer on a hidden window with a published pair of 1832 x 1920 eyes,
// the session's status and surfaces answered by the service table.
bool eye_context(benchmark::State &state, s64 format, float gamma) {
    SDL_Window *w = bench_gl_window();
    if (!w) return state.SkipWithError("no OpenGL display"), false;
    static GlServices sv{};
    sv.psx_openxr_status = [](GlXrStatus *out) { *out = g_status; };
    sv.psx_openxr_surface_get = [](int slot, PsxOpenXrSurface *out) {
        if (!g_surfaces[slot].size) return 0;
        *out = g_surfaces[slot];
        return 1;
    };
    gl_set_services(&sv);
    GL_BACKEND.init(g_vram.data());
    GL_BACKEND.set_scale(1);
    int ok = 0;
    {
        QuietStdout quiet;
        ok = gl_renderer_init_context(w);
    }
    if (!ok) return state.SkipWithError("context creation failed"), false;
    GlStereoPair &pair = s_stereo_pair[s_stereo_current];
    for (int eye = 0; eye < 2; ++eye) {
        pair.tex[eye] = make_target(GL_RGBA8, kEyeW, kEyeH, &pair.fbo[eye]);
        pair.width[eye] = kEyeW;
        pair.height[eye] = kEyeH;
    }
    s_stereo_valid = 1;
    g_status = GlXrStatus{};
    g_status.running = 1;
    g_status.swapchain_format = format;
    for (int eye = 0; eye < 2; ++eye) {
        const float pose[7] = {eye ? 0.032f : -0.032f, 0, 0, 0, 0, 0, 1};
        const float fov[4] = {-0.8f, 0.8f, 0.85f, -0.85f};
        std::copy(pose, pose + 7, g_status.eye_pose[eye]);
        std::copy(fov, fov + 4, g_status.eye_fov[eye]);
    }
    gl_renderer_set_post_gamma(gamma);
    return true;
}

void eye_context_end() {
    gl_renderer_set_post_gamma(1.0f);
    gl_renderer_shutdown();  // the pair slots go with it
    gl_set_services(nullptr);
    g_surfaces[0] = g_surfaces[1] = PsxOpenXrSurface{};
}

void eye_copy(benchmark::State &state, s64 format, float gamma) {
    if (!eye_context(state, format, gamma)) return;
    GLuint fbo = 0;
    GLuint image = make_target(GLenum(format), kEyeW, kEyeH, &fbo);
    for (auto _ : state) {
        if (!openxr_copy_eye(0, image, kEyeW, kEyeH)) return state.SkipWithError("copy failed");
        p_glFinish();
    }
    p_glDeleteFramebuffers(1, &fbo);
    p_glDeleteTextures(1, &image);
    eye_context_end();
}

// sRGB swapchain at gamma 1.0: the blit.
void BM_EyeCopyBlit(benchmark::State &state) { eye_copy(state, 0x8C43, 1.0f); }
BENCHMARK(BM_EyeCopyBlit)->Unit(benchmark::kMillisecond);
// RGBA8 swapchain: the copy program with sRGB decoding.
void BM_EyeCopyProgram(benchmark::State &state) { eye_copy(state, 0x8058, 1.0f); }
BENCHMARK(BM_EyeCopyProgram)->Unit(benchmark::kMillisecond);

// Two 512 x 512 panels, one facing the viewer, drawn into the left eye.
void BM_TwoSurfaceDraw(benchmark::State &state) {
    if (!eye_context(state, 0x8C43, 1.0f)) return;
    for (int slot = 0; slot < 2; ++slot) {
        PsxOpenXrSurface &s = g_surfaces[slot];
        s.size = sizeof s;
        s.slot = u32(slot);
        s.width = s.height = 512;
        s.flags = u32(slot);
        s.position[0] = slot ? 0.3f : -0.3f;
        s.position[2] = -1;
        s.orientation[3] = 1;
        s.width_m = s.height_m = 0.5f;
        s.pixels = g_panel.data();
    }
    for (auto _ : state) {
        if (!openxr_surface_draw(0)) return state.SkipWithError("surface draw failed");
        p_glFinish();
    }
    eye_context_end();
}
BENCHMARK(BM_TwoSurfaceDraw)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
