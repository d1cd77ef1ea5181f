// The renderer's side of render transactions: whether a kind can run, the
// backups of the pass rectangle, the GPU copies of journaled writes, the
// exact restore and its verification.
#include <fmt/core.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gl_internal.h"
#include "gpu.h"
#include "host_time.h"
#include "psx_cycles.h"
#include "render_pass.h"
#include "render_pass_plan.h"

namespace {

using PassFbo = GlPassFbo;

// What the renderer tracks about VRAM coherence and presents, saved at begin.
struct PassTrackers {
    GlDirtyRect cpu_dirty, pack_dirty;
    GlUpRect up_rects[GL_UP_RECTS];
    int up_nrects;
    u64 present_dirty[GL_PRESENT_ROWS];
    int gpu_dirty, stencil_valid, force_present_remaining, last_present_path;
    int last_dx, last_dy, last_dw, last_dh;
};

// Nonzero while the open pass is one that gl_renderer_local_view_end may close. transaction_begin
// sets it for kind 2, and for kind 3 when s_cpu_auth_dual is set; the restore clears it.
int s_pass_local = 0;
// Running totals, apart from s_pass_allocs_begin, which is the allocation count at the latest
// begin. Comparing the two tells gl_renderer_pass_note_cost whether that pass had to allocate.
u64 s_pass_allocs = 0, s_pass_allocs_begin = 0, s_local_commits = 0, s_pb_reused = 0, s_present_marks = 0;
// For the first two, -1 means the environment has not been read yet; the first use turns it into 0
// or 1. s_pv_ok starts at 1, so a session without verification reports success.
int s_pass_force_refuse = -1, s_pass_verify = -1, s_pv_ok = 1;
PassBeginDiag s_pass_begin_diag{};
RenderPassCost s_pass_cost{};
// The capture size that s_pass_cost was measured at. Samples of another size are not comparable,
// so a change of size starts the estimate again.
int s_pass_cost_w = 0, s_pass_cost_h = 0, s_pass_budget_pct = -1;
u64 s_pass_cost_rewarms = 0, s_pass_ticks_accum = 0;
double s_idle_ticks_last = 0, s_present_ticks_last = 0, s_pass_ticks_last = 0;
PassPlanDiag s_pass_plan_diag{};  // what was being made when a begin failed

PassFbo s_pb_hr, s_pb_raw, s_pb_wide;
int s_pb_wide_src = 0;  // widescreen slot + 1 the wide backup was taken from
std::vector<u16> s_pb_cpu;
PassTrackers s_pb_trackers{};
// Where and at what scale the backup was taken, in VRAM pixels. s_pb_valid says that the surfaces
// still matched the backup when the last pass closed; it is not set while a backup is merely being
// made.
int s_pb_x = 0, s_pb_y = 0, s_pb_w = 0, s_pb_h = 0, s_pb_scale = 0, s_pb_valid = 0;
// CPU VRAM is only current while it is the authority: a backup taken
// otherwise cannot stand in for it once it is.
int s_pb_cpu_auth = 0;

// GPU copies of one journaled rectangle, taken at both resolutions. x, y, w and h are VRAM pixels,
// so hr holds w * scale by h * scale. The framebuffers outlive the pass and are used again when an
// entry of the same size comes.
struct JournalCopy {
    PassFbo hr, raw;
    int x, y, w, h;
};
JournalCopy s_pj[RENDER_PASS_JOURNAL_MAX];
// The CPU VRAM side of the journal; the write policy and its entries reach it
// through the services, so that the backend ops stay testable on their own.
RenderPassJournal s_pj_cpu{};

// Reference pixels and hash read at begin when verification is on; the restore compares against
// them. s_pv_have tells whether this pass took a reference.
std::vector<u8> s_pv_hr;
std::vector<u16> s_pv_raw;
int s_pv_have = 0;
u64 s_pv_cpu_hash = 0;

// Just the first character decides: unset, empty, "0" and "01" are off, while "1" and even "no"
// are on.
bool pass_env_on(const char *name) {
    const char *text = std::getenv(name);
    return text && text[0] && text[0] != '0';
}

bool pass_forced_off() {
    if (s_pass_force_refuse < 0) {
        s_pass_force_refuse = pass_env_on("PSX_RENDER_PASS_REFUSE") ? 1 : 0;
        if (s_pass_force_refuse)
            std::fputs("vexilcast: render passes refused by the backend (PSX_RENDER_PASS_REFUSE, debug)\n", stderr);
    }
    return s_pass_force_refuse != 0;
}

}  // namespace

void pass_release(PassFbo &f) {
    // Without a context the names can no longer be deleted, so they are just forgotten. The struct
    // is cleared either way, which makes a second release harmless and forces the next
    // pass_make_color_fbo to allocate.
    if (s_ctx) {
        if (f.fbo) p_glDeleteFramebuffers(1, &f.fbo);
        if (f.rb) p_glDeleteRenderbuffers(1, &f.rb);
        if (f.tex) p_glDeleteTextures(1, &f.tex);
    }
    f = PassFbo{};
}

