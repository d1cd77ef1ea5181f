// The candidate table: every registered native function with the RAM it was
// compiled from, validated against live RAM before it runs, and the order in
// which a dispatch tries exact candidates, range candidates and the
// interpreter. Dispatch and the native call keep only trivially destructible
// locals: exception and scheduler escapes leave them by long jump.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "dirty_ram.h"
#include "mod_guest_hooks.h"
#include "overlay_loader.h"
#include "psx_dispatch.h"
#include "psx_interrupts.h"
#include "psx_memory.h"
#include "psx_ports.h"

// Holds compiled guest functions in a fixed table and decides whether one of them may take a
// dispatched address in place of the interpreter. Registration checks a function against RAM, then
// links it into a hash index by entry and into page lists by the ranges it covers. A dispatch
// tries the exact entry, then a covering range, then one on-demand load with a second lookup.
// Answers are cached under generation counters, so a change to code, libraries or candidates voids
// them without a sweep. The reset comes before registration, and dispatches are refused until
// activation.
int g_overlay_loader_candidates = 0;

namespace {

constexpr u32 kPhys = 0x1FFFFFFFu;
constexpr u32 kKernelTop = 0x0000FFFFu;
// Physical addresses below 8 MB are indexed. Divided into 4 KB pages this gives 0x800000 / 0x1000
// = 2048, which is kPageCount, so the two constants change together.
constexpr u32 kPhysSpace = 0x800000u;
// A power of two, because probing wraps with a mask. It is twice OVERLAY_CAND_CAP, so the table is
// at most half full and a probe soon meets an empty slot.
constexpr int kIdxSlots = 65536;
constexpr int kPageCount = 2048;
constexpr int kLinkCap = 262144;
constexpr int kRangeCacheSize = 16384;
constexpr int kMissCacheSize = 16384;
constexpr int kActiveMax = 64;
constexpr int kRingSize = 16384;
constexpr int kHotSize = 256;
// Stale candidates can become valid again when RAM matches once more. Blacklisted is final until
// the table is reset: validate refuses it before looking at RAM.
constexpr s32 kValid = 0, kStale = 1, kBlacklisted = 2;

// A slot of the open-addressed index. Candidates that share an entry hang off first and continue
// through OverlayCandidate::next, so one address takes one slot however many segments or tiers it
// has.
struct IdxSlot {
    u32 entry;  // 0: empty
    s32 first;
};
// Both ends are kept so that a link is appended in constant time and the newest link can be
// inspected for duplicates.
struct PageList {
    s32 head, tail;
};
struct PageLink {
    s32 cand, next;
};
// The key is segment and physical address together. An entry counts only while its generation
// equals s_range_gen, which moves at each registration.
struct RangeCacheEntry {
    u32 key, generation;
    s32 result;
};
// Records that an address found nothing to run. The three generations are those current when the
// miss was stored; if one has moved since, the miss no longer holds.
struct MissEntry {
    u32 address, dirty_gen, watch_gen, loader_gen;
};
struct HotFunction {
    u32 entry;
    u64 calls;
};

OverlayCandidate s_cand[OVERLAY_CAND_CAP];
// The same ranges as a manifest record, for the native stack of the library interface.
OverlayManifestRecord s_cand_record[OVERLAY_CAND_CAP];
int s_cand_count = 0;
IdxSlot s_idx[kIdxSlots];
// One bit for each word address below 8 MB. It is a filter for exact entries and says nothing
// about whether a candidate is valid.
u64 s_exact_entry_bitmap[kPhysSpace / 4 / 64];
PageList s_pages[kPageCount];
PageLink s_links[kLinkCap];
int s_link_count = 0;
// Once the link pool is exhausted the page lists are incomplete, so range lookups scan the whole
// table instead.
bool s_link_overflow = false;
RangeCacheEntry s_range_pc_cache[kRangeCacheSize];
u32 s_range_gen = 1;
MissEntry s_lazy_miss_cache[kMissCacheSize];
u32 s_watch_gen = 1, s_loader_gen = 1;
// Candidates whose native code is on the host stack now, outermost first. The write check walks
// this to notice a running function being overwritten.
s32 s_active_stack[kActiveMax];
int s_active_depth = 0;
u32 s_inprogress = 0;
// The phase sampler reads it from its own thread.
void set_inprogress(u32 entry) { std::atomic_ref<u32>(s_inprogress).store(entry, std::memory_order_relaxed); }
u32 s_native_block[OVERLAY_NATIVE_BLOCK_CAP];
int s_block_count = 0;
u64 s_block_hits = 0;
OverlayNativeRingRecord s_nring[kRingSize];
u64 s_nring_count = 0;
HotFunction s_hot[kHotSize];
bool s_hot_on = false;
int s_active = 0;
int s_native_exec = 1;
void (*s_dll_flush[MAX_LOADED_DLLS])() = {};
OverlayLoaderStats s_lstats;
OverlayCpsProbe s_probe{};
bool s_probe_live = false;  // a probed range lookup is validating
int s_probe_failed = -1;    // the probed lookup's covering candidate that failed validation

bool cand_env_on(const char *name) {
    const char *v = std::getenv(name);
    return v && *v && *v != '0';
}

bool segment_served(u32 segment) { return segment == 0u || segment == 0x80000000u || segment == 0xA0000000u; }

bool range_in_ram(u32 start, u32 len) {
    // The mask rejects physical addresses from 0x800000 up, and the 64-bit sum keeps start plus
    // length from wrapping before it is compared with the RAM size.
    return (start & 0x1F800000u) == 0 && len != 0 && u64(start) + len <= g_psx_ram_size;
}

// Adds up the write generations of the pages under the ranges. An unchanged sum stands for
// unchanged code, which spares the CRC. Ranges outside RAM add nothing here and are refused by
// all_ranges_in_ram instead.
u32 pagegen_sum(const OverlayCandidate &c) {
    u32 sum = 0;
    for (int i = 0; i < c.range_count; ++i)
        if (range_in_ram(c.range_start[i], c.range_len[i]))
            sum += overlay_watch_pagegen_sum(c.range_start[i] & g_psx_ram_mask, c.range_len[i]);
    return sum;
}

bool all_ranges_in_ram(const OverlayCandidate &c) {
    for (int i = 0; i < c.range_count; ++i)
        if (!range_in_ram(c.range_start[i], c.range_len[i])) return false;
    return true;
}

// The full check used at registration. It applies the tests of validate but leaves state, counters
// and the stored sum alone.
bool ram_matches(int index) {
    const OverlayCandidate &c = s_cand[index];
    return all_ranges_in_ram(c) && overlay_manifest_record_crc(&s_cand_record[index]) == c.crc &&
           ranges_delay_slots_hashed(c.range_start, c.range_len, c.range_count);
}

void lower_valid_count() {
    if (s_lstats.valid_candidates > 0) --s_lstats.valid_candidates;
}

// true when c may run; *revalidated when a stale candidate became valid.
bool validate(int index, bool *revalidated) {
    OverlayCandidate &c = s_cand[index];
    if (c.state == kBlacklisted) return false;
    // The cheap test comes first: while the sum stands still, the earlier verdict is repeated,
    // whether valid or stale, and RAM is not hashed.
    const u32 sum = pagegen_sum(c);
    if (sum == c.validated_gen) {
        if (c.state == kValid) {
            ++s_lstats.fast_validations;
            if (s_probe_live) s_probe.matched = 1;
            return true;
        }
        if (s_probe_live) s_probe.matched = 0;
        return false;
    }
    const bool in_ram = all_ranges_in_ram(c);
    const u32 crc = in_ram ? overlay_manifest_record_crc(&s_cand_record[index]) : 0u;
    // Stored on failure as well as success. A stale candidate would otherwise be hashed again at
    // each lookup although its pages had not changed.
    c.validated_gen = sum;
    s_lstats.last_crc = crc;
    ++s_lstats.rehashes;
    const bool crc_ok = in_ram && crc == c.crc;
    // A matching CRC is not enough, since the words themselves must also be a shape that could
    // have been compiled.
    const bool slots_ok = crc_ok && ranges_delay_slots_hashed(c.range_start, c.range_len, c.range_count);
    if (s_probe_live) s_probe.matched = crc_ok ? (slots_ok ? 1 : 0) : 0;
    if (slots_ok) {
        if (c.state == kStale) {
            c.state = kValid;
            ++s_lstats.valid_candidates;
            if (revalidated) *revalidated = true;
        }
        return true;
    }
    // The valid count drops just on the step from valid to stale. A candidate that was stale
    // already has left the count and must not be subtracted twice.
    if (c.state == kValid) {
        ++s_lstats.invalidations;
        lower_valid_count();
    }
    c.state = kStale;
    ++s_lstats.rehash_misses;
    ++s_lstats.stale_blocks;
    return false;
}

// Multiplicative hash whose low 16 bits are the slot, which ties the cast to the 65536 slots.
u32 idx_slot_of(u32 entry) { return u16(entry * 0x9E3779B1u); }

// The slot holding entry, else the empty slot it would take, else -1.
int idx_find(u32 entry, bool *found) {
    u32 slot = idx_slot_of(entry);
    for (int n = 0; n < kIdxSlots; ++n, slot = (slot + 1) & (kIdxSlots - 1)) {
        if (s_idx[slot].entry == entry) {
            *found = true;
            return int(slot);
        }
        // Entry 0 marks a free slot, so the search can end here: linear probing would have placed
        // the entry no later than the first gap. Nothing is removed singly, which keeps this true.
        if (s_idx[slot].entry == 0) {
            *found = false;
            return int(slot);
        }
    }
    *found = false;
    return -1;
}

s32 chain_head(u32 entry) {
    bool found = false;
    const int slot = entry ? idx_find(entry, &found) : -1;
    return found ? s_idx[slot].first : -1;
}

// Puts a candidate in the chain for its entry. With tiers 2, 1 in the chain, a new tier 1
// candidate gives 2, new 1, old 1, so try_exact meets the newest of equal tier first.
void idx_insert(int index) {
    OverlayCandidate &c = s_cand[index];
    bool found = false;
    const int slot = idx_find(c.entry, &found);
    if (slot < 0) return;
    if (!found) {
        s_idx[slot] = {c.entry, index};
        return;
    }
    // Higher tiers first; a newcomer goes before older candidates of its tier.
    s32 *link = &s_idx[slot].first;
    while (*link >= 0 && s_cand[*link].tier > c.tier) link = &s_cand[*link].next;
    // The walk holds the address of the link to change, so inserting at the head and in the middle
    // is the same two assignments.
    c.next = *link;
    *link = index;
}

// Enters the candidate in the list of each page its ranges touch, letting a range lookup read one
// page list instead of the table. A range at 0x12F80 of length 0x100 ends at 0x1307F and is linked
// in pages 0x12 and 0x13.
void link_pages(int index) {
    const OverlayCandidate &c = s_cand[index];
    for (int r = 0; r < c.range_count; ++r) {
        const u32 start = c.range_start[r];
        if (start >= kPhysSpace || c.range_len[r] == 0) continue;
        const u32 first = start >> 12;
        u32 last = u32((u64(start) + c.range_len[r] - 1) >> 12);
        if (last > kPageCount - 1) last = kPageCount - 1;
        for (u32 p = first; p <= last; ++p) {
            PageList &list = s_pages[p];
            // Two ranges may share a page. No other candidate is appended during this call, so
            // looking at the tail is enough to find an earlier link of the same candidate.
            if (list.tail >= 0 && s_links[list.tail].cand == index) continue;
            if (s_link_count >= kLinkCap) {
                s_link_overflow = true;
                return;
            }
            const int l = s_link_count++;
            s_links[l] = {index, -1};
            if (list.tail >= 0) s_links[list.tail].next = l;
            else list.head = l;
            list.tail = l;
        }
    }
}

// Requires the function to start at its lowest range. A candidate with code below its entry is
// left to exact lookups.
bool lowest_start_is_entry(const OverlayCandidate &c) {
    u32 lowest = 0xFFFFFFFFu;
    for (int i = 0; i < c.range_count; ++i)
        if (c.range_start[i] < lowest) lowest = c.range_start[i];
    return c.entry == lowest;
}

bool covers(const OverlayCandidate &c, u32 physical) {
    for (int i = 0; i < c.range_count; ++i)
        if (physical >= c.range_start[i] && physical - c.range_start[i] < c.range_len[i]) return true;
    return false;
}

bool range_match(int index, u32 segment, u32 physical) {
    const OverlayCandidate &c = s_cand[index];
    // The cheap tests run before validate, which may hash RAM and change the candidate's state.
    if (c.state == kBlacklisted || c.segment != segment || !covers(c, physical) || !lowest_start_is_entry(c))
        return false;
    if (validate(index, nullptr)) return true;
    if (s_probe_live) s_probe_failed = index;
    return false;
}

// Prefers the higher tier, then the higher index, that is the later registration. This agrees with
// the order of the exact chains.
void consider(int index, u32 segment, u32 physical, int *best) {
    if (!range_match(index, segment, physical)) return;
    if (*best < 0 || s_cand[index].tier > s_cand[*best].tier ||
        (s_cand[index].tier == s_cand[*best].tier && index > *best))
        *best = index;
}

bool blocked(u32 physical) {
    for (int i = 0; i < s_block_count; ++i)
        if (s_native_block[i] == physical) return true;
    return false;
}

// Steps a generation and skips 0. Cleared miss entries hold 0, so they can never match a live
// generation. A result of 1 tells the caller that the counter wrapped and that old entries could
// match again.
u32 advance(u32 *generation) {
    if (++*generation == 0) *generation = 1;
    return *generation;
}

// The miss cache only holds answers for addresses a load could still serve.
bool in_window(u32 address, u32 physical) {
    return physical <= kKernelTop || physical >= g_overlay_region_floor || dirty_ram_is_dirty(address);
}

// Direct-mapped by word address, so addresses 0x10000 apart collide: 0x80010000 and 0x80020000
// both use slot 0. The newer miss replaces the older, and the full address comparison, segment
// included, prevents a wrong hit.
MissEntry &miss_slot(u32 address) { return s_lazy_miss_cache[(address >> 2) & (kMissCacheSize - 1)]; }

bool miss_cached(u32 address) {
    const MissEntry &m = miss_slot(address);
    return m.address == address && m.dirty_gen == g_dirty_ram_code_gen && m.watch_gen == s_watch_gen &&
           m.loader_gen == s_loader_gen;
}

// A colliding entry takes over the slot and starts from zero, so the counts are approximate by
// design of the table, which costs one probe per call.
void bump_hot(u32 entry) {
    HotFunction &h = s_hot[((entry >> 2) * 0x9E3779B1u) % kHotSize];
    if (h.entry != entry) h = {entry, 0};
    ++h.calls;
}

// Runs a candidate with its bookkeeping around it; 1 means it ran. With resume the address lies
// inside the function, which learns where to continue from ctx->pc.
int native_call(CPUState *ctx, int index, u32 address, bool resume) {
    const OverlayCandidate &c = s_cand[index];
    // The position is kept because nested native calls advance s_nring_count before this one
    // returns.
    const u64 ring_at = s_nring_count % kRingSize;
    // The last field starts at 0 and becomes 1 after the function returns. A call left by a long
    // jump therefore stays marked as not returned.
    s_nring[ring_at] = {resume ? address : c.entry, c.crc, psx_host_frame(), s_nring_count, 0};
    ++s_nring_count;
    const u32 previous = s_inprogress;
    set_inprogress(c.entry);
    ++s_lstats.native_calls;
    if (s_hot_on) bump_hot(c.entry);
    // When the stack is full the call still runs but is not recorded, and pushed keeps the
    // matching pop from removing another call's entry.
    const bool pushed = s_active_depth < kActiveMax;
    if (pushed) s_active_stack[s_active_depth++] = index;
    ++s_lstats.native_dispatches;
    if (resume) ctx->pc = address;
    OverlayNativeCall call;
    // The callee's library index is checked before it selects a flush function; an index outside
    // the table gives null.
    overlay_native_call_begin(&call, c.library, c.library >= 0 && c.library < MAX_LOADED_DLLS ? s_dll_flush[c.library] : nullptr,
                              &s_cand_record[index], c.segment);
    c.function(ctx);
    overlay_native_call_end(&call);
    overlay_post_dispatch_irq_pump(ctx);
    if (pushed && s_active_depth > 0) --s_active_depth;
    // Restores the outer function's entry rather than 0, because this call may be nested in
    // another native one.
    set_inprogress(previous);
    s_nring[ring_at].returned = 1;
    // The library reported that it cannot be entered at this address. The dispatch is taken out of
    // the count and 0 makes the caller fall back to the interpreter. The flag is cleared so that
    // it does not spoil the next call.
    if (g_native_bad_entry) {
        g_native_bad_entry = 0;
        --s_lstats.native_dispatches;
        return 0;
    }
    return 1;
}

// Step 3: the first valid candidate of the segment at exactly this entry.
// -1 none existed, -2 some existed but none was valid, else the outcome.
int try_exact(CPUState *ctx, u32 address, u32 segment, u32 physical) {
    bool existed = false;
    for (s32 i = chain_head(physical); i >= 0; i = s_cand[i].next) {
        if (s_cand[i].segment != segment || s_cand[i].state == kBlacklisted) continue;
        existed = true;
        bool revalidated = false;
        // A stale candidate does not end the walk, since another compiled from different bytes at
        // the same entry may match what RAM holds now.
        if (!validate(i, &revalidated)) continue;
        if (revalidated) ++s_lstats.revalidations;
        if (s_cand[i].interpret_only) return 0;
        if (!psx_overlay_shadow_diff_active() && overlay_loader_diff_wanted(i, address)) {
            // No comparison is started inside an exception; the call is interpreted and counted as
            // gated.
            if (psx_get_in_exception()) {
                ++s_lstats.diff_gated;
                return 0;
            }
            // The shadow run carries out the call itself, so it is reported as done.
            run_shadow_diff(ctx, i, address);
            return 1;
        }
        if (!s_native_exec) {
            ++s_lstats.would_run_native;
            return 0;
        }
        if (blocked(physical)) {
            ++s_lstats.blocklist_hits;
            ++s_block_hits;
            ++s_lstats.would_run_native;
            return 0;
        }
        return native_call(ctx, i, address, false);
    }
    return existed ? -2 : -1;
}

// Scans the whole table regardless of segment and validity. It serves the armed probe, and
// ordinary lookups do not pay for it.
int covering_candidates(u32 physical) {
    int n = 0;
    for (int i = 0; i < s_cand_count; ++i) n += s_cand[i].state != kBlacklisted && covers(s_cand[i], physical);
    return n;
}

bool probed_at(u32 physical) { return s_probe.armed && physical == s_probe.address; }

// The range lookup of a dispatch, followed by the probe when it is armed for the address.
int lookup_range(u32 segment, u32 physical) {
    const bool probed = probed_at(physical);
    if (probed) {
        ++s_probe.count;
        s_probe.covering = covering_candidates(physical);
        s_probe.matched = -1;
        // While this is set, validate and range_match also write their findings into the probe. It
        // is cleared right after the lookup so that other validations leave the probe alone.
        s_probe_live = true;
        s_probe_failed = -1;
    }
    const int e = overlay_find_by_range(segment, physical);
    s_probe_live = false;
    if (e < 0) {
        if (probed && s_probe_failed >= 0) {
            // A candidate covered the address but its RAM no longer matched.
            const OverlayCandidate &failed = s_cand[s_probe_failed];
            s_probe.found = failed.entry;
            s_probe.index = s_probe_failed;
            s_probe.range_count = failed.range_count;
            s_probe.outcome = 1;
        } else if (probed) {
            s_probe.found = 0;
            s_probe.index = -1;
            s_probe.range_count = -1;
            // Clears what validation may have left, so -1 means that no covering candidate came to
            // be judged.
            s_probe.matched = -1;
            s_probe.outcome = 0;
        }
        return -1;
    }
    if (probed) {
        s_probe.found = s_cand[e].entry;
        s_probe.index = e;
        s_probe.range_count = s_cand[e].range_count;
        s_probe.outcome = -1;
    }
    return e;
}

// Range candidate e found for the address: its outcome.
int try_range(CPUState *ctx, u32 address, u32 physical, int e) {
    const bool probed = probed_at(physical);
    const OverlayCandidate &c = s_cand[e];
    s32 ignored = 0;
    // Without a probe the outcome goes to a dummy, so the branches below can store it
    // unconditionally. The codes are 2 native, 3 interpret-only, 4 native execution off or
    // blocked, and 5 held back for a diff.
    s32 &outcome = probed ? s_probe.outcome : ignored;
    if (c.interpret_only) return outcome = 3, 0;
    // The shadow's own candidate resumes natively inside its replay.
    if (psx_overlay_shadow_diff_active() && overlay_loader_shadow_candidate() == e) {
        outcome = 2;
        return native_call(ctx, e, address, true);
    }
    // A comparison starts at a function's entry, which try_exact handles. An address in the middle
    // of a candidate still awaiting one is interpreted.
    if (overlay_loader_diff_wanted(e, address)) {
        ++s_lstats.diff_gated;
        return outcome = 5, 0;
    }
    // The candidate's own entry is tested as well as the address, so blocking a function also
    // stops it from being resumed midway.
    if (!s_native_exec || blocked(c.entry) || blocked(physical)) {
        if (s_native_exec) {
            ++s_lstats.blocklist_hits;
            ++s_block_hits;
        }
        ++s_lstats.would_run_native;
        return outcome = 4, 0;
    }
    outcome = 2;
    return native_call(ctx, e, address, true);
}

int interpreted() {
    ++s_lstats.interpreted_dispatches;
    return 0;
}

// Reads addresses separated by commas, spaces or tabs. Base 0 accepts decimal, 0x and leading-zero
// octal forms. "0x80012340,0x12340" yields one entry, since both reduce to physical 0x12340.
void seed_blocklist() {
    const char *v = std::getenv("PSX_NATIVE_BLOCK");
    if (!v) return;
    int seeded = 0;
    for (const char *p = v; *p;) {
        while (*p == ',' || *p == ' ' || *p == '\t') ++p;
        if (!*p) break;
        char *end = nullptr;
        const unsigned long value = std::strtoul(p, &end, 0);
        // No digits were read, so the token is skipped up to the next separator. Without this step
        // the loop would stay at the same character.
        if (end == p) {
            while (*p && *p != ',' && *p != ' ' && *p != '\t') ++p;
            continue;
        }
        p = end;
        const u32 physical = u32(value) & kPhys;
        // Zero, duplicates and entries beyond the capacity are dropped silently and do not count
        // as seeded.
        if (physical == 0 || blocked(physical) || s_block_count >= OVERLAY_NATIVE_BLOCK_CAP) continue;
        s_native_block[s_block_count++] = physical;
        ++seeded;
    }
    overlay_loader_note("PSX_NATIVE_BLOCK seeded %d native-block entr%s from '%s'", seeded, seeded == 1 ? "y" : "ies",
                        v);
}

// On-demand loading at a dispatch, in its host span (the address as its value).
int lazy_load_timed(u32 segment, u32 physical) {
    const u64 span = psx_span_begin();
    const int loaded = try_load_region_impl(segment, physical);
    psx_span_end(PSX_SPAN_LAZY_LOAD, span, physical);
    return loaded;
}

}  // namespace

