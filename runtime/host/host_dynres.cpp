/*
 * Turns per-frame timings into a level request for the OpenGL renderer. dynres_setup works out the
 * floor and ceiling and prepares both level controllers; dynres_tick then subtracts the last
 * tick's running totals from the current ones, collects the reasons to hold, feeds one controller
 * and hands its level to dynres_apply_level. Session state lives in g_dynres, and the clock,
 * renderer and display are read through the function table of host_dynres_sources. The first tick
 * after setup only records baselines, so decisions start with the second.
 */
#include "host_dynres.h"

#include <SDL3/SDL.h>
#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config_apply.h"
#include "fntrace.h"
#include "gpu.h"
#include "host_window.h"
#include "host_frame.h"
#include "host_output.h"
#include "host_resolution.h"
#include "host_services.h"
#include "host_state.h"
#include "render_thread.h"

// Setup and shutdown reset this to a value-initialised struct, so zero or null in a field has to
// mean "nothing yet". After shutdown reason is null, which the status text allows for.
HostDynres g_dynres;

namespace {

// A missing decode hook counts as no movie. With the hook, a count of 0 or 1 frames since the last
// decode still counts as a movie, and 2 ends it.
int real_movie_or_no_display() {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (info.depth24 || info.disabled) return 1;
    const auto since = host_services().mdec_frames_since_decode;
    return since && since() < 2 ? 1 : 0;
}

int real_overlay_compile_busy() {
    const auto busy = host_services().autocompile_busy;
    return busy ? busy() : 0;
}

// Without a window the size stays 0x0, which frame_hold treats as not measured yet, so the first
// real size does not count as a resize.
void real_window_pixels(int *width, int *height) {
    *width = *height = 0;
    if (sdl_window) SDL_GetWindowSizeInPixels(sdl_window, width, height);
}

}  // namespace

