// Stereo and local-view pairs: the eye captures of stereo render passes in
// two pair slots (one published, one staged), the CPU read-back of a staged
// pair, PNG dumps of published pairs, the presentation mode and the shared
// local view shown twice side by side.
#include <fmt/core.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "debug_png.h"
#include "gl_internal.h"
#include "render_pass.h"

// Keeps two pair slots, of which s_stereo_current names the shown one and staging() the other. A
// pair grows in the staging slot through gl_renderer_stereo_stage_reset and one
// gl_renderer_stereo_end for each eye, which sets a bit of eye_mask; once both bits are set,
// gl_renderer_stereo_publish swaps the slots. A read-back has to come before the publish, since
// afterwards staging() is the pair shown before. The shared local view, s_stereo_mode 2, uses a
// texture of its own and no slot.
GlStereoPair s_stereo_pair[2] = {};
int s_stereo_current = 0, s_stereo_valid = 0, s_stereo_mode = 0;
u64 s_stereo_presents = 0;

namespace {

constexpr int kMaxDumps = 100;
// Allows up to 16777216 pixels an eye, such as 4096 by 4096.
constexpr u64 kEyeBytesLimit = 268435456;  // width x height x 16

int s_stereo_dump_left = 0;
std::string s_stereo_dump_dir;
GlStereoCaptureRecord s_capture_records[kMaxDumps] = {};
int s_capture_record_count = 0;
GlPassFbo s_readback{};
GLuint s_local_shared_tex = 0;
int s_local_shared_w = 0, s_local_shared_h = 0;

GlStereoPair &staging() { return s_stereo_pair[1 - s_stereo_current]; }

// The eye's texture and framebuffer as one pass target, so that the pass
// code makes and keeps it.
int make_eye_target(GlStereoPair &pair, int eye, int w, int h) {
    GlPassFbo f{pair.tex[eye], 0, pair.fbo[eye], pair.width[eye], pair.height[eye]};
    const int ok = pass_make_color_fbo(f, w, h, false, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
    // The fields go back even when the call fails, so the pair still names whatever the pass code
    // left behind.
    pair.tex[eye] = f.tex;
    pair.fbo[eye] = f.fbo;
    pair.width[eye] = f.w;
    pair.height[eye] = f.h;
    return ok;
}

void release_pair(GlStereoPair &pair) {
    for (int eye = 0; eye < 2; ++eye) {
        GlPassFbo f{pair.tex[eye], 0, pair.fbo[eye], pair.width[eye], pair.height[eye]};
        pass_release(f);
        pair.tex[eye] = pair.fbo[eye] = 0;
        pair.width[eye] = pair.height[eye] = 0;
    }
    pair.eye_mask = 0;
}

// Works on a published pair, whose eyes have equal sizes, so eye 0 gives w and h for both. The
// eyes buffer holds the left image and then the right; sbs holds each left row followed by the
// same right row. If either buffer cannot be had, nothing is written and the number of dumps left
// stays as it was.
void stereo_dump(const GlStereoPair &pair) {
    const int w = pair.width[0], h = pair.height[0];
    const std::size_t eye_bytes = std::size_t(w) * std::size_t(h) * 3;
    u8 *eyes = new (std::nothrow) u8[eye_bytes * 2];
    u8 *sbs = new (std::nothrow) u8[eye_bytes * 2];
    if (!eyes || !sbs) {
        delete[] eyes;
        delete[] sbs;
        return;
    }
    const char *names[2] = {"left", "right"};
    for (int eye = 0; eye < 2; ++eye) {
        u8 *rgb = eyes + eye_bytes * eye;
        gl_read_client_pixels(pair.fbo[eye], 0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, 1, 0, rgb);
        gl_dump_png_write(fmt::format("{}/p{:06}_{}.png", s_stereo_dump_dir, pair.pair_id, names[eye]), rgb, w, h);
    }
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glBindTexture(GL_TEXTURE_2D, 0);
    const std::size_t row = std::size_t(w) * 3;
    for (int y = 0; y < h; ++y) {
        std::memcpy(sbs + row * 2 * y, eyes + row * y, row);
        std::memcpy(sbs + row * (2 * y + 1), eyes + eye_bytes + row * y, row);
    }
    gl_dump_png_write(fmt::format("{}/p{:06}_sbs.png", s_stereo_dump_dir, pair.pair_id), sbs, w * 2, h);
    if (s_capture_record_count < kMaxDumps) {
        GlStereoCaptureRecord &r = s_capture_records[s_capture_record_count++];
        r.pair_id = pair.pair_id;
        r.guest_cycle = pair.guest_cycle;
        r.width = u32(w);
        r.height = u32(h);
        std::memcpy(r.view_offset, pair.view_offset, sizeof r.view_offset);
    }
    delete[] eyes;
    delete[] sbs;
    --s_stereo_dump_left;
}

// The GL state the read-back touches, put back afterwards.
struct ReadbackState {
    GLboolean scissor, srgb;
    GLint read_fbo, draw_fbo, texture, alignment, row_length, skip_rows, skip_pixels, pack_buffer;
    void save() {
        scissor = p_glIsEnabled(GL_SCISSOR_TEST);
        srgb = p_glIsEnabled(GL_FRAMEBUFFER_SRGB);
        p_glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fbo);
        p_glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fbo);
        p_glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
        p_glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
        p_glGetIntegerv(GL_PACK_ROW_LENGTH, &row_length);
        p_glGetIntegerv(GL_PACK_SKIP_ROWS, &skip_rows);
        p_glGetIntegerv(GL_PACK_SKIP_PIXELS, &skip_pixels);
        p_glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack_buffer);
    }
    void load() const {
        // The read-back only turns these two off, so there is nothing to disable here.
        if (scissor) p_glEnable(GL_SCISSOR_TEST);
        if (srgb) p_glEnable(GL_FRAMEBUFFER_SRGB);
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read_fbo));
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw_fbo));
        p_glBindTexture(GL_TEXTURE_2D, GLuint(texture));
        p_glPixelStorei(GL_PACK_ALIGNMENT, alignment);
        p_glPixelStorei(GL_PACK_ROW_LENGTH, row_length);
        p_glPixelStorei(GL_PACK_SKIP_ROWS, skip_rows);
        p_glPixelStorei(GL_PACK_SKIP_PIXELS, skip_pixels);
        p_glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(pack_buffer));
    }
};

}  // namespace

