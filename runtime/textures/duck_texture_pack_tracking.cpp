// Which VRAM rectangles hold which uploaded words: snapshots under a byte
// budget, uploads cut by later writes, copies turned into uploads, and the
// carry-over of all of it to a reloaded pack.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "duck_texture_pack.h"

namespace duck_pack {

namespace {

constexpr std::size_t kMaxUploads = 8192;
constexpr std::size_t kMaxSources = 8192;
constexpr std::size_t kMaxBeforeCut = 8188;  // room for the four bands of a cut

u64 pixel_bytes(const Rect &rect) { return 2ull * rect.w * rect.h; }

// The sums are widened to 64 bits so that they can't wrap. Equal rectangles contain each other.
bool contains(const Rect &outer, const Rect &inner) {
    return inner.x >= outer.x && inner.y >= outer.y && u64(inner.x) + inner.w <= u64(outer.x) + outer.w &&
           u64(inner.y) + inner.h <= u64(outer.y) + outer.h;
}

// Covers the whole 256x256 texel page, not just the texels read, so a write elsewhere on the page
// also drops the cached answer.
Rect page_rect(const HdTextureDrawQuery &query) {
    const u32 columns = query.mode == DUCK_TEXTURE_P4 ? 64 : query.mode == DUCK_TEXTURE_P8 ? 128 : 256;
    return Rect{query.page_x, query.page_y, columns, 256};
}

// The row a cached query read its palette from; empty for direct colour.
Rect query_palette_row(const HdTextureDrawQuery &query) {
    // A rectangle of zero size overlaps nothing, so such queries are not dropped for palette
    // writes.
    if (query.mode > DUCK_TEXTURE_P8 || query.clut_x >= 1024) return Rect{0, 0, 0, 0};
    const u32 entries = query.mode == DUCK_TEXTURE_P4 ? 16 : 256;
    return Rect{query.clut_x, query.clut_y, std::min<u32>(entries, 1024 - query.clut_x), 1};
}

// Lets a palette write end the tracking of a page whose own words did not change. Direct-colour
// usages are skipped because they read no palette.
bool usage_palette_overlaps(const Source &source, const Rect &piece) {
    for (const SourceUsage &usage : source.usages) {
        if (usage.mode > DUCK_TEXTURE_P8) continue;
        if (overlaps(Rect{usage.clut_x, usage.clut_y, usage.palette_count, 1}, piece)) return true;
    }
    return false;
}

bool page_source_hit(const PageSource &page, const Rect &piece) {
    return overlaps(page.source->rect, piece) || usage_palette_overlaps(*page.source, piece);
}

bool cache_entry_hit(const MatchCacheEntry &entry, const Rect &piece) {
    return overlaps(page_rect(entry.query), piece) || overlaps(query_palette_row(entry.query), piece);
}

bool hash_entry_hit(const RectHashEntry &entry, const Rect &piece) {
    return overlaps(Rect{u32(entry.x), u32(entry.y), u32(entry.w), u32(entry.h)}, piece);
}

// Without allocating: whether the piece reaches anything tracked or cached.
bool touches_anything(const DuckTexturePack &pack, const Rect &piece) {
    for (const Upload &upload : pack.uploads)
        if (overlaps(upload.rect, piece)) return true;
    for (const PageSource &page : pack.page_sources)
        if (page_source_hit(page, piece)) return true;
    for (const RectHashEntry &entry : pack.rect_hash_cache)
        if (hash_entry_hit(entry, piece)) return true;
    for (const MatchCacheEntry &entry : pack.match_cache)
        if (cache_entry_hit(entry, piece)) return true;
    return false;
}

// Keeps the two running totals in step with pack.sources. Call it once for a snapshot that is
// being taken out of that list, while its usages are still in place.
void forget_source(DuckTexturePack &pack, const Source &source) {
    pack.snapshot_bytes -= pixel_bytes(source.rect);
    pack.usage_count -= source.usages.size();
}

// Cuts or drops the uploads under one piece; whether anything changed.
bool cut_uploads(DuckTexturePack &pack, const Rect &piece) {
    // Builds a new list and swaps it in at the end. If memory runs out on the way, some old
    // uploads have already been moved from; duck_texture_pack_invalidate then clears the list.
    bool changed = false;
    std::vector<Upload> rebuilt;
    rebuilt.reserve(std::min(pack.uploads.size() + 4, kMaxUploads));
    for (Upload &upload : pack.uploads) {
        if (!overlaps(upload.rect, piece)) {
            if (rebuilt.size() < kMaxUploads)
                rebuilt.push_back(std::move(upload));
            else
                changed = true;
            continue;
        }
        changed = true;
        // Three cases drop the upload whole: it was cut as often as the settings allow, the write
        // covers it entirely, or fewer than four slots are left. At 8188 entries four bands still
        // fit exactly.
        if (upload.splits >= pack.config.MaxVRAMWriteSplits || contains(piece, upload.rect) ||
            rebuilt.size() > kMaxBeforeCut)
            continue;
        const Rect &u = upload.rect;
        // The overlap of the two rectangles; overlaps() above made sure it isn't empty.
        const u32 ox = std::max(u.x, piece.x), oy = std::max(u.y, piece.y);
        const u32 ox_end = std::min(u.x + u.w, piece.x + piece.w), oy_end = std::min(u.y + u.h, piece.y + piece.h);
        // Full-width bands above and below the overlap, then the left and right rests of its rows.
        // A 64x64 upload at 0,0 hit by a 32x16 write at 16,16 leaves 64x16, 64x32 and two of
        // 16x16: 3584 words, which is 4096 less the 512 written.
        const Rect bands[4] = {
            {u.x, u.y, u.w, oy - u.y},
            {u.x, oy_end, u.w, u.y + u.h - oy_end},
            {u.x, oy, ox - u.x, oy_end - oy},
            {ox_end, oy, u.x + u.w - ox_end, oy_end - oy},
        };
        // The bands share the old snapshot, so a draw can still find its replacement by the hash
        // of the full upload; just the covered area shrinks. A write at an edge gives empty bands,
        // which are skipped.
        for (const Rect &band : bands)
            if (band.w && band.h) rebuilt.push_back(Upload{upload.source, band, upload.splits + 1});
    }
    pack.uploads = std::move(rebuilt);
    return changed;
}

// Reports whether uploads or page sources changed, since these are what keep snapshots referenced.
// Dropped cache entries don't count: they hold none.
bool invalidate_piece(DuckTexturePack &pack, const Rect &piece) {
    bool changed = cut_uploads(pack, piece);
    const std::size_t pages = pack.page_sources.size();
    std::erase_if(pack.page_sources, [&](const PageSource &page) { return page_source_hit(page, piece); });
    changed |= pack.page_sources.size() != pages;
    std::erase_if(pack.rect_hash_cache, [&](const RectHashEntry &entry) { return hash_entry_hit(entry, piece); });
    std::erase_if(pack.match_cache, [&](const MatchCacheEntry &entry) { return cache_entry_hit(entry, piece); });
    return changed;
}

// Goes before the snapshot leaves pack.sources. An upload left behind would keep its memory alive
// through the shared pointer after it was taken off the byte total.
void drop_references(DuckTexturePack &pack, const Source *source) {
    std::erase_if(pack.uploads, [&](const Upload &upload) { return upload.source.get() == source; });
    std::erase_if(pack.page_sources, [&](const PageSource &page) { return page.source.get() == source; });
}

// Builds the copies aside and replaces the target's tracking only after the budget and flush
// checks have passed. The source pack keeps its own snapshots.
bool copy_tracking(DuckTexturePack &dst, DuckTexturePack &src) {
    std::unordered_map<const Source *, std::shared_ptr<Source>> clones;
    std::deque<std::shared_ptr<Source>> sources;
    u64 bytes = 0, usages = 0;
    const bool same_root = dst.root == src.root;
    const auto clone = [&](const std::shared_ptr<Source> &old) {
        // One clone for each snapshot, however many bands or pages refer to it, so its bytes are
        // counted once.
        auto &made = clones[old.get()];
        if (made) return made;
        made = std::make_shared<Source>(*old);
        made->owner = &dst;
        // The dump history is taken over only for an equal root. For another root, snapshots with
        // recorded usages are marked dirty instead.
        if (!same_root && !made->usages.empty()) made->dirty = 1;
        bytes += pixel_bytes(made->rect);
        usages += made->usages.size();
        sources.push_back(made);
        return made;
    };
    std::vector<Upload> uploads;
    uploads.reserve(src.uploads.size());
    // The clones are listed in the order in which uploads, then pages, first refer to them, and
    // capture_source() evicts from the front of that list. Snapshots nothing refers to are left
    // behind.
    for (const Upload &upload : src.uploads) uploads.push_back(Upload{clone(upload.source), upload.rect, upload.splits});
    std::vector<PageSource> pages;
    pages.reserve(src.page_sources.size());
    for (const PageSource &page : src.page_sources)
        pages.push_back(PageSource{clone(page.source), page.mode, page.clut_x, page.clut_y});
    // Compares the clones alone with the budget, because they replace what the target holds now.
    if (dst.snapshot_budget_bytes < bytes) return false;
    // The target's old snapshots are about to go, so dumps they still owe are written first; if
    // that fails, its tracking stays as it was.
    if (duck_texture_pack_flush_dumps(&dst, nullptr, 0) == -1) return false;

    dst.uploads = std::move(uploads);
    dst.page_sources = std::move(pages);
    dst.sources = std::move(sources);
    dst.snapshot_bytes = bytes;
    dst.usage_count = usages;
    if (same_root) dst.dump_history = src.dump_history;
    dst.pending_copies.clear();
    dst.copy_pending = 0;
    dst.rect_hash_cache.clear();
    dst.match_cache.clear();
    ++dst.revision;
    return true;
}

// The caller has already invalidated the rectangle, so no older upload still claims these words.
bool track_upload(DuckTexturePack &pack, const Rect &rect, const u16 *vram) {
    Rect capture = rect;
    bool coalesce = false;
    if (!pack.uploads.empty()) {
        const Upload &last = pack.uploads.back();
        const Rect &s = last.source->rect;
        // An upload of equal width directly below the last snapshot, or of equal height directly
        // to its right, is taken as the next strip of one image.
        const bool vertical = rect.h <= pack.config.MaxVRAMWriteCoalesceHeight && rect.x == s.x && rect.w == s.w &&
                              rect.y == s.y + s.h;
        const bool horizontal = rect.w <= pack.config.MaxVRAMWriteCoalesceWidth && rect.y == s.y &&
                                rect.h == s.h && rect.x == s.x + s.w;
        // A cut snapshot no longer matches VRAM as a whole, and one a draw has read was complete
        // enough to be used, so neither is extended.
        coalesce = (vertical || horizontal) && last.splits == 0 && !last.source->used;
        if (coalesce && s.w && s.h) {
            // The union of both: a 16x8 snapshot at 320,0 followed by 16x8 at 320,8 is captured
            // again as 16x16 at 320,0.
            const u32 x0 = std::min(s.x, rect.x), y0 = std::min(s.y, rect.y);
            const u32 x1 = std::max(s.x + s.w, rect.x + rect.w), y1 = std::max(s.y + s.h, rect.y + rect.h);
            capture = Rect{x0, y0, x1 - x0, y1 - y0};
        }
    }
    if (coalesce) {
        // The smaller snapshot is retired first, so its bytes are free before the larger one is
        // captured. This ends the references to the last upload taken above; capture is a copy and
        // stays valid.
        pack.uploads.pop_back();
        retire_unused(pack);
    }
    std::shared_ptr<Source> source = capture_source(pack, capture, vram, 0);
    if (!source) return false;
    pack.uploads.push_back(Upload{std::move(source), capture, 0});
    // Cached answers, empty ones included, were found without this upload.
    pack.match_cache.clear();
    return true;
}

// Runs before the words move. It notes the uploads that surround the destination, then invalidates
// it; end_copy() captures the noted ones again from the new VRAM contents.
bool begin_copy(DuckTexturePack &pack, const Rect &destination) {
    if (pack.config.ConvertCopiesToWrites) {
        for (Upload &upload : pack.uploads) {
            if (!overlaps(upload.rect, destination)) continue;
            // The snapshot is finalized while it is still tracked, as the steps below may cut or
            // remove its upload.
            if (!finalize_source(pack, *upload.source, false)) {
                pack.pending_copies.clear();
                return false;
            }
            // Only an upload that holds the whole destination comes back after the copy. One that
            // is partly hit is cut like under an ordinary write.
            if (contains(upload.rect, destination))
                pack.pending_copies.push_back(PendingCopy{upload.source->rect, upload.rect, upload.splits});
        }
        // Taken out before the invalidation, which would otherwise cut them into bands around the
        // destination.
        std::erase_if(pack.uploads, [&](const Upload &upload) { return contains(upload.rect, destination); });
    }
    duck_texture_pack_invalidate(&pack, destination.x, destination.y, destination.w, destination.h);
    pack.copy_rect = destination;
    // Without this flag duck_texture_pack_end_copy returns at once.
    pack.copy_pending = 1;
    return true;
}

bool end_copy(DuckTexturePack &pack, const u16 *vram) {
    for (const PendingCopy &copy : pack.pending_copies) {
        // Reads the full snapshot area, so the new hash includes the copied words, while the
        // upload keeps the smaller area and the cuts it had before.
        std::shared_ptr<Source> source = capture_source(pack, copy.source_rect, vram, 0);
        if (!source) {
            pack.pending_copies.clear();
            return false;
        }
        pack.uploads.push_back(Upload{std::move(source), copy.upload_rect, copy.splits});
    }
    pack.pending_copies.clear();
    pack.match_cache.clear();
    ++pack.revision;
    return true;
}

// The tracking-state blob, little-endian: "DKT1", version 1, the number of
// snapshots and of uploads, then each snapshot (x, y, w, h as u16, its hash
// as u64, its w x h words) and each upload (its snapshot's index as u32,
// what is left of it as x, y, w, h in u16, its cuts as u32). Only snapshots
// some upload still uses are kept, oldest first.
constexpr u32 kStateVersion = 1;
// Four bytes of magic and three 32-bit fields.
constexpr u64 kStateHeader = 16;
// Four 16-bit fields and the 64-bit hash; the words that follow are counted separately.
constexpr u64 kStateSnapshot = 16;
// The snapshot index, four 16-bit fields and the cuts: 4 + 8 + 4 bytes.
constexpr u64 kStateUpload = 16;

// Writes the lowest byte first and drops what lies above the given width: 0x1234 in 2 bytes
// becomes 34 12.
void put_le(std::vector<u8> &out, u64 value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(u8(value >> (8 * i)));
}

struct StateReader {
    const u8 *at, *end;
    bool take(u64 &value, int bytes) {
        // Fails without moving on, so a short input is never read past its end.
        if (end - at < bytes) return false;
        value = 0;
        for (int i = 0; i < bytes; ++i) value |= u64(at[i]) << (8 * i);
        at += bytes;
        return true;
    }
};

// Also refuses empty rectangles. A snapshot may touch the right or bottom edge, as x 1008 with w
// 16 gives exactly 1024.
bool in_vram(const Rect &r) { return r.w && r.h && u64(r.x) + r.w <= 1024 && u64(r.y) + r.h <= 512; }

bool save_state(const DuckTexturePack &pack, std::vector<u8> &blob) {
    std::unordered_map<const Source *, u32> index;
    std::vector<const Source *> kept;
    std::unordered_set<const Source *> referenced;
    for (const Upload &upload : pack.uploads) referenced.insert(upload.source.get());
    u64 size = kStateHeader + kStateUpload * pack.uploads.size();
    for (const std::shared_ptr<Source> &source : pack.sources) {
        // Snapshots of another kind are left out, even if an upload refers to them; the check
        // after this loop then fails the save.
        if (!referenced.count(source.get()) || source->kind != 0) continue;
        index.emplace(source.get(), u32(kept.size()));
        kept.push_back(source.get());
        size += kStateSnapshot + 2 * source->pixels.size();
    }
    // Done before anything is written, so the index lookup further down can't miss.
    for (const Upload &upload : pack.uploads)
        if (!index.count(upload.source.get())) return false;
    blob.reserve(size);
    for (char c : std::string_view("DKT1")) blob.push_back(u8(c));
    put_le(blob, kStateVersion, 4);
    put_le(blob, kept.size(), 4);
    put_le(blob, pack.uploads.size(), 4);
    for (const Source *source : kept) {
        for (u32 v : {source->rect.x, source->rect.y, source->rect.w, source->rect.h}) put_le(blob, v, 2);
        put_le(blob, source->hash, 8);
        for (u16 word : source->pixels) put_le(blob, word, 2);
    }
    for (const Upload &upload : pack.uploads) {
        put_le(blob, index.at(upload.source.get()), 4);
        for (u32 v : {upload.rect.x, upload.rect.y, upload.rect.w, upload.rect.h}) put_le(blob, v, 2);
        put_le(blob, upload.splits, 4);
    }
    return true;
}

// Every snapshot in VRAM and hashing to its hash, every upload inside its
// snapshot, every snapshot used, within the pack's budget (`budget` 0: the
// default one).
bool parse_state(const u8 *data, u64 len, u64 budget, DuckTexturePack *pack, std::vector<std::shared_ptr<Source>> *sources,
                 std::vector<Upload> *uploads, u64 *bytes) {
    // The length is tested first, so the comparison and the header fields lie within the data.
    if (!data || len < kStateHeader || std::memcmp(data, "DKT1", 4) != 0) return false;
    StateReader in{data + 4, data + len};
    u64 version = 0, source_count = 0, upload_count = 0;
    // The counts are limited before they are used to reserve memory.
    if (!in.take(version, 4) || version != kStateVersion || !in.take(source_count, 4) || !in.take(upload_count, 4) ||
        source_count > kMaxSources || upload_count > kMaxUploads)
        return false;
    std::vector<std::shared_ptr<Source>> parsed;
    parsed.reserve(std::size_t(source_count));
    u64 total = 0;
    for (u64 i = 0; i < source_count; ++i) {
        u64 v[5];
        for (int k = 0; k < 4; ++k)
            if (!in.take(v[k], 2)) return false;
        if (!in.take(v[4], 8)) return false;
        const Rect rect{u32(v[0]), u32(v[1]), u32(v[2]), u32(v[3])};
        if (!in_vram(rect)) return false;
        total += pixel_bytes(rect);
        // Both the budget and the bytes really present are checked before the pixels are
        // allocated, so a short blob with a large size field costs no memory.
        if (total > budget || u64(in.end - in.at) < pixel_bytes(rect)) return false;
        auto source = std::make_shared<Source>();
        source->rect = rect;
        source->pixels.resize(std::size_t(rect.w) * rect.h);
        for (u16 &word : source->pixels) {
            // Put together byte by byte, which works for unaligned data and on hosts of either
            // byte order.
            word = u16(in.at[0] | in.at[1] << 8);
            in.at += 2;
        }
        source->hash = v[4];
        // Uploads are matched by this hash later, so a snapshot whose words don't produce it is
        // refused.
        if (duck_texture_hash_words_le(source->pixels.data(), source->pixels.size()) != source->hash) return false;
        source->owner = pack;
        source->kind = 0;
        parsed.push_back(std::move(source));
    }
    // The rest must be the upload records to the byte, 48 for three uploads. That also means the
    // reads in the loop below can't run short, so their results are not tested.
    if (u64(in.end - in.at) != kStateUpload * upload_count) return false;
    std::vector<Upload> bands;
    bands.reserve(std::size_t(upload_count));
    std::vector<u8> used(parsed.size(), 0);
    for (u64 i = 0; i < upload_count; ++i) {
        u64 which = 0, v[4], splits = 0;
        in.take(which, 4);
        for (u64 &value : v) in.take(value, 2);
        in.take(splits, 4);
        const Rect rect{u32(v[0]), u32(v[1]), u32(v[2]), u32(v[3])};
        // The index is tested before it is used. A band outside its snapshot would claim words the
        // hash says nothing about.
        if (which >= parsed.size() || !in_vram(rect) || !contains(parsed[which]->rect, rect)) return false;
        used[which] = 1;
        bands.push_back(Upload{parsed[which], rect, u32(splits)});
    }
    if (std::find(used.begin(), used.end(), 0) != used.end()) return false;
    // Results are handed over only after the whole blob has passed, so a failed parse leaves the
    // caller's containers alone.
    if (sources) *sources = std::move(parsed);
    if (uploads) *uploads = std::move(bands);
    if (bytes) *bytes = total;
    return true;
}

}  // namespace

// Edges that merely touch don't overlap: columns 0 to 63 and a rectangle starting at 64 share
// nothing. An empty rectangle overlaps nothing, which callers use for absent palettes.
bool overlaps(const Rect &a, const Rect &b) {
    return a.w && a.h && b.w && b.h && u64(a.x) < u64(b.x) + b.w && u64(b.x) < u64(a.x) + a.w &&
           u64(a.y) < u64(b.y) + b.h && u64(b.y) < u64(a.y) + a.h;
}

// Copies the words and registers the snapshot, evicting old ones until it fits. The caller adds
// the upload or page that refers to it; until then retire_unused() would remove it. The rectangle
// must lie within VRAM, as it isn't checked here.
std::shared_ptr<Source> capture_source(DuckTexturePack &pack, const Rect &rect, const u16 *vram, u8 kind) {
    const u64 need = pixel_bytes(rect);
    // No eviction could make room for this one, so nothing is thrown out for it.
    if (need > pack.snapshot_budget_bytes) {
        pack.last_error = "upload snapshot exceeds bounded authoring budget";
        return {};
    }
    for (;;) {
        // Evicting a snapshot also removes its uploads, so the same loop brings the upload count
        // under its limit.
        if (pack.snapshot_bytes + need <= pack.snapshot_budget_bytes && pack.uploads.size() < kMaxUploads &&
            pack.sources.size() < kMaxSources)
            break;
        if (pack.sources.empty()) return {};
        // A copy of the pointer, so the snapshot outlives its removal from the lists below.
        const std::shared_ptr<Source> oldest = pack.sources.front();
        // A snapshot that can't be finalized is not discarded; the new capture fails instead.
        if (!finalize_source(pack, *oldest, false)) return {};
        drop_references(pack, oldest.get());
        forget_source(pack, *oldest);
        pack.sources.pop_front();
        // Cached answers may rest on the uploads just dropped.
        pack.match_cache.clear();
    }
    auto source = std::make_shared<Source>();
    source->rect = rect;
    source->pixels.resize(std::size_t(rect.w) * rect.h);
    // VRAM rows are 1024 words apart, while the snapshot is packed without gaps, in the order in
    // which it is hashed.
    for (u32 row = 0; row < rect.h; ++row)
        std::copy_n(vram + std::size_t(rect.y + row) * 1024 + rect.x, rect.w, source->pixels.begin() + row * rect.w);
    source->hash = duck_texture_hash_words_le(source->pixels.data(), source->pixels.size());
    source->owner = &pack;
    source->kind = kind;
    pack.sources.push_back(source);
    pack.snapshot_bytes += need;
    return source;
}

// Removes snapshots that no upload and no page source refers to. The references are gathered
// first, so running out of memory there leaves the list as it was.
void retire_unused(DuckTexturePack &pack) {
    std::unordered_set<const Source *> referenced;
    for (const Upload &upload : pack.uploads) referenced.insert(upload.source.get());
    for (const PageSource &page : pack.page_sources) referenced.insert(page.source.get());
    for (auto it = pack.sources.begin(); it != pack.sources.end();) {
        Source &source = **it;
        if (referenced.count(&source)) {
            ++it;
            continue;
        }
        // A failed one stays listed and goes on counting against the budget, and the next run
        // tries it again. An earlier error message is kept.
        if (!finalize_source(pack, source, false)) {
            if (pack.last_error.empty()) pack.last_error = "texture dump could not be finalized";
            ++it;
            continue;
        }
        forget_source(pack, source);
        it = pack.sources.erase(it);
    }
}

}  // namespace duck_pack

