// The modded disc the CD-ROM reads: extents and CD audio tracks that mods
// append at activation, the gate the host opens once the disc is mounted,
// and the committed disc patches applied to every sector read.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

#include "config_paths.h"
#include "iso.h"
#include "iso_reader.h"
#include "mod_runtime.h"
#include "mod_services.h"

namespace VexilCastV4 {

namespace {

constexpr std::uint32_t kRawBytes = 2352;
constexpr std::uint32_t kUserBytes = 2048;
constexpr std::uint32_t kBodyBytes = 2336;  // a raw Mode 2 sector without sync and header
// An image with more tracks than this is refused its first extent.
constexpr std::uint32_t kMaxImageTracks = 98;
// Together with track 1, which mod_runtime_cdda_track_count adds, this makes 99, the most tracks a
// CD can number.
constexpr std::uint32_t kMaxAudioTracks = 98;
// Disc time runs 150 sectors ahead of the LBA. The last LBA allowed, 449849, is absolute sector
// 449999 or 99:59:74, so the minutes still fit two BCD digits.
constexpr std::uint32_t kDiscEndLba = 450000 - 150;  // 100 minutes
// One sector less than for data, because the position just past the last track is itself reported,
// as track 0, and must also stay within 99:59:74.
constexpr std::uint32_t kAudioEndLba = kDiscEndLba - 1;
constexpr std::uint32_t kFirstAudioLba = 150;

// Appending works while the gate is shut, but the hooks below act as if nothing had been appended
// until it opens.
bool gate_open(const RuntimeMods &runtime) { return runtime.disc_patches_enabled; }

// The resource bytes of the running feature, at least `needed` of them from `offset`.
const std::uint8_t *resource_span(const char *name, std::uint64_t offset, std::uint64_t needed) {
    if (name == nullptr || *name == '\0') return nullptr;
    u64 address = 0, length = 0;
    if (!psx_mod_current_resource_bytes(name, &address, &length) || address == 0) return nullptr;
    // Written as a subtraction so that a huge offset or need cannot overflow a sum. With 5000
    // bytes, offset 4000 leaves 1000, too few for one raw sector of 2352.
    if (offset > length || needed > length - offset) return nullptr;
    // Points into the resource itself. Extents and tracks keep this pointer, so the bytes must
    // stay in place for as long as sectors are read.
    return reinterpret_cast<const std::uint8_t *>(std::uintptr_t(address)) + offset;
}


// Places a track directly after the previous one. A null sectors pointer marks audio that stays on
// the image, starting at source_lba.
bool append_audio_track(std::uint32_t sector_count, std::uint32_t source_lba, const std::uint8_t *sectors,
                        std::uint32_t &first_lba) {
    RuntimeMods &runtime = state();
    if (!runtime.activating || sector_count == 0 || runtime.audio_tracks.size() >= kMaxAudioTracks) return false;
    // Tracks of 1000 and 500 sectors start at 150 and 1150, and the next would start at 1650.
    const std::uint32_t start = runtime.audio_tracks.empty()
                                    ? kFirstAudioLba
                                    : runtime.audio_tracks.back().first_lba + runtime.audio_tracks.back().sector_count;
    // Summed in 64 bits, so a very large count cannot wrap past the limit.
    if (std::uint64_t(start) + sector_count > kAudioEndLba) return false;
    runtime.audio_tracks.push_back({start, sector_count, source_lba, sectors});
    first_lba = start;
    return true;
}

// The image's audio track `stock_track`, from INDEX 01 to the next track's pregap.
bool append_disc_audio_track(std::uint32_t stock_track, std::uint32_t &first_lba, std::uint32_t &sector_count) {
    RuntimeMods &runtime = state();
    if (!runtime.activating) return false;
    PS1::ISOReader reader;
    // Track numbers refer to the image being played, which need not be the measured disc.
    if (!open_played_image(runtime, reader)) return false;
    const std::size_t tracks = reader.TrackCount();
    // Track numbers start at 1. The range is checked before the reader is asked about the track.
    if (stock_track == 0 || stock_track > tracks || !reader.TrackIsAudio(s32(stock_track))) return false;
    const std::uint32_t start = reader.TrackStartLBA(s32(stock_track));
    // The last track has no successor and ends with the image.
    const std::uint32_t end =
        stock_track == tracks ? reader.GetSectorCount() : reader.TrackPregapLBA(s32(stock_track + 1));
    // Also keeps the unsigned subtraction below from wrapping.
    if (end <= start) return false;
    // No audio is copied: only the position is recorded, and mod_runtime_read_cdda_sector later
    // gives back the matching image LBA.
    if (!append_audio_track(end - start, start, nullptr, first_lba)) return false;
    sector_count = end - start;
    return true;
}

// A track comes either from the image or from a resource. Without a resource, offset and
// sector_count must be 0 and stock_track names the source; with one, stock_track must be 0. Mixed
// requests are refused.
bool append_one_cdda_track(const VAVEreCddaTrack &track, std::uint32_t &first_lba, std::uint32_t &sector_count) {
    if (track.resource == nullptr) {
        if (track.offset != 0 || track.sector_count != 0) return false;
        return append_disc_audio_track(track.stock_track, first_lba, sector_count);
    }
    if (track.stock_track != 0) return false;
    first_lba = 0;
    if (!state().activating || track.sector_count == 0) return false;
    // The whole track must lie in the resource as raw sectors; the product is taken in 64 bits so
    // that it cannot wrap.
    const std::uint8_t *bytes =
        resource_span(track.resource, track.offset, std::uint64_t(track.sector_count) * kRawBytes);
    if (bytes == nullptr || !append_audio_track(track.sector_count, 0, bytes, first_lba)) return false;
    sector_count = track.sector_count;
    return true;
}

// For values from 0 to 99: 42 becomes 0x42.
std::uint8_t bcd(std::uint32_t value) { return std::uint8_t((value / 10) << 4 | (value % 10)); }

// The length test subtracts after the lower bound has passed, so neither side can wrap. Null when
// the LBA is in no extent.
const RuntimeMods::DiscExtent *extent_holding(const RuntimeMods &runtime, std::uint32_t lba) {
    for (const RuntimeMods::DiscExtent &extent : runtime.disc_extents)
        if (lba >= extent.first_lba && lba - extent.first_lba < extent.sector_count) return &extent;
    return nullptr;
}

// One view of a sector. The size is also the unit of disc offsets, so user offsets need 2048 here
// even when the buffer lies inside a raw sector.
struct PatchPass {
    std::uint8_t *buffer;
    std::uint32_t size;
    bool raw;
};

// One pass of the plan over one view of the sector; false on a guard mismatch.
bool patch_pass(RuntimeMods &runtime, std::uint32_t lba, const PatchPass &pass) {
    // LBA 100 in the user view covers offsets 204800 up to 206848.
    const std::uint64_t start = std::uint64_t(lba) * pass.size;
    const std::uint64_t end = start + pass.size;
    // These writes come before the guards, which therefore compare against the bytes already
    // changed here. Each is clipped to the sector: 2000 bytes at offset 206000 put 848 into LBA
    // 100 at byte 1200 and the other 1152 at the start of LBA 101.
    if (!pass.raw) {
        for (const RuntimeMods::DiscFileWrite &write : runtime.disc_file_writes) {
            const std::uint64_t from = std::max(write.user_offset, start);
            const std::uint64_t to = std::min(write.user_offset + write.bytes.size(), end);
            if (from < to)
                std::memcpy(pass.buffer + (from - start), write.bytes.data() + (from - write.user_offset), to - from);
        }
    }
    const ModResolution &plan = runtime.committed;
    const RuntimeMods::DiscIndex &writes = pass.raw ? runtime.raw_write_index : runtime.user_write_index;
    const RuntimeMods::DiscIndex &overlays = pass.raw ? runtime.raw_overlay_index : runtime.user_overlay_index;
    const ModPatchTarget target = pass.raw ? ModPatchTarget::disc_raw : ModPatchTarget::disc_user;
    // The index maps an LBA to positions in the plan's list of writes, which saves searching the
    // whole plan for each sector.
    const auto listed = writes.empty() ? writes.end() : writes.find(lba);
    if (listed != writes.end()) {
        // Both loops use this one test, so a write is applied only if its guard was compared. A
        // write without expected bytes or reaching past this sector is passed over.
        auto inside = [&](const ModResolution::Write &write) {
            return write.target == target && !write.expected.empty() && write.offset >= start &&
                   write.offset + write.expected.size() <= end;
        };
        // All guards are compared before the first write goes in. With a single loop, an earlier
        // write could change bytes that a later guard expects.
        for (std::uint64_t index : listed->second) {
            const ModResolution::Write &write = plan.writes[index];
            if (!inside(write)) continue;
            const std::size_t at = std::size_t(write.offset - start);
            if (std::memcmp(pass.buffer + at, write.expected.data(), write.expected.size()) != 0) {
                std::fprintf(stderr,
                             "vexilcast: disc mod plan %s rejected at LBA %u+%zu (expected-byte guard failed; disc "
                             "overlay disabled)\n",
                             plan.fingerprint.c_str(), lba, at);
                // Rejection covers the whole plan, not just this sector:
                // patch_committed_disc_sector hands out every later sector as it was read.
                runtime.disc_plan_rejected = true;
                return false;
            }
        }
        // Follows the order of the index, so where two writes overlap the later one stays.
        for (std::uint64_t index : listed->second) {
            const ModResolution::Write &write = plan.writes[index];
            if (!inside(write)) continue;
            const std::size_t at = std::size_t(write.offset - start);
            if (write.fields.empty()) {
                std::memcpy(pass.buffer + at, write.replace.data(), write.replace.size());
                continue;
            }
            // Field offsets count from the start of the write; bytes between fields keep what the
            // disc had.
            for (const ModResolution::Write::Field &field : write.fields)
                if (!field.bytes.empty())
                    std::memcpy(pass.buffer + at + field.offset, field.bytes.data(), field.bytes.size());
        }
    }
    // Overlays go in last and win over the writes above. No guard is compared here; they are
    // clipped to the sector like the file writes.
    const auto covering = overlays.empty() ? overlays.end() : overlays.find(lba);
    if (covering != overlays.end()) {
        for (std::uint64_t index : covering->second) {
            const ModResolution::Overlay &overlay = plan.overlays[index];
            const std::uint64_t from = std::max(overlay.offset, start);
            const std::uint64_t to = std::min(overlay.offset + overlay.bytes.size(), end);
            if (from < to)
                std::memcpy(pass.buffer + (from - start), overlay.bytes.data() + (from - overlay.offset), to - from);
        }
    }
    return true;
}

bool has_entries(const RuntimeMods::DiscIndex &index, std::uint32_t lba) {
    return !index.empty() && index.find(lba) != index.end();
}

}  // namespace

// The effective path takes precedence over the measured one; with neither set, nothing is opened
// and the result is false.
bool open_played_image(const RuntimeMods &runtime, PS1::ISOReader &reader) {
    const std::filesystem::path &image =
        !runtime.effective_disc_path.empty() ? runtime.effective_disc_path : runtime.measured_disc_path;
    return !image.empty() && reader.Open(path_to_utf8(image));
}

// The first LBA after the extent.
std::uint32_t extent_end(const RuntimeMods::DiscExtent &extent) { return extent.first_lba + extent.sector_count; }

// Finds where the next extent goes, with base as the start of the first one. For an image of
// 300000 sectors, extents of 100 and 50 start at 300000 and 300100, and base is 300000 for both.
bool next_extent_lbas(const RuntimeMods &runtime, std::uint32_t max_image_tracks, std::uint32_t &base,
                      std::uint32_t &start) {
    base = start = 0;
    if (!runtime.disc_extents.empty()) {
        base = runtime.extent_base_lba;
        start = extent_end(runtime.disc_extents.back());
        // Zero stands for no extents elsewhere, so it cannot serve as a base.
        return base != 0;
    }
    PS1::ISOReader reader;
    if (!open_played_image(runtime, reader)) return false;
    // A limit of 0 means no limit. It is tested only for the first extent, as later ones do not
    // open the image.
    if (max_image_tracks != 0 && reader.TrackCount() > max_image_tracks) return false;
    base = start = reader.GetSectorCount();
    return base != 0;
}

// Changes the sector in place, or leaves it untouched if a guard fails. The gate is not looked at
// here; the hook at the end does that.
void patch_committed_disc_sector(std::uint32_t lba, int raw, std::uint8_t *sector, std::uint32_t length) {
    RuntimeMods &runtime = state();
    if (!runtime.initialized || runtime.disc_plan_rejected || sector == nullptr || length == 0) return;
    const bool raw_view = raw != 0;
    // A raw sector also holds user data that disc_user writes may aim at. That holds for Mode 2
    // (byte 15) with the Form 2 bit of the submode (byte 18) clear; then 2048 data bytes start at
    // byte 24. Other raw sectors get the raw pass alone.
    const bool user_follows = raw_view && length >= 24 + kUserBytes && sector[15] == 2 && (sector[18] & 0x20) == 0;
    // The common case, an unpatched sector: only the index lookups.
    const bool touched =
        !runtime.disc_file_writes.empty() ||
        has_entries(raw_view ? runtime.raw_write_index : runtime.user_write_index, lba) ||
        has_entries(raw_view ? runtime.raw_overlay_index : runtime.user_overlay_index, lba) ||
        (user_follows && (has_entries(runtime.user_write_index, lba) || has_entries(runtime.user_overlay_index, lba)));
    // Returns before the copy below, which untouched sectors do not need.
    if (!touched) return;
    // Patched on a copy, so that a guard failing in the second pass leaves
    // the sector as it was read.
    std::uint8_t copy[kRawBytes];
    // Limits the copy to the local buffer; bytes past one raw sector stay as they are.
    const std::uint32_t size = std::min(length, kRawBytes);
    std::memcpy(copy, sector, size);
    if (!patch_pass(runtime, lba, {copy, size, raw_view})) return;
    // The user pass runs on the result of the raw pass, so its guards see raw writes and overlays
    // already in place.
    if (user_follows && !patch_pass(runtime, lba, {copy + 24, kUserBytes, false})) return;
    std::memcpy(sector, copy, size);
}

void mod_runtime_enable_disc_patches() { state().disc_patches_enabled = true; }

// Starts from the hooks already installed and replaces only the ones named here, so others stay in
// force.
void mod_runtime_attach_disc_hooks() {
    IsoHooks hooks = iso_hooks();
    hooks.mod_runtime_disc_extent_start = mod_runtime_disc_extent_start;
    hooks.mod_runtime_disc_sector_count = mod_runtime_disc_sector_count;
    hooks.mod_runtime_read_disc_extent = mod_runtime_read_disc_extent;
    hooks.mod_runtime_patch_disc_sector = mod_runtime_patch_disc_sector;
    hooks.mod_runtime_cdda_track_count = mod_runtime_cdda_track_count;
    hooks.mod_runtime_cdda_track_start = mod_runtime_cdda_track_start;
    hooks.mod_runtime_read_cdda_sector = mod_runtime_read_cdda_sector;
    iso_set_hooks(&hooks);
}

}  // namespace VexilCastV4