namespace {

void real_render_thread_times(u64 *busy_ns, u64 *idle_ns) {
    RtStats stats{};
    rt_get_stats(&stats);
    *busy_ns = stats.busy_ns;
    *idle_ns = stats.idle_ns;
}

// Both kinds of wait are summed into one running total; render_thread_step takes its growth per
// tick as backpressure.
u64 real_render_thread_wait_ns() {
    RtStats stats{};
    rt_get_stats(&stats);
    return stats.frame_wait_ns + stats.space_wait_ns;
}

HostDynresSources real_sources() {
    HostDynresSources s{};
    // The lambdas capture nothing, so they convert to plain function pointers, and those that read
    // globals such as sdl_window do so at each call, not when the table is built.
    s.counter = [] { return u64(SDL_GetPerformanceCounter()); };
    s.frequency = [] { return u64(SDL_GetPerformanceFrequency()); };
    s.gl_presents = [] { return g_gl_active; };
    s.ceiling = gl_renderer_dynamic_resolution_ceiling;
    s.step_now = gl_renderer_step_internal_scale_now;
    s.stats = gl_renderer_dynres_stats;
    s.ledger = gl_renderer_host_ledger;
    s.render_thread_active = gl_renderer_render_thread_active;
    s.render_thread_costs = gl_renderer_render_thread_costs;
    s.render_thread_measure = gl_renderer_render_thread_measure;
    s.render_thread_times = real_render_thread_times;
    s.render_thread_wait_ns = real_render_thread_wait_ns;
    s.live_capable = gl_renderer_internal_scale_live_capable;
    s.set_scale_live = gl_renderer_set_internal_scale_live;
    s.game_started = fntrace_is_game_started;
    s.fast_forward = psx_presentation_fast_forward;
    s.movie_or_no_display = real_movie_or_no_display;
    s.overlay_compile_busy = real_overlay_compile_busy;
    s.window_pixels = real_window_pixels;
    s.display_pixel_height = [] { return psx_sdl_display_pixel_height(sdl_window); };
    s.pacer_wait_ticks = [] { return g_frame_report_wait_ticks; };
    s.frame_gen_hold = gl_renderer_frame_gen_hold;
    s.frame_gen_costs = gl_renderer_frame_gen_costs;
    return s;
}

HostDynresSources &src() { return host_dynres_sources(); }

// A frequency of 0 becomes 1.0, so the divisions by it stay finite.
double freq() {
    const u64 f = src().frequency();
    return f ? double(f) : 1.0;
}

double seconds_now() { return double(src().counter()) / freq(); }

// Asks the renderer, not a controller: a controller may have picked a level that the renderer has
// not taken.
int current_level() {
    GlDynresStats stats{};
    src().stats(&stats);
    return stats.current;
}

// Does nothing without an open trace, so callers may write unconditionally. Flushing after each
// write keeps finished rows in the file if the process ends abruptly.
void write_trace(const char *line) {
    if (!g_dynres.trace) return;
    std::fputs(line, g_dynres.trace);
    std::fflush(g_dynres.trace);
}

// A limit of 0 or less means no cap. An unknown height of 0 passes through and leads
// dynres_floor_level to level 1 when the floor follows the display.
int display_lines_capped() {
    int lines = src().display_pixel_height();
    if (g_video_match_max_lines > 0 && lines > g_video_match_max_lines) lines = g_video_match_max_lines;
    return lines;
}

// Must run when the render-thread mode begins; otherwise the first differences would include work
// done before the switch.
void take_rt_baselines() {
    src().render_thread_costs(&g_dynres.base_rt);
    src().render_thread_times(&g_dynres.base_rt_busy_ns, &g_dynres.base_rt_idle_ns);
    g_dynres.base_rt_wait_ns = src().render_thread_wait_ns();
    u64 cost_ns = 0;
    src().frame_gen_costs(&g_dynres.base_fg_generated, &g_dynres.base_fg_runs, &cost_ns);
    g_dynres.base_fg_total_s = double(cost_ns) * 1e-9;
}

// The holds of this tick, in order; each later one replaces the earlier.
struct Hold {
    // Null when nothing disturbed this tick. The texts are also compared by content later on, so
    // they act as keys as well as labels.
    const char *reason = nullptr;
    double seconds = 0;
    // Marks the tick's sample as idle for the controller. Unlike reason and seconds it
    // accumulates: fast-forward plus a resize gives "window resize", 1.0 s, idle 1.
    int idle = 0;
    // Tells switch_mode that the hold was shortened on purpose, so that it raises it to no more
    // than 0.5 s.
    bool capped = false;
};

// Gathers the disturbances of one tick and updates the remembered game and window state as it
// goes, so it must run exactly once per measured tick; a second call would miss the game entry,
// the resize and the pending hold.
Hold frame_hold() {
    Hold h;
    const auto set = [&h](const char *reason, double seconds, int idle) {
        h.reason = reason;
        h.seconds = seconds;
        h.idle |= idle;
    };
    const int started = src().game_started() ? 1 : 0;
    // Boot has no timed hold, only idle samples, repeated each tick until the game starts. The
    // change to started then gives the single 5 s entry hold.
    if (!started) set("boot", 0, 1);
    else if (!g_dynres.game_started) set("game entry", 5.0, 0);
    g_dynres.game_started = u8(started);
    const bool from_entry = h.reason && std::strcmp(h.reason, "game entry") == 0;
    if (src().fast_forward()) set("fast-forward", 1.0, 1);
    if (src().movie_or_no_display()) set("FMV or no display", 1.0, 1);
    if (src().overlay_compile_busy()) set("overlay compile", 1.0, 1);
    int w = 0, h_px = 0;
    src().window_pixels(&w, &h_px);
    const bool measured = g_dynres.window_w || g_dynres.window_h;
    if (measured && (w != g_dynres.window_w || h_px != g_dynres.window_h)) set("window resize", 1.0, 0);
    g_dynres.window_w = w;
    g_dynres.window_h = h_px;
    bool pending_longer = false;
    // A pending hold can lengthen the current one but not shorten it: 1.0 s pending over a 5.0 s
    // entry stays 5.0 s, under the new reason. It is cleared here so that it applies once.
    if (g_dynres.pending_hold_s > 0) {
        pending_longer = g_dynres.pending_hold_s > h.seconds;
        set("savestate load", std::max(g_dynres.pending_hold_s, h.seconds), 0);
        g_dynres.pending_hold_s = 0;
    }
    // from_entry is tested first because reason may be null, which strcmp must not receive.
    const bool last_is_entry = from_entry && std::strcmp(h.reason, "game entry") == 0;
    // In render-thread mode these holds last at most 0.5 s, so a 5.0 s game entry becomes 0.5 s.
    // rt_mode is still the previous tick's mode here, since switch_mode runs afterwards.
    if (g_dynres.rt_mode && (last_is_entry || (pending_longer && !h.idle))) {
        h.seconds = std::min(h.seconds, 0.5);
        h.capped = true;
    }
    return h;
}

// Restarts the controller of the new mode at the level the renderer already has, so the change of
// mode does not itself ask for a step. Only the caller's comparison with rt_mode keeps this from
// running every tick.
void switch_mode(int rt, Hold *h) {
    g_dynres.rt_mode = u8(rt);
    const int level = current_level();
    if (rt) {
        // Copied out first because the parameters live inside the very state that is about to be
        // initialised.
        const DynrtParams params = g_dynres.rt_ctrl.params;
        dynrt_init(&g_dynres.rt_ctrl, &params, g_dynres.floor, g_dynres.ceiling, level);
        // A force set earlier belongs to the session, not to one controller, so it is applied
        // again after the restart.
        if (g_dynres.force_level > 0) dynrt_force(&g_dynres.rt_ctrl, g_dynres.force_level);
    } else {
        const DynresParams params = g_dynres.ctrl.params;
        dynres_init(&g_dynres.ctrl, &params, g_dynres.floor, g_dynres.ceiling, level);
        if (g_dynres.force_level > 0) dynres_force(&g_dynres.ctrl, g_dynres.force_level);
    }
    // Each switch brings a minimum hold, 1.0 s or 0.5 s after a capped one, while a longer hold
    // stands. An existing reason is kept over the one for the switch.
    h->seconds = std::max(h->seconds, h->capped ? 0.5 : 1.0);
    if (!h->reason) h->reason = rt ? "render thread started" : "render thread stopped";
    src().render_thread_measure(rt ? 1 : 0);
    if (rt) {
        // Taken after measuring is turned on, and before render_thread_step runs later in the same
        // tick, so that step sees only what came after this point.
        take_rt_baselines();
        g_dynres.fg_cost_s = 0;
    }
}

// Steps the controller that judges by the main thread's busy seconds. The hold goes in before the
// sample so that it already covers this tick.
int main_thread_step(double t, double busy, double period, double elapsed, const Hold &h) {
    DynresState &ctrl = g_dynres.ctrl;
    if (h.seconds > 0) dynres_hold(&ctrl, t, h.seconds);
    // The last reason stays visible until its hold has run out, though the disturbance itself may
    // have lasted one tick.
    if (h.reason) g_dynres.reason = h.reason;
    else if (t >= ctrl.hold_until_s) g_dynres.reason = "";
    const u64 windows = ctrl.windows;
    const DynresSample sample{period, elapsed, busy, h.idle};
    const int level = dynres_sample(&ctrl, t, &sample);
    // The window counter moves when the controller closes a window, so the trace gets a row per
    // window, not per tick. The decision column is filled only if the change carries this tick's
    // time.
    if (g_dynres.trace && ctrl.windows != windows) {
        const char *decision = ctrl.change_s == t && ctrl.reason ? ctrl.reason : "";
        write_trace(fmt::format("{:.3f},{},{:.3f},{},{:.2f},{}\n", t - g_dynres.start_s, ctrl.level, ctrl.load,
                                ctrl.late, ctrl.sample_hz, decision)
                        .c_str());
    }
    return level;
}

// Steps the controller that judges by render-thread cost and backpressure. All inputs are
// differences of running totals, and the baselines move on every call, even when no frame was
// finished.
int render_thread_step(double t, double period, double elapsed, const Hold &h) {
    DynrtState &ctrl = g_dynres.rt_ctrl;
    if (h.seconds > 0) dynrt_hold(&ctrl, t, h.seconds);
    if (h.reason) {
        g_dynres.reason = h.reason;
        // These texts must match the ones frame_hold sets, letter for letter; changing one side
        // alone would silently stop the descent from being armed.
        if (!std::strcmp(h.reason, "savestate load") || !std::strcmp(h.reason, "game entry") ||
            !std::strcmp(h.reason, "window resize"))
            dynrt_arm_descent(&ctrl);
    } else if (t >= ctrl.hold_until_s) {
        g_dynres.reason = "";
    }

    GlRenderThreadCosts costs{};
    src().render_thread_costs(&costs);
    u64 busy_ns = 0, idle_ns = 0;
    src().render_thread_times(&busy_ns, &idle_ns);
    const GlRenderThreadCosts &base = g_dynres.base_rt;
    const u64 frames = costs.frames - base.frames;
    const double render_cost = double(costs.cost_ns - base.cost_ns) / 1e9;
    const u64 wait_ns = src().render_thread_wait_ns();
    const double backpressure = double(wait_ns - g_dynres.base_rt_wait_ns) / 1e9;

    // The generator's cost: its average time per measured frame times the
    // frames it generated, kept until a measured tick takes it.
    u64 runs = 0, generated = 0, cost_ns = 0;
    src().frame_gen_costs(&generated, &runs, &cost_ns);
    const double total_s = double(cost_ns) * 1e-9;
    // For example, 4 measured runs costing 2 ms in total average 0.5 ms; with 8 frames generated
    // since the last tick, 4 ms is added. Without a measured run there is no average, and the
    // division is skipped.
    const u64 d_runs = runs - g_dynres.base_fg_runs;
    if (d_runs > 0)
        g_dynres.fg_cost_s +=
            (total_s - g_dynres.base_fg_total_s) / double(d_runs) * double(generated - g_dynres.base_fg_generated);
    double generator = 0;
    // Idle ticks drop the saved generator cost so it cannot burden the first real sample.
    // Otherwise it waits for a tick with finished frames, which gives it a frame count to be
    // spread over.
    if (h.idle) {
        g_dynres.fg_cost_s = 0;
    } else if (frames > 0) {
        generator = g_dynres.fg_cost_s;
        g_dynres.fg_cost_s = 0;
    }

    g_dynres.avg_frames += frames;
    g_dynres.avg_gpu_frames += costs.gpu_frames - base.gpu_frames;
    g_dynres.avg_cpu_ns += double(costs.cpu_ns - base.cpu_ns);
    g_dynres.avg_gpu_ns += double(costs.gpu_ns - base.gpu_ns);
    g_dynres.avg_busy_ns += double(busy_ns - g_dynres.base_rt_busy_ns);
    g_dynres.avg_idle_ns += double(idle_ns - g_dynres.base_rt_idle_ns);
    // base refers to this same struct, so the overwrite must come after the last difference taken
    // from it; moved up, the differences would all be zero.
    g_dynres.base_rt = costs;
    g_dynres.base_rt_busy_ns = busy_ns;
    g_dynres.base_rt_idle_ns = idle_ns;
    g_dynres.base_rt_wait_ns = wait_ns;
    g_dynres.base_fg_runs = runs;
    g_dynres.base_fg_generated = generated;
    g_dynres.base_fg_total_s = total_s;

    const int before = ctrl.level;
    const u64 windows = ctrl.windows;
    // Clamped to the largest s32, so a huge difference cannot turn negative in the conversion.
    const s32 frames_done = s32(std::min<u64>(frames, 0x7FFFFFFF));
    const DynrtSample sample{period, elapsed, frames_done, render_cost + generator, backpressure, h.idle, generator};
    const int level = dynrt_sample(&ctrl, t, &sample);
    // A step down and a load at the budget line ask for different hold kinds, and the step down
    // wins. With a margin of 0.1 the line would be a load of 0.90, the value the status text
    // reports as budget.
    if (level < before) src().frame_gen_hold(0, 0.25);
    else if (ctrl.over > 0 && ctrl.load >= 1.0 - ctrl.params.budget_margin) src().frame_gen_hold(1, 0.1);

    if (g_dynres.trace && ctrl.windows != windows) {
        // The file opens with the main-thread column names, so this mode announces its own columns
        // before its first row, once per session.
        if (!g_dynres.rt_header_written) {
            write_trace("# render thread: t_s,level,load,bp_share,guest_hz,cpu_ms,gpu_ms,guest_bound,decision\n");
            g_dynres.rt_header_written = 1;
        }
        // Nanoseconds per frame turned into milliseconds: 60,000,000 ns over 30 frames gives 2.0.
        // Zero frames give 0 instead of a division by zero.
        const double cpu_ms = g_dynres.avg_frames ? g_dynres.avg_cpu_ns / double(g_dynres.avg_frames) / 1e6 : 0;
        const double gpu_ms =
            g_dynres.avg_gpu_frames ? g_dynres.avg_gpu_ns / double(g_dynres.avg_gpu_frames) / 1e6 : 0;
        // The render thread waited on the guest more than it worked.
        const int guest_bound = g_dynres.avg_idle_ns > g_dynres.avg_busy_ns ? 1 : 0;
        const char *decision = ctrl.change_s == t && ctrl.reason ? ctrl.reason : "";
        write_trace(fmt::format("{:.3f},{},{:.3f},{:.3f},{:.2f},{:.2f},{:.2f},{},{}\n", t - g_dynres.start_s,
                                ctrl.level, ctrl.load, ctrl.bp_share, ctrl.sample_hz, cpu_ms, gpu_ms, guest_bound,
                                decision)
                        .c_str());
        // Cleared with each row, so the averages cover the ticks since the previous row.
        g_dynres.avg_frames = g_dynres.avg_gpu_frames = 0;
        g_dynres.avg_cpu_ns = g_dynres.avg_gpu_ns = g_dynres.avg_busy_ns = g_dynres.avg_idle_ns = 0;
    }
    return level;
}

}  // namespace

