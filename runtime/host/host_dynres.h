// Dynamic resolution: once per host frame, measure how much of the frame
// budget the host spent drawing, hold the level around disturbances, let the
// level controller of the current mode (main thread or render thread) pick a
// level and step the OpenGL renderer's internal scale to it.
#pragma once

#include <cstdio>

#include "dynamic_resolution.h"
#include "frame_gen.h"
#include "gpu_gl_renderer.h"
#include "psx_types.h"

// What the tick reads around it; host_dynres_sources() starts bound to the
// real renderer, clock, display and host frame.
struct HostDynresSources {
    u64 (*counter)();
    u64 (*frequency)();
    int (*gl_presents)();
    int (*ceiling)();
    int (*step_now)(int level);  // 1 when the renderer stepped
    void (*stats)(GlDynresStats *out);
    void (*ledger)(GlSwapLedger *out);
    int (*render_thread_active)();
    void (*render_thread_costs)(GlRenderThreadCosts *out);
    int (*render_thread_measure)(int on);
    void (*render_thread_times)(u64 *busy_ns, u64 *idle_ns);
    u64 (*render_thread_wait_ns)();  // running total of the host's waits on the render thread
    int (*live_capable)();
    int (*set_scale_live)(int scale);  // the scale in force, 0 when refused
    int (*game_started)();
    int (*fast_forward)();
    // A 24-bit display, the display off, or a movie frame decoded lately.
    int (*movie_or_no_display)();
    int (*overlay_compile_busy)();
    void (*window_pixels)(int *width, int *height);
    // The pixel height of the window's display (the primary one without a
    // window); 0 when unknown.
    int (*display_pixel_height)();
    u64 (*pacer_wait_ticks)();  // running total of the host frame's pacer waits
    void (*frame_gen_hold)(int kind, double seconds);
    void (*frame_gen_costs)(u64 *generated, u64 *measured, u64 *cost_ns);
};
HostDynresSources &host_dynres_sources();

struct HostDynresStep {
    int from, to;
    double cost_ms, interval_ms;
    int pending;
};

struct HostDynres {
    u8 enabled;
    DynresState ctrl;
    DynrtState rt_ctrl;
    int floor, ceiling, force_level;
    // Baseline of the last tick.
    u8 have_baseline;
    u64 base_counter, base_pacer_wait;
    GlSwapLedger base_ledger;
    u64 step_cost_ticks;  // level steps since the last tick
    int window_w, window_h;
    u8 game_started;
    double pending_hold_s;
    const char *reason;
    HostDynresStep last_step;
    std::FILE *trace;
    double start_s;
    u8 rt_mode;
    // Render-thread baselines and what the trace averages per decision.
    GlRenderThreadCosts base_rt;
    u64 base_rt_busy_ns, base_rt_idle_ns, base_rt_wait_ns;
    u64 base_fg_runs, base_fg_generated;
    double base_fg_total_s, fg_cost_s;
    u8 rt_header_written;
    u64 rt_decisions;
    u64 avg_frames, avg_gpu_frames, avg_ticks;
    double avg_cpu_ns, avg_gpu_ns, avg_busy_ns, avg_idle_ns;
};
extern HostDynres g_dynres;

// Dynamic resolution asked for: the environment override when set, else the setting.
int dynres_requested();
// The floor level for a ceiling, display height and reference height.
int dynres_floor_level(int ceiling, int display_lines, int ref_lines);
void dynres_setup();
void dynres_tick();
void dynres_apply_level(int level);
// The level in force; -1 when dynamic resolution is off. 0 releases a force.
int psx_dynres_force(int level);
// A hold the next tick takes up (savestate load, menu or pause closed).
void dynres_hold_pending(double seconds);
// The status members (no braces) of the controller in force; the length of
// the whole text, which is cut at the buffer's end.
int psx_dynres_status_json(char *buffer, std::size_t size);
// Closes the trace and forgets the session.
void dynres_shutdown();
