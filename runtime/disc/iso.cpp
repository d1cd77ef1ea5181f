/*
 * Puts a null-tolerant function layer over PS1::ISOReader and lets the hook table add to or
 * replace what the image holds. Sector reads share read_modded_sector, which tries the appended
 * extent, then the image, then patches the result. The extent appears as one more data track after
 * the image's own. The iso_cdda_ functions use the mods' track table whenever its count is nonzero
 * and otherwise fall back to the plain functions. The table is shared by all handles.
 */
#include "iso.h"

#include <new>

#include "disc_path.h"
#include "iso_reader.h"

namespace {

IsoHooks g_iso_hooks{};

PS1::ISOReader *reader_of(void *handle) { return static_cast<PS1::ISOReader *>(handle); }

// 0 means that no extent is appended, and the callers test for it.
u32 extent_start() {
    return g_iso_hooks.mod_runtime_disc_extent_start ? g_iso_hooks.mod_runtime_disc_extent_start() : 0;
}

u32 modded_sector_count(u32 count) {
    return g_iso_hooks.mod_runtime_disc_sector_count ? g_iso_hooks.mod_runtime_disc_sector_count(count) : count;
}

int cdda_track_count_from_mods() {
    return g_iso_hooks.mod_runtime_cdda_track_count ? g_iso_hooks.mod_runtime_cdda_track_count() : 0;
}

u32 cdda_track_start_from_mods(int track) {
    return g_iso_hooks.mod_runtime_cdda_track_start ? g_iso_hooks.mod_runtime_cdda_track_start(track) : 0;
}

// One timed sector read from an appended extent or the image, then patched.
int read_modded_sector(PS1::ISOReader *reader, int lba, u8 *destination, int length, bool raw) {
    // The span times the extent or image read, not the patching, and is closed before the failure
    // return so that each begin has its end.
    const u64 start = g_iso_hooks.host_span_begin ? g_iso_hooks.host_span_begin() : 0;
    int from_extent = 0;
    // The extent goes first, and a nonzero answer means that it filled the buffer; only otherwise
    // is the image read.
    if (g_iso_hooks.mod_runtime_read_disc_extent)
        from_extent = g_iso_hooks.mod_runtime_read_disc_extent(u32(lba), raw ? 1 : 0, destination, u32(length));
    bool ok = from_extent != 0;
    if (!ok) ok = raw ? reader->ReadRawSector(u32(lba), destination) : reader->ReadSector(u32(lba), destination);
    if (g_iso_hooks.host_span_end) g_iso_hooks.host_span_end(kIsoSpanDiscRead, start, u32(lba));
    if (!ok) return 0;
    // Patches apply to extent sectors as well. The length passed is the sector's size, not the
    // caller's buffer size, which may be larger.
    if (g_iso_hooks.mod_runtime_patch_disc_sector)
        g_iso_hooks.mod_runtime_patch_disc_sector(u32(lba), raw ? 1 : 0, destination, raw ? 2352u : 2048u);
    return 1;
}

}  // namespace

// The table is copied, so the caller's struct need not outlive the call.
void iso_set_hooks(const IsoHooks *hooks) { g_iso_hooks = hooks ? *hooks : IsoHooks{}; }
const IsoHooks &iso_hooks() { return g_iso_hooks; }

void *iso_open(const char *path) {
    if (!path) return nullptr;
    auto *reader = new (std::nothrow) PS1::ISOReader();
    if (!reader) return nullptr;
    // Without memory to open it, or to note that the disc in play (and every
    // disc a swap puts in) is never a debug output, the disc is not mounted:
    // a throw would end the program from these plain functions.
    try {
        if (reader->Open(path)) {
            // Claimed only after a successful open. If this runs out of memory, control falls to
            // the delete below and the open reader is released.
            VexilCastV4::disc_claim_given_files(path);
            return reader;
        }
    } catch (const std::bad_alloc &) {
    }
    delete reader;
    return nullptr;
}

void iso_close(void *handle) { delete reader_of(handle); }

int iso_read_sector(void *handle, int lba, u8 *destination, int length) {
    // 2048 bytes are written whatever the length, so a smaller buffer is refused.
    if (!handle || !destination || length < 2048) return 0;
    return read_modded_sector(reader_of(handle), lba, destination, length, false);
}

int iso_read_raw_sector(void *handle, int lba, u8 *destination, int length) {
    if (!handle || !destination || length < 2352) return 0;
    return read_modded_sector(reader_of(handle), lba, destination, length, true);
}

