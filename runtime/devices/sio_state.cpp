// The serial port's savestate section. Older, shorter layouts are told apart
// by length and get their defaults; every field that indexes, counts or
// selects a state is checked before anything is applied. The pads' buttons,
// sticks and NeGcon values are carried too: a state taken after the host's
// write of a frame's input but before the guest's poll must answer that poll
// as the saved machine would.
#include "sio_state.h"

#include <initializer_list>

#include "psx_state_cursor.h"
#include "sio.h"

namespace {

// Each layout is the one before it plus a tail: 541 bytes of fixed fields, then 16 of rumble
// (557), 4 of JogCon (561), 4 of lock and device (565) and 18 of inputs (583). decode takes its
// tail sizes from the differences.
constexpr u32 kCurrent = 583, kNoInputs = 565, kNoLock = 561, kNoJogcon = 557, kNoRumble = 541;
constexpr u32 kLastCardState = 22;
constexpr u32 kMaxCountdown = 0xFFFF;

// Holds a whole decoded section, so that nothing reaches the running port, pads or card before the
// last check has passed.
struct SioSnap {
    SioCoreSnap core;
    SioPadSnap pad;
    SioCardSnap card;
};

// Writes one saved card slot, 143 bytes. The live slot is written separately in write_section
// because its layout has the slot number between state and command.
void sio_state_write_slot(PstWriter *w, const SioCardSnapSlot &s) {
    pst_w_u32(w, s.state);
    pst_w_u8(w, s.command);
    pst_w_u16(w, s.sector);
    pst_w_u8(w, s.sector_msb);
    pst_w_u8(w, s.sector_lsb);
    pst_w_bytes(w, s.data, MEMCARD_SECTOR_BYTES);
    pst_w_u32(w, s.data_idx);
    pst_w_u8(w, s.checksum);
    pst_w_u8(w, s.flag);
}

// Writes field by field, so struct padding and member order never reach the section. The order
// must match decode exactly, and new fields can go only at the end, since the older layouts are
// prefixes of this one.
void write_section(PstWriter *w) {
    SioSnap s{};
    sio_core_snap_get(&s.core);
    sio_pad_snap_get(&s.pad);
    sio_card_snap_get(&s.card);
    const SioCoreSnap &c = s.core;
    const SioPadPort &p = s.pad.port;
    pst_w_u8(w, c.tx_data);
    pst_w_u8(w, c.rx_data);
    pst_w_u16(w, c.stat);
    pst_w_u16(w, c.mode);
    pst_w_u16(w, c.ctrl);
    pst_w_u16(w, c.baud);
    pst_w_bytes(w, p.pad_analog, 2);
    pst_w_u8(w, p.pad_connected);
    pst_w_u32(w, s.pad.state);
    pst_w_s32(w, c.selected_slot);
    pst_w_bytes(w, s.pad.response, 8);
    pst_w_u8(w, s.pad.response_len);
    pst_w_u8(w, s.pad.response_idx);
    pst_w_u8(w, s.pad.current_cmd);
    pst_w_bytes(w, p.pad_in_config, 2);
    // Requests are widened with their sign: PAD_TYPE_REQ_TOGGLE, 0xFE, is stored as 0xFFFE, while
    // type 2 stays 2. decode keeps the low byte, which gives the request back.
    pst_w_u16(w, u16(s16(s8(p.pad_type_req[0]))));
    pst_w_u16(w, u16(s16(s8(p.pad_type_req[1]))));
    const SioCardSnapSlot &live = s.card.live;
    pst_w_u32(w, live.state);
    pst_w_u32(w, s.card.slot);
    pst_w_u8(w, live.command);
    pst_w_u16(w, live.sector);
    pst_w_u8(w, live.sector_msb);
    pst_w_u8(w, live.sector_lsb);
    pst_w_bytes(w, live.data, MEMCARD_SECTOR_BYTES);
    pst_w_u32(w, live.data_idx);
    pst_w_u8(w, live.checksum);
    pst_w_u8(w, live.flag);
    sio_state_write_slot(w, s.card.saved[0]);
    sio_state_write_slot(w, s.card.saved[1]);
    pst_w_s32(w, c.active_device);
    pst_w_s32(w, c.timing_active);
    pst_w_s32(w, c.shift_active);
    pst_w_u8(w, c.shift_byte);
    pst_w_u32(w, c.shift_remaining);
    pst_w_s32(w, c.tx_buffered);
    pst_w_u8(w, c.tx_buffer);
    pst_w_s32(w, c.shift_ack_irq_en);
    pst_w_s32(w, c.tx_buffer_ack_irq_en);
    pst_w_s32(w, c.pending_ack);
    pst_w_u32(w, c.ack_remaining);
    pst_w_s32(w, c.pending_ack_irq_en);
    pst_w_s32(w, c.bus_owner);
    pst_w_u32(w, c.bus_byte_index);
    pst_w_s32(w, c.irq_pending);
    pst_w_u32(w, c.irq_countdown);
    pst_w_u32(w, c.ack_visible_reads);
    pst_w_u8(w, c.irq_source);
    pst_w_u8(w, c.irq_slot);
    pst_w_u8(w, c.irq_delay);
    pst_w_u8(w, c.irq_mc_state);
    pst_w_u32(w, c.irq_byte_seq);
    pst_w_bytes(w, p.pad_rumble_map, 12);
    pst_w_bytes(w, p.pad_rumble_small, 2);
    pst_w_bytes(w, p.pad_rumble_large, 2);
    pst_w_bytes(w, p.pad_jogcon_last_steering, 2);
    pst_w_bytes(w, p.pad_jogcon_motor_command, 2);
    pst_w_bytes(w, p.analog_mode_locked, 2);
    pst_w_bytes(w, p.pad_analog_device, 2);
    pst_w_u16(w, p.pad_buttons[0]);
    pst_w_u16(w, p.pad_buttons[1]);
    pst_w_bytes(w, p.pad_stick[0], 4);
    pst_w_bytes(w, p.pad_stick[1], 4);
    pst_w_bytes(w, p.pad_negcon_analog[0], 3);
    pst_w_bytes(w, p.pad_negcon_analog[1], 3);
}

// Mirrors sio_state_write_slot field for field; the chain stops at the first read that fails.
bool read_slot(PstCursor *c, SioCardSnapSlot &s) {
    return pst_r_u32(c, &s.state) && pst_r_u8(c, &s.command) && pst_r_u16(c, &s.sector) &&
           pst_r_u8(c, &s.sector_msb) && pst_r_u8(c, &s.sector_lsb) && pst_r_bytes(c, s.data, MEMCARD_SECTOR_BYTES) &&
           pst_r_u32(c, &s.data_idx) && pst_r_u8(c, &s.checksum) && pst_r_u8(c, &s.flag);
}

// The data index walks the 128-byte sector; states 10 and 14 use it as an index.
bool slot_ok(const SioCardSnapSlot &s) {
    // Index 128 is the position after the last byte and is valid in other states; in states 10 and
    // 14 it would reach data[128], one past the array.
    if (s.state > kLastCardState || s.data_idx > MEMCARD_SECTOR_BYTES) return false;
    return !((s.state == 10 || s.state == 14) && s.data_idx >= MEMCARD_SECTOR_BYTES);
}

bool flag_ok(s32 v) { return v == 0 || v == 1; }

// Returns false at the first group with a short read or an out-of-range value, by which time s may
// be half overwritten and must not be applied. s must come in filled from the running machine:
// pad_supports_config is in no layout and the inputs are missing from older ones, so both keep
// what s held.
bool decode(const u8 *data, u32 length, SioSnap &s) {
    PstCursor cur{data, length};
    PstCursor *c = &cur;
    SioCoreSnap &k = s.core;
    SioPadPort &p = s.pad.port;
    u16 req[2] = {};
    bool ok = pst_r_u8(c, &k.tx_data) && pst_r_u8(c, &k.rx_data) && pst_r_u16(c, &k.stat) && pst_r_u16(c, &k.mode) &&
              pst_r_u16(c, &k.ctrl) && pst_r_u16(c, &k.baud) && pst_r_bytes(c, p.pad_analog, 2) &&
              pst_r_u8(c, &p.pad_connected) && pst_r_u32(c, &s.pad.state) && pst_r_s32(c, &k.selected_slot) &&
              pst_r_bytes(c, s.pad.response, 8) && pst_r_u8(c, &s.pad.response_len) &&
              pst_r_u8(c, &s.pad.response_idx) && pst_r_u8(c, &s.pad.current_cmd) &&
              pst_r_bytes(c, p.pad_in_config, 2) && pst_r_u16(c, &req[0]) && pst_r_u16(c, &req[1]);
    // Connected pads are one bit per port, hence at most 3. selected_slot is signed, so an upper
    // bound alone would let negative values through.
    if (!ok || p.pad_analog[0] > PAD_TYPE_NEGCON || p.pad_analog[1] > PAD_TYPE_NEGCON || p.pad_connected > 3 ||
        s.pad.state > 2 || (k.selected_slot != 0 && k.selected_slot != 1) || p.pad_in_config[0] > 1 ||
        p.pad_in_config[1] > 1)
        return false;
    // The response index walks the 8-byte response; a longer length resets the exchange.
    if (s.pad.response_idx > 8 || (s.pad.response_len <= 8 && s.pad.response_idx > s.pad.response_len)) return false;
    p.pad_type_req[0] = u8(req[0]);
    p.pad_type_req[1] = u8(req[1]);

    SioCardSnapSlot &live = s.card.live;
    ok = pst_r_u32(c, &live.state) && pst_r_u32(c, &s.card.slot) && pst_r_u8(c, &live.command) &&
         pst_r_u16(c, &live.sector) && pst_r_u8(c, &live.sector_msb) && pst_r_u8(c, &live.sector_lsb) &&
         pst_r_bytes(c, live.data, MEMCARD_SECTOR_BYTES) && pst_r_u32(c, &live.data_idx) &&
         pst_r_u8(c, &live.checksum) && pst_r_u8(c, &live.flag) && read_slot(c, s.card.saved[0]) &&
         read_slot(c, s.card.saved[1]);
    if (!ok || s.card.slot > 1 || !slot_ok(live) || !slot_ok(s.card.saved[0]) || !slot_ok(s.card.saved[1]))
        return false;

    ok = pst_r_s32(c, &k.active_device) && pst_r_s32(c, &k.timing_active) && pst_r_s32(c, &k.shift_active) &&
         pst_r_u8(c, &k.shift_byte) && pst_r_u32(c, &k.shift_remaining) && pst_r_s32(c, &k.tx_buffered) &&
         pst_r_u8(c, &k.tx_buffer) && pst_r_s32(c, &k.shift_ack_irq_en) && pst_r_s32(c, &k.tx_buffer_ack_irq_en) &&
         pst_r_s32(c, &k.pending_ack) && pst_r_u32(c, &k.ack_remaining) && pst_r_s32(c, &k.pending_ack_irq_en) &&
         pst_r_s32(c, &k.bus_owner) && pst_r_u32(c, &k.bus_byte_index) && pst_r_s32(c, &k.irq_pending) &&
         pst_r_u32(c, &k.irq_countdown) && pst_r_u32(c, &k.ack_visible_reads) && pst_r_u8(c, &k.irq_source) &&
         pst_r_u8(c, &k.irq_slot) && pst_r_u8(c, &k.irq_delay) && pst_r_u8(c, &k.irq_mc_state) &&
         pst_r_u32(c, &k.irq_byte_seq);
    if (!ok || k.active_device < SIO_DEVICE_NONE || k.active_device > SIO_DEVICE_CARD || k.bus_owner < 0 ||
        k.bus_owner > 3)
        return false;
    for (s32 f : {k.timing_active, k.shift_active, k.tx_buffered, k.shift_ack_irq_en, k.tx_buffer_ack_irq_en,
                  k.pending_ack, k.pending_ack_irq_en, k.irq_pending})
        if (!flag_ok(f)) return false;
    // Remaining cycles may not exceed one whole byte or one whole acknowledge, and irq_slot must
    // be 0 or 1.
    if (k.shift_remaining > SIO_BYTE_CYCLES || k.ack_remaining > SIO_SYNC_ACK_CYCLES ||
        k.irq_countdown > kMaxCountdown || k.irq_slot > 1)
        return false;

    // Taken once, before the optional reads move the cursor, so that the tests below measure the
    // whole tail. A 561-byte section leaves 20: enough for rumble (16) and JogCon data (20), but
    // short of 24, so lock and device get defaults, and not 42, so the inputs stay.
    const u32 left = cur.left;
    if (left >= kNoJogcon - kNoRumble) {
        ok = pst_r_bytes(c, p.pad_rumble_map, 12) && pst_r_bytes(c, p.pad_rumble_small, 2) &&
             pst_r_bytes(c, p.pad_rumble_large, 2);
    } else {
        for (auto &map : p.pad_rumble_map) {
            const u8 fresh[6] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
            for (int i = 0; i < 6; ++i) map[i] = fresh[i];
        }
        p.pad_rumble_small[0] = p.pad_rumble_small[1] = p.pad_rumble_large[0] = p.pad_rumble_large[1] = 0;
    }
    if (left >= kNoLock - kNoRumble) {
        ok = ok && pst_r_bytes(c, p.pad_jogcon_last_steering, 2) && pst_r_bytes(c, p.pad_jogcon_motor_command, 2);
    } else {
        for (int port = 0; port < 2; ++port) {
            p.pad_jogcon_last_steering[port] = 0;
            p.pad_jogcon_motor_command[port] = 0;
            p.pad_jogcon_motor_strength[port] = 0;
        }
    }
    if (left >= kNoInputs - kNoRumble) {
        ok = ok && pst_r_bytes(c, p.analog_mode_locked, 2) && pst_r_bytes(c, p.pad_analog_device, 2);
        // Odd values are normalised here rather than refused: a nonzero lock becomes 1, and a
        // device other than 2 becomes 1.
        for (int port = 0; port < 2; ++port) {
            p.analog_mode_locked[port] = p.analog_mode_locked[port] ? 1 : 0;
            if (p.pad_analog_device[port] != 2) p.pad_analog_device[port] = 1;
        }
    } else {
        for (int port = 0; port < 2; ++port) {
            p.analog_mode_locked[port] = 0;
            // The device is derived from the pad type: a JogCon gives 2; digital, analog and
            // NeGcon give 1.
            p.pad_analog_device[port] = p.pad_analog[port] == PAD_TYPE_JOGCON ? 2 : 1;
        }
    }
    // Without them (older layouts) the inputs stay as the host last wrote them.
    if (left == kCurrent - kNoRumble)
        ok = ok && pst_r_u16(c, &p.pad_buttons[0]) && pst_r_u16(c, &p.pad_buttons[1]) &&
             pst_r_bytes(c, p.pad_stick[0], 4) && pst_r_bytes(c, p.pad_stick[1], 4) &&
             pst_r_bytes(c, p.pad_negcon_analog[0], 3) && pst_r_bytes(c, p.pad_negcon_analog[1], 3);
    // Leftover bytes mean that length and layout disagree, so the section is refused even if every
    // field read well.
    return ok && cur.left == 0;
}

bool length_ok(u32 length) {
    return length == kCurrent || length == kNoInputs || length == kNoLock || length == kNoJogcon ||
           length == kNoRumble;
}

}  // namespace

