// Files read out of a "psx-mode2" canonical buffer through its ISO9660 tree.
// The buffer comes from a donor the user chose, so every field is checked.
#include <cstring>

#include "mod_media.h"

namespace VexilCastV4 {

namespace {

constexpr std::uint32_t kM2Block = 2048;
// Of a sector's 2336 bytes, a Form 1 sector uses 8 for the subheader, 2048 for data and the last
// 280 for error detection and correction, which are skipped here.
constexpr std::uint32_t kM2DataOffset = 8;
constexpr std::uint8_t kM2Form2 = 0x20;
constexpr std::uint32_t kM2MinSectors = 17;

// Filled straight from disc records, so the numbers mean nothing until inside() has accepted them.
struct M2Entry {
    std::uint32_t extent = 0;
    std::uint32_t size = 0;
    bool directory = false;
};

// Directory fields fall on odd addresses, so they are put together from single bytes rather than
// read through a wider pointer.
std::uint32_t m2_le32(const std::uint8_t *p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint32_t m2_be32(const std::uint8_t *p) {
    return std::uint32_t(p[3]) | std::uint32_t(p[2]) << 8 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[0]) << 24;
}

char m2_upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// "Movie\\End.str" becomes "MOVIE" and "END.STR", the upper-case form that lookup compares with.
// Empty elements are dropped.
std::vector<std::string> m2_split_path(const std::string &path) {
    std::vector<std::string> parts;
    std::string current;
    for (const char c : path) {
        if (c == '/' || c == '\\') {
            if (!current.empty()) parts.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(m2_upper(c));
        }
    }
    if (!current.empty()) parts.push_back(std::move(current));
    return parts;
}

// A borrowed image with its sector count. Only inside() compares with that count, so it has to
// come before sector(), data() or form2() on an entry's blocks.
class M2View {
public:
    M2View(const std::uint8_t *image, std::size_t size) : image_(image), sectors_(size / MOD_MODE2_SECTOR) {}

    const std::uint8_t *sector(std::uint32_t block) const { return image_ + std::size_t(block) * MOD_MODE2_SECTOR; }
    const std::uint8_t *data(std::uint32_t block) const { return sector(block) + kM2DataOffset; }
    bool form2(std::uint32_t block) const { return (sector(block)[2] & kM2Form2) != 0; }
    bool inside(const M2Entry &entry) const {
        // Widened to 64 bits before adding: a size near the 32-bit maximum would otherwise wrap
        // and yield almost no blocks.
        const std::uint64_t blocks = (std::uint64_t(entry.size) + kM2Block - 1) / kM2Block;
        return std::uint64_t(entry.extent) + blocks <= sectors_;
    }

    // Finds `name` in the directory; false on any malformed record.
    bool lookup(const M2Entry &dir, const std::string &name, M2Entry &found) const {
        // Besides the range, the size limit bounds how long a damaged directory can keep the loop
        // busy.
        if (!dir.directory || dir.size == 0 || dir.size > MOD_MODE2_FILE_LIMIT || !inside(dir)) return false;
        std::uint32_t left = dir.size;
        for (std::uint32_t block = dir.extent; left > 0; ++block) {
            // Directory records are read in 2048-byte blocks, which holds for Form 1 sectors only.
            if (form2(block)) return false;
            const std::uint8_t *bytes = data(block);
            const std::uint32_t used = left < kM2Block ? left : kM2Block;
            left -= used;
            std::uint32_t pos = 0;
            while (pos < used) {
                const std::uint32_t length = bytes[pos];
                // Ends this block only, not the search: the outer loop moves on to the next block
                // while bytes are left.
                if (length == 0) break;
                // Guarantees that the fixed fields up to offset 32 can be read, and that pos moves
                // forward on each round.
                if (length <= 33 || pos + length > used) return false;
                const std::uint8_t *record = bytes + pos;
                const std::uint32_t name_length = record[32];
                // A record of length 40 has room for a name of at most 7 bytes; a longer one would
                // run into the next record.
                if (33 + name_length > length) return false;
                std::string record_name(reinterpret_cast<const char *>(record + 33), name_length);
                // Without a semicolon, find gives npos and substr keeps the whole name, as it does
                // for directories.
                record_name = record_name.substr(0, record_name.find(';'));
                for (char &c : record_name) c = m2_upper(c);
                if (record_name == name) {
                    if (m2_le32(record + 2) != m2_be32(record + 6) || m2_le32(record + 10) != m2_be32(record + 14))
                        return false;
                    // Bit 0x02 of the flags at offset 25 marks a directory, which decides whether
                    // the next path element may be looked up in it.
                    found = {m2_le32(record + 2), m2_le32(record + 10), (record[25] & 0x02) != 0};
                    return true;
                }
                pos += length;
            }
        }
        return false;
    }

private:
    const std::uint8_t *image_;
    std::size_t sectors_;
};

}  // namespace

bool ModMode2Disc::find(const std::string &path, std::uint32_t &first_block, std::uint32_t &byte_size) const {
    first_block = 0;
    byte_size = 0;
    // These tests come before any access: 17 sectors, or 39712 bytes, are the least that contain
    // the descriptor at block 16.
    if (!image || image_size % MOD_MODE2_SECTOR != 0 || image_size < std::size_t(kM2MinSectors) * MOD_MODE2_SECTOR ||
        path.empty())
        return false;
    const M2View view(image, image_size);
    const std::uint8_t *descriptor = view.data(16);
    if (descriptor[0] != 1 || std::memcmp(descriptor + 1, "CD001", 5) != 0 || descriptor[6] != 1) return false;
    const std::uint8_t *root = descriptor + 156;
    // The start of the walk. Each path element then replaces entry with what lookup found inside
    // it.
    M2Entry entry{m2_le32(root + 2), m2_le32(root + 10), true};
    for (const std::string &element : m2_split_path(path)) {
        // The disc stores its own and its parent's entry under the one-byte names 0 and 1, so the
        // dotted forms are refused outright.
        if (element == "." || element == "..") return false;
        M2Entry next;
        if (!view.lookup(entry, element, next)) return false;
        entry = next;
    }
    // The outputs are set only after this, so a directory, an empty file or one reaching past the
    // image leaves both at 0.
    if (entry.directory || entry.size == 0 || !view.inside(entry)) return false;
    first_block = entry.extent;
    byte_size = entry.size;
    return true;
}

bool ModMode2Disc::read(const std::string &path, std::vector<std::uint8_t> &out) const {
    out.clear();
    std::uint32_t first = 0, size = 0;
    // The limit is tested before reserve, so a damaged size field cannot ask for gigabytes.
    if (!find(path, first, size) || size > MOD_MODE2_FILE_LIMIT) return false;
    const M2View view(image, image_size);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(size);
    for (std::uint32_t offset = 0, block = first; offset < size; offset += kM2Block, ++block) {
        if (view.form2(block)) return false;
        // The last block gives only what remains: for 2500 bytes, 2048 and then 452.
        const std::uint32_t take = size - offset < kM2Block ? size - offset : kM2Block;
        bytes.insert(bytes.end(), view.data(block), view.data(block) + take);
    }
    // Handed over only when complete; an earlier return leaves the caller's vector empty.
    out = std::move(bytes);
    return true;
}

}  // namespace VexilCastV4
