// Stand-in until precise geometry lands: nothing is tracked.
#include "pgxp.h"

void pgxp_gte_reg_written(u32, u32) {}
void pgxp_gte_op_end(u32) {}
void pgxp_gte_mvmva(const PGXPMvmva *) {}
