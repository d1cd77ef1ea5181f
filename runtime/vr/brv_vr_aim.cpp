/*
 * Sorts weapon model faces, places the model in the right hand and turns the right controller's
 * aim into a shot. Faces are judged against the profile table, brv_vr_weapon_transform builds the
 * model's matrix and offset, and brv_vr_aim_shot takes a pose that passed brv_vr_hands_usable
 * through the inverse camera into world space. Matrices are row-major arrays of nine doubles.
 * Nothing but constant tables is kept between calls.
 */
#include <cmath>

#include "brv_vr_aim.h"
#include "vr_geometry_math.h"
#include "vr_pose_math.h"

// Each row sits at the index equal to its kind. Vertex counts go by position from first_group, and
// a 0 marks a group where no index is valid: row 9 covers groups 11 to 13 with 121, 0 and 57
// vertices, so index 0 in group 12 gives -1.
const BrvVrWeaponProfile brv_vr_weapon_profiles[kBrvVrWeapons] = {
    {0, 13, 14, 0, 348, 89, {65}},
    {1, 26, 32, 0, 382, 191, {101, 0, 0, 6, 0, 16}},
    {2, 2, 3, 0, 190, 190, {139}},
    {3, 23, 24, 0, 337, 86, {45}},
    {4, 26, 27, 0, 334, 169, {114}},
    {5, 22, 23, 0, 317, 211, {159}},
    {6, 26, 30, 0, 327, 190, {112, 0, 0, 20}},
    {7, 13, 15, 0, 317, 68, {16, 20}},
    {8, 13, 14, 0, 315, 115, {68}},
    {9, 11, 14, 0, 296, 94, {121, 0, 57}},
    {10, 21, 22, 0, 285, 112, {58}},
    {11, 24, 28, 0, 309, 200, {146, 0, 7, 7}},
    {12, 22, 23, 0, 280, 174, {136}},
};

const u32 brv_vr_shot_kinds[kBrvVrWeapons] = {5110, 5111, 5105, 5107, 5111, 5110, 5111,
                                              0,    5110, 5110, 5107, 5111, 5110};

int brv_vr_weapon_face(const BrvVrWeaponProfile *row, const int groups[3], const int indices[3]) {
    for (int v = 0; v < 3; ++v) {
        if (groups[v] < row->first_group || groups[v] >= row->end_group) return 0;
        if (indices[v] >= row->vertex_counts[groups[v] - row->first_group] || indices[v] < 0) return -1;
    }
    // Only part of group 11 counts as weapon for this kind: vertex 18 passes, vertex 19 turns the
    // whole face into 0.
    if (row->kind == 9)
        for (int v = 0; v < 3; ++v)
            if (groups[v] == 11 && !((indices[v] >= 7 && indices[v] <= 18) || (indices[v] >= 115 && indices[v] <= 120)))
                return 0;
    return 1;
}

int brv_vr_matrix_inverse(const double matrix[9], double out[9]) {
    static const double kLimits[3] = {0.01, 64.0, 8.0};
    return psx_vr_inverse3x3(matrix, kLimits, out);
}

