// Frame-generation source table: which model vertex was projected to each
// screen position, kept for a few frames.
#pragma once

#include "gte.h"
#include "psx_types.h"

// One source of a screen position: the hash of site and model vertex, the
// site, the camera-space position and the projection distance.
struct GteFgSource {
    u32 hash;
    u32 site;
    s32 x, y, z;
    u32 projection_distance;
};
static_assert(sizeof(GteFgSource) == 24);

void gte_fg_source_set(int on);
int gte_fg_source_enabled();
// Up to two sources of the screen position of an SXY word; returns how many.
int gte_fg_source_lookup(u32 sxy, GteFgSource records[2]);

// Diagnostics the debug server asks for; this build keeps none of them.
u32 gte_rtp_ring_total();
u32 gte_latch_total();
u32 gte_intpl_ring_total();
int gte_rtp_ring_dump_json(char *buffer, u32 size);
int gte_latch_dump_json(char *buffer, u32 size);
int gte_intpl_ring_dump_json(char *buffer, u32 size);
int gte_fstat_dump_json(char *buffer, u32 size, int frames);

namespace VexilCast::GTE {

// One projected vertex: its SXY word, the calling site and its input vector.
void gte_fg_source_note(const GTEState &s, u32 sxy, u32 site, int vector);

}  // namespace VexilCast::GTE
