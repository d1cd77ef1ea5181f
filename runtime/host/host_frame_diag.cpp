/*
 * Takes opt-in measurements around each host frame. The start hook reads the environment once, on
 * its first call after a reset, runs the reports that are switched on, and samples the stack depth
 * whatever the switches say. The end hook stamps the counter from which the next start measures
 * guest time. The reports subtract stored baselines from running totals, so each one moves its
 * baselines after it has printed. Figures from other renderers come through a table of optional
 * function pointers.
 */
#include "host_frame_diag.h"

#include <SDL3/SDL.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fmt/core.h>

#include "host_events.h"
#include "host_frame.h"
#include "host_output.h"
#include "host_services.h"
#include "host_state.h"
#include "host_time.h"
#include "runtime_diag.h"
#include "video_telemetry.h"

namespace {

// Zero-initialised, so every entry starts empty; each use here tests the pointer before calling
// it.
HostFrameDiagSources s_sources{};
bool s_read = false;
// Covers the frame report and runtime perf only. Frame-rate telemetry has its own flag and runs
// even when this is false.
bool s_any_on = false;

// Frame report.
int s_report_ms = 0;
// Two clocks are kept: SDL milliseconds decide when a report is due and give its fps, while the
// performance counter gives the interval for the busy percentages and the generated and real
// rates.
u64 s_report_first_ticks = 0, s_report_last_ticks = 0, s_report_last_frame = 0, s_report_last_counter = 0;
// The wait baseline is in performance-counter ticks, the busy and queue baselines are in
// nanoseconds, so they need different conversions.
u64 s_report_last_wait = 0, s_report_last_busy = 0, s_report_last_queue = 0;
u64 s_report_last_generated = 0, s_report_last_real = 0;

// Upper end of the stack of the thread that read the variables. 0 means unknown and makes the
// stack use read as 0.
uintptr_t s_stack_base = 0;

// pthread_attr_getstack gives the lowest address and the size, so their sum is the end from which
// the stack grows down. The answer belongs to the calling thread, so the first frame has to run on
// the thread that later frames run on.
uintptr_t main_stack_base() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
    void *address = nullptr;
    size_t size = 0;
    // The result is held until the attribute object is destroyed, so the object is released on
    // failure too.
    const int rc = pthread_attr_getstack(&attr, &address, &size);
    pthread_attr_destroy(&attr);
    return rc == 0 ? reinterpret_cast<uintptr_t>(address) + size : 0;
}

// Looks at the first character only: unset, empty, "0" and "01" are off, while "1" and "no" are
// on.
bool set_not_zero(const char *name) {
    const char *value = std::getenv(name);
    return value && *value && value[0] != '0';
}

// Reads start:end as frame numbers. With 600:1200 the snapshots are taken at the start of frames
// 600 and 1200. An unset or empty variable is passed over silently; a bad one is reported and
// leaves the window off.
void read_bench_window() {
    const char *text = std::getenv("PSX_BENCH_WINDOW");
    if (!text || !*text) return;
    unsigned long long start = 0, end = 0;
    char tail = 0;
    // sscanf would skip leading blanks and accept a sign, turning a negative number into a huge
    // unsigned one, so such text is refused beforehand.
    const bool digits = text[0] >= '0' && text[0] <= '9' && std::strchr(text, '-') == nullptr &&
                        std::strchr(text, '+') == nullptr && std::strchr(text, ' ') == nullptr;
    // Exactly two conversions are wanted: the extra %c catches trailing text, so 10:20x converts
    // three items and is refused.
    if (digits && std::sscanf(text, "%llu:%llu%c", &start, &end, &tail) == 2 && start >= 1 && end > start) {
        g_runtime_perf.bench_active = 1;
        g_runtime_perf.bench_start = start;
        g_runtime_perf.bench_end = end;
        return;
    }
    fmt::print(stderr, "vexilcast: ignoring invalid PSX_BENCH_WINDOW='{}' (expected start:end, start >= 1, end > start)\n",
               text);
}

