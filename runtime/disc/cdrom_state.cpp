// The controller's savestate section and the boost that keeps a game restored
// mid-load from stalling. Times travel as delays from the cycle counter.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cdrom_internal.h"
#include "psx_cycles.h"
#include "psx_state_cursor.h"

using namespace cdrom_impl;

namespace {

// Size of the fields from index_reg to pending_dataready_stat: two sector buffers of 2340 bytes
// plus 255 bytes of other fields make 4935. The sizes here are matched exactly on load, so a field
// added to write_section needs the same change here and in decode_section.
constexpr u32 kBaseBytes = 4935;
// The ring block adds a 20-byte header (tag, two ring indices, held slot, held delay) and one
// record per slot: 4935 + 20 + 8 * 2348 = 23739.
constexpr u32 kRingEnd = 23739;
// The last 6 bytes are the "CDF4" tag and two flag bytes.
constexpr u32 kFullBytes = 23745;
constexpr u32 kRingOffset = kBaseBytes;
// A slot's data is followed by its pos and size, four bytes each.
constexpr u32 kSlotRecord = kSlotBytes + 8;
// In the encoding of held_delay(), 501 means 500 cycles ahead, because the stored number is one
// more than the delay.
constexpr u32 kMaxHeldDelay = 501;
// Longest wait, in cycles, that apply_caps leaves on a command response, a non-XA sector read or
// an interrupt presentation.
constexpr s32 kBoostCap = 4096;
constexpr int kBoostVblanks = 180;
// Equals 150 CD-DA sectors of 451584 cycles, which is two seconds at 75 sectors a second.
constexpr u64 kLidReopenCycles = 67737600;

// Vblanks left in the boost; 0 means it is off. It belongs to the running session and is not
// written to the section.
int boost_vblanks = 0;

// Turns an absolute due time into a delay from now. Both "nothing scheduled" (0) and "already due"
// give 0, so a caller that must tell them apart needs a separate flag, as pending.active does. The
// cap at 0x7FFFFFFF keeps the value positive when decode_section reads it as signed.
u32 delay_until(u64 due) {
    const u64 t = now();
    if (due == 0 || due <= t) return 0;
    const u64 d = due - t;
    return d > 0x7FFFFFFFu ? 0x7FFFFFFFu : u32(d);
}

// Unlike delay_until, this keeps "nothing held" apart from "due now" by storing the delay plus
// one. With now at 1000, a due time of 0 gives 0, 1000 or earlier gives 1, and 1200 gives 201.
u32 held_delay() {
    if (g_cd.pending_present_due == 0) return 0;
    const u64 t = now();
    if (g_cd.pending_present_due <= t) return 1;
    const u64 d = g_cd.pending_present_due - t + 1;
    return d > 0x80000000u ? 0x80000000u : u32(d);
}

void write_slot(PstWriter *w, const SectorSlot &slot) {
    pst_w_bytes(w, slot.data, kSlotBytes);
    pst_w_s32(w, slot.pos);
    pst_w_s32(w, slot.size);
}

// Writes the fields in the fixed order that decode_section reads them back, so the two must change
// together. Several one-byte fields are stored as 32-bit words; the decoder range-checks the whole
// word before narrowing it, so a large value cannot pass by truncation.
void write_section(PstWriter *w, bool with_ring) {
    const State &s = g_cd;
    pst_w_u8(w, s.index_reg);
    pst_w_u8(w, s.stat_reg);
    pst_w_u8(w, s.request_reg);
    pst_w_u8(w, s.irq_enable);
    pst_w_u8(w, s.irq_flag);
    pst_w_u32(w, s.intc_request_latched);
    pst_w_u32(w, s.irq_generation);
    pst_w_u32(w, s.intc_latched_generation);
    pst_w_u32(w, delay_until(s.irq_present_due));
    pst_w_bytes(w, s.param_fifo, 16);
    pst_w_u32(w, s.param_count);
    pst_w_bytes(w, s.response_fifo, 16);
    pst_w_u32(w, s.response_read);
    pst_w_u32(w, s.response_count);
    pst_w_bytes(w, s.data_fifo.data, kSlotBytes);
    pst_w_s32(w, s.data_fifo.pos);
    // The decoder reads this word merely to move past it; pos and size carry the FIFO's state.
    pst_w_u32(w, slot_unread(s.data_fifo) ? 1 : 0);
    pst_w_s32(w, s.data_fifo.size);
    pst_w_bytes(w, s.last_sector_buffer, kSlotBytes);
    pst_w_s32(w, s.last_sector_lba);
    pst_w_s32(w, s.last_sector_size);
    // Sixteen bytes of the layout with no field behind them. The decoder steps over the same span,
    // and dropping them would shift everything after.
    pst_w_bytes(w, nullptr, 16);
    // This word loads into last_sector_frame, so a state written here restores that field as 0.
    pst_w_u32(w, 0);  // frame stamp
    // The order must match the pointer list of the same name in decode_section, since nothing in
    // the data identifies the bytes.
    const u8 sector_bytes[] = {s.last_sector_mode,       s.last_sector_have_raw,   s.last_sector_raw_mode,
                               s.last_sector_xa_file,    s.last_sector_xa_channel, s.last_sector_xa_submode,
                               s.last_sector_xa_coding,  s.seek_min,               s.seek_sec,
                               s.seek_sect};
    pst_w_bytes(w, sector_bytes, sizeof sector_bytes);
    pst_w_s32(w, s.setloc_lba);
    pst_w_u32(w, s.setloc_seek_far);
    pst_w_u32(w, s.reading);
    pst_w_s32(w, s.read_min);
    pst_w_s32(w, s.read_sec);
    pst_w_s32(w, s.read_sect);
    pst_w_u8(w, s.mode_reg);
    pst_w_u8(w, s.read_cmd);
    // next_sector_due is not stored; on load it is rebuilt from this delay while a read is
    // running.
    pst_w_s32(w, s.read_delay);
    pst_w_u8(w, s.filter_file);
    pst_w_u8(w, s.filter_channel);
    pst_w_u8(w, s.cd_muted);
    pst_w_u32(w, s.cdda_playing);
    pst_w_s32(w, s.cdda_track);
    pst_w_s32(w, s.cdda_lba);
    pst_w_s32(w, s.cdda_delay);
    pst_w_u32(w, s.cdda_data_end_pending);
    pst_w_u32(w, s.xa_end_marker);
    pst_w_u64(w, s.cdda_sectors_played);
    pst_w_s32(w, s.xa_hist_l[0]);
    pst_w_s32(w, s.xa_hist_l[1]);
    pst_w_s32(w, s.xa_hist_r[0]);
    pst_w_s32(w, s.xa_hist_r[1]);
    pst_w_u8(w, s.xa_stream_file);
    pst_w_u8(w, s.xa_stream_channel);
    pst_w_u8(w, s.xa_stream_coding);
    pst_w_u32(w, s.xa_stream_active);
    pst_w_s32(w, s.disc_speed_divisor);
    pst_w_s32(w, s.game_divisor);
    pst_w_s32(w, s.instant_max_per_frame);
    pst_w_u8(w, s.pending.cmd);
    pst_w_u32(w, s.pending.active);
    // An inactive command stores 0 whatever its old due time. An active one that is overdue also
    // stores 0, and the active word before it tells the two apart.
    pst_w_u32(w, s.pending.active ? delay_until(s.pending.due) : 0);
    pst_w_u32(w, s.pending.aux_flag);
    pst_w_u8(w, s.queued_cmd.cmd);
    pst_w_bytes(w, s.queued_cmd.params, 16);
    pst_w_u32(w, s.queued_cmd.param_count);
    pst_w_u32(w, s.queued_cmd.busy);
    pst_w_u8(w, s.pending_dataready);
    pst_w_u8(w, s.pending_dataready_stat);
    if (!with_ring) return;
    pst_w_bytes(w, "CDF2", 4);
    pst_w_u32(w, u32(s.ring_read));
    pst_w_u32(w, u32(s.ring_write));
    pst_w_u32(w, u32(s.pending_dataready_slot));
    pst_w_u32(w, held_delay());
    for (const SectorSlot &slot : s.ring) write_slot(w, slot);
    pst_w_bytes(w, "CDF4", 4);
    pst_w_u8(w, s.setloc_pending);
    pst_w_u8(w, s.last_sector_header_stale);
}

// Checks one ring record in place. Size is compared unsigned, so a negative size becomes a huge
// number and fails. A pos equal to size passes; a pos beyond it would let later reads run past the
// slot's valid bytes.
bool slot_fields_ok(const u8 *record) {
    const s32 pos = s32(pst_le32(record + kSlotBytes));
    const u32 size = pst_le32(record + kSlotBytes + 4);
    return pos >= 0 && size <= u32(kSlotBytes) && u32(pos) <= size;
}

// The checks the section layout itself demands, before any field is decoded.
bool layout_acceptable(const u8 *blob, u32 size) {
    // Three exact sizes are accepted: base, base with ring, and base with ring and flags. A
    // base-only section has no tag or slot to check here, so its fields are left to
    // decode_section.
    if (!blob) return false;
    if (size == kBaseBytes) return true;
    if (size != kRingEnd && size != kFullBytes) return false;
    const u8 *ring = blob + kRingOffset;
    if (std::memcmp(ring, "CDF2", 4) != 0) return false;
    // The three words after the tag are ring_read, ring_write and the held slot. decode_section
    // uses them without another range check, so a bad index has to be stopped here.
    for (u32 i = 0; i < 3; ++i)
        if (pst_le32(ring + 4 + 4 * i) > u32(kRingSlots - 1)) return false;
    if (pst_le32(ring + 16) > kMaxHeldDelay) return false;
    for (int i = 0; i < kRingSlots; ++i)
        if (!slot_fields_ok(ring + 20 + i * kSlotRecord)) return false;
    if (size == kRingEnd) return true;
    const u8 *tail = blob + kRingEnd;
    return std::memcmp(tail, "CDF4", 4) == 0 && tail[4] <= 1 && tail[5] <= 1;
}

bool flag_ok(u32 v) { return v <= 1; }

// Decodes the whole section into `s` (a copy of the live state); false when a
// field that indexes, counts or selects a state is out of range.
bool decode_section(const u8 *blob, u32 size, State &s) {
    // Because s starts as a copy of the live state, fields the section lacks, such as iso_handle,
    // keep their live values. A false return can leave s half overwritten, which is why callers
    // pass the scratch copy and not g_cd.
    PstCursor c{blob, size};
    const u64 t = now();
    u32 w32 = 0;
    u32 present_delay = 0, param_count = 0, response_read = 0, response_count = 0;
    u32 holds = 0;
    s32 fifo_pos = 0, fifo_size = 0;
    bool ok = pst_r_u8(&c, &s.index_reg) && pst_r_u8(&c, &s.stat_reg) && pst_r_u8(&c, &s.request_reg) &&
              pst_r_u8(&c, &s.irq_enable) && pst_r_u8(&c, &s.irq_flag) && pst_r_u32(&c, &w32);
    if (!ok || s.index_reg > 3 || !flag_ok(w32)) return false;
    s.intc_request_latched = u8(w32);
    ok = pst_r_u32(&c, &s.irq_generation) && pst_r_u32(&c, &s.intc_latched_generation) &&
         pst_r_u32(&c, &present_delay) && pst_r_bytes(&c, s.param_fifo, 16) && pst_r_u32(&c, &param_count) &&
         pst_r_bytes(&c, s.response_fifo, 16) && pst_r_u32(&c, &response_read) && pst_r_u32(&c, &response_count);
    // Counts may reach 16, the size of each FIFO array. The response read position may equal the
    // count, meaning all bytes are consumed, but not pass it.
    if (!ok || param_count > 16 || response_count > 16 || response_read > response_count) return false;
    s.param_count = u8(param_count);
    s.response_read = u8(response_read);
    s.response_count = u8(response_count);
    ok = pst_r_bytes(&c, s.data_fifo.data, kSlotBytes) && pst_r_s32(&c, &fifo_pos) && pst_r_u32(&c, &holds) &&
         pst_r_s32(&c, &fifo_size) && pst_r_bytes(&c, s.last_sector_buffer, kSlotBytes) &&
         pst_r_s32(&c, &s.last_sector_lba) && pst_r_s32(&c, &s.last_sector_size) && pst_r_bytes(&c, nullptr, 16) &&
         pst_r_u32(&c, &s.last_sector_frame);
    if (!ok || s.last_sector_size < 0 || s.last_sector_size > kSlotBytes) return false;
    // A bad data FIFO position is repaired, not refused. Size comes first because pos is judged
    // against the repaired size: size 5000 with pos 12 becomes size 0, then pos 0, an empty FIFO.
    if (fifo_size < 0 || fifo_size > kSlotBytes) fifo_size = 0;
    if (fifo_pos < 0 || fifo_pos > fifo_size) fifo_pos = 0;
    s.data_fifo.size = fifo_size;
    s.data_fifo.pos = fifo_pos;

    u8 *sector_bytes[] = {&s.last_sector_mode,      &s.last_sector_have_raw,   &s.last_sector_raw_mode,
                          &s.last_sector_xa_file,   &s.last_sector_xa_channel, &s.last_sector_xa_submode,
                          &s.last_sector_xa_coding, &s.seek_min,               &s.seek_sec,
                          &s.seek_sect};
    for (u8 *field : sector_bytes)
        if (!pst_r_u8(&c, field)) return false;
    u32 seek_far = 0, reading = 0;
    ok = pst_r_s32(&c, &s.setloc_lba) && pst_r_u32(&c, &seek_far) && pst_r_u32(&c, &reading) &&
         pst_r_s32(&c, &s.read_min) && pst_r_s32(&c, &s.read_sec) && pst_r_s32(&c, &s.read_sect) &&
         pst_r_u8(&c, &s.mode_reg) && pst_r_u8(&c, &s.read_cmd) && pst_r_s32(&c, &s.read_delay) &&
         pst_r_u8(&c, &s.filter_file) && pst_r_u8(&c, &s.filter_channel) && pst_r_u8(&c, &s.cd_muted);
    if (!ok || !flag_ok(seek_far) || !flag_ok(reading)) return false;
    // The read position walks the disc in minutes, seconds and sectors.
    if (s.read_min < 0 || s.read_min > 99 || s.read_sec < 0 || s.read_sec > 59 || s.read_sect < 0 ||
        s.read_sect > 74)
        return false;
    s.setloc_seek_far = u8(seek_far);
    s.reading = u8(reading);

    u32 cdda_playing = 0, cdda_end = 0, xa_end = 0, xa_active = 0;
    ok = pst_r_u32(&c, &cdda_playing) && pst_r_s32(&c, &s.cdda_track) && pst_r_s32(&c, &s.cdda_lba) &&
         pst_r_s32(&c, &s.cdda_delay) && pst_r_u32(&c, &cdda_end) && pst_r_u32(&c, &xa_end) &&
         pst_r_u64(&c, &s.cdda_sectors_played) && pst_r_s32(&c, &s.xa_hist_l[0]) && pst_r_s32(&c, &s.xa_hist_l[1]) &&
         pst_r_s32(&c, &s.xa_hist_r[0]) && pst_r_s32(&c, &s.xa_hist_r[1]) && pst_r_u8(&c, &s.xa_stream_file) &&
         pst_r_u8(&c, &s.xa_stream_channel) && pst_r_u8(&c, &s.xa_stream_coding) && pst_r_u32(&c, &xa_active);
    if (!ok || !flag_ok(cdda_playing) || !flag_ok(cdda_end) || !flag_ok(xa_end) || !flag_ok(xa_active))
        return false;
    s.cdda_playing = u8(cdda_playing);
    s.cdda_data_end_pending = u8(cdda_end);
    s.xa_end_marker = u8(xa_end);
    s.xa_stream_active = u8(xa_active);

    ok = pst_r_s32(&c, &s.disc_speed_divisor) && pst_r_s32(&c, &s.game_divisor) &&
         pst_r_s32(&c, &s.instant_max_per_frame);
    // The instant rate divides the frame.
    if (!ok || s.disc_speed_divisor < 0 || s.game_divisor < 0 || s.instant_max_per_frame < 1 ||
        s.instant_max_per_frame > 4096)
        return false;

    u32 pending_active = 0, aux = 0, queued_count = 0, busy = 0;
    s32 pending_delay = 0;
    ok = pst_r_u8(&c, &s.pending.cmd) && pst_r_u32(&c, &pending_active) && pst_r_s32(&c, &pending_delay) &&
         pst_r_u32(&c, &aux) && pst_r_u8(&c, &s.queued_cmd.cmd) && pst_r_bytes(&c, s.queued_cmd.params, 16) &&
         pst_r_u32(&c, &queued_count) && pst_r_u32(&c, &busy) && pst_r_u8(&c, &s.pending_dataready) &&
         pst_r_u8(&c, &s.pending_dataready_stat);
    if (!ok || !flag_ok(pending_active) || !flag_ok(aux) || !flag_ok(busy) || queued_count > 16 ||
        s.pending.cmd > 0x1F || s.queued_cmd.cmd > 0x1F || s.pending_dataready > 1)
        return false;
    s.pending.active = u8(pending_active);
    s.pending.aux_flag = u8(aux);
    s.queued_cmd.param_count = u8(queued_count);
    s.queued_cmd.busy = u8(busy);

    // A base-only section: the ring holds just the data FIFO.
    for (SectorSlot &slot : s.ring) std::memset(&slot, 0, sizeof slot);
    s.ring[0] = s.data_fifo;
    // These resets matter because s still holds the live controller's ring, which must not leak
    // into a base-only restore. A longer section overwrites them below, and one without the final
    // flags keeps both flags at 0.
    s.ring_read = s.ring_write = s.pending_dataready_slot = 0;
    s.pending_present_due = 0;
    s.last_sector_header_stale = 0;
    s.setloc_pending = 0;

    if (size >= kRingEnd) {
        u32 ring_read = 0, ring_write = 0, held_slot = 0, held = 0;
        ok = pst_r_bytes(&c, nullptr, 4) && pst_r_u32(&c, &ring_read) && pst_r_u32(&c, &ring_write) &&
             pst_r_u32(&c, &held_slot) && pst_r_u32(&c, &held);
        if (!ok) return false;
        s.ring_read = int(ring_read);
        s.ring_write = int(ring_write);
        s.pending_dataready_slot = int(held_slot);
        // Undoes the plus-one of held_delay(): 0 means nothing held, 1 is due at t, and 201 is due
        // at t + 200.
        s.pending_present_due = held > 0 ? t + (held - 1) : 0;
        for (SectorSlot &slot : s.ring)
            if (!pst_r_bytes(&c, slot.data, kSlotBytes) || !pst_r_s32(&c, &slot.pos) || !pst_r_s32(&c, &slot.size))
                return false;
    }
    if (size == kFullBytes) {
        ok = pst_r_bytes(&c, nullptr, 4) && pst_r_u8(&c, &s.setloc_pending) &&
             pst_r_u8(&c, &s.last_sector_header_stale);
        if (!ok) return false;
    }
    // Every byte must be used, so a mismatch between the size constants and the fields read makes
    // the load fail.
    if (c.left != 0) return false;

    // A delay of zero or less leaves no interrupt presentation scheduled.
    const s32 present = s32(present_delay);
    s.irq_present_due = present > 0 ? t + u64(present) : 0;
    // An active command with no delay left becomes due at t, not 0, so it stays scheduled.
    s.pending.due = s.pending.active ? t + u64(pending_delay > 0 ? pending_delay : 0) : 0;
    if (!s.reading)
        s.next_sector_due = 0;
    else if (s.read_delay > 0)
        s.next_sector_due = t + u64(s.read_delay);

    // Lid timing is not stored, so it is rebuilt from stat_reg when a disc handle exists. Bit 0x10
    // sets the shell latch; with bit 0x01 as well, the lid counts as open and gets a new close
    // time. With t at 1000 that is 67738600.
    s.lid.open = 0;
    s.lid.close_due = 0;
    s.lid.shell_latch = 0;
    s.lid_irq_pending = 0;
    if (s.iso_handle && (s.stat_reg & 0x10)) {
        s.lid.shell_latch = 1;
        if (s.stat_reg & 0x01) {
            s.lid.open = 1;
            s.lid.close_due = t + kLidReopenCycles;
        }
    }
    return true;
}

// Work copy shared by validate and read, and overwritten from g_cd at the start of each decode.
// The two must not run at the same time.
State scratch;

// The first character decides, so "1" and "10" both turn the messages on, while an unset or empty
// variable leaves them off.
bool probe_on() {
    const char *v = std::getenv("PSX_POST_LOAD_PROBE");
    return v && v[0] == '1';
}

// Pulls far-off due times in to now + 4096 and leaves nearer ones alone. With now at 10000, a
// response due at 60000 moves to 14096, and one due at 12000 stays. Messages are printed before
// the change because they show the old delay.
void apply_caps(bool probe) {
    const u64 t = now();
    const u64 cap = t + u64(kBoostCap);
    if (g_cd.pending.active && g_cd.pending.due > cap) {
        if (probe)
            std::fprintf(stderr, "cdrom: savestate clamped pending cmd=0x%02X delay %d -> %d\n", g_cd.pending.cmd,
                         int(delay_until(g_cd.pending.due)), kBoostCap);
        g_cd.pending.due = cap;
    }
    // An active XA stream is left out, so its sectors keep their own pace.
    if (g_cd.reading && !g_cd.xa_stream_active && g_cd.read_delay > kBoostCap) {
        if (probe) std::fprintf(stderr, "cdrom: savestate clamped read_delay %d -> %d\n", g_cd.read_delay, kBoostCap);
        // The relative delay and the absolute due time describe the same wait and have to change
        // together.
        g_cd.read_delay = kBoostCap;
        g_cd.next_sector_due = cap;
    }
    // An unscheduled presentation is 0, which is never above the cap, so this cannot schedule one.
    if (g_cd.irq_present_due > cap) g_cd.irq_present_due = cap;
}

}  // namespace

