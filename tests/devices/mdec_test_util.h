// Driving the decoder through its data and control ports.
#pragma once

#include <vector>

#include "mdec.h"
#include "psx_types.h"

inline constexpr u32 MDEC_DATA = 0x1F801820u;
inline constexpr u32 MDEC_CONTROL = 0x1F801824u;

inline void mdec_send(const std::vector<u32> &words) {
    for (u32 w : words) mdec_write(MDEC_DATA, w);
}

inline u32 mdec_status() { return mdec_read(MDEC_CONTROL); }

// Reads the data port until no output is pending.
inline std::vector<u8> mdec_drain() {
    std::vector<u8> bytes;
    while (mdec_dma_read_ready()) {
        const u32 w = mdec_read(MDEC_DATA);
        for (int i = 0; i < 4; ++i) bytes.push_back(u8(w >> (8 * i)));
    }
    return bytes;
}

inline MdecDebugState mdec_state() {
    MdecDebugState s{};
    mdec_debug_get_state(&s);
    return s;
}
