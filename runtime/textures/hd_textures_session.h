// The HD texture session: the one place through which the renderers reach
// texture packs. It holds a hash-named pack (always) and a replacement-folder
// pack (when the folder is one), forwards every VRAM change the GPU core
// reports to both, answers the OpenGL renderer's per-draw question for a
// replacement image (composing several parts into one where needed), and
// keeps the replacement-folder pack's tracking across savestates.
//
// Every entry point is inert without a session. The session has no lock:
// the OpenGL renderer's render-context handover keeps the emulation thread
// and the render thread apart.
#pragma once

#include <cstddef>

#include "gpu_gl_renderer.h"
#include "gpu_hd_textures.h"
#include "psx_types.h"

// Configuration and state (emulation thread).
int gpu_hd_textures_replacements_enabled();
int gpu_hd_textures_dump_enabled();
// 1 when replacements are on, else the dump switch.
int gpu_hd_textures_active();
void gpu_hd_textures_suppress_dumps(int suppressed);
// Told once when texture dumps stop being written (the file and the reason)
// and once when writing works again; called on the thread that draws.
// Null: standard error only.
void gpu_hd_textures_set_dump_notice(void (*notice)(const char *text, int failed));
// How long dumps wait after a failed write before they try again (2000 ms;
// tests shorten it).
void gpu_hd_textures_set_dump_retry_ms(int milliseconds);
// JSON objects of the replacement-folder pack's uploads over (x, y).
unsigned gpu_hd_textures_debug_uploads_at(int x, int y, char *out, std::size_t cap);

// VRAM binding and tracking (GPU core, or the OpenGL render thread).
void gpu_hd_textures_set_vram(u16 *vram);
void gpu_hd_textures_bind_vram(u16 *vram);
void gpu_hd_textures_begin_upload(int x, int y, int w, int h);
void gpu_hd_textures_track_upload(int x, int y, int w, int h);
void gpu_hd_textures_invalidate(int x, int y, int w, int h);
void gpu_hd_textures_begin_copy(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
void gpu_hd_textures_end_copy();
void gpu_hd_textures_reset_tracking();
// Rebuilds the tracking of the pack that serves replacements from current
// VRAM: the recent uploads it names that VRAM still holds.
void gpu_hd_textures_restage();
// `uv`: u min, v min, u max, v max before the texture window.
void gpu_hd_textures_observe_draw(u16 texpage, u16 clut_x, u16 clut_y, const int uv[4], u32 texture_window, int semi);

// The per-draw lookup. The image's key[0] is its identity in the renderer's
// cache and key[1] the session generation; source is origin u, v and span
// u, v in page texels; mode is the kind (1, 5 replacement-folder, 2, 3
// hash-named, 4 composition); owner leases the pixels until release. 1 with
// the image filled, 0 with it zero. The GL variant may answer from the
// renderer's cache with null pixels.
int gpu_hd_textures_acquire_gl_draw(u16 texpage, u16 clut_x, u16 clut_y, const int uv[4], u32 texture_window,
                                    int semi, GlHdTextureImage *image);
int gpu_hd_textures_acquire_draw(u16 texpage, u16 clut_x, u16 clut_y, const int uv[4], u32 texture_window, int semi,
                                 GlHdTextureImage *image);
// Releases the lease and zeroes the image; twice is harmless.
void gpu_hd_textures_release_image(GlHdTextureImage *image);
void gpu_hd_textures_note_applied();
void gpu_hd_textures_note_gl_cache(int evicted);

// Savestate residency: a malloc'd "PHDR" block (the caller frees it), or 0
// with *out null; it carries the replacement-folder pack's tracking when the
// session has one, else the hash-named pack's. Load answers 1 only when the
// block fits the session's pack and the current VRAM; otherwise nothing
// changes.
int gpu_hd_textures_residency_save(void **out, std::size_t *out_len);
int gpu_hd_textures_residency_load(const u8 *data, std::size_t len);

// The renderer calls the session makes; tests replace them (null restores
// the OpenGL renderer's own).
struct HdTexturesGlCalls {
    void (*set_hd_texture_mode)(int on);
    void (*clear_hd_texture_cache)();
    int (*hd_texture_cached)(u64 key, u64 generation, int *width, int *height);
    void (*render_thread_sync)(const char *name);
};
void gpu_hd_textures_set_gl_calls(const HdTexturesGlCalls *calls);
// Bumped at every successful configure and every shutdown.
u64 gpu_hd_textures_generation();
