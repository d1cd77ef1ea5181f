// Stand-in until frame generation lands: the table is never switched on.
#include "gte_fgsrc.h"

int gte_fg_source_enabled() { return 0; }

namespace VexilCast::GTE {

void gte_fg_source_note(const GTEState &, u32, u32, int) {}

}  // namespace VexilCast::GTE
