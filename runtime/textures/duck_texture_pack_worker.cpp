// The pack's worker thread: texture dumps first, then decode requests; the
// PNG writer it publishes dumps with; the decode and preload interface.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>

#include "atomic_file.h"
#include "debug_png.h"
#include "duck_texture_pack.h"
#include "plat_file.h"
#include "plat_path.h"
#include "plat_thread.h"

namespace fs = std::filesystem;

namespace duck_pack {

namespace {

constexpr u64 kMaxUnpinnedSlots = 512;
// Failed dumps kept for a retry; older ones are dropped (their names may be dumped again).
constexpr std::size_t kMaxKeptFailedDumps = 8;

// Numbers the publish's temporary names on each worker.
thread_local unsigned dump_sequence = 0;

// Takes a dump's name back out of its history. The names and order containers are changed
// together, so that they go on listing the same dumps. The worker calls this with worker_mutex
// held, which makes the history lock the inner one: code that holds it must not go on to take
// worker_mutex. A dump without a history needs nothing.
void forget_name(const Dump &dump) {
    if (!dump.history) return;
    std::lock_guard<std::mutex> guard(dump.history->lock);
    DumpHistory &history = *dump.history;
    if (!history.names.erase(dump.name)) return;
    for (auto it = history.order.begin(); it != history.order.end(); ++it) {
        if (*it != dump.name) continue;
        history.order.erase(it);
        break;
    }
}

// An empty result means the write succeeded. Exceptions stop here because one that left the
// thread's function would terminate the process.
std::string write_taken(const Dump &dump) {
    try {
        return write_dump(dump.path, *dump.image);
    } catch (const std::exception &failure) {
        return failure.what();
    } catch (...) {
        return "texture dump allocation failed";
    }
}

// The mutex is released for the slow file write, so other threads can queue work meanwhile. Since
// stop is looked at only once the dump queue is empty, dumps queued before the pack is destroyed
// are still written.
void worker_main(DuckTexturePack *pack) {
    plat_thread_below_normal();
    std::unique_lock<std::mutex> lock(pack->worker_mutex);
    for (;;) {
        if (!pack->dump_queue.empty()) {
            Dump dump = std::move(pack->dump_queue.front());
            pack->dump_queue.pop_front();
            pack->writer_busy = true;
            pack->worker_wake.notify_all();
            lock.unlock();
            const std::string failure = write_taken(dump);
            lock.lock();
            pack->writer_busy = false;
            // Taken off after the write, so the count includes the dump being written. It must be
            // read before the dump is moved into failed_dumps.
            pack->dump_queue_bytes -= dump.image->pixels.size();
            if (failure.empty()) {
                ++pack->dumps_written;
            } else {
                // The latest failure, said after the file it was for; the dump waits for a retry.
                pack->writer_error = dump.path + ": " + failure;
                pack->failed_dumps.push_back(std::move(dump));
                // With eight kept, a ninth failure pushes out the oldest.
                if (pack->failed_dumps.size() > kMaxKeptFailedDumps) {
                    // A name whose file never appeared may be dumped again.
                    forget_name(pack->failed_dumps.front());
                    pack->failed_dumps.pop_front();
                }
            }
            pack->worker_wake.notify_all();
            continue;
        }
        // Waiting decode requests end with the thread.
        if (pack->stop) return;
        // The wait needs no condition of its own: whatever wakes the thread, the loop looks at the
        // queue, stop and the decodes again.
        if (!texture_cache::decode_next(pack->decodes, lock)) pack->worker_wake.wait(lock);
    }
}

}  // namespace

// worker_started is set only once the thread exists, so a call after a failed start tries again
// and a call after a good one does nothing.
bool start_worker(DuckTexturePack &pack) {
    if (pack.worker_started) return true;
    try {
        pack.worker_thread = std::thread(worker_main, &pack);
    } catch (const std::exception &failure) {
        plat_thread_say_not_started("the texture pack's worker", plat_thread_start_failure(failure),
                                    "its replacements are not decoded nor its dumps written; the game goes on");
        return false;
    }
    pack.worker_started = true;
    return true;
}

std::string write_dump(const std::string &path, const DecodedTextureImage &image) {
    if (const std::string problem = plat_path_problem(path); !problem.empty())
        return "cannot write texture dump PNG: " + problem;
    std::error_code ec;
    const fs::path destination(path);
    fs::create_directories(destination.parent_path(), ec);
    if (ec) return "cannot create texture dump directory: " + ec.message();
    std::error_code status_ec;
    // symlink_status does not follow links, so a link whose target is gone also counts as a name
    // in use. If the status cannot be read, the publish below decides.
    if (fs::exists(fs::symlink_status(destination, status_ec)) && !status_ec) return {};

    std::vector<u8> png;
    if (!png_encode_channels(image.pixels.data(), image.width, image.height, 4, &png))
        return "cannot encode texture dump PNG";
    // The no-replace publish: another pack or run that wrote the name first keeps its file.
    const PlatFilePart part{png.data(), png.size()};
    if (plat_publish_file(path.c_str(), &part, 1, &dump_sequence, 0) != 0) {
        if (errno == EEXIST) return {};
        return std::string("cannot write texture dump PNG: ") + std::strerror(errno);
    }
    return {};
}

// The parsed key must give the same stem back, so only the spelling that stem() produces passes,
// not another one that parses to the same key. A bare ".png" is too short.
bool dump_file_name(std::string_view leaf) {
    constexpr std::string_view extension = ".png";
    if (leaf.size() <= extension.size() || leaf.substr(leaf.size() - extension.size()) != extension) return false;
    const std::string name(leaf.substr(0, leaf.size() - extension.size()));
    DuckTextureKey key{};
    return duck_texture_parse_name(name.c_str(), &key) && stem(key) == name;
}

}  // namespace duck_pack

