/*
 * Records guest variables for two consecutive frames, matches them and produces values in between.
 * A frame starts with psx_motion_begin, which swaps the two entry buffers; psx_motion_track then
 * copies guest values in, and psx_motion_prepare sorts both buffers and pairs equal variables that
 * moved plausibly. After that, psx_motion_apply writes the blends to guest memory and
 * psx_motion_blend_at hands out a single one. Pairs are indices into the sorted buffers, so they
 * hold until the next begin or prepare. Blending starts from the recorded copies, not from guest
 * memory, so several phases of one frame don't build on each other.
 */
#include "render_pass_motion.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>

#include "mod_services.h"

// One recorded variable. For the matrix kinds data holds nine rotation elements and then the
// translation at 9 to 11; vectors and angles use the first three slots and a word the first.
// sequence is the position in tracking order and decides which duplicate survives sorting.
struct MotionEntry {
    u32 address;
    u32 tag;
    u32 sequence;
    u8 kind;
    s32 data[12];
};

// Indices into the entries of the previous and the current frame, valid while both stay in sorted
// order.
struct MotionPair {
    u32 previous, current;
};

// open is set by psx_motion_begin and cleared by psx_motion_invalidate; sorted means ordered by
// variable with duplicates removed, and each new track clears it.
struct MotionFrame {
    MotionEntry *entries;
    u32 count, stamp, open, sorted;
};

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr u32 kMaxFrameDistance = 8;

// Countdown to a forced failure: 2 lets one allocation through, fails the next and is then back at
// 0, which is off.
int s_fail_at = 0;
int s_live = 0;

// The memory is zeroed, and a new set relies on that: both frames start closed and empty, with no
// pairs.
void *motion_alloc(size_t bytes) {
    if (s_fail_at > 0 && --s_fail_at == 0) return nullptr;
    void *p = std::calloc(1, bytes ? bytes : 1);
    if (p) ++s_live;
    return p;
}

void motion_free(void *p) {
    if (!p) return;
    std::free(p);
    --s_live;
}

// Halves go away from zero, so 2.5 gives 3 and -2.5 gives -3, which treats both directions of
// movement alike.
s64 round_away(double v) { return std::llround(v); }

// The difference is taken in doubles because b - a can overflow 32 bits when the signs differ.
s32 lerp_word(s32 a, s32 b, double t) { return s32(round_away(double(a) + (double(b) - double(a)) * t)); }

// Shortest signed way from a to b with 4096 units to the turn. From 4000 to 100 the masked
// difference is 196, not -3900; from 100 to 4000 it is 3900, which becomes -196. An exact half
// turn stays +2048.
s16 angle_delta(s32 a, s32 b) {
    s32 d = (b - a) & 4095;
    if (d > 2048) d -= 4096;
    return s16(d);
}

// Accepts a 4.12 matrix whose rows are within 4 percent of length 4096 and nearly perpendicular:
// 163.84 is 4 percent of 4096, and 671088.64 is 4 percent of 4096 squared. Scaled or skewed
// matrices fail and are blended element by element, if at all.
bool rotation_ok(const s16 *m) {
    for (int r = 0; r < 3; ++r) {
        double length2 = 0;
        for (int c = 0; c < 3; ++c) length2 += double(m[r * 3 + c]) * double(m[r * 3 + c]);
        if (std::fabs(std::sqrt(length2) - 4096.0) > 163.84) return false;
    }
    for (int r = 0; r < 3; ++r)
        for (int s = r + 1; s < 3; ++s) {
            double dot = 0;
            for (int c = 0; c < 3; ++c) dot += double(m[r * 3 + c]) * double(m[s * 3 + c]);
            if (std::fabs(dot) > 671088.64) return false;
        }
    return true;
}

double determinant(const s16 *m) {
    const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
    return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
}

// Rotations as doubles; an improper one has its third row negated.
struct Rotation {
    double m[9];
    bool negated;
};

// A quaternion can't express a mirrored matrix. Negating one row flips the sign of the determinant
// and leaves a pure rotation, and the flag lets the caller mirror the result back.
Rotation proper(const s16 *m) {
    Rotation r{};
    for (int i = 0; i < 9; ++i) r.m[i] = double(m[i]) / 4096.0;
    if (determinant(m) < 0) {
        r.negated = true;
        for (int c = 0; c < 3; ++c) r.m[6 + c] = -r.m[6 + c];
    }
    return r;
}

