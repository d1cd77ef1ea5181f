// Stand-in until drawing on the extra surfaces lands: primitives reach VRAM
// only, and the extra surfaces keep what VRAM operations put there.
#include "sw_surfaces.h"

void sw_surfaces_flat_triangle(int, int, int, int, int, int, u16) {}
void sw_surfaces_gouraud_triangle(int, int, u16, int, int, u16, int, int, u16) {}
void sw_surfaces_textured_triangle(const s32[3], const s32[3], const s32[3], const s32[3], u16, u16, u16, int,
                                   const float[3]) {}
void sw_surfaces_shaded_textured_triangle(const s32[3], const s32[3], const s32[3], const s32[3], const s32[3][3], u16,
                                          u16, u16, int, int, const float[3]) {}
void sw_surfaces_flat_rect(int, int, int, int, u16) {}
void sw_surfaces_textured_rect(int, int, int, int, int, int, u16, u16, u16) {}
void sw_surfaces_textured_rect_scaled(int, int, int, int, int, int, int, int, u16, u16, u16) {}
int sw_surfaces_active() { return 0; }
void sw_surfaces_line_point(int, int, u16) {}
