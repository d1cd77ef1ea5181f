// The decode cache and the preload pool of both pack formats.
#include "texture_decode_cache.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>
#include <thread>

#include "plat_thread.h"

namespace texture_cache {

// Turns texture files into decoded images and keeps them in slots by key. On demand, decode_next
// takes a queued key, decodes with the lock released and lets finish store the result within the
// byte budget; acquire then shares the pixels until release. preload decodes many files on several
// threads and pins them, which keeps them out of eviction and out of used_bytes. The Cache methods
// take no lock themselves, so callers must hold the one that guards the cache.
std::atomic<u64> preload_threads_started{0};

namespace {

u64 image_bytes(const Image &image) { return image ? image->pixels.size() : 0; }

// NOT_LOADED also stands for a file that could not be read or decoded; preload counts it as
// failed, and OVER_CAP separately.
enum : u8 { NOT_LOADED = 0, LOADED = 1, OVER_CAP = 2 };

struct Work {
    // Points into the caller's candidate list, which has to stay unchanged until preload returns.
    const Candidate *candidate;
    u8 status = NOT_LOADED;
    Image image;
};

// Reserves `need` bytes of `room` unless that would pass it.
bool reserve(std::atomic<u64> &reserved, u64 room, u64 need) {
    u64 now = reserved.load();
    do {
        // Subtracts instead of adding, so a huge need cannot overflow. With room 100 and 70
        // reserved, a need of 40 fails (60 < 70) and 30 just fits.
        if (room < need || room - need < now) return false;
    } while (!reserved.compare_exchange_weak(now, now + need));
    return true;
}

void load_one(Work &work, u64 budget, u64 room, std::atomic<u64> &reserved) {
    std::vector<u8> bytes;
    if (!read_image_file(work.candidate->path, bytes)) return;
    TextureImageProbe probe{};
    std::string error;
    if (!texture_image_probe(bytes.data(), bytes.size(), budget, probe, error)) return;
    // The bytes are reserved from the probed size before decoding, so the threads together cannot
    // pass the cap. 1024 by 512 reserves 2097152 bytes.
    const u64 need = u64(u32(probe.width)) * probe.height * 4;
    if (!reserve(reserved, room, need)) {
        work.status = OVER_CAP;
        return;
    }
    auto image = std::make_shared<DecodedTextureImage>();
    // The reservation is also the decode limit, and an image of any other size is dropped and its
    // bytes given back.
    if (!texture_image_decode(bytes.data(), bytes.size(), need, *image, error) || image->pixels.size() != need) {
        reserved -= need;
        return;
    }
    work.image = std::move(image);
    work.status = LOADED;
}

}  // namespace

// Frees at most one slot, the least recently used that is unpinned and settled. Queued and
// decoding slots are passed over, so the answer is false when nothing else is left.
bool Cache::make_unpinned_room() {
    if (slots.size() - pinned_count < unpinned_limit) return true;
    auto oldest = slots.end();
    for (auto it = slots.begin(); it != slots.end(); ++it) {
        const Slot &slot = it->second;
        if (slot.pinned || (slot.state != READY && slot.state != FAILED)) continue;
        if (oldest == slots.end() || slot.last_use < oldest->second.last_use) oldest = it;
    }
    if (oldest == slots.end()) return false;
    if (oldest->second.state == READY) used_bytes -= image_bytes(oldest->second.image);
    slots.erase(oldest);
    return true;
}

bool Cache::take(u64 &key, std::string &path, u64 &decode_budget) {
    while (!queue.empty()) {
        key = queue.front();
        queue.pop_front();
        auto found = slots.find(key);
        // The slot may have been dropped while its key waited in the queue.
        if (found == slots.end()) continue;
        found->second.state = DECODING;
        path = found->second.path;
        // Copied out here because the decode runs without the lock.
        decode_budget = budget;
        return true;
    }
    return false;
}

void Cache::finish(u64 key, Image image) {
    auto found = slots.find(key);
    // The slot can vanish while the lock is released for decoding; the image is then dropped.
    if (found == slots.end()) return;
    Slot &slot = found->second;
    const u64 bytes = image_bytes(image);
    // An image larger than the whole budget evicts nothing, since clearing the cache could not
    // make it fit.
    if (image && bytes <= budget) evict(bytes);
    if (!image || used_bytes + bytes > budget) {
        slot.state = FAILED;
        return;
    }
    used_bytes += bytes;
    slot.image = std::move(image);
    slot.state = READY;
    slot.last_use = ++use_clock;
    ++completed;
}

void Cache::evict(u64 incoming) {
    // With a budget of 100, 80 used and 30 incoming, it drops the oldest until at most 70 are
    // used.
    while (budget < used_bytes + incoming) {
        auto oldest = slots.end();
        for (auto it = slots.begin(); it != slots.end(); ++it) {
            const Slot &slot = it->second;
            if (slot.pinned || slot.state != READY) continue;
            if (oldest == slots.end() || slot.last_use < oldest->second.last_use) oldest = it;
        }
        if (oldest == slots.end()) return;
        used_bytes -= image_bytes(oldest->second.image);
        ++evictions;
        slots.erase(oldest);
    }
}

// Answers 1 with pixels, 0 when the key is unknown or still pending, and -1 when its decode failed
// or no holder could be allocated. It queues nothing.
int Cache::acquire(u64 key, Pixels *out) {
    auto found = slots.find(key);
    if (found == slots.end()) return 0;
    Slot &slot = found->second;
    if (slot.state == FAILED) return -1;
    if (slot.state != READY || !slot.image) return 0;
    // A shared reference of its own keeps the pixels valid after the slot is evicted.
    auto *holder = new (std::nothrow) Image(slot.image);
    if (!holder) return -1;
    const DecodedTextureImage &image = **holder;
    out->pixels = image.pixels.data();
    out->width = u32(image.width);
    out->height = image.height;
    out->stride = u32(image.width) * 4;
    out->holder = holder;
    slot.last_use = ++use_clock;
    return 1;
}

void Cache::set_budget(u64 bytes) {
    budget = bytes;
    // Applies a smaller budget at once instead of at the next finished decode.
    evict(0);
}

void release(Pixels *pixels) {
    if (!pixels) return;
    delete static_cast<Image *>(pixels->holder);
    *pixels = Pixels{nullptr, 0, 0, 0, nullptr};
}

bool read_image_file(const std::string &path, std::vector<u8> &bytes) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    bool ok = std::fseek(file, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(file) : -1;
    // Refuses empty and oversized files before the buffer is sized; a short read fails as well.
    ok = ok && size > 0 && u64(size) <= TEXTURE_IMAGE_MAX_BYTES && std::fseek(file, 0, SEEK_SET) == 0;
    if (ok) {
        bytes.resize(std::size_t(size));
        ok = std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
    }
    std::fclose(file);
    return ok;
}

Image decode_file(const std::string &path, u64 budget) {
    std::vector<u8> bytes;
    if (!read_image_file(path, bytes)) return {};
    // The decoder reads the header's size first, so a small file declaring a
    // huge image fails before anything is allocated for its pixels.
    auto image = std::make_shared<DecodedTextureImage>();
    std::string error;
    if (!texture_image_decode(bytes.data(), bytes.size(), budget, *image, error)) return {};
    return image;
}

// Expects the lock held and returns with it held. It is released only for the file work, so others
// can use the cache meanwhile.
bool decode_next(Cache &cache, std::unique_lock<std::mutex> &lock) {
    u64 key = 0, budget = 0;
    std::string path;
    if (!cache.take(key, path, budget)) return false;
    lock.unlock();
    Image image;
    try {
        image = decode_file(path, budget);
    } catch (...) {
        // Any exception becomes a failed image, so that finish still runs and the slot does not
        // stay in DECODING.
        image.reset();
    }
    lock.lock();
    cache.finish(key, std::move(image));
    return true;
}

// Notes the work under the mutex, loads without it, then takes it again to publish. Returns 1 when
// all candidates are pinned, 0 when some are not, and -1 when the pinned images already exceed the
// cap or an exception ends it.
int preload(Cache &cache, std::mutex &mutex, const std::vector<Candidate> &candidates, u64 cap, u32 threads,
            TexturePreloadStats *stats) {
    if (stats) *stats = TexturePreloadStats{};
    TexturePreloadStats counts{};
    try {
        std::vector<Work> work;
        u64 pinned_bytes = 0, budget = 0;
        {
            std::lock_guard<std::mutex> guard(mutex);
            for (const auto &entry : cache.slots)
                if (entry.second.pinned) pinned_bytes += image_bytes(entry.second.image);
            budget = cache.budget;
            counts.candidates = s32(candidates.size());
            for (const Candidate &candidate : candidates) {
                auto found = cache.slots.find(candidate.key);
                if (found != cache.slots.end() && found->second.pinned)
                    ++counts.preloaded;
                else
                    work.push_back(Work{&candidate, NOT_LOADED, {}});
            }
            counts.bytes = pinned_bytes;
            if (cap < pinned_bytes) {
                counts.failed = counts.candidates - counts.preloaded;
                if (stats) *stats = counts;
                return -1;
            }
        }
        // The cap includes images pinned earlier: a cap of 100 with 30 pinned leaves 70 for this
        // run.
        const u64 room = cap - pinned_bytes;
        std::atomic<u64> reserved{0};
        std::atomic<std::size_t> next{0};
        std::atomic<s32> errors{0};
        const auto run = [&] {
            // fetch_add gives each index to one thread, so the work items need no lock.
            for (std::size_t i; (i = next.fetch_add(1)) < work.size();) {
                try {
                    load_one(work[i], budget, room, reserved);
                } catch (...) {
                    // Caught here because an exception leaving a thread would end the program.
                    ++errors;
                }
            }
        };
        const unsigned hardware = std::thread::hardware_concurrency();
        const std::size_t wanted = hardware ? std::min<std::size_t>(std::max(threads, 1u), hardware) : 1;
        // The calling thread works too, hence one less: 8 threads asked, 4 in hardware and 10
        // files make 3 helpers. Empty work is handled apart because 0 - 1 would wrap.
        const std::size_t extra = work.empty() ? 0 : std::min(wanted, work.size()) - 1;
        std::vector<std::thread> pool;
        for (std::size_t i = 0; i < extra; ++i) {
            try {
                pool.emplace_back(run);
            } catch (const std::exception &failure) {
                plat_thread_say_not_started("a texture preload helper", plat_thread_start_failure(failure),
                                            "fewer threads load the textures; the game goes on");
                // The threads already started and the calling thread share the remaining files.
                // Letting the exception out would destroy running threads unjoined, which
                // terminates the program.
                break;
            }
            ++preload_threads_started;
        }
        run();
        // All helpers must be done before the work items are read below.
        for (std::thread &thread : pool) thread.join();
        counts.worker_errors = errors.load();

        std::lock_guard<std::mutex> guard(mutex);
        for (Work &item : work) {
            if (item.status == OVER_CAP) ++counts.over_cap;
            if (item.status != LOADED) continue;
            auto found = cache.slots.find(item.candidate->key);
            if (found == cache.slots.end()) {
                found = cache.slots.emplace(item.candidate->key, Slot{}).first;
            } else {
                const Slot &old = found->second;
                // The cache may have changed during loading. A key on its way through decode_next
                // is left alone, because finish would later overwrite the pinned image.
                if (old.pinned || old.state == QUEUED || old.state == DECODING) continue;
                // The old image was counted in used_bytes; the pinned one replacing it is not.
                if (old.state == READY) cache.used_bytes -= image_bytes(old.image);
            }
            Slot &slot = found->second;
            const u64 bytes = image_bytes(item.image);
            slot.state = READY;
            slot.path = item.candidate->path;
            slot.image = std::move(item.image);
            slot.last_use = ++cache.use_clock;
            slot.pinned = 1;
            ++cache.pinned_count;
            ++cache.completed;
            ++counts.preloaded;
            counts.bytes += bytes;
        }
        counts.failed = counts.candidates - counts.preloaded - counts.over_cap;
        if (stats) *stats = counts;
        return counts.preloaded == counts.candidates ? 1 : 0;
    } catch (...) {
        if (stats) *stats = counts;
        return -1;
    }
}

}  // namespace texture_cache
