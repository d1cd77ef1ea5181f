/*
 * Keeps the GPU's single service table, copied by value on registration.
 */
#include "gpu_services.h"

GpuServices g_gpu_services{};

void gpu_set_services(const GpuServices *services) { g_gpu_services = services ? *services : GpuServices{}; }
