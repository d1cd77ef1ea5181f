#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "brv_vr_input_math.h"

namespace {

bool held(const PsxOpenXrInput *s, int hand, u32 bit) { return (s->buttons[hand] & s->buttons_active[hand] & bit) != 0; }

bool trigger_pressed(const PsxOpenXrInput *s) {
    const float t = s->trigger[1];
    return s->trigger_active[1] && std::isfinite(t) && t >= 0.55f && t <= 1.0f;
}

bool record_ok(const PsxOpenXrInput *s) { return s && s->size == sizeof(PsxOpenXrInput) && s->focused; }

bool dead_zone_ok(double z) { return std::isfinite(z) && z >= 0 && z < 1; }

double clamp_axis(float v) { return std::isfinite(v) ? std::clamp(static_cast<double>(v), -1.0, 1.0) : 0.0; }

// Response level index of byte b on side `sign`, or -1 when out of the curve.
int level_index(const BrvVrAxisEntry &e, int b, int *sign) {
    const int c = static_cast<int>(e.centre);
    if (b < c) {
        *sign = -1;
        const long i = static_cast<long>(c - b) * e.negative_scale;
        return i < 32768 ? static_cast<int>(i >> 8) : -1;
    }
    *sign = 1;
    if (b <= 165) return -2;  // positive-side dead band
    const long i = static_cast<long>(b - c) * e.positive_scale;
    return i < 32768 ? static_cast<int>(i >> 8) : -1;
}

}  // namespace

void brv_vr_neutral_pad(VAVEreControllerState *out) {
    *out = VAVEreControllerState{sizeof(VAVEreControllerState), 0xFFFFu, 128, 128, 128, 128, 1};
}

int brv_vr_menu_input_map(const PsxOpenXrInput *s, double z, VAVEreControllerState *out) {
    if (!out) return 0;
    brv_vr_neutral_pad(out);
    if (!record_ok(s)) return 1;
    if (!dead_zone_ok(z)) return 0;
    u32 pressed = 0;
    if (held(s, 1, 1)) pressed |= BRV_PAD_CROSS;
    if (held(s, 1, 2)) pressed |= BRV_PAD_TRIANGLE;
    if (held(s, 0, 4)) pressed |= BRV_PAD_START;
    if (trigger_pressed(s)) pressed |= BRV_PAD_CROSS;
    if (s->active[0]) {
        const double t = std::max(z, 0.55);
        if (std::isfinite(s->stick[0][0])) {
            const double x = clamp_axis(s->stick[0][0]);
            if (x > t) pressed |= BRV_PAD_RIGHT;
            if (x < -t) pressed |= BRV_PAD_LEFT;
        }
        if (std::isfinite(s->stick[0][1])) {
            const double y = clamp_axis(s->stick[0][1]);
            if (y > t) pressed |= BRV_PAD_UP;
            if (y < -t) pressed |= BRV_PAD_DOWN;
        }
    }
    out->buttons = 0xFFFFu & ~pressed;
    return 1;
}

int brv_vr_analog_response(const BrvVrAxisTables *tables, int axis, int raw) {
    if (!tables || axis < 0 || axis > 2 || raw < 0 || raw > 255) return 0;
    const BrvVrAxisEntry &e = tables->axis[axis];
    int sign;
    const int i = level_index(e, raw, &sign);
    if (i < 0 || i > 127) return 0;
    return static_cast<int>(tables->curve[i]) * static_cast<int>(e.gain) * sign;
}

