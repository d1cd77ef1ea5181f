// Dumps of the textures draws used: each draw widens a record of which part
// of its source it read with which palette, and a record becomes a PNG only
// when its source is about to change or go, at a flush, or at a checkpoint.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

#include "duck_texture_pack.h"

namespace duck_pack {

namespace {

// Turns draws into queued PNG dumps. duck_texture_pack_dump_draw finds the page snapshot or the
// uploads under a draw, and record_usage merges the draw into their records. finalize_source later
// passes each record to dump_usage, which builds its name, skips names in the history and hands
// the image to the worker through queue_dump. Records, usage_count and last_error belong to the
// session thread and take no lock; the queue and writer_error are under worker_mutex. An error
// sticks, failing later draws, until a reset or retry clears it.
constexpr u64 kMaxUsages = 8192;
constexpr std::size_t kMaxHistory = 8192;
constexpr std::size_t kMaxQueuedDumps = 8;
// Counts RGBA8 pixel bytes. The largest image, a whole VRAM of words read as P4, is 4096 x 512
// texels or 8 MiB, so an empty queue has room for it.
constexpr u64 kMaxQueuedBytes = 32ull << 20;
constexpr u32 kCheckpointEvery = 256;

// Cuts long text to the buffer and ends it with NUL; a null or empty buffer is skipped.
void copy_error(char *error, std::size_t size, const std::string &text) {
    if (error && size) std::snprintf(error, size, "%s", text.c_str());
}

bool history_has(const std::shared_ptr<DumpHistory> &history, const std::string &name) {
    std::lock_guard<std::mutex> guard(history->lock);
    return history->names.count(name) != 0;
}

void history_add(DumpHistory &history, const std::string &name) {
    std::lock_guard<std::mutex> guard(history.lock);
    // When full, the name added first goes. A forgotten name may be queued again, which costs work
    // but replaces no file, since write_dump leaves an existing one alone.
    if (history.names.size() >= kMaxHistory) {
        history.names.erase(history.order.front());
        history.order.pop_front();
    }
    history.names.insert(name);
    history.order.push_back(name);
}

// 5-bit channels widened to 8 bits, rounded.
u8 widen(u32 c) { return u8((c * 255 + 15) / 31); }

std::shared_ptr<DecodedTextureImage> dump_image(const DuckTexturePack &pack, const Source &source,
                                                const SourceUsage &usage, const Rect &region, const DuckTextureKey &key) {
    const u32 t = texels_per_word(usage.mode);
    auto image = std::make_shared<DecodedTextureImage>();
    image->width = key.region_width;
    image->height = key.region_height;
    image->pixels.resize(std::size_t(key.region_width) * key.region_height * 4);
    const u32 bits = usage.mode == DUCK_TEXTURE_P4 ? 4 : 8, mask = (1u << bits) - 1;
    u8 *out = image->pixels.data();
    for (u32 i = 0; i < key.region_height; ++i) {
        // The region is in words here, relative to the snapshot, whose rows are source.rect.w
        // words apart.
        const u16 *row = source.pixels.data() + std::size_t(region.y + i) * source.rect.w + region.x;
        for (u32 j = 0; j < key.region_width; ++j, out += 4) {
            const u16 word = row[j / t];
            // The leftmost texel sits in the lowest bits: a P4 word 0x4321 gives indices 1, 2, 3,
            // 4. Indices past a palette cut short by VRAM's edge read the zeros the record was
            // created with.
            const u16 colour = usage.mode == DUCK_TEXTURE_C16 ? word : usage.palette[(word >> ((j % t) * bits)) & mask];
            // widen rounds to the nearest step: 0 stays 0, 16 gives (16 * 255 + 15) / 31 = 132,
            // and 31 gives 255.
            out[0] = widen(colour & 31);
            out[1] = widen((colour >> 5) & 31);
            out[2] = widen((colour >> 10) & 31);
            if (pack.config.DumpTextureForceAlphaChannel)
                out[3] = 255;
            else
                out[3] = colour == 0 ? 0 : (colour & 0x8000) && key.st ? 143 : 255;
        }
    }
    return image;
}

// The palette indices the region's texels use, capped at the palette's end.
void used_palette_range(const Source &source, const SourceUsage &usage, const Rect &region, u8 &low, u8 &high) {
    const u32 t = texels_per_word(usage.mode), bits = usage.mode == DUCK_TEXTURE_P4 ? 4 : 8, mask = (1u << bits) - 1;
    // Starts inverted, so the first index read sets both ends.
    u32 lo = mask, hi = 0;
    for (u32 y = region.y; y < region.y + region.h; ++y) {
        const u16 *row = source.pixels.data() + std::size_t(y) * source.rect.w;
        for (u32 x = region.x; x < region.x + region.w; ++x)
            for (u32 k = 0; k < t; ++k) {
                const u32 index = (row[x] >> (k * bits)) & mask;
                lo = std::min(lo, index);
                hi = std::max(hi, index);
            }
    }
    // A P8 palette at clut_x 960 holds only 64 entries, so an index of 200 counts as 63.
    const u32 last = usage.palette_count ? usage.palette_count - 1u : 0u;
    low = u8(std::min(lo, last));
    high = u8(std::min(hi, last));
}

// Queues one dump; false (the writer's text in last_error) once the writer failed.
bool queue_dump(DuckTexturePack &pack, const std::string &name, std::shared_ptr<DecodedTextureImage> image) {
    const u64 bytes = image->pixels.size();
    std::unique_lock<std::mutex> lock(pack.worker_mutex);
    // A writer that never runs would leave the wait below waiting forever.
    if (!start_worker(pack) && pack.writer_error.empty()) pack.writer_error = "texture dump writer could not start";
    for (;;) {
        // Tested again after each wake, so a writer that fails while this thread waits ends the
        // wait.
        if (!pack.writer_error.empty()) {
            pack.last_error = pack.writer_error;
            return false;
        }
        if (pack.dump_queue.size() < kMaxQueuedDumps && pack.dump_queue_bytes + bytes <= kMaxQueuedBytes) break;
        pack.worker_wake.wait(lock);
    }
    // The name goes into the history when queued, not when written, so a second record with the
    // same name is skipped while the first still waits.
    history_add(*pack.dump_history, name);
    pack.dump_queue_bytes += bytes;
    // The dump carries its own reference to the history, so it still reaches the right one after a
    // reset gives the pack a new history.
    pack.dump_queue.push_back(Dump{(pack.dumps_dir / (name + ".png")).string(), name, std::move(image),
                                   pack.dump_history});
    ++pack.dumps_queued;
    pack.worker_wake.notify_one();
    return true;
}

// Whether the record was dumped or needs no dump; false when queueing failed.
bool dump_usage(DuckTexturePack &pack, const Source &source, const SourceUsage &usage) {
    const DuckTexturePackConfig &config = pack.config;
    // Returning true means there is nothing left to do for this record, so finalize_source may
    // drop it.
    if (usage.mode == DUCK_TEXTURE_C16 && !config.DumpC16Textures) return true;
    const u32 t = texels_per_word(usage.mode);
    Rect region{u32(usage.x), u32(usage.y), u32(usage.w), u32(usage.h)};
    if (source.kind == DUCK_TEXTURE_TEXPAGE && config.DumpFullTexturePages)
        region = Rect{0, 0, source.rect.w, source.rect.h};
    // Width is compared in texels: 3 words of P4 are 12 texels and miss a threshold of 16, while 4
    // words meet it.
    if (t * region.w < config.DumpTextureWidthThreshold || region.h < config.DumpTextureHeightThreshold) return true;

    DuckTextureKey key{};
    // An upload is named by the hash of its whole snapshot, with the region telling which part was
    // used. A page is named by the hash of the region alone, so words elsewhere on the page do not
    // change its name.
    key.texture_hash = source.kind == DUCK_TEXTURE_TEXUPLOAD ? source.hash : snapshot_hash(source, region);
    key.source_width = u16(source.rect.w);
    key.source_height = u16(source.rect.h);
    key.region_x = u16(t * region.x);
    key.region_y = u16(region.y);
    key.region_width = u16(t * region.w);
    key.region_height = u16(region.h);
    key.kind = source.kind;
    key.mode = usage.mode;
    // Forced alpha makes both kinds of draw produce the same pixels, so the name drops the
    // semi-transparent mark too.
    key.st = config.DumpTextureForceAlphaChannel ? 0 : usage.semi;
    if (usage.mode != DUCK_TEXTURE_C16) {
        if (config.ReducePaletteRange) {
            used_palette_range(source, usage, region, key.palette_min, key.palette_max);
            key.palette_hash = duck_texture_hash_words_le(usage.palette, u64(key.palette_max) - key.palette_min + 1);
        } else {
            key.palette_min = 0;
            key.palette_max = usage.mode == DUCK_TEXTURE_P4 ? 15 : 255;
            key.palette_hash = usage.palette_hash;
        }
    }
    char name[192];
    // A key that has no valid name is counted as needing no dump, not as a failure.
    if (!duck_texture_format_name(&key, name, sizeof name) || !name[0]) return true;
    if (history_has(pack.dump_history, name)) return true;
    return queue_dump(pack, name, dump_image(pack, source, usage, region, key));
}

// The palettes are compared word by word after the hashes. Direct colour has no palette, so its
// CLUT position is ignored; for P4 and P8 equal colours at another position make a separate
// record.
bool same_record(const SourceUsage &a, const SourceUsage &b) {
    if (a.mode != b.mode || a.palette_hash != b.palette_hash) return false;
    if (std::memcmp(a.palette, b.palette, sizeof a.palette) != 0) return false;
    return a.mode == DUCK_TEXTURE_C16 || (a.clut_x == b.clut_x && a.clut_y == b.clut_y);
}

// Finalizes this pack's sources with records, oldest first, until one more fits.
bool make_usage_room(DuckTexturePack &pack) {
    for (const std::shared_ptr<Source> &source : pack.sources) {
        if (pack.usage_count < kMaxUsages) break;
        // Sources owned by another pack are passed over, because finalize_source would leave their
        // records in place and free nothing.
        if (source->owner != &pack || source->usages.empty()) continue;
        if (!finalize_source(pack, *source, false)) return false;
    }
    if (pack.usage_count < kMaxUsages) return true;
    pack.last_error = "palette record budget exhausted";
    return false;
}

// Returns 1 when the record is new, grew or became semi-transparent, else 0. `rect` is in VRAM
// words and must lie inside the source, since the record keeps it relative to the source's corner.
int record_usage(DuckTexturePack &pack, Source &source, const Rect &rect, const HdTextureDrawQuery &query, u8 semi) {
    source.used = 1;
    SourceUsage record{};
    record.x = s32(rect.x - source.rect.x);
    record.y = s32(rect.y - source.rect.y);
    record.w = s32(rect.w);
    record.h = s32(rect.h);
    record.clut_x = query.clut_x;
    record.clut_y = query.clut_y;
    record.page_x = query.page_x;
    record.page_y = query.page_y;
    record.mode = query.mode;
    record.semi = semi;
    if (query.mode != DUCK_TEXTURE_C16) {
        if (query.clut_x % 16 || query.clut_x >= 1024 || query.clut_y >= 512) return 0;
        // A palette stops at the right edge of VRAM. P4 gets its full 16 entries because clut_x is
        // a multiple of 16; P8 at clut_x 960 gets 64 of 256.
        record.palette_count = u16(std::min<u32>(query.mode == DUCK_TEXTURE_P4 ? 16 : 256, 1024u - query.clut_x));
        std::copy_n(query.vram + std::size_t(query.clut_y) * 1024 + query.clut_x, record.palette_count, record.palette);
        record.palette_hash = duck_texture_hash_words_le(record.palette, record.palette_count);
    }
    for (SourceUsage &old : source.usages) {
        if (!same_record(old, record)) continue;
        // Keeps one bounding box per palette, so gaps are included: x 0 width 8 joined with x 16
        // width 8 gives x 0 width 24.
        s32 x0 = record.x, y0 = record.y, x1 = record.x + record.w, y1 = record.y + record.h;
        if (old.w > 0 && old.h > 0) {
            x0 = std::min(x0, old.x);
            y0 = std::min(y0, old.y);
            x1 = std::max(x1, old.x + old.w);
            y1 = std::max(y1, old.y + old.h);
        }
        const bool grew = x0 != old.x || y0 != old.y || x1 - x0 != old.w || y1 - y0 != old.h;
        const int changed = grew || (semi && !old.semi) ? 1 : 0;
        old.x = x0;
        old.y = y0;
        old.w = x1 - x0;
        old.h = y1 - y0;
        // Sticky: one semi-transparent draw marks the record until it is finalized and dropped.
        old.semi |= semi;
        source.dirty |= u8(changed);
        return changed;
    }
    // Making room may clear the records of this very source, so it has to happen after the search
    // above, when no reference into `usages` is still in use.
    if (pack.usage_count >= kMaxUsages && !make_usage_room(pack)) return 0;
    source.usages.push_back(record);
    ++pack.usage_count;
    source.dirty = 1;
    return 1;
}

// The rectangles must overlap; otherwise the unsigned subtractions wrap to huge sizes. dump_draw
// checks this first.
Rect intersection(const Rect &a, const Rect &b) {
    const u32 x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const u32 x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
    return Rect{x0, y0, x1 - x0, y1 - y0};
}

// The pointer points into page_sources and is good only until that vector changes, so the caller
// copies the shared source at once. Null means no snapshot could be captured, and the draw then
// goes unrecorded.
PageSource *page_source_for(DuckTexturePack &pack, const HdTextureDrawQuery &query) {
    for (PageSource &page : pack.page_sources) {
        if (page.mode != query.mode || page.source->rect.x != query.page_x || page.source->rect.y != query.page_y)
            continue;
        if (query.mode != DUCK_TEXTURE_C16 && (page.clut_x != query.clut_x || page.clut_y != query.clut_y)) continue;
        return &page;
    }
    // Each width spans 256 texels: 64 words x 4, 128 x 2 or 256 x 1.
    const u32 columns = query.mode == DUCK_TEXTURE_P4 ? 64 : query.mode == DUCK_TEXTURE_P8 ? 128 : 256;
    std::shared_ptr<Source> source = capture_source(pack, Rect{query.page_x, query.page_y, columns, 256}, query.vram,
                                                    DUCK_TEXTURE_TEXPAGE);
    if (!source) return nullptr;
    pack.page_sources.push_back(PageSource{std::move(source), query.mode, query.clut_x, query.clut_y});
    return &pack.page_sources.back();
}

int dump_draw(DuckTexturePack &pack, const HdTextureDrawQuery &query, u8 semi, char *error, std::size_t size) {
    Rect rect{};
    if (!query_rect(query, rect)) return 0;
    {
        std::lock_guard<std::mutex> guard(pack.worker_mutex);
        if (!pack.writer_error.empty()) {
            copy_error(error, size, pack.writer_error);
            return -1;
        }
    }
    // Runs before the C16 exit and in page mode as well, so uploads count as used even when
    // nothing is recorded for them.
    for (Upload &upload : pack.uploads)
        if (overlaps(upload.rect, rect)) upload.source->used = 1;
    if (query.mode == DUCK_TEXTURE_C16 && !pack.config.DumpC16Textures) return 0;
    int changed = 0;
    if (pack.config.DumpTexturePages) {
        if (PageSource *page = page_source_for(pack, query)) {
            const std::shared_ptr<Source> source = page->source;
            changed = record_usage(pack, *source, rect, query, semi);
        }
    } else {
        // Indexed: recording may finalize sources but never moves uploads.
        for (std::size_t i = 0; i < pack.uploads.size(); ++i) {
            const Upload &upload = pack.uploads[i];
            if (!overlaps(upload.rect, rect)) continue;
            // A copy of the pointer keeps the snapshot alive whatever recording does to the
            // tracking.
            const std::shared_ptr<Source> source = upload.source;
            changed |= record_usage(pack, *source, intersection(upload.rect, rect), query, semi);
        }
    }
    // Set by a failed queueing or a lack of record room, in this draw or an earlier one.
    if (!pack.last_error.empty()) {
        copy_error(error, size, pack.last_error);
        return -1;
    }
    // The count wraps instead of overflowing.
    const u32 calls = u32(pack.dump_calls) + 1;
    pack.dump_calls = s32(calls);
    // The clock is read only on each 256th counted call, and a checkpoint also needs its second to
    // have passed. As 256 divides 2^32, the rhythm survives the wrap.
    if (calls % kCheckpointEvery == 0) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= pack.next_checkpoint) {
            if (duck_texture_pack_checkpoint_dumps(&pack, error, size) == -1) return -1;
            // Moved forward only after success.
            pack.next_checkpoint = now + std::chrono::seconds(1);
        }
    }
    return changed;
}

