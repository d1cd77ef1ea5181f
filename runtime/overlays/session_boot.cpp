/*
 * Checks the BIOS image, chooses a backend, resets the emulated machine and hands the CPU to the
 * scheduler. psx_session_prepare must return 1 before psx_session_run is called, since the latter
 * checks nothing itself; psx_session_boot_rom keeps that order.
 */
#include "session_boot.h"

#include <fmt/core.h>

#include <filesystem>
#include <system_error>

#include "dirty_ram_dispatch.h"
#include "dirty_ram_interp.h"
#include "dirty_ram_slice.h"
#include "dma.h"
#include "memory.h"
#include "psx_bios.h"
#include "psx_cycles.h"
#include "psx_interrupts.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "scheduler.h"
#include "timers.h"

namespace {

// memory_init ends the process on a bad image; say what is wrong and refuse instead.
bool bios_file_usable(const char *path) {
    if (!path || !*path) {
        fmt::print(stderr, "vexilcast: no BIOS image given\n");
        return false;
    }
    std::error_code ec;
    // The error_code overload reports a missing file here instead of throwing.
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) {
        fmt::print(stderr, "vexilcast: {}: cannot read BIOS image ({})\n", path, ec.message());
        return false;
    }
    if (size != PSX_BIOS_BYTES) {
        fmt::print(stderr, "vexilcast: {}: BIOS image is {} bytes, expected {}\n", path, size, PSX_BIOS_BYTES);
        return false;
    }
    return true;
}

}  // namespace

int psx_session_prepare(CPUState *ctx, const char *bios_path) {
    if (!ctx || !bios_file_usable(bios_path)) return 0;
    // A backend that is already active wins; the bundled one is only the fallback.
    PsxBiosBackend *backend = psx_bios_active ? psx_bios_active : psx_bios_bundled();
    if (!backend || !psx_bios_activate(backend)) {
        fmt::print(stderr, "vexilcast: {}: no BIOS backend to run it with\n", bios_path);
        return 0;
    }
    memory_init(bios_path);
    psx_cycles_reset_for_boot();
    dma_init();
    timers_init();
    interrupts_init();
    // The table starts zeroed and is handed to the cycle model only after interrupts, timers and
    // DMA have each filled it in.
    PsxTimedDevices devices{};
    interrupts_fill_timed_devices(&devices);
    timers_fill_timed_devices(&devices);
    dma_fill_timed_devices(&devices);
    psx_cycles_set_devices(&devices);

    dirty_ram_interp_reset_for_boot();
    dirty_ram_dispatch_reset_for_boot();
    dirty_ram_slice_reset_for_boot();
    psx_precise_slice_init_from_env();
    dirty_ram_dispatch_fill_core_hooks(&g_psx_hooks);

    // Nothing above touches ctx, so a refused start leaves the caller's CPU state as it was.
    psx_cpu_reset(ctx);
    return 1;
}

u32 psx_session_run(CPUState *ctx) { return psx_scheduler_run(ctx); }

u32 psx_session_boot_rom(CPUState *ctx, const char *bios_path) {
    if (!psx_session_prepare(ctx, bios_path)) return 0;
    return psx_session_run(ctx);
}
