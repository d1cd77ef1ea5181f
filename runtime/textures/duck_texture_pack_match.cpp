// Which replacements cover a textured draw: texupload keys through the
// tracked uploads, texpage keys by hashing page rectangles, under fixed
// budgets, with the answers cached until the words they read change.
#include <algorithm>
#include <cstring>
#include <new>

#include "duck_texture_pack.h"

namespace duck_pack {

namespace {

// Counted over the upload and the page pass together, because both raise the same candidates_
// member.
constexpr u32 kMaxCandidates = 4096;
constexpr u32 kMaxGroups = 4096;
// Page rectangles whose hash is already kept cost nothing here, so a draw that fails on this
// budget is one that needs over 4 MiB of fresh hashing.
constexpr u64 kMaxHashedBytes = 4u << 20;
// Applies before duplicates are folded; kMaxParts is the tighter limit on what is left afterwards.
constexpr std::size_t kMaxCollectedParts = 256;
constexpr std::size_t kMaxParts = 64;
constexpr std::size_t kMatchCacheEntries = 256;

// Half-open, and signed because a texture's origin can lie left of or above the drawn page.
struct Span {
    s64 begin, end;
};

// Without a common part the result has end at or below begin, which collect() drops.
Span intersect(Span a, Span b, Span c) {
    return Span{std::max({a.begin, b.begin, c.begin}), std::min({a.end, b.end, c.end})};
}

// Needs a query that query_rect() accepted, since it reads VRAM without checking the pointer or
// the size again.
bool palette_matches(const DuckTextureKey &key, const HdTextureDrawQuery &query) {
    if (query.mode == DUCK_TEXTURE_C16) return key.palette_hash == 0;
    const u32 full_max = query.mode == DUCK_TEXTURE_P4 ? 15 : 255;
    if (key.palette_max < key.palette_min || key.palette_max > full_max) return false;
    if (query.clut_x > 1023 || query.clut_x % 16 || query.clut_y >= 512) return false;
    u32 count;
    // A full-range key is cut off at the end of the VRAM row: an 8-bit palette at clut_x 960 is
    // hashed over min(256, 64) = 64 words. A partial range that would pass column 1023 is refused
    // instead.
    if (key.palette_min == 0 && key.palette_max == full_max) {
        count = std::min<u32>(full_max + 1, 1024 - query.clut_x);
    } else {
        if (u32(query.clut_x) + key.palette_max > 1023) return false;
        // The range sets how many words are hashed, not where they start: entries 4 to 7 give a
        // count of 4, taken from clut_x onwards.
        count = u32(key.palette_max) - key.palette_min + 1;
    }
    // From the palette's first entry, as the dump writer hashes it.
    const u16 *words = query.vram + std::size_t(query.clut_y) * 1024 + query.clut_x;
    return duck_texture_hash_words_le(words, count) == key.palette_hash;
}

// The VRAM pointer is compared, not the words behind it. Changed words are handled by
// duck_texture_pack_invalidate, which drops the cached answers whose page or palette row was
// written.
bool same_query(const MatchCacheEntry &entry, const HdTextureDrawQuery &query, u8 semi) {
    const HdTextureDrawQuery &q = entry.query;
    return entry.semi == semi && q.vram == query.vram && q.page_x == query.page_x && q.page_y == query.page_y &&
           q.mode == query.mode && q.clut_x == query.clut_x && q.clut_y == query.clut_y &&
           q.u_min == query.u_min && q.u_max == query.u_max && q.v_min == query.v_min && q.v_max == query.v_max;
}

// Leaves out entry, path and key.st, so two replacements that differ in those alone count as one
// part and distinct() can choose between them.
bool same_part(const DuckTextureMatch &a, const DuckTextureMatch &b) {
    return a.key.kind == b.key.kind && a.key.mode == b.key.mode && a.key.texture_hash == b.key.texture_hash &&
           a.key.palette_hash == b.key.palette_hash && a.key.palette_min == b.key.palette_min &&
           a.key.palette_max == b.key.palette_max && a.origin_x == b.origin_x && a.origin_y == b.origin_y &&
           a.region_width == b.region_width && a.region_height == b.region_height && a.cover_x == b.cover_x &&
           a.cover_y == b.cover_y && a.cover_width == b.cover_width && a.cover_height == b.cover_height;
}

// Texpage parts come first, then larger regions before smaller ones. The entry number and the
// cover position break ties, so the order doesn't depend on how the parts were collected.
bool part_before(const DuckTextureMatch &a, const DuckTextureMatch &b) {
    if (a.key.kind != b.key.kind) return a.key.kind == DUCK_TEXTURE_TEXPAGE;
    const u32 area_a = u32(a.region_width) * a.region_height, area_b = u32(b.region_width) * b.region_height;
    if (area_a != area_b) return area_a > area_b;
    if (a.entry != b.entry) return a.entry < b.entry;
    if (a.cover_y != b.cover_y) return a.cover_y < b.cover_y;
    return a.cover_x < b.cover_x;
}

class Collector {
public:
    Collector(DuckTexturePack &pack, const HdTextureDrawQuery &query, const Rect &rect)
        : pack_(pack), query_(query), rect_(rect), t_(texels_per_word(query.mode)) {}

