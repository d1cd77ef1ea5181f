// A statistical profiler of host code. Not supported on this build: the
// interface stays so that its readers answer "not supported".
#pragma once

#include "psx_types.h"

struct HostSample {
    u64 pc_offset;
    u32 frame;
    u32 pass;
};

void host_sampler_start();
int host_sampler_supported();
u64 host_sampler_seq();
const void *host_sampler_image_base();
int host_sampler_get(u64 seq, HostSample *out);
