// Guest programs run against the devices library: booted with a fresh serial
// port, the interrupt controller, timers, DMA and the devices attached as a
// session attaches them, and all of it detached once the run ends.
#pragma once

#include "cpu_state.h"
#include "devices.h"
#include "dma.h"
#include "guest_result.h"
#include "psx_interrupts.h"
#include "psx_ports.h"
#include "scheduler.h"
#include "session_boot.h"
#include "sio.h"
#include "timers.h"

// True when the program at `rom` is prepared to run.
inline bool guest_devices_boot(CPUState *ctx, const char *rom) {
    psx_set_core_hooks(nullptr);
    psx_clear_return_to_lobby();
    if (psx_session_prepare(ctx, rom) != 1) return false;
    sio_init();
    return true;
}

inline void guest_devices_attach() {
    PsxTimedDevices timed{};
    interrupts_fill_timed_devices(&timed);
    timers_fill_timed_devices(&timed);
    dma_fill_timed_devices(&timed);
    devices_fill_timed_devices(&timed);
    psx_cycles_set_devices(&timed);
    PsxDevicePorts ports{};
    devices_fill_ports(&ports);
    psx_set_device_ports(&ports);
}

// Runs until the program's result block says it is done, then detaches the
// hooks, ports and timed devices; returns how the session ended.
inline u32 guest_devices_run(CPUState *ctx) {
    g_psx_hooks.debug_server_poll = guest_end_when_done;
    const u32 end = psx_session_run(ctx);
    psx_set_core_hooks(nullptr);
    psx_set_device_ports(nullptr);
    PsxTimedDevices none{};
    psx_cycles_set_devices(&none);
    return end;
}
