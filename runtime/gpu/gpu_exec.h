// GP0 command execution: the GP0 port hands every complete command here.
#pragma once

#include "psx_types.h"

struct GpuWsPrimitiveRole;

// The command's words are in gp0_cmd_buf; gp0_state is already 0.
void gp0_execute_command();
void gp0_dispatch_command(u32 opcode);
// Decodes a vertex word into signed coordinates.
void parse_vertex(u32 word, s32 *x_out, s32 *y_out);
// Colour modulation (8-bit channels) and semi-transparency of a textured draw.
void setup_textured_draw(u32 colour24, int semi, int raw);

// The four vertices are the four distinct corners of their bounding box.
bool gpu_axis_aligned_quad(const s32 *xs, const s32 *ys);

// Executors of the commands the widescreen layer changes most.
void gp0_exec_mono_quad();
void gp0_exec_textured_quad();
void gp0_exec_textured_rect();

// Side data handed to the backend just before one triangle; i0..i2 are the
// vertex word indices in gp0_cmd_buf, xs/ys the final integer coordinates.
void prepare_precise_triangle(int i0, int i1, int i2, const s32 *xs, const s32 *ys);
void prepare_texture_triangle(int i0, int i1, int i2);

// The drawing area, widened over the side margins of a wide surface
// (VRAM coordinates, drawing offset added); every drawing-area test uses it.
void draw_area_host_x_bounds(s32 *left, s32 *right);
int draw_area_out_bbox(const s32 *xs, const s32 *ys);
int draw_area_out_rect(s32 x, s32 y, s32 w, s32 h);

// Shared by the executors: the widescreen answers with "off" defaults.
namespace gpu_exec_detail {
struct DrawBounds {
    s32 left, right, top, bottom;
};
// Native-wide mode and the frame not presented at 4:3.
bool native_wide_now();
// The current target is a wide surface.
bool wide_target();
// The drawing area, widened for a wide surface.
DrawBounds draw_bounds();
bool polygon_outside(const s32 *xs, const s32 *ys, int n);
bool rect_outside(s32 x, s32 y, s32 w, s32 h);
bool triangle_rejected(const s32 *xs, const s32 *ys, int i, int j);
s32 visible_height();
// The widescreen display's origin and width (the whole display without the layer).
s32 display_x();
s32 display_w();
s32 nw_offset();
s32 squeeze_about(s32 anchor, s32 x);
s32 squeeze_width(s32 w);
bool squeeze_active();
// The packet's entry in the roles table when at most 2 frames old, else null.
const GpuWsPrimitiveRole *fresh_primitive_role();
bool is_display_base(s32 x);
}  // namespace gpu_exec_detail
