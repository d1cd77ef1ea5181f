// GPU timing of scenes and presents with timer queries. Results are read
// four presents after their issue so the pipeline never stalls on them.
#include <algorithm>
#include <cstring>

#include "gl_internal.h"

namespace {

// Buffers are used in turn, one per present. Each pairs CPU figures with the queries of the same
// index, and the oldest is read just before it is reused.
constexpr int PF_BUFFERS = 4;
// Two timestamps per pair make 2048 queries per buffer, the stride written out where s_mq is
// indexed. Both have to change together.
constexpr int MQ_PAIRS = 1024;
// Must stay a power of two, because slots are found by masking: record 300 lands in slot 44.
constexpr u64 PF_RING = 256;

struct PfBuffer {
    double interval_ms, wall_ms, prims, batches, wide_ms, wide_selections, fbo_creations;
    int wide;
    u64 index, frame;
};

PfBuffer s_pf_buf[PF_BUFFERS] = {};
// Per buffer, the timed mirror stages and those that found no free pair.
int s_mq_n[PF_BUFFERS] = {}, s_mq_over[PF_BUFFERS] = {}, s_mq_open = 0;
int s_pf_b = 0, s_scene_open = 0;
u64 s_pf_count = 0, s_pf_enter = 0, s_pf_last_enter = 0;
u64 s_pf_prims_mark = 0, s_pf_batches_mark = 0;
GlPerfRecord s_pf_ring[PF_RING] = {};
u64 s_pf_ring_seq = 0;

bool pf_on() { return s_present_q[0] != 0 && s_scene_q[0] != 0; }

// The render thread measures its own frames instead.
bool pf_gated() {
    if (!pf_on()) return false;
    if (s_rth_on && (s_rthf_want || (s_fg_on && s_rthf_has_q))) return false;
    return true;
}

u64 frame_now() {
    const GlServices &services = gl_services();
    return services.frame_count ? services.frame_count() : 0;
}

// Falls back to a divisor of 1 while the trace frequency is unset, which avoids dividing by zero.
double ms(u64 ticks) { return double(ticks) * 1000.0 / double(s_trace_freq ? s_trace_freq : 1); }

}  // namespace

void gl_perf_reset() {
    std::memset(s_pf_buf, 0, sizeof s_pf_buf);
    std::memset(s_mq_n, 0, sizeof s_mq_n);
    std::memset(s_mq_over, 0, sizeof s_mq_over);
    s_mq_open = s_pf_b = s_scene_open = 0;
    s_pf_count = s_pf_enter = s_pf_last_enter = s_pf_ring_seq = 0;
    // The marks start at the running totals, so the first present reports only work done since the
    // reset.
    s_pf_prims_mark = s_scene_prims;
    s_pf_batches_mark = s_batch_total;
}

void gl_perf_present_enter() {
    if (!pf_gated()) return;
    s_pf_enter = SDL_GetPerformanceCounter();
    PfBuffer &b = s_pf_buf[s_pf_b];
    b.interval_ms = s_pf_count && s_pf_last_enter ? ms(s_pf_enter - s_pf_last_enter) : 0;
    s_pf_last_enter = s_pf_enter;
    b.prims = double(s_scene_prims - s_pf_prims_mark);
    s_pf_prims_mark = s_scene_prims;
    b.batches = double(s_batch_total - s_pf_batches_mark);
    s_pf_batches_mark = s_batch_total;
    // The widescreen work counters of the frame, taken and started again.
    b.wide_ms = s_cw_wide_ms;
    b.wide_selections = double(s_cw_wide_sets);
    b.fbo_creations = double(s_cw_fbo_creates);
    s_cw_wide_ms = 0;
    s_cw_wide_cfgs = s_cw_wide_sets = s_cw_wide_clears = s_cw_fbo_creates = 0;
    // OpenGL allows one active elapsed-time query per target, so the scene query opened by the
    // previous exit must end before the present query begins. On the first present after a reset
    // none is open.
    if (s_scene_open) {
        p_glEndQuery(GL_TIME_ELAPSED);
        s_scene_open = 0;
    }
    p_glBeginQuery(GL_TIME_ELAPSED, s_present_q[s_pf_b]);
}

