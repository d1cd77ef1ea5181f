// Ties the render thread and the present thread to the renderer: when the
// thread may run, starting and stopping it, the per-frame hand-back of the
// context, the frame-cost measurement and the diagnostics.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "frame_gen.h"
#include "gl_internal.h"

// While threading is on, the emulation thread writes to a private copy of VRAM and its work
// reaches the render thread through a command ring. Starting checks eligibility, copies VRAM,
// resets the shared state and only then calls rt_start. Each frame boundary checks eligibility
// again and either resumes threading after a hold or falls back to direct access. The cost
// measurement runs open, pause, resume and close on the render thread, and picks up GPU timer
// results in later frames from a ring of eight slots.
int s_rthf_want = 0, s_rthf_qok = -1, s_rthf_open = 0, s_rthf_taint = 0, s_rthf_paused = 0, s_rthf_has_q = 0;
u64 s_rthf_swap_ns = 0;
// Four timer queries for each of eight frame slots, so slot 5 owns entries 20 to 23.
GLuint s_rthf_q[32] = {};
// Both only count up; the slot is the count modulo 8, and head minus tail is the number of frames
// still waiting for their GPU result.
u64 s_rthf_head = 0, s_rthf_tail = 0;
int s_rthf_nseg[8] = {};
u64 s_rthf_slot_cpu[8] = {};
// What presents cost, for dynamic resolution's render-cost controller.
GlSwapLedger s_ledger{};

namespace {

u64 s_rthf_t0 = 0, s_rthf_excl = 0, s_rthf_idle0 = 0, s_rthf_swap0 = 0, s_rthf_pause_t0 = 0, s_rthf_pause_swap = 0;
std::atomic<u64> s_rthf_frames{0}, s_rthf_cost_ns{0}, s_rthf_cpu_ns{0}, s_rthf_gpu_ns{0}, s_rthf_gpu_frames{0},
    s_rthf_dropped{0};
FgPace s_fg_pace{};

// Moving average that takes the first value whole, then a tenth of each new one: an average of 10
// fed with 20 becomes 11.
void feed(double *average, double value) { *average = *average <= 0 ? value : 0.9 * *average + 0.1 * value; }

// The renderer, the software renderer and the optional HD texture hook each get the pointer here.
// They must move together, and before a buffer is freed, or one of them would keep using the old
// memory.
void point_vram_at(u16 *vram) {
    s_vram = vram;
    sw_renderer_rebind_vram(vram);
    if (gl_services().gpu_hd_textures_bind_vram) gl_services().gpu_hd_textures_bind_vram(vram);
}

bool queries_wanted() {
    const char *v = std::getenv("PSX_DYNRES_GPU_TIMER");
    return !v || v[0] != '0';
}

}  // namespace

// Asked before starting and again at each frame boundary, so a condition that changes while the
// thread runs takes effect at the next boundary.
int gl_rth_eligible() {
    const GlServices &sv = gl_services();
    if (!s_raster_ok || !s_ctx) return 0;
    if (s_cpu_auth_dual || s_depth24_skip_up) return 0;
    if (s_hd_native_authority && s_rth_a0_open) return 0;
    if (gpu_display_is_depth24()) return 0;
    if (s_interp_enabled || s_pass_active) return 0;
    if (sv.psx_netplay_active && sv.psx_netplay_active()) return 0;
    if (sv.psx_openxr_session_active && sv.psx_openxr_session_active()) return 0;
    return gr_backend() == GPU_RENDERER_OPENGL ? 1 : 0;
}

void gl_rth_ctx(void *, int on) {
    if (on) {
        SDL_GL_MakeCurrent(s_win, s_ctx);
        return;
    }
    const int render = rt_on_render_thread();
    if (render && s_fg_on && s_fg_pending) {
        // The series cannot go on while the emulation thread draws: its
        // held real frame is shown and the history is not trusted.
        fg_settle_plan();
        s_fg_broken = 1;
    }
    // Queued GL commands are pushed out before the context is released, because a context can be
    // current on only one thread at a time and the next owner builds on this work.
    if (p_glFlush) p_glFlush();
    SDL_GL_MakeCurrent(s_win, nullptr);
    // Time spent while another thread holds the context cannot be told apart from this frame's
    // own, so the open measurement is marked for dropping.
    if (render && s_rthf_open) s_rthf_taint = 1;
}

// ---- Frame-cost measurement (render thread)

