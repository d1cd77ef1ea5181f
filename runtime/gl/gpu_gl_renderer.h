// The OpenGL renderer: a backend of the renderer facade that keeps VRAM on the
// GPU as well, drawn at an internal scale. Without a working context every
// operation falls to the software rasteriser.
#pragma once

#include <string>

#include "gpu_render.h"
#include "psx_types.h"

#include <cstddef>

struct SDL_Window;

// Direct drawing table; the GPU core installs what gl_backend_get answers.
extern const GpuRenderBackend GL_BACKEND;
const GpuRenderBackend *gl_backend_get();

// 1 when the GL pipeline is ready on the window's new context, else 0 (the
// software rasteriser then draws everything).
int gl_renderer_init_context(SDL_Window *window);
// Safe without a context; a later creation starts from the same state.
void gl_renderer_shutdown();

// Where a movie frame sits in the stream, handed through to the HD movie lookup.
struct GlMoviePosition {
    u64 guest_cycles;
    u64 frame_stamp;
    u32 timeline_epoch;
    u32 stream_generation;
    u32 stream_start_lba;
    u32 delivered_lba;
    u32 mdec_decodes;
};

// An HD replacement image as the HD-texture front end hands it over.
struct GlHdTextureImage {
    const u8 *rgba;
    u32 width, height, stride;  // stride in bytes
    u64 key[2];
    s32 source[4];  // x, y, width, height in page space
    s32 mode;       // 0 none
    void *owner;
};

struct GlHdMovieFrame {
    const u8 *rgba;
    int width, height;
    u64 serial;
};

struct PsxOpenXrInput;
struct PsxOpenXrHands;
struct PsxOpenXrSurface;
struct VAVEreRenderView;

// What the VR copies read of the OpenXR session's status.
struct GlXrStatus {
    u32 running, frame_open;
    s64 swapchain_format;
    float eye_pose[2][7];  // position x, y, z, orientation x, y, z, w
    float eye_fov[2][4];   // left, right, up, down
};

// What the renderer calls in subsystems above it (HD textures and movies,
// frame generation, VR, the host, the GTE). Empty entries are "off".
struct GlServices {
    // HD textures and HD movies.
    void (*gpu_hd_textures_bind_vram)(u16 *vram);
    void (*gpu_fmv_hd_shutdown)();
    // VR: ends the OpenXR session before the context goes.
    void (*psx_openxr_shutdown)();
    // Host: the HUD draw callback (null clears it).
    void (*psx_host_set_hud_draw_cb)(void (*fn)(void *user, int width, int height), void *user);
    // Geometry: projection capture for post effects; the read answers 1
    // with H and the offsets OFX, OFY (16.16).
    void (*gte_postfx_projection_enable)(int on);
    int (*gte_postfx_projection_read)(s32 out[3]);
    // Host: the host frame counter stamped into coherence events.
    u64 (*frame_count)();
    // Session sync: while a session runs CPU VRAM is never overwritten.
    int (*psx_netplay_active)();
    // HD textures: a savestate load replaced VRAM.
    void (*gpu_hd_textures_restage)();

