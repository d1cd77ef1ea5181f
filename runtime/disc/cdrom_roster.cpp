// Around the guest's own commands: the multi-disc roster, the lid (shell)
// cycle that every disc change goes through, and resident-pack reads that
// complete an active data read from sectors a mod already holds.
#include <fmt/core.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "cdrom.h"
#include "cdrom_internal.h"
#include "disc_identity.h"
#include "dma.h"
#include "iso.h"
#include "plat_path.h"

namespace {

constexpr int kRosterSlots = 8;
// 120 frames of 564480 cycles, which is two seconds of guest time.
constexpr u64 kLidOpenCycles = 67737600;

// An empty entry (a path the system cannot take whole) keeps its number and cannot be selected.
std::string s_disc_roster[kRosterSlots];
int s_disc_roster_count = 0;
// Counts from 1; 0 means no disc of the roster is selected.
int s_disc_selected = 0;

}  // namespace

namespace cdrom_impl {

// The old image is closed first, so if the new one fails to open the drive is left empty, not on
// the previous disc.
void mount_image(const char *path) {
    if (g_cd.iso_handle) iso_close(g_cd.iso_handle);
    g_cd.iso_handle = path ? iso_open(path) : nullptr;
    // Reset before each mount so that an empty drive or an unrecognised disc does not keep the
    // last disc's region.
    std::memcpy(g_cd.getid_region, kGetIdUnknownRegion, 4);
    if (!g_cd.iso_handle) return;
    const auto identity = VexilCastV4::identify_disc(std::filesystem::path(path), std::string(), 0, false, false,
                                                     nullptr);
    const char *code = identity.region == "NTSC-U"   ? "SCEA"
                       : identity.region == "PAL"    ? "SCEE"
                       : identity.region == "NTSC-J" ? "SCEI"
                                                     : nullptr;
    // Copies four characters without a terminator, as getid_region is a plain four-byte field.
    if (code) std::memcpy(g_cd.getid_region, code, 4);
}

// Waits while another interrupt stands; process_lid_state tries again on each call. The status
// 0x11 is error (0x01) plus shell open (0x10).
void lid_deliver_irq() {
    if (!g_cd.lid_irq_pending || g_cd.irq_flag != 0) return;
    g_cd.stat_reg = 0x11;
    response_clear();
    response_push(0x11);
    response_push(0x08);
    g_cd.lid_irq_pending = 0;
    set_irq(5);
}

void process_lid_state() {
    // Comes before the close test because delivery sets the status to 0x11, which would overwrite
    // the closed status if both fell in one call.
    lid_deliver_irq();
    if (g_cd.lid.open && g_cd.lid.close_due != 0 && now() >= g_cd.lid.close_due) {
        g_cd.lid.open = 0;
        g_cd.lid.close_due = 0;
        // Drops the error, read, seek and play bits but leaves shell-open set. The motor bit is
        // added only with a disc in the drive: 0x11 becomes 0x12, or 0x10 when empty.
        g_cd.stat_reg = u8((g_cd.stat_reg & 0x1E) | (g_cd.iso_handle ? 0x12 : 0x10));
        trace('w', 0, g_cd.iso_handle ? 1u : 0u);
    }
}

}  // namespace cdrom_impl

using namespace cdrom_impl;

// Replaces the whole roster and copies the paths, so the caller's array need not outlive the call.
// Entries past the eighth are ignored. Nothing is mounted here; `selected` only records which disc
// is in use.
void cdrom_disc_roster_set(const char *const *paths, int count, int selected) {
    for (std::string &entry : s_disc_roster) entry.clear();
    s_disc_roster_count = 0;
    s_disc_selected = 0;
    if (paths && count > 0) {
        const int n = count < kRosterSlots ? count : kRosterSlots;
        for (int i = 0; i < n; ++i) {
            const char *path = paths[i];
            // Skipping would renumber the later discs; the entry stays empty instead.
            if (const std::string problem = path && *path ? plat_path_problem(path) : std::string(); !problem.empty())
                fmt::print(stderr, "vexilcast: {}: disc path {}; disc {} stays empty\n", path, problem, i + 1);
            else if (path)
                s_disc_roster[i] = path;
            // Counts empty entries too, so a null or refused path still takes up its disc number.
            s_disc_roster_count = i + 1;
        }
    }
    // A number out of range or pointing at an empty entry leaves the selection at 0.
    if (selected > 0 && selected <= s_disc_roster_count && !s_disc_roster[selected - 1].empty())
        s_disc_selected = selected;
}

int cdrom_disc_roster_count() { return s_disc_roster_count; }
int cdrom_disc_selected() { return s_disc_selected; }

// The pointer is valid only until the roster is next set.
const char *cdrom_disc_roster_path(int n) {
    if (n < 1 || n > s_disc_roster_count || s_disc_roster[n - 1].empty()) return nullptr;
    return s_disc_roster[n - 1].c_str();
}

int cdrom_mounted_sector_count() { return g_cd.iso_handle ? iso_sector_count(g_cd.iso_handle) : 0; }
int cdrom_mounted_track_count() { return g_cd.iso_handle ? iso_track_count(g_cd.iso_handle) : 0; }

