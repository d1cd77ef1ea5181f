// The precision timeline, geometry correction and the precise NCLIP record.
// Facts about GTE results hold only for the generation they were stamped
// with; invalidation is a counter increment, never a clear.
#include "gte_precision.h"

#include <cstdlib>
#include <cstring>

#include "gpu.h"
#include "gte_projection.h"
#include "pgxp.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "widescreen.h"

using VexilCast::GTE::g_gte_geom_enabled;
using VexilCast::GTE::g_gte_replay_sandbox;

namespace {

// Keeps precise facts beside the rounded GTE results: a cache from screen position to precise
// position, and the last two NCLIP outcomes with their precise sign.
// gte_geometry_correction_note() fills the cache and the lookup functions read it;
// gte_nclip_enhance() runs for an NCLIP result, may correct it, and leaves the record that the
// sign queries consult afterwards. Speculation, replay and checkpoints wrap around both: the first
// two keep new facts out, while a checkpoint journals cache writes so that rollback can undo them.
// Begin and end calls must be paired.
GteServices s_services{};

constexpr u32 CACHE_ENTRIES = 2048u * 2048u;
constexpr u32 JOURNAL_FIRST = 16384;
constexpr int STAT_RECORDS = 256;

struct CacheEntry {
    s32 x;
    s32 y;
    // Live generations start at 1, so a zeroed entry matches none of them.
    u32 generation;
    // Set when two different precise positions met here in one generation; it stays set until the
    // entry is rewritten in a later generation.
    u32 ambiguous;
};
static_assert(sizeof(CacheEntry) == 16);

struct JournalRecord {
    u32 index;
    u32 reserved;
    CacheEntry previous;
};
static_assert(sizeof(JournalRecord) == 24);

u32 s_geom_generation = 1;
CacheEntry *s_geom_cache = nullptr;
u32 s_geom_lookups = 0, s_geom_hits = 0, s_geom_miss_unrec = 0, s_geom_miss_ambig = 0;

// While this is above zero, cache reads fail, cache writes are dropped and an invalidation is only
// remembered.
u32 s_speculative_depth = 0;
bool s_speculative_timeline_invalidated = false;
u32 s_gte_replay_saved_caller_ra = 0;

u32 s_gck_depth = 0;
// One bit per cache entry, set once the entry is in the journal; outside a checkpoint all bits are
// clear.
u8 *s_gck_bits = nullptr;
JournalRecord *s_gck_log = nullptr;
u32 s_gck_n = 0, s_gck_cap = 0;
const CacheEntry *s_gck_cache = nullptr;
u32 s_gck_generation = 0, s_gck_spec_depth = 0;
// Lossy means that a cache write went unjournalled, so rollback must drop the whole cache instead
// of trusting the restored entries.
bool s_gck_spec_invalidated = false, s_gck_lossy = false;
bool s_gck_fail_growth = false;

s32 s_nclip_last_native = 0;
bool s_nclip_last_precise_valid = false;
s8 s_nclip_last_precise_sign = 0;
bool s_nclip_last_horizontal_saturated = false, s_nclip_last_zero_safe = false;
u32 s_nclip_last_generation = 0;
s32 s_nclip_previous_native = 0;
bool s_nclip_previous_precise_valid = false;
s8 s_nclip_previous_precise_sign = 0;
bool s_nclip_previous_horizontal_saturated = false;
u32 s_nclip_previous_generation = 0;
int s_nclip_exact_enabled = 1;

u64 s_nclip_precise_hits = 0, s_nclip_fallbacks = 0, s_nclip_disagreements = 0;
GteNclipStat s_nclip_func[STAT_RECORDS];
GteNclipStat s_nclip_site[STAT_RECORDS];
u32 s_nclip_func_dropped = 0, s_nclip_site_dropped = 0;

int sign_of(s64 value) { return value > 0 ? 1 : (value < 0 ? -1 : 0); }

// True while results must leave no trace in the cache, the precise NCLIP record or the per-site
// statistics.
bool quiet() { return s_speculative_depth != 0 || g_gte_replay_sandbox; }

bool shadow_diff_active() {
    return s_services.psx_overlay_shadow_diff_active && s_services.psx_overlay_shadow_diff_active();
}

void mod_counter(const char *name) {
    if (s_services.psx_mod_counter_add) s_services.psx_mod_counter_add(name, 1);
}

// Makes all cache entries stale at once by moving to the next generation. The NCLIP flags go too,
// because not all sign queries compare generations.
void bump() {
    const u32 previous = s_geom_generation;
    s_geom_generation = previous + 1;
    s_nclip_last_precise_valid = false;
    s_nclip_last_zero_safe = false;
    s_nclip_previous_precise_valid = false;
    if (previous == 0xFFFFFFFFu) {
        // Wrapped: no stale entry may ever match a reused generation.
        if (s_geom_cache) std::memset(s_geom_cache, 0, sizeof(CacheEntry) * CACHE_ENTRIES);
        s_geom_generation = 1;
    }
}

// Index of the cache entry of an SXY word, or -1 outside -1024..1023.
s64 cache_index(u32 sxy) {
    const s32 sx = s16(sxy), sy = s16(sxy >> 16);
    if (sx < -1024 || sx > 1023 || sy < -1024 || sy > 1023) return -1;
    return s64(sy + 1024) * 2048 + (sx + 1024);
}

bool grow_journal() {
    // Test hook that imitates a failed allocation.
    if (s_gck_fail_growth) return false;
    const u32 capacity = s_gck_cap == 0 ? JOURNAL_FIRST : s_gck_cap * 2;
    // Doubling a u32 can wrap to a smaller number; that counts as failure.
    if (capacity <= s_gck_cap) return false;
    void *grown = std::realloc(s_gck_log, sizeof(JournalRecord) * capacity);
    // A failed realloc leaves the old block intact, so the records already taken can still be
    // rolled back.
    if (!grown) return false;
    s_gck_log = static_cast<JournalRecord *>(grown);
    s_gck_cap = capacity;
    return true;
}

// Saves an entry before its first change inside a checkpoint; later changes find the bit set and
// return. Index 13 uses bit 5 of byte 1. The caller must call this before it writes the entry.
void journal(u32 index) {
    // The cache was allocated after the checkpoint began, or the bitmap could not be allocated, so
    // there is nothing to journal against.
    if (s_geom_cache != s_gck_cache || !s_gck_bits) {
        s_gck_lossy = true;
        return;
    }
    u8 &byte = s_gck_bits[index >> 3];
    const u8 bit = u8(1u << (index & 7u));
    if (byte & bit) return;
    if (s_gck_n == s_gck_cap && !grow_journal()) {
        s_gck_lossy = true;
        return;
    }
    s_gck_log[s_gck_n++] = JournalRecord{index, 0, s_geom_cache[index]};
    byte |= bit;
}

// Positions outside the cache return before counting, so each counted lookup ends as exactly one
// hit, unrecorded miss or ambiguous miss. x and y are written only on a hit and may be null.
int lookup(u32 sxy, s32 *x, s32 *y, bool count) {
    if (s_speculative_depth != 0 || !g_gte_geom_enabled || !s_geom_cache) return 0;
    const s64 index = cache_index(sxy);
    if (index < 0) return 0;
    if (count) ++s_geom_lookups;
    const CacheEntry &e = s_geom_cache[index];
    if (e.generation != s_geom_generation) {
        if (count) ++s_geom_miss_unrec;
        return 0;
    }
    if (e.ambiguous) {
        if (count) ++s_geom_miss_ambig;
        return 0;
    }
    if (count) ++s_geom_hits;
    if (x) *x = e.x;
    if (y) *y = e.y;
    return 1;
}

// Open addressing over 256 slots: the top eight bits of the product choose the start, so key 1
// starts at slot 158, and a collision moves on to the next slot, wrapping at the end. Single
// records are never removed, so the first free slot proves that the key is absent. A full table
// returns null and counts the drop.
GteNclipStat *stat_record(GteNclipStat *table, u32 key, u32 &dropped) {
    u32 slot = (key * 0x9E3779B1u) >> 24;
    for (int probe = 0; probe < STAT_RECORDS; ++probe, slot = (slot + 1) & 0xFFu) {
        GteNclipStat &r = table[slot];
        if (r.key == key) return &r;
        if (r.key == 0) {
            r.key = key;
            return &r;
        }
    }
    ++dropped;
    return nullptr;
}

int copy_stats(const GteNclipStat *table, GteNclipStat *records, int capacity) {
    if (capacity <= 0 || !records) return 0;
    int n = 0;
    for (int i = 0; i < STAT_RECORDS && n < capacity; ++i)
        if (table[i].key != 0) records[n++] = table[i];
    return n;
}

// The exact orientation of the triangle in the screen FIFO, when precise
// geometry knows all three vertices.
void precise_record(const VexilCast::GTE::GTEState &s, s32 result) {
    s32 x[3], y[3];
    bool found = true;
    // One unknown vertex is enough to give up; the record then stays invalid, as
    // gte_nclip_enhance() left it.
    for (u32 i = 0; i < 3 && found; ++i) found = pgxp_get_gte_sxy_checked(i, s.sxy[i], 1, &x[i], &y[i]) != 0;
    if (!found) {
        ++s_nclip_fallbacks;
        return;
    }
    ++s_nclip_precise_hits;
    // Twice the signed area from the precise positions; only its sign is kept. The differences are
    // widened first so that the subtraction cannot overflow an s32.
    const s64 area = (s64(x[1]) - x[0]) * (s64(y[2]) - y[0]) - (s64(x[2]) - x[0]) * (s64(y[1]) - y[0]);
    s_nclip_last_precise_sign = s8(sign_of(area));
    s_nclip_last_precise_valid = true;
    s_nclip_last_generation = s_geom_generation;

    const u32 h = gte_h_scaled(s.h);
    bool all_agree = true, any_beyond = false, all_safe = true, saturated_coordinate = false;
    for (int i = 0; i < 3; ++i) {
        const s32 sx = s16(s.sxy[i]), sy = s16(s.sxy[i] >> 16);
        // The depth FIFO holds four entries, and the last three belong to the three screen
        // positions.
        const u32 z = s.sz[i + 1];
        // Precise coordinates carry 16 fraction bits; the shift leaves the whole pixel to compare
        // with the rounded one.
        const s32 px = x[i] >> 16, py = y[i] >> 16;
        // The rounded x was clamped at the screen limit while the precise x lies past it, such as
        // 1023 against 1400. This explains a mismatch in x, so it does not count as disagreement.
        const bool beyond = (sx == 1023 && px > 1023) || (sx == -1024 && px < -1024);
        const bool agree =
            py == sy && px >= -4095 && px <= 4095 && z != 0 && z >= h / 2 && (beyond || px == sx);
        const bool edge_x = sx == -1024 || sx == 1023, edge_y = sy == -1024 || sy == 1023;
        all_agree = all_agree && agree;
        any_beyond = any_beyond || beyond;
        // Stricter than the depth test above: with h 1000, a depth of 500 still agrees but only
        // 501 or more is safe. Edge positions are out because they may be clamped.
        all_safe = all_safe && !edge_x && !edge_y && h < 2 * z;
        saturated_coordinate = saturated_coordinate || edge_x || edge_y;
    }
    // The triangle matches its rounded form except for clamping in x, which is the case the wide
    // sign queries answer.
    s_nclip_last_horizontal_saturated = all_agree && any_beyond;
    s_nclip_last_zero_safe = result == 0 && all_agree && !any_beyond && all_safe;

    const bool disagree = (area > 0 && result <= 0) || (area < 0 && result >= 0);
    if (disagree) ++s_nclip_disagreements;
    // Key 0 marks a free slot in the table, so an unknown store address is counted under 1.
    const u32 key = g_debug_last_store_pc ? g_debug_last_store_pc : 1u;
    if (GteNclipStat *r = stat_record(s_nclip_func, key, s_nclip_func_dropped)) {
        ++r->calls;
        if (disagree) ++r->overridden;
        if (saturated_coordinate) ++r->fallback;
        r->last_frame = psx_host_frame();
    }
}

// A projective render pass draws from the projection records: their
// orientation wins over the rounded screen positions.
s32 render_correction(const VexilCast::GTE::GTEState &s, s32 result) {
    mod_counter("vr.nclip.render.total");
    float r[3][4];
    bool found = true;
    for (u32 i = 0; i < 3 && found; ++i) found = pgxp_get_gte_projection(i, s.sxy[i], r[i]) != 0;
    if (!found) {
        mod_counter("vr.nclip.render.miss");
    } else {
        mod_counter("vr.nclip.render.precise");
        // Determinant of the first three components of the records; its sign is the orientation.
        // Doubles keep more of the products of floats than float arithmetic would.
        const double u = double(r[0][0]) * (double(r[1][1]) * r[2][2] - double(r[1][2]) * r[2][1]) -
                         double(r[0][1]) * (double(r[1][0]) * r[2][2] - double(r[1][2]) * r[2][0]) +
                         double(r[0][2]) * (double(r[1][0]) * r[2][1] - double(r[1][1]) * r[2][0]);
        const int su = u > 0 ? 1 : (u < 0 ? -1 : 0);
        // A zero determinant decides nothing and leaves the result alone. Otherwise only the sign
        // matters: a result of -40 against a positive determinant becomes 1.
        if (su != 0 && su != sign_of(result)) {
            mod_counter("vr.nclip.render.corrected");
            result = su;
        }
    }
    mod_counter(result > 0 ? "vr.nclip.render.positive" : (result < 0 ? "vr.nclip.render.negative" : "vr.nclip.render.zero"));
    return result;
}

}  // namespace