// Runs the real writer with no buffer and returns the position it reached, so the size follows
// write_section without a second count to maintain.
u32 cdrom_snapshot_bytes() {
    PstWriter w{nullptr, 0};
    write_section(&w, true);
    return w.pos;
}

// The buffer needs cdrom_snapshot_bytes() bytes, since the writer is given no capacity. With a
// null buffer the controller is not synced either.
void cdrom_snapshot_write(u8 *buffer) {
    // Delays are taken from a controller brought to the current cycle.
    if (buffer) psx_devices_mmio_sync();
    PstWriter w{buffer, 0};
    write_section(&w, true);
}

// A dry run of the load: it answers 1 or 0 and leaves the live controller untouched.
int cdrom_snapshot_validate(const u8 *blob, u32 size) {
    if (!layout_acceptable(blob, size)) return 0;
    scratch = g_cd;
    return decode_section(blob, size, scratch) ? 1 : 0;
}

// Decodes into scratch and commits at the end, so a refused section never leaves a mix of old and
// new fields in g_cd. The layout is checked before the sync, so a badly shaped blob causes no side
// effects at all.
int cdrom_snapshot_read(const u8 *blob, u32 size) {
    if (!layout_acceptable(blob, size)) return 0;
    // Cycles not yet handed to the controller belong to the state replaced.
    psx_devices_mmio_sync();
    scratch = g_cd;
    if (!decode_section(blob, size, scratch)) return 0;
    // The copy for scratch was taken after the sync, so fields the section lacks are written back
    // with their current values.
    g_cd = scratch;
    // The commit replaced the due times, so the deadline worked out from the old ones no longer
    // holds.
    psx_cycles_compute_deadline();
    return 1;
}

