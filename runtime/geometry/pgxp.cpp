// Precise geometry: shadow values beside guest words, carried through
// registers, memory and the GTE by the per-instruction hooks.
#include "pgxp.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "cpu_state.h"
#include "gpu_services.h"
#include "gte_precision.h"
#include "mod_memory.h"
#include "psx_memory.h"
#include "psx_ports.h"

int g_pgxp_active = 0;

namespace {

// One table serves three address windows: 0x200000 words of RAM, 0x200000 words from 0x00800000
// and 0x40000 words from 0x1F000000, which add up to 0x440000. memory_shadow computes its indexes
// from the same split, so the two must change together.
constexpr u32 kRamEntries = 0x440000;
// Scratchpad words live in s_scratch, yet they take the checkpoint bits that follow the RAM
// table's, so one bit array covers both without collisions.
constexpr u32 kScratchBit = 0x440000;
constexpr u32 kRingCapacity = 0x40000;
constexpr u32 kFirstLogCapacity = 0x10000;

// In the CPU arrays, 0 to 31 are the general registers, 32 is HI and 33 is LO. The hooks give
// register 0 no shadow, because the guest always reads it as zero.
PGXPValue s_gpr[34], s_gte[32], s_gtc[32];
// A PGXPValue describes a word as two signed 16.16 coordinates, while a PGXPScalar describes the
// whole word as one double. Both remember the guest word they were made for, so a reader can tell
// whether the guest value has changed.
PGXPScalar s_gpr_s[34], s_gte_s[32], s_gtc_s[32];
PGXPValue s_scratch[256];
PGXPValue *s_ram = nullptr;

int s_enabled = 0;
u32 s_suppress = 0;
int s_deferred_invalidate = 0;
u32 s_gen = 1;
int s_cpu_mode = 0;
int s_projection_tracking = 0;
int s_preserve_projection = 0;
int s_culling = 0;
float s_tolerance = 0.5f;
int s_position_fallback = 1;
int s_mod_request = 0, s_mod_request_cpu = 0, s_mod_request_cull = 0;
int s_hooks_attached = 0;

PGXPStoreRecord *s_store_ring = nullptr;
u64 s_store_seq = 0;

PGXPStats s_stats{};
constexpr u32 kTriRingCapacity = 0x10000;
constexpr u32 kMissRingCapacity = 8192;
GpuPreciseTriangleRecord s_tri_ring[kTriRingCapacity];
u64 s_tri_seq = 0;
PGXPWordMiss s_miss_ring[kMissRingCapacity];
u64 s_miss_seq = 0;
const u32 *s_trace_pc = nullptr;
const u32 *s_trace_frame = nullptr;

struct PGXPCheckpointEntry {
    PGXPValue *entry;
    u64 index;
    PGXPValue previous;
};
static_assert(sizeof(PGXPCheckpointEntry) == 56);

u32 s_ck_depth = 0;
int s_ck_lossy = 0;
u8 *s_ck_bits = nullptr;
PGXPCheckpointEntry *s_ck_log = nullptr;
u32 s_ck_n = 0, s_ck_cap = 0;
PGXPValue *s_ck_ram = nullptr;
PGXPValue s_ck_gpr[34], s_ck_gte[32], s_ck_gtc[32];
PGXPScalar s_ck_gpr_s[34], s_ck_gte_s[32], s_ck_gtc_s[32];
u32 s_ck_gen = 0, s_ck_suppress = 0;
int s_ck_deferred = 0;
int s_test_fail_log_growth = 0;

const PGXPValue kNoShadow{};

// Generation 0 means no shadow at all: s_gen starts at 1 and bump_generation skips 0 on a wrap, so
// zeroed entries do not count as current.
inline bool current(const PGXPValue &v) { return v.generation == s_gen; }

void sync_hooks() {
    if (!s_hooks_attached) return;
    const bool on = g_pgxp_active != 0;
    g_psx_hooks.pgxp_load = on ? psx_pgxp_load : nullptr;
    g_psx_hooks.pgxp_store = on ? psx_pgxp_store : nullptr;
    g_psx_hooks.pgxp_alu = on ? psx_pgxp_alu : nullptr;
    g_psx_hooks.pgxp_muldiv = on ? psx_pgxp_muldiv : nullptr;
    g_psx_hooks.pgxp_cop2 = on ? psx_pgxp_cop2 : nullptr;
    psx_core_hooks_changed();
}

void set_active(int active) {
    g_pgxp_active = active;
    sync_hooks();
}

void clear_stores() {
    if (s_ram) std::memset(static_cast<void *>(s_ram), 0, sizeof(PGXPValue) * kRamEntries);
    std::memset(static_cast<void *>(s_scratch), 0, sizeof s_scratch);
    std::memset(static_cast<void *>(s_gpr), 0, sizeof s_gpr);
    std::memset(static_cast<void *>(s_gte), 0, sizeof s_gte);
    std::memset(static_cast<void *>(s_gtc), 0, sizeof s_gtc);
    std::memset(static_cast<void *>(s_gpr_s), 0, sizeof s_gpr_s);
    std::memset(static_cast<void *>(s_gte_s), 0, sizeof s_gte_s);
    std::memset(static_cast<void *>(s_gtc_s), 0, sizeof s_gtc_s);
}

// New generation: every value goes stale at once. Only a wrap costs work.
void bump_generation() {
    if (s_suppress) {
        s_deferred_invalidate = 1;
        return;
    }
    if (++s_gen == 0) {
        // Clearing the stores bypasses log_write, so an open checkpoint can't be undone exactly
        // from here on. The clearing is needed because entries stamped 1, 2 and so on in the
        // previous round would otherwise count as current again.
        if (s_ck_depth) s_ck_lossy = 1;
        clear_stores();
        s_gen = 1;
    }
}

// The store ring is a diagnostic extra, so tracking works without it; only the RAM table decides
// the result. Nothing frees either block, and a later call retries whichever is still null.
bool allocate_shadows() {
    if (!s_store_ring)
        s_store_ring = static_cast<PGXPStoreRecord *>(std::calloc(kRingCapacity, sizeof(PGXPStoreRecord)));
    if (!s_ram) s_ram = static_cast<PGXPValue *>(std::calloc(kRamEntries, sizeof(PGXPValue)));
    return s_ram != nullptr;
}

inline void known_word(PGXPValue &v, u32 word) {
    v = PGXPValue{};
    v.word = word;
    v.generation = s_gen;
}

// A value met with a changed guest word keeps only the half that still matches.
inline void word_change(PGXPValue &v, u32 word) {
    if (v.word == word) return;
    // Projection data and the unclamped mark describe the vertex as a whole, so any change of the
    // word ends them. Each mask below then drops a changed half together with the depth and its
    // loose mark. When 0x00200010 becomes 0x00200011, X goes and Y stays.
    v.flags &= u16(~(PGXP_PROJECTION | PGXP_UNCLAMPED));
    if (((v.word ^ word) & 0xFFFFu) && (v.flags & PGXP_X)) v.flags &= 0xFFA2;
    if (((v.word ^ word) >> 16) && (v.flags & PGXP_Y)) v.flags &= 0xFFD9;
    v.word = word;
}

// Maps an address to its shadow and to its bit in the checkpoint array. A null result means the
// address has no shadow or the RAM table is not allocated, and *bit is then left unset. Mirrors of
// main RAM share one entry through g_psx_ram_mask; the scratchpad works without the table.
inline PGXPValue *memory_shadow(u32 address, u32 *bit) {
    const u32 phys = address & 0x1FFFFFFFu;
    if ((phys & 0x1FFFFC00u) == 0x1F800000u) {
        const u32 index = (address >> 2) & 0xFF;
        *bit = kScratchBit + index;
        return &s_scratch[index];
    }
    if (!s_ram) return nullptr;
    u32 index;
    if ((phys & 0x1F800000u) == 0)
        index = (phys & g_psx_ram_mask) >> 2;
    else if (phys >= 0x00800000u && phys < 0x01000000u)
        index = 0x200000 + ((phys - 0x00800000u) >> 2);
    else if (phys >= 0x1F000000u && phys < 0x1F100000u)
        index = 0x400000 + ((phys - 0x1F000000u) >> 2);
    else
        return nullptr;
    *bit = index;
    return &s_ram[index];
}

// Records an entry's value before its first change inside a checkpoint;
// false when the checkpoint can no longer be undone exactly.
bool log_write(PGXPValue *entry, u32 bit) {
    if (!s_ck_depth) return true;
    if (s_ck_lossy) return false;
    // With no bit array, or with a RAM table that appeared after the checkpoint began, first
    // writes can't be tracked. The checkpoint becomes lossy, yet the hooks go ahead with their
    // write; only restore treats the failure as a reason to stop.
    if (!s_ck_bits || s_ram != s_ck_ram) {
        s_ck_lossy = 1;
        return false;
    }
    u8 &byte = s_ck_bits[bit >> 3];
    const u8 mask = u8(1u << (bit & 7));
    // The first change of a word is the one that matters: later ones in the same checkpoint would
    // log a value that rollback must not bring back.
    if (byte & mask) return true;
    if (s_ck_n == s_ck_cap || s_test_fail_log_growth) {
        const u32 cap = s_ck_cap ? s_ck_cap * 2 : kFirstLogCapacity;
        void *grown = s_test_fail_log_growth ? nullptr : std::realloc(s_ck_log, sizeof(PGXPCheckpointEntry) * cap);
        if (!grown) {
            s_ck_lossy = 1;
            return false;
        }
        s_ck_log = static_cast<PGXPCheckpointEntry *>(grown);
        s_ck_cap = cap;
    }
    byte |= mask;
    s_ck_log[s_ck_n++] = PGXPCheckpointEntry{entry, bit, *entry};
    return true;
}

// The ring overwrites its oldest record once kRingCapacity stores have passed, and the sequence
// number lets a reader put records in order. Callers pass the source as it was before the store,
// because store_word may trim the live one.
void note_store(u32 opcode, u32 reg, const PGXPValue *source, u32 address, u32 value, const PGXPValue &stored) {
    if (!s_store_ring) return;
    PGXPStoreRecord &r = s_store_ring[s_store_seq % kRingCapacity];
    r.sequence = s_store_seq++;
    r.frame = s_trace_frame ? *s_trace_frame : 0;
    r.pc = s_trace_pc ? *s_trace_pc : 0;
    r.address = address;
    r.value = value;
    r.opcode = u8(opcode);
    r.reg = u8(reg);
    r.source_current = source && current(*source);
    r.zero = 0;
    r.source_flags = source ? source->flags : 0;
    r.stored_flags = current(stored) ? stored.flags : 0;
    r.x = stored.x;
    r.y = stored.y;
}

inline const PGXPValue &reg_value(u32 r) { return r ? s_gpr[r] : kNoShadow; }
inline void drop(PGXPScalar &s) { s.generation = 0; }
inline void set_scalar(PGXPScalar &s, double value, u32 word) { s = PGXPScalar{value, word, s_gen}; }
inline bool scalar_current(const PGXPScalar &s, u32 word) { return s.generation == s_gen && s.word == word; }
inline bool is_s16(u32 v) { return s32(v) == s32(s16(v)); }
inline u32 lo16(u32 v) { return v & 0xFFFFu; }
inline u32 hi16(u32 v) { return v >> 16; }

// The double a register stands for, from its scalar or from an exact shadow.
bool operand_scalar(u32 r, u32 v, double *out) {
    if (!r) return false;
    if (scalar_current(s_gpr_s[r], v)) {
        *out = s_gpr_s[r].value;
        return true;
    }
    const PGXPValue &g = s_gpr[r];
    // Shadow-only route for a word that is a sign- or zero-extended 16-bit number with an exact
    // upper half. Zero extension needs 65536 added back when bit 15 is set: for v = 0xFFFE and X
    // at -1.75 the result is 65534.25.
    if (current(g) && g.word == v && (g.flags & 3) == 3 && (is_s16(v) || v < 0x10000u) && g.y == s32(v & 0xFFFF0000u)) {
        *out = g.x / 65536.0 + ((v < 0x10000u && s16(v) < 0) ? 65536.0 : 0.0);
        return true;
    }
    return false;
}

// X may be taken from a register when its low 16 bits still match the shadow's word, even if the
// upper half differs. An unclamped value is refused, since its coordinates need not agree with the
// guest halves.
inline bool usable_x(const PGXPValue &v, u32 reg) {
    return current(v) && (v.flags & PGXP_X) && !(v.flags & PGXP_UNCLAMPED) && lo16(v.word) == lo16(reg);
}
inline bool usable_y(const PGXPValue &v, u32 reg) {
    return current(v) && (v.flags & PGXP_Y) && !(v.flags & PGXP_UNCLAMPED) && hi16(v.word) == hi16(reg);
}
inline bool exact_depth(const PGXPValue &v, u32 reg) {
    return current(v) && (v.flags & 0x47) == 0x07 && v.word == reg && v.depth != 0;
}

// Tells whether precise p may stand for the guest half. Normally the whole parts must be equal. A
// loose half may lie from just above -1 to just under 2 pixels away, and preserved projection
// allows nearly -4 to nearly +5 for halves from -1023 to 1022 whose bits 11 and 12 repeat the
// sign.
bool agrees(s32 p, u32 half, bool loose) {
    const s64 diff = s64(p) - s64(s16(half)) * 65536;
    if (loose) return diff >= -0xFFFF && diff <= 0x1FFFF;
    if (s_preserve_projection) {
        const s32 low11 = s32(half << 21) >> 21;
        const u32 sign = low11 < 0 ? 1 : 0;
        if (low11 >= -1023 && low11 <= 1022 && ((half >> 11) & 1) == sign && ((half >> 12) & 1) == sign)
            return diff >= -0x3FFFF && diff <= 0x4FFFF;
    }
    return (p >> 16) == s32(s16(half));
}

void move_value(PGXPValue &dst, u32 src, u32 result) {
    if (src && current(s_gpr[src])) {
        PGXPValue copy = s_gpr[src];
        word_change(copy, result);
        dst = copy;
    } else {
        known_word(dst, result);
    }
}

inline bool carries_depth(const PGXPValue &v) { return current(v) && (v.flags & PGXP_DEPTH) && v.depth != 0; }

// Keeps each half that one operand still holds with its coordinate bits intact.
void bitwise(PGXPValue &dst, u32 result, const PGXPValue *ops, const u32 *vals, int n) {
    PGXPValue r;
    known_word(r, result);
    int order[2] = {0, 1};
    if (n == 2 && !carries_depth(ops[0]) && carries_depth(ops[1])) order[0] = 1, order[1] = 0;
    int lo_from = -1, hi_from = -1;
    for (int k = 0; k < n; ++k) {
        const int i = order[k];
        const PGXPValue &o = ops[i];
        const u32 v = vals[i];
        if (!current(o) || (o.flags & PGXP_UNCLAMPED)) continue;
        // A half survives when its low 11 bits pass through the operation unchanged. Changes above
        // them shift the coordinate by the same number of whole pixels: 0x0810 masked to 0x0010
        // moves X from 2064.5 to 16.5.
        if (lo_from < 0 && (o.flags & PGXP_X) && lo16(o.word) == lo16(v) &&
            agrees(o.x, lo16(v), o.flags & PGXP_X_LOOSE) && ((result ^ v) & 0x7FFu) == 0) {
            r.x = s32(u32(o.x) + u32((s32(s16(result)) - s32(s16(v))) * 65536));
            r.flags |= PGXP_X | (o.flags & PGXP_X_LOOSE);
            lo_from = i;
        }
        if (hi_from < 0 && (o.flags & PGXP_Y) && hi16(o.word) == hi16(v) &&
            agrees(o.y, hi16(v), o.flags & PGXP_Y_LOOSE) && ((result ^ v) & 0x07FF0000u) == 0) {
            r.y = s32(u32(o.y) + u32((s32(s16(hi16(result))) - s32(s16(hi16(v)))) * 65536));
            r.flags |= PGXP_Y | (o.flags & PGXP_Y_LOOSE);
            hi_from = i;
        }
    }
    // A half that came out as zero is exact by itself, even with no operand behind it. Masking
    // 0x00300010 with 0xFFFF therefore gives a known Y of 0.
    if (lo_from < 0 && lo16(result) == 0) r.x = 0, r.flags |= PGXP_X;
    if (hi_from < 0 && result < 0x10000u) r.y = 0, r.flags |= PGXP_Y;
    // Depth is kept when both halves trace back to one operand and the other has no depth of its
    // own, since the result could otherwise mix two vertices.
    if (lo_from >= 0 && lo_from == hi_from && carries_depth(ops[lo_from]) &&
        !(n == 2 && carries_depth(ops[1 - lo_from]))) {
        r.depth = ops[lo_from].depth;
        r.flags |= PGXP_DEPTH;
    }
    dst = r;
}

void add_immediate(PGXPValue &dst, u32 rs, u32 a, s32 imm, u32 result) {
    const PGXPValue src = reg_value(rs);
    const s32 low = s32(lo16(a)) + imm;
    const bool ux = usable_x(src, a), uy = usable_y(src, a);
    // A carry or borrow out of the low half would change Y as well, so precision ends there:
    // 0x0010FFFF plus 1 gives low = 0x10000 and a plain known word.
    if (low < 0 || low > 0xFFFF || !(ux || uy)) return known_word(dst, result);
    PGXPValue r;
    known_word(r, result);
    r.x = s32(u32(ux ? src.x : s32(s16(a)) * 65536) + u32(imm) * 65536u);
    r.y = uy ? src.y : s32(a & 0xFFFF0000u);
    r.flags = PGXP_X | PGXP_Y | ((ux && (src.flags & PGXP_X_LOOSE)) ? PGXP_X_LOOSE : 0) |
              ((uy && (src.flags & PGXP_Y_LOOSE)) ? PGXP_Y_LOOSE : 0);
    if (exact_depth(src, a)) r.depth = src.depth, r.flags |= PGXP_DEPTH;
    dst = r;
}

void add_registers(PGXPValue &dst, u32 rs, u32 rt, u32 a, u32 b, bool sub, bool add_form, u32 result) {
    // The two halves are added separately, which matches the guest's 32-bit result only if nothing
    // crosses bit 16. 0x0001FFFF + 0x00000001 carries and 0x00020000 - 0x00000001 borrows; both
    // fall back to a known word.
    const bool carry = sub ? lo16(a) < lo16(b) : lo16(a) + lo16(b) > 0xFFFFu;
    const PGXPValue A = reg_value(rs), B = reg_value(rt);
    const bool ax = usable_x(A, a), ay = usable_y(A, a), bx = usable_x(B, b), by = usable_y(B, b);
    if (carry || !(ax || ay || bx || by)) return known_word(dst, result);
    const u32 xa = ax ? u32(A.x) : u32(s32(s16(a)) * 65536), ya = ay ? u32(A.y) : (a & 0xFFFF0000u);
    const u32 xb = bx ? u32(B.x) : u32(s32(s16(b)) * 65536), yb = by ? u32(B.y) : (b & 0xFFFF0000u);
    PGXPValue r;
    known_word(r, result);
    r.x = s32(sub ? xa - xb : xa + xb);
    r.y = s32(sub ? ya - yb : ya + yb);
    r.flags = PGXP_X | PGXP_Y;
    if ((ax && (A.flags & PGXP_X_LOOSE)) || (bx && (B.flags & PGXP_X_LOOSE))) r.flags |= PGXP_X_LOOSE;
    if ((ay && (A.flags & PGXP_Y_LOOSE)) || (by && (B.flags & PGXP_Y_LOOSE))) r.flags |= PGXP_Y_LOOSE;
    // Depth passes through from one side, and only if the other operand has none: a vertex plus an
    // offset keeps it, the difference of two vertices does not. In a subtraction the subtrahend
    // never passes on its depth.
    const auto other_depth = [](const PGXPValue &v) { return current(v) && v.depth != 0; };
    if (exact_depth(A, a) && !other_depth(B))
        r.depth = A.depth, r.flags |= PGXP_DEPTH;
    else if (add_form && exact_depth(B, b) && !other_depth(A))
        r.depth = B.depth, r.flags |= PGXP_DEPTH;
    dst = r;
}

// A shift by 16 moves one packed coordinate into the other's place. Left puts X into Y and leaves
// an exact zero X; right puts Y into X, with Y set from the sign or zero fill in the result. src
// is copied first, because dst may be the same register.
void shift_by_16(PGXPValue &dst, u32 rt, u32 a, bool left, u32 result) {
    const PGXPValue src = reg_value(rt);
    known_word(dst, result);
    if (!current(src)) return;
    if (left) {
        dst.flags |= PGXP_X;
        if ((src.flags & PGXP_X) && !(src.flags & PGXP_UNCLAMPED) && lo16(src.word) == lo16(a)) {
            dst.y = src.x;
            dst.flags |= PGXP_Y | ((src.flags & PGXP_X_LOOSE) ? PGXP_Y_LOOSE : 0);
        }
    } else {
        dst.y = s32(result & 0xFFFF0000u);
        dst.flags |= PGXP_Y;
        if ((src.flags & PGXP_Y) && !(src.flags & PGXP_UNCLAMPED) && hi16(src.word) == hi16(a)) {
            dst.x = src.y;
            dst.flags |= PGXP_X | ((src.flags & PGXP_Y_LOOSE) ? PGXP_X_LOOSE : 0);
        }
    }
}

// Registers 14 and 15 both show the newest screen vertex, so a shadow written to one has to appear
// in the other. No FIFO shift happens here; pgxp_gte_reg_written does that for a write to 15.
void sxy_mirror(u32 d) {
    if (d == 14)
        s_gte[15] = s_gte[14];
    else if (d == 15)
        s_gte[14] = s_gte[15];
}

// The shadow a whole-word store leaves: the source's, or the CPU-mode scalar's.
void store_word(PGXPValue &m, PGXPValue &src, bool has_source, const PGXPScalar *scalar, u32 value) {
    if (has_source && current(src)) {
        word_change(src, value);
        m = src;
    } else {
        known_word(m, value);
    }
    if (s_cpu_mode && scalar && scalar_current(*scalar, value) && is_s16(value)) {
        const double d = scalar->value - s32(value);
        // A scalar near enough to the stored 16-bit number replaces the copied shadow. For value
        // 5, a scalar of 5.75 gives X = 5.75, while 6.25 is accepted too but marks X loose, since
        // its whole part is 6.
        if (d > -1.0 && d < 2.0) {
            const double f = std::floor(scalar->value);
            known_word(m, value);
            m.x = s32(std::floor(scalar->value * 65536.0));
            m.y = s32(value & 0xFFFF0000u);
            m.flags = PGXP_X | PGXP_Y | (f != double(s32(value)) ? PGXP_X_LOOSE : 0);
        }
    }
}

// A half-word store changes one coordinate and leaves the other usable. The written half starts
// out unproven, and the depth ends because it belonged to the old pair. The source's scalar is
// then tried first and its X half second: the stored bits are the register's low 16, whichever
// half of memory they go to.
void store_half(PGXPValue &m, u32 rt, bool high, u32 value) {
    const u32 half = lo16(value);
    if (current(m)) {
        m.word = high ? (m.word & 0xFFFFu) | (half << 16) : (m.word & 0xFFFF0000u) | half;
        m.flags &= high ? 0xFF91 : 0xFFA2;
    } else {
        m = PGXPValue{};
        m.word = high ? half << 16 : half;
    }
    m.depth = 0;
    m.generation = s_gen;
    s32 *field = high ? &m.y : &m.x;
    const u16 flag = high ? PGXP_Y : PGXP_X, loose = high ? PGXP_Y_LOOSE : PGXP_X_LOOSE;
    if (!rt) return;
    const PGXPScalar &s = s_gpr_s[rt];
    if (s_cpu_mode && s.generation == s_gen && lo16(s.word) == half) {
        const double d = s.value - s16(half);
        if (d > -1.0 && d < 2.0) {
            *field = s32(std::floor(s.value * 65536.0));
            m.flags |= flag | (std::floor(s.value) != double(s16(half)) ? loose : 0);
            return;
        }
    }
    const PGXPValue &r = s_gpr[rt];
    if (current(r) && (r.flags & PGXP_X) && !(r.flags & PGXP_UNCLAMPED) && lo16(r.word) == half) {
        *field = r.x;
        m.flags |= flag | ((r.flags & PGXP_X_LOOSE) ? loose : 0);
    }
}

}  // namespace

