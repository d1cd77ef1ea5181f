/*
 * Opens a CHD, a cue sheet's files or a bare image and serves them as one run of sectors numbered
 * by LBA. Opening builds two lists: tracks, and spans that map each LBA range to stored data or to
 * silence. Reads look up the span, turn the LBA into a file or hunk position and fetch the sector.
 * Reads move shared stream positions and the one-hunk cache, so calls on the same reader must not
 * overlap. Open starts with Close and ends with it on failure, so no half-built map remains.
 */
#include "iso_reader.h"

#include <libchdr/chd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "bounded_file.h"
#include "cue_sheet.h"

namespace PS1 {

namespace {

constexpr u32 kRawSector = 2352;
constexpr u32 kChdFrame = 2448;  // sector plus 96 bytes of subcode
// The sync pattern that begins a raw data sector; stored_file_is_raw looks for it.
constexpr u8 kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Metadata TYPE words, indexed by CHDTrackMode value.
constexpr const char *kChdModeNames[8] = {"MODE1",       "MODE1_RAW",      "MODE2",     "MODE2_FORM1",
                                          "MODE2_FORM2", "MODE2_FORM_MIX", "MODE2_RAW", "AUDIO"};

// The match is exact and case-sensitive, and the index becomes the enum value, so the name table
// must keep the enum's order.
std::optional<CHDTrackMode> chd_mode_from_name(const char *name) {
    for (u32 i = 0; i < 8; ++i)
        if (std::strcmp(name, kChdModeNames[i]) == 0) return CHDTrackMode(i);
    return std::nullopt;
}

// Two decimal digits, one per nibble: 47 becomes 0x47. Higher digits are dropped, so 123 becomes
// 0x23.
u8 to_bcd(u32 v) { return u8(((v / 10) % 10) << 4 | (v % 10)); }

// Polynomial 0x1021, starting value 0, highest bit first; build_subq inverts the result.
u16 crc16_ccitt(const u8 *data, std::size_t size) {
    u16 crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= u16(data[i]) << 8;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000u) ? u16((crc << 1) ^ 0x1021u) : u16(crc << 1);
    }
    return crc;
}

// Which sector size the cue tracks of one file declare: 0 none, -1 conflicting.
s32 cue_file_sector_size(const VexilCastV4::CueSheet &sheet, u64 file_index) {
    s32 size = 0;
    for (const VexilCastV4::CueTrack &t : sheet.tracks) {
        // Tracks that declare no size have no say. Sizes 2352 and 2048 in one file give -1, as a
        // BinSegment holds a single layout.
        if (t.file_index != file_index || t.sector_size == 0) continue;
        if (size != 0 && size != t.sector_size) return -1;
        size = t.sector_size;
    }
    return size;
}

// Decides raw (2352) or 2048-byte sectors; false when the file cannot be used.
bool stored_file_is_raw(std::istream &stream, u64 file_size, s32 declared_size, bool *raw) {
    // The readers below know only 2352 and 2048-byte sectors, so 2336 is refused along with a
    // conflict.
    if (declared_size < 0 || declared_size == 2336) return false;
    if (declared_size == 2352 || declared_size == 2048) {
        *raw = declared_size == 2352;
        return true;
    }
    // With no declared size, the first 12 bytes decide. Only if they cannot all be read does a
    // file size divisible by 2352 mean raw.
    u8 head[12] = {};
    stream.clear();
    stream.seekg(0);
    stream.read(reinterpret_cast<char *>(head), sizeof(head));
    const std::streamsize got = stream.gcount();
    // A short read leaves error bits set, which would make the caller's later seeks fail.
    stream.clear();
    if (got == 12)
        *raw = std::memcmp(head, kSync, 12) == 0;
    else
        *raw = file_size % kRawSector == 0;
    return true;
}


}  // namespace

