// Packets in guest RAM walked into GP0 the way the DMA linked list does, for
// the widescreen tests that run the real GPU core.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "dma.h"
#include "gpu.h"
#include "gpu_render.h"
#include "gpu_services.h"
#include "memory.h"
#include "psx_cycles.h"
#include "psx_ports.h"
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

// The GPU core over `services` on `backend`: a 320 x 240 display at VRAM 0
// and the drawing area over it.
inline void start_gpu_320(const GpuServices &services, int backend) {
    gpu_set_services(&services);
    gr_set_backend(backend);
    gpu_init();
    memory_init(blank_rom().c_str());
    gpu_write_gp1(0x03000000u);
    gpu_write_gp1(0x08000001u);  // 320 wide, 15-bit
    gpu_write_gp1(0x06000000u | 512u | (3072u << 12));
    gpu_write_gp1(0x07000000u | 16u | (256u << 10));
    gpu_write_gp1(0x05000000u);
    gp0(0xE3000000u);
    gp0(0xE4000000u | 319u | (239u << 10));
}

// The same on the OpenGL slot, native-wide at 16:9 with the full-2D switch on.
inline void start_native_wide_320(const GpuServices &services) {
    start_gpu_320(services, GPU_RENDERER_OPENGL);
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_full_2d(1);
}

// The DMA controller in front of the GPU core, every channel enabled.
inline void attach_dma() {
    psx_cycles_reset_for_boot();
    dma_init();
    PsxTimedDevices timed{};
    dma_fill_timed_devices(&timed);
    psx_cycles_set_devices(&timed);
    PsxDevicePorts ports{};
    gpu_fill_ports(&ports);
    psx_set_device_ports(&ports);
    dma_write(0x1F8010F0u, 0x0FFFFFFFu);
}

// Also takes the widescreen layer's linked-list hooks out of the core.
inline void detach_dma() {
    psx_cycles_set_devices(nullptr);
    psx_set_device_ports(nullptr);
    g_psx_hooks.gpu_ws_begin_linked_list = nullptr;
    g_psx_hooks.gpu_ws_end_linked_list = nullptr;
    g_psx_hooks.gpu_ws_prepass_linked_list = nullptr;
    g_psx_hooks.gpu_ws_restore_linked_list_rank = nullptr;
    g_psx_hooks.gpu_ws_validate_linked_list_header = nullptr;
    g_psx_hooks.gpu_ws_validate_linked_list_node = nullptr;
}

// The GPU core behind the DMA controller with the layer's list hooks, at 16:9
// squeeze (x ratio 3:4) with auto-UI on and the frame never taken for 4:3.
inline void start_squeeze_320(const GpuServices &services, int backend) {
    start_gpu_320(services, backend);
    attach_dma();
    ws_fill_core_hooks(&g_psx_hooks);
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_full_2d(1);
    gpu_ws_set_auto_ui_squash(1);
    ws_reset_frame_state();
}

inline void stop_squeeze_320() {
    detach_dma();
    gpu_ws_set_auto_ui_squash(0);
    gpu_ws_set_auto_ui_proportional(0);
    gpu_ws_set_full_2d(0);
    gpu_ws_configure(4, 3, 0, 0, 0);
    gpu_set_services(nullptr);
    gr_set_backend(GPU_RENDERER_SOFTWARE);
}

// An ordering table built node by node in guest RAM, linked in the order added.
class OrderingTable {
public:
    explicit OrderingTable(u32 base = 0x80060000u) : next_(base) {}
    // A node holding `words` (none: an empty ordering-table slot); returns its address.
    u32 add(const std::vector<u32> &words = {}) {
        const u32 node = next_;
        for (size_t k = 0; k < words.size(); ++k) psx_write_word(node + 4 + 4 * u32(k), words[k]);
        psx_write_word(node, (u32(words.size()) << 24) | 0xFFFFFFu);
        if (!nodes_.empty()) {
            const u32 prev = nodes_.back();
            psx_write_word(prev, (psx_read_word(prev) & 0xFF000000u) | (node & 0xFFFFFFu));
        }
        nodes_.push_back(node);
        next_ += 4 + 4 * u32(words.size());
        return node;
    }
    u32 first() const { return nodes_.front(); }
    size_t size() const { return nodes_.size(); }

private:
    u32 next_;
    std::vector<u32> nodes_;
};

// Channel 2 walks the list from `first` into GP0 (the CPU waits for the walk).
inline void send_list(u32 first) {
    dma_write(0x1F8010A0u, first & 0xFFFFFFu);
    dma_write(0x1F8010A8u, 0x01000401u);
}

}  // namespace ws_gpu_packets
