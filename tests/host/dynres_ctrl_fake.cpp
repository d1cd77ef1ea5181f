#include "dynres_ctrl_fake.h"

#include <algorithm>

DynresScript g_dynres_script;

int DynresScript::count(char ctrl, const std::string &what) const {
    return int(std::count_if(calls.begin(), calls.end(),
                             [&](const DynresCall &c) { return c.ctrl == ctrl && c.what == what; }));
}

const DynresCall *DynresScript::last(char ctrl, const std::string &what) const {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
        if (it->ctrl == ctrl && it->what == what) return &*it;
    return nullptr;
}

namespace {

void note(char ctrl, const char *what, double a = 0, double b = 0) {
    g_dynres_script.calls.push_back({ctrl, what, a, b});
}

template <typename Ctrl>
void init(Ctrl *c, int floor, int ceiling, int level) {
    c->floor = floor;
    c->ceiling = ceiling;
    c->level = std::clamp(level, floor, ceiling);
    c->decision = "";
}

template <typename Ctrl>
int force(Ctrl *c, int level) {
    if (level <= 0) {
        c->forced = 0;
        return c->level;
    }
    c->level = c->forced = std::clamp(level, c->floor, c->ceiling);
    return c->level;
}

template <typename Ctrl>
void decide(Ctrl *c, double now_s) {
    DynresScript &s = g_dynres_script;
    ++s.samples;
    if (!s.decide) return;
    s.decide = false;
    ++c->decisions;
    c->level = s.level;
    c->load = s.load;
    c->decision = s.decision;
    c->decision_s = now_s;
}

}  // namespace

void dynres_default_params(DynresParams *p) { *p = DynresParams{0.5, 1.1}; }
void dynres_init(DynresCtrl *c, const DynresParams *p, int floor, int ceiling, int level) {
    *c = DynresCtrl{};
    c->params = *p;
    init(c, floor, ceiling, level);
    note('m', "init", floor, ceiling);
}
void dynres_hold(DynresCtrl *c, double now_s, double seconds) {
    c->hold_until_s = std::max(c->hold_until_s, now_s + seconds);
    note('m', "hold", seconds);
}
int dynres_sample(DynresCtrl *c, double now_s, const DynresSample *sample) {
    g_dynres_script.last_main = *sample;
    decide(c, now_s);
    if (c->decisions) {
        c->late = g_dynres_script.late;
        c->vblank_hz = g_dynres_script.vblank_hz;
    }
    return c->level;
}
int dynres_force(DynresCtrl *c, int level) {
    note('m', "force", level);
    return force(c, level);
}
void dynres_note_step_cost(DynresCtrl *, double seconds) { note('m', "step cost", seconds); }
double dynres_up_blocked_s(const DynresCtrl *, int, double) { return 0; }

void dynrt_default_params(DynrtParams *p) { *p = DynrtParams{0.5, 0.1, 0.5}; }
void dynrt_init(DynrtCtrl *c, const DynrtParams *p, int floor, int ceiling, int level) {
    *c = DynrtCtrl{};
    c->params = *p;
    init(c, floor, ceiling, level);
    note('r', "init", floor, ceiling);
}
void dynrt_hold(DynrtCtrl *c, double now_s, double seconds) {
    c->hold_until_s = std::max(c->hold_until_s, now_s + seconds);
    note('r', "hold", seconds);
}
void dynrt_arm_descent(DynrtCtrl *c) {
    c->descent_armed = 1;
    note('r', "descent");
}
int dynrt_sample(DynrtCtrl *c, double now_s, const DynrtSample *sample) {
    g_dynres_script.last_rt = *sample;
    decide(c, now_s);
    c->over_budget = g_dynres_script.over_budget;
    c->share = g_dynres_script.share;
    return c->level;
}
int dynrt_force(DynrtCtrl *c, int level) {
    note('r', "force", level);
    return force(c, level);
}
double dynrt_up_blocked_s(const DynrtCtrl *, int, double) { return 0; }

void gl_renderer_frame_gen_hold(int kind, double seconds) { g_dynres_script.fg_holds.push_back({kind, seconds}); }
void gl_renderer_frame_gen_costs(u64 *runs, u64 *generated, double *total_s) {
    *runs = 0;
    *generated = 0;
    *total_s = 0;
}