void begin_tray_open_cycle() {
    g_cd.stat_reg &= 0x7F;
    stop_all_activity();
    g_cd.stat_reg = 0x11;
    g_cd.lid.open = 1;
    g_cd.lid.shell_latch = 1;
    g_cd.lid.close_due = now() + kLidOpenCycles;
    // The flag has to be set before the call below, which returns at once without it. If an
    // interrupt stands now, process_lid_state delivers this one later.
    g_cd.lid_irq_pending = 1;
    lid_deliver_irq();
    trace('O', 0, u32(kLidOpenCycles));
}

// Runs the lid cycle with the same image still mounted.
void debug_force_cd_reinsert() { begin_tray_open_cycle(); }

int cdrom_disc_select(int n) {
    const char *path = cdrom_disc_roster_path(n);
    if (!path) return 0;
    // Activity stops before mount_image closes the handle that the reads use. An unknown disc
    // number returns earlier and leaves the drive untouched.
    begin_tray_open_cycle();
    mount_image(path);
    // The lid cycle is already under way and the old image is closed, so the guest will see the
    // lid close on an empty drive.
    if (!g_cd.iso_handle) {
        s_disc_selected = 0;
        return 0;
    }
    std::memset(&g_cd.data_fifo, 0, sizeof g_cd.data_fifo);
    g_cd.request_reg &= 0x7F;
    ++g_cd.stream_generation;
    s_disc_selected = n;
    for (SectorSlot &slot : g_cd.ring) slot.size = slot.pos = 0;
    g_cd.ring_read = g_cd.ring_write = 0;
    g_cd.last_sector_lba = -1;
    g_cd.last_sector_header_stale = 0;
    g_cd.last_sector_size = 0;
    g_cd.setloc_lba = -1;
    warm_route_disarm();
    // The savestate scope is the disc number only in a roster of two or more; otherwise it is 0.
    if (g_cd_services.savestate_set_disc_scope) g_cd_services.savestate_set_disc_scope(s_disc_roster_count >= 2 ? n : 0);
    trace('M', u32(n), 1, 1);
    return 1;
}

namespace {

bool plain_data_read() {
    // The mask ignores the whole-sector bit, so modes 0x80 and 0xA0 pass and any XA, filter,
    // auto-pause or CD-DA bit fails. Command 0x06 is ReadN.
    return g_cd.reading && g_cd.read_cmd == 0x06 && (g_cd.mode_reg & 0xDF) == 0x80 && !g_cd.xa_stream_active &&
           !g_cd.xa_end_marker && !g_cd.cdda_data_end_pending && !g_cd.cdda_playing;
}

// Nothing is standing, held, queued or half read, so a sector put in now cannot overtake something
// the guest has yet to see.
bool guest_idle() {
    return g_cd.irq_flag == 0 && !g_cd.pending_dataready && g_cd.pending_present_due == 0 && !g_cd.pending.active &&
           !g_cd.queued_cmd.busy && g_cd.param_count == 0 && g_cd.response_read >= g_cd.response_count &&
           !dma_cdrom_transfer_active();
}

// A Mode 2 Form 1 data sector whose user bytes are `data`.
bool data_sector_matches(const u8 *raw, const u8 *data) {
    // Both subheader copies must agree. The submode must have the data bit (0x08) and not video,
    // audio, Form 2 or real-time; end-of-record, trigger and end-of-file bits are ignored, so a
    // file's last sector with 0x89 passes.
    return raw[15] == 2 && std::memcmp(raw + 16, raw + 20, 4) == 0 && (raw[18] & 0x6E) == 0x08 &&
           std::memcmp(raw + 24, data, 2048) == 0;
}

}  // namespace

// Delivers the next sector of a running read ahead of its due time. Each check comes before any
// change, so a return of 0 leaves the stream to go on by itself.
int cdrom_resident_feed_sector(s32 lba, const u8 *data) {
    if (!data || !g_cd.iso_handle || g_cd.lid.open) return 0;
    // The upper limit keeps lba + 150 within 32 bits.
    if (lba < 0 || lba >= iso_sector_count(g_cd.iso_handle) || lba > 0x7FFFFF00) return 0;
    if (!plain_data_read() || g_cd.setloc_pending) return 0;
    if (read_position() != lba + 150) return 0;
    if (!guest_idle()) return 0;
    if (slot_unread(g_cd.data_fifo)) {
        // In whole-sector mode a guest may take the 12 header bytes and 2048 data bytes and leave
        // the last 280. A FIFO stopped at exactly 2060 therefore counts as finished, provided this
        // sector directly follows the last one.
        const bool header_taken = g_cd.mode_reg == 0xA0 && g_cd.data_fifo.size == 2340 && g_cd.data_fifo.pos == 2060 &&
                                  g_cd.last_sector_mode == 0xA0 && g_cd.last_sector_have_raw &&
                                  lba == g_cd.last_sector_lba + 1;
        if (!header_taken) return 0;
    }
    u8 raw[2352];
    if (!iso_read_raw_sector(g_cd.iso_handle, lba, raw, 2352)) return 0;
    const s32 absolute = lba + 150;
    // The sector's own header must name the same place: LBA 16 is absolute 166, or 00:02:16. One
    // minute is 4500 sectors.
    if (!data_sector_matches(raw, data) || raw[12] != bcd(absolute / 4500) || raw[13] != bcd((absolute / 75) % 60) ||
        raw[14] != bcd(absolute % 75))
        return 0;
    timing_begin(now());
    deliver_read_sector_with_raw(raw);
    // A full period starts from now, so the following sector does not arrive on the old schedule.
    g_cd.read_delay = sector_period();
    g_cd.next_sector_due = now() + u64(g_cd.read_delay);
    trace('H', u32(lba), 1);
    return 1;
}