using VexilCastV4::RuntimeMods;
using VexilCastV4::state;

extern "C" {

int psx_mod_append_disc_extent(const char *resource, std::uint64_t offset, std::uint32_t sector_count,
                               std::uint32_t *first_lba) {
    if (first_lba == nullptr) return 0;
    *first_lba = 0;
    // No C++ exception may leave through the C interface; it becomes the same 0 as a refusal.
    try {
        RuntimeMods &runtime = state();
        if (!runtime.activating || sector_count == 0 || resource == nullptr || *resource == '\0') return 0;
        const std::uint8_t *bodies =
            VexilCastV4::resource_span(resource, offset, std::uint64_t(sector_count) * VexilCastV4::kBodyBytes);
        // The resource must hold sector_count bodies of 2336 bytes from the offset on.
        if (bodies == nullptr) return 0;
        std::uint32_t base = 0, start = 0;
        if (!VexilCastV4::next_extent_lbas(runtime, VexilCastV4::kMaxImageTracks, base, start)) return 0;
        // The end may equal the limit, since it is one past the last sector.
        if (std::uint64_t(start) + sector_count > VexilCastV4::kDiscEndLba) return 0;
        for (std::uint32_t i = 0; i < sector_count; ++i) {
            const std::uint8_t *body = bodies + std::size_t(i) * VexilCastV4::kBodyBytes;
            // A Mode 2 sector carries its 4-byte subheader twice in a row. A body whose copies
            // differ is not cut at a sector boundary, and the whole extent is refused before
            // anything is recorded.
            if (std::memcmp(body, body + 4, 4) != 0) return 0;
        }
        runtime.disc_extents.push_back({start, sector_count, bodies});
        // Only the first append sets a new value; later ones get the same base back from
        // next_extent_lbas.
        runtime.extent_base_lba = base;
        *first_lba = start;
        return 1;
    } catch (const std::exception &) {
        return 0;
    }
}

// Appends all the tracks or none. On failure the list is as before and both output arrays are
// zero.
int psx_mod_append_cdda_tracks(const VAVEreCddaTrack *tracks, std::uint32_t count, std::uint32_t *first_lbas,
                               std::uint32_t *sector_counts) {
    // Count and arrays are checked before zero() runs, as it writes count entries to each.
    if (count < 1 || count > VexilCastV4::kMaxAudioTracks || first_lbas == nullptr || sector_counts == nullptr)
        return 0;
    auto zero = [&] {
        std::memset(first_lbas, 0, sizeof(std::uint32_t) * count);
        std::memset(sector_counts, 0, sizeof(std::uint32_t) * count);
    };
    zero();
    RuntimeMods &runtime = state();
    if (!runtime.activating || tracks == nullptr) return 0;
    // The size to return to if a later track fails.
    const std::size_t existing = runtime.audio_tracks.size();
    if (existing + count > VexilCastV4::kMaxAudioTracks) return 0;
    bool ok = true;
    try {
        for (std::uint32_t i = 0; i < count && ok; ++i)
            ok = VexilCastV4::append_one_cdda_track(tracks[i], first_lbas[i], sector_counts[i]);
    } catch (const std::exception &) {
        ok = false;
    }
    if (ok) return 1;
    // Drops the tracks this call had added: with 2 present and the third of three failing, the
    // list goes from 4 back to 2. The outputs filled for the first two are then cleared again.
    runtime.audio_tracks.resize(existing);
    zero();
    return 0;
}

// Zero means that no extent is visible, either because there is none or because the gate is still
// shut.
std::uint32_t mod_runtime_disc_extent_start() {
    const RuntimeMods &runtime = state();
    return VexilCastV4::gate_open(runtime) && !runtime.disc_extents.empty() ? runtime.extent_base_lba : 0;
}

std::uint32_t mod_runtime_disc_sector_count(std::uint32_t image_sectors) {
    const RuntimeMods &runtime = state();
    if (!VexilCastV4::gate_open(runtime) || runtime.disc_extents.empty() || runtime.extent_base_lba == 0)
        return image_sectors;
    // Never smaller than the image: 300000 sectors with extents ending at 300150 give 300150.
    return std::max(image_sectors, VexilCastV4::extent_end(runtime.disc_extents.back()));
}

// Returns 1 with the sector written, or 0 with dst untouched when the LBA is in no extent, the
// gate is shut or the buffer is too small.
int mod_runtime_read_disc_extent(std::uint32_t lba, int raw, std::uint8_t *dst, std::uint32_t capacity) {
    const RuntimeMods &runtime = state();
    const std::uint32_t size = raw ? VexilCastV4::kRawBytes : VexilCastV4::kUserBytes;
    if (dst == nullptr || capacity < size || !VexilCastV4::gate_open(runtime) || runtime.disc_extents.empty() ||
        runtime.extent_base_lba == 0)
        return 0;
    const RuntimeMods::DiscExtent *extent = VexilCastV4::extent_holding(runtime, lba);
    if (extent == nullptr) return 0;
    const std::uint8_t *body = extent->sectors + std::size_t(lba - extent->first_lba) * VexilCastV4::kBodyBytes;
    if (!raw) {
        // Skips the 8 subheader bytes at the start of the body.
        std::memcpy(dst, body + 8, VexilCastV4::kUserBytes);
        return 1;
    }
    // Extents store no sync or header, so both are built here. LBA 300000 is absolute sector
    // 300150, or 66:42:00, and the header bytes are 0x66 0x42 0x00.
    const std::uint32_t absolute = lba + 150;
    // The sync pattern is one zero byte, ten of 0xFF and one more zero.
    std::memset(dst, 0xFF, 12);
    dst[0] = dst[11] = 0x00;
    dst[12] = VexilCastV4::bcd(absolute / 4500);
    dst[13] = VexilCastV4::bcd(absolute / 75 % 60);
    dst[14] = VexilCastV4::bcd(absolute % 75);
    dst[15] = 0x02;
    // The 16 bytes built above and the 2336 of the body fill the raw sector exactly.
    std::memcpy(dst + 16, body, VexilCastV4::kBodyBytes);
    return 1;
}

int mod_runtime_cdda_track_count() {
    const RuntimeMods &runtime = state();
    if (!VexilCastV4::gate_open(runtime) || runtime.audio_tracks.empty()) return 0;
    // The appended tracks are numbered from 2, and the 1 added here stands for track 1. With none
    // appended the count is 0, not 1.
    return 1 + int(runtime.audio_tracks.size());
}

// Track 0 asks for the end of the last track. With tracks of 1000 and 500 sectors, track 2 starts
// at 150, track 3 at 1150, and track 0 gives 1650.
std::uint32_t mod_runtime_cdda_track_start(int track) {
    const RuntimeMods &runtime = state();
    if (!VexilCastV4::gate_open(runtime) || runtime.audio_tracks.empty() || track < 0) return 0;
    if (track == 0) return runtime.audio_tracks.back().first_lba + runtime.audio_tracks.back().sector_count;
    // Track 1 is tested first, so the subtraction cannot go below zero. Track 1 and numbers past
    // the list give 0.
    if (track == 1 || std::size_t(track - 2) >= runtime.audio_tracks.size()) return 0;
    return runtime.audio_tracks[std::size_t(track - 2)].first_lba;
}

// Returns 1 when dst holds the audio, 2 when the caller must read the image at stock_lba itself,
// and 0 when no appended track has the LBA.
int mod_runtime_read_cdda_sector(std::uint32_t lba, std::uint8_t *dst, std::uint32_t capacity,
                                 std::uint32_t *stock_lba) {
    const RuntimeMods &runtime = state();
    if (capacity < VexilCastV4::kRawBytes || dst == nullptr || stock_lba == nullptr ||
        !VexilCastV4::gate_open(runtime) || runtime.audio_tracks.empty())
        return 0;
    // The LBA is in the appended tracks' own numbering, which starts at 150 whatever the image
    // holds, and is not a position on the image.
    for (const RuntimeMods::AudioTrack &track : runtime.audio_tracks) {
        if (lba < track.first_lba || lba - track.first_lba >= track.sector_count) continue;
        const std::uint32_t index = lba - track.first_lba;
        // Sector 30 of a track taken from image LBA 20000 gives 20030; dst is left untouched.
        if (track.sectors == nullptr) {
            *stock_lba = track.source_lba + index;
            return 2;
        }
        std::memcpy(dst, track.sectors + std::size_t(index) * VexilCastV4::kRawBytes, VexilCastV4::kRawBytes);
        return 1;
    }
    return 0;
}

void mod_runtime_patch_disc_sector(std::uint32_t lba, int raw, std::uint8_t *sector, std::uint32_t length) {
    // The gate is tested here so that sectors read while it is shut are neither patched nor
    // compared with the guards.
    if (!state().disc_patches_enabled) return;
    VexilCastV4::patch_committed_disc_sector(lba, raw, sector, length);
}

}  // extern "C"
