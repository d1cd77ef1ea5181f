/*
 * Changes what interpreted guest instructions yield at widescreen sites: branch outcomes,
 * comparison results, loaded bounds and backdrop scroll values. dirty_ram_ws_branch and
 * dirty_ram_ws_result look up the site kinds configured for a pc and pass the operands to the
 * psx_ws helpers; with automatic culling on, they also accept sites recognised from the code
 * around the pc. dirty_ram_ws_backdrop relies on recognition alone, through a search that starts
 * at a multiply and walks back to the camera value. Recognition results sit in direct-mapped
 * caches keyed by pc, code generation and instruction word, so a new generation or a different
 * word forces a fresh scan.
 */
#include "dirty_ram_ws.h"

#include <algorithm>
#include <cstring>

#include "dirty_ram.h"
#include "psx_memory.h"
#include "widescreen.h"

namespace {

constexpr u32 kWsPhysMask = 0x1FFFFFFFu;
constexpr u32 kCameraHalf = 0x1F800176u;
constexpr u32 kScrollReciprocal = 0x66666667u;
// Must stay a power of two, since cache_index masks with kCacheSize - 1.
constexpr int kCacheSize = 8192;
constexpr int kCullWindowWords = 257, kBackdropWindowWords = 258;

u32 op_of(u32 w) { return w >> 26; }
u32 rs_of(u32 w) { return (w >> 21) & 31u; }
u32 rt_of(u32 w) { return (w >> 16) & 31u; }
u32 rd_of(u32 w) { return (w >> 11) & 31u; }
u32 fn_of(u32 w) { return w & 63u; }
s32 simm_of(u32 w) { return s32(s16(u16(w))); }
bool special(u32 w, u32 fn) { return op_of(w) == 0 && fn_of(w) == fn; }

// Names what a cached verdict was computed for. The verdict also depends on the neighbouring
// words, which are not compared one by one; gen stands for them, so a slot lives no longer than
// the code generation it was filled in.
struct CacheKey {
    u32 pc, gen, word;
    u8 valid;
};

bool key_matches(const CacheKey &k, u32 pc, u32 word) {
    return k.valid && k.pc == pc && k.gen == g_dirty_ram_code_gen && k.word == word;
}
void key_store(CacheKey &k, u32 pc, u32 word) { k = {pc, g_dirty_ram_code_gen, word, 1}; }
// The slot is the word index modulo 8192, so addresses 32 KiB apart share one and the later scan
// replaces the earlier. The full pc in the key tells them apart.
int cache_index(u32 pc) { return int((pc >> 2) & (kCacheSize - 1)); }

u32 ram_word_at(u32 phys) {
    u32 v;
    std::memcpy(&v, g_psx_ram + (phys & g_psx_ram_mask & ~3u), 4);
    return v;
}

bool in_ram(u32 pc) { return (pc & kWsPhysMask) < g_psx_ram_size; }

// The words from max(pc, 512) - 512 while each ends by `end`; returns the count.
int fill_window(u32 *words, u32 phys, u32 reach, int cap, u32 *base_out) {
    // Near the start of RAM the window is cut rather than wrapped: for phys 0x100 the base is 0,
    // for 0x1000 it is 0xE00. Callers that need an instruction's index must allow for that.
    const u32 base = std::max(phys, 512u) - 512u;
    const u32 end = std::min(phys + reach, g_psx_ram_size);
    int n = 0;
    for (u32 a = base; a + 4 <= end && n < cap; a += 4) words[n++] = ram_word_at(a);
    if (base_out) *base_out = base;
    return n;
}

struct CullEntry {
    CacheKey key;
    u8 flag;
};

// The screen-cull verdict for pc from its cache, computed over the window on a miss.
bool cached_cull_verdict(CullEntry *cache, u32 *words, u32 pc, u32 word, bool bltz) {
    CullEntry &e = cache[cache_index(pc)];
    if (key_matches(e.key, pc, word)) return e.flag != 0;
    const u32 phys = pc & kWsPhysMask;
    const int n = fill_window(words, phys, 512, kCullWindowWords, nullptr);
    bool cull = psx_ws_func_has_screen_cull(words, n) != 0;
    // The index handed over is the branch's own place in the window: 512 / 4 = 128 normally, phys
    // / 4 when phys is below 512.
    if (bltz) cull = cull && psx_ws_cull_bltz_at(words, n, int((phys + 512 - std::max(phys, 512u)) / 4));
    e.flag = cull ? 1 : 0;
    key_store(e.key, pc, word);
    return cull;
}

// Keeps a cache apart from ws_cull_site's: the two verdicts for one pc can differ, yet their keys
// would match.
bool bltz_cull_site(u32 pc, u32 word) {
    static CullEntry cache[kCacheSize];
    static u32 words[264];
    return cached_cull_verdict(cache, words, pc, word, true);
}

struct BackdropEntry {
    CacheKey key;
    u8 kind;
    s16 value;
};

int backdrop_kind(u32 pc, u32 word, s16 *value) {
    static BackdropEntry cache[kCacheSize];
    static u32 words[264];
    BackdropEntry &e = cache[cache_index(pc)];
    if (!key_matches(e.key, pc, word)) {
        const u32 phys = pc & kWsPhysMask;
        u32 base = 0;
        const int n = fill_window(words, phys, 516, kBackdropWindowWords, &base);
        e.value = 0;
        e.kind = u8(psx_ws_backdrop_kind_at(words, n, base, phys, &e.value));
        key_store(e.key, pc, word);
    }
    *value = e.value;
    return e.kind;
}

// ---- Backdrop scroll analysis ----

// The register an instruction writes, or -1.
int destination(u32 w) {
    const u32 op = op_of(w);
    if (op == 0) {
        const u32 fn = fn_of(w);
        if (fn <= 7 || fn == 9 || fn == 0x10 || fn == 0x12 || (fn >= 0x20 && fn <= 0x2B)) return int(rd_of(w));
        return -1;
    }
    if ((op >= 8 && op <= 0x0F) || (op >= 0x20 && op <= 0x26)) return int(rt_of(w));
    // The MFC and CFC forms of COP0 and COP2 bring a value into rt; the MTC and CTC forms have an
    // rs of 4 or more and do not.
    if ((op == 0x10 || op == 0x12) && rs_of(w) < 3) return int(rt_of(w));
    return -1;
}

bool conditional_branch(u32 w) { return op_of(w) == 1 || (op_of(w) >= 4 && op_of(w) <= 7); }
bool is_call(u32 w) { return op_of(w) == 3 || special(w, 9); }
// By the MIPS calling convention s0 to s7 survive a call, so the backward walk may look past one
// for these registers.
bool saved_register(u32 r) { return r >= 16 && r <= 23; }

struct Window {
    const u32 *words;
    int start;
};

// Where the backward walk goes from index i: i itself, the delay slot of the
// one branch that joins past a J, or -1 when the path is unknown.
int walk_step(const Window &win, int i, int *budget) {
    // The word after a J's delay slot is not reached by falling through, so the walk continues
    // from the branch that lands there. With J at 10 and a BEQ at 5 whose offset is 6, 5 + 1 + 6 =
    // 12 is the word after the delay slot at 11, and the walk goes on at 6, the BEQ's delay slot.
    // Two such branches, or none, leave the path unknown.
    while (i >= win.start && i - 1 >= win.start && op_of(win.words[i - 1]) == 2) {
        int from = -1, found = 0;
        for (int b = win.start; b < i + 1; ++b)
            if (conditional_branch(win.words[b]) && b + 1 + simm_of(win.words[b]) == i + 1) {
                from = b;
                ++found;
            }
        if (found != 1 || --*budget <= 0) return -1;
        i = from + 1;
    }
    return i;
}

// The nearest instruction before index x on the path that writes r; -1 when
// the path or a call leaves r unknown.
int definer(const Window &win, int x, u32 r, int *budget) {
    for (int i = x - 1; i >= win.start; --i) {
        i = walk_step(win, i, budget);
        if (i < win.start) return -1;
        const u32 w = win.words[i];
        // A callee may overwrite caller-saved registers, so their value before the call says
        // nothing about the value after it.
        if (is_call(w) && !saved_register(r)) return -1;
        if (destination(w) == int(r)) return i;
    }
    return -1;
}

// The value of r just before index x, when it is a known constant.
bool bd_constant(const Window &win, int x, u32 r, int budget, bool top, u32 *value) {
    // At most two definitions are chained: the first may be an immediate or a move, the second
    // must end the search. LUI 0x6666 followed by ORI 0x6667 gives 0x66660000 | 0x6667 =
    // 0x66666667.
    if (budget <= 0) return false;
    const int i = definer(win, x, r, &budget);
    if (i < 0) return false;
    const u32 w = win.words[i];
    const u32 op = op_of(w), s = rs_of(w), t = rt_of(w);
    if (op == 0x0F) {
        *value = (w & 0xFFFFu) << 16;
        return true;
    }
    if (op == 0x09 || op == 0x0D) {
        u32 b = 0;
        if (s != 0 && !bd_constant(win, i, s, top ? 2 : budget - 2, false, &b)) return false;
        *value = op == 0x09 ? b + u32(simm_of(w)) : b | (w & 0xFFFFu);
        return true;
    }
    if (special(w, 0x21) || special(w, 0x25)) {
        if (s == 0 && t == 0) {
            *value = 0;
            return true;
        }
        if (s != 0 && t != 0) return false;
        return bd_constant(win, i, s ? s : t, top ? budget - 1 : budget - 2, false, value);
    }
    return false;
}

// Whether r just before index x derives from the camera half-word.
bool bd_camera(const Window &win, int x, u32 r, int budget) {
    if (budget <= 0 || r == 0) return false;
    const int i = definer(win, x, r, &budget);
    if (i < 0) return false;
    const u32 w = win.words[i];
    const u32 op = op_of(w), s = rs_of(w), t = rt_of(w);
    if (op == 0x21 || op == 0x25) {
        u32 b = 0;
        if (s != 0 && !bd_constant(win, i, s, 3, true, &b)) return false;
        // The load must address the camera half-word exactly, for example LUI 0x1F80 and then LHU
        // with offset 0x176.
        return b + u32(simm_of(w)) == kCameraHalf;
    }
    if (op == 0x08 || op == 0x09) return s != 0 && bd_camera(win, i, s, budget - 1);
    const bool addu = special(w, 0x21), subu = special(w, 0x23), or_ = special(w, 0x25);
    if (!addu && !subu && !or_) return false;
    // OR counts as a move, so one operand must be r0. For SUBU the camera value has to be the
    // minuend: camera - x still scrolls with the camera, x - camera runs against it.
    if (or_ && s != 0 && t != 0) return false;
    if (bd_camera(win, i, s, budget - 1)) return true;
    return !subu && bd_camera(win, i, t, budget - 1);
}

// MULT is commutative, so the constant may be in either operand. HI of a product with 0x66666667
// is about 0.4 of the other operand, and the shift by 5 required later makes that 1/80.
bool mult_of_scroll(const Window &win, int k) {
    const u32 w = win.words[k];
    const u32 s = rs_of(w), t = rt_of(w);
    u32 c = 0;
    if (s != 0 && t != 0 && bd_constant(win, k, s, 3, true, &c) && c == kScrollReciprocal && bd_camera(win, k, t, 8))
        return true;
    return t != 0 && s != 0 && bd_constant(win, k, t, 3, true, &c) && c == kScrollReciprocal &&
           bd_camera(win, k, s, 8);
}

// A move of t (ADDU/OR with one zero operand) or an ADDI/ADDIU off t: its
// destination and constant.
bool derived_from(u32 w, u32 t, u32 *dest, s32 *constant, bool *move) {
    // The requirement that the destination differ from t keeps t alive, because scan_pair measures
    // both constants against the same register.
    if ((special(w, 0x21) || special(w, 0x25)) && ((rs_of(w) == 0) != (rt_of(w) == 0)) &&
        (rs_of(w) | rt_of(w)) == t && rd_of(w) != t) {
        *dest = rd_of(w);
        *constant = 0;
        *move = true;
        return true;
    }
    if ((op_of(w) == 0x08 || op_of(w) == 0x09) && rs_of(w) == t && rt_of(w) != t) {
        *dest = rt_of(w);
        *constant = simm_of(w);
        *move = false;
        return true;
    }
    return false;
}

bool move_into(u32 w, u32 t, u32 d) {
    return (special(w, 0x21) || special(w, 0x25)) && rd_of(w) == d && ((rs_of(w) == t && rt_of(w) == 0) ||
                                                                      (rt_of(w) == t && rs_of(w) == 0));
}

// move t into d; SLL t, t, 16; BGEZ t, +3; ADDIU t, d, imm; ADDU d, r0, r0; the same ADDIU.
bool clamp_idiom(const u32 *words, int j, int n, u32 t) {
    // The branch offset of 3, counted from index j + 3, leads to j + 6, past the idiom. A
    // non-negative t therefore ends as d + imm from the delay slot, a negative one as 0 + imm
    // after d is cleared. t stays the tracked register, and imm shifts both later constants alike.
    if (j + 6 > n) return false;
    const u32 *w = words + j;
    if (!(special(w[0], 0x21) || special(w[0], 0x25))) return false;
    const u32 d = rd_of(w[0]);
    return d != t && move_into(w[0], t, d) && w[1] == ((t << 16) | (t << 11) | (16u << 6)) &&
           w[2] == (0x04010000u | (t << 21) | 3u) && op_of(w[3]) == 0x09 && rt_of(w[3]) == t && rs_of(w[3]) == d &&
           w[4] == ((d << 11) | 0x21u) && w[5] == w[3];
}

struct BackdropSite {
    u32 address, kind, value;
};

// The first entry for an address wins, because two multiplies in one window can lead to the same
// site. Beyond 32 sites new ones are dropped.
void add_site(BackdropSite *table, int *count, u32 address, u32 kind, u32 value) {
    for (int i = 0; i < *count; ++i)
        if (table[i].address == address) return;
    if (*count < 32) table[(*count)++] = {address, kind, value};
}

// The pair of derived values after the SRA at index s; false when the attempt ends.
bool scan_pair(const u32 *words, int n, int s, u32 t, int *site1, s32 *c1, int *site2, s32 *c2) {
    // Looks at up to eight words after the shift. t is the scroll value and moves to a new
    // register while sums and differences are applied to it; the pair is two values derived from
    // the final t with different constants.
    int limit = std::min(n, s + 9);
    bool first = false;
    u32 d = 0;
    for (int j = s + 1; j < limit; ++j) {
        const u32 w = words[j];
        if (op_of(w) == 2) {
            limit = std::min(limit, j + 2);
            continue;
        }
        // Tried before derived_from, which would otherwise take the idiom's opening move for the
        // first site. The limit becomes j + 14, giving eight more words after the six skipped
        // here; the loop's own increment adds the sixth.
        if (!first && clamp_idiom(words, j, n, t)) {
            limit = std::min(n, j + 14);
            j += 5;
            continue;
        }
        if (op_of(w) == 1 || op_of(w) == 3 || (op_of(w) >= 4 && op_of(w) <= 7) || special(w, 8) || special(w, 9))
            return false;
        u32 dest = 0;
        s32 constant = 0;
        bool move = false;
        if (derived_from(w, t, &dest, &constant, &move)) {
            if (!first) {
                first = true;
                *site1 = j;
                *c1 = constant;
                d = dest;
                continue;
            }
            // A further move into the first destination is passed over; equal constants leave no
            // spacing between the pair, so the attempt fails.
            if (move && dest == d) continue;
            if (constant == *c1) return false;
            *site2 = j;
            *c2 = constant;
            return true;
        }
        const bool sum = special(w, 0x21) && rs_of(w) != 0 && rt_of(w) != 0 && (rs_of(w) == t || rt_of(w) == t);
        const bool diff = special(w, 0x23) && (rs_of(w) == t || rt_of(w) == t);
        if (sum || diff) {
            // Once a site is recorded, t must not change, or the two constants would refer to
            // different values.
            if (first) return false;
            t = rd_of(w);
            continue;
        }
        const int written = destination(w);
        if (written > 0 && (u32(written) == t || (first && u32(written) == d))) return false;
    }
    return false;
}

}  // namespace

