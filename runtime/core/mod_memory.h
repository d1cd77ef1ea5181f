// Mod memory arenas: guest-visible memory in ranges the console leaves
// unmapped, bump-allocated for mods and journaled during render passes.
#pragma once

#include "psx_hash.h"
#include "psx_types.h"

inline constexpr u32 MOD_MEMORY_BYTES = 0x100000u;
inline constexpr u32 MOD_GPU_DMA_MEMORY_BYTES = 0x800000u;
inline constexpr u32 MOD_MEMORY_PHYS = 0x1F000000u;
inline constexpr u32 MOD_GPU_DMA_MEMORY_PHYS = 0x00800000u;

extern u8 mod_memory[MOD_MEMORY_BYTES];
extern u32 mod_memory_used;
extern u8 mod_gpu_dma_memory[MOD_GPU_DMA_MEMORY_BYTES];
extern u32 mod_gpu_dma_memory_used;
extern u64 g_render_pass_mod_pages;

// Allocation: guest address (KSEG0 view) of zeroed bytes, or 0.
u32 psx_mod_memory_alloc(u32 len, u32 align);
u32 psx_mod_gpu_dma_memory_alloc(u32 len, u32 align);

// GPU linked-list address: an arena address when it lies in the used arena,
// else a RAM offset.
u32 psx_mod_gpu_dma_resolve_address(u32 address);
u32 psx_gpu_packet_key(u32 address);
int psx_mod_gpu_dma_memory_contains(u32 address, u32 len);
const u8 *psx_mod_gpu_dma_read_view(u32 address, u32 len);
int psx_mod_write_gpu_draw_memory(u32 address, const void *src, u32 len);

// Savestate payload.
u32 psx_mod_memory_snapshot_bytes();
u32 psx_mod_memory_layout_cookie();
void psx_mod_memory_snapshot_write(u8 *buffer);
int psx_mod_memory_snapshot_validate(const u8 *buffer, u32 size);
int psx_mod_memory_snapshot_read(const u8 *buffer, u32 size);

int psx_mod_memory_begin_session(int reset);
int psx_mod_memory_reset_session();

// Render passes.
void render_pass_mod_arenas_rollback();
u64 render_pass_mod_arenas_hash();
int rp_mod_journal(u8 *arena, u32 first_bit, u32 offset, u32 len);
inline constexpr u32 RP_MOD_JOURNAL_GPU_FIRST_BIT = 256;

// 1 when [phys, phys + len) lies in the used part of an arena; sets the host pointer.
int mod_memory_used_range(u32 phys, u32 len, u8 **host_out);