    // False once a budget is exceeded.
    bool uploads() {
        const auto &index = pack_.upload_index[query_.mode];
        for (const Upload &upload : pack_.uploads) {
            if (!overlaps(upload.rect, rect_)) continue;
            Source &source = *upload.source;
            // Set even if no replacement has this hash: once a draw has read the snapshot,
            // track_upload() no longer merges the next upload into it.
            source.used = 1;
            const auto found = index.find(source.hash);
            if (found == index.end()) continue;
            for (const u32 i : found->second) {
                // Counted before the filters below, so the budget bounds the work done and not the
                // number of hits.
                if (++candidates_ > kMaxCandidates) return false;
                const DuckTextureKey &key = pack_.entries[i].key;
                const Rect &s = source.rect;
                // The hash runs over a plain sequence of words, so a 64x1 and a 32x2 upload with
                // the same words hash alike; the size tells them apart.
                if (key.source_width != s.w || key.source_height != s.h) continue;
                // Key regions are in texels, VRAM rectangles in words. At 4 texels a word,
                // region_x 32 with width 64 becomes 8 words in and 16 words wide.
                const Rect region{s.x + key.region_x / t_, s.y + key.region_y, key.region_width / t_,
                                  key.region_height};
                if (!overlaps(region, rect_)) continue;
                if (parts_.size() >= kMaxCollectedParts) return false;
                // Last of the filters because it hashes palette words; the cheaper size and
                // overlap tests come first.
                if (!palette_matches(key, query_)) continue;
                // Measured from the snapshot's own corner in texels of the page, so a later cut
                // doesn't move the image. With 4 texels a word, page_x 320, a snapshot at x 304
                // and region_x 0, the origin is 4 * (304 - 320) = -64.
                const s64 origin_x = key.region_x + s64(t_) * (s64(s.x) - query_.page_x);
                const s64 origin_y = key.region_y + (s64(s.y) - query_.page_y);
                const Rect &u = upload.rect;
                // The cover is what three ranges share: the words left of the upload after cuts,
                // the texels the draw reads, and the region the replacement stands for.
                const Span x = intersect(Span{s64(t_) * (s64(u.x) - query_.page_x), s64(t_) * (s64(u.x) + u.w - query_.page_x)},
                                         Span{query_.u_min, s64(query_.u_max) + 1},
                                         Span{origin_x, origin_x + key.region_width});
                const Span y = intersect(Span{s64(u.y) - query_.page_y, s64(u.y) + u.h - query_.page_y},
                                         Span{query_.v_min, s64(query_.v_max) + 1},
                                         Span{origin_y, origin_y + key.region_height});
                collect(i, origin_x, origin_y, x, y);
            }
        }
        return true;
    }

    // Shares candidates_ and parts_ with uploads(), so both passes draw on the same limits.
    bool pages() {
        u32 groups = 0;
        u64 hashed_bytes = 0;
        for (const auto &[packed, group] : pack_.page_index[query_.mode]) {
            const Rect vram_rect{query_.page_x + group.x / t_, query_.page_y + group.y, group.w / t_, group.h};
            if (!overlaps(vram_rect, rect_)) continue;
            // The pointer leads into a deque that hash_and_keep() changes, but that runs only when
            // nothing was found, so a found entry stays valid while it is read.
            const RectHashEntry *cached = find_hash(vram_rect);
            if (!cached) hashed_bytes += 2ull * vram_rect.w * vram_rect.h;
            // Tested before hashing, so the rectangle that would exceed the budget is not read at
            // all.
            if (++groups > kMaxGroups || hashed_bytes > kMaxHashedBytes) return false;
            const u64 hash = cached ? cached->hash : hash_and_keep(vram_rect);
            const auto found = group.by_hash.find(hash);
            if (found == group.by_hash.end()) continue;
            for (const u32 i : found->second) {
                if (++candidates_ > kMaxCandidates || parts_.size() >= kMaxCollectedParts) return false;
                const DuckTextureKey &key = pack_.entries[i].key;
                if (!palette_matches(key, query_)) continue;
                const s64 gx = group.x, gy = group.y;
                // Limits the cover to whole words that were hashed. At 4 texels a word, a group at
                // x 6 with width 10 hashes words 1 and 2, texels 4 to 11; a region of 6 to 15 is
                // then covered from 6 to 11.
                const Span x = intersect(Span{s64(t_) * (gx / t_), s64(t_) * (gx / t_ + group.w / t_)},
                                         Span{query_.u_min, s64(query_.u_max) + 1}, Span{gx, gx + key.region_width});
                const Span y = intersect(Span{gy, gy + group.h}, Span{query_.v_min, s64(query_.v_max) + 1},
                                         Span{gy, gy + key.region_height});
                collect(i, gx, gy, x, y);
            }
        }
        return true;
    }

