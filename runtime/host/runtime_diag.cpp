#include "runtime_diag.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/core.h>

#include "atomic_file.h"
#include "config_apply.h"
#include "host_acceleration.h"
#include "host_env.h"
#include "host_output.h"
#include "host_frame.h"
#include "host_pause.h"
#include "host_pacing.h"
#include "host_present.h"
#include "host_state.h"
#include "host_time.h"
#include "menu_host.h"

RuntimePerf g_runtime_perf{};
u64 g_openxr_ready_execution_generation = 1;
u32 g_stack_frame_now = 0;
u32 g_stack_used_now_kb = 0;
u32 g_stack_used_max_kb = 0;
StackProfileSample g_stack_prof[STACK_PROFILE_SIZE];
u32 g_stack_prof_seq = 0;

namespace {

RuntimeDiagSources default_sources() {
    RuntimeDiagSources s{};
    s.now_ms = psx_host_mono_ms;
    return s;
}
RuntimeDiagSources s_runtime_diag_sources = default_sources();

// Appends like bounded formatted printing: text past the end is counted, not written.
struct Bounded {
    char *buffer;
    std::size_t size;
    std::size_t length = 0;

    [[gnu::format(printf, 2, 3)]] void add(const char *format, ...) {
        va_list args;
        va_start(args, format);
        const bool room = buffer && length < size;
        const int n = std::vsnprintf(room ? buffer + length : nullptr, room ? size - length : 0, format, args);
        va_end(args);
        if (n > 0) length += std::size_t(n);
    }
    std::size_t remaining() const { return length < size ? size - length : 0; }
    int result() const { return int(length); }
};

// What the cadence report compares from one report to the next.
struct CadenceFigures {
    RuntimePerfSnapshot snapshot{};
    RuntimeDiagAudio audio{};
    u64 upload[6] = {};
    u64 load_last_us = 0, load_max_us = 0, load_total_us = 0;
};
struct CadenceBaseline {
    bool taken = false;
    CadenceFigures figures;
};
CadenceBaseline s_cadence;
u64 s_cadence_last = 0;

// Post-load probe.
struct Histogram {
    u32 value[8];
    u32 count[8];
    int held = 0;
    void note(u32 address) {
        for (int i = 0; i < held; ++i)
            if (value[i] == address) {
                ++count[i];
                return;
            }
        if (held < 8) {
            value[held] = address;
            count[held++] = 1;
        }
    }
    void dump(const char *kind, const char *label) const {
        std::string line = fmt::format("post_load_probe {} ({}):", kind, label);
        for (int i = 0; i < held; ++i) line += fmt::format(" 0x{:08X}×{}", value[i], count[i]);
        fmt::print(stderr, "{}\n", line);
    }
};

struct Probe {
    int left = 0;
    int index = 0;
    u64 swap_total = 0, skip_total = 0, dirty_total = 0, gp0_total = 0;
    PostLoadProbeSample previous{};
    bool stalled = false;
    int stall_length = 0;
    Histogram stall_pcs, live_pcs;
};
Probe s_probe;

// Readiness receipt.
struct LoadState {
    u64 emulation_generation = 0;
    u64 request_number = 0;
    u64 status_generation = 0;
    bool requested = false, recorded = false, finished = true, succeeded = false;
    int slot = -1;
    std::string error;
};
struct LoadRequest {
    u64 count = 0;
    u64 emulation_generation = 0;
    u64 status_generation = 0;
    int slot = -1;
    std::string error;
};
struct Readiness {
    bool initialised = false, requested = false, published = false;
    std::string path;
    u64 seen_emulation_generation = 0;
    u64 openxr_generation = 0;
    u64 submitted_floor = 0;
    u64 retry_at_ms = 0;
    bool load_awaited = false;
    int awaited_slot = -1;
    LoadState load;
};
Readiness s_ready;
LoadRequest g_openxr_ready_load_request;

RuntimeDiagOpenXrStats openxr_stats() {
    RuntimeDiagOpenXrStats stats{};
    if (s_runtime_diag_sources.openxr_stats) s_runtime_diag_sources.openxr_stats(&stats);
    return stats;
}

RuntimeDiagSavestateStatus runtime_diag_savestate_status() {
    RuntimeDiagSavestateStatus status{};
    if (s_runtime_diag_sources.savestate_status) s_runtime_diag_sources.savestate_status(&status);
    return status;
}

u64 runtime_diag_now_ms() { return s_runtime_diag_sources.now_ms ? s_runtime_diag_sources.now_ms() : 0; }

CadenceFigures cadence_figures(u64 now) {
    const RuntimeDiagSources &src = s_runtime_diag_sources;
    CadenceFigures f;
    f.snapshot = runtime_perf_snapshot(now);
    if (src.audio_stats) src.audio_stats(&f.audio);
    if (src.gl_upload_totals) src.gl_upload_totals(f.upload);
    if (src.overlay_load_times) src.overlay_load_times(&f.load_last_us, &f.load_max_us, &f.load_total_us);
    return f;
}

void reset_load_state() {
    s_ready.load = LoadState{};
    s_ready.load.emulation_generation = g_openxr_ready_execution_generation;
    s_ready.load.requested = s_ready.load_awaited;
    s_ready.load.slot = s_ready.awaited_slot;
    s_ready.load.finished = !s_ready.load_awaited;
}

void take_over_request() {
    const LoadRequest &r = g_openxr_ready_load_request;
    if (r.count == 0 || r.emulation_generation != g_openxr_ready_execution_generation) return;
    if (s_ready.load.recorded && s_ready.load.request_number == r.count) return;
    s_ready.load.request_number = r.count;
    s_ready.load.status_generation = r.status_generation;
    s_ready.load.slot = r.slot;
    s_ready.load.error = r.error;
    s_ready.load.recorded = true;
    if (!r.error.empty()) {
        s_ready.load.finished = true;
        s_ready.load.succeeded = false;
    }
}

void publish(int ready, const std::string &error, u64 frame, const RuntimeDiagOpenXrStats &xr) {
    char savestate[1024] = "";
    if (s_runtime_diag_sources.savestate_status_json) s_runtime_diag_sources.savestate_status_json(savestate, sizeof savestate);
    const std::string line = fmt::format(
        "{{\"schema\":2,\"ready\":{},\"error\":\"{}\",\"frame\":{},\"openxr\":{{\"session_generation\":{},"
        "\"submitted_session_generation\":{},\"running\":{},\"tracking\":{},\"submitted\":{},\"empty\":{},"
        "\"failures\":{}}},\"savestate\":{{{}}}}}\n",
        ready, error, frame, xr.session_generation, xr.submitted_session_generation, xr.running, xr.tracking,
        xr.submitted, xr.empty, xr.failures, savestate);
    std::string why;
    if (psx::atomic_write_file(s_ready.path, line, &why)) {
        s_ready.published = true;
        return;
    }
    fmt::print(stderr, "vexilcast: cannot publish OpenXR startup receipt '{}': {}\n", s_ready.path, why);
    s_ready.retry_at_ms = runtime_diag_now_ms() + 1000;
}

bool decimal_in_range(const char *text, long low, long high, long *out) {
    if (!text || text[0] < '0' || text[0] > '9') return false;
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (*end || errno || value < low || value > high) return false;
    *out = value;
    return true;
}

}  // namespace