void read_variables() {
    s_read = true;
    s_stack_base = main_stack_base();

    const char *report = std::getenv("PSX_FRAME_REPORT_MS");
    char *end = nullptr;
    const long report_ms = report && *report ? std::strtol(report, &end, 10) : 0;
    // The whole text must be a number: "500ms" stops at the m and gives 0, which switches the
    // report off. The upper bound keeps the value inside an int.
    s_report_ms = report && *report && !*end && report_ms > 0 && report_ms < 0x7FFFFFFF ? int(report_ms) : 0;
    // These baselines start now, so the first interval is not measured from process start.
    s_report_first_ticks = s_report_last_ticks = SDL_GetTicks();
    s_report_last_frame = s_frame_count;
    s_report_last_counter = psx_host_perf_counter();
    if (s_report_ms) {
        fmt::print("vexilcast: frame report every {} ms\n", s_report_ms);
        std::fflush(stdout);
    }

    runtime_perf_init();
    if (g_runtime_perf.enabled) {
        // The window is read only with runtime perf on, because runtime_perf_frame is what
        // compares the frame numbers.
        read_bench_window();
        std::string line = fmt::format("vexilcast: runtime perf diagnostics enabled: interval={} ms",
                                       g_runtime_perf.interval_ms);
        if (g_runtime_perf.bench_active)
            line += fmt::format(", bench={}:{}", g_runtime_perf.bench_start, g_runtime_perf.bench_end);
        fmt::print("{}\n", line);
        std::fflush(stdout);
    }

    // A negative value means undecided. If the flag already holds 0 or 1, the variable is not
    // consulted.
    if (s_fps_telemetry_enabled < 0) s_fps_telemetry_enabled = set_not_zero("PSX_FPS_TELEMETRY") ? 1 : 0;
    s_any_on = s_report_ms || g_runtime_perf.enabled;
}

// Returns at once until the interval has passed, then prints one line. 30 frames in 500 ms print
// as fps=60.0.
void frame_report() {
    const u64 ticks = SDL_GetTicks();
    if (ticks - s_report_last_ticks < u64(s_report_ms)) return;
    const u64 counter = psx_host_perf_counter();
    const double freq = double(psx_host_perf_frequency() ? psx_host_perf_frequency() : 1);
    const double dt = double(counter - s_report_last_counter) / freq;
    // Zeroed first, so without a source the render thread counts as not running and its totals as
    // 0.
    HostRenderThreadStats rt{};
    if (s_sources.render_thread_stats) s_sources.render_thread_stats(&rt);
    u64 generated = 0, real = 0;
    if (s_sources.frame_gen_counts) s_sources.frame_gen_counts(&generated, &real);
    double render_busy = 0, emu_busy = 0, gen_fps = 0, real_fps = 0;
    if (dt > 0) {
        // Nanoseconds become seconds, then a share of the interval: 0.25 s busy within 0.5 s is
        // 50%.
        render_busy = rt.running ? double(rt.busy_ns - s_report_last_busy) / 1e9 * 100.0 / dt : 0.0;
        // emu_busy is what remains after the waits, which come from two places in two units. Waits
        // of 0.1 s within 0.5 s leave 80%.
        const double waits = double(g_frame_report_wait_ticks - s_report_last_wait) / freq +
                             double(rt.wait_ns - s_report_last_queue) / 1e9;
        emu_busy = (1.0 - waits / dt) * 100.0;
        gen_fps = double(generated - s_report_last_generated) / dt;
        real_fps = double(real - s_report_last_real) / dt;
    }
    const double elapsed_s = double(ticks - s_report_last_ticks) / 1000.0;
    const double since_first_s = double(ticks - s_report_first_ticks) / 1000.0;
    const double fps = elapsed_s > 0 ? double(s_frame_count - s_report_last_frame) / elapsed_s : 0.0;
    const double avg_fps = since_first_s > 0 ? double(s_frame_count) / since_first_s : 0.0;
    fmt::print("vexilcast: frames={} elapsed_ms={} fps={:.1f} avg_fps={:.1f} emu_busy={:.1f}% render_busy={:.1f}% "
               "dynres={} load={:.2f} gen_fps={:.1f} real_fps={:.1f}\n",
               s_frame_count, ticks - s_report_first_ticks, fps, avg_fps, emu_busy, render_busy,
               s_sources.dynres_level ? s_sources.dynres_level() : 0,
               s_sources.dynres_load ? s_sources.dynres_load() : 0.0, gen_fps, real_fps);
    std::fflush(stdout);
    // The times are those sampled at the top, so the time spent printing counts towards the next
    // interval.
    s_report_last_ticks = ticks;
    s_report_last_counter = counter;
    s_report_last_frame = s_frame_count;
    s_report_last_wait = g_frame_report_wait_ticks;
    s_report_last_busy = rt.busy_ns;
    s_report_last_queue = rt.wait_ns;
    s_report_last_generated = generated;
    s_report_last_real = real;
}