// Decodes the ranges as MIPS code. A branch executes the following word too, so that word must be
// among the hashed ones: with a range of 8 bytes at 0x10000 and a jump at 0x10004, the slot
// 0x10008 lies outside and the result is 0.
int ranges_delay_slots_hashed(const u32 *starts, const u32 *lengths, int count) {
    if (count < 1 || count > OVERLAY_MANIFEST_MAX_RANGES) return 0;
    const u8 *ram = memory_get_ram_ptr();
    if (!ram) return 0;
    for (int r = 0; r < count; ++r) {
        const u32 start = starts[r] & kPhys, len = lengths[r];
        // The later loops read RAM without further checks, so alignment, length and bounds are
        // settled for all ranges first.
        if (len < 4 || (start & 3) || (len & 3) || start >= kPhysSpace || u64(start) + len > g_psx_ram_size) return 0;
    }
    auto in_ranges = [&](u32 address) {
        // A delay slot may lie in a different range from its branch, so all ranges are searched.
        for (int r = 0; r < count; ++r) {
            const u32 start = starts[r] & kPhys;
            if (address >= start && u64(address) + 4 <= u64(start) + lengths[r]) return true;
        }
        return false;
    };
    auto word_at = [&](u32 address) {
        u32 w;
        std::memcpy(&w, ram + address, 4);
        return w;
    };
    for (int r = 0; r < count; ++r) {
        const u32 start = starts[r] & kPhys;
        for (u32 a = start; a < start + lengths[r]; a += 4) {
            const u32 w = word_at(a), op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31, fn = w & 63;
            const bool cop_branch = op >= 16 && op <= 19 && rs == 8;
            const bool regimm_branch = op == 1 && (rt == 0 || rt == 1 || rt == 16 || rt == 17);
            // Words refused outright: other REGIMM forms, coprocessor branches and the
            // branch-likely opcodes 20 to 23.
            if ((op == 1 && !regimm_branch) || cop_branch || (op >= 20 && op <= 23)) return 0;
            // Jumps through a register, the four accepted REGIMM branches, and opcodes 2 to 7
            // carry a delay slot. The word 0x0C004000 has opcode 3, a jal, and so its next word is
            // examined.
            const bool branch = (op == 0 && (fn == 8 || fn == 9)) || regimm_branch || (op >= 2 && op <= 7);
            if (!branch) continue;
            const u32 slot = a + 4;
            if (slot > 0x7FFFFCu || !in_ranges(slot)) return 0;
            const u32 s = word_at(slot), sop = s >> 26, srs = (s >> 21) & 31, sfn = s & 63;
            // A branch in a delay slot is refused. The test is broader than the one above: any
            // opcode 1 word counts here.
            if ((sop == 0 && (sfn == 8 || sfn == 9)) || sop == 1 || (sop >= 2 && sop <= 7) ||
                (sop >= 16 && sop <= 19 && srs == 8) || (sop >= 20 && sop <= 23))
                return 0;
        }
    }
    return 1;
}

