// The sound processor: 512 KiB of sound RAM, 24 guest voices and 24 private
// host voices, noise, reverb, CD-audio input and a 44,100 Hz stereo mix. It
// renders lazily: every access first catches up with guest time in whole
// frames of 768 cycles. Main thread only.
#pragma once

#include "psx_types.h"

inline constexpr u32 SPU_RAM_BYTES = 0x80000u;
inline constexpr u32 SPU_CYCLES_PER_FRAME = 768u;
inline constexpr u32 SPU_CHUNK_FRAMES = 2048u;
inline constexpr u32 SPU_OUT_FRAMES = 16384u;
inline constexpr u32 SPU_CD_RING_FRAMES = 352800u;
inline constexpr u32 SPU_EVENT_RING = 1u << 20;
inline constexpr u32 SPU_GUEST_VOICES = 24u;
inline constexpr u32 SPU_VOICES = 48u;
inline constexpr u32 SPU_SAMPLE_BANKS = 32u;

// ---- Device side (the memory map and DMA channel 4) ----
u32 spu_read(u32 address);
void spu_write(u32 address, u32 value);
void spu_dma_write(u32 word);
u32 spu_dma_read();
int spu_dma_ready();
u32 spu_ctrl_read();

// ---- Host side ----
void spu_init();
void spu_catch_up();
// A non-zero answer withholds the frames of one catch-up from the FIFO.
using SpuOutputGate = int (*)(u64 first_cycle, u32 frames);
void spu_set_output_gate(SpuOutputGate gate);
u32 spu_output_available();
u32 spu_output_pop(s16 *dst, u32 max);
void spu_output_drop(u32 n);
void spu_output_flush();
u64 spu_output_overflow_drops();
u8 *spu_get_ram();
u8 *spu_get_ram_ptr();
u32 spu_get_ram_bytes();
u32 spu_ram_peek(u32 pos, u8 *dst, u32 len);
// The 512 interpolation weights.
const s16 *spu_gauss_weights();

// ---- CD-audio input: interleaved 16-bit stereo frames at 44,100 Hz ----
void spu_cd_audio_push(const s16 *frames, int count);
void spu_cd_audio_reset();

// ---- Private voices, sample banks and the PCM overlay (mods) ----
struct SpuPrivateVoiceParams {
    u16 vol_l;
    u16 vol_r;
    u16 pitch;
    u16 start;
    u16 adsr_lo;
    u16 adsr_hi;
    u16 env;
    u16 repeat;
};
static_assert(sizeof(SpuPrivateVoiceParams) == 16);

int spu_private_voice_play(int slot, u32 bank, const SpuPrivateVoiceParams *params, u32 mode);
void spu_private_voice_stop(u32 mask);
int spu_private_voice_volume(int slot, u16 left, u16 right);
u32 spu_private_voice_active();
int spu_register_sample_bank(u32 index, const void *data, u32 length);
int spu_bind_next_voice_bank(int voice, u32 bank);
u32 spu_sample_bank_epoch();
using SpuPcmOverlay = void (*)(s16 *frames, u32 count);
void spu_set_pcm_overlay(SpuPcmOverlay overlay);

// ---- Diagnostics: event ring and debug records ----
enum : u8 { SPU_EV_KEYON = 1, SPU_EV_KEYOFF = 2, SPU_EV_END_STOP = 3, SPU_EV_END_LOOP = 4, SPU_EV_IRQ = 5 };

struct SpuEvent {
    u64 seq;
    u32 frame;
    u8 kind;
    u8 v;
    u16 pitch;
    u32 addr;
    u16 adsr_lo;
    u16 adsr_hi;
    u16 vol_l;
    u16 vol_r;
    u32 zero;
};
static_assert(sizeof(SpuEvent) == 32);

struct SpuVoiceInfo {
    s32 active;
    u16 vol_l, vol_r, pitch, start, adsr_lo, adsr_hi, loop;
    u32 cur_addr;
    u32 repeat_addr;
    u8 flags;
    u8 sample_idx;
    u16 phase;
    u16 env;
    u8 env_phase;
    u16 vol_cur_l;
    u16 vol_cur_r;
};

struct SpuGlobalInfo {
    u16 ctrl;
    u16 main_l, main_r;
    u32 kon, koff;
    u32 pmon, non, eon;
    u32 endx;
    u32 active_mask;
    u8 irq_flag;
    u8 reverb_on;
    u32 irq_addr;
    u32 reverb_mbase;
    u32 reverb_cur;
    u32 capture_pos;
    u16 noise_lfsr;
    u32 sweep_l_mask, sweep_r_mask;
    u32 sweep_main;
};

struct SpuDebugInfo {
    u16 ctrl;
    u32 active_mask;
    s16 main_l, main_r;
    s16 cd_l, cd_r;
    u32 key_on_count;
    u64 render_frames;
    u64 nonzero_frames;
    u32 last_peak;
    u32 peak;
    u32 cd_frames;
    u64 cd_push_frames, cd_overflow_frames, cd_underflow_frames;
};

void spu_debug_info(SpuDebugInfo *out);
void spu_get_global_state(SpuGlobalInfo *out);
SpuVoiceInfo *spu_get_voice_state(int voice, SpuVoiceInfo *out);
u64 spu_event_total();
u32 spu_event_get(SpuEvent *out, u32 count);
void spu_event_reset();

// ---- What the audio diagnostics above the SPU register (empty = off) ----
struct SpuDiagHooks {
    // Audio-trace events (1 REG, 7 CD_PUSH) and frame counts at a tap (0 spu_out, 1 cd_in).
    void (*audio_trace_event)(u32 type, u32 value, u32 argument);
    void (*audio_trace_pcm)(u32 tap, const s16 *frames, u32 count);
    // The shadow mix: reset with the SPU, one call per rendered chunk (may
    // replace its samples), and the per-frame tap of what the voices played.
    void (*shadow_reset)();
    void (*shadow_process)(s16 *frames, u32 count, u16 control);
    int (*shadow_tap_enabled)();
    void (*shadow_tap_frame)(u32 frame, int spu_enabled, s16 main_l, s16 main_r);
    void (*shadow_tap_voice)(u32 frame, u32 voice, const s16 *src4, u32 frac, s16 env, s16 vol_l, s16 vol_r);
    // The debug server's frame counter.
    u64 (*frame_count)();
};
void spu_set_diag_hooks(const SpuDiagHooks *hooks);
const SpuDiagHooks &spu_diag_hooks();

// ---- Savestate sections ----
// SPU: 3,316 bytes, or 6,460 while private voices are enabled; 3,312 and
// 6,456 (no clock phase) are read too. A refused section changes nothing.
u32 spu_snapshot_bytes();
int spu_snapshot_len_ok(u32 length);
void spu_snapshot_write(u8 *buffer);
int spu_snapshot_read(const u8 *data, u32 length);
// SPU-CD: the queued CD-audio frames, 4 + 4 x count bytes.
u32 spu_cd_snapshot_bytes();
void spu_cd_snapshot_write(u8 *buffer);
int spu_cd_snapshot_read(const u8 *data, u32 length);
// CRC-32 of the registers, the 24 guest voices and the rest of a fresh section.
void spu_snapshot_part_digests(u32 *out);