// ---- Switches and settings ----

int pgxp_active() { return g_pgxp_active; }
int pgxp_enabled() { return s_enabled; }

// Both directions ask for a new generation, because guest writes made while the hooks are off
// leave no trace in the shadows. A repeated call with the same state returns early and keeps them.
// An open suppression keeps tracking inactive until it ends.
void pgxp_set_enabled(int on) {
    if (on) {
        if (!allocate_shadows()) {
            if (!s_enabled) return;
            on = 0;
        } else {
            if (s_enabled) return;
            s_enabled = 1;
            bump_generation();
        }
    }
    if (!on) {
        if (!s_enabled) return;
        s_enabled = 0;
        bump_generation();
    }
    set_active(s_suppress ? 0 : s_enabled);
}

void pgxp_invalidate_all() { bump_generation(); }

void pgxp_invalidate_word(u32 address) {
    if (!g_pgxp_active) return;
    u32 bit;
    PGXPValue *m = memory_shadow(address, &bit);
    if (!m) return;
    log_write(m, bit);
    m->generation = 0;
}

int pgxp_suppress_begin() {
    ++s_suppress;
    set_active(0);
    return 0;
}

int pgxp_suppress_end() {
    if (!s_suppress) return 0;
    if (--s_suppress) return int(s_suppress);
    // However many bumps were asked for meanwhile, one is performed. It runs before the hooks
    // return, so the first tracked instruction already sees the new generation.
    if (s_deferred_invalidate) {
        s_deferred_invalidate = 0;
        bump_generation();
    }
    set_active(s_enabled);
    return s_enabled;
}

