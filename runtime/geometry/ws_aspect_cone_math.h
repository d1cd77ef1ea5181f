// Angle and cone geometry for widening angular visibility tests.
#pragma once

#include "psx_types.h"

// A Q12 angle (4096 a full turn) whose tangent grows with a half width
// widened by `margin` reference pixels of 160; clamped to 1..1023.
s32 psx_ws_widen_angle_q12(s32 angle, s32 margin);
// 1 when the camera-relative position lies inside the cone around the Q12
// forward vector whose cosine is `cosine_q10`, opened sideways by `margin`.
int psx_ws_aspect_cone_contains(s32 x, s32 z, s32 y, s32 fx, s32 fz, s32 fy, s32 cosine_q10, s32 margin);
