// Stand-in until the interpolating presenter lands: it draws no in-between
// frames, so there is nothing to blend.
#include "gl_interpolation_blend.h"

void gl_renderer_set_interpolation_blend(int) {}
