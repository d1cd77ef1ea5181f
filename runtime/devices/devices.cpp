/*
 * Copies the SIO and SPU functions into the tables the caller passes and lets mdec_fill_ports add
 * its own entries. Both functions write straight through the pointer they get, so it has to be
 * non-null.
 */
#include "devices.h"

#include "mdec.h"
#include "psx_cycles.h"
#include "psx_ports.h"
#include "sio.h"
#include "sio_card.h"
#include "spu.h"

void devices_fill_ports(PsxDevicePorts *ports) {
    ports->sio_read = sio_read;
    ports->sio_write = sio_write;
    ports->sio_tick = sio_tick;
    ports->sio_card_handoff_on_imask = sio_card_handoff_on_imask;
    ports->sio_memcard_active = sio_card_protocol_active;
    ports->sio_progress_seq = sio_get_seq;
    mdec_fill_ports(ports);
    ports->spu_read = spu_read;
    ports->spu_write = spu_write;
    ports->spu_control = spu_ctrl_read;
    ports->spu_dma_write = spu_dma_write;
    ports->spu_dma_read = spu_dma_read;
}

void devices_fill_timed_devices(PsxTimedDevices *devices) {
    devices->sio_cycles_to_irq = sio_cycles_to_irq;
    devices->sio_advance = sio_advance;
}