// The table is built on the first call and returned by reference, so an entry replaced by a caller
// takes effect for every later read through src().
HostDynresSources &host_dynres_sources() {
    static HostDynresSources sources = real_sources();
    return sources;
}

// An environment value of 0 also overrides and turns the feature off; only a negative one leaves
// the choice to the setting.
int dynres_requested() { return (g_video_dynres_env >= 0 ? g_video_dynres_env : g_video_dynres) ? 1 : 0; }

// Turns the minimum setting into a level, rounding line counts up so the floor is not below the
// lines asked for: 1000 lines at a reference of 240 give 5. Values from -101 to -132 name levels 1
// to 32 directly, and 0 or 1 give level 1.
int dynres_floor_level(int ceiling, int display_lines, int ref_lines) {
    const int r = ref_lines > 0 ? ref_lines : 240;
    int setting = g_video_dynres_min_env ? g_video_dynres_min_env : g_video_dynres_min;
    if (setting == -2) setting = -1;
    const int preset = effective_internal_resolution();
    // A setting of -1 follows the internal resolution preset if there is one, else the display
    // height. The preset may itself be -2, which is why that value is still tested below.
    const int source = setting == -1 && preset != 0 ? preset : setting;
    int level = 1;
    if (source <= -101 && source >= -132) {
        level = -100 - source;
    } else if (source == -1 || source == -2) {
        level = display_lines <= r ? 1 : int((display_lines + r - 1) / r);
    } else if (source > 1) {
        level = source <= r ? 1 : (source + r - 1) / r;
    }
    // The inner max keeps the upper bound at 1 or more; std::clamp is undefined when its bounds
    // are reversed.
    return std::clamp(level, 1, std::max(1, ceiling));
}

