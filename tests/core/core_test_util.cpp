/*
 * Builds the common starting point of the core tests: a patterned BIOS file, a machine with its
 * global switches cleared, armed code tracking and an event recorder. reset_machine comes first,
 * because arm_code_tracking copies the RAM it finds and the recorder sits in the hooks that a
 * reset detaches.
 */
#include "core_test_util.h"
#include "test_temp_dir.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include <unistd.h>

#include "dirty_ram.h"
#include "memory.h"
#include "psx_bios.h"
#include "mod_memory.h"
#include "psx_ports.h"

std::string write_temp_file(const std::string &name, size_t size) {
    const auto dir = vx_test_process_dir("vx_core_test_");
    const std::string path = (dir / name).string();
    std::vector<u8> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        // Words are stored low byte first: word 1, 0xB0000001, becomes the bytes 01 00 00 B0.
        const u32 word = 0xB0000000u + u32(i / 4);
        bytes[i] = u8(word >> (8 * (i % 4)));
    }
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return path;
}

const std::string &test_bios_path() {
    static const std::string path = write_temp_file("bios.bin", PSX_BIOS_BYTES);
    return path;
}

void reset_machine() {
    psx_set_device_ports(nullptr);
    psx_set_core_hooks(nullptr);
    g_ls_mode = 0;
    g_ls_suppress_record = 0;
    g_ds_recording = 0;
    g_psx_render_pass_active = 0;
    g_ram_read_watch_active = 0;
    g_overlay_flush_pending_cycles = nullptr;
    g_psx_debug_cpu = nullptr;
    g_psx_track_last_store = 0;
    g_cache_ctrl = 0;
    g_debug_last_store_pc = 0;
    memory_set_sr_ptr(nullptr);
    psx_ram_reset_size_request();
    psx_mod_memory_reset_session();
    memory_init(test_bios_path().c_str());
}

void arm_code_tracking(const u32 *kernel_keys, u32 count) {
    // Static because psx_bios_kernel_bodies keeps pointing here after the return; a later call
    // overwrites the earlier bodies.
    static PsxBiosKernelBody bodies[16];
    static u8 text_image[0x2A000];
    // Keys past the sixteenth are dropped without notice.
    const u32 n = count < 16 ? count : 16;
    for (u32 i = 0; i < n; ++i) bodies[i] = {kernel_keys[i], kernel_keys[i], kernel_keys[i]};  // nothing to compare
    psx_bios_image.kbless_ram_lo = 0;
    psx_bios_image.kbless_ram_hi = 0x10000u;
    psx_bios_image.kbless_rom_off = 0;
    psx_bios_kernel_bodies = bodies;
    psx_bios_kernel_body_count = n;
    psx_kernel_bless_reset_for_boot();
    std::memcpy(text_image, memory_get_ram_ptr() + 0x10000u, sizeof text_image);
    dirty_ram_register_text_image(0x10000u, text_image, sizeof text_image);
}

std::vector<RecordedEvent> &record_device_events() {
    static std::vector<RecordedEvent> events;
    // Each call hands out the same vector, so a new recording empties the reference held from an
    // earlier one.
    events.clear();
    g_psx_hooks.event_ring_record_aux = [](int kind, int detail, s32 aux) { events.push_back({kind, detail, u32(aux)}); };
    return events;
}