// Writes 12 bytes. Positions become minutes, seconds and frames in BCD, with 75 frames to a second
// and 4500 to a minute: absolute 166 is 00:02:16. The index is fixed at 1, and the inverted CRC
// covers the first ten bytes, high byte first.
void build_subq(u8 *q, u8 control, u32 track, u32 relative, u32 absolute) {
    q[0] = control;
    q[1] = to_bcd(track);
    q[2] = 0x01;
    q[3] = to_bcd(relative / 4500);
    q[4] = to_bcd((relative / 75) % 60);
    q[5] = to_bcd(relative % 75);
    q[6] = to_bcd(absolute / 4500);
    q[7] = to_bcd((absolute / 75) % 60);
    q[8] = to_bcd(absolute % 75);
    q[9] = 0;
    const u16 crc = u16(~crc16_ccitt(q, 10));
    q[10] = u8(crc >> 8);
    q[11] = u8(crc);
}

CHDState::~CHDState() {
    if (chd) chd_close(chd);
}

ISOReader::~ISOReader() { Close(); }

// Leaves open_lacked_memory alone, so the reason for a failed Open can still be read after its
// cleanup.
void ISOReader::Close() {
    files.clear();
    chd.reset();
    tracks.clear();
    spans.clear();
    sector_count = 0;
    bin_path.clear();
    volume_id.clear();
    root_extent = 0;
    open = false;
}

bool ISOReader::Open(const std::string &path) {
    Close();
    open_lacked_memory = false;
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::status(path, ec)) || ec) return false;
    bool ok = false;
    try {
        if (VexilCastV4::path_has_extension_ci(path, ".chd"))
            ok = OpenChd(path);
        else
            ok = OpenFileBacked(path, VexilCastV4::path_has_extension_ci(path, ".cue"));
    } catch (const std::bad_alloc &) {
        // Told apart from a bad image, since the same file might open once memory is free.
        open_lacked_memory = true;
    } catch (const std::exception &) {
        ok = false;  // a path the library refuses: not an image
    }
    if (!ok) {
        Close();
        return false;
    }
    // Needs open to be set already, because it reads through ReadSector. A disc without an ISO
    // 9660 descriptor, such as one with audio only, stays open with an empty volume name.
    if (!ParseVolumeDescriptor()) {
        volume_id.clear();
        root_extent = 0;
    }
    return true;
}

