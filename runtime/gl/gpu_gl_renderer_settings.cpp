// Settings the host applies to the renderer and the diagnostics the debug
// server reads. Setters take plain integers and never fail; a value set
// before a context exists is pushed when the context is created.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cstring>

#include "gl_internal.h"

// Stores host settings in globals that drawing and presenting read, and copies renderer counters
// out for diagnostics. Setters for texture detail, blending and dithering close the pending
// batches first, then store the value, then push it to the shader uniforms once the programs
// exist. The other setters mainly store, and three of them refresh the shared flag
// s_pgxp_render_wanted through wanted(). The diagnostics fill memory given by the caller, in an
// element order fixed by the code here.
int s_pgxp_depth = 0, s_pgxp_cpersp = 0, s_pgxp_seam = 0, s_pgxp_render_wanted = 0;
float s_pgxp_depth_threshold = 4096.0f;
int s_fmv_chroma = 0, s_ws_ablate = 0;
u64 s_fmv_chroma_frames = 0;
int s_bcls_on = 0;

namespace {

int wanted(int depth, int cpersp, int seam) { return (depth || cpersp || seam > 0 || s_bcls_on) ? 1 : 0; }

// The largest scale any surface can reach with this limit and budget.
int largest_reachable_scale(int limit, u64 budget) {
    // One surface at scale s takes s * s * 4 MiB, so a 64 MiB budget admits scale 4 (16 * 4 = 64)
    // and refuses 5. A budget of 0 means no memory limit.
    auto fits_memory = [budget](int s) { return budget == 0 || u64(s) * u64(s) * 4 * MIB <= budget; };
    if (limit <= 0) {
        if (budget == 0) return 32;
        int best = 1;
        for (int s = 1; s <= 32; ++s)
            if (fits_memory(s)) best = s;
        return best;
    }
    // Scale 1 is the floor even if nothing fits. With a limit of 8192 and no budget the loop ends
    // at 8, because 9 * 1024 is too wide; the window test then raises the answer to 8192 / 512 =
    // 16.
    int best = 1;
    for (int s = 1; s <= 32; ++s)
        if (s * 1024 <= limit && s * 512 <= limit && fits_memory(s)) best = s;
    // The high-resolution window holds only the displayed area.
    if (limit / 512 > best) best = std::min(32, limit / 512);
    return best;
}

}  // namespace

// ---- Settings that change what pending batches draw

void gl_renderer_set_texture_lod(int on, int aniso) {
    gl_direct_access("texture_lod");
    // Batches gathered so far have to be drawn with the old setting, so they are closed before the
    // value changes.
    if (s_ctx) gl_break_batches(5320);
    s_tex_aniso = std::clamp(aniso, 1, 16);
    s_tex_lod = on != 0;
    if (s_ctx && s_tex_prog) lod_apply_uniforms();
}

int gl_renderer_texture_lod() { return s_tex_lod; }
int gl_renderer_anisotropy() { return s_tex_aniso; }

void gl_renderer_set_accurate_blending(int on) {
    gl_direct_access("accurate_blending");
    if (s_ctx) gl_break_batches(5340);
    s_accurate_blend = on != 0;
    if (s_ctx && s_tex_prog) accurate_apply_uniforms();
}

int gl_renderer_accurate_blending() { return s_accurate_blend; }

void gl_renderer_set_dithering(int mode) {
    gl_direct_access("dithering");
    // Unknown modes count as 0 before the comparison, so setting 7 while dithering is off returns
    // without breaking a batch.
    if (mode != 1 && mode != 2) mode = 0;
    if (mode == s_dither_mode) return;
    if (s_ctx) gl_break_batches(5363);
    s_dither_mode = mode;
    if (s_ctx && s_geo_prog && s_tex_prog) dither_apply_uniforms();
}

int gl_renderer_dithering() { return s_dither_mode; }

// ---- Settings read at the next draw or present

int gl_renderer_set_texture_window_batching(int on) {
    gl_direct_access("set_texture_window_batching");
    s_twin_batching = on != 0;
    return s_twin_batching;
}

int gl_renderer_get_texture_window_batching() { return s_twin_batching; }

// The result is the combined flag, not the depth setting: turning depth off while the seam mode is
// 1 still returns 1.
int gl_renderer_set_pgxp_depth(int on) {
    gl_direct_access("set_pgxp_depth");
    pgxp_depth_request_clear(0);
    s_pgxp_depth = on != 0;
    s_pz_valid = 0;
    s_pgxp_render_wanted = wanted(s_pgxp_depth, s_pgxp_cpersp, s_pgxp_seam);
    return s_pgxp_render_wanted;
}

