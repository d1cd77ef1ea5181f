#include "host_devices.h"

#include "devices.h"
#include "host_services.h"
#include "psx_cycles.h"
#include "psx_ports.h"
#include "spu.h"

namespace {

void fill_device_ports(PsxDevicePorts *ports) {
    devices_fill_ports(ports);
}

void fill_timed_devices(PsxTimedDevices *devices) {
    devices_fill_timed_devices(devices);
}

}  // namespace

void host_attach_devices() {
    HostServices &services = host_services();
    services.fill_device_ports = fill_device_ports;
    services.fill_timed_devices = fill_timed_devices;
    services.spu_init = spu_init;
}
