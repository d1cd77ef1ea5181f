// Stand-in for the present thread: swaps happen on the emulation thread and
// presents draw into the window's own framebuffer.
#include "gl_internal.h"

void gl_present_thread_end() {}
int gl_present_target_fbo(GLenum) { return 0; }