int pgxp_set_cpu_mode(int on) { return s_cpu_mode = on != 0; }
int pgxp_cpu_mode() { return s_cpu_mode; }
int pgxp_set_preserve_projection(int on) { return s_preserve_projection = on != 0; }
int pgxp_preserve_projection() { return s_preserve_projection; }
int pgxp_set_culling(int on) { return s_culling = on != 0; }
int pgxp_culling() { return s_culling; }
int pgxp_set_position_fallback(int on) { return s_position_fallback = on != 0; }
int pgxp_position_fallback() { return s_position_fallback; }
int pgxp_set_projection_tracking(int on) {
    const int v = on != 0;
    // Only a real change of the setting asks for a new generation, so shadows made with and
    // without projection data don't mix.
    if (v != s_projection_tracking) {
        s_projection_tracking = v;
        bump_generation();
    }
    return v;
}
int pgxp_projection_tracking() { return s_projection_tracking; }
void pgxp_set_tolerance(float pixels) { s_tolerance = pixels; }
float pgxp_tolerance() { return s_tolerance; }

void pgxp_mod_request(int on, int cpu, int cull) {
    s_mod_request = on != 0;
    s_mod_request_cpu = s_mod_request && cpu;
    s_mod_request_cull = s_mod_request && cull;
}

int pgxp_mod_requested(int *cpu, int *cull) {
    if (cpu) *cpu = s_mod_request_cpu;
    if (cull) *cull = s_mod_request_cull;
    return s_mod_request;
}

int pgxp_mod_request_take(int *cpu, int *cull) {
    const int r = pgxp_mod_requested(cpu, cull);
    s_mod_request = s_mod_request_cpu = s_mod_request_cull = 0;
    return r;
}

// Turns on tracking and CPU mode for a limited stretch and keeps the earlier settings in the
// caller's scope. It returns 0, with no setting changed, for a null or already open scope or when
// the RAM table can't be allocated. Nested scopes must close in reverse order, since each one
// restores the CPU mode it found.
int pgxp_projective_scope_begin(PGXPProjectiveScope *scope) {
    if (!scope || scope->open) return 0;
    const u32 was_enabled = u32(s_enabled), was_cpu = u32(s_cpu_mode);
    if (!s_enabled) {
        if (!allocate_shadows()) return 0;
        s_enabled = 1;
        bump_generation();
        set_active(s_suppress ? 0 : 1);
    }
    scope->previous_enabled = was_enabled;
    scope->previous_cpu_mode = was_cpu;
    s_cpu_mode = 1;
    scope->open = 1;
    return 1;
}

void pgxp_projective_scope_end(PGXPProjectiveScope *scope) {
    if (!scope || !scope->open) return;
    s_cpu_mode = int(scope->previous_cpu_mode);
    if (!scope->previous_enabled && s_enabled) {
        s_enabled = 0;
        bump_generation();
        set_active(0);
    }
    scope->open = 0;
}

// ---- Checkpoints ----

int pgxp_checkpoint_begin() {
    // Only the outermost call takes a snapshot. Inner ones raise the depth, so their changes
    // belong to the outer checkpoint and are undone with it.
    if (s_ck_depth++) return int(s_ck_depth - 1);
    if (!s_ck_bits) {
        s_ck_bits = static_cast<u8 *>(std::calloc((kRamEntries + 256) / 8, 1));
        if (!s_ck_bits) s_ck_lossy = 1;
    }
    s_ck_n = 0;
    s_ck_ram = s_ram;
    // Register shadows are few enough to copy whole, while the large RAM table is covered by the
    // write log.
    std::memcpy(s_ck_gpr, s_gpr, sizeof s_gpr);
    std::memcpy(s_ck_gte, s_gte, sizeof s_gte);
    std::memcpy(s_ck_gtc, s_gtc, sizeof s_gtc);
    std::memcpy(s_ck_gpr_s, s_gpr_s, sizeof s_gpr_s);
    std::memcpy(s_ck_gte_s, s_gte_s, sizeof s_gte_s);
    std::memcpy(s_ck_gtc_s, s_gtc_s, sizeof s_gtc_s);
    s_ck_gen = s_gen;
    s_ck_suppress = s_suppress;
    s_ck_deferred = s_deferred_invalidate;
    return s_ck_deferred;
}

