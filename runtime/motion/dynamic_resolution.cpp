/*
 * Two controllers choose a resolution level from timing samples. Both add samples up to a window
 * and, when it is full, work out a load, judge the last step against its prediction and decide on
 * the next: down when the work exceeds the time there is, up after lasting headroom. The dynres
 * functions measure busy time per period; the dynrt functions measure cost per finished frame and
 * the wait on a queue. Init must come first, and samples need a clock that does not run backwards.
 * Limits, holds, step blocks and the learned share are common to both through templates.
 */
#include "dynamic_resolution.h"

#include <algorithm>

namespace {

// Stands for a time long past, so the age of something that has not happened exceeds the windows
// it is compared with and no separate flag is needed.
constexpr double NEVER_S = -1e9;
// Periods added up in floating point can land just short of the window length, and the window
// would then wait for one more sample.
constexpr double WINDOW_EPSILON = 1e-9;

// Load measured at `from`, predicted at `to`: the scaled share s grows with
// pixel area, the rest does not.
double predict(double share, double load, int from, int to) {
    if (from <= 0 || to <= 0) return load;
    // Half the level keeps a quarter of the scaled part: share 0.6 and load 0.9, from 2 to 1, give
    // 0.9 * (0.6 * 0.25 + 0.4) = 0.495.
    return load * (share * double(to) * double(to) / (double(from) * double(from)) + (1.0 - share));
}

// What both controllers keep alike: limits, the learned share, the
// per-level up blocks with their relapse and forgiveness rules.
template <typename State, typename Params>
void init_common(State *state, const Params &params, int floor, int ceiling, int level) {
    *state = State{};
    state->params = params;
    // These lines keep 1 <= floor <= level <= ceiling <= DYNRES_LEVELS - 1. The per-level arrays
    // are indexed by the level, and by level + 1 below the ceiling, so the bound keeps both
    // indices inside them.
    state->ceiling = ceiling > 0 ? std::min(ceiling, DYNRES_LEVELS - 1) : 1;
    state->floor = floor > 0 ? std::min(floor, state->ceiling) : 1;
    state->level = std::clamp(level, state->floor, state->ceiling);
    state->scaled_share = params.scaled_share;
    state->last_step_s = state->last_down_s = NEVER_S;
    for (int i = 0; i < DYNRES_LEVELS; ++i) {
        state->up_step_s[i] = NEVER_S;
        state->up_block_len_s[i] = params.up_block_s;
    }
    state->down_block_len_s = params.down_block_s;
    state->reason = "start";
}

template <typename State>
void hold_common(State *state, double now_s, double seconds, void (*discard)(State *)) {
    if (!state) return;
    // A later hold can lengthen a running one but not shorten it. Negative seconds count as 0, yet
    // the open window is still dropped.
    state->hold_until_s = std::max(state->hold_until_s, now_s + std::max(seconds, 0.0));
    discard(state);
}

// Skipped samples, samples in a hold and gaps end at the open window; a gap
// starts a hold of its own. True when the sample goes no further.
template <typename State>
bool held(State *state, double now_s, double period, int skip, double stall_s, void (*discard)(State *)) {
    if (skip) {
        discard(state);
        return true;
    }
    if (now_s < state->hold_until_s) {
        if (state->win_samples > 0) discard(state);
        return true;
    }
    if (stall_s > state->params.gap_factor * period) {
        state->hold_until_s = std::max(state->hold_until_s, now_s + std::max(state->params.gap_hold_s, 0.0));
        discard(state);
        state->reason = "gap";
        return true;
    }
    return false;
}

template <typename State>
int force_common(State *state, int level, void (*discard)(State *)) {
    if (level > 0) {
        // The clamped level is at least 1, so forced is nonzero while a level is pinned, and the
        // sample functions return early on it. Releasing keeps the current level as the starting
        // point.
        state->forced = state->level = std::clamp(level, state->floor, state->ceiling);
        state->reason = "forced";
    } else {
        state->forced = 0;
        state->reason = "force released";
    }
    discard(state);
    return state->level;
}

template <typename State>
void learn_share(State *state, double load) {
    const int from = state->eval_from, to = state->eval_to;
    // A tiny load makes the ratio below meaningless, and equal levels would make area 0 and divide
    // by it.
    if (state->load_before <= 0.05 || from == to) return;
    const double area = double(to) * double(to) / (double(from) * double(from)) - 1.0;
    // From 2 to 1 area is -0.75, and a load that falls from 0.8 to 0.5 gives (0.625 - 1) / -0.75 =
    // 0.5. The clamp limits what one odd measurement can teach.
    const double r = std::clamp((load / state->load_before - 1.0) / area, 0.1, 0.95);
    state->scaled_share += (r - state->scaled_share) * state->params.share_rate;
}

template <typename State>
void forgive(State *state, double now_s) {
    const int level = state->level;
    // A level kept for up_forgiveness_s after the step up into it gets its first block length
    // back. A stamp of NEVER_S passes the test as well.
    if (now_s - state->up_step_s[level] < state->params.up_forgiveness_s) return;
    state->up_step_s[level] = NEVER_S;
    state->up_block_len_s[level] = state->params.up_block_s;
}

// Leaving a level soon after stepping up into it blocks stepping up into it
// again, for a time that doubles per relapse.
template <typename State>
void relapse_check(State *state, double now_s) {
    // Reads the level being left, so it must run before state->level is changed. With up_block_s
    // 10 and up_block_max_s 160, repeated relapses block for 10, 20, 40, 80, 160 and then 160
    // seconds.
    const int level = state->level;
    if (now_s - state->up_step_s[level] < state->params.relapse_window_s) {
        state->up_blocked_until_s[level] = now_s + state->up_block_len_s[level];
        state->up_block_len_s[level] = std::min(2.0 * state->up_block_len_s[level], state->params.up_block_max_s);
        ++state->relapses;
    }
    state->up_step_s[level] = NEVER_S;
}

template <typename State>
double up_blocked(const State *state, u32 level, double now_s) {
    if (!state || level >= u32(DYNRES_LEVELS)) return 0;
    return std::max(0.0, state->up_blocked_until_s[level] - now_s);
}

template <typename State>
void begin_eval(State *state, int to, int down, double load) {
    state->eval = 1;
    // Takes the level before the step, so callers set state->level afterwards.
    state->eval_from = state->level;
    state->eval_to = to;
    state->eval_windows = 0;
    state->eval_down = down;
    state->load_before = load;
    state->load_predicted = predict(state->scaled_share, load, state->level, to);
}

void dynres_discard(DynresState *state) {
    if (state->win_samples > 0) ++state->held_windows;
    state->win_period_s = state->win_busy_s = state->win_interval_s = 0;
    state->win_samples = state->win_late = 0;
    // -1 stands for no previous window, so a busy window after a break does not count as the
    // second in a row.
    state->prev_load = -1;
    state->headroom_s = 0;
    state->up_armed = 0;
    // A step under judgement is let go without a verdict, as its windows would mix in the break. A
    // waiting undo and the step blocks stay.
    state->eval = 0;
}

void dynrt_discard(DynrtState *state) {
    if (state->win_samples > 0) ++state->held_windows;
    state->win_period_s = state->win_interval_s = state->win_cost_s = 0;
    state->win_backpressure_s = state->win_capped_s = 0;
    state->win_samples = state->win_frames = 0;
    // Only the current run of windows is forgotten; a strike, an armed descent and the step blocks
    // outlast the discard.
    state->over_streak = 0;
    state->headroom_s = 0;
    state->eval = 0;
}

void clear_headroom(DynresState *state) {
    state->headroom_s = 0;
    state->up_armed = 0;
}

void disarm_descent(DynrtState *state) {
    state->descent_armed = 0;
    state->descent_started = 0;
}

}  // namespace

