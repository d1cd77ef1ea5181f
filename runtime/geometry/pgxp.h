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