void pgxp_checkpoint_rollback() {
    if (!s_ck_depth) return;
    if (--s_ck_depth) return;
    // Replays the log from the end, writing back each word's value from before its first change
    // and clearing its bit for the next checkpoint.
    for (u32 i = s_ck_n; i-- > 0;) {
        const PGXPCheckpointEntry &e = s_ck_log[i];
        *e.entry = e.previous;
        s_ck_bits[e.index >> 3] &= u8(~(1u << (e.index & 7)));
    }
    s_ck_n = 0;
    std::memcpy(s_gpr, s_ck_gpr, sizeof s_gpr);
    std::memcpy(s_gte, s_ck_gte, sizeof s_gte);
    std::memcpy(s_gtc, s_ck_gtc, sizeof s_gtc);
    std::memcpy(s_gpr_s, s_ck_gpr_s, sizeof s_gpr_s);
    std::memcpy(s_gte_s, s_ck_gte_s, sizeof s_gte_s);
    std::memcpy(s_gtc_s, s_ck_gtc_s, sizeof s_gtc_s);
    // The generation returns with the values: shadows restored from before a bump carry the old
    // stamp and would otherwise stay stale. set_active follows, since the suppression depth may
    // have changed too; s_enabled is not part of the snapshot.
    s_deferred_invalidate = s_ck_deferred;
    s_gen = s_ck_gen;
    s_suppress = s_ck_suppress;
    set_active(s_enabled && !s_suppress);
    if (s_ck_lossy || s_ram != s_ck_ram) {
        s_ck_lossy = 0;
        bump_generation();
    }
}

namespace {

// The canonical physical address of a word the capture functions accept; false otherwise.
bool capture_address(u32 address, u32 *canonical) {
    // Word-aligned addresses up to 0xBFFFFFFF pass, which leaves out the top segment. Main RAM
    // mirrors fold onto one address: with a mask of 0x1FFFFF, 0x80200010 becomes 0x10.
    if ((address & 3) || address > 0xBFFFFFFFu) return false;
    const u32 phys = address & 0x1FFFFFFFu;
    if ((phys & 0x1FFFFC00u) == 0x1F800000u) {
        *canonical = phys;
        return true;
    }
    if ((phys & 0x1F800000u) == 0) {
        *canonical = phys & g_psx_ram_mask;
        return true;
    }
    if (!psx_mod_gpu_dma_memory_contains(address, 4)) return false;
    *canonical = phys;
    return true;
}

// Puts a captured shadow back inside an open checkpoint, so that rollback can undo it. relocated
// allows a target other than the captured address; the record must still hold a canonical address
// of its own.
int restore(u32 address, u32 word, const PGXPWordShadow *in, bool relocated) {
    if (!in || !s_ck_depth || s_ck_lossy) return 0;
    u32 target, record;
    if (!capture_address(address, &target)) return 0;
    if (!capture_address(in->address, &record) || record != in->address) return 0;
    if (!relocated && record != target) return 0;
    // The capture must come from the generation in force when the checkpoint began, and the guest
    // word must be the same, or the coordinates would describe other data.
    if (word != in->word || in->valid > 1 || in->generation != s_ck_gen) return 0;
    if (in->valid && !s_enabled) return 0;
    u32 bit;
    PGXPValue *m = memory_shadow(address, &bit);
    if (!m) return in->valid ? 0 : 1;
    if (!log_write(m, bit)) return 0;
    if (!in->valid) {
        *m = PGXPValue{};
        return 1;
    }
    m->x = in->x;
    m->y = in->y;
    m->depth = in->depth;
    m->flags = in->flags;
    std::memcpy(m->projection, in->projection, sizeof m->projection);
    m->word = in->word;
    // Stamped with the present generation, not the captured one, so the value counts as current
    // even after a bump inside the checkpoint.
    m->generation = s_gen;
    return 1;
}

}  // namespace

// The return value tells only that the address was acceptable. Whether there was a usable shadow
// is in out->valid, and an empty record is a proper result that restore turns into a cleared
// entry.
int pgxp_capture_word_shadow(u32 address, u32 word, PGXPWordShadow *out) {
    u32 canonical;
    if (!out || !capture_address(address, &canonical)) return 0;
    *out = PGXPWordShadow{};
    out->address = canonical;
    out->word = word;
    out->generation = s_gen;
    u32 bit;
    const PGXPValue *m = memory_shadow(address, &bit);
    if (m && s_enabled && current(*m) && m->word == word) {
        out->valid = 1;
        out->x = m->x;
        out->y = m->y;
        out->depth = m->depth;
        out->flags = m->flags;
        std::memcpy(out->projection, m->projection, sizeof out->projection);
    }
    return 1;
}

int pgxp_restore_word_shadow(u32 address, u32 word, const PGXPWordShadow *in) {
    return restore(address, word, in, false);
}
int pgxp_restore_relocated_word_shadow(u32 address, u32 word, const PGXPWordShadow *in) {
    return restore(address, word, in, true);
}

// ---- Hooks ----

void psx_pgxp_load(CPUState *, u32 insn, u32 address, u32 value) {
    if (!g_pgxp_active) return;
    const u32 op = insn >> 26, rt = (insn >> 16) & 31;
    if (!rt) return;
    drop(s_gpr_s[rt]);
    PGXPValue &d = s_gpr[rt];
    u32 bit;
    // Opcode 0x23 is LW. LWL at byte 3 and LWR at byte 0 also replace the whole register on this
    // little-endian machine; at other offsets part of the old register stays, and the result is
    // only a known word.
    const bool whole = op == 0x23 || (op == 0x22 && (address & 3) == 3) || (op == 0x26 && (address & 3) == 0);
    if (whole) {
        PGXPValue *m = memory_shadow(address, &bit);
        if (!m || !current(*m)) return known_word(d, value);
        // Memory changed without the store hook following it. The entry is corrected in place too,
        // after logging, so the next load starts from the trimmed shadow.
        if (m->word != value) {
            log_write(m, bit);
            word_change(*m, value);
        }
        d = *m;
        return;
    }
    if (op != 0x21 && op != 0x25) return known_word(d, value);
    const PGXPValue *m = memory_shadow(address, &bit);
    const bool high = address & 2;
    const u32 half = lo16(value);
    PGXPValue r;
    known_word(r, value);
    // LH and LHU move the addressed half into X, so a shadow's Y lands in X when address bit 1 is
    // set. The new upper half is sign or zero fill and thus exact: loading 0xFFF0 with LH gives a
    // Y of -1.0.
    r.y = s32(value & 0xFFFF0000u);
    r.flags = PGXP_Y;
    if (m && current(*m) && !(m->flags & PGXP_UNCLAMPED)) {
        if (!high && (m->flags & PGXP_X) && lo16(m->word) == half) {
            r.x = m->x;
            r.flags = PGXP_X | PGXP_Y | (m->flags & PGXP_X_LOOSE);
        } else if (high && (m->flags & PGXP_Y) && hi16(m->word) == half) {
            r.x = m->y;
            r.flags = PGXP_X | PGXP_Y | ((m->flags & PGXP_Y_LOOSE) ? PGXP_X_LOOSE : 0);
        }
    }
    d = r;
}

void psx_pgxp_store(CPUState *, u32 insn, u32 address, u32 value) {
    if (!g_pgxp_active) return;
    const u32 op = insn >> 26, rt = (insn >> 16) & 31;
    u32 bit;
    PGXPValue *m = memory_shadow(address, &bit);
    if (!m) return;
    log_write(m, bit);
    if (op == 0x28) {
        if (!current(*m)) return;
        const u32 shift = (address & 3) * 8;
        // A byte store keeps the other half's coordinate and drops the one it hits. Offsets 0 and
        // 1 hit X, 2 and 3 hit Y; the word is still updated so that later comparisons hold.
        m->word = (m->word & ~(0xFFu << shift)) | ((value & 0xFFu) << shift);
        m->flags &= (address & 2) ? 0xFF91 : 0xFFA2;
        m->depth = 0;
        return;
    }
    if (op == 0x29) {
        const PGXPValue before = reg_value(rt);
        store_half(*m, rt, address & 2, value);
        note_store(op, rt, rt ? &before : nullptr, address, lo16(value), *m);
        return;
    }
    const bool whole = op == 0x2B || (op == 0x2A && (address & 3) == 3) || (op == 0x2E && (address & 3) == 0);
    if (!whole) {
        // A partial SWL or SWR mixes old and new bytes, so the entry is given up instead of
        // rebuilt.
        m->generation = 0;
        return;
    }
    PGXPValue none{};
    PGXPValue &src = rt ? s_gpr[rt] : none;
    const PGXPValue before = src;
    store_word(*m, src, rt != 0, rt ? &s_gpr_s[rt] : nullptr, value);
    note_store(op, rt, rt ? &before : nullptr, address, value, *m);
}

void psx_pgxp_cop2(CPUState *, u32 insn, u32 value, u32 address) {
    if (!g_pgxp_active) return;
    const u32 op = insn >> 26, rt = (insn >> 16) & 31, rd = (insn >> 11) & 31;
    u32 bit;
    if (op == 0x32) {
        PGXPValue *m = memory_shadow(address, &bit);
        if (m && current(*m)) {
            if (m->word != value) {
                log_write(m, bit);
                word_change(*m, value);
            }
            s_gte[rt] = *m;
        } else {
            known_word(s_gte[rt], value);
        }
        drop(s_gte_s[rt]);
        sxy_mirror(rt);
        return;
    }
    if (op == 0x3A) {
        PGXPValue *m = memory_shadow(address, &bit);
        if (!m) return;
        log_write(m, bit);
        const PGXPValue before = s_gte[rt];
        store_word(*m, s_gte[rt], true, nullptr, value);
        note_store(op, rt, &before, address, value, *m);
        return;
    }
    // Bit 25 marks a GTE command rather than a register move; the pgxp_gte functions follow those.
    if (op != 0x12 || (insn & (1u << 25))) return;
    const u32 form = (insn >> 21) & 31;
    const bool cpu = s_cpu_mode != 0;
    if (form == 0x00 || (form == 0x02 && cpu)) {  // MFC2, CFC2 in CPU mode
        if (!rt) return;
        PGXPValue &src = form == 0 ? s_gte[rd] : s_gtc[rd];
        const PGXPScalar &ss = form == 0 ? s_gte_s[rd] : s_gtc_s[rd];
        if (current(src)) {
            word_change(src, value);
            s_gpr[rt] = src;
        } else {
            known_word(s_gpr[rt], value);
        }
        if (cpu && scalar_current(ss, value))
            s_gpr_s[rt] = ss;
        else
            drop(s_gpr_s[rt]);
    } else if (form == 0x02) {  // CFC2
        if (!rt) return;
        known_word(s_gpr[rt], value);
        drop(s_gpr_s[rt]);
    } else if (form == 0x04) {  // MTC2
        move_value(s_gte[rd], rt, value);
        if (rt && current(s_gpr[rt])) word_change(s_gpr[rt], value);
        drop(s_gte_s[rd]);
        // Registers 8 to 11 hold 16-bit values in the GTE, so a scalar is passed on only for a
        // word that fits in signed 16 bits. None of them is a screen vertex, so the mirror can be
        // skipped.
        if (cpu && rd >= 8 && rd <= 11) {
            if (rt && scalar_current(s_gpr_s[rt], value) && is_s16(value)) s_gte_s[rd] = s_gpr_s[rt];
            return;
        }
        sxy_mirror(rd);
    } else if (form == 0x06) {  // CTC2
        if (cpu && rt) {
            move_value(s_gtc[rd], rt, value);
            if (current(s_gpr[rt])) word_change(s_gpr[rt], value);
            if (scalar_current(s_gpr_s[rt], value))
                s_gtc_s[rd] = s_gpr_s[rt];
            else
                drop(s_gtc_s[rd]);
        } else {
            known_word(s_gtc[rd], value);
            drop(s_gtc_s[rd]);
        }
    }
}