// Runs the real writer without a buffer and returns the position it reached, so the size cannot
// drift from write_section.
u32 sio_snapshot_bytes() {
    PstWriter w{nullptr, 0};
    write_section(&w);
    return w.pos;
}

// The buffer must hold sio_snapshot_bytes() bytes, as no length is passed. A null buffer returns
// 0.
int sio_snapshot_write(u8 *buffer) {
    if (!buffer) return 0;
    PstWriter w{buffer, 0};
    write_section(&w);
    return 1;
}

// Checks only for data and a known length; sio_snapshot_read can still refuse the same section
// once its values are decoded.
int sio_snapshot_validate(const u8 *data, u32 length) { return data && length_ok(length) ? 1 : 0; }

int sio_snapshot_read(const u8 *data, u32 length) {
    if (!sio_snapshot_validate(data, length)) return 0;
    // Static, so calls must not overlap. Whatever a refused section left behind is replaced by the
    // three gets on the next call.
    static SioSnap scratch;
    sio_core_snap_get(&scratch.core);
    sio_pad_snap_get(&scratch.pad);
    sio_card_snap_get(&scratch.card);
    if (!decode(data, length, scratch)) return 0;
    // Nothing is refused from here on. The pads are given the decoded slot directly, because the
    // port's own registers are put back last.
    sio_pad_snap_put(&scratch.pad, scratch.core.selected_slot);
    sio_card_snap_put(&scratch.card);
    sio_core_snap_put(&scratch.core);
    return 1;
}

// These byte offsets must be kept in step with write_section by hand: 10 for the registers, 28
// more for the pads, 437 for the card together with active_device, 58 for pacing up to
// ack_visible_reads, then the rest. A null array is ignored.
void sio_snapshot_section_ends(u32 ends[5]) {
    if (!ends) return;
    const u32 values[5] = {10, 38, 475, 533, kCurrent};
    for (int i = 0; i < 5; ++i) ends[i] = values[i];
}