// Start of a session's table, before the cache is scanned.
void overlay_loader_cand_reset() {
    // Cleared first, so lookups return 0 while the table is rebuilt. Old candidate records need no
    // clearing because the count goes to 0 and registration initialises each slot it takes.
    s_active = 0;
    s_hot_on = cand_env_on("PSX_RUNTIME_PERF_DIAG");
    std::memset(s_hot, 0, sizeof s_hot);
    s_cand_count = 0;
    g_overlay_loader_candidates = 0;
    std::memset(s_idx, 0, sizeof s_idx);
    std::memset(s_exact_entry_bitmap, 0, sizeof s_exact_entry_bitmap);
    // The lists need -1, not zeroed memory, since 0 is a valid link index.
    for (PageList &p : s_pages) p = {-1, -1};
    s_link_count = 0;
    s_link_overflow = false;
    for (RangeCacheEntry &e : s_range_pc_cache) e = {0, 0xFFFFFFFFu, -1};
    s_range_gen = 1;
    std::memset(s_lazy_miss_cache, 0, sizeof s_lazy_miss_cache);
    s_watch_gen = s_loader_gen = 1;
    s_active_depth = 0;
    set_inprogress(0);
    s_block_count = 0;
    s_block_hits = 0;
    s_nring_count = 0;
    s_probe = OverlayCpsProbe{};
    s_native_exec = 1;
    s_lstats = OverlayLoaderStats{};
    std::memset(s_dll_flush, 0, sizeof s_dll_flush);
    overlay_loader_shadow_reset();
}

