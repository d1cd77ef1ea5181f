/*
 * Wires the emulated devices to an interpreter session: the ROM is loaded first, then one table of
 * port handlers and one of timed devices are filled and handed to the core as a whole.
 */
#include "demo_session.h"

#include "cdrom.h"
#include "devices.h"
#include "dma.h"
#include "gpu.h"
#include "gpu_render.h"
#include "gpu_services.h"
#include "memcard.h"
#include "psx_cycles.h"
#include "psx_interrupts.h"
#include "psx_ports.h"
#include "scheduler.h"
#include "session_boot.h"
#include "sio.h"
#include "spu.h"
#include "sw_renderer.h"
#include "timers.h"

int demo_session_prepare(CPUState *ctx, const char *rom, const char *disc, const char *card_folder) {
    if (!psx_session_prepare(ctx, rom)) return 0;
    cdrom_init(disc && *disc ? disc : nullptr);
    // Starts from the ports already installed, so entries not filled below keep their handlers;
    // the timed table starts from zero.
    PsxDevicePorts ports = g_psx_ports;
    PsxTimedDevices timed{};
    if (card_folder) {
        sio_init();
        spu_init();
        const MemcardSlotConfig slots[2] = {{nullptr, 1}, {nullptr, 1}};
        memcard_init_slots(card_folder, slots);
        devices_fill_ports(&ports);
        devices_fill_timed_devices(&timed);
    }
    // Comes after devices_fill_ports, so the GPU and CD-ROM handlers stand wherever both fill the
    // same entry.
    gpu_fill_ports(&ports);
    ports.cdrom_read = cdrom_read;
    ports.cdrom_write = cdrom_write;
    ports.cdrom_dma_ready = cdrom_dma_ready;
    ports.cdrom_dma_read = cdrom_dma_read;
    ports.cdrom_dma_sector_word_count = cdrom_dma_sector_word_count;
    ports.cdrom_get_setloc_lba = cdrom_get_setloc_lba;
    psx_set_device_ports(&ports);
    interrupts_fill_timed_devices(&timed);
    timers_fill_timed_devices(&timed);
    dma_fill_timed_devices(&timed);
    timed.cdrom_cycles_to_irq = cdrom_cycles_to_irq;
    timed.cdrom_advance = cdrom_advance;
    timed.cdrom_advance_idle = cdrom_advance_idle;
    psx_cycles_set_devices(&timed);
    gpu_set_power_on_video_mode(0);
    return 1;
}

void demo_session_reset_headless() {
    // Hooks and services are detached before gpu_init, so the reset runs without those of an
    // earlier run.
    psx_set_core_hooks(nullptr);
    psx_clear_return_to_lobby();
    gpu_set_services(nullptr);
    gr_set_backend(GPU_RENDERER_SOFTWARE);
    sw_renderer_set_scale(1);
    gpu_init();
}
