// The precision timeline: a generation that stamps facts about recent GTE
// results (the geometry-correction cache, the precise NCLIP record), and the
// brackets around speculative or replayed guest code that keep those facts
// honest.
#pragma once

#include "gte.h"
#include "psx_types.h"

// What the GTE asks of the subsystems above it; an empty entry means the
// subsystem is not attached and its feature is off.
struct GteServices {
    int (*psx_netplay_active)();
    int (*psx_overlay_shadow_diff_active)();
    void (*psx_mod_counter_add)(const char *name, s64 amount);
};
// Replaces the whole table; null restores "nothing attached".
void gte_set_services(const GteServices *services);
const GteServices &gte_services();

// One record of the NCLIP statistics tables.
struct GteNclipStat {
    u32 key;
    u32 calls;
    u32 overridden;
    u32 fallback;
    u32 last_frame;
};

namespace VexilCast::GTE {

// Read on every projected vertex, hence visible here.
extern bool g_gte_replay_sandbox;
extern int g_gte_geom_enabled;

// Non-zero while a replay sandbox is open: side channels stay quiet.
inline int gte_replay_sandbox_open() { return g_gte_replay_sandbox; }
// Forgets that the last NCLIP was zero-safe (any later GTE operation).
void gte_nclip_clear_zero_safe();
// NCLIP's enhancements on its native result; returns the MAC0 to keep.
s32 gte_nclip_enhance(const GTEState &s, s32 result);
// A projected vertex: its full-width 16.16 screen position and the SXY word
// pushed (only called while correction is enabled).
void gte_geometry_correction_note(s64 sx, s64 sy, u32 sxy);

}  // namespace VexilCast::GTE

u32 gte_precision_generation();
void gte_precision_timeline_invalidate();
void gte_precision_speculative_begin();
void gte_precision_speculative_end();
int gte_replay_side_effects_begin();
void gte_replay_side_effects_end();
void gte_precision_checkpoint_begin();
void gte_precision_checkpoint_rollback();

// After SWC2 stored data register `reg` at `address` (carries precise screen positions).
void gte_precision_store_word(u32 address, u32 reg);
// The precise position of a vertex word the GPU fetched; 0 when unknown.
int gte_precision_load_word(u32 address, u32 word, s32 *x, u32 *sxy, u16 *depth);
void gte_precision_invalidate_word();
void gte_precision_tracking_set(int on);

void gte_geometry_correction_set(int on);
int gte_geometry_correction_enabled();
u32 gte_geometry_correction_hits();
void gte_geometry_correction_stats(u32 *lookups, u32 *hits, u32 *unrecoverable, u32 *ambiguous);
int gte_geometry_correction_lookup(u32 sxy, s32 *x, s32 *y);
int gte_geometry_correction_lookup_probe(u32 sxy, s32 *x, s32 *y);

int gte_nclip_exact_sign(s32 native, u32 site);
int gte_nclip_zero_positive(s32 native, u32 site);
int gte_nclip_native_wide_sign(s32 native, int *sign);
int gte_nclip_native_wide_previous_sign(s32 native, int *sign);
void gte_nclip_exact_set_enabled(int on);
int gte_nclip_exact_enabled();
void gte_nclip_precise_stats(u64 *hits, u64 *fallbacks, u64 *disagreements);
int gte_nclip_func_stats(GteNclipStat *records, int capacity);
int gte_nclip_site_stats(GteNclipStat *records, int capacity);
void gte_nclip_stats_reset();
void gte_nclip_dropped(u32 *func_dropped, u32 *site_dropped);

// Test hooks: checkpoint journal growth fails while set (from an empty journal);
// the generation jumps.
void gte_precision_test_fail_journal_growth(int fail);
void gte_precision_test_set_generation(u32 generation);