// End of start-up: the switches, then the loader serves dispatches.
void overlay_loader_cand_activate() {
    seed_blocklist();
    if (cand_env_on("PSX_OVERLAY_NATIVE_OFF")) {
        s_native_exec = 0;
        overlay_loader_note("PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot");
    }
    overlay_loader_shadow_read_settings();
    s_active = 1;
}

// Adds a function even when RAM does not match it now; it starts stale and can become valid after
// its code is loaded. The address 0x80012340 is split into physical 0x12340 and segment
// 0x80000000.
int overlay_loader_register_candidate(const OverlayManifestRecord *record, OverlayNativeFn function, int library,
                                      u8 tier) {
    if (!record || !function || s_cand_count >= OVERLAY_CAND_CAP) return -1;
    const int index = s_cand_count++;
    OverlayCandidate &c = s_cand[index];
    c = OverlayCandidate{};
    c.entry = record->entry & kPhys;
    c.segment = record->entry & 0xE0000000u;
    c.function = function;
    c.range_count = record->range_count;
    for (int i = 0; i < record->range_count; ++i) {
        c.range_start[i] = record->range_start[i] & kPhys;
        c.range_len[i] = record->range_len[i];
        // Ranges are put under watch before their generations are summed below, since the sum is
        // what later reveals a write to them.
        if (range_in_ram(c.range_start[i], c.range_len[i]))
            overlay_watch_set_range(c.range_start[i] & g_psx_ram_mask, c.range_len[i]);
    }
    c.crc = record->crc;
    c.library = library;
    c.tier = tier;
    c.next = -1;
    OverlayManifestRecord &view = s_cand_record[index];
    view = *record;
    // The copy gets the physical starts used everywhere in the table. Its entry keeps the segment
    // as written.
    for (int i = 0; i < c.range_count; ++i) view.range_start[i] = c.range_start[i];
    c.validated_gen = pagegen_sum(c);
    c.state = ram_matches(index) ? kValid : kStale;
    idx_insert(index);
    // A word of the bitmap spans 64 instructions, or 256 bytes. Entry 0x12340 sets bit 16 of word
    // 0x123.
    if (c.entry < kPhysSpace) s_exact_entry_bitmap[c.entry >> 8] |= u64(1) << ((c.entry >> 2) & 63);
    link_pages(index);
    // The newcomer may be a better answer for an address already cached, so all cached range
    // results are retired.
    advance(&s_range_gen);
    if (c.state == kValid) ++s_lstats.valid_candidates;
    g_overlay_loader_candidates = 1;
    return index;
}