void rthf_open() {
    // Negative means not probed yet. The probe waits until here because generating queries needs
    // the context current on this thread.
    if (s_rthf_qok < 0) {
        s_rthf_qok = p_glGenQueries && p_glBeginQuery && p_glEndQuery && p_glGetQueryObjectui64v && queries_wanted();
        if (s_rthf_qok) p_glGenQueries(32, s_rthf_q);
    }
    s_rthf_open = 1;
    s_rthf_taint = 0;
    s_rthf_paused = 0;
    s_rthf_excl = 0;
    s_rthf_t0 = rt_now_ns();
    s_rthf_idle0 = rt_render_idle_ns();
    s_rthf_swap0 = s_rthf_swap_ns;
    // Needs a free slot among the eight. With eight results outstanding, the frame is measured by
    // CPU time alone.
    s_rthf_has_q = s_rthf_qok && s_rthf_head - s_rthf_tail <= 7;
    if (!s_rthf_has_q) return;
    const int slot = int(s_rthf_head % 8);
    s_rthf_nseg[slot] = 1;
    p_glBeginQuery(GL_TIME_ELAPSED, s_rthf_q[slot * 4]);
}

// Ends the running query, since only one GL_TIME_ELAPSED query can be active at a time;
// rthf_resume starts the next segment of the same frame.
void rthf_pause() {
    if (!s_rthf_open || s_rthf_paused) return;
    s_rthf_paused = 1;
    s_rthf_pause_t0 = rt_now_ns();
    s_rthf_pause_swap = s_rthf_swap_ns;
    if (s_rthf_has_q) p_glEndQuery(GL_TIME_ELAPSED);
}

void rthf_resume() {
    if (!s_rthf_paused) return;
    s_rthf_paused = 0;
    s_rthf_excl += rt_now_ns() - s_rthf_pause_t0;
    // Puts the swap total back to its value at the pause, so swap time inside the pause is not
    // subtracted twice: a 5 ms pause containing a 3 ms swap excludes 5 ms, not 8.
    s_rthf_swap_ns = s_rthf_pause_swap;
    if (!s_rthf_has_q) return;
    const int slot = int(s_rthf_head % 8);
    if (s_rthf_nseg[slot] >= 4) {
        // Keeps the queries balanced; the frame cannot be measured any more.
        s_rthf_taint = 1;
        p_glBeginQuery(GL_TIME_ELAPSED, s_rthf_q[slot * 4 + 3]);
        return;
    }
    p_glBeginQuery(GL_TIME_ELAPSED, s_rthf_q[slot * 4 + s_rthf_nseg[slot]]);
    ++s_rthf_nseg[slot];
}

void rthf_close() {
    // Resuming first restarts a query, so the glEndQuery calls below have one to end.
    if (s_rthf_paused) rthf_resume();
    s_rthf_open = 0;
    if (s_rthf_taint) {
        if (s_rthf_has_q) {
            p_glEndQuery(GL_TIME_ELAPSED);
            ++s_rthf_head;
        }
        // Moving the tail up to the head also gives up the earlier frames whose results are still
        // pending.
        s_rthf_tail = s_rthf_head;
        s_rthf_dropped.fetch_add(1);
        return;
    }
    const u64 now = rt_now_ns();
    const u64 spent = s_rthf_excl + (s_rthf_swap_ns - s_rthf_swap0) + (rt_render_idle_ns() - s_rthf_idle0);
    const u64 elapsed = now - s_rthf_t0;
    // The values are unsigned, so a sum of exclusions above the elapsed time must become 0 rather
    // than wrap to a huge cost.
    const u64 cpu = elapsed > spent ? elapsed - spent : 0;
    if (s_rthf_has_q) {
        p_glEndQuery(GL_TIME_ELAPSED);
        s_rthf_slot_cpu[s_rthf_head % 8] = cpu;
        ++s_rthf_head;
    } else {
        s_rthf_cpu_ns.fetch_add(cpu);
        s_rthf_cost_ns.fetch_add(cpu);
        s_rthf_frames.fetch_add(1);
        feed(&s_fg_real_ema, double(cpu) * 1e-9);
    }
    if (!s_rthf_qok) return;
    while (s_rthf_tail != s_rthf_head) {
        const int slot = int(s_rthf_tail % 8), segments = std::clamp(s_rthf_nseg[slot], 1, 4);
        GLuint64 available = 0;
        // Only the last segment is polled. Queries of one target finish in order, so once it is
        // ready the earlier ones can be read without stalling.
        p_glGetQueryObjectui64v(s_rthf_q[slot * 4 + segments - 1], GL_QUERY_RESULT_AVAILABLE, &available);
        if (!available) break;
        u64 gpu = 0;
        for (int i = 0; i < segments; ++i) {
            GLuint64 ns = 0;
            p_glGetQueryObjectui64v(s_rthf_q[slot * 4 + i], GL_QUERY_RESULT, &ns);
            gpu += ns;
        }
        const u64 slot_cpu = s_rthf_slot_cpu[slot];
        s_rthf_cpu_ns.fetch_add(slot_cpu);
        s_rthf_gpu_ns.fetch_add(gpu);
        s_rthf_gpu_frames.fetch_add(1);
        // CPU and GPU work overlap, so the slower side sets the cost: 4 ms of CPU and 6 ms of GPU
        // add 6 ms.
        s_rthf_cost_ns.fetch_add(std::max(slot_cpu, gpu));
        s_rthf_frames.fetch_add(1);
        feed(&s_fg_real_ema, double(slot_cpu) * 1e-9);
        feed(&s_fg_real_gpu_ema, double(gpu) * 1e-9);
        ++s_rthf_tail;
    }
}

