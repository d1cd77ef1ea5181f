// How the OpenGL presenter blends the frames it interpolates: 0 linear
// crossfade, 1 motion-adaptive clarity, 2 hold (render passes supply the
// in-between frames).
#pragma once

// Returns 1 in hold mode.
int gl_renderer_set_interpolation_blend(int blend);
