// The device trace and parity trace commands: arm, reset and dump.
#include <cstdlib>
#include <memory>

#include "debug_reply_text.h"
#include "debug_server.h"
#include "debug_server_commands.h"
#include "device_trace.h"
#include "parity_trace.h"

namespace {

constexpr std::size_t DT_DUMP_BYTES = 12582912;
constexpr std::size_t DT_DEVTRACE_STOP = 12582656;
constexpr std::size_t DT_PARITY_STOP = 12580864;

struct DtFreeRecords {
    void operator()(void *p) const { std::free(p); }
};

template <typename Record>
std::unique_ptr<Record, DtFreeRecords> dt_record_copy(u32 count) {
    return std::unique_ptr<Record, DtFreeRecords>(static_cast<Record *>(std::malloc(sizeof(Record) * count)));
}

u32 dt_clamp_count(int value, u32 high) { return value < 1 ? 1u : u32(value) > high ? high : u32(value); }

u64 dt_cycle_field(const char *request, const char *key, u64 fallback) {
    char text[40];
    if (!json_get_str(request, key, text, sizeof text) || !text[0]) return fallback;
    return std::strtoull(text, nullptr, 0);
}

// reset and arm as the two control commands read them.
void dt_apply_ctl(const char *request, void (*reset)(), void (*arm)(int)) {
    if (json_get_int(request, "reset", 0) != 0) reset();
    const int armed = json_get_int(request, "arm", -1);
    if (armed == 0 || armed == 1) arm(armed);
}

void dt_put_words(DebugText &out, const char *key, const u32 *words, bool hex) {
    out.put(",\"%s\":[", key);
    for (u32 i = 0; i < PARITY_WATCH_SLOTS; ++i) out.put(hex ? "%s\"0x%08X\"" : "%s%u", i ? "," : "", words[i]);
    out.put("]");
}

bool dt_same_run(const ParityTraceRecord &a, const ParityTraceRecord &b) {
    if (a.kind != PARITY_DISPATCH || b.kind != PARITY_DISPATCH || a.epc != b.epc || a.state != b.state) return false;
    for (u32 i = 0; i < PARITY_WATCH_SLOTS; ++i)
        if (a.w[i] != b.w[i]) return false;
    return true;
}

void dt_put_parity_entry(DebugText &out, const ParityTraceRecord &r, u32 reps, bool first) {
    out.put("%s{\"seq\":%llu,\"frame\":%u,\"cycle\":%llu,\"reps\":%u,\"kind\":\"%s\",\"cur_tcb\":\"0x%08X\","
            "\"pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"epc\":\"0x%08X\",\"state\":\"0x%08X\","
            "\"target\":\"0x%08X\"",
            first ? "" : ",", static_cast<unsigned long long>(r.seq), r.frame, static_cast<unsigned long long>(r.cycle),
            reps, parity_kind_str(r.kind), r.cur_tcb, r.pc, r.ra, r.sp, r.epc, r.state, r.target);
    dt_put_words(out, "w", r.w, true);
    dt_put_words(out, "wwpc", r.wwpc, true);
    out.put(",\"wwcy\":[");
    for (u32 i = 0; i < PARITY_WATCH_SLOTS; ++i)
        out.put("%s%llu", i ? "," : "", static_cast<unsigned long long>(r.wwcy[i]));
    out.put("]");
    dt_put_words(out, "wwf", r.wwf, false);
    dt_put_words(out, "wwt", r.wwt, true);
    out.put("}");
}

}  // namespace

void debug_cmd_devtrace_ctl(int id, const char *request) {
    dt_apply_ctl(request, device_trace_reset, device_trace_arm);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%llu}\n", id, device_trace_is_armed(),
                          static_cast<unsigned long long>(device_trace_total()));
}

void debug_cmd_parity_ctl(int id, const char *request) {
    dt_apply_ctl(request, parity_trace_reset, parity_trace_arm);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"frozen\":%d,\"total\":%llu}\n", id,
                          parity_trace_is_armed(), parity_trace_is_frozen(),
                          static_cast<unsigned long long>(parity_trace_total()));
}

void debug_cmd_devtrace_dump(int id, const char *request) {
    const u32 count = dt_clamp_count(json_get_int(request, "count", int(65536)), DEVICE_TRACE_CAPACITY);
    const u64 cyc_lo = dt_cycle_field(request, "cyc_lo", 0);
    const u64 cyc_hi = dt_cycle_field(request, "cyc_hi", ~0ull);
    const int src = json_get_int(request, "src", -1);
    auto records = dt_record_copy<DeviceTraceRecord>(count);
    DebugHeapText reply(DT_DUMP_BYTES);
    if (!records || !reply.buffer) {
        debug_reply_error(id, "oom");
        return;
    }
    const u32 fetched = device_trace_get(records.get(), count);
    DebugText &out = reply.text;
    out.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"count\":%u,\"events\":[", id,
            static_cast<unsigned long long>(device_trace_total()), device_trace_is_armed(), fetched);
    u32 emitted = 0;
    for (u32 i = 0; i < fetched && out.length <= DT_DEVTRACE_STOP; ++i) {
        const DeviceTraceRecord &r = records.get()[i];
        if (r.cycle < cyc_lo || r.cycle >= cyc_hi || (src >= 0 && r.source != u32(src))) continue;
        out.put("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"srcn\":%u,\"src\":\"%s\",\"detail\":%u}",
                emitted ? "," : "", static_cast<unsigned long long>(r.seq), static_cast<unsigned long long>(r.cycle),
                r.frame, r.source, device_source_str(r.source), r.detail);
        ++emitted;
    }
    out.put("],\"emitted\":%u}\n", emitted);
    debug_server_send_line(out.data);
}

void debug_cmd_parity_dump(int id, const char *request) {
    const u32 count = dt_clamp_count(json_get_int(request, "count", int(PARITY_TRACE_CAPACITY)), PARITY_TRACE_CAPACITY);
    const bool transitions = json_get_int(request, "transitions", 0) != 0;
    auto records = dt_record_copy<ParityTraceRecord>(count);
    DebugHeapText reply(DT_DUMP_BYTES);
    if (!records || !reply.buffer) {
        debug_reply_error(id, "oom");
        return;
    }
    const u32 fetched = parity_trace_get(records.get(), count);
    const ParityTraceRecord *r = records.get();
    DebugText &out = reply.text;
    out.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"frozen\":%d,\"count\":%u,\"entries\":[", id,
            static_cast<unsigned long long>(parity_trace_total()), parity_trace_is_armed(), parity_trace_is_frozen(),
            fetched);
    u32 emitted = 0;
    for (u32 i = 0; i < fetched && out.length <= DT_PARITY_STOP;) {
        u32 reps = 1;
        while (transitions && i + reps < fetched && dt_same_run(r[i], r[i + reps])) ++reps;
        dt_put_parity_entry(out, r[i + reps - 1], reps, emitted == 0);
        ++emitted;
        i += reps;
    }
    out.put("],\"emitted\":%u}\n", emitted);
    debug_server_send_line(out.data);
}
