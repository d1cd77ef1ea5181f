// The memory-card side of the serial port: the card command protocol over
// 128-byte sectors of the card images, the per-slot saved command, and the
// card diagnostics (counters, transaction log, handoff ring, arm audit).
#include "sio_card.h"

#include <cstring>

#include "memcard.h"
#include "memory.h"
#include "psx_cycles.h"
#include "psx_memory.h"
#include "sio.h"
#include "sio_state.h"

namespace {

constexpr u8 CMD_READ = 0x52;
constexpr u8 CMD_ID = 0x53;
constexpr u8 CMD_WRITE = 0x57;
constexpr u8 END_GOOD = 0x47;
constexpr u8 END_BAD_CHECKSUM = 0x4E;
constexpr u8 END_BAD_SECTOR = 0xFF;
// Sent within the FLAG byte that answers an accepted command. It stays set until a write has run
// through to state 18.
constexpr u8 FLAG_POWER_ON = 0x08;
constexpr u16 SIO_CARD_CTRL_SELECT = 0x0002;
constexpr u32 IRQ7_MASK_BIT = 0x80;

// A parked copy of the live mc_ variables for one slot; state 0 means there is nothing to resume.
// A new field must also go into save_live, mc_load_slot and both snapshot conversions, or a
// resumed command loses it.
struct SioCardSlotState {
    u32 state;
    u8 command;
    u16 sector;
    u8 sector_msb;
    u8 sector_lsb;
    u8 data[MEMCARD_SECTOR_BYTES];
    u32 data_idx;
    u8 checksum;
    u8 flag = FLAG_POWER_ON;
};

// Live card state.
u32 mc_state = 0;
// Owner of the live command. It keeps its value after the command ends, and sio_card_route_active
// opens the next transaction with it.
u32 mc_slot = 0;
u8 mc_cmd = 0;
u8 mc_sector_msb = 0;
u8 mc_sector_lsb = 0;
u16 mc_sector = 0;
u8 mc_data[MEMCARD_SECTOR_BYTES];
u32 mc_data_idx = 0;
// Holds the sector checksum during a read, but the end status of a write once state 15 has run.
u8 mc_checksum = 0;
u8 mc_flag = FLAG_POWER_ON;

SioCardSlotState mc_slots[2]{};

u32 sio_mc_probe_count = 0;
u32 sio_mc_ack_count = 0;
u32 sio_mc_cmd_count = 0;
u32 sio_mc_read_count = 0;
u32 sio_mc_read_done = 0;
u32 sio_mc_last_caller = 0;
u32 sio_mc_abort_count = 0;
u32 sio_mc_abort_state = 0;
u32 sio_mc_abort_ctrl = 0;
u32 sio_mc_max_state = 0;

// Transaction log: static, never allocated.
SioCardTxn sio_txn_buf[SIO_CARD_TXN_ENTRIES];
// The open transaction is built here and copied into the ring by txn_close, so the ring holds
// finished entries.
SioCardTxn sio_txn_cur;
int sio_txn_open = 0;
u32 sio_txn_seq = 0;
u32 sio_txn_idx = 0;

SioCardHandoffEvent s_card_handoff[SIO_CARD_HANDOFF_ENTRIES];
u32 s_card_handoff_idx = 0;
u32 s_card_handoff_count = 0;
// Nothing clears this once it is set, not even sio_card_init or a port reset.
int s_card_handoff_armed = 0;

struct ArmRecord {
    SioCardArmAudit counts;
    u32 countdown;
};
ArmRecord s_arm[3];  // card, pad, none

void reply(u8 byte, int acknowledge) { sio_device_reply(byte, acknowledge); }

// When the ring is full the oldest event is overwritten while the count keeps growing: after 300
// events the next index is 300 % 256 = 44. The armed flag is left to the callers to test.
void card_handoff_push(u8 kind, u8 byte) {
    SioCardHandoffEvent &e = s_card_handoff[s_card_handoff_idx];
    e.kind = kind;
    e.byte = byte;
    e.i_mask = u16(g_i_mask & 0x7FF);
    e.store_pc = g_debug_last_store_pc;
    e.func_addr = g_debug_current_func_addr;
    e.ctrl = sio_peek_ctrl();
    e.stat = sio_peek_stat();
    e.card_state = mc_state;
    e.cycle = psx_get_cycle_count();
    s_card_handoff_idx = (s_card_handoff_idx + 1) % SIO_CARD_HANDOFF_ENTRIES;
    ++s_card_handoff_count;
}

// Does nothing while a transaction is open, so a command that was parked for a pad exchange and
// then resumed goes on in the same record.
void txn_open_if_none(int slot) {
    if (sio_txn_open) return;
    std::memset(&sio_txn_cur, 0, sizeof sio_txn_cur);
    sio_txn_cur.seq = sio_txn_seq;
    sio_txn_cur.trace_seq_open = sio_get_seq();
    sio_txn_cur.trace_seq_last = sio_get_seq();
    sio_txn_cur.func_open = g_debug_current_func_addr;
    sio_txn_cur.slot = u8(slot);
    sio_txn_cur.sector = 0xFFFF;
    sio_txn_open = 1;
}

// The state is passed in because card_byte closes a transaction when mc_state has already gone
// back to 0.
void txn_close(u8 outcome, u32 state) {
    if (!sio_txn_open) return;
    SioCardTxn &t = sio_txn_cur;
    // A read dropped after exactly three bytes (0x81, 0x52 and one more) arms the handoff log,
    // which then follows the later IRQ7 mask changes and command bytes.
    if (outcome == SIO_TXN_OTHER && t.bytes == 3 && t.tx[0] == 0x81 && t.tx[1] == CMD_READ) {
        s_card_handoff_armed = 1;
        card_handoff_push(1, CMD_READ);
    }
    t.state = u8(state);
    t.outcome = outcome;
    t.func_close = g_debug_current_func_addr;
    sio_txn_buf[sio_txn_idx] = t;
    // The sequence and the index advance together, so the entry with sequence n sits at n %
    // SIO_CARD_TXN_ENTRIES.
    ++sio_txn_seq;
    sio_txn_idx = (sio_txn_idx + 1) % SIO_CARD_TXN_ENTRIES;
    sio_txn_open = 0;
}

// XOR of both address bytes and the 128 data bytes. For sector 0x0001 filled with 0xFF the data
// cancels out, because the count is even, and the result is 0x01.
u8 sector_checksum() {
    u8 x = mc_sector_msb ^ mc_sector_lsb;
    for (u8 b : mc_data) x ^= b;
    return x;
}

void read_sector_in() {
    // The range test comes first, so memcard_read_sector is not called for a sector outside the
    // image. Such a sector reads as 0xFF bytes with a matching checksum.
    if (mc_sector >= MEMCARD_SECTORS || memcard_read_sector(int(mc_slot), mc_sector, mc_data) != 0)
        std::memset(mc_data, 0xFF, sizeof mc_data);
    mc_checksum = sector_checksum();
}

// The end status of a write, decided when its checksum byte arrives: the
// sector is in the file before the guest can see 0x47.
u8 finish_write(u8 checksum) {
    if (mc_sector >= MEMCARD_SECTORS) return END_BAD_SECTOR;
    // Compared before the image is touched, so a transfer damaged on the way leaves the stored
    // sector as it was.
    if (checksum != sector_checksum()) return END_BAD_CHECKSUM;
    if (memcard_write_sector(int(mc_slot), mc_sector, mc_data) != 0) return END_BAD_CHECKSUM;
    memcard_flush(int(mc_slot));
    // The good status needs a flush that ended as MEMCARD_WRITTEN; any other flush result is
    // reported to the guest with the same code as a bad checksum.
    return memcard_last_flush_result(int(mc_slot)) == MEMCARD_WRITTEN ? END_GOOD : END_BAD_CHECKSUM;
}

// Takes one byte, replies exactly once and moves mc_state. Acknowledge is 1 while the command goes
// on and 0 on its last byte or a refusal. A read runs states 0-12 in 140 bytes, a write runs 0-5
// and 13-18 in 138, and an ID command runs 0-3 and 19-22 in 8.
void mc_process_byte(u8 byte) {
    if (mc_state > sio_mc_max_state) sio_mc_max_state = mc_state;
    switch (mc_state) {
        // The byte is not tested here, because both routing functions pass nothing but 0x81 while
        // the state is 0.
        case 0:
            if (memcard_is_present(int(mc_slot))) {
                ++sio_mc_ack_count;
                mc_state = 1;
                reply(0xFF, 1);
            } else {
                reply(0xFF, 0);
            }
            return;
        case 1:
            ++sio_mc_cmd_count;
            mc_cmd = byte;
            if (byte == CMD_READ || byte == CMD_ID || byte == CMD_WRITE) {
                if (byte == CMD_READ) ++sio_mc_read_count;
                mc_state = 2;
                reply(mc_flag, 1);
            } else {
                mc_state = 0;
                reply(0xFF, 0);
            }
            return;
        case 2: mc_state = 3; reply(0x5A, 1); return;
        case 3:
            // The ID command carries no address, so it skips the sector states.
            mc_state = mc_cmd == CMD_ID ? 19 : 4;
            reply(0x5D, 1);
            return;
        case 4:
            mc_sector_msb = byte;
            mc_state = 5;
            reply(0x00, 1);
            return;
        case 5:
            mc_sector_lsb = byte;
            // High byte first: 0x01 then 0x2A gives sector 0x012A, which is 298.
            mc_sector = u16(mc_sector_msb << 8 | mc_sector_lsb);
            if (mc_cmd == CMD_READ) {
                // The whole sector is fetched now, so the data and the checksum sent later come
                // from one read of the image.
                read_sector_in();
                mc_state = 6;
                reply(0x00, 1);
            } else {
                mc_data_idx = 0;
                mc_state = 13;
                // In a write, each address byte is echoed one exchange after it arrived: the high
                // byte here, the low byte in state 13.
                reply(mc_sector_msb, 1);
            }
            return;
        case 6: mc_state = 7; reply(0x5C, 1); return;
        case 7: mc_state = 8; reply(0x5D, 1); return;
        case 8: mc_state = 9; reply(mc_sector_msb, 1); return;
        case 9:
            mc_data_idx = 0;
            mc_state = 10;
            reply(mc_sector_lsb, 1);
            return;
        case 10:
            reply(mc_data[mc_data_idx], 1);
            // Byte 127 has just gone out when the index reaches 128, and the checksum follows in
            // the next exchange.
            if (++mc_data_idx >= MEMCARD_SECTOR_BYTES) mc_state = 11;
            return;
        case 11: mc_state = 12; reply(mc_checksum, 1); return;
        case 12: {
            mc_state = 0;
            // A read of a sector out of range runs its full length; this last byte tells the
            // guest, with 0xFF in place of 0x47.
            reply(mc_sector >= MEMCARD_SECTORS ? END_BAD_SECTOR : END_GOOD, 0);
            ++sio_mc_read_done;
            const auto &hooks = sio_debug_hooks();
            if (hooks.card_read_summary_record)
                hooks.card_read_summary_record(mc_slot, mc_cmd, mc_sector, mc_checksum, mc_data_idx, mc_data);
            return;
        }
        case 13:
            // The first data byte has its own state because its reply still carries the low
            // address byte. State 14 takes the other 127.
            mc_data[0] = byte;
            mc_data_idx = 1;
            mc_state = 14;
            reply(mc_sector_lsb, 1);
            return;
        case 14:
            mc_data[mc_data_idx] = byte;
            if (++mc_data_idx >= MEMCARD_SECTOR_BYTES) mc_state = 15;
            reply(0x00, 1);
            return;
        case 15:
            // From here mc_checksum is the end status, which waits through two fixed replies and
            // goes out in state 18.
            mc_checksum = finish_write(byte);
            mc_state = 16;
            reply(0x00, 1);
            return;
        case 16: mc_state = 17; reply(0x5C, 1); return;
        case 17: mc_state = 18; reply(0x5D, 1); return;
        case 18:
            mc_state = 0;
            // Kept per slot at once, however the exchange goes on.
            mc_flag = 0;
            // mc_load_slot takes FLAG from this record at the next first byte, so a stale value
            // here would bring the power-on bit back.
            if (mc_slot <= 1) mc_slots[mc_slot].flag = 0;
            reply(mc_checksum, 0);
            return;
        case 19: mc_state = 20; reply(0x04, 1); return;
        case 20: mc_state = 21; reply(0x00, 1); return;
        case 21: mc_state = 22; reply(0x00, 1); return;
        case 22: mc_state = 0; reply(0x80, 0); return;
        // Reached with a state above 22, which no transition here produces; the command is dropped
        // and the card idles.
        default: mc_state = 0; reply(0xFF, 0); return;
    }
}

// One byte the card handles, with its place in the open transaction.
void card_byte(u8 byte) {
    const u32 state_before = mc_state;
    const u32 acks_before = sio_mc_ack_count;
    mc_process_byte(byte);
    // A command restored in the middle by sio_card_snap_put can run without an open transaction,
    // since snapshots do not carry the log. The protocol goes on and the logging is skipped.
    if (!sio_txn_open) return;
    SioCardTxn &t = sio_txn_cur;
    // A full read needs 140 entries. Past 256 the bytes are still counted but no longer stored.
    if (t.bytes < 256) {
        t.tx[t.bytes] = byte;
        t.rx[t.bytes] = sio_peek_rx_data();
    }
    ++t.bytes;
    t.trace_seq_last = sio_get_seq();
    if (t.command == 0 && state_before == 1) t.command = byte;
    // States 6-18 belong to reads and writes whose address is complete. An ID command stays
    // outside them and keeps the 0xFFFF placeholder.
    if (mc_state > 5 && mc_state <= 18) t.sector = mc_sector;
    // sio_mc_ack_count moves only when a present card accepts 0x81, so this counts accepted
    // selects, not every acknowledged byte.
    if (sio_mc_ack_count != acks_before) ++t.acks;
    if (state_before != 0 && mc_state == 0) {
        // States 12, 18 and 22 are the last of the read, write and ID commands. Completed means
        // the byte sequence ran out: a write that ended with 0x4E counts too.
        const u8 outcome = state_before == 1                                          ? SIO_TXN_REFUSED
                           : state_before == 12 || state_before == 18 || state_before == 22 ? SIO_TXN_COMPLETED
                                                                                      : SIO_TXN_OTHER;
        txn_close(outcome, state_before);
    }
}

// Indexes mc_slots directly, so the caller must have checked that the slot is 0 or 1.
void save_live(u32 slot) {
    SioCardSlotState &s = mc_slots[slot];
    s.state = mc_state;
    s.command = mc_cmd;
    s.sector = mc_sector;
    s.sector_msb = mc_sector_msb;
    s.sector_lsb = mc_sector_lsb;
    std::memcpy(s.data, mc_data, sizeof mc_data);
    s.data_idx = mc_data_idx;
    s.checksum = mc_checksum;
    s.flag = mc_flag;
}

// The saved command moves into the live state, so it can resume only once.
void mc_load_slot(int slot) {
    SioCardSlotState &s = mc_slots[slot];
    mc_state = s.state;
    mc_cmd = s.command;
    mc_sector = s.sector;
    mc_sector_msb = s.sector_msb;
    mc_sector_lsb = s.sector_lsb;
    std::memcpy(mc_data, s.data, sizeof mc_data);
    mc_data_idx = s.data_idx;
    mc_checksum = s.checksum;
    mc_flag = s.flag;
    // Without this, a first byte arriving after the command had finished would load the old state
    // and replay its rest.
    s.state = 0;
}

void clear_command_states() {
    mc_state = 0;
    mc_cmd = 0;
    mc_sector = 0;
    mc_data_idx = 0;
    mc_checksum = 0;
    for (SioCardSlotState &s : mc_slots) {
        s.state = 0;
        s.command = 0;
        s.sector = 0;
        s.sector_msb = 0;
        s.sector_lsb = 0;
        s.data_idx = 0;
        s.checksum = 0;
    }
}

// Reads the live state, so it has to run before the caller clears mc_state.
void count_abort() {
    ++sio_mc_abort_count;
    sio_mc_abort_state = mc_state;
    sio_mc_abort_ctrl = sio_peek_ctrl();
}

}  // namespace

