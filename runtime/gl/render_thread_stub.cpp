// Stand-in for the render thread: it never runs, so every caller is on the
// thread that owns the context.
#include "gl_internal.h"

int rt_on_render_thread() { return 0; }
int rt_held() { return 0; }
void rt_acquire(const char *) {}
void rt_stop() {}
