// Stand-in until the memory-card protocol lands: no card in either slot, so
// 0x81 gets 0xFF without acknowledge and no card command is ever in progress.
#include "sio.h"
#include "sio_card.h"

void sio_card_init() {}
int sio_card_protocol_active() { return 0; }
u8 sio_card_live_state() { return 0; }
u8 sio_card_saved_state(int) { return 0; }
int sio_card_in_sector_data() { return 0; }

void sio_card_pad_takes_bus() {}

int sio_card_route_first(u8 byte, int) {
    if (byte != 0x81) return 0;
    sio_device_reply(0xFF, 0);
    return 1;
}

int sio_card_route_active(u8 byte) { return sio_card_route_first(byte, sio_selected_slot()); }

void sio_card_on_deselect(int) {}
void sio_card_on_reset() {}
void sio_card_note_data_write(u8, u16) {}
void sio_card_note_data_read(u8) {}
void sio_card_note_irq(int) {}
void sio_card_handoff_on_imask(u32, u32) {}
void sio_card_arm_audit_record(int, u32, u32, u32, int, u32) {}
u32 sio_get_mc_abort_count() { return 0; }
