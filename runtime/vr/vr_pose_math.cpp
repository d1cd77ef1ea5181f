/*
 * Turns two tracked poses into one relative transform in the guest's axes, either as a complete
 * render view with its projection or as a plain matrix and vector. Both entry points normalise the
 * quaternions through matrix, then use flipped_relative and flipped_offset, which transpose the
 * reference pose's rotation to invert it. The two take opposite directions: vr_pose_to_view maps
 * b's frame into a's, vr_pose_to_transform maps a's into b's.
 */
#include "vr_pose_math.h"

#include <cmath>
#include <cstring>

namespace {

// The axis flip between the runtime's frame and the guest's.
constexpr double kFlip[3] = {1.0, -1.0, -1.0};

// m = S * A^T * B * S.
void flipped_relative(const double a[9], const double b[9], double m[9]) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double sum = 0;
            for (int k = 0; k < 3; ++k) sum += a[k * 3 + i] * b[k * 3 + j];
            // The two flips cancel except between x and the other axes, so just those four entries
            // change sign.
            m[i * 3 + j] = kFlip[i] * kFlip[j] * sum;
        }
}

// v = scale * S * R^T * d; false when a component leaves +-65536.
bool flipped_offset(const double r[9], const double d[3], double scale, double v[3]) {
    for (int i = 0; i < 3; ++i) {
        double sum = 0;
        for (int k = 0; k < 3; ++k) sum += r[k * 3 + i] * d[k];
        v[i] = scale * kFlip[i] * sum;
        // Written as a negated comparison so that NaN fails too.
        if (!(std::fabs(v[i]) <= 65536.0)) return false;
    }
    return true;
}

s32 fixed(double value, double one) { return s32(std::lround(value * one)); }

}  // namespace

int matrix(const double quat[4], double out[9]) {
    if (!quat || !out || !vr_finite_all(quat, 4)) return 0;
    const double n2 = quat[0] * quat[0] + quat[1] * quat[1] + quat[2] * quat[2] + quat[3] * quat[3];
    // Tolerates a quaternion that has drifted from unit length and normalises it below, but
    // refuses one too far off, such as all zeros.
    if (!(n2 >= 0.5 && n2 <= 1.5)) return 0;
    const double n = std::sqrt(n2);
    const double x = quat[0] / n, y = quat[1] / n, z = quat[2] / n, w = quat[3] / n;
    const double m[9] = {
        1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
        2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
        2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y),
    };
    std::memcpy(out, m, sizeof m);
    return 1;
}

int vr_pose_to_view(const double quat_a[4], const double pos_a[3], const double quat_b[4], const double pos_b[3],
                    const double fov_lrud[4], double units_per_meter, int width, int height, VAVEreRenderView *out) {
    if (!out || !pos_a || !pos_b || !fov_lrud) return 0;
    double ra[9], rb[9];
    if (!matrix(quat_a, ra) || !matrix(quat_b, rb)) return 0;
    const double u = units_per_meter;
    if (!(std::isfinite(u) && u >= 1.0 && u <= 65536.0)) return 0;
    if (height < 1 || height > 512 || width < 1 || width > 1024) return 0;
    if (!vr_finite_all(pos_a, 3) || !vr_finite_all(pos_b, 3) || !vr_finite_all(fov_lrud, 4)) return 0;
    // The angles stay short of a right angle (about 1.5708), where the tangent would run to
    // infinity and change sign.
    for (int i = 0; i < 4; ++i)
        if (std::fabs(fov_lrud[i]) >= 1.56) return 0;
    const double tl = std::tan(fov_lrud[0]), tr = std::tan(fov_lrud[1]);
    const double tu = std::tan(fov_lrud[2]), td = std::tan(fov_lrud[3]);
    if (!(tr - tl > 0.05) || !(tu - td > 0.05)) return 0;

    double m[9];
    flipped_relative(ra, rb, m);
    const double d[3] = {pos_b[0] - pos_a[0], pos_b[1] - pos_a[1], pos_b[2] - pos_a[2]};
    double t[3];
    if (!flipped_offset(ra, d, u, t)) return 0;

    // The tangents span the target's width and height, and the centre is measured from the
    // target's middle. With width 512, tl = -0.5 and tr = 1.5, the focal length is 512 / 2 = 256
    // and centre_x is 128 - 256 = -128.
    const double focal_x = width / (tr - tl), focal_y = height / (tu - td);
    if (!std::isfinite(focal_x) || !std::isfinite(focal_y)) return 0;
    const double centre_x = -tl * focal_x - width / 2.0, centre_y = tu * focal_y - height / 2.0;
    if (!(std::fabs(centre_x) <= 32767.0) || !(std::fabs(centre_y) <= 32767.0)) return 0;

    VAVEreRenderView view{};
    view.struct_size = sizeof(VAVEreRenderView);
    for (int i = 0; i < 9; ++i) {
        view.rotation[i] = fixed(m[i], 4096.0);
        view.rotation_d[i] = m[i];
    }
    for (int i = 0; i < 3; ++i) {
        view.translation[i] = fixed(t[i], 1.0);
        view.translation_d[i] = t[i];
    }
    view.view_mode = 1;
    view.view_h = 0;
    // The earlier limits keep these within 32 bits: a width of at most 1024 over a span above 0.05
    // gives a focal length below 20480, about 1.34e9 in 16.16.
    view.scale_x = fixed(focal_x, 65536.0);
    view.scale_y = fixed(focal_y, 65536.0);
    view.offset_x = fixed(centre_x, 65536.0);
    view.offset_y = fixed(centre_y, 65536.0);
    // Makes vr_view_transform read the double-precision pose instead of the rounded fixed-point
    // one.
    view.projective = 1;
    *out = view;
    return 1;
}

int vr_pose_to_transform(const double quat_a[4], const double pos_a[3], const double quat_b[4],
                         const double pos_b[3], double scale, double out_matrix[9], double out_vector[3]) {
    if (!out_matrix || !out_vector || !pos_a || !pos_b) return 0;
    double ra[9], rb[9];
    if (!matrix(quat_a, ra) || !matrix(quat_b, rb)) return 0;
    if (!(std::isfinite(scale) && scale >= 1.0 && scale <= 65536.0)) return 0;
    if (!vr_finite_all(pos_a, 3) || !vr_finite_all(pos_b, 3)) return 0;
    // The difference and the rotations below swap roles compared with vr_pose_to_view; both must
    // be swapped together or the offset would not match the matrix.
    const double d[3] = {pos_a[0] - pos_b[0], pos_a[1] - pos_b[1], pos_a[2] - pos_b[2]};
    double v[3], m[9];
    if (!flipped_offset(rb, d, scale, v)) return 0;
    flipped_relative(rb, ra, m);
    std::memcpy(out_matrix, m, sizeof m);
    std::memcpy(out_vector, v, sizeof v);
    return 1;
}
