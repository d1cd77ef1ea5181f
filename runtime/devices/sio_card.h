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

u32 sio_get_mc_abort_count();
