// The native overlay cache as the interpreter's dispatch sees it: natively
// compiled overlay functions validated against live RAM before each use.
#pragma once

#include <cstddef>
#include <cstdio>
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
// The check-in call and suppressed counts, kept across a shadow run.
void overlay_loader_irq_counts(u32 *calls, u64 *suppressed);
void overlay_loader_set_irq_counts(u32 calls, u64 suppressed);
// Skips by call unit, suppression, none pending, status register, delivery not needed; then delivered.
void overlay_loader_get_ci_skip_diag(u64 *unit, u64 *suppress, u64 *none_pending, u64 *status, u64 *not_needed,
                                     u64 *delivered);
int overlay_unit_defer_enabled();
// Call units: opened by calls from interpreted into native code.
u32 overlay_loader_call_unit_depth();
void overlay_loader_call_unit_enter();
void overlay_loader_call_unit_leave();
void overlay_loader_call_unit_reset();
// Puts the depth back as a render pass found it.
void overlay_loader_set_call_unit_depth(u32 depth);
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
const char *overlay_loader_game_id();
// The last on-demand load found a library file to load.
int overlay_lazy_last_file_found();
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

// ---- Shadow diff: a native function checked against the interpreter ----

inline constexpr u32 OVERLAY_DIFF_CLEAN_PASSES = 32;
inline constexpr int OVERLAY_DIVERGENCE_CAP = 512;
inline constexpr int OVERLAY_DIVERGENCE_PER_ENTRY = 16;
inline constexpr int OVERLAY_FP_RING = 65536;

struct OverlayDivergenceRecord {
    u64 seq;
    u32 addr;
    s32 kind;
    s32 index;
    u64 cycle_native;
    u64 cycle_interp;
    u32 trace_ops;
    u32 replay_ops;
    s32 trace_kind;
    u32 trace_pc;
    u32 trace_addr;
    u32 trace_expected;
    u32 trace_actual;
    s32 reg;
    u32 reg_native;
    u32 reg_interp;
    s32 hi;
    s32 lo;
    s64 ram_off;
    u32 ram_native;
    u32 ram_interp;
};

struct OverlayShadowCounters {
    u64 calls, divergences, skipped, escapes, escapes_native;
};

// The first divergence of the session: both register files.
struct OverlayShadowDetail {
    int captured;
    u32 addr;
    u32 native_gpr[32], interp_gpr[32];
    u32 native_hi, native_lo, interp_hi, interp_lo;
};

struct OverlayFingerprintRecord {
    u64 seq;
    u64 cycle;
    u32 addr;
    u32 in_crc;
    u32 out_crc;
    s32 native;
    u32 in_regs[34];
    u32 out_regs[34];
};

struct OverlayRegSnapshot {
    u32 regs[34];  // r0-r31, hi, lo
};

int overlay_loader_set_diff_mode(int on);
int overlay_loader_diff_mode();
u32 overlay_loader_diff_address();
int cand_selected_for_diff(int candidate);
// Diff mode on, c selected, A outside the kernel area and c not yet cleared
// (or a diff address set); the dispatcher adds "no shadow diff running".
int overlay_loader_diff_wanted(int candidate, u32 address);
void run_shadow_diff(CPUState *ctx, int candidate, u32 address);
int psx_overlay_shadow_diff_active();
// The candidate running natively inside the shadow, -1 outside it.
int overlay_loader_shadow_candidate();
int overlay_loader_shadow_native_thread_switch_bail();
void overlay_loader_shadow_escape_fixup(u64 epoch);
void overlay_loader_shadow_scheduler_escape_fixup();
const OverlayShadowCounters &overlay_loader_shadow_counters();
int overlay_loader_divergence_count();
const OverlayDivergenceRecord *overlay_loader_divergence(int index);
const OverlayShadowDetail &overlay_loader_shadow_detail();
void overlay_loader_shadow_reset();
void overlay_loader_shadow_read_settings();

int overlay_fp_enabled();
void overlay_regs_snap(OverlayRegSnapshot *out, const CPUState *ctx);
u32 overlay_regs_crc(const CPUState *ctx);
u32 overlay_fp_log(u32 address, const OverlayRegSnapshot *before, const CPUState *after, int native);
// The ring as JSON, oldest first, into f (the caller places the file);
// records written, -1 when the stream failed.
int overlay_loader_write_fp(std::FILE *f);

// ---- Diagnostics ----

struct OverlayNativeRingRecord {
    u32 address, crc, frame;
    u64 sequence;
    u32 returned;
};

// The candidate-search probe of one armed address.
struct OverlayCpsProbe {
    int armed;
    u32 address;  // physical
    u64 count;
    u32 found;
    s32 index;  // -2 while armed and not yet used
    s32 range_count;
    s32 matched;
    s32 outcome;
    s32 covering;
};

void overlay_loader_take_hot_native(u32 *entry, u64 *count);
void overlay_loader_cps_probe_set(u32 address);
const OverlayCpsProbe &overlay_loader_cps_probe();
void overlay_loader_cps_probe_get(u32 *address, u64 *count, u32 *found, s32 *index, s32 *range_count, s32 *matched,
                                  s32 *outcome, s32 *covering);
u64 overlay_loader_native_ring_count();
const OverlayNativeRingRecord *overlay_loader_native_ring_at(u64 sequence);
u32 overlay_loader_range_link_count();
// The page-generation sum of a candidate's ranges now, and their CRC in RAM
// now (0 when a range lies outside RAM).
u32 overlay_loader_candidate_gen_now(int index);
u32 overlay_loader_candidate_live_crc(int index);
int overlay_loader_range_index_overflow();
void overlay_loader_get_counters(u32 *libraries, u32 *invalidations, u32 *no_manifest_exports, u64 *native_dispatches,
                                 u64 *interpreted_dispatches, u64 *stale_blocks, u32 *write_pc, u32 *write_address,
                                 u32 *write_size, u32 *libraries_again, u32 *revalidations);
void overlay_loader_get_load_timing(u64 *total_us, u64 *max_us, u64 *last_us);
void overlay_loader_get_reload_debug(u32 *valid, u32 *selfmod, u32 *registered, u32 *libraries, u32 *last_crc,
                                     u32 *rehashes, u32 *rehash_misses, u32 *last_crc_again);
u64 overlay_loader_gen_fastpath();
u64 overlay_loader_segment_alias_interp();
u64 overlay_loader_segment_native();
void overlay_loader_get_shadow_summary(u64 *calls, u64 *divergences, u32 *detail_addr);
void overlay_loader_get_status(int *active, u32 *valid, int *checked_count, char *game_id, std::size_t game_id_size,
                               u32 *checked, int checked_capacity, u32 *last_crc, int *last_file_found);
u32 psx_overlay_resident_crc_at(u32 address, u32 *out);
// JSON dumps into a caller's buffer; the length written.
int overlay_loader_dump_candidates(char *buf, std::size_t size);
int overlay_loader_dump_candidates_at(u32 address, char *buf, std::size_t size);
int overlay_loader_dump_lazy_at(u32 address, char *buf, std::size_t size);
int overlay_loader_dump_native_ring(char *buf, std::size_t size);
int overlay_loader_dump_shadow(char *buf, std::size_t size);
int overlay_loader_dump_shadow_detail(char *buf, std::size_t size);

// What the shadow needs of the candidate table.
OverlayCandidate *overlay_loader_candidate_mut(int index);
const OverlayManifestRecord *overlay_loader_candidate_record(int index);
void (*overlay_loader_library_flush(int library))();
// State 2 for the session; false when it already was.
bool overlay_loader_blacklist(int index);