int psx_ws_backdrop_kind_at(const u32 *words, int n, u32 base, u32 pc, s16 *value_out) {
    BackdropSite table[32];
    int count = 0;
    for (int k = 0; k < n; ++k) {
        const u32 w = words[k];
        if ((w & 0xFC00003Fu) != 0x18u || rs_of(w) == rt_of(w)) continue;
        const Window win{words, std::max(0, k - 48)};
        if (!mult_of_scroll(win, k)) continue;
        int q = -1;
        for (int j = k + 1; j < std::min(n, k + 17); ++j) {
            const u32 f = words[j];
            if (special(f, 0x10)) {
                q = int(rd_of(f));
                continue;
            }
            if ((op_of(f) >= 1 && op_of(f) <= 7) || special(f, 8) || special(f, 9)) break;
            if (!special(f, 3) || q < 0 || rt_of(f) != u32(q)) continue;
            if ((f & 0x7C0u) != 0x140u) continue;
            int site1 = 0, site2 = 0;
            s32 c1 = 0, c2 = 0;
            if (scan_pair(words, n, j, rd_of(f), &site1, &c1, &site2, &c2)) {
                const u32 spread = u32(c2 > c1 ? c2 - c1 : c1 - c2);
                // The smaller constant marks the left side. With c1 = 0 and c2 = 320, site1
                // becomes kind 1, site2 becomes kind 2, and both carry 320.
                add_site(table, &count, base + 4u * u32(site1), c1 > c2 ? 2u : 1u, spread);
                add_site(table, &count, base + 4u * u32(site2), c2 > c1 ? 2u : 1u, spread);
            }
            break;
        }
    }
    for (int i = 0; i < count; ++i)
        if (table[i].address == pc) {
            if (value_out) *value_out = s16(table[i].value);
            return int(table[i].kind);
        }
    return 0;
}

