// What title mods ask of a prepared resident pack, the ring of resident
// events they record, and the JSON texts of the status records and events.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "mod_host_services.h"
#include "mod_resident.h"
#include "mod_services.h"
#include "psx_cycles.h"
#include "psx_sha256.h"

namespace VexilCastV4 {

namespace {

// Answers lookups by file index, disc sector or derived index with pointers into the pack's blobs,
// which are good while the pack lives. psx_resident_record fills a fixed ring of events that
// psx_resident_events_json later reads back by frame range, while psx_resident_status_json reads
// the records left by preparation. Both texts are built whole, escaped by resident_json_string and
// handed over by copy_out, which writes all or nothing. Apart from these,
// psx_resident_guest_ranges_match compares guest memory with a digest.
constexpr std::uint32_t kEventCapacity = 0x2000;

struct EventRec {
    std::uint64_t seq, frame, cycle;
    // Kept as a pointer, not copied: the text must outlive its place in the ring, as a string
    // literal does.
    const char *op;
    std::int32_t file;
    std::uint32_t lba, bytes, served;
};

EventRec g_events[kEventCapacity];
// Counts all events recorded, not those held. It also picks the slot: event 8192 lands in slot 0
// and replaces event 0.
std::uint64_t g_event_total = 0;

// Length of the valid UTF-8 sequence at `p` (no overlongs, surrogates or
// code points past U+10FFFF), else 0.
int utf8_length(const unsigned char *p) {
    const unsigned c = p[0];
    // Callers test the bytes in order and stop at the first failure. The terminating zero is no
    // continuation byte, so a sequence cut off by the end of the text is refused without reading
    // past it.
    auto cont = [&](int i) { return (p[i] & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        // E0 A0 80 is U+0800, the first code point that needs three bytes; ED 9F BF is U+D7FF, the
        // last before the surrogates.
        if ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] > 0x9F)) return 0;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        // F0 90 80 80 is U+10000 and F4 8F BF BF is U+10FFFF, the two ends of the four-byte range.
        if ((c == 0xF0 && p[1] < 0x90) || (c == 0xF4 && p[1] > 0x8F)) return 0;
        return 4;
    }
    return 0;
}

// Needs room for the terminating zero: a text of 10 bytes takes a `size` of at least 11. Otherwise
// `dst` is left untouched and 0 is returned.
int copy_out(const std::string &text, char *dst, std::size_t size) {
    if (dst == nullptr || text.size() >= size) return 0;
    std::memcpy(dst, text.c_str(), text.size() + 1);
    return 1;
}

const PSXResidentPack::FileRec *file_at(const PSXResidentPack *pack, std::uint32_t index) {
    return pack != nullptr && index < pack->files.size() ? &pack->files[index] : nullptr;
}

}  // namespace

// Appends `text` as a quoted JSON string; null gives an empty one.
void resident_json_string(std::string &out, const char *text) {
    out += '"';
    const auto *p = reinterpret_cast<const unsigned char *>(text ? text : "");
    while (*p != 0) {
        char escape[8];
        if (*p == '"' || *p == '\\') {
            out += '\\';
            out += char(*p++);
        } else if (*p < 0x20) {
            std::snprintf(escape, sizeof escape, "\\u%04x", *p++);
            out += escape;
        } else if (*p < 0x80) {
            out += char(*p++);
        } else if (const int length = utf8_length(p); length > 0) {
            out.append(reinterpret_cast<const char *>(p), std::size_t(length));
            p += length;
        } else {
            // A byte that is no UTF-8 would make the whole text unreadable as JSON.
            std::snprintf(escape, sizeof escape, "\\u%04x", *p++);
            out += escape;
        }
    }
    out += '"';
}

}  // namespace VexilCastV4

using namespace VexilCastV4;