RuntimeDiagSources &runtime_diag_sources() { return s_runtime_diag_sources; }

void runtime_diag_reset() {
    s_runtime_diag_sources = default_sources();
    g_runtime_perf = RuntimePerf{};
    s_cadence = CadenceBaseline{};
    s_cadence_last = 0;
    s_probe = Probe{};
    s_ready = Readiness{};
    g_openxr_ready_load_request = LoadRequest{};
    g_openxr_ready_execution_generation = 1;
    g_stack_frame_now = g_stack_used_now_kb = g_stack_used_max_kb = g_stack_prof_seq = 0;
}

// ---- runtime cadence report ----

void runtime_perf_init() {
    RuntimePerf &p = g_runtime_perf;
    if (p.initialised) return;
    p.initialised = 1;
    p.interval_ms = 5000;
    const char *on = std::getenv("PSX_RUNTIME_PERF_DIAG");
    p.enabled = on && *on && on[0] != '0';
    if (!p.enabled) return;
    p.frequency = psx_host_perf_frequency();
    if (p.frequency == 0) p.frequency = 1;
    if (const char *ms = std::getenv("PSX_RUNTIME_PERF_DIAG_MS"); ms && *ms) {
        long value = 0;
        if (decimal_in_range(ms, 0, 0x7FFFFFFF, &value))
            p.interval_ms = u32(value < 250 ? 250 : value > 600000 ? 600000 : value);
        else
            fmt::print(stderr, "vexilcast: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='{}'\n", ms);
    }
}