void dynres_setup() {
    // Setup may run again within a session. The trace has to be closed before the reset wipes its
    // pointer.
    if (g_dynres.trace) std::fclose(g_dynres.trace);
    g_dynres = HostDynres{};
    g_dynres.reason = "";
    const int gl = src().gl_presents();
    const int ceiling = gl ? src().ceiling() : 0;
    // With no level above 1 there is nothing to step, so enabled stays 0 and the tick returns at
    // once.
    if (!gl || ceiling <= 1) {
        if (dynres_requested() && gl)
            fmt::print(
                "vexilcast: dynamic resolution off: the internal scale is fixed here (1x, the high-resolution "
                "window, or dual raster)\n");
        return;
    }
    const int r = g_video_ref_lines > 0 ? g_video_ref_lines : 240;
    const int floor = dynres_floor_level(ceiling, display_lines_capped(), r);
    g_dynres.floor = floor;
    g_dynres.ceiling = ceiling;
    DynresParams params{};
    dynres_default_params(&params);
    // Both controllers start at the ceiling, as either mode may come first.
    dynres_init(&g_dynres.ctrl, &params, floor, ceiling, ceiling);
    DynrtParams rt_params{};
    dynrt_default_params(&rt_params);
    dynrt_init(&g_dynres.rt_ctrl, &rt_params, floor, ceiling, ceiling);
    g_dynres.enabled = ceiling > floor ? 1 : 0;

    if (const char *text = std::getenv("PSX_DYNRES_FORCE")) {
        const int level = std::atoi(text);
        // atoi gives 0 for text that is not a number, so such a value is ignored. A positive one
        // enables the feature even where floor and ceiling are equal.
        if (level > 0) {
            g_dynres.enabled = 1;
            dynrt_force(&g_dynres.rt_ctrl, level);
            // Keeps the level the controller answered with, which need not be the one requested.
            g_dynres.force_level = dynres_force(&g_dynres.ctrl, level);
            src().step_now(g_dynres.force_level);
        }
    }
    if (const char *path = std::getenv("PSX_DYNRES_TRACE"); path && *path) {
        g_dynres.trace = std::fopen(path, "w");
        write_trace("t_s,level,load,late,vblank_hz,decision\n");
    }
    g_dynres.start_s = seconds_now();
    fmt::print("vexilcast: dynamic resolution {}: {}x..{}x ({}..{} lines)\n",
               g_dynres.enabled ? "on" : "inert (floor = ceiling)", floor, ceiling, r * floor, r * ceiling);
    std::fflush(stdout);
}