// Null resets to an empty set of callbacks; the helpers above test each pointer before calling it.
void gte_set_services(const GteServices *services) { s_services = services ? *services : GteServices{}; }
const GteServices &gte_services() { return s_services; }

namespace VexilCast::GTE {

bool g_gte_replay_sandbox = false;
int g_gte_geom_enabled = 0;

void gte_nclip_clear_zero_safe() { s_nclip_last_zero_safe = false; }

s32 gte_nclip_enhance(const GTEState &s, s32 result) {
    const bool tracked = !quiet();
    if (g_gte_geom_enabled && tracked && !shadow_diff_active()) {
        s64 p = 0;
        if (pgxp_gte_nclip_precise(s.sxy, &p)) {
            const int sp = sign_of(p);
            if (sp != 0 && sp != sign_of(result)) {
                const int culling = pgxp_culling();
                if (culling) {
                    // Rounds the 32 fraction bits to nearest: 1.5 becomes 2. Values below one half
                    // would round to 0 and lose the sign, so the magnitude is at least 1.
                    const u64 magnitude = (u64(p < 0 ? -p : p) + 0x80000000u) >> 32;
                    const s32 m = magnitude < 1 ? 1 : (magnitude > 0x7FFFFFFF ? 0x7FFFFFFF : s32(magnitude));
                    result = sp * m;
                }
                // Counted even when culling is off and the result stays as it was.
                pgxp_note_nclip(1, culling);
            }
        }
    }

    s_nclip_previous_native = s_nclip_last_native;
    if (tracked) s_nclip_previous_precise_valid = s_nclip_last_precise_valid;
    s_nclip_previous_precise_sign = s_nclip_last_precise_sign;
    s_nclip_previous_horizontal_saturated = s_nclip_last_horizontal_saturated;
    s_nclip_previous_generation = s_nclip_last_generation;
    // Stored before the render correction. A result corrected below has another sign and so no
    // longer equals this value, which makes later queries fall back to the sign they are given.
    s_nclip_last_native = result;
    // Cleared before precise_record(), which sets them again only when it knows all three
    // vertices.
    s_nclip_last_precise_valid = s_nclip_last_horizontal_saturated = s_nclip_last_zero_safe = false;

    if (tracked && gpu_ws_precise_nclip_enabled()) precise_record(s, result);
    if (gte_render_pose_view_mode() && gpu_render_projective_enabled()) result = render_correction(s, result);
    return result;
}

void gte_geometry_correction_note(s64 sx, s64 sy, u32 sxy) {
    if (!g_gte_geom_enabled || !s_geom_cache || quiet() || !pgxp_position_fallback()) return;
    const s32 x2 = s16(sxy), y2 = s16(sxy >> 16);
    // Saturated edge positions stand for many precise ones.
    if (x2 < -1023 || x2 > 1022 || y2 < -1023 || y2 > 1022) return;
    const u32 index = u32(y2 + 1024) * 2048u + u32(x2 + 1024);
    // Must come before the entry changes, since the journal copies the old contents.
    if (s_gck_depth > 0) journal(index);
    CacheEntry &e = s_geom_cache[index];
    // The first note in a generation claims the entry, a repeat of the same position changes
    // nothing, and a different one makes it ambiguous.
    if (e.generation != s_geom_generation)
        e = CacheEntry{s32(sx), s32(sy), s_geom_generation, 0};
    else if (s32(sx) != e.x || s32(sy) != e.y)
        e.ambiguous = 1;
}

}  // namespace VexilCast::GTE

