// The native overlay cache as the interpreter's dispatch sees it: natively
// compiled overlay functions validated against live RAM before each use.
#pragma once

#include <cstddef>
#include <string>

#include "cpu_state.h"
#include "psx_overlay_abi.h"
#include "psx_types.h"

// Nonzero while any native candidate is registered; with none, no lookup can
// run one, and the interpreter's transfers skip the call.
extern int g_overlay_loader_candidates;
// 0 while the loader is not active; counts the outcome of addresses outside KSEG0.
int overlay_loader_dispatch_lookup(CPUState *ctx, u32 pc);
// The decision order itself: exact candidates, range candidates, the miss cache.
int overlay_loader_dispatch_seg(CPUState *ctx, u32 pc);
// 1 when a native candidate ran the function at pc (ctx->pc holds the continuation).
inline int overlay_loader_dispatch(CPUState *ctx, u32 pc) {
    return g_overlay_loader_candidates ? overlay_loader_dispatch_lookup(ctx, pc) : 0;
}
// A call made by interpreted code; 1 when a native function took it.
int overlay_loader_call_native(CPUState *ctx, u32 target);

// Loads and drops of compiled overlays held back (the self-check's windows).
void overlay_loader_set_load_freeze(int on);
int overlay_loader_load_frozen();
// Forgets addresses that missed the cache, so that they are looked up again.
void overlay_loader_clear_lazy_miss();
int overlay_loader_registered_count();

// ---- The cache on disk: library names, manifests and the index ----

inline constexpr int CACHE_IDX_CAP = 4096;
inline constexpr int OVERLAY_CACHE_GENERATION = 18;
inline constexpr unsigned OVERLAY_CACHE_FLAVOR = 2;
inline constexpr int OVERLAY_MANIFEST_MAX_RANGES = 16;
inline constexpr u8 OVERLAY_TIER_GCC = 2;
inline constexpr u8 OVERLAY_TIER_TCC = 1;

// One "F" record of a manifest: a guest function and the RAM it was compiled from.
struct OverlayManifestRecord {
    u32 entry;  // as written (its segment kept)
    u32 crc;
    u32 valid;
    u32 range_start[OVERLAY_MANIFEST_MAX_RANGES];  // KSEG0 form
    u32 range_len[OVERLAY_MANIFEST_MAX_RANGES];
    s32 range_count;
};
static_assert(sizeof(OverlayManifestRecord) == 144);

// One library file found by the scan.
struct OverlayCacheEntry {
    u32 region;      // first name field
    u32 content_id;  // second name field
    u32 segment;     // from the folder
    u64 mtime;       // last write, ns since the epoch
    s32 manifest_count;
    s32 indexed_count;
    u8 tier;
    u8 manifest_ok;
    u8 load_failed;
    s32 bios_resident;
    s32 suppressed;
    s32 loaded_check_stamp;
    s32 loaded_check_result;
    char path[768];
};

// "XXXXXXXX_XXXXXXXX[_XXXXXXXX].so", hex of either case; 1 with the first two fields.
int psx_overlay_cache_name_parse(const char *name, u32 *first, u32 *second);
// 0x00000000 under "seg-kuseg", 0xA0000000 under "seg-kseg1" (any case), else 0x80000000.
u32 cache_seg_from_path(const char *path);
// The ".ranges" manifest; null when it is missing or rejected, else records
// the caller frees with std::free. provenance: 0 none, 1 hosted, 2 orphan, -1 unknown.
OverlayManifestRecord *parse_manifest(const char *path, int *count, u64 *pair_id, int *has_pair, int *provenance,
                                      u32 *segment);
// The same over the manifest's bytes.
OverlayManifestRecord *parse_manifest_text(const char *text, std::size_t size, int *count, u64 *pair_id,
                                           int *has_pair, int *provenance, u32 *segment);
int man_structurally_valid(const OverlayManifestRecord *record);
// CRC-32 of the record's ranges in guest RAM, concatenated in manifest order.
u32 overlay_manifest_record_crc(const OverlayManifestRecord *record);

// ---- Loader start and the cache scan ----

u32 overlay_loader_codegen_hash();
const char *overlay_loader_arch_abi();
// Fixes root, game id and config hash for the session, reads the interrupt
// settings, fills the runtime table and scans the cache.
void overlay_loader_init(const char *cache_root, const char *game_id, u32 config_hash);
// Full scan of both tiers; entries already indexed are kept.
void scan_cache_dir();
int overlay_loader_cache_count();
const OverlayCacheEntry *overlay_loader_cache_entry(int index);
// The file beside a library with ".so" replaced by suffix (".ranges", ".resident").
std::string overlay_cache_sibling(const char *library_path, const char *suffix);
// The build folder of a tier ("gcc" or "tcc").
std::string overlay_loader_build_folder(const char *tier);

