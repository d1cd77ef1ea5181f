// Shared set-up for the benchmark programs.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "bench_temp_dir.h"
#include "memory.h"

// memory_init with an all-zero BIOS image, once per process.
inline void bench_load_blank_bios() {
    static bool done = false;
    if (done) return;
    const std::string path = bench_temp_path("blank_bios.bin").string();
    std::vector<unsigned char> rom(PSX_BIOS_BYTES, 0);
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f) {
        std::fwrite(rom.data(), 1, rom.size(), f);
        std::fclose(f);
    }
    memory_init(path.c_str());
    std::remove(path.c_str());
    done = true;
}
