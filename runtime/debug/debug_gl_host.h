// What the OpenGL renderer and the host's video settings lend the debug
// server for the renderer's image options, rings and probes. The host fills
// it at attach; unset entries read 0 and change nothing.
#pragma once

#include <cstddef>

#include "gpu_hd_textures.h"
#include "plat_path.h"
#include "psx_types.h"

// The dump folders the renderer takes: 399 characters and the zero.
inline constexpr std::size_t DEBUG_DUMP_FOLDER_BYTES = 400;
// The room post_shader_debug is given: the preset's path whole, each byte
// escaped six-fold at most, beside the status and the uniforms.
inline constexpr int DEBUG_POST_SHADER_DIAG_BYTES = int(1536 + 6 * PLAT_PATH_MAX_BYTES);

struct DebugGlBloom {
    float strength, threshold;
    u64 runs, samples;
    double mean_us, generated_mean_us;
    u64 generated_samples, reused_passes;
};

struct DebugGlInterp {
    int enabled, suspended, history, source;
    double host_hz, target_hz;
    u64 swaps, captures, duplicates;
    u32 flip_period;
};

// One VRAM coherence event; x1 and y1 are inclusive.
struct DebugGlCoherence {
    u32 frame;
    int kind;
    int x0, y0, x1, y1;
};

struct DebugGlPresent {
    u32 frame, ticks;
    int kind;
    u8 window[3];
    u16 gl_error;
    u16 vram[4];
    u16 picture[4];
    u8 surface[3];
    u8 surface_read;
};

// The renderer's side of render passes: generations, journal, images and
// its last pass plan.
struct DebugGlPasses {
    u64 promotions, pass_presents, blended_presents, expired, late_presents, unmatched_flips, early_presents, cost_us,
        cost_rewarms, frame_images;
    u64 journaled, image_bytes, backups_reused;
    u32 image_textures;
    struct {
        u64 plans, frame, zero_credit_refusals;
        double idle_ms, present_ms, prior_pass_ms, present_reserve_ms, spare_ms, frame_ms, cost_ms, budget_ms;
        u32 wanted, planned;
    } admission;
};

// The renderer's published stereo pair and one capture record.
struct DebugGlStereo {
    u64 pair_id, guest_cycle, presents;
    u32 valid, staged_mask, mode, width, height;
};
struct DebugGlStereoCapture {
    u64 pair_id, guest_cycle;
    u32 width, height;
    s32 view_offset[2][3];
};

struct DebugGlHost {
    void (*set_dithering)(int mode);
    int (*dithering)();
    void (*set_texture_lod)(int on, int aniso);
    int (*texture_lod)();
    int (*anisotropy)();
    void (*set_accurate_blending)(int on);
    int (*accurate_blending)();
    int (*set_texwin_batch)(int on);
    int (*texwin_batch)();
    int (*set_wide_fast)(int on);
    int (*wide_fast)();
    int (*set_ws_ablate)(int mode);
    int (*ws_ablate)();
    int (*set_fmv_chroma)(int on);
    int (*fmv_chroma)();
    u64 (*fmv_chroma_frames)();
    int (*set_post_aa)(int mode);
    int (*post_aa)();
    u64 (*post_aa_passes)();
    double (*post_aa_gpu_us)();
    void (*bloom_debug)(float strength, float threshold, DebugGlBloom *out);
    int (*set_scanlines)(int on, float strength);
    int (*scanlines)(float *strength);
    void (*set_post_shader)(const char *path);
    int (*post_shader_loaded)();
    // Members without braces; 0 when they do not fit.
    int (*post_shader_debug)(char *buffer, int size);
    void (*interp)(DebugGlInterp *out);
    u64 (*coh_total)();
    int (*coh_get)(u64 sequence, DebugGlCoherence *out);  // 0 when not held
    u64 (*present_total)();
    int (*present_get)(u64 sequence, DebugGlPresent *out);
    u32 (*ticks_ms)();
    // 1 when read (pending GPU results packed first).
    int (*fbo_peek)(int x, int y, int w, int h, u16 *out);
    void (*diag)(int *gpu_dirty, int pending[5], int pack[5]);
    // samples + 1, 0 when the GL pipeline is inactive; values CPU << 16 | GPU.
    int (*vram_diff)(u32 *count, s32 box[4], s32 points[16], u32 values[8]);
    // The presenter's timings over its last 256 frames (wide 1, 4:3 0, all
    // negative): records used, then the means and maxima in the renderer's
    // order; the textured share of primitives; the batch statistics.
    int (*perf_aggregate)(int wide, double v[18]);
    u64 (*perf_prim_split)(double *ratio);
    u64 (*batch_diag)(u64 out[9]);
    // Brings the render thread to a halt at a named sync point.
    void (*render_thread_sync)(const char *name);
    // The host's present-cadence members without braces; their length.
    int (*cadence_json)(double window_ms, int reset, char *buffer, std::size_t size);
    // Frame generation's, dynamic resolution's and the HD movies' members
    // without braces; their length.
    int (*frame_gen_json)(char *buffer, std::size_t size);
    int (*dynres_json)(char *buffer, std::size_t size);
    int (*fmv_hd_json)(char *buffer, std::size_t size);
    // The level in force, -1 when dynamic resolution is off; 0 releases.
    int (*dynres_force)(int level);
    // The renderer's runtime scale steps: the allocated (largest) scale, the
    // current level, the last step's time and rectangle count.
    void (*scale_steps)(int *allocated, int *current, double *last_ms, u32 *rects);
    int (*step_scale_now)(int level);
    // The HD texture session.
    int (*hd_configure)(const char *root, int replacements, int dumping, char *error, int error_size);
    void (*hd_set_dump)(int on);
    int (*hd_reload)(char *error, int error_size);
    void (*hd_diag)(GpuHdTexturesDiag *out);
    unsigned (*hd_uploads_at)(int x, int y, char *out, std::size_t size);
    // Render passes: diagnostics, image dumps (0 for a refused folder), the
    // forced refusal and the renderer's own status code.
    void (*passes)(DebugGlPasses *out);
    int (*pass_dump_arm)(const char *folder, int count);
    int (*pass_force_refuse)(int on);
    int (*pass_unavailable)();
    // Stereo pairs: the published pair, up to `max` capture records, dumps
    // of the next pairs (0 for a refused folder).
    void (*stereo)(DebugGlStereo *out);
    int (*stereo_captures)(DebugGlStereoCapture *out, int max);
    int (*stereo_dump_arm)(const char *folder, int count);
    // OpenXR output switched and recentred with the renderer's context held;
    // enable answers 0 when refused.
    int (*openxr_enable)(int on);
    void (*openxr_recenter)();
};
void debug_server_set_gl_host(const DebugGlHost *host);
const DebugGlHost &debug_gl_host();
