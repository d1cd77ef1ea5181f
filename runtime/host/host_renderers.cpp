#include "host_renderers.h"

#include "gpu_gl_renderer.h"
#include "gpu_services.h"
#include "host_services.h"

void host_attach_renderers() {
    g_gpu_services.gl_backend_get = gl_backend_get;
    HostServices &services = host_services();
    services.gl_renderer_init_context = gl_renderer_init_context;
    services.gl_renderer_shutdown = gl_renderer_shutdown;
}
