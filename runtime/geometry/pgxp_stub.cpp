// Stand-in for the GTE-side tracking and the GPU's precise vertices: the
// GTE's own results are not tracked yet.
#include "pgxp.h"

void pgxp_gte_reg_written(u32, u32) {}
void pgxp_gte_op_end(u32) {}
void pgxp_gte_mvmva(const PGXPMvmva *) {}

void pgxp_gte_push_sxy(s32, s32, u16, u32) {}
void pgxp_gte_mark_unclamped(u32) {}
void pgxp_gte_set_projection(const float *) {}
int pgxp_project_precise(s64, s64, s64, s32, s32, s32, s32, u32, s32, s32, s64, s64, s32 *, s32 *) { return 0; }
int pgxp_ppp_accept(s32, s32, u32) { return 0; }
int pgxp_gte_nclip_precise(const u32 *, s64 *) { return 0; }
void pgxp_note_nclip(int, int) {}
int pgxp_get_gte_sxy_checked(u32, u32, int, s32 *, s32 *) { return 0; }
int pgxp_get_gte_projection(u32, u32, float *) { return 0; }
void pgxp_store_gte_reg(u32, u32) {}
int pgxp_load_precise_word(u32, u32, s32 *, u32 *, u16 *) { return 0; }