// Returns how many of the two were mirrored. 0 or 2 means they can be blended as rotations; 1
// means no turn leads from one to the other.
int proper_pair(const s16 *a, const s16 *b, Rotation *ra, Rotation *rb) {
    *ra = proper(a);
    *rb = proper(b);
    return int(ra->negated) + int(rb->negated);
}

struct Quat {
    double w, x, y, z;
};

// Each branch divides by a root built from the dominant diagonal terms, which keeps the divisor
// away from zero. The identity has trace 3, so s is 4 and w is 1. A half turn about x has trace
// -1, takes the second branch, and gets s = 4 and x = 1.
Quat to_quat(const Rotation &r) {
    const auto m = [&](int row, int col) { return r.m[row * 3 + col]; };
    const double trace = m(0, 0) + m(1, 1) + m(2, 2);
    Quat q{};
    if (trace > 0) {
        const double s = 2.0 * std::sqrt(trace + 1.0);
        q = {s / 4, (m(2, 1) - m(1, 2)) / s, (m(0, 2) - m(2, 0)) / s, (m(1, 0) - m(0, 1)) / s};
    } else if (m(0, 0) > m(1, 1) && m(0, 0) > m(2, 2)) {
        const double s = 2.0 * std::sqrt(1.0 + m(0, 0) - m(1, 1) - m(2, 2));
        q = {(m(2, 1) - m(1, 2)) / s, s / 4, (m(0, 1) + m(1, 0)) / s, (m(0, 2) + m(2, 0)) / s};
    } else if (m(1, 1) > m(2, 2)) {
        const double s = 2.0 * std::sqrt(1.0 + m(1, 1) - m(0, 0) - m(2, 2));
        q = {(m(0, 2) - m(2, 0)) / s, (m(0, 1) + m(1, 0)) / s, s / 4, (m(1, 2) + m(2, 1)) / s};
    } else {
        const double s = 2.0 * std::sqrt(1.0 + m(2, 2) - m(0, 0) - m(1, 1));
        q = {(m(1, 0) - m(0, 1)) / s, (m(0, 2) + m(2, 0)) / s, (m(1, 2) + m(2, 1)) / s, s / 4};
    }
    // The input rows may be slightly off unit length, so the result is normalised before its dot
    // product is used as a cosine.
    const double n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    if (n > 0) q = {q.w / n, q.x / n, q.y / n, q.z / n};
    return q;
}

double quat_dot(const Quat &a, const Quat &b) { return a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z; }

// Back to 4.12, where 1.0 is 4096. The clamp comes before the cast so that an element beyond the
// 16-bit range saturates and doesn't wrap.
s16 fixed_element(double v) { return s16(round_away(std::clamp(v * 4096.0, -32768.0, 32767.0))); }

// Allows each element to differ by at most 4096, that is 1.0, as a measure of closeness for
// matrices that aren't rotations.
bool elements_close(const s16 *a, const s16 *b) {
    for (int i = 0; i < 9; ++i)
        if (std::abs(int(a[i]) - int(b[i])) > 4096) return false;
    return true;
}

