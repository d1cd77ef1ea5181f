// How long frames take and what each did: the OpenGL presenter's stage
// timings split by wide and 4:3 frames, the frame trace export, the
// per-frame fingerprints, the host frame stamps and the latency ring.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "debug_frame_rings.h"
#include "debug_gl_host.h"
#include "debug_reply_text.h"
#include "debug_server.h"
#include "debug_server_commands.h"
#include "frame_trace.h"
#include "host_span_ring.h"
#include "latency_ring.h"

namespace {

// One-shot flag: debug_cmd_frame_fingerprint sets it on request and
// debug_fingerprint_take_reset_on_load clears it when it acts on it.
int s_fp_reset_on_load = 0;

// The aggregate's slots: records used, interval mean/max, idle, wall, scene
// mean/max, present mean/max, primitives, mirror mean/max, then the means of
// mirror stages, flush, wide, batches, wide selections, surface creations.
enum { N, TOTAL, TOTAL_MAX, EMU, WALL, SCENE, SCENE_MAX, PRESENT, PRESENT_MAX, PRIMS, MIRROR, MIRROR_MAX,
       // These names index Aggregate::v directly, so their order must match what the
       // perf_aggregate hook writes. FBO_CREATES is 17, which is why the array holds 18 values; a
       // new slot means growing both together.
       MIRROR_PASSES, FLUSH, WIDE_MS, BATCHES, WIDE_SETS, FBO_CREATES };

struct Aggregate {
    // Number of frames behind the values; 0 also covers the case where the hook is absent.
    int used = 0;
    double v[18] = {};
};

// The wide argument selects the frames: -1 takes both kinds, 1 the wide ones, 0 the 4:3 ones.
// Without a perf_aggregate hook the result stays all zero.
Aggregate aggregate(const DebugGlHost &gl, int wide) {
    Aggregate a;
    if (gl.perf_aggregate) a.used = gl.perf_aggregate(wide, a.v);
    return a;
}

// Converts a millisecond total into microseconds per item: 2.5 ms over 500 items gives 5.0. A zero
// count yields 0 rather than an infinity or NaN, which JSON cannot express.
double per(double numerator_ms, double count) { return count > 0 ? 1000.0 * numerator_ms / count : 0.0; }

}  // namespace

// Returns 1 once for each arming, after clearing the ring's contents through
// debug_fingerprint_reset, and 0 otherwise. Arming twice before a load still causes a single
// reset.
int debug_fingerprint_take_reset_on_load() {
    if (!s_fp_reset_on_load) return 0;
    s_fp_reset_on_load = 0;
    debug_fingerprint_reset();
    return 1;
}

void debug_cmd_frame_perf(int id, const char *) {
    const DebugGlHost &gl = debug_gl_host();
    const Aggregate all = aggregate(gl, -1), wide = aggregate(gl, 1), narrow = aggregate(gl, 0);
    // Only the combined set decides whether there is anything to report. If just one kind of frame
    // was drawn, the other object is still sent with n at 0.
    if (all.used <= 0)
        return debug_reply_error(id, "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)");
    double tex = 0.0;
    if (gl.perf_prim_split) gl.perf_prim_split(&tex);
    // The hook gets no length, so this array and the loop that prints it must both keep to the
    // nine counters it fills.
    u64 batch[9] = {};
    if (gl.batch_diag) gl.batch_diag(batch);
    const double *a = all.v, *w = wide.v, *n = narrow.v;
    std::string reply = debug_reply_head(id);
    reply += debug_format(",\"samples\":%d,\"wide_frames\":%d,\"frames_4_3\":%d,\"tex_frac\":%.3f,\"ws_ablate\":%d,"
                          "\"batch_diag\":[",
                          all.used, wide.used, narrow.used, tex, gl.ws_ablate ? gl.ws_ablate() : 0);
    for (int i = 0; i < 9; ++i) reply += debug_format("%s%llu", i ? "," : "", static_cast<unsigned long long>(batch[i]));
    reply += debug_format("],\"all\":{\"total_ms_avg\":%.3f,\"total_ms_max\":%.3f,\"emu_cpu_ms_avg\":%.3f,"
                          "\"present_wall_ms_avg\":%.3f,\"scene_gpu_ms_avg\":%.3f,\"scene_gpu_ms_max\":%.3f,"
                          "\"present_gpu_ms_avg\":%.3f,\"present_gpu_ms_max\":%.3f,\"prims_avg\":%.0f}",
                          a[TOTAL], a[TOTAL_MAX], a[EMU], a[WALL], a[SCENE], a[SCENE_MAX], a[PRESENT], a[PRESENT_MAX],
                          a[PRIMS]);
    // The wide object is built in two pieces, so this one ends with a comma and leaves the brace
    // open. canon_gpu_ms_avg is scene time less mirror time: 4.0 ms and 1.5 ms give 2.5. It is
    // floored at 0 in case the mirror mean is the larger.
    reply += debug_format(",\"wide_16_9\":{\"n\":%d,\"total_ms_avg\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"scene_gpu_ms_avg\":%.3f,"
                          "\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,\"prims_avg\":%.0f,\"per_prim_us\":%.3f,"
                          "\"mirror_gpu_ms_avg\":%.3f,\"mirror_gpu_ms_max\":%.3f,\"canon_gpu_ms_avg\":%.3f,",
                          wide.used, w[TOTAL], w[EMU], w[SCENE], w[SCENE_MAX], w[PRESENT], w[PRIMS],
                          per(w[SCENE], w[PRIMS]), w[MIRROR], w[MIRROR_MAX], std::max(0.0, w[SCENE] - w[MIRROR]));
    reply += debug_format("\"mirror_passes_avg\":%.1f,\"mirror_pass_us\":%.3f,\"cpu_flush_ms_avg\":%.3f,"
                          "\"cpu_wide_ms_avg\":%.3f,\"batches_avg\":%.1f,\"wide_sets_avg\":%.1f,\"fbo_creates_avg\":%.2f}",
                          w[MIRROR_PASSES], per(w[MIRROR], w[MIRROR_PASSES]), w[FLUSH], w[WIDE_MS], w[BATCHES],
                          w[WIDE_SETS], w[FBO_CREATES]);
    // The 4:3 object leaves out the mirror and wide figures, and its second closing brace ends the
    // whole reply.
    reply += debug_format(",\"a4_3\":{\"n\":%d,\"total_ms_avg\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"scene_gpu_ms_avg\":%.3f,"
                          "\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,\"prims_avg\":%.0f,\"per_prim_us\":%.3f,"
                          "\"cpu_flush_ms_avg\":%.3f,\"batches_avg\":%.1f}}",
                          narrow.used, n[TOTAL], n[EMU], n[SCENE], n[SCENE_MAX], n[PRESENT], n[PRIMS],
                          per(n[SCENE], n[PRIMS]), n[FLUSH], n[BATCHES]);
    debug_server_send_line(reply.c_str());
}

