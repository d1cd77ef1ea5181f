/*
 * Collects evidence for the debug commands in fixed static arrays: segment misses, guest cycle
 * samples, card reads and a one-shot watch for a card data write. The rings place a record at its
 * running number modulo the capacity, so the newest overwrite the oldest, while the card read
 * summary stops when full. Cycle samples arrive through a hook given to the cycle counter, and
 * watched stores through an entry in g_psx_hooks that arming sets and a hit or a reset removes.
 * The starvation functions at the end record nothing.
 */
#include "debug_recorders.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug_server.h"
#include "dirty_ram_interp.h"
#include "memory.h"
#include "overlay_loader.h"
#include "psx_cycles.h"
#include "psx_dispatch.h"
#include "psx_interrupts.h"
#include "psx_memory.h"
#include "psx_ports.h"

namespace {

// ---- Segment misses ----

struct SegmentMissUnique {
    // A pc of 0 marks a free slot; home and kind stay those of the first miss counted for that pc.
    u32 pc, home, kind;
    u64 count;
};

// The bases of KUSEG, KSEG0 and KSEG1, through which the same physical memory is seen, in the
// order they are tried.
constexpr u32 kSegments[] = {0x00000000u, 0x80000000u, 0xA0000000u};

SegmentMissRecord s_miss_ring[SEGMENT_MISS_RING];
u64 s_miss_seq = 0;
SegmentMissUnique s_miss_unique[SEGMENT_MISS_UNIQUE];
u32 s_miss_unique_count = 0;

// Strict order of the summary: count descending, then address ascending.
bool miss_before(const SegmentMissUnique &a, const SegmentMissUnique &b) {
    return a.count != b.count ? a.count > b.count : a.pc < b.pc;
}

// ---- Guest cycle profile ----

GcpSample s_gcp[GCP_CAPACITY];
u64 s_gcp_total = 0;
u64 s_gcp_period = 4096;

// The number of periods becomes the sample's weight, so one call that spans several periods counts
// for all of them.
void gcp_hook(u64 cycle, u32 periods, u64) { gcp_record(cycle, periods); }

// The store hook is in the table only while armed: an installed hook sends
// every guest store down the slow path.
void card_store_hook(u32 address, u32 value, u32 width) { card_data_writes_check(address, value, width); }
void card_store_hook_remove() {
    // Compared first, so that a different hook installed in the same entry is left alone.
    if (g_psx_hooks.card_data_writes_check == card_store_hook) g_psx_hooks.card_data_writes_check = nullptr;
}

// ---- Card traces ----

CardReadSummaryEntry s_read_ring[CARD_READ_SUMMARY_CAPACITY];
u32 s_read_count = 0;
u64 s_read_seq = 0;

int s_armed = 0;
// Only the value decides a match; state, index and slot are copied into the record of the hit.
u8 s_armed_value = 0;
u16 s_armed_state = 0;
u8 s_armed_idx = 0;
u8 s_armed_slot = 0;
CardDataWriteRecord s_write_ring[CARD_DATA_WRITES_RING];
// The next slot to write; it advances and resets together with s_write_seq.
u32 s_write_head = 0;
u64 s_write_seq = 0;

}  // namespace

// ---- Segment misses ----

u32 psx_segment_miss_home(u32 address, SegmentHasCode has_code) {
    if (!has_code) return 0;
    for (const u32 segment : kSegments) {
        // Keeps the low 29 bits and swaps the segment. For 0x80012340 the candidates are
        // 0x00012340 and 0xA0012340, as the address itself is skipped.
        const u32 alias = segment | (address & 0x1FFFFFFFu);
        if (alias != address && has_code(alias)) return alias;
    }
    return 0;
}

u32 psx_segment_miss_note(u32 address, SegmentHasCode has_code, u32 ra, u32 sp, u32 frame) {
    // An address that has code is no miss. A miss without a home elsewhere returns 0 too and is
    // not recorded.
    if (!has_code || has_code(address)) return 0;
    const u32 home = psx_segment_miss_home(address, has_code);
    if (home) psx_segment_miss_record(address, home, ra, sp, frame);
    return home;
}

void psx_segment_miss_record_kind(u32 pc, u32 home, u32 ra, u32 sp, u32 frame, u32 kind) {
    s_miss_ring[s_miss_seq % SEGMENT_MISS_RING] = {s_miss_seq, pc, home, ra, sp, frame, kind};
    ++s_miss_seq;
    // Address 0 stays in the ring but cannot be counted, since 0 means a free slot in the table
    // below.
    if (!pc) return;
    // Linear probing from the word address. Entries are never removed singly, so the first free
    // slot proves the pc is new. When the table is full, a new pc is missing from the counts and
    // only the ring shows it.
    for (u32 probe = 0, slot = (pc >> 2) % SEGMENT_MISS_UNIQUE; probe < SEGMENT_MISS_UNIQUE;
         ++probe, slot = (slot + 1) % SEGMENT_MISS_UNIQUE) {
        SegmentMissUnique &entry = s_miss_unique[slot];
        if (entry.pc == pc) {
            ++entry.count;
            return;
        }
        if (entry.pc == 0) {
            entry = {pc, home, kind, 1};
            ++s_miss_unique_count;
            return;
        }
    }
}