    // Presents. Image providers answer 1 with an image (0xAARRGGBB rows);
    // the images are laid out first for the window they are drawn in (fit)
    // and drawn, stretched, where the host places them (image 0 text,
    // 1 volume bar, 2 rewind browser, 3 menu; any thread).
    void (*host_osd_fit)(int width, int height);
    void (*host_osd_place)(int which, int image_w, int image_h, int width, int height, float slide, int *x, int *y,
                           int *w, int *h);
    int (*host_osd_image)(const u32 **pixels, int *width, int *height);
    int (*host_osd_volume_image)(const u32 **pixels, int *width, int *height);
    int (*psx_rewind_overlay_image)(const u32 **pixels, int *width, int *height);
    float (*psx_rewind_slide)();
    int (*psx_host_menu_overlay_image)(const u32 **pixels, int *width, int *height);
    int (*host_osd_needs_present)();
    void (*host_osd_present_done)();
    void (*psx_host_hud_draw)(int width, int height);
    void (*psx_host_overlay_draw)(int width, int height);
    // Screenshots: takes a pending request's name; write stores one encoded
    // file of it (the host's writer says why it failed); done reports the result.
    bool (*present_shot_take)(char *path, std::size_t size);
    bool (*present_shot_write)(const char *name, const void *data, std::size_t size);
    void (*present_shot_done)(bool ok);
    u64 (*psx_video_telemetry_present)(int ok);
    void (*psx_video_telemetry_compose)(u32 presenter, u32 scale, u32 a, u32 b, u32 out_w, u32 out_h, u32 c, u32 d);
    void (*latency_ring_mark)(int point);
    int (*psx_present_vsync_owns_cadence)();
    // HD movies: 1 with an RGBA frame that replaces this movie frame.
    int (*gpu_fmv_hd_lookup)(const u32 *pixels, int width, int height, int visible_width, const GlMoviePosition &at,
                             GlHdMovieFrame *frame);
    void (*gpu_fmv_hd_reset_tracking)();
    // HD movies: their debug JSON into the buffer; what the writer returns.
    int (*gpu_fmv_hd_debug_json)(char *buffer, std::size_t size);

    // Mods: texture bank texels (row-major PS1 words) and mod netplay.
    const u16 *(*mod_texture_bank_pixels)(u32 id, int *width, int *height);
    int (*mod_texture_bank_batchable)(int bank_selected, int mask_check, int semi_mode);
    int (*psx_mod_netplay_is_active)();
    int (*psx_mod_netplay_requires_texture_banks)();
    // HD textures: the replacement image of a textured draw and statistics.
    int (*gpu_hd_textures_acquire_gl_draw)(u16 page, u16 clut_x, u16 clut_y, const int limits[4], u32 window,
                                           int semi, GlHdTextureImage *image);
    void (*gpu_hd_textures_note_applied)();
    void (*gpu_hd_textures_release_image)(GlHdTextureImage *image);
    void (*gpu_hd_textures_note_gl_cache)(int evicted);
    // HD textures: frames the renderer generates itself are not offered for dumping.
    void (*gpu_hd_textures_suppress_dumps)(int suppressed);
    // Render passes: the write policy (0 go on, 1 journal, 2 refuse; the
    // rectangle clipped in place), the journal and its GPU backups.
    int (*render_pass_vram_policy)(int pass_x, int pass_y, int pass_w, int pass_h, int vram_w, int vram_h,
                                   int journal_on, int *x, int *y, int *w, int *h);
    int (*render_pass_journal_count)();
    int (*render_pass_journal_add)(const u16 *vram, int pitch_words, int x, int y, int w, int h);
    // Copies the scaled surface and the VRAM texture under the rectangle
    // into the entry's backups; 1 when both were made.
    int (*render_pass_backup)(int entry, int x, int y, int w, int h);
    // Puts the journaled CPU VRAM back, newest entry first, and empties the journal.
    void (*render_pass_journal_rollback)(u16 *vram, int pitch_words);
    // VR: an OpenXR session runs (the render thread then stays off).
    int (*psx_openxr_session_active)();
    // VR: the OpenXR session the mod functions and native-surface frames drive.
    int (*psx_openxr_enable)(int on);
    void (*psx_openxr_recenter)();
    int (*psx_openxr_quad)(double distance, double width, double height);
    int (*psx_openxr_surface)(const PsxOpenXrSurface *record);
    int (*psx_openxr_surface_get)(int slot, PsxOpenXrSurface *out);
    int (*psx_openxr_begin)(int width, int height, double units_per_meter);
    int (*psx_openxr_view)(int eye, VAVEreRenderView *out);
    int (*psx_openxr_input)(PsxOpenXrInput *out);
    int (*psx_openxr_hands)(PsxOpenXrHands *out);
    // The copy fills one acquired swapchain image (eye, texture, width, height).
    int (*psx_openxr_end)(int submit, int (*copy)(int eye, u32 texture, int width, int height));
    void (*psx_openxr_pair_metadata)(u64 pair_id, u64 guest_cycle);
    void (*psx_openxr_native_metadata)(u64 frame);
    void (*psx_openxr_status)(GlXrStatus *out);
};

