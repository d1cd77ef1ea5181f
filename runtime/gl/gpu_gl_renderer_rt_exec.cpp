// The render thread's side of the command ring: each record turned back into
// the direct operation, present records with the overlay images they carry.
#include <algorithm>
#include <cstring>

#include "frame_gen.h"
#include "gl_internal.h"

// Records written by the emulation thread arrive one at a time in gl_rth_exec, which unpacks their
// flags, opens or closes the frame measurement, offers the record to frame generation and
// otherwise runs it through one switch. Presents carry their overlay images behind a fixed head;
// they are packed by rth_record_present and unpacked by rth_overlay_take, so both must agree on
// the layout. Several public functions at the end serve both threads: on the emulation thread they
// record a command, and on the render thread or during a hold they act at once.
std::atomic<u64> s_rth_presents{0}, s_rth_presents_stale{0};
// The pixel pointers point into the payload of the present being run, so they may be used only
// while active is set.
RthOverlay s_rth_ov{};
int s_interp_enabled = 0, s_interp_suspended = 0;
u64 s_wide_tri_recoveries = 0;
// 32 MiB, or 33554432 bytes.
u64 s_rth_ring_bytes = u64(32) << 20;
// Set when a present is skipped and cleared when one is shown, which keeps two presents in a row
// from being skipped.
int s_rth_prev_skipped = 0;