// ---- Control (emulation thread)

int gl_renderer_render_thread_start(int frames) {
    if (s_rth_on) return 1;
    if (!s_ctx || !s_raster_ok || !s_vram || !gl_rth_eligible()) return 0;
    u16 *priv = new (std::nothrow) u16[1024 * 512];
    if (!priv) return 0;
    // On macOS this makes SDL queue context updates to the main thread instead of blocking on it,
    // which could deadlock while that thread waits for the render thread.
    SDL_SetHint("SDL_MAC_OPENGL_ASYNC_DISPATCH", "1");
    gl_break_flat(14975);
    gl_break_textured(14976);
    // Waiting uploads are flushed while this thread still owns the context, and before VRAM is
    // copied.
    if (s_up_nrects > 0) flush_cpu_upload();

    std::memcpy(priv, s_vram, 1024 * 512 * sizeof(u16));
    rth_fill_mirrors();
    s_rthe_flat_bd = s_rthe_vp_w = s_rthe_bg_full = -1;
    s_rth_vram_pub = s_vram;
    s_rth_vram_priv = priv;
    point_vram_at(priv);
    s_rth_on = 1;

    s_rth_prev_skipped = 0;
    s_rthf_qok = -1;  // query names belong to the context
    s_rthf_open = s_rthf_taint = s_rthf_paused = s_rthf_has_q = 0;
    s_rthf_head = s_rthf_tail = 0;
    s_fg_pace = FgPace{};
    fg_present_reset();
    fg_run_reset();
    fg_list_open();

    // Remembers whether this call started the present thread, so that a failed start below ends it
    // only in that case.
    const int pt_started = !s_pt_on && gl_present_thread_start();

    RtConfig config{};
    config.ring_size = s_rth_ring_bytes;
    config.frames_in_flight = std::clamp(frames, 1, 8);
    config.execute = gl_rth_exec;
    config.bind = gl_rth_ctx;
    config.tick = fg_tick;
    if (rt_start(&config)) {
        gr_refresh_backend();
        return 1;
    }
    if (pt_started) pt_end();
    s_rth_on = 0;
    // The pointers go back to the published VRAM before the private copy is deleted.
    point_vram_at(s_rth_vram_pub);
    delete[] s_rth_vram_priv;
    s_rth_vram_priv = nullptr;
    return 0;
}

void gl_renderer_render_thread_stop() {
    if (!s_rth_on) return;
    // Read before rt_stop, because it decides which copy is current: during a hold the published
    // VRAM is the newer one, and copying the private one over it would lose writes.
    const int held = rt_held();
    rt_stop();
    pt_end();
    // The private copy holds every CPU-side write made while threaded.
    if (!held && s_rth_vram_priv && s_rth_vram_pub)
        std::memcpy(s_rth_vram_pub, s_rth_vram_priv, 1024 * 512 * sizeof(u16));
    s_rth_on = 0;
    point_vram_at(s_rth_vram_pub);
    delete[] s_rth_vram_priv;
    s_rth_vram_priv = nullptr;
    s_rthf_qok = -1;
    gr_refresh_backend();
}

int gl_renderer_render_thread_active() { return s_rth_on; }

void gl_renderer_direct_access(const char *name) { gl_direct_access(name); }