void dynres_tick() {
    if (!g_dynres.enabled || !src().gl_presents()) return;
    const u64 now = src().counter();
    GlSwapLedger ledger{};
    src().ledger(&ledger);
    const u64 pacer = src().pacer_wait_ticks();
    // Running totals mean nothing without an earlier reading. Recording the game state too means a
    // game already running gets no entry hold.
    if (!g_dynres.have_baseline) {
        g_dynres.have_baseline = 1;
        g_dynres.base_counter = now;
        g_dynres.base_pacer_wait = pacer;
        g_dynres.base_ledger = ledger;
        g_dynres.game_started = src().game_started() ? 1 : 0;
        return;
    }

    const double f = freq();
    const double t = double(now) / f;
    const double elapsed = double(now - g_dynres.base_counter) / f;
    const double period = g_frame_period_ms / 1000.0;
    const GlSwapLedger &base = g_dynres.base_ledger;
    const double pass = double(ledger.render_pass_ticks - base.render_pass_ticks) / f;
    double swap = double(ledger.swap_ticks - base.swap_ticks) / f;
    const u64 k = ledger.presents - base.presents;
    // Of k presents in one tick, all but one count as extra, at the average cost: 3 presents
    // taking 6 ms give 4 ms.
    const double extra = k > 1 ? double(ledger.present_ticks - base.present_ticks) / f * double(k - 1) / double(k) : 0;
    const double pacing = double(ledger.pacing_wait_ticks - base.pacing_wait_ticks) / f;
    const double pacer_wait = double(pacer - g_dynres.base_pacer_wait) / f;
    // A late frame's swap is the wait for the next refresh, not drawing.
    if (elapsed > g_dynres.ctrl.params.late_factor * period && pass <= 0) swap = 0;
    // The last step ran after the previous tick took its time stamp, so its cost falls in this
    // interval and is subtracted from the busy time once.
    const double step_cost = double(g_dynres.step_cost_ticks) / f;
    g_dynres.step_cost_ticks = 0;
    g_dynres.base_counter = now;
    g_dynres.base_pacer_wait = pacer;
    // base is a reference to this ledger, so every difference above must be finished before it is
    // replaced.
    g_dynres.base_ledger = ledger;

    HostDynresStep &step = g_dynres.last_step;
    // The row for a step is written one tick late, because only now is the length of the frame
    // that contained it known.
    if (step.pending) {
        step.pending = 0;
        step.interval_ms = elapsed * 1000.0;
        write_trace(fmt::format("{:.3f},{},,,,step {}->{} {:.2f} ms interval {:.2f} ms\n", t - g_dynres.start_s,
                                step.to, step.from, step.to, step.cost_ms, step.interval_ms)
                        .c_str());
    }

    // Has to come before the mode check, since switch_mode extends this hold and fills in its
    // reason if empty.
    Hold hold = frame_hold();
    const int rt = src().render_thread_active() ? 1 : 0;
    if (rt != g_dynres.rt_mode) switch_mode(rt, &hold);

    int level = 0;
    if (g_dynres.rt_mode) {
        level = render_thread_step(t, period, elapsed, hold);
    } else {
        // What remains after waits, presentation and stepping counts as drawing work: 16.7 ms
        // elapsed less 6.0 pacer wait, 1.0 swap and 0.7 step cost leaves 9.0 ms.
        const double busy = elapsed - pacer_wait - pacing - swap - pass - extra - step_cost;
        level = main_thread_step(t, busy, period, elapsed, hold);
    }
    dynres_apply_level(level);
}