u32 gte_precision_generation() { return s_geom_generation; }

void gte_precision_timeline_invalidate() {
    pgxp_invalidate_all();
    // The PGXP data is dropped at once, but the generation moves only when the outermost
    // speculation ends.
    if (s_speculative_depth != 0) {
        s_speculative_timeline_invalidated = true;
        return;
    }
    bump();
}

void gte_precision_speculative_begin() {
    if (s_speculative_depth == 0) s_speculative_timeline_invalidated = false;
    ++s_speculative_depth;
    pgxp_suppress_begin();
}

void gte_precision_speculative_end() {
    if (s_speculative_depth == 0) return;
    pgxp_suppress_end();
    if (--s_speculative_depth == 0 && s_speculative_timeline_invalidated) {
        bump();
        s_speculative_timeline_invalidated = false;
    }
}

// Returns 1 only to the caller that opened the sandbox. A nested call gets 0 and must not call the
// end function, which would close the sandbox for the outer caller.
int gte_replay_side_effects_begin() {
    if (g_gte_replay_sandbox) return 0;
    g_gte_replay_sandbox = true;
    // Restored at the end, so a replay may change the caller address freely.
    s_gte_replay_saved_caller_ra = VexilCast::GTE::gte_caller_ra();
    pgxp_suppress_begin();
    return 1;
}