void runtime_perf_section_end(u64 start, u64 *accumulator) {
    const u64 now = psx_host_perf_counter();
    if (accumulator && now >= start) *accumulator += now - start;
}

RuntimePerfSnapshot runtime_perf_snapshot(u64 now) {
    RuntimePerfSnapshot s{};
    if (s_runtime_diag_sources.perf_counters) s_runtime_diag_sources.perf_counters(&s);
    s.now = now;
    s.guest_frames = s_frame_count;
    s.guest_ticks = g_runtime_perf.guest_ticks;
    s.pacer_ticks = g_runtime_perf.pacer_ticks;
    s.canonical_ticks = g_runtime_perf.canonical_ticks;
    s.autocapture_ticks = g_runtime_perf.autocapture_ticks;
    s.provider_poll_ticks = g_runtime_perf.provider_poll_ticks;
    return s;
}

void runtime_perf_diag_tick() {
    const RuntimePerf &p = g_runtime_perf;
    if (!p.enabled) return;
    const u64 now = psx_host_perf_counter();
    if (s_cadence.taken && now - s_cadence_last < u64(p.interval_ms) * p.frequency / 1000) return;
    const CadenceFigures figures = cadence_figures(now);
    if (!s_cadence.taken) {
        s_cadence.taken = true;
        s_cadence.figures = figures;
        s_cadence_last = now;
        return;
    }
    const RuntimePerfSnapshot &cur = figures.snapshot;
    const RuntimePerfSnapshot &b = s_cadence.figures.snapshot;
    const CadenceFigures &was = s_cadence.figures;
    const double s = double(now - b.now) / double(p.frequency);
    const auto per_s = [&](u64 d) { return s > 0 ? double(d) / s : 0.0; };
    const auto ms_per_s = [&](u64 ticks) { return s > 0 ? double(ticks) * 1000.0 / double(p.frequency) / s : 0.0; };
    const auto upload = [&](int i) { return figures.upload[i] - was.upload[i]; };
    const double guest_ms = ms_per_s(cur.guest_ticks - b.guest_ticks);
    fmt::print(
        "vexilcast: runtime cadence: guest={:.2f} Hz, spu={:.1f} Hz, audio_fill={:.1f} ms, underruns=+{}, "
        "overflows=+{}, corr={:+.5f}; GL upload={:.1f} calls/s {:.1f} rect/s {:.2f} Mpix/s, cpu={:.1f} tex={:.1f} "
        "draw={:.1f} ms/s; work guest={:.1f} pacer={:.1f} canonical={:.1f} sim={:.1f} autocapture={:.1f} "
        "provider_poll={:.1f} ms/s, dirty={:.0f} insn/s {:.0f} dispatch/s; overlay native=+{} interp=+{} "
        "hot_native_owner=0x{:08X}/activations>=+{} shadow=+{} div=+{} first_div=0x{:08X} loads=+{} "
        "revalidations=+{} load_wall={:.1f} ms max={:.1f} last={:.1f} ms; capture triggers=+{} overlays=+{} "
        "last_dispatch_delta={}\n",
        per_s(cur.guest_frames - b.guest_frames), per_s(figures.audio.spu_samples - was.audio.spu_samples),
        figures.audio.fill_ms, figures.audio.underruns - was.audio.underruns,
        figures.audio.overflows - was.audio.overflows, figures.audio.correction, per_s(upload(0)), per_s(upload(1)),
        per_s(upload(2)) / 1e6, ms_per_s(upload(3)), ms_per_s(upload(4)), ms_per_s(upload(5)), guest_ms,
        ms_per_s(cur.pacer_ticks - b.pacer_ticks), ms_per_s(cur.canonical_ticks - b.canonical_ticks), guest_ms,
        ms_per_s(cur.autocapture_ticks - b.autocapture_ticks),
        ms_per_s(cur.provider_poll_ticks - b.provider_poll_ticks), per_s(cur.dirty_insns - b.dirty_insns),
        per_s(cur.dirty_dispatches - b.dirty_dispatches), cur.overlay_native - b.overlay_native,
        cur.overlay_interp - b.overlay_interp, cur.hot_native_owner, cur.hot_native_activations,
        cur.shadow_calls - b.shadow_calls, cur.shadow_divergences - b.shadow_divergences, cur.shadow_first_divergence,
        u32(cur.overlay_loads - b.overlay_loads), u32(cur.overlay_revalidations - b.overlay_revalidations),
        double(figures.load_total_us - was.load_total_us) / 1000.0, double(figures.load_max_us) / 1000.0,
        double(figures.load_last_us) / 1000.0, u32(cur.capture_triggers - b.capture_triggers),
        cur.captured_overlays - b.captured_overlays, cur.capture_last_dispatch_delta);
    std::fflush(stdout);
    const RuntimeDiagOpenXrStats xr = openxr_stats();
    if (xr.active) {
        RuntimeDiagVr vr{};
        if (s_runtime_diag_sources.vr_stats) s_runtime_diag_sources.vr_stats(&vr);
        fmt::print("vexilcast: VR pairs={} shed={} empty={} failures={} avg_pair_ms={:.3f} last_pair_ms={:.3f} "
                   "verify={} mismatch={}\n",
                   vr.pairs, vr.shed, xr.empty, xr.failures, vr.avg_pair_ms, vr.last_pair_ms, vr.verify, vr.mismatch);
        std::fflush(stdout);
    }
    s_cadence.figures = figures;
    s_cadence_last = now;
}

