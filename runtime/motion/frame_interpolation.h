// Timing for presenters that show more frames than the guest makes: the
// schedule spaces one guest frame's presents at the host interval with their
// blend weights; the flip tracker learns how many vblanks a picture is held.
// Pure functions over caller-owned records; times are in the caller's ticks.
#pragma once

#include "psx_types.h"

struct FrameInterpolationSchedule {
    double carried_end;
    double next_present;
    double phase_start;
    double phase_end;
    double interval;
    double blend_from;
    double blend_to;
};

struct FrameFlipTracker {
    u32 since_flip;
    u32 cadence;  // vblanks per guest frame, 1..4
    u32 flips;
};

void frame_interpolation_schedule_reset(FrameInterpolationSchedule *s);
int frame_interpolation_schedule_begin(FrameInterpolationSchedule *s, u64 now, u64 freq, double guest_hz,
                                       double host_hz);
int frame_interpolation_schedule_begin_phase(FrameInterpolationSchedule *s, u64 now, u64 freq, double guest_hz,
                                             double host_hz, double from, double to);
int frame_interpolation_schedule_next(FrameInterpolationSchedule *s, u64 now, u64 *out_time, float *out_blend);
int frame_interpolation_schedule_due(FrameInterpolationSchedule *s, u64 now, u64 limit, u64 *out_time);
void frame_interpolation_schedule_consume(FrameInterpolationSchedule *s);
u64 frame_interpolation_schedule_end(const FrameInterpolationSchedule *s);

void frame_flip_tracker_reset(FrameFlipTracker *t);
int frame_flip_is_new_frame(int sign_a, int sign_b, int sign_c, int x, int y, int prev_x, int prev_y);
// Returns the vblanks since the last flip; pos and next_pos are blend positions 0..1.
u32 frame_flip_tracker_vblank(FrameFlipTracker *t, int new_frame, double *pos, double *next_pos);
