// Frame generation scripted for tests: plans, fits and breaker answers come
// from g_fg_script; what the renderer asked is noted there too.
#include "frame_gen_fake.h"

FgScript g_fg_script;

int fg_slots(double period, double) {
    // Kept so a test can read back the period the renderer last asked about; the second argument
    // has no effect.
    g_fg_script.last_period = period;
    return g_fg_script.slots;
}
double fg_plan_hz(double, double refresh_hz) { return refresh_hz; }
int fg_plan(double, double, double, double, double, int) { return g_fg_script.plan; }
// The n generated frames cut a period into n + 1 equal steps: a period of 1/30 s with n = 2 gives
// 1/90 s.
double fg_step_s(double period, double, int n) { return period / (n + 1); }
void fg_breaker_init(FgBreaker *, double, double, double) {}
double fg_breaker_trip(FgBreaker *, double, const char *) {
    ++g_fg_script.trips;
    return 0;
}
int fg_breaker_open(const FgBreaker *, double) { return g_fg_script.breaker_open; }
void fg_ceiling_init(FgCeiling *, int, double) {}
int fg_ceiling_get(FgCeiling *, double) { return 15; }
void fg_ceiling_trip(FgCeiling *, int, double) {}
void fg_cost_init(FgCostEstimator *, double, double) {}
void fg_cost_cold(FgCostEstimator *, int) {}
void fg_cost_add(FgCostEstimator *, double, double) {}
double fg_cost_estimate(FgCostEstimator *, double, double) { return 0; }
void fg_cam_defaults(FgCamParams *params) { *params = FgCamParams{}; }
int fg_cam_fit(const FgPrimList *, const FgPrimList *, const FgCamParams *, FgCamFit *fit, FgVertPlace *) {
    *fit = FgCamFit{};
    // The whole fit is reset first, so a field the script does not set never carries over from an
    // earlier call. The message is null exactly when the fit is valid.
    fit->ok = g_fg_script.fit_valid;
    fit->message = g_fg_script.fit_valid ? nullptr : g_fg_script.fit_message;
    fit->view_count = 1;
    return g_fg_script.fit_valid;
}
void fg_cam_place(const FgPrimList *, FgCamFit *, const FgVertPlace *, float, float *, float *, FgMargins *) {}
int fg_pace_note(FgPace *, double, double, double) { return 0; }
int fg_view_affine(const FgCamFit *, int, float, float *, float *) { return 0; }
int fg_view_affine_older(const FgCamFit *, int, float, float *, float *) { return 0; }
void fg_hud_lerp(const FgPrimList *, const FgPrimList *, float, float *, float *, float) {}
void fg_hud_match(const FgPrimList *, const FgPrimList *, float, u8 *) {}
// The second argument is ignored, so due times stay on a fixed grid: due 100 with step 10 gives
// 110 however late the caller is, and no step is skipped.
u64 fg_next_due(u64 due_ns, u64, u64 step_ns) { return due_ns + step_ns; }
double fg_clock_phase(u64, u64, u64) { return 0.5; }
