/*
 * Replaces the pgxp and widescreen functions with fakes that need neither subsystem. Some count
 * their calls in g_fakes, some return answers a test has stored there, and the rest do nothing or
 * return a constant. That state is global, so a test calls gte_fakes_reset first and sets its
 * answers afterwards.
 */
#include "gte_fakes.h"

#include "pgxp.h"
#include "widescreen.h"

GteFakes g_fakes;

void gte_fakes_reset() {
    g_fakes = GteFakes{};
    // The active flag lives outside GteFakes, so replacing the struct does not clear it.
    g_pgxp_active = 0;
}

int g_pgxp_active = 0;

void pgxp_gte_reg_written(u32, u32) { ++g_fakes.reg_writes; }
void pgxp_gte_op_end(u32) {}
void pgxp_gte_mvmva(const PGXPMvmva *) { ++g_fakes.mvmva; }
int pgxp_active() { return g_pgxp_active; }
int pgxp_preserve_projection() { return g_fakes.preserve_projection; }
int pgxp_projection_tracking() { return g_fakes.projection_tracking; }
int pgxp_position_fallback() { return 1; }
int pgxp_culling() { return g_fakes.culling; }
void pgxp_set_enabled(int) {}
void pgxp_invalidate_all() { ++g_fakes.invalidations; }
// Returns the new depth, so balanced begin and end calls come back to 0.
int pgxp_suppress_begin() { return ++g_fakes.suppress_depth; }
int pgxp_suppress_end() { return --g_fakes.suppress_depth; }
int pgxp_checkpoint_begin() { return ++g_fakes.checkpoints; }
void pgxp_checkpoint_rollback() { ++g_fakes.rollbacks; }
void pgxp_gte_push_sxy(s32 x, s32 y, u16, u32 word) {
    // Pushes count only while pgxp is active, and only the latest one's values are kept.
    if (!g_pgxp_active) return;
    ++g_fakes.pushes;
    g_fakes.push_x = x;
    g_fakes.push_y = y;
    g_fakes.push_word = word;
}
void pgxp_gte_mark_unclamped(u32) {}
void pgxp_gte_set_projection(const float *) { ++g_fakes.projections; }
int pgxp_project_precise(s64, s64, s64, s32, s32, s32, s32, u32, s32, s32, s64, s64, s32 *, s32 *) { return 0; }
int pgxp_ppp_accept(s32, s32, u32) { return 0; }
int pgxp_gte_nclip_precise(const u32 *, s64 *out) {
    // A refusal leaves *out untouched.
    if (!g_fakes.nclip_precise_answers) return 0;
    *out = g_fakes.nclip_precise_area;
    return 1;
}
void pgxp_note_nclip(int, int) { ++g_fakes.nclip_notes; }
int pgxp_get_gte_sxy_checked(u32 index, u32, int, s32 *x, s32 *y) {
    // Only the three SXY FIFO entries can be answered; the word passed in is not compared.
    if (!g_fakes.sxy_checked_answers || index > 2) return 0;
    *x = g_fakes.sxy_x[index];
    *y = g_fakes.sxy_y[index];
    return 1;
}
int pgxp_get_gte_projection(u32, u32, float *) { return 0; }
void pgxp_store_gte_reg(u32, u32) {}
int pgxp_load_precise_word(u32, u32, s32 *, u32 *, u16 *) { return 0; }

void psx_ws_note_gte_project(int) { ++g_fakes.ws_projects; }
int gpu_ws_present_native_43() { return g_fakes.present_native_43; }
void gpu_ws_note_gte_sxy(s32, s32) { ++g_fakes.ws_sxy_notes; }
int gpu_ws_precise_nclip_enabled() { return g_fakes.precise_nclip_enabled; }