void psx_segment_miss_record(u32 pc, u32 home, u32 ra, u32 sp, u32 frame) {
    psx_segment_miss_record_kind(pc, home, ra, sp, frame, 0);
}

u64 psx_segment_miss_total() { return s_miss_seq; }
u32 psx_segment_miss_unique() { return s_miss_unique_count; }
// The number is not checked against the total: the slot's present content is returned, which may
// belong to a later miss or be zero.
void psx_segment_miss_get(SegmentMissRecord *out, u64 seq) {
    if (out) *out = s_miss_ring[seq % SEGMENT_MISS_RING];
}
const char *psx_segment_miss_kind_name(u32 kind) { return kind == 1 ? "bios" : "game"; }

void psx_segment_miss_reset() {
    std::memset(s_miss_ring, 0, sizeof s_miss_ring);
    std::memset(s_miss_unique, 0, sizeof s_miss_unique);
    s_miss_seq = 0;
    s_miss_unique_count = 0;
}

// Picks the next entry in summary order on each pass over the table, without sorting or changing
// it. Output arrays may be null; the result is the number of entries filled.
u32 psx_segment_miss_summary(u32 *pcs, u32 *homes, u64 *counts, u32 *kinds, u32 max) {
    const SegmentMissUnique *previous = nullptr;
    u32 picked = 0;
    while (picked < max) {
        const SegmentMissUnique *best = nullptr;
        for (const SegmentMissUnique &entry : s_miss_unique) {
            if (entry.pc == 0) continue;
            // Skips what was already picked. This works because each pc occurs once in the table,
            // so no two entries tie in miss_before.
            if (previous && !miss_before(*previous, entry)) continue;
            if (!best || miss_before(entry, *best)) best = &entry;
        }
        if (!best) break;
        if (pcs) pcs[picked] = best->pc;
        if (homes) homes[picked] = best->home;
        if (counts) counts[picked] = best->count;
        if (kinds) kinds[picked] = best->kind;
        previous = best;
        ++picked;
    }
    return picked;
}

// ---- Guest cycle profile ----

u64 guest_cycle_profile_install() {
    const char *text = std::getenv("PSX_GCP_PERIOD");
    // Base 0 accepts decimal, 0x and octal forms: "0x1000" gives 4096, the same as the default.
    s_gcp_period = text && *text ? std::strtoull(text, nullptr, 0) : 4096;
    psx_cycles_set_sample_hook(gcp_hook, s_gcp_period);
    return s_gcp_period;
}

// Takes the guest state as it stands at the call, so it must run at the moment being sampled.
void gcp_record(u64 cycle, u32 weight) {
    GcpSample &sample = s_gcp[s_gcp_total % GCP_CAPACITY];
    sample.cycle = cycle;
    sample.frame = static_cast<u32>(debug_server_frame());
    sample.block = g_psx_last_block;
    sample.fn = g_psx_last_fn_entry;
    sample.ra = debug_guest_ra();
    sample.native = overlay_loader_native_inprogress();
    sample.disp = g_debug_current_func_addr;
    sample.weight = weight;
    sample.phase = static_cast<u8>(psx_exec_phase());
    sample.flags = psx_get_in_exception() ? 1 : 0;
    ++s_gcp_total;
}

u64 guest_cycle_profile_period() { return s_gcp_period; }
u64 guest_cycle_profile_total() { return s_gcp_total; }
u64 guest_cycle_profile_capacity() { return GCP_CAPACITY; }
u64 guest_cycle_profile_oldest() { return s_gcp_total > GCP_CAPACITY ? s_gcp_total - GCP_CAPACITY : 0; }

int guest_cycle_profile_get(u64 seq, GcpSample *out) {
    // Refuses numbers not yet written and those overwritten. With one sample more than the
    // capacity, number 0 is gone and 1 is the oldest.
    if (!out || seq >= s_gcp_total || seq < guest_cycle_profile_oldest()) return 0;
    *out = s_gcp[seq % GCP_CAPACITY];
    return 1;
}

int guest_cycle_profile_write_csv(const std::function<bool(std::string_view line)> &put, u32 frame_lo, u32 frame_hi,
                                  u64 *rows, u64 *weight_sum) {
    // A false from put ends the export with 0 and leaves *rows and *weight_sum untouched.
    if (!put || !put("seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp\n")) return 0;
    u64 count = 0, weights = 0;
    char line[160];
    // The total is read again each step, so samples added meanwhile are written too.
    for (u64 seq = guest_cycle_profile_oldest(); seq < s_gcp_total; ++seq) {
        GcpSample s{};
        // Samples overwritten since the loop began are passed over; both frame bounds are
        // inclusive.
        if (!guest_cycle_profile_get(seq, &s) || s.frame < frame_lo || s.frame > frame_hi) continue;
        const int length = std::snprintf(line, sizeof line, "%llu,%llu,%u,%u,%u,%u,%08X,%08X,%08X,%08X,%08X\n",
                                         static_cast<unsigned long long>(seq), static_cast<unsigned long long>(s.cycle),
                                         s.frame, s.weight, s.phase, s.flags, s.block, s.fn, s.ra, s.native, s.disp);
        if (!put(std::string_view(line, std::size_t(std::clamp(length, 0, int(sizeof line) - 1))))) return 0;
        ++count;
        weights += s.weight;
    }
    if (rows) *rows = count;
    if (weight_sum) *weight_sum = weights;
    return 1;
}

