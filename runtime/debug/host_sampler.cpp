/*
 * Stubs: starting does nothing, the count stays zero and reads fail.
 */
#include "host_sampler.h"

void host_sampler_start() {}
int host_sampler_supported() { return 0; }
u64 host_sampler_seq() { return 0; }
const void *host_sampler_image_base() { return nullptr; }
int host_sampler_get(u64, HostSample *) { return 0; }