template <typename Body>
int guarded(char *error, std::size_t size, const char *allocation_text, Body &&body) {
    // The exported functions are C entry points, so failures such as a lack of memory are turned
    // into text and -1 here.
    try {
        return body();
    } catch (const std::exception &failure) {
        copy_error(error, size, failure.what());
    } catch (...) {
        copy_error(error, size, allocation_text);
    }
    return -1;
}

}  // namespace

// The region's rows are not adjacent in the snapshot, so they are packed together first; the hash
// then depends on the region's words and not on the width of the source around it.
u64 snapshot_hash(const Source &source, const Rect &rect) {
    std::vector<u16> words;
    words.reserve(std::size_t(rect.w) * rect.h);
    for (u32 y = rect.y; y < rect.y + rect.h; ++y) {
        const u16 *row = source.pixels.data() + std::size_t(y) * source.rect.w + rect.x;
        words.insert(words.end(), row, row + rect.w);
    }
    return duck_texture_hash_words_le(words.data(), words.size());
}

bool finalize_source(DuckTexturePack &pack, Source &source, bool keep) {
    // After a reload two packs may share a source. Only its owner dumps it, and for the other pack
    // this is success with nothing done.
    if (source.owner != &pack) return true;
    bool failed = false;
    for (const SourceUsage &usage : source.usages)
        if (!dump_usage(pack, source, usage)) failed = true;
    // Records and the dirty mark stay after a failure for a later attempt, where names already
    // queued are skipped through the history.
    if (failed) return false;
    source.dirty = 0;
    if (!keep) {
        // usage_count must fall by exactly what is cleared, as record_usage measures its limit by
        // it.
        pack.usage_count -= source.usages.size();
        source.usages.clear();
    }
    return true;
}

}  // namespace duck_pack