// Writes the rotation at t between a and b and returns 1, or copies b and returns 0. Two valid
// rotations of equal handedness go through quaternions; if either fails rotation_ok, close
// elements are blended linearly. A limit of zero or less stands for half a turn.
int blend_rotation(const s16 *a, const s16 *b, double t, double limit, s16 *out) {
    const bool a_ok = rotation_ok(a), b_ok = rotation_ok(b);
    if (a_ok && b_ok) {
        Rotation ra, rb;
        const int negated = proper_pair(a, b, &ra, &rb);
        if (negated != 1) {
            const Quat qa = to_quat(ra);
            Quat qb = to_quat(rb);
            double dot = quat_dot(qa, qb);
            // q and -q are the same rotation. Flipping one so that the dot product isn't negative
            // makes the blend take the shorter arc, and the turn can't exceed pi.
            if (dot < 0) {
                qb = {-qb.w, -qb.x, -qb.y, -qb.z};
                dot = -dot;
            }
            // Rounding can push the dot product just above 1, where acos would return NaN. The
            // angle is half the actual turn, hence the doubling in the limit test.
            const double angle = std::acos(std::min(dot, 1.0));
            if (2.0 * angle <= (limit > 0 ? limit : kPi)) {
                double wa = 1.0 - t, wb = t;
                // For nearly equal rotations sin(angle) approaches zero, so the linear weights are
                // kept to avoid dividing by it.
                if (angle > 0.000001) {
                    wa = std::sin((1.0 - t) * angle) / std::sin(angle);
                    wb = std::sin(t * angle) / std::sin(angle);
                }
                const double w = wa * qa.w + wb * qb.w, x = wa * qa.x + wb * qb.x, y = wa * qa.y + wb * qb.y,
                             z = wa * qa.z + wb * qb.z;
                double m[9] = {
                    1 - 2 * (y * y + z * z), 2 * (x * y - z * w),     2 * (x * z + y * w),
                    2 * (x * y + z * w),     1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
                    2 * (x * z - y * w),     2 * (y * z + x * w),     1 - 2 * (x * x + y * y),
                };
                // Both inputs were mirrored, so the third row is negated again to restore their
                // handedness.
                if (negated == 2)
                    for (int c = 0; c < 3; ++c) m[6 + c] = -m[6 + c];
                for (int i = 0; i < 9; ++i) out[i] = fixed_element(m[i]);
                return 1;
            }
        }
    } else if (elements_close(a, b)) {
        for (int i = 0; i < 9; ++i) out[i] = s16(lerp_word(a[i], b[i], t));
        return 1;
    }
    std::memcpy(out, b, 9 * sizeof(s16));
    return 0;
}

// The turn between two rotations as the plausibility check sees it.
bool rotation_plausible(const s16 *a, const s16 *b, const double *limits) {
    if (!rotation_ok(a) || !rotation_ok(b)) return elements_close(a, b);
    Rotation ra, rb;
    // With mixed handedness there is no angle to measure. Such a pair passes only under a turn
    // limit of at least a full turn, and blend_rotation then takes the newer rotation as it is.
    if (proper_pair(a, b, &ra, &rb) == 1) return limits && limits[1] > 0 && limits[1] >= kTwoPi;
    const double angle_limit = limits && limits[1] > 0 ? limits[1] : kPi;
    // The absolute value has the same effect as the sign flip in blend_rotation: both measure the
    // shorter turn.
    const double dot = std::fabs(quat_dot(to_quat(ra), to_quat(rb)));
    return 2.0 * std::acos(std::min(dot, 1.0)) <= angle_limit;
}

double distance3(const s32 *a, const s32 *b) {
    double sum = 0;
    for (int i = 0; i < 3; ++i) {
        const double d = double(b[i]) - double(a[i]);
        sum += d * d;
    }
    return std::sqrt(sum);
}

void rotation_halves(const s32 *data, s16 *out) {
    for (int i = 0; i < 9; ++i) out[i] = s16(data[i]);
}

// Expects two entries of the same kind. The position limit is per frame and grows with the
// distance, so a limit of 100 across 3 frames allows 300; the turn limit isn't scaled. A missing
// or non-positive position limit allows any movement.
bool pair_plausible(const MotionEntry &a, const MotionEntry &b, const double *limits, u32 distance) {
    const double position_limit =
        limits && limits[0] > 0 ? double(distance) * limits[0] : std::numeric_limits<double>::infinity();
    s16 ra[9], rb[9];
    rotation_halves(a.data, ra);
    rotation_halves(b.data, rb);
    switch (a.kind) {
    case PSX_MOTION_MATRIX:
        return distance3(a.data + 9, b.data + 9) <= position_limit && rotation_plausible(ra, rb, limits);
    case PSX_MOTION_ROTATION:
        return rotation_plausible(ra, rb, limits);
    case PSX_MOTION_MATRIX_TRANSLATE:
        return distance3(a.data + 9, b.data + 9) <= position_limit;
    case PSX_MOTION_LONG_VECTOR:
    case PSX_MOTION_SHORT_VECTOR:
        return distance3(a.data, b.data) <= position_limit;
    case PSX_MOTION_ANGLES: {
        const bool limited = limits && limits[1] > 0;
        // Radians become 12-bit units, so a limit of pi/2 gives 1024. Without a limit all three
        // angles pass, because angle_delta never exceeds 2048 in size.
        const double bound = limited ? limits[1] * 4096.0 / kTwoPi : 0;
        for (int i = 0; i < 2; ++i)
            if (limited && std::abs(angle_delta(a.data[i], b.data[i])) > bound) return false;
        return std::abs(angle_delta(a.data[2], b.data[2])) <= (limited ? bound : 2048.0);
    }
    case PSX_MOTION_WORD:
        return std::fabs(double(b.data[0]) - double(a.data[0])) <= position_limit;
    default:
        return false;
    }
}

