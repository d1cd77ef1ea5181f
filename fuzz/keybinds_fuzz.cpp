// keybinds.ini as the launcher's generic two-player store reads it, then
// saved and read again.
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_util.h"
#include "keybinds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string path = fuzz::write_file("keybinds.ini", data, size).string();
    std::FILE *quiet = std::freopen("/dev/null", "w", stdout);
    (void)quiet;
    lodrenui_keybinds_reset_player(1);
    lodrenui_keybinds_reset_player(2);
    lodrenui_keybinds_init(path.c_str());
    lodrenui_keybinds_set_button(2, 15, lodrenui_keybinds_get_button(1, 0));
    lodrenui_keybinds_save();
    lodrenui_keybinds_init(path.c_str());
    return 0;
}
