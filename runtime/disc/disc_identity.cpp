#include "disc_identity.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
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
// The scan range and the CRC are read in pieces of this size: however large
// the image, the check holds no more of it at once.
constexpr std::size_t kReadPiece = 64u << 10;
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

bool is_token_end(u8 c) { return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';'; }

// The boot serial scan over bytes handed in as pieces of any size, with the
// answer of one scan over them all. Every "cdrom:" followed by a byte is a
// candidate until its token ends; candidates end in the order they begin (a
// later one's token starts inside an earlier one's and ends no sooner), so the
// first candidate that ends well is the answer.
class BootSerialScan {
public:
    void feed(const u8 *bytes, std::size_t size) {
        for (std::size_t i = 0; i < size && found_.empty(); ++i) step(bytes[i]);
    }
    // The answer once every byte was fed: tokens still open end here.
    std::string finish() {
        for (std::size_t i = 0; i < open_ && found_.empty(); ++i) judge(candidates_[i]);
        open_ = 0;
        return found_;
    }

private:
    struct Candidate {
        char token[33];
        u8 length;
        bool skipping;  // still in the slashes after the colon
        bool done;
    };
    // A token holds at most 33 bytes and a new "cdrom:" takes 6, so no more
    // than six candidates are open at once.
    static constexpr std::size_t kMostOpen = 8;

    void step(u8 c) {
        if (armed_ && open_ < kMostOpen) candidates_[open_++] = Candidate{{}, 0, true, false};
        armed_ = false;
        for (std::size_t i = 0; i < open_; ++i) {
            Candidate &candidate = candidates_[i];
            if (candidate.done || (candidate.skipping && (c == '\\' || c == '/'))) continue;
            candidate.skipping = false;
            if (is_token_end(c)) {
                candidate.done = true;
                continue;
            }
            candidate.token[candidate.length++] = char(c);
            candidate.done = candidate.length == sizeof candidate.token;
        }
        std::size_t ended = 0;
        for (; ended < open_ && candidates_[ended].done; ++ended)
            if (found_.empty()) judge(candidates_[ended]);
        if (ended) {
            std::copy(candidates_ + ended, candidates_ + open_, candidates_);
            open_ -= ended;
        }
        if (upper(c) == "CDROM:"[matched_]) {
            if (++matched_ == 6) armed_ = true, matched_ = 0;
        } else {
            matched_ = upper(c) == 'C' ? 1 : 0;
        }
    }
    void judge(const Candidate &candidate) {
        std::string_view token(candidate.token, candidate.length);
        const std::size_t slash = token.find_last_of("\\/");
        if (slash != std::string_view::npos) token.remove_prefix(slash + 1);
        char kept[33];
        std::size_t length = 0;
        for (char c : token)
            if (is_letter(u8(c)) || is_digit(u8(c))) kept[length++] = upper(u8(c));
        if (length < 9) return;
        for (std::size_t i = 0; i < 9; ++i)
            if (i < 4 ? !is_letter(u8(kept[i])) : !is_digit(u8(kept[i]))) return;
        found_ = std::string(kept, 4) + "-" + std::string(kept + 4, 5);
    }

    Candidate candidates_[kMostOpen];
    std::size_t open_ = 0;
    int matched_ = 0;     // bytes of "cdrom:" matched so far
    bool armed_ = false;  // the last byte ended a "cdrom:"
    std::string found_;
};

// Whether a needle occurs in bytes handed in as pieces (Knuth-Morris-Pratt);
// an empty needle never does.
class NeedleScan {
public:
    explicit NeedleScan(std::string needle) : needle_(std::move(needle)), fallback_(needle_.size(), 0) {
        for (std::size_t i = 1, k = 0; i < needle_.size(); ++i) {
            while (k && needle_[i] != needle_[k]) k = fallback_[k - 1];
            if (needle_[i] == needle_[k]) ++k;
            fallback_[i] = k;
        }
    }
    void feed(const u8 *bytes, std::size_t size) {
        for (std::size_t i = 0; i < size && !found_ && !needle_.empty(); ++i) {
            const char c = char(bytes[i]);
            while (matched_ && c != needle_[matched_]) matched_ = fallback_[matched_ - 1];
            if (c == needle_[matched_] && ++matched_ == needle_.size()) found_ = true;
        }
    }
    bool found() const { return found_; }

private:
    std::string needle_;
    std::vector<std::size_t> fallback_;
    std::size_t matched_ = 0;
    bool found_ = false;
};