void sio_card_init() {
    mc_state = 0;
    for (SioCardSlotState &s : mc_slots) {
        // The member default puts FLAG back to its power-on value; mc_load_slot brings it into the
        // live state at the slot's next first byte. Counters and logs keep their contents.
        s = SioCardSlotState{};
    }
    sio_txn_open = 0;
}

int sio_card_protocol_active() { return mc_state != 0 || mc_slots[0].state != 0 || mc_slots[1].state != 0; }
u8 sio_card_live_state() { return u8(mc_state); }
u8 sio_card_saved_state(int slot) { return slot == 0 || slot == 1 ? u8(mc_slots[slot].state) : 0; }
int sio_card_in_sector_data() { return mc_state >= 10 && mc_state <= 12; }

// Parks the live command under its slot for sio_card_route_first to pick up. The transaction stays
// open, since the command may still go on.
void sio_card_pad_takes_bus() {
    if (mc_state == 0) return;
    if (mc_slot <= 1) save_live(mc_slot);
    mc_state = 0;
}

int sio_card_route_first(u8 byte, int slot) {
    // Overwrites the live state, so a command still in progress must already have been parked by
    // sio_card_pad_takes_bus.
    mc_load_slot(slot);
    if (byte == 0x81) {
        if (mc_state != 0) {
            // The guest selected the card again while its earlier command was parked. Count and
            // close come before the state is cleared, as both record it.
            count_abort();
            txn_close(SIO_TXN_RESELECTED, mc_state);
            mc_state = 0;
        }
        ++sio_mc_probe_count;
        mc_slot = u32(slot);
        sio_mc_last_caller = g_debug_current_func_addr;
        txn_open_if_none(slot);
        card_byte(byte);
        return 1;
    }
    if (mc_state == 0) return 0;
    // Resumes the parked command. If slot 0 was parked in state 10 at index 40, this byte is
    // answered with mc_data[40].
    if (mc_slot == u32(slot)) {
        txn_open_if_none(slot);
        card_byte(byte);
        return 1;
    }
    // The other slot has been selected since this command was parked, so it is dropped;
    // mc_load_slot has already cleared the saved copy.
    txn_close(SIO_TXN_SLOT_SWITCH, mc_state);
    mc_state = 0;
    return 0;
}