bool ISOReader::OpenChd(const std::string &path) {
    // Held locally until everything has been checked: any early return destroys it and closes the
    // CHD.
    auto state = std::make_unique<CHDState>();
    if (chd_open(path.c_str(), CHD_OPEN_READ, nullptr, &state->chd) != CHDERR_NONE) {
        // Keeps the destructor from closing a handle that was never opened.
        state->chd = nullptr;
        return false;
    }
    const chd_header *header = chd_get_header(state->chd);
    // Hunks must hold whole frames, or the frame arithmetic in read_chd_raw would not work: 19584
    // bytes make 8 frames.
    if (!header || header->hunkbytes == 0 || header->hunkbytes % kChdFrame != 0) return false;
    state->hunk_bytes = header->hunkbytes;
    state->frames_per_hunk = header->hunkbytes / kChdFrame;
    state->hunk.resize(state->hunk_bytes);

    std::vector<CDTrack> chd_tracks;
    u64 lba = 0;
    u64 frame = 0;
    for (u32 i = 0; i < 99; ++i) {
        char meta[256] = {};
        int track = 0, frames = 0, pregap = 0, postgap = 0;
        char type[64] = {}, subtype[64] = {}, pgtype[64] = {}, pgsub[64] = {};
        // The newer metadata form, with gap fields, is tried first. The length of 255 keeps the
        // buffer's last byte zero for sscanf.
        chd_error err =
            chd_get_metadata(state->chd, CDROM_TRACK_METADATA2_TAG, i, meta, 255, nullptr, nullptr, nullptr);
        if (err == CHDERR_NONE) {
            if (std::sscanf(meta,
                            "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d PREGAP:%d PGTYPE:%63s PGSUB:%63s POSTGAP:%d",
                            &track, type, subtype, &frames, &pregap, pgtype, pgsub, &postgap) != 8)
                return false;
        } else {
            err = chd_get_metadata(state->chd, CDROM_TRACK_METADATA_TAG, i, meta, 255, nullptr, nullptr, nullptr);
            // Neither form exists for this index, so the track list is complete; other errors
            // reject the file.
            if (err == CHDERR_METADATA_NOT_FOUND) break;
            if (err != CHDERR_NONE) return false;
            if (std::sscanf(meta, "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d", &track, type, subtype, &frames) != 4)
                return false;
            pregap = 0;
        }
        // Tracks must be numbered 1, 2, 3 and so on without holes, and none may be empty.
        if (track != int(i) + 1 || frames < 1) return false;
        const std::optional<CHDTrackMode> mode = chd_mode_from_name(type);
        if (!mode) return false;

        u64 stored_pregap = 0;
        u64 data_lba = lba;
        // A pregap type starting with V means that the pregap is among the stored frames;
        // otherwise it becomes a silent span before them. At LBA 1000 with a pregap of 150 and
        // 5000 frames, both cases start the track at 1150, but the next one begins at 6000 when
        // stored and at 6150 when silent.
        if (pregap > 0 && (pgtype[0] == 'V' || pgtype[0] == 'v')) {
            stored_pregap = std::min<u64>(u64(pregap), u64(frames));
        } else if (pregap > 0) {
            state->spans.push_back({u32(lba), u32(pregap), 0, *mode, false});
            data_lba = lba + u64(pregap);
        }
        state->spans.push_back({u32(data_lba), u32(frames), frame, *mode, true});
        chd_tracks.push_back({track, *mode == CHDTrackMode::Audio, u32(data_lba + stored_pregap), u32(lba)});
        lba = data_lba + u64(frames);
        // Affects the position in the CHD only, not the LBA: 5001 frames from 0 put the next track
        // at frame 5004.
        frame = (frame + u64(frames) + 3) & ~u64(3);  // each track is padded to 4 frames
        if (lba > 0xFFFFFFFFull) return false;
    }
    if (chd_tracks.empty()) return false;
    state->total_sectors = u32(lba);
    // The reader's members are filled only now that no check can fail.
    tracks = std::move(chd_tracks);
    bin_path = path;
    chd = std::move(state);
    open = true;
    return true;
}