int gl_renderer_get_pgxp_depth() { return s_pgxp_depth; }

int gl_renderer_set_pgxp_color_perspective(int on) {
    gl_direct_access("set_pgxp_color_perspective");
    s_pgxp_cpersp = on != 0;
    s_pgxp_render_wanted = wanted(s_pgxp_depth, s_pgxp_cpersp, s_pgxp_seam);
    return s_pgxp_cpersp;
}

int gl_renderer_get_pgxp_color_perspective() { return s_pgxp_cpersp; }

int gl_renderer_set_pgxp_seam(int mode) {
    gl_direct_access("set_pgxp_seam");
    // Out-of-range modes go to the nearest end here, so 7 becomes 2, while
    // gl_renderer_set_ws_ablate turns them into 0.
    s_pgxp_seam = std::clamp(mode, 0, 2);
    s_pgxp_render_wanted = wanted(s_pgxp_depth, s_pgxp_cpersp, s_pgxp_seam);
    return s_pgxp_seam;
}

int gl_renderer_get_pgxp_seam() { return s_pgxp_seam; }

void gl_renderer_set_pgxp_depth_threshold(float threshold) {
    gl_direct_access("set_pgxp_depth_threshold");
    s_pgxp_depth_threshold = threshold;
}

int gl_renderer_pgxp_render_wanted() { return s_pgxp_render_wanted; }

int gl_renderer_set_fmv_chroma_smoothing(int on) {
    gl_direct_access("fmv_chroma");
    s_fmv_chroma = on != 0;
    return s_fmv_chroma;
}

int gl_renderer_fmv_chroma_smoothing() { return s_fmv_chroma; }

u64 gl_renderer_fmv_chroma_frames() {
    gl_direct_access("fmv_chroma_stats");
    return s_fmv_chroma_frames;
}

int gl_renderer_set_ws_ablate(int mode) {
    gl_direct_access("set_ws_ablate");
    s_ws_ablate = (mode >= 0 && mode <= 3) ? mode : 0;
    return 0;
}

int gl_renderer_get_ws_ablate() { return s_ws_ablate; }

int gl_renderer_vendor_is_nvidia() { return s_vendor_nvidia; }

// ---- Diagnostics

int gl_renderer_scale_info(GlScaleInfo *out) {
    gl_direct_access("scale_info");
    if (!out) return 0;
    // Zeroing first gives defined values to fields that are filled on a condition, such as the
    // window size without a window or the tile entries without tiles.
    std::memset(out, 0, sizeof *out);
    const int ready = s_raster_ok != 0;
    s32 *f = out->fields;
    f[0] = s_req_scale;
    f[1] = ready ? s_out_scale : 0;
    f[2] = largest_reachable_scale(s_gl_max_dim, s_vram_budget);
    f[3] = s_gl_max_dim;
    f[4] = s_scale_clamp_reason;
    f[5] = s_scale_alloc_retries;
    f[6] = s32(s_vram_budget / MIB);
    f[7] = ready ? s_hr_alloc * 1024 : 0;
    f[8] = ready ? s_hr_alloc * 512 : 0;
    if (s_ctx && s_win) SDL_GetWindowSizeInPixels(s_win, &f[9], &f[10]);
    f[11] = ready ? s_hr_scale : 0;
    f[12] = s_hiw;
    // The window tile that holds the last displayed span, else the first.
    if (s_hiw_tiles > 0) {
        // With tiles 0 to 512 and 512 to 1024 and a last span of 600 to 920, the second tile is
        // chosen. A span that no single tile contains leaves the first.
        int at = 0;
        for (int i = 0; i < s_hiw_tiles; ++i)
            if (s_hiw_t[i].x0 <= s_hiw_last_x0 && s_hiw_t[i].x1 >= s_hiw_last_x1) {
                at = i;
                break;
            }
        const int w = s_hiw_t[at].x1 - s_hiw_t[at].x0;
        f[13] = s_hiw_t[at].x0;
        f[14] = w;
        f[15] = w * s_out_scale;
        f[16] = s_out_scale * 512;
    }
    f[17] = s_hiw_grows;
    f[18] = s_hiw_tiles;
    // A tile covers its width times 512 rows, both scaled, at 8 bytes a pixel, hence the 4096. A
    // tile 512 wide at scale 4 takes 512 * 16 * 4096 bytes, which is 32 MiB.
    u64 tile_bytes = 0;
    for (int i = 0; i < s_hiw_tiles; ++i)
        tile_bytes += u64(s_hiw_t[i].x1 - s_hiw_t[i].x0) * u64(s_out_scale) * u64(s_out_scale) * 4096;
    f[19] = s32(tile_bytes / MIB);
    f[20] = ready ? s_alloc_scale : 0;
    return s_raster_ok;
}