// Keeps a framebuffer of the same size; 0 (and size 0) when none could be made.
int pass_make_color_fbo(PassFbo &f, int w, int h, bool depth_stencil, GLenum internal_format, GLenum format,
                        GLenum type) {
    // Size is all that is compared, not format or depth_stencil. Each PassFbo must therefore be
    // requested with the same formats every time, as the callers here do.
    if (f.fbo && f.w == w && f.h == h) return 1;
    pass_release(f);
    // Errors left over from earlier GL calls are recorded and then drained, so that the check
    // after the allocations blames these allocations alone.
    const GLenum before = p_glGetError();
    gl_discard_errors();
    f.tex = gl_make_texture(internal_format, w, h, format, type);
    ++s_pass_allocs;
    if (depth_stencil) {
        p_glGenRenderbuffers(1, &f.rb);
        p_glBindRenderbuffer(GL_RENDERBUFFER, f.rb);
        p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
        p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
        ++s_pass_allocs;
    }
    const GLenum error = p_glGetError();
    gl_pass_note_gl_error(before, error);
    const bool ok = error == GL_NO_ERROR && make_fbo(&f.fbo, f.tex, f.rb);
    s_pass_begin_diag.fbo_status = u32(s_last_fbo_status);
    if (!ok) {
        pass_release(f);
        return 0;
    }
    // The size is stored on success alone. After a failure pass_release has zeroed it, so the
    // reuse test above cannot match a half-built framebuffer.
    f.w = w;
    f.h = h;
    return 1;
}

namespace {

void pass_blit(GLuint src, GLuint dst, int sx, int sy, int dx, int dy, int w, int h, GLbitfield mask) {
    // Queued draws have to land before the copy, or the copy would miss them.
    if (s_hiw_queue_count > 0) hiw_flush_queue();
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, src);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, dst);
    // A blit is clipped by the scissor of the draw framebuffer, so an enabled scissor would leave
    // part of the rectangle uncopied. The test stays disabled afterwards, and both framebuffer
    // bindings end at 0; callers must not count on their earlier state.
    p_glDisable(GL_SCISSOR_TEST);
    // GL_NEAREST is required here: GL rejects linear filtering for stencil and for integer colour
    // such as the R16UI surface.
    p_glBlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, mask, GL_NEAREST);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

// Draws the batched primitives and uploads the waiting CPU rectangles. It runs before a backup, so
// that the backup contains them, and before a pass is captured or restored, so that nothing
// batched during the pass is drawn after the restore.
void pass_flush_pending() {
    gl_break_flat(8844);
    gl_break_textured(8845);
    if (s_up_nrects > 0) flush_cpu_upload();
}

void pass_save_trackers(PassTrackers &t) {
    t.cpu_dirty = s_cpu_dirty;
    t.pack_dirty = s_pack_dirty;
    std::memcpy(t.up_rects, s_up_rects, sizeof t.up_rects);
    t.up_nrects = s_up_nrects;
    std::memcpy(t.present_dirty, s_present_dirty, sizeof t.present_dirty);
    t.gpu_dirty = s_gpu_dirty;
    t.stencil_valid = s_stencil_valid;
    t.force_present_remaining = s_force_present_remaining;
    t.last_present_path = s_last_present_path;
    t.last_dx = s_last_dx;
    t.last_dy = s_last_dy;
    t.last_dw = s_last_dw;
    t.last_dh = s_last_dh;
}

// Must mirror pass_save_trackers field by field. A tracker saved but not loaded would keep the
// value the pass gave it, while the pixels it describes go back.
void pass_load_trackers(const PassTrackers &t) {
    s_cpu_dirty = t.cpu_dirty;
    s_pack_dirty = t.pack_dirty;
    std::memcpy(s_up_rects, t.up_rects, sizeof t.up_rects);
    s_up_nrects = t.up_nrects;
    std::memcpy(s_present_dirty, t.present_dirty, sizeof t.present_dirty);
    s_gpu_dirty = t.gpu_dirty;
    s_stencil_valid = t.stencil_valid;
    s_force_present_remaining = t.force_present_remaining;
    s_last_present_path = t.last_present_path;
    s_last_dx = t.last_dx;
    s_last_dy = t.last_dy;
    s_last_dw = t.last_dw;
    s_last_dh = t.last_dh;
}

// Folds all of CPU VRAM, four 16-bit pixels at a time, into one order-dependent value. It covers
// more than the pass rectangle, so a stray write elsewhere that the journal did not undo also
// shows up. Without VRAM it is 0 both times and compares equal.
u64 cpu_vram_hash() {
    if (!s_vram) return 0;
    u64 hash = 0x14650FB0739D0383ull;
    for (int i = 0; i < VRAM_W * VRAM_H / 4; ++i) {
        u64 word;
        std::memcpy(&word, s_vram + std::size_t(i) * 4, sizeof word);
        hash = (hash ^ word) * 0x100000001B3ull;
    }
    return hash;
}

// The widescreen slot whose surface starts at display x; -1 when none.
int wide_slot_at(int x) {
    if (g_wide_w <= 0) return -1;
    for (int slot = 0; slot < GL_WIDE_SLOTS; ++slot)
        if (s_wide_fbo[slot] && wide_slot_base(slot) == x) return slot;
    return -1;
}

// Reads the pass rectangle back from both VRAM surfaces. The sizes come from s_pass_*, so those
// must be set first. At scale 2, a 320 by 240 rectangle gives 640 * 480 * 4 = 1228800 bytes and
// 76800 raw words.
void pass_verify_read(std::vector<u8> &hr, std::vector<u16> &raw) {
    if (s_hiw_queue_count > 0) hiw_flush_queue();
    const int s = s_hr_scale;
    hr.resize(std::size_t(s_pass_w) * s_pass_h * s * s * 4);
    raw.resize(std::size_t(s_pass_w) * s_pass_h);
    gl_read_client_pixels(s_hr_fbo, s_pass_x * s, s_pass_y * s, s_pass_w * s, s_pass_h * s, GL_RGBA, GL_UNSIGNED_BYTE,
                          1, 0, hr.data());
    gl_read_client_pixels(s_raw_fbo, s_pass_x, s_pass_y, s_pass_w, s_pass_h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, 1, 0,
                          raw.data());
}

int common_unavailable() {
    if (!s_ctx || !s_raster_ok || !s_hr_fbo) return RENDER_PASS_NOT_SET_UP;
    // The 24-bit display check is skipped only when the threaded renderer is on and this call is
    // made on the render thread.
    if (!(s_rth_on && rt_on_render_thread()) && gpu_display_is_depth24()) return RENDER_PASS_NOT_SET_UP;
    return 0;
}