void psx_pgxp_alu(CPUState *, u32 insn, u32 result, u32 a, u32 b) {
    if (!g_pgxp_active) return;
    const u32 op = insn >> 26, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31, rd = (insn >> 11) & 31;
    const bool cpu = s_cpu_mode != 0;
    u32 d;
    if (op == 0) {
        const u32 funct = insn & 63;
        // MTHI and MTLO write HI and LO, which sit at 32 and 33; the other register forms write
        // rd. Immediate forms write rt.
        d = funct == 0x11 ? 32 : funct == 0x13 ? 33 : rd;
    } else {
        d = rt;
    }
    if (!d) return;
    PGXPValue &dst = s_gpr[d];
    PGXPScalar &ds = s_gpr_s[d];
    double sa = 0, sb = 0;
    if (op == 0) {
        const u32 funct = insn & 63;
        switch (funct) {
            case 0x00:
            case 0x02:
            case 0x03:
            case 0x04:
            case 0x06:
            case 0x07: {
                const u32 k = b & 31;
                const bool left = funct == 0x00 || funct == 0x04;
                const bool logical = funct == 0x02 || funct == 0x06;
                double s;
                // Read before dst changes, because the shift may write the register it reads.
                const bool have = cpu && operand_scalar(rt, a, &s);
                if (cpu && k == 16)
                    shift_by_16(dst, rt, a, left, result);
                else
                    known_word(dst, result);
                // A left shift keeps its scalar only if no bits were lost, which the 64-bit
                // product checks: 0x40000000 << 1 fails, since the result reads as negative. Right
                // shifts keep the fraction the guest drops: 5.5 >> 1 has guest word 2 and scalar
                // 2.75. A logical shift of a negative word is not a signed division, so it is
                // excluded.
                if (have && left && s64(s32(a)) * (s64(1) << k) == s64(s32(result)))
                    set_scalar(ds, std::ldexp(s, int(k)), result);
                else if (have && !left && !(logical && s32(a) < 0))
                    set_scalar(ds, std::ldexp(s, -int(k)), result);
                else
                    drop(ds);
                return;
            }
            case 0x10:
            case 0x12: {
                const u32 src = funct == 0x10 ? 32 : 33;
                if (cpu && current(s_gpr[src])) {
                    PGXPValue copy = s_gpr[src];
                    word_change(copy, result);
                    dst = copy;
                } else {
                    known_word(dst, result);
                }
                if (cpu && scalar_current(s_gpr_s[src], result))
                    ds = s_gpr_s[src];
                else
                    drop(ds);
                return;
            }
            case 0x11:
            case 0x13: {
                if (cpu && rs && current(s_gpr[rs]))
                    move_value(dst, rs, result);
                else
                    known_word(dst, result);
                if (cpu && operand_scalar(rs, a, &sa))
                    set_scalar(ds, sa, result);
                else
                    drop(ds);
                return;
            }
            case 0x20:
            case 0x21:
            case 0x22:
            case 0x23: {
                const bool sub = funct >= 0x22;
                const u32 other = rs == 0 ? rt : rs;
                // Adding or subtracting register 0 is a plain copy, so the shadow moves even
                // outside CPU mode. Other sums need CPU mode.
                const bool move = sub ? rt == 0 : (rs == 0 || rt == 0);
                if (move)
                    move_value(dst, sub ? rs : other, result);
                else if (cpu)
                    add_registers(dst, rs, rt, a, b, sub, !sub, result);
                else
                    known_word(dst, result);
                if (!cpu) return drop(ds);
                if (move && !sub && funct == 0x21) {
                    if (operand_scalar(other, result, &sa))
                        set_scalar(ds, sa, result);
                    else
                        drop(ds);
                    return;
                }
                const bool ha = operand_scalar(rs, a, &sa), hb = operand_scalar(rt, b, &sb);
                // One precise operand is enough; the other then takes part as its guest integer.
                // The 64-bit comparison below drops the scalar when the guest sum wrapped, as in
                // 0x7FFFFFFF + 1.
                if (!ha) sa = s32(a);
                if (!hb) sb = s32(b);
                const s64 exact = sub ? s64(s32(a)) - s64(s32(b)) : s64(s32(a)) + s64(s32(b));
                if ((ha || hb) && exact == s64(s32(result)))
                    set_scalar(ds, sub ? sa - sb : sa + sb, result);
                else
                    drop(ds);
                return;
            }
            case 0x24:
            case 0x25:
            case 0x26:
            case 0x27: {
                // OR with register 0 is the usual register move, so it keeps the entire shadow
                // instead of going through the half-by-half test.
                if (funct == 0x25 && (rs == 0 || rt == 0)) {
                    if (rs == 0 && rt == 0)
                        known_word(dst, result);
                    else
                        move_value(dst, rs == 0 ? rt : rs, result);
                    if (cpu && (rs | rt) && operand_scalar(rs == 0 ? rt : rs, result, &sa))
                        set_scalar(ds, sa, result);
                    else
                        drop(ds);
                    return;
                }
                const PGXPValue ops[2] = {reg_value(rs), reg_value(rt)};
                const u32 vals[2] = {a, b};
                bitwise(dst, result, ops, vals, 2);
                drop(ds);
                return;
            }
            default:
                known_word(dst, result);
                drop(ds);
                return;
        }
    }
    switch (op) {
        case 0x08:
        case 0x09: {
            const s32 imm = s32(s16(insn & 0xFFFF));
            if (imm == 0)
                move_value(dst, rs, result);
            else if (cpu)
                add_immediate(dst, rs, a, imm, result);
            else
                known_word(dst, result);
            if (cpu && operand_scalar(rs, a, &sa) && s64(s32(a)) + imm == s64(s32(result)))
                set_scalar(ds, sa + imm, result);
            else
                drop(ds);
            return;
        }
        case 0x0C:
        case 0x0D:
        case 0x0E: {
            const PGXPValue ops[1] = {reg_value(rs)};
            const u32 vals[1] = {a};
            bitwise(dst, result, ops, vals, 1);
            // Completes a constant built by LUI and ORI: with an empty low half before the OR, the
            // low half of b is the whole of X. LUI 0x0010 followed by ORI 0x0020 gives X = 32 and
            // Y = 16.
            if (op == 0x0D && !(dst.flags & PGXP_X) && lo16(a) == 0) {
                dst.x = s32(lo16(b) << 16);
                dst.flags |= PGXP_X;
            }
            drop(ds);
            return;
        }
        case 0x0F:
            known_word(dst, result);
            dst.y = s32(result & 0xFFFF0000u);
            dst.flags = PGXP_X | PGXP_Y;
            drop(ds);
            return;
        default:
            known_word(dst, result);
            drop(ds);
            return;
    }
}

void psx_pgxp_muldiv(CPUState *, u32 insn, u32 hi, u32 lo, u32 rs_value, u32 rt_value) {
    if (!g_pgxp_active) return;
    // The guest words are recorded first, so each early return below leaves HI and LO as known
    // words without a scalar.
    known_word(s_gpr[32], hi);
    known_word(s_gpr[33], lo);
    drop(s_gpr_s[32]);
    drop(s_gpr_s[33]);
    if (!s_cpu_mode) return;
    const u32 funct = insn & 63, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31;
    const bool is_unsigned = funct == 0x19 || funct == 0x1B;
    // The operands are read below as signed, which differs from their unsigned meaning once bit 31
    // is set.
    if (is_unsigned && ((rs_value | rt_value) & 0x80000000u)) return;
    double a, b;
    const bool ha = operand_scalar(rs, rs_value, &a), hb = operand_scalar(rt, rt_value, &b);
    if (!ha && !hb) return;
    if (!ha) a = s32(rs_value);
    if (!hb) b = s32(rt_value);
    if (funct == 0x18 || funct == 0x19) {
        // The product must fit in LO alone, or the double would not stand for the word there. HI
        // never receives a scalar from a multiplication or division.
        if (s64(s32(rs_value)) * s64(s32(rt_value)) == s64(s32(lo))) set_scalar(s_gpr_s[33], a * b, lo);
    } else if (funct == 0x1A || funct == 0x1B) {
        // The quotient keeps the fraction that LO drops: 7 / 2 stores 3 in LO and 3.5 as its
        // scalar. Division by zero and 0x80000000 / -1 have no quotient that LO could represent.
        if (rt_value != 0 && b != 0.0 && !(rs_value == 0x80000000u && rt_value == 0xFFFFFFFFu))
            set_scalar(s_gpr_s[33], a / b, lo);
    }
}

// The invalidate hook stays installed while tracking is off, since pgxp_invalidate_word tests
// g_pgxp_active itself; the others come and go through sync_hooks.
void pgxp_attach_hooks() {
    s_hooks_attached = 1;
    g_psx_hooks.pgxp_invalidate_word = pgxp_invalidate_word;
    sync_hooks();
}

// ---- Diagnostics and test entries ----

u64 pgxp_store_ring(PGXPStoreRecord **ring, u32 *capacity) {
    // The return value counts stores since the start, not records held. The newest sits at (count
    // - 1) % capacity, and capacity is 0 while no ring exists.
    if (ring) *ring = s_store_ring;
    if (capacity) *capacity = s_store_ring ? kRingCapacity : 0;
    return s_store_ring ? s_store_seq : 0;
}

