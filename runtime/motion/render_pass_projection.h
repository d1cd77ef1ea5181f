// Projection replay: every GTE perspective transformation of a real frame is
// recorded with the matrix the GTE held, paired with the same command of the
// previous frame, and inside a render pass performed again with a matrix
// blended at the pass phase. Guest thread only.
#pragma once

#include "cpu_state.h"
#include "psx_types.h"
#include "render_pass_motion.h"

// One recorded RTPS or RTPT.
struct Projection {
    u64 key;
    u32 vertex[6];  // VXY0, VZ0, VXY1, VZ1, VXY2, VZ2 (RTPS: the last four 0)
    u32 call_site;  // r31 & 0x1FFFFFFF
    u32 command;
    PsxGuestMatrix current;
    PsxGuestMatrix previous;
    u8 blendable;
};

struct VAVEreProjectionStats {
    u32 records, matched, moved, unmatched, rejected, overflow, replaced;
};
static_assert(sizeof(VAVEreProjectionStats) == 28);

struct ProjectionHistory;

inline constexpr u32 kProjectionMaxCapacity = 262144;

// Null for a capacity outside 1..262144 or when memory runs out.
ProjectionHistory *psx_projection_create(u32 capacity);
void psx_projection_destroy(ProjectionHistory *history);
void psx_projection_invalidate(ProjectionHistory *history);
// Around each real frame, outside render passes.
void psx_projection_capture_begin(ProjectionHistory *history);
// frames: guest frames since the previous capture; limit: largest translation change per frame.
void psx_projection_capture_end(ProjectionHistory *history, int frames, double limit);
// Inside a render pass's draw; phase in 16.16 (65536 = the real frame).
void psx_projection_replay_begin(ProjectionHistory *history, u32 phase);
void psx_projection_replay_end(ProjectionHistory *history);
void psx_projection_stats(const ProjectionHistory *history, VAVEreProjectionStats *out);
// Forgets the projection commands captured for all histories.
void psx_projection_reset_session();
// The GTE hook: 1 when it replaced the command's matrix.
int psx_projection_command(CPUState *ctx, u32 command);