void gl_stereo_stage_rect(int x, int y, int w, int h) {
    GlStereoPair &pair = staging();
    pair.src_x = x;
    pair.src_y = y;
    pair.src_w = w;
    pair.src_h = h;
}

// After a publish the staging slot still has the eye bits of the pair shown before, so they are
// cleared before new eyes are captured. The textures stay for reuse.
void gl_renderer_stereo_stage_reset() {
    gl_direct_access("stereo_stage_reset");
    staging().eye_mask = 0;
}

// Ends the active pass and, if asked, keeps its picture as one eye of the staged pair. Once a pass
// is active, each way out runs transaction_restore_ex(0) once. Without capture it returns 1; with
// capture, an eye other than 0 or 1, a size over the limit, a refused target or a GL error returns
// 0 and sets no bit in eye_mask.
int gl_renderer_stereo_end(int eye, int capture) {
    gl_direct_access("stereo_end");
    if (!s_pass_active) return 0;
    // Batched triangles and pending uploads belong to this pass and must land before its picture
    // is taken.
    gl_break_flat(0x2424);
    gl_break_textured(0x2424);
    if (s_raster_ok && s_up_nrects > 0) flush_cpu_upload();
    const auto fail = [] {
        transaction_restore_ex(0);
        return 0;
    };
    if (!capture || eye < 0 || eye > 1) {
        transaction_restore_ex(0);
        return capture ? 0 : 1;
    }
    const int s = s_hr_scale, w = s_pass_w * s, h = s_pass_h * s;
    if (u64(w) * u64(h) * 16 > kEyeBytesLimit) return fail();
    GlStereoPair &pair = staging();
    if (!make_eye_target(pair, eye, w, h)) return fail();
    // Older errors are dropped so that the check after pass_capture_into reports only the
    // capture's own.
    gl_discard_errors();
    GlPassGeneration record{};
    record.cap_x = s_pass_x;
    record.cap_y = s_pass_y;
    record.cap_w = s_pass_w;
    record.cap_h = s_pass_h;
    pass_capture_into(pair.tex[eye], record);
    if (p_glGetError() != GL_NO_ERROR) {
        gl_discard_errors();
        return fail();
    }
    pair.eye_mask |= 1u << eye;
    transaction_restore_ex(0);
    return 1;
}

