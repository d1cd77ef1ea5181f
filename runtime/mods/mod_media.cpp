/*
 * Turns a donor file, cartridge ROM or disc image into one canonical byte buffer and hands it out
 * only when size and SHA-256 match the declaration. load_mod_media checks the declaration, picks a
 * loader by format and compares the digest last; loaders report trouble by throwing, which it
 * turns into false and a message. Disc loaders feed the hash sector by sector, while a file is
 * hashed whole once a ROM is big-endian. The rest finds files in a finished Mode-2 buffer, walking
 * ISO9660 directories from the root record and copying the blocks found.
 */
#include "mod_media.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "config_paths.h"
#include "iso_reader.h"
#include "psx_sha256.h"

namespace VexilCastV4 {

namespace {

// A raw sector is 12 sync bytes, 3 address bytes, the mode byte at offset 15, then 2336 bytes
// whose layout depends on the mode.
constexpr std::uint32_t kRawSector = 2352;
constexpr std::uint32_t kBlock = 2048;
// ISO9660 keeps its first volume descriptor in sector 16, so a disc needs sectors 0 to 16 before
// there is anything to check.
constexpr std::uint32_t kDescriptorBlock = 16;
constexpr std::uint32_t kMinDiscSectors = 17;  // through the volume descriptor
constexpr std::uint64_t kRomMin = 64;
constexpr std::uint64_t kRomMax = 67108864;

// load_mod_media catches this, but read_disc_sector can also be called directly, and then the
// exception reaches its caller.
[[noreturn]] void media_fail(const std::string &message) { throw std::runtime_error(message); }

// Built byte by byte, so the pointer needs no alignment and the result does not depend on the
// host's byte order.
std::uint32_t le32(const std::uint8_t *p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint32_t be32(const std::uint8_t *p) {
    return std::uint32_t(p[3]) | std::uint32_t(p[2]) << 8 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[0]) << 24;
}
std::uint16_t le16(const std::uint8_t *p) { return std::uint16_t(p[0] | p[1] << 8); }
std::uint16_t be16(const std::uint8_t *p) { return std::uint16_t(p[1] | p[0] << 8); }

// Type 1, the standard identifier and version 1 mark the primary descriptor; other descriptor
// types share the identifier, so the type byte matters.
bool is_primary_descriptor(const std::uint8_t *block) {
    return block[0] == 1 && std::memcmp(block + 1, "CD001", 5) == 0 && block[6] == 1;
}
// ISO9660 stores these numbers twice, little-endian then big-endian. Both copies must say 2048,
// the block size the rest of the code assumes.
bool has_2048_blocks(const std::uint8_t *block) { return le16(block + 128) == kBlock && be16(block + 130) == kBlock; }

// Zero when the two copies differ, which no real volume has.
std::uint32_t volume_space_size(const std::uint8_t *block) {
    const std::uint32_t little = le32(block + 80);
    return little == be32(block + 84) ? little : 0;
}

bool valid_declared_identity(std::string_view format, std::uint64_t size, std::string_view sha256) {
    // Mode-2 gets its own limit because its sectors are counted at 2336 bytes, not 2048. Since
    // this runs before a donor is opened, it also caps what the loaders reserve. An unknown format
    // passes here and is refused when the loader is chosen.
    const std::uint64_t limit = format == "psx-mode2" ? MOD_MODE2_SIZE_LIMIT : MOD_MEDIA_SIZE_LIMIT;
    return size >= 1 && size <= limit && valid_sha256_text(sha256);
}

// Track 1 must be data from sector 0; the data track ends where track 2's
// pregap begins.
bool data_track_sectors(const PS1::ISOReader &reader, std::uint32_t &sectors) {
    if (reader.TrackIsAudio(1) || reader.TrackStartLBA(1) != 0) return false;
    // With track 2's pregap at block 2000, the data track is sectors 0 to 1999, so the start
    // address is also the count. A disc with one track uses its whole length.
    sectors = reader.TrackCount() < 2 ? reader.GetSectorCount() : reader.TrackPregapLBA(2);
    return true;
}

std::vector<std::uint8_t> load_mode2_disc(const std::filesystem::path &path, std::uint64_t expected_size,
                                          PsxSha256Ctx &hash) {
    PS1::ISOReader reader;
    if (!reader.Open(path_to_utf8(path))) media_fail("cannot open Mode-2 donor disc");
    std::uint32_t sectors = 0;
    // The size must agree before the buffer is reserved. The smallest disc, 17 sectors, must be
    // declared as 17 * 2336 = 39712 bytes.
    if (!data_track_sectors(reader, sectors) || sectors < kMinDiscSectors || expected_size != std::uint64_t(sectors) * MOD_MODE2_SECTOR)
        media_fail("Mode-2 donor data-track size does not match");
    // Reserved, not sized: zeroing a buffer of up to a gigabyte first would
    // cost as much as reading it.
    std::vector<std::uint8_t> canonical;
    canonical.reserve(expected_size);
    std::uint8_t raw[kRawSector];
    for (std::uint32_t sector = 0; sector < sectors; ++sector) {
        // Byte 15 must say Mode 2, and the 4-byte subheader at 16 must equal its repeat at 20. A
        // sector without a genuine subheader would leave the form test in later file reads
        // meaningless.
        if (!reader.ReadRawSector(sector, raw) || raw[15] != 2 || std::memcmp(raw + 16, raw + 20, 4) != 0)
            media_fail("donor requires raw Mode-2 sectors (BIN/CUE or raw ISO); cooked ISO loses XA media");
        psx_sha256_update(&hash, raw + 16, MOD_MODE2_SECTOR);
        // Keeps offsets 16 to 2351: subheader, data and what follows them. Sync and address are
        // dropped and are not part of the hash.
        canonical.insert(canonical.end(), raw + 16, raw + kRawSector);
    }
    // Sector 16 starts at 16 * 2336 = 37376, and its data 8 bytes later at 37384. The minimum
    // sector count checked above guarantees it is there.
    const std::uint8_t *descriptor = canonical.data() + std::size_t(kDescriptorBlock) * MOD_MODE2_SECTOR + 8;
    // A volume may claim more sectors than the data track holds, but not fewer. Disagreeing size
    // copies give 0, which is below any accepted count and so fails too.
    if (!is_primary_descriptor(descriptor) || !has_2048_blocks(descriptor) || volume_space_size(descriptor) < sectors)
        media_fail("Mode-2 donor has an invalid ISO9660 volume");
    return canonical;
}

std::vector<std::uint8_t> load_data_disc(const std::filesystem::path &path, std::uint64_t expected_size,
                                         PsxSha256Ctx &hash) {
    PS1::ISOReader reader;
    if (!reader.Open(path_to_utf8(path))) media_fail("cannot open donor disc");
    std::uint8_t descriptor[kBlock];
    // The descriptor is checked before the layout, so a disc with no ISO9660 volume gets that
    // message rather than a size mismatch.
    read_disc_sector(reader, kDescriptorBlock, descriptor);
    if (!is_primary_descriptor(descriptor) || !has_2048_blocks(descriptor))
        media_fail("donor disc is not a 2048-byte ISO9660 volume");
    std::uint32_t sectors = 0;
    const bool layout_ok = data_track_sectors(reader, sectors);
    const std::uint32_t volume_sectors = volume_space_size(descriptor);
    if (!layout_ok || volume_sectors == 0 || volume_sectors < sectors || sectors < kMinDiscSectors ||
        expected_size != std::uint64_t(sectors) * kBlock)
        media_fail("donor data-track size does not match");
    std::vector<std::uint8_t> canonical;
    canonical.reserve(expected_size);
    std::uint8_t block[kBlock];
    for (std::uint32_t sector = 0; sector < sectors; ++sector) {
        read_disc_sector(reader, sector, block);
        // Only the 2048 data bytes are hashed and kept, so raw and cooked images of the same data
        // track give the same buffer and digest.
        psx_sha256_update(&hash, block, kBlock);
        canonical.insert(canonical.end(), block, block + kBlock);
    }
    return canonical;
}

// Cartridge ROMs come in three byte orders; the canonical one is big-endian.
void rom_to_big_endian(std::vector<std::uint8_t> &rom) {
    // Reading four bytes here and swapping in twos and fours below rely on load_donor_file having
    // refused ROMs under 64 bytes or not a multiple of 4.
    const std::uint8_t *head = rom.data();
    if (head[0] == 0x80 && head[1] == 0x37 && head[2] == 0x12 && head[3] == 0x40) return;
    // Bytes swapped in pairs: 37 80 40 12 becomes 80 37 12 40.
    if (head[0] == 0x37 && head[1] == 0x80 && head[2] == 0x40 && head[3] == 0x12) {
        for (std::size_t i = 0; i < rom.size(); i += 2) std::swap(rom[i], rom[i + 1]);
        return;
    }
    // Each 32-bit word reversed: 40 12 37 80 becomes 80 37 12 40.
    if (head[0] == 0x40 && head[1] == 0x12 && head[2] == 0x37 && head[3] == 0x80) {
        for (std::size_t i = 0; i < rom.size(); i += 4) {
            std::swap(rom[i], rom[i + 3]);
            std::swap(rom[i + 1], rom[i + 2]);
        }
        return;
    }
    media_fail("unrecognized N64 ROM byte order");
}

std::vector<std::uint8_t> load_donor_file(const std::filesystem::path &path, bool rom, std::uint64_t expected_size) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) media_fail(path_to_utf8(path) + ": " + ec.message());
    // Compared before allocating, so the buffer below is never larger than the declared size that
    // has already passed its limit.
    if (size != expected_size) media_fail("donor file size does not match");
    if (rom && (size < kRomMin || size > kRomMax || size % 4 != 0)) media_fail("invalid N64 ROM size");
    std::vector<std::uint8_t> bytes(expected_size);
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char *>(bytes.data()), std::streamsize(bytes.size()));
    // The file may have grown since it was sized.
    if (!in || std::uint64_t(in.gcount()) != expected_size || in.peek() != std::char_traits<char>::eof())
        media_fail("cannot read complete donor file");
    // Done before the caller hashes, so the declared SHA-256 of a ROM is that of its big-endian
    // form, whichever order the file uses.
    if (rom) rom_to_big_endian(bytes);
    return bytes;
}