void gl_renderer_render_thread_frame_boundary() {
    if (!s_rth_on) return;
    // Compares the time of this boundary with the guest's frame period; at 60 Hz the two limits
    // passed are about 16.7 ms and 33.3 ms.
    if (s_fg_on && s_fg_guest_hz > 1.0) {
        const double now = double(rt_now_ns()) * 1e-9;
        if (fg_pace_note(&s_fg_pace, now, 1.0 / s_fg_guest_hz, 2.0 / s_fg_guest_hz))
            __atomic_store_n(&s_fg_late, 1, __ATOMIC_RELAXED);
    }
    if (rt_held()) {
        if (gl_rth_eligible()) {
            // End of a hold: the private copy is refreshed from the published VRAM and the mirrors
            // refilled before rt_release, since the render thread may run as soon as it is
            // released.
            std::memcpy(s_rth_vram_priv, s_rth_vram_pub, 1024 * 512 * sizeof(u16));
            point_vram_at(s_rth_vram_priv);
            rth_fill_mirrors();
            rt_release();
        }
    } else if (!gl_rth_eligible()) {
        gl_direct_access("ineligible");
    }
    if (!rt_held() && (__atomic_load_n(&s_rthf_want, __ATOMIC_RELAXED) || s_fg_on)) {
        // Marks the end of the frame inside the ring, so the measurement closes after all records
        // that came before it.
        if (void *p = rt_cmd_begin(RT_FRAME_BOUNDARY, 0, 4)) {
            std::memset(p, 0, 4);
            rt_cmd_commit();
        }
    }
    rt_frame_end();
}

void gl_renderer_render_thread_sync(const char *name) { gl_direct_access(name); }

// Returns the previous setting, so a caller can restore it afterwards.
int gl_renderer_render_thread_measure(int on) {
    return __atomic_exchange_n(&s_rthf_want, on != 0 ? 1 : 0, __ATOMIC_SEQ_CST);
}

// The counters are loaded one by one, not as a snapshot, so a frame finishing meanwhile may show
// in some of them only.
void gl_renderer_render_thread_costs(GlRenderThreadCosts *out) {
    if (!out) return;
    *out = GlRenderThreadCosts{s_rthf_frames.load(), s_rthf_cost_ns.load(),    s_rthf_cpu_ns.load(),
                               s_rthf_gpu_ns.load(), s_rthf_gpu_frames.load(), s_rthf_dropped.load()};
}

void gl_renderer_host_ledger(GlSwapLedger *out) {
    if (out) *out = s_ledger;
}

// Writes a run of JSON members without enclosing braces, for the caller to place inside an object,
// and returns the length.
int gl_renderer_render_thread_json(char *buffer, std::size_t size) {
    if (!buffer || size == 0) return 0;
    RtStats st{};
    rt_get_stats(&st);
    std::size_t at = 0;
    auto room = [&] { return size - at; };
    // snprintf returns the length it wanted, so a result that reaches the remaining room means the
    // text was cut. With size 100 and 90 used, a piece of 15 does not fit, and the position
    // becomes 99, where the terminator stands.
    auto took = [&](int n) {
        if (n <= 0 || std::size_t(n) >= room()) {
            at = size - 1;
            return false;
        }
        at += std::size_t(n);
        return true;
    };
    using ull = unsigned long long;
    if (!took(std::snprintf(
            buffer + at, room(),
            "\"active\":%d,\"held\":%d,\"max_frames\":%d,\"records\":%llu,\"bytes\":%llu,\"frames_produced\":%llu,"
            "\"frames_consumed\":%llu,\"presents\":%llu,\"presents_stale\":%llu,\"acquires\":%llu,\"releases\":%llu,"
            "\"oversize\":%llu,\"backpressure_waits\":%llu,\"backpressure_ms\":%.3f,\"ring_full_waits\":%llu,"
            "\"ring_full_ms\":%.3f,\"acquire_ms\":%.3f,\"render_busy_ms\":%.3f,\"render_idle_ms\":%.3f,"
            "\"ring_high_water\":%llu,\"recent_acquires\":[",
            s_rth_on, st.held, st.frames_in_flight, ull(st.records), ull(st.bytes), ull(st.frames_produced),
            ull(st.frames_consumed), ull(s_rth_presents.load()), ull(s_rth_presents_stale.load()), ull(st.acquires),
            ull(st.releases), ull(st.oversize), ull(st.frame_waits), double(st.frame_wait_ns) / 1e6,
            ull(st.space_waits), double(st.space_wait_ns) / 1e6, double(st.acquire_ns) / 1e6, double(st.busy_ns) / 1e6,
            double(st.idle_ns) / 1e6, ull(st.high_water))))
        return int(at);
    RtAcquireEvent events[16];
    const int n = rt_acquire_events(events, 16);
    for (int i = 0; i < n; ++i) {
        if (!took(std::snprintf(buffer + at, room(), "%s{\"frame\":%llu,\"wait_us\":%.1f,\"reason\":\"%s\"}",
                                i ? "," : "", ull(events[i].frame), double(events[i].wait_ns) / 1e3,
                                events[i].name)))
            return int(at);
    }
    if (!took(std::snprintf(buffer + at, room(), "],"))) return int(at);
    const int pt = gl_renderer_present_thread_json(buffer + at, room());
    took(pt);
    return int(at);
}
