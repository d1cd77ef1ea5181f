// Temporal frame blending: the present paths hand every guest frame to the
// history, and blended images of the two newest frames fill the guest frame's
// period at the host rate. Presentation only; the guest keeps its timing.
#include <fmt/core.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "frame_interpolation.h"
#include "gl_internal.h"
#include "gl_interpolation_blend.h"
#include "host_time.h"
#include "psx_cycles.h"

namespace {

// Captured guest frames go into a history of two textures, and a scheduler then hands out present
// slots in which a mix of the two is drawn and swapped. interp_capture fills the history and sets
// the phase range; interp_present_source_interval reads both, so the blend path draws nothing
// until a capture has succeeded. Changes of rate, source or suspension, and the start or end of an
// XR session, empty the history through blend_reset. Tick totals gathered along the way are taken
// and cleared by gl_interp_take_window.
double s_interp_host_hz = 0, s_interp_target_hz = 0, s_interp_source_hz = 0;
int s_interp_blend_mode = 0, s_interp_hold = 0, s_interp_source = 0, s_interp_xr_gated = 0, s_interp_diag = 0;
// s_interp_valid counts the filled history textures, 0 to 2. After the first capture cur and prev
// are both 0, so a present then mixes that frame with itself.
int s_interp_cur = 0, s_interp_prev = 0, s_interp_valid = 0;
int s_interp_w = 0, s_interp_h = 0, s_interp_src_w = 0, s_interp_src_h = 0;
int s_interp_force_4_3 = 0, s_interp_linear = 0, s_interp_source_path = -1;
GLuint s_interp_fbo = 0;
int s_interp_origin_x = -1, s_interp_origin_y = -1;
FrameFlipTracker s_interp_flip{0, 1, 0};
double s_interp_phase_lo = 0, s_interp_phase_hi = 1;
FrameInterpolationSchedule s_interp_schedule{};
u64 s_interp_captures = 0, s_interp_duplicates = 0, s_interp_swaps = 0;
double s_present_cost_ema = 0;
u64 s_diag_start = 0, s_diag_captures = 0, s_diag_swaps = 0;
// The render-pass planner's window: idle and present ticks, intervals shown.
u64 s_idle_ticks_accum = 0, s_present_ticks_accum = 0;
u32 s_intervals_since_plan = 0;

// Unset, empty and any text that starts with 0 mean off, so "0" and "01" are off while "no" is on.
bool interp_env_on(const char *name) {
    const char *text = std::getenv(name);
    return text && text[0] && text[0] != '0';
}

// Zeroing the sizes makes the next capture differ from the stored layout, which forces it to
// allocate both textures again and start at index 0. The running totals and the present cost
// average survive.
void blend_reset() {
    s_interp_valid = 0;
    s_interp_w = s_interp_h = s_interp_src_w = s_interp_src_h = 0;
    s_interp_source_path = -1;
    frame_interpolation_schedule_reset(&s_interp_schedule);
    frame_flip_tracker_reset(&s_interp_flip);
    s_interp_origin_x = s_interp_origin_y = -1;
    s_interp_phase_lo = 0;
    s_interp_phase_hi = 1;
    pgen_release_all();
}

// An edge of the OpenXR session empties the history; 1 while one runs.
int xr_session_gate() {
    // A missing service entry counts as no session. The reset runs on both edges, so frames from
    // before a session are not blended with frames from after it.
    const auto active = gl_services().psx_openxr_session_active;
    const int on = active && active() ? 1 : 0;
    if (on != s_interp_xr_gated) {
        s_interp_xr_gated = on;
        blend_reset();
    }
    return on;
}

const char *mode_name(int blend) {
    return blend == 1 ? "change-adaptive blend" : blend == 2 ? "hold, in-between frames from render passes"
                                                             : "linear blend";
}

// Binds to whichever texture unit is active and leaves the texture bound there.
// interp_present_pair relies on that to place its pair on units 0 and 1.
void interp_set_filter(GLuint texture, int linear) {
    p_glBindTexture(GL_TEXTURE_2D, texture);
    const GLint mode = linear ? GL_LINEAR : GL_NEAREST;
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, mode);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mode);
}

// Waits for a present slot; the host's sleep-then-spin deadline wait.
void interp_wait_until(u64 deadline, u64 frequency) {
    const u64 now = psx_host_perf_counter();
    // A missed deadline returns at once. The test also keeps the unsigned subtraction below from
    // wrapping.
    if (deadline <= now) return;
    const u64 waited = psx_host_wait_until(deadline, frequency, deadline - now);
    s_idle_ticks_accum += waited;
    if (s_dyn_on) s_ledger.pacing_wait_ticks += waited;
}

