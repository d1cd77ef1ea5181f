// 32-bit digests of the machine, part by part, from the same device blocks
// that savestates use; runs compare them frame by frame. Every digest is the
// standard CRC-32 of the bytes it lists. Main thread only.
#pragma once

#include "cpu_state.h"
#include "psx_types.h"

// cpu, clk, tim, ram, dirty, mod, core.
struct NetplayCoreDigestParts {
    u32 cpu, clk, tim, ram, dirty, mod, core;
};
static_assert(sizeof(NetplayCoreDigestParts) == 28);

// sioR, sioP, sioM, sioT and the remainder.
struct NetplaySioDigestParts {
    u32 regs, pads, card, pacing, rest;
};
static_assert(sizeof(NetplaySioDigestParts) == 20);

void netplay_core_digest_parts(const CPUState *cpu, NetplayCoreDigestParts *out);
u32 netplay_core_digest(const CPUState *cpu);
u32 netplay_av_digest();
u32 netplay_cdrom_digest();
u32 netplay_spu_regs_digest();
u32 netplay_spu_digest();
u32 netplay_mdec_digest();
u32 netplay_aux_digest();
u32 netplay_spad_digest();
u32 netplay_dma_digest();
u32 netplay_sio_digest();
// The serial-port block's size; the parts stay 0 unless the reported ends fit it.
u32 netplay_sio_digest_parts(NetplaySioDigestParts *out);
u32 netplay_baseline_ext_digest();
u32 netplay_master_digest(const CPUState *cpu);

// The assembly rules over a given block, as the device digests apply them.
// GPU block with its last 12 bytes taken as zero, then VRAM (may be null).
u32 netplay_av_digest_of(const u8 *gpu_block, u32 size, const u16 *vram, u32 vram_bytes);
// Serial-port block cut at ends[5] (registers, pads, card, pacing, total).
u32 netplay_sio_digest_of(const u8 *block, u32 size, const u32 ends[5]);
int netplay_sio_digest_parts_of(const u8 *block, u32 size, const u32 ends[5], NetplaySioDigestParts *out);
