// Decoded replacement images of one texture pack, shared by both pack
// formats: slots by key under a byte budget with least-recently-used
// eviction, a bounded request queue for the pack's worker, reference-counted
// pixel handles and the preload pool that pins images before play.
//
// The cache holds no lock of its own: every member function expects the
// owner's mutex held, except where noted.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "psx_types.h"
#include "texture_image.h"
#include "texture_pack_query.h"

namespace texture_cache {

using Image = std::shared_ptr<const DecodedTextureImage>;

enum : s32 { QUEUED = 0, DECODING = 1, READY = 2, FAILED = 3 };

constexpr std::size_t kQueueLimit = 32;
constexpr u64 kDefaultBudget = 64ull << 20;

struct Slot {
    s32 state = QUEUED;
    std::string path;
    Image image;
    u64 last_use = 0;
    u8 pinned = 0;
};

// Both formats' pixel handles have this layout.
struct Pixels {
    const u8 *pixels;
    u32 width;
    u32 height;
    u32 stride;
    void *holder;
};

struct Cache {
    std::unordered_map<u64, Slot> slots;
    std::deque<u64> queue;
    u64 budget = kDefaultBudget;
    u64 used_bytes = 0;  // ready, unpinned images
    u64 use_clock = 0;
    u64 completed = 0;
    u64 evictions = 0;
    u64 pinned_count = 0;
    u64 unpinned_limit = UINT64_MAX;

    // 1 ready, 0 pending or queued now, -1 refused. `start` makes sure the
    // worker runs (false: refused); `queued` tells the caller to wake it.
    template <typename Start>
    int request(u64 key, const std::string &path, Start &&start, bool &queued);
    // The next queued key marked decoding, with its path and the budget to
    // decode under; false when nothing is queued.
    bool take(u64 &key, std::string &path, u64 &budget);
    // The worker's result for a taken key (an empty image: failed).
    void finish(u64 key, Image image);
    int acquire(u64 key, Pixels *out);
    void set_budget(u64 bytes);
    // Drops ready unpinned images, oldest use first, until `incoming` fits.
    void evict(u64 incoming);

private:
    bool make_unpinned_room();
};

void release(Pixels *pixels);

// The whole file when it is 1 byte to 64 MiB long and reads completely.
bool read_image_file(const std::string &path, std::vector<u8> &bytes);
// Read and decoded under `budget`; empty when any step fails.
Image decode_file(const std::string &path, u64 budget);
// The worker's turn with `lock` (the owner's mutex) held: takes the next
// request, decodes it unlocked and stores the result; false when none waits.
bool decode_next(Cache &cache, std::unique_lock<std::mutex> &lock);

// A request under `mutex`, waking the worker when it queued; -1 also when
// memory ran out or the worker could not start.
template <typename Start>
int request_and_wake(Cache &cache, std::mutex &mutex, std::condition_variable &wake, u64 key, const std::string &path,
                     Start &&start) {
    try {
        bool queued = false;
        int result;
        {
            std::lock_guard<std::mutex> guard(mutex);
            result = cache.request(key, path, start, queued);
        }
        if (queued) wake.notify_one();
        return result;
    } catch (...) {
        return -1;
    }
}

struct Candidate {
    u64 key;
    std::string path;
};

// Pins what fits of `candidates` under `cap`. Takes `mutex` itself around
// the cache; file reading and decoding run without it.
int preload(Cache &cache, std::mutex &mutex, const std::vector<Candidate> &candidates, u64 cap, u32 threads,
            TexturePreloadStats *stats);

// Extra threads the preloads of this process have started.
extern std::atomic<u64> preload_threads_started;

template <typename Start>
int Cache::request(u64 key, const std::string &path, Start &&start, bool &queued) {
    queued = false;
    if (auto found = slots.find(key); found != slots.end()) {
        found->second.last_use = ++use_clock;
        return found->second.state == READY ? 1 : found->second.state == FAILED ? -1 : 0;
    }
    if (budget == 0) return -1;
    if (queue.size() >= kQueueLimit) return 0;
    if (!make_unpinned_room()) return 0;
    if (!start()) return -1;
    Slot slot;
    slot.path = path;
    slots.emplace(key, std::move(slot));
    queue.push_back(key);
    queued = true;
    return 0;
}

}  // namespace texture_cache
