#include "devices.h"

#include "psx_cycles.h"
#include "psx_ports.h"
#include "spu.h"

void devices_fill_ports(PsxDevicePorts *ports) {
    ports->spu_read = spu_read;
    ports->spu_write = spu_write;
    ports->spu_control = spu_ctrl_read;
    ports->spu_dma_write = spu_dma_write;
    ports->spu_dma_read = spu_dma_read;
}

void devices_fill_timed_devices(PsxTimedDevices *devices) {
    (void)devices;
}