void gl_perf_present_exit(int wide) {
    if (!pf_gated()) return;
    p_glEndQuery(GL_TIME_ELAPSED);
    PfBuffer &b = s_pf_buf[s_pf_b];
    b.wall_ms = ms(SDL_GetPerformanceCounter() - s_pf_enter);
    b.wide = wide;
    b.index = s_pf_count;
    b.frame = frame_now();
    const int n = (s_pf_b + 1) % PF_BUFFERS;
    // At count 4 the current buffer is 0 and n is 1, so present 1 is read. Present 0 is skipped:
    // its scene query was not begun, since scene queries start at the exit of the present before.
    if (s_pf_count > 3) {
        GLuint64 scene = 0, present = 0;
        p_glGetQueryObjectui64v(s_scene_q[n], GL_QUERY_RESULT, &scene);
        p_glGetQueryObjectui64v(s_present_q[n], GL_QUERY_RESULT, &present);
        GLuint64 mirror = 0;
        for (int i = 0; s_mq && i < s_mq_n[n]; ++i) {
            GLuint64 t0 = 0, t1 = 0;
            p_glGetQueryObjectui64v(s_mq[n * 2048 + 2 * i], GL_QUERY_RESULT, &t0);
            p_glGetQueryObjectui64v(s_mq[n * 2048 + 2 * i + 1], GL_QUERY_RESULT, &t1);
            // Unsigned times: a pair that is out of order is left out instead of wrapping to a
            // huge value.
            if (t1 > t0) mirror += t1 - t0;
        }
        const PfBuffer &o = s_pf_buf[n];
        GlPerfRecord &r = s_pf_ring[s_pf_ring_seq & (PF_RING - 1)];
        r = GlPerfRecord{};
        r.interval_ms = o.interval_ms;
        r.wall_ms = o.wall_ms;
        r.scene_gpu_ms = double(scene) / 1e6;
        r.present_gpu_ms = double(present) / 1e6;
        r.mirror_gpu_ms = double(mirror) / 1e6;
        r.prims = o.prims;
        // Includes stages that were counted but not timed. With 1100 stages this is 1100, while
        // mirror_gpu_ms covers 1024.
        r.mirror_stages = double(s_mq_n[n] + s_mq_over[n]);
        r.batches = o.batches;
        r.wide_ms = o.wide_ms;
        r.wide_selections = o.wide_selections;
        r.fbo_creations = o.fbo_creations;
        r.wide = o.wide;
        r.index = o.index;
        r.frame = o.frame;
        ++s_pf_ring_seq;
    }
    ++s_pf_count;
    // Cleared only after the results were read, as the next frame fills this buffer from pair 0.
    s_mq_n[n] = s_mq_over[n] = 0;
    s_pf_b = n;
    // Runs from here to the next enter, which works on the same buffer n, so scene and present
    // times of a record share one index.
    p_glBeginQuery(GL_TIME_ELAPSED, s_scene_q[n]);
    s_scene_open = 1;
}

// Timestamps can be taken while the scene's elapsed-time query is running; a second elapsed-time
// query could not be started.
void gl_perf_mirror_begin() {
    if (!s_mq_ok || !s_mq || !pf_gated()) return;
    // When the pairs are used up the stage is only counted. s_mq_open is not set, so the matching
    // end does nothing.
    if (s_mq_n[s_pf_b] >= MQ_PAIRS) {
        ++s_mq_over[s_pf_b];
        return;
    }
    p_glQueryCounter(s_mq[s_pf_b * 2048 + 2 * s_mq_n[s_pf_b]], GL_TIMESTAMP);
    s_mq_open = 1;
}

