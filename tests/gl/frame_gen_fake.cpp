// Frame generation scripted for tests: plans, fits and breaker answers come
// from g_fg_script; what the renderer asked is noted there too.
#include "frame_gen_fake.h"

FgScript g_fg_script;

u64 fg_tick(void *, u64) { return 0; }
void fg_run_reset() {}
void fg_list_open() {}
void fg_rotate() { ++g_fg_script.rotations; }
int fg_capture_record(u32, u32, const void *, u32) { return 1; }
void fg_present_real() { ++g_fg_script.real_presents; }
void fg_surfaces_ensure(int) {}
void fg_capture_live(int) {}
int fg_slots(double period_s, double) {
    g_fg_script.last_period = period_s;
    return g_fg_script.slots;
}
double fg_plan_hz(double, double refresh_hz) { return refresh_hz; }
int fg_plan(double, double, double, double, double, int) { return g_fg_script.plan; }
double fg_step_s(double period_s, double, int count) { return period_s / (count + 1); }
void fg_breaker_init(FgBreaker *, double, double, double) {}
int fg_breaker_open(FgBreaker *, double) { return g_fg_script.breaker_open; }
void fg_ceiling_init(FgCeiling *, int, double) {}
int fg_ceiling_get(FgCeiling *, double) { return 15; }
void fg_ceiling_trip(FgCeiling *, int, double) {}
void fg_cost_init(FgCost *, double, double) {}
void fg_cost_cold(FgCost *, int) {}
void fg_cost_add(FgCost *, double, double) {}
double fg_cost_estimate(FgCost *, double, double) { return 0; }
void fg_trip(const char *) { ++g_fg_script.trips; }
void fg_cam_defaults(FgCamParams *params) { *params = FgCamParams{}; }
int fg_cam_fit(int, int, const FgCamParams *, FgCamFit *fit) {
    *fit = FgCamFit{g_fg_script.fit_valid, g_fg_script.fit_valid ? "" : "no motion", 0, 1, {}, {}, {}};
    return g_fg_script.fit_valid;
}
int fg_cam_place(int, const FgCamFit *, float) { return 0; }
int fg_pace_note(FgPace *, double, double, double) { return 0; }
