#include "devices.h"

#include "mdec.h"
#include "psx_cycles.h"
#include "psx_ports.h"

void devices_fill_ports(PsxDevicePorts *ports) {
    mdec_fill_ports(ports);
}

void devices_fill_timed_devices(PsxTimedDevices *devices) {
    (void)devices;
}
