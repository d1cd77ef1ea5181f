// The one OpenXR session: brought up lazily on the renderer's OpenGL context
// at the first frame after VR output is enabled, a frame loop (wait, begin,
// locate the eyes, hand the views to the caller, copy the caller's eye
// images into the swapchains, end with a projection or a quad layer), the
// runtime's events, and teardown and retry after a loss. Never raises, never
// prints: a failure is a 0 result, recorded in the status block as a stage
// name, a result code and a count. All calls on the thread that holds the
// context; no locks.
#pragma once

#include <cstddef>

#include "gte_projection.h"
#include "psx_openxr_records.h"
#include "psx_types.h"

struct PsxOpenXrStats {
    u32 compiled;  // 1 in every copy handed out
    u32 enabled;
    u32 initialized;
    u32 running;  // between xrBeginSession and xrEndSession
    u32 state;    // last XrSessionState
    u32 tracking;
    u32 frame_open;
    s32 result;  // of the last OpenXR call
    s32 last_failure_result;
    const char *last_failure;
    u64 view_flags;
    const char *stage;  // null reads as "off"
    u64 waits;
    u64 submitted;
    u64 empty;
    u64 failures;
    s64 predicted_time;
    u64 session_generation;  // never 0 once a session was made
    u64 submitted_session_generation;
    float ipd_m;
    float origin_up_dot;
    u32 origin_inversion_streak;
    u32 origin_ambiguous;
    double units_per_meter;
    u64 gl_version;  // major << 48 | minor << 32
    u64 min_gl_version, max_gl_version;
    s64 swapchain_format;
    char runtime[128];
    float eye_pose[2][7];  // position x, y, z, orientation x, y, z, w
    float eye_fov[2][4];   // left, right, up, down
    VAVEreRenderView eye_view[2];
    u64 submitted_pair_id;
    u64 submitted_guest_cycle;
    s64 submitted_predicted_time;
    u32 submitted_layer;  // 1 projection, 2 quad
    u64 quad_submitted;
    double quad_distance_m, quad_width_m, quad_height_m;
    u32 submitted_source;  // 0 repeated image, 1 stereo pair, 2 native picture
    u64 native_submitted;
    u64 submitted_native_frame;
    u64 losses;
    u32 submitted_surfaces;
    u64 surface_uploads;
    u64 surface_failures;
};
static_assert(offsetof(PsxOpenXrStats, last_failure) == 40);
static_assert(offsetof(PsxOpenXrStats, ipd_m) == 120);
static_assert(offsetof(PsxOpenXrStats, runtime) == 176);
static_assert(offsetof(PsxOpenXrStats, eye_view) == 392);
static_assert(sizeof(PsxOpenXrStats) == 864);

// Fills one acquired swapchain image: eye, GL texture, the swapchain's size;
// nonzero when filled.
using PsxOpenXrCopyFn = int (*)(int eye, u32 texture, int width, int height);

// The stereo render budget lives with the render-pair code above this layer;
// the host registers how to reach it (null entries: nothing is told).
struct PsxOpenXrBudgetHooks {
    void (*set_budget_ms)(double ms);
    void (*reset_budget)();
};
void psx_openxr_set_budget_hooks(const PsxOpenXrBudgetHooks *hooks);

int psx_openxr_enable(int on);
int psx_openxr_begin(int width, int height, double units_per_meter);
int psx_openxr_view(int eye, VAVEreRenderView *out);
int psx_openxr_quad(double distance, double width, double height);
int psx_openxr_end(int submit, PsxOpenXrCopyFn copy);
void psx_openxr_pair_metadata(u64 pair_id, u64 guest_cycle);
void psx_openxr_native_metadata(u64 frame);
void psx_openxr_recenter();
void psx_openxr_shutdown();
void psx_openxr_stats(PsxOpenXrStats *out);
int psx_openxr_session_active();

// Points the OpenGL renderer's OpenXR entries at this session.
struct GlServices;
void psx_openxr_fill_gl_services(GlServices *gl);
int psx_openxr_interp_gate(int a, int b, int c, int d);
// Controller input and hand poses; either record can be replaced by an
// injected one (null switches the override off).
int psx_openxr_input(PsxOpenXrInput *out);
void psx_openxr_input_snapshot(PsxOpenXrInput *out);
int psx_openxr_input_override(const PsxOpenXrInput *record);
int psx_openxr_hands(PsxOpenXrHands *out);
int psx_openxr_hands_override(const PsxOpenXrHands *record);
// An offset for tools to apply to a pair of eye poses.
int psx_openxr_pose_override(double x, double y, double z);
int psx_openxr_pose_pitch_override(double degrees);
void psx_openxr_pose_clear();
void psx_openxr_pose_bob(double orientations[2][4], double positions[2][3]);

// World-locked surfaces of the open frame (at most one per slot).
int psx_openxr_surface(const PsxOpenXrSurface *record);
int psx_openxr_surface_get(int slot, PsxOpenXrSurface *out);
int psx_openxr_surface_valid(const PsxOpenXrSurface *record);

// The session generation after `generation`: one more, skipping 0 on wrap-around.
u64 psx_openxr_next_generation(u64 generation);