// out has the layout blend_at hands out for the kind.
void blend_entries(const MotionEntry &a, const MotionEntry &b, double t, void *out) {
    switch (a.kind) {
    case PSX_MOTION_MATRIX:
    case PSX_MOTION_MATRIX_TRANSLATE:
    case PSX_MOTION_ROTATION: {
        PsxGuestMatrix m{};
        s16 ra[9], rb[9];
        rotation_halves(a.data, ra);
        rotation_halves(b.data, rb);
        // The translate-only kind keeps the newer rotation. The others pass a full turn as limit
        // because psx_motion_prepare has already judged the turn.
        if (a.kind == PSX_MOTION_MATRIX_TRANSLATE)
            std::memcpy(m.rotation, rb, sizeof rb);
        else
            blend_rotation(ra, rb, t, kTwoPi, m.rotation);
        if (a.kind != PSX_MOTION_ROTATION)
            for (int i = 0; i < 3; ++i) m.translation[i] = lerp_word(a.data[9 + i], b.data[9 + i], t);
        std::memcpy(out, &m, sizeof m);
        return;
    }
    case PSX_MOTION_ANGLES: {
        s32 v[3];
        // The sum may leave the 12-bit range: halfway from 4000 to 100 is 4098. write_value masks
        // it to 2, while psx_motion_blend_at hands out 4098.
        for (int i = 0; i < 3; ++i) v[i] = s32(round_away(double(a.data[i]) + angle_delta(a.data[i], b.data[i]) * t));
        std::memcpy(out, v, sizeof v);
        return;
    }
    case PSX_MOTION_WORD: {
        const s32 v = lerp_word(a.data[0], b.data[0], t);
        std::memcpy(out, &v, sizeof v);
        return;
    }
    default: {
        s32 v[3];
        for (int i = 0; i < 3; ++i) v[i] = lerp_word(a.data[i], b.data[i], t);
        std::memcpy(out, v, sizeof v);
    }
    }
}

// The stored value in the layout of blend_at.
void stored_value(const MotionEntry &e, void *out) {
    switch (e.kind) {
    case PSX_MOTION_MATRIX:
    case PSX_MOTION_MATRIX_TRANSLATE:
    case PSX_MOTION_ROTATION: {
        PsxGuestMatrix m{};
        rotation_halves(e.data, m.rotation);
        if (e.kind != PSX_MOTION_ROTATION)
            for (int i = 0; i < 3; ++i) m.translation[i] = e.data[9 + i];
        std::memcpy(out, &m, sizeof m);
        return;
    }
    case PSX_MOTION_WORD:
        std::memcpy(out, e.data, sizeof(s32));
        return;
    default:
        std::memcpy(out, e.data, 3 * sizeof(s32));
    }
}

// Copies the guest value into data, widening halves with their sign. The kind must be one that
// psx_motion_track admits, since anything unlisted is read as a single word.
void read_entry(MotionEntry &e) {
    const u32 at = e.address;
    switch (e.kind) {
    case PSX_MOTION_MATRIX:
    case PSX_MOTION_MATRIX_TRANSLATE:
        // The translation starts at byte 20, after 18 bytes of rotation and 2 of padding. The
        // fallthrough reads the rotation for the translate-only kind too, because its blended
        // matrix has to contain one.
        for (u32 i = 0; i < 3; ++i) e.data[9 + i] = s32(psx_mod_read_word(at + 20 + 4 * i));
        [[fallthrough]];
    case PSX_MOTION_ROTATION:
        for (u32 i = 0; i < 9; ++i) e.data[i] = s16(psx_mod_read_half(at + 2 * i));
        return;
    case PSX_MOTION_LONG_VECTOR:
        for (u32 i = 0; i < 3; ++i) e.data[i] = s32(psx_mod_read_word(at + 4 * i));
        return;
    case PSX_MOTION_SHORT_VECTOR:
    case PSX_MOTION_ANGLES:
        for (u32 i = 0; i < 3; ++i) e.data[i] = s16(psx_mod_read_half(at + 2 * i));
        return;
    default:
        e.data[0] = s32(psx_mod_read_word(at));
    }
}