// Maps the kind given to transaction_begin to its own test: 0 is the mono pass, 1 stereo, 2 a
// local view and anything else a local pair. A result of 0 means the kind can run.
int kind_unavailable(int kind) {
    switch (kind) {
        case 0: return gl_renderer_pass_unavailable();
        case 1: return gl_renderer_stereo_unavailable();
        case 2: return gl_renderer_local_view_unavailable();
        default: return gl_renderer_local_pair_unavailable();
    }
}

// Returns 0 so that a failing caller can return the call itself. The pointer is kept, not the
// text, so the reason must be a string literal or live as long. A reason such as "backup_raw" is
// also recorded as the failing resource; "gl_active" is not.
int pass_refuse(const char *reason) {
    s_pass_begin_diag.reason = reason;
    if (std::strncmp(reason, "backup_", 7) == 0) s_pass_begin_diag.resource = reason;
    return 0;
}

// 1 when the backup set holds the rectangle; the reason is set otherwise.
int make_backups(int x, int y, int w, int h) {
    const int s = s_hr_scale;
    // The old backup is about to be overwritten, so it stops being reusable now. A failure halfway
    // then leaves no set that mixes two rectangles. Success does not set the flag either: that
    // waits for transaction_restore_ex, when the surfaces match the backup again.
    s_pb_valid = 0;
    if (!pass_make_color_fbo(s_pb_hr, w * s, h * s, true, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE))
        return pass_refuse("backup_hr");
    if (!pass_make_color_fbo(s_pb_raw, w, h, false, GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT))
        return pass_refuse("backup_raw");
    // Stencil is copied along with colour because a pass changes both; this is why the backup asks
    // for a depth-stencil buffer. The raw surface has colour only.
    pass_blit(s_hr_fbo, s_pb_hr.fbo, x * s, y * s, 0, 0, w * s, h * s, GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    pass_blit(s_raw_fbo, s_pb_raw.fbo, x, y, 0, 0, w, h, GL_COLOR_BUFFER_BIT);
    s_pb_wide_src = 0;
    // A widescreen surface has its own origin, so its copy starts at column 0 and spans g_wide_w,
    // not w. The slot is stored plus one, leaving 0 to mean that no wide backup exists.
    if (const int slot = wide_slot_at(x); slot >= 0) {
        const int ws = std::max(1, s_wide_as[slot]);
        if (!pass_make_color_fbo(s_pb_wide, g_wide_w * ws, h * ws, true, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE))
            return pass_refuse("backup_wide");
        pass_blit(s_wide_fbo[slot], s_pb_wide.fbo, 0, y * ws, 0, 0, g_wide_w * ws, h * ws,
                  GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        s_pb_wide_src = slot + 1;
    }
    const std::size_t pixels = std::size_t(w) * h;
    try {
        s_pb_cpu.resize(pixels);
    } catch (...) {
        s_pb_cpu = {};
        return pass_refuse("backup_cpu");
    }
    if (s_vram)
        for (int row = 0; row < h; ++row)
            std::memcpy(s_pb_cpu.data() + std::size_t(row) * w, s_vram + std::size_t(y + row) * VRAM_W + x,
                        std::size_t(w) * sizeof(u16));
    pass_save_trackers(s_pb_trackers);
    s_pb_cpu_auth = cpu_is_authority();
    s_pb_x = x;
    s_pb_y = y;
    s_pb_w = w;
    s_pb_h = h;
    s_pb_scale = s;
    return 1;
}

// The write slot's generation for a mono pass: opened with the current
// picture as image 0, or the one already open for the same rectangle.
int open_mono_generation(int x, int y, int w, int h, int open_generation, int period) {
    u32 valid = 0;
    u64 serials[GL_PGEN_SLOTS] = {};
    for (int g = 0; g < GL_PGEN_SLOTS; ++g) {
        if (s_pgen[g].valid) valid |= 1u << g;
        serials[g] = s_pgen[g].serial;
    }
    // A new generation picks its write slot from the current slot, the valid mask and the serials.
    // Otherwise s_pgen_write still names the slot opened by an earlier begin, and the checks below
    // make sure it fits.
    if (open_generation) s_pgen_write = render_pass_generation_write(s_pgen_cur, valid, serials, GL_PGEN_SLOTS);
    const int slot = s_pgen_write;
    if (slot < 0 || slot >= GL_PGEN_SLOTS) return pass_refuse("generation_state");
    const int s = s_hr_scale;
    // The captured area defaults to the whole rectangle. With a crop it shrinks: at scale 4, a 320
    // by 224 crop gives a 1280 by 896 image. The crop has to lie inside the rectangle, since the
    // pass draws and restores nothing beyond it.
    int cap_x = x, cap_y = y, cap_w = w, cap_h = h, wide = 0, out_w = w * s, out_h = h * s;
    if (gl_interp_source_path() == 1 && wide_slot_at(x) >= 0) {
        wide = 1;
        out_w = g_wide_w * s;
    } else if (s_present_crop_w > 0 && s_present_crop_h > 0) {
        cap_x = x + s_present_crop_dx;
        cap_y = y + s_present_crop_dy;
        cap_w = s_present_crop_w;
        cap_h = s_present_crop_h;
        if (s_present_crop_dx < 0 || s_present_crop_dy < 0 || s_present_crop_dx + cap_w > w ||
            s_present_crop_dy + cap_h > h)
            return pass_refuse("present_crop");
        out_w = cap_w * s;
        out_h = cap_h * s;
    }
    GlPassGeneration &g = s_pgen[slot];
    PassBeginDiag &d = s_pass_begin_diag;
    d.generation = slot;
    d.valid = g.valid;
    d.promoted = g.promoted;
    d.wide = wide;
    d.requested_w = out_w;
    d.requested_h = out_h;
    d.generation_rect[0] = g.cap_x, d.generation_rect[1] = g.cap_y;
    d.generation_rect[2] = g.cap_w, d.generation_rect[3] = g.cap_h;
    // Further passes of the same frame add to the open generation. It must still be valid, not yet
    // promoted, and for exactly this rectangle, or images of different pictures would be blended
    // together.
    if (!open_generation) {
        if (!g.valid || g.promoted || g.rect_x != x || g.rect_y != y || g.rect_w != w || g.rect_h != h)
            return pass_refuse("generation_state");
        return 1;
    }
    // The images must match the size the frame blending captures at; a mismatch, for instance
    // after a scale change, refuses the pass instead of stretching.
    if (out_w != gl_interp_capture_w() || out_h != gl_interp_capture_h()) return pass_refuse("capture_size");
    if (!pass_gen_reserve(slot, 1, out_w, out_h)) return pass_refuse("generation_reserve");
    // The record is reset only after the texture space is reserved. Image 0 is then captured
    // before count and valid are set, so the slot is not announced as usable until it holds a
    // picture.
    g = GlPassGeneration{};
    g.serial = ++s_pgen_order;
    g.cycle = psx_get_cycle_count();
    g.cap_x = cap_x, g.cap_y = cap_y, g.cap_w = cap_w, g.cap_h = cap_h;
    g.rect_x = x, g.rect_y = y, g.rect_w = w, g.rect_h = h;
    g.out_w = out_w, g.out_h = out_h;
    g.wide = wide;
    g.period = period > 0 ? period : 1;
    g.flip_shown = s_pass_flip_shown;
    pass_capture_into(gl_pass_gen_texture(slot, 0), g);
    g.count = 1;
    g.valid = 1;
    return 1;
}

// Shared start of all four kinds; returns 1 with the pass open, or 0 with the reason in
// s_pass_begin_diag. On a refusal s_pass_active stays 0, so a later end does nothing.
int transaction_begin(int x, int y, int w, int h, int open_generation, int period, int reuse, int kind) {
    s_pass_begin_diag = PassBeginDiag{};
    const int code = kind_unavailable(kind);
    PassBeginDiag &d = s_pass_begin_diag;
    d.code = code;
    d.active = s_pass_active;
    d.open_gen = open_generation;
    d.hr_scale = s_hr_scale;
    d.out_scale = s_out_scale;
    d.source_path = gl_interp_source_path();
    d.capture_w = gl_interp_capture_w();
    d.capture_h = gl_interp_capture_h();
    d.requested_w = w * s_hr_scale;
    d.requested_h = h * s_hr_scale;
    const int local = kind == 2 ? 1 : kind == 3 ? s_cpu_auth_dual : 0;
    if (code != 0) return pass_refuse("gl_status");
    if (s_pass_active) return pass_refuse("gl_active");
    // The rectangle must lie wholly inside VRAM. Rows are copied with plain pointer arithmetic, so
    // one that crossed the right edge would not wrap but run into the next line.
    if (x < 0 || y < 0 || w < 1 || h < 1 || x + w > VRAM_W || y + h > VRAM_H) return pass_refuse("rect_range");
    // Taken before the generation and the backups are made, so that their allocations count
    // towards this pass and mark its cost sample.
    s_pass_allocs_begin = s_pass_allocs;
    pass_flush_pending();
    if (kind == 1 || kind == 3) gl_stereo_stage_rect(x, y, w, h);
    // Image 0 has to be the frame as it stands, so it is captured after pending draws are flushed
    // and before the caller starts drawing the pass.
    if (kind == 0 && !open_mono_generation(x, y, w, h, open_generation, period)) return 0;

    const int wide_src = wide_slot_at(x) + 1;
    // reuse is the caller's word that the pixels have not changed since the last restore. Only the
    // rectangle, scale, wide slot and CPU authority are checked here. If any differs, the backup
    // is simply made again.
    if (reuse && s_pb_valid && s_pb_x == x && s_pb_y == y && s_pb_w == w && s_pb_h == h &&
        s_pb_scale == s_hr_scale && s_pb_wide_src == wide_src && s_pb_cpu_auth == int(cpu_is_authority())) {
        ++s_pb_reused;
    } else if (!make_backups(x, y, w, h)) {
        return 0;
    }
    s_pass_x = x;
    s_pass_y = y;
    s_pass_w = w;
    s_pass_h = h;
    // Verification reads pixels back to the CPU twice per pass, so it runs only when the debug
    // variable asks for it. The s_pass_* rectangle is set above because the reading uses it.
    if (s_pass_verify < 0) s_pass_verify = pass_env_on("PSX_RENDER_PASS_VERIFY") ? 1 : 0;
    s_pv_have = 0;
    if (s_pass_verify) {
        pass_verify_read(s_pv_hr, s_pv_raw);
        s_pv_cpu_hash = cpu_vram_hash();
        s_pv_have = 1;
    }
    s_pass_local = local;
    s_pass_active = 1;
    return 1;
}

// Marks 16 by 16 tiles, one word per tile row and one bit per column. The last pixel is inclusive:
// x 320 with w 256 ends at 575 and marks columns 20 to 35, where 576 would have added column 36.
void mark_present_dirty(int x, int y, int w, int h) {
    const int x0 = std::clamp(x, 0, VRAM_W - 1), y0 = std::clamp(y, 0, VRAM_H - 1);
    const int x1 = std::clamp(x + w - 1, 0, VRAM_W - 1), y1 = std::clamp(y + h - 1, 0, VRAM_H - 1);
    for (int row = y0 / 16; row <= y1 / 16; ++row)
        for (int col = x0 / 16; col <= x1 / 16; ++col) s_present_dirty[row] |= u64(1) << col;
    ++s_present_marks;
}

}  // namespace

// Puts back everything the pass changed and closes it. With keep set, the drawn colour stays in
// the high-resolution and wide surfaces, while stencil, the raw surface, CPU VRAM and the trackers
// still return to their state at begin.
void transaction_restore_ex(int keep) {
    if (!s_pass_active) return;
    const int s = s_hr_scale;
    const GlServices &sv = gl_services();
    const int entries = sv.render_pass_journal_count ? std::min(sv.render_pass_journal_count(), RENDER_PASS_JOURNAL_MAX)
                                                     : 0;
    // Newest first, because entries may overlap. If entry 1 was saved after the write of entry 0,
    // it contains that write; restoring 1 and then 0 ends with the oldest pixels, and the other
    // order would bring the write back.
    for (int i = entries - 1; i >= 0; --i) {
        const JournalCopy &e = s_pj[i];
        if (e.hr.fbo)
            pass_blit(e.hr.fbo, s_hr_fbo, 0, 0, e.x * s, e.y * s, e.w * s, e.h * s,
                      GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        if (e.raw.fbo) pass_blit(e.raw.fbo, s_raw_fbo, 0, 0, e.x, e.y, e.w, e.h, GL_COLOR_BUFFER_BIT);
    }
    // CPU VRAM outside the pass rectangle comes back through the journal; the rectangle itself is
    // copied from s_pb_cpu further down.
    if (sv.render_pass_journal_rollback && s_vram) sv.render_pass_journal_rollback(s_vram, VRAM_W);

    const GLbitfield mask = keep ? GL_STENCIL_BUFFER_BIT : GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
    pass_blit(s_pb_hr.fbo, s_hr_fbo, 0, 0, s_pb_x * s, s_pb_y * s, s_pb_w * s, s_pb_h * s, mask);
    pass_blit(s_pb_raw.fbo, s_raw_fbo, 0, 0, s_pb_x, s_pb_y, s_pb_w, s_pb_h, GL_COLOR_BUFFER_BIT);
    // The wide backup is used only if the same slot still starts at the pass rectangle; a slot
    // that has moved now shows another part of VRAM.
    if (s_pb_wide_src && wide_slot_at(s_pass_x) == s_pb_wide_src - 1) {
        const int slot = s_pb_wide_src - 1, ws = std::max(1, s_wide_as[slot]);
        pass_blit(s_pb_wide.fbo, s_wide_fbo[slot], 0, 0, 0, s_pb_y * ws, g_wide_w * ws, s_pb_h * ws, mask);
        wst_add(slot, 0, s_pb_y, g_wide_w, s_pb_y + s_pb_h);
    }
    if (s_vram && s_pb_cpu.size() >= std::size_t(s_pb_w) * s_pb_h)
        for (int row = 0; row < s_pb_h; ++row)
            std::memcpy(s_vram + std::size_t(s_pb_y + row) * VRAM_W + s_pb_x, s_pb_cpu.data() + std::size_t(row) * s_pb_w,
                        std::size_t(s_pb_w) * sizeof(u16));
    // Loaded after the pixel copies, so that the trackers describe the restored surfaces and lose
    // whatever the pass had marked.
    pass_load_trackers(s_pb_trackers);
    s_pass_active = 0;
    s_pass_local = 0;
    // After a full restore the surfaces equal the backup, so the next begin may reuse it. After a
    // keep the colour differs from it, so it may not.
    s_pb_valid = keep ? 0 : 1;
    if (keep) {
        // Has to follow pass_load_trackers, which overwrites s_present_dirty; marked earlier, the
        // kept picture would lose its marks. A keep changes pixels on purpose, so there is nothing
        // to verify and the result is set to 1.
        mark_present_dirty(s_pass_x, s_pass_y, s_pass_w, s_pass_h);
        s_pv_ok = 1;
    } else if (s_pass_verify > 0) {
        std::vector<u8> hr;
        std::vector<u16> raw;
        pass_verify_read(hr, raw);
        // Exact equality is asked of both surfaces and of the CPU hash, and a missing reference
        // counts as a failure.
        s_pv_ok = s_pv_have && hr == s_pv_hr && raw == s_pv_raw && cpu_vram_hash() == s_pv_cpu_hash ? 1 : 0;
    }
}


// Returns 0 when a mono pass can run. Setup is tested first, then refusal, and RENDER_PASS_BUSY
// last, when the blending has no history yet.
int gl_renderer_pass_unavailable() {
    gl_direct_access("pass_unavailable");
    if (!s_ctx || !s_raster_ok) return RENDER_PASS_NOT_SET_UP;
    // Mono passes are shown by the flip-aware frame blending.
    if (!s_interp_enabled || s_interp_suspended || !gl_interp_source_flip() || !(gl_interp_source_hz() > 0))
        return RENDER_PASS_NOT_SET_UP;
    // With dual CPU authority a mono pass is allowed only while netplay passes are enabled.
    if ((s_cpu_auth_dual && !render_pass_netplay_enabled()) || pass_forced_off() || s_hiw) return RENDER_PASS_REFUSED;
    if (gl_interp_history() == 0) return RENDER_PASS_BUSY;
    return 0;
}

// Stereo needs the GPU to hold the authoritative VRAM and no widescreen surface. A local view is
// the opposite case and requires CPU authority, so these two kinds cannot both be available.
int gl_renderer_stereo_unavailable() {
    gl_direct_access("stereo_unavailable");
    if (const int code = common_unavailable()) return code;
    if (cpu_is_authority() || s_hd_native_authority || s_hiw || g_wide_w > 0 || pass_forced_off())
        return RENDER_PASS_REFUSED;
    return 0;
}

int gl_renderer_local_view_unavailable() {
    gl_direct_access("local_view_unavailable");
    if (const int code = common_unavailable()) return code;
    if (!cpu_is_authority() || s_hiw || pass_forced_off()) return RENDER_PASS_REFUSED;
    return 0;
}

int gl_renderer_local_pair_unavailable() {
    gl_direct_access("local_pair_unavailable");
    if (const int code = common_unavailable()) return code;
    if (s_hd_native_authority || s_hiw || pass_forced_off()) return RENDER_PASS_REFUSED;
    return 0;
}

int gl_renderer_pass_ready() { return gl_renderer_pass_unavailable() == 0; }

int gl_renderer_pass_begin(int x, int y, int w, int h, int open_generation, int period, int reuse) {
    gl_direct_access("pass_begin");
    return transaction_begin(x, y, w, h, open_generation, period, reuse, 0);
}

// Ends a mono pass. With ok set and a phase above 0, the picture joins the open generation; in
// other cases it is dropped. The frame is restored either way.
void gl_renderer_pass_end(int phase, int ok) {
    gl_direct_access("pass_end");
    if (!s_pass_active) return;
    pass_flush_pending();
    const int slot = s_pgen_write;
    if (ok && phase > 0 && slot >= 0 && slot < GL_PGEN_SLOTS) {
        GlPassGeneration &g = s_pgen[slot];
        // Image 0 is the frame itself, so a count of up to 16 lets passes fill images 1 to 16. If
        // the limit is reached or no space can be reserved, the image is skipped and the restore
        // still runs.
        if (g.valid && !g.promoted && g.count <= 16 && int(g.count) < gl_pass_image_limit(g.out_w, g.out_h) &&
            pass_gen_reserve(slot, int(g.count) + 1, g.out_w, g.out_h)) {
            // The capture must come before transaction_restore_ex, which overwrites the drawn pass
            // with the saved frame.
            const GLuint texture = gl_pass_gen_texture(slot, int(g.count));
            pass_capture_into(texture, g);
            pass_gen_insert(slot, texture, u32(phase));
        }
    }
    transaction_restore_ex(0);
}

// Copies the area described by the record into the texture, on the GPU. The texture must already
// have the record's output size. A null texture, or a wide record whose slot is gone, leaves the
// texture untouched.
void pass_capture_into(GLuint texture, const GlPassGeneration &record) {
    if (!texture) return;
    if (s_hiw_queue_count > 0) hiw_flush_queue();
    const int s = s_hr_scale;
    GLuint source = s_hr_fbo;
    int sx = record.cap_x * s, width = record.cap_w * s;
    if (record.wide) {
        const int slot = wide_slot_at(record.cap_x);
        if (slot < 0) return;
        source = s_wide_fbo[slot];
        // In the fast mode the surface's centre is only filled at present time.
        wide_blit_center(source, record.cap_x);
        // Wide surfaces begin at their own column 0, so cap_x is not added, and the width uses the
        // slot's own horizontal scale.
        sx = 0;
        width = g_wide_w * std::max(1, s_wide_as[slot]);
    }
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, texture);
    p_glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, sx, record.cap_y * s, width, record.cap_h * s);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

void gl_pass_note_resource(const char *resource) { s_pass_begin_diag.resource = resource; }
void gl_pass_note_gl_error(u32 before, u32 error) {
    // An older error is kept once seen: a later allocation with no error pending does not erase
    // it. gl_error itself follows the latest allocation.
    if (before) s_pass_begin_diag.gl_error_before = before;
    s_pass_begin_diag.gl_error = error;
}
void gl_pass_note_alloc() { ++s_pass_allocs; }

int gl_renderer_local_view_begin(int x, int y, int w, int h) {
    gl_direct_access("local_view_begin");
    return transaction_begin(x, y, w, h, 0, 0, 0, 2);
}

int gl_renderer_stereo_begin(int x, int y, int w, int h, int reuse) {
    gl_direct_access("stereo_begin");
    return transaction_begin(x, y, w, h, 0, 0, reuse, 1);
}

int gl_renderer_local_pair_begin(int x, int y, int w, int h, int reuse) {
    gl_direct_access("local_pair_begin");
    // Local pairs draw against CPU VRAM when it is the authority: make it current first.
    if (!s_pass_active && gl_renderer_local_pair_unavailable() == 0) ensure_cpu();
    return transaction_begin(x, y, w, h, 0, 0, reuse, 3);
}

// Closes a local pass, keeping its picture if asked. For a pass that is not local it returns 0 and
// leaves it open, so the caller has to end it another way.
int gl_renderer_local_view_end(int keep) {
    gl_direct_access("local_view_end");
    if (!s_pass_active || !s_pass_local) return 0;
    pass_flush_pending();
    transaction_restore_ex(keep != 0);
    if (keep) ++s_local_commits;
    return 1;
}

// Saves both GPU surfaces for a rectangle a pass is about to write outside its own. It has to run
// before that write. entry must be the index of the matching CPU journal entry, since the restore
// walks these copies by the journal's count.
int gl_renderer_pass_journal_backup(int entry, int x, int y, int w, int h) {
    if (entry < 0 || entry >= RENDER_PASS_JOURNAL_MAX || !s_ctx) return 0;
    JournalCopy &e = s_pj[entry];
    const int s = s_hr_scale;
    if (!pass_make_color_fbo(e.hr, w * s, h * s, true, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE) ||
        !pass_make_color_fbo(e.raw, w, h, false, GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT))
        return 0;
    pass_blit(s_hr_fbo, e.hr.fbo, x * s, y * s, 0, 0, w * s, h * s, GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    pass_blit(s_raw_fbo, e.raw.fbo, x, y, 0, 0, w, h, GL_COLOR_BUFFER_BIT);
    e.x = x;
    e.y = y;
    e.w = w;
    e.h = h;
    return 1;
}

u64 gl_renderer_pass_leaks() {
    gl_direct_access("pass_leaks");
    return s_pass_leaks;
}

int gl_renderer_pass_verify_vram() {
    gl_direct_access("pass_verify_vram");
    return s_pv_ok;
}

void gl_renderer_pass_begin_diag(PassBeginDiag *out) {
    gl_direct_access("pass_begin_diag");
    if (out) *out = s_pass_begin_diag;
}

// Sets the switch to 0 or 1, which also stops the environment variable from being read until
// gl_renderer_pass_release puts it back to -1.
int gl_renderer_pass_force_refuse(int on) {
    gl_direct_access("pass_force_refuse");
    s_pass_force_refuse = on != 0;
    return s_pass_force_refuse;
}

u64 gl_renderer_pass_journaled() {
    gl_direct_access("pass_journaled");
    return s_pj_total;
}

u64 gl_renderer_pass_backups_reused() {
    gl_direct_access("pass_backups_reused");
    return s_pb_reused;
}

void gl_renderer_pass_service_presents() {
    gl_direct_access("pass_service_presents");
    // While a pass is open the surfaces hold its drawing and not the frame, so nothing is
    // presented from here until it has been restored.
    if (s_pass_active || gl_renderer_pass_unavailable() != 0) return;
    gl_interp_service_presents();
}

void gl_renderer_pass_note_cost(u64 ticks) {
    gl_direct_access("pass_note_cost");
    const int w = gl_interp_capture_w(), h = gl_interp_capture_h();
    if (w != s_pass_cost_w || h != s_pass_cost_h) {
        s_pass_cost = RenderPassCost{};
        s_pass_cost_w = w;
        s_pass_cost_h = h;
    }
    // The last argument flags a sample whose pass made textures or renderbuffers, since its time
    // includes more than drawing.
    render_pass_cost_add(&s_pass_cost, double(ticks), s_pass_allocs != s_pass_allocs_begin);
    s_pass_ticks_accum += ticks;
}

// Chooses the phases at which extra pictures are worth drawing in the coming window and returns
// how many it wrote to phases. It writes no more than capacity, and returns 0 when nothing can or
// should run.
int gl_renderer_pass_plan(int count, int offset, s32 *phases, int capacity, u32 *candidates_out) {
    gl_direct_access("pass_plan");
    if (candidates_out) *candidates_out = 0;
    // The window is taken and the tick total reset before the checks, so that a call that plans
    // nothing still closes its measuring period and the next one does not inherit its time.
    const GlInterpWindow window = gl_interp_take_window();
    s_idle_ticks_last = window.idle_ticks;
    s_present_ticks_last = window.present_ticks;
    s_pass_ticks_last = double(s_pass_ticks_accum);
    s_pass_ticks_accum = 0;
    if (gl_renderer_pass_unavailable() != 0) return 0;
    if (window.intervals == 0 || count <= 0 || !phases || capacity <= 0 || !(window.present_interval > 0) ||
        !(window.next_frame > 0))
        return 0;
    const int w = gl_interp_capture_w(), h = gl_interp_capture_h();
    int limit = 16;
    if (w > 0 && h > 0) {
        // Limits passes by image size. At 2560 by 1920 the division gives 4 images, so at most 3
        // passes, since image 0 is the frame. Sizes that leave fewer than 2 images get no passes.
        // The 64-bit arithmetic keeps the product from overflowing.
        const u64 images = (u64(1) << 28) / (u64(w) * u64(h) * 12u);
        if (images < 2) return 0;
        limit = int(std::min<u64>(images, GL_PGEN_IMAGES)) - 1;
    }
    if (s_pass_budget_pct < 0) {
        const char *text = std::getenv("PSX_RENDER_PASS_BUDGET");
        // Unset, empty, zero, negative or non-numeric text gives 80. Other values are clamped, so
        // 3 becomes 5 and 150 becomes 100. The result is kept for the rest of the run.
        const int pct = text && text[0] ? std::atoi(text) : 80;
        s_pass_budget_pct = std::clamp(pct > 0 ? pct : 80, 5, 100);
    }
    const double frequency = double(psx_host_perf_frequency());
    // The rate is known to be positive, because gl_renderer_pass_unavailable has refused
    // otherwise. With 1000000 ticks a second and 50 Hz, a frame is 20000 ticks, and a count of 2
    // makes a window of 40000.
    const double frame_ticks = frequency / gl_interp_source_hz();
    RenderPassPlanInput input{};
    input.first_present = window.next_present;
    input.present_interval = window.present_interval;
    input.window_start = window.next_frame + offset * frame_ticks;
    input.window_length = count * frame_ticks;
    // An estimate from another capture size is ignored, and the cost counts as 0 until a pass has
    // been timed at this size.
    const bool cost_known = s_pass_cost_w == w && s_pass_cost_h == h;
    input.pass_cost = cost_known ? render_pass_cost_estimate(&s_pass_cost) : 0;
    // Idle and presenting time is what passes may draw on, less a reserve of two average presents.
    // With 6 ms idle, 1 ms presenting and a 0.5 ms average, 6 ms are spare. It does not go below
    // 0.
    const double spare = std::max(0.0, s_idle_ticks_last + s_present_ticks_last - 2 * window.present_cost_ema);
    input.budget = render_pass_budget(spare, s_pass_ticks_last, input.window_length, s_pass_budget_pct / 100.0);
    input.max_passes = u32(std::min(capacity, limit));
    u32 candidates = 0;
    int n = render_pass_plan_phases(&input, phases, &candidates);
    // When there are wanted phases but the cost record asks for a new measurement, the plan is
    // made again with a cost of 0. Otherwise an estimate that is too high could block the very
    // passes that would correct it.
    if (candidates && cost_known && render_pass_cost_note_plan(&s_pass_cost)) {
        // A fresh sample: at most one pass this time.
        ++s_pass_cost_rewarms;
        input.pass_cost = 0;
        n = render_pass_plan_phases(&input, phases, &candidates);
    }
    if (candidates_out) *candidates_out = candidates;
    const double ms = frequency > 0 ? 1000.0 / frequency : 0;
    PassPlanDiag &d = s_pass_plan_diag;
    ++d.plans;
    d.frame = gl_renderer_swap_count();
    d.idle_ms = s_idle_ticks_last * ms;
    d.present_ms = s_present_ticks_last * ms;
    d.prior_pass_ms = s_pass_ticks_last * ms;
    d.present_reserve_ms = 2 * window.present_cost_ema * ms;
    d.spare_ms = spare * ms;
    d.frame_ms = input.window_length * ms;
    d.cost_ms = input.pass_cost * ms;
    d.budget_ms = input.budget * ms;
    d.wanted = candidates;
    d.planned = u32(std::max(n, 0));
    // Counts plans that wanted passes but had no budget at all, apart from those where each pass
    // was merely too expensive.
    if (n == 0 && candidates && input.budget <= 0) ++d.zero_credit_refusals;
    return n;
}

u64 gl_pass_cost_rewarms() { return s_pass_cost_rewarms; }

void gl_renderer_pass_plan_diag(PassPlanDiag *out) {
    gl_direct_access("pass_plan_diag");
    if (out) *out = s_pass_plan_diag;
}

double gl_renderer_pass_cost_estimate() { return render_pass_cost_estimate(&s_pass_cost); }

GLuint gl_pass_backup_fbo() { return s_pb_hr.fbo; }
const RenderPassJournal *gl_pass_journal() { return &s_pj_cpu; }

// Every service works on the same s_pj_cpu, so the count the restore reads matches the entries
// that were added. The lambdas capture nothing, which lets them be stored as plain function
// pointers.
void gl_renderer_pass_journal_services(GlServices *sv) {
    sv->render_pass_vram_policy = [](int pass_x, int pass_y, int pass_w, int pass_h, int vram_w, int vram_h,
                                     int journal_on, int *x, int *y, int *w, int *h) {
        return render_pass_vram_policy(&s_pj_cpu, pass_x, pass_y, pass_w, pass_h, vram_w, vram_h, journal_on, x, y, w,
                                       h);
    };
    sv->render_pass_journal_count = [] { return s_pj_cpu.count; };
    sv->render_pass_journal_add = [](const u16 *vram, int pitch_words, int x, int y, int w, int h) {
        return render_pass_journal_add(&s_pj_cpu, vram, pitch_words, x, y, w, h);
    };
    sv->render_pass_backup = gl_renderer_pass_journal_backup;
    sv->render_pass_journal_rollback = [](u16 *vram, int pitch_words) {
        render_pass_journal_rollback(&s_pj_cpu, vram, pitch_words);
    };
}

u64 gl_renderer_pass_local_commits() { return s_local_commits; }

// Drops all pass resources. Call it while the context still exists, or pass_release merely forgets
// the GL names. An open pass is closed without a restore, since its backups are gone.
void gl_renderer_pass_release() {
    for (JournalCopy &e : s_pj) {
        pass_release(e.hr);
        pass_release(e.raw);
    }
    pass_release(s_pb_hr);
    pass_release(s_pb_raw);
    pass_release(s_pb_wide);
    render_pass_journal_free(&s_pj_cpu);
    s_pb_cpu = {};
    s_pb_valid = 0;
    s_pb_wide_src = 0;
    s_pv_hr = {};
    s_pv_raw = {};
    s_pv_have = 0;
    s_pass_active = 0;
    s_pass_local = 0;
    // A new context reads the debug variables again.
    s_pass_force_refuse = -1;
    s_pass_verify = -1;
    s_pv_ok = 1;
}

const RenderPassRenderer *gl_renderer_render_passes() {
    // The entries are matched to the struct by position, so the order must follow
    // RenderPassRenderer; two neighbours of the same signature could be swapped without a compile
    // error.
    static const RenderPassRenderer table = {
        gl_renderer_pass_unavailable,
        gl_renderer_stereo_unavailable,
        gl_renderer_local_view_unavailable,
        gl_renderer_local_pair_unavailable,
        [](int x, int y, int w, int h, int reuse, int open_generation, int period) {
            // The table passes reuse first, while gl_renderer_pass_begin takes it last. All are
            // ints, so the compiler would not notice a mix-up.
            return gl_renderer_pass_begin(x, y, w, h, open_generation, period, reuse);
        },
        gl_renderer_pass_end,
        gl_renderer_local_view_begin,
        gl_renderer_local_view_end,
        [](int, int x, int y, int w, int h, int reuse) { return gl_renderer_stereo_begin(x, y, w, h, reuse); },
        [](int, int x, int y, int w, int h, int reuse) { return gl_renderer_local_pair_begin(x, y, w, h, reuse); },
        gl_renderer_stereo_end,
        gl_renderer_pass_leaks,
        gl_renderer_pass_verify_vram,
        gl_renderer_pass_note_cost,
        gl_renderer_pass_service_presents,
        gl_renderer_pass_begin_diag,
        psx_host_perf_counter,
        psx_host_perf_frequency,
        gl_renderer_pass_plan,
        gl_renderer_pass_set_flip_shown,
        gl_renderer_stereo_stage_reset,
        gl_renderer_stereo_publish,
        gl_renderer_stereo_stage_readback_pair,
        gl_renderer_stereo_set_presentation,
        gl_renderer_local_pair_set_presentation,
        gl_renderer_stereo_reset,
        gl_renderer_scene_prim_counts,
        gl_renderer_runtime_diag,
        gl_renderer_perf_latest_gpu,
    };
    return &table;
}