int sio_card_route_active(u8 byte) {
    if (mc_state != 0) {
        card_byte(byte);
        return 1;
    }
    if (byte != 0x81) return 0;
    txn_open_if_none(int(mc_slot));
    card_byte(byte);
    return 1;
}

void sio_card_on_deselect(int card_active) {
    if (card_active) {
        if (mc_state != 0) txn_close(SIO_TXN_OTHER, mc_state);
        // The next first byte reloads FLAG from the slot record, so the live value has to be
        // stored there.
        if (mc_slot <= 1) mc_slots[mc_slot].flag = mc_flag;
    }
    clear_command_states();
}

void sio_card_on_reset() {
    if (sio_card_protocol_active()) {
        count_abort();
        txn_close(SIO_TXN_RESET, mc_state);
    }
    clear_command_states();
}

void sio_card_note_data_write(u8 byte, u16 ctrl) {
    // A 0x81 written with the select bit set arms the log by itself. The return keeps the same
    // byte from being logged a second time below.
    if (byte == 0x81 && (ctrl & SIO_CARD_CTRL_SELECT)) {
        s_card_handoff_armed = 1;
        card_handoff_push(4, byte);
        return;
    }
    if (s_card_handoff_armed && (byte == 0x81 || byte == CMD_READ || byte == CMD_ID || byte == CMD_WRITE))
        card_handoff_push(4, byte);
}

