/*
 * Inverts 3x3 matrices within caller-given limits, tests a bounding box against an eye's view
 * volume and finds where a ray enters such a box. The functions share no state and do not call one
 * another. The box test errs towards visible, so a caller may drop a box on 0 but not on -1.
 */
#include "vr_geometry_math.h"

#include <cmath>
#include <cstring>

#include "vr_pose_math.h"

namespace {

void transform(const double r[9], const double t[3], const double in[3], double out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = r[i * 3] * in[0] + r[i * 3 + 1] * in[1] + r[i * 3 + 2] * in[2] + t[i];
}

}  // namespace

int psx_vr_inverse3x3(const double m[9], const double limits[3], double out[9]) {
    if (!m || !limits || !out || !vr_finite_all(m, 9)) return 0;
    const double min_det = limits[0], max_det = limits[1], max_element = limits[2];
    if (!std::isfinite(min_det) || min_det < 0) return 0;
    if (!(max_det > 0) || !(max_element > 0)) return 0;  // NaN fails too
    const double c00 = m[4] * m[8] - m[5] * m[7];
    const double c01 = m[5] * m[6] - m[3] * m[8];
    const double c02 = m[3] * m[7] - m[4] * m[6];
    const double det = m[0] * c00 + m[1] * c01 + m[2] * c02;
    if (!std::isfinite(det) || std::fabs(det) < min_det || std::fabs(det) > max_det) return 0;
    const double adjugate[9] = {
        c00, m[7] * m[2] - m[8] * m[1], m[5] * m[1] - m[4] * m[2],
        c01, m[8] * m[0] - m[2] * m[6], m[2] * m[3] - m[5] * m[0],
        c02, m[6] * m[1] - m[7] * m[0], m[0] * m[4] - m[1] * m[3],
    };
    double inverse[9];
    for (int i = 0; i < 9; ++i) {
        // With a minimum of 0, a zero determinant gets this far; the division then gives infinity
        // or NaN, which the next test rejects.
        inverse[i] = adjugate[i] / det;
        if (!std::isfinite(inverse[i]) || std::fabs(inverse[i]) > max_element) return 0;
    }
    std::memcpy(out, inverse, sizeof inverse);
    return 1;
}

int psx_vr_box_visible(const s16 box[6], const double model_rotation[9], const double model_translation[3],
                       const double view_rotation[9], const double view_translation[3], double focal_x,
                       double focal_y, double centre_x, double centre_y, double width, double height) {
    if (!box || !model_rotation || !model_translation || !view_rotation || !view_translation) return -1;
    if (!(width > 0) || !(height > 0)) return -1;
    if (!vr_finite_all(model_rotation, 9) || !vr_finite_all(model_translation, 3) || !vr_finite_all(view_rotation, 9) ||
        !vr_finite_all(view_translation, 3))
        return -1;
    const double projection[6] = {focal_x, focal_y, centre_x, centre_y, width, height};
    if (!vr_finite_all(projection, 6) || focal_x <= 0 || focal_y <= 0) return -1;
    for (int axis = 0; axis < 3; ++axis)
        if (box[axis + 3] < box[axis]) return -1;

    // One bit per plane, set once any corner lies on its inner side. The box is outside only when
    // all eight corners miss the same plane, so a box that surrounds the view still counts as
    // visible.
    unsigned inside = 0;
    for (int i = 0; i < 8; ++i) {
        const double corner[3] = {double(box[(i & 1) ? 3 : 0]), double(box[(i & 2) ? 4 : 1]),
                                  double(box[(i & 4) ? 5 : 2])};
        double camera[3], eye[3];
        transform(model_rotation, model_translation, corner, camera);
        transform(view_rotation, view_translation, camera, eye);
        if (!vr_finite_all(eye, 3) || std::fabs(eye[0]) >= 32760 || std::fabs(eye[1]) >= 32760 ||
            std::fabs(eye[2]) >= 65530)
            return -1;
        // The side tests are the pixel bounds multiplied through by z, so nothing is divided by a
        // zero or negative depth; each side has 2 pixels of slack. With focal 400 and centre 256,
        // a corner at x = -70, z = 100 projects to 256 - 280 = -24; 258 * 100 - 28000 = -2200, so
        // the left plane's bit is not set.
        const double x = focal_x * eye[0], y = focal_y * eye[1], z = eye[2];
        if (z >= -1) inside |= 1;
        if ((centre_x + 2) * z + x >= -2) inside |= 2;
        if ((width - centre_x + 2) * z - x >= -2) inside |= 4;
        if ((centre_y + 2) * z + y >= -2) inside |= 8;
        if ((height - centre_y + 2) * z - y >= -2) inside |= 16;
    }
    return inside == 31 ? 1 : 0;
}

int psx_vr_ray_box(const double origin[3], const double direction[3], const s16 box[6], double t_min, double t_max,
                   double *out_t) {
    if (!origin || !direction || !box || !out_t) return 0;
    if (!vr_finite_all(origin, 3) || !vr_finite_all(direction, 3) || !std::isfinite(t_min) || !std::isfinite(t_max))
        return 0;
    if (t_min > t_max) return 0;
    for (int axis = 0; axis < 3; ++axis) {
        const double lo = box[axis], hi = box[axis + 3];
        if (hi < lo) return 0;
        // A ray parallel to these two faces must already start between them; dividing by its
        // direction would blow up.
        if (std::fabs(direction[axis]) < 1e-9) {
            if (origin[axis] < lo || origin[axis] > hi) return 0;
            continue;
        }
        const double r = 1.0 / direction[axis];
        const double t1 = (hi - origin[axis]) * r, t2 = (lo - origin[axis]) * r;
        // Taking the smaller and larger crossing makes the sign of the direction irrelevant. Faces
        // at 10 and 20 with origin 0 and direction 1 narrow 0..100 to 10..20; origin 15 gives -5
        // and 5, so t_min stays 0.
        t_min = std::fmax(t_min, std::fmin(t1, t2));
        t_max = std::fmin(t_max, std::fmax(t1, t2));
        if (t_min > t_max) return 0;
    }
    *out_t = t_min;
    return 1;
}
