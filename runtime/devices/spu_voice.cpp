// Voices and the per-frame mix: ADPCM blocks, Gaussian interpolation,
// envelopes, volume sweeps, pitch modulation, noise, capture and output.
#include <cstring>

#include "spu_gauss_table.h"
#include "spu_internal.h"

namespace spu_internal {

namespace {

// Predictor weights in 64ths. The table has 16 entries because the filter field is four bits wide;
// 5 to 15 are zero and so predict nothing.
constexpr s32 FILTER_0[16] = {0, 60, 115, 98, 122};
constexpr s32 FILTER_1[16] = {0, 0, -52, -55, -60};
// Loop end without repeat: a voice that reaches it stops at its next fetch.
constexpr u8 SILENT_BLOCK[16] = {0x00, 0x01};

// The increment is added to a counter each frame, and the step is applied to the level when that
// counter reaches 0x8000.
struct RateStep {
    s32 step;
    s32 increment;
};

// Step and counter increment of a 7-bit rate at the given level.
RateStep rate_step(u32 rate, bool decrease, bool exponential, s32 level) {
    const u32 shift = rate >> 2, t = rate & 3u;
    s32 step = decrease ? -8 + s32(t) : 7 - s32(t);
    s32 increment = 0x8000;
    // Fast rates enlarge the step and apply it every frame; slow ones keep it small and wait
    // longer. An increasing rate of 0 adds 7 * 2048 = 14336 per frame, while rate 48 adds 7 every
    // second frame.
    if (shift < 11)
        step *= 1 << (11 - shift);
    else
        increment = 0x8000 >> (shift - 11);
    // An exponential rise runs at a quarter of its speed from 0x6000 up. At shift 10 the step can
    // be 14, and quartering it would truncate to 3, so it is halved and applied half as often
    // instead.
    if (exponential && !decrease && level >= 0x6000) {
        if (shift < 10) {
            step >>= 2;
        } else if (shift == 10) {
            step >>= 1;
            increment = 0x4000;
        } else {
            increment >>= 2;
        }
    }
    // The fall is proportional to the level: a step of -16 at level 0x4000 becomes -8. The shift
    // rounds down, so the step stays at least -1 until the level is 0 and a fade can finish.
    if (exponential && decrease) step = (step * level) >> 15;
    // Shifts of 27 and up would give an increment of 0 and freeze the level; 1 still steps it once
    // every 32768 frames.
    if (increment == 0) increment = 1;
    return {step, increment};
}

// Advances the ADSR level by one frame; lo holds attack, decay and sustain level, hi holds sustain
// rate and release. A full-scale attack turns to decay at the start of the following call.
void envelope_step(SpuVoice &vc, u16 lo, u16 hi) {
    if (vc.env_phase == ENV_ATTACK && vc.env == 0x7FFF) vc.env_phase = ENV_DECAY;
    u32 rate = 0;
    bool decrease = false, exponential = false, never = false;
    switch (vc.env_phase) {
        case ENV_ATTACK:
            rate = (lo >> 8) & 0x7Fu;
            exponential = lo & 0x8000u;
            never = rate == 127;
            break;
        case ENV_DECAY:
            rate = ((lo >> 4) & 0xFu) * 4;
            decrease = exponential = true;
            break;
        case ENV_SUSTAIN:
            rate = (hi >> 6) & 0x7Fu;
            decrease = hi & 0x4000u;
            exponential = hi & 0x8000u;
            never = rate == 127;
            break;
        default:
            rate = (hi & 0x1Fu) * 4;
            decrease = true;
            exponential = hi & 0x20u;
            // Release has five rate bits, so its highest value becomes 124 and needs its own test
            // for standing still.
            never = (hi & 0x1Fu) == 31;
            break;
    }
    if (never) return;
    const RateStep r = rate_step(rate, decrease, exponential, vc.env);
    vc.env_counter += r.increment;
    if (!(vc.env_counter & 0x8000)) return;
    vc.env_counter = 0;
    s32 e = s32(vc.env) + r.step;
    if (!decrease && e > 0x7FFF) e = 0x7FFF;
    if (decrease && e < 0) e = 0;
    vc.env = s16(e);
    // Sustain level 7 ends the decay once the level is below 8 * 0x800 = 0x4000. Level 15 gives
    // 0x8000, so the first decay step already ends it.
    if (vc.env_phase == ENV_DECAY && e < s32((lo & 0xFu) + 1) * 0x800) vc.env_phase = ENV_SUSTAIN;
}

// Expands 16 bytes into 28 samples. Prediction runs on from the previous block through hist_new
// and hist_old, so blocks must be decoded in playing order.
void decode_block(SpuVoice &vc, const u8 *block) {
    u32 shift = block[0] & 0xFu;
    if (shift > 12) shift = 12;
    const u32 filter = block[0] >> 4;
    const s32 f0 = FILTER_0[filter], f1 = FILTER_1[filter];
    // Saved before samples is overwritten, because interpolation at the start of the new block
    // still needs the last three old samples.
    vc.prev_tail[0] = vc.samples[25];
    vc.prev_tail[1] = vc.samples[26];
    vc.prev_tail[2] = vc.samples[27];
    for (u32 i = 0; i < 28; ++i) {
        const u32 byte = block[2 + i / 2];
        // Picks the low nibble for even samples and the high one for odd, then sign-extends it:
        // 0xF becomes -1.
        const s32 nibble = s32(((i & 1) ? byte >> 4 : byte) << 28) >> 28;
        const s32 sample = ((nibble * 4096) >> shift) + ((f0 * vc.hist_new + f1 * vc.hist_old + 32) >> 6);
        vc.hist_old = vc.hist_new;
        vc.hist_new = clamp16(sample);
        vc.samples[i] = vc.hist_new;
    }
}

// Loads the next block when playback has passed sample 27. It first acts on the flags of the block
// just finished, then reads the new one and keeps its flags for the next call.
void fetch_block(SpuVoice &vc, u32 v, bool is_private) {
    if (vc.flags & 1u) {
        vc.cur_addr = vc.repeat_addr & 0x7FFFFu;
        if (vc.flags & 2u) {
            if (vc.active) spu_event_record(SPU_EV_END_LOOP, v, vc.repeat_addr);
        } else {
            if (vc.active) spu_event_record(SPU_EV_END_STOP, v, vc.cur_addr);
            // End without repeat silences the voice at once; voice_step then finds release at
            // level 0 and makes it inactive in the same frame.
            vc.env_phase = ENV_RELEASE;
            vc.env = 0;
            vc.env_counter = 0;
        }
    }
    u32 addr = vc.cur_addr & 0x7FFFFu;
    // A block that would run past the end of sound RAM is read from address 0 instead.
    if (addr + 16 > SPU_RAM_BYTES) addr = 0;
    const u32 next = (addr + 16) & 0x7FFFFu;
    const u8 *block;
    // Bank 0 is the SPU's own RAM, so only these reads can match the interrupt address.
    if (vc.bank == 0) {
        spu_irq_check(addr, 16);
        block = s_ram + addr;
    } else {
        block = spu_bank_block(vc.bank, addr);
        if (!block) block = SILENT_BLOCK;
    }
    const u8 flags = block[1];
    decode_block(vc, block);
    if (flags & 4u) {
        vc.repeat_addr = addr;
        // Mirrors the loop start into the voice's repeat register in units of 8 bytes, so 0x1000
        // is stored as 0x200. Private slots have no such guest register.
        if (!is_private) s_spu.regs[v * 8 + 7] = u16(addr / 8);
    }
    vc.flags = flags;
    vc.cur_addr = next;
    // Latched when the end block is fetched, not when it has finished playing.
    if ((flags & 1u) && !is_private) s_spu.endx_latch |= 1u << v;
    vc.sample_idx -= 28;
}

// Filters the four samples ending at sample_idx and hands them back in src4, oldest first, for the
// shadow tap.
s16 interpolate(const SpuVoice &vc, s16 *src4) {
    const s32 idx = vc.sample_idx;
    for (s32 k = 0; k < 4; ++k) {
        const s32 pos = idx - 3 + k;
        // At index 1 the positions are -2, -1, 0 and 1, which read prev_tail[1], prev_tail[2],
        // samples[0] and samples[1].
        src4[k] = pos >= 0 ? vc.samples[pos] : vc.prev_tail[3 + pos];
    }
    const u32 i = (vc.phase >> 4) & 0xFFu;
    const s16 *g = spu_gauss_table;
    // Summed in 32 bits and truncated: the result wraps rather than saturates.
    const u32 sum = u32(s32(g[255 - i]) * src4[0]) + u32(s32(g[511 - i]) * src4[1]) + u32(s32(g[256 + i]) * src4[2]) +
                    u32(s32(g[i]) * src4[3]);
    return s16(s32(sum) >> 15);
}

// The voices' own mix of the chunk, before CD audio and reverb, for the audio trace.
s16 s_voice_mix[SPU_CHUNK_FRAMES * 2];

struct VoiceContext {
    const u16 *vr;  // the voice's eight halfwords
    bool is_private;
    bool noise;
    bool modulated;
    s32 prev_sample;
    s32 tap_frame;  // frame index for the shadow tap, -1 = off
};

// Produces one sample after the envelope but before the voice volumes, then moves the play
// position on.
s16 voice_step(u32 v, const VoiceContext &c) {
    SpuVoice &vc = s_spu.voices[v];
    const u16 pitch = c.vr[2];
    // An inactive guest voice with a pitch keeps fetching blocks, so its end flags and interrupt
    // checks go on; an inactive private one stops dead. Keep the guest condition in step with
    // guest_voice_busy.
    if (c.is_private ? !vc.active : (!vc.active && pitch == 0 && vc.sample_idx <= 27)) return 0;
    if (vc.sample_idx > 27) fetch_block(vc, v, c.is_private);
    s16 s = 0;
    if (vc.active) {
        const s32 e = u16(vc.env);
        // Stays zero for a noise voice, so the shadow mix hears such a voice as silence.
        s16 src4[4] = {};
        if (c.noise) {
            s = clamp16((s32(s_spu.noise_lfsr) * e) >> 15);
        } else {
            s = clamp16((s32(interpolate(vc, src4)) * e) >> 15);
        }
        // Tapped before the envelope moves, so the record holds the level this very sample used.
        if (c.tap_frame >= 0 && s_diag.shadow_tap_voice)
            s_diag.shadow_tap_voice(u32(c.tap_frame), v, src4, vc.phase, vc.env,
                                    effective_volume(c.vr[0], s_spu.sweep_voice[v][0]),
                                    effective_volume(c.vr[1], s_spu.sweep_voice[v][1]));
        const u8 before = vc.env_phase;
        envelope_step(vc, c.vr[4], c.vr[5]);
        // Only release at level zero ends a voice; a sustain that has sunk to zero keeps it
        // active.
        if (before == ENV_RELEASE && vc.env == 0) vc.active = 0;
    }
    u32 step = pitch;
    // The previous voice scales the pitch from 0 to almost double: pitch 0x1000 with a sample of
    // 0x4000 gives 0x1800, and a sample of 0 leaves it unchanged.
    if (c.modulated) step = u16((s32(s16(pitch)) * (c.prev_sample + 0x8000)) >> 15);
    // At most four samples per frame, so the index stays at 31 or less and one fetch per frame is
    // enough.
    if (step > 0x4000u) step = 0x4000u;
    vc.phase += step;
    vc.sample_idx += s32(vc.phase >> 12);
    vc.phase &= 0xFFFu;
    return s;
}

bool guest_voice_busy(u32 v) {
    const SpuVoice &vc = s_spu.voices[v];
    return vc.active || s_spu.regs[v * 8 + 2] != 0 || vc.sample_idx > 27;
}

s16 apply_main(s16 mix, s16 volume) {
    const s32 product = s32(mix) * volume;
    // Only -32768 times -32768 reaches this bound; shifted down it would be 32768, which does not
    // fit in 16 bits.
    return product >= 0x40000000 ? s16(0x7FFF) : s16(product >> 15);
}

void capture_write(u32 offset, s16 value) {
    const u32 addr = (s_spu.capture_pos + offset) & 0x7FFFFu;
    spu_irq_check(addr, 2);
    ram_write16(addr, u16(value));
}

void noise_step(u16 ctrl) {
    s_spu.noise_timer -= 4 + s32((ctrl >> 8) & 3u);
    if (s_spu.noise_timer >= 0) return;
    const u32 old = u16(s_spu.noise_lfsr);
    // The inverted parity feeds a 1 into an all-zero register, so the noise cannot stall there.
    const u32 bit = 1u ^ (((old >> 15) ^ (old >> 12) ^ (old >> 11) ^ (old >> 10)) & 1u);
    s_spu.noise_lfsr = s16(u16((old << 1) | bit));
    const s32 period = 0x20000 >> ((ctrl >> 10) & 0xFu);
    s_spu.noise_timer += period;
    // One reload may fall short: with the shortest period of 4 and a decrement of 7, a timer at 0
    // goes to -7, -3, then 1.
    if (s_spu.noise_timer < 0) s_spu.noise_timer += period;
}

}  // namespace

void volume_write(u16 value, SpuSweep *sweep) {
    // A fixed volume is doubled to the full 16-bit range, so 0x3FFF becomes 0x7FFE. A sweep
    // setting leaves the level alone and starts from where it stands.
    if (!(value & 0x8000u)) sweep->level = s16(u16(value << 1));
    sweep->counter = 0;
}

void sweep_env_step(u16 halfword, SpuSweep *sweep) {
    const bool exponential = halfword & 0x4000u, decrease = halfword & 0x2000u, negative = halfword & 0x1000u;
    const u32 rate = halfword & 0x7Fu;
    if (rate == 127) return;
    // Works on the magnitude and puts the sign back at the end. A level of the opposite sign gives
    // a negative magnitude, so the sweep starts from 0.
    s32 m = negative ? -s32(sweep->level) : s32(sweep->level);
    if (m == 0x8000) m = 0x7FFF;
    if (m < 0) m = 0;
    const RateStep r = rate_step(rate, decrease, exponential, m);
    sweep->counter += r.increment;
    if (!(sweep->counter & 0x8000)) return;
    sweep->counter = 0;
    m += r.step;
    m = m < 0 ? 0 : m > 0x7FFF ? 0x7FFF : m;
    sweep->level = s16(negative ? -m : m);
}

// Renders stereo frames into out. The count must not exceed SPU_CHUNK_FRAMES, the size of
// s_voice_mix. Control and routing registers are read once, so they hold for the whole chunk.
void spu_render_chunk(s16 *out, u32 frames) {
    const u16 ctrl = s_spu.regs[R_CTRL];
    // With the SPU off, the chunk is silent and nothing else advances: no CD frames are taken, and
    // capture, noise and reverb stand still.
    if (!(ctrl & 0x8000u)) {
        std::memset(out, 0, size_t(frames) * 4);
        s_spu.render_frames += frames;
        s_spu.last_peak = 0;
        if (s_diag.audio_trace_pcm) s_diag.audio_trace_pcm(3, out, frames);
        return;
    }
    const s32 cd_vol_l = s16(s_spu.regs[R_CD_VOL_L]), cd_vol_r = s16(s_spu.regs[R_CD_VOL_R]);
    const u32 eon = s_spu.regs[R_EON_LO] | (u32(s_spu.regs[R_EON_HI]) << 16);
    const u32 non = s_spu.regs[R_NON_LO] | (u32(s_spu.regs[R_NON_HI]) << 16);
    const u32 pmon = s_spu.regs[R_PMON_LO] | (u32(s_spu.regs[R_PMON_HI]) << 16);
    const bool private_on = s_spu.private_enabled != 0;
    bool busy = false;
    // If no voice has anything to do, the voice loops are skipped for the whole chunk, voice
    // sweeps and shadow tap included.
    for (u32 v = 0; v < SPU_GUEST_VOICES && !busy; ++v) busy = guest_voice_busy(v);
    for (u32 v = SPU_GUEST_VOICES; private_on && v < SPU_VOICES && !busy; ++v) busy = s_spu.voices[v].active != 0;
    const bool tap = busy && s_diag.shadow_tap_enabled && s_diag.shadow_tap_enabled();
    u64 nonzero = 0;
    u32 chunk_peak = 0;

    for (u32 k = 0; k < frames; ++k) {
        s16 main_vol[2];
        for (u32 side = 0; side < 2; ++side) {
            const u16 hw = s_spu.regs[R_MAIN_L + side];
            // Main volume is read before its sweep moves, whereas voice sweeps move before the
            // voices are mixed.
            main_vol[side] = effective_volume(hw, s_spu.sweep_main[side]);
            if (hw & 0x8000u) sweep_env_step(hw, &s_spu.sweep_main[side]);
        }
        s32 dry_l = 0, dry_r = 0, rev_l = 0, rev_r = 0;
        s16 capture_v1 = 0, capture_v3 = 0;
        if (busy) {
            if (tap && s_diag.shadow_tap_frame) s_diag.shadow_tap_frame(k, 1, main_vol[0], main_vol[1]);
            for (u32 v = 0; v < SPU_VOICES; ++v) {
                if (v >= SPU_GUEST_VOICES && !private_on) break;
                // Private parameters are read as eight consecutive halfwords from vol_l on, so
                // their order in the struct must match a guest voice's registers.
                const u16 *vr =
                    v < SPU_GUEST_VOICES ? &s_spu.regs[v * 8] : &s_spu.private_regs[v - SPU_GUEST_VOICES].vol_l;
                for (u32 side = 0; side < 2; ++side)
                    if (vr[side] & 0x8000u) sweep_env_step(vr[side], &s_spu.sweep_voice[v][side]);
            }
            s32 prev = 0;
            for (u32 v = 0; v < SPU_GUEST_VOICES; ++v) {
                const VoiceContext c{&s_spu.regs[v * 8],          false, ((non >> v) & 1u) != 0,
                                     v > 0 && ((pmon >> v) & 1u), prev,  tap ? s32(k) : -1};
                const s16 s = voice_step(v, c);
                // Holds the sample before volume, so a modulating voice works even with its own
                // volume at 0.
                prev = s;
                if (v == 1) capture_v1 = s;
                if (v == 3) capture_v3 = s;
                const s32 out_l = (s32(s) * effective_volume(c.vr[0], s_spu.sweep_voice[v][0])) >> 15;
                const s32 out_r = (s32(s) * effective_volume(c.vr[1], s_spu.sweep_voice[v][1])) >> 15;
                dry_l += out_l;
                dry_r += out_r;
                if ((eon >> v) & 1u) {
                    rev_l += out_l;
                    rev_r += out_r;
                }
            }
            for (u32 slot = 0; private_on && slot < SPU_GUEST_VOICES; ++slot) {
                const u32 v = SPU_GUEST_VOICES + slot;
                const u8 mode = s_spu.private_modes[slot];
                const VoiceContext c{
                    &s_spu.private_regs[slot].vol_l, true, (mode & 1u) != 0, false, 0, tap ? s32(k) : -1};
                const s16 s = voice_step(v, c);
                const s32 out_l = (s32(s) * effective_volume(c.vr[0], s_spu.sweep_voice[v][0])) >> 15;
                const s32 out_r = (s32(s) * effective_volume(c.vr[1], s_spu.sweep_voice[v][1])) >> 15;
                dry_l += out_l;
                dry_r += out_r;
                if (mode & 2u) {
                    rev_l += out_l;
                    rev_r += out_r;
                }
            }
        }
        s_voice_mix[k * 2] = clamp16(dry_l);
        s_voice_mix[k * 2 + 1] = clamp16(dry_r);
        s16 cd_l = 0, cd_r = 0;
        // Taken even when CD input is switched off, so the queue keeps draining and the capture
        // buffer still gets the raw samples.
        if (spu_cd_take(&cd_l, &cd_r)) {
            if (ctrl & 1u) {
                const s32 mix_l = (cd_vol_l * cd_l) >> 15, mix_r = (cd_vol_r * cd_r) >> 15;
                dry_l += mix_l;
                dry_r += mix_r;
                if (ctrl & 4u) {
                    rev_l += mix_l;
                    rev_r += mix_r;
                }
            }
        } else if ((ctrl & 1u) && spu_cd_pushed_since_reset()) {
            spu_cd_note_underflow();
        }
        capture_write(0x000, cd_l);
        capture_write(0x400, cd_r);
        capture_write(0x800, capture_v1);
        capture_write(0xC00, capture_v3);
        // Each of the four capture areas is a ring of 0x400 bytes, or 512 samples.
        s_spu.capture_pos = (s_spu.capture_pos + 2) & 0x3FFu;
        noise_step(ctrl);
        s32 rev_out_l = 0, rev_out_r = 0;
        spu_reverb_frame(rev_l, rev_r, ctrl, &rev_out_l, &rev_out_r);
        // Dry sound and reverb are clamped together before the main volume, so lowering that
        // volume does not undo clipping.
        const s16 left = apply_main(clamp16(dry_l + rev_out_l), main_vol[0]);
        const s16 right = apply_main(clamp16(dry_r + rev_out_r), main_vol[1]);
        out[k * 2] = left;
        out[k * 2 + 1] = right;
        // Widened before negating, because 32768 does not fit in 16 bits.
        const s32 al = left < 0 ? -s32(left) : left, ar = right < 0 ? -s32(right) : right;
        const u32 m = u32(al > ar ? al : ar);
        if (m) ++nonzero;
        if (m > chunk_peak) chunk_peak = m;
    }
    if (s_diag.audio_trace_pcm) s_diag.audio_trace_pcm(3, s_voice_mix, frames);
    s_spu.render_frames += frames;
    s_spu.nonzero_frames += nonzero;
    s_spu.last_peak = chunk_peak;
    if (chunk_peak > s_spu.peak) s_spu.peak = chunk_peak;
}

}  // namespace spu_internal
