// Motion sets: a mod plug-in names the guest variables that describe motion
// during a real frame, pairs them with the previous frame's values and, inside
// a render pass, writes them back blended at the pass phase so the guest's own
// drawing code renders the in-between state. Main thread only.
#pragma once

#include <cstddef>

#include "psx_types.h"

// A matrix as the game keeps it: 4.12 rotation row by row, padding, translation.
struct PsxGuestMatrix {
    s16 rotation[9];
    s16 padding;
    s32 translation[3];
};
static_assert(sizeof(PsxGuestMatrix) == 32);
static_assert(offsetof(PsxGuestMatrix, translation) == 20);

// Tracked kinds.
enum : u32 {
    PSX_MOTION_MATRIX = 1,           // rotation by quaternion, translation linearly
    PSX_MOTION_MATRIX_TRANSLATE = 2, // translation only; the rotation stays the newer one
    PSX_MOTION_LONG_VECTOR = 3,
    PSX_MOTION_SHORT_VECTOR = 4,
    PSX_MOTION_ANGLES = 5,           // 12-bit angles, blended the shorter way round
    PSX_MOTION_WORD = 6,
    PSX_MOTION_ROTATION = 7,         // nine rotation halves
};

struct PsxMotionSet;

// Out-parameter of psx_motion_prepare.
struct PsxMotionPrepareStats {
    u32 entries, pairs, rejected, unpaired, distance;
};
static_assert(sizeof(PsxMotionPrepareStats) == 20);

// Null for capacity 0 or when an allocation fails.
PsxMotionSet *psx_motion_set_create(u32 capacity);
void psx_motion_set_destroy(PsxMotionSet *set);
void psx_motion_invalidate(PsxMotionSet *set);
void psx_motion_begin(PsxMotionSet *set, u32 stamp);
// 1 tracked; 0 for an unknown kind, a closed or a full frame.
int psx_motion_track(PsxMotionSet *set, u32 kind, u32 address, u32 tag);
// limits: null or {largest position change per frame, largest turn in radians}.
u32 psx_motion_prepare(PsxMotionSet *set, const double *limits, PsxMotionPrepareStats *stats);
void psx_motion_apply(PsxMotionSet *set, double t);
// out: a PsxGuestMatrix for kinds 1, 2, 7, one s32 for kind 6, three s32 otherwise.
// -1 not available, 0 the current value, 1 blended.
int psx_motion_blend_at(PsxMotionSet *set, u32 kind, u32 address, double t, void *out);
// 1 when the rotation was blended; otherwise out is b's rotation and translation.
int psx_motion_blend_matrix(const PsxGuestMatrix *a, const PsxGuestMatrix *b, double t, double limit,
                            PsxGuestMatrix *out);
void psx_motion_read_matrix(u32 address, PsxGuestMatrix *matrix);
void psx_motion_write_matrix(u32 address, const PsxGuestMatrix *matrix, int with_rotation);
// FNV-1a over the twelve bytes of a, b and c, low byte first.
u32 psx_motion_identity(u32 a, u32 b, u32 c);

// Tests: the nth allocation from now fails (0 = none); allocations not yet freed.
void psx_motion_fail_allocation(int nth);
int psx_motion_live_allocations();