// Files read out of a "psx-mode2" canonical buffer through its ISO9660 tree.
// The buffer comes from a donor the user chose, so every field is checked.
constexpr std::uint32_t kSubheaderBytes = 8;
// Bit of the subheader's third byte. A Form 2 sector carries 2324 data bytes instead of 2048, so
// it cannot be read as an ordinary file block.
constexpr std::uint8_t kSubmodeForm2 = 0x20;

// The extent is a block number from the start of the image, the size a count of bytes.
struct DirEntry {
    std::uint32_t extent = 0;
    std::uint32_t size = 0;
    bool directory = false;
};

// Changes only a to z and ignores the locale, so both sides of a name comparison fold alike on
// every system.
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// "\xa//intro.str" gives "XA" and "INTRO.STR": either slash separates, and leading, doubled or
// trailing ones add no empty element.
std::vector<std::string> split_donor_path(const std::string &path) {
    std::vector<std::string> parts;
    std::string current;
    for (const char c : path) {
        if (c == '/' || c == '\\') {
            if (!current.empty()) parts.push_back(std::move(current));
            // A moved-from string has no specified content, so it is cleared before the next
            // element is collected.
            current.clear();
        } else {
            current.push_back(ascii_upper(c));
        }
    }
    if (!current.empty()) parts.push_back(std::move(current));
    return parts;
}