extern "C" {

std::uint32_t psx_resident_file_count(const PSXResidentPack *pack) {
    return pack ? std::uint32_t(pack->files.size()) : 0;
}

// The sizes are written just on success; on null they keep their old values.
const std::uint8_t *psx_resident_file(const PSXResidentPack *pack, std::uint32_t index, std::uint32_t *size,
                                      std::uint32_t *padded_size) {
    const auto *file = file_at(pack, index);
    if (file == nullptr) return nullptr;
    if (size) *size = file->size;
    if (padded_size) *padded_size = file->padded_size;
    return pack->blob_bytes(file->blob);
}

std::uint32_t psx_resident_file_lba(const PSXResidentPack *pack, std::uint32_t index) {
    const auto *file = file_at(pack, index);
    return file ? file->lba : 0;
}

// 0 stands for a changed file, for one built without an expected digest and for a bad index alike.
std::uint32_t psx_resident_file_stock(const PSXResidentPack *pack, std::uint32_t index) {
    const auto *file = file_at(pack, index);
    return file ? file->stock : 0;
}

std::uint32_t psx_resident_modified_files(const PSXResidentPack *pack) { return pack ? pack->modified : 0; }

// Returns the bytes at `lba` if one file holds the whole read, padding included. Needs lba_order
// sorted by start sector. With files at 100 and 200, sector 150 finds 200 as the first start above
// it, steps back to the file at 100 and gives offset 50 * 2048 = 102400.
const std::uint8_t *psx_resident_find_lba(const PSXResidentPack *pack, std::uint32_t lba, std::uint32_t bytes,
                                          std::uint32_t *file) {
    if (pack == nullptr) return nullptr;
    const auto &order = pack->lba_order;
    const auto above = std::upper_bound(order.begin(), order.end(), lba, [&](std::uint32_t value, std::uint32_t index) {
        return value < pack->files[index].lba;
    });
    if (above == order.begin()) return nullptr;
    const std::uint32_t index = *(above - 1);
    const PSXResidentPack::FileRec &rec = pack->files[index];
    // Widened first, since a distance of 2097152 sectors is 2^32 bytes and would wrap to 0 in 32
    // bits.
    const std::uint64_t offset = std::uint64_t(lba - rec.lba) * 2048;
    // The first test keeps the subtraction in the second from going below zero.
    if (offset > rec.padded_size || bytes > rec.padded_size - offset) return nullptr;
    if (file) *file = index;
    return pack->blob_bytes(rec.blob) + offset;
}

std::uint32_t psx_resident_derived_count(const PSXResidentPack *pack) {
    return pack ? std::uint32_t(pack->derived.size()) : 0;
}

// The output pointers may be null; `key`, when given, needs room for 16 bytes.
const std::uint8_t *psx_resident_derived(const PSXResidentPack *pack, std::uint32_t index, std::uint32_t *file,
                                         std::uint32_t *tag, std::uint8_t *key, std::uint32_t *size) {
    if (pack == nullptr || index >= pack->derived.size()) return nullptr;
    const PSXResidentPack::DerivedRec &rec = pack->derived[index];
    if (file) *file = rec.file;
    if (tag) *tag = rec.tag;
    if (key) std::memcpy(key, rec.key, 16);
    if (size) *size = pack->blobs[rec.blob].size;
    return pack->blob_bytes(rec.blob);
}

// Hashes the ranges in the given order as one stream, with `end` exclusive, so 0 to 4 followed by
// 4 to 8 equals 0 to 8. An empty range adds nothing, but a count of 0 is no match.
int psx_resident_guest_ranges_match(const PSXResidentGuestRange *ranges, std::uint32_t count, const char *expected) {
    if (count == 0 || ranges == nullptr || expected == nullptr) return 0;
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    std::uint8_t piece[256];
    for (std::uint32_t i = 0; i < count; ++i) {
        const PSXResidentGuestRange &range = ranges[i];
        if (range.end < range.start) return 0;
        for (std::uint32_t at = range.start; at < range.end;) {
            // Read in pieces to keep the buffer fixed: 600 bytes go as 256, 256 and 88.
            const std::uint32_t length = std::min<std::uint32_t>(sizeof piece, range.end - at);
            for (std::uint32_t k = 0; k < length; ++k) piece[k] = std::uint8_t(psx_mod_read_byte(at + k));
            psx_sha256_update(&ctx, piece, length);
            at += length;
        }
    }
    std::uint8_t digest[32];
    psx_sha256_final(&ctx, digest);
    return sha256_hex(digest) == expected ? 1 : 0;
}

// Returns `served` unchanged, so a caller can record an event and pass on its result in one
// expression.
std::uint32_t psx_resident_record(const char *op, std::int32_t file, std::uint32_t lba, std::uint32_t bytes,
                                  std::uint32_t served) {
    const std::uint64_t n = g_event_total++;
    // The host may supply no frame counter; such events carry frame 0.
    const auto frame_count = mod_host_services().host_frame_count;
    g_events[n % kEventCapacity] = {n,    frame_count ? frame_count() : 0, psx_get_cycle_count(),
                                    op && *op ? op : "?", file, lba, bytes, served != 0 ? 1u : 0u};
    return served;
}

int psx_resident_status_json(char *dst, std::size_t size) {
    std::string text = "[";
    char numbers[256];
    bool first = true;
    for (const ResidentRecord &record : resident_records()) {
        if (!first) text += ',';
        first = false;
        text += "{\"title\":";
        resident_json_string(text, record.title.c_str());
        text += ",\"format\":";
        resident_json_string(text, record.format.c_str());
        text += ",\"state\":";
        resident_json_string(text, record.state.c_str());
        text += ",\"error\":";
        resident_json_string(text, record.error.c_str());
        text += ",\"path\":";
        resident_json_string(text, record.path.c_str());
        // Null after a failed preparation, even while record.earlier still holds a pack; the
        // counts are then 0.
        const PSXResidentPack *pack = record.pack.get();
        std::snprintf(numbers, sizeof numbers,
                      ",\"files\":%u,\"modified\":%u,\"derived\":%u,\"blobs\":%u,\"bytes\":%llu,\"ms\":%.1f}",
                      pack ? unsigned(pack->files.size()) : 0u, pack ? unsigned(pack->modified) : 0u,
                      pack ? unsigned(pack->derived.size()) : 0u, pack ? unsigned(pack->blobs.size()) : 0u,
                      pack ? static_cast<unsigned long long>(pack->byte_size()) : 0ull, record.ms);
        text += numbers;
    }
    text += ']';
    return copy_out(text, dst, size);
}

int psx_resident_events_json(char *dst, std::size_t size, std::uint64_t frame_lo, std::uint64_t frame_hi,
                             std::uint32_t max) {
    const std::uint64_t total = g_event_total;
    const std::uint64_t held = std::min<std::uint64_t>(total, kEventCapacity);
    std::vector<const EventRec *> chosen;
    // Walks back from the newest event, so `max` drops the oldest matches. With 8195 recorded,
    // 8192 are held: numbers 8194 down to 3, in slots 2 down to 0 and then 8191 down to 3.
    for (std::uint64_t k = 0; k < held && chosen.size() < max; ++k) {
        const EventRec &event = g_events[(total - 1 - k) % kEventCapacity];
        if (event.frame >= frame_lo && event.frame <= frame_hi) chosen.push_back(&event);
    }
    char line[256];
    std::snprintf(line, sizeof line, "{\"total\":%llu,\"capacity\":%u,\"entries\":[",
                  static_cast<unsigned long long>(total), kEventCapacity);
    std::string text = line;
    // Chosen newest first, written oldest first.
    for (auto it = chosen.rbegin(); it != chosen.rend(); ++it) {
        const EventRec &event = **it;
        std::snprintf(line, sizeof line, "{\"seq\":%" PRIu64 ",\"frame\":%" PRIu64 ",\"cycle\":%" PRIu64 ",\"op\":",
                      event.seq, event.frame, event.cycle);
        text += line;
        // Added apart from the fixed buffer because the length of `op` has no bound.
        resident_json_string(text, event.op);
        std::snprintf(line, sizeof line, ",\"file\":%d,\"lba\":%u,\"bytes\":%u,\"served\":%u}%s", event.file,
                      event.lba, event.bytes, event.served, it + 1 != chosen.rend() ? "," : "");
        text += line;
    }
    text += "]}";
    return copy_out(text, dst, size);
}

}  // extern "C"