void debug_cmd_frame_trace(int id, const char *request) {
    // A negative max becomes 0 here, because the later cast to u32 would turn -1 into about four
    // billion.
    const int max = std::max(0, json_get_int(request, "max", 240));
    char format[16] = "json";
    json_get_str(request, "format", format, sizeof format);
    // Any format other than exactly "chrome" selects the plain JSON exporter.
    const bool chrome = std::strcmp(format, "chrome") == 0;
    const auto export_to = chrome ? psx_frame_trace_to_chrome_json : psx_frame_trace_to_json;
    // The first call has no buffer and only measures the text; the second, with the same max,
    // writes it into an allocation one byte larger for the terminator.
    const long length = export_to(nullptr, 0, u32(max));
    if (length <= 0) return debug_reply_error(id, "frame trace export failed");
    char *trace = static_cast<char *>(std::malloc(std::size_t(length) + 1));
    if (!trace) return debug_reply_error(id, "out of memory");
    // Keeps the buffer a valid string even if the second export writes nothing.
    trace[0] = '\0';
    export_to(trace, length + 1, u32(max));
    char escaped[64];
    // The format name comes from the request and is echoed inside a JSON string, so quotes and
    // backslashes in it must be escaped.
    json_escape_string(escaped, sizeof escaped, format);
    std::string reply = debug_reply_head(id);
    reply += debug_format(",\"enabled\":%d,\"capacity\":%u,\"count\":%llu,\"dropped\":%llu,\"missing\":%llu,"
                          "\"format\":\"%s\",\"max\":%d,\"trace\":",
                          psx_frame_trace_enabled(), psx_frame_trace_capacity(),
                          static_cast<unsigned long long>(psx_frame_trace_committed()),
                          static_cast<unsigned long long>(psx_frame_trace_dropped()),
                          static_cast<unsigned long long>(psx_frame_trace_missing()), escaped, max);
    // The export is already JSON, so it goes in as a nested value, without quotes or escaping.
    reply += trace;
    reply += "}";
    std::free(trace);
    debug_server_send_line(reply.c_str());
}