// The boot serial scan and the serial match of a scan range read in pieces;
// applied to the identity only once the whole range was read.
class ScanRange {
public:
    ScanRange(const DiscIdentity &id, const std::string &expected_serial)
        : expected_serial_(expected_serial),
          scan_serial_(id.boot_serial.empty()),
          needle1_(disc_ascii_upper(expected_serial)),
          first_(needle1_),
          second_(second_form(needle1_)) {}
    void feed(const u8 *bytes, std::size_t size) {
        if (scan_serial_) serial_.feed(bytes, size);
        first_.feed(bytes, size);
        second_.feed(bytes, size);
    }
    void apply(DiscIdentity &id) {
        if (scan_serial_) id.boot_serial = serial_.finish();
        if (id.serial_checked)
            id.serial_match =
                first_.found() || second_.found() || (!id.boot_serial.empty() && id.boot_serial == needle1_);
        id.region = region_from_serial(id.boot_serial.empty() ? expected_serial_ : id.boot_serial);
    }

private:
    // ABCD-12345 is also looked for as ABCD_123.45; a needle of another
    // shape has no second form (empty: the first scan alone looks for it).
    static std::string second_form(const std::string &needle) {
        if (needle.size() != 10 || needle[4] != '-') return {};
        return needle.substr(0, 4) + "_" + needle.substr(5, 3) + "." + needle.substr(8, 2);
    }
    const std::string &expected_serial_;
    bool scan_serial_;
    BootSerialScan serial_;
    std::string needle1_;
    NeedleScan first_, second_;
};

void store_crc(DiscIdentity &id, u32 crc, u32 expected_crc) {
    id.image_crc32 = crc;
    id.crc_computed = true;
    if (id.crc_expected) id.crc_match = crc == expected_crc;
}

bool crc32_of_stream(std::istream &in, u64 size, u32 *crc) {
    in.clear();
    in.seekg(0);
    if (!in) return false;
    std::vector<char> chunk(kReadPiece);
    u32 running = 0xFFFFFFFFu;
    for (u64 done = 0; done < size;) {
        const std::size_t want = std::size_t(std::min<u64>(kReadPiece, size - done));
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
        if (reader.OpenLackedMemory()) throw std::bad_alloc();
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
        if (reader.OpenLackedMemory()) throw std::bad_alloc();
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
    ScanRange range(id, expected_serial);
    bool scanned = true;
    for (u32 lba = 0; lba < scan_sectors && scanned; ++lba) {
        u8 data[kUserSector];
        scanned = reader.ReadSector(lba, data);
        if (scanned) range.feed(data, sizeof data);
    }
    if (scanned) {
        range.apply(id);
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

    ScanRange range(id, expected_serial);
    std::vector<u8> piece(kReadPiece);
    const u64 scan_bytes = std::min(size, kPlainScanBytes);
    bool scanned = true;
    for (u64 at = 0; at < scan_bytes && scanned; at += piece.size()) {
        const std::size_t want = std::size_t(std::min<u64>(piece.size(), scan_bytes - at));
        scanned = read_at(in, at, piece.data(), want);
        if (scanned) range.feed(piece.data(), want);
    }
    if (scanned) {
        range.apply(id);
    } else {
        id.error = "The ISO header is present, but the image could not be scanned.";
        id.region = region_from_serial(id.boot_serial.empty() ? expected_serial : id.boot_serial);
    }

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
    if (!bytes) return {};
    BootSerialScan scan;
    scan.feed(bytes, size);
    return scan.finish();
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

namespace {

DiscIdentity identify_disc_unguarded(const std::filesystem::path &path, const std::string &expected_serial,
                                     u32 expected_crc, bool crc_expected, bool compute_crc,
                                     const NetplayDiscExpect *expect) {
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

}  // namespace

DiscIdentity identify_disc(const std::filesystem::path &path, const std::string &expected_serial, u32 expected_crc,
                           bool crc_expected, bool compute_crc, const NetplayDiscExpect *expect) {
    try {
        return identify_disc_unguarded(path, expected_serial, expected_crc, crc_expected, compute_crc, expect);
    } catch (const std::bad_alloc &) {
        // What the check held is given back by now, so its sentence can be made.
        DiscIdentity id;
        id.serial_checked = !expected_serial.empty();
        id.crc_expected = crc_expected;
        id.no_memory = true;
        id.netplay_ok = false;
        id.error = path.string() + ": not enough memory to check the disc image.";
        if (expect) id.netplay_message = id.error;
        return id;
    }
}

}  // namespace VexilCastV4
