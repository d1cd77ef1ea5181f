// The 22 commands: fixed-point arithmetic with the console's saturation and
// FLAG rules.
#include <array>

#include "gte.h"
#include "gte_precision.h"
#include "gte_projection.h"
#include "pgxp.h"

namespace VexilCast::GTE {

namespace {

// Signed 44-bit range, the width of the running sums: -8796093022208 to 8796093022207.
constexpr s64 MAC44_MAX = (s64(1) << 43) - 1;
constexpr s64 MAC44_MIN = -(s64(1) << 43);

constexpr u32 FLAG_DIVIDE = 1u << 17;
constexpr u32 FLAG_SZ_OTZ = 1u << 18;
constexpr u32 FLAG_MAC0_POS = 1u << 16;
constexpr u32 FLAG_MAC0_NEG = 1u << 15;
constexpr u32 FLAG_SX2 = 1u << 14;
constexpr u32 FLAG_SY2 = 1u << 13;
constexpr u32 FLAG_IR0 = 1u << 12;

// Reciprocal seeds, worked out at compile time. Entry 0 is (1024 + 1) / 2 - 257 = 255; entry 256
// comes to 256 - 257 = -1 and is held at 0.
constexpr std::array<u8, 257> make_unr() {
    std::array<u8, 257> table{};
    for (int i = 0; i < 257; ++i) {
        const int v = (0x40000 / (i + 0x100) + 1) / 2 - 0x101;
        table[std::size_t(i)] = u8(v > 0 ? v : 0);
    }
    return table;
}
constexpr std::array<u8, 257> UNR = make_unr();

// Per-command context: shift, IR lower bound and the FLAG being built.
struct Op {
    // The caller's working copy, edited in place, so values a later step needs must be copied
    // before they are overwritten.
    GTEState &s;
    int shift;
    bool lm;

    Op(GTEState &state, u32 command)
        : s(state), shift((command & GTE_CMD_SF) ? 12 : 0), lm((command & GTE_CMD_LM) != 0) {
        // FLAG describes one command, so it restarts at 0 here; a command that makes several
        // passes must share one Op.
        s.flag = 0;
    }

    // Range check of component n (1-3) without reduction.
    void check44(int n, s64 value) {
        // Component 1 sets bit 30 or 27, component 3 bit 28 or 25. The value itself is not
        // changed.
        if (value > MAC44_MAX)
            s.flag |= 1u << (31 - n);
        else if (value < MAC44_MIN)
            s.flag |= 1u << (28 - n);
    }

    s64 add44(int n, s64 sum, s64 term) {
        const s64 value = sum + term;
        check44(n, value);
        // Wraps to 44 bits by copying bit 43 upward: for n = 1, 0x7FFFFFFFFFF + 1 sets bit 30 and
        // carries on as -0x80000000000. Checking after each term records an overflow that a later
        // term would cancel.
        return (value << 20) >> 20;
    }

    // base·0x1000 + three products, range-checked and reduced after each addition.
    s64 accumulate(int n, s64 base, s64 p1, s64 p2, s64 p3) {
        // Lines the base up with the products, which carry 12 fraction bits.
        s64 sum = base * 0x1000;
        sum = add44(n, sum, p1);
        sum = add44(n, sum, p2);
        return add44(n, sum, p3);
    }

    // Clamps to signed 16 bits, or to 0-0x7FFF with lower_zero; components 1-3 set FLAG bits 24,
    // 23 and 22.
    s16 saturate_ir(int n, s64 value, bool lower_zero) {
        const s64 lo = lower_zero ? 0 : -0x8000;
        if (value < lo) {
            s.flag |= 1u << (25 - n);
            return s16(lo);
        }
        if (value > 0x7FFF) {
            s.flag |= 1u << (25 - n);
            return 0x7FFF;
        }
        return s16(value);
    }

    // MACn = value >> shift (low 32 bits), IRn saturated with lm.
    void set_mac_ir(int n, s64 value) {
        // IR is clamped from the stored 32-bit MAC, not from the wide value: with no shift,
        // 0x100000005 leaves MAC = 5 and IR = 5 and sets no flag.
        s.mac[n] = s32(value >> shift);
        s.ir[n] = saturate_ir(n, s.mac[n], lm);
    }

    // Components 1-3 set FLAG bits 21, 20 and 19 when clamped.
    u8 saturate_color(int n, s32 value) {
        if (value < 0) {
            s.flag |= 1u << (22 - n);
            return 0;
        }
        if (value > 255) {
            s.flag |= 1u << (22 - n);
            return 255;
        }
        return u8(value);
    }