// Adds the span from the end of the last host frame to the start of this one to the guest time,
// then handles the bench window.
void runtime_perf_frame() {
    RuntimePerf &p = g_runtime_perf;
    const u64 now = psx_host_perf_counter();
    // frame_end is 0 until a first frame has ended, and the order test keeps the unsigned
    // difference from wrapping.
    if (p.frame_end && now >= p.frame_end) p.guest_ticks += now - p.frame_end;
    if (p.bench_active && !p.bench_finished) {
        // The span leading up to this frame was added above, before the snapshot, so it does not
        // count towards the window.
        if (s_frame_count == p.bench_start) {
            p.bench_snapshot = runtime_perf_snapshot(now);
            p.bench_started = 1;
        } else if (s_frame_count == p.bench_end && p.bench_started) {
            const RuntimePerfSnapshot e = runtime_perf_snapshot(now);
            const RuntimePerfSnapshot &b = p.bench_snapshot;
            // Converts counter ticks to milliseconds: at a frequency of 1,000,000, 2,500 ticks are
            // 2.5 ms.
            const auto ms = [&](u64 ticks) { return double(ticks) * 1000.0 / double(p.frequency); };
            fmt::print("[BENCH] window={}:{} frames={} wall_ms={:.3f} guest_work_ms={:.3f} pacer_ms={:.3f} "
                       "canonical_ms={:.3f} sim_ms={:.3f} autocapture_main_ms={:.3f} provider_poll_ms={:.3f} "
                       "dirty_insns=+{} dirty_dispatches=+{} overlay_native=+{} overlay_interp=+{} overlay_loads=+{} "
                       "overlay_invalidations=+{} overlay_unregistered=+{} overlay_stale=+{} "
                       "overlay_revalidations=+{} capture_triggers=+{} capture_overlays=+{} "
                       "capture_last_dispatch_delta={}\n",
                       p.bench_start, p.bench_end, e.guest_frames - b.guest_frames, ms(e.now - b.now),
                       ms(e.guest_ticks - b.guest_ticks), ms(e.pacer_ticks - b.pacer_ticks),
                       ms(e.canonical_ticks - b.canonical_ticks), ms(e.guest_ticks - b.guest_ticks),
                       ms(e.autocapture_ticks - b.autocapture_ticks), ms(e.provider_poll_ticks - b.provider_poll_ticks),
                       e.dirty_insns - b.dirty_insns, e.dirty_dispatches - b.dirty_dispatches,
                       e.overlay_native - b.overlay_native, e.overlay_interp - b.overlay_interp,
                       u32(e.overlay_loads - b.overlay_loads), u32(e.overlay_invalidations - b.overlay_invalidations),
                       u32(e.overlay_unregistered - b.overlay_unregistered), e.overlay_stale - b.overlay_stale,
                       u32(e.overlay_revalidations - b.overlay_revalidations),
                       u32(e.capture_triggers - b.capture_triggers), e.captured_overlays - b.captured_overlays,
                       e.capture_last_dispatch_delta);
            std::fflush(stdout);
            p.bench_finished = 1;
        }
    }
    runtime_perf_diag_tick();
}

