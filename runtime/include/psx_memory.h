// Guest memory access: the entry points compiled guest code, devices and host
// code use to reach the guest memory map.
#pragma once

#include <cstddef>

#include "psx_types.h"

inline constexpr u32 PSX_RAM_BUFFER_BYTES = 0x800000u;
inline constexpr u32 PSX_RAM_2MB = 0x200000u;
inline constexpr u32 PSX_RAM_8MB = 0x800000u;
inline constexpr u32 PSX_SCRATCHPAD_BYTES = 0x400u;
inline constexpr u32 PSX_BIOS_BYTES = 0x80000u;
inline constexpr u32 PSX_BIOS_PHYS = 0x1FC00000u;
inline constexpr u32 PSX_PHYS_MASK = 0x1FFFFFFFu;
inline constexpr u32 PSX_CACHE_CTRL_ADDR = 0xFFFE0130u;

// Backing RAM for the inline load helpers of generated code. The buffer is
// static, so the pointer stays valid for the whole run.
extern u8 *const g_psx_ram;
extern u32 g_psx_ram_size;
extern u32 g_psx_ram_mask;

// Guest address of the store instruction currently executing; compiled code
// writes it before every store.
extern u32 g_debug_last_store_pc;

// Guest accessors (the CPUState callbacks).
u32 psx_read_word(u32 address);
u32 psx_read_half(u32 address);
u32 psx_read_byte(u32 address);
void psx_write_word(u32 address, u32 value);
void psx_write_half(u32 address, u32 value);
void psx_write_byte(u32 address, u32 value);

// Second entry points that behave exactly like the readers above.
u32 psx_guest_read_word(u32 address);
u32 psx_guest_read_half(u32 address);
u32 psx_guest_read_byte(u32 address);

// Host-initiated stores: no cache isolation, precise-geometry shadows dropped.
void psx_host_write_word(u32 address, u32 value);
void psx_host_write_half(u32 address, u32 value);
void psx_host_write_byte(u32 address, u32 value);

// Reads RAM, scratchpad or ROM without side effects; 0 for anything else.
int psx_peek_word(u32 address, u32 *out);
// A word read without the lockstep and data-shard hooks (I/O side effects stay).
u32 psx_peek_word_untraced(u32 address);

u8 *memory_get_ram_ptr();
u8 *memory_get_scratchpad_ptr();
u32 memory_get_ram_bytes();
int psx_ram_8mb_active();
