// The shown picture and RAM of the machine at one moment, for tests that
// compare a run after a load with the same point of a straight run.
#pragma once

#include <vector>

#include "gpu.h"
#include "psx_memory.h"
#include "psx_types.h"

struct Kept {
    std::vector<u32> picture;
    std::vector<u8> ram;
};

inline Kept keep() {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    Kept k;
    for (int y = 0; y < info.height; ++y)
        for (int x = 0; x < info.width; ++x) k.picture.push_back(gpu_display_pixel_argb(&info, x, y));
    k.ram.assign(g_psx_ram, g_psx_ram + g_psx_ram_size);
    return k;
}
