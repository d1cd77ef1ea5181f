// Frame generation: what the OpenGL renderer's render thread asks of it.
// Primitive lists, camera fitting, planning and the generated frames
// themselves live here; the renderer keeps the per-present bookkeeping.
#pragma once

#include "psx_types.h"

// Circuit breaker on generated frames: a trip blocks generation for a
// back-off that doubles while trips repeat within the window.
struct FgBreaker {
    double initial_s, max_s, window_s;
    double backoff_s, blocked_until_s, last_trip_s;
};
// Ceiling on generated frames per real frame, raised one per period.
struct FgCeiling {
    int start, value;
    double raise_period_s, last_raise_s;
};
// Running average of generated-frame cost.
struct FgCost {
    double multiplier, cap, average;
    int cold, samples, reprojection;
    double probe_until_s;
};
// Present pacing of real frames.
struct FgPace {
    double last_s;
    int have_last;
};
// A camera motion between two primitive lists.
struct FgCamParams {
    float threshold;
    int reprojection;
};
struct FgCamFit {
    int valid;
    const char *reason;
    int best_view;
    int views;
    float view_x0[4], view_x1[4];  // per view: horizontal extent in display pixels
    int view_full[4];              // the view spans the whole display
};

u64 fg_tick(void *user, u64 now_ns);
// Per-run state of a fresh render thread and its first primitive list.
void fg_run_reset();
void fg_list_open();
void fg_rotate();
// Appends one command record to the current primitive list; 0 when not captured.
int fg_capture_record(u32 kind, u32 flags, const void *payload, u32 payload_len);
void fg_present_real();
void fg_surfaces_ensure(int wide);
// Captures the displayed area as the reprojection's live surface.
void fg_capture_live(int list);

int fg_slots(double period_s, double refresh_hz);
double fg_plan_hz(double period_s, double refresh_hz);
int fg_plan(double period_s, double plan_hz, double real_cost_s, double generated_cost_s, double fill, int ceiling);
double fg_step_s(double period_s, double refresh_hz, int count);
void fg_breaker_init(FgBreaker *breaker, double initial_s, double max_s, double window_s);
int fg_breaker_open(FgBreaker *breaker, double now_s);
void fg_ceiling_init(FgCeiling *ceiling, int start, double raise_period_s);
int fg_ceiling_get(FgCeiling *ceiling, double now_s);
void fg_ceiling_trip(FgCeiling *ceiling, int count, double now_s);
void fg_cost_init(FgCost *cost, double multiplier, double cap);
void fg_cost_cold(FgCost *cost, int samples);
void fg_cost_add(FgCost *cost, double cost_s, double budget_s);
double fg_cost_estimate(FgCost *cost, double now_s, double budget_s);
void fg_trip(const char *reason);
void fg_cam_defaults(FgCamParams *params);
int fg_cam_fit(int from_list, int to_list, const FgCamParams *params, FgCamFit *fit);
// 1 when the camera at `fraction` passes through geometry.
int fg_cam_place(int list, const FgCamFit *fit, float fraction);
int fg_pace_note(FgPace *pace, double now_s, double period_s, double tolerance_s);

// What the host's dynamic-resolution tick asks of frame generation: suspend
// it (kind 1 "dynres over budget", any other "dynres stepped down"); its
// running counts of generation runs and generated frames and the total time
// of the runs.
void gl_renderer_frame_gen_hold(int kind, double seconds);
void gl_renderer_frame_gen_costs(u64 *runs, u64 *generated, double *total_s);
