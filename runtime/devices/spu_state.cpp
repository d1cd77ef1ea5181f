// The SPU's savestate section (registers, voices, reverb, capture, clock
// phase) and its part digests for netplay. A section is decoded whole into a
// scratch copy and applied only when every field passed.
#include <vector>

#include "crc32.h"
#include "psx_state_cursor.h"
#include "spu_internal.h"

using namespace spu_internal;

namespace {

// 512 bytes of registers, 24 voices of 114 bytes and 64 bytes of shared state give 3312.
constexpr u32 kShortNoPhase = 3312;
// Adds 24 private slots of 131 bytes: 16 of parameters, 1 of mode and 114 of voice state, so 3312
// + 3144 = 6456.
constexpr u32 kLongNoPhase = 6456;
constexpr u32 kRegsEnd = 512;
// End of the guest voices: 512 + 24 * 114. The digests split the section here, so a change to the
// layout of write_voice must be carried into these constants.
constexpr u32 kVoicesEnd = 3248;
constexpr u32 kMaxAddr = SPU_RAM_BYTES - 1;
// A voice reads samples[idx - 3 .. idx] after at most one block fetch.
constexpr s32 kMaxSampleIdx = 55;

void write_sweep(PstWriter *w, const SpuSweep &sweep) {
    pst_w_u16(w, u16(sweep.level));
    pst_w_u32(w, u32(sweep.counter));
}

// Takes indexes in the whole voice array, so private slots pass SPU_GUEST_VOICES + slot. Field
// order and widths must match read_voice exactly, as the section holds no tags.
void write_voice(PstWriter *w, u32 v) {
    const SpuVoice &vc = s_spu.voices[v];
    pst_w_s32(w, vc.active);
    pst_w_u32(w, vc.cur_addr);
    pst_w_u32(w, vc.repeat_addr);
    pst_w_u32(w, vc.bank);
    pst_w_u32(w, vc.next_bank);
    for (s16 sample : vc.samples) pst_w_u16(w, u16(sample));
    for (s16 sample : vc.prev_tail) pst_w_u16(w, u16(sample));
    pst_w_s32(w, vc.sample_idx);
    pst_w_u32(w, vc.phase);
    pst_w_u16(w, u16(vc.hist_new));
    pst_w_u16(w, u16(vc.hist_old));
    pst_w_u8(w, vc.flags);
    pst_w_u16(w, u16(vc.env));
    pst_w_u32(w, u32(vc.env_counter));
    pst_w_u8(w, vc.env_phase);
    write_sweep(w, s_spu.sweep_voice[v][0]);
    write_sweep(w, s_spu.sweep_voice[v][1]);
}

void spu_state_write_section(PstWriter *w) {
    for (u16 r : s_spu.regs) pst_w_u16(w, r);
    for (u32 v = 0; v < SPU_GUEST_VOICES; ++v) write_voice(w, v);
    pst_w_u32(w, s_spu.transfer_addr);
    pst_w_u32(w, s_spu.key_on_count);
    pst_w_u32(w, s_spu.endx_latch);
    pst_w_u32(w, s_spu.kon_latch);
    pst_w_u32(w, s_spu.koff_latch);
    pst_w_u8(w, s_spu.irq_flag);
    pst_w_u16(w, u16(s_spu.noise_lfsr));
    pst_w_s32(w, s_spu.noise_timer);
    pst_w_u32(w, s_spu.rev_cur);
    pst_w_u8(w, s_spu.rev_phase);
    pst_w_s32(w, s_spu.rev_in_hold_l);
    pst_w_s32(w, s_spu.rev_in_hold_r);
    pst_w_s32(w, s_spu.rev_out_l);
    pst_w_s32(w, s_spu.rev_out_r);
    pst_w_u32(w, s_spu.capture_pos);
    write_sweep(w, s_spu.sweep_main[0]);
    write_sweep(w, s_spu.sweep_main[1]);
    // The private block is present only when enabled, and its presence is told from the section
    // length alone.
    if (s_spu.private_enabled) {
        for (u32 slot = 0; slot < SPU_GUEST_VOICES; ++slot) {
            const SpuPrivateVoiceParams &p = s_spu.private_regs[slot];
            for (u16 h : {p.vol_l, p.vol_r, p.pitch, p.start, p.adsr_lo, p.adsr_hi, p.env, p.repeat}) pst_w_u16(w, h);
            pst_w_u8(w, s_spu.private_modes[slot]);
            write_voice(w, SPU_GUEST_VOICES + slot);
        }
    }
    // Written in both forms, so new sections are 3316 or 6460 bytes long; the lengths without it
    // are still accepted on reading.
    pst_w_u32(w, spu_clock_phase());
}

bool read_s16(PstCursor *c, s16 *v) {
    u16 h = 0;
    if (!pst_r_u16(c, &h)) return false;
    *v = s16(h);
    return true;
}

bool read_sweep(PstCursor *c, SpuSweep *sweep) {
    u32 counter = 0;
    if (!read_s16(c, &sweep->level) || !pst_r_u32(c, &counter)) return false;
    sweep->counter = s32(counter);
    return true;
}

// Fills the voice even when a later check fails, so it must be given a scratch state. The first
// short read stops further reads through the ok chain.
bool read_voice(PstCursor *c, SpuState &s, u32 v) {
    SpuVoice &vc = s.voices[v];
    u32 env_counter = 0;
    bool ok = pst_r_s32(c, &vc.active) && pst_r_u32(c, &vc.cur_addr) && pst_r_u32(c, &vc.repeat_addr) &&
              pst_r_u32(c, &vc.bank) && pst_r_u32(c, &vc.next_bank);
    for (s16 &sample : vc.samples) ok = ok && read_s16(c, &sample);
    for (s16 &sample : vc.prev_tail) ok = ok && read_s16(c, &sample);
    ok = ok && pst_r_s32(c, &vc.sample_idx) && pst_r_u32(c, &vc.phase) && read_s16(c, &vc.hist_new) &&
         read_s16(c, &vc.hist_old) && pst_r_u8(c, &vc.flags) && read_s16(c, &vc.env) &&
         pst_r_u32(c, &env_counter) && pst_r_u8(c, &vc.env_phase) && read_sweep(c, &s.sweep_voice[v][0]) &&
         read_sweep(c, &s.sweep_voice[v][1]);
    vc.env_counter = s32(env_counter);
    // These limits protect later indexing: interpolate reaches back to samples[idx - 3], and a
    // negative idx would fall before prev_tail. The banks, addresses and envelope phase are
    // bounded for the same use in rendering.
    return ok && vc.bank < SPU_SAMPLE_BANKS && vc.next_bank < SPU_SAMPLE_BANKS && vc.cur_addr <= kMaxAddr &&
           vc.repeat_addr <= kMaxAddr && vc.sample_idx >= 0 && vc.sample_idx <= kMaxSampleIdx && vc.phase <= 0xFFFu &&
           vc.env_phase <= ENV_RELEASE;
}

bool decode_section(const u8 *data, u32 length, SpuState &s, u32 *phase) {
    // Both base lengths have bit 2 clear, so masking it strips the optional four phase bytes: 3316
    // becomes 3312 and 6460 becomes 6456.
    const u32 form = length & ~4u;
    PstCursor c{data, length};
    if (form == kShortNoPhase) {
        // The short form says nothing about private voices, so they are cleared rather than left
        // over from the state being replaced.
        for (u32 v = SPU_GUEST_VOICES; v < SPU_VOICES; ++v) {
            s.voices[v] = SpuVoice{};
            s.sweep_voice[v][0] = s.sweep_voice[v][1] = SpuSweep{};
        }
        for (auto &p : s.private_regs) p = SpuPrivateVoiceParams{};
        for (u8 &mode : s.private_modes) mode = 0;
        s.private_enabled = 0;
    } else {
        // Assumes the long form; spu_snapshot_read has already refused other lengths.
        s.private_enabled = 1;
    }
    for (u16 &r : s.regs)
        if (!pst_r_u16(&c, &r)) return false;
    for (u32 v = 0; v < SPU_GUEST_VOICES; ++v)
        if (!read_voice(&c, s, v)) return false;
    const bool ok = pst_r_u32(&c, &s.transfer_addr) && pst_r_u32(&c, &s.key_on_count) &&
                    pst_r_u32(&c, &s.endx_latch) && pst_r_u32(&c, &s.kon_latch) && pst_r_u32(&c, &s.koff_latch) &&
                    pst_r_u8(&c, &s.irq_flag) && read_s16(&c, &s.noise_lfsr) && pst_r_s32(&c, &s.noise_timer) &&
                    pst_r_u32(&c, &s.rev_cur) && pst_r_u8(&c, &s.rev_phase) && pst_r_s32(&c, &s.rev_in_hold_l) &&
                    pst_r_s32(&c, &s.rev_in_hold_r) && pst_r_s32(&c, &s.rev_out_l) && pst_r_s32(&c, &s.rev_out_r) &&
                    pst_r_u32(&c, &s.capture_pos) && read_sweep(&c, &s.sweep_main[0]) &&
                    read_sweep(&c, &s.sweep_main[1]);
    if (!ok || s.transfer_addr > kMaxAddr || s.irq_flag > 1 || s.rev_cur > kMaxAddr || s.rev_phase > 1 ||
        s.capture_pos > 0x3FFu)
        return false;
    if (form == kLongNoPhase) {
        for (u32 slot = 0; slot < SPU_GUEST_VOICES; ++slot) {
            SpuPrivateVoiceParams &p = s.private_regs[slot];
            for (u16 *h : {&p.vol_l, &p.vol_r, &p.pitch, &p.start, &p.adsr_lo, &p.adsr_hi, &p.env, &p.repeat})
                if (!pst_r_u16(&c, h)) return false;
            // Modes use two bits, noise in bit 0 and reverb in bit 1.
            if (!pst_r_u8(&c, &s.private_modes[slot]) || s.private_modes[slot] > 3) return false;
            if (!read_voice(&c, s, SPU_GUEST_VOICES + slot)) return false;
        }
    }
    *phase = 0;
    if (length != form && !pst_r_u32(&c, phase)) return false;
    // Leftover bytes mean the layout and the length disagree, so the section is refused.
    return c.left == 0;
}

// Shared between calls, so spu_snapshot_read is not reentrant.
SpuState scratch;
std::vector<u8> digest_buffer;

}  // namespace