void pgxp_set_trace_sources(const u32 *pc, const u32 *frame) {
    s_trace_pc = pc;
    s_trace_frame = frame;
}

int pgxp_debug_shadow(int kind, u32 which, int *current_out, u32 *word, int *flags, s32 *x, s32 *y, s16 *depth) {
    const PGXPValue *v = nullptr;
    u32 bit;
    if (kind == 0)
        v = memory_shadow(which, &bit);
    else if (kind == 1 && which < 34)
        v = &s_gpr[which];
    else if (kind == 2 && which < 32)
        v = &s_gte[which];
    if (!v) return 0;
    if (current_out) *current_out = current(*v);
    if (word) *word = v->word;
    if (flags) *flags = v->flags;
    if (x) *x = v->x;
    if (y) *y = v->y;
    if (depth) *depth = s16(v->depth);
    return 1;
}

u32 pgxp_test_generation() { return s_gen; }
void pgxp_test_set_generation(u32 generation) { s_gen = generation; }
u32 pgxp_test_suppress_depth() { return s_suppress; }
int pgxp_test_active() { return g_pgxp_active; }

void pgxp_test_seed_gte_sxy(u32 index, u32 word, s32 x, s32 y, u16 depth, int is_current) {
    if (index > 3) return;
    PGXPValue &v = s_gte[12 + index];
    v = PGXPValue{};
    v.word = word;
    v.x = x;
    v.y = y;
    v.depth = depth;
    v.flags = depth ? 0x07 : 0x03;
    v.generation = is_current ? s_gen : 0;
}

char *pgxp_test_get_gte_sxy(u32 index, u32 *word, s32 *x, s32 *y, s16 *depth, char *valid) {
    if (index > 3) return valid;
    const PGXPValue &v = s_gte[12 + index];
    if (word) *word = v.word;
    if (x) *x = v.x;
    if (y) *y = v.y;
    if (depth) *depth = s16(v.depth);
    if (valid) *valid = char(current(v) && (v.flags & 3));
    return valid;
}

PGXPValue *pgxp_test_value(int kind, u32 which) {
    u32 bit;
    if (kind == 0) return memory_shadow(which, &bit);
    if (kind == 1) return which < 34 ? &s_gpr[which] : nullptr;
    if (kind == 2) return which < 32 ? &s_gte[which] : nullptr;
    if (kind == 3) return which < 32 ? &s_gtc[which] : nullptr;
    return nullptr;
}

PGXPScalar *pgxp_test_scalar(int kind, u32 which) {
    if (kind == 1) return which < 34 ? &s_gpr_s[which] : nullptr;
    if (kind == 2) return which < 32 ? &s_gte_s[which] : nullptr;
    if (kind == 3) return which < 32 ? &s_gtc_s[which] : nullptr;
    return nullptr;
}

void pgxp_test_fail_log_growth(int fail) { s_test_fail_log_growth = fail; }

// ---- GTE-side tracking ----

namespace {

constexpr u32 SXY0 = 12, SXY2 = 14, SXYP = 15;

// The screen FIFO advances by one; SXY2 is left for the caller to fill.
void advance_sxy() {
    // Oldest first: 13 must be copied into 12 before 14 overwrites it.
    s_gte[SXY0] = s_gte[SXY0 + 1];
    s_gte[SXY0 + 1] = s_gte[SXY2];
}

inline s32 half_s(u32 word, bool high) { return s32(s16(high ? word >> 16 : word)); }

// The three agreement windows, for a precise half p and the guest's half h.
inline bool loose_window(s32 p, s32 h) {
    const s64 d = s64(p) - s64(h) * 65536;
    return d >= -0xFFFF && d <= 0x1FFFF;
}
inline bool projection_window(s32 p, s32 h) {
    const s64 d = s64(p) - s64(h) * 65536;
    return d >= -0x3FFFF && d <= 0x4FFFF;
}
inline bool exact_half(s32 p, s32 h) { return (p >> 16) == h; }

// Pixels by which p strays from h; a loose half may lie anywhere in [h, h + 1].
double deviation(s32 p, s32 h, bool loose) {
    const double d = (double(p) - double(h) * 65536.0) / 65536.0;
    // With h = 10, a strict 11.25 strays by 1.25, while the same value marked loose strays by only
    // 0.25.
    if (!loose) return std::fabs(d);
    return d < 0 ? -d : (d > 1 ? d - 1 : 0);
}

bool within_tolerance(s32 p, s32 h, bool loose) {
    // A negative tolerance switches the limit off.
    return s_tolerance < 0 || deviation(p, h, loose) <= double(s_tolerance);
}

// A precise half of a register shadow standing for a 16-bit operand.
bool precise_half(const PGXPValue &v, bool high, s16 element, double *out) {
    const u16 valid = high ? PGXP_Y : PGXP_X, loose = high ? PGXP_Y_LOOSE : PGXP_X_LOOSE;
    if (!current(v) || !(v.flags & valid) || half_s(v.word, high) != element) return false;
    const double value = (high ? v.y : v.x) / 65536.0;
    if (v.flags & loose) {
        // A loose half may lie a pixel off the element; a strict one must have it as its whole
        // part, rounded down, so -2.25 stands for -3.
        const double d = value - element;
        if (!(d > -1.0 && d < 2.0)) return false;
    } else if (std::floor(value) != double(element)) {
        return false;
    }
    *out = value;
    return true;
}

// A whole-word operand: the scalar, or an exact shadow of a 16-bit word.
bool precise_word(const PGXPValue &v, const PGXPScalar &sc, u32 word, bool zero_extended_ok, double *out) {
    if (scalar_current(sc, word)) {
        *out = sc.value;
        return true;
    }
    if (!current(v) || v.word != word || (v.flags & 3) != 3) return false;
    const bool zero_ext = zero_extended_ok && word < 0x10000u;
    if (!is_s16(word) && !zero_ext) return false;
    if (v.y != s32(word & 0xFFFF0000u)) return false;
    *out = v.x / 65536.0 + ((zero_ext && (word & 0x8000u)) ? 65536.0 : 0.0);
    return true;
}

// Reason numbers follow the tests in pgxp_load_precise_word: 1 no current shadow, 2 another word,
// 3 a missing half, 4 no depth.
void note_word_miss(u32 address, u32 word, const PGXPValue *v, u8 reason) {
    PGXPWordMiss &r = s_miss_ring[s_miss_seq % kMissRingCapacity];
    r.sequence = s_miss_seq++;
    r.address = address;
    r.asked_word = word;
    r.shadow_word = v ? v->word : 0;
    r.shadow_flags = v ? u8(v->flags) : 0;
    r.shadow_current = v && current(*v);
    r.reason = reason;
}

}  // namespace

void pgxp_gte_reg_written(u32 reg, u32 value) {
    // Suppression is tested rather than g_pgxp_active, so the shadows also follow register writes
    // while tracking is disabled.
    if (s_suppress || reg > 31) return;
    if (reg == SXYP) {
        // Writing register 15 pushes: the two newer vertices move down and the value becomes the
        // newest, shown by 14 and 15 alike.
        advance_sxy();
        known_word(s_gte[SXY2], value);
        s_gte[SXYP] = s_gte[SXY2];
        return;
    }
    known_word(s_gte[reg], value);
    if (reg == SXY2) s_gte[SXYP] = s_gte[SXY2];
}

void pgxp_gte_push_sxy(s32 x, s32 y, u16 depth, u32 word) {
    if (!g_pgxp_active) return;
    ++s_stats.produced;
    advance_sxy();
    PGXPValue &v = s_gte[SXY2];
    v.x = x;
    v.y = y;
    v.depth = depth;
    // A depth of zero counts as no depth, so the flags then claim just X and Y. Marks left from
    // the slot's former vertex end here, so the unclamped and projection marks have to be added
    // after the push.
    v.flags = depth ? 0x07 : 0x03;
    v.word = word;
    v.generation = s_gen;
    s_gte[SXYP] = v;
}

void pgxp_gte_mark_unclamped(u32 depth) {
    if (!g_pgxp_active) return;
    s_gte[SXY2].flags |= PGXP_UNCLAMPED;
    // The unclamped depth shares the projection array. A later pgxp_gte_set_projection overwrites
    // it with its own third element, so the last caller decides what is kept there.
    s_gte[SXY2].projection[2] = float(depth);
    s_gte[SXYP] = s_gte[SXY2];
}

void pgxp_gte_set_projection(const float record[4]) {
    if (!g_pgxp_active || !s_projection_tracking || !record) return;
    s_gte[SXY2].flags |= PGXP_PROJECTION;
    std::memcpy(s_gte[SXY2].projection, record, sizeof s_gte[SXY2].projection);
    s_gte[SXYP] = s_gte[SXY2];
}

// Recomputes a projection in doubles from the unrounded sums, after checking that the guest's own
// result fits the same sums. Returns 1 for an unsaturated vertex, 2 for a saturated one, which is
// followed only with preserved projection, and 0 when no precise point applies. Coordinates come
// out as 16.16.
int pgxp_project_precise(s64 mac1, s64 mac2, s64 mac3, s32 shift, s32 ir1, s32 ir2, s32 sz, u32 h, s32 ofx, s32 ofy,
                         s64 x_num, s64 x_den, s32 *out_x, s32 *out_y) {
    const s64 z = mac3 >> 12;
    if (shift != 12 || x_den <= 0 || z <= 0) return 0;
    int kind;
    s64 expected_depth;
    if (ir1 == (mac1 >> 12) && ir2 == (mac2 >> 12) && z <= 0xFFFF) {
        expected_depth = z;
        kind = 1;
    } else {
        if (!s_preserve_projection) return 0;
        // Beyond the signed 44-bit range the GTE's sums overflow, so no precise point could match.
        // Inside it, ir1 and ir2 must equal the sums clamped to 16 bits.
        constexpr s64 lim = s64(1) << 43;
        for (s64 m : {mac1, mac2, mac3})
            if (m < -lim || m > lim - 1) return 0;
        const auto sat = [](s64 v) { return v < -0x8000 ? -0x8000 : v > 0x7FFF ? 0x7FFF : v; };
        if (ir1 != sat(mac1 >> 12) || ir2 != sat(mac2 >> 12)) return 0;
        expected_depth = z < 0xFFFF ? z : 0xFFFF;
        kind = 2;
    }
    // The GTE divider overflows when h reaches twice the depth, so such vertices have no quotient
    // to refine.
    if (sz != expected_depth || !(s64(h) < 2 * z)) return 0;
    // With mac1 = 100 << 12, mac3 = 400 << 12 and h = 200, k is 8 and mac1 * k is 50 pixels in
    // 16.16. An x_num equal to x_den and an offset of 160 pixels then give 210.
    const double k = double(h) * 65536.0 / double(mac3);
    const double x = double(mac1) * k * double(x_num) / double(x_den) + ofx;
    const double y = double(mac2) * k + ofy;
    // Clamps to -4096 up to just under 4096 pixels before the conversion, because casting an
    // out-of-range double to s32 is undefined.
    const auto fit = [](double v) -> s32 {
        if (v < -268435456.0) return s32(0xF0000000u);
        return s32(std::floor(v < 268435455.0 ? v : 268435455.0));
    };
    if (out_x) *out_x = fit(x);
    if (out_y) *out_y = fit(y);
    return kind;
}

