// Packets in guest RAM walked into GP0 the way the DMA linked list does, for
// the widescreen tests that run the real GPU core.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "gpu.h"
#include "psx_memory.h"
#include "test_temp_dir.h"

namespace ws_gpu_packets {

// A blank BIOS image in the test process's own folder.
inline const std::string &blank_rom() {
    static const std::string path = [] {
        const std::string p = (vx_test_process_dir("ws_gpu_rom") / "blank.rom").string();
        std::ofstream(p, std::ios::binary) << std::string(512 * 1024, '\0');
        return p;
    }();
    return path;
}

// A packet at an ordering-table node: header word, then the command words.
inline void put_packet(u32 node, const std::vector<u32> &words) {
    psx_write_word(node, (u32(words.size()) << 24) | 0xFFFFFFu);
    for (size_t k = 0; k < words.size(); ++k) psx_write_word(node + 4 + 4 * u32(k), words[k]);
}

// The DMA linked-list walk of one node: each word carries its guest address.
inline void draw(u32 node) {
    const u32 n = psx_read_word(node) >> 24;
    gpu_set_gp0_linked_list_node(node, int(n));
    for (u32 k = 0; k < n; ++k) {
        gpu_set_gp0_source(node + 4 + 4 * k);
        gpu_write_gp0(psx_read_word(node + 4 + 4 * k));
    }
}

// A word from no guest address.
inline void gp0(u32 word) {
    gpu_set_gp0_source(0xFFFFFFFFu);
    gpu_write_gp0(word);
}

inline u32 xy(s32 x, s32 y) { return (u32(y) & 0xFFFFu) << 16 | (u32(x) & 0xFFFFu); }

}  // namespace ws_gpu_packets
