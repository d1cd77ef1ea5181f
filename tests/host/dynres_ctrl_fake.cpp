/*
 * Stands in for the two level controllers, dynres_* and dynrt_*, logging what they are asked in
 * g_dynres_script and answering from values a test puts there. Init, hold and force calls append
 * an entry tagged 'm' or 'r'; samples are not logged but raise a counter and leave their latest
 * input in the script. A test fills in level, load and decision, then sets decide, and the next
 * sample of either controller takes them. The templates in the unnamed namespace serve both state
 * types.
 */
#include "dynres_ctrl_fake.h"

#include <algorithm>

DynresScript g_dynres_script;

int DynresScript::count(char ctrl, const std::string &what) const {
    return int(std::count_if(calls.begin(), calls.end(),
                             [&](const DynresCall &c) { return c.ctrl == ctrl && c.what == what; }));
}

const DynresCall *DynresScript::last(char ctrl, const std::string &what) const {
    // Searches from the newest call back. The pointer returned points into calls, so use it before
    // another call is logged, since push_back may move the entries.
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
    c->reason = "";
}

template <typename Ctrl>
int force(Ctrl *c, int level) {
    // Zero or less ends forcing but keeps the current level. With floor 1 and ceiling 4, forcing 9
    // stores 4 in both fields, and a later 0 clears only forced.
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
    // Cleared on use, so one armed decision reaches one controller, whichever samples first.
    s.decide = false;
    ++c->windows;
    // Taken as scripted, without the clamp that init and force apply.
    c->level = s.level;
    c->load = s.load;
    c->reason = s.decision;
    c->change_s = now_s;
}

}  // namespace

void dynres_default_params(DynresParams *p) {
    *p = DynresParams{};
    p->window_s = 0.5;
    p->late_factor = 1.1;
}
const char *dynres_init(DynresState *c, const DynresParams *p, int floor, int ceiling, int level) {
    *c = DynresState{};
    c->params = *p;
    init(c, floor, ceiling, level);
    note('m', "init", floor, ceiling);
    return "start";
}
void dynres_hold(DynresState *c, double now_s, double seconds) {
    // A later request can lengthen a hold but not shorten it: with hold_until_s at 10, two seconds
    // asked at time 7 leave it at 10.
    c->hold_until_s = std::max(c->hold_until_s, now_s + seconds);
    note('m', "hold", seconds);
}
int dynres_sample(DynresState *c, double now_s, const DynresSample *sample) {
    g_dynres_script.last_main = *sample;
    decide(c, now_s);
    // windows stays nonzero after the first decision, so from then on these two follow the script
    // on every sample, even when no window closes.
    if (c->windows) {
        c->late = g_dynres_script.late;
        c->sample_hz = g_dynres_script.vblank_hz;
    }
    return c->level;
}
int dynres_force(DynresState *c, int level) {
    note('m', "force", level);
    return force(c, level);
}
void dynres_note_step_cost(DynresState *, double seconds) { note('m', "step cost", seconds); }
double dynres_up_blocked_s(const DynresState *, u32, double) { return 0; }

void dynrt_default_params(DynrtParams *p) {
    *p = DynrtParams{};
    p->window_s = 0.5;
    p->budget_margin = 0.1;
    p->descent_s = 0.5;
}
void dynrt_init(DynrtState *c, const DynrtParams *p, int floor, int ceiling, int level) {
    *c = DynrtState{};
    c->params = *p;
    init(c, floor, ceiling, level);
    note('r', "init", floor, ceiling);
}
void dynrt_hold(DynrtState *c, double now_s, double seconds) {
    c->hold_until_s = std::max(c->hold_until_s, now_s + seconds);
    note('r', "hold", seconds);
}
void dynrt_arm_descent(DynrtState *c) {
    c->descent_armed = 1;
    note('r', "descent");
}
int dynrt_sample(DynrtState *c, double now_s, const DynrtSample *sample) {
    g_dynres_script.last_rt = *sample;
    decide(c, now_s);
    // Refreshed on every sample, decision or not, while load follows the script here only as long
    // as over is set.
    c->over = g_dynres_script.over_budget;
    if (c->over) c->load = g_dynres_script.load;
    return c->level;
}
int dynrt_force(DynrtState *c, int level) {
    note('r', "force", level);
    return force(c, level);
}
double dynrt_up_blocked_s(const DynrtState *, u32, double) { return 0; }
