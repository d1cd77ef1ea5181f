// The serial port's savestate section (583 bytes; 565, 561, 557 and 541 from
// older layouts), and the plain records through which the port, pad and card
// files hand their state to it. A section is decoded whole and applied only
// when every field passed.
#pragma once

#include "memcard.h"
#include "psx_types.h"
#include "sio_pad.h"

u32 sio_snapshot_bytes();
int sio_snapshot_write(u8 *buffer);
int sio_snapshot_validate(const u8 *data, u32 length);
int sio_snapshot_read(const u8 *data, u32 length);
// Where the registers, pads, card, pacing and the rest end (netplay digests).
void sio_snapshot_section_ends(u32 ends[5]);

struct SioCoreSnap {
    u8 tx_data, rx_data;
    u16 stat, mode, ctrl, baud;
    s32 selected_slot;
    s32 active_device;
    s32 timing_active;
    s32 shift_active;
    u8 shift_byte;
    u32 shift_remaining;
    s32 tx_buffered;
    u8 tx_buffer;
    s32 shift_ack_irq_en, tx_buffer_ack_irq_en;
    s32 pending_ack;
    u32 ack_remaining;
    s32 pending_ack_irq_en;
    s32 bus_owner;
    u32 bus_byte_index;
    s32 irq_pending;
    u32 irq_countdown;
    u32 ack_visible_reads;
    u8 irq_source, irq_slot, irq_delay, irq_mc_state;
    u32 irq_byte_seq;
};

struct SioPadSnap {
    SioPadPort port;
    u32 state;
    u8 response[8];
    u8 response_len, response_idx, current_cmd;
};

struct SioCardSnapSlot {
    u32 state;
    u8 command;
    u16 sector;
    u8 sector_msb, sector_lsb;
    u8 data[MEMCARD_SECTOR_BYTES];
    u32 data_idx;
    u8 checksum, flag;
};

struct SioCardSnap {
    SioCardSnapSlot live;
    u32 slot;
    SioCardSnapSlot saved[2];
};

void sio_core_snap_get(SioCoreSnap *out);
void sio_core_snap_put(const SioCoreSnap *in);
void sio_pad_snap_get(SioPadSnap *out);
// `selected_slot` picks the active logical pad; press accounting restarts
// unless a render pass is running.
void sio_pad_snap_put(const SioPadSnap *in, s32 selected_slot);
void sio_card_snap_get(SioCardSnap *out);
void sio_card_snap_put(const SioCardSnap *in);