extern "C" {

int duck_texture_pack_dump_draw(DuckTexturePack *pack, const HdTextureDrawQuery *query, int semi, char *error,
                                std::size_t size) {
    if (!pack || !query) return -1;
    return duck_pack::guarded(error, size, "texture dump allocation failed",
                              [&] { return duck_pack::dump_draw(*pack, *query, semi ? 1 : 0, error, size); });
}

int duck_texture_pack_checkpoint_dumps(DuckTexturePack *pack, char *error, std::size_t size) {
    if (!pack) return -1;
    return duck_pack::guarded(error, size, "texture dump checkpoint allocation failed", [&] {
        bool ok = true;
        // Clean sources are skipped, as nothing was added since they were last dumped. Kept
        // records can go on growing, and a larger region then has a new name and a second dump.
        for (const auto &source : pack->sources)
            if (source->dirty && !duck_pack::finalize_source(*pack, *source, true)) ok = false;
        if (ok) return 1;
        duck_pack::copy_error(error, size, pack->last_error);
        return -1;
    });
}

int duck_texture_pack_flush_dumps(DuckTexturePack *pack, char *error, std::size_t size) {
    if (!pack) return -1;
    return duck_pack::guarded(error, size, "texture dump finalization allocation failed", [&] {
        bool ok = true;
        for (const auto &source : pack->sources)
            if (!duck_pack::finalize_source(*pack, *source, false)) ok = false;
        // Taken only after the loop, because queue_dump locks the same mutex and it is not
        // recursive.
        std::unique_lock<std::mutex> lock(pack->worker_mutex);
        // An empty queue is not enough: the writer may still hold the dump it took out last.
        pack->worker_wake.wait(lock, [&] { return pack->dump_queue.empty() && !pack->writer_busy; });
        if (!pack->writer_error.empty()) {
            duck_pack::copy_error(error, size, pack->writer_error);
            return -1;
        }
        if (ok) return 1;
        duck_pack::copy_error(error, size, pack->last_error);
        return -1;
    });
}

void duck_texture_pack_reset_dump(DuckTexturePack *pack) {
    if (!pack) return;
    // Comes first, so that waiting records are dumped under the old history. Its result is ignored
    // because the errors are cleared below.
    duck_texture_pack_flush_dumps(pack, nullptr, 0);
    // A pack that shared the old history keeps it.
    try {
        // If this allocation fails, the old history stays and its names still count as dumped.
        pack->dump_history = std::make_shared<duck_pack::DumpHistory>();
    } catch (...) {
    }
    pack->last_error.clear();
    std::lock_guard<std::mutex> guard(pack->worker_mutex);
    pack->writer_error.clear();
    // Unlike a retry, a reset gives up the images whose write failed.
    pack->failed_dumps.clear();
}

void duck_texture_pack_retry_dumps(DuckTexturePack *pack) {
    if (!pack) return;
    pack->last_error.clear();
    std::lock_guard<std::mutex> guard(pack->worker_mutex);
    pack->writer_error.clear();
    for (duck_pack::Dump &dump : pack->failed_dumps) {
        // The size is read before the move empties the dump. The queue limits are not applied
        // here, so later calls to queue_dump wait until the writer has worked the queue down.
        pack->dump_queue_bytes += dump.image->pixels.size();
        pack->dump_queue.push_back(std::move(dump));
    }
    pack->failed_dumps.clear();
    pack->worker_wake.notify_all();
}

u64 duck_texture_pack_dumps_written(DuckTexturePack *pack) {
    if (!pack) return 0;
    // The worker shares this counter, so even a plain read takes the lock.
    std::lock_guard<std::mutex> guard(pack->worker_mutex);
    return pack->dumps_written;
}
}
