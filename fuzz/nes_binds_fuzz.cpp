// The NES keybinds.ini as the launcher's NES store reads it, then edited
// and read again.
#include <cstdint>
#include <string>

#include "fuzz_util.h"
#include "nes_binds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string path = fuzz::write_file("keybinds.ini", data, size).string();
    rui_nes_binds_init(path.c_str());
    rui_nes_binds_set(path.c_str(), 3, 7, rui_nes_binds_get(path.c_str(), 0, 0));
    rui_nes_camera_bind_set(path.c_str(), 11, rui_nes_camera_bind_get(path.c_str(), 0));
    int mouse = 0, crosshair = 0;
    rui_nes_zapper_get(path.c_str(), &mouse, &crosshair);
    rui_nes_zapper_set(path.c_str(), crosshair, mouse);
    rui_nes_binds_init(path.c_str());
    return 0;
}
