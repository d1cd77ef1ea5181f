// Frame-generation source table: which model vertex was projected to each
// screen position.
#pragma once

#include "gte.h"
#include "psx_types.h"

int gte_fg_source_enabled();

namespace VexilCast::GTE {

// One projected vertex: its SXY word, the calling site and its input vector.
void gte_fg_source_note(const GTEState &s, u32 sxy, u32 site, int vector);

}  // namespace VexilCast::GTE
