// Drawing on the extra surfaces of the software rasteriser (the
// high-resolution surface and the current widescreen surface), which each
// primitive does after its VRAM pass.
#pragma once

#include "psx_types.h"

// The same primitive again on the extra surfaces (high-resolution and
// widescreen), after its VRAM pass; the callers pass VRAM coordinates.
void sw_surfaces_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u16 colour);
void sw_surfaces_gouraud_triangle(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2, u16 c2);
void sw_surfaces_textured_triangle(const s32 xs[3], const s32 ys[3], const s32 us[3], const s32 vs[3], u16 clut_x,
                                   u16 clut_y, u16 texpage, int perspective, const float q[3]);
void sw_surfaces_shaded_textured_triangle(const s32 xs[3], const s32 ys[3], const s32 us[3], const s32 vs[3],
                                          const s32 rgb[3][3], u16 clut_x, u16 clut_y, u16 texpage, int raw,
                                          int perspective, const float q[3]);
void sw_surfaces_flat_rect(int x, int y, int w, int h, u16 colour);
void sw_surfaces_textured_rect(int x, int y, int w, int h, int u, int v, u16 clut_x, u16 clut_y, u16 texpage);
void sw_surfaces_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, u16 clut_x,
                                      u16 clut_y, u16 texpage);
// Nonzero while any extra surface exists, so lines skip the per-point call.
int sw_surfaces_active();
void sw_surfaces_line_point(int x, int y, u16 colour);
// The VRAM columns lo..hi whose line points can reach an extra surface
// (lo > hi when none can), so lines visit only points that may land.
void sw_surfaces_line_columns(s64 *lo, s64 *hi);