    std::vector<DuckTextureMatch> &parts() { return parts_; }

private:
    void collect(u32 index, s64 origin_x, s64 origin_y, Span x, Span y) {
        if (x.begin >= x.end || y.begin >= y.end) return;
        const DuckTextureReplacement &entry = pack_.entries[index];
        DuckTextureMatch part{};
        part.key = entry.key;
        // One-based, so that a zeroed match names no entry; answer() subtracts the one again.
        part.entry = u64(index) + 1;
        // Borrowed from the entry's string, so the match is usable only while the pack keeps that
        // entry unchanged.
        part.path = entry.path.c_str();
        part.origin_x = s32(origin_x);
        part.origin_y = s32(origin_y);
        part.region_width = entry.key.region_width;
        part.region_height = entry.key.region_height;
        part.cover_x = s32(x.begin);
        part.cover_y = s32(y.begin);
        part.cover_width = u16(x.end - x.begin);
        part.cover_height = u16(y.end - y.begin);
        parts_.push_back(part);
    }

    const RectHashEntry *find_hash(const Rect &rect) const {
        for (const RectHashEntry &entry : pack_.rect_hash_cache)
            if (entry.vram == query_.vram && u32(entry.x) == rect.x && u32(entry.y) == rect.y &&
                u32(entry.w) == rect.w && u32(entry.h) == rect.h)
                return &entry;
        return nullptr;
    }

    u64 hash_and_keep(const Rect &rect) {
        const u64 hash = duck_texture_hash_rect(query_.vram, query_.vram_words, rect.x, rect.y, rect.w, rect.h);
        // A size of zero turns the cache off. Otherwise the oldest hash makes room for the new
        // one, however often it was read.
        if (pack_.hash_cache_entries) {
            if (pack_.rect_hash_cache.size() >= pack_.hash_cache_entries) pack_.rect_hash_cache.pop_front();
            pack_.rect_hash_cache.push_back(
                RectHashEntry{s32(rect.x), s32(rect.y), s32(rect.w), s32(rect.h), hash, query_.vram});
        }
        return hash;
    }

