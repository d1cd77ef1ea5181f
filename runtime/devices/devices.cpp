#include "devices.h"

#include "psx_cycles.h"
#include "psx_ports.h"

void devices_fill_ports(PsxDevicePorts *ports) {
    (void)ports;
}

void devices_fill_timed_devices(PsxTimedDevices *devices) {
    (void)devices;
}
