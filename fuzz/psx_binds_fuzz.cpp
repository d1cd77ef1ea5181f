// keybinds.ini as the launcher's PS1 keyboard store reads it, then written
// back after a change.
#include <cstdint>
#include <string>

#include "fuzz_util.h"
#include "psx_binds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string path = fuzz::write_file("keybinds.ini", data, size).string();
    rui_psx_binds_init(path.c_str());
    const int cross = rui_psx_binds_get_slot(path.c_str(), 0, 6, 1);
    rui_psx_binds_set_slot(path.c_str(), 4, 6, 0, cross ? cross : 513);
    rui_psx_binds_init(path.c_str());
    return 0;
}
