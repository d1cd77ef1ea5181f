// What the GPU needs from the subsystems that sit above it (widescreen,
// renderers, HD textures, diagnostics, mods, host) and from core services
// that have no entry point yet. Each subsystem registers its functions here;
// an empty entry means that subsystem is not attached and the GPU behaves as
// if its feature were off.
#pragma once

#include "psx_types.h"

struct GpuRenderBackend;
struct ColorLut;

struct GpuServices {
    // Guest machine core.
    int (*psx_video_timing_set_pal)(int pal);
    void (*psx_irq_raise)(u32 bit, u32 source);
    // Code outside the compiled set: the execution-phase indicator.
    int *g_exec_phase;
    // Widescreen layer.
    void (*ws_reset_frame_state)();
    void (*ws_fmv_cache_clear)();
    int (*ws_mode)();
    int (*ws_clear_reveal)();
    // Renderers: the backend tables (null when the backend cannot be offered).
    const GpuRenderBackend *(*gl_backend_get)();
    const GpuRenderBackend *(*vk_backend_get)();
    // Frame delivery: screen colour model.
    int (*screen_kind_from_name)(const char *name, int *out);
    ColorLut *(*color_lut_create)(int kind, float strength, int reference_white);
    int (*color_lut_is_passthrough)(const ColorLut *table);
    void (*color_lut_map555)(const ColorLut *table, u16 colour, u8 *r, u8 *g, u8 *b);
    void (*color_lut_destroy)(ColorLut *table);
    // HD textures.
    int (*gpu_hd_textures_active)();
    int (*gpu_hd_textures_dump_enabled)();
    void (*gpu_hd_textures_set_vram)(u16 *vram);
    void (*gpu_hd_textures_invalidate)(int x, int y, int w, int h);
    void (*gpu_hd_textures_begin_upload)(int x, int y, int w, int h);
    void (*gpu_hd_textures_track_upload)(int x, int y, int w, int h);
    void (*gpu_hd_textures_begin_copy)(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
    void (*gpu_hd_textures_end_copy)();
    void (*gpu_hd_textures_observe_draw)(u16 texpage, u16 clut_x, u16 clut_y, const int rect[4], u32 texture_window,
                                         int semi);
    // Mod text translation.
    void (*text_xlate_vram_upload)(int x, int y, int w, int h);
    // Diagnostics.
    void (*gpu_timeline_note)(int kind, s32 value1, s32 value2);
    void (*event_ring_record_aux)(int kind, int source, s32 value);
};

// The registered table (all empty until gpu_set_services).
extern GpuServices g_gpu_services;

// Replaces the whole table; null restores "nothing attached".
void gpu_set_services(const GpuServices *services);
