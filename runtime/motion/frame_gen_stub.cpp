// Generated frames are not built: nothing is ever generated, no tick is
// asked for, the hold does nothing and the counters stay 0.
#include "frame_gen.h"

u64 fg_tick(void *, u64) { return 0; }
void fg_run_reset() {}
void fg_present_real() {}
void fg_surfaces_ensure(int) {}
void fg_capture_live(int) {}
void gl_renderer_frame_gen_hold(int, double) {}
void gl_renderer_frame_gen_costs(u64 *runs, u64 *generated, double *total_s) {
    if (runs) *runs = 0;
    if (generated) *generated = 0;
    if (total_s) *total_s = 0;
}