namespace {

// Each issued peek is matched by one completion, including peeks that are refused or run directly;
// otherwise a waiter would never see its ticket reached.
std::atomic<u64> s_peek_issued{0}, s_peek_completed{0};

// Copied rather than read through a cast pointer, which avoids alignment and aliasing trouble with
// raw payload bytes.
s32 word(const u8 *p, int i) {
    s32 v;
    std::memcpy(&v, p + 4 * i, 4);
    return v;
}
// Sixteen-bit values also take a full four-byte slot and keep the low half: 0x12345678 gives
// 0x5678.
u16 half(const u8 *p, int i) { return u16(word(p, i)); }
float real(const u8 *p, int i) {
    float v;
    std::memcpy(&v, p + 4 * i, 4);
    return v;
}

// Argument i sits at byte 4 * i, so the order and number of words in each case must match what the
// recording side wrote. A changed argument list has to change on both sides.
void exec_kind(u32 kind, const u8 *p, u32 len) {
    const GpuRenderBackend &b = GL_BACKEND;
    switch (kind) {
        case RT_SET_SEMI: b.set_semi_transparency(word(p, 0), word(p, 1)); break;
        case RT_SET_MASK_BITS: b.set_mask_bits(word(p, 0), word(p, 1)); break;
        case RT_SET_TEXTURE_WINDOW: b.set_texture_window(u32(word(p, 0))); break;
        case RT_SET_COLOR_MODULATION: b.set_color_modulation(word(p, 0), word(p, 1), word(p, 2), word(p, 3)); break;
        case RT_SET_PRECISE_TRIANGLE:
            b.set_precise_triangle(word(p, 0), word(p, 1), word(p, 2), word(p, 3), word(p, 4), word(p, 5),
                                   word(p, 6));
            break;
        case RT_SET_PERSPECTIVE_TRIANGLE: b.set_perspective_triangle(word(p, 0), real(p, 1), real(p, 2), real(p, 3)); break;
        case RT_FILL_RECT: b.fill_rect(word(p, 0), word(p, 1), word(p, 2), word(p, 3), half(p, 4)); break;
        case RT_COPY_RECT: b.copy_rect(word(p, 0), word(p, 1), word(p, 2), word(p, 3), word(p, 4), word(p, 5)); break;
        case RT_DRAW_FLAT_TRIANGLE:
            b.draw_flat_triangle(word(p, 0), word(p, 1), word(p, 2), word(p, 3), word(p, 4), word(p, 5), half(p, 6));
            break;
        case RT_DRAW_GOURAUD_TRIANGLE:
            b.draw_gouraud_triangle(word(p, 0), word(p, 1), half(p, 2), word(p, 3), word(p, 4), half(p, 5), word(p, 6),
                                    word(p, 7), half(p, 8));
            break;
        case RT_DRAW_TEXTURED_TRIANGLE:
            b.draw_textured_triangle(word(p, 0), word(p, 1), word(p, 2), word(p, 3), word(p, 4), word(p, 5), word(p, 6),
                                     word(p, 7), word(p, 8), word(p, 9), word(p, 10), word(p, 11), half(p, 12),
                                     half(p, 13), half(p, 14));
            break;
        case RT_DRAW_SHADED_TEXTURED_TRIANGLE:
            b.draw_shaded_textured_triangle(word(p, 0), word(p, 1), word(p, 2), word(p, 3), u32(word(p, 4)), word(p, 5),
                                            word(p, 6), word(p, 7), word(p, 8), u32(word(p, 9)), word(p, 10),
                                            word(p, 11), word(p, 12), word(p, 13), u32(word(p, 14)), half(p, 15),
                                            half(p, 16), half(p, 17), word(p, 18));
            break;
        case RT_DRAW_FLAT_RECT: b.draw_flat_rect(word(p, 0), word(p, 1), word(p, 2), word(p, 3), half(p, 4)); break;
        case RT_DRAW_TEXTURED_RECT:
            b.draw_textured_rect(word(p, 0), word(p, 1), word(p, 2), word(p, 3), word(p, 4), word(p, 5), half(p, 6),
                                 half(p, 7), half(p, 8));
            break;
        case RT_DRAW_TEXTURED_RECT_SCALED:
            b.draw_textured_rect_scaled(word(p, 0), word(p, 1), word(p, 2), word(p, 3), word(p, 4), word(p, 5),
                                        word(p, 6), word(p, 7), half(p, 8), half(p, 9), half(p, 10));
            break;
        case RT_DRAW_LINE: b.draw_line(word(p, 0), word(p, 1), word(p, 2), word(p, 3), half(p, 4)); break;
        case RT_DRAW_SHADED_LINE:
            b.draw_shaded_line(word(p, 0), word(p, 1), half(p, 2), word(p, 3), word(p, 4), half(p, 5));
            break;
        case RT_VRAM_WRITE: b.vram_write(word(p, 0), word(p, 1), half(p, 2)); break;
        case RT_VRAM_TRANSFER_IN: {
            const int w = word(p, 2), h = word(p, 3);
            // A head without pixels replays as the caller's call without them.
            const bool empty = w <= 0 || h <= 0;
            // The pixels follow a 16-byte head at two bytes each, so a 64 by 32 transfer needs
            // 4112 bytes. The product is formed in 64 bits so that large sizes cannot overflow and
            // pass the test.
            const bool carried = !empty && u64(len) >= 16 + u64(w) * u64(h) * 2;
            b.vram_transfer_in(word(p, 0), word(p, 1), w, h,
                               empty || carried ? reinterpret_cast<const u16 *>(p + 16) : nullptr);
            break;
        }
        case RT_SET_DRAW_AREA: b.set_draw_area(word(p, 0), word(p, 1), word(p, 2), word(p, 3)); break;
        case RT_SET_DRAW_OFFSET: b.set_draw_offset(word(p, 0), word(p, 1)); break;
        case RT_WIDE_CONFIGURE:
            if (s_raster_ok) b.wide_configure(word(p, 0), word(p, 1));
            break;
        case RT_WIDE_SET_VIEW: b.wide_set_view(word(p, 0), word(p, 1), word(p, 2), word(p, 3)); break;
        case RT_WIDE_SET_TARGET:
            if (s_raster_ok) b.wide_set_target(word(p, 0));
            break;
        case RT_WIDE_DISABLE_TARGET: b.wide_disable_target(); break;
        case RT_WIDE_CLEAR: b.wide_clear(word(p, 0), word(p, 1), word(p, 2), half(p, 3)); break;
        case RT_WIDE_CLEAR_MARGINS: b.wide_clear_margins(word(p, 0), word(p, 1), word(p, 2), half(p, 3), word(p, 4)); break;
        case RT_DRAW_PROJECTED_TRIANGLE: {
            GpuProjectedTriangle triangle;
            // The structure is copied out whole, and the remaining arguments are numbered from the
            // first byte after it.
            std::memcpy(&triangle, p, sizeof triangle);
            const u8 *q = p + sizeof triangle;
            gl_renderer_draw_projected_triangle(&triangle, half(q, 0), half(q, 1), half(q, 2), word(q, 3), word(q, 4),
                                                word(q, 5));
            break;
        }
        case RT_NOTE_WIDE_TRIANGLE_RECOVERY: gl_renderer_note_wide_triangle_recovery(word(p, 0)); break;
        case RT_SET_INTERPOLATION_SUSPENDED: gl_renderer_set_interpolation_suspended(word(p, 0)); break;
        case RT_PRESENT_VRAM:
        case RT_PRESENT_WIDE_FBO: rth_present_scheduled(int(kind), p); break;
        case RT_RECORD_MODE:
            // These values travel through the ring so that they change between the same two draws
            // as on the recording side.
            s_rths_flat_bd = word(p, 0);
            s_rths_vp_w = word(p, 1);
            s_rths_bg_full = word(p, 2);
            break;
        case RT_FBO_PEEK_DEFERRED: {
            u16 *out;
            // The payload holds the caller's pointer, not pixels, so that buffer must stay alive
            // until this record has run.
            std::memcpy(&out, p + 16, sizeof out);
            gl_renderer_fbo_peek(word(p, 0), word(p, 1), word(p, 2), word(p, 3), out);
            // The pixels are written first and the count is raised after with release order, so a
            // thread that sees the new count also sees the pixels.
            s_peek_completed.fetch_add(1, std::memory_order_release);
            break;
        }
        case RT_INTERNAL_SCALE: gl_rth_internal_scale(p); break;
        case RT_SET_DEPTH_TRIANGLE: b.set_depth_triangle(word(p, 0), real(p, 1), real(p, 2), real(p, 3)); break;
        case RT_HD_TEXTURE_NOTE:
            gl_hd_texture_note(word(p, 0), word(p, 1), word(p, 2), word(p, 3), word(p, 4), word(p, 5), word(p, 6));
            break;
        case RT_SET_DITHER: b.set_dither(word(p, 0)); break;
        case RT_WIDE_FEEDBACK_RECT:
            b.wide_feedback_rect(word(p, 0), word(p, 1), word(p, 2), word(p, 3), word(p, 4), word(p, 5), word(p, 6),
                                 word(p, 7), word(p, 8), word(p, 9), word(p, 10), word(p, 11));
            break;
        default: break;  // 0, 35 and anything above 42
    }
}

}  // namespace