// Takes a value in the layout blend_entries produces and stores it in the guest's own format for
// the kind.
void write_value(u32 kind, u32 at, const void *value) {
    switch (kind) {
    case PSX_MOTION_MATRIX:
    case PSX_MOTION_MATRIX_TRANSLATE: {
        PsxGuestMatrix m;
        std::memcpy(&m, value, sizeof m);
        // The translate-only kind leaves the rotation in guest memory untouched.
        psx_motion_write_matrix(at, &m, kind == PSX_MOTION_MATRIX);
        return;
    }
    case PSX_MOTION_ROTATION: {
        PsxGuestMatrix m;
        std::memcpy(&m, value, sizeof m);
        // Writes 18 bytes and no more, since this kind promises nothing about what follows the
        // nine halves.
        for (u32 i = 0; i < 9; ++i) psx_mod_write_half(at + 2 * i, u16(m.rotation[i]));
        return;
    }
    case PSX_MOTION_WORD: {
        s32 v;
        std::memcpy(&v, value, sizeof v);
        psx_mod_write_word(at, u32(v));
        return;
    }
    default: {
        s32 v[3];
        std::memcpy(v, value, sizeof v);
        for (u32 i = 0; i < 3; ++i) {
            if (kind == PSX_MOTION_LONG_VECTOR)
                psx_mod_write_word(at + 4 * i, u32(v[i]));
            else
                psx_mod_write_half(at + 2 * i, kind == PSX_MOTION_ANGLES ? u32(v[i]) & 0xFFFu : u16(v[i]));
        }
    }
    }
}

// std::sort doesn't keep equal elements in order, so the sequence breaks ties and places the
// latest track of a variable last among its duplicates.
bool entry_before(const MotionEntry &a, const MotionEntry &b) {
    if (a.address != b.address) return a.address < b.address;
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.sequence < b.sequence;
}

bool same_variable(const MotionEntry &a, const MotionEntry &b) { return a.address == b.address && a.kind == b.kind; }

// The same order without the sequence, for merging two frames and for searching by a probe that
// has no sequence.
bool variable_before(const MotionEntry &a, const MotionEntry &b) {
    return a.address != b.address ? a.address < b.address : a.kind < b.kind;
}

// Sorts once and removes duplicates in place. Tracking A, B, A sorts to A0, A2, B1 and keeps A2
// and B1. This changes both count and positions, so indices taken earlier no longer hold.
void sort_frame(MotionFrame &f) {
    if (f.sorted) return;
    std::sort(f.entries, f.entries + f.count, entry_before);
    u32 kept = 0;
    for (u32 i = 0; i < f.count; ++i) {
        if (kept > 0 && same_variable(f.entries[kept - 1], f.entries[i]))
            f.entries[kept - 1] = f.entries[i];  // the later track wins
        else
            f.entries[kept++] = f.entries[i];
    }
    f.count = kept;
    f.sorted = 1;
}

}  // namespace

// The two frames swap roles through current, and the other one is the previous frame. Each current
// entry forms at most one pair, so capacity is enough for pairs too.
struct PsxMotionSet {
    u32 capacity;
    MotionFrame frames[2];
    u32 current;
    u32 previous_was_open;
    MotionPair *pairs;
    u32 pair_count;
    u32 distance;
};

void psx_motion_fail_allocation(int nth) { s_fail_at = nth > 0 ? nth : 0; }

int psx_motion_live_allocations() { return s_live; }

PsxMotionSet *psx_motion_set_create(u32 capacity) {
    if (capacity == 0) return nullptr;
    auto *set = static_cast<PsxMotionSet *>(motion_alloc(sizeof(PsxMotionSet)));
    if (!set) return nullptr;
    set->capacity = capacity;
    for (MotionFrame &f : set->frames) f.entries = static_cast<MotionEntry *>(motion_alloc(sizeof(MotionEntry) * capacity));
    set->pairs = static_cast<MotionPair *>(motion_alloc(sizeof(MotionPair) * capacity));
    // Checked after all three attempts. Destroying a partly built set works because the failed
    // pointers are null and motion_free ignores those.
    if (!set->frames[0].entries || !set->frames[1].entries || !set->pairs) {
        psx_motion_set_destroy(set);
        return nullptr;
    }
    return set;
}