void gte_replay_side_effects_end() {
    if (!g_gte_replay_sandbox) return;
    pgxp_suppress_end();
    g_gte_replay_sandbox = false;
    VexilCast::GTE::gte_set_caller_ra(s_gte_replay_saved_caller_ra);
}

void gte_precision_checkpoint_begin() {
    pgxp_checkpoint_begin();
    // Only the outermost checkpoint records state; inner ones just raise the depth.
    if (s_gck_depth++ != 0) return;
    if (s_geom_cache && !s_gck_bits) s_gck_bits = static_cast<u8 *>(std::calloc(CACHE_ENTRIES / 8, 1));
    s_gck_cache = s_geom_cache;
    s_gck_n = 0;
    s_gck_generation = s_geom_generation;
    s_gck_spec_depth = s_speculative_depth;
    s_gck_spec_invalidated = s_speculative_timeline_invalidated;
}

void gte_precision_checkpoint_rollback() {
    if (s_gck_depth != 0 && --s_gck_depth == 0) {
        // Each index has at most one record, holding the entry as it was at begin. Clearing its
        // bit here leaves the bitmap empty for the next checkpoint without wiping all 512 KiB.
        for (u32 i = s_gck_n; i-- > 0;) {
            const JournalRecord &r = s_gck_log[i];
            s_geom_cache[r.index] = r.previous;
            s_gck_bits[r.index >> 3] &= u8(~(1u << (r.index & 7u)));
        }
        s_gck_n = 0;
        s_speculative_depth = s_gck_spec_depth;
        s_speculative_timeline_invalidated = s_gck_spec_invalidated;
        // The journal is incomplete or belongs to another cache, so every entry is made stale.
        if (s_gck_lossy || s_geom_cache != s_gck_cache) {
            s_gck_lossy = false;
            // A counter below the saved one means that it wrapped and the cache was wiped,
            // including entries the journal never held. The saved generation cannot return, so the
            // NCLIP flags are dropped and the counter moves on.
            bump();
        } else if (s_geom_generation < s_gck_generation) {
            s_nclip_last_precise_valid = s_nclip_last_zero_safe = s_nclip_previous_precise_valid = false;
            s_geom_generation = s_geom_generation + 1;
        } else {
            // Going back makes untouched and restored entries valid again: begun at 7 and
            // invalidated to 8, it returns to 7.
            s_geom_generation = s_gck_generation;
        }
    }
    pgxp_checkpoint_rollback();
}