// Compares with the renderer's level, so a refused step is tried again on the next tick if the
// controller still wants it.
void dynres_apply_level(int level) {
    const int from = current_level();
    if (from == level) return;
    const u64 t0 = src().counter();
    const int stepped = src().step_now(level);
    const u64 ticks = src().counter() - t0;
    // A refused step leaves no cost and no trace row behind.
    if (!stepped) return;
    const double seconds = double(ticks) / freq();
    dynres_note_step_cost(&g_dynres.ctrl, seconds);
    g_dynres.step_cost_ticks += ticks;
    g_dynres.last_step = HostDynresStep{from, level, seconds * 1000.0, 0, 1};
}

// Forces the controller in force and applies the result at once instead of waiting for a tick. The
// level is remembered for switch_mode; 0 or less clears that memory.
int psx_dynres_force(int level) {
    if (!g_dynres.enabled) return -1;
    const int result =
        g_dynres.rt_mode ? dynrt_force(&g_dynres.rt_ctrl, level) : dynres_force(&g_dynres.ctrl, level);
    g_dynres.force_level = level > 0 ? result : 0;
    dynres_apply_level(result);
    return result;
}

// A second call before the next tick replaces the first, and a value of 0 or less cancels it.
void dynres_hold_pending(double seconds) { g_dynres.pending_hold_s = seconds; }