// Replaces the whole table; null restores "nothing attached".
void gl_set_services(const GlServices *services);
const GlServices &gl_services();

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

// Debug read-backs of the GPU copy. The peek reads w x h words of the VRAM
// texture; 1 when read, 0 when refused (out of VRAM, no context).
int gl_renderer_fbo_peek(int x, int y, int w, int h, u16 *out);
int gl_renderer_fbo_peek_deferred(int x, int y, int w, int h, u16 *out);
// Every deferred peek takes the next ticket; the buffer of ticket t is filled
// (or refused) once the completed count reaches t. The wait returns 1 then.
u64 gl_renderer_fbo_peek_ticket();
u64 gl_renderer_fbo_peek_completed();
int gl_renderer_fbo_peek_wait(u64 ticket);
// The GPU copy against CPU VRAM: count, box (1024, 512, -1, -1 when equal),
// up to 8 sampled points and values (CPU word << 16 | GPU word); returns
// samples + 1, 0 when not possible.
int gl_renderer_vram_diff(u32 *count, s32 box[4], s32 points[16], u32 values[8]);

// Texture banks: mod pages of PS1 texels sampled instead of VRAM.
int gl_renderer_texture_banks_supported();
int gl_renderer_select_texture_bank(u32 id);
int gl_renderer_select_texture_bank_live_clut(u32 id);
void gl_renderer_forget_texture_bank_range(u32 first, u32 count);
// The HD-texture GL cache.
int gl_renderer_hd_texture_cached(u64 a, u64 b, int *out_w, int *out_h);
void gl_renderer_clear_hd_texture_cache();
// HD native authority: CPU VRAM exact for the HD-texture front end.
void gl_renderer_set_hd_texture_mode(int on);

// Presents, once per guest frame. Without a context each does nothing.
// The display area of VRAM as drawn on the scaled surface.
void gl_renderer_present_vram(int x, int y, int width, int height, int linear, int force43);
// A widescreen surface; 0 when there is nothing to present.
int gl_renderer_present_wide_fbo(int key, int y, int height, int linear);
// A CPU frame (bytes B, G, R, A); visible_width 0 shows all of it.
void gl_renderer_present(const u32 *pixels, int width, int height, int filter, int force43, int visible_width,
                         const GlMoviePosition &at);
void gl_renderer_present_blank();
// 1 when the held picture was shown again.
int gl_renderer_present_hold_last();
// Forgets all present history: the next eight presents always run.
void gl_renderer_invalidate_present();
void gl_renderer_set_display_aspect(int num, int den);
// The aspect the presents fit the picture to.
void gl_renderer_display_aspect(int *num, int *den);
// 1 with the artwork loaded (or none given); 0 with why not in *why: no
// renderer, an image larger than the renderer can hold, an OpenGL error.
int gl_renderer_set_bezel(const u8 *rgba, int width, int height, std::string *why = nullptr);
int gl_renderer_has_bezel();
// 0 nearest, 1 bilinear, 2 sharp bilinear, 3 bicubic; above 3 is ignored.
void gl_renderer_set_fmv_filter(int mode);
void gl_renderer_note_present_depth24(int depth24);
void gl_renderer_set_swap_interval(int interval);
// -2 without a context.
int gl_renderer_get_swap_interval();
// The present thread: wanted or not and its slot count (2 to 4), taken up
// when the render thread starts.
void gl_renderer_set_present_thread(int on, int slots);
int gl_renderer_present_thread_active();
// The present thread's JSON fragment (no braces); what snprintf returns.
int gl_renderer_present_thread_json(char *buffer, std::size_t size);
// The swap-timing JSON fragment; the length of the last piece written.
int gl_renderer_swap_timing_json(char *buffer, std::size_t size);
u64 gl_renderer_swap_count();