void gte_precision_store_word(u32 address, u32 reg) {
    // Registers 12 to 15 are the screen position FIFO; other registers carry no precise position.
    if (reg >= 12 && reg <= 15 && !g_gte_replay_sandbox) pgxp_store_gte_reg(address, reg);
}

int gte_precision_load_word(u32 address, u32 word, s32 *x, u32 *sxy, u16 *depth) {
    if (s_speculative_depth != 0) return 0;
    return pgxp_load_precise_word(address, word, x, sxy, depth);
}

void gte_precision_invalidate_word() {}

void gte_precision_tracking_set(int on) { pgxp_set_enabled(on); }

void gte_geometry_correction_set(int on) {
    s_geom_lookups = s_geom_hits = s_geom_miss_unrec = s_geom_miss_ambig = 0;
    if (on) {
        g_gte_geom_enabled = 1;
        // Allocated on first use, 64 MiB, and kept when correction is turned off. If that fails,
        // correction stays off.
        if (!s_geom_cache) s_geom_cache = static_cast<CacheEntry *>(std::calloc(CACHE_ENTRIES, sizeof(CacheEntry)));
        if (!s_geom_cache) g_gte_geom_enabled = 0;
    } else {
        g_gte_geom_enabled = 0;
    }
    // Entries from before the switch must not answer after it.
    bump();
    gpu_pgxp_rederive_enable();
}

