// The guest memory map: backing stores, address decoding, the I/O register
// table and the few registers without a device of their own.
#pragma once

#include <cstddef>

#include "psx_memory.h"

// Loads the BIOS image and resets RAM, scratchpad and the memory-map
// registers. A missing, unreadable or short BIOS file ends the process with 1.
void memory_init(const char *bios_path);

// Status register of the live context (null: cache isolation off).
extern u32 *g_memory_sr_ptr;
void memory_set_sr_ptr(u32 *sr);
u32 memory_get_sr();
u32 memory_get_bios_checksum();
u8 *memory_get_bios_ptr();

// Interrupt status and mask, shared with the interrupt controller.
extern u32 g_i_stat;
extern u32 g_i_mask;
extern u32 g_cache_ctrl;

// RAM size request (applied only by memory_init).
int psx_mod_set_main_ram_8mb(int on);
void psx_ram_reset_size_request();
void psx_ram_apply_size_request();

void memory_clear_low_boot_scratch();

// Access counters read by the debug server.
extern u64 g_kseg2_ignored_reads;
extern u64 g_kseg2_ignored_writes;
extern u64 g_io_openbus_reads;
extern u64 g_io_openbus_writes;
extern u64 g_mmio_access_count;
extern u64 g_shadow_mmio_hits;
extern s32 g_shadow_mmio_watch;
extern u64 g_vblank_ack_count;

struct MemoryImaskTraceEntry {
    u32 old_mask;
    u32 new_mask;
    u32 func_addr;
    u32 store_pc;
    u8 width_bits;
    u8 bit7_set;
    u8 bit7_cleared;
    u8 in_exception;
};
inline constexpr int MEMORY_IMASK_TRACE_ENTRIES = 4096;
const MemoryImaskTraceEntry *memory_get_imask_trace(int *index_out, int *count_out);
u32 memory_get_imask_bit7_set_count();
u32 memory_get_imask_bit7_clear_count();

// Guest function being executed, for traces (kept by the dispatcher).
extern u32 g_debug_current_func_addr;

// Interrupt-mask write with a lane mask; width in bits for the trace.
void interrupt_write_mask_masked(u32 value, u32 lane_mask, u32 width_bits);

// Guest console output.
void psx_guest_tty_putchar(int ch);
size_t psx_guest_tty_snapshot(u8 *buffer, size_t size, u64 *total_out);
void psx_guest_tty_reset();

// Savestate sections: RAM (current RAM size) and scratchpad (1024 bytes).
// Loads return 0 with a message and leave memory untouched on a wrong size.
int memory_ram_section_load(const u8 *data, size_t size);
int memory_scratchpad_section_load(const u8 *data, size_t size);

// Decoded accesses without the hooks of the guest entry points.
u32 memory_decode_read(u32 address, u32 width);
void memory_raw_store(u32 address, u32 value, u32 width);
// The non-RAM part of a raw store: arenas, scratchpad, I/O, unmapped space.
void memory_store_decoded(u32 address, u32 value, u32 width);
// An I/O write exactly as the register table routes it (width in bytes).
void memory_io_write(u32 address, u32 value, u32 width);
// An I/O read the same way; phys in 0x1F801000-0x1F803FFF.
u32 memory_io_read(u32 phys, u32 width);

// Store path state.
extern u64 g_guest_store_count;
extern int g_host_store_depth;
extern u32 g_psx_track_last_store;
extern u32 g_guest_last_store_addr;
extern u32 g_guest_last_store_val;
extern u64 g_render_pass_dropped_writes[8];

struct D44RingEntry {
    u64 seq;
    u32 new_value;
    u32 old_value;
    u32 store_pc;
    u32 dma_depth;
    u32 dma_channel;
    u32 dma_madr;
    u32 dma_bcr;
    u32 frame;
};
inline constexpr u32 D44_WATCH_OFFSET = 0x79D44u;
extern D44RingEntry g_d44_ring[32];
extern u64 g_d44_seq;

int render_pass_store(u32 address, u32 value, u32 width);
void render_pass_mmio_write(u32 address, u32 value, u32 width);