// The display rectangle (native VRAM pixels) at the internal scale as
// 0xFFRRGGBB words, top row first. The read answers 0 when the GPU cannot
// serve; the capture then converts from CPU VRAM. Both write inside the
// caller's buffer only (capacity in pixels; the capture clips to out).
int gl_renderer_read_display_hires(int x, int y, int w, int h, u32 *dst, int capacity, int *out_w, int *out_h);
int gl_renderer_capture_display_hires(const GpuPixelBuffer *out, int x, int y, int w, int h);

// One present as the diagnostics see it. Kind: 0 VRAM, 1 widescreen, 2 CPU
// frame, 3 blank, 4 interpolated pair, 5 stereo pair. The pixels are sampled
// only in probe mode (PSX_GL_PRESENT_PROBE=1).
struct GlPresentProbe {
    u32 frame;
    u32 ticks;
    u8 kind;
    u8 window[3];
    u16 gl_error;
    u16 vram[4];     // x, y, width, height
    u16 picture[4];  // in the window
    u8 surface[3];
    u8 surface_read;
};
u64 gl_renderer_pres_total();
// 1 with record `sequence` while the ring still holds it (the last 4096).
int gl_renderer_pres_get(u64 sequence, GlPresentProbe *out);
void gl_renderer_present_probe_reset();
// Each counter is read and zeroed; the force counter is only read.
void gl_renderer_present_probe_take(u64 *skips, u64 *swaps, u64 *dirty_marks, int *force);
int gl_renderer_present_rect_dirty(int x, int y, int w, int h);

// GPU timing (PSX_FRAME_TRACE=1, unless PSX_GL_PERF=0): one record per
// present, times in milliseconds.
struct GlPerfRecord {
    double interval_ms, wall_ms, scene_gpu_ms, present_gpu_ms, mirror_gpu_ms, prims, mirror_stages, flush_ms,
        wide_ms, batches, wide_selections, fbo_creations;
    s32 wide;
    u64 index, frame;
};
// Records used; mean and maximum interval; mean idle; mean wall; mean and
// maximum scene GPU; mean and maximum present GPU; mean primitives; mean and
// maximum mirror GPU; then the means of mirror stages, flush time,
// widescreen time, batches, widescreen selections, framebuffer creations.
struct GlPerfAggregate {
    double v[18];
};
// Over the last 256 records, those with the widescreen flag `wide` (negative: all).
int gl_renderer_perf_aggregate(int wide, GlPerfAggregate *out);
int gl_renderer_perf_latest_gpu(double *scene_ms, double *present_ms, int *age);
u64 gl_renderer_perf_prim_split(double *ratio);
void gl_renderer_scene_prim_counts(u64 *all, u64 *textured);
u64 gl_renderer_perf_ticks();
u64 gl_renderer_perf_frequency();

// Settings. They never fail: out-of-range values are clamped or taken as 0;
// a value set before the context exists is pushed when it is created.
void gl_renderer_set_texture_lod(int on, int aniso);
int gl_renderer_texture_lod();
int gl_renderer_anisotropy();
void gl_renderer_set_accurate_blending(int on);
int gl_renderer_accurate_blending();
// 0 off, 1 in native VRAM pixels, 2 in scaled pixels; anything else is 0.
void gl_renderer_set_dithering(int mode);
int gl_renderer_dithering();
int gl_renderer_set_texture_window_batching(int on);
int gl_renderer_get_texture_window_batching();
// Each PGXP setter returns whether precise-vertex data is wanted
// (colour perspective returns its own value, seam its mode).
int gl_renderer_set_pgxp_depth(int on);
int gl_renderer_get_pgxp_depth();
int gl_renderer_set_pgxp_color_perspective(int on);
int gl_renderer_get_pgxp_color_perspective();
// 0 off, 1 fine, 2 half a pixel.
int gl_renderer_set_pgxp_seam(int mode);
int gl_renderer_get_pgxp_seam();
// SZ units; 0 or less switches the depth-jump clear off.
void gl_renderer_set_pgxp_depth_threshold(float threshold);
// 1 when the GPU core should prepare precise-vertex data.
int gl_renderer_pgxp_render_wanted();
int gl_renderer_set_fmv_chroma_smoothing(int on);
int gl_renderer_fmv_chroma_smoothing();
u64 gl_renderer_fmv_chroma_frames();
int gl_renderer_set_ws_ablate(int mode);
int gl_renderer_get_ws_ablate();
int gl_renderer_vendor_is_nvidia();