void dynres_default_params(DynresParams *params) {
    // The values below are positional and follow the member order of DynresParams, so a member
    // added or moved there shifts them here.
    if (!params) return;
    *params = DynresParams{0.5,   1.1,   4.0,  1.0, 0.9, 2,   0.92, 0.8,  2.0,   6,    0.3, 1.0, 30.0,
                           480.0, 300.0, 0.75, 3.0, 3.0, 5.0, 10.0, 10.0, 160.0, 60.0, 0.6, 0.3, 0.004};
}

const char *dynres_init(DynresState *state, const DynresParams *params, int floor, int ceiling, int level) {
    if (!state) return "start";
    DynresParams defaults{};
    dynres_default_params(&defaults);
    init_common(state, params ? *params : defaults, floor, ceiling, level);
    state->step_cost_s = state->params.step_cost_s;
    state->prev_load = -1;
    state->last_failed_down_s = NEVER_S;
    return state->reason;
}

void dynres_hold(DynresState *state, double now_s, double seconds) {
    hold_common(state, now_s, seconds, dynres_discard);
}

int dynres_force(DynresState *state, int level) {
    if (!state) return 1;
    if (level > 0) {
        state->eval = 0;
        // An undo still waiting would otherwise move the level after the force is released.
        state->undo_level = 0;
    }
    return force_common(state, level, dynres_discard);
}

