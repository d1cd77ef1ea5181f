// Projection controls that act inside the perspective transform: field of
// view, widescreen squeeze, dome expansion, render poses and the hand-off of
// unrounded positions. The transform calls one entry per enhancement point.
#pragma once

#include "gte.h"
#include "psx_types.h"

namespace VexilCast::GTE {

// One vertex of a perspective transform as the enhancement points see it.
struct ProjectVertex {
    int vector;   // 0-2
    u32 command;  // command word (sf, lm)
    s64 sum[3];   // camera-space sums, 44-bit accumulated
    u32 h;        // effective projection distance
    u32 q;        // quotient of the division (16.16)
    s64 x, y;     // IR1*q, IR2*q
    s64 sx, sy;   // screen position before the >> 16
};

// Before the sums: the translation the sums start from (TR unless a pose shifts it).
void gte_proj_translation(const GTEState &s, s64 translation[3]);
// After the sums: 1 when a render pose replaced them (they are range-checked again).
int gte_proj_sums(const GTEState &s, ProjectVertex &vertex);
// After X = IR1*q: the horizontal factor on vertex.x.
void gte_proj_scale_x(const GTEState &s, ProjectVertex &vertex);
// After SX = X + OFX: a projective render pose may replace vertex.sx/sy.
void gte_proj_screen(const GTEState &s, ProjectVertex &vertex);
// After the SXY push: widescreen note, precise hand-off, correction cache.
void gte_proj_pushed(const GTEState &s, const ProjectVertex &vertex);

}  // namespace VexilCast::GTE

// The effective projection distance H' for the register value h.
u32 gte_h_scaled(u32 h);