// ---- post-load probe ----

void post_load_probe_arm() {
    const char *on = std::getenv("PSX_POST_LOAD_PROBE");
    if (!on || on[0] != '1') return;
    s_probe = Probe{};
    s_probe.left = 300;
    if (s_runtime_diag_sources.probe_sample) s_runtime_diag_sources.probe_sample(&s_probe.previous);
    if (s_runtime_diag_sources.cycle_diagnostics) s_runtime_diag_sources.cycle_diagnostics(1);
    fmt::print(stderr, "savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)\n");
}

void post_load_probe_on_vblank(int turbo, int reached) {
    if (s_probe.left <= 0) return;
    Probe &p = s_probe;
    --p.left;
    ++p.index;
    PostLoadProbeSample c{};
    if (s_runtime_diag_sources.probe_sample) s_runtime_diag_sources.probe_sample(&c);
    const PostLoadProbeSample &v = p.previous;
    p.swap_total += c.swap;
    p.skip_total += c.skip;
    p.dirty_total += c.dirty_marks;
    const u64 gp0 = c.gp0_total - v.gp0_total;
    p.gp0_total += gp0;

    if (gp0 == 0) {
        p.stalled = true;
        ++p.stall_length;
        const u32 irq = c.irq_pc ? c.irq_pc : c.resume;
        if (irq) p.stall_pcs.note(irq);
        if (c.func) p.stall_pcs.note(c.func);
        if (c.live) p.live_pcs.note(c.live);
    } else if (p.stalled) {
        fmt::print(stderr,
                   "post_load_probe STALL_END at #{} after {} vblanks (irq_pc=0x{:08X} resume=0x{:08X} func=0x{:08X} "
                   "live=0x{:08X} ra=0x{:08X} unit={} disp={})\n",
                   p.index, p.stall_length, c.irq_pc, c.resume, c.func, c.live, c.ra, c.unit, c.disp);
        p.stall_pcs.dump("stall_pcs", "");
        p.live_pcs.dump("live_pcs", "");
        p.stalled = false;
        p.stall_length = 0;
        p.stall_pcs = Histogram{};
        p.live_pcs = Histogram{};
    }

    const bool last = p.left == 0;
    if (gp0 == 0 || p.index <= 32 || p.index % 15 == 0 || last) {
        const auto d = [](u64 a, u64 b) { return a - b; };
        fmt::print(
            stderr,
            "post_load_probe #{}: live=0x{:08X} ra=0x{:08X} irq_pc=0x{:08X} resume=0x{:08X} func=0x{:08X} "
            "store=0x{:08X} idle=0x{:08X} unit={} disp={} turbo={} reached={} swap={} skip={} dirty_marks={} "
            "force={} rect_dirty={} fb={}x{}@({},{}) dis={} d24={} gp0={} cd(pend={} cmd=0x{:02X} dly={} read={} "
            "rdly={} xa={} wait={} boost={}) exc={} cool={} istat=0x{:X} imask=0x{:X} vb(r={} d={} a={}) "
            "tcb=0x{:08X} gp9f8={} gpA48={} dirty_blks={} dins={} dpump={} stores={} sr=0x{:08X} iec={} im2={} "
            "cause=0x{:08X} cyc={} host_ms={:.2f} chk(e={} fsr={} fn={} mid={} eval={} irq={}) ci(unit={} supp={} "
            "none={} sr={} deliv={} enter={}) adv(n={} sum={} max={} svc={}) idle_skip(n={} cyc={}) hz(n={} cyc={})\n",
            p.index, c.live, c.ra, c.irq_pc, c.resume, c.func, c.store, c.idle, c.unit, c.disp, turbo, reached, c.swap,
            c.skip, c.dirty_marks, c.force, c.rect_dirty, c.fb_width, c.fb_height, c.fb_x, c.fb_y, c.display_off,
            c.depth24, gp0, c.cd_pending, c.cd_command, c.cd_delay, c.cd_reading, c.cd_read_delay, c.cd_xa,
            c.cd_wait, c.cd_boost, c.exc, c.cool, c.istat, c.imask, d(c.vb_raised, v.vb_raised),
            d(c.vb_delivered, v.vb_delivered), d(c.vb_acked, v.vb_acked), c.tcb, c.gp9f8, c.gpa48,
            d(c.dirty_blocks, v.dirty_blocks), d(c.dirty_insns, v.dirty_insns), d(c.dirty_pumps, v.dirty_pumps),
            d(c.stores, v.stores), c.sr, c.sr & 1, (c.sr >> 10) & 1, c.cause, d(c.cycles, v.cycles),
            c.host_ms - v.host_ms, d(c.chk[0], v.chk[0]), d(c.chk[1], v.chk[1]), d(c.chk[2], v.chk[2]),
            d(c.chk[3], v.chk[3]), d(c.chk[4], v.chk[4]), d(c.chk[5], v.chk[5]), d(c.ci[0], v.ci[0]),
            d(c.ci[1], v.ci[1]), d(c.ci[2], v.ci[2]), d(c.ci[3], v.ci[3]), d(c.ci[4], v.ci[4]), d(c.ci[5], v.ci[5]),
            d(c.adv_calls, v.adv_calls), d(c.adv_cycles, v.adv_cycles), c.adv_max, d(c.adv_services, v.adv_services),
            d(c.idle_skips, v.idle_skips), d(c.idle_cycles, v.idle_cycles), d(c.horizon_hits, v.horizon_hits),
            d(c.horizon_cycles, v.horizon_cycles));
    }
    p.previous = c;

    if (last) {
        if (p.stalled) {
            p.stall_pcs.dump("stall_pcs", "done-still-stalled");
            p.live_pcs.dump("live_pcs", "done-still-stalled");
        }
        if (s_runtime_diag_sources.cycle_diagnostics) s_runtime_diag_sources.cycle_diagnostics(0);
        fmt::print(stderr, "post_load_probe DONE: n={} swap_tot={} skip_tot={} dirty_tot={} gp0_tot={}\n", p.index,
                   p.swap_total, p.skip_total, p.dirty_total, p.gp0_total);
    }
}