void dynres_note_step_cost(DynresState *state, double seconds) {
    // Moves 30% of the way to the new measure: 0.004 s followed by a step of 0.014 s gives 0.007
    // s.
    if (state && seconds > 0) state->step_cost_s += (seconds - state->step_cost_s) * 0.3;
}

double dynres_predict(const DynresState *state, double load, int from, int to) {
    return state ? predict(state->scaled_share, load, from, to) : load;
}

double dynres_up_blocked_s(const DynresState *state, u32 level, double now_s) {
    return up_blocked(state, level, now_s);
}

int dynres_sample(DynresState *state, double now_s, const DynresSample *sample) {
    if (!state) return 1;
    const int L = state->level;
    if (state->forced || !sample || !(sample->period_s > 0)) return L;
    const DynresParams &p = state->params;
    const double period = sample->period_s;
    if (held(state, now_s, period, sample->skip, sample->interval_s, dynres_discard)) return L;
    const double busy = std::max(sample->busy_s, 0.0);

    // An armed up step waits for a frame with room for the step itself.
    if (state->up_armed && period - busy >= state->step_cost_s && L < state->ceiling) {
        begin_eval(state, L + 1, 0, state->load);
        state->level = L + 1;
        state->up_step_s[L + 1] = now_s;
        ++state->ups;
        state->last_step_up = 1;
        clear_headroom(state);
        state->prev_load = -1;
        state->reason = "headroom";
        state->last_step_s = state->change_s = now_s;
        return L + 1;
    }

    state->win_period_s += period;
    state->win_busy_s += busy;
    state->win_interval_s += sample->interval_s;
    ++state->win_samples;
    if (sample->interval_s > p.late_factor * period) ++state->win_late;
    if (state->win_period_s < p.window_s - WINDOW_EPSILON) return L;

    const double window_period = state->win_period_s;
    const double load = state->win_busy_s / window_period;
    const int late = state->win_late;
    state->load = load;
    state->late = late;
    state->sample_hz = state->win_interval_s > 0 ? double(state->win_samples) / state->win_interval_s : 0;
    ++state->windows;
    state->window_closed = 1;
    state->win_period_s = state->win_busy_s = state->win_interval_s = 0;
    state->win_samples = state->win_late = 0;

    // Up steps fall inside an open window, so the first window to close may mix both levels; the
    // second is the one judged.
    if (state->eval && ++state->eval_windows >= 2) {
        state->eval = 0;
        const double d = state->load_before - state->load_predicted;
        // With bound_factor 0.3, a step from load 1.0 to a predicted 0.5 must save at least 0.15.
        // A load of 0.9 saves 0.1, so the step is set to be undone and further down steps are
        // blocked, for a time that doubles per failure up to down_block_max_s.
        if (state->eval_down && d > 0 && d * p.bound_factor > state->load_before - load) {
            if (now_s - state->last_failed_down_s > p.down_block_memory_s) state->down_block_len_s = p.down_block_s;
            state->last_failed_down_s = now_s;
            state->undo_level = state->eval_from;
            state->down_blocked_until_s = now_s + state->down_block_len_s;
            state->down_block_len_s = std::min(2.0 * state->down_block_len_s, p.down_block_max_s);
            state->undo_s = now_s + p.undo_delay_s;
            state->reason = "down step did not lower the load (not resolution-bound)";
            state->change_s = now_s;
        } else {
            learn_share(state, load);
        }
    }

    // Levels start at 1, so 0 means no undo is waiting. The return is not stamped in up_step_s, so
    // leaving the level again is not counted as a relapse.
    if (state->undo_level && now_s >= state->undo_s) {
        const int target = std::clamp(int(state->undo_level), state->floor, state->ceiling);
        state->undo_level = 0;
        if (target != L) {
            state->level = target;
            ++state->undos;
            state->prev_load = -1;
            state->reason = "undo";
            state->last_step_up = 1;
            clear_headroom(state);
            state->last_step_s = state->change_s = now_s;
            return target;
        }
    }

    forgive(state, now_s);
    const double previous = state->prev_load;
    state->prev_load = load;
    // prev_load is brought up to date before this return, so a window seen during a judgement can
    // serve as the first of two busy ones.
    if (state->eval || state->undo_level) return L;

    const bool busy_late = load >= p.busy_load && late >= p.busy_late;
    if (busy_late || (load > p.sustained_load && previous > p.sustained_load)) {
        clear_headroom(state);
        if (L <= state->floor || now_s < state->down_blocked_until_s) return L;
        if (now_s - state->last_down_s < p.down_spacing_s && late < p.urgent_late) return L;
        // Takes the highest level predicted to fit, else the floor. Load 1.2 at level 4 with share
        // 0.5 gives 0.9375 at 3 and 0.75 at 2, so a down_target_load of 0.8 picks 2.
        int target = state->floor;
        for (int n = L - 1; n >= state->floor; --n) {
            if (predict(state->scaled_share, load, L, n) <= p.down_target_load) {
                target = n;
                break;
            }
        }
        relapse_check(state, now_s);
        begin_eval(state, target, 1, load);
        ++state->downs;
        state->level = target;
        state->prev_load = -1;
        state->last_step_up = 0;
        state->reason = late >= p.busy_late ? "busy with late frames" : "busy for two windows";
        state->last_step_s = state->last_down_s = state->change_s = now_s;
        return target;
    }

    if (L >= state->ceiling) {
        clear_headroom(state);
        return L;
    }
    // The good windows must follow each other: one late frame, or one prediction above
    // headroom_load, sets the time back to 0.
    if (late == 0 && predict(state->scaled_share, load, L, L + 1) <= p.headroom_load)
        state->headroom_s += window_period;
    else
        state->headroom_s = 0;
    const double settle = state->last_step_up ? p.settle_after_up_s : p.settle_after_down_s;
    // Worked out anew at each window that gets here, so an armed step lapses when the conditions
    // stop holding.
    state->up_armed = state->headroom_s >= p.headroom_time_s - WINDOW_EPSILON && now_s - state->last_step_s >= settle &&
                      now_s >= state->up_blocked_until_s[L + 1];
    return L;
}

