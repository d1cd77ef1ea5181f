#include "disc_identity.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>
#include <vector>

#include "crc32.h"
#include "cue_sheet.h"
#include "disc_ascii.h"
#include "disc_digest.h"
#include "disc_path.h"
#include "iso_reader.h"
#include "psx_sha256.h"

namespace VexilCastV4 {

namespace {

namespace fs = std::filesystem;

constexpr u32 kUserSector = 2048;
constexpr u32 kRawSector = 2352;
constexpr std::size_t kSystemCnfLimit = 4096;
constexpr u32 kChdScanSectors = 8192;
constexpr u64 kPlainScanBytes = 16u << 20;
constexpr std::size_t kCrcChunk = 1u << 20;
// Sector 16 of a raw image (Mode 2 Form 1 user data), then of a 2048-byte one.
constexpr u64 kRawDescriptorOffset = 16 * 2352 + 24;
constexpr u64 kCookedDescriptorOffset = 16 * 2048;

bool is_letter(u8 c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(u8 c) { return c >= '0' && c <= '9'; }
char upper(u8 c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : char(c); }

bool is_volume_descriptor(const u8 *sector) {
    return sector[0] == 1 && std::memcmp(sector + 1, "CD001", 5) == 0 && sector[6] == 1;
}

std::string volume_id_of(const u8 *sector) {
    std::string id(reinterpret_cast<const char *>(sector + 40), 32);
    while (!id.empty() && (id.back() == ' ' || id.back() == '\t')) id.pop_back();
    return id;
}

bool contains(std::string_view haystack, const std::string &needle) {
    return !needle.empty() && needle.size() <= haystack.size() && haystack.find(needle) != std::string_view::npos;
}

bool serial_found(std::string_view range, const std::string &expected, const std::string &boot_serial) {
    const std::string needle1 = disc_ascii_upper(expected);
    std::string needle2 = needle1;
    if (needle1.size() == 10 && needle1[4] == '-')
        needle2 = needle1.substr(0, 4) + "_" + needle1.substr(5, 3) + "." + needle1.substr(8, 2);
    return contains(range, needle1) || contains(range, needle2) || (!boot_serial.empty() && boot_serial == needle1);
}

// The serial match, boot serial scan and region of a readable scan range.
void examine_scan_range(DiscIdentity &id, const std::vector<u8> &range, const std::string &expected_serial) {
    if (id.boot_serial.empty()) id.boot_serial = scan_boot_serial(range.data(), range.size());
    if (id.serial_checked)
        id.serial_match = serial_found(std::string_view(reinterpret_cast<const char *>(range.data()), range.size()),
                                       expected_serial, id.boot_serial);
    id.region = region_from_serial(id.boot_serial.empty() ? expected_serial : id.boot_serial);
}

void store_crc(DiscIdentity &id, u32 crc, u32 expected_crc) {
    id.image_crc32 = crc;
    id.crc_computed = true;
    if (id.crc_expected) id.crc_match = crc == expected_crc;
}

bool crc32_of_stream(std::istream &in, u64 size, u32 *crc) {
    in.clear();
    in.seekg(0);
    if (!in) return false;
    std::vector<char> chunk(kCrcChunk);
    u32 running = 0xFFFFFFFFu;
    for (u64 done = 0; done < size;) {
        const std::size_t want = std::size_t(std::min<u64>(kCrcChunk, size - done));
        in.read(chunk.data(), std::streamsize(want));
        if (std::size_t(in.gcount()) != want) return false;
        running = crc32_update(running, chunk.data(), want);
        done += want;
    }
    *crc = ~running;
    return true;
}

// A CHD holds every track in one file, so it meets the cue requirement.
void judge(DiscIdentity &id, const NetplayDiscExpect &expect, bool complete_set) {
    id.netplay_ok = true;
    id.netplay_message.clear();
    char message[160] = {};
    if (!id.toc_mounted) {
        std::snprintf(message, sizeof(message), "Disc TOC could not be opened for netplay.");
    } else if (expect.require_cue && !complete_set) {
        std::snprintf(message, sizeof(message),
                      "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.");
    } else if (expect.required_tracks >= 1 && id.track_count != u32(expect.required_tracks)) {
        std::snprintf(message, sizeof(message),
                      "Disc has %d track(s); netplay requires %d (use the supported multi-track .cue dump).",
                      int(id.track_count), int(expect.required_tracks));
    } else if (expect.has_required_leadout_lba && id.sector_count != expect.required_leadout_lba) {
        std::snprintf(message, sizeof(message), "Disc lead-out LBA %u != required %u.", unsigned(id.sector_count),
                      unsigned(expect.required_leadout_lba));
    } else if (!expect.required_disc_fp.empty() && expect.required_disc_fp != id.toc_fingerprint) {
        std::snprintf(message, sizeof(message), "Disc TOC fingerprint does not match this build's required dump.");
    } else {
        return;
    }
    id.netplay_ok = false;
    id.netplay_message = message;
}

u32 le32_at(const u8 *p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }

// Every track's INDEX 01 lies inside its file, and no TRACK is left without one.
std::string cue_layout_problem(const fs::path &cue) {
    const CueSheet sheet = parse_cue_sheet(cue);
    const std::string name = cue.string();
    if (!sheet.unindexed_tracks.empty())
        return fmt::format("{}: TRACK {:02} has no INDEX 01; the cue sheet is cut short or broken.", name,
                           sheet.unindexed_tracks.front());
    if (sheet.tracks.empty()) return fmt::format("{}: the cue sheet lists no TRACK with an INDEX 01.", name);
    for (const CueTrack &t : sheet.tracks) {
        if (t.file_index >= sheet.files.size()) continue;
        const fs::path &file = sheet.files[std::size_t(t.file_index)].path;
        std::error_code ec;
        const u64 bytes = fs::file_size(file, ec);
        if (ec) continue;
        const u64 sector_bytes = t.sector_size > 0 ? u64(t.sector_size) : kRawSector;
        const u64 sectors = bytes / sector_bytes;
        const s32 last_index = std::max(t.index01, t.has_index00 ? t.index00 : 0);
        if (u64(last_index) >= sectors)
            return fmt::format(
                "{}: track {:02} begins at sector {} of this file, which holds only {} sectors; the "
                "track file is cut short.",
                file.string(), t.number, last_index, sectors);
    }
    return {};
}

// The reader is open; sector 16 was read into `descriptor` when `has_descriptor`.
std::string image_layout_problem(const PS1::ISOReader &reader, const DiscPathResolution &r, const u8 *descriptor,
                                 bool has_descriptor) {
    if (path_has_extension_ci(r.mount_path, ".cue")) {
        const std::string problem = cue_layout_problem(r.mount_path);
        if (!problem.empty()) return problem;
    }
    const u32 count = reader.GetSectorCount();
    if (count <= 16)
        return fmt::format("{}: {} sectors are too few for a disc image (the volume descriptor lies in sector 16).",
                           r.data_path.string(), count);
    if (!has_descriptor) return {};
    const u32 data_end = reader.TrackCount() >= 2 ? reader.TrackPregapLBA(2) : count;
    const u32 data_start = reader.TrackStartLBA(1);
    const u32 present = data_end > data_start ? data_end - data_start : 0;
    const u32 declared = le32_at(descriptor + 80);
    if (present < declared)
        return fmt::format(
            "{}: the data track holds {} sectors, but its ISO9660 volume needs {}; the image is cut "
            "short.",
            r.data_path.string(), present, declared);
    return {};
}

void mount_toc(DiscIdentity &id, const DiscPathResolution &r) {
    PS1::ISOReader reader;
    // The sheet's refusal is the identity's error, said by whoever reports it.
    reader.SetSheetErrorsQuiet(true);
    if (!disc_image_files_regular(r.mount_path) || !reader.Open(r.mount_path.string())) {
        id.error = "Could not mount the disc image for TOC inspection (missing track FILE or unreadable cue).";
        id.layout_problem = r.note.empty() ? r.mount_path.string() + ": the disc image cannot be mounted." : r.note;
        return;
    }
    id.toc_mounted = true;
    u8 sector[kUserSector];
    const bool has_descriptor = reader.ReadSector(16, sector) && is_volume_descriptor(sector);
    id.layout_problem = image_layout_problem(reader, r, sector, has_descriptor);
    if (has_descriptor) {
        std::vector<u8> cnf(kSystemCnfLimit, 0);
        const u64 got = reader.ReadFile("SYSTEM.CNF", cnf.data(), cnf.size());
        id.boot_serial = scan_boot_serial(cnf.data(), std::size_t(got));
    }
    id.track_count = std::max<u32>(1, u32(reader.TrackCount()));
    id.sector_count = reader.GetSectorCount();
    id.toc_fingerprint = disc_toc_fingerprint(reader);
}

void identify_chd(DiscIdentity &id, const DiscPathResolution &r, const std::string &expected_serial,
                  u32 expected_crc, bool compute_crc) {
    PS1::ISOReader reader;
    if (!disc_is_regular_file(r.mount_path) || !reader.Open(r.mount_path.string())) {
        id.error = "Could not open or decode the CHD disc image.";
        return;
    }
    id.opened = true;
    u8 sector[kRawSector];
    if (!reader.ReadSector(16, sector) || !is_volume_descriptor(sector)) {
        id.error = "No ISO9660 CD001 header was found in the CHD data track.";
        id.region = region_from_serial(expected_serial);
        return;
    }
    id.iso9660 = true;
    id.volume_id = volume_id_of(sector);

    const u32 count = reader.GetSectorCount();
    const u32 scan_sectors = std::min(count, kChdScanSectors);
    std::vector<u8> range(std::size_t(scan_sectors) * kUserSector, 0);
    bool scanned = true;
    for (u32 lba = 0; lba < scan_sectors && scanned; ++lba)
        scanned = reader.ReadSector(lba, range.data() + std::size_t(lba) * kUserSector);
    if (scanned) {
        examine_scan_range(id, range, expected_serial);
    } else {
        id.error = "The CHD header is present, but its data track could not be scanned.";
        id.region = region_from_serial(id.boot_serial.empty() ? expected_serial : id.boot_serial);
    }

    if (!compute_crc) return;
    u32 running = 0xFFFFFFFFu;
    for (u32 lba = 0; lba < count; ++lba) {
        if (!reader.ReadRawSector(lba, sector)) {
            id.error = "The CHD opened, but a raw sector could not be decoded.";
            return;
        }
        running = crc32_update(running, sector, kRawSector);
    }
    store_crc(id, ~running, expected_crc);
}

// Reads `size` bytes at `offset`; false when the file is shorter.
bool read_at(std::istream &in, u64 offset, u8 *out, std::size_t size) {
    in.clear();
    in.seekg(std::streamoff(offset));
    in.read(reinterpret_cast<char *>(out), std::streamsize(size));
    const bool ok = std::size_t(in.gcount()) == size;
    in.clear();
    return ok;
}

// Returns false when the data file does not open.
bool identify_plain(DiscIdentity &id, const DiscPathResolution &r, const std::string &expected_serial,
                    u32 expected_crc, bool compute_crc) {
    std::ifstream in;
    // A cue sheet left in place of its data is text, not a disc to look into.
    const bool unusable_sheet = path_has_extension_ci(r.data_path, ".cue");
    if (!unusable_sheet && disc_is_regular_file(r.data_path)) in.open(r.data_path, std::ios::binary | std::ios::ate);
    if (!in.is_open()) {
        const std::string problem = unusable_sheet || r.data_path.empty() ? std::string() : disc_file_problem(r.data_path);
        id.error = !r.note.empty()   ? r.note
                   : !problem.empty() ? r.data_path.string() + ": " + problem
                                      : "Could not open the disc image or its CUE-referenced BIN file.";
        return false;
    }
    const std::streamoff end = in.tellg();
    const u64 size = end > 0 ? u64(end) : 0;
    id.opened = true;

    u8 sector[kUserSector];
    bool found = size >= kRawDescriptorOffset + kUserSector &&
                 read_at(in, kRawDescriptorOffset, sector, kUserSector) && is_volume_descriptor(sector);
    if (!found)
        found = size >= kCookedDescriptorOffset + kUserSector &&
                read_at(in, kCookedDescriptorOffset, sector, kUserSector) && is_volume_descriptor(sector);
    if (!found) {
        id.error = "No ISO9660 CD001 header was found at the standard PS1 disc locations.";
        id.region = region_from_serial(expected_serial);
        return true;
    }
    id.iso9660 = true;
    id.volume_id = volume_id_of(sector);

    std::vector<u8> range(std::size_t(std::min(size, kPlainScanBytes)), 0);
    if (read_at(in, 0, range.data(), range.size())) {
        examine_scan_range(id, range, expected_serial);
    } else {
        id.error = "The ISO header is present, but the image could not be scanned.";
        id.region = region_from_serial(id.boot_serial.empty() ? expected_serial : id.boot_serial);
    }
    range = {};

    if (compute_crc) {
        u32 crc = 0;
        if (crc32_of_stream(in, size, &crc))
            store_crc(id, crc, expected_crc);
        else
            id.error = fmt::format("{}: the image could not be read to its end, so it has no CRC-32.",
                                   r.data_path.string());
    }
    return true;
}

}  // namespace

std::string scan_boot_serial(const u8 *bytes, std::size_t size) {
    if (!bytes || size < 6) return {};
    for (std::size_t p = 0; p + 6 < size; ++p) {
        if ((bytes[p] | 0x20) != 'c') continue;
        bool match = true;
        for (int i = 0; i < 6 && match; ++i) match = upper(bytes[p + i]) == "CDROM:"[i];
        if (!match) continue;

        std::size_t q = p + 6;
        while (q < size && (bytes[q] == '\\' || bytes[q] == '/')) ++q;
        std::string token;
        for (; q < size && token.size() < 33; ++q) {
            const u8 c = bytes[q];
            if (c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
            token.push_back(char(c));
        }
        const std::size_t slash = token.find_last_of("\\/");
        if (slash != std::string::npos) token.erase(0, slash + 1);
        std::string kept;
        for (char c : token)
            if (is_letter(u8(c)) || is_digit(u8(c))) kept.push_back(upper(u8(c)));
        if (kept.size() < 9) continue;
        bool shaped = true;
        for (int i = 0; i < 9 && shaped; ++i) shaped = i < 4 ? is_letter(u8(kept[i])) : is_digit(u8(kept[i]));
        if (shaped) return kept.substr(0, 4) + "-" + kept.substr(4, 5);
    }
    return {};
}

std::string region_from_serial(const std::string &serial) {
    if (serial.size() < 4) return {};
    const std::string prefix = disc_ascii_upper(serial.substr(0, 4));
    static constexpr struct {
        const char *prefix;
        const char *region;
    } kRegions[] = {
        {"SCUS", "NTSC-U"}, {"SLUS", "NTSC-U"}, {"LSP9", "NTSC-U"}, {"SCES", "PAL"},    {"SLES", "PAL"},
        {"SCED", "PAL"},    {"SLED", "PAL"},    {"SCPS", "NTSC-J"}, {"SLPS", "NTSC-J"}, {"SLPM", "NTSC-J"},
        {"SCPM", "NTSC-J"}, {"ESPM", "NTSC-J"},
    };
    for (const auto &r : kRegions)
        if (prefix == r.prefix) return r.region;
    return {};
}

std::string disc_toc_fingerprint(const PS1::ISOReader &reader) {
    const u32 tracks = reader.TrackCount() > 0 ? u32(reader.TrackCount()) : 1;
    std::string text = fmt::format("vexilcast-toc-v1\ntracks={}\nleadout={}\n", tracks, reader.GetSectorCount());
    for (u32 i = 1; i <= tracks; ++i)
        text += fmt::format("t={},a={},start={},pregap={}\n", i, reader.TrackIsAudio(s32(i)) ? 1 : 0,
                            reader.TrackStartLBA(s32(i)), reader.TrackPregapLBA(s32(i)));
    u8 digest[32];
    psx_sha256_compute(text.data(), text.size(), digest);
    return sha256_hex(digest);
}

void apply_netplay_disc_expect(DiscIdentity &identity, const NetplayDiscExpect &expect) {
    judge(identity, expect, identity.mounts_cue && !identity.cue_fallback);
}

bool disc_file_crc32(const std::filesystem::path &path, u64 size, u32 *crc) {
    if (!crc || !disc_is_regular_file(path)) return false;
    std::ifstream in(path, std::ios::binary);
    return in.is_open() && crc32_of_stream(in, size, crc);
}

DiscIdentity identify_disc(const std::filesystem::path &path, const std::string &expected_serial, u32 expected_crc,
                           bool crc_expected, bool compute_crc, const NetplayDiscExpect *expect) {
    DiscIdentity id;
    id.serial_checked = !expected_serial.empty();
    id.crc_expected = crc_expected;

    const DiscPathResolution r = resolve_disc_path(path);
    id.mounts_cue = r.mounts_cue;
    id.cue_fallback = r.cue_fallback;
    id.used_owning_cue = r.used_owning_cue;
    id.sheet_refused = r.refused;
    mount_toc(id, r);

    if (path_has_extension_ci(r.mount_path, ".chd")) {
        identify_chd(id, r, expected_serial, expected_crc, compute_crc);
        if (expect)
            judge(id, *expect, true);
        else if (!id.opened && !id.toc_mounted)
            id.netplay_ok = false;
        return id;
    }
    const bool opened = identify_plain(id, r, expected_serial, expected_crc, compute_crc);
    if (expect)
        apply_netplay_disc_expect(id, *expect);
    else if (!opened && !id.toc_mounted)
        id.netplay_ok = false;
    return id;
}

}  // namespace VexilCastV4
