// Stand-ins for precise geometry and the widescreen layer that the GTE's
// enhancement tests steer and observe. Linked instead of the library's own
// "off" seams.
#pragma once

#include "psx_types.h"

struct GteFakes {
    // Steering.
    int preserve_projection = 0;
    int projection_tracking = 0;
    int culling = 0;
    int present_native_43 = 0;
    int precise_nclip_enabled = 0;
    int nclip_precise_answers = 0;
    s64 nclip_precise_area = 0;
    int sxy_checked_answers = 0;
    s32 sxy_x[3] = {}, sxy_y[3] = {};
    // Observations.
    int pushes = 0;
    s32 push_x = 0, push_y = 0;
    u32 push_word = 0;
    int projections = 0;
    int reg_writes = 0;
    int mvmva = 0;
    int ws_projects = 0;
    int ws_sxy_notes = 0;
    int nclip_notes = 0;
    int suppress_depth = 0;
    int invalidations = 0;
    int checkpoints = 0;
    int rollbacks = 0;
};

extern GteFakes g_fakes;
// Back to defaults; precise geometry inactive.
void gte_fakes_reset();