bool ws_cull_site(u32 pc) {
    static CullEntry cache[kCacheSize];
    static u32 words[264];
    return in_ram(pc) && cached_cull_verdict(cache, words, pc, ram_word_at(pc & kWsPhysMask), false);
}

u32 sxy_fold_word(u32 addr) {
    // Fold and consumer addresses come from the configuration in any segment.
    addr &= kWsPhysMask;
    // After masking, 0x80012344 becomes 0x00012344 and is read; the scratchpad at 0x1F800000 lies
    // above 8 MiB and yields all ones.
    if (addr > 0x7FFFFFu) return 0xFFFFFFFFu;
    return ram_word_at(addr);
}

int dirty_ram_ws_branch(CPUState *ctx, u32 pc, u32 insn, int taken) {
    const u32 op = op_of(insn);
    const s32 v = s32(ctx->gpr[rs_of(insn)]);
    const u32 kinds = ws_site_kinds(pc);
    const bool keep = (kinds & WS_SITE_BRANCH_KEEP) && psx_ws_x_margin() > 0;
    const auto masked_reject = [&](int t) {
        return kinds & WS_SITE_MASKED_REJECT ? psx_ws_masked_reject_site(pc, insn, u32(v), t) : t;
    };
    const auto nclip = [&](int t) {
        return kinds & (WS_SITE_NCLIP_ZERO | WS_SITE_NCLIP) ? psx_ws_nclip_branch(pc, insn, v, t) : t;
    };
    switch (op) {
        case 0x01:
            if (rt_of(insn) == 0) {
                // Listed sites are decided first; the scan of the surrounding code serves BLTZ
                // instructions with neither kind. The link forms, with rt 16 and 17, keep the
                // guest's condition at this step.
                if (kinds & WS_SITE_BLTZ)
                    taken = psx_ws_cull_bltz(v);
                else if (kinds & WS_SITE_SCREEN_X)
                    taken = psx_ws_cull_bltz_hi(v);
                else if (psx_ws_auto_cull_on() && in_ram(pc) && bltz_cull_site(pc, ram_word_at(pc & kWsPhysMask)))
                    taken = psx_ws_cull_bltz(v);
            } else if (rt_of(insn) == 1 && (kinds & WS_SITE_BGEZ)) {
                taken = psx_ws_cull_bgez(v);
            }
            if (taken && keep) taken = 0;
            // The reject and nclip hooks see the outcome after keep and so have the last word.
            return nclip(masked_reject(taken));
        case 0x04: return taken && !keep;
        case 0x05: return masked_reject(taken && !keep);
        case 0x06:
        case 0x07: return nclip(taken && !keep);
        default: return taken;
    }
}

