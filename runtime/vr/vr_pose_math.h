// Poses of the VR runtime (unit quaternions x, y, z, w; metres; right-handed,
// +Y up, -Z forward) turned into the guest's geometry frame (+X right, +Y
// down, +Z into the screen, guest units, 4.12 rotations). The two frames are
// joined by the axis flip diag(1, -1, -1). Pure functions: nothing is kept,
// and an output is written only when the call succeeds (1); 0 otherwise.
#pragma once

#include <cmath>

#include "gte_projection.h"

// 1 when none of the count values is infinite or NaN.
inline bool vr_finite_all(const double *values, int count) {
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(values[i])) return false;
    return true;
}

// The rotation of a quaternion (normalised first; its squared length must
// lie in [0.5, 1.5]) as nine doubles, row-major.
int matrix(const double quat[4], double out[9]);

// The transform from pose B's frame (the guest camera: the recentred origin,
// or identity) into pose A's frame (an eye), in guest axes, with the
// projection of the field of view (angles left, right, up, down in radians)
// onto a width x height target (1..1024 x 1..512).
int vr_pose_to_view(const double quat_a[4], const double pos_a[3], const double quat_b[4], const double pos_b[3],
                    const double fov_lrud[4], double units_per_meter, int width, int height, VAVEreRenderView *out);

// Pose A (a tracked object) expressed in pose B's frame (the reference), in
// guest axes, positions multiplied by scale (1..65536).
int vr_pose_to_transform(const double quat_a[4], const double pos_a[3], const double quat_b[4],
                         const double pos_b[3], double scale, double out_matrix[9], double out_vector[3]);