// The offset is chosen so that W·pivot + w = A·t, which puts the model's pivot on the hand
// position. Results are built in locals, so a refusal leaves the outputs untouched.
int brv_vr_weapon_transform(const double A[9], const double R[9], const double t[3], double scale,
                            const double pivot[3], double out_W[9], double out_w[3]) {
    if (!A || !R || !t || !pivot || !out_W || !out_w) return 0;
    if (!std::isfinite(scale) || !(scale > 0) || scale > 64) return 0;
    if (!vr_finite_all(A, 9) || !vr_finite_all(R, 9) || !vr_finite_all(t, 3) || !vr_finite_all(pivot, 3)) return 0;
    double W[9], w[3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            W[3 * i + j] = scale * (A[3 * i] * R[j] + A[3 * i + 1] * R[3 + j] + A[3 * i + 2] * R[6 + j]);
    for (int i = 0; i < 3; ++i) {
        w[i] = A[3 * i] * t[0] + A[3 * i + 1] * t[1] + A[3 * i + 2] * t[2] -
               (W[3 * i] * pivot[0] + W[3 * i + 1] * pivot[1] + W[3 * i + 2] * pivot[2]);
        // Also catches an overflow in W: an infinite or NaN entry makes w non-finite, even where
        // the pivot is 0.
        if (!std::isfinite(w[i]) || std::fabs(w[i]) > 65536) return 0;
    }
    for (int i = 0; i < 9; ++i) out_W[i] = W[i];
    for (int i = 0; i < 3; ++i) out_w[i] = w[i];
    return 1;
}

bool brv_vr_hands_usable(const PsxOpenXrHands *hands, int pose, u32 max_age_ms) {
    if (!hands || hands->size != sizeof(PsxOpenXrHands) || !hands->focused || !hands->origin_valid) return false;
    if (hands->age_ms == 0xFFFFFFFFu || hands->age_ms > max_age_ms) return false;
    const PsxOpenXrHandPose &p = hands->pose[1][pose];
    return p.active && (p.flags & 3u) == 3u;
}

namespace brv_vr_aim_impl {

void pose_doubles(const PsxOpenXrHandPose &pose, double q[4], double p[3]) {
    for (int i = 0; i < 4; ++i) q[i] = pose.orientation_xyzw[i];
    for (int i = 0; i < 3; ++i) p[i] = pose.position_m[i];
}

}  // namespace brv_vr_aim_impl
using namespace brv_vr_aim_impl;

int brv_vr_aim_shot(const PsxOpenXrHands *hands, const double C[9], const double T[3], double units_per_meter,
                    s32 out_position[3], s32 out_angles[2]) {
    // The hands check covers null as well, so it has to come before the pose is read.
    if (!C || !T || !out_position || !out_angles || !brv_vr_hands_usable(hands, 1, 150)) return 0;
    double q[4], p[3], R[9], t[3];
    pose_doubles(hands->pose[1][1], q, p);
    if (!vr_pose_to_transform(q, p, hands->origin_orientation_xyzw, hands->origin_position_m, units_per_meter, R, t))
        return 0;
    if (!vr_finite_all(C, 9) || !vr_finite_all(T, 3)) return 0;
    double position[3], direction[3];
    for (int i = 0; i < 3; ++i) {
        // Undoes the camera: its translation is subtracted first, then the inverse rotation
        // applied. The direction below gets the rotation only.
        position[i] = C[3 * i] * (t[0] - T[0]) + C[3 * i + 1] * (t[1] - T[1]) + C[3 * i + 2] * (t[2] - T[2]);
        // The limit keeps the 16.16 result inside s32: 32767 · 65536 = 2147418112.
        if (!std::isfinite(position[i]) || std::fabs(position[i]) > 32767) return 0;
        direction[i] = C[3 * i] * R[2] + C[3 * i + 1] * R[5] + C[3 * i + 2] * R[8];
    }
    const double length = std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2]);
    if (!std::isfinite(length) || length < 0.01) return 0;
    // 4096 / 2π, the guest's angle units per radian. A direction along +x gives yaw 1024; one
    // along -x gives -1024, which wraps to 3072.
    constexpr double kUnit = 651.8986469044033;
    const double pitch = std::atan2(-direction[1], std::hypot(direction[0], direction[2])) * kUnit;
    double yaw = std::atan2(direction[0], direction[2]) * kUnit;
    if (yaw < 0) yaw += 4096.0;
    for (int i = 0; i < 3; ++i) out_position[i] = static_cast<s32>(std::llround(position[i] * 65536.0));
    out_angles[0] = static_cast<s32>(std::llround(pitch * 65536.0));
    out_angles[1] = static_cast<s32>(std::llround(yaw * 65536.0));
    return 1;
}