int iso_read_subq(void *handle, u32 lba, u8 *q, int length, int *valid) {
    if (!handle || !q || !valid || length < 12) return 0;
    PS1::ISOReader *reader = reader_of(handle);
    const u32 e = extent_start();
    // The extent ends where the sector-count hook says for a disc of e sectors. Without that hook
    // the count is e itself and the range is empty.
    if (e != 0 && lba >= e && lba < modded_sector_count(e)) {
        const u32 relative = lba - e;
        const u32 absolute = lba + 150;
        // The reader knows no such track, so its Q data is built here: control 0x41 for data,
        // numbered one past the last. With e = 300000, sector 300075 gives relative 75, one second
        // into the track.
        PS1::build_subq(q, 0x41, u32(reader->TrackCount()) + 1, relative, absolute);
        *valid = 1;
        return 1;
    }
    bool q_valid = false;
    if (!reader->ReadSubChannelQ(lba, q, &q_valid)) return 0;
    *valid = 1;
    return 1;
}

int iso_sector_count(void *handle) {
    if (!handle) return 0;
    return int(modded_sector_count(reader_of(handle)->GetSectorCount()));
}

int iso_track_count(void *handle) {
    // Without a disc the answer is still one track, not zero.
    if (!handle) return 1;
    const int tracks = int(reader_of(handle)->TrackCount());
    return extent_start() != 0 ? tracks + 1 : tracks;
}

int iso_track_start_lba(void *handle, int track) {
    if (!handle) return 0;
    PS1::ISOReader *reader = reader_of(handle);
    const u32 e = extent_start();
    // The extra track starts at the extent. iso_track_pregap_lba returns the same sector, so it
    // has no pregap.
    if (e != 0 && track == int(reader->TrackCount()) + 1) return int(e);
    return int(reader->TrackStartLBA(track));
}

int iso_track_pregap_lba(void *handle, int track) {
    if (!handle) return 0;
    PS1::ISOReader *reader = reader_of(handle);
    const u32 e = extent_start();
    if (e != 0 && track == int(reader->TrackCount()) + 1) return int(e);
    return int(reader->TrackPregapLBA(track));
}

int iso_track_is_audio(void *handle, int track) {
    if (!handle) return 0;
    // The extent's track is unknown to the reader, which answers false, so it counts as data.
    return reader_of(handle)->TrackIsAudio(track) ? 1 : 0;
}

int iso_cdda_track_count(void *handle) {
    // A nonzero count replaces the image's table as a whole, even with a null handle.
    const int c = cdda_track_count_from_mods();
    return c != 0 ? c : iso_track_count(handle);
}

int iso_cdda_track_start_lba(void *handle, int track) {
    if (cdda_track_count_from_mods() != 0) return int(cdda_track_start_from_mods(track));
    return iso_track_start_lba(handle, track);
}

int iso_cdda_track_pregap_lba(void *handle, int track) {
    // Start and pregap are the same for mod tracks, so none has a pregap.
    if (cdda_track_count_from_mods() != 0) return int(cdda_track_start_from_mods(track));
    return iso_track_pregap_lba(handle, track);
}

int iso_cdda_track_is_audio(void *handle, int track) {
    const int c = cdda_track_count_from_mods();
    // Track 1 is taken as data: with a count of 5, tracks 2 to 5 are audio.
    if (c != 0) return (track > 1 && track <= c) ? 1 : 0;
    return iso_track_is_audio(handle, track);
}

int iso_cdda_sector_count(void *handle) {
    // Track 0 is no real track here; the hook's answer for it serves as the sector total.
    if (cdda_track_count_from_mods() != 0) return int(cdda_track_start_from_mods(0));
    return iso_sector_count(handle);
}

int iso_read_cdda_sector(void *handle, int lba, u8 *destination, int length) {
    if (cdda_track_count_from_mods() == 0) return iso_read_raw_sector(handle, lba, destination, length);
    if (!handle || !destination || length < 2352 || !g_iso_hooks.mod_runtime_read_cdda_sector) return 0;
    u32 source = 0;
    const int r = g_iso_hooks.mod_runtime_read_cdda_sector(u32(lba), destination, u32(length), &source);
    // 1 means that the hook filled the buffer; 2 means that the audio lies in the image at source.
    // That read goes straight to the reader, with no extent lookup, patching or timing span.
    if (r == 1) return 1;
    if (r == 2) return reader_of(handle)->ReadRawSector(source, destination) ? 1 : 0;
    return 0;
}