u32 dirty_ram_ws_result(CPUState *ctx, u32 pc, u32 insn, u32 result) {
    const u32 op = op_of(insn), s = rs_of(insn), t = rt_of(insn);
    // The source registers are read here, so this has to run before the destination is written: in
    // SLTI r2, r2, imm the old r2 is the value compared.
    const u32 a = ctx->gpr[s], b = ctx->gpr[t];
    const u32 uimm = insn & 0xFFFFu, simm = u32(simm_of(insn));
    const u32 kinds = ws_site_kinds(pc);
    const auto listed = [kinds](u32 kind) { return (kinds & kind) != 0; };
    const auto detected = [&] { return psx_ws_auto_cull_on() && psx_ws_is_cull_w_imm(uimm) && ws_cull_site(pc); };
    u32 out = result;
    switch (op) {
        case 0x00:
            switch (fn_of(insn)) {
                case 0x22:
                // Subtraction from r0 is a negation, and the margin is added before it: with b =
                // 16 and a margin of 40 the result is -56 instead of -16.
                case 0x23: return s == 0 && listed(WS_SITE_NEGSUB) ? 0u - (b + u32(psx_ws_x_margin())) : result;
                case 0x24: {
                    if (!listed(WS_SITE_SXY_FOLD)) return result;
                    const u32 vertex = psx_ws_sxy_cull_vertex_reg(pc, insn, sxy_fold_word);
                    if (vertex == 0) return result;
                    return psx_ws_cull_sxy_and(vertex == s ? b : a, ctx->gpr[vertex]);
                }
                case 0x2A:
                    // Each helper reports through its return value whether it decided; the first
                    // that does wins, so the order sets the priority.
                    if ((listed(WS_SITE_SCALE) && psx_ws_cull_scale_site(pc, insn, a, b, &out)) ||
                        (listed(WS_SITE_ASPECT_CONE) && psx_ws_aspect_cone_site(ctx, pc, insn, result, &out)) ||
                        (listed(WS_SITE_KEEP) && psx_ws_cull_keep_site(pc, insn, result, &out)))
                        return out;
                    return result;
                case 0x2B:
                    if ((listed(WS_SITE_PACKED_X) && psx_ws_cull_packed_x_site(pc, insn, a, b, &out)) ||
                        (listed(WS_SITE_SCALE) && psx_ws_cull_scale_site(pc, insn, a, b, &out)) ||
                        (listed(WS_SITE_KEEP) && psx_ws_cull_keep_site(pc, insn, result, &out)))
                        return out;
                    return listed(WS_SITE_SCREEN_X) ? psx_ws_cull_sltu_band(a, b) : result;
                default: return result;
            }
        case 0x08:
        case 0x09:
            if (listed(WS_SITE_ANGLE) && psx_ws_angle_site(pc, insn, &out)) return out;
            if (op == 0x09 && s == 0 && t != 0 && listed(WS_SITE_SIGNED_BOUND) &&
                psx_ws_is_signed_x_bound_site(pc, insn))
                return u32(psx_ws_screen_x_bound(s32(simm)));
            if (listed(WS_SITE_BIAS_LOWER)) return result - u32(psx_ws_activation_margin());
            if (listed(WS_SITE_BIAS)) return result + u32(psx_ws_activation_margin());
            return result;
        case 0x0A:
            if ((listed(WS_SITE_ASPECT_CONE) && psx_ws_aspect_cone_site(ctx, pc, insn, result, &out)) ||
                (listed(WS_SITE_KEEP) && psx_ws_cull_keep_site(pc, insn, result, &out)))
                return out;
            if (listed(WS_SITE_DEPTH)) return s32(a) < psx_ws_depth_bound(s32(simm)) ? 1u : 0u;
            // SLTI against 0 is the same sign test as BLTZ, so it gets the same treatment as a
            // BLTZ at a SCREEN_X site.
            if (uimm == 0 && listed(WS_SITE_SCREEN_X)) return u32(psx_ws_cull_bltz_hi(s32(a)));
            if (listed(WS_SITE_SLTI_LOWER)) return psx_ws_cull_slti_lower(a, uimm);
            if (listed(WS_SITE_SLTI) || detected()) return psx_ws_cull_slti(a, uimm);
            return result;
        case 0x0B:
            if (listed(WS_SITE_KEEP) && psx_ws_cull_keep_site(pc, insn, result, &out)) return out;
            if (listed(WS_SITE_DEPTH)) return a < u32(psx_ws_depth_bound(s32(simm))) ? 1u : 0u;
            if (listed(WS_SITE_VXRANGE)) return psx_ws_cull_vxrange(a, uimm);
            // One unsigned comparison covers both ends, hence twice the margin. With a limit of
            // 320 and a margin of 40, x + 40 from a BIAS site is tested against 400, so x from -40
            // to 359 passes.
            if (listed(WS_SITE_RANGE)) return a < simm + 2u * u32(psx_ws_activation_margin()) ? 1u : 0u;
            if (listed(WS_SITE_SCREEN_X) || detected()) return psx_ws_cull_sltiu(a, uimm);
            return result;
        case 0x0D:
            return s == 0 && t != 0 && listed(WS_SITE_SIGNED_BOUND) && psx_ws_is_signed_x_bound_site(pc, insn)
                       ? u32(psx_ws_screen_x_bound(s32(uimm)))
                       : result;
        case 0x0F:
            if (listed(WS_SITE_SIGNED_BOUND) && psx_ws_is_signed_x_bound_site(pc, insn))
                return u32(psx_ws_player_x_bound(s32(uimm << 16)));
            return listed(WS_SITE_SCREEN_X) ? psx_ws_cull_lui_hi(uimm, 0, 0) : result;
        case 0x23:
            if (listed(WS_SITE_LOCAL_WIDTH)) return u32(psx_ws_local_viewport_width(s32(result)));
            if (listed(WS_SITE_PLANE_NX)) return u32(psx_ws_plane_nx(s32(result)));
            if (listed(WS_SITE_XCLIP_LOAD)) return u32(psx_ws_xclip_bound(s32(result)));
            [[fallthrough]];
        case 0x21:
        case 0x25:
            return listed(WS_SITE_CLIP_EDGE_X_LOAD) ? u32(psx_ws_clip_edge_x(s32(result), psx_ws_clip_edge_width()))
                                                    : result;
        case 0x29: return listed(WS_SITE_BACKDROP) ? u32(psx_ws_backdrop_x(s32(s16(u16(result))))) : result;
        default: return result;
    }
}