int gte_geometry_correction_enabled() { return g_gte_geom_enabled; }
u32 gte_geometry_correction_hits() { return s_geom_hits; }

void gte_geometry_correction_stats(u32 *lookups, u32 *hits, u32 *unrecoverable, u32 *ambiguous) {
    if (lookups) *lookups = s_geom_lookups;
    if (hits) *hits = s_geom_hits;
    if (unrecoverable) *unrecoverable = s_geom_miss_unrec;
    if (ambiguous) *ambiguous = s_geom_miss_ambig;
}

int gte_geometry_correction_lookup(u32 sxy, s32 *x, s32 *y) { return lookup(sxy, x, y, true); }
int gte_geometry_correction_lookup_probe(u32 sxy, s32 *x, s32 *y) { return lookup(sxy, x, y, false); }

int gte_nclip_exact_sign(s32 native, u32 site) {
    const int native_sign = sign_of(native);
    // The record speaks only for the NCLIP it was made from, so the caller's value must equal the
    // stored one. With 0 stored and a precise sign of 1, a caller passing 0 gets 1.
    const bool precise = s_nclip_exact_enabled && s_nclip_last_precise_valid && native == s_nclip_last_native;
    const int s = precise ? s_nclip_last_precise_sign : native_sign;
    // The sign is returned in a replay too, but only normal execution is counted.
    if (!quiet())
        if (GteNclipStat *r = stat_record(s_nclip_site, site, s_nclip_site_dropped)) {
            ++r->calls;
            if (precise && s != native_sign) ++r->overridden;
            if (!precise) ++r->fallback;
            r->last_frame = psx_host_frame();
        }
    return s;
}

