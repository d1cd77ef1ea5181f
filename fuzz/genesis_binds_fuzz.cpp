// settings.ini as the launcher's Genesis store reads it, then a player's
// section rewritten and read again.
#include <cstdint>
#include <string>

#include "fuzz_util.h"
#include "genesis_binds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string path = fuzz::write_file("settings.ini", data, size).string();
    rui_genesis_binds_init(path.c_str());
    int kind = 0, index = 0, sign = 0;
    rui_genesis_binds_get_pad(path.c_str(), 0, 0, &kind, &index, &sign);
    rui_genesis_binds_set_pad(path.c_str(), 1, 11, kind, index, sign);
    rui_genesis_binds_set_key(path.c_str(), 0, 3, rui_genesis_binds_get_key(path.c_str(), 1, 0));
    rui_genesis_binds_init(path.c_str());
    return 0;
}
