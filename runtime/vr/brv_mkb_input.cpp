/*
 * Holds the angle, zoom, stick and matrix arithmetic, keeping nothing between calls except what
 * the caller's own structures carry. Motion events add pixels to a BrvMkbMouse; a later take turns
 * them into whole angle units, at a gain blended from two sensitivities and the zoom, and leaves
 * the fraction behind for the next take. The deltas then pass through the look or mounted limits,
 * which work in 64 bits before narrowing. The matrix functions round to the guest's scaled
 * integers last.
 */
#include "brv_mkb_input.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double kMotionLimit = 1000000.0;
constexpr s64 kTurn = BRV_MKB_TURN;

// Smoothstep: flat at both ends, with 0.25 giving 0.15625 and 0.5 giving 0.5. Callers clamp to
// 0..1 first.
double ease(double a) { return a * a * (3.0 - 2.0 * a); }

// The % operator keeps the sign of a negative value, so the second addition is needed to bring -1
// to kTurn - 1.
s64 modulo_turn(s64 value) { return ((value % kTurn) + kTurn) % kTurn; }

// Into (-2^27, 2^27].
s32 wrap_half_turn(s64 value) {
    s64 r = modulo_turn(value);
    // Three quarters of a turn becomes minus a quarter, while exactly half a turn stays positive.
    if (r > kTurn / 2) r -= kTurn;
    return s32(r);
}

double radians(s32 angle) { return double(angle) * 2.0 * std::numbers::pi / double(kTurn); }

// Truncation keeps fractions of either sign in the mouse, and the clamp comes before the cast
// because converting an out-of-range double is undefined.
s32 truncate_angle(double value) { return s32(std::clamp(std::trunc(value), -2147483647.0, 2147483647.0)); }

}  // namespace

void brv_mkb_mouse_reset(BrvMkbMouse *mouse) {
    if (mouse) *mouse = {};
}

void brv_mkb_mouse_motion(BrvMkbMouse *mouse, double dx, double dy) {
    if (!mouse) return;
    // A NaN or infinity would spoil every later sum, so one bad event drops all the motion
    // gathered so far.
    if (!std::isfinite(dx) || !std::isfinite(dy)) {
        *mouse = {};
        return;
    }
    mouse->x = std::clamp(mouse->x + std::clamp(dx, -kMotionLimit, kMotionLimit), -kMotionLimit, kMotionLimit);
    mouse->y = std::clamp(mouse->y + std::clamp(dy, -kMotionLimit, kMotionLimit), -kMotionLimit, kMotionLimit);
}

int brv_mkb_mouse_take_scaled(BrvMkbMouse *mouse, double gain, s32 *yaw, s32 *pitch) {
    if (yaw) *yaw = 0;
    if (pitch) *pitch = 0;
    if (!mouse || !yaw || !pitch || !std::isfinite(gain) || gain <= 0.0 || gain > 8.0) return 0;
    // At gain 1 a pixel is 65536 units, so 4096 pixels make a full turn.
    const double k = gain * 65536.0;
    const s32 yaw_units = truncate_angle(mouse->x * k);
    const s32 pitch_units = truncate_angle(mouse->y * k);
    // Only the units handed out are subtracted: at gain 0.5, motion worth 1.6 units gives 1 now
    // and keeps 0.6 for the next take.
    mouse->x -= double(yaw_units) / k;
    mouse->y -= double(pitch_units) / k;
    *yaw = yaw_units;
    *pitch = -pitch_units;
    return 1;
}

double brv_mkb_look_gain(s32 look, s32 aim, s32 zoom_percent, double zoom_position) {
    if (look < 1 || look > 10 || aim < 1 || aim > 10 || zoom_percent < 100 || zoom_percent > 250 ||
        !std::isfinite(zoom_position))
        return 0.0;
    const double s = ease(std::clamp(zoom_position, 0.0, 1.0));
    // With look 5, aim 4 and zoom 125 the gain runs from 0.5 unaimed to 0.4 / 1.25 = 0.32 fully
    // aimed.
    return (look * (1.0 - s) + aim * s) / 10.0 / ((zoom_percent / 100.0 - 1.0) * s + 1.0);
}

double brv_mkb_zoom_step(double position, int aiming) {
    double next = std::clamp(position + (aiming ? 1.0 / 3.0 : -1.0 / 3.0), 0.0, 1.0);
    // Adding or subtracting thirds can miss the ends by a rounding error; snapping makes them
    // exactly 0 and 1.
    if (next < 1e-9) next = 0.0;
    if (next > 0.999999999) next = 1.0;
    return next;
}

double brv_mkb_zoom_ease(double position) { return ease(std::clamp(position, 0.0, 1.0)); }