void interp_mark(int point) {
    if (gl_services().latency_ring_mark) gl_services().latency_ring_mark(point);
}

}  // namespace

void gl_renderer_set_interpolation(int enabled, double host_hz, double present_hz, double guest_fps, int blend) {
    gl_direct_access("set_interpolation");
    // A guest faster than the asked-for rate is refused rather than raised to.
    const double target = present_hz > 0 ? present_hz : host_hz;
    // With present_hz 0 and a host at 144, a guest at 60 gets a target of 144 and is accepted; a
    // target of 50 for the same guest is refused. NaN rates fail the comparisons and are refused
    // too.
    const bool ok = enabled && guest_fps >= 1.0 && guest_fps <= 1000.0 && target >= guest_fps && target <= 1000.0;
    const int on = ok ? 1 : 0;
    // Compares against the rates still stored from the previous call, so it has to run before they
    // are overwritten. Repeating the same settings keeps the history.
    if (on != s_interp_enabled || (on && (guest_fps != s_interp_source_hz || target != s_interp_target_hz)))
        blend_reset();
    s_interp_enabled = on;
    s_interp_host_hz = host_hz;
    // 1 selects the adaptive blend and 2 the hold mode; any other value clears both flags, which
    // leaves the linear blend.
    s_interp_blend_mode = blend == 1;
    s_interp_hold = blend == 2;
    if (on) {
        s_interp_target_hz = target;
        s_interp_source_hz = guest_fps;
        std::fputs(fmt::format("vexilcast: GL temporal frame blending enabled: {:.1f} presents/s from {:.3f} guest "
                               "frames/s on the render thread ({}; no motion vectors)\n",
                               target, guest_fps, mode_name(blend))
                       .c_str(),
                   stderr);
    } else {
        s_interp_target_hz = s_interp_source_hz = 0;
        std::fputs(fmt::format("vexilcast: GL temporal frame blending disabled (host {:.1f} Hz)\n", host_hz).c_str(),
                   stderr);
    }
    s_interp_diag = interp_env_on("PSX_GL_INTERP_DIAG") ? 1 : 0;
}

// Keeps the history and the schedule, since both flags are read afresh for each slot. The return
// value tells whether hold mode is now on.
int gl_renderer_set_interpolation_blend(int blend) {
    gl_direct_access("set_interpolation_blend");
    s_interp_blend_mode = blend == 1;
    s_interp_hold = blend == 2;
    return s_interp_hold;
}

void gl_interp_apply_suspended(int on) {
    // Both sides are reduced to a truth value, so going from 1 to 2 is not an edge. Resetting on
    // each edge keeps a resumed blend from using frames captured before the suspension.
    if ((on != 0) != (s_interp_suspended != 0)) blend_reset();
    s_interp_suspended = on != 0;
}

void gl_renderer_set_interpolation_source(int source) {
    gl_direct_access("set_interpolation_source");
    const int flip = source == 1;
    if (flip != s_interp_source) blend_reset();
    s_interp_source = flip;
    if (s_interp_enabled && flip)
        std::fputs("vexilcast: GL temporal blending follows guest frame flips (flip-aware source)\n", stderr);
}

int gl_renderer_interpolation_owns_cadence() {
    if (!s_ctx || !s_interp_enabled) return 0;
    return !xr_session_gate() && !s_interp_suspended ? 1 : 0;
}

void gl_renderer_interpolation_diag(int *enabled, int *suspended, int *history, double *host_hz, double *target_hz,
                                    u64 *swaps) {
    gl_direct_access("interpolation_diag");
    if (enabled) *enabled = s_interp_enabled;
    if (suspended) *suspended = s_interp_suspended;
    if (history) *history = s_interp_valid;
    if (host_hz) *host_hz = s_interp_host_hz;
    if (target_hz) *target_hz = s_interp_target_hz;
    if (swaps) *swaps = s_interp_swaps;
}

void gl_renderer_interpolation_source_diag(int *source, u32 *flip_period, u64 *captures, u64 *duplicates) {
    gl_direct_access("interpolation_source_diag");
    if (source) *source = s_interp_source;
    if (flip_period) *flip_period = s_interp_flip.cadence;
    if (captures) *captures = s_interp_captures;
    if (duplicates) *duplicates = s_interp_duplicates;
}

