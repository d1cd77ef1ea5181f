// Stand-in until the projection controls land: the faithful transform, no
// field-of-view scale, squeeze, pose or hand-off.
#include "gte_projection.h"

namespace VexilCast::GTE {

void gte_proj_translation(const GTEState &s, s64 translation[3]) {
    for (int i = 0; i < 3; ++i) translation[i] = s.tr[i];
}

int gte_proj_sums(const GTEState &, ProjectVertex &) { return 0; }
void gte_proj_scale_x(const GTEState &, ProjectVertex &) {}
void gte_proj_screen(const GTEState &, ProjectVertex &) {}
void gte_proj_pushed(const GTEState &, const ProjectVertex &) {}

}  // namespace VexilCast::GTE

u32 gte_h_scaled(u32 h) { return h; }
