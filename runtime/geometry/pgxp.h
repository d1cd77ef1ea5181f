// Precise geometry: sub-pixel shadows of the values the guest computes. The
// GTE reports its own register writes, command ends and MVMVA results.
#pragma once

#include "psx_types.h"

// One MVMVA's inputs and results, followed by the command's FLAG.
struct PGXPMvmva {
    u32 matrix_select;
    u32 vector_select;
    u32 translation_select;
    u32 shift;
    s16 matrix[9];
    s16 vector[3];
    s64 translation[3];
    s32 mac[3];
    u32 ir[3];
    u32 flag;
};

void pgxp_gte_reg_written(u32 reg, u32 value);
void pgxp_gte_op_end(u32 command);
void pgxp_gte_mvmva(const PGXPMvmva *record_and_flag);

// What the GTE's enhancements ask of precise geometry. While it is not
// active every per-vertex hand-off is a no-op, so the GTE skips them.
extern int g_pgxp_active;
int pgxp_active();
int pgxp_preserve_projection();
int pgxp_projection_tracking();
int pgxp_position_fallback();
int pgxp_culling();
void pgxp_set_enabled(int on);
void pgxp_invalidate_all();
int pgxp_suppress_begin();
int pgxp_suppress_end();
int pgxp_checkpoint_begin();
void pgxp_checkpoint_rollback();

// A projected vertex pushed into the precise screen FIFO (16.16 position).
void pgxp_gte_push_sxy(s32 x, s32 y, u16 depth, u32 word);
void pgxp_gte_mark_unclamped(u32 depth);
// x, y, z, w of the last pushed vertex's projection record.
void pgxp_gte_set_projection(const float record[4]);
// 0 no result, 1 a precise position of an unsaturated vertex, 2 an unclamped one.
int pgxp_project_precise(s64 mac1, s64 mac2, s64 mac3, s32 shift, s32 ir1, s32 ir2, s32 sz, u32 h, s32 ofx, s32 ofy,
                         s64 x_num, s64 x_den, s32 *out_x, s32 *out_y);
int pgxp_ppp_accept(s32 x, s32 y, u32 word);

// Area of the three screen words in 2^-32 pixel units; 1 with a result.
int pgxp_gte_nclip_precise(const u32 words[3], s64 *out);
void pgxp_note_nclip(int disagree, int corrected);
int pgxp_get_gte_sxy_checked(u32 index, u32 word, int check_word, s32 *x, s32 *y);
int pgxp_get_gte_projection(u32 index, u32 word, float out[4]);

void pgxp_store_gte_reg(u32 address, u32 reg);
int pgxp_load_precise_word(u32 address, u32 word, s32 *x, u32 *y, u16 *depth);