// Borrows the image, which must outlive the view. The sector accessors do no range check: a caller
// proves an entry with inside() first and then stays within its blocks.
class Mode2View {
public:
    Mode2View(const std::uint8_t *image, std::size_t size) : image_(image), sectors_(size / MOD_MODE2_SECTOR) {}

    const std::uint8_t *sector(std::uint32_t block) const { return image_ + std::size_t(block) * MOD_MODE2_SECTOR; }
    const std::uint8_t *data(std::uint32_t block) const { return sector(block) + kSubheaderBytes; }
    bool form2(std::uint32_t block) const { return (sector(block)[2] & kSubmodeForm2) != 0; }
    bool inside(const DirEntry &entry) const {
        // Rounds up to whole blocks, so 2049 bytes need 2. The 64-bit sum keeps a huge extent from
        // wrapping round to a small, acceptable number.
        const std::uint64_t blocks = (std::uint64_t(entry.size) + kBlock - 1) / kBlock;
        return std::uint64_t(entry.extent) + blocks <= sectors_;
    }

    // Finds `name` in the directory; false on any malformed record.
    bool lookup(const DirEntry &dir, const std::string &name, DirEntry &found) const {
        // Checking the whole directory here bounds every block the loop below reads.
        if (!dir.directory || dir.size == 0 || dir.size > MOD_MODE2_FILE_LIMIT || !inside(dir)) return false;
        std::uint32_t left = dir.size;
        for (std::uint32_t block = dir.extent; left > 0; ++block) {
            if (form2(block)) return false;
            const std::uint8_t *bytes = data(block);
            // A directory of 3000 bytes uses 2048 from its first block and 952 from the second.
            const std::uint32_t used = left < kBlock ? left : kBlock;
            left -= used;
            std::uint32_t pos = 0;
            while (pos < used) {
                const std::uint32_t length = bytes[pos];
                // Records do not cross blocks; a zero length means the rest of this block is
                // padding, and the search goes on in the next one.
                if (length == 0) break;
                // 33 fixed bytes come before the name, so a record with a name has at least 34. It
                // must also end within the used part of the block.
                if (length <= 33 || pos + length > used) return false;
                const std::uint8_t *record = bytes + pos;
                const std::uint32_t name_length = record[32];
                if (33 + name_length > length) return false;
                std::string record_name(reinterpret_cast<const char *>(record + 33), name_length);
                // Removes the version, so "INTRO.STR;1" matches "INTRO.STR". The searched name
                // keeps any suffix it has, so a path must be given without one.
                record_name = record_name.substr(0, record_name.find(';'));
                for (char &c : record_name) c = ascii_upper(c);
                if (record_name == name) {
                    // Extent and size are each stored in both byte orders. Disagreement ends the
                    // search rather than leaving a choice between two values.
                    if (le32(record + 2) != be32(record + 6) || le32(record + 10) != be32(record + 14))
                        return false;
                    found = {le32(record + 2), le32(record + 10), (record[25] & 0x02) != 0};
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

// The mode byte decides where the 2048 bytes start: offset 16 in Mode 1, offset 24 in Mode 2,
// where the 8-byte subheader comes first.
void read_disc_sector(PS1::ISOReader &reader, std::uint32_t sector, std::uint8_t *out) {
    std::uint8_t raw[kRawSector];
    if (reader.ReadRawSector(sector, raw)) {
        if (raw[15] == 1) {
            std::memcpy(out, raw + 16, kBlock);
        } else if (raw[15] == 2) {
            std::memcpy(out, raw + 24, kBlock);
        } else {
            media_fail("donor volume contains a non-data sector");
        }
        return;
    }
    if (!reader.ReadSector(sector, out)) media_fail("cannot read donor volume sector");
}

bool load_mod_media(const std::filesystem::path &path, std::string_view format, std::uint64_t expected_size,
                    std::string_view expected_sha256, ModMediaBytes &out, std::string *error) {
    out.reset();
    if (error) error->clear();
    try {
        if (!valid_declared_identity(format, expected_size, expected_sha256))
            media_fail("invalid donor size or SHA-256");
        // The disc loaders update this context as they read, which saves a second pass over a
        // large buffer; only the file branch hashes here.
        PsxSha256Ctx hash;
        psx_sha256_init(&hash);
        std::vector<std::uint8_t> canonical;
        if (format == "psx-mode2") {
            canonical = load_mode2_disc(path, expected_size, hash);
        } else if (format == "psx-disc") {
            canonical = load_data_disc(path, expected_size, hash);
        } else if (format == "file" || format == "n64-rom") {
            canonical = load_donor_file(path, format == "n64-rom", expected_size);
            psx_sha256_update(&hash, canonical.data(), canonical.size());
        } else {
            media_fail("unsupported donor media format");
        }
        std::uint8_t digest[32];
        psx_sha256_final(&hash, digest);
        if (sha256_hex(digest) != expected_sha256) media_fail("donor SHA-256 does not match");
        // Moved rather than copied, and const from here on, so resolvers can share it. The caller
        // receives no bytes before the digest has matched.
        out = std::make_shared<const std::vector<std::uint8_t>>(std::move(canonical));
        return true;
    } catch (const std::exception &failure) {
        // Out of memory for a large donor lands here too.
        out.reset();
        if (error) *error = failure.what();
        return false;
    }
}

bool ModMode2Disc::find(const std::string &path, std::uint32_t &first_block, std::uint32_t &byte_size) const {
    first_block = 0;
    byte_size = 0;
    // At least 17 whole sectors must exist before the descriptor in sector 16 is touched.
    if (!image || image_size % MOD_MODE2_SECTOR != 0 || image_size < std::size_t(kMinDiscSectors) * MOD_MODE2_SECTOR ||
        path.empty())
        return false;
    const Mode2View view(image, image_size);
    const std::uint8_t *descriptor = view.data(kDescriptorBlock);
    if (!is_primary_descriptor(descriptor)) return false;
    // The root directory's record sits inside the descriptor at offset 156, laid out like any
    // other record. Its directory flag is not read but taken as set.
    const std::uint8_t *root = descriptor + 156;
    DirEntry entry{le32(root + 2), le32(root + 10), true};
    for (const std::string &element : split_donor_path(path)) {
        if (element == "." || element == "..") return false;
        DirEntry next;
        // An element in the middle of the path that turns out to be a file fails on the next
        // round, since lookup accepts only directories.
        if (!view.lookup(entry, element, next)) return false;
        entry = next;
    }
    // Lookup range-checks the directory it searches, not the entry it returns, so the final file
    // is checked here. A path of slashes alone ends on the root and is refused.
    if (entry.directory || entry.size == 0 || !view.inside(entry)) return false;
    first_block = entry.extent;
    byte_size = entry.size;
    return true;
}

bool ModMode2Disc::read(const std::string &path, std::vector<std::uint8_t> &out) const {
    out.clear();
    std::uint32_t first = 0, size = 0;
    // Only reading whole has this limit: find still reports the position and size of a larger
    // file.
    if (!find(path, first, size) || size > MOD_MODE2_FILE_LIMIT) return false;
    const Mode2View view(image, image_size);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(size);
    for (std::uint32_t offset = 0, block = first; offset < size; offset += kBlock, ++block) {
        // Bytes gathered so far are in a local vector, so stopping midway leaves the caller's
        // vector empty.
        if (view.form2(block)) return false;
        // A file of 5000 bytes takes 2048, 2048 and then 904, leaving out the padding of its last
        // block.
        const std::uint32_t take = size - offset < kBlock ? size - offset : kBlock;
        bytes.insert(bytes.end(), view.data(block), view.data(block) + take);
    }
    out = std::move(bytes);
    return true;
}

}  // namespace VexilCastV4
