// Library names, segment folders and the ".ranges" manifests the external
// compiler writes beside each library.
#include <strings.h>
#include "psx_hex.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "crc32.h"
#include "overlay_loader.h"
#include "psx_memory.h"

namespace {

// Reads exactly eight digits with no prefix or sign, stopping at the first character that is not
// one. out may be null for a check without a result, and is written only on success.
bool hex8(const char *p, u32 *out) {
    u32 v = 0;
    for (int i = 0; i < 8; ++i) {
        const int d = psx_hex_digit(p[i]);
        if (d < 0) return false;
        v = (v << 4) | u32(d);
    }
    if (out) *out = v;
    return true;
}

// A carriage return counts as blank, so lines ending in CR LF parse like the others.
bool blank(char c) { return c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == ' '; }

constexpr u32 kPhysMask = 0x1FFFFFFFu;
// 8 MB: the address window in which the console's 2 MB of RAM appears four times.
constexpr u32 kRamLimit = 0x800000u;

// Accepts KUSEG (0), KSEG0 (4) and KSEG1 (5); for example 0x80010000 >> 29 is 4.
bool segment_bits_ok(u32 value) {
    const u32 top = value >> 29;
    return top == 0 || top == 4 || top == 5;
}

// One line of the manifest being read.
struct LineReader {
    const char *p;
    const char *end;

    // A hex field of 1 to max_digits digits after optional blanks, ended by a blank or the line end.
    bool field(u64 *out, int max_digits) {
        while (p < end && blank(*p)) ++p;
        u64 v = 0;
        int digits = 0;
        while (p < end && psx_hex_digit(*p) >= 0) {
            // Too many digits is a failure, not a truncation: with a limit of 8, a ninth digit
            // refuses the field.
            if (++digits > max_digits) return false;
            v = (v << 4) | u64(psx_hex_digit(*p));
            ++p;
        }
        // A field must have a digit and end cleanly, so "12G" is refused instead of being read as
        // 0x12.
        if (digits == 0 || (p < end && !blank(*p))) return false;
        *out = v;
        return true;
    }
    bool only_blanks() {
        while (p < end && blank(*p)) ++p;
        return p == end;
    }
};

// Collects one manifest. The flags stay set once raised, so a bad line early on still refuses the
// whole text. There is no destructor for the records: parse_manifest_text either frees them or
// hands them to its caller.
struct ManifestParse {
    OverlayManifestRecord *records = nullptr;
    int count = 0;
    int capacity = 0;
    bool malformed = false;
    bool out_of_memory = false;
    bool has_segment = false;
    // A manifest without an S line belongs to KSEG0.
    u32 segment = 0x80000000u;
    bool has_pair = false;
    u64 pair_id = 0;
    // 0 when there is no provenance line, 1 for hosted, 2 for orphan, -1 for an unknown text or a
    // second such line.
    int provenance = 0;
    bool provenance_seen = false;

    // Growth may move the array, so a pointer from an earlier append must not be kept. When
    // realloc fails the old block stays in records and is still freed later. A new record starts
    // zeroed, hence with no ranges.
    OverlayManifestRecord *append() {
        if (count == capacity) {
            const int grown = capacity ? capacity * 2 : 1024;
            void *more = std::realloc(records, sizeof(OverlayManifestRecord) * std::size_t(grown));
            if (!more) return nullptr;
            records = static_cast<OverlayManifestRecord *>(more);
            capacity = grown;
        }
        OverlayManifestRecord *r = &records[count++];
        std::memset(r, 0, sizeof *r);
        return r;
    }

    void provenance_line(const char *line, std::size_t n) {
        static constexpr char kHosted[] = "# vexilcast overlay provenance hosted-v1";
        static constexpr char kOrphan[] = "# vexilcast overlay provenance orphan-v1";
        int value = -1;
        if (n == sizeof kHosted - 1 && std::memcmp(line, kHosted, n) == 0) value = 1;
        else if (n == sizeof kOrphan - 1 && std::memcmp(line, kOrphan, n) == 0) value = 2;
        provenance = provenance_seen ? -1 : value;
        provenance_seen = true;
    }