// A bare image leaves the sheet empty, so its sector size is found by inspection and it gets a
// single data track.
bool ISOReader::OpenFileBacked(const std::string &path, bool is_cue) {
    VexilCastV4::CueSheet sheet;
    std::vector<std::string> data_paths;
    if (is_cue) {
        sheet = VexilCastV4::parse_cue_sheet(path);
        if (!sheet.error.empty()) {
            if (!sheet_errors_quiet) fmt::print(stderr, "vexilcast: {}\n", sheet.error);
            return false;
        }
        if (!sheet.ok || sheet.files.empty() || sheet.has_non_binary_file()) return false;
        for (const VexilCastV4::CueFileRef &f : sheet.files) data_paths.push_back(f.path.string());
    } else {
        data_paths.push_back(path);
    }

    for (std::size_t k = 0; k < data_paths.size(); ++k) {
        // A folder, a pipe or a device is no track file, and is never waited on.
        if (!psx::check_regular_file(data_paths[k], SIZE_MAX)) return false;
        auto seg = std::make_unique<BinSegment>();
        seg->path = data_paths[k];
        // Every read seeks first, so a stream buffer would only be refilled and
        // thrown away; unbuffered, a read is one seek and one read call.
        seg->stream.rdbuf()->pubsetbuf(nullptr, 0);
        // The buffer was switched off before this because a common library ignores the request
        // once the file is open.
        seg->stream.open(seg->path, std::ios::binary);
        if (!seg->stream) return false;
        seg->stream.seekg(0, std::ios::end);
        const std::streamoff size = seg->stream.tellg();
        if (size <= 0) return false;
        if (!stored_file_is_raw(seg->stream, u64(size), cue_file_sector_size(sheet, k), &seg->raw)) return false;
        // An incomplete sector at the end of the file is not counted.
        const u64 count = u64(size) / (seg->raw ? kRawSector : kUserSector);
        seg->sector_count = u32(std::min<u64>(count, 0xFFFFFFFFull));
        files.push_back(std::move(seg));
    }

    // LBA map: files back to back, with silent runs for PREGAP and POSTGAP.
    u64 lba = 0;
    // Appends at the current end of the disc and moves it on. File index -1 marks silence, and
    // offsets count sectors, not bytes.
    auto add_span = [&](u64 count, s32 file_index, u64 file_offset) {
        spans.push_back({u32(lba), u32(count), file_index, u32(file_offset)});
        lba += count;
    };
    for (std::size_t k = 0; k < files.size(); ++k) {
        const u64 n = files[k]->sector_count;
        files[k]->start_lba = u32(lba);
        u64 pos = 0;
        for (std::size_t ti = 0; ti < sheet.tracks.size(); ++ti) {
            const VexilCastV4::CueTrack &t = sheet.tracks[ti];
            if (t.file_index != k) continue;
            // A track's region begins at INDEX 00 where there is one. With INDEX 00 at 5000 and
            // INDEX 01 at 5150 in the first file, pregap_lba is 5000 and start_lba 5150.
            const s64 first = t.has_index00 ? t.index00 : t.index01;
            // Held between pos and the file's end, so overlapping or excessive indexes neither
            // repeat sectors nor run past the file.
            const u64 f = std::min<u64>(n, std::max<s64>(first, s64(pos)));
            if (pos < f) add_span(f - pos, s32(k), pos);
            CDTrack track;
            track.number = t.number;
            track.audio = t.audio;
            track.pregap_lba = u32(lba);
            // Silence goes in before the track's own data and shifts everything after it: PREGAP
            // 150 with INDEX 01 at 5000 gives start_lba 5150, while the file offset stays 5000.
            if (t.pregap > 0) add_span(u64(t.pregap), -1, 0);
            track.start_lba = s64(t.index01) > s64(f) ? u32(lba + (u64(t.index01) - f)) : u32(lba);
            tracks.push_back(track);
            pos = f;
            // The silence must follow this track's data, so that data is mapped now instead of on
            // the next pass. It ends where the next track of the same file begins, or at the
            // file's end.
            if (t.postgap > 0) {
                u64 e = n;
                for (std::size_t tj = ti + 1; tj < sheet.tracks.size(); ++tj) {
                    const VexilCastV4::CueTrack &next = sheet.tracks[tj];
                    if (next.file_index != k) continue;
                    const s64 next_first = next.has_index00 ? next.index00 : next.index01;
                    e = u64(std::clamp<s64>(next_first, s64(f), s64(n)));
                    break;
                }
                if (f < e) add_span(e - f, s32(k), f);
                add_span(u64(t.postgap), -1, 0);
                pos = e;
            }
        }
        // Maps what the loop left over: the last track's data, or the whole file if no track
        // refers to it.
        if (pos < n) add_span(n - pos, s32(k), pos);
    }
    // LBAs are stored in 32 bits, so a larger total would have been cut short in the spans; the
    // whole map is rejected.
    if (lba > 0xFFFFFFFFull) return false;
    sector_count = u32(lba);
    if (tracks.empty()) tracks.push_back({1, false, 0, 0});
    bin_path = files.front()->path;
    open = true;
    return true;
}