int gl_interp_source_flip() { return s_interp_source; }
double gl_interp_source_hz() { return s_interp_source_hz; }
int gl_interp_history() { return s_interp_valid; }
int gl_interp_history_index(int newest) { return newest ? s_interp_cur : s_interp_prev; }
void gl_interp_phase_range(double *lo, double *hi) {
    *lo = s_interp_phase_lo;
    *hi = s_interp_phase_hi;
}

// The session gate may empty the history as a side effect. It stands before the s_interp_valid
// test so that a session edge found here already reads as no frame to show.
int gl_interp_present_gate() {
    return s_ctx && s_interp_enabled && !xr_session_gate() && !s_interp_suspended && s_interp_valid > 0;
}
int gl_interp_capture_w() { return s_interp_w; }
int gl_interp_capture_h() { return s_interp_h; }
int gl_interp_source_path() { return s_interp_source_path; }

// Unlike the present gate this does not ask for a history frame, because the capture it permits is
// what creates the first one.
int gl_interp_takes_present() {
    return s_ctx && s_raster_ok && s_interp_enabled && !s_interp_suspended && !xr_session_gate();
}

// Returns 0 when the capture size is empty, 1 for a repeated frame that left the textures alone,
// and 2 when a frame was stored. The rectangle is given unscaled and multiplied by the output
// scale here.
int interp_capture(GLuint read_fbo, int x, int y, int w, int h, int linear, int force_4_3, int source_path,
                   int origin_x, int origin_y, int changed) {
    const int scale = std::max(1, s_out_scale);
    const int sw = w * scale, sh = h * scale;
    int cw = sw, ch = sh;
    hiw_capture_size(sw, sh, force_4_3, &cw, &ch);
    if (cw <= 0 || ch <= 0) return 0;
    // Covers the sizes, the source path and the aspect choice. Any difference empties the history
    // below, so two frames with different layouts are never mixed.
    const bool same = cw == s_interp_w && ch == s_interp_h && sw == s_interp_src_w && sh == s_interp_src_h &&
                      source_path == s_interp_source_path && force_4_3 == s_interp_force_4_3;
    if (s_interp_source) {
        const bool fresh = !same || s_interp_valid == 0 || changed ||
                           frame_flip_is_new_frame(0, 0, 0, origin_x, origin_y, s_interp_origin_x, s_interp_origin_y);
        // Stored for repeated frames as well, and only after the comparison above has used the old
        // origin.
        s_interp_origin_x = origin_x;
        s_interp_origin_y = origin_y;
        // Runs before the early return so that the tracker sees repeats too. A repeated frame thus
        // still gets a phase range, and the next interval can be presented from the existing pair.
        frame_flip_tracker_vblank(&s_interp_flip, fresh ? 1 : 0, &s_interp_phase_lo, &s_interp_phase_hi);
        if (!fresh) {
            ++s_interp_duplicates;
            return 1;
        }
        pgen_match_frame(origin_x, origin_y, source_path == 1, w, h, psx_get_cycle_count(), g_psx_vblank_cycles);
    } else {
        s_interp_phase_lo = 0;
        s_interp_phase_hi = 1;
    }
    if (!same) {
        s_interp_w = cw;
        s_interp_h = ch;
        s_interp_src_w = sw;
        s_interp_src_h = sh;
        // The storage allocated below has undefined contents until it is written, so the old
        // history must not count any more.
        s_interp_valid = 0;
        s_interp_cur = s_interp_prev = 0;
        p_glActiveTexture(GL_TEXTURE0);
        for (GLuint texture : s_interp_tex) {
            p_glBindTexture(GL_TEXTURE_2D, texture);
            p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, cw, ch, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        }
    }
    // Picks the texture that is not the newest frame. Captures A, B and C go to 0, 1 and 0: when C
    // arrives prev is 0, so A is overwritten, and afterwards prev is 1 (B) and cur is 0 (C).
    const int index = s_interp_valid == 1 ? (s_interp_cur == 0 ? 1 : 0) : s_interp_valid == 2 ? s_interp_prev : 0;
    if (sw == cw && sh == ch) {
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, read_fbo);
        p_glActiveTexture(GL_TEXTURE0);
        p_glBindTexture(GL_TEXTURE_2D, s_interp_tex[index]);
        // Equal sizes need no scaling, so the pixels are copied straight from the read framebuffer
        // without a draw framebuffer or a filter.
        p_glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x * scale, y * scale, cw, ch);
    } else {
        if (!s_interp_fbo) p_glGenFramebuffers(1, &s_interp_fbo);
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_interp_fbo);
        p_glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_interp_tex[index], 0);
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, read_fbo);
        // A framebuffer blit is clipped by the scissor box, which would leave part of the texture
        // unwritten.
        p_glDisable(GL_SCISSOR_TEST);
        p_glBlitFramebuffer(x * scale, y * scale, x * scale + sw, y * scale + sh, 0, 0, cw, ch, GL_COLOR_BUFFER_BIT,
                            linear ? GL_LINEAR : GL_NEAREST);
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    }
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // Has to come before s_interp_cur is replaced and before the count is raised; the first
    // capture has no predecessor to record.
    if (s_interp_valid > 0) s_interp_prev = s_interp_cur;
    s_interp_valid = std::min(s_interp_valid + 1, 2);
    ++s_interp_captures;
    s_interp_linear = linear;
    s_interp_cur = index;
    s_interp_force_4_3 = force_4_3;
    s_interp_source_path = source_path;
    return 2;
}

