// Level controllers of dynamic resolution: one for the main thread (host
// frame load) and one for the render thread (render cost), and what frame
// generation offers the host's dynamic-resolution tick. The host measures and
// holds; the controllers decide the level between a floor and a ceiling.
#pragma once

#include "psx_types.h"

// Main-thread controller.
struct DynresParams {
    double window_s;     // measurement window, in summed frame periods
    double late_factor;  // a frame longer than this many periods is late
};
struct DynresSample {
    double period_s, elapsed_s, busy_s;
    int idle;
};
struct DynresCtrl {
    DynresParams params;
    int floor, ceiling, level, forced;
    double hold_until_s;
    // The last closed window and its decision.
    u64 decisions;
    double load;
    int late;
    double vblank_hz;
    const char *decision;
    double decision_s;
    double step_cost_s;  // running estimate of one level step
};

void dynres_default_params(DynresParams *params);
void dynres_init(DynresCtrl *ctrl, const DynresParams *params, int floor, int ceiling, int level);
void dynres_hold(DynresCtrl *ctrl, double now_s, double seconds);
int dynres_sample(DynresCtrl *ctrl, double now_s, const DynresSample *sample);
// Level 0 or less releases the force; returns the level in force.
int dynres_force(DynresCtrl *ctrl, int level);
void dynres_note_step_cost(DynresCtrl *ctrl, double seconds);
double dynres_up_blocked_s(const DynresCtrl *ctrl, int level, double now_s);

// Render-thread controller.
struct DynrtParams {
    double window_s;
    double margin;  // over budget when the cost share reaches 1 - margin
    double descent_s;
};
struct DynrtSample {
    double period_s, elapsed_s;
    u64 frames;
    double render_cost_s, cpu_busy_s;
    int idle;
    double generator_cost_s;
};
struct DynrtCtrl {
    DynrtParams params;
    int floor, ceiling, level, forced;
    double hold_until_s;
    int descent_armed;
    u64 decisions;
    double load, share;
    int over_budget;
    double guest_hz;
    const char *decision;
    double decision_s;
};

void dynrt_default_params(DynrtParams *params);
void dynrt_init(DynrtCtrl *ctrl, const DynrtParams *params, int floor, int ceiling, int level);
void dynrt_hold(DynrtCtrl *ctrl, double now_s, double seconds);
void dynrt_arm_descent(DynrtCtrl *ctrl);
int dynrt_sample(DynrtCtrl *ctrl, double now_s, const DynrtSample *sample);
int dynrt_force(DynrtCtrl *ctrl, int level);
double dynrt_up_blocked_s(const DynrtCtrl *ctrl, int level, double now_s);

// Frame generation's side: suspend it (kind 1 "dynres over budget", any
// other "dynres stepped down"); its running counts of generation runs and
// generated frames and the total time of the runs.
void gl_renderer_frame_gen_hold(int kind, double seconds);
void gl_renderer_frame_gen_costs(u64 *runs, u64 *generated, double *total_s);