// Every loader message goes here (the newest only, cut at 255 characters); nothing is printed.
const char *overlay_loader_last_msg();
void overlay_loader_note(const char *format, ...) __attribute__((format(printf, 1, 2)));

// ---- The library interface: the runtime table and the loader's entry points ----

struct PsxCoreHooks;

// Fills the runtime table and returns it (also for the BIOS module loader).
const OverlayRuntimeCallbacks *overlay_loader_callbacks();
// Interrupt check-ins from native code, where compiled code reaches a safe point.
void overlay_ci_wrapper(CPUState *ctx);
void overlay_ci_at_wrapper(CPUState *ctx, u32 pc);
// Charges guest cycles the way compiled code does (scaled, batch taken).
void overlay_cpu_charge(u32 cycles);
void overlay_dispatch_call_probed(CPUState *ctx, u32 target, u32 return_address);
// A library entered where it cannot resume reports it; the dispatcher then interprets.
extern int g_native_bad_entry;
void psx_native_bad_entry(void *ignored, u32 owner, u32 pc);
void overlay_loader_bad_entry_stats(u32 *owner, u32 *pc, u64 *count);
void overlay_post_dispatch_irq_pump(CPUState *ctx);
int overlay_loader_set_irq_suppress(int on, u32 rate_limit);
void overlay_loader_get_irq_suppress(int *on, u32 *rate_limit, u64 *suppressed);
// Skips by call unit, suppression, none pending, status register, delivery not needed; then delivered.
void overlay_loader_get_ci_skip_diag(u64 *unit, u64 *suppress, u64 *none_pending, u64 *status, u64 *not_needed,
                                     u64 *delivered);
int overlay_unit_defer_enabled();
// Call units: opened by calls from interpreted into native code.
u32 overlay_loader_call_unit_depth();
void overlay_loader_call_unit_enter();
void overlay_loader_call_unit_leave();
void overlay_loader_call_unit_reset();
void overlay_loader_native_nesting(int *depth, int *function_in_progress);
void overlay_loader_set_native_nesting(int depth, int function_in_progress);

// Around every native call: the running library's uncharged cycles are
// flushed before, the callee's after; the previous flush and phase return.
struct OverlayNativeCall {
    void (*saved_flush)();
    int saved_phase;
};
void overlay_native_call_begin(OverlayNativeCall *call, int library_index, void (*library_flush)(),
                               const OverlayManifestRecord *function, u32 segment);
void overlay_native_call_end(const OverlayNativeCall *call);
// After an exception or scheduler escape out of native code.
void overlay_loader_escape_flush();
// Nonzero while a native function is compared against the interpreter.
extern int g_overlay_shadow_diff_active;
void overlay_loader_fill_core_hooks(PsxCoreHooks *hooks);

// ---- Candidates: registered native functions and their validation ----

inline constexpr int OVERLAY_CAND_CAP = 32768;
inline constexpr int MAX_LOADED_DLLS = 4096;
inline constexpr int OVERLAY_NATIVE_BLOCK_CAP = 64;

using OverlayNativeFn = void (*)(CPUState *);

struct OverlayCandidate {
    u32 entry;    // physical
    u32 segment;  // 0x00000000, 0x80000000 or 0xA0000000
    OverlayNativeFn function;
    u32 range_start[OVERLAY_MANIFEST_MAX_RANGES];  // physical
    u32 range_len[OVERLAY_MANIFEST_MAX_RANGES];
    s32 range_count;
    u32 crc;
    u32 validated_gen;  // page-generation sum at the last full check
    s32 state;          // 0 valid, 1 stale, 2 blacklisted
    s32 library;
    u8 tier;
    s32 next;  // next candidate with the same entry, -1 at the end
    u32 diff_passes;
    s32 interpret_only;
};

struct OverlayLoaderStats {
    u64 native_dispatches, interpreted_dispatches, seg_native, seg_interpreted, would_run_native, native_calls,
        stale_blocks, fast_validations, diff_gated, blocklist_hits;
    u32 valid_candidates, rehashes, rehash_misses, revalidations, invalidations, selfmod_entries, last_crc;
    u32 last_write_pc, last_write_address, last_write_size;
};

