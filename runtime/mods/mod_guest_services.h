// What plugins reach of the console beyond guest memory: guest calls (also
// without charging guest time), RAM writes as CD-ROM DMA or host stores, CD
// reads completed from resident data, CPU-to-VRAM image loads as the game's
// graphics library makes them, SPU uploads, sample banks and private voices.
// Inside a host-output scope every one that changes the shared simulation
// refuses (0, or nothing done).
#pragma once

#include "psx_types.h"

struct CPUState;
struct SpuPrivateVoiceParams;

// The guest's return value (r2); registers, hi, lo and the resume cell of
// `ctx` come back as they were.
u32 psx_mod_call_guest(CPUState *ctx, u32 target, u32 return_address, u32 a0, u32 a1, u32 a2, u32 a3);
// Guest time stands still unless the call runs past `budget` cycles, which
// sets `*time_advanced` to 1.
u32 psx_mod_call_guest_uncharged(CPUState *ctx, u32 target, u32 return_address, u32 a0, u32 a1, u32 a2, u32 a3,
                                 u32 budget, int *time_advanced);
u32 psx_mod_call_guest_uncharged_counted(CPUState *ctx, u32 target, u32 return_address, u32 a0, u32 a1, u32 a2, u32 a3,
                                         u32 budget, int *time_advanced, u64 *counted_cycles);

int psx_mod_dma_write_ram(u32 address, const void *bytes, u32 length, s32 sector);
int psx_mod_host_write_ram(u32 address, const void *bytes, u32 length);
// `count` sectors of 2048 bytes for the guest's active read standing at `first_sector`.
int psx_mod_resident_cd_read(u32 address, const void *data, s32 first_sector, s32 count);
int psx_mod_resident_cd_sector(s32 sector, const void *data);
int psx_mod_psyq_load_image(u32 x, u32 y, u32 width, u32 height, u32 source);

int psx_mod_spu_upload(u32 spu_address, u32 source, u32 byte_count, int restore_control);
int psx_mod_spu_sample_bank(u32 bank, const void *bytes, u32 length);
u32 psx_mod_spu_sample_bank_epoch();
int psx_mod_spu_bind_voice_bank(int voice, u32 bank);
int psx_mod_spu_private_voice_play(int voice, u32 bank, const SpuPrivateVoiceParams *params, u32 mode);
void psx_mod_spu_private_voice_stop(u32 mask);
int psx_mod_spu_private_voice_volume(int voice, u16 left, u16 right);
u32 psx_mod_spu_private_voice_active();