// ---- OpenXR readiness receipt ----

void openxr_ready_record_load_request(int slot, const char *error_name) {
    const RuntimeDiagSavestateStatus status = runtime_diag_savestate_status();
    LoadRequest &r = g_openxr_ready_load_request;
    r.slot = slot;
    r.error = error_name ? error_name : "";
    r.emulation_generation = g_openxr_ready_execution_generation;
    r.status_generation = status.generation;
    r.count = r.count == ~u64(0) ? 1 : r.count + 1;
}

void openxr_ready_report_tick(u64 frame) {
    Readiness &r = s_ready;
    if (!r.initialised) {
        r.initialised = true;
        const char *path = std::getenv("PSX_OPENXR_READY_FILE");
        if (!path || !*path) return;
        struct stat st {};
        const bool exists = ::stat(path, &st) == 0;
        if (exists || errno != ENOENT) {
            fmt::print(stderr, "vexilcast: refusing {} OpenXR readiness path '{}'\n", exists ? "existing" : "unreadable",
                       path);
            return;
        }
        r.path = path;
        r.requested = true;
        const char *slot = std::getenv("PSX_LOAD_SLOT");
        if (slot && *slot) {
            int value = 0;
            r.load_awaited = true;
            // Read as the savestate front-end reads it, so both agree on the slot.
            if (host_env_parse_load_slot(slot, &value)) {
                r.awaited_slot = value;
            } else {
                r.awaited_slot = -1;
                openxr_ready_record_load_request(-1, "state_load_request_invalid");
            }
        }
    }
    if (!r.requested) return;

    if (r.seen_emulation_generation != g_openxr_ready_execution_generation) {
        r.seen_emulation_generation = g_openxr_ready_execution_generation;
        reset_load_state();
        take_over_request();
        r.published = false;
        r.submitted_floor = openxr_stats().submitted;
    } else if (r.load_awaited) {
        take_over_request();
    }
    const RuntimeDiagOpenXrStats xr = openxr_stats();
    if (xr.session_generation != 0 && xr.session_generation != r.openxr_generation) {
        if (r.openxr_generation != 0) {
            reset_load_state();
            take_over_request();
        }
        r.openxr_generation = xr.session_generation;
        r.published = false;
        r.submitted_floor = xr.submitted;
    }

    LoadState &load = r.load;
    if (load.requested && load.recorded && !load.finished) {
        const RuntimeDiagSavestateStatus status = runtime_diag_savestate_status();
        if (status.generation > load.status_generation && status.last_was_load && status.slot == load.slot) {
            load.finished = true;
            load.succeeded = status.last_ok != 0;
            r.submitted_floor = xr.submitted;
        }
    }

    if (r.published || runtime_diag_now_ms() < r.retry_at_ms) return;
    if (load.requested) {
        if (!load.finished) return;
        if (!load.succeeded) {
            publish(0, load.error.empty() ? "state_load_failed" : load.error, frame, xr);
            return;
        }
    }
    if (xr.session_generation != 0 && xr.session_generation == xr.submitted_session_generation && xr.active &&
        xr.running && xr.submitted > r.submitted_floor)
        publish(1, "", frame, xr);
}