void dynres_shutdown() {
    if (g_dynres.trace) std::fclose(g_dynres.trace);
    g_dynres = HostDynres{};
}

namespace {

// Levels from the floor up whose up step is still blocked, as members; cut
// short well before 256 characters.
template <typename State>
std::string up_blocked_members(const State &state, double now, double (*blocked)(const State *, u32, double)) {
    // Works for both controller states through the matching query function. The length is tested
    // before an entry is added, so the text may pass 231 characters by one entry.
    std::string out;
    if (!g_dynres.enabled) return out;
    for (int level = state.floor; level <= state.ceiling && out.size() <= 231; ++level) {
        const double seconds = blocked(&state, u32(level), now);
        if (seconds > 0) out += fmt::format("{}\"{}\":{:.1f}", out.empty() ? "" : ",", level, seconds);
    }
    return out;
}

double remaining(double until, double now) { return std::max(0.0, until - now); }

}  // namespace

// Builds the whole text first and copies afterwards, so the returned length does not depend on the
// buffer. The floor is reported as 0 while the feature is disabled.
int psx_dynres_status_json(char *buffer, std::size_t size) {
    const double now = seconds_now();
    const int enabled = g_dynres.enabled ? 1 : 0;
    const int ref = g_video_ref_lines > 0 ? g_video_ref_lines : 240;
    GlDynresStats stats{};
    src().stats(&stats);
    const char *hold = g_dynres.reason ? g_dynres.reason : "";
    std::string text;
    if (g_dynres.rt_mode) {
        const DynrtState &c = g_dynres.rt_ctrl;
        GlRenderThreadCosts costs{};
        src().render_thread_costs(&costs);
        // Averaged over the renderer's running totals, so these change more slowly than the
        // per-row averages in the trace.
        const double cpu_ms = costs.frames ? double(costs.cpu_ns) / double(costs.frames) / 1e6 : 0;
        const double gpu_ms = costs.gpu_frames ? double(costs.gpu_ns) / double(costs.gpu_frames) / 1e6 : 0;
        // This half ends in a comma because the next append continues the same member list;
        // doubled braces print as single ones.
        text = fmt::format(
            "\"mode\":\"render_thread\",\"enabled\":{},\"requested\":{},\"ceiling\":{},\"floor\":{},\"level\":{},"
            "\"internal_lines\":{},\"forced\":{},\"load\":{:.3f},\"budget\":{:.3f},\"bp_share\":{:.3f},"
            "\"guest_hz\":{:.2f},\"cpu_ms\":{:.3f},\"gpu_ms\":{:.3f},\"guest_bound\":{},\"over\":{},"
            "\"scaled_share\":{:.3f},\"hold\":\"{}\",\"hold_s\":{:.2f},\"last_reason\":\"{}\",",
            enabled, dynres_requested(), c.ceiling, enabled ? c.floor : 0, c.level, ref * c.level, c.forced, c.load,
            1.0 - c.params.budget_margin, c.bp_share, c.sample_hz, cpu_ms, gpu_ms, c.guest_bound, c.over,
            c.scaled_share, hold, remaining(c.hold_until_s, now), c.reason ? c.reason : "");
        text += fmt::format(
            "\"downs\":{},\"ups\":{},\"undos\":{},\"relapses\":{},\"windows\":{},\"held_windows\":{},"
            "\"guest_bound_windows\":{},\"thin_windows\":{},\"steps\":{},\"last_from\":{},\"last_to\":{},"
            "\"last_ms\":{:.3f},\"frames_measured\":{},\"gpu_frames\":{},\"frames_dropped\":{},"
            "\"down_blocked_s\":{:.1f},\"up_blocked\":{{{}}},\"fast_downs\":{},\"descent_armed\":{}",
            c.downs, c.ups, c.undos, c.relapses, c.windows, c.held_windows, c.guest_bound_windows, c.thin_windows,
            stats.steps, stats.last_from, stats.last_to, stats.last_total_ms, costs.frames, costs.gpu_frames,
            costs.dropped, remaining(c.down_blocked_until_s, now), up_blocked_members(c, now, dynrt_up_blocked_s),
            c.fast_downs, c.descent_armed);
    } else {
        const DynresState &c = g_dynres.ctrl;
        text = fmt::format(
            "\"enabled\":{},\"requested\":{},\"ceiling\":{},\"floor\":{},\"level\":{},\"internal_lines\":{},"
            "\"forced\":{},\"load\":{:.3f},\"late\":{},\"vblank_hz\":{:.2f},\"scaled_share\":{:.3f},\"hold\":\"{}\","
            "\"hold_s\":{:.2f},\"last_reason\":\"{}\",\"downs\":{},\"ups\":{},\"undos\":{},\"relapses\":{},"
            "\"windows\":{},\"held_windows\":{},",
            enabled, dynres_requested(), c.ceiling, enabled ? c.floor : 0, c.level, ref * c.level, c.forced, c.load,
            c.late, c.sample_hz, c.scaled_share, hold, remaining(c.hold_until_s, now), c.reason ? c.reason : "",
            c.downs, c.ups, c.undos, c.relapses, c.windows, c.held_windows);
        text += fmt::format(
            "\"steps\":{},\"deferred\":{},\"last_from\":{},\"last_to\":{},\"last_ms\":{:.3f},"
            "\"last_interval_ms\":{:.3f},\"last_prep_ms\":{:.3f},\"last_seed_ms\":{:.3f},\"last_rects_ms\":{:.3f},"
            "\"last_wide_ms\":{:.3f},\"hr_reallocs\":{},\"wide_reallocs\":{},\"step_cost_ms\":{:.3f},"
            "\"down_blocked_s\":{:.1f},\"up_blocked\":{{{}}}",
            stats.steps, stats.deferred, stats.last_from, stats.last_to, stats.last_total_ms,
            g_dynres.last_step.interval_ms, stats.last_prep_ms, stats.last_seed_ms, stats.last_rects_ms,
            stats.last_wide_ms, stats.hr_reallocs, stats.wide_reallocs, c.step_cost_s * 1000.0,
            remaining(c.down_blocked_until_s, now), up_blocked_members(c, now, dynres_up_blocked_s));
    }
    if (buffer && size) {
        // Keeps one byte for the terminator: 900 characters into a 512-byte buffer copy 511 and
        // return 900. A result of size or more therefore means the text was cut, possibly in the
        // middle of a member.
        const std::size_t n = std::min(text.size(), size - 1);
        std::memcpy(buffer, text.data(), n);
        buffer[n] = 0;
    }
    return int(text.size());
}
