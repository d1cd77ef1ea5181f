#include "debug_dispatch_rings.h"

#include <cstring>
#include <vector>

#include "debug_server.h"
#include "memory.h"
#include "psx_interrupts.h"

namespace {

// Heap-held: the rings are large and most tests never touch them.
std::vector<UnknownDispatchEntry> &unknown_ring() {
    static std::vector<UnknownDispatchEntry> ring(UNKNOWN_DISPATCH_RING);
    return ring;
}
std::vector<BioscallEntry> &bioscall_ring() {
    static std::vector<BioscallEntry> ring(BIOSCALL_RING);
    return ring;
}

u64 s_unknown_seq = 0;
UnknownDispatchCount s_unknown_unique[UNKNOWN_DISPATCH_UNIQUE];
u32 s_unknown_unique_count = 0;

u64 s_bioscall_seq = 0;
BioscallCount s_bioscall_unique[BIOSCALL_UNIQUE];
u32 s_bioscall_unique_count = 0;

u32 s_dispatch_unique[DISPATCH_UNIQUE];

void count_unknown(u32 phys) {
    for (u32 probe = 0, slot = (phys >> 2) % UNKNOWN_DISPATCH_UNIQUE; probe < UNKNOWN_DISPATCH_UNIQUE;
         ++probe, slot = (slot + 1) % UNKNOWN_DISPATCH_UNIQUE) {
        UnknownDispatchCount &entry = s_unknown_unique[slot];
        if (entry.count && entry.phys == phys) {
            ++entry.count;
            return;
        }
        if (!entry.count) {
            entry = {phys, 1};
            ++s_unknown_unique_count;
            return;
        }
    }
}

}  // namespace

void psx_unknown_dispatch_record(u32 addr, u32 phys, u32 ra, u32 a0, u32 a1) {
    unknown_ring()[s_unknown_seq % UNKNOWN_DISPATCH_RING] = {s_unknown_seq, addr, phys, ra, a0, a1,
                                                            static_cast<u32>(debug_server_frame())};
    ++s_unknown_seq;
    count_unknown(phys);
}

void crash_trace_unknown_get(UnknownDispatchEntry *out, u64 index) {
    if (out) *out = unknown_ring()[index % UNKNOWN_DISPATCH_RING];
}
u64 crash_trace_unknown_seq_get() { return s_unknown_seq; }
u32 crash_trace_unknown_unique_count() { return s_unknown_unique_count; }
// Nothing records recent dispatches in this build.
u32 crash_trace_dispatch_ring_get(u64) { return 0; }
u64 crash_trace_dispatch_seq_get() { return 0; }

UnknownDispatchCount *unknown_dispatch_counts() { return s_unknown_unique; }

void unknown_dispatch_rebuild_counts() {
    std::memset(s_unknown_unique, 0, sizeof s_unknown_unique);
    s_unknown_unique_count = 0;
    const u64 held = s_unknown_seq < UNKNOWN_DISPATCH_RING ? s_unknown_seq : UNKNOWN_DISPATCH_RING;
    for (u64 seq = s_unknown_seq - held; seq < s_unknown_seq; ++seq)
        count_unknown(unknown_ring()[seq % UNKNOWN_DISPATCH_RING].phys);
}

void unknown_dispatch_reset() {
    s_unknown_seq = 0;
    std::memset(s_unknown_unique, 0, sizeof s_unknown_unique);
    s_unknown_unique_count = 0;
}

u32 psx_bioscall_record(u32 table, u32 index, u32 func, u32 a0, u32 a1, u32 a2, u32 a3, u32 ra) {
    bioscall_ring()[s_bioscall_seq % BIOSCALL_RING] = {
        s_bioscall_seq, table, index, func, a0, a1, a2, a3, ra, g_debug_current_func_addr,
        static_cast<u32>(debug_server_frame()), static_cast<u8>(psx_get_in_exception() ? 1 : 0)};
    ++s_bioscall_seq;
    u32 slot = ((index * 0x9E3779B1u) ^ (table >> 2)) % BIOSCALL_UNIQUE;
    for (u32 probe = 0; probe < BIOSCALL_UNIQUE; ++probe, slot = (slot + 1) % BIOSCALL_UNIQUE) {
        BioscallCount &entry = s_bioscall_unique[slot];
        if (entry.count && entry.table == table && entry.index == index) {
            ++entry.count;
            return slot;
        }
        if (!entry.count) {
            entry = {table, index, 1};
            ++s_bioscall_unique_count;
            return slot;
        }
    }
    return BIOSCALL_UNIQUE;  // table full: not counted
}

u64 bioscall_total() { return s_bioscall_seq; }
u32 bioscall_unique_count() { return s_bioscall_unique_count; }
const BioscallEntry &bioscall_entry(u64 seq) { return bioscall_ring()[seq % BIOSCALL_RING]; }
const BioscallCount *bioscall_counts() { return s_bioscall_unique; }

void bioscall_reset() {
    s_bioscall_seq = 0;
    std::memset(s_bioscall_unique, 0, sizeof s_bioscall_unique);
    s_bioscall_unique_count = 0;
}

bool dispatch_unique_contains(u32 address) {
    // 0 marks an empty slot, so it is never an address held.
    if (address == 0) return false;
    for (u32 probe = 0, slot = (address >> 2) % DISPATCH_UNIQUE; probe < DISPATCH_UNIQUE;
         ++probe, slot = (slot + 1) % DISPATCH_UNIQUE) {
        if (s_dispatch_unique[slot] == address) return true;
        if (s_dispatch_unique[slot] == 0) return false;
    }
    return false;
}
