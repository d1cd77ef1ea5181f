// Turning a cache library into candidates: the checks against its manifest
// and the library interface, its exports, the registries that keep a path or
// an identical pair from loading twice, BIOS-resident preloads, libraries
// published by the compiler and the rescan. A refused library is only left
// to the interpreter; no file is ever deleted.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>

#include "overlay_loader.h"
#include "overlay_path_canon.h"
#include "overlay_posix.h"
#include "psx_ports.h"

namespace {

// One fully registered library's manifest, kept so that a later library with the same contents can
// be recognised without registering its functions again. records is a private copy allocated by
// register_pair and released by overlay_loader_load_reset.
struct OverlayLoadedPair {
    u64 pair_id;
    OverlayManifestRecord *records;  // owned
    s32 count;
    s32 tier;
    s32 provenance;
};

// Paths that need no further load, matched as exact strings. A duplicate pair's path is entered
// too although its library is closed, so this set can grow larger than s_library_count.
std::unordered_set<std::string> s_loaded_paths;
// Also the index the next library will get. It advances only after a load that registered
// candidates, so a refused load leaves its index to be used again.
int s_library_count = 0;
OverlayLoadedPair s_loaded_pairs[MAX_LOADED_DLLS];
int s_pair_count = 0;
u64 s_pair_aliases = 0;
// Functions that found no slot, counted in two ways: a library refused or suppressed as a whole
// adds its full need at once, while an export dropped during the walk adds one.
u64 s_cand_overflow = 0;
u32 s_no_manifest = 0;
u64 s_load_last_us = 0, s_load_max_us = 0, s_load_total_us = 0;
int s_load_frozen = 0;

// Computed once per session, also from the compiler's publishing thread.
std::mutex s_publish_root_lock;
// Records that the attempt was made, not that it worked, so a failed canonicalization is
// remembered as well and is not retried until the next reset.
bool s_root_done = false;
bool s_root_ok = false;
char s_publish_root[768] = {};

using AbiFn = u32 (*)();
using PairFn = u64 (*)();
using InitFn = void (*)(const OverlayRuntimeCallbacks *);
using FlushFn = void (*)();

// The cache index decides when it knows the path. Otherwise a directory component named gcc or tcc
// does, and 0 stands for neither.
u8 tier_of(const char *path) {
    const int at = overlay_loader_cache_find(path);
    if (at >= 0) return overlay_loader_cache_entry(at)->tier;
    if (path_component_eq(path, "gcc")) return OVERLAY_TIER_GCC;
    if (path_component_eq(path, "tcc")) return OVERLAY_TIER_TCC;
    return 0;
}

// Range starts are compared without their top three bits, so 0x80010000 and 0xA0010000 count as
// the same start: their XOR is 0x20000000, which the mask clears. Entry, crc and lengths must
// match in full, and the ranges must come in the same order.
bool same_record(const OverlayManifestRecord &a, const OverlayManifestRecord &b) {
    if (a.entry != b.entry || a.crc != b.crc || a.valid != b.valid || a.range_count != b.range_count) return false;
    for (int i = 0; i < a.range_count && i < OVERLAY_MANIFEST_MAX_RANGES; ++i)
        if (((a.range_start[i] ^ b.range_start[i]) & 0x1FFFFFFFu) != 0 || a.range_len[i] != b.range_len[i])
            return false;
    return true;
}

const char *file_name(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Only the success of the parse matters here; the two parsed values are dropped.
bool library_name(const char *path) {
    u32 a = 0, b = 0;
    return psx_overlay_cache_name_parse(file_name(path), &a, &b) != 0;
}

// The lock covers both the computation and the read of the result, so a second thread waits for
// the first instead of seeing a half-filled root. Both publishing functions call this before
// checked_path.
bool canonical_root() {
    std::lock_guard<std::mutex> hold(s_publish_root_lock);
    if (!s_root_done) {
        s_root_done = true;
        s_root_ok = overlay_path_canonicalize(overlay_loader_cache_root(), s_publish_root, sizeof s_publish_root) != 0;
        if (s_root_ok) overlay_path_set_root(s_publish_root);
    }
    if (!s_root_ok)
        overlay_loader_note("publication rejected: cache root %s does not canonicalize", overlay_loader_cache_root());
    return s_root_ok;
}

// The path again in its final form, inside the root and named as a library.
bool checked_path(const char *path, char *out, std::size_t size) {
    // The root and name tests look at out, not path, so they judge the resolved location. The
    // order matters, because out holds a usable string only once canonicalization has succeeded.
    return overlay_path_canonicalize(path, out, size) && cache_path_has_root(out) && library_name(out);
}

// State handed through the export walk's untyped user pointer. registered and dropped are results
// that load_checked reads afterwards; the other fields are inputs.
struct ExportWalk {
    void *library;
    const OverlayManifestRecord *records;
    int count;
    int library_index;
    u8 tier;
    int registered;
    u64 dropped;
};

// Accepts names of five prefix characters plus eight hex digits: func_80012340 gives entry
// 0x80012340. Other exports, such as overlay_init, are passed over without being counted.
void register_export(void *user, const char *name) {
    auto &w = *static_cast<ExportWalk *>(user);
    if (std::strlen(name) != 13 || std::strncmp(name, "func_", 5) != 0) return;
    char *end = nullptr;
    const u32 value = u32(std::strtoul(name + 5, &end, 16));
    if (!end || *end || value == 0) return;
    const OverlayManifestRecord *record = nullptr;
    // The first record with this entry wins; a later record with the same entry is not consulted.
    for (int i = 0; i < w.count && !record; ++i)
        if (w.records[i].entry == value) record = &w.records[i];
    if (!record || record->range_count <= 0) {
        ++s_no_manifest;
        return;
    }
    // load_checked has already made sure that one slot per record is free, so this guards the case
    // where the walk needs more than that, and it keeps the table within bounds.
    if (overlay_loader_registered_count() >= OVERLAY_CAND_CAP) {
        ++w.dropped;
        ++s_cand_overflow;
        return;
    }
    // A malformed record is skipped without a count, but it leaves registered below the record
    // count, which keeps the pair from being recorded as complete.
    if (!man_structurally_valid(record)) return;
    const auto fn = reinterpret_cast<OverlayNativeFn>(psx_overlay_posix_library_symbol(w.library, name));
    if (fn && overlay_loader_register_candidate(record, fn, w.library_index, w.tier) >= 0) ++w.registered;
}

// Steps 7 to 11: the interface checks; the message of the first that fails.
bool interface_ok(void *library, const char *path, const OverlayManifestRecord *records, int count, bool has_pair,
                  u64 pair_id) {
    const auto abi = reinterpret_cast<AbiFn>(psx_overlay_posix_library_symbol(library, "overlay_abi"));
    // A library without the export answers 0 and so fails the same comparison as one built for
    // another version.
    const u32 answer = abi ? abi() : 0u;
    if (answer != PSX_OVERLAY_ABI_VERSION) {
        overlay_loader_note("ABI/flavor mismatch: dll=0x%X runtime=0x%X — rejecting without pathname deletion: %s",
                            answer, PSX_OVERLAY_ABI_VERSION, path);
        return false;
    }
    const auto pair = reinterpret_cast<PairFn>(psx_overlay_posix_library_symbol(library, "overlay_pair_id"));
    // Both sides must agree on whether an id exists at all. A library with an id beside a manifest
    // without one is refused, as is the reverse, before the ids themselves are compared.
    if (bool(pair) != has_pair || (pair && pair() != pair_id)) {
        overlay_loader_note("DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in "
                            "progress)",
                            path);
        return false;
    }
    // load_checked calls this symbol without a null test and relies on its presence being settled
    // here.
    if (!psx_overlay_posix_library_symbol(library, "overlay_init")) {
        overlay_loader_note("no overlay_init in %s", path);
        return false;
    }
    // A single missing function refuses the whole library, so a manifest never registers in part
    // because of absent exports.
    for (int i = 0; i < count; ++i) {
        if (psx_overlay_posix_library_entry(library, records[i].entry)) continue;
        overlay_loader_note("manifest/export mismatch in %s: missing func_%08X -- rejecting whole DLL", path,
                            records[i].entry);
        return false;
    }
    if (!psx_overlay_posix_library_symbol(library, "overlay_flush_cycles")) {
        overlay_loader_note("no ABI-v11 cycle flush export in %s", path);
        return false;
    }
    return true;
}

// Best effort: with a full table or a failed allocation the pair is simply not remembered, and a
// later duplicate is loaded as a library of its own.
void register_pair(u64 pair_id, const OverlayManifestRecord *records, int count, int tier, int provenance) {
    if (s_pair_count >= MAX_LOADED_DLLS || loaded_pair_find(tier, provenance, pair_id, records, count) >= 0) return;
    auto *copy = static_cast<OverlayManifestRecord *>(std::malloc(sizeof(OverlayManifestRecord) * std::size_t(count)));
    if (!copy) return;
    std::memcpy(copy, records, sizeof(OverlayManifestRecord) * std::size_t(count));
    s_loaded_pairs[s_pair_count++] = {pair_id, copy, count, tier, provenance};
}

// Covers manifest parsing, opening and registration, including loads that end in refusal. Calls
// turned away for a null path or a full path table return before the timer starts and leave the
// figures untouched.
struct LoadTimer {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    void stop() {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        s_load_last_us = u64(us.count() > 0 ? us.count() : 0);
        if (s_load_last_us > s_load_max_us) s_load_max_us = s_load_last_us;
        s_load_total_us += s_load_last_us;
    }
};

// Everything after the manifest was read; the library is freed unless it registered candidates.
int load_checked(const char *path, void *library, u8 tier, const OverlayManifestRecord *records, int count,
                 bool has_pair, u64 pair_id, int provenance) {
    if (!interface_ok(library, path, records, count, has_pair, pair_id)) return 0;
    // A provenance of -1 is never matched or recorded as a pair. The test comes after the
    // interface checks, so a duplicate must pass them too, and before the capacity checks, since
    // it needs no slots.
    if (has_pair && provenance != -1 && loaded_pair_find(tier, provenance, pair_id, records, count) >= 0) {
        ++s_pair_aliases;
        overlay_loader_note("validated duplicate overlay pair in %s -- reusing canonical candidate bundle", path);
        // Distinct from 0: the caller closes the library in both cases, but -1 makes it remember
        // the path as handled.
        return -1;
    }
    if (s_library_count >= MAX_LOADED_DLLS) {
        overlay_loader_note("overlay DLL owner table full for %s", path);
        return 0;
    }
    // All or nothing: with 10 slots free and 12 records the library is refused and 12 is added to
    // the overflow count, although 10 would have fitted.
    if (OVERLAY_CAND_CAP - overlay_loader_registered_count() < count) {
        s_cand_overflow += u64(count);
        overlay_loader_note("*** CANDIDATE TABLE SHORTFALL (%d): rejecting complete %s pair (%d manifest candidates); "
                            "native coverage is falling back to the interpreter",
                            OVERLAY_CAND_CAP, path, count);
        return 0;
    }
    ExportWalk walk{library, records, count, s_library_count, tier, 0, 0};
    const auto init = reinterpret_cast<InitFn>(psx_overlay_posix_library_symbol(library, "overlay_init"));
    // The walk's own count comes first: a library the loader cannot list is never started.
    if (psx_overlay_posix_library_exports(library, [](void *, const char *) {}, nullptr) < 0) {
        overlay_loader_note("no export dir in %s", path);
        return 0;
    }
    // Runs before any export is registered, so the library has its callbacks by the time its
    // functions become candidates.
    init(overlay_loader_callbacks());
    // Stored under the index that the walk also gives to the candidates, so both must use the same
    // s_library_count. The caller raises it only after this function returns.
    overlay_loader_set_library_flush(
        s_library_count, reinterpret_cast<FlushFn>(psx_overlay_posix_library_symbol(library, "overlay_flush_cycles")));
    psx_overlay_posix_library_exports(library, register_export, &walk);
    // Only a complete registration may stand in for later duplicates. If 11 of 12 records
    // registered, an alias to this pair would leave the twelfth function without native code.
    if (has_pair && walk.registered == count && count > 0 && provenance != -1)
        register_pair(pair_id, records, count, tier, provenance);
    if (walk.dropped == 0)
        overlay_loader_note("loaded %s -> %d candidates (%u no-manifest)", path, walk.registered, s_no_manifest);
    else
        overlay_loader_note("*** CANDIDATE TABLE FULL (%d): loaded %s -> %d registered, %llu dropped; native coverage "
                            "is falling back to the interpreter. Raise CAND_CAP.",
                            OVERLAY_CAND_CAP, path, walk.registered, (unsigned long long)walk.dropped);
    // The caller closes a library that registered nothing, so the stored flush pointer would
    // otherwise point into unloaded code. The index is then free for the next library.
    if (walk.registered == 0) overlay_loader_set_library_flush(s_library_count, nullptr);
    return walk.registered;
}

// Takes over library on every path, either keeping it loaded or closing it. A null library means
// it is opened here, after the manifest has been accepted.
int load_one_dll_untimed(const char *path, void *library) {
    if (!path) {
        psx_overlay_posix_library_close(library);
        return 0;
    }
    // Counts remembered paths, duplicates included, not just libraries that stay loaded.
    if (s_loaded_paths.size() >= std::size_t(MAX_LOADED_DLLS)) {
        overlay_loader_note("*** LOADED-DLL TABLE FULL (%d): refusing %s -- its region stays interpreted. Raise "
                            "MAX_LOADED_DLLS.",
                            MAX_LOADED_DLLS, path);
        psx_overlay_posix_library_close(library);
        return 0;
    }
    const u8 tier = tier_of(path);
    LoadTimer timer;
    const std::string manifest = overlay_cache_sibling(path, ".ranges");
    int count = 0, has_pair = 0, provenance = 0;
    u64 pair_id = 0;
    u32 segment = 0;
    // The array belongs to this function and is freed below whatever the outcome, which is why
    // register_pair makes its own copy.
    OverlayManifestRecord *records = parse_manifest(manifest.c_str(), &count, &pair_id, &has_pair, &provenance, &segment);
    int result = 0;
    if (!records || count <= 0) {
        overlay_loader_note("no/empty manifest %s — DLL left to interpreter", manifest.c_str());
    } else if (segment != cache_seg_from_path(path)) {
        overlay_loader_note("manifest %s names segment 0x%08X, not its directory's 0x%08X -- DLL left to interpreter",
                            manifest.c_str(), segment, cache_seg_from_path(path));
    } else {
        bool refused = false;
        // A known duplicate takes no candidate slots, so it is spared the shortfall test.
        // load_checked repeats the lookup once the library's own id has been verified.
        const bool alias = has_pair && provenance != -1 && loaded_pair_find(tier, provenance, pair_id, records, count) >= 0;
        const int at = overlay_loader_cache_find(path);
        if (!alias && at >= 0) {
            const OverlayCacheEntry *e = overlay_loader_cache_entry(at);
            int needed = count;
            if (overlay_loader_registered_count() >= OVERLAY_CAND_CAP) {
                refused = e->suppressed != 0;
                // With the table full, the need comes from the index and is always at least 1,
                // because the shortfall check ignores a need of zero or less. An indexed_count of
                // 0 with a manifest_count of 7 gives 7; if both are 0 it gives 1.
                needed = e->indexed_count > 0 ? e->indexed_count : e->manifest_count > 0 ? e->manifest_count : 1;
            }
            refused = refused || cache_entry_suppress_for_shortfall(at, needed);
        }
        char why[512] = {};
        // A library opened in advance by the publisher is used as it is; the open runs only when
        // none was passed in.
        if (!refused && !library && !(library = psx_overlay_posix_library_open(path, why, sizeof why)))
            overlay_loader_note("LoadLibrary(%s) failed: %s", path, why);
        else if (!refused)
            result = load_checked(path, library, tier, records, count, has_pair != 0, pair_id, provenance);
    }
    std::free(records);
    if (result <= 0) psx_overlay_posix_library_close(library);
    timer.stop();
    // A duplicate's -1 also advances the generation and marks the path, but takes no library
    // index. A result of 0 leaves the path unmarked, so the same file can be tried again later.
    if (result != 0) {
        overlay_loader_advance_loader_gen();
        s_loaded_paths.insert(path);
        if (result > 0) ++s_library_count;
    }
    return result;
}

}  // namespace

// Checks neither the freeze flag nor whether the path is already loaded; callers have to do that
// first. The result is positive for registered candidates, -1 for a duplicate pair and 0 for a
// refusal.
int load_one_dll_impl(const char *path, void *library) {
    const u64 span = psx_span_begin();
    const int registered = load_one_dll_untimed(path, library);
    psx_span_end(PSX_SPAN_DLL_REGISTER, span, u32(registered));
    return registered;
}

// Returns 1 when the entry must stay with the interpreter. With 3 slots free, a need of 5
// suppresses it and a need of 3 does not. An unknown index or a need below 1 changes nothing.
int cache_entry_suppress_for_shortfall(int index, int needed) {
    OverlayCacheEntry *e = overlay_loader_cache_entry_mut(index);
    if (!e || needed <= 0) return 0;
    // Leaving early here keeps repeated attempts from adding to the overflow count or writing the
    // note again.
    if (e->suppressed) return 1;
    const int free_slots = OVERLAY_CAND_CAP - overlay_loader_registered_count();
    if (free_slots >= needed) return 0;
    overlay_image_warm_drop(index, overlay_loader_registered_count() >= OVERLAY_CAND_CAP);
    s_cand_overflow += u64(needed);
    e->suppressed = 1;
    overlay_loader_note("*** CANDIDATE TABLE SHORTFALL (%d): suppressing %s (%d manifest candidates, %d slots remain); "
                        "native coverage is falling back to the interpreter",
                        OVERLAY_CAND_CAP, e->path, needed, free_slots);
    return 1;
}

// Returns the index of the first match or -1. The id alone is not trusted: two pairs with equal
// ids but one differing record are not duplicates, and the records must be in the same order.
int loaded_pair_find(int tier, int provenance, u64 pair_id, const OverlayManifestRecord *records, int count) {
    for (int i = 0; i < s_pair_count; ++i) {
        const OverlayLoadedPair &p = s_loaded_pairs[i];
        if (p.tier != tier || p.provenance != provenance || p.pair_id != pair_id || p.count != count) continue;
        bool same = true;
        for (int k = 0; k < count && same; ++k) same = same_record(p.records[k], records[k]);
        if (same) return i;
    }
    return -1;
}

void load_bios_resident_shards() {
    int libraries = 0, candidates = 0;
    for (int i = 0; i < overlay_loader_cache_count(); ++i) {
        const OverlayCacheEntry *e = overlay_loader_cache_entry(i);
        // Only entries whose manifest was indexed in full qualify. Skipping loaded paths is what
        // lets a rescan call this again without loading the same library twice.
        if (!e->bios_resident || e->manifest_count <= 0 || e->manifest_count != e->indexed_count || e->suppressed ||
            s_loaded_paths.count(e->path))
            continue;
        const int n = load_one_dll_impl(e->path, nullptr);
        // A duplicate returns -1 and a refusal 0, so neither counts as a preloaded library.
        if (n > 0) {
            ++libraries;
            candidates += n;
        }
    }
    if (libraries > 0)
        overlay_loader_note("preloaded %d exact-guarded BIOS resident shard(s), %d candidates", libraries, candidates);
}

// Does the opening ahead of time and registers nothing. Of the state in this file it touches only
// the root, which has its own lock. The caller must pass the result to either commit or discard,
// not both.
OverlayPublished *overlay_loader_prepare_published(const char *path) {
    if (!overlay_loader_is_active() || !path || !*path || !canonical_root()) return nullptr;
    char final_path[768];
    if (!checked_path(path, final_path, sizeof final_path)) return nullptr;
    auto *record = new OverlayPublished{};
    // The checked open holds the descriptor it verified and maps that, so the
    // file cannot be swapped between the root test and the load.
    record->library = psx_overlay_posix_library_open(final_path, nullptr, 0);
    // Copies the whole 768-byte buffer, so the record's path field must be at least that large.
    std::memcpy(record->path, final_path, sizeof final_path);
    if (!record->library) {
        delete record;
        return nullptr;
    }
    return record;
}

// For a prepared library that will not be committed; commit frees the record itself.
void overlay_loader_discard_prepared(OverlayPublished *published) {
    if (!published) return;
    psx_overlay_posix_library_close(published->library);
    delete published;
}

// Consumes the record whatever the outcome, so the caller must not touch it afterwards.
int overlay_loader_commit_published(OverlayPublished *published) {
    if (!published) return 0;
    const u64 span = psx_span_begin();
    int result = 0;
    void *library = published->library;
    // Tested again because the loader may have been frozen, stopped or reset since the library was
    // prepared.
    if (!s_load_frozen && overlay_loader_is_active() && published->path[0] && canonical_root()) {
        char final_path[768];
        // The lookup and the load use the same final form, since the set compares strings and
        // another spelling of the path would not be found.
        if (checked_path(published->path, final_path, sizeof final_path) && !s_loaded_paths.count(final_path)) {
            result = load_one_dll_impl(final_path, library);
            library = nullptr;  // the load owns it now
        }
    }
    psx_overlay_posix_library_close(library);
    delete published;
    psx_span_end(PSX_SPAN_PUBLISH_COMMIT, span, u32(result));
    return result;
}

// The scan comes first because the preload walks the cache entries. The generation advances and
// the lazy checks are cleared even when no library was loaded, so earlier misses are looked at
// again against the new index. While frozen, none of this happens.
void overlay_loader_rescan() {
    if (!overlay_loader_is_active() || s_load_frozen) return;
    const u64 span = psx_span_begin();
    scan_cache_dir();
    load_bios_resident_shards();
    overlay_loader_advance_loader_gen();
    overlay_lazy_checked_clear();
    psx_span_end(PSX_SPAN_LOADER_RESCAN, span, u32(overlay_loader_cache_count()));
}

void overlay_loader_clear_lazy_miss() {
    overlay_loader_advance_loader_gen();
    overlay_lazy_checked_clear();
}

int overlay_loader_path_loaded(const char *path) { return path && s_loaded_paths.count(path) ? 1 : 0; }
int overlay_loader_loaded_path_count() { return int(s_loaded_paths.size()); }

// Holds back commits and rescans. A direct call to load_one_dll_impl is not affected.
void overlay_loader_set_load_freeze(int on) { s_load_frozen = on ? 1 : 0; }
int overlay_loader_load_frozen() { return s_load_frozen; }

int overlay_loader_library_count() { return s_library_count; }
u64 overlay_loader_candidate_overflow() { return s_cand_overflow; }
u32 overlay_loader_no_manifest_exports() { return s_no_manifest; }
u64 overlay_loader_pair_aliases() { return s_pair_aliases; }

// Each pointer may be null when that figure is not wanted. Times are in microseconds.
void overlay_loader_load_times(u64 *last_us, u64 *max_us, u64 *total_us) {
    if (last_us) *last_us = s_load_last_us;
    if (max_us) *max_us = s_load_max_us;
    if (total_us) *total_us = s_load_total_us;
}

// Start of a session: no path loaded, no pair registered, the root computed anew.
void overlay_loader_load_reset() {
    s_loaded_paths.clear();
    s_library_count = 0;
    // Must run before the count is cleared, which would otherwise lose the only references to
    // these copies.
    for (int i = 0; i < s_pair_count; ++i) std::free(s_loaded_pairs[i].records);
    s_pair_count = 0;
    s_pair_aliases = s_cand_overflow = 0;
    s_no_manifest = 0;
    s_load_last_us = s_load_max_us = s_load_total_us = 0;
    // Only the root needs the lock, as it is shared with the publishing thread. Clearing
    // s_root_done makes the next canonical_root call compute it again, after a failure too.
    std::lock_guard<std::mutex> hold(s_publish_root_lock);
    s_root_done = s_root_ok = false;
    s_publish_root[0] = '\0';
}