    void record_line(LineReader in, char kind) {
        u64 a = 0, b = 0;
        switch (kind) {
        case 'S':
            // The segment must come at most once and before the first function, because entries
            // are checked against it as they are read. Its low 29 bits must be 0, which leaves 0,
            // 80000000 and A0000000.
            if (!in.field(&a, 8) || !in.only_blanks() || has_segment || count > 0 || !segment_bits_ok(u32(a)) ||
                (a & kPhysMask) != 0) {
                malformed = true;
                return;
            }
            has_segment = true;
            segment = u32(a);
            return;
        case 'P':
            if (!in.field(&a, 16) || !in.only_blanks() || has_pair) {
                malformed = true;
                return;
            }
            has_pair = true;
            pair_id = a;
            return;
        case 'F': {
            if (!in.field(&a, 8) || !in.field(&b, 8) || !in.only_blanks() || (u32(a) >> 29) != (segment >> 29)) {
                malformed = true;
                return;
            }
            OverlayManifestRecord *r = append();
            if (!r) {
                out_of_memory = true;
                return;
            }
            r->entry = u32(a);
            r->crc = u32(b);
            r->valid = 1;
            return;
        }
        default:  // 'R'
            if (!in.field(&a, 8) || !in.field(&b, 8) || !in.only_blanks()) {
                malformed = true;
                return;
            }
            // A range ahead of the first function has no owner and is passed over, though its
            // fields must still parse.
            if (count == 0) return;
            OverlayManifestRecord &r = records[count - 1];
            // Ranges belong to the latest F line. An empty range, or one more than the record can
            // hold, refuses the manifest.
            if (b == 0 || r.range_count >= OVERLAY_MANIFEST_MAX_RANGES) {
                malformed = true;
                return;
            }
            r.range_start[r.range_count] = u32(a);
            r.range_len[r.range_count] = u32(b);
            ++r.range_count;
            return;
        }
    }

    void line(const char *text, std::size_t n) {
        std::size_t before_cr = 0;
        while (before_cr < n && text[before_cr] != '\r') ++before_cr;
        // Both limits apply: 159 bytes in all and 128 before the first carriage return.
        bool bad = n > 159 || before_cr > 128;
        for (std::size_t i = 0; i < n && !bad; ++i)
            if (text[i] == '\0' || static_cast<unsigned char>(text[i]) >= 0x80) bad = true;
        if (bad) {
            malformed = true;
            return;
        }
        if (n == 0) return;
        const std::size_t without_cr = text[n - 1] == '\r' ? n - 1 : n;
        // 31 is the length of the prefix including its last blank. The line is compared without
        // its closing carriage return.
        if (without_cr >= 31 && std::memcmp(text, "# vexilcast overlay provenance ", 31) == 0) {
            provenance_line(text, without_cr);
            return;
        }
        LineReader in{text, text + n};
        while (in.p < in.end && blank(*in.p)) ++in.p;
        if (in.p == in.end) return;
        const char kind = *in.p;
        // Other leading characters, such as those of ordinary remarks, are skipped without marking
        // the text malformed.
        if (kind != 'S' && kind != 'P' && kind != 'F' && kind != 'R') return;
        // The letter has to stand alone: "F 80010000 ..." is a record, a word starting with F is
        // not.
        if (in.p + 1 < in.end && !blank(in.p[1])) return;
        ++in.p;
        record_line(in, kind);
    }

    bool consistent() const {
        // The count is tested first, since records[count - 1] needs at least one record.
        if (count == 0 || malformed || out_of_memory || !man_structurally_valid(&records[count - 1])) return false;
        std::vector<u32> entries;
        entries.reserve(std::size_t(count));
        for (int i = 0; i < count; ++i) {
            const OverlayManifestRecord &r = records[i];
            if (r.range_count <= 0) return false;
            const u32 entry = r.entry & kPhysMask;
            bool inside = false;
            for (int k = 0; k < r.range_count; ++k) {
                const u32 start = r.range_start[k] & kPhysMask;
                // The mask keeps the start below 8 MB, and the 64-bit sum keeps the end there too,
                // so the 32-bit sum on the next line cannot wrap.
                if ((start & 0x1F800000u) != 0 || u64(start) + r.range_len[k] > kRamLimit) return false;
                if (start <= entry && entry < start + r.range_len[k]) inside = true;
            }
            if (!inside) return false;
            entries.push_back(entry);
        }
        std::sort(entries.begin(), entries.end());
        // After sorting, equal entries are neighbours; two functions at one physical address
        // refuse the manifest.
        return std::adjacent_find(entries.begin(), entries.end()) == entries.end();
    }
};

}  // namespace

int psx_overlay_cache_name_parse(const char *name, u32 *first, u32 *second) {
    if (!name) return 0;
    const std::size_t n = std::strlen(name);
    // 20 is 8 digits, an underscore, 8 digits and ".so", as in 80010000_1A2B3C4D.so. 29 adds
    // another underscore and 8 digits, which are checked but not returned. The outputs may be
    // written even when the name is refused further on.
    if (n != 20 && n != 29) return 0;
    if (name[8] != '_' || !hex8(name, first) || !hex8(name + 9, second)) return 0;
    if (n == 29 && (name[17] != '_' || !hex8(name + 18, nullptr))) return 0;
    return std::strcmp(name + n - 3, ".so") == 0 ? 1 : 0;
}