// Runs a record without the flag unpacking, measurement and frame generation steps of gl_rth_exec.
void rth_exec_kind(u32 kind, const u8 *payload, u32 len) { exec_kind(kind, payload, len); }

u64 rth_payload_limit() {
    // A record may take half the ring, its 16-byte head and rounding included.
    const u64 half_ring = s_rth_ring_bytes / 2;
    // For the 32 MiB ring, half is 16777216 and the limit 16777200 bytes. A ring of 64 bytes or
    // less gives 0 instead of letting the subtraction run on a tiny size.
    return half_ring > 32 ? (half_ring & ~u64(15)) - 16 : 0;
}

void gl_rth_exec(void *, const RtCmdHeader *header, const void *payload) {
    const u32 kind = header->kind;
    const u8 *p = static_cast<const u8 *>(payload);
    // Bit 0 is prim, bit 1 tagged, and bits 2 and 3 form the backdrop value: flags of 13 give prim
    // 1, tagged 0 and backdrop 3. Prim is cleared on each way out so that it does not outlive its
    // record.
    s_rthx_prim = header->flags & 1;
    s_rthx_tagged = (header->flags >> 1) & 1;
    s_rthx_backdrop = (header->flags >> 2) & 3;
    // Handled before the opening check below, so a boundary ends a frame and never begins one; the
    // next record does that.
    if (kind == RT_FRAME_BOUNDARY) {
        if (s_rthf_open) rthf_close();
        s_rthx_prim = 0;
        return;
    }
    if (!s_rthf_open && (__atomic_load_n(&s_rthf_want, __ATOMIC_RELAXED) || s_fg_on)) rthf_open();
    // A nonzero result means frame generation has taken the command, so it must not be run here as
    // well.
    if (s_fg_on && fg_record_command(kind, header->flags, p, header->payload_len)) {
        s_rthx_prim = 0;
        return;
    }
    exec_kind(kind, p, header->payload_len);
    s_rthx_prim = 0;
}

namespace {

void present_scheduled_step(int kind, const void *payload) {
    // When the render thread is more than one frame behind, a present is skipped to catch up, but
    // not two in succession. If it stays behind with frame generation off, presents are
    // alternately skipped and shown, so the picture keeps moving.
    if (rt_frames_ahead() > 1 && !s_rth_prev_skipped) {
        if (s_fg_on) return fg_present_step(kind, payload, 1);
        s_rth_presents_stale.fetch_add(1, std::memory_order_relaxed);
        s_rth_prev_skipped = 1;
        return;
    }
    if (s_fg_on) return fg_present_step(kind, payload, 0);
    rth_present_payload(kind, payload);
}

}  // namespace

