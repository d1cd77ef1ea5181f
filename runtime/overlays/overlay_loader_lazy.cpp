// The lazy manifest index: every indexed library's manifest records, by
// entry, by library and by RAM page, so that an address no loaded candidate
// serves can load the library that would; and the warming of the boot text's
// libraries on a background thread ahead of that load.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dirty_ram.h"
#include "dirty_ram_json.h"
#include "overlay_loader.h"
#include "overlay_posix.h"
#include "plat_thread.h"
#include "psx_memory.h"

namespace {

constexpr u32 kLazyPhys = 0x1FFFFFFFu;
constexpr int kLazyCap = 65536;
// Must stay at 65536 to match the 16-bit result of lazy_bucket.
constexpr int kBucketCount = 65536;
// 2048 pages of 4 KB cover the 8 MB window of RAM and its mirrors.
constexpr int kLazyPages = 2048;
constexpr int kLazyLinkCap = 524288;
constexpr int kCheckedCap = 256;
constexpr u8 kLazyUnchecked = 255, kLazyMatches = 0, kLazyStale = 1;

// One manifest record with its place in two linked lists, which use indices into s_lazy_man and
// end at -1. validated_gen is the page-generation sum for which state was worked out, so state
// means something only while the sum is unchanged.
struct OverlayLazyRecord {
    s32 library;
    OverlayManifestRecord record;
    u32 validated_gen;
    u8 state;
    s32 next_in_bucket;
    s32 next_in_library;
};
// The tail allows appending in constant time and shows which record was added to the page last.
struct LazyPageList {
    s32 head, tail;
};
struct LazyLink {
    s32 record, next;
};

OverlayLazyRecord s_lazy_man[kLazyCap];
s32 s_lazy_entry_head[kBucketCount];
s32 s_lazy_bundle_head[CACHE_IDX_CAP];
LazyPageList s_lazy_pages[kLazyPages];
LazyLink s_lazy_range_links[kLazyLinkCap];
int s_lazy_count = 0, s_lazy_link_count = 0;
// Set once either table is full. Indexing stops there, so the libraries after that point are not
// found through this index.
bool s_lazy_overflow = false;
u32 s_checked[kCheckedCap];
int s_checked_count = 0;
bool s_last_file_found = false;

// Every list is empty (-1 heads) before the first index is built: a walk of
// a table never built ends at once.
void lazy_lists_empty() {
    // Filling with 0xFF bytes makes each 32-bit entry -1.
    std::memset(s_lazy_entry_head, 0xFF, sizeof s_lazy_entry_head);
    std::memset(s_lazy_bundle_head, 0xFF, sizeof s_lazy_bundle_head);
    for (LazyPageList &p : s_lazy_pages) p = {-1, -1};
}
// Runs during static initialisation. Without it the zeroed heads would name record 0 instead of an
// empty list.
[[maybe_unused]] const bool s_lazy_lists_ready = (lazy_lists_empty(), true);

// Shared by the warmer and the threads that cancel or release. State changes that can race go
// through compare-exchange, and a handle is closed by whoever swaps it out of the slot.
struct OverlayWarmSlot {
    std::atomic<int> state{0};
    std::atomic<void *> handle{nullptr};
};
// Seeding takes a slot from idle to queued; the warmer takes it on to held or failed. A cancel
// applies to a queued slot, which the warmer then returns to idle, and a release takes held back
// to idle.
enum : int { kWarmIdle = 0, kWarmQueued = 1, kWarmHeld = 2, kWarmCancelled = 3, kWarmFailed = -1 };
OverlayWarmSlot s_image_warm[CACHE_IDX_CAP];
// Pending counts queued jobs the warmer has not finished with, cancelled ones included;
// overlay_image_warm_reset waits for it to reach 0.
std::atomic<int> s_warm_pending{0}, s_warm_loaded{0};
std::atomic<u64> s_warm_not_before{0};
std::atomic<u64> s_warm_opened{0}, s_warm_closed{0};
bool s_warm_on = true;
bool s_warm_dropped = false;

// Holds its own copies of the paths, so the warmer does not read the cache entries while others
// may change them.
struct OverlayWarmJob {
    std::vector<int> index;
    std::vector<std::string> path;
};

// The steady clock does not jump when the system time is set, so the start delay holds.
u64 warm_tick_ms() {
    using namespace std::chrono;
    return u64(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Only the low 16 bits of the entry affect the result: 0x00010000 and 0x00020000 both land in
// bucket 0. Walks therefore have to compare the entry itself.
int lazy_bucket(u32 entry) { return u16(entry * 0x9E3779B1u); }

// An empty range counts as outside RAM. The 64-bit sum keeps a huge length from wrapping past the
// size test.
bool lazy_in_ram(u32 start, u32 len) {
    const u32 p = start & kLazyPhys;
    return (p & 0x1F800000u) == 0 && len != 0 && u64(p) + len <= g_psx_ram_size;
}

// Adds up the write generations of the record's pages. lazy_validate takes an unchanged sum to
// mean the bytes are as they were when last hashed.
u32 lazy_record_pagegen(const OverlayManifestRecord &m) {
    u32 sum = 0;
    for (int i = 0; i < m.range_count; ++i)
        if (lazy_in_ram(m.range_start[i], m.range_len[i]))
            sum += overlay_watch_pagegen_sum((m.range_start[i] & kLazyPhys) & g_psx_ram_mask, m.range_len[i]);
    return sum;
}

// The candidate's check, with the record's own state and generation.
bool lazy_validate(OverlayLazyRecord &r, bool fast_path) {
    const u32 sum = lazy_record_pagegen(r.record);
    // With the fast path both earlier verdicts are reused while the sum stands still. An unchecked
    // record (255) matches neither test and is hashed.
    if (fast_path && r.state == kLazyMatches && sum == r.validated_gen) return true;
    if (fast_path && r.state == kLazyStale && sum == r.validated_gen) return false;
    bool ok = true;
    // The ranges are confirmed to be in RAM before the CRC, since the hash wraps addresses and
    // would otherwise cover bytes the range does not name.
    for (int i = 0; i < r.record.range_count && ok; ++i) ok = lazy_in_ram(r.record.range_start[i], r.record.range_len[i]);
    ok = ok && overlay_manifest_record_crc(&r.record) == r.record.crc &&
         ranges_delay_slots_hashed(r.record.range_start, r.record.range_len, r.record.range_count);
    // The stored sum was taken before the hashing and belongs to this verdict; the two must be
    // updated together.
    r.validated_gen = sum;
    r.state = ok ? kLazyMatches : kLazyStale;
    return ok;
}

bool lazy_structural(OverlayLazyRecord &r) {
    if (man_structurally_valid(&r.record)) return true;
    r.state = kLazyStale;
    return false;
}

bool lazy_library_loaded(OverlayCacheEntry &e) {
    const int stamp = overlay_loader_loaded_path_count();
    // The loaded answer is remembered per library and looked up again only when the number of
    // loaded paths has changed, which spares a path search for each record.
    if (e.loaded_check_stamp != stamp) {
        e.loaded_check_result = overlay_loader_path_loaded(e.path);
        e.loaded_check_stamp = stamp;
    }
    return e.loaded_check_result != 0;
}

// The entry counts as contained even without looking at the ranges.
bool lazy_contains(const OverlayManifestRecord &m, u32 physical) {
    if ((m.entry & kLazyPhys) == physical) return true;
    for (int i = 0; i < m.range_count; ++i) {
        const u32 s = m.range_start[i] & kLazyPhys;
        if (physical >= s && u64(physical) < u64(s) + m.range_len[i]) return true;
    }
    return false;
}

// Higher tier, then the later write, then the path sorting last.
bool lazy_better(int a, int b) {
    // -1 stands for no choice so far, and anything beats it. For equal libraries the result is
    // false, so the earlier choice stays.
    if (b < 0) return true;
    const OverlayCacheEntry *x = overlay_loader_cache_entry(a), *y = overlay_loader_cache_entry(b);
    if (x->tier != y->tier) return x->tier > y->tier;
    if (x->mtime != y->mtime) return x->mtime > y->mtime;
    return std::strcmp(x->path, y->path) > 0;
}

// Keeps each region once. When the 256 places are taken, further regions are not recorded.
void lazy_note_checked(u32 region) {
    for (int i = 0; i < s_checked_count; ++i)
        if (s_checked[i] == region) return;
    if (s_checked_count < kCheckedCap) s_checked[s_checked_count++] = region;
}

// Finds the start of the run of dirty pages that leads up to the address, as that is where the
// code there was probably loaded. With pages 0x14 and 0x15 dirty and 0x13 clean, address 0x16010
// gives 0x14000. The address's own page is not tested.
u32 lazy_region_of(u32 physical) {
    u32 page = physical >> 12;
    if (page >= u32(kLazyPages)) return page * 4096u;
    const u32 floor_page = g_overlay_region_floor >> 12;
    // The walk back stops at a boundary: 0 for the first 64 KB, page 16 (0x10000) below the region
    // floor, and the floor itself above it. Dirty pages on the other side do not pull the region
    // across.
    const u32 limit = physical <= 0xFFFFu ? 0u : page < floor_page ? 16u : floor_page;
    auto dirty = [](u32 p) { return (dirty_ram_get_bitmap_word(p >> 5) >> (p & 31)) & 1u; };
    while (page > limit && dirty(page - 1)) --page;
    return page * 4096u;
}

// The library's bundle choice candidate: complete, indexed whole, matching live RAM.
void lazy_consider_bundle(int library, int *bundle) {
    const OverlayCacheEntry *e = overlay_loader_cache_entry(library);
    // The counts differ when a record was skipped or the index overflowed. Such a library cannot
    // be vouched for as a whole, so it is not a bundle choice.
    if (!e || e->manifest_count <= 0 || e->manifest_count != e->indexed_count) return;
    // The cheap ranking comes before the match, which may hash every record of the library.
    if (*bundle == library || !lazy_better(library, *bundle)) return;
    if (lazy_bundle_matches(library)) *bundle = library;
}

void warm_release_held(int index) {
    OverlayWarmSlot &slot = s_image_warm[index];
    int held = kWarmHeld;
    // Just one caller can move the slot from held to idle, so the handle is closed and
    // s_warm_loaded lowered once.
    if (!slot.state.compare_exchange_strong(held, kWarmIdle)) return;
    if (void *h = slot.handle.exchange(nullptr)) {
        psx_overlay_posix_library_close(h);
        ++s_warm_closed;
        --s_warm_loaded;
    }
}

void warm_thread_entry(void *arg) {
    overlay_image_warm_main(static_cast<OverlayWarmJob *>(arg));
}

}  // namespace

void rebuild_lazy_manifest_index() {
    // Everything from the previous index goes before the first library is read, because the lists
    // refer to records by position.
    overlay_loader_exact_entries_clear();
    s_lazy_count = s_lazy_link_count = 0;
    s_lazy_overflow = false;
    lazy_lists_empty();
    for (int ci = 0; ci < overlay_loader_cache_count() && !s_lazy_overflow; ++ci) {
        OverlayCacheEntry *e = overlay_loader_cache_entry_mut(ci);
        e->manifest_count = e->indexed_count = 0;
        e->manifest_ok = 0;
        const std::string manifest = overlay_cache_sibling(e->path, ".ranges");
        int count = 0, has_pair = 0, provenance = 0;
        u64 pair = 0;
        u32 segment = 0;
        OverlayManifestRecord *records =
            parse_manifest(manifest.c_str(), &count, &pair, &has_pair, &provenance, &segment);
        if (!records) continue;
        // A folder that disagrees with its manifest leaves the library without records and with
        // manifest_ok at 0, so no lookup picks it.
        if (segment != e->segment) {
            overlay_loader_note("manifest %s names segment 0x%08X, its directory 0x%08X -- left to the interpreter",
                                manifest.c_str(), segment, e->segment);
            std::free(records);
            continue;
        }
        e->manifest_ok = 1;
        e->manifest_count = count;
        for (int k = 0; k < count && !s_lazy_overflow; ++k) {
            const OverlayManifestRecord &m = records[k];
            // A skipped record leaves indexed_count below manifest_count, which keeps the library
            // from being taken as a bundle.
            if (!m.valid || m.range_count < 1) continue;
            const u32 entry = m.entry & kLazyPhys;
            // Marked before the capacity test, so the first record that no longer fits still has
            // its entry marked.
            if ((entry & 3) == 0 && entry < 0x800000u) overlay_loader_exact_entry_set(entry);
            if (s_lazy_count >= kLazyCap) {
                s_lazy_overflow = true;
                break;
            }
            const int at = s_lazy_count++;
            OverlayLazyRecord &r = s_lazy_man[at];
            // The new record goes to the front of both lists, taking over their old heads; the
            // next lines must then store its index as the new head.
            r = {ci, m, 0, kLazyUnchecked, s_lazy_entry_head[lazy_bucket(entry)], s_lazy_bundle_head[ci]};
            s_lazy_entry_head[lazy_bucket(entry)] = at;
            s_lazy_bundle_head[ci] = at;
            ++e->indexed_count;
            for (int i = 0; i < m.range_count && !s_lazy_overflow; ++i) {
                // Writes to these pages have to be watched, or the generation sums used by
                // lazy_validate would not show that code changed.
                if (lazy_in_ram(m.range_start[i], m.range_len[i]))
                    overlay_watch_set_range((m.range_start[i] & kLazyPhys) & g_psx_ram_mask, m.range_len[i]);
                const u32 start = m.range_start[i] & kLazyPhys;
                if (start >= 0x800000u || m.range_len[i] == 0) continue;
                const u32 first = start >> 12;
                // A range at 0x1FF0 of length 0x20 ends at 0x200F and is linked to pages 1 and 2.
                // The minimum keeps a long range inside the table.
                const u32 last = std::min<u64>((u64(start) + m.range_len[i] - 1) >> 12, kLazyPages - 1);
                for (u32 p = first; p <= last; ++p) {
                    LazyPageList &list = s_lazy_pages[p];
                    // Two ranges of one record can share a page. Records are added one after
                    // another, so looking at the tail is enough to link the record there once.
                    if (list.tail >= 0 && s_lazy_range_links[list.tail].record == at) continue;
                    if (s_lazy_link_count >= kLazyLinkCap) {
                        s_lazy_overflow = true;
                        break;
                    }
                    const int l = s_lazy_link_count++;
                    s_lazy_range_links[l] = {at, -1};
                    if (list.tail >= 0) s_lazy_range_links[list.tail].next = l;
                    else list.head = l;
                    list.tail = l;
                }
            }
        }
        std::free(records);
    }
    // Loaded candidates' entries were cleared together with the rest at the start and are put back
    // here.
    overlay_loader_exact_entries_of_candidates();
    overlay_loader_gate_update(s_lazy_count);
}

// Runs the tests from cheap to costly, with the RAM hash last. region is physical, and segment is
// the top three bits left in place, as in 0x80000000.
int lazy_is_loadable(int record, u32 region, u32 segment, u32 physical, int by_page) {
    if (record < 0 || record >= s_lazy_count) return 0;
    OverlayLazyRecord &r = s_lazy_man[record];
    OverlayCacheEntry *e = overlay_loader_cache_entry_mut(r.library);
    if (!e) return 0;
    // Finding an address inside a range is weaker evidence than an exact entry, so here the
    // library's region must also be the recovered one.
    if (by_page && (e->region & kLazyPhys) != region) return 0;
    if (e->load_failed || e->suppressed || lazy_library_loaded(*e)) return 0;
    if ((r.record.entry & 0xE0000000u) != segment || !lazy_contains(r.record, physical)) return 0;
    if (!lazy_structural(r)) return 0;
    return lazy_validate(r, true) ? 1 : 0;
}

int lazy_bundle_matches(int library) {
    const OverlayCacheEntry *e = overlay_loader_cache_entry(library);
    if (!e) return 0;
    int walked = 0;
    for (s32 i = s_lazy_bundle_head[library]; i >= 0; i = s_lazy_man[i].next_in_library, ++walked)
        if (!lazy_structural(s_lazy_man[i]) || !lazy_validate(s_lazy_man[i], true)) return 0;
    // The walk must have met as many records as the manifest holds; a partly indexed library does
    // not match as a whole.
    return walked == e->manifest_count ? 1 : 0;
}

// Picks and loads one library for the address, returning 1 once it has registered something. Exact
// entries are tried first, then records whose ranges cover the address. A library that matches RAM
// as a whole is generally preferred over one known to match by a single record.
int try_load_region_impl(u32 segment, u32 physical) {
    if (overlay_loader_load_frozen()) return 0;
    const u32 region = lazy_region_of(physical);
    lazy_note_checked(region);
    // Each failed round marks one library load_failed, which takes it out of later rounds, so the
    // number of libraries bounds the retries.
    for (int round = 0; round < overlay_loader_cache_count(); ++round) {
        int row = -1, row_library = -1, bundle = -1;
        for (s32 i = s_lazy_entry_head[lazy_bucket(physical)]; i >= 0; i = s_lazy_man[i].next_in_bucket) {
            const OverlayLazyRecord &r = s_lazy_man[i];
            if ((r.record.entry & kLazyPhys) != physical || !lazy_is_loadable(i, region, segment, physical, 0)) continue;
            // The region is required only for the single-record choice. A library from another
            // region with this exact entry can still be chosen as a bundle.
            if ((overlay_loader_cache_entry(r.library)->region & kLazyPhys) == region && lazy_better(r.library, row_library)) {
                row = i;
                row_library = r.library;
            }
            lazy_consider_bundle(r.library, &bundle);
        }
        // The page lists are walked only if no exact entry qualified. A bundle found in the first
        // walk stays in the running.
        if (row < 0 && physical <= 0x7FFFFFu) {
            for (s32 l = s_lazy_pages[physical >> 12].head; l >= 0; l = s_lazy_range_links[l].next) {
                const int i = s_lazy_range_links[l].record;
                const OverlayLazyRecord &r = s_lazy_man[i];
                if ((r.record.entry & kLazyPhys) == physical || !lazy_is_loadable(i, region, segment, physical, 1)) continue;
                if (lazy_better(r.library, row_library)) {
                    row = i;
                    row_library = r.library;
                }
                lazy_consider_bundle(r.library, &bundle);
            }
        }
        int chosen = -1;
        // The bundle wins ties: with both at tier 1 it is chosen, with the row at tier 2 and the
        // bundle at 1 the row is.
        if (bundle >= 0 &&
            !(row_library >= 0 && overlay_loader_cache_entry(row_library)->tier > overlay_loader_cache_entry(bundle)->tier))
            chosen = bundle;
        else
            chosen = row_library;
        if (chosen < 0) return 0;
        OverlayCacheEntry *e = overlay_loader_cache_entry_mut(chosen);
        if (chosen >= CACHE_IDX_CAP || e->load_failed || e->suppressed || lazy_library_loaded(*e) || e->manifest_count <= 0)
            return 0;
        int queued = kWarmQueued;
        // Tells the warmer not to keep this image, as it is about to be loaded here. A slot in
        // another state is left alone.
        s_image_warm[chosen].state.compare_exchange_strong(queued, kWarmCancelled);
        s_last_file_found = true;
        const int registered = load_one_dll_impl(e->path, nullptr);
        // A held image is released after the load, not before, so it stays open while
        // load_one_dll_impl runs.
        warm_release_held(chosen);
        if (registered > 0) return 1;
        // Keeps the library out of further lookups; the next round then picks the next best one.
        e->load_failed = 1;
    }
    return 0;
}

// Tells whether a fully indexed library with this region and content id matches RAM now. region is
// compared with all its bits, not as a physical address.
int overlay_loader_has_cached_crc(u32 region, u32 id) {
    for (int ci = 0; ci < overlay_loader_cache_count(); ++ci) {
        const OverlayCacheEntry *e = overlay_loader_cache_entry(ci);
        if (!e->manifest_ok || e->load_failed || e->region != region || e->content_id != id || e->manifest_count <= 0 ||
            e->manifest_count != e->indexed_count)
            continue;
        bool all = true;
        for (s32 i = s_lazy_bundle_head[ci]; i >= 0 && all; i = s_lazy_man[i].next_in_library)
            all = lazy_validate(s_lazy_man[i], false);
        if (all) return 1;
    }
    return 0;
}

int overlay_lazy_has_exact_entry(u32 address) {
    // The bucket ignores the segment but the comparison does not: 0x80010000 and 0xA0010000 share
    // a bucket and are different entries.
    for (s32 i = s_lazy_entry_head[lazy_bucket(address & kLazyPhys)]; i >= 0; i = s_lazy_man[i].next_in_bucket)
        if (s_lazy_man[i].record.entry == address) return 1;
    return 0;
}

void overlay_lazy_checked_clear() {
    s_checked_count = 0;
    s_last_file_found = false;
}

int overlay_loader_lazy_manifest_count() { return s_lazy_count; }
int overlay_loader_lazy_manifest_overflow() { return s_lazy_overflow ? 1 : 0; }
// Returns the full number of regions even when out is null or too small, so a caller can ask for
// the size first.
int overlay_lazy_checked_regions(u32 *out, int capacity) {
    for (int i = 0; out && i < s_checked_count && i < capacity; ++i) out[i] = s_checked[i];
    return s_checked_count;
}

// ---- Image warming ----

void overlay_image_warm_seed_boot_text() {
    const char *v = std::getenv("PSX_OVERLAY_IMAGE_WARM");
    s_warm_on = !(v && (*v == '0' || *v == 'N' || *v == 'n'));
    if (!s_warm_on) return;
    // Holds the warmer back for five seconds from now, so its file reads stay clear of the start.
    s_warm_not_before = warm_tick_ms() + 5000;
    if (s_warm_dropped || overlay_loader_registered_count() >= OVERLAY_CAND_CAP) return;
    auto *job = new OverlayWarmJob;
    for (int ci = 0; ci < overlay_loader_cache_count() && ci < CACHE_IDX_CAP; ++ci) {
        const OverlayCacheEntry *e = overlay_loader_cache_entry(ci);
        // Only libraries of the region at physical 0x10000 with one to eight functions are warmed.
        if ((e->region & kLazyPhys) != 0x00010000u || e->suppressed || e->manifest_count < 1 || e->manifest_count > 8)
            continue;
        int idle = kWarmIdle;
        // A slot that is already queued, held, cancelled or failed is not queued again.
        if (!s_image_warm[ci].state.compare_exchange_strong(idle, kWarmQueued)) continue;
        job->index.push_back(ci);
        job->path.push_back(e->path);
        // Raised before the thread exists; the warmer lowers it once for each job entry.
        ++s_warm_pending;
    }
    if (job->index.empty()) {
        delete job;
        return;
    }
    std::string reason;
    PlatThread *thread = plat_thread_create(warm_thread_entry, job, &reason);
    if (thread) {
        // From here on the job belongs to the thread, which deletes it; it must not be touched
        // after a successful start.
        plat_thread_detach(thread);
        return;
    }
    plat_thread_say_not_started("the overlay image warmer", reason, "images are read when first needed; the game goes on");
    for (int ci : job->index) {
        int queued = kWarmQueued;
        s_image_warm[ci].state.compare_exchange_strong(queued, kWarmIdle);
        // No thread will lower the count in this case, and overlay_image_warm_reset would wait
        // without end if it stayed up.
        --s_warm_pending;
    }
    delete job;
}

// Opens the queued images one by one and leaves the handles in their slots until a load or a drop
// releases them. Runs on the warming thread and owns the job.
void overlay_image_warm_main(void *arg) {
    auto *job = static_cast<OverlayWarmJob *>(arg);
    // Below the guest thread: warming must never take its core.
    setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), 10);
    while (warm_tick_ms() < s_warm_not_before.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (std::size_t k = 0; k < job->index.size(); ++k) {
        OverlayWarmSlot &slot = s_image_warm[job->index[k]];
        int cancelled = kWarmCancelled;
        // A job cancelled before its turn goes back to idle without the file being opened.
        slot.state.compare_exchange_strong(cancelled, kWarmIdle);
        if (slot.state.load() == kWarmQueued) {
            void *h = psx_overlay_posix_library_open(job->path[k].c_str(), nullptr, 0);
            if (h) ++s_warm_opened;
            int queued = kWarmQueued;
            if (!h) {
                // If the open failed and the slot was cancelled at the same time, it ends idle,
                // not failed.
                if (!slot.state.compare_exchange_strong(queued, kWarmFailed)) slot.state.store(kWarmIdle);
            } else {
                // The handle goes in before the state says held, so whoever sees held and releases
                // it finds the handle there.
                slot.handle.store(h);
                if (slot.state.compare_exchange_strong(queued, kWarmHeld)) {
                    ++s_warm_loaded;
                } else {
                    // Cancelled meanwhile: the handle is ours to give back.
                    if (void *mine = slot.handle.exchange(nullptr)) {
                        psx_overlay_posix_library_close(mine);
                        ++s_warm_closed;
                    }
                    slot.state.store(kWarmIdle);
                }
            }
        }
        // Lowered last, after the slot has settled, because the reset treats 0 as the sign that
        // the warmer is done with the slots.
        --s_warm_pending;
    }
    delete job;
}

// Gives back one held image, or all of them. Dropping all also stops later seeding until the next
// reset, and repeated calls do nothing.
void overlay_image_warm_drop(int index, int all) {
    if (all) {
        if (s_warm_dropped) return;
        s_warm_dropped = true;
        for (int i = 0; i < CACHE_IDX_CAP; ++i) {
            int queued = kWarmQueued;
            // Cancel before release: a queued slot is cancelled and left to the warmer to close,
            // and one that has just become held is caught by the release.
            s_image_warm[i].state.compare_exchange_strong(queued, kWarmCancelled);
            warm_release_held(i);
        }
        return;
    }
    if (index >= 0 && index < CACHE_IDX_CAP) warm_release_held(index);
}

void overlay_image_warm_cancel(int index) {
    if (index < 0 || index >= CACHE_IDX_CAP) return;
    int queued = kWarmQueued;
    s_image_warm[index].state.compare_exchange_strong(queued, kWarmCancelled);
}

// An index out of range reads as 0, the same as idle.
int overlay_image_warm_state(int index) {
    return index >= 0 && index < CACHE_IDX_CAP ? s_image_warm[index].state.load() : 0;
}
int overlay_image_warm_enabled() { return s_warm_on ? 1 : 0; }
int overlay_image_warm_pending() { return s_warm_pending.load(); }
int overlay_image_warm_loaded() { return s_warm_loaded.load(); }
// The tick is on the scale of warm_tick_ms, not wall-clock time.
void overlay_image_warm_set_not_before(u64 tick) { s_warm_not_before = tick; }
void overlay_image_warm_handle_counts(u64 *opened, u64 *closed) {
    if (opened) *opened = s_warm_opened.load();
    if (closed) *closed = s_warm_closed.load();
}

// A new session: the previous job has run out, every held handle is given back.
void overlay_image_warm_reset() {
    for (int i = 0; i < CACHE_IDX_CAP; ++i) overlay_image_warm_cancel(i);
    // Ends the warmer's initial wait at once; otherwise the loop below could last the whole start
    // delay.
    s_warm_not_before = 0;
    while (s_warm_pending.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int i = 0; i < CACHE_IDX_CAP; ++i) {
        warm_release_held(i);
        // Also clears failed slots, so their images can be queued again in the new session.
        s_image_warm[i].state.store(kWarmIdle);
    }
    s_warm_dropped = false;
    overlay_lazy_checked_clear();
}

int overlay_lazy_last_file_found() { return s_last_file_found ? 1 : 0; }

int overlay_loader_dump_lazy_at(u32 address, char *buf, std::size_t size) {
    DirtyRamJsonOut out(buf, size);
    const u32 physical = address & kLazyPhys;
    // Shows the region a load for this address would use, worked out from the dirty pages as they
    // are now.
    out.put("{\"recovered_region\":\"0x%08X\",\"entries\":[", lazy_region_of(physical));
    bool first = true;
    // Bounded by the records that exist, whatever the links say.
    int walked = 0;
    for (s32 i = s_lazy_entry_head[lazy_bucket(physical)]; i >= 0 && i < s_lazy_count && walked++ < s_lazy_count;
         i = s_lazy_man[i].next_in_bucket) {
        OverlayLazyRecord &r = s_lazy_man[i];
        if ((r.record.entry & kLazyPhys) != physical) continue;
        OverlayCacheEntry *e = overlay_loader_cache_entry_mut(r.library);
        if (!e) continue;
        bool in_ram = true;
        for (int k = 0; k < r.record.range_count && in_ram; ++k)
            in_ram = lazy_in_ram(r.record.range_start[k], r.record.range_len[k]);
        // Reported as 0 when a range lies outside RAM. The hash is computed fresh and does not
        // touch the record's stored state.
        const u32 live = in_ram ? overlay_manifest_record_crc(&r.record) : 0u;
        const char *slash = std::strrchr(e->path, '/');
        char text[1100];
        const int w = std::snprintf(
            text, sizeof text,
            "%s{\"li\":%d,\"ci\":%d,\"region\":\"0x%08X\",\"entry\":\"0x%08X\",\"file\":\"%s\",\"funcs\":%d,"
            "\"indexed\":%d,\"loaded\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,\"contains\":%d}",
            first ? "" : ",", i, r.library, e->region, r.record.entry, slash ? slash + 1 : e->path, e->manifest_count,
            e->indexed_count > 0 ? 1 : 0, lazy_library_loaded(*e) ? 1 : 0, r.record.crc, live,
            live == r.record.crc ? 1 : 0, lazy_contains(r.record, physical) ? 1 : 0);
        // snprintf returns the length it wanted, so a row that did not fit is recognised here. It
        // is left out whole and ends the list, since half a row would break the JSON.
        if (w < 0 || std::size_t(w) >= sizeof text || !out.element(320, text, std::size_t(w))) break;
        first = false;
    }
    out.put("]}");
    return out.finish();
}