// Takes the segment from the folder that directly holds the file, ignoring case:
// ".../seg-kseg1/x.so" gives 0xA0000000. Anything unrecognised, including a path without a slash,
// counts as KSEG0.
u32 cache_seg_from_path(const char *path) {
    if (!path) return 0x80000000u;
    const char *end = std::strrchr(path, '/');
    if (!end) return 0x80000000u;
    const char *begin = end;
    while (begin > path && begin[-1] != '/') --begin;
    if (end - begin == 9) {
        if (strncasecmp(begin, "seg-kuseg", 9) == 0) return 0x00000000u;
        if (strncasecmp(begin, "seg-kseg1", 9) == 0) return 0xA0000000u;
    }
    return 0x80000000u;
}

int man_structurally_valid(const OverlayManifestRecord *r) {
    if (!r || !r->valid || r->range_count < 1 || r->range_count > OVERLAY_MANIFEST_MAX_RANGES) return 0;
    // The entry must lie below 8 MB and be word-aligned; 0x1F800003 covers both in one mask.
    if (!segment_bits_ok(r->entry) || (r->entry & 0x1F800003u) != 0) return 0;
    const u32 entry = r->entry & kPhysMask;
    bool covered = false;
    for (int i = 0; i < r->range_count; ++i) {
        const u32 start = r->range_start[i];
        const u32 len = r->range_len[i];
        // Range starts are given as KSEG0 addresses even if the entry is in another segment, and a
        // range holds whole words, at least one.
        if (start < 0x80000000u || start > 0x807FFFFFu || (start & 3) || (len & 3) || len < 4) return 0;
        const u32 phys = start & kPhysMask;
        if (u64(phys) + len > kRamLimit) return 0;
        for (int k = 0; k < i; ++k) {
            const u32 other = r->range_start[k] & kPhysMask;
            // Two ranges may touch but not overlap: 0x10000 with length 0x100 and 0x10100 pass
            // together, while 0x100FC in place of 0x10100 fails.
            if (phys < other + r->range_len[k] && other < phys + len) return 0;
        }
        // The whole four-byte instruction at the entry has to be inside, so the last valid entry
        // is four bytes before the range's end.
        if (phys <= entry && entry <= phys + len - 4) covered = true;
    }
    return covered ? 1 : 0;
}

OverlayManifestRecord *parse_manifest_text(const char *text, std::size_t size, int *count, u64 *pair_id,
                                           int *has_pair, int *provenance, u32 *segment) {
    ManifestParse m;
    for (std::size_t at = 0; at < size;) {
        const void *lf = std::memchr(text + at, '\n', size - at);
        const std::size_t n = lf ? std::size_t(static_cast<const char *>(lf) - (text + at)) : size - at;
        m.line(text + at, n);
        // Steps over the line feed; for a last line without one this passes size and ends the
        // loop.
        at += n + 1;
    }
    // The count stays 0 unless the manifest is accepted, while the other outputs report what was
    // read even from a refused one. Accepted records belong to the caller, who releases them with
    // std::free.
    if (count) *count = 0;
    if (pair_id) *pair_id = m.pair_id;
    if (has_pair) *has_pair = m.has_pair ? 1 : 0;
    if (provenance) *provenance = m.provenance;
    if (segment) *segment = m.segment;
    if (!m.consistent()) {
        std::free(m.records);
        return nullptr;
    }
    if (count) *count = m.count;
    return m.records;
}

OverlayManifestRecord *parse_manifest(const char *path, int *count, u64 *pair_id, int *has_pair, int *provenance,
                                      u32 *segment) {
    if (count) *count = 0;
    FILE *f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) return nullptr;
    std::vector<char> bytes;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
    const bool read_ok = !std::ferror(f);
    std::fclose(f);
    // A file cut short by a read error is dropped, since its first part could parse as a smaller
    // valid manifest.
    if (!read_ok) return nullptr;
    return parse_manifest_text(bytes.data(), bytes.size(), count, pair_id, has_pair, provenance, segment);
}

// One CRC runs through all ranges in manifest order, so the order is part of the result. A null
// record or missing RAM gives 0.
u32 overlay_manifest_record_crc(const OverlayManifestRecord *r) {
    const u8 *ram = memory_get_ram_ptr();
    u32 crc = 0xFFFFFFFFu;
    for (int i = 0; r && ram && i < r->range_count && i < OVERLAY_MANIFEST_MAX_RANGES; ++i) {
        const u32 phys = r->range_start[i] & kPhysMask;
        for (u32 done = 0; done < r->range_len[i];) {
            // Up to the end of the mirror, then on from its start.
            const u32 offset = (phys + done) & g_psx_ram_mask;
            // With 2 MB of RAM, a range at 0x1FFF00 of length 0x200 is hashed as 0x100 bytes up to
            // the end and 0x100 from offset 0.
            const u32 run = std::min(r->range_len[i] - done, g_psx_ram_mask + 1 - offset);
            crc = crc32_update(crc, ram + offset, run);
            done += run;
        }
    }
    return crc ^ 0xFFFFFFFFu;
}
