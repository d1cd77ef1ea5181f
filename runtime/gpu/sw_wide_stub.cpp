// Stand-in until the widescreen surfaces land: there are none, so nothing is
// drawn on them and no wide picture is offered.
#include "sw_renderer.h"

void sw_wide_configure(int, int) {}
void sw_wide_set_view(int, int, int, int) {}
int sw_wide_set_target(int) { return 0; }
void sw_wide_disable_target() {}
void sw_wide_clear(int, int, int, u16) {}
void sw_wide_clear_margins(int, int, int, u16, int) {}
int sw_render_wide_display(u32 *, int, int, int, int) { return 0; }
int sw_wide_dump_full(u32 *, int, int *, int *, int) { return 0; }
void sw_wide_feedback_rect(int, int, int, int, int, int, int, int, int, int, int, int) {}
void sw_wide_release_all() {}