// Answers 1 only for a zero result whose precise area is positive and whose vertices all passed
// the strict checks in precise_record(). Any doubt gives 0.
int gte_nclip_zero_positive(s32 native, u32 site) {
    if (quiet()) return 0;
    bool safe = native == 0 && s_nclip_last_native == 0 && s_nclip_exact_enabled && gpu_ws_precise_nclip_enabled() &&
                s_nclip_last_precise_valid && s_nclip_last_zero_safe && s_nclip_last_generation == s_geom_generation;
    if (safe && shadow_diff_active()) safe = false;
    const int answer = safe && s_nclip_last_precise_sign > 0;
    if (GteNclipStat *r = stat_record(s_nclip_site, site, s_nclip_site_dropped)) {
        ++r->calls;
        if (answer) ++r->overridden;
        if (!safe) ++r->fallback;
        r->last_frame = psx_host_frame();
    }
    return answer;
}

// Returns 1 and the precise sign only when clamping in x was the sole difference; on 0, sign is
// left unwritten.
int gte_nclip_native_wide_sign(s32 native, int *sign) {
    if (quiet() || !s_nclip_last_precise_valid || !s_nclip_last_horizontal_saturated || native != s_nclip_last_native ||
        s_nclip_last_generation != s_geom_generation)
        return 0;
    if (sign) *sign = s_nclip_last_precise_sign;
    return 1;
}

// Same test on the NCLIP before the last one, for a caller that asks after another has run.
int gte_nclip_native_wide_previous_sign(s32 native, int *sign) {
    if (quiet() || !s_nclip_previous_precise_valid || !s_nclip_previous_horizontal_saturated ||
        native != s_nclip_previous_native || s_nclip_previous_generation != s_geom_generation)
        return 0;
    if (sign) *sign = s_nclip_previous_precise_sign;
    return 1;
}

void gte_nclip_exact_set_enabled(int on) { s_nclip_exact_enabled = on != 0; }
int gte_nclip_exact_enabled() { return s_nclip_exact_enabled; }

void gte_nclip_precise_stats(u64 *hits, u64 *fallbacks, u64 *disagreements) {
    if (hits) *hits = s_nclip_precise_hits;
    if (fallbacks) *fallbacks = s_nclip_fallbacks;
    if (disagreements) *disagreements = s_nclip_disagreements;
}

int gte_nclip_func_stats(GteNclipStat *records, int capacity) { return copy_stats(s_nclip_func, records, capacity); }
int gte_nclip_site_stats(GteNclipStat *records, int capacity) { return copy_stats(s_nclip_site, records, capacity); }

// The running totals of gte_nclip_precise_stats() are not reset here.
void gte_nclip_stats_reset() {
    std::memset(s_nclip_func, 0, sizeof s_nclip_func);
    std::memset(s_nclip_site, 0, sizeof s_nclip_site);
    s_nclip_func_dropped = s_nclip_site_dropped = 0;
}

void gte_nclip_dropped(u32 *func_dropped, u32 *site_dropped) {
    if (func_dropped) *func_dropped = s_nclip_func_dropped;
    if (site_dropped) *site_dropped = s_nclip_site_dropped;
}

void gte_precision_test_fail_journal_growth(int fail) {
    s_gck_fail_growth = fail != 0;
    // Start from an empty journal so that the next journalled write must grow it.
    if (s_gck_fail_growth && s_gck_depth == 0) {
        std::free(s_gck_log);
        s_gck_log = nullptr;
        s_gck_n = s_gck_cap = 0;
    }
}
// Sets the bare counter without invalidating anything; from 0xFFFFFFFF the next bump() takes the
// wrap path.
void gte_precision_test_set_generation(u32 generation) { s_geom_generation = generation; }
