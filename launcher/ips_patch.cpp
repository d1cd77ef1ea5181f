/*
 * Applies IPS, IPS32 and BPS patches to a byte buffer and builds the result in a separate heap
 * buffer. The public functions check their pointers and pass on to one of two workers;
 * rom_patch_apply picks the worker from the patch's first bytes. Both workers build in an Output,
 * which frees its buffer on every early return and gives it away only as the last step. IPS lets
 * the output grow record by record, while BPS allocates the declared size up front and proves the
 * result with a checksum.
 */
#include "ips_patch.h"

#include <cstdlib>
#include <cstring>

#include "lodrenui_hash.h"

namespace {

// The length is compared first, so short data is never read past its end.
bool starts_with(const uint8_t *data, std::size_t len, const char *text) {
    const std::size_t n = std::strlen(text);
    return len >= n && std::memcmp(data, text, n) == 0;
}

// A null source is accepted only together with a length of 0.
bool preconditions(const uint8_t *src, std::size_t src_len, const uint8_t *patch, uint8_t **out, std::size_t *out_len) {
    return out && out_len && patch && (src || src_len == 0);
}

// Put together byte by byte, so neither the host's byte order nor the pointer's alignment matters:
// 78 56 34 12 reads as 0x12345678.
uint32_t read_le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A growing result; released unless handed to the caller.
struct Output {
    // Must come from malloc or realloc, because the destructor and the caller both release it with
    // free().
    uint8_t *data = nullptr;
    std::size_t size = 0, capacity = 0;
    ~Output() { std::free(data); }
    void hand_over(uint8_t **out, std::size_t *out_len) {
        *out = data;
        *out_len = size;
        // Keeps the destructor from freeing the buffer that now belongs to the caller.
        data = nullptr;
    }
};

// Grows the output to `end`, zeroing what lies between the old end and it.
bool grow_to(Output &o, std::size_t end) {
    // A record inside the present output changes no size; the output never shrinks.
    if (end <= o.size) return true;
    if (end > IPS_PATCH_MAX_OUTPUT) return false;
    if (end > o.capacity) {
        // Doubling keeps reallocations few: from 4096, an end of 10000 leads to 16384. Cutting
        // back to the maximum still leaves room, since end was checked against it.
        std::size_t capacity = o.capacity ? o.capacity : 4096;
        while (capacity < end) capacity *= 2;
        if (capacity > IPS_PATCH_MAX_OUTPUT) capacity = IPS_PATCH_MAX_OUTPUT;
        // A failed realloc leaves the old block alive, so o.data is replaced only after the check
        // and can still be freed.
        auto *grown = static_cast<uint8_t *>(std::realloc(o.data, capacity));
        if (!grown) return false;
        o.data = grown;
        o.capacity = capacity;
    }
    std::memset(o.data + o.size, 0, end - o.size);
    o.size = end;
    return true;
}

int ips_apply_checked(const uint8_t *src, std::size_t src_len, const uint8_t *patch, std::size_t patch_len,
                      uint8_t **out, std::size_t *out_len) {
    if (patch_len <= 4) return 0;
    const bool wide = starts_with(patch, patch_len, "IPS32");
    if (!wide && !starts_with(patch, patch_len, "PATCH")) return 0;
    // IPS offsets take three bytes and IPS32 offsets four, and each end marker is as long as an
    // offset.
    const std::size_t offset_bytes = wide ? 4 : 3;
    const char *marker = wide ? "EEOF" : "EOF";
    if (patch_len < 5 + offset_bytes) return 0;

    Output o;
    // An empty source still gets a real buffer, since malloc(0) may return null and would look
    // like a failure.
    o.capacity = src_len > 0 ? src_len : 4096;
    o.data = static_cast<uint8_t *>(std::malloc(o.capacity));
    if (!o.data) return 0;
    if (src_len > 0) std::memcpy(o.data, src, src_len);
    o.size = src_len;

    // Starts behind the five-byte header. Every later step forward is checked against what is
    // left, so patch_len - pos can't wrap below zero.
    std::size_t pos = 5;
    for (;;) {
        // The end marker is optional: too few bytes for an offset also ends it.
        if (patch_len - pos < offset_bytes) break;
        // Compared before the offset is decoded, so an IPS offset of 0x454F46, the letters "EOF",
        // always means the end.
        if (std::memcmp(patch + pos, marker, offset_bytes) == 0) break;
        std::size_t offset = 0;
        // Offsets and sizes have their high byte first: 00 01 00 is 256.
        for (std::size_t i = 0; i < offset_bytes; ++i) offset = offset << 8 | patch[pos + i];
        pos += offset_bytes;
        if (patch_len - pos < 2) return 0;
        const std::size_t size = std::size_t(patch[pos]) << 8 | patch[pos + 1];
        pos += 2;
        if (size > 0) {
            if (patch_len - pos < size) return 0;
            if (!grow_to(o, offset + size)) return 0;
            std::memcpy(o.data + offset, patch + pos, size);
            pos += size;
        } else {
            // Size 0 marks a run: two length bytes and one value, so 00 10 FF writes sixteen bytes
            // of 0xFF.
            if (patch_len - pos < 3) return 0;
            const std::size_t run = std::size_t(patch[pos]) << 8 | patch[pos + 1];
            const uint8_t value = patch[pos + 2];
            pos += 3;
            if (!grow_to(o, offset + run)) return 0;
            std::memset(o.data + offset, value, run);
        }
    }
    o.hand_over(out, out_len);
    return 1;
}

// BPS numbers: at most 10 bytes, no 64-bit overflow, never into the footer.
bool read_number(const uint8_t *patch, std::size_t footer, std::size_t &pos, uint64_t &value) {
    // Each byte carries seven bits, lowest group first, and the high bit marks the last byte. Each
    // further byte also adds the new shift, so longer forms start where shorter ones stop: 81 is
    // 1, FF is 127 and 00 80 is 128.
    uint64_t result = 0, shift = 1;
    for (int count = 0; count < 10; ++count) {
        if (pos >= footer) return false;
        const uint8_t byte = patch[pos++];
        const uint64_t part = uint64_t(byte & 0x7F);
        // Dividing avoids the overflow it tests for; a part of 0 is let through first, as it can't
        // be a divisor.
        if (part && shift > (UINT64_MAX - result) / part) return false;
        result += part * shift;
        if (byte & 0x80) {
            value = result;
            return true;
        }
        if (shift > UINT64_MAX / 128) return false;
        shift *= 128;
        if (result > UINT64_MAX - shift) return false;
        result += shift;
    }
    return false;
}

// Moves a copy cursor by a signed BPS delta; false when it would leave 0..2^64.
bool move_cursor(uint64_t &cursor, uint64_t delta_code) {
    // The low bit is the direction and the rest the distance: 4 moves forward by 2, 5 moves back
    // by 2.
    const uint64_t delta = delta_code >> 1;
    if (delta_code & 1) {
        if (delta > cursor) return false;
        cursor -= delta;
    } else {
        if (delta > UINT64_MAX - cursor) return false;
        cursor += delta;
    }
    return true;
}

int bps_apply_checked(const uint8_t *src, std::size_t src_len, const uint8_t *patch, std::size_t patch_len,
                      uint8_t **out, std::size_t *out_len) {
    // The smallest patch is 4 bytes of header, three one-byte numbers and the 12-byte footer.
    if (patch_len < 19 || !starts_with(patch, patch_len, "BPS1")) return 0;
    const std::size_t footer = patch_len - 12;
    // The footer holds the checksums of source, target and patch in that order. The patch's own
    // covers everything before it and is tested before any number is decoded.
    if (lodrenui_crc32_compute(patch, patch_len - 4) != read_le32(patch + patch_len - 4)) return 0;
    if (lodrenui_crc32_compute(src, src_len) != read_le32(patch + footer)) return 0;
    const uint32_t target_crc = read_le32(patch + footer + 4);

    std::size_t pos = 4;
    uint64_t source_size = 0, target_size = 0, metadata_size = 0;
    if (!read_number(patch, footer, pos, source_size) || !read_number(patch, footer, pos, target_size) ||
        !read_number(patch, footer, pos, metadata_size))
        return 0;
    if (source_size != src_len) return 0;
    // Metadata is skipped unread. The check comes before the cast, so pos stays at or before the
    // footer.
    if (metadata_size > footer - pos) return 0;
    pos += std::size_t(metadata_size);
    if (target_size > IPS_PATCH_MAX_OUTPUT) return 0;

    Output o;
    o.size = std::size_t(target_size);
    // An empty target still asks for one byte, so null can only mean that memory ran out.
    o.data = static_cast<uint8_t *>(std::malloc(o.size ? o.size : 1));
    if (!o.data) return 0;
    std::size_t at = 0;
    // Each copy kind has its own cursor, which carries on from where its last copy ended.
    uint64_t source_cursor = 0, target_cursor = 0;
    while (at < o.size) {
        uint64_t action = 0;
        if (!read_number(patch, footer, pos, action)) return 0;
        // The low two bits pick the action and the rest is the length minus one: 21 is a target
        // read of 6 bytes.
        const uint64_t length = (action >> 2) + 1;
        if (length > o.size - at) return 0;
        const std::size_t n = std::size_t(length);
        switch (action & 3) {
            case 0:  // source read
                // Source read has no cursor of its own; it copies from the position at which the
                // output stands.
                if (at > src_len || n > src_len - at) return 0;
                std::memcpy(o.data + at, src + at, n);
                break;
            case 1:  // target read
                if (n > footer - pos) return 0;
                std::memcpy(o.data + at, patch + pos, n);
                pos += n;
                break;
            case 2: {  // source copy
                uint64_t delta = 0;
                if (!read_number(patch, footer, pos, delta) || !move_cursor(source_cursor, delta)) return 0;
                if (source_cursor > src_len || length > src_len - source_cursor) return 0;
                std::memcpy(o.data + at, src + source_cursor, n);
                source_cursor += length;
                break;
            }
            default: {  // target copy, byte by byte so an overlap repeats a run
                uint64_t delta = 0;
                if (!read_number(patch, footer, pos, delta) || !move_cursor(target_cursor, delta)) return 0;
                // Only the start must lie in written output; the copy may run on into its own
                // bytes. With at = 10, cursor 9 and n = 4, byte 9 is repeated into 10 to 13.
                if (target_cursor >= at) return 0;
                std::size_t from = std::size_t(target_cursor);
                for (std::size_t i = 0; i < n; ++i) o.data[at + i] = o.data[from + i];
                target_cursor += length;
                break;
            }
        }
        at += n;
    }
    // The actions must use up the patch exactly; bytes left before the footer make it fail.
    if (pos != footer) return 0;
    if (lodrenui_crc32_compute(o.data, o.size) != target_crc) return 0;
    o.hand_over(out, out_len);
    return 1;
}

}  // namespace

