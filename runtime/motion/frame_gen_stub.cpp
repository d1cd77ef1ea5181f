// Frame generation is not built: it is never switched on, plans nothing,
// never asks for a tick, and its hold does nothing and its counters stay 0.
#include "frame_gen.h"

u64 fg_tick(void *, u64) { return 0; }
void fg_run_reset() {}
void fg_list_open() {}
void fg_rotate() {}
int fg_capture_record(u32, u32, const void *, u32) { return 0; }
void fg_present_real() {}
void fg_surfaces_ensure(int) {}
void fg_capture_live(int) {}
int fg_slots(double, double) { return 0; }
double fg_plan_hz(double, double refresh_hz) { return refresh_hz; }
int fg_plan(double, double, double, double, double, int) { return 0; }
double fg_step_s(double period_s, double, int) { return period_s; }
void fg_breaker_init(FgBreaker *breaker, double initial_s, double max_s, double window_s) {
    if (breaker) *breaker = FgBreaker{initial_s, max_s, window_s, 0, 0, 0};
}
int fg_breaker_open(FgBreaker *, double) { return 0; }
void fg_ceiling_init(FgCeiling *ceiling, int start, double raise_period_s) {
    if (ceiling) *ceiling = FgCeiling{start, start, raise_period_s, 0};
}
int fg_ceiling_get(FgCeiling *ceiling, double) { return ceiling ? ceiling->value : 0; }
void fg_ceiling_trip(FgCeiling *, int, double) {}
void fg_cost_init(FgCost *cost, double multiplier, double cap) {
    if (cost) *cost = FgCost{multiplier, cap, 0, 0, 0, 0, 0};
}
void fg_cost_cold(FgCost *, int) {}
void fg_cost_add(FgCost *, double, double) {}
double fg_cost_estimate(FgCost *, double, double) { return 0; }
void fg_trip(const char *) {}
void fg_cam_defaults(FgCamParams *params) {
    if (params) *params = FgCamParams{0, 0};
}
int fg_cam_fit(int, int, const FgCamParams *, FgCamFit *fit) {
    if (fit) *fit = FgCamFit{0, "frame generation not available", -1, 0, {}, {}, {}};
    return 0;
}
int fg_cam_place(int, const FgCamFit *, float) { return 0; }
int fg_pace_note(FgPace *, double, double, double) { return 0; }
void gl_renderer_frame_gen_hold(int, double) {}
void gl_renderer_frame_gen_costs(u64 *runs, u64 *generated, double *total_s) {
    if (runs) *runs = 0;
    if (generated) *generated = 0;
    if (total_s) *total_s = 0;
}
