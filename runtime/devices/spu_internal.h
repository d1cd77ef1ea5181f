// State and helpers shared by the SPU's source files; not for other modules.
#pragma once

#include "spu.h"

namespace spu_internal {

// Playback state of one voice: entries 0 to 23 are the guest's, 24 to 47 the private ones. A
// zeroed voice is inactive, with no sample history and its envelope at the start of the attack.
struct SpuVoice {
    s32 active;
    u32 cur_addr;
    u32 repeat_addr;
    // Bank 0 can never be registered, so zero means no bank.
    u32 bank;
    u32 next_bank;
    s16 samples[28];
    s16 prev_tail[3];
    // Index into samples. A private key-on stores 28, one past the end, because nothing has been
    // decoded yet.
    s32 sample_idx;
    u32 phase;
    s16 hist_new;
    s16 hist_old;
    u8 flags;
    s16 env;
    s32 env_counter;
    u8 env_phase;
};

struct SpuSweep {
    s16 level;
    s32 counter;
};

// ENV_ATTACK must stay 0: a private key-on relies on zeroing the voice to begin its attack.
enum : u8 { ENV_ATTACK = 0, ENV_DECAY = 1, ENV_SUSTAIN = 2, ENV_RELEASE = 3 };

// Register indices (halfwords from 0x1F801C00).
enum : u32 {
    // An index is the byte offset divided by two: 0x1F801DAA gives 0xD5, R_CTRL. Voice v owns
    // indices v * 8 to v * 8 + 7, so the 24 guest voices end just below this one.
    R_MAIN_L = 0xC0,
    R_MAIN_R = 0xC1,
    R_REV_VOL_L = 0xC2,
    R_REV_VOL_R = 0xC3,
    R_KON_LO = 0xC4,
    R_KON_HI = 0xC5,
    R_KOFF_LO = 0xC6,
    R_KOFF_HI = 0xC7,
    R_PMON_LO = 0xC8,
    R_PMON_HI = 0xC9,
    R_NON_LO = 0xCA,
    R_NON_HI = 0xCB,
    R_EON_LO = 0xCC,
    R_EON_HI = 0xCD,
    R_ENDX_LO = 0xCE,
    R_ENDX_HI = 0xCF,
    R_REV_BASE = 0xD1,
    R_IRQ_ADDR = 0xD2,
    R_TRANSFER_ADDR = 0xD3,
    R_FIFO = 0xD4,
    R_CTRL = 0xD5,
    R_STATUS = 0xD7,
    R_CD_VOL_L = 0xD8,
    R_CD_VOL_R = 0xD9,
    R_CUR_MAIN_L = 0xDC,
    R_CUR_MAIN_R = 0xDD,
};

struct SpuState {
    u16 regs[256];
    SpuVoice voices[SPU_VOICES];
    SpuSweep sweep_main[2];
    SpuSweep sweep_voice[SPU_VOICES][2];
    u32 kon_latch, koff_latch, endx_latch;
    u32 key_on_count;
    u32 transfer_addr;
    u8 irq_flag;
    s16 noise_lfsr;
    s32 noise_timer;
    u32 capture_pos;
    // Reverb.
    u32 rev_cur;
    // 0 on the first frame of a reverb pair, 1 on the second.
    u8 rev_phase;
    // The first frame's sends, kept for averaging with the second's.
    s32 rev_in_hold_l, rev_in_hold_r;
    s32 rev_out_l, rev_out_r;
    // Output statistics.
    u64 render_frames, nonzero_frames;
    u32 last_peak, peak;
    // Private voices.
    SpuPrivateVoiceParams private_regs[SPU_GUEST_VOICES];
    u8 private_modes[SPU_GUEST_VOICES];
    // Set by the first private key-on; stopping the voices does not clear it.
    s32 private_enabled;
};

extern SpuState s_spu;
extern u8 s_ram[SPU_RAM_BYTES];
extern SpuDiagHooks s_diag;

// Narrowing alone would wrap: 40,000 would become -25,536 instead of 32,767.
inline s16 clamp16(s32 v) { return s16(v < -0x8000 ? -0x8000 : v > 0x7FFF ? 0x7FFF : v); }
inline s16 clamp16_64(s64 v) { return s16(v < -0x8000 ? -0x8000 : v > 0x7FFF ? 0x7FFF : v); }
// Each byte address wraps by itself, so a read at 0x7FFFF takes its high byte from address 0.
inline s16 ram_read16(u32 addr) { return s16(u16(s_ram[addr & 0x7FFFFu] | (s_ram[(addr + 1) & 0x7FFFFu] << 8))); }
inline void ram_write16(u32 addr, u16 v) {
    s_ram[addr & 0x7FFFFu] = u8(v);
    s_ram[(addr + 1) & 0x7FFFFu] = u8(v >> 8);
}
// Effective volume of a halfword: the sweep level, or the fixed value doubled.
inline s16 effective_volume(u16 halfword, const SpuSweep &sweep) {
    // Doubling moves bit 14 into the sign, so 0x3FFF gives 0x7FFE and 0x4000 gives -0x8000.
    return (halfword & 0x8000u) ? sweep.level : s16(u16(halfword << 1));
}

// spu.cpp
void spu_irq_check(u32 address, u32 length);
// Guest cycles since the last rendered frame boundary; re-basing the clock
// on it also empties the output FIFO (savestates).
u32 spu_clock_phase();
void spu_clock_rebase(u32 phase);
// spu_voice.cpp
void spu_render_chunk(s16 *out, u32 frames);
void sweep_env_step(u16 halfword, SpuSweep *sweep);
void volume_write(u16 value, SpuSweep *sweep);
// spu_reverb.cpp
void spu_reverb_frame(s32 rev_l, s32 rev_r, u16 control, s32 *out_l, s32 *out_r);
void reverb_step(s16 in_l, s16 in_r, int write_enable);
void spu_reverb_reset();
// spu_cd.cpp
int spu_cd_take(s16 *left, s16 *right);
int spu_cd_pushed_since_reset();
void spu_cd_note_underflow();
void spu_cd_clear();
void spu_cd_stats(u32 *frames, u64 *pushed, u64 *overflow, u64 *underflow);
// spu_private.cpp
const u8 *spu_bank_block(u32 bank, u32 addr);
void spu_banks_reset();
void spu_private_reset();
void spu_run_pcm_overlay(s16 *frames, u32 count);
// spu_events.cpp
void spu_event_record(u8 kind, u32 voice, u32 value);

}  // namespace spu_internal
