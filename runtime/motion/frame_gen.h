// Frame generation: the recorded triangles of two real frames, the camera
// motion between them, where every vertex lands at a phase in between, and
// the small decisions of planning, pacing and protection. Pure functions
// over caller-owned records; the OpenGL renderer owns the instances.
#pragma once

#include "psx_types.h"

// One recorded triangle: 31 words.
struct FgPrim {
    u32 cmd_index;
    u32 hash;
    u32 view_key;
    float area[4];  // x1, y1, x2, y2 relative to the display
    u32 keys[3];    // 0 = no source
    float sx[3], sy[3];
    float cam[9];  // X, Y, Z of vertex 0, 1, 2
    float h[3];
    float depth[3];
};
static_assert(sizeof(FgPrim) == 31 * 4);

struct FgPrimList {
    FgPrim *items;
    u32 count, capacity;
};

struct FgCamParams {
    int iterations;
    float inlier_tol;
    float min_inlier_frac;
    int min_pairs;
    float max_turn;
    float max_move;
    float object_tol;
    int partial_ok;
    int method_tag;
};

struct FgPairPoint {
    u32 key;
    float x, y, z, h;
};

enum { FG_PLACE_UNCHANGED = 0, FG_PLACE_CAMERA = 1, FG_PLACE_OBJECT = 2, FG_PLACE_NEIGHBOUR = 3 };

struct FgVertPlace {
    u8 cls;
    s8 view;
    u8 paired;
    float ax, ay, az;  // from-frame camera-space position of an object vertex
};

struct FgViewFit {
    u32 view_key, gathered, pairs, inliers;
    int ok;
    float area[4];
    double q[4];  // w, x, y, z with w >= 0
    double t[3];
    const char *message;
};

struct FgCamFit {
    int ok, method_tag;
    const char *message;
    u32 view_count, prim_count;
    u32 n_camera, n_object, n_neighbour, n_unchanged;
    u32 clamped, guessed;
    FgViewFit views[4];
};

struct FgMargins {
    float w[4][4];  // per view: left, top, right, bottom
};

u32 fg_hash(u32 start, const u32 *words, u32 count);
void fg_prims_reset(FgPrimList *list);
void fg_prims_free(FgPrimList *list);
int fg_prims_add(FgPrimList *list, const FgPrim *prim);
// Allocation failure injection for tests: the next `n` allocations fail.
void fg_fail_allocations(int n);
void q_to_m(const double q[4], double m[9]);
void fg_cam_defaults(FgCamParams *params);
int fg_cam_fit(const FgPrimList *from, const FgPrimList *to, const FgCamParams *params, FgCamFit *fit,
               FgVertPlace *places);
void fg_cam_place(const FgPrimList *list, FgCamFit *fit, const FgVertPlace *places, float phase, float *px,
                  float *py, FgMargins *margins);
int fg_view_affine(const FgCamFit *fit, int view, float phase, float matrix[9], float offset[3]);
int fg_view_affine_older(const FgCamFit *fit, int view, float phase, float matrix[9], float offset[3]);
void fg_hud_lerp(const FgPrimList *later, const FgPrimList *earlier, float fraction, float *px, float *py,
                 float tolerance);
void fg_hud_match(const FgPrimList *later, const FgPrimList *earlier, float tolerance, u8 *flags);

// ---- Planning, pacing and protection (times in seconds, "ns" in nanoseconds)
struct FgBreaker {
    double open_at, backoff, last_end;
    double base, maximum, window;
    u32 trips;
    const char *reason;
};
struct FgCostEstimator {
    double average;
    u32 samples, cold_skipped, probes;
    int cold_remaining, probing;
    double over_since, probe_start, probe_interval, base_interval, max_interval;
    int spike_clamp;
};
struct FgCeiling {
    int current, maximum;
    double last_change, interval;
};
struct FgPace {
    double expected;
    int started;
};

int fg_slots(double period, double refresh_hz);
double fg_plan_hz(double period, double refresh_hz);
int fg_plan(double period, double plan_hz, double real_cost, double generated_cost, double budget_frac, int ceiling);
double fg_step_s(double period, double refresh_hz, int n);
u64 fg_next_due(u64 due_ns, u64 now_ns, u64 step_ns);
double fg_clock_phase(u64 elapsed_ns, u64 step_ns, u64 frame_ns);
void fg_breaker_init(FgBreaker *breaker, double base, double maximum, double window);
double fg_breaker_trip(FgBreaker *breaker, double now, const char *reason);
int fg_breaker_open(const FgBreaker *breaker, double now);
void fg_cost_init(FgCostEstimator *cost, double interval, double max_interval);
void fg_cost_cold(FgCostEstimator *cost, int n);
void fg_cost_add(FgCostEstimator *cost, double sample, double budget);
double fg_cost_estimate(FgCostEstimator *cost, double now, double budget);
void fg_ceiling_init(FgCeiling *ceiling, int value, double interval);
void fg_ceiling_trip(FgCeiling *ceiling, int n, double now);
int fg_ceiling_get(FgCeiling *ceiling, double now);
int fg_pace_note(FgPace *pace, double now, double period, double tolerance);
