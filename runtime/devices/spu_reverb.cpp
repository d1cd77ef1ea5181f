// Reverb: a ring in the top of sound RAM walked at half the output rate, on
// the average of two frames' sends, with its output interpolated back.
#include "spu_internal.h"

namespace spu_internal {

namespace {

// The volumes among these are signed fractions; the offsets and addresses count units of 8 bytes.
enum : u32 {
    R_APF_OFF1 = 0xE0,
    R_APF_OFF2 = 0xE1,
    R_IIR = 0xE2,
    R_COMB1 = 0xE3,
    R_COMB2 = 0xE4,
    R_COMB3 = 0xE5,
    R_COMB4 = 0xE6,
    R_WALL = 0xE7,
    R_APF_VOL1 = 0xE8,
    R_APF_VOL2 = 0xE9,
    R_SAME_REF_L = 0xEA,
    R_SAME_REF_R = 0xEB,
    R_COMB1_L = 0xEC,
    R_COMB1_R = 0xED,
    R_COMB2_L = 0xEE,
    R_COMB2_R = 0xEF,
    R_SAME_SRC_L = 0xF0,
    R_SAME_SRC_R = 0xF1,
    R_DIFF_REF_L = 0xF2,
    R_DIFF_REF_R = 0xF3,
    R_COMB3_L = 0xF4,
    R_COMB3_R = 0xF5,
    R_COMB4_L = 0xF6,
    R_COMB4_R = 0xF7,
    R_DIFF_SRC_L = 0xF8,
    R_DIFF_SRC_R = 0xF9,
    R_APF1_L = 0xFA,
    R_APF1_R = 0xFB,
    R_APF2_L = 0xFC,
    R_APF2_R = 0xFD,
    R_IN_VOL_L = 0xFE,
    R_IN_VOL_R = 0xFF,
};

s32 vol(u32 reg) { return s16(s_spu.regs[reg]); }
// Fixed-point product with 15 fraction bits: 0x4000 times 0x4000, a half times a half, gives
// 0x2000. The 64-bit operands matter because intermediate sums can exceed 16 bits. The shift
// rounds down, so -1 times 1 gives -1.
s32 mul(s64 a, s64 b) { return s32((a * b) >> 15); }

u32 base_addr() { return u32(s_spu.regs[R_REV_BASE]) * 8u; }

// Turns a register's offset into an address in the ring, which runs from the base to the end of
// sound RAM. With base 0x70000, cursor 0x7FFF0 and register value 0x10, the position is 0x80 +
// 0xFFF0 = 0x10070; less the size 0x10000 that is 0x70, so the address is 0x70070.
u32 rev_addr(u32 reg, s32 delta) {
    const s64 base = base_addr();
    s64 size = s64(SPU_RAM_BYTES) - base;
    if (size < 8) size = 8;
    s64 rel = s64(s_spu.regs[reg]) * 8 + (s64(s_spu.rev_cur) - base) + delta;
    // Mostly within one ring length either side; the division is the rare case.
    if (rel < 0)
        rel += size;
    else if (rel >= size)
        rel -= size;
    if (rel < 0 || rel >= size) {
        rel %= size;
        // The remainder keeps the sign of a negative position, so one more ring length brings it
        // into range.
        if (rel < 0) rel += size;
    }
    return u32(base + rel) & 0x7FFFEu;
}

s32 rev_read(u32 reg, s32 delta) {
    const u32 addr = rev_addr(reg, delta);
    // Reverb accesses take part in the interrupt address check, so removing a read that seems
    // redundant can change when it fires.
    spu_irq_check(addr, 2);
    return ram_read16(addr);
}

void rev_write(u32 reg, s32 value) {
    const u32 addr = rev_addr(reg, 0);
    spu_irq_check(addr, 2);
    ram_write16(addr, u16(clamp16(value)));
}

// One all-pass pair: writes when enabled, then re-reads the delayed samples.
void all_pass(u32 reg_l, u32 reg_r, s32 volume, s32 offset, s32 in_l, s32 in_r, int write_enable, s32 *out_l,
              s32 *out_r) {
    // The delayed sample is read before the write. With an offset of 0 and writes on, the later
    // re-read returns the value just stored, so the order of these accesses affects the sound.
    const s32 a_l = in_l - mul(volume, rev_read(reg_l, -offset));
    if (write_enable) rev_write(reg_l, a_l);
    const s32 a_r = in_r - mul(volume, rev_read(reg_r, -offset));
    if (write_enable) rev_write(reg_r, a_r);
    *out_l = mul(volume, clamp16(a_l)) + rev_read(reg_l, -offset);
    *out_r = rev_read(reg_r, -offset) + mul(volume, clamp16(a_r));
}

}  // namespace

void reverb_step(s16 in_l, s16 in_r, int write_enable) {
    const s32 left = mul(in_l, vol(R_IN_VOL_L)), right = mul(in_r, vol(R_IN_VOL_R));
    const s32 iir = vol(R_IIR), wall = vol(R_WALL);
    // Reflections: with writes off the same samples are still read.
    struct Reflection {
        u32 dst;
        u32 src;
        s32 input;
    };
    // The last two entries cross over: the left destination takes the right source and the right
    // takes the left. The array order is also the order of memory accesses, and a later entry may
    // read what an earlier one wrote.
    const Reflection reflections[4] = {{R_SAME_REF_L, R_SAME_SRC_L, left},
                                       {R_SAME_REF_R, R_SAME_SRC_R, right},
                                       {R_DIFF_REF_L, R_DIFF_SRC_R, left},
                                       {R_DIFF_REF_R, R_DIFF_SRC_L, right}};
    for (const Reflection &r : reflections) {
        const s32 source = rev_read(r.src, 0);
        // The cursor moves 2 bytes per step, so -2 reaches the sample this reflection wrote one
        // step ago.
        const s32 previous = rev_read(r.dst, -2);
        // Moves the previous sample part of the way to its target. With a previous value of 1,000,
        // a target of 3,000 and a factor of 0x4000, it stores 2,000.
        if (write_enable) rev_write(r.dst, previous + mul(iir, mul(source, wall) + r.input - previous));
    }
    const s32 comb_l = mul(vol(R_COMB1), rev_read(R_COMB1_L, 0)) + mul(vol(R_COMB2), rev_read(R_COMB2_L, 0)) +
                       mul(vol(R_COMB3), rev_read(R_COMB3_L, 0)) + mul(vol(R_COMB4), rev_read(R_COMB4_L, 0));
    const s32 comb_r = mul(vol(R_COMB1), rev_read(R_COMB1_R, 0)) + mul(vol(R_COMB2), rev_read(R_COMB2_R, 0)) +
                       mul(vol(R_COMB3), rev_read(R_COMB3_R, 0)) + mul(vol(R_COMB4), rev_read(R_COMB4_R, 0));
    s32 o1_l, o1_r, o2_l, o2_r;
    all_pass(R_APF1_L, R_APF1_R, vol(R_APF_VOL1), s32(s_spu.regs[R_APF_OFF1]) * 8, comb_l, comb_r, write_enable, &o1_l,
             &o1_r);
    // Takes the first pair's output as input, so it has to run second.
    all_pass(R_APF2_L, R_APF2_R, vol(R_APF_VOL2), s32(s_spu.regs[R_APF_OFF2]) * 8, o1_l, o1_r, write_enable, &o2_l,
             &o2_r);
    s_spu.rev_out_l = mul(clamp16(o2_l), vol(R_REV_VOL_L));
    s_spu.rev_out_r = mul(clamp16(o2_r), vol(R_REV_VOL_R));
    // Stepping past the end wraps to 0, which lies below the base and is lifted to it: with base
    // 0x70000, 0x7FFFE is followed by 0x70000. The same test moves the cursor up when the base has
    // been raised above it.
    u32 next = (s_spu.rev_cur + 2) & 0x7FFFEu;
    if (next < base_addr()) next = base_addr();
    s_spu.rev_cur = next;
}

// Frames come in pairs. The first stores its sends and plays the last result; the second runs the
// step and plays the midpoint between the old and new results. If the result goes from 100 to 300,
// the second frame plays 200 and the next first frame 300.
void spu_reverb_frame(s32 rev_l, s32 rev_r, u16 control, s32 *out_l, s32 *out_r) {
    if (s_spu.rev_phase == 0) {
        s_spu.rev_in_hold_l = rev_l;
        s_spu.rev_in_hold_r = rev_r;
        *out_l = s_spu.rev_out_l;
        *out_r = s_spu.rev_out_r;
        s_spu.rev_phase = 1;
        return;
    }
    // Averaging comes before clamping, so sends of 40,000 and 20,000 give 30,000 without clipping.
    const s16 in_l = clamp16((rev_l + s_spu.rev_in_hold_l) >> 1);
    const s16 in_r = clamp16((rev_r + s_spu.rev_in_hold_r) >> 1);
    // Saved now because reverb_step overwrites both outputs.
    const s32 prev_l = s_spu.rev_out_l, prev_r = s_spu.rev_out_r;
    // Control bit 7 gates only the writes to sound RAM; with it clear, the reads, the output and
    // the cursor carry on.
    reverb_step(in_l, in_r, (control & 0x80u) != 0);
    *out_l = (prev_l + s_spu.rev_out_l) >> 1;
    *out_r = (prev_r + s_spu.rev_out_r) >> 1;
    s_spu.rev_phase = 0;
}

void spu_reverb_reset() {
    // The samples in sound RAM stay as they are. A cursor of 0 may lie below the base; the end of
    // the next step lifts it there.
    s_spu.rev_cur = 0;
    s_spu.rev_phase = 0;
    s_spu.rev_in_hold_l = s_spu.rev_in_hold_r = 0;
    s_spu.rev_out_l = s_spu.rev_out_r = 0;
}

}  // namespace spu_internal
