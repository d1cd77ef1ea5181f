#include "host_devices.h"

#include "devices.h"
#include "host_services.h"
#include "memcard.h"
#include "psx_cycles.h"
#include "psx_ports.h"
#include "sio.h"

namespace {

void fill_device_ports(PsxDevicePorts *ports) {
    devices_fill_ports(ports);
}

void fill_timed_devices(PsxTimedDevices *devices) {
    devices_fill_timed_devices(devices);
}

// The host's memory-card folder and slot settings; an extension codec never
// outlives the session that installed it.
void init_memcards(const std::filesystem::path &folder, const char *card1, int card1_enabled, const char *card2,
                   int card2_enabled) {
    memcard_set_extension_codec(nullptr, nullptr);
    const std::string dir = folder.string();
    const MemcardSlotConfig slots[2] = {{card1, card1_enabled}, {card2, card2_enabled}};
    memcard_init_slots(dir.c_str(), slots);
}

}  // namespace

void host_attach_devices() {
    HostServices &services = host_services();
    services.fill_device_ports = fill_device_ports;
    services.fill_timed_devices = fill_timed_devices;
    services.sio_init = sio_init;
    services.memcard_init_slots = init_memcards;
    services.memcard_flush_all = memcard_flush_all;
}