// Writes 2352 bytes to out and, if asked, the mode of the track, which ReadSector uses to find the
// user data.
bool read_chd_raw(CHDState &state, u32 lba, u8 *out, CHDTrackMode *mode) {
    const CHDSpan *span = nullptr;
    // Subtracting before comparing avoids the overflow that start plus count could cause.
    for (const CHDSpan &s : state.spans)
        if (lba >= s.start_lba && lba - s.start_lba < s.count) {
            span = &s;
            break;
        }
    if (!span) return false;
    if (mode) *mode = span->mode;
    if (!span->has_data) {
        std::memset(out, 0, kRawSector);
        return true;
    }
    // With 8 frames to a hunk, frame 5004 is frame 4 of hunk 625, at byte 9792.
    const u64 frame = span->first_frame + (lba - span->start_lba);
    const u64 hunk = frame / state.frames_per_hunk;
    // The cache index is signed, with -1 for none, so larger hunk numbers cannot be kept.
    if (hunk > 0x7FFFFFFFull) return false;
    const u64 offset = (frame % state.frames_per_hunk) * kChdFrame;
    // Only the 2352 sector bytes are needed from the 2448-byte frame; the subcode after them is
    // not returned.
    if (state.hunk.size() < offset + kRawSector) return false;
    // Neighbouring sectors share a hunk, so sequential reads decompress it once.
    if (s32(hunk) != state.cached_hunk) {
        if (chd_read(state.chd, u32(hunk), state.hunk.data()) != CHDERR_NONE) {
            // The failed read may have overwritten part of the buffer, so the old hunk must not be
            // reused.
            state.cached_hunk = -1;
            return false;
        }
        state.cached_hunk = s32(hunk);
    }
    const u8 *src = state.hunk.data() + offset;
    if (span->mode == CHDTrackMode::Audio) {
        // Samples are stored big-endian; a disc gives them little-endian.
        for (u32 i = 0; i < kRawSector; i += 2) {
            out[i] = src[i + 1];
            out[i + 1] = src[i];
        }
    } else {
        std::memcpy(out, src, kRawSector);
    }
    return true;
}

// The first matching span wins, and no match means that the LBA is off the disc.
std::optional<BinSpan> ISOReader::SpanForLBA(u32 lba) const {
    for (const BinSpan &s : spans)
        if (lba >= s.start_lba && lba - s.start_lba < s.count) return s;
    return std::nullopt;
}

bool ISOReader::ReadRawSector(u32 lba, u8 *out) {
    if (!open || !out) return false;
    if (chd) return read_chd_raw(*chd, lba, out, nullptr);
    const std::optional<BinSpan> span = SpanForLBA(lba);
    if (!span) return false;
    if (span->file_index < 0) {
        std::memset(out, 0, kRawSector);
        return true;
    }
    BinSegment &seg = *files[std::size_t(span->file_index)];
    // A file of 2048-byte sectors has no sync, header or error-correction bytes to give, so a raw
    // read fails.
    if (!seg.raw) return false;
    const u64 sector = u64(lba - span->start_lba) + span->file_offset;
    // An earlier failed read could have left error bits that make this seek fail.
    seg.stream.clear();
    seg.stream.seekg(std::streamoff(sector * kRawSector));
    seg.stream.read(reinterpret_cast<char *>(out), kRawSector);
    // A partial sector counts as failure, though out may already hold some of its bytes.
    const bool ok = seg.stream.gcount() == std::streamsize(kRawSector);
    seg.stream.clear();
    return ok;
}

bool ISOReader::ReadSector(u32 lba, u8 *out) {
    if (!open || !out) return false;
    if (chd) {
        u8 raw[kRawSector];
        CHDTrackMode mode = CHDTrackMode::Mode1;
        if (!read_chd_raw(*chd, lba, raw, &mode)) return false;
        // In a raw sector, 12 sync and 4 header bytes come first; Mode 2 adds an 8-byte subheader,
        // hence 16 or 24.
        const u32 offset = (mode == CHDTrackMode::Mode1 || mode == CHDTrackMode::Mode1Raw) ? 16 : 24;
        std::memcpy(out, raw + offset, kUserSector);
        return true;
    }
    const std::optional<BinSpan> span = SpanForLBA(lba);
    if (!span) return false;
    if (span->file_index < 0) {
        std::memset(out, 0, kUserSector);
        return true;
    }
    BinSegment &seg = *files[std::size_t(span->file_index)];
    const u64 sector = u64(lba - span->start_lba) + span->file_offset;
    // Sector 10 is read from byte 23544 in a raw file and from 20480 in a 2048-byte one.
    const u64 offset = seg.raw ? sector * kRawSector + 24 : sector * kUserSector;
    seg.stream.clear();
    seg.stream.seekg(std::streamoff(offset));
    seg.stream.read(reinterpret_cast<char *>(out), kUserSector);
    const bool ok = seg.stream.gcount() == std::streamsize(kUserSector);
    seg.stream.clear();
    return ok;
}