    // MAC carries the colour times 16: 0xFF0 gives 255, while 0x1000 gives 256, which is held at
    // 255 and flagged. The top byte of RGBC goes along unchanged into the newest slot.
    void push_rgb_from_mac() {
        const u32 r = saturate_color(1, s.mac[1] >> 4);
        const u32 g = saturate_color(2, s.mac[2] >> 4);
        const u32 b = saturate_color(3, s.mac[3] >> 4);
        s.rgb[0] = s.rgb[1];
        s.rgb[1] = s.rgb[2];
        s.rgb[2] = r | g << 8 | b << 16 | (s.rgbc & 0xFF000000u);
    }

    // No 44-bit check is needed: three products of at most 2^30 each stay far inside the range.
    void light_transform(const Vector &v) {
        for (int n = 1; n <= 3; ++n) {
            const s16 *row = s.lt + 3 * (n - 1);
            set_mac_ir(n, s64(row[0]) * v.x + s64(row[1]) * v.y + s64(row[2]) * v.z);
        }
    }

    void light_color() {
        // Copied first, because set_mac_ir overwrites IR1 while rows 2 and 3 still need it.
        const s64 ir1 = s.ir[1], ir2 = s.ir[2], ir3 = s.ir[3];
        for (int n = 1; n <= 3; ++n) {
            const s16 *row = s.lc + 3 * (n - 1);
            set_mac_ir(n, accumulate(n, s.bk[n - 1], row[0] * ir1, row[1] * ir2, row[2] * ir3));
        }
    }

    u32 color_byte(int n) const { return (s.rgbc >> (8 * (n - 1))) & 0xFFu; }

    // With the 12-bit shift, IR = 0x1000 leaves the colour as it is: (0x80 * 0x1000) << 4 is
    // 0x800000, MAC is 0x800, and the push brings back 0x80.
    void color_multiply() {
        for (int n = 1; n <= 3; ++n) set_mac_ir(n, (s64(color_byte(n)) * s.ir[n]) << 4);
    }

    // Blends x toward the far colour by IR0. With the shift of 12, FC = 0x200, x = 0x100000 and
    // IR0 = 0x800, the difference is 0x100 and MAC ends at 0x180000 >> 12 = 0x180, halfway. The
    // differences are parked in IR1-IR3, so callers must work out x beforehand; lm applies to the
    // final result only.
    void depth_cue(const s64 x[3]) {
        for (int n = 1; n <= 3; ++n) {
            s64 t = s64(s.fc[n - 1]) * 0x1000 - x[n - 1];
            check44(n, t);
            t = (t << 20) >> 20;
            // The difference passes through the 32-bit MAC before saturation.
            s.ir[n] = saturate_ir(n, s32(t >> shift), false);
        }
        for (int n = 1; n <= 3; ++n) set_mac_ir(n, x[n - 1] + s64(s.ir[n]) * s.ir[0]);
    }

    // (R·IR1 << 4, G·IR2 << 4, B·IR3 << 4) from RGBC and the current IR.
    void depth_cue_color_ir() {
        s64 x[3];
        for (int n = 1; n <= 3; ++n) x[n - 1] = (s64(color_byte(n)) * s.ir[n]) << 4;
        depth_cue(x);
    }

    void depth_cue_rgb(u32 rgb) {
        // A byte shifted up by 16 leaves the 12-bit shift as byte * 16, the scale
        // push_rgb_from_mac expects.
        const s64 x[3] = {s64(rgb & 0xFFu) << 16, s64((rgb >> 8) & 0xFFu) << 16, s64((rgb >> 16) & 0xFFu) << 16};
        depth_cue(x);
    }

    // Sets flags only; the value goes on unclamped.
    void mac0_check(s64 value) {
        if (value > 0x7FFFFFFF)
            s.flag |= FLAG_MAC0_POS;
        else if (value < -s64(0x80000000))
            s.flag |= FLAG_MAC0_NEG;
    }