void rth_present_scheduled(int kind, const void *payload) {
    // Returns for skipped presents too, so the step below follows both outcomes.
    present_scheduled_step(kind, payload);
    // A level asked for during a render pass waits for this present.
    if (s_raster_ok) gl_dyn_after_present();
}

void rth_overlay_take(const void *payload) {
    RthPresentHead head;
    std::memcpy(&head, payload, sizeof head);
    const u8 *images = static_cast<const u8 *>(payload) + sizeof head;
    // Clears what the previous present left, so a type missing from this mask has no stale
    // pointer.
    s_rth_ov = RthOverlay{};
    s_rth_ov.active = 1;
    s_rth_ov.osd_needs_present = head.osd_needs_present;
    for (int t = 0; t < 4; ++t) {
        // Only images in the mask take up space, packed in index order. With mask 5, image 0
        // follows the head and image 2 comes directly after image 0.
        if (!(head.image_mask & (1u << t))) continue;
        s_rth_ov.pixels[t] = reinterpret_cast<const u32 *>(images);
        s_rth_ov.widths[t] = head.widths[t];
        s_rth_ov.heights[t] = head.heights[t];
        images += u64(head.widths[t]) * u64(head.heights[t]) * 4;
    }
    s_rth_ov.slide = head.slide;
}

void rth_present_payload(int kind, const void *payload) {
    // Must come before the present call, which can then use the recorded images instead of asking
    // their sources on this thread.
    rth_overlay_take(payload);
    RthPresentHead head;
    std::memcpy(&head, payload, sizeof head);
    const u32 *a = head.args;
    if (kind == RT_PRESENT_VRAM)
        gl_renderer_present_vram(s32(a[0]), s32(a[1]), s32(a[2]), s32(a[3]), s32(a[4]), s32(a[5]));
    else
        gl_renderer_present_wide_fbo(s32(a[0]), s32(a[1]), s32(a[2]), s32(a[3]));
    // The images lie in the payload, which is not kept after this call, so they are switched off
    // before returning.
    s_rth_ov.active = 0;
    s_rth_prev_skipped = 0;
}

int rth_record_present(int kind, int arg_count, const u32 *args) {
    const GlServices &sv = gl_services();
    using Source = int (*)(const u32 **, int *, int *);
    const Source sources[4] = {sv.host_osd_image, sv.host_osd_volume_image, sv.psx_rewind_overlay_image,
                               sv.psx_host_menu_overlay_image};
    RthPresentHead head{};
    head.osd_needs_present = sv.host_osd_needs_present ? sv.host_osd_needs_present() : 0;
    const u32 *pixels[4] = {};
    // A present recorded on the render thread itself reuses the images and slide of the present
    // being run, since their sources are asked only when not replaying.
    const bool replay = rt_on_render_thread() && s_rth_ov.active;
    // Sizes are taken whole; an image that would not fit in one record is
    // left out rather than copied short.
    u64 total = sizeof head;
    const u64 limit = rth_payload_limit();
    if (!replay) gl_osd_fit_window();
    for (int t = 0; t < 4; ++t) {
        const u32 *p = nullptr;
        int w = 0, h = 0;
        if (replay) {
            p = s_rth_ov.pixels[t], w = s_rth_ov.widths[t], h = s_rth_ov.heights[t];
        } else if (sources[t] && !sources[t](&p, &w, &h)) {
            p = nullptr;
        }
        if (!p || w < 1 || h < 1) continue;
        const u64 bytes = u64(w) * u64(h) * 4;
        // Skips just this image, so a smaller one later may still fit. With the 32 MiB ring, two
        // 1920 by 1080 images of 8294400 bytes each fit beside the head and a third does not.
        if (total + bytes > limit) continue;
        total += bytes;
        pixels[t] = p;
        head.image_mask |= 1u << t;
        head.widths[t] = w;
        head.heights[t] = h;
    }
    head.slide = replay ? s_rth_ov.slide : sv.psx_rewind_slide ? sv.psx_rewind_slide() : 1.0f;
    // The head has room for eight arguments; more are cut off and a negative count becomes 0.
    const int n = std::clamp(arg_count, 0, 8);
    for (int i = 0; i < n; ++i) head.args[i] = args[i];
    head.arg_count = u32(n);
    u8 *dst = total <= limit ? static_cast<u8 *>(rt_cmd_begin(u32(kind), 0, u32(total))) : nullptr;
    // Returning 0 tells the caller that nothing was recorded. The present-done hook and the
    // counter are reached only after a commit.
    if (!dst) return 0;
    std::memcpy(dst, &head, sizeof head);
    dst += sizeof head;
    // Same order as the sizing loop and as rth_overlay_take, which finds each image by adding up
    // the sizes before it.
    for (int t = 0; t < 4; ++t) {
        if (!pixels[t]) continue;
        const u64 bytes = u64(head.widths[t]) * u64(head.heights[t]) * 4;
        std::memcpy(dst, pixels[t], bytes);
        dst += bytes;
    }
    rt_cmd_commit();
    if (sv.host_osd_present_done) sv.host_osd_present_done();
    s_rth_presents.fetch_add(1, std::memory_order_relaxed);
    return 1;
}