// Builds the Q data from the track list instead of reading stored subcode.
bool ISOReader::ReadSubChannelQ(u32 lba, u8 *q, bool *valid) const {
    if (!q || !valid || !open) return false;
    s32 d = 1;
    for (const CDTrack &t : tracks) {
        // Relies on tracks being in rising start order. A sector in a pregap lies before its
        // track's start, so it is reported under the previous track.
        if (t.start_lba > lba) break;
        d = t.number;
    }
    const CDTrack *current = TrackByNumber(d);
    u32 relative = lba;
    if (current) relative = lba >= current->start_lba ? lba - current->start_lba : 0;
    // Absolute disc time runs 150 frames, or two seconds, ahead of the LBA.
    const u32 absolute = lba + 150;
    build_subq(q, (current && current->audio) ? 0x01 : 0x41, u32(d), relative, absolute);
    *valid = true;
    return true;
}

u32 ISOReader::GetSectorCount() const {
    if (!open) return 0;
    return chd ? chd->total_sectors : sector_count;
}

// The pointer goes into tracks and is valid only until the next Close or Open.
const CDTrack *ISOReader::TrackByNumber(s32 number) const {
    for (const CDTrack &t : tracks)
        if (t.number == number) return &t;
    return nullptr;
}

// An unknown track gives 0, which is also a real LBA, so callers cannot tell the two apart by the
// result.
u32 ISOReader::TrackStartLBA(s32 number) const {
    const CDTrack *t = TrackByNumber(number);
    return t ? t->start_lba : 0;
}

u32 ISOReader::TrackPregapLBA(s32 number) const {
    const CDTrack *t = TrackByNumber(number);
    return t ? t->pregap_lba : 0;
}

bool ISOReader::TrackIsAudio(s32 number) const {
    const CDTrack *t = TrackByNumber(number);
    return t && t->audio;
}

// ISO 9660 stores such numbers in both byte orders; this reads the little-endian half, which comes
// first.
u32 ISOReader::Read733(const u8 *field) const {
    return u32(field[0]) | u32(field[1]) << 8 | u32(field[2]) << 16 | u32(field[3]) << 24;
}

bool ISOReader::ParseVolumeDescriptor() {
    u8 sector[kUserSector];
    if (!ReadSector(16, sector)) return false;
    // Type 1 and the CD001 mark identify a primary volume descriptor, expected at sector 16.
    if (sector[0] != 1 || std::memcmp(sector + 1, "CD001", 5) != 0) return false;
    volume_id.clear();
    for (int i = 0; i < 32; ++i) {
        const u8 c = sector[40 + i];
        // Spaces are dropped everywhere, not only at the end: "MY DISC" becomes "MYDISC".
        if (c != 0x00 && c != 0x20) volume_id.push_back(char(c));
    }
    // Packs two fields of the root directory record: its LBA in the low 32 bits and its byte size
    // in the high 32. LBA 22 with 2048 bytes gives 0x0000080000000016.
    root_extent = u64(Read733(sector + 158)) | u64(Read733(sector + 166)) << 32;
    return true;
}

// Works without opening the disc or touching its state. The return value says whether the layout
// could be determined, and raw holds the answer only when it is true. For a cue sheet, only the
// first file and its tracks count.
bool ISOReader::FirstFileIsRaw(const std::string &path, bool *raw) {
    if (!raw) return false;
    std::string file_path = path;
    s32 declared = 0;
    if (VexilCastV4::path_has_extension_ci(path, ".cue")) {
        const VexilCastV4::CueSheet sheet = VexilCastV4::parse_cue_sheet(path);
        if (!sheet.ok || !sheet.error.empty() || sheet.files.empty()) return false;
        file_path = sheet.files.front().path.string();
        declared = cue_file_sector_size(sheet, 0);
    }
    if (!psx::check_regular_file(file_path, SIZE_MAX)) return false;
    std::ifstream stream(file_path, std::ios::binary);
    if (!stream) return false;
    stream.seekg(0, std::ios::end);
    const std::streamoff size = stream.tellg();
    if (size <= 0) return false;
    return stored_file_is_raw(stream, u64(size), declared, raw);
}

}  // namespace PS1