// Runs the real writer over a null buffer and returns the position it reaches, so size and content
// cannot drift apart.
u32 spu_snapshot_bytes() {
    PstWriter w{nullptr, 0};
    spu_state_write_section(&w);
    return w.pos;
}

int spu_snapshot_len_ok(u32 length) {
    return length == kShortNoPhase || length == kShortNoPhase + 4 || length == kLongNoPhase ||
           length == kLongNoPhase + 4;
}

// The buffer needs room for spu_snapshot_bytes() bytes, as no length is passed in to check
// against.
void spu_snapshot_write(u8 *buffer) {
    if (!buffer) return;
    // Comes before the writer reads s_spu, so whatever it advances is included in the section.
    spu_catch_up();
    PstWriter w{buffer, 0};
    spu_state_write_section(&w);
}

int spu_snapshot_read(const u8 *data, u32 length) {
    if (!data || !spu_snapshot_len_ok(length)) return 0;
    // Starting from the live state keeps the fields the section does not carry, such as
    // render_frames and peak.
    scratch = s_spu;
    u32 phase = 0;
    // A failure here leaves s_spu and the clock untouched.
    if (!decode_section(data, length, scratch, &phase)) return 0;
    s_spu = scratch;
    // A section without a phase restores the clock at phase 0.
    spu_clock_rebase(phase);
    return 1;
}

// Needs room for three results: registers, guest voices, and everything after them, including the
// private slots and clock phase. That last part is 68 bytes in the short form and 3212 in the long
// one.
void spu_snapshot_part_digests(u32 *out) {
    if (!out) return;
    const u32 size = spu_snapshot_bytes();
    out[0] = out[1] = out[2] = 0;
    try {
        if (digest_buffer.size() < size) digest_buffer.resize(size);
    } catch (...) {
        // If the buffer cannot grow, the three digests stay 0 and no exception escapes.
        return;
    }
    spu_snapshot_write(digest_buffer.data());
    const u8 *b = digest_buffer.data();
    out[0] = crc32_compute(b, kRegsEnd);
    out[1] = crc32_compute(b + kRegsEnd, kVoicesEnd - kRegsEnd);
    out[2] = crc32_compute(b + kVoicesEnd, size - kVoicesEnd);
}
