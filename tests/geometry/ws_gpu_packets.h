// Packets in guest RAM walked into GP0 the way the DMA linked list does, for
// the widescreen tests that run the real GPU core.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "gpu.h"
#include "gpu_render.h"
#include "gpu_services.h"
#include "memory.h"
#include "widescreen.h"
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

// The GPU core over `services` on the OpenGL slot: a 320 x 240 display at VRAM
// 0, the drawing area over it, native-wide at 16:9 with the full-2D switch on.
inline void start_native_wide_320(const GpuServices &services) {
    gpu_set_services(&services);
    gr_set_backend(GPU_RENDERER_OPENGL);
    gpu_init();
    memory_init(blank_rom().c_str());
    gpu_write_gp1(0x03000000u);
    gpu_write_gp1(0x08000001u);  // 320 wide, 15-bit
    gpu_write_gp1(0x06000000u | 512u | (3072u << 12));
    gpu_write_gp1(0x07000000u | 16u | (256u << 10));
    gpu_write_gp1(0x05000000u);
    gp0(0xE3000000u);
    gp0(0xE4000000u | 319u | (239u << 10));
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);
}

}  // namespace ws_gpu_packets