void psx_motion_set_destroy(PsxMotionSet *set) {
    if (!set) return;
    for (MotionFrame &f : set->frames) motion_free(f.entries);
    motion_free(set->pairs);
    motion_free(set);
}

// Keeps the buffers but closes both frames, so blending resumes only after two further frames have
// begun, for instance after a jump in the scene.
void psx_motion_invalidate(PsxMotionSet *set) {
    if (!set) return;
    for (MotionFrame &f : set->frames) f.count = f.stamp = f.open = f.sorted = 0;
    set->previous_was_open = 0;
    set->pair_count = 0;
    set->distance = 0;
}

// Turns the current frame into the previous one and reuses the older buffer. Pairs are dropped
// because they point into the buffer about to be refilled.
void psx_motion_begin(PsxMotionSet *set, u32 stamp) {
    if (!set) return;
    // Must be read before the swap, while current still names the frame that is ending.
    set->previous_was_open = set->frames[set->current].open;
    set->current ^= 1u;
    MotionFrame &f = set->frames[set->current];
    f.count = 0;
    f.stamp = stamp;
    f.open = 1;
    f.sorted = 0;
    set->pair_count = 0;
    set->distance = 0;
}

// Takes the guest value at the moment of the call, so call it once the game has updated the
// variable. Repeated tracks of one variable each use a slot until sorting merges them.
int psx_motion_track(PsxMotionSet *set, u32 kind, u32 address, u32 tag) {
    if (!set || kind < PSX_MOTION_MATRIX || kind > PSX_MOTION_ROTATION) return 0;
    MotionFrame &f = set->frames[set->current];
    if (!f.open || f.count >= set->capacity) return 0;
    MotionEntry &e = f.entries[f.count];
    e = MotionEntry{address, tag, f.count, u8(kind), {}};
    read_entry(e);
    ++f.count;
    f.sorted = 0;
    return 1;
}

// Sorts, pairs and counts. It may be called again after more tracks, since it rebuilds the pairs
// from scratch. The entries statistic is counted after duplicates are merged.
u32 psx_motion_prepare(PsxMotionSet *set, const double *limits, PsxMotionPrepareStats *stats) {
    PsxMotionPrepareStats s{};
    if (!set || !set->frames[set->current].open) {
        if (stats) *stats = s;
        return 0;
    }
    MotionFrame &cur = set->frames[set->current];
    MotionFrame &prev = set->frames[set->current ^ 1u];
    sort_frame(cur);
    set->pair_count = 0;
    s.entries = cur.count;
    // Unsigned subtraction survives a wrapping stamp: from 0xFFFFFFFF to 1 is 2. A repeated stamp
    // gives 0 and one that went backwards a huge distance, and neither is paired.
    const u32 distance = cur.stamp - prev.stamp;
    if (!set->previous_was_open || !prev.open || distance < 1 || distance > kMaxFrameDistance) {
        set->distance = 0;
        s.unpaired = cur.count;
        if (stats) *stats = s;
        return 0;
    }
    set->distance = distance;
    sort_frame(prev);
    // Both frames are sorted alike, so p only moves forward and one walk through each is enough.
    u32 p = 0;
    for (u32 c = 0; c < cur.count; ++c) {
        const MotionEntry &e = cur.entries[c];
        while (p < prev.count && variable_before(prev.entries[p], e)) ++p;
        // A differing tag means the address now belongs to something else, and blending the two
        // would draw a movement that never happened.
        if (p >= prev.count || !same_variable(prev.entries[p], e) || prev.entries[p].tag != e.tag) {
            ++s.unpaired;
            continue;
        }
        if (pair_plausible(prev.entries[p], e, limits, distance))
            set->pairs[set->pair_count++] = {p, c};
        else
            ++s.rejected;
    }
    s.pairs = set->pair_count;
    s.distance = distance;
    if (stats) *stats = s;
    return set->pair_count;
}