// Finishes a whole read in one step: `copy` places the data, and the controller is then left as if
// the guest had taken all `count` sectors. No interrupt is raised here.
int cdrom_resident_complete_read(s32 lba, s32 count, const u8 *last_data, int (*copy)(void *), void *context) {
    if (!last_data || count <= 0 || !copy || !g_cd.iso_handle || g_cd.lid.open) return 0;
    const s32 sectors = iso_sector_count(g_cd.iso_handle);
    // Comparing count with the limit minus lba avoids overflow in lba + count.
    if (lba < 0 || lba > 0x7FFFFF00 || lba >= sectors || count > 0x7FFFFF00 - lba || lba + count > sectors) return 0;
    const bool mode_ok = g_cd.mode_reg == 0x80 || g_cd.mode_reg == 0xA0;
    if (!g_cd.reading || g_cd.read_cmd != 0x06 || !mode_ok || g_cd.xa_stream_active || g_cd.cdda_playing) return 0;
    // The stream must still stand at its Setloc target, so no sector of this range has been read
    // yet.
    if (g_cd.setloc_lba != lba || read_position() != lba + 150) return 0;
    if (!guest_idle() || g_cd.setloc_pending || slot_unread(g_cd.data_fifo)) return 0;
    const s32 last_lba = lba + count - 1;
    u8 raw[2352];
    // Only the last sector is compared with the disc, and its raw bytes also supply the final
    // state below.
    if (!iso_read_raw_sector(g_cd.iso_handle, last_lba, raw, 2352) || !data_sector_matches(raw, last_data)) return 0;
    // The last step that can fail. The controller is unchanged up to here, so on 0 the normal read
    // can carry on.
    if (!copy(context)) return 0;

    g_cd.reading = 0;
    g_cd.read_cmd = 0;
    g_cd.read_delay = 0;
    g_cd.next_sector_due = 0;
    drop_held_dataready();
    std::memset(&g_cd.data_fifo, 0, sizeof g_cd.data_fifo);
    for (SectorSlot &slot : g_cd.ring) {
        std::memset(slot.data, 0, sizeof slot.data);
        slot.size = slot.pos = 0;
    }
    // The slot normal filing would have reached, since a new stream starts at index 0 and steps
    // before each sector: 10 sectors end in slot 2.
    const int index = count & 7;
    g_cd.ring_read = g_cd.ring_write = index;
    SectorSlot &slot = g_cd.ring[index];
    const bool whole = (g_cd.mode_reg & 0x20) != 0;
    if (whole) {
        std::memcpy(slot.data, raw + 12, 2340);
        slot.size = 2340;
    } else {
        std::memcpy(slot.data, raw + 24, 2048);
        slot.size = 2048;
    }
    slot.pos = slot.size;
    g_cd.data_fifo = slot;
    // Leaves the FIFO as after a guest that took only header and data: 280 bytes remain in
    // whole-sector mode and none otherwise.
    g_cd.data_fifo.pos = whole ? 2060 : 2048;
    g_cd.request_reg |= 0x80;
    std::memcpy(g_cd.last_sector_buffer, slot.data, sizeof slot.data);
    g_cd.last_sector_lba = last_lba;
    g_cd.last_sector_size = slot.size;
    g_cd.last_sector_frame = frame_now();
    g_cd.last_sector_have_raw = 1;
    g_cd.last_sector_mode = g_cd.mode_reg;
    g_cd.last_sector_raw_mode = raw[15];
    g_cd.last_sector_xa_file = raw[16];
    g_cd.last_sector_xa_channel = raw[17];
    g_cd.last_sector_xa_submode = raw[18];
    g_cd.last_sector_xa_coding = raw[19];
    g_cd.last_sector_header_stale = 0;
    // Absolute position just after the range: LBA 16 with 10 sectors gives 176, or 00:02:26, where
    // a read without a new Setloc resumes.
    const s32 next = lba + 150 + count;
    g_cd.read_min = next / 4500;
    g_cd.read_sec = (next / 75) % 60;
    g_cd.read_sect = next % 75;
    g_cd.setloc_pending = 0;
    XaSectorHeader header{};
    header.mode = raw[15];
    header.file = raw[16];
    header.channel = raw[17];
    header.submode = raw[18];
    header.coding = raw[19];
    header.filed = 1;
    record_sector(last_lba, &header, slot.data, u32(slot.size));
    trace('H', u32(lba), u32(count));
    return 1;
}