int gcp_sample_fn(u64 seq, u32 *fn, int *in_exception) {
    GcpSample sample{};
    if (!guest_cycle_profile_get(seq, &sample)) return 0;
    if (fn) *fn = sample.fn;
    if (in_exception) *in_exception = sample.flags & 1;
    return 1;
}

// The samples can stay in place, since guest_cycle_profile_get refuses every number at or above
// the total.
void guest_cycle_profile_reset() { s_gcp_total = 0; }

// ---- Card read summary ----

void card_read_summary_record(u32 slot, u32 cmd, u32 sector, u32 checksum, u32 data_idx, const u8 *data) {
    // Keeps the first reads since the last reset, not the latest ones.
    if (s_read_count >= CARD_READ_SUMMARY_CAPACITY) return;
    CardReadSummaryEntry &entry = s_read_ring[s_read_count++];
    entry = {};
    entry.seq = s_read_seq++;
    entry.cycle = psx_get_cycle_count();
    entry.current_func = g_debug_current_func_addr;
    entry.last_store_pc = g_debug_last_store_pc;
    entry.sector = static_cast<u16>(sector);
    entry.slot = static_cast<u8>(slot);
    entry.cmd = static_cast<u8>(cmd);
    entry.checksum = static_cast<u8>(checksum);
    entry.data_idx = static_cast<u8>(data_idx);
    // Copies the full size of data_peek, so a non-null data must hold at least that many bytes.
    if (data) std::memcpy(entry.data_peek, data, sizeof entry.data_peek);
}

// Completes the most recent entry once its destination is known, so it has to follow the matching
// record call.
void card_read_summary_set_dest(u32 dest) {
    if (s_read_count) s_read_ring[s_read_count - 1].dest_ram = dest;
}

u32 card_read_summary_get(const CardReadSummaryEntry **entries) {
    if (entries) *entries = s_read_ring;
    return s_read_count;
}

void card_read_summary_reset() {
    std::memset(s_read_ring, 0, sizeof s_read_ring);
    s_read_count = 0;
    s_read_seq = 0;
}

// ---- Card data-write watch ----

void card_data_writes_arm(u32 value, u32 state, u32 index, u32 slot) {
    s_armed = 1;
    s_armed_value = static_cast<u8>(value);
    s_armed_state = static_cast<u16>(state);
    s_armed_idx = static_cast<u8>(index);
    s_armed_slot = static_cast<u8>(slot);
    g_psx_hooks.card_data_writes_check = card_store_hook;
}

int card_data_writes_check(u32 address, u32 value, u32 width) {
    // Compares the low byte only: with 0x34 armed, a halfword store of 0x1234 matches. The record
    // keeps the full value.
    if (!s_armed || static_cast<u8>(value) != s_armed_value) return 0;
    CardDataWriteRecord &record = s_write_ring[s_write_head];
    record = {s_write_seq++, psx_get_cycle_count(), address, g_debug_last_store_pc, g_debug_current_func_addr, value,
              s_armed_state, s_armed_idx, static_cast<u8>(width), s_armed_slot};
    s_write_head = (s_write_head + 1) % CARD_DATA_WRITES_RING;
    // One hit ends the watch, and removing the hook takes guest stores off the slow path again.
    s_armed = 0;
    card_store_hook_remove();
    return 1;
}

// Returns how many records are held. Once the ring is full, *head is also the oldest record;
// before that the oldest is at 0.
u32 card_data_writes_get(const CardDataWriteRecord **ring, u64 *total, u32 *head) {
    if (ring) *ring = s_write_ring;
    if (total) *total = s_write_seq;
    if (head) *head = s_write_head;
    return s_write_seq < CARD_DATA_WRITES_RING ? static_cast<u32>(s_write_seq) : CARD_DATA_WRITES_RING;
}

void card_data_writes_reset() {
    std::memset(s_write_ring, 0, sizeof s_write_ring);
    s_write_head = 0;
    s_write_seq = 0;
    s_armed = 0;
    card_store_hook_remove();
}

// ---- Starvation stubs ----

void starvation_ring_record(u32, u32, u32, u32, u32, const u32 *) {}
void starvation_watchdog_heartbeat() {}
void starvation_watchdog_check() {}
void starvation_ring_dump() {}
void starvation_ring_reset() {}
void starvation_ring_pc_sample() {}
u64 starvation_ring_total() { return 0; }
int starvation_ring_get(u64, StarvationRecord *) { return 0; }
