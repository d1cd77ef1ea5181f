// The level controllers are not built: each keeps the level it was given
// (or forced to) and decides nothing; frame generation is never on, so its
// hold does nothing and its counters stay 0.
#include "dynres_ctrl.h"

#include <algorithm>

namespace {

// Both controller records go through these three templates, so the main-thread and render-thread
// entry points differ only in parameters and a few extra fields. An init clears the record, copies
// the parameters and then settles the limits, ceiling after floor and level after both, because
// each clamp uses the one before. Sampling only reads the resulting level, and a null controller
// answers level 1.
template <typename Ctrl>
void init(Ctrl *ctrl, int floor, int ceiling, int level) {
    ctrl->floor = std::max(1, floor);
    ctrl->ceiling = std::max(ctrl->floor, ceiling);
    ctrl->level = std::clamp(level, ctrl->floor, ctrl->ceiling);
    ctrl->decision = "";
}

template <typename Ctrl>
void hold(Ctrl *ctrl, double now_s, double seconds) {
    // The later deadline wins, so a short hold cannot cut a longer one: with a hold until 10, one
    // second asked for at 8 leaves 10.
    if (ctrl) ctrl->hold_until_s = std::max(ctrl->hold_until_s, now_s + seconds);
}

template <typename Ctrl>
int force(Ctrl *ctrl, int level) {
    if (level <= 0) {
        // Releasing clears the mark but keeps the level that was forced; the level from before the
        // force is not restored.
        ctrl->forced = 0;
        ctrl->decision = "force released";
        return ctrl->level;
    }
    ctrl->level = ctrl->forced = std::clamp(level, ctrl->floor, ctrl->ceiling);
    ctrl->decision = "forced";
    return ctrl->level;
}

}  // namespace

void dynres_default_params(DynresParams *params) {
    if (params) *params = DynresParams{0.5, 1.1};
}

void dynres_init(DynresCtrl *ctrl, const DynresParams *params, int floor, int ceiling, int level) {
    if (!ctrl) return;
    *ctrl = DynresCtrl{};
    if (params) ctrl->params = *params;
    init(ctrl, floor, ceiling, level);
}

void dynres_hold(DynresCtrl *ctrl, double now_s, double seconds) { hold(ctrl, now_s, seconds); }
int dynres_sample(DynresCtrl *ctrl, double, const DynresSample *) { return ctrl ? ctrl->level : 1; }
int dynres_force(DynresCtrl *ctrl, int level) { return ctrl ? force(ctrl, level) : 1; }

void dynres_note_step_cost(DynresCtrl *ctrl, double seconds) {
    if (!ctrl || seconds <= 0) return;
    // The first positive cost seeds the estimate, later ones weigh 30 percent: 10 ms followed by
    // 20 ms gives 13 ms.
    ctrl->step_cost_s = ctrl->step_cost_s > 0 ? ctrl->step_cost_s * 0.7 + seconds * 0.3 : seconds;
}

double dynres_up_blocked_s(const DynresCtrl *, int, double) { return 0; }

void dynrt_default_params(DynrtParams *params) {
    if (params) *params = DynrtParams{0.5, 0.1, 0};
}

void dynrt_init(DynrtCtrl *ctrl, const DynrtParams *params, int floor, int ceiling, int level) {
    if (!ctrl) return;
    *ctrl = DynrtCtrl{};
    if (params) ctrl->params = *params;
    init(ctrl, floor, ceiling, level);
}

void dynrt_hold(DynrtCtrl *ctrl, double now_s, double seconds) { hold(ctrl, now_s, seconds); }

void dynrt_arm_descent(DynrtCtrl *ctrl) {
    // The default descent_s is 0, so arming does nothing until a caller supplies a positive time.
    if (ctrl && ctrl->params.descent_s > 0) ctrl->descent_armed = 1;
}

int dynrt_sample(DynrtCtrl *ctrl, double, const DynrtSample *) { return ctrl ? ctrl->level : 1; }
int dynrt_force(DynrtCtrl *ctrl, int level) { return ctrl ? force(ctrl, level) : 1; }
double dynrt_up_blocked_s(const DynrtCtrl *, int, double) { return 0; }

void gl_renderer_frame_gen_hold(int, double) {}

void gl_renderer_frame_gen_costs(u64 *runs, u64 *generated, double *total_s) {
    if (runs) *runs = 0;
    if (generated) *generated = 0;
    if (total_s) *total_s = 0;
}