void sio_card_note_data_read(u8 byte) {
    const auto &hooks = sio_debug_hooks();
    if (hooks.card_data_writes_arm) hooks.card_data_writes_arm(byte, mc_state, mc_data_idx, mc_slot);
}

void sio_card_note_irq(int from_card) {
    if (s_card_handoff_armed && from_card) card_handoff_push(5, 0);
}

void sio_card_handoff_on_imask(u32 old_mask, u32 new_mask) {
    if (!s_card_handoff_armed) return;
    const bool was = old_mask & IRQ7_MASK_BIT;
    const bool now = new_mask & IRQ7_MASK_BIT;
    // Only a change of the IRQ7 bit is logged: 0x00 to 0x80 gives kind 2, while 0x80 to 0x81 gives
    // nothing.
    if (was && !now) card_handoff_push(3, 0);
    if (!was && now) card_handoff_push(2, 0);
}

void sio_card_arm_audit_record(int device, u32 ctrl, u32 stat_before, u32 stat_after, int armed, u32 countdown) {
    ArmRecord &r = s_arm[device == 2 ? 0 : device == 1 ? 1 : 2];
    ++r.counts.audited;
    // One cause is counted per call, the first that fits. A call that was not armed although the
    // acknowledge and its interrupt enable were present raises audited alone.
    if (armed) ++r.counts.armed;
    else if (!(stat_after & 0x80)) ++r.counts.no_device_ack;
    else if (!(ctrl & 0x1000)) ++r.counts.ack_irq_disabled;
    r.counts.ctrl = ctrl;
    r.counts.stat_before = stat_before;
    r.counts.stat_after = stat_after;
    r.countdown = countdown;
}