using duck_pack::Rect;

extern "C" {

int duck_texture_pack_track_upload(DuckTexturePack *pack, u16 x, u16 y, u16 w, u16 h, const u16 *vram,
                                   u64 vram_words) {
    if (!pack) return 0;
    // Comes before the checks: the write has changed VRAM even if the upload itself can't be
    // tracked, for instance because it wraps round an edge.
    duck_texture_pack_invalidate(pack, x, y, w, h);
    if (!vram || vram_words < duck_pack::VRAM_WORDS || !w || !h || u32(x) + w > 1024 || u32(y) + h > 512) return 0;
    try {
        return duck_pack::track_upload(*pack, Rect{x, y, w, h}, vram) ? 1 : 0;
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

void duck_texture_pack_reset_tracking(DuckTexturePack *pack) {
    if (!pack) return;
    // The flush needs the snapshots, so it comes before anything is cleared. Uploads and caches go
    // even if it fails, since nothing may match after a reset.
    const int flushed = duck_texture_pack_flush_dumps(pack, nullptr, 0);
    pack->uploads.clear();
    pack->page_sources.clear();
    pack->pending_copies.clear();
    pack->copy_pending = 0;
    // Sources that still owe dumps stay until a flush succeeds.
    if (flushed != -1) {
        pack->sources.clear();
        pack->snapshot_bytes = 0;
        pack->usage_count = 0;
    }
    pack->rect_hash_cache.clear();
    pack->match_cache.clear();
    ++pack->revision;
}

int duck_texture_pack_copy_tracking(DuckTexturePack *dst, DuckTexturePack *src) {
    if (!dst || !src) return 0;
    if (dst == src) return 1;
    try {
        return duck_pack::copy_tracking(*dst, *src) ? 1 : 0;
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

// Looks through the index of each colour mode, as an upload doesn't say how it will be drawn. The
// size must match as well as the hash.
int duck_texture_pack_names_upload(const DuckTexturePack *pack, u64 texture_hash, u16 w, u16 h) {
    if (!pack) return 0;
    for (const auto &index : pack->upload_index) {
        const auto found = index.find(texture_hash);
        if (found == index.end()) continue;
        for (const u32 i : found->second) {
            const DuckTextureKey &key = pack->entries[i].key;
            if (key.source_width == w && key.source_height == h) return 1;
        }
    }
    return 0;
}

// Gives the area of the newest upload's whole snapshot, merged strips included, even if later
// writes cut it. On 0 the array is left unwritten.
int duck_texture_pack_last_upload_named(const DuckTexturePack *pack, u16 rect[4]) {
    if (!pack || !rect || pack->uploads.empty()) return 0;
    const duck_pack::Source &source = *pack->uploads.back().source;
    const Rect &r = source.rect;
    if (!duck_texture_pack_names_upload(pack, source.hash, u16(r.w), u16(r.h))) return 0;
    rect[0] = u16(r.x);
    rect[1] = u16(r.y);
    rect[2] = u16(r.w);
    rect[3] = u16(r.h);
    return 1;
}

int duck_texture_pack_tracking_state_save(const DuckTexturePack *pack, u8 **out, u64 *out_len) {
    if (!out || !out_len) return 0;
    *out = nullptr;
    *out_len = 0;
    if (!pack) return 0;
    try {
        std::vector<u8> blob;
        return duck_pack::save_state(*pack, blob) ? texture_pack_blob_out(blob, out, out_len) : 0;
    } catch (const std::exception &) {
        return 0;
    }
}

// Without a pack, loading stops after the parse, so both calls accept the same format; here the
// default budget applies.
int duck_texture_pack_tracking_state_check(const u8 *data, u64 len) {
    return duck_texture_pack_tracking_state_load(nullptr, data, len);
}

int duck_texture_pack_tracking_state_load(DuckTexturePack *pack, const u8 *data, u64 len) {
    try {
        const u64 budget = pack ? pack->snapshot_budget_bytes : DuckTexturePack::kDefaultSnapshotBudget;
        std::vector<std::shared_ptr<duck_pack::Source>> sources;
        std::vector<duck_pack::Upload> uploads;
        u64 bytes = 0;
        // Parsed into locals, so a bad blob leaves the pack as it was.
        if (!duck_pack::parse_state(data, len, budget, pack, &sources, &uploads, &bytes)) return 0;
        if (!pack) return 1;
        // Records that still owe dumps are written before they are dropped.
        if (duck_texture_pack_flush_dumps(pack, nullptr, 0) == -1) return 0;
        pack->uploads = std::move(uploads);
        pack->page_sources.clear();
        pack->sources.assign(sources.begin(), sources.end());
        pack->snapshot_bytes = bytes;
        // Snapshots read from a blob carry no usages, so the total starts again at zero.
        pack->usage_count = 0;
        pack->pending_copies.clear();
        pack->copy_pending = 0;
        pack->rect_hash_cache.clear();
        pack->match_cache.clear();
        ++pack->revision;
        return 1;
    } catch (const std::exception &) {
        return 0;
    }
}

void duck_texture_pack_invalidate(DuckTexturePack *pack, u32 x, u32 y, u32 w, u32 h) {
    if (!pack || !u16(w) || !u16(h)) return;
    // Larger than VRAM in one direction: splitting into at most two parts an axis would no longer
    // do, so tracking starts afresh.
    if (w > 1024 || h > 512) {
        duck_texture_pack_reset_tracking(pack);
        return;
    }
    x %= 1024;
    y %= 512;
    const u32 w1 = std::min(w, 1024 - x), h1 = std::min(h, 512 - y);
    // Writes wrap at the right and bottom edges. With x 1000 and w 64, the first piece is 24 words
    // wide and the second covers the other 40 from column 0. Pieces of zero size are skipped
    // below.
    const Rect pieces[4] = {{x, y, w1, h1}, {0, y, w - w1, h1}, {x, 0, w1, h - h1}, {0, 0, w - w1, h - h1}};
    bool reached = false;
    // The common write that reaches nothing tracked ends here, without rebuilding a list or
    // raising the revision.
    for (const Rect &piece : pieces) reached = reached || (piece.w && piece.h && duck_pack::touches_anything(*pack, piece));
    if (!reached) return;
    ++pack->revision;
    try {
        bool changed = false;
        for (const Rect &piece : pieces)
            if (piece.w && piece.h) changed |= duck_pack::invalidate_piece(*pack, piece);
        // Waits for the last piece, so a snapshot is retired only after the whole write has been
        // applied.
        if (changed) duck_pack::retire_unused(*pack);
    } catch (const std::bad_alloc &) {
        // Nothing may match words that were overwritten.
        pack->uploads.clear();
        // The snapshots stay listed and counted; a later retire_unused() or an eviction removes
        // them.
        pack->page_sources.clear();
        pack->rect_hash_cache.clear();
        pack->match_cache.clear();
    }
}

int duck_texture_pack_begin_copy(DuckTexturePack *pack, u16 sx, u16 sy, u16 dx, u16 dy, u16 w, u16 h,
                                 const u16 *vram, u64 vram_words) {
    if (!vram || vram_words < duck_pack::VRAM_WORDS || !pack) return 0;
    // Drops what an earlier copy left if its end was never reported.
    pack->pending_copies.clear();
    pack->copy_pending = 0;
    // A copy that crosses an edge is treated as a plain overwrite of the destination, with nothing
    // pending for its end.
    if (!w || !h || u32(sx) + w > 1024 || u32(sy) + h > 512 || u32(dx) + w > 1024 || u32(dy) + h > 512) {
        duck_texture_pack_invalidate(pack, dx, dy, w, h);
        return 0;
    }
    try {
        return duck_pack::begin_copy(*pack, Rect{dx, dy, w, h}) ? 1 : 0;
    } catch (const std::bad_alloc &) {
        pack->pending_copies.clear();
        return 0;
    }
}

int duck_texture_pack_end_copy(DuckTexturePack *pack, const u16 *vram, u64 vram_words) {
    if (!pack || !pack->copy_pending || !vram || vram_words < duck_pack::VRAM_WORDS) return 0;
    // Cleared before the work, so a second call returns 0 whether or not this one succeeds.
    pack->copy_pending = 0;
    try {
        return duck_pack::end_copy(*pack, vram) ? 1 : 0;
    } catch (const std::bad_alloc &) {
        pack->pending_copies.clear();
        return 0;
    }
}
}
