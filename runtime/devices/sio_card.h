// The memory-card side of the serial port: what the port's routing asks of
// the card protocol for each exchanged byte, and the card records the debug
// server reads.
#pragma once

#include "psx_types.h"

// sio_init: live state idle, both saved slot states cleared with FLAG 0x08,
// no transaction open.
void sio_card_init();

// A card command is in progress (live or saved in either slot).
int sio_card_protocol_active();
// Protocol states for the byte trace; the sector-data states 10-12.
u8 sio_card_live_state();
u8 sio_card_saved_state(int slot);
int sio_card_in_sector_data();

// Routing. An exchange that starts with 0x01 takes the bus from an unfinished
// card command. A first byte other than 0x01: 1 when the card takes it (and
// has replied), 0 when no card answers. With the card active: 1 when the card
// took the byte, 0 when its command has ended and the byte is not 0x81.
void sio_card_pad_takes_bus();
int sio_card_route_first(u8 byte, int slot);
int sio_card_route_active(u8 byte);

// Port events. A deselect closes a command the card owned (card_active) and
// always clears the live and both saved states, keeping data and FLAG; a
// reset write counts a command in progress as aborted and idles everything.
// A DATA write feeds the handoff log; the DATA read of a sector byte arms
// the debug watch; IRQ7 raised for a card byte is logged.
void sio_card_on_deselect(int card_active);
void sio_card_on_reset();
void sio_card_note_data_write(u8 byte, u16 ctrl);
void sio_card_note_data_read(u8 byte);
void sio_card_note_irq(int from_card);

// The interrupt controller's I_MASK writes.
void sio_card_handoff_on_imask(u32 old_mask, u32 new_mask);

// Acknowledge arming in the synchronous pad mode; device 2 card, 1 pad, other none.
void sio_card_arm_audit_record(int device, u32 ctrl, u32 stat_before, u32 stat_after, int armed, u32 countdown);

// One card transaction: from the 0x81 to the end of the command or its cut.
struct SioCardTxn {
    u32 seq;
    u32 trace_seq_open;
    u32 trace_seq_last;
    u32 func_open;
    u32 func_close;
    u8 slot;
    u8 command;
    u16 sector;  // 0xFFFF until the address bytes have passed
    u16 acks;
    u8 state;    // the protocol state the command ended from
    u8 outcome;  // SioCardTxnOutcome
    u16 bytes;
    u8 tx[256];
    u8 rx[256];
};
static_assert(sizeof(SioCardTxn) == 544);

enum SioCardTxnOutcome : u8 {
    SIO_TXN_COMPLETED = 1,
    SIO_TXN_RESELECTED = 2,
    SIO_TXN_RESET = 3,
    SIO_TXN_SLOT_SWITCH = 4,
    SIO_TXN_REFUSED = 5,
    SIO_TXN_OTHER = 6,
};

struct SioCardHandoffEvent {
    u8 kind;  // 1 read abandoned, 2 IRQ7 unmasked, 3 masked, 4 card command byte, 5 IRQ7 for a card byte
    u8 byte;
    u16 i_mask;
    u32 store_pc;
    u32 func_addr;
    u32 ctrl;
    u32 stat;
    u32 card_state;
    u64 cycle;
};
static_assert(sizeof(SioCardHandoffEvent) == 32);

// Acknowledge arming in the synchronous pad mode, per device.
struct SioCardArmAudit {
    u32 audited;
    u32 armed;
    u32 no_device_ack;
    u32 ack_irq_disabled;
    u32 ctrl;
    u32 stat_before;
    u32 stat_after;
};
static_assert(sizeof(SioCardArmAudit) == 28);

inline constexpr u32 SIO_CARD_TXN_ENTRIES = 65536;
inline constexpr u32 SIO_CARD_HANDOFF_ENTRIES = 256;

// Diagnostics read by the debug server.
u32 sio_get_card_txns(const SioCardTxn **log, u32 *index, int *open);
const SioCardTxn *sio_get_card_txn_live();
const SioCardHandoffEvent *sio_get_card_handoff(u32 *index, u32 *count);
u32 sio_card_handoff_cap();
int sio_card_handoff_armed();
// Card, pad and no device, in that order.
void sio_get_card_arm_audit(SioCardArmAudit records[3]);
u32 sio_get_card_arm_countdown_after();

u32 sio_get_mc_probe_count();
u32 sio_get_mc_ack_count();
u32 sio_get_mc_cmd_count();
u32 sio_get_mc_read_count();
u32 sio_get_mc_read_done();
u32 sio_get_mc_last_caller();
u32 sio_get_mc_abort_count();
u32 sio_get_mc_abort_state();
u32 sio_get_mc_abort_ctrl();
u32 sio_get_mc_max_state();