// Every word of the ranges in RAM, and each branch's delay slot inside them
// and not itself a branch: a function the translator could have compiled.
int ranges_delay_slots_hashed(const u32 *starts, const u32 *lengths, int count);
// Registers one manifest function; its table index, or -1 when the table is full.
int overlay_loader_register_candidate(const OverlayManifestRecord *record, OverlayNativeFn function, int library,
                                      u8 tier);
const OverlayCandidate *overlay_loader_candidate(int index);
int overlay_find_by_range(u32 segment, u32 physical);
int overlay_loader_is_candidate(u32 physical);
int overlay_loader_is_active();
void overlay_loader_note_code_write();
void overlay_loader_active_write_check(u32 address, u32 size);
void overlay_loader_resync_validation_after_restore();
int overlay_loader_set_native_exec(int on);
int overlay_loader_get_native_exec();
u32 overlay_loader_native_block_add(u32 address);
void overlay_loader_native_block_clear();
int overlay_loader_native_block_list(u32 *out, int capacity);
u64 overlay_loader_native_block_hits();
u32 overlay_loader_native_inprogress();
u32 overlay_loader_get_inprogress();
void overlay_loader_check_cache(u32 address, u32 length);
const OverlayLoaderStats &overlay_loader_stats();
// A library was loaded or the cache rescanned: cached misses are looked up again.
void overlay_loader_advance_loader_gen();
void overlay_loader_set_library_flush(int library, void (*flush)());

// ---- Loading libraries into the table ----

struct OverlayPublished {
    void *library;
    char path[768];
};

// Candidates registered, -1 for an alias of a registered pair, 0 refused.
int load_one_dll_impl(const char *path, void *library);
int cache_entry_suppress_for_shortfall(int index, int needed);
int loaded_pair_find(int tier, int provenance, u64 pair_id, const OverlayManifestRecord *records, int count);
void load_bios_resident_shards();
// The compiler's publishing thread checks and maps; the guest thread registers.
OverlayPublished *overlay_loader_prepare_published(const char *path);
int overlay_loader_commit_published(OverlayPublished *published);
void overlay_loader_discard_prepared(OverlayPublished *published);
void overlay_loader_rescan();
int overlay_loader_library_count();
u64 overlay_loader_candidate_overflow();
u32 overlay_loader_no_manifest_exports();
u64 overlay_loader_pair_aliases();
void overlay_loader_load_times(u64 *last_us, u64 *max_us, u64 *total_us);

// The cache index as the loader changes it.
int overlay_loader_cache_find(const char *path);
OverlayCacheEntry *overlay_loader_cache_entry_mut(int index);
const char *overlay_loader_cache_root();
// The exact-entry bitmap as the lazy index rebuilds it.
void overlay_loader_exact_entries_clear();
void overlay_loader_exact_entry_set(u32 physical);
void overlay_loader_exact_entries_of_candidates();
// Opens the dispatch gate while candidates or lazy records exist.
void overlay_loader_gate_update(int lazy_records);
int overlay_loader_path_loaded(const char *path);
int overlay_loader_loaded_path_count();

// ---- The lazy manifest index and on-demand loading ----

// Every indexed library's manifest records, rebuilt by each scan.
void rebuild_lazy_manifest_index();
int lazy_is_loadable(int record, u32 region, u32 segment, u32 physical, int by_page);
int lazy_bundle_matches(int library);
// Loads the best library for the address's region; 1 when one was loaded.
int try_load_region_impl(u32 segment, u32 physical);
// A complete library for the region and identifier whose every record matches live RAM.
int overlay_loader_has_cached_crc(u32 region, u32 id);
// A lazy record names exactly this address (segment kept) as its entry.
int overlay_lazy_has_exact_entry(u32 address);
void overlay_lazy_checked_clear();
int overlay_lazy_checked_regions(u32 *out, int capacity);
int overlay_loader_lazy_manifest_count();
int overlay_loader_lazy_manifest_overflow();

// Image warming: the boot text's small libraries mapped ahead on a background
// thread; slots change state only by compare-and-exchange.
void overlay_image_warm_seed_boot_text();
void overlay_image_warm_main(void *job);
// Gives back held handles: one library's, or every one once for the session.
void overlay_image_warm_drop(int index, int all);
void overlay_image_warm_cancel(int index);
// 0 idle, 1 queued, 2 loaded, 3 cancelled, -1 failed.
int overlay_image_warm_state(int index);
int overlay_image_warm_enabled();
int overlay_image_warm_pending();
int overlay_image_warm_loaded();
// The earliest tick (ms of the steady clock) the warming thread starts at.
void overlay_image_warm_set_not_before(u64 tick);
void overlay_image_warm_handle_counts(u64 *opened, u64 *closed);
void overlay_image_warm_reset();