int ips_detect_format(const uint8_t *patch, std::size_t len) {
    if (!patch || len < 4) return 0;
    if (starts_with(patch, len, "PATCH")) return 1;
    if (starts_with(patch, len, "IPS32")) return 2;
    if (starts_with(patch, len, "BPS1")) return 3;
    return 0;
}

int ips_apply(const uint8_t *src, std::size_t src_len, const uint8_t *patch, std::size_t patch_len, uint8_t **out,
              std::size_t *out_len) {
    if (!preconditions(src, src_len, patch, out, out_len)) return 0;
    return ips_apply_checked(src, src_len, patch, patch_len, out, out_len);
}

int bps_apply(const uint8_t *src, std::size_t src_len, const uint8_t *patch, std::size_t patch_len, uint8_t **out,
              std::size_t *out_len) {
    if (!preconditions(src, src_len, patch, out, out_len)) return 0;
    return bps_apply_checked(src, src_len, patch, patch_len, out, out_len);
}

int rom_patch_apply(const uint8_t *src, std::size_t src_len, const uint8_t *patch, std::size_t patch_len, uint8_t **out,
                    std::size_t *out_len) {
    if (!preconditions(src, src_len, patch, out, out_len)) return 0;
    // All that is not BPS goes to the IPS worker, which itself refuses an unknown header.
    if (ips_detect_format(patch, patch_len) == 3)
        return bps_apply_checked(src, src_len, patch, patch_len, out, out_len);
    return ips_apply_checked(src, src_len, patch, patch_len, out, out_len);
}
