// The widescreen layer's walk of a GPU ordering table in guest RAM: the list
// is whatever the game built from its disc data. The input's first word is
// the start node, the rest is laid into RAM from 0x10000; the walk and the
// transfer's checks must stay within their tables whatever the links say.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_util.h"
#include "gpu.h"
#include "memory.h"
#include "psx_memory.h"
#include "widescreen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = [] {
        const std::string blank(512 * 1024, '\0');
        const auto rom = fuzz::write_file("blank.rom", reinterpret_cast<const uint8_t *>(blank.data()), blank.size());
        gpu_init();
        memory_init(rom.c_str());
        gpu_ws_configure(16, 9, 0, 0, 1);
        gpu_ws_set_full_2d(1);
        gpu_ws_set_auto_ui_squash(1);
        return true;
    }();
    (void)ready;
    if (size < 4) return 0;
    u32 start = 0;
    std::memcpy(&start, data, 4);
    u8 *ram = memory_get_ram_ptr();
    const size_t length = std::min<size_t>(size - 4, 0x100000);
    std::memset(ram + 0x10000, 0, 0x100000);
    std::memcpy(ram + 0x10000, data + 4, length);
    gpu_ws_prepass_linked_list(0x10000 + (start & 0xFFFFC));
    if (ws_ui_prepass_count < 0 || ws_ui_prepass_count > WS_UI_PREPASS_ENTRIES ||
        ws_ui_prepass_node_count > WS_UI_PREPASS_NODES)
        __builtin_trap();
    for (s32 i = 0; i < ws_ui_prepass_node_count && i < 64; ++i) {
        const u32 key = ws_ui_prepass_nodes[i].key;
        gpu_ws_validate_linked_list_header(key, ws_ui_prepass_nodes[i].header);
        gpu_ws_validate_linked_list_node(key, ws_ui_prepass_nodes[i].word_count);
    }
    return 0;
}
