#include "host_devices.h"

#include "bind_files.h"
#include "devices.h"
#include "host_services.h"
#include "host_time.h"
#include "mdec.h"
#include "psx_cycles.h"
#include "psx_ports.h"
#include "runtime_paths.h"
#include "sio.h"
#include "spu.h"

namespace {

void fill_device_ports(PsxDevicePorts *ports) {
    devices_fill_ports(ports);
}

void fill_timed_devices(PsxTimedDevices *devices) {
    devices_fill_timed_devices(devices);
}

// Whole NTSC frames since the decoder last produced a colour picture.
u32 mdec_frames_since_decode() {
    const s64 age = mdec_color_age_cycles();
    if (age < 0) return 0xFFFFFFFFu;
    const u64 frames = u64(age) / PSX_NTSC_FRAME_CYCLES;
    return frames > 0xFFFFFFFEu ? 0xFFFFFFFEu : u32(frames);
}

}  // namespace

void host_attach_devices() {
    HostServices &services = host_services();
    services.fill_device_ports = fill_device_ports;
    services.mdec_init = mdec_init;
    services.mdec_frames_since_decode = mdec_frames_since_decode;
    services.fill_timed_devices = fill_timed_devices;
    services.sio_init = sio_init;
    services.spu_init = spu_init;
    bind_files_set_exe_dir(exe_dir_from_argv);
}