void gl_perf_mirror_end() {
    if (!s_mq_open) return;
    p_glQueryCounter(s_mq[s_pf_b * 2048 + 2 * s_mq_n[s_pf_b] + 1], GL_TIMESTAMP);
    // The pair counts only once both timestamps are issued, so a half-finished one is not read.
    // Begin and end must fall in the same present, because both index by s_pf_b.
    ++s_mq_n[s_pf_b];
    s_mq_open = 0;
}

u64 gl_perf_ring_total() { return s_pf_ring_seq; }

// A negative wide takes both kinds of record. Slot 0 receives the number of records used; the
// others receive means or maxima over at most the last 256.
int gl_renderer_perf_aggregate(int wide, GlPerfAggregate *out) {
    gl_direct_access("perf_aggregate");
    if (!out) return 0;
    *out = GlPerfAggregate{};
    if (!pf_on()) return 0;
    const u64 n = std::min<u64>(s_pf_ring_seq, PF_RING);
    double *a = out->v;
    int used = 0;
    for (u64 i = s_pf_ring_seq - n; i < s_pf_ring_seq; ++i) {
        const GlPerfRecord &r = s_pf_ring[i & (PF_RING - 1)];
        if (wide >= 0 && r.wide != wide) continue;
        ++used;
        a[1] += r.interval_ms;
        a[2] = std::max(a[2], r.interval_ms);
        // Clamped per record, so one whose wall time exceeds its interval does not reduce the sum
        // of the others.
        a[3] += std::max(0.0, r.interval_ms - r.wall_ms);
        a[4] += r.wall_ms;
        a[5] += r.scene_gpu_ms;
        a[6] = std::max(a[6], r.scene_gpu_ms);
        a[7] += r.present_gpu_ms;
        a[8] = std::max(a[8], r.present_gpu_ms);
        a[9] += r.prims;
        a[10] += r.mirror_gpu_ms;
        a[11] = std::max(a[11], r.mirror_gpu_ms);
        a[12] += r.mirror_stages;
        a[13] += r.flush_ms;
        a[14] += r.wide_ms;
        a[15] += r.batches;
        a[16] += r.wide_selections;
        a[17] += r.fbo_creations;
    }
    if (!used) {
        *out = GlPerfAggregate{};
        return 0;
    }
    // Slots 2, 6, 8 and 11 are missing here because they hold maxima.
    for (int k : {1, 3, 4, 5, 7, 9, 10, 12, 13, 14, 15, 16, 17}) a[k] /= used;
    a[0] = used;
    return used;
}

int gl_renderer_perf_latest_gpu(double *scene_ms, double *present_ms, int *age) {
    gl_direct_access("perf_latest_gpu");
    if (!pf_on() || s_pf_ring_seq == 0) return 0;
    const GlPerfRecord &r = s_pf_ring[(s_pf_ring_seq - 1) & (PF_RING - 1)];
    if (scene_ms) *scene_ms = r.scene_gpu_ms;
    if (present_ms) *present_ms = r.present_gpu_ms;
    // Age is in frames. A counter that stands still or went back gives 0, and a distance beyond 32
    // bits gives -1.
    if (age) {
        const u64 now = frame_now();
        const u64 d = now > r.frame ? now - r.frame : 0;
        *age = d > 0xFFFFFFFFull ? -1 : int(std::min<u64>(d, 0x7FFFFFFF));
    }
    return 1;
}

u64 gl_renderer_perf_prim_split(double *ratio) {
    gl_direct_access("perf_prim_split");
    if (ratio) *ratio = s_scene_prims ? double(s_scene_prims_tex) / double(s_scene_prims) : 0.0;
    return s_scene_prims;
}

void gl_renderer_scene_prim_counts(u64 *all, u64 *textured) {
    gl_direct_access("scene_prim_counts");
    if (all) *all = s_scene_prims;
    if (textured) *textured = s_scene_prims_tex;
}

u64 gl_renderer_perf_ticks() { return SDL_GetPerformanceCounter(); }
u64 gl_renderer_perf_frequency() { return SDL_GetPerformanceFrequency(); }