DuckTexturePack::DuckTexturePack() { decodes.unpinned_limit = duck_pack::kMaxUnpinnedSlots; }

// stop is set under the mutex so that the worker cannot miss it between its check and its wait.
// The join lasts until the queued dumps are written; a pack whose worker never started has nothing
// to join.
DuckTexturePack::~DuckTexturePack() {
    {
        std::lock_guard<std::mutex> guard(worker_mutex);
        stop = true;
    }
    worker_wake.notify_all();
    if (worker_thread.joinable()) worker_thread.join();
}

extern "C" {

// Entries count from 1: with three of them, 1 to 3 are in range and 0 or 4 gives -1. The callback
// starts the worker on demand.
int duck_texture_pack_request_decode(DuckTexturePack *pack, u64 entry) {
    if (!pack || entry == 0 || entry > pack->entries.size() || pack->entries[entry - 1].ambiguous) return -1;
    return texture_cache::request_and_wake(pack->decodes, pack->worker_mutex, pack->worker_wake, entry,
                                           pack->entries[entry - 1].path,
                                           [&] { return duck_pack::start_worker(*pack); });
}

// The output is emptied before the pack is checked, so a null pack leaves no old values in it. The
// cast relies on both structs having the same layout, and the assert compares only their sizes, so
// their fields must change together.
int duck_texture_pack_acquire_decoded(DuckTexturePack *pack, u64 entry, DuckTexturePixels *out) {
    if (!out) return -1;
    *out = DuckTexturePixels{};
    if (!pack) return -1;
    static_assert(sizeof(DuckTexturePixels) == sizeof(texture_cache::Pixels));
    std::lock_guard<std::mutex> guard(pack->worker_mutex);
    return pack->decodes.acquire(entry, reinterpret_cast<texture_cache::Pixels *>(out));
}

void duck_texture_pixels_release(DuckTexturePixels *pixels) {
    texture_cache::release(reinterpret_cast<texture_cache::Pixels *>(pixels));
}

void duck_texture_pack_set_decode_budget(DuckTexturePack *pack, u64 bytes) {
    if (!pack) return;
    std::lock_guard<std::mutex> guard(pack->worker_mutex);
    pack->decode_budget = bytes;
    pack->decodes.set_budget(bytes);
}

// Candidates carry the index plus 1, the same numbering the decode requests use. Running out of
// memory while the list is built gives -1.
int duck_texture_pack_preload(DuckTexturePack *pack, u64 cap, u32 workers, TexturePreloadStats *stats) {
    if (stats) *stats = TexturePreloadStats{};
    if (!pack) return -1;
    std::vector<texture_cache::Candidate> candidates;
    try {
        candidates.reserve(pack->entries.size());
        for (std::size_t i = 0; i < pack->entries.size(); ++i)
            if (!pack->entries[i].ambiguous) candidates.push_back(texture_cache::Candidate{i + 1, pack->entries[i].path});
    } catch (...) {
        return -1;
    }
    return texture_cache::preload(pack->decodes, pack->worker_mutex, candidates, cap, workers, stats);
}
}