// A result of 1 may mean only that the peek is queued, so the output is ready once the completed
// count reaches its ticket, not on return.
int gl_renderer_fbo_peek_deferred(int x, int y, int w, int h, u16 *out) {
    s_peek_issued.fetch_add(1);
    if (s_rth_on && !rt_on_render_thread() && !rt_held() && rth_record_mode()) {
        // Bounds are checked before recording, because the result of a queued peek is not passed
        // back to the caller.
        if (!s_raster_ok || x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > 1024 || y + h > 512 || !out) {
            s_peek_completed.fetch_add(1, std::memory_order_release);
            return 0;
        }
        u8 *p = static_cast<u8 *>(rt_cmd_begin(RT_FBO_PEEK_DEFERRED, 0, 24));
        if (p) {
            const s32 head[4] = {x, y, w, h};
            std::memcpy(p, head, 16);
            std::memcpy(p + 16, &out, sizeof out);
            rt_cmd_commit();
            return 1;
        }
    }
    // Reached when recording does not apply or the ring gave no space; the peek then runs at once
    // and its real result is returned.
    const int ok = gl_renderer_fbo_peek(x, y, w, h, out);
    s_peek_completed.fetch_add(1, std::memory_order_release);
    return ok;
}

// Read this after issuing a peek so that the number includes it: after three issues the ticket is
// 3, and the wait succeeds at three completions.
u64 gl_renderer_fbo_peek_ticket() { return s_peek_issued.load(); }
// The acquire load pairs with the release increments, making the peeked pixels visible to the
// reader.
u64 gl_renderer_fbo_peek_completed() { return s_peek_completed.load(std::memory_order_acquire); }

// Drains only from outside the render thread, which would otherwise wait for itself; there the
// function just reports whether the ticket has been reached.
int gl_renderer_fbo_peek_wait(u64 ticket) {
    // The ring runs in order: once it is drained every earlier peek has run.
    if (gl_renderer_fbo_peek_completed() < ticket && s_rth_on && !rt_on_render_thread()) rt_drain();
    return gl_renderer_fbo_peek_completed() >= ticket ? 1 : 0;
}

void gl_renderer_set_interpolation_suspended(int on) {
    // When the record is replayed, exec_kind calls this same function on the render thread, where
    // the test fails and the change is applied instead of being recorded again.
    if (s_rth_on && !rt_on_render_thread() && !rt_held()) {
        if (void *p = rt_cmd_begin(RT_SET_INTERPOLATION_SUSPENDED, 0, 4)) {
            const s32 v = on;
            std::memcpy(p, &v, 4);
            rt_cmd_commit();
        }
        return;
    }
    gl_interp_apply_suspended(on);
}

void gl_renderer_note_wide_triangle_recovery(int flag) {
    if (rth_recording()) {
        if (void *p = rt_cmd_begin(RT_NOTE_WIDE_TRIANGLE_RECOVERY, 0, 4)) {
            const s32 v = flag;
            std::memcpy(p, &v, 4);
            rt_cmd_commit();
        }
        return;
    }
    // The wide target is tested when the record runs, so the count reflects the target in force at
    // that point of the command order, not at the time of the call.
    if (flag != 0 && s_raster_ok && g_wide_cur) ++s_wide_tri_recoveries;
}