    // OTZ is the product >> 12, clamped to 16 bits: a factor of 0x555 and three depths of 768 give
    // 1365 * 2304 = 3144960 and an OTZ of 767. MAC0 keeps the low 32 bits.
    void average_z(s64 mac0) {
        mac0_check(mac0);
        s.mac[0] = s32(mac0);
        if (mac0 > 0x7FFFFFFF) {
            s.otz = 0xFFFF;
            s.flag |= FLAG_SZ_OTZ;
        } else if (mac0 < 0) {
            s.otz = 0;
            s.flag |= FLAG_SZ_OTZ;
        } else if ((mac0 >> 12) > 0xFFFF) {
            s.otz = 0xFFFF;
            s.flag |= FLAG_SZ_OTZ;
        } else {
            s.otz = u16(mac0 >> 12);
        }
    }

    // Projects one vertex: rotate and translate, push the depth, divide, scale and offset, push
    // the screen point. vx collects the intermediate values and goes to the gte_proj_ calls
    // between these steps, so each call must stay at its place in the order.
    void perspective(int vector, u32 command, bool last) {
        const Vector &v = s.v[vector];
        s64 translation[3];
        gte_proj_translation(s, translation);

        ProjectVertex vx{};
        vx.vector = vector;
        vx.command = command;
        for (int n = 1; n <= 3; ++n) {
            const s16 *row = s.rt + 3 * (n - 1);
            s64 sum = translation[n - 1] * 0x1000;
            sum = add44(n, sum, s64(row[0]) * v.x);
            sum = add44(n, sum, s64(row[1]) * v.y);
            vx.sum[n - 1] = add44(n, sum, s64(row[2]) * v.z);
        }
        // A non-zero answer has the sums range-checked again, without the wrap that add44 makes.
        if (gte_proj_sums(s, vx))
            for (int n = 1; n <= 3; ++n) check44(n, vx.sum[n - 1]);

        const s64 sum3 = vx.sum[2];
        s.mac[1] = s32(vx.sum[0] >> shift);
        s.mac[2] = s32(vx.sum[1] >> shift);
        s.mac[3] = s32(sum3 >> shift);
        s.ir[1] = saturate_ir(1, s.mac[1], lm);
        s.ir[2] = saturate_ir(2, s.mac[2], lm);
        // IR3 takes MAC3 saturated, but its flag follows the depth (sum3 >> 12).
        const s32 lo = lm ? 0 : -0x8000;
        s.ir[3] = s16(s.mac[3] < lo ? lo : (s.mac[3] > 0x7FFF ? 0x7FFF : s.mac[3]));
        // With no shift, a sum of 0x10000 clamps IR3 to 0x7FFF, yet the depth is only 16, so this
        // flag stays clear.
        if ((sum3 >> 12) < -0x8000 || (sum3 >> 12) > 0x7FFF) s.flag |= 1u << 22;

        // The new depth has to be in sz[3] before the division reads it. Its >> 12 is fixed,
        // whatever shift the command asks for.
        s.sz[0] = s.sz[1];
        s.sz[1] = s.sz[2];
        s.sz[2] = s.sz[3];
        const s64 depth = sum3 >> 12;
        if (depth < 0) {
            s.sz[3] = 0;
            s.flag |= FLAG_SZ_OTZ;
        } else if (depth > 0xFFFF) {
            s.sz[3] = 0xFFFF;
            s.flag |= FLAG_SZ_OTZ;
        } else {
            s.sz[3] = u16(depth);
        }

        vx.h = gte_h_scaled(s.h);
        vx.q = gte_divide(vx.h, s.sz[3], &s.flag);

        // q has 16 fraction bits, as have OFX and OFY. Before any adjustment by the calls between,
        // IR1 = 100, q = 0x8000 and OFX = 160 << 16 give 50 + 160 = 210.
        vx.x = s64(s.ir[1]) * vx.q;
        vx.y = s64(s.ir[2]) * vx.q;
        gte_proj_scale_x(s, vx);
        vx.sx = vx.x + s.ofx;
        vx.sy = vx.y + s.ofy;
        gte_proj_screen(s, vx);

        mac0_check(vx.sx);
        mac0_check(vx.sy);
        s64 sx2 = vx.sx >> 16, sy2 = vx.sy >> 16;
        if (sx2 < -0x400 || sx2 > 0x3FF) {
            sx2 = sx2 < -0x400 ? -0x400 : 0x3FF;
            s.flag |= FLAG_SX2;
        }
        if (sy2 < -0x400 || sy2 > 0x3FF) {
            sy2 = sy2 < -0x400 ? -0x400 : 0x3FF;
            s.flag |= FLAG_SY2;
        }
        s.sxy[0] = s.sxy[1];
        s.sxy[1] = s.sxy[2];
        // Y goes in the high half and X in the low; the mask keeps the sign of a negative X out of
        // Y.
        s.sxy[2] = s.sxyp = u32(sy2) << 16 | (u32(sx2) & 0xFFFFu);
        gte_proj_pushed(s, vx);

        // Depth cueing runs once per command, from the quotient of the last vertex, which for RTPT
        // is the third.
        if (last) {
            const s64 mac0 = s64(s.dqa) * vx.q + s.dqb;
            mac0_check(mac0);
            s.mac[0] = s32(mac0);
            const s64 ir0 = mac0 >> 12;
            if (ir0 < 0 || ir0 > 0x1000) {
                s.ir[0] = s16(ir0 < 0 ? 0 : 0x1000);
                s.flag |= FLAG_IR0;
            } else {
                s.ir[0] = s16(ir0);
            }
        }
    }

