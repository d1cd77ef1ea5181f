#!/usr/bin/env python3
"""A small reference model of the SPU's arithmetic, for the exact-value tests.

It is written from the sound processor's published formulas, independently of
the C++ device, and covers what decides how a game sounds: ADPCM block
decoding, envelope and volume-sweep steps, the noise generator and the reverb
unit walking its work area. Standard library only.

    spu_model.py FAMILY INPUT OUTPUT

reads the cases of one family (adpcm, envelope, sweep, noise, reverb) from
INPUT, one per line, and writes one line of integers per case to OUTPUT.
"""

import os
import sys

RAM_BYTES = 0x80000

# Prediction filters by filter number; numbers 5-15 predict nothing.
FILTER_FIRST = (0, 60, 115, 98, 122)
FILTER_SECOND = (0, 0, -52, -55, -60)


def s16(value):
    """Truncates to a signed 16-bit value."""
    return ((value + 0x8000) & 0xFFFF) - 0x8000


def clamp16(value):
    return max(-0x8000, min(0x7FFF, value))


def product(a, b):
    """Signed product scaled back by 15 bits (arithmetic shift)."""
    return (a * b) >> 15


# ---- ADPCM ----

def decode_block(block, hist_new, hist_old):
    """Decodes one 16-byte block; returns the 28 samples and the new history."""
    shift = min(block[0] & 0xF, 12)
    filt = block[0] >> 4
    f0 = FILTER_FIRST[filt] if filt < 5 else 0
    f1 = FILTER_SECOND[filt] if filt < 5 else 0
    samples = []
    for i in range(28):
        byte = block[2 + i // 2]
        nibble = (byte >> 4) if i & 1 else (byte & 0xF)
        if nibble >= 8:
            nibble -= 16
        sample = ((nibble << 12) >> shift) + ((f0 * hist_new + f1 * hist_old + 32) >> 6)
        sample = clamp16(sample)
        hist_old, hist_new = hist_new, sample
        samples.append(sample)
    return samples, hist_new, hist_old


def run_adpcm(line):
    data = bytes.fromhex(line)
    out = []
    hist_new = hist_old = 0
    for at in range(0, len(data), 16):
        samples, hist_new, hist_old = decode_block(data[at:at + 16], hist_new, hist_old)
        out.extend(samples)
    return out


# ---- Envelope and volume sweeps ----

def rate_step(rate, decrease, exponential, level):
    """Step and counter increment of a 7-bit rate at the given level (0..0x7FFF)."""
    shift = rate >> 2
    t = rate & 3
    step = (-8 + t) if decrease else (7 - t)
    if shift < 11:
        step = step << (11 - shift)
        increment = 0x8000
    else:
        increment = 0x8000 >> (shift - 11)
    if exponential and not decrease and (level & 0x7FFF) >= 0x6000:
        if shift < 10:
            step >>= 2
        elif shift == 10:
            step >>= 1
            increment = 0x4000
        else:
            increment >>= 2
    if exponential and decrease:
        step = (step * level) >> 15
    if increment == 0:
        increment = 1
    return step, increment


ATTACK, DECAY, SUSTAIN, RELEASE = 0, 1, 2, 3


class Voice:
    def __init__(self):
        self.env = 0
        self.counter = 0
        self.phase = ATTACK
        self.active = True

    def setting(self, lo, hi):
        """(rate, decrease, exponential, never) of the current phase."""
        if self.phase == ATTACK:
            rate = (lo >> 8) & 0x7F
            return rate, False, bool(lo & 0x8000), rate == 127
        if self.phase == DECAY:
            return ((lo >> 4) & 0xF) * 4, True, True, False
        if self.phase == SUSTAIN:
            rate = (hi >> 6) & 0x7F
            return rate, bool(hi & 0x4000), bool(hi & 0x8000), rate == 127
        shift = hi & 0x1F
        return shift * 4, True, bool(hi & 0x20), shift == 31

    def frame(self, lo, hi):
        """One output frame of an active voice's envelope."""
        if not self.active:
            return
        in_release = self.phase == RELEASE
        if self.phase == ATTACK and self.env == 0x7FFF:
            self.phase = DECAY
        rate, decrease, exponential, never = self.setting(lo, hi)
        if not never:
            step, increment = rate_step(rate, decrease, exponential, self.env)
            self.counter += increment
            if self.counter & 0x8000:
                self.counter = 0
                env = self.env + step
                if not decrease and env & 0x8000:
                    env = 0x7FFF
                if decrease and env < 0:
                    env = 0
                self.env = env
                if self.phase == DECAY and env < ((lo & 0xF) + 1) * 0x800:
                    self.phase = SUSTAIN
        if in_release and self.env == 0:
            self.active = False

    def key_off(self):
        if self.active:
            self.phase = RELEASE
            self.counter = 0


def run_envelope(line):
    """lo hi key_off_frame frames: level and phase after every frame."""
    lo, hi, key_off, frames = (int(x, 0) for x in line.split())
    voice = Voice()
    out = []
    for frame in range(frames):
        if frame == key_off:
            voice.key_off()
        voice.frame(lo, hi)
        out.extend((voice.env, voice.phase))
    return out


def sweep_step(halfword, level, counter):
    """One step of a volume sweep; returns the new level and counter."""
    exponential = bool(halfword & 0x4000)
    decrease = bool(halfword & 0x2000)
    negative = bool(halfword & 0x1000)
    rate = halfword & 0x7F
    if rate == 127:
        return level, counter
    m = -level if negative else level
    if m == 0x8000:
        m = 0x7FFF
    if m < 0:
        m = 0
    step, increment = rate_step(rate, decrease, exponential, m)
    counter += increment
    if counter & 0x8000:
        counter = 0
        m = max(0, min(0x7FFF, m + step))
        level = -m if negative else m
    return level, counter


def run_sweep(line):
    """fixed_halfword sweep_halfword frames: the level after every frame."""
    fixed, halfword, frames = (int(x, 0) for x in line.split())
    level = s16(fixed * 2)
    counter = 0
    out = []
    for _ in range(frames):
        level, counter = sweep_step(halfword, level, counter)
        out.append(level)
    return out


# ---- Noise ----

def noise_frame(lfsr, timer, control):
    timer -= 4 + ((control >> 8) & 3)
    if timer < 0:
        old = lfsr & 0xFFFF
        feedback = ((old >> 15) ^ (old >> 12) ^ (old >> 11) ^ (old >> 10)) & 1
        lfsr = s16((old << 1) | (1 - feedback))
        period = 0x20000 >> ((control >> 10) & 0xF)
        timer += period
        if timer < 0:
            timer += period
    return lfsr, timer


def run_noise(line):
    """control steps: the generator (as u16) after every frame until it has stepped that often."""
    control, steps = (int(x, 0) for x in line.split())
    lfsr, timer, taken = 0, 0, 0
    out = []
    while taken < steps:
        before = lfsr
        lfsr, timer = noise_frame(lfsr, timer, control)
        taken += lfsr != before
        out.append(lfsr & 0xFFFF)
    return out


# ---- Reverb ----

# Halfword indices (from 0x1F801C00) of the reverb registers.
REV_OUT_VOL = (0xC2, 0xC3)
WORK_START = 0xD1
APF_OFFSET = (0xE0, 0xE1)
IIR_VOL, COMB_VOL, WALL_VOL, APF_VOL = 0xE2, (0xE3, 0xE4, 0xE5, 0xE6), 0xE7, (0xE8, 0xE9)
SAME_REF, COMB1, COMB2, SAME_SRC = (0xEA, 0xEB), (0xEC, 0xED), (0xEE, 0xEF), (0xF0, 0xF1)
CROSS_REF, COMB3, COMB4, CROSS_SRC = (0xF2, 0xF3), (0xF4, 0xF5), (0xF6, 0xF7), (0xF8, 0xF9)
APF1, APF2, IN_VOL = (0xFA, 0xFB), (0xFC, 0xFD), (0xFE, 0xFF)


class Reverb:
    def __init__(self, regs, ram):
        self.regs = regs
        self.ram = ram
        self.cur = regs[WORK_START] * 8
        self.pair = 0
        self.hold = (0, 0)
        self.out = (0, 0)

    def vol(self, index):
        return s16(self.regs[index])

    def address(self, index, delta):
        base = self.regs[WORK_START] * 8
        size = max(RAM_BYTES - base, 8)
        return (base + (self.regs[index] * 8 + (self.cur - base) + delta) % size) & 0x7FFFE

    def read(self, index, delta=0):
        at = self.address(index, delta)
        return s16(self.ram[at] | (self.ram[at + 1] << 8))

    def write(self, index, value):
        at = self.address(index, 0)
        value = clamp16(value) & 0xFFFF
        self.ram[at] = value & 0xFF
        self.ram[at + 1] = value >> 8

    def all_pass(self, regs, volume, offset, in_l, in_r, writes):
        a_l = in_l - product(volume, self.read(regs[0], -offset))
        if writes:
            self.write(regs[0], a_l)
        a_r = in_r - product(volume, self.read(regs[1], -offset))
        if writes:
            self.write(regs[1], a_r)
        out_l = product(volume, clamp16(a_l)) + self.read(regs[0], -offset)
        out_r = self.read(regs[1], -offset) + product(volume, clamp16(a_r))
        return out_l, out_r

    def step(self, in_l, in_r, writes):
        left = product(in_l, self.vol(IN_VOL[0]))
        right = product(in_r, self.vol(IN_VOL[1]))
        iir, wall = self.vol(IIR_VOL), self.vol(WALL_VOL)
        # Same side: each output from its own side's source; cross side from the other's.
        for ref, src, sent in ((SAME_REF[0], SAME_SRC[0], left), (SAME_REF[1], SAME_SRC[1], right),
                               (CROSS_REF[0], CROSS_SRC[1], left), (CROSS_REF[1], CROSS_SRC[0], right)):
            previous = self.read(ref, -2)
            source = self.read(src)
            if writes:
                self.write(ref, previous + product(iir, product(source, wall) + sent - previous))
        combs = [0, 0]
        for side in (0, 1):
            for volume, regs in zip(COMB_VOL, (COMB1, COMB2, COMB3, COMB4)):
                combs[side] += product(self.vol(volume), self.read(regs[side]))
        o1 = self.all_pass(APF1, self.vol(APF_VOL[0]), self.regs[APF_OFFSET[0]] * 8, combs[0], combs[1], writes)
        o2 = self.all_pass(APF2, self.vol(APF_VOL[1]), self.regs[APF_OFFSET[1]] * 8, o1[0], o1[1], writes)
        self.out = (product(clamp16(o2[0]), self.vol(REV_OUT_VOL[0])),
                    product(clamp16(o2[1]), self.vol(REV_OUT_VOL[1])))
        base = self.regs[WORK_START] * 8
        self.cur = (self.cur + 2) & 0x7FFFE
        if self.cur < base:
            self.cur = base

    def frame(self, send_l, send_r, control):
        """The reverb output of one output frame, stepping every second frame."""
        if self.pair == 0:
            self.hold = (send_l, send_r)
            self.pair = 1
            return self.out
        in_l = clamp16((send_l + self.hold[0]) >> 1)
        in_r = clamp16((send_r + self.hold[1]) >> 1)
        previous = self.out
        self.step(in_l, in_r, bool(control & 0x80))
        self.pair = 0
        return ((previous[0] + self.out[0]) >> 1, (previous[1] + self.out[1]) >> 1)


def main_product(mix, volume):
    value = mix * volume
    return 0x7FFF if value >= 0x40000000 else value >> 15


def run_reverb(line):
    """Fields separated by "|": register pairs "index=value", work-area start
    byte and its hex contents, CD frames "l,r". Output: every frame's left and
    right, then every 16-bit sample of the work area."""
    reg_field, area_field, cd_field = line.split("|")
    regs = [0] * 256
    for pair in reg_field.split():
        index, value = pair.split("=")
        regs[int(index, 0)] = int(value, 0)
    area_start, area_hex = area_field.split()
    area_start = int(area_start, 0)
    ram = bytearray(RAM_BYTES)
    area = bytes.fromhex(area_hex)
    ram[area_start:area_start + len(area)] = area
    reverb = Reverb(regs, ram)
    control = regs[0xD5]
    main = (s16(regs[0xC0] * 2), s16(regs[0xC1] * 2))
    cd_vol = (s16(regs[0xD8]), s16(regs[0xD9]))
    out = []
    for frame in cd_field.split():
        cd = [int(x) for x in frame.split(",")]
        dry, send = [0, 0], [0, 0]
        if control & 1:
            for side in (0, 1):
                dry[side] = product(cd_vol[side], cd[side])
                if control & 4:
                    send[side] = dry[side]
        rev = reverb.frame(send[0], send[1], control)
        for side in (0, 1):
            out.append(main_product(clamp16(dry[side] + rev[side]), main[side]))
    for at in range(area_start, RAM_BYTES, 2):
        out.append(s16(ram[at] | (ram[at + 1] << 8)))
    return out


FAMILIES = {"adpcm": run_adpcm, "envelope": run_envelope, "sweep": run_sweep, "noise": run_noise,
            "reverb": run_reverb}


def main(argv):
    if len(argv) != 4 or argv[1] not in FAMILIES:
        sys.stderr.write("usage: spu_model.py {%s} INPUT OUTPUT\n" % ",".join(FAMILIES))
        return 2
    run = FAMILIES[argv[1]]
    with open(argv[2], encoding="ascii") as cases, open(argv[3] + ".tmp", "w", encoding="ascii") as out:
        for line in cases:
            if line.strip():
                out.write(" ".join(str(v) for v in run(line.strip())) + "\n")
    os.replace(argv[3] + ".tmp", argv[3])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