int interp_present_pair(GLuint prev_tex, GLuint cur_tex, float alpha, int blend_mode) {
    const u64 t0 = psx_host_perf_counter();
    int W = 0, H = 0;
    if (s_win) SDL_GetWindowSizeInPixels(s_win, &W, &H);
    const GlRect box = gl_picture_rect(W, H, s_interp_force_4_3, s_aspect_num, s_aspect_den);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    p_glDisable(GL_SCISSOR_TEST);
    p_glDisable(GL_BLEND);
    p_glDisable(GL_STENCIL_TEST);
    p_glDisable(GL_DEPTH_TEST);
    p_glViewport(0, 0, W, H);
    // Bars appear only when the picture does not cover the window. They are cleared and the bezel
    // drawn while the viewport still spans the whole window.
    if (box.w != W || box.h != H) {
        p_glClearColor(0, 0, 0, 1);
        p_glClear(GL_COLOR_BUFFER_BIT);
        gl_present_bezel();
    }
    // The box counts rows from the top and GL from the bottom: with H 1080, box.y 20 and box.h
    // 1000 the viewport starts at row 60.
    p_glViewport(box.x, H - box.y - box.h, box.w, box.h);
    p_glUseProgram(s_interp_prog);
    p_glActiveTexture(GL_TEXTURE0);
    interp_set_filter(prev_tex, s_interp_linear);
    p_glActiveTexture(GL_TEXTURE1);
    interp_set_filter(cur_tex, s_interp_linear);
    p_glActiveTexture(GL_TEXTURE0);
    p_glUniform1i(s_interp_uPrev, 0);
    p_glUniform1i(s_interp_uCurr, 1);
    p_glUniform1f(s_interp_uAlpha, alpha);
    p_glUniform1i(s_interp_uBlendMode, blend_mode);
    if (s_interp_uGamma >= 0) p_glUniform1f(s_interp_uGamma, s_present_gamma);
    p_glUniform4f(s_interp_uUvRect, 0, 0, 1, 1);
    present_set_scanline(s_interp_uScanline, s_interp_uScanStrength, s_interp_uScanLines, s_interp_uScanScale,
                         s_interp_src_h, s_interp_src_h, box.h);
    p_glBindVertexArray(s_present_vao);
    p_glDrawArrays(GL_TRIANGLES, 0, 3);
    p_glBindVertexArray(0);
    p_glUseProgram(0);
    pres_record(4, 0, 0, s_interp_w, s_interp_h, box.x, box.y, box.w, box.h);
    hold_capture_drawable();
    const u64 swap_start = psx_host_perf_counter();
    gl_swap_with_osd();
    const u64 swap_end = psx_host_perf_counter();
    ++s_interp_swaps;
    if (s_dyn_on) {
        ++s_ledger.presents;
        // Comes down to the time before the swap. With t0 100, swap_start 130 and swap_end 190 it
        // adds 90 - 60 = 30 ticks.
        s_ledger.present_ticks += (swap_end - t0) - (swap_end - swap_start);
    }
    const double ticks = double(psx_host_perf_counter() - t0);
    s_present_ticks_accum += u64(ticks);
    // This sample includes the swap. The first one is taken whole; later ones count a quarter, so
    // an average of 400 and a sample of 800 give 500.
    s_present_cost_ema = s_present_cost_ema > 0 ? 0.75 * s_present_cost_ema + 0.25 * ticks : ticks;
    return 1;
}