void debug_cmd_frame_fingerprint(int id, const char *request) {
    // Arming is a separate request: it replies at once and lists no entries, and the reset waits
    // for debug_fingerprint_take_reset_on_load.
    if (json_get_int(request, "reset_on_load", 0) != 0) {
        s_fp_reset_on_load = 1;
        return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":1}", id);
    }
    // The clamp also bounds the allocation below, which grows by 320 bytes per entry: a count of
    // 100 reserves 32512 bytes.
    const int count = std::clamp(json_get_int(request, "count", 1024), 1, DEBUG_FP_RING_SLOTS);
    const int lo = json_get_int(request, "frame_lo", -1), hi = json_get_int(request, "frame_hi", -1);
    DebugHeapText reply(std::size_t(count) * 320 + 512);
    if (!debug_reply_ready(id, reply)) return;
    const u64 total = debug_fingerprint_total();
    const u64 retained = std::min<u64>(total, DEBUG_FP_RING_SLOTS);
    DebugText &text = reply.text;
    text.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
             static_cast<unsigned long long>(total), static_cast<unsigned long long>(retained));
    int emitted = 0;
    // Walks from the oldest retained entry to the newest and counts only entries that pass the
    // filters, so a small count returns the oldest matches, not the latest.
    for (u64 seq = total - retained; seq < total && emitted < count; ++seq) {
        const DebugFingerprint *e = debug_fingerprint_at(seq);
        if (!e) continue;
        // Both bounds are inclusive, and a negative one means no limit. The sign test must come
        // before the cast, since -1 as u64 would exceed every real frame number.
        if (lo >= 0 && e->frame < u64(lo)) continue;
        if (hi >= 0 && e->frame > u64(hi)) continue;
        // The hexadecimal values are sent as strings because JSON readers that store numbers as
        // doubles would round large 64-bit values.
        text.put("%s{\"frame\":%llu,\"wr\":\"0x%016llx\",\"pc\":\"0x%016llx\",\"wc\":%llu,\"ws\":\"0x%016llx\","
                 "\"mmio\":\"0x%016llx\",\"mc\":%llu,\"sp\":\"0x%016llx\",\"sc\":%llu,\"qc\":%llu,\"cyc\":%llu}",
                 emitted ? "," : "", static_cast<unsigned long long>(e->frame), static_cast<unsigned long long>(e->wr),
                 static_cast<unsigned long long>(e->pc), static_cast<unsigned long long>(e->wc),
                 static_cast<unsigned long long>(e->ws), static_cast<unsigned long long>(e->mmio),
                 static_cast<unsigned long long>(e->mc), static_cast<unsigned long long>(e->sp),
                 static_cast<unsigned long long>(e->sc), static_cast<unsigned long long>(e->qc),
                 static_cast<unsigned long long>(e->cyc));
        ++emitted;
    }
    text.put("]}");
    debug_server_send_line(reply.buffer);
}

void debug_cmd_frame_wall_ring(int id, const char *request) {
    // Taken as the number of stamps retained; the oldest readable sequence number is derived from
    // it.
    constexpr u64 CAPACITY = 131072;
    const int n = std::clamp(json_get_int(request, "n", 20000), 1, int(CAPACITY));
    const int from = json_get_int(request, "from", -1);
    DebugHeapText reply(std::size_t(n + 3) * 64);
    if (!debug_reply_ready(id, reply)) return;
    const u64 total = host_frame_stamp_total();
    // With 131100 stamps recorded, the oldest is 28. The comparison keeps the unsigned subtraction
    // from wrapping while the ring is still filling.
    const u64 oldest = total > CAPACITY ? total - CAPACITY : 0;
    // "from" is a stamp sequence number, not a frame number. A negative or already overwritten one
    // falls back to the oldest, and the start used is echoed in the reply; one past the end gives
    // an empty list.
    const u64 start = from >= 0 && u64(from) >= oldest ? u64(from) : oldest;
    DebugText &text = reply.text;
    text.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"from\":%llu,\"now_us\":%llu,\"stride\":6,\"f\":[", id,
             static_cast<unsigned long long>(total), static_cast<unsigned long long>(oldest),
             static_cast<unsigned long long>(start), static_cast<unsigned long long>(host_span_begin()));
    int listed = 0;
    // A record needs at most 76 characters, so the 96-byte margin leaves room for it and the
    // closing brackets. The buffer averages 64 bytes per stamp, so long values can end the list
    // before n.
    for (u64 seq = start; seq < total && listed < n && text.length + 96 < text.capacity; ++seq) {
        u32 frame = 0, a = 0, b = 0, faults = 0, read_kib = 0;
        u64 time_us = 0;
        // Stamps that cannot be read are skipped and do not count towards n.
        if (!host_frame_stamp_get(seq, &frame, &time_us, &a, &b, &faults, &read_kib)) continue;
        text.put("%s%u,%llu,%u,%u,%u,%u", listed ? "," : "", frame, static_cast<unsigned long long>(time_us), a, b,
                 faults, read_kib);
        ++listed;
    }
    text.put("]}");
    debug_server_send_line(reply.buffer);
}

void debug_cmd_latency(int id, const char *request) {
    const int window = json_get_int(request, "window", 240);
    const int raw = json_get_int(request, "raw", 0);
    const int count = json_get_int(request, "count", 120);
    char summary[2048];
    // Lets the emptiness test below work when the summary call writes nothing; an empty object
    // then keeps the reply valid JSON.
    summary[0] = '\0';
    latency_ring_summary_json(summary, sizeof summary, window);
    std::string reply = debug_reply_head(id) + ",\"summary\":" + (summary[0] ? summary : "{}");
    if (raw) {
        // Per-frame data is added only when raw is nonzero, and this buffer limits it to 16 KiB
        // whatever the count.
        std::string frames(16 * 1024, '\0');
        latency_ring_dump_json(frames.data(), frames.size(), count);
        // Cuts the string at its first terminator. The leftover zero bytes would otherwise end the
        // C string early and lose the closing brace.
        frames.resize(std::strlen(frames.c_str()));
        reply += ",\"frames\":" + (frames.empty() ? std::string("[]") : frames);
    }
    reply += "}";
    debug_server_send_line(reply.c_str());
}