// Diagnostics.
struct GlScaleInfo {
    // Requested, effective and largest reachable scale, texture limit, clamp
    // reason, allocation retries, budget MiB, surface width and height,
    // drawable width and height, surface scale, window flag, then seven
    // fields of the window tiles, and the allocation scale.
    s32 fields[21];
};
int gl_renderer_scale_info(GlScaleInfo *out);

// The internal scale while running: a live change (0 when nothing changed)
// and dynamic resolution between 1 and its ceiling.
int gl_renderer_internal_scale_live_capable();
int gl_renderer_set_internal_scale_live(int scale);
int gl_renderer_set_dynamic_resolution(int on);
int gl_renderer_dynamic_resolution_ceiling();
int gl_renderer_request_internal_scale(int level);
int gl_renderer_step_internal_scale_now(int level);
struct GlDynresStats {
    s32 current, ceiling, pending;
    u64 steps, deferred, refused;
    s32 last_from, last_to;
    double last_total_ms, last_prep_ms, last_seed_ms, last_rects_ms, last_wide_ms;
    u32 rect_count;
    u64 hr_reallocs, wide_reallocs;
};
void gl_renderer_dynres_stats(GlDynresStats *out);
// out: flush count, then eight break-reason counters; returns the flush count.
u64 gl_renderer_batch_diag(u64 out[9]);
int gl_renderer_batch_sites(int flat, s32 *out_sites, u64 *out_counts, int max);
void gl_renderer_diag(int *out_gpu_dirty, int out_uploads[5], int out_pack[5]);
void gl_renderer_runtime_diag(u64 out[6]);
struct GlCoherenceRecord {
    u32 frame;
    u8 kind;
    s16 x0, y0, x1, y1;
};
u64 gl_renderer_coh_total();
// 0 when the record is not written yet or already overwritten.
int gl_renderer_coh_get(u64 index, GlCoherenceRecord *out);
void gl_renderer_pgxp_depth_clear_reasons(u64 out[5]);
void gl_renderer_pgxp_render_stats(u64 *out_depth_tris, u64 *out_depth_clears, u64 *out_seam_tris);
int gl_renderer_fmv_hd_debug_json(char *buffer, std::size_t size);

// Projected triangles: per vertex x*w, y*w (native pixels), w, u, v and
// red, green, blue (0..1).
struct GpuProjectedTriangle {
    double v[3][8];
};
int gl_renderer_projective_supported();
void gl_renderer_draw_projected_triangle(const GpuProjectedTriangle *triangle, int page, int clut_x, int clut_y,
                                         int raw, int semi, int perspective);

