#include "host_renderers.h"

#include "gpu_gl_renderer.h"
#include "host_frame.h"
#include "gpu_services.h"
#include "host_services.h"

void host_attach_renderers() {
    g_gpu_services.gl_backend_get = gl_backend_get;
    HostServices &services = host_services();
    services.gl_renderer_init_context = gl_renderer_init_context;
    services.gl_renderer_shutdown = gl_renderer_shutdown;
    GlServices gl{};
    gl.frame_count = [] { return s_frame_count; };
    gl_set_services(&gl);
}
