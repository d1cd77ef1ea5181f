// No projection replay yet: nothing is captured.
#include "render_pass_projection.h"

void psx_projection_reset_session() {}