// The render thread: all GL work of the GPU core recorded into a command
// ring and run on a thread of its own, optionally with the present thread.
int gl_renderer_render_thread_start(int frames);
void gl_renderer_render_thread_stop();
int gl_renderer_render_thread_active();
void gl_renderer_render_thread_frame_boundary();
// Takes the context onto the calling (emulation) thread until the next boundary.
void gl_renderer_render_thread_sync(const char *name);
// Returns the previous setting.
int gl_renderer_render_thread_measure(int on);
struct GlRenderThreadCosts {
    u64 frames, cost_ns, cpu_ns, gpu_ns, gpu_frames, dropped;
};
void gl_renderer_render_thread_costs(GlRenderThreadCosts *out);
struct GlSwapLedger {
    u64 pacing_wait_ticks, render_pass_ticks, present_ticks, swap_ticks, presents, swaps;
};
static_assert(sizeof(GlSwapLedger) == 48);
void gl_renderer_host_ledger(GlSwapLedger *out);
// The render-thread JSON fragment (no braces); the characters written.
int gl_renderer_render_thread_json(char *buffer, std::size_t size);
// Takes the context back from the render thread for the named operation
// until the next frame boundary; nothing while the thread is off.
void gl_renderer_direct_access(const char *name);
// 1 when the render thread may own the context now.
int gl_rth_eligible();
// Frame generation's frame source (84 bytes) for the frame being recorded.
// Frame generation's switches (called off the render thread) and the frame
// source the GPU core sends ahead of a projected triangle.
void gl_renderer_set_frame_generation(int on);
int gl_renderer_frame_generation();
// 1 selects reprojection, anything else redraw.
void gl_renderer_set_frame_generation_method(int method);
int gl_renderer_frame_generation_method();
void gl_renderer_fg_source(const u32 keys[3], const s32 cam[3][3], const s32 h[3], const s32 *xs, const s32 *ys);
// Frame generation as the host sees it: the display and guest rates once per
// guest frame, holds from dynamic resolution, the counters and costs of
// generated frames, the real frame's share of a frame period and the
// statistics object (members without the enclosing braces).
void gl_renderer_frame_gen_configure(double refresh_hz, double guest_hz);
void gl_renderer_frame_gen_hold(int kind, double seconds);
void gl_renderer_frame_gen_counts(u64 *generated, u64 *real);
void gl_renderer_frame_gen_costs(u64 *generated, u64 *measured, u64 *cost_ns);
double gl_renderer_frame_gen_real_share();
int gl_renderer_frame_gen_json(char *buffer, std::size_t size);
void gl_renderer_set_interpolation_suspended(int on);
// Temporal frame blending: enabled only for 1 <= guest_fps <= target <= 1000,
// the target being present_hz when positive, else host_hz; blend 0 linear,
// 1 change-adaptive, 2 hold.
void gl_renderer_set_interpolation(int enabled, double host_hz, double present_hz, double guest_fps, int blend);
// 0 every guest VBlank is a frame, 1 guest frame flips (flip-aware).
void gl_renderer_set_interpolation_source(int source);
// 1 while blending paces the presents (no OpenXR session, not suspended).
int gl_renderer_interpolation_owns_cadence();
void gl_renderer_interpolation_diag(int *enabled, int *suspended, int *history, double *host_hz, double *target_hz,
                                    u64 *swaps);
void gl_renderer_interpolation_source_diag(int *source, u32 *flip_period, u64 *captures, u64 *duplicates);
// One kept triangle whose raw vertices span more than VRAM (flag != 0).
void gl_renderer_note_wide_triangle_recovery(int flag);
u64 gl_renderer_wide_triangle_recovery_count();
// Narrows a requested aspect so the widened surface fits the GPU limit; 1
// when it changed the aspect.
int gl_renderer_fit_wide_aspect(int display_width, int *aspect_num, int *aspect_den);
// Fast composition of the widescreen centre from the scaled surface.
int gl_renderer_set_wide_fast(int on);
int gl_renderer_get_wide_fast();

// Post effects. Bloom strength 0..2 (0 off; PSX_BLOOM wins at every call),
// post anti-aliasing 0 off, 1 FXAA, 2 high-quality FXAA, the user's "pfx 1"
// preset (PSX_POST_SHADER wins for the run), live preset uniforms,
// scanlines, output gamma 0.5..3.
struct BloomDebug {
    float strength, threshold;
    u64 runs, samples;
    double mean_us, generated_mean_us;
    u64 generated_samples, reused_passes;
};
void gl_renderer_set_bloom(float strength);
float gl_renderer_get_bloom();
// Stores a strength within 0..2 and a positive threshold; fills out and
// resets the timing samples. The third argument is not read.
void gl_renderer_bloom_debug(float strength, float threshold, int reserved, BloomDebug *out);
int gl_renderer_set_post_aa(int mode);
int gl_renderer_post_aa();
u64 gl_renderer_post_aa_passes();
double gl_renderer_post_aa_gpu_us();
// Null or empty clears the preset and frees its objects.
void gl_renderer_set_post_shader(const char *path);
int gl_renderer_post_shader_loaded();
// JSON members path, status and uniforms (no braces); their length, or 0
// with an empty text when they do not fit.
int gl_renderer_post_shader_debug(char *buf, int size);
// Any thread; names of 32 characters or more and non-finite values are ignored.
void psx_host_set_post_uniform(const char *name, float x, float y, float z, float w);
void gl_renderer_set_scanlines(int on, float strength);
int gl_renderer_get_scanlines(float *strength_out);
void gl_renderer_set_post_gamma(float gamma);
float gl_renderer_get_post_gamma();