// The first call only sets the baselines and remembers the window title; later calls report once
// at least a second of counter time has passed.
void fps_telemetry() {
    const u64 now = psx_host_perf_counter();
    const u64 freq = psx_host_perf_frequency() ? psx_host_perf_frequency() : 1;
    const bool windowed = !g_headless && sdl_window;
    if (s_fps_last_time == 0) {
        // 0 marks telemetry that has not started, so a counter that reads 0 is stored as 1.
        s_fps_last_time = now ? now : 1;
        s_fps_last_frame = s_frame_count;
        // The plain title is saved before it is first changed. Each update is built from it, so
        // the suffixes do not pile up.
        if (windowed && s_fps_base_title.empty()) {
            const char *title = SDL_GetWindowTitle(sdl_window);
            s_fps_base_title = title ? title : "";
        }
        return;
    }
    if (now - s_fps_last_time < freq) return;
    const double seconds = double(now - s_fps_last_time) / double(freq);
    const double fps = double(s_frame_count - s_fps_last_frame) / seconds;
    // Speed relative to the nominal refresh rate: 119.88 fps is 2.00x at 59.94, and 25 fps is
    // 0.50x under PAL.
    const double ratio = fps / (psx_video_timing_is_pal() ? 50.0 : 59.94);
    const double display = s_sources.display_rate ? s_sources.display_rate() : 0.0;
    if (windowed) {
        std::string title = display > 0 ? fmt::format("{}  [Game {:.0f} fps {:.2f}x | Display {:.0f} fps]",
                                                      s_fps_base_title, fps, ratio, display)
                                        : fmt::format("{}  [Game {:.0f} fps {:.2f}x]", s_fps_base_title, fps, ratio);
        PsxVideoCadenceStats cadence{};
        psx_video_telemetry_cadence(1000, 0, &cadence);
        title += fmt::format(" [Present {:.1f} fps, {} hitch, max {} ms]", cadence.fps, cadence.hitches,
                             cadence.max_us / 1000);
        if (title.size() > 255) title.resize(255);
        SDL_SetWindowTitle(sdl_window, title.c_str());
    }
    if (!g_headless) {
        std::string status = display > 0 ? fmt::format("Game {:.0f} FPS  {:.2f}x | Display {:.0f} FPS", fps, ratio, display)
                                         : fmt::format("Game {:.0f} FPS  {:.2f}x", fps, ratio);
        if (status.size() > 95) status.resize(95);
        if (const auto set = host_services().osd_set_status) set(status.c_str());
    }
    fmt::print(stderr, "[FPS] game: {:.1f} fps ({:.2f}x) | frames: {}\n", fps, ratio, s_frame_count);
    std::fflush(stderr);
    s_fps_last_time = now;
    s_fps_last_frame = s_frame_count;
}

}  // namespace

HostFrameDiagSources &host_frame_diag_sources() { return s_sources; }

// Clearing s_read makes the next frame start read the environment again. The sources are cleared
// as well, so whoever filled them must do so again after a reset.
void host_frame_diag_reset() {
    s_sources = HostFrameDiagSources{};
    s_read = false;
    s_any_on = false;
    s_report_ms = 0;
    s_report_last_wait = s_report_last_busy = s_report_last_queue = 0;
    s_report_last_generated = s_report_last_real = 0;
    s_fps_telemetry_enabled = -1;
    s_fps_last_time = 0;
    s_fps_last_frame = 0;
    s_fps_base_title.clear();
    g_runtime_perf = RuntimePerf{};
}

// The variables must be read first: the flags tested below and the stack base come from them.
void host_frame_diag_frame_start() {
    if (!s_read) read_variables();
    if (s_any_on) {
        if (s_report_ms) frame_report();
        if (g_runtime_perf.enabled) runtime_perf_frame();
    }
    if (s_fps_telemetry_enabled > 0) fps_telemetry();
    openxr_ready_report_tick(s_frame_count);

    // Measures the depth at this call, not the deepest point the stack reaches during the frame.
    const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    g_stack_frame_now = u32(s_frame_count);
    // The stack grows down, so the use is the distance below the base: 204,800 bytes give 200 KB.
    g_stack_used_now_kb = here < s_stack_base ? u32((s_stack_base - here) / 1024) : 0;
    if (g_stack_used_now_kb > g_stack_used_max_kb) g_stack_used_max_kb = g_stack_used_now_kb;
    // Takes one sample every 128 frames into a ring where new entries overwrite the oldest. The
    // mask works as an index only while STACK_PROFILE_SIZE is a power of two.
    if ((s_frame_count & 0x7F) == 0)
        g_stack_prof[g_stack_prof_seq++ & (STACK_PROFILE_SIZE - 1)] = {u32(s_frame_count), g_stack_used_now_kb};
}

// Belongs after the frame's other host work: whatever runs after the stamp is counted as guest
// time by the next runtime_perf_frame.
void host_frame_diag_frame_end(bool presented) {
    if (g_runtime_perf.enabled) g_runtime_perf.frame_end = psx_host_perf_counter();
    post_load_probe_on_vblank(g_turbo_load_active, presented ? 1 : 0);
}