// Hands out the ring itself, not a copy. The index is the entry to be written next, so the newest
// one lies just before it, and the return value is the number closed so far.
u32 sio_get_card_txns(const SioCardTxn **log, u32 *index, int *open) {
    if (log) *log = sio_txn_buf;
    if (index) *index = sio_txn_idx;
    if (open) *open = sio_txn_open;
    return sio_txn_seq;
}

const SioCardTxn *sio_get_card_txn_live() { return sio_txn_open ? &sio_txn_cur : nullptr; }

const SioCardHandoffEvent *sio_get_card_handoff(u32 *index, u32 *count) {
    if (index) *index = s_card_handoff_idx;
    if (count) *count = s_card_handoff_count;
    return s_card_handoff;
}

u32 sio_card_handoff_cap() { return SIO_CARD_HANDOFF_ENTRIES; }
int sio_card_handoff_armed() { return s_card_handoff_armed; }

void sio_get_card_arm_audit(SioCardArmAudit records[3]) {
    if (!records) return;
    for (int i = 0; i < 3; ++i) records[i] = s_arm[i].counts;
}

u32 sio_get_card_arm_countdown_after() { return s_arm[0].countdown; }

u32 sio_get_mc_probe_count() { return sio_mc_probe_count; }
u32 sio_get_mc_ack_count() { return sio_mc_ack_count; }
u32 sio_get_mc_cmd_count() { return sio_mc_cmd_count; }
u32 sio_get_mc_read_count() { return sio_mc_read_count; }
u32 sio_get_mc_read_done() { return sio_mc_read_done; }
u32 sio_get_mc_last_caller() { return sio_mc_last_caller; }
u32 sio_get_mc_abort_count() { return sio_mc_abort_count; }
u32 sio_get_mc_abort_state() { return sio_mc_abort_state; }
u32 sio_get_mc_abort_ctrl() { return sio_mc_abort_ctrl; }
u32 sio_get_mc_max_state() { return sio_mc_max_state; }