void dynrt_default_params(DynrtParams *params) {
    if (!params) return;
    *params = DynrtParams{0.25,  0.15, 2,    1.0,  0.05,  0.01, 1.03, 0.9, 0.7, 3.0, 2.0, 0.3, 20.0, 320.0,
                          300.0, 2.0,  10.0, 10.0, 160.0, 60.0, 0.8,  0.3, 4.0, 1.0, 0.5, 6.0, 0.78};
}

void dynrt_init(DynrtState *state, const DynrtParams *params, int floor, int ceiling, int level) {
    if (!state) return;
    DynrtParams defaults{};
    dynrt_default_params(&defaults);
    init_common(state, params ? *params : defaults, floor, ceiling, level);
    state->last_block_s = NEVER_S;
    state->descent_armed = state->params.descent_s > 0 ? 1 : 0;
}

void dynrt_hold(DynrtState *state, double now_s, double seconds) { hold_common(state, now_s, seconds, dynrt_discard); }

int dynrt_force(DynrtState *state, int level) { return state ? force_common(state, level, dynrt_discard) : 1; }

double dynrt_predict(const DynrtState *state, double load, int from, int to) {
    return state ? predict(state->scaled_share, load, from, to) : load;
}

double dynrt_up_blocked_s(const DynrtState *state, u32 level, double now_s) { return up_blocked(state, level, now_s); }

void dynrt_arm_descent(DynrtState *state) {
    if (!state || !(state->params.descent_s > 0)) return;
    state->descent_armed = 1;
    state->descent_started = 0;
    // 0 means not started: dynrt_sample sets the deadline at the next window with enough frames,
    // so the time until then does not use up descent_s.
    state->descent_deadline_s = 0;
}

int dynrt_descent_target(const DynrtState *state, double load, int level) {
    if (!state) return level;
    if (level <= state->floor) return level;
    // Here the whole load is taken to scale with area, unlike in predict. Load 1.5 at level 4
    // gives 0.84 at 3 and 0.375 at 2, so with descent_load 0.78 the target is 2.
    const double area_load = load / (double(level) * double(level));
    for (int n = level - 1; n > state->floor; --n)
        if (double(n) * double(n) * area_load <= state->params.descent_load) return n;
    return state->floor;
}