// ---- JSON fragments and read-outs ----

int stack_profile_json(char *buffer, std::size_t size) {
    Bounded out{buffer, size};
    const u32 count = g_stack_prof_seq < STACK_PROFILE_SIZE ? g_stack_prof_seq : STACK_PROFILE_SIZE;
    out.add("{\"now\":{\"f\":%u,\"kb\":%u},\"max_kb\":%u,\"stride\":%u,\"count\":%u,\"samples\":[", g_stack_frame_now,
            g_stack_used_now_kb, g_stack_used_max_kb, STACK_PROFILE_STRIDE, count);
    for (u32 i = 0; i < count; ++i) {
        if (out.remaining() < 48) break;
        const StackProfileSample &s = g_stack_prof[(g_stack_prof_seq - count + i) & (STACK_PROFILE_SIZE - 1)];
        out.add("%s{\"f\":%u,\"kb\":%u}", i ? "," : "", s.frame, s.used_kb);
    }
    out.add("]}");
    return out.result();
}

int psx_display_timing_json(char *buffer, std::size_t size) {
    Bounded out{buffer, size};
    const int pal = psx_video_timing_is_pal();
    const double pacer_hz = g_frame_period_ms > 0 ? 1000.0 / g_frame_period_ms : 0.0;
    RuntimeDiagSpuHq hq{};
    if (s_runtime_diag_sources.spu_hq) s_runtime_diag_sources.spu_hq(&hq);
    char swaps[2048] = "";
    if (s_runtime_diag_sources.swap_timing_json) s_runtime_diag_sources.swap_timing_json(swaps, sizeof swaps);
    out.add("\"pal\":%d,\"guest_hz\":%.6f,\"pacer_hz\":%.6f,\"host_hz\":%.3f,\"vsync_requested\":%d,"
            "\"swap_requested\":%d,\"vsync_owns_clock\":%d,\"fast_forward\":%d,\"spu_hq_enabled\":%d,"
            "\"spu_hq_proven\":%d,\"spu_hq_reverts\":%llu,\"spu_hq_correlation\":%.6f,\"spu_hq_level_ratio\":%.6f,"
            "\"spu_hq_gain\":%.6f,\"fast_forward_target\":%.1f,\"fast_forward_toggle_mode\":%d,\"swaps\":{%s}",
            pal, pal ? 50.0 : 59.94, pacer_hz, g_host_refresh_hz, g_video_vsync, present_effective_swap_interval(),
            psx_present_vsync_owns_cadence(), psx_presentation_fast_forward(), hq.enabled, hq.proven,
            static_cast<unsigned long long>(hq.reverts), hq.correlation, hq.level_ratio, hq.gain,
            manual_fast_forward_multiplier(), int(g_fast_forward_toggle_mode), swaps);
    return out.result();
}

