// Guarded 3x3 inverse, guest boxes against an eye frustum and rays against
// guest boxes. Pure functions; an output is written only on success.
#pragma once

#include "psx_types.h"

// A guest bounding box: minimum x, y, z then maximum x, y, z.
using PsxVrBox = s16[6];

// limits: minimum |det|, maximum |det|, maximum |element| of the inverse (an
// infinite maximum is accepted). 1 and the inverse, or 0.
int psx_vr_inverse3x3(const double m[9], const double limits[3], double out[9]);

// The box under the model transform (rotation, translation) and then the eye
// transform, against the w x h target with focal lengths and the screen
// position of the projection centre. 1 possibly visible, 0 outside, -1 when it
// cannot tell (callers treat that as visible).
int psx_vr_box_visible(const s16 box[6], const double model_rotation[9], const double model_translation[3],
                       const double view_rotation[9], const double view_translation[3], double focal_x,
                       double focal_y, double centre_x, double centre_y, double width, double height);

// 1 and the entry distance along the ray (the start of the interval when the
// origin is inside) within [t_min, t_max], or 0.
int psx_vr_ray_box(const double origin[3], const double direction[3], const s16 box[6], double t_min, double t_max,
                   double *out_t);