const OverlayCandidate *overlay_loader_candidate(int index) {
    return index >= 0 && index < s_cand_count ? &s_cand[index] : nullptr;
}

int overlay_loader_registered_count() { return s_cand_count; }

int overlay_loader_is_active() { return s_active; }

void overlay_loader_exact_entries_clear() { std::memset(s_exact_entry_bitmap, 0, sizeof s_exact_entry_bitmap); }

void overlay_loader_exact_entry_set(u32 physical) {
    if (physical < kPhysSpace) s_exact_entry_bitmap[physical >> 8] |= u64(1) << ((physical >> 2) & 63);
}

void overlay_loader_exact_entries_of_candidates() {
    for (int i = 0; i < s_cand_count; ++i) overlay_loader_exact_entry_set(s_cand[i].entry);
}

// The gate also stays open for lazy records alone, because a dispatch has to reach the loader
// before the first library can register anything.
void overlay_loader_gate_update(int lazy_records) { g_overlay_loader_candidates = s_cand_count > 0 || lazy_records > 0; }

int overlay_loader_is_candidate(u32 physical) {
    if (!s_active || (physical & 3) || physical >= kPhysSpace) return 0;
    return (s_exact_entry_bitmap[physical >> 8] >> ((physical >> 2) & 63)) & 1 ? 1 : 0;
}