namespace {

SioCardSnapSlot to_snap(const SioCardSlotState &s) {
    // Filled by position, so the order here must follow the member order of SioCardSnapSlot. The
    // data array is left empty and copied below.
    SioCardSnapSlot o{s.state, s.command, s.sector, s.sector_msb, s.sector_lsb, {}, s.data_idx, s.checksum, s.flag};
    std::memcpy(o.data, s.data, sizeof o.data);
    return o;
}

SioCardSlotState from_snap(const SioCardSnapSlot &s) {
    SioCardSlotState o{};
    o.state = s.state;
    o.command = s.command;
    o.sector = s.sector;
    o.sector_msb = s.sector_msb;
    o.sector_lsb = s.sector_lsb;
    std::memcpy(o.data, s.data, sizeof o.data);
    o.data_idx = s.data_idx;
    o.checksum = s.checksum;
    o.flag = s.flag;
    return o;
}

}  // namespace

void sio_card_snap_get(SioCardSnap *out) {
    SioCardSlotState live{};
    live.state = mc_state;
    live.command = mc_cmd;
    live.sector = mc_sector;
    live.sector_msb = mc_sector_msb;
    live.sector_lsb = mc_sector_lsb;
    std::memcpy(live.data, mc_data, sizeof mc_data);
    live.data_idx = mc_data_idx;
    live.checksum = mc_checksum;
    live.flag = mc_flag;
    out->live = to_snap(live);
    // The owner goes along with the live command; counters, transaction log and handoff ring are
    // not part of the snapshot.
    out->slot = mc_slot;
    out->saved[0] = to_snap(mc_slots[0]);
    out->saved[1] = to_snap(mc_slots[1]);
}

void sio_card_snap_put(const SioCardSnap *in) {
    const SioCardSlotState live = from_snap(in->live);
    mc_state = live.state;
    mc_cmd = live.command;
    mc_sector = live.sector;
    mc_sector_msb = live.sector_msb;
    mc_sector_lsb = live.sector_lsb;
    std::memcpy(mc_data, live.data, sizeof mc_data);
    mc_data_idx = live.data_idx;
    mc_checksum = live.checksum;
    mc_flag = live.flag;
    // Taken over unchecked, which is why the code that indexes mc_slots with mc_slot tests it
    // against 1 first.
    mc_slot = in->slot;
    mc_slots[0] = from_snap(in->saved[0]);
    mc_slots[1] = from_snap(in->saved[1]);
}