    void finish() {
        // Has to come after the last step that can set a flag, or the summary bit would miss it.
        if (s.flag & GTE_FLAG_ERROR_MASK) s.flag |= 0x80000000u;
    }
};

}  // namespace

u8 gte_unr(u32 index) { return index < UNR.size() ? UNR[index] : 0; }

u32 gte_divide(u32 h, u32 sz3, u32 *flag) {
    // Also catches sz3 = 0, for which the count of leading zeros below would be undefined.
    if (!(h < 2 * sz3)) {
        *flag |= FLAG_DIVIDE;
        return 0x1FFFF;
    }
    // Shifts the divisor up into 0x8000-0xFFFF, so the table index runs from 0 to 256. For h = sz3
    // = 0x100, z is 7, d and n are 0x8000, and u is 255 + 0x101 = 0x200.
    const u32 z = u32(__builtin_clz(sz3 & 0xFFFFu)) - 16;
    u64 d = u64(sz3) << z;
    const u64 n = u64(h) << z;
    const u64 u = u64(UNR[std::size_t((d - 0x7FC0) >> 7)]) + 0x101;
    // One Newton-Raphson step in two halves: in that example d becomes 0x10000, then 0x20000, and
    // q is 0x10000, exactly 1.0.
    d = (0x2000080 - d * u) >> 8;
    d = (0x80 + d * u) >> 8;
    const u64 q = (n * d + 0x8000) >> 16;
    return q > 0x1FFFF ? 0x1FFFFu : u32(q);
}

void gte_rtps(GTEState &s, u32 command) {
    Op op(s, command);
    op.perspective(0, command, true);
    op.finish();
}

void gte_rtpt(GTEState &s, u32 command) {
    Op op(s, command);
    // One Op serves the three vertices, so their flags add up in one FLAG word.
    for (int i = 0; i < 3; ++i) op.perspective(i, command, i == 2);
    op.finish();
}

void gte_nclip(GTEState &s, u32 command) {
    Op op(s, command);
    s64 x[3], y[3];
    for (int i = 0; i < 3; ++i) {
        x[i] = s16(s.sxy[i]);
        y[i] = s16(s.sxy[i] >> 16);
    }
    // Twice the signed area of the triangle, the sign giving its winding: (0,0), (10,0), (0,10)
    // yields 100, and swapping two points yields -100.
    const s64 mac0 = x[0] * (y[1] - y[2]) + x[1] * (y[2] - y[0]) + x[2] * (y[0] - y[1]);
    op.mac0_check(mac0);
    s.mac[0] = gte_nclip_enhance(s, s32(mac0));
    op.finish();
}

void gte_op(GTEState &s, u32 command) {
    Op op(s, command);
    // The matrix diagonal is the other vector of this cross product; IR is copied since the
    // results replace it one by one.
    const s64 d1 = s.rt[0], d2 = s.rt[4], d3 = s.rt[8];
    const s64 ir1 = s.ir[1], ir2 = s.ir[2], ir3 = s.ir[3];
    op.set_mac_ir(1, ir3 * d2 - ir2 * d3);
    op.set_mac_ir(2, ir1 * d3 - ir3 * d1);
    op.set_mac_ir(3, ir2 * d1 - ir1 * d2);
    op.finish();
}

void gte_dpcs(GTEState &s, u32 command) {
    Op op(s, command);
    op.depth_cue_rgb(s.rgbc);
    op.push_rgb_from_mac();
    op.finish();
}

void gte_intpl(GTEState &s, u32 command) {
    Op op(s, command);
    // Brings IR to the scale of FC * 0x1000 in depth_cue, and keeps the inputs apart from the IR
    // words it overwrites.
    const s64 x[3] = {s64(s.ir[1]) << 12, s64(s.ir[2]) << 12, s64(s.ir[3]) << 12};
    op.depth_cue(x);
    op.push_rgb_from_mac();
    op.finish();
}

void gte_mvmva(GTEState &s, u32 command) {
    Op op(s, command);
    const u32 mx = gte_cmd_mx(command), vsel = gte_cmd_v(command), cv = gte_cmd_cv(command);

    s16 m[9];
    if (mx == 3) {
        // Matrix select 3 names no stored matrix; one is put together from red, IR0 and two
        // rotation entries. A red of 0x80 gives r = 0x800.
        const s16 r = s16((s.rgbc & 0xFFu) << 4);
        const s16 fixed[9] = {s16(-r), r, s.ir[0], s.rt[2], s.rt[2], s.rt[2], s.rt[4], s.rt[4], s.rt[4]};
        for (int i = 0; i < 9; ++i) m[i] = fixed[i];
    } else {
        const s16 *src = mx == 0 ? s.rt : (mx == 1 ? s.lt : s.lc);
        for (int i = 0; i < 9; ++i) m[i] = src[i];
    }
    // Taken by value: with IR as the vector, the loop below replaces IR1 while later rows still
    // need it.
    const Vector v = vsel == 3 ? Vector{s.ir[1], s.ir[2], s.ir[3]} : s.v[vsel];
    s64 t[3] = {0, 0, 0};
    if (cv != 3) {
        const s32 *src = cv == 0 ? s.tr : (cv == 1 ? s.bk : s.fc);
        for (int i = 0; i < 3; ++i) t[i] = src[i];
    }

    for (int n = 1; n <= 3; ++n) {
        const s16 *row = m + 3 * (n - 1);
        if (cv == 2) {
            // The far-colour path drops the translation and the first product
            // from the result; only the flags see them.
            const s64 first = op.add44(n, t[n - 1] * 0x1000, s64(row[0]) * v.x);
            op.saturate_ir(n, first >> op.shift, false);
            s64 sum = op.add44(n, 0, s64(row[1]) * v.y);
            sum = op.add44(n, sum, s64(row[2]) * v.z);
            op.set_mac_ir(n, sum);
        } else {
            op.set_mac_ir(n, op.accumulate(n, t[n - 1], s64(row[0]) * v.x, s64(row[1]) * v.y, s64(row[2]) * v.z));
        }
    }
    op.finish();

    // Recorded after finish, so the flag word includes the summary bit; with the replay sandbox
    // open nothing is recorded.
    if (!gte_replay_sandbox_open()) {
        PGXPMvmva record{};
        record.matrix_select = mx;
        record.vector_select = vsel;
        record.translation_select = cv;
        record.shift = u32(op.shift);
        for (int i = 0; i < 9; ++i) record.matrix[i] = m[i];
        record.vector[0] = v.x;
        record.vector[1] = v.y;
        record.vector[2] = v.z;
        for (int i = 0; i < 3; ++i) {
            record.translation[i] = t[i] * 0x1000;
            record.mac[i] = s.mac[i + 1];
            record.ir[i] = u32(s32(s.ir[i + 1]));
        }
        record.flag = s.flag;
        pgxp_gte_mvmva(&record);
    }
}

void gte_ncds(GTEState &s, u32 command) {
    Op op(s, command);
    op.light_transform(s.v[0]);
    op.light_color();
    op.depth_cue_color_ir();
    op.push_rgb_from_mac();
    op.finish();
}

void gte_cdp(GTEState &s, u32 command) {
    Op op(s, command);
    // Starts from the IR values already there; no normal is transformed first.
    op.light_color();
    op.depth_cue_color_ir();
    op.push_rgb_from_mac();
    op.finish();
}

void gte_ncdt(GTEState &s, u32 command) {
    Op op(s, command);
    // Three passes push three colours, so the queue ends up in vertex order.
    for (int i = 0; i < 3; ++i) {
        op.light_transform(s.v[i]);
        op.light_color();
        op.depth_cue_color_ir();
        op.push_rgb_from_mac();
    }
    op.finish();
}

void gte_nccs(GTEState &s, u32 command) {
    Op op(s, command);
    op.light_transform(s.v[0]);
    op.light_color();
    op.color_multiply();
    op.push_rgb_from_mac();
    op.finish();
}

void gte_cc(GTEState &s, u32 command) {
    Op op(s, command);
    op.light_color();
    op.color_multiply();
    op.push_rgb_from_mac();
    op.finish();
}

void gte_ncs(GTEState &s, u32 command) {
    Op op(s, command);
    op.light_transform(s.v[0]);
    op.light_color();
    // RGBC gives only its top byte here; its colour is not multiplied in.
    op.push_rgb_from_mac();
    op.finish();
}

void gte_nct(GTEState &s, u32 command) {
    Op op(s, command);
    for (int i = 0; i < 3; ++i) {
        op.light_transform(s.v[i]);
        op.light_color();
        op.push_rgb_from_mac();
    }
    op.finish();
}

void gte_sqr(GTEState &s, u32 command) {
    Op op(s, command);
    for (int n = 1; n <= 3; ++n) op.set_mac_ir(n, s64(s.ir[n]) * s.ir[n]);
    op.finish();
}

void gte_dpcl(GTEState &s, u32 command) {
    Op op(s, command);
    op.depth_cue_color_ir();
    op.push_rgb_from_mac();
    op.finish();
}

void gte_dpct(GTEState &s, u32 command) {
    Op op(s, command);
    // Copied first, because each push moves the queue the loop would otherwise be reading.
    const u32 before[3] = {s.rgb[0], s.rgb[1], s.rgb[2]};
    for (u32 rgb : before) {
        op.depth_cue_rgb(rgb);
        op.push_rgb_from_mac();
    }
    op.finish();
}

void gte_avsz3(GTEState &s, u32 command) {
    Op op(s, command);
    // Uses the three newest depths; sz[0] counts only in the four-depth form.
    op.average_z(s64(s.zsf3) * (s64(s.sz[1]) + s.sz[2] + s.sz[3]));
    op.finish();
}

void gte_avsz4(GTEState &s, u32 command) {
    Op op(s, command);
    op.average_z(s64(s.zsf4) * (s64(s.sz[0]) + s.sz[1] + s.sz[2] + s.sz[3]));
    op.finish();
}

void gte_gpf(GTEState &s, u32 command) {
    Op op(s, command);
    for (int n = 1; n <= 3; ++n) op.set_mac_ir(n, s64(s.ir[0]) * s.ir[n]);
    op.push_rgb_from_mac();
    op.finish();
}

void gte_gpl(GTEState &s, u32 command) {
    Op op(s, command);
    for (int n = 1; n <= 3; ++n) {
        const s32 product = s32((s64(s.ir[0]) * s.ir[n]) >> op.shift);
        s.mac[n] = s32(u32(s.mac[n]) + u32(product));
        s.ir[n] = op.saturate_ir(n, s.mac[n], op.lm);
    }
    op.push_rgb_from_mac();
    op.finish();
}

void gte_ncct(GTEState &s, u32 command) {
    Op op(s, command);
    for (int i = 0; i < 3; ++i) {
        op.light_transform(s.v[i]);
        op.light_color();
        op.color_multiply();
        op.push_rgb_from_mac();
    }
    op.finish();
}

// A number outside the table returns before an Op is built, so even FLAG keeps its value.
int gte_run_command(GTEState &s, u32 command) {
    switch (gte_cmd_number(command)) {
        case 0x01: gte_rtps(s, command); return 1;
        case 0x06: gte_nclip(s, command); return 1;
        case 0x0C: gte_op(s, command); return 1;
        case 0x10: gte_dpcs(s, command); return 1;
        case 0x11: gte_intpl(s, command); return 1;
        case 0x12: gte_mvmva(s, command); return 1;
        case 0x13: gte_ncds(s, command); return 1;
        case 0x14: gte_cdp(s, command); return 1;
        case 0x16: gte_ncdt(s, command); return 1;
        case 0x1B: gte_nccs(s, command); return 1;
        case 0x1C: gte_cc(s, command); return 1;
        case 0x1E: gte_ncs(s, command); return 1;
        case 0x20: gte_nct(s, command); return 1;
        case 0x28: gte_sqr(s, command); return 1;
        case 0x29: gte_dpcl(s, command); return 1;
        case 0x2A: gte_dpct(s, command); return 1;
        case 0x2D: gte_avsz3(s, command); return 1;
        case 0x2E: gte_avsz4(s, command); return 1;
        case 0x30: gte_rtpt(s, command); return 1;
        case 0x3D: gte_gpf(s, command); return 1;
        case 0x3E: gte_gpl(s, command); return 1;
        case 0x3F: gte_ncct(s, command); return 1;
        default: return 0;
    }
}

}  // namespace VexilCast::GTE