// Measures the next sector's due time again from the cycle counter at the moment of this call. It
// also clears the lid state, including what decode_section rebuilt from stat_reg, so calling it
// after a load leaves the lid closed.
void cdrom_resync_deadlines_after_restore() {
    if (!g_cd.reading)
        g_cd.next_sector_due = 0;
    else if (g_cd.read_delay > 0)
        g_cd.next_sector_due = now() + u64(g_cd.read_delay);
    g_cd.lid.open = 0;
    g_cd.lid.close_due = 0;
    g_cd.lid.shell_latch = 0;
    g_cd.lid_irq_pending = 0;
}

// Applies the caps at once, without waiting for the first vblank, and arms the countdown. Calling
// it again restarts the full 180 vblanks, about three seconds at 60 a second.
void cdrom_accelerate_after_savestate() {
    const bool probe = probe_on();
    boost_vblanks = kBoostVblanks;
    apply_caps(probe);
    if (probe) std::fprintf(stderr, "cdrom: savestate boost armed for %d vblanks (delay cap %d)\n", kBoostVblanks, kBoostCap);
}

// Reapplying the caps each vblank also catches commands and reads started after the load. Capping
// comes before the decrement, so all 180 armed vblanks get it.
void cdrom_savestate_boost_vblank() {
    if (boost_vblanks <= 0) return;
    apply_caps(false);
    --boost_vblanks;
}

// Answers 1 while the boost runs and the game may be waiting for the drive: a response still
// ahead, or a data read without an XA stream. An overdue response does not count.
int cdrom_savestate_cd_wait_active() {
    if (boost_vblanks <= 0) return 0;
    const bool response_ahead = g_cd.pending.active && g_cd.pending.due > now();
    return response_ahead || (g_cd.reading && !g_cd.xa_stream_active) ? 1 : 0;
}

int cdrom_savestate_boost_vblanks_remaining() { return boost_vblanks; }
