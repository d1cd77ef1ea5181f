// The peripheral devices' entries in the core's tables: register ports, DMA
// entry points and the timed-device queries of the cycle model. Each device
// adds its own entries here; the host calls these once per session start.
#pragma once

struct PsxDevicePorts;
struct PsxTimedDevices;

void devices_fill_ports(PsxDevicePorts *ports);
void devices_fill_timed_devices(PsxTimedDevices *devices);
