// No render passes yet: nothing is captured and no local view ever runs.
#include "render_pass.h"

void psx_projection_reset_session() {}
int psx_mod_local_view_scope() { return 0; }
