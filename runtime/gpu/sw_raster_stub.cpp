// Stand-in until primitive rasterisation lands: primitives draw nothing.
#include "sw_renderer.h"

// The parameters are unnamed and ignored, so a call returns with VRAM, its dirty rows and the
// extra surfaces just as they were. The return type is void, so a caller gets no sign that nothing
// was drawn.
void sw_draw_flat_triangle(int, int, int, int, int, int, u16) {}
void sw_draw_gouraud_triangle(int, int, u16, int, int, u16, int, int, u16) {}
void sw_draw_textured_triangle(int, int, int, int, int, int, int, int, int, int, int, int, u16, u16, u16) {}
void sw_draw_shaded_textured_triangle(int, int, int, int, u32, int, int, int, int, u32, int, int, int, int, u32, u16,
                                      u16, u16, int) {}
void sw_draw_flat_rect(int, int, int, int, u16) {}
void sw_draw_textured_rect(int, int, int, int, int, int, u16, u16, u16) {}
void sw_draw_textured_rect_scaled(int, int, int, int, int, int, int, int, u16, u16, u16) {}
void sw_draw_line(int, int, int, int, u16) {}
void sw_draw_shaded_line(int, int, u16, int, int, u16) {}