int overlay_find_by_range(u32 segment, u32 physical) {
    if (!s_active || physical > 0x7FFFFFu) return -1;
    const u32 key = segment | physical;
    RangeCacheEntry &cached = s_range_pc_cache[(key * 14769u) % kRangeCacheSize];
    // A cached candidate is validated again, as RAM may have changed under it. Negative results
    // are not reused: a stale candidate can become valid without s_range_gen moving.
    if (cached.generation == s_range_gen && cached.key == key && cached.result >= 0 &&
        range_match(cached.result, segment, physical))
        return cached.result;
    int best = -1;
    // Both paths apply the same preference, so an exhausted link pool makes the lookup slower
    // without changing the order of choice.
    if (s_link_overflow) {
        for (int i = 0; i < s_cand_count; ++i) consider(i, segment, physical, &best);
    } else {
        for (s32 l = s_pages[physical >> 12].head; l >= 0; l = s_links[l].next)
            consider(s_links[l].cand, segment, physical, &best);
    }
    cached = {key, s_range_gen, best};
    return best;
}

// Returns 1 when the call was carried out and 0 when the interpreter must take the address. A miss
// is recorded only after exact, range and on-demand lookups have failed for an address in the
// window.
int overlay_loader_dispatch_seg(CPUState *ctx, u32 address) {
    const u32 physical = address & kPhys, segment = address & 0xE0000000u;
    // A hooked entry runs where its hooks run: in the interpreter.
    if (!segment_served(segment) || psx_mod_function_entry_has_hook(address)) return interpreted();
    const bool window = in_window(address, physical);
    if (window && miss_cached(address)) return interpreted();
    // One successful on-demand load per dispatch, then the lookup once more.
    for (int pass = 0; pass < 2; ++pass) {
        const int exact = try_exact(ctx, address, segment, physical);
        if (exact >= 0) return exact ? 1 : interpreted();
        if (!window) {
            // Clean code below the floor: only a range candidate, and no miss recorded.
            if (exact == -1 && g_psx_cps_mode) {
                const int e = lookup_range(segment, physical);
                if (e >= 0) return try_range(ctx, address, physical, e) ? 1 : interpreted();
            }
            return interpreted();
        }
        if (exact == -1 && g_psx_cps_mode) {
            const int e = lookup_range(segment, physical);
            // An interpret-only candidate covering the address gives way when a library not yet
            // loaded names it as an exact entry. The load is then tried first, and the second pass
            // looks for that function.
            const bool load_first = e >= 0 && s_cand[e].interpret_only && overlay_lazy_has_exact_entry(address);
            if (e >= 0 && !load_first) return try_range(ctx, address, physical, e) ? 1 : interpreted();
        }
        // The second pass ends here, which bounds the work to one successful load even if the
        // loaded library did not supply a valid candidate.
        if (pass > 0 || !lazy_load_timed(segment, physical)) break;
    }
    // Stored with the generations as they are after any load, so the entry is not outdated at
    // once.
    miss_slot(address) = {address, g_dirty_ram_code_gen, s_watch_gen, s_loader_gen};
    return interpreted();
}