int brv_mkb_apply_look(BrvMkbLookPair pairs[2], s32 yaw_delta, s32 pitch_delta) {
    if (!pairs) return 0;
    const s64 limit = BRV_MKB_PITCH_LIMIT;
    for (int i = 0; i < 2; ++i)
        if (pairs[i].pitch < -limit || pairs[i].pitch > limit) return 0;
    const s64 highest = std::max(pairs[0].pitch, pairs[1].pitch);
    const s64 lowest = std::min(pairs[0].pitch, pairs[1].pitch);
    // Both pitches move by the same amount, so their difference survives: 10 and 30 units below
    // the upper limit, a delta of 50 becomes 10.
    const s64 pitch = std::clamp<s64>(pitch_delta, -limit - lowest, limit - highest);
    const s64 yaw = modulo_turn(yaw_delta);
    for (int i = 0; i < 2; ++i) {
        pairs[i].pitch = s32(pairs[i].pitch + pitch);
        pairs[i].yaw = s32(modulo_turn(s64(pairs[i].yaw) + yaw));
    }
    return 1;
}

s32 brv_mkb_mounted_yaw(s32 current, s32 base, s32 delta) {
    // Measuring the offset the short way round lets the limit work across the wrap: base kTurn -
    // 100 and current 50 are 150 apart.
    const s64 offset = std::clamp<s64>(wrap_half_turn(modulo_turn(delta) + current - s64(base)),
                                       -BRV_MKB_MOUNTED_LIMIT, BRV_MKB_MOUNTED_LIMIT);
    return wrap_half_turn(s64(base) + offset);
}

void brv_mkb_stick_pair(int left, int right, int forward, int backward, u32 *x, u32 *y) {
    if (x) *x = left && !right ? 0 : right && !left ? 255 : 128;
    if (y) *y = forward && !backward ? 0 : backward && !forward ? 255 : 128;
}

int brv_mkb_weapon_slot(const s32 *slot_ids, int count, int current, int direction, int index) {
    if (!slot_ids || count < 1 || count > 8 || current < 0 || current >= count) return -1;
    if (index >= 0) return index < count && slot_ids[index] != -1 ? index : -1;
    if (direction == 0 || count < 2) return -1;
    const int step = direction > 0 ? 1 : -1;
    for (int i = 1; i < count; ++i) {
        // The walk stops before it returns to the current slot. From slot 0 of 4, direction -1
        // tries 3, 2, then 1.
        const int slot = ((current + step * i) % count + count) % count;
        if (slot_ids[slot] != -1) return slot;
    }
    return -1;
}

void brv_mkb_view_matrix(s32 pitch, s32 yaw, const s32 position[3], s16 matrix[9], s32 translation[3]) {
    const double a = radians(pitch), b = radians(yaw);
    const double rows[9] = {std::cos(b),
                            0.0,
                            -std::sin(b),
                            std::sin(a) * std::sin(b),
                            std::cos(a),
                            std::sin(a) * std::cos(b),
                            std::cos(a) * std::sin(b),
                            -std::sin(a),
                            std::cos(a) * std::cos(b)};
    for (int i = 0; i < 9; ++i) matrix[i] = s16(std::lround(rows[i] * (i / 3 == 1 ? 5120.0 : 8192.0)));
    for (int i = 0; i < 3; ++i) {
        double sum = 0.0;
        for (int j = 0; j < 3; ++j) sum += double(position[j]) * double(matrix[i * 3 + j]);
        // The already rounded matrix is used, so the translation agrees with the rotation the
        // guest gets.
        translation[i] = s32(std::llround(-sum * std::ldexp(1.0, -28)));
    }
}

int brv_mkb_shot_matrix(const s32 from[3], const s32 to[3], s16 matrix[9]) {
    const double d[3] = {double(to[0]) - from[0], double(to[1]) - from[1], double(to[2]) - from[2]};
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (length < 65536.0) return 0;
    const double f[3] = {d[0] / length, d[1] / length, d[2] / length};
    const double h = std::hypot(f[0], f[2]);
    // A nearly vertical line has no usable sideways axis, and h is a divisor below.
    if (h < 0.001) return 0;
    const double r[3] = {f[2] / h, 0.0, -f[0] / h};
    const double u[3] = {-f[0] * f[1] / h, h, -f[1] * f[2] / h};
    for (int i = 0; i < 3; ++i) {
        matrix[i * 3 + 0] = s16(std::lround(4096.0 * r[i]));
        matrix[i * 3 + 1] = s16(std::lround(4096.0 * u[i]));
        matrix[i * 3 + 2] = s16(std::lround(4096.0 * f[i]));
    }
    return 1;
}

int brv_mkb_shot_angles(const s32 from[3], const s32 to[3], s32 *pitch, s32 *yaw) {
    const double dx = double(to[0]) - from[0], dy = double(to[1]) - from[1], dz = double(to[2]) - from[2];
    const double h = std::hypot(dx, dz);
    const double distance = std::hypot(h, dy);
    if (distance < 65536.0 || h < 0.001 * distance) return 0;
    // Yaw 0 points along +z and a quarter turn along +x; a target with larger y gives a negative
    // pitch.
    const double scale = double(kTurn) / (2.0 * std::numbers::pi);
    *pitch = s32(std::llround(-std::atan2(dy, h) * scale));
    *yaw = s32(modulo_turn(std::llround(std::atan2(dx, dz) * scale)));
    return 1;
}
