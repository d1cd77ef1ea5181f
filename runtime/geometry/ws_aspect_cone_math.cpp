/*
 * Widens angular visibility tests for a wider picture by scaling the tangent, not the angle, with
 * (margin + 160) / 160.
 */
#include "ws_aspect_cone_math.h"

#include <algorithm>
#include <cmath>
#include <numbers>

s32 psx_ws_widen_angle_q12(s32 angle, s32 margin) {
    if (margin <= 0 || angle == 0) return angle;
    // The unsigned cast sends negative angles here too, along with those of a quarter turn or
    // more.
    if (u32(angle) > 1023u) return 1023;
    const double turn = 2.0 * std::numbers::pi;
    // Angle 512 with margin 53 gives tangent 1.33 and so 604.
    const double widened = std::atan(std::tan(angle * turn / 4096.0) * (margin + 160.0) / 160.0) * 4096.0 / turn;
    return std::clamp(s32(std::lround(widened)), 1, 1023);
}

int psx_ws_aspect_cone_contains(s32 x, s32 z, s32 y, s32 fx, s32 fz, s32 fy, s32 cosine_q10, s32 margin) {
    if (cosine_q10 < 1 || cosine_q10 > 1023 || margin < 0) return 0;
    const double h = std::hypot(double(fx), double(fz));
    if (h < 1.0) return 0;
    const double depth = (double(x) * fx + double(z) * fz + double(y) * fy) / 4096.0;
    if (depth <= 0.0) return 0;
    const double k = cosine_q10 / 1024.0;
    const double radius = depth * std::sqrt((1.0 - k * k) / (k * k));
    const double vertical = (double(fx) * fy * x - h * h * y + double(fy) * fz * z) / (4096.0 * h);
    // Height is tested against the unwidened radius; only the sideways limit below grows.
    if (std::fabs(vertical) > radius) return 0;
    const double lateral = std::fabs(double(fz) * x - double(fx) * z) / h;
    return radius * (margin + 160.0) / 160.0 >= lateral ? 1 : 0;
}
