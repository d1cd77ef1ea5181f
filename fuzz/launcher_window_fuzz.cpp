// One value of launcher-window.ini, as the user may have edited it.
#include <cstdint>
#include <string>

#include "launcher_ng_capi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    const int value = launcher_window_dimension(text.c_str());
    if (value != 0 && (value < 200 || value > 16384)) __builtin_trap();
    return 0;
}