int pgxp_ppp_accept(s32 x, s32 y, u32 word) {
    bool ok = true;
    for (int high = 0; high < 2 && ok; ++high) {
        const s32 h = half_s(word, high), p = high ? y : x;
        ok = (s_preserve_projection && h >= -1023 && h <= 1022) ? projection_window(p, h) : exact_half(p, h);
    }
    ++(ok ? s_stats.ppp_produced : s_stats.ppp_window_fallback);
    return ok;
}

void pgxp_gte_op_end(u32 command) {
    if (!g_pgxp_active) return;
    drop(s_gte_s[24]);
    // NCLIP and the two averaging commands leave IR and MAC1 to MAC3 alone, and 0x12 is MVMVA,
    // whose scalars pgxp_gte_mvmva sets itself. For other commands the scalars of those registers
    // end here.
    if (command == 0x06 || command == 0x12 || command == 0x2D || command == 0x2E) return;
    for (u32 r : {8u, 9u, 10u, 11u, 25u, 26u, 27u}) drop(s_gte_s[r]);
}

void pgxp_gte_mvmva(const PGXPMvmva *m) {
    if (!g_pgxp_active || !m) return;
    const auto reset = [m] {
        for (u32 j = 0; j < 3; ++j) {
            known_word(s_gte[25 + j], u32(m->mac[j]));
            known_word(s_gte[9 + j], m->ir[j]);
            drop(s_gte_s[25 + j]);
            drop(s_gte_s[9 + j]);
        }
    };
    // These two selections give results on the GTE that are not the plain matrix sum, so nothing
    // precise is derived from them.
    if (!s_cpu_mode || m->matrix_select == 3 || m->translation_select == 2) return reset();

    bool any = false;
    double mat[9], vec[3], tr[3];
    const u32 base = m->matrix_select * 8;
    for (u32 i = 0; i < 9; ++i) {
        double v;
        // Nine elements are packed two to a control register, even ones in the low half: element 5
        // is the high half of base + 2.
        const bool p = precise_half(s_gtc[base + i / 2], i & 1, m->matrix[i], &v);
        mat[i] = p ? v : m->matrix[i];
        any = any || p;
    }
    for (u32 k = 0; k < 3; ++k) {
        double v;
        bool p;
        if (m->vector_select == 3) {
            const u32 word = u32(s32(m->vector[k]));
            const PGXPValue &g = s_gte[9 + k];
            if (scalar_current(s_gte_s[9 + k], word)) {
                v = s_gte_s[9 + k].value;
                p = true;
            } else {
                // An IR register holds a sign-extended 16-bit value, so the shadow's upper half
                // must be exactly 0 or -1.0, which is -65536 in 16.16.
                p = current(g) && g.word == word && (g.flags & 3) == 3 && g.y == ((word & 0x80000000u) ? -65536 : 0);
                v = g.x / 65536.0;
            }
        } else {
            const u32 reg = 2 * m->vector_select + (k == 2 ? 1 : 0);
            p = precise_half(s_gte[reg], k == 1, m->vector[k], &v);
        }
        vec[k] = p ? v : m->vector[k];
        any = any || p;
    }
    for (u32 j = 0; j < 3; ++j) {
        tr[j] = double(m->translation[j]);
        if (m->translation_select > 1) continue;
        const u32 reg = (m->translation_select == 0 ? 5 : 13) + j;
        // m->translation is scaled by 4096; the division gives back the register word that the
        // shadow is compared with.
        const u32 word = u32(m->translation[j] / 4096);
        double v;
        if (precise_word(s_gtc[reg], s_gtc_s[reg], word, true, &v)) {
            tr[j] = v * 4096.0;
            any = true;
        }
    }
    // Runs only after the operands are gathered, because it overwrites the IR registers that
    // vector selection 3 reads.
    reset();
    if (!any) return;

    static constexpr u32 kOverflow[3] = {(1u << 30) | (1u << 27), (1u << 29) | (1u << 26), (1u << 28) | (1u << 25)};
    static constexpr u32 kIrSaturated[3] = {1u << 24, 1u << 23, 1u << 22};
    for (u32 j = 0; j < 3; ++j) {
        if (m->flag & kOverflow[j]) continue;
        s64 exact = m->translation[j];
        double value = tr[j];
        for (u32 k = 0; k < 3; ++k) {
            exact += s64(m->matrix[3 * j + k]) * s64(m->vector[k]);
            value += mat[3 * j + k] * vec[k];
        }
        // The integer sum is rebuilt from the same terms and compared with the guest's MAC. Only
        // when they agree can the double stand for that word; otherwise the component stays a
        // plain known word.
        if ((exact >> m->shift) != s64(m->mac[j])) continue;
        if (m->shift == 12) value /= 4096.0;
        set_scalar(s_gte_s[25 + j], value, u32(m->mac[j]));
        // IR gets the scalar only if it equals MAC, because a clamped IR no longer represents the
        // sum.
        if (!(m->flag & kIrSaturated[j]) && m->ir[j] == u32(m->mac[j])) set_scalar(s_gte_s[9 + j], value, m->ir[j]);
    }
}

int pgxp_gte_nclip_precise(const u32 words[3], s64 *out) {
    if (!g_pgxp_active || !words) return 0;
    s64 x[3], y[3];
    for (u32 i = 0; i < 3; ++i) {
        const PGXPValue &v = s_gte[SXY0 + i];
        if (!current(v) || (v.flags & 3) != 3 || v.word != words[i]) return 0;
        for (int high = 0; high < 2; ++high) {
            const s32 h = half_s(v.word, high), p = high ? v.y : v.x;
            const bool loose = v.flags & (high ? PGXP_Y_LOOSE : PGXP_X_LOOSE);
            // An unclamped vertex may lie far from its guest half, so under preserved projection
            // it skips the window test. The tolerance test still applies.
            if (!(s_preserve_projection && (v.flags & PGXP_UNCLAMPED))) {
                const bool ok = loose ? loose_window(p, h)
                                : (s_preserve_projection && h >= -1023 && h <= 1022) ? projection_window(p, h)
                                                                                      : exact_half(p, h);
                if (!ok) return 0;
            }
            if (!within_tolerance(p, h, loose)) return 0;
        }
        x[i] = v.x;
        y[i] = v.y;
    }
    ++s_stats.nclip_precise;
    // Twice the signed area, with 32 fractional bits: corners (0,0), (1,0) and (0,1) give 65536 *
    // 65536.
    if (out) *out = (x[1] - x[0]) * (y[2] - y[0]) - (y[1] - y[0]) * (x[2] - x[0]);
    return 1;
}

void pgxp_note_nclip(int disagree, int corrected) {
    if (disagree) ++s_stats.nclip_disagree;
    if (corrected) ++s_stats.nclip_corrected;
}

int pgxp_get_gte_sxy(u32 index, s32 *x, s32 *y) { return pgxp_get_gte_sxy_checked(index, 0, 0, x, y); }

int pgxp_get_gte_sxy_checked(u32 index, u32 word, int check_word, s32 *x, s32 *y) {
    if (index > 3) return 0;
    const PGXPValue &v = s_gte[SXY0 + index];
    if (!current(v) || (v.flags & 3) != 3 || (check_word && v.word != word)) return 0;
    if (x) *x = v.x;
    if (y) *y = v.y;
    return 1;
}

int pgxp_get_gte_projection(u32 index, u32 word, float out[4]) {
    if (index > 3 || !s_enabled || !s_projection_tracking) return 0;
    const PGXPValue &v = s_gte[SXY0 + index];
    if (!current(v) || v.word != word || (v.flags & 0x0B) != 0x0B) return 0;
    if (out) std::memcpy(out, v.projection, sizeof v.projection);
    return 1;
}

void pgxp_store_gte_reg(u32 address, u32 reg) {
    if (!g_pgxp_active) return;
    const PGXPValue &v = s_gte[reg & 31];
    if (!current(v)) return;
    u32 bit;
    PGXPValue *m = memory_shadow(address, &bit);
    if (!m) return;
    log_write(m, bit);
    *m = v;
    ++s_stats.swc2_stores;
}

int pgxp_store_flagged_gte_sxy(u32 address, u32 reg, u32 gte_word, u32 stored_word) {
    if (!g_pgxp_active || reg < 12 || reg > 15 || (address & 3)) return 0;
    // Follows a vertex whose upper bits were altered on the way to memory. The 11 coordinate bits
    // of each half must be untouched: 0x0010 stored as 0x0810 passes, and X moves up by 2048 whole
    // pixels to match.
    if ((gte_word ^ stored_word) & 0x07FF07FFu) return 0;
    const PGXPValue &v = s_gte[reg];
    if (!current(v) || v.word != gte_word || v.depth == 0 || (v.flags & 0x07) != 0x07) return 0;
    const s64 nx = s64(v.x) + s64(s16(u16(stored_word) - u16(gte_word))) * 65536;
    const s64 ny = s64(v.y) + s64(s16(u16(stored_word >> 16) - u16(gte_word >> 16))) * 65536;
    if (nx != s64(s32(nx)) || ny != s64(s32(ny))) return 0;
    u32 bit;
    PGXPValue *m = memory_shadow(address, &bit);
    if (!m) return 0;
    log_write(m, bit);
    *m = v;
    m->word = stored_word;
    m->x = s32(nx);
    m->y = s32(ny);
    return 1;
}

