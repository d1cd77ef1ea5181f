// Level controllers of dynamic resolution. The level is the OpenGL
// renderer's internal scale, 1..32; pixel area grows with its square. The
// frame-time controller (dynres_) runs while the render thread is off and
// watches how busy the host is per guest frame; the render-cost controller
// (dynrt_) runs while it is on and watches the render thread's cost per
// frame and how long the host waits on it. Both are plain records over pure
// functions: every call takes the time now, in seconds, and nothing
// allocates. The host owns one of each and applies the level they return.
#pragma once

#include "psx_types.h"

inline constexpr int DYNRES_LEVELS = 33;  // per-level arrays, index 0..32

struct DynresParams {
    double window_s;     // a window closes when its summed periods reach this
    double late_factor;  // an interval above period x this is a late frame
    double gap_factor;   // an interval above period x this is a gap
    double gap_hold_s;
    double busy_load;  // with busy_late late frames, asks for a down step
    s32 busy_late;
    double sustained_load;    // two windows above it ask for a down step
    double down_target_load;  // the predicted load a down step aims at
    double down_spacing_s;
    s32 urgent_late;      // late frames that lift the down spacing
    double bound_factor;  // share of the predicted reduction a down step must deliver
    double undo_delay_s;
    double down_block_s, down_block_max_s, down_block_memory_s;
    double headroom_load;  // predicted load one level up must stay at or below
    double headroom_time_s;
    double settle_after_up_s, settle_after_down_s;
    double relapse_window_s;
    double up_block_s, up_block_max_s, up_forgiveness_s;
    double scaled_share, share_rate;
    double step_cost_s;
};

struct DynresSample {
    double period_s;    // the guest frame period
    double interval_s;  // host time since the previous sample
    double busy_s;      // the part of the interval the host spent working
    s32 skip;           // the host holds the controller
};

struct DynresState {
    DynresParams params;
    s32 floor, ceiling, level, forced;
    double scaled_share;
    // Open window.
    double win_period_s, win_busy_s, win_interval_s;
    s32 win_samples, win_late;
    // Last closed window.
    double load, sample_hz;
    s32 late, window_closed;
    double prev_load;  // -1: none
    double hold_until_s;
    double headroom_s;
    s32 up_armed;
    double last_step_s, last_down_s;
    s32 last_step_up;
    double up_step_s[DYNRES_LEVELS], up_blocked_until_s[DYNRES_LEVELS], up_block_len_s[DYNRES_LEVELS];
    double down_blocked_until_s, down_block_len_s, last_failed_down_s;
    // The step under evaluation.
    s32 eval, eval_from, eval_to, eval_windows, eval_down;
    double load_before, load_predicted;
    s32 undo_level;  // 0: none
    double undo_s;
    double step_cost_s;
    u64 downs, ups, undos, relapses, windows, held_windows;
    const char *reason;
    double change_s;  // last level change by a decision
};

void dynres_default_params(DynresParams *params);
// Null params: the defaults. Returns "start".
const char *dynres_init(DynresState *state, const DynresParams *params, int floor, int ceiling, int level);
int dynres_sample(DynresState *state, double now_s, const DynresSample *sample);
void dynres_hold(DynresState *state, double now_s, double seconds);
// Level 0 or less releases the force and returns the current level.
int dynres_force(DynresState *state, int level);
void dynres_note_step_cost(DynresState *state, double seconds);
double dynres_predict(const DynresState *state, double load, int from, int to);
double dynres_up_blocked_s(const DynresState *state, u32 level, double now_s);

struct DynrtParams {
    double window_s;
    double budget_margin;  // over budget at a load of 1 - this
    s32 over_windows;      // over-budget windows in a row for a down step under interval_load
    double interval_load;
    double queue_full_share;  // back-pressure share: the render thread is behind
    double free_share;        // below it the render thread is not behind
    double slow_guest_factor;
    double render_busy_factor;
    double headroom_load, headroom_time_s;
    double up_spacing_s;
    double strike_factor;  // share of the predicted reduction a down step must deliver
    double down_block_s, down_block_max_s, down_block_memory_s;
    double strike_expiry_s;
    double relapse_window_s;
    double up_block_s, up_block_max_s, up_forgiveness_s;
    double scaled_share, share_rate;
    double gap_factor, gap_hold_s;
    double thin_ratio;
    double descent_s;     // how long fast descent stays armed; 0 or less: never
    double descent_load;  // area-predicted load a fast descent aims at
};

struct DynrtSample {
    double period_s, interval_s;
    s32 frames;             // frames the render thread finished since the previous sample
    double cost_s;          // their render cost, frame generation included
    double backpressure_s;  // time the host waited on the render thread
    s32 skip;
    double gen_cost_s;  // the frame-generation part of cost_s
};

struct DynrtState {
    DynrtParams params;
    s32 floor, ceiling, level, forced;
    double scaled_share;
    // Open window.
    double win_period_s, win_interval_s, win_cost_s, win_backpressure_s, win_capped_s;
    s32 win_samples, win_frames;
    // Last closed window.
    double load, bp_share, sample_hz, load_without_gen;
    s32 window_closed, guest_bound, over, over_streak;
    double hold_until_s;
    double headroom_s;
    double last_step_s, last_down_s;
    double up_step_s[DYNRES_LEVELS], up_blocked_until_s[DYNRES_LEVELS], up_block_len_s[DYNRES_LEVELS];
    double down_blocked_until_s, down_block_len_s, last_block_s;
    s32 eval, eval_from, eval_to, eval_windows, eval_down;
    double load_before, load_predicted, bp_before;
    s32 strike, strike_level;
    double strike_s;
    s32 descent_armed, descent_started;
    double descent_deadline_s;  // 0: not set yet
    u64 downs, ups, undos, relapses, windows, held_windows, guest_bound_windows, thin_windows, fast_downs;
    const char *reason;
    double change_s;
};

void dynrt_default_params(DynrtParams *params);
void dynrt_init(DynrtState *state, const DynrtParams *params, int floor, int ceiling, int level);
int dynrt_sample(DynrtState *state, double now_s, const DynrtSample *sample);
void dynrt_hold(DynrtState *state, double now_s, double seconds);
int dynrt_force(DynrtState *state, int level);
double dynrt_predict(const DynrtState *state, double load, int from, int to);
double dynrt_up_blocked_s(const DynrtState *state, u32 level, double now_s);
void dynrt_arm_descent(DynrtState *state);
int dynrt_descent_target(const DynrtState *state, double load, int level);