int psx_debug_menu_host_json(char *buffer, std::size_t size) {
    Bounded out{buffer, size};
    const PsxMenuProvider *attached = menu_host_attached();
    const PsxMenuProvider *provider = attached ? attached : psx_menu_provider();
    const char *name = provider && provider->name ? provider->name : "";
    const int open = attached && attached->is_open ? attached->is_open(attached->user_data) : 0;
    const PsxHostVideoSettings video = mh_current_snapshot();
    out.add("\"provider\":\"%s\",\"attached\":%d,\"default_selection\":%d,\"open\":%d,\"paused\":%d,"
            "\"pause_depth\":%d,\"ui_capture\":%d,\"netplay\":%d,\"internal_resolution\":%d,\"fullscreen\":%d,"
            "\"render_thread\":%d,\"frame_generation\":%d,\"disc_count\":%d,\"disc_mounted\":%d",
            name, attached ? 1 : 0, int(g_menu_host.builtin_provider), open, mh_pause_held(), psx_host_pause_depth(),
            psx_host_ui_capture_active(), mh_netplay_active(), video.internal_resolution, video.window_mode,
            video.render_thread, video.frame_generation, mh_disc_count(), mh_disc_mounted());
    return out.result();
}

u64 present_ring_total() { return s_pres_ring_total; }

int present_ring_get(u64 sequence, PresentRingEntry *out) {
    const u64 total = s_pres_ring_total;
    if (!out || sequence >= total || total - sequence > PRESENT_RING_SIZE) return 0;
    *out = s_pres_ring[sequence & (PRESENT_RING_SIZE - 1)];
    return 1;
}

u64 load_transition_total() { return s_load_transition_total; }

int load_transition_get(u64 sequence, LoadTransitionEntry *out) {
    const u64 total = s_load_transition_total;
    if (!out || sequence >= total || total - sequence > LOAD_TRANSITION_RING_SIZE) return 0;
    *out = s_load_transitions[sequence & (LOAD_TRANSITION_RING_SIZE - 1)];
    return 1;
}

int psx_video_telemetry_capture(const char *path) { return present_shot_request(path) ? 1 : 0; }

void psx_video_config_telemetry(PsxVideoConfigTelemetry *record) {
    if (!record) return;
    record->backend = g_gl_active ? 2 : g_vk_active ? 3 : g_headless ? 0 : 1;
    // Mods do not request an internal resolution in this build.
    const int resolution = g_video_internal_res_env ? g_video_internal_res_env : g_video_internal_res;
    record->internal_resolution = resolution == -2 ? -1 : resolution;
    record->aspect_num = u32(g_video_aspect_num);
    record->aspect_den = u32(g_video_aspect_den);
    record->widescreen = g_ws_engaged && !(g_video_aspect_num == 4 && g_video_aspect_den == 3) ? 1 : 0;
}