// Refuses a pair that lacks an eye or whose eyes differ in size, and the slots then stay as they
// are. Null view_offsets give offsets of zero.
int gl_renderer_stereo_publish(u64 pair_id, u64 guest_cycle, const s32 *view_offsets) {
    gl_direct_access("stereo_publish");
    GlStereoPair &pair = staging();
    if (pair.eye_mask != 3 || pair.width[0] != pair.width[1] || pair.height[0] != pair.height[1]) return 0;
    pair.pair_id = pair_id;
    pair.guest_cycle = guest_cycle;
    if (view_offsets)
        std::memcpy(pair.view_offset, view_offsets, sizeof pair.view_offset);
    else
        std::memset(pair.view_offset, 0, sizeof pair.view_offset);
    s_stereo_current = 1 - s_stereo_current;
    s_stereo_valid = 1;
    // The reference was bound before the swap, so it still names the slot just published.
    if (s_stereo_dump_left > 0) stereo_dump(pair);
    return 1;
}

// Scales both eyes into one image of width by 2 * height, eye 0 in the first half of out and eye 1
// in the second. The buffer needs width * height * 8 bytes: 320 by 240 takes 614400.
int gl_renderer_stereo_stage_readback_pair(int width, int height, u8 *out) {
    gl_direct_access("capture_readback_pair");
    const GlStereoPair &pair = staging();
    if (width < 1 || width > 1024 || height < 1 || height > 512 || !out || pair.eye_mask != 3 || !s_ctx) return 0;
    ReadbackState saved{};
    // Saved before pass_make_color_fbo, which may bind objects of its own; that is also why its
    // failure path loads the state.
    saved.save();
    if (!pass_make_color_fbo(s_readback, width, height * 2, false, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE)) {
        saved.load();
        return 0;
    }
    // The scissor would clip the blits, and sRGB conversion could change the bytes.
    p_glDisable(GL_SCISSOR_TEST);
    p_glDisable(GL_FRAMEBUFFER_SRGB);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_readback.fbo);
    for (int eye = 0; eye < 2; ++eye) {
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, pair.fbo[eye]);
        p_glBlitFramebuffer(0, 0, pair.width[eye], pair.height[eye], 0, eye * height, width, eye * height + height,
                            GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    // With a pack buffer bound, out would be taken as an offset into it. The pack values below
    // make the rows tight.
    p_glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
    p_glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    p_glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    p_glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_readback.fbo);
    p_glReadPixels(0, 0, width, height * 2, GL_RGBA, GL_UNSIGNED_BYTE, out);
    saved.load();
    return 1;
}

// Drops both pairs and the counters but keeps the textures, which gl_stereo_release frees.
void gl_renderer_stereo_reset() {
    gl_direct_access("stereo_reset");
    s_stereo_valid = 0;
    s_stereo_pair[0].eye_mask = s_stereo_pair[1].eye_mask = 0;
    s_stereo_mode = 0;
    s_stereo_dump_left = 0;
    s_capture_record_count = 0;
    s_stereo_presents = 0;
}

// Mode 2 is refused here; gl_renderer_local_pair_set_presentation sets it.
int gl_renderer_stereo_set_presentation(int mode) {
    gl_direct_access("stereo_set_presentation");
    if (mode != 0 && mode != 1) return 0;
    s_stereo_mode = mode;
    return 1;
}

// Turning it off gives mode 0 even if mode 1 was set. A change of mode discards both pairs, so
// their eyes have to be captured anew.
int gl_renderer_local_pair_set_presentation(int on) {
    gl_direct_access("local_pair_set_presentation");
    const int mode = on ? 2 : 0;
    if (mode != s_stereo_mode) {
        s_stereo_valid = 0;
        s_stereo_pair[0].eye_mask = s_stereo_pair[1].eye_mask = 0;
    }
    s_stereo_mode = mode;
    return 1;
}

void gl_renderer_stereo_diag(GlStereoDiag *out) {
    gl_direct_access("stereo_diag");
    if (!out) return;
    *out = GlStereoDiag{};
    const GlStereoPair &shown = s_stereo_pair[s_stereo_current];
    out->pair_id = shown.pair_id;
    out->guest_cycle = shown.guest_cycle;
    out->presents = s_stereo_presents;
    out->valid = u32(s_stereo_valid);
    out->staged_mask = staging().eye_mask;
    out->mode = u32(s_stereo_mode);
    out->width = u32(std::max(0, shown.width[0]));
    out->height = u32(std::max(0, shown.height[0]));
}