int dirty_ram_ws_backdrop(CPUState *ctx, u32 pc, u32 insn) {
    if (!psx_ws_backdrop_preload() || !in_ram(pc)) return 0;
    s16 value = 0;
    const int kind = backdrop_kind(pc, insn, &value);
    if (kind == 0) return 0;
    const bool immediate = op_of(insn) != 0;
    const u32 s = rs_of(insn), t = rt_of(insn);
    // A register form at a site is a move, so the operand that is not r0 is the input.
    const u32 input = immediate ? ctx->gpr[s] + u32(simm_of(insn)) : ctx->gpr[t != 0 ? t : s];
    g_ws_bd_from_interp = 1;
    const u32 output = u32(psx_ws_backdrop_value(s32(input), kind == 2 ? 1 : 0, value));
    ctx->gpr[immediate ? t : rd_of(insn)] = output;
    // The destination may have been r0, which must read as zero.
    ctx->gpr[0] = 0;
    const u32 r16 = ctx->gpr[16], r20 = ctx->gpr[20], r23 = ctx->gpr[23];
    const u32 camera = ctx->read_word(0x1F800174u) >> 16;
    const u32 byte_addr = r16 + 3;
    const u32 counter = (ctx->read_word(byte_addr & ~3u) >> (8 * (byte_addr & 3))) & 0xFFu;
    psx_ws_backdrop_ring_note(pc, u32(kind), u32(s32(value)), input, output, u32(s32(s16(u16(r23)))), camera, counter,
                              r20, r16);
    // A low half of 0 wraps to 0xFFFFFFFF and fails the test, so values 1 to 256 are accepted. The
    // value 1 reads the offset at r20 + 4 and rebases it to r20 + 0x400.
    const u32 column = (r23 & 0xFFFFu) - 1u;
    if (column < 256u) {
        g_ws_backdrop_hi = ctx->read_word(r20 + 4 + 4 * column) + r20 + 0x400;
        g_ws_backdrop_lo = r20;
    }
    return 1;
}
