// How the OpenGL presenter blends the frames it interpolates: 0 linear
// crossfade, 1 motion-adaptive clarity, 2 hold (render passes supply the
// in-between frames).
#pragma once

void gl_renderer_set_interpolation_blend(int blend);
