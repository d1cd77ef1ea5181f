// Stand-in for the widescreen surfaces and the high-resolution window: the
// widescreen slots are the software rasteriser's.
#include "gl_internal.h"
#include "sw_renderer.h"

// No state lives here: calls pass straight through, so any order of calls the sw_ functions need
// holds for these names too.
void glb_wide_configure(int width, int offset) { sw_wide_configure(width, offset); }
void glb_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
    sw_wide_set_view(enabled, shift, pad_left, pad_right);
}
// The rasteriser's return value reaches the caller unchanged, as it does in the other wrappers
// that return int.
int glb_wide_set_target(int base) { return sw_wide_set_target(base); }
void glb_wide_disable_target() { sw_wide_disable_target(); }
void glb_wide_clear(int base, int y, int h, u16 colour) { sw_wide_clear(base, y, h, colour); }
void glb_wide_clear_margins(int base, int y, int h, u16 colour, int sides) {
    sw_wide_clear_margins(base, y, h, colour, sides);
}
int glb_render_wide_display(u32 *out, int pitch, int base, int y, int h) {
    return sw_render_wide_display(out, pitch, base, y, h);
}
int glb_wide_dump_full(u32 *out, int capacity, int *width, int *height, int base) {
    return sw_wide_dump_full(out, capacity, width, height, base);
}
// The arguments are a long run of plain ints, so two swapped by mistake would still compile; keep
// the order the same in both lists.
void glb_wide_feedback_rect(int src_base, int src_x, int src_y, int dst_x, int dst_y, int w, int h, int r, int g,
                            int b, int raw, int semi_mode) {
    sw_wide_feedback_rect(src_base, src_x, src_y, dst_x, dst_y, w, h, r, g, b, raw, semi_mode);
}