int dynrt_sample(DynrtState *state, double now_s, const DynrtSample *sample) {
    if (!state) return 1;
    const int L = state->level;
    if (state->forced || !sample || !(sample->period_s > 0)) return L;
    const DynrtParams &p = state->params;
    const double period = sample->period_s;
    // Time spent waiting on the render thread is not a stall of the host.
    const double stall = sample->interval_s - std::max(sample->backpressure_s, 0.0);
    if (held(state, now_s, period, sample->skip, stall, dynrt_discard)) return L;

    ++state->win_samples;
    state->win_period_s += period;
    state->win_interval_s += sample->interval_s;
    if (sample->frames > 0 && sample->cost_s >= 0) {
        state->win_frames += sample->frames;
        state->win_cost_s += sample->cost_s;
        // Capped at the sample's own cost, so load_without_gen cannot fall below 0.
        state->win_capped_s += std::min(sample->cost_s, std::max(sample->gen_cost_s, 0.0));
    }
    if (sample->backpressure_s > 0) state->win_backpressure_s += sample->backpressure_s;
    if (state->win_period_s < p.window_s - WINDOW_EPSILON) return L;

    const double sum_period = state->win_period_s, sum_interval = state->win_interval_s;
    const double sum_cost = state->win_cost_s, sum_capped = state->win_capped_s, sum_bp = state->win_backpressure_s;
    const int samples = state->win_samples, frames = state->win_frames;
    ++state->windows;
    state->win_period_s = state->win_interval_s = state->win_cost_s = 0;
    state->win_backpressure_s = state->win_capped_s = 0;
    state->win_samples = state->win_frames = 0;

    // Too few finished frames to say what a frame costs.
    if (frames < 1 || double(frames) < p.thin_ratio * double(samples)) {
        ++state->thin_windows;
        state->over_streak = 0;
        state->headroom_s = 0;
        state->eval = 0;
        return L;
    }

    const double mean_period = sum_period / samples;
    const double mean_interval = sum_interval / samples;
    const double mean_cost = sum_cost / frames;
    // Measured per finished frame, not per window: 10 frames of 20 ms in 15 periods of 16 ms give
    // 1.25, where the plain sums would give 0.83 and hide the overrun.
    const double load = mean_cost / mean_period;
    state->load = load;
    state->bp_share = sum_interval > 0 ? sum_bp / sum_interval : 0;
    state->sample_hz = sum_interval > 0 ? double(samples) / sum_interval : 0;
    state->load_without_gen = (sum_cost - sum_capped) / frames / mean_period;
    state->window_closed = 1;
    const double share = state->bp_share;

    if (state->descent_armed) {
        if (state->descent_deadline_s == 0) state->descent_deadline_s = now_s + p.descent_s;
        if (now_s > state->descent_deadline_s) disarm_descent(state);
    }

    state->guest_bound = share < p.free_share && mean_interval > p.slow_guest_factor * mean_period &&
                         mean_cost < p.render_busy_factor * mean_interval;
    if (state->guest_bound) ++state->guest_bound_windows;

    if (state->eval) {
        ++state->eval_windows;
        if (state->eval_windows == 1) {
            forgive(state, now_s);
            return L;
        }
        state->eval = 0;
        const double d = state->load_before - state->load_predicted;
        // By cost, strike_factor 0.3 and a predicted drop from 1.2 to 0.8 ask for a saving of
        // 0.12. A step also counts as useful when the queue was full before it and is free now,
        // even with the cost unchanged.
        const bool worked = d <= 0 || d * p.strike_factor <= state->load_before - load ||
                            (state->bp_before >= p.queue_full_share && share < p.free_share);
        if (!state->eval_down) {
            learn_share(state, load);
        } else if (worked) {
            state->strike = 0;
            learn_share(state, load);
        } else {
            // The fast descent relies on cost following pixel area, which this step did not bear
            // out.
            disarm_descent(state);
            if (!state->strike) {
                state->strike_level = state->eval_from;
                state->strike = 1;
                state->strike_s = now_s;
                state->reason = "down step removed less than predicted (one strike)";
                state->change_s = now_s;
            } else {
                // Two in a row: neither step was worth it; go back above both.
                state->strike = 0;
                if (now_s - state->last_block_s > p.down_block_memory_s) state->down_block_len_s = p.down_block_s;
                state->last_block_s = now_s;
                // If the steps 4 to 3 and 3 to 2 both fail, this returns to max(4, 3) = 4.
                const int target =
                    std::clamp(std::max(int(state->strike_level), int(state->eval_from)), state->floor, state->ceiling);
                state->down_blocked_until_s = now_s + state->down_block_len_s;
                state->down_block_len_s = std::min(2.0 * state->down_block_len_s, p.down_block_max_s);
                if (target != L) {
                    ++state->undos;
                    state->level = target;
                    state->last_step_s = now_s;
                }
                state->headroom_s = 0;
                state->over_streak = 0;
                state->reason = "two down steps did not lower the cost: undone, down steps blocked";
                state->change_s = now_s;
                return target;
            }
        }
    }

    if (state->strike && now_s - state->strike_s > p.strike_expiry_s) state->strike = 0;
    forgive(state, now_s);

    // The paths that go on to a down step have ruled out the floor, so L - 1 stays in range; the
    // fast descent may lower the target further.
    int target = L - 1;
    const char *reason = nullptr;
    bool behind = false;
    bool up = false;
    if (state->guest_bound) {
        // A slow guest with an idle render thread gains nothing from fewer pixels.
        state->over = 0;
        state->over_streak = 0;
        if (state->descent_started) disarm_descent(state);
        state->reason = "guest-bound (no step)";
        up = true;
    } else if (load >= 1.0 - p.budget_margin) {
        state->over = 1;
        state->headroom_s = 0;
        ++state->over_streak;
        if (share >= p.queue_full_share) {
            behind = true;
        } else {
            if (L <= state->floor) {
                state->reason = "over budget at the floor";
                return L;
            }
            if (now_s < state->down_blocked_until_s) return L;
            // A small overrun must last for over_windows windows, while a load of interval_load or
            // more steps down at once.
            if (load < p.interval_load) {
                if (state->over_streak < p.over_windows) return L;
                reason = "render cost over budget";
            } else {
                reason = "render cost over the interval";
            }
        }
    } else if (share < p.queue_full_share) {
        state->over = 0;
        state->over_streak = 0;
        // A descent that has begun ends with the first window back in budget; one not yet begun
        // stays armed until its deadline.
        if (state->descent_started) disarm_descent(state);
        up = true;
    } else {
        state->over = 1;
        state->headroom_s = 0;
        ++state->over_streak;
        behind = true;
    }

    if (up) {
        if (L >= state->ceiling) {
            state->headroom_s = 0;
            return L;
        }
        // A queue share between free_share and queue_full_share is no reason to step down, but it
        // starts the headroom time over.
        if (share < p.free_share && predict(state->scaled_share, load, L, L + 1) <= p.headroom_load)
            state->headroom_s += sum_period;
        else
            state->headroom_s = 0;
        // headroom_s keeps growing while the spacing or a block holds the step back, so with
        // lasting headroom the step comes at the first window after they end.
        if (state->headroom_s < p.headroom_time_s - WINDOW_EPSILON || now_s - state->last_step_s < p.up_spacing_s ||
            now_s < state->up_blocked_until_s[L + 1])
            return L;
        begin_eval(state, L + 1, 0, load);
        state->bp_before = share;
        state->up_step_s[L + 1] = now_s;
        disarm_descent(state);
        state->level = L + 1;
        ++state->ups;
        state->headroom_s = 0;
        state->reason = "headroom";
        state->last_step_s = state->change_s = now_s;
        return L + 1;
    }

    bool fast = state->descent_armed != 0;
    if (behind) {
        if (L <= state->floor) {
            state->reason = "over budget at the floor";
            return L;
        }
        if (now_s < state->down_blocked_until_s) return L;
        reason = "queue full (render thread behind)";
        // A full queue with a moderate load begins the descent with a single level; the jump by
        // area waits for over_windows windows or a load of interval_load.
        if (fast && load < p.interval_load && state->over_streak < p.over_windows) {
            fast = false;
            state->descent_started = 1;
        }
    }
    if (fast) {
        target = dynrt_descent_target(state, load, L);
        if (target < L - 1) {
            ++state->fast_downs;
            reason = "fast descent (predicted from area)";
        }
        state->descent_started = 1;
    }

    begin_eval(state, target, 1, load);
    state->bp_before = share;
    relapse_check(state, now_s);
    state->level = target;
    ++state->downs;
    state->over_streak = 0;
    state->reason = reason;
    state->last_step_s = state->last_down_s = state->change_s = now_s;
    return target;
}