// Blocks the caller for the interval: it waits for each slot, shows a picture, and finally waits
// for the phase end. When the schedule cannot begin a phase it returns without presenting.
void interp_present_source_interval() {
    const u64 frequency = psx_host_perf_frequency();
    if (!frame_interpolation_schedule_begin_phase(&s_interp_schedule, psx_host_perf_counter(), frequency,
                                                  s_interp_source_hz, s_interp_target_hz, s_interp_phase_lo,
                                                  s_interp_phase_hi))
        return;
    ++s_intervals_since_plan;
    pgen_promote(s_interp_schedule.phase_start, s_interp_schedule.phase_end - s_interp_schedule.phase_start);
    u64 slot = 0;
    float fraction = 0;
    while (frame_interpolation_schedule_next(&s_interp_schedule, psx_host_perf_counter(), &slot, &fraction)) {
        interp_wait_until(slot, frequency);
        interp_mark(2);
        // A generated pass frame has priority, and the blend is the fallback. The gate is asked
        // again for each slot because a session may start in mid-interval. Hold mode fixes alpha
        // at 1 instead of following the slot's fraction.
        if (!pass_gen_present(slot, s_interp_source_path, s_interp_w, s_interp_h, s_interp_hold) &&
            gl_interp_present_gate())
            interp_present_pair(s_interp_tex[s_interp_prev], s_interp_tex[s_interp_cur],
                                s_interp_hold ? 1.0f : fraction, s_interp_blend_mode);
        interp_mark(3);
    }
    interp_wait_until(frame_interpolation_schedule_end(&s_interp_schedule), frequency);

    const u64 now = psx_host_perf_counter();
    // The first call only records a baseline. Later reports divide the differences by the elapsed
    // time, so 300 captures in 5 seconds print as 60.00.
    if (s_diag_start == 0) {
        s_diag_start = now;
        s_diag_captures = s_interp_captures;
        s_diag_swaps = s_interp_swaps;
    } else if (s_interp_diag && frequency && now - s_diag_start >= 5 * frequency) {
        const double seconds = double(now - s_diag_start) / double(frequency);
        std::fputs(fmt::format("vexilcast: GL temporal-blend cadence: {:.2f} captures/s, {:.2f} presents/s (single "
                               "context)\n",
                               double(s_interp_captures - s_diag_captures) / seconds,
                               double(s_interp_swaps - s_diag_swaps) / seconds)
                       .c_str(),
                   stderr);
        s_diag_start = now;
        s_diag_captures = s_interp_captures;
        s_diag_swaps = s_interp_swaps;
    }
}

void gl_interp_reset() { blend_reset(); }

// Taking the window clears the tick sums and the interval count, so each call covers the time
// since the last one. The cost average and the schedule carry on.
GlInterpWindow gl_interp_take_window() {
    GlInterpWindow w{};
    w.idle_ticks = double(s_idle_ticks_accum);
    w.present_ticks = double(s_present_ticks_accum);
    w.intervals = s_intervals_since_plan;
    w.present_cost_ema = s_present_cost_ema;
    w.next_present = s_interp_schedule.next_present;
    w.present_interval = s_interp_schedule.interval;
    w.next_frame = s_interp_schedule.phase_end;
    s_idle_ticks_accum = s_present_ticks_accum = 0;
    s_intervals_since_plan = 0;
    return w;
}

// Right after a mono pass: the slots already due are shown from the current
// generation, up to one frame past the phase end.
void gl_interp_service_presents() {
    const u64 frequency = psx_host_perf_frequency();
    // The source rate is 0 while blending is off. Leaving here keeps the division below from a
    // zero divisor, and the negated test catches NaN as well.
    if (!(s_interp_source_hz > 0) || frequency == 0) return;
    // At 10,000,000 ticks per second and 50 guest frames per second, the limit lies 200,000 ticks
    // past the phase end.
    const u64 limit = frame_interpolation_schedule_end(&s_interp_schedule) + u64(double(frequency) / s_interp_source_hz);
    u64 slot = 0;
    while (frame_interpolation_schedule_due(&s_interp_schedule, psx_host_perf_counter(), limit, &slot)) {
        interp_mark(2);
        const int shown = pass_gen_present(slot, s_interp_source_path, s_interp_w, s_interp_h, s_interp_hold);
        interp_mark(3);
        // A slot is consumed only after it was shown. One that is declined stays in the schedule
        // and ends the loop.
        if (!shown) break;
        frame_interpolation_schedule_consume(&s_interp_schedule);
        ++s_pgen_early;
    }
}

void gl_interp_release() {
    // Deleting the name needs a context, but it is forgotten either way so that a later capture
    // creates a new one.
    if (s_interp_fbo && s_ctx) p_glDeleteFramebuffers(1, &s_interp_fbo);
    s_interp_fbo = 0;
    blend_reset();
}