// An empty folder or a count below 1 disarms and counts as success. A refused folder returns 0 and
// leaves the number of dumps as it was.
int gl_renderer_stereo_dump_arm(const char *folder, int count) {
    gl_direct_access("stereo_dump_arm");
    if (!folder || !folder[0] || count <= 0) {
        s_stereo_dump_left = 0;
        return 1;
    }
    // The debug server reaches this: files land only below dumps/.
    if (!gl_dump_folder_accept(folder, 399, "stereo dumps", &s_stereo_dump_dir)) return 0;
    s_capture_record_count = 0;
    // The cap matches the size of s_capture_records, so with its count cleared here each dump
    // finds room for its record; asking for 250 gives 100.
    s_stereo_dump_left = std::min(count, kMaxDumps);
    return 1;
}

int gl_renderer_stereo_capture_records(GlStereoCaptureRecord *out, int max) {
    gl_direct_access("stereo_capture_records");
    if (!out || max <= 0) return 0;
    const int n = std::min(s_capture_record_count, max);
    std::copy(s_capture_records, s_capture_records + n, out);
    return n;
}

// Fits an 8:3 frame, two 4:3 views side by side, into the window and centres it. A 1600 by 900
// window gets 1600 by 600 at y 150; a 1920 by 480 window gets 1280 by 480 at x 320.
GlRect gl_local_pair_frame(int window_w, int window_h) {
    if (window_h >= window_w * 3 / 8) return GlRect{0, (window_h - window_w * 3 / 8) / 2, window_w, window_w * 3 / 8};
    const int frame_w = window_h * 8 / 3;
    return GlRect{(window_w - frame_w) / 2, 0, frame_w, window_h};
}

// Takes the rectangle of the window where the view was drawn and hands back the frame that holds
// both copies. If a condition fails, it returns before the window or the arguments change.
void local_pair_present_shared(int *x, int *y, int *w, int *h) {
    if (s_stereo_mode != 2 || s_pass_active || !s_win || !s_ctx || !x || !y || !w || !h) return;
    int window_w = 0, window_h = 0;
    SDL_GetWindowSizeInPixels(s_win, &window_w, &window_h);
    if (*w <= 0 || *h <= 0 || *x < 0 || *y < 0 || *x + *w > window_w || *y + *h > window_h) return;
    p_glActiveTexture(GL_TEXTURE0);
    if (!s_local_shared_tex || s_local_shared_w != *w || s_local_shared_h != *h) {
        if (s_local_shared_tex) p_glDeleteTextures(1, &s_local_shared_tex);
        s_local_shared_tex = gl_make_texture(GL_RGBA8, *w, *h, GL_RGBA, GL_UNSIGNED_BYTE);
        s_local_shared_w = *w;
        s_local_shared_h = *h;
    }
    p_glBindTexture(GL_TEXTURE_2D, s_local_shared_tex);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // The view is copied out before the clear below wipes the window.
    p_glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, *x, *y, *w, *h);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    p_glDisable(GL_SCISSOR_TEST);
    p_glDisable(GL_BLEND);
    p_glViewport(0, 0, window_w, window_h);
    p_glClearColor(0, 0, 0, 1);
    p_glClear(GL_COLOR_BUFFER_BIT);
    const GlRect frame = gl_local_pair_frame(window_w, window_h);
    *x = frame.x;
    *y = frame.y;
    *w = frame.w;
    *h = frame.h;
    // The copy's rows run bottom-up, as the window's do.
    const float tw = float(s_local_shared_w), th = float(s_local_shared_h);
    present_target_quad(s_local_shared_tex, tw, th, 0, 0, tw, th, 1, frame.x, frame.y, frame.w / 2, frame.h, 0, 0, 1);
    // The right view takes the rest of an odd width: a frame 1281 wide splits into 640 and 641.
    present_target_quad(s_local_shared_tex, tw, th, 0, 0, tw, th, 1, frame.x + frame.w / 2, frame.y,
                        frame.w - frame.w / 2, frame.h, 0, 0, 1);
}

void gl_stereo_release() {
    release_pair(s_stereo_pair[0]);
    release_pair(s_stereo_pair[1]);
    pass_release(s_readback);
    // The texture is deleted only while a context exists; its name and size are cleared either
    // way.
    if (s_local_shared_tex && s_ctx) p_glDeleteTextures(1, &s_local_shared_tex);
    s_local_shared_tex = 0;
    s_local_shared_w = s_local_shared_h = 0;
    s_stereo_valid = 0;
}