int pgxp_load_precise_word(u32 address, u32 word, s32 *x, u32 *y, u16 *depth) {
    if (!s_enabled) return 0;
    ++s_stats.word_lookups;
    u32 bit;
    const PGXPValue *m = memory_shadow(address, &bit);
    if (!m || !current(*m)) {
        ++s_stats.word_untracked;
        note_word_miss(address, word, m, 1);
        return 0;
    }
    if (m->word != word) {
        ++s_stats.word_mismatch;
        note_word_miss(address, word, m, 2);
        return 0;
    }
    if ((m->flags & 3) != 3) {
        ++s_stats.word_partial;
        note_word_miss(address, word, m, 3);
        return 0;
    }
    // x, y and depth are filled in from here on, even though a shadow without depth still returns
    // 0. A result of 0 therefore does not mean that the outputs were left alone.
    if (x) *x = m->x;
    if (y) *y = u32(m->y);
    const bool has_depth = (m->flags & PGXP_DEPTH) && m->depth != 0;
    if (depth) *depth = (m->flags & PGXP_DEPTH) ? m->depth : 0;
    if (has_depth) {
        ++s_stats.word_hit;
        return 1;
    }
    ++s_stats.word_no_z;
    note_word_miss(address, word, m, 4);
    return 0;
}

// ---- Precise vertices for the GPU ----

namespace {

// kind 2 is a shadow found through the address, 1 a match from the fallback lookup by word, 0
// none. It stays set after a refusal, which is how pgxp_get_precise_vertex can still recover the
// depth.
struct Candidate {
    s32 x, y;
    u16 depth;
    u16 flags;
    int kind;
};

// The GPU keeps 11 bits of each half; a precise value wraps with it.
s32 wrap_11bit(s32 p, s32 gpu, u32 half16) {
    const s32 half = s32(s16(half16));
    const s32 low11 = s32(half16 << 21) >> 21;
    const u32 upper = (half16 >> 11) & 0x1F;
    // Guest half 0x0810 reaches the GPU as 16, so p = 2064.5 moves down 2048 to 16.5. With upper
    // bits all 0 or all 1 the value is left as it is, and a half such as 1030, which the GPU reads
    // as -1018, then fails the agreement test.
    if (gpu == low11 && gpu != half && upper != 0 && upper != 0x1F) return s32(u32(p) + u32(gpu - half) * 65536u);
    return p;
}

bool agree_for_gpu(s32 p, s32 gpu, u32 word, bool high, bool loose) {
    const u32 sign = gpu < 0 ? 1 : 0;
    // The high half's bits 11 and 12 are bits 27 and 28 of the word. As in agrees, the wide window
    // needs both to repeat the sign; a loose half uses its own window.
    const u32 b11 = (word >> (high ? 27 : 11)) & 1, b12 = (word >> (high ? 28 : 12)) & 1;
    if (s_preserve_projection && !loose && gpu >= -1023 && gpu <= 1022 && b11 == sign && b12 == sign)
        return projection_window(p, gpu);
    return loose ? loose_window(p, gpu) : exact_half(p, gpu);
}

// Steps shared by the query and the probe; 0 none, else the candidate's kind.
// *stage tells a caller that counts why a candidate was refused.
enum Stage { kNone, kMismatch = 1, kTrunc = 2, kTolerance = 4 };

int decide(u32 address, u32 word, s32 x, s32 y, bool probe, Candidate *c, int *stage) {
    *stage = kNone;
    c->kind = 0;
    // Address 0xFFFFFFFF stands for a vertex without an address; only the fallback can answer
    // then.
    if (s_enabled && address != 0xFFFFFFFFu) {
        u32 bit;
        const PGXPValue *m = memory_shadow(address, &bit);
        if (m && current(*m) && (m->flags & 3)) {
            if (m->word == word && (m->flags & 3) == 3) {
                *c = Candidate{m->x, m->y, (m->flags & PGXP_DEPTH) ? m->depth : u16(0), m->flags, 2};
            } else {
                *stage |= kMismatch;
            }
        }
    }
    // A shadow with another word or with one half missing is noted as a mismatch and the fallback
    // is still tried, so a mismatch and a successful result can occur together.
    if (!c->kind && s_position_fallback) {
        s32 fx, fy;
        const int found = probe ? gte_geometry_correction_lookup_probe(word, &fx, &fy)
                                : gte_geometry_correction_lookup(word, &fx, &fy);
        if (found) *c = Candidate{fx, fy, 0, 0, 1};
    }
    if (!c->kind) return 0;
    c->x = wrap_11bit(c->x, x, word & 0xFFFFu);
    c->y = wrap_11bit(c->y, y, word >> 16);
    const bool lx = c->flags & PGXP_X_LOOSE, ly = c->flags & PGXP_Y_LOOSE;
    if (!(s_preserve_projection && (c->flags & PGXP_UNCLAMPED)) &&
        !(agree_for_gpu(c->x, x, word, false, lx) && agree_for_gpu(c->y, y, word, true, ly))) {
        *stage |= kTrunc;
        return 0;
    }
    if (!within_tolerance(c->x, x, lx) || !within_tolerance(c->y, y, ly)) {
        *stage |= kTolerance;
        return 0;
    }
    return c->kind;
}

}  // namespace

int pgxp_get_precise_vertex(u32 address, u32 word, s32 x, s32 y, s32 *out_x, s32 *out_y, u16 *out_depth) {
    ++s_stats.lookups;
    Candidate c;
    int stage;
    const int kind = decide(address, word, x, y, false, &c, &stage);
    if (stage & kMismatch) ++s_stats.value_mismatch;
    // Default answer: the guest's whole pixels as 16.16, used whenever decide refuses. Shifting as
    // unsigned keeps negative coordinates well defined.
    s32 px = s32(u32(x) << 16), py = s32(u32(y) << 16);
    u16 depth = 0;
    if (kind) {
        px = c.x;
        py = c.y;
        depth = c.depth;
        ++(kind == 2 ? s_stats.dataflow_hit : s_stats.fallback_hit);
        if (depth) ++s_stats.w_valid;
    } else {
        ++s_stats.native;
        if (stage & kTrunc) ++s_stats.trunc_reject;
        if (stage & kTolerance) {
            ++s_stats.tolerance_reject;
            // A shadow refused only for its distance may still supply its depth, so depth alone is
            // handed out while x and y stay native.
            if (c.kind == 2 && c.depth) {
                ++s_stats.depth_only;
                depth = c.depth;
            }
        }
    }
    if (out_x) *out_x = px;
    if (out_y) *out_y = py;
    if (out_depth) *out_depth = depth;
    return kind;
}

int pgxp_probe_precise_vertex(u32 address, u32 word, s32 x, s32 y) {
    Candidate c;
    int stage;
    return decide(address, word, x, y, true, &c, &stage);
}

float pgxp_get_unclamped_depth(u32 address, u32 word) {
    if (!g_pgxp_active || !s_preserve_projection) return 0;
    u32 bit;
    const PGXPValue *m = memory_shadow(address, &bit);
    if (!m || !current(*m) || m->word != word || (m->flags & 0x44) != 0x44) return 0;
    return m->projection[2];
}

int pgxp_load_projection(u32 address, u32 word, float out[4]) {
    if (!s_enabled || !s_projection_tracking) return 0;
    u32 bit;
    const PGXPValue *m = memory_shadow(address, &bit);
    if (!m || !current(*m) || m->word != word || (m->flags & 0x0B) != 0x0B) return 0;
    if (out) std::memcpy(out, m->projection, sizeof m->projection);
    return 1;
}

void pgxp_note_triangle(int precise_vertices) {
    ++(precise_vertices >= 3 ? s_stats.tri_precise : precise_vertices <= 0 ? s_stats.tri_native : s_stats.tri_mixed);
}

void pgxp_note_triangle_detail(const GpuPreciseTriangleRecord *record) {
    if (!record) return;
    GpuPreciseTriangleRecord &r = s_tri_ring[s_tri_seq % kTriRingCapacity];
    r = *record;
    // The record is the caller's except for two fields: the sequence number and render_pass, which
    // reports whether a checkpoint was open.
    r.sequence = s_tri_seq++;
    r.render_pass = s_ck_depth != 0;
}

void pgxp_note_rect_bypass(int whole) { ++(whole ? s_stats.rect_bypass : s_stats.rect_partial); }

void pgxp_get_stats(PGXPStats *out) {
    if (out) *out = s_stats;
}

u64 pgxp_tri_ring(GpuPreciseTriangleRecord **ring, u32 *capacity) {
    if (ring) *ring = s_tri_ring;
    if (capacity) *capacity = kTriRingCapacity;
    return s_tri_seq;
}

u64 pgxp_word_miss_ring(PGXPWordMiss **ring, u32 *capacity) {
    if (ring) *ring = s_miss_ring;
    if (capacity) *capacity = kMissRingCapacity;
    return s_miss_seq;
}

namespace {

static_assert(sizeof(PGXPProjectiveScope) <= 256, "fits the GPU core's scope buffer");
// These adapters drop unused results and turn raw memory into a scope. That memory must start with
// a zero open field, because a non-zero one makes the begin call fail.
void set_enabled_entry(int on) { pgxp_set_enabled(on); }
void set_projection_tracking_entry(int on) { pgxp_set_projection_tracking(on); }
int scope_begin_entry(void *saved) { return pgxp_projective_scope_begin(static_cast<PGXPProjectiveScope *>(saved)); }
void scope_end_entry(void *saved) { pgxp_projective_scope_end(static_cast<PGXPProjectiveScope *>(saved)); }

}  // namespace

void pgxp_fill_gpu_services(GpuServices *services) {
    if (!services) return;
    services->pgxp_get_precise_vertex = pgxp_get_precise_vertex;
    services->pgxp_get_unclamped_depth = pgxp_get_unclamped_depth;
    services->pgxp_probe_precise_vertex = pgxp_probe_precise_vertex;
    services->pgxp_note_rect_bypass = pgxp_note_rect_bypass;
    services->pgxp_note_triangle = pgxp_note_triangle;
    services->pgxp_note_triangle_detail = pgxp_note_triangle_detail;
    services->pgxp_set_enabled = set_enabled_entry;
    services->pgxp_set_projection_tracking = set_projection_tracking_entry;
    services->pgxp_projective_scope_begin = scope_begin_entry;
    services->pgxp_projective_scope_end = scope_end_entry;
}
