/*
 * Stamps device events with the guest's state into a fixed ring and renders the newest as JSON,
 * into a caller's buffer or piece by piece through a sink. Both renderers walk sequence numbers
 * upward to s_ev_seq and share one record formatter. The counter is also the total and, masked,
 * the slot, so setting it to zero empties the ring.
 */
#include "event_ring.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "memory.h"
#include "overlay_loader.h"
#include "psx_cycles.h"
#include "psx_memory.h"
#include "psx_ports.h"

namespace {

EventRingRecord s_ev_ring[EVENT_RING_CAPACITY];
u64 s_ev_seq = 0;

// With 100 events recorded, count 0 and fallback 256 give 100, while count 10 gives 10.
u32 ev_held(int count, int fallback) {
    const u64 wanted = count <= 0 ? u64(fallback) : u64(count);
    const u64 have = s_ev_seq < EVENT_RING_CAPACITY ? s_ev_seq : EVENT_RING_CAPACITY;
    return u32(wanted < have ? wanted : have);
}

int ev_format_record(char *out, std::size_t size, const EventRingRecord &r) {
    return std::snprintf(out, size,
                         "{\"seq\":%llu,\"cycle\":%llu,\"kind\":\"%s\",\"mode\":\"%s\",\"pc\":\"0x%08X\",\"func\":\"0x%08X\","
                         "\"ovl\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"detail\":%u,\"aux\":\"0x%08X\"}",
                         static_cast<unsigned long long>(r.seq), static_cast<unsigned long long>(r.cycle),
                         event_ring_kind_name(r.kind), event_ring_mode_name(r.mode), r.pc, r.func, r.ovl, r.istat,
                         r.imask, unsigned(r.detail), r.aux);
}

}  // namespace

void event_ring_record_aux(int kind, int detail, s32 aux) {
    EventRingRecord &r = s_ev_ring[s_ev_seq & (EVENT_RING_CAPACITY - 1)];
    const u32 ovl = overlay_loader_get_inprogress();
    r.seq = s_ev_seq;
    r.cycle = psx_get_cycle_count();
    r.pc = g_debug_last_store_pc;
    r.func = g_debug_current_func_addr;
    r.ovl = ovl;
    r.istat = g_i_stat;
    r.imask = g_i_mask;
    r.aux = u32(aux);
    r.kind = u16(kind);
    // A native overlay load wins over the interpreter flag when both are set.
    r.mode = ovl ? 2 : g_dirty_interp_active ? 3 : 1;
    // Only the low 8 bits of detail are kept; wider values belong in aux.
    r.detail = u8(detail);
    ++s_ev_seq;
}

void event_ring_record(int kind, int detail) { event_ring_record_aux(kind, detail, 0); }

void event_ring_clear() {
    s_ev_seq = 0;
    std::memset(s_ev_ring, 0, sizeof s_ev_ring);
}

u64 event_ring_total() { return s_ev_seq; }

const char *event_ring_kind_name(u32 kind) {
    static const char *const names[] = {"NONE",     "IRQ_DELIVER", "IRQ_GATE",  "ISTAT_RAISE", "ISTAT_CHANGE", "DMA_KICK",
                                        "DMA_DONE", "MODE",        "DMA_SCHED", "ENQ",         "DEQ"};
    return kind < sizeof names / sizeof names[0] ? names[kind] : "NONE";
}

const char *event_ring_mode_name(u32 mode) {
    switch (mode) {
    case 1: return "STATIC";
    case 2: return "NATIVE_OVERLAY";
    case 3: return "INTERP";
    default: return "UNKNOWN";
    }
}

int event_ring_dump_json(char *buffer, std::size_t size, int count) {
    if (!buffer || size == 0) return 0;
    std::size_t at = 0;
    // snprintf returns the length it wanted, not what it wrote. Stopping at size - 1 keeps size -
    // at from reaching zero or wrapping in the next call.
    const auto put = [&](int n) {
        if (n > 0) at = at + std::size_t(n) < size ? at + std::size_t(n) : size - 1;
    };
    put(std::snprintf(buffer, size, "{\"total\":%llu,\"events\":[", static_cast<unsigned long long>(s_ev_seq)));
    const u32 n = ev_held(count, 256);
    bool first = true;
    // The reserve holds a separator, one record and the closing brackets. The walk runs oldest
    // first, so a short buffer loses the newest of the chosen records.
    for (u64 seq = s_ev_seq - n; seq < s_ev_seq && at + 600 < size; ++seq) {
        if (!first) put(std::snprintf(buffer + at, size - at, ","));
        first = false;
        put(ev_format_record(buffer + at, size - at, s_ev_ring[seq & (EVENT_RING_CAPACITY - 1)]));
    }
    put(std::snprintf(buffer + at, size - at, "]}"));
    return int(at);
}

int event_ring_write_text(const std::function<bool(std::string_view)> &sink) {
    const u32 n = ev_held(int(EVENT_RING_CAPACITY), int(EVENT_RING_CAPACITY));
    bool writing = sink("[");
    char line[512];
    for (u64 seq = s_ev_seq - n; seq < s_ev_seq && writing; ++seq) {
        const int length = ev_format_record(line, sizeof line, s_ev_ring[seq & (EVENT_RING_CAPACITY - 1)]);
        // seq + n equals s_ev_seq only for the first record, which takes no separator.
        if (seq + n != s_ev_seq) writing = sink(",\n");
        writing = writing && sink(std::string_view(line, std::size_t(std::clamp(length, 0, int(sizeof line) - 1))));
    }
    // A sink that refused gets no closing bracket, yet the result is still the number of records
    // held.
    if (writing) sink("]\n");
    return int(n);
}
