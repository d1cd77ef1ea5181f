/*
 * Spaces host presents inside guest frames and measures how many vblanks each guest picture is
 * held. A begin call sets a phase one guest frame long and carries the present grid over from the
 * phase before. The next call then hands out presents with a blend weight until the phase ends,
 * while due and consume walk the same grid without weights. The flip tracker keeps a separate
 * record and is fed once per vblank.
 */
#include "frame_interpolation.h"

#include <algorithm>
#include <cmath>

namespace {

u64 fi_round(double ticks) { return static_cast<u64>(ticks + 0.5); }

}  // namespace

void frame_interpolation_schedule_reset(FrameInterpolationSchedule *s) {
    if (s) *s = FrameInterpolationSchedule{};
}

// With freq 60000, guest 30 Hz and host 120 Hz, a frame is 2000 ticks and an interval 500. A fresh
// start at 10000 presents at 10500, 11000, 11500 and 12000, with blends 0.25 to 1.0. A begin at
// 12100 then continues from 12000, so the late call adds no drift.
int frame_interpolation_schedule_begin(FrameInterpolationSchedule *s, u64 now, u64 freq, double guest_hz,
                                       double host_hz) {
    if (!s) return 0;
    const bool rates_ok = freq != 0 && std::isfinite(guest_hz) && std::isfinite(host_hz) && guest_hz >= 1.0 &&
                          guest_hz <= host_hz && host_hz <= 1000.0;
    const double frame = rates_ok ? static_cast<double>(freq) / guest_hz : 0.0;
    const double interval = rates_ok ? static_cast<double>(freq) / host_hz : 0.0;
    if (!rates_ok || frame < 1.0 || interval < 1.0) {
        *s = FrameInterpolationSchedule{};
        return 0;
    }
    const double t = static_cast<double>(now);
    const double carried = s->carried_end;
    double start;
    double next = s->next_present;
    if (carried > 0 && carried <= t + frame && t <= carried + 4.0 * frame) {
        start = carried;
    } else {
        // Too far behind, or the clock jumped back: no burst of catch-up presents.
        start = t;
        next = t + interval;
    }
    s->phase_start = start;
    s->phase_end = start + frame;
    s->carried_end = s->phase_end;
    s->interval = interval;
    s->blend_from = 0.0;
    s->blend_to = 1.0;
    // Skips whole missed intervals but keeps the grid: next 12500, interval 500 and now 14100 give
    // 14000.
    if (next + interval <= t) next += std::floor((t - next) / interval) * interval;
    s->next_present = next;
    return 1;
}

int frame_interpolation_schedule_begin_phase(FrameInterpolationSchedule *s, u64 now, u64 freq, double guest_hz,
                                             double host_hz, double from, double to) {
    if (!frame_interpolation_schedule_begin(s, now, freq, guest_hz, host_hz)) return 0;
    s->blend_from = from > 0 ? std::min(from, 1.0) : 0.0;
    s->blend_to = to > 0 ? std::min(to, 1.0) : 0.0;
    // A range that runs backwards collapses to a constant blend, so a picture never moves back in
    // time.
    if ((from > 0 && !(to > 0)) || to < from) s->blend_to = s->blend_from;
    return 1;
}

int frame_interpolation_schedule_next(FrameInterpolationSchedule *s, u64 now, u64 *out_time, float *out_blend) {
    // The half tick absorbs rounding in the summed intervals, which could otherwise drop the
    // present that falls on the phase end.
    if (!s || !(s->interval > 0) || s->next_present > s->phase_end + 0.5) return 0;
    const double present = s->next_present;
    s->next_present += s->interval;
    const double t = std::min(std::max(static_cast<double>(now), present), s->phase_end);
    const double length = s->phase_end - s->phase_start;
    const double fraction = length > 0 ? std::clamp((t - s->phase_start) / length, 0.0, 1.0) : 1.0;
    if (out_time) *out_time = fi_round(t);
    if (out_blend) *out_blend = static_cast<float>(s->blend_from + (s->blend_to - s->blend_from) * fraction);
    return 1;
}

// Leaves the found slot in place, so repeated calls report it again until consume steps past it.
int frame_interpolation_schedule_due(FrameInterpolationSchedule *s, u64 now, u64 limit, u64 *out_time) {
    if (!s || !(s->interval > 0) || !(s->next_present > 0)) return 0;
    const double t = static_cast<double>(now);
    const double cap = static_cast<double>(limit);
    while (s->next_present + s->interval <= t && s->next_present + s->interval <= cap) s->next_present += s->interval;
    if (s->next_present <= t && s->next_present <= cap) {
        if (out_time) *out_time = fi_round(s->next_present);
        return 1;
    }
    return 0;
}

void frame_interpolation_schedule_consume(FrameInterpolationSchedule *s) {
    if (s && s->interval > 0) s->next_present += s->interval;
}

u64 frame_interpolation_schedule_end(const FrameInterpolationSchedule *s) {
    return s && s->phase_end > 0 ? fi_round(s->phase_end) : 0;
}

void frame_flip_tracker_reset(FrameFlipTracker *t) {
    if (t) *t = FrameFlipTracker{0, 1, 0};
}

int frame_flip_is_new_frame(int sign_a, int sign_b, int sign_c, int x, int y, int prev_x, int prev_y) {
    return sign_a || sign_b || sign_c || x != prev_x || y != prev_y;
}

u32 frame_flip_tracker_vblank(FrameFlipTracker *t, int new_frame, double *pos, double *next_pos) {
    if (!t) {
        if (pos) *pos = 0.0;
        if (next_pos) *next_pos = 1.0;
        return 0;
    }
    if (t->cadence == 0) t->cadence = 1;
    if (new_frame) {
        // The first flip has no earlier one to measure from, so cadence keeps its value. With a
        // flip every second vblank, cadence becomes 2: the flip returns positions 0 and 0.5, the
        // held vblank 0.5 and 1.
        if (t->flips) t->cadence = t->since_flip ? std::min<u32>(t->since_flip, 4) : 1;
        if (t->flips != 0xFFFFFFFFu) ++t->flips;
        if (pos) *pos = 0.0;
        if (next_pos) *next_pos = 1.0 / t->cadence;
        t->since_flip = 1;
        return 0;
    }
    const u32 n = t->since_flip;
    if (n == 0) {
        if (pos) *pos = 0.0;
        if (next_pos) *next_pos = 1.0 / t->cadence;
        t->since_flip = 1;
        return 0;
    }
    const double cadence = t->cadence;
    if (pos) *pos = std::min(n / cadence, 1.0);
    if (next_pos) *next_pos = std::min((n + 1.0) / cadence, 1.0);
    if (n < 0xFFFF) t->since_flip = n + 1;
    return n;
}