// Writes the paired variables only, so others keep what guest memory holds. A t of 0 writes the
// previous values and 1 the current ones. The caller has to restore guest memory afterwards if the
// game needs its real state.
void psx_motion_apply(PsxMotionSet *set, double t) {
    if (!set) return;
    const MotionFrame &cur = set->frames[set->current];
    const MotionFrame &prev = set->frames[set->current ^ 1u];
    for (u32 i = 0; i < set->pair_count; ++i) {
        const MotionEntry &a = prev.entries[set->pairs[i].previous];
        const MotionEntry &b = cur.entries[set->pairs[i].current];
        alignas(8) unsigned char value[sizeof(PsxGuestMatrix)];
        blend_entries(a, b, t, value);
        write_value(b.kind, b.address, value);
    }
}

// Reads from the recorded frame without touching guest memory. Before psx_motion_prepare has
// sorted the frame it can return only the recorded current value.
int psx_motion_blend_at(PsxMotionSet *set, u32 kind, u32 address, double t, void *out) {
    if (!set || !out) return -1;
    const MotionFrame &cur = set->frames[set->current];
    if (!cur.open) return -1;
    if (!cur.sorted) {
        // Searches from the end so that the latest track wins, as it does in sort_frame.
        for (u32 i = cur.count; i-- > 0;) {
            if (cur.entries[i].address == address && cur.entries[i].kind == kind) {
                stored_value(cur.entries[i], out);
                return 0;
            }
        }
        return -1;
    }
    MotionEntry probe{};
    probe.address = address;
    probe.kind = u8(kind);
    const MotionEntry *begin = cur.entries, *end = cur.entries + cur.count;
    const MotionEntry *at = std::lower_bound(begin, end, probe, variable_before);
    if (at == end || !same_variable(*at, probe)) return -1;
    const u32 index = u32(at - cur.entries);
    const MotionPair *pairs_begin = set->pairs, *pairs_end = set->pairs + set->pair_count;
    // Pairs were appended in ascending order of current, which makes this binary search valid. No
    // match means the variable was unpaired or rejected.
    const MotionPair *pair = std::lower_bound(pairs_begin, pairs_end, index,
                                              [](const MotionPair &p, u32 i) { return p.current < i; });
    if (pair == pairs_end || pair->current != index) {
        stored_value(*at, out);
        return 0;
    }
    blend_entries(set->frames[set->current ^ 1u].entries[pair->previous], *at, t, out);
    return 1;
}

// Unlike a tracked matrix, the translation also jumps to b when the rotation can't be blended. The
// result is built in a local matrix, so out may be the same object as a or b.
int psx_motion_blend_matrix(const PsxGuestMatrix *a, const PsxGuestMatrix *b, double t, double limit,
                            PsxGuestMatrix *out) {
    if (!a || !b || !out) return 0;
    PsxGuestMatrix m{};
    const int blended = blend_rotation(a->rotation, b->rotation, t, limit, m.rotation);
    for (int i = 0; i < 3; ++i)
        m.translation[i] = blended ? lerp_word(a->translation[i], b->translation[i], t) : b->translation[i];
    *out = m;
    return blended;
}

void psx_motion_read_matrix(u32 address, PsxGuestMatrix *matrix) {
    if (!matrix) return;
    for (u32 i = 0; i < 9; ++i) matrix->rotation[i] = s16(psx_mod_read_half(address + 2 * i));
    matrix->padding = s16(psx_mod_read_half(address + 18));
    for (u32 i = 0; i < 3; ++i) matrix->translation[i] = s32(psx_mod_read_word(address + 20 + 4 * i));
}

// The padding half is left alone, although psx_motion_read_matrix reads it.
void psx_motion_write_matrix(u32 address, const PsxGuestMatrix *matrix, int with_rotation) {
    if (!matrix) return;
    if (with_rotation)
        for (u32 i = 0; i < 9; ++i) psx_mod_write_half(address + 2 * i, u16(matrix->rotation[i]));
    for (u32 i = 0; i < 3; ++i) psx_mod_write_word(address + 20 + 4 * i, u32(matrix->translation[i]));
}

u32 psx_motion_identity(u32 a, u32 b, u32 c) {
    u32 h = 0x811C9DC5u;
    for (u32 word : {a, b, c})
        for (int i = 0; i < 4; ++i) {
            // Bytes are taken by shifting, so the result doesn't depend on the host's byte order.
            h ^= (word >> (8 * i)) & 0xFFu;
            h *= 16777619u;
        }
    return h;
}