int overlay_loader_dispatch_lookup(CPUState *ctx, u32 address) {
    if (!s_active) return 0;
    const int ran = overlay_loader_dispatch_seg(ctx, address);
    if ((address & 0xE0000000u) != 0x80000000u) ++(ran ? s_lstats.seg_native : s_lstats.seg_interpreted);
    return ran;
}

int overlay_loader_call_native(CPUState *ctx, u32 target) {
    if (!s_active || !s_native_exec || !segment_served(target & 0xE0000000u)) return 0;
    bool has = false;
    // Accepts a candidate of the segment in any state; its validation is left to the dispatch.
    // This filter keeps calls with no native counterpart from opening a call unit.
    for (s32 i = chain_head(target & kPhys); i >= 0 && !has; i = s_cand[i].next)
        has = s_cand[i].segment == (target & 0xE0000000u);
    // A library not loaded yet whose manifest names the target loads on this call.
    if (!has && !overlay_lazy_has_exact_entry(target)) return 0;
    const bool fingerprint = overlay_fp_enabled() != 0;
    OverlayRegSnapshot before;
    // Taken before the dispatch, because the native function changes the registers in ctx.
    if (fingerprint) overlay_regs_snap(&before, ctx);
    const bool unit = overlay_unit_defer_enabled() != 0;
    if (unit) overlay_loader_call_unit_enter();
    const int ran = overlay_loader_dispatch_lookup(ctx, target);
    if (unit) overlay_loader_call_unit_leave();
    if (ran && fingerprint) overlay_fp_log(target, &before, ctx, 1);
    return ran;
}

// Cached misses may be answerable now that code changed. Moving the generation voids them at once;
// the table is wiped only on wrap, when old numbers would come round again.
void overlay_loader_note_code_write() {
    if (advance(&s_watch_gen) == 1) std::memset(s_lazy_miss_cache, 0, sizeof s_lazy_miss_cache);
}

void overlay_loader_advance_loader_gen() {
    if (advance(&s_loader_gen) == 1) std::memset(s_lazy_miss_cache, 0, sizeof s_lazy_miss_cache);
}

// Blacklists functions on the active stack whose ranges a write touches. The running call is not
// stopped here; later lookups pass the function over.
void overlay_loader_active_write_check(u32 address, u32 size) {
    const u32 lo = address & kPhys;
    const u64 hi = u64(lo) + size;
    for (int d = 0; d < s_active_depth && d < kActiveMax; ++d) {
        OverlayCandidate &c = s_cand[s_active_stack[d]];
        if (c.state == kBlacklisted) continue;
        bool hit = false;
        for (int r = 0; r < c.range_count && !hit; ++r)
            hit = lo < u64(c.range_start[r]) + c.range_len[r] && c.range_start[r] < hi;
        if (!hit) continue;
        if (c.state == kValid) lower_valid_count();
        c.state = kBlacklisted;
        ++s_lstats.selfmod_entries;
        s_lstats.last_write_pc = g_debug_last_store_pc;
        s_lstats.last_write_address = address;
        s_lstats.last_write_size = size;
        overlay_loader_note("blacklist self-mod entry 0x%08X (write 0x%08X)", c.entry, address);
    }
}