    DuckTexturePack &pack_;
    const HdTextureDrawQuery &query_;
    const Rect rect_;
    const u32 t_;
    u32 candidates_ = 0;
    std::vector<DuckTextureMatch> parts_;
};

// Drops equal parts, preferring the one meant for this draw's transparency.
std::vector<DuckTextureMatch> distinct(const std::vector<DuckTextureMatch> &parts, u8 semi) {
    std::vector<DuckTextureMatch> kept;
    for (const DuckTextureMatch &part : parts) {
        const auto equal = std::find_if(kept.begin(), kept.end(),
                                        [&](const DuckTextureMatch &other) { return same_part(part, other); });
        if (equal == kept.end())
            kept.push_back(part);
        else if (part.key.st == semi && equal->key.st != semi)
            *equal = part;
    }
    return kept;
}

// Returns 1 with sorted parts, 0 if nothing covers the draw, 2 if a part is ambiguous and -1 if a
// limit was passed. In the last three cases parts stays empty.
int answer(DuckTexturePack &pack, const HdTextureDrawQuery &query, u8 semi, const Rect &rect,
           std::vector<DuckTextureMatch> &parts) {
    Collector collector(pack, query, rect);
    if (!collector.uploads() || !collector.pages()) {
        // Noted once while budget_noted is set, or a scene over budget would repeat the message
        // for draw after draw.
        if (!pack.budget_noted) {
            note(pack, "page candidate geometry/hash budget exceeded");
            pack.budget_noted = 1;
        }
        return -1;
    }
    if (collector.parts().empty()) return 0;
    parts = distinct(collector.parts(), semi);
    if (parts.size() > kMaxParts) {
        parts.clear();
        return -1;
    }
    for (const DuckTextureMatch &part : parts) {
        // One ambiguous part withdraws the whole answer, so the caller doesn't get a partly
        // replaced draw.
        if (pack.entries[part.entry - 1].ambiguous) {
            parts.clear();
            return 2;
        }
    }
    std::sort(parts.begin(), parts.end(), part_before);
    return 1;
}

int hand_out(const std::vector<DuckTextureMatch> &parts, int result, DuckTextureMatch *out, u64 capacity,
             u64 *count) {
    // Too small a buffer gives -1 and leaves count as the caller set it. The answer is cached by
    // then, so a second call with more room doesn't search again.
    if (capacity < parts.size()) return -1;
    // With no parts, out may be null, which memcpy must not be given even for zero bytes.
    if (!parts.empty()) std::memcpy(out, parts.data(), parts.size() * sizeof(DuckTextureMatch));
    *count = parts.size();
    return result;
}

int match_parts(DuckTexturePack &pack, const HdTextureDrawQuery &query, u8 semi, DuckTextureMatch *out,
                u64 capacity, u64 *count) {
    Rect rect{};
    if (!query_rect(query, rect)) return 0;
    for (const MatchCacheEntry &entry : pack.match_cache)
        if (same_query(entry, query, semi)) return hand_out(entry.parts, entry.result, out, capacity, count);
    std::vector<DuckTextureMatch> parts;
    const int result = answer(pack, query, semi, rect, parts);
    if (pack.match_cache.size() >= kMatchCacheEntries) pack.match_cache.pop_front();
    // Failures and empty answers are cached too, so a draw that ran over budget doesn't repeat the
    // search until the entry is dropped.
    pack.match_cache.push_back(MatchCacheEntry{query, semi, result, parts});
    return hand_out(pack.match_cache.back().parts, result, out, capacity, count);
}

}  // namespace

bool query_rect(const HdTextureDrawQuery &query, Rect &rect) {
    if (!query.vram || query.vram_words < VRAM_WORDS) return false;
    if (query.mode > DUCK_TEXTURE_C16 || query.u_max < query.u_min || query.v_max < query.v_min) return false;
    // Texture pages start at multiples of 64 words and at row 0 or 256. A 4-bit page is 64 words
    // wide and so fits from any of these columns; the two wider modes are tested next.
    if (query.page_x % 64 || query.page_x >= 1024 || (query.page_y != 0 && query.page_y != 256)) return false;
    if ((query.mode == DUCK_TEXTURE_P8 && query.page_x + 128 > 1024) ||
        (query.mode == DUCK_TEXTURE_C16 && query.page_x + 256 > 1024))
        return false;
    const u32 t = texels_per_word(query.mode);
    rect.x = query.page_x + query.u_min / t;
    rect.y = query.page_y + query.v_min;
    // Counts the words touched by an inclusive texel range. At 4 texels a word, u 5 to 10 gives (2
    // + 1) - 1 = 2 words, starting one word into the page.
    rect.w = (query.u_max / t + 1) - query.u_min / t;
    rect.h = u32(query.v_max) - query.v_min + 1;
    return rect.w && rect.h && rect.x + rect.w <= 1024 && rect.y + rect.h <= 512;
}

}  // namespace duck_pack

extern "C" {

int duck_texture_pack_match_parts(DuckTexturePack *pack, const HdTextureDrawQuery *query, int semi,
                                  DuckTextureMatch *out, u64 capacity, u64 *count) {
    // count is zeroed before the other checks, so it is defined after a failure as well.
    if (!count) return -1;
    *count = 0;
    if (!pack || !query || (!out && capacity > 0)) return -1;
    try {
        return duck_pack::match_parts(*pack, *query, semi ? 1 : 0, out, capacity, count);
    } catch (const std::bad_alloc &) {
        *count = 0;
        return -1;
    }
}

int duck_texture_pack_match_draw(DuckTexturePack *pack, const HdTextureDrawQuery *query, int semi,
                                 DuckTextureMatch *out) {
    if (!out) return -1;
    *out = DuckTextureMatch{};
    if (!pack || !query) return -1;
    // As large as kMaxParts, so the capacity test in hand_out() can't fail for this call.
    DuckTextureMatch parts[64];
    u64 count = 0;
    const int result = duck_texture_pack_match_parts(pack, query, semi, parts, 64, &count);
    if (result != 1) return result;
    const DuckTextureMatch *whole = nullptr;
    for (u64 i = 0; i < count; ++i) {
        const DuckTextureMatch &part = parts[i];
        // Skips parts that leave some texel of the draw uncovered. The cover's end is exclusive:
        // cover_x 0 with width 256 still holds u_max 255.
        if (part.cover_x > query->u_min || part.cover_y > query->v_min ||
            query->u_max >= part.cover_x + part.cover_width || query->v_max >= part.cover_y + part.cover_height)
            continue;
        // Two different parts that both cover the whole draw leave no single answer, which is
        // reported like an ambiguous entry.
        if (whole) return 2;
        whole = &part;
    }
    if (!whole) return 0;
    *out = *whole;
    return 1;
}

int duck_texture_pack_match(DuckTexturePack *pack, const HdTextureDrawQuery *query, DuckTextureMatch *out) {
    return duck_texture_pack_match_draw(pack, query, 0, out);
}
}