// Render transactions: the renderer's side. Availability answers 0 or a
// render-pass status code (1 not set up, 2 refused); begins answer 1 or 0
// with the reason in the begin diagnostics. While a pass is active every
// VRAM write outside its rectangle is journaled or refused, and the end puts
// the surface, the VRAM texture and CPU VRAM back as they were at the begin
// (a kept local view leaves its picture on the surface).
struct PassBeginDiag;
struct RenderPassRenderer;
int gl_renderer_pass_unavailable();
int gl_renderer_stereo_unavailable();
int gl_renderer_local_view_unavailable();
int gl_renderer_local_pair_unavailable();
int gl_renderer_pass_ready();
int gl_renderer_pass_begin(int x, int y, int w, int h, int open_generation, int period, int reuse);
void gl_renderer_pass_end(int phase, int ok);
int gl_renderer_local_view_begin(int x, int y, int w, int h);
// One eye of a stereo or local pair; the end captures it into the staged pair.
int gl_renderer_stereo_begin(int x, int y, int w, int h, int reuse);
int gl_renderer_local_pair_begin(int x, int y, int w, int h, int reuse);
// 0 when no local view is active.
int gl_renderer_local_view_end(int keep);
// The GPU copies of a journal entry (the service behind render_pass_backup).
int gl_renderer_pass_journal_backup(int entry, int x, int y, int w, int h);
// Fills the write-policy and journal entries of the table over the
// renderer's own journal of CPU VRAM.
void gl_renderer_pass_journal_services(GlServices *services);
u64 gl_renderer_pass_leaks();
// The result of the last restore's verification (PSX_RENDER_PASS_VERIFY).
int gl_renderer_pass_verify_vram();
void gl_renderer_pass_begin_diag(PassBeginDiag *out);
int gl_renderer_pass_force_refuse(int on);
u64 gl_renderer_pass_journaled();
u64 gl_renderer_pass_backups_reused();
u64 gl_renderer_pass_local_commits();
// After each mono transaction: the present slots already due are shown from
// the current generation of in-between images.
void gl_renderer_pass_service_presents();
// One transaction's ticks for the cost estimate (skipped when it allocated).
void gl_renderer_pass_note_cost(u64 ticks);
double gl_renderer_pass_cost_estimate();
struct PassPlanDiag {
    u64 plans, frame, zero_credit_refusals;
    double idle_ms, present_ms, prior_pass_ms, present_reserve_ms, spare_ms, frame_ms, cost_ms, budget_ms;
    u32 wanted, planned;
};
// Phases (16.16) of mono passes for the next `count` frame intervals from
// `offset` on, from the blending schedule, the image budget and the cost
// estimate within PSX_RENDER_PASS_BUDGET percent of the spare time.
int gl_renderer_pass_plan(int count, int offset, s32 *phases, int capacity, u32 *candidates_out);
void gl_renderer_pass_plan_diag(PassPlanDiag *out);
// Frees the backups and journal copies; the context shutdown calls it.
void gl_renderer_pass_release();
// The table the transaction engine reaches the renderer through.
const RenderPassRenderer *gl_renderer_render_passes();
// Generations of in-between images.
struct PassDiag {
    u64 promotions, pass_presents, blended_presents, expired, unmatched_flips, early_presents, cost_us,
        frame_images, late_presents, cost_rewarms;
};
void gl_renderer_pass_diag(PassDiag *out);
// Dumps of the next `count` promoted generations into a relative folder below
// dumps/; a null or empty folder or count <= 0 disarms. 0 for a refused folder.
int gl_renderer_pass_dump_arm(const char *dir, int count);
int gl_renderer_pass_set_flip_shown(int flag);
// Image textures over the three generations; bytes = their RGBA8 size.
u32 gl_renderer_pass_image_textures(u64 *bytes);