u64 gl_renderer_batch_diag(u64 out[9]) {
    gl_direct_access("batch_diag");
    if (out) {
        out[0] = s_batch_total;
        for (int i = 0; i < 8; ++i) out[1 + i] = s_batch_reason[i];
    }
    return s_batch_total;
}

int gl_renderer_batch_sites(int flat, s32 *out_sites, u64 *out_counts, int max) {
    gl_direct_access("batch_sites");
    if (max < 1) return 0;
    const int first = flat ? GL_HALF_FLAT : GL_HALF_TEXTURED;
    int n = 0;
    // Each half holds 128 slots. Slots with no count are passed over, so n counts the entries
    // written, not the slots searched, and the output has no gaps.
    for (int slot = first; slot < first + 128 && n < max; ++slot) {
        const GlBatchSite &site = s_batch_sites[slot];
        if (site.count == 0) continue;
        if (out_sites) out_sites[n] = site.id;
        if (out_counts) out_counts[n] = site.count;
        ++n;
    }
    return n;
}

void gl_renderer_diag(int *out_gpu_dirty, int out_uploads[5], int out_pack[5]) {
    gl_direct_access("diag");
    if (out_gpu_dirty) *out_gpu_dirty = s_gpu_dirty;
    if (out_uploads) {
        std::fill(out_uploads, out_uploads + 5, 0);
        out_uploads[0] = s_up_nrects;
        // The first rectangle seeds the bounds; otherwise the zeros from the fill would hold the
        // minimum at 0. Rectangles starting at x 100 and 40 give 40.
        for (int i = 0; i < s_up_nrects; ++i) {
            const GlUpRect &r = s_up_rects[i];
            out_uploads[1] = i ? std::min(out_uploads[1], r.x0) : r.x0;
            out_uploads[2] = i ? std::min(out_uploads[2], r.y0) : r.y0;
            out_uploads[3] = i ? std::max(out_uploads[3], r.x1) : r.x1;
            out_uploads[4] = i ? std::max(out_uploads[4], r.y1) : r.y1;
        }
    }
    if (out_pack) {
        out_pack[0] = s_pack_dirty.valid;
        out_pack[1] = s_pack_dirty.x0;
        out_pack[2] = s_pack_dirty.y0;
        out_pack[3] = s_pack_dirty.x1;
        out_pack[4] = s_pack_dirty.y1;
    }
}

void gl_renderer_runtime_diag(u64 out[6]) {
    if (!out) return;
    const GlRuntimeDiag &d = s_rt_up_diag;
    const u64 values[6] = {d.flushes, d.rects, d.pixels, d.conv_ticks, d.upload_ticks, d.blit_ticks};
    std::copy(values, values + 6, out);
}

u64 gl_renderer_coh_total() {
    gl_direct_access("coh_total");
    return s_coh_seq;
}

int gl_renderer_coh_get(u64 index, GlCoherenceRecord *out) {
    gl_direct_access("coh_get");
    const u64 total = s_coh_seq;
    // The index is an absolute event number, readable while the ring still holds it. At a total of
    // GL_COH_RING + 5 the events 0 to 4 are gone and 5 is the oldest. The mask below needs
    // GL_COH_RING to be a power of two.
    if (index >= total || total - index > u64(GL_COH_RING) || !s_coh_ring || !out) return 0;
    const GlCoherenceEvent &e = s_coh_ring[index & (GL_COH_RING - 1)];
    *out = GlCoherenceRecord{e.frame, e.kind, e.x0, e.y0, e.x1, e.y1};
    return 1;
}

void gl_renderer_pgxp_depth_clear_reasons(u64 out[5]) {
    gl_direct_access("pgxp_depth_clear_reasons");
    if (out) std::copy(s_depth_clear_reason, s_depth_clear_reason + 5, out);
}

void gl_renderer_pgxp_render_stats(u64 *out_depth_tris, u64 *out_depth_clears, u64 *out_seam_tris) {
    gl_direct_access("pgxp_render_stats");
    if (out_depth_tris) *out_depth_tris = s_depth_tris;
    if (out_depth_clears) *out_depth_clears = s_depth_clears;
    if (out_seam_tris) *out_seam_tris = s_seam_tris;
}

int gl_renderer_fmv_hd_debug_json(char *buffer, std::size_t size) {
    gl_direct_access("fmv_hd_debug_json");
    const auto json = gl_services().gpu_fmv_hd_debug_json;
    return json ? json(buffer, size) : 0;
}