int inverse_axis(const BrvVrAxisTables *tables, int axis, double wanted) {
    if (!tables || axis < 0 || axis > 2 || !std::isfinite(wanted)) return 128;
    wanted = std::clamp(wanted, -1.0, 1.0);
    if (wanted == 0) return 128;
    const BrvVrAxisEntry &e = tables->axis[axis];
    bool negative[256] = {}, positive[256] = {};
    for (int b = 0; b < 256; ++b) {
        int sign;
        const int i = level_index(e, b, &sign);
        if (i < 0) continue;
        const int v = tables->curve[i];
        if (v == 0) continue;
        if (sign < 0) {
            if (static_cast<long>(v) * e.gain != 0) negative[v] = true;
        } else if (e.centre <= 255) {
            positive[v] = true;
        }
    }
    int largest = 0;
    for (int v = 1; v < 256; ++v)
        if (negative[v] && positive[v]) largest = v;
    const double target = std::fabs(wanted) * largest;
    int chosen = 0;
    double best = 0;
    for (int v = 1; v < 256; ++v) {
        if (!negative[v] || !positive[v]) continue;
        const double distance = std::fabs(v - target);
        if (chosen == 0 || distance < best) {
            chosen = v;
            best = distance;
        }
    }
    if (chosen == 0) return 128;
    const int r = chosen * static_cast<int>(e.gain) * (wanted < 0 ? -1 : 1);
    // Negative side first, then upward: the first byte nearest 128 wins a tie.
    int found = -1;
    for (int b = 0; b < 256; ++b)
        if (brv_vr_analog_response(tables, axis, b) == r && (found < 0 || std::abs(b - 128) < std::abs(found - 128)))
            found = b;
    return found < 0 ? 128 : found;
}

int brv_vr_input_map(const PsxOpenXrInput *s, double z, double turn_gain, const BrvVrAxisTables *tables, int move_flag,
                     VAVEreControllerState *out) {
    if (!out) return 0;
    brv_vr_neutral_pad(out);
    if (!record_ok(s)) return 1;
    u32 pressed = 0;
    if (trigger_pressed(s)) pressed |= BRV_PAD_CROSS;
    if (held(s, 1, 1)) pressed |= BRV_PAD_SQUARE;
    if (held(s, 1, 2)) pressed |= BRV_PAD_CIRCLE;
    if (held(s, 1, 8)) pressed |= BRV_PAD_L2;
    if (held(s, 0, 1)) pressed |= BRV_PAD_SQUARE;
    if (held(s, 0, 8)) pressed |= BRV_PAD_TRIANGLE;
    if (held(s, 0, 4)) pressed |= BRV_PAD_START;
    out->buttons = 0xFFFFu & ~pressed;
    if (!dead_zone_ok(z) || !std::isfinite(turn_gain) || turn_gain < 0 || turn_gain > 2 || !tables) return 0;
    for (const BrvVrAxisEntry &e : tables->axis)
        if (e.centre > 128 || e.negative_scale < 1 || e.negative_scale > 65535 || e.positive_scale < 1 ||
            e.positive_scale > 65535 || e.gain < 1 || e.gain > 65535)
            return 0;
    const bool right = s->active[1] != 0;
    double f = 0, m = 0;
    if (s->active[0]) {
        const double x = clamp_axis(s->stick[0][0]), y = clamp_axis(s->stick[0][1]);
        m = std::hypot(x, y);
        if (m > z) {
            const double d = (std::min(m, 1.0) - z) / (1 - z);
            f = -y * d / m;
            out->rx = static_cast<u32>(inverse_axis(tables, 2, x * d / m));
            if (!right) {
                out->ly = static_cast<u32>(inverse_axis(tables, 1, f));
                return 1;
            }
        } else if (!right) {
            return 1;
        }
    } else if (!right) {
        return 1;
    }
    const double rx = clamp_axis(s->stick[1][0]);
    const double turn = std::fabs(rx) <= z ? 0.0 : (rx > 0 ? 1 : -1) * (std::fabs(rx) - z) / (1 - z);
    out->lx = static_cast<u32>(inverse_axis(tables, 0, turn * turn_gain));
    if (move_flag) {
        const double ry = clamp_axis(s->stick[1][1]);
        if (std::fabs(ry) > z) {
            const double d = (std::fabs(ry) - z) / (1 - z);
            if (d > std::fabs(f)) {
                out->ly = static_cast<u32>(inverse_axis(tables, 1, -(ry > 0 ? 1 : -1) * d));
                return 1;
            }
        }
    }
    if (m > z) out->ly = static_cast<u32>(inverse_axis(tables, 1, f));
    return 1;
}
