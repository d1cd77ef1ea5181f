/*
 * Moves the horizontal culling limits of emulated code outward by the current widescreen margin,
 * so that objects in the extra side areas are not dropped. Most of the psx_ws_cull functions stand
 * in for one guest comparison or branch and fall back to the original outcome when the margin is
 * zero. Site tables tie some of them to a program address and instruction word. The aspect cone
 * path keeps per-object memory between frames and reads guest memory before it overrules a
 * rejection. Setters that change the cone sites or automatic hooks must end in
 * ws_refresh_interp_live, which rebuilds the site index and publishes the interpreter gate.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "cpu_state.h"
#include "psx_interp_gate.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "widescreen.h"
#include "ws_aspect_cone_math.h"

// g_ws_bd_margin is a coded value read by psx_ws_backdrop_value: -2 derives the widening from the
// display width, other negatives open the bound fully, zero changes nothing and positives are
// added directly.
s32 g_ws_bd_from_interp = 0, g_ws_bd_margin = 0;
WsBackdropRecord s_bd_ring[WS_BACKDROP_RING] = {};
// Counts records ever written, not the slot; the slot is this value masked by the ring size, which
// therefore has to be a power of two.
u32 s_bd_ring_seq = 0;
u32 g_ws_backdrop_hi = 0, g_ws_backdrop_lo = 0;

WsAspectConeCounters ws_aspect_cone_counters = {};
u32 ws_aspect_cone_queue_highwater[3] = {};
// Set by a cone test that runs with a margin and cleared by the first one without, so the object
// memory is wiped once per return to the narrow view instead of on each call.
s32 ws_aspect_cone_wide_latched = 0;
u64 ws_angle_calls = 0, ws_angle_43_identity = 0;
s32 ws_angle_max_vanilla = 0, ws_angle_max_widened = 0;

namespace {

// Drops the top three address bits, so the cached, uncached and user-segment mirrors of one MIPS
// address compare equal.
constexpr u32 kCullMask = 0x1FFFFFFFu;

s32 margin() { return psx_ws_x_margin(); }
s32 margin320() { return ws_margin320(psx_ws_x_margin(), ws_display_half_width()); }
s32 low16(u32 value) { return s32(s16(u16(value))); }
// Saturates instead of wrapping, because a wrapped bound would change sign and turn a wide limit
// into a rejection.
s32 clamp_s32(s64 v) { return s32(std::clamp<s64>(v, INT32_MIN, INT32_MAX)); }

// value * num / den to nearest, halves away from zero.
s32 scale_round(s64 value, s64 num, s64 den) {
    const s64 p = value * num;
    const s64 q = (std::llabs(p) + den / 2) / den;
    return clamp_s32(p < 0 ? -q : q);
}

// ---- Aspect cone ----

struct AspectConeSite {
    // The address is stored already masked with kCullMask, and expected holds the instruction word
    // that must be found there.
    u32 address, expected;
    s32 cosine;
    u8 object_reg, x_reg, z_reg, y_reg, queue_guard;
    WsAspectConeCounters counters;
};
AspectConeSite s_cone_sites[WS_SITE_CAP];
s32 s_cone_n = 0;
u32 s_cone_forward_addr = 0;
s32 s_cone_forward_offsets[3] = {0, 2, 4};
s32 s_cone_type_offset = 0, s_cone_hysteresis = 0, s_cone_reserve = 0;
u32 s_cone_queue_count_addr[3] = {}, s_cone_queue_mask[3] = {};
s32 s_cone_queue_capacity[3] = {};

// One remembered decision, keyed by site and object together, since the same object may be tested
// at several sites. Object 0 marks a free slot.
struct ConeMemory {
    u32 site, object, frame;
    u8 inside, pad[3];
};
static_assert(sizeof(ConeMemory) == 16);
// Has to stay a power of two, because remember wraps its probes with a mask.
constexpr u32 kConeMemory = 512;
ConeMemory s_cone_memory[kConeMemory];

// Takes a pointer to member so that the global total and the site's own total move together.
void count(u64 WsAspectConeCounters::*field, AspectConeSite &site) {
    ++(ws_aspect_cone_counters.*field);
    ++(site.counters.*field);
}

// Finds or claims the slot for a site and object within eight neighbouring positions. A new slot
// starts with inside at 0, so hysteresis cannot apply to an object on its first test. Object 0
// never matches and gets a fresh slot each time.
ConeMemory &remember(u32 site, u32 object, u32 frame) {
    const u32 start = ((object >> 2) * 0x9E3779B1u) ^ ((site >> 2) * 0x85EBCA77u);
    ConeMemory *taken = nullptr, *oldest = nullptr;
    // The scan does not stop at a free slot, because the wanted key may sit further along after an
    // earlier neighbour has gone stale.
    for (u32 probe = 0; probe < 8; ++probe) {
        ConeMemory &e = s_cone_memory[(start + probe) & (kConeMemory - 1)];
        if (e.object == object && e.site == site && object != 0) {
            e.frame = frame;
            return e;
        }
        // The unsigned subtraction stays correct when the frame counter wraps. A slot untouched
        // for more than 120 frames may be reused.
        if (!taken && (e.object == 0 || frame - e.frame > 120u)) taken = &e;
        if (!oldest || frame - e.frame > frame - oldest->frame) oldest = &e;
    }
    // With no free or stale slot among the eight, the one unused for longest is evicted, which
    // costs its object the hysteresis state.
    ConeMemory &e = taken ? *taken : *oldest;
    e = {site, object, frame, 0, {}};
    return e;
}

// Register 0 reads as zero on MIPS, whatever the array holds.
s32 reg(const CPUState *cpu, u8 r) { return r ? s32(cpu->gpr[r]) : 0; }

// ---- Detection ----

s32 s_w_imms[8] = {320, 321}, s_h_imms[8] = {224, 241};
s32 s_w_n = 2, s_h_n = 2;
s32 s_auto_cull = 0, s_auto_backdrop = 0;

// Covers primary opcodes 0x0A and 0x0B in a single range test, since they are adjacent in the top
// six bits.
bool is_slti_or_sltiu(u32 w) { return w >= 0x28000000u && w < 0x30000000u; }
bool in_list(const s32 *list, s32 n, u32 imm) { return std::find(list, list + n, s32(imm)) != list + n; }
bool width_compare(u32 w) { return is_slti_or_sltiu(w) && in_list(s_w_imms, s_w_n, w & 0xFFFFu); }
// Opcode 1 is shared by several branches; a zero rt field selects BLTZ, so both fields are part of
// the mask.
bool is_bltz(u32 w) { return (w & 0xFC1F0000u) == 0x04000000u; }
// Keeps the primary opcode beside the function code, so comparing with 0x21 or 0x23 also proves
// that the opcode is zero and the word is a real ADDU or SUBU.
u32 funct_of(u32 w) { return w & 0xFC00003Fu; }
u32 field(u32 w, int shift) { return (w >> shift) & 31u; }

}  // namespace

// ---- The cull widening family ----

u32 psx_ws_cull_slti(u32 value, u32 bound) {
    return s64(s32(value)) < s64(low16(bound)) + margin() ? 1u : 0u;
}

// Counterpart for a left edge, where the bound has to move down: a bound of 0 with a margin of 53
// becomes -53.
u32 psx_ws_cull_slti_lower(u32 value, u32 word) {
    return s64(s32(value)) < s64(low16(word)) - margin() ? 1u : 0u;
}

// An unsigned compare tests both edges at once, so the value is shifted by one margin and the
// bound grows by two. With a margin of 53 and a bound of 320, -53 becomes 0 and passes, while -54
// becomes a huge unsigned number and fails.
u32 psx_ws_cull_sltiu(u32 value, u32 bound) {
    const s32 m = margin();
    return u32(low16(value) + m) < u32(low16(bound) + 2 * m) ? 1u : 0u;
}

int psx_ws_cull_bltz(s32 value) { return s64(value) < -s64(margin()) ? 1 : 0; }
int psx_ws_cull_bgez(s32 value) { return s64(value) >= -s64(std::max(0, margin())) ? 1 : 0; }
// Here the coordinate sits in the upper halfword, so the margin is scaled by 65536 before the
// comparison.
int psx_ws_cull_bltz_hi(s32 value) { return s64(value) < -s64(std::max(0, margin())) * 65536 ? 1 : 0; }

// With a margin the value is read as a signed halfword and accepted from four margins left of zero
// up to the unchanged bound. At a margin of 53 the lower limit is -212.
u32 psx_ws_cull_sltu_band(u32 value, u32 bound) {
    const s32 m = margin();
    if (m <= 0) return value < bound ? 1u : 0u;
    const s32 x = low16(value);
    return x < s32(bound) && x >= -4 * m ? 1u : 0u;
}

// Same shifted range test done modulo 65536, so garbage in the upper half of the register has no
// effect. A halfword of 0xFFCB (-53) plus a margin of 53 wraps to 0 and passes.
u32 psx_ws_cull_vxrange(u32 value, u32 bound) {
    const s32 m = margin(), b = low16(bound);
    if (m <= 0) return (value & 0xFFFFu) < u32(b) ? 1u : 0u;
    return ((value + u32(m)) & 0xFFFFu) < u32(2 * m + b) ? 1u : 0u;
}

// Builds the widened result of a load-upper instruction by moving the immediate away from zero:
// 320 with a margin of 53 gives 373 in the upper half. Zero has no side to move to and stays zero.
u32 psx_ws_cull_lui_hi(u32 imm, u32, u32) {
    const s32 m = margin();
    if (m <= 0) return imm << 16;
    const s32 s = low16(imm);
    if (s == 0) return 0;
    return u32(s > 0 ? s + m : s - m) << 16;
}

s32 psx_ws_screen_x_bound(s32 value) {
    const s32 m = margin();
    if (value < 0) return value - m;
    return value == 0 ? 0 : value + m;
}

// Stretches in proportion to the full 320-unit width, so the margin counts twice: 160 with a
// margin of 53 becomes 426 * 160 / 320 = 213.
s32 psx_ws_player_x_bound(s32 value) {
    const s32 m = margin320();
    if (m <= 0) return value;
    return s32(u32(s64(320 + 2 * m) * value / 320));
}

// Scales by the growth of the half extent, not by adding pixels: 100 with a half extent of 160 and
// a margin of 53 becomes 133. A half extent of zero or less leaves the value alone and avoids the
// division.
s32 psx_ws_cull_scale(s32 value, s32 half_extent) {
    const s32 m = margin320();
    if (m <= 0 || half_extent <= 0) return value;
    return clamp_s32(s64(value) * (half_extent + m) / half_extent);
}

// Replaces a register comparison at a listed site. The overload that looks the site up supplies
// which operand to scale and its extent. A return of 0 means the site is not listed and out is
// untouched.
int psx_ws_cull_scale_site(u32 pc, u32 word, u32 rs, u32 rt, u32 *out) {
    u32 operand = 0;
    s32 extent = 0;
    if (!psx_ws_cull_scale_site(pc, word, &operand, &extent)) return 0;
    const s32 h = ws_display_half_width(), m = margin();
    // Converts the margin to a 160-unit half width: a margin of 85 on a half width of 256 becomes
    // 53.
    const s32 m160 = h == 160 || h <= 0 ? m : s32((s64(m) * 160 + h / 2) / h);
    if (m160 > 0 && extent > 0) {
        // The reference picks rt for a nonzero operand and rs otherwise, so the comparison below
        // sees the scaled copy.
        u32 &scaled = operand ? rt : rs;
        scaled = u32(clamp_s32(s64(s32(scaled)) * (extent + m160) / extent));
    }
    // Function code 0x2A is the signed SLT; other words compare unsigned. This runs without a
    // margin too, giving the unscaled outcome.
    if (out) *out = (word & 63u) == 0x2A ? (s32(rs) < s32(rt) ? 1u : 0u) : (rs < rt ? 1u : 0u);
    return 1;
}

// Grows a depth limit by the configured aspect relative to 4:3. At 16:9 the factor is 48/36, so
// 3000 becomes 4000.
s32 psx_ws_depth_bound(s32 value) {
    if (margin() <= 0 || ws_cfg_den <= 0) return value;
    return scale_round(value, 3LL * ws_cfg_num, 4LL * ws_cfg_den);
}

// Shrinks the x part of a side-plane normal, which opens the plane outward. At 16:9 the factor is
// 36/48, so 4096 becomes 3072.
s32 psx_ws_plane_nx(s32 value) {
    if (margin() <= 0) return value;
    s64 first = 4LL * ws_cfg_den, second = 3LL * ws_cfg_num;
    s32 x = 0, half = 0, width = 0, reveal = 0;
    // A local viewport replaces the global ratio with its own. The reveal is rounded down to an
    // even number: half 80 and reveal 41 give 80/120, so 4096 becomes 2731.
    if (ws_local_viewport_layout(&x, &half, &width, &reveal) && reveal > 1) {
        first = half;
        second = s64(half) + 2 * (reveal / 2);
    }
    if (second <= 0) return value;
    return scale_round(value, first, second);
}

// The largest signed value makes a right-hand clip test pass for practically any coordinate.
s32 psx_ws_xclip_bound(s32 value) { return margin() > 0 ? 0x7FFFFFFF : value; }

// Moves only the two exact screen edges; a value strictly between them is an interior clip line
// and must not shift.
s32 psx_ws_clip_edge_x(s32 value, s32 width) {
    const s32 m = margin();
    if (m <= 0) return value;
    if (value == 0) return -m;
    return value == width ? width + m : value;
}

// Bit 15 is the sign of the x halfword in a packed screen coordinate. It is cleared when x lies
// within the margin, so -40 no longer counts as off screen at a margin of 53, while -60 still
// does. Other mask bits stay as computed.
u32 psx_ws_cull_sxy_and(u32 mask, u32 sxy) {
    const u32 r = mask & sxy;
    const s32 m = margin();
    if (m > 0 && (r & 0x8000u) && low16(sxy) >= -m) return r & ~0x8000u;
    return r;
}

// Re-evaluates the branch with the listed mask, leaving out rejection bits the mask does not
// cover. Without a margin or a listed site the guest's own outcome stands.
int psx_ws_masked_reject_site(u32 pc, u32 word, u32 value, int taken) {
    u32 mask = 0;
    if (margin() <= 0 || !psx_ws_masked_reject_site(pc, word, &mask)) return taken;
    return (value & mask) != 0 ? 1 : 0;
}

u32 psx_ws_masked_reject(u32 value, u32 mask) {
    return margin() > 0 ? ((value & mask) != 0 ? 1u : 0u) : (value != 0 ? 1u : 0u);
}

// Forces the listed result while a margin exists. The return value tells that the site was
// handled, even when the original result is passed through.
int psx_ws_cull_keep_site(u32 pc, u32 word, u32 result, u32 *out) {
    u32 keep = 0;
    if (!psx_ws_cull_keep_site(pc, word, &keep)) return 0;
    if (out) *out = margin() > 0 ? keep : result;
    return 1;
}

u32 psx_ws_cull_keep_result(u32 result, u32 keep) { return margin() > 0 ? (keep != 0 ? 1u : 0u) : result; }

// Handles comparisons of x values packed in upper halfwords. Widening applies only if both lower
// halves are empty and the bound's upper half is at most 0x400; otherwise the plain unsigned
// comparison is kept.
int psx_ws_cull_packed_x_site(u32 pc, u32 word, u32 rs, u32 rt, u32 *out) {
    if (!psx_ws_is_packed_x_site(pc, word)) return 0;
    if (!out) return 1;
    const s32 m = margin();
    if (m > 0 && (rs & 0xFFFFu) == 0 && (rt & 0xFFFFu) == 0) {
        // No unsigned value is below zero, so widening a zero bound would accept values the
        // original comparison never does.
        if (rt == 0) {
            *out = 0;
            return 1;
        }
        if (rt <= 0x0400FFFFu) {
            // Sign extension lets a position left of the screen pass the shifted unsigned range
            // test.
            const s64 x = s16(u16(rs >> 16)), b = rt >> 16;
            *out = u64(x + m) < u64(b + 2 * m) ? 1u : 0u;
            return 1;
        }
    }
    *out = rs < rt ? 1u : 0u;
    return 1;
}

s32 psx_ws_activation_margin() {
    const s32 m = margin();
    return m <= 0 ? 0 : m + ws_activation_guard_pixels;
}

s32 psx_ws_x_margin_320() { return margin320(); }

// Maps x away from the display centre, or toward it when squashing. With a width of 320 from 0 and
// a reveal of 53, x = 0 is 160 left of centre and lands at -53; with a 3/4 squash it lands at 40.
// Half the divisor is added with the sign of the offset, so both sides round alike.
s32 psx_ws_backdrop_x(s32 value) {
    const s64 v = s16(u16(value));
    const s64 x = ws_disp_x(), w = ws_disp_w(), c = x + w / 2;
    if (ws_mode == 2 && !gpu_ws_present_native_43() && w > 0) {
        const s64 wide = w + 2 * s64(gpu_ws_configured_x_reveal());
        const s64 p = wide * (v - c);
        return s32(c + (p + (v - c < 0 ? -(w / 2) : w / 2)) / w);
    }
    if (ws_xnum != ws_xden && (ws_mode == 0 || !gpu_ws_present_native_43())) {
        const s64 p = s64(ws_xnum) * (v - c);
        return s32(c + (p + (v - c < 0 ? -(ws_xden / 2) : ws_xden / 2)) / ws_xden);
    }
    return s32(v);
}

// Widens one side of a backdrop's range; right selects whether the bound grows or shrinks.
s32 psx_ws_backdrop_value(s32 value, s32 right, s32 delta) {
    if (!s_auto_backdrop || ws_mode != 2 || gpu_ws_present_native_43()) return value;
    const bool from_interp = g_ws_bd_from_interp != 0;
    // The flag is consumed by one call, so a later call from compiled code is not mistaken for an
    // interpreted one.
    g_ws_bd_from_interp = 0;
    const s32 g = g_ws_bd_margin;
    const s64 d = std::llabs(s64(delta));
    s64 result = value;
    if (g == -2) {
        const s64 m = margin(), w = ws_disp_w();
        s64 h = 0;
        // Rounds up so the margin is fully covered: a delta of 64 with margin 53 and width 320
        // gives 10.6, taken as 11. The cap and the clamp below keep the result inside a
        // non-negative signed halfword.
        if (m > 0 && delta != 0 && w > 0) h = std::min<s64>((d * m + w - 1) / w, 0x3FFF);
        result = std::clamp<s64>(right ? s64(value) + h : s64(value) - h, 0, 0x7FFF);
    } else if (g < 0) {
        result = right ? 0x7FFF : 0;
    } else if (g > 0) {
        result = right ? s64(value) + g : s64(value) - g;
    }
    // Calls flagged by the interpreter leave no record here.
    if (!from_interp) {
        psx_ws_backdrop_ring_note(0, right ? 2u : 1u, u32(d), u32(value), u32(result), 0, 0, 0, 0, 0);
    }
    return s32(result);
}

void psx_ws_backdrop_ring_note(u32 pc, u32 k, u32 wc, u32 o, u32 fin, u32 ext, u32 cam, u32 cnt, u32 base, u32 dl) {
    s_bd_ring[s_bd_ring_seq & (WS_BACKDROP_RING - 1)] = {psx_host_frame(), pc, o, fin, base, dl, k, wc, ext, cam, cnt};
    ++s_bd_ring_seq;
}

// ---- Aspect cone and angles ----

void gpu_ws_set_aspect_cone(const u32 *addresses, const u32 *expected, const s32 *cosine_thresholds,
                            const u8 *object_regs, const u8 *x_regs, const u8 *z_regs, const u8 *y_regs,
                            const u8 *queue_guards, int count, u32 forward_addr, const s32 *forward_offsets,
                            s32 object_type_offset, s32 hysteresis_pixels, s32 queue_reserve,
                            const u32 *queue_count_addrs, const s32 *queue_capacities, const u32 *queue_type_masks) {
    std::memset(s_cone_sites, 0, sizeof s_cone_sites);
    const int n = std::clamp(count, 0, WS_SITE_CAP);
    for (int i = 0; i < n; ++i) {
        AspectConeSite &site = s_cone_sites[i];
        site.address = addresses ? addresses[i] & kCullMask : 0;
        site.expected = expected ? expected[i] : 0;
        site.cosine = cosine_thresholds ? cosine_thresholds[i] : 0;
        site.object_reg = object_regs ? object_regs[i] & 31u : 0;
        site.x_reg = x_regs ? x_regs[i] & 31u : 0;
        site.z_reg = z_regs ? z_regs[i] & 31u : 0;
        site.y_reg = y_regs ? y_regs[i] & 31u : 0;
        site.queue_guard = queue_guards ? (queue_guards[i] ? 1 : 0) : 1;
    }
    s_cone_n = n;
    s_cone_forward_addr = forward_addr;
    for (int i = 0; i < 3; ++i) {
        s_cone_forward_offsets[i] = forward_offsets ? forward_offsets[i] : 2 * i;
        s_cone_queue_count_addr[i] = queue_count_addrs ? queue_count_addrs[i] : 0;
        s_cone_queue_capacity[i] = queue_capacities ? queue_capacities[i] : 0;
        s_cone_queue_mask[i] = queue_type_masks ? queue_type_masks[i] : 0;
    }
    s_cone_type_offset = object_type_offset;
    s_cone_hysteresis = hysteresis_pixels;
    s_cone_reserve = queue_reserve;
    std::memset(s_cone_memory, 0, sizeof s_cone_memory);
    ws_aspect_cone_wide_latched = 0;
    ws_aspect_cone_counters = {};
    std::fill(std::begin(ws_aspect_cone_queue_highwater), std::end(ws_aspect_cone_queue_highwater), 0u);
    // Must come after s_cone_n is set, since the site index and the live flag are derived from it.
    ws_refresh_interp_live();
}

// Interpreter entry: finds the site, extracts the registers and passes them on. A word of 0 skips
// the instruction check. With a null out it only answers whether the site exists, and no counter
// moves.
int psx_ws_aspect_cone_site(const CPUState *cpu, u32 pc, u32 word, u32 status, u32 *out) {
    const u32 key = pc & kCullMask;
    for (s32 i = 0; i < s_cone_n; ++i) {
        const AspectConeSite &site = s_cone_sites[i];
        if (site.address != key || (word != 0 && site.expected != word)) continue;
        if (out)
            *out = psx_ws_aspect_cone_result(pc, status, u32(reg(cpu, site.object_reg)), s16(reg(cpu, site.x_reg)),
                                             s16(reg(cpu, site.z_reg)), s16(reg(cpu, site.y_reg)));
        return 1;
    }
    return 0;
}

// Returns 0 to keep the object and 1 to reject it. The guest's own keep is never overturned; a
// guest rejection is tested again against the wider cone, then against hysteresis and, for those
// border cases, queue space.
u32 psx_ws_aspect_cone_result(u32 pc, u32 status, u32 object, s32 x, s32 z, s32 y) {
    const u32 key = pc & kCullMask;
    AspectConeSite *site = nullptr;
    for (s32 i = 0; i < s_cone_n && !site; ++i)
        if (s_cone_sites[i].address == key) site = &s_cone_sites[i];
    if (!site) return status;
    using C = WsAspectConeCounters;
    count(&C::calls, *site);
    const s32 half = ws_display_half_width();
    const s32 m = ws_margin320(psx_ws_x_margin(), half);
    if (m <= 0) {
        count(&C::identity_43, *site);
        if (ws_aspect_cone_wide_latched) {
            std::memset(s_cone_memory, 0, sizeof s_cone_memory);
            ws_aspect_cone_wide_latched = 0;
        }
        return status;
    }
    ws_aspect_cone_wide_latched = 1;
    // High-water marks are sampled before the decision, so they include frames in which nothing
    // was added.
    for (int q = 0; q < 3; ++q)
        if (s_cone_queue_count_addr[q])
            ws_aspect_cone_queue_highwater[q] =
                std::max(ws_aspect_cone_queue_highwater[q], psx_read_half(s_cone_queue_count_addr[q]) & 0xFFFFu);
    ConeMemory &memory = remember(site->address, object, psx_host_frame());
    auto keep = [&](u64 C::*why) {
        count(why, *site);
        memory.inside = 1;
        return 0u;
    };
    // Recording the keep as inside gives the object hysteresis once the guest's narrower test
    // starts rejecting it.
    if (status == 0) return keep(&C::vanilla_keep);
    s32 f[3];
    for (int i = 0; i < 3; ++i) f[i] = s16(u16(psx_read_half(s_cone_forward_addr + u32(s_cone_forward_offsets[i]))));
    const s32 guard = ws_margin320(ws_cull_guard_pixels, half);
    // Splits the margin into a visible part and an outer guard band. With a margin of 53 and a
    // guard of 16, objects inside 37 are kept regardless of queue space.
    const s32 m0 = guard < m ? m - guard : 0;
    auto inside = [&](s32 widen) { return psx_ws_aspect_cone_contains(x, z, y, f[0], f[1], f[2], site->cosine, widen); };
    u64 C::*why = nullptr;
    if (inside(m0)) return keep(&C::visible_keep);
    if (inside(m)) {
        // An object beyond the full margin survives only if its last decision was a keep, which
        // stops flicker at the edge.
        why = &C::guard_keep;
    } else if (memory.inside && inside(m + ws_margin320(s_cone_hysteresis, half))) {
        why = &C::hysteresis_keep;
    } else {
        count(&C::outside_reject, *site);
        memory.inside = 0;
        return 1;
    }
    if (!site->queue_guard) return keep(why);
    if (object != 0) {
        const u32 type = psx_read_byte(object + u32(s_cone_type_offset)) & 0xFFu;
        // The type selects a bit in a 32-bit mask, so a larger type belongs to no queue and a
        // shift by it would be undefined.
        if (type >= 32) return keep(why);
        int queue = -1;
        for (int q = 0; q < 3 && queue < 0; ++q)
            if (s_cone_queue_mask[q] & (1u << type)) queue = q;
        if (queue < 0) return keep(why);
        const s32 capacity = s_cone_queue_capacity[queue];
        const u32 count_addr = s_cone_queue_count_addr[queue];
        if (capacity == 0 || count_addr == 0) return keep(why);
        const s32 used = s32(psx_read_half(count_addr) & 0xFFFFu);
        // Leaves the reserve for objects that are really visible: with capacity 64 and reserve 8,
        // a border object is kept at 55 entries and rejected at 56.
        if (s_cone_reserve < capacity && used < capacity - s_cone_reserve) return keep(why);
    }
    count(&C::queue_reject, *site);
    memory.inside = 0;
    return 1;
}

void ws_aspect_cone_note_sites() {
    for (s32 i = 0; i < s_cone_n; ++i) ws_site_index_note(s_cone_sites[i].address, WS_SITE_ASPECT_CONE);
}

// The caller's array needs nine elements: the address with its cached-segment bit restored, then
// eight counters.
int gpu_ws_get_aspect_cone_site_debug(u32 pc, u64 *out) {
    const u32 key = pc & kCullMask;
    for (s32 i = 0; i < s_cone_n; ++i) {
        const AspectConeSite &site = s_cone_sites[i];
        if (site.address != key || !out) continue;
        out[0] = site.address | 0x80000000u;
        const WsAspectConeCounters &c = site.counters;
        const u64 values[8] = {c.calls,      c.identity_43,     c.vanilla_keep,   c.visible_keep,
                               c.guard_keep, c.hysteresis_keep, c.outside_reject, c.queue_reject};
        std::copy(std::begin(values), std::end(values), out + 1);
        return 1;
    }
    return 0;
}

void ws_angle_stats_reset() {
    ws_angle_calls = ws_angle_43_identity = 0;
    ws_angle_max_vanilla = ws_angle_max_widened = 0;
}

namespace {

// Compiled code passes the angle itself, whose maximum compares unsigned.
s32 widen_angle_counted(s32 angle, bool unsigned_max) {
    ++ws_angle_calls;
    const s32 m = margin320();
    if (m <= 0) {
        ++ws_angle_43_identity;
        return angle;
    }
    const s32 widened = psx_ws_widen_angle_q12(angle, m);
    if (unsigned_max ? u32(angle) > u32(ws_angle_max_vanilla) : angle > ws_angle_max_vanilla)
        ws_angle_max_vanilla = angle;
    ws_angle_max_widened = std::max(ws_angle_max_widened, widened);
    return widened;
}

}  // namespace

// The angle is the instruction's own sign-extended immediate, so the widened number replaces the
// constant the guest would load or compare.
int psx_ws_angle_site(u32 pc, u32 word, u32 *out) {
    if (!psx_ws_is_angle_site(pc, word)) return 0;
    if (out) *out = u32(widen_angle_counted(low16(word), false));
    return 1;
}

s32 psx_ws_angle_widen(s32 angle) { return widen_angle_counted(angle, true); }

// ---- Automatic detection ----

int gpu_ws_set_cull_imms(const s32 *widths, int width_count, const s32 *heights, int height_count) {
    if (widths && width_count > 0) {
        s_w_n = std::min(width_count, 8);
        std::copy_n(widths, s_w_n, s_w_imms);
    }
    if (heights && height_count > 0) {
        s_h_n = std::min(height_count, 8);
        std::copy_n(heights, s_h_n, s_h_imms);
    }
    return s_w_n + s_h_n;
}

int psx_ws_is_cull_w_imm(u32 value) { return in_list(s_w_imms, s_w_n, value) ? 1 : 0; }

void gpu_ws_set_auto_hooks(int auto_cull, int auto_backdrop) {
    s_auto_cull = auto_cull ? 1 : 0;
    s_auto_backdrop = auto_backdrop ? 1 : 0;
    ws_refresh_interp_live();
}

int psx_ws_auto_cull_on() { return s_auto_cull; }
int psx_ws_auto_backdrop_on() { return s_auto_backdrop; }

// Demands a width and a height comparison in the same function, since a lone 320 could be an
// unrelated limit. A value in both lists counts as a width.
int psx_ws_func_has_screen_cull(const u32 *words, int count) {
    bool width = false, height = false;
    for (int i = 0; i < count; ++i) {
        const u32 w = words[i];
        if (!is_slti_or_sltiu(w)) continue;
        const u32 imm = w & 0xFFFFu;
        if (in_list(s_w_imms, s_w_n, imm)) width = true;
        else if (in_list(s_h_imms, s_h_n, imm)) height = true;
        if (width && height) return 1;
    }
    return 0;
}

// Decides whether a BLTZ is the left half of a screen test. Either the next word compares with a
// screen width, or the branch tests a sum whose matching difference is compared with a width
// shortly after.
int psx_ws_cull_bltz_at(const u32 *words, int count, int index) {
    if (index < 0 || index >= count || !is_bltz(words[index])) return 0;
    if (index + 1 < count && width_compare(words[index + 1])) return 1;
    if (index == 0) return 0;
    const u32 add = words[index - 1];
    // The ADDU must write the register the branch tests; otherwise the sum has nothing to do with
    // this branch.
    if (funct_of(add) != 0x21 || field(add, 11) != field(words[index], 21)) return 0;
    for (int i = index + 1; i <= index + 4 && i < count; ++i) {
        const u32 w = words[i];
        // The SUBU must use the same two operands in the same order, which pairs position plus
        // extent with position minus extent.
        if (funct_of(w) != 0x23 || field(w, 21) != field(add, 21) || field(w, 16) != field(add, 16)) continue;
        for (int j = i + 1; j <= i + 2 && j < count; ++j)
            if (width_compare(words[j])) return 1;
    }
    return 0;
}

// The index is rebuilt first, then the gate is opened if any site table, cone site or automatic
// hook needs the interpreter to call in.
void ws_refresh_interp_live() {
    ws_site_index_rebuild();
    const bool live = ws_site_tables_live() || ws_local_width_sites_live() || s_cone_n > 0 || s_auto_cull ||
                      s_auto_backdrop;
    g_psx_interp_gate.ws_live = live ? 1 : 0;
    g_psx_interp_gate.ws_auto =
        (s_auto_cull ? PSX_GATE_WS_AUTO_CULL : 0u) | (s_auto_backdrop ? PSX_GATE_WS_AUTO_BACKDROP : 0u);
}
