// The OpenGL renderer: a backend of the renderer facade that keeps VRAM on the
// GPU as well, drawn at an internal scale. Without a working context every
// operation falls to the software rasteriser.
#pragma once

#include "gpu_render.h"
#include "psx_types.h"

struct SDL_Window;

// Direct drawing table; the GPU core installs what gl_backend_get answers.
extern const GpuRenderBackend GL_BACKEND;
const GpuRenderBackend *gl_backend_get();

// 1 when the GL pipeline is ready on the window's new context, else 0 (the
// software rasteriser then draws everything).
int gl_renderer_init_context(SDL_Window *window);
// Safe without a context; a later creation starts from the same state.
void gl_renderer_shutdown();

// What the renderer calls in subsystems above it (HD textures and movies,
// frame generation, VR, the host, the GTE). Empty entries are "off".
struct GlServices {
    // HD textures and HD movies.
    void (*gpu_hd_textures_bind_vram)(u16 *vram);
    void (*gpu_fmv_hd_shutdown)();
    // Frame generation and render passes: releases their surfaces.
    void (*fg_release_surfaces)();
    // VR: ends the OpenXR session before the context goes.
    void (*psx_openxr_shutdown)();
    // Host: the HUD draw callback (null clears it).
    void (*psx_host_set_hud_draw_cb)(void (*fn)(void *user, int width, int height), void *user);
    // Geometry: projection capture for post effects.
    void (*gte_postfx_projection_enable)(int on);
    // Host: the host frame counter stamped into coherence events.
    u64 (*frame_count)();
    // Session sync: while a session runs CPU VRAM is never overwritten.
    int (*psx_netplay_active)();
    // HD textures: a savestate load replaced VRAM.
    void (*gpu_hd_textures_restage)();
};

// Replaces the whole table; null restores "nothing attached".
void gl_set_services(const GlServices *services);

// Coherence of CPU VRAM with the GPU copies.
// Makes CPU VRAM current (packs and reads back what the GPU drew).
void gl_renderer_sync_cpu();
// Re-uploads the whole of CPU VRAM after a savestate or snapshot load.
void gl_renderer_restage_vram_after_savestate();
// Dual-raster: the software rasteriser draws everything and CPU VRAM is the
// authority; switching on ends every read-back.
void gl_renderer_set_cpu_auth_dual(int on);
int gl_renderer_cpu_auth_dual();
// Flushes both batches and the queued uploads; the host frame calls it
// before presenting.
void gl_renderer_flush_cpu_uploads();