// Stereo and local-view pairs: two eye images per pair, double-buffered so
// that one whole pair stays published while the next is staged. Eye images
// hold the picture's top row as row 0.
struct GlStereoDiag {
    u64 pair_id, guest_cycle, presents;
    u32 valid, staged_mask, mode, width, height;
};
struct GlStereoCaptureRecord {
    u64 pair_id, guest_cycle;
    u32 width, height;
    s32 view_offset[2][3];
};
void gl_renderer_stereo_stage_reset();
// Ends the eye's pass: 0 outside a pass; with capture 0 restores and answers
// 1; else 1 when the eye was captured (the pass is restored either way).
int gl_renderer_stereo_end(int eye, int capture);
// Publishes the staged pair when both eyes of one size are in it.
int gl_renderer_stereo_publish(u64 pair_id, u64 guest_cycle, const s32 *view_offsets);
// The staged pair as width x (2 x height) RGBA bytes, the left eye first.
int gl_renderer_stereo_stage_readback_pair(int width, int height, u8 *out);
void gl_renderer_stereo_reset();
// Modes 0 (off) and 1 (stereo pairs); others answer 0.
int gl_renderer_stereo_set_presentation(int mode);
// Mode 2 when on, else 0; a change drops the published pair.
int gl_renderer_local_pair_set_presentation(int on);
void gl_renderer_stereo_diag(GlStereoDiag *out);
// PNG dumps of the next `count` (at most 100) published pairs into a relative
// folder below dumps/; an empty folder or count <= 0 disarms. 0 when refused.
int gl_renderer_stereo_dump_arm(const char *folder, int count);
int gl_renderer_stereo_capture_records(GlStereoCaptureRecord *out, int max);

// The mod OpenXR interface: each takes the context first and refuses what
// the session or a render pass in progress forbids (0, or no effect).
int psx_mod_openxr_enable(int on);
void psx_mod_openxr_recenter();
int psx_mod_openxr_quad(double distance, double width, double height);
int psx_mod_openxr_surface(const PsxOpenXrSurface *record);
// Distance 0 switches the flat native-picture panel off.
int psx_mod_openxr_native_surface(double distance, double width_m, double units);
int psx_mod_openxr_begin(int width, int height, double units_per_meter);
int psx_mod_openxr_view(int eye, VAVEreRenderView *out);
int psx_mod_openxr_input(PsxOpenXrInput *record);
int psx_mod_openxr_hands(PsxOpenXrHands *record);
int psx_mod_openxr_end(int submit);
// 1 while the desktop mirrors a running headset session (PSX_VR_DESKTOP_MIRROR).
int xr_mirror_active();
// The mirror mode read from PSX_VR_DESKTOP_MIRROR: 0 off, 1 left, 2 both, 3 right.
int gl_xr_mirror_mode(const char *value);

// Dump folders: a plain relative folder below dumps/ of at most `limit`
// bytes, taken whole; else a line naming it with the reason, and false.
bool gl_dump_folder_accept(const char *dir, std::size_t limit, const char *what, std::string *out);
// Writes one dump file at a relative path below the working folder: no link
// on the way followed, through a temporary renamed into place; a failure is
// a line naming the file and the reason, and false.
bool gl_dump_file_write(const std::string &path, const void *data, std::size_t size);
// The same for tightly packed RGB rows, top row first, as a PNG.
bool gl_dump_png_write(const std::string &path, const u8 *rgb, int width, int height);