void overlay_loader_resync_validation_after_restore() {
    // Flips the top bit of the stored sum, 5 becoming 0x80000005, so it differs from the sum it
    // stood for. With generations unchanged, the next validate hashes RAM instead of trusting the
    // verdict from before the restore.
    for (int i = 0; i < s_cand_count; ++i) s_cand[i].validated_gen -= 0x80000000u;
}

int overlay_loader_set_native_exec(int on) {
    s_native_exec = on ? 1 : 0;
    return s_native_exec;
}
int overlay_loader_get_native_exec() { return s_native_exec; }

// Returns the number of blocked addresses, also when this one was present already, or 0xFFFFFFFF
// when the list is full.
u32 overlay_loader_native_block_add(u32 address) {
    const u32 physical = address & kPhys;
    if (blocked(physical)) return u32(s_block_count);
    if (s_block_count >= OVERLAY_NATIVE_BLOCK_CAP) return 0xFFFFFFFFu;
    s_native_block[s_block_count++] = physical;
    return u32(s_block_count);
}

void overlay_loader_native_block_clear() {
    s_block_count = 0;
    s_block_hits = 0;
}

// The return value is the full count even if capacity was smaller, so a caller can pass null to
// learn the size.
int overlay_loader_native_block_list(u32 *out, int capacity) {
    for (int i = 0; out && i < s_block_count && i < capacity; ++i) out[i] = s_native_block[i];
    return s_block_count;
}

u64 overlay_loader_native_block_hits() { return s_block_hits; }
// Read by the phase sampler's thread too: a moment old at worst.
u32 overlay_loader_native_inprogress() { return std::atomic_ref<u32>(s_inprogress).load(std::memory_order_relaxed); }
u32 overlay_loader_get_inprogress() { return s_inprogress; }
void overlay_loader_check_cache(u32, u32) {}
const OverlayLoaderStats &overlay_loader_stats() { return s_lstats; }

void overlay_loader_set_library_flush(int library, void (*flush)()) {
    if (library >= 0 && library < MAX_LOADED_DLLS) s_dll_flush[library] = flush;
}

OverlayCandidate *overlay_loader_candidate_mut(int index) {
    return index >= 0 && index < s_cand_count ? &s_cand[index] : nullptr;
}

const OverlayManifestRecord *overlay_loader_candidate_record(int index) {
    return index >= 0 && index < s_cand_count ? &s_cand_record[index] : nullptr;
}

void (*overlay_loader_library_flush(int library))() {
    return library >= 0 && library < MAX_LOADED_DLLS ? s_dll_flush[library] : nullptr;
}

// The valid count is lowered only if the candidate was in it, as in the write check. False lets
// the caller tell a repeat from the first time.
bool overlay_loader_blacklist(int index) {
    OverlayCandidate *c = overlay_loader_candidate_mut(index);
    if (!c || c->state == kBlacklisted) return false;
    if (c->state == kValid) lower_valid_count();
    c->state = kBlacklisted;
    return true;
}

void overlay_loader_take_hot_native(u32 *entry, u64 *count) {
    u32 best_entry = 0;
    u64 best = 0;
    if (s_hot_on)
        for (HotFunction &h : s_hot) {
            if (h.calls > best) {
                best = h.calls;
                best_entry = h.entry;
            }
            // Reading starts a new interval: counts restart while the entries keep their slots.
            h.calls = 0;
        }
    if (entry) *entry = best_entry;
    if (count) *count = best;
}

void overlay_loader_cps_probe_set(u32 address) {
    s_probe = OverlayCpsProbe{};
    s_probe.armed = 1;
    s_probe.address = address & kPhys;
    // -2 tells an armed but unused probe from a lookup that found nothing, which stores -1.
    s_probe.index = -2;
    s_probe.range_count = -1;
    s_probe.matched = -1;
    s_probe.outcome = -1;
}

const OverlayCpsProbe &overlay_loader_cps_probe() { return s_probe; }

u64 overlay_loader_native_ring_count() { return s_nring_count; }

const OverlayNativeRingRecord *overlay_loader_native_ring_at(u64 sequence) {
    // The ring keeps the newest 16384 records. With 20000 written, sequences 3616 to 19999 can be
    // read and older ones give null.
    if (sequence >= s_nring_count || s_nring_count - sequence > u64(kRingSize)) return nullptr;
    return &s_nring[sequence % kRingSize];
}

u32 overlay_loader_range_link_count() { return u32(s_link_count); }
int overlay_loader_range_index_overflow() { return s_link_overflow ? 1 : 0; }

u32 overlay_loader_candidate_gen_now(int index) {
    return index >= 0 && index < s_cand_count ? pagegen_sum(s_cand[index]) : 0u;
}

// Hashes RAM for inspection and leaves the candidate's state and stored sum as they are.
u32 overlay_loader_candidate_live_crc(int index) {
    if (index < 0 || index >= s_cand_count || !all_ranges_in_ram(s_cand[index])) return 0;
    return overlay_manifest_record_crc(&s_cand_record[index]);
}
