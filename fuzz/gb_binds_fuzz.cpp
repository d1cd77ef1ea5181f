// runtime_prefs.ini as the launcher's Game Boy store reads it, then a key
// set and the file read again.
#include <cstdint>
#include <string>

#include "fuzz_util.h"
#include "gb_binds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string path = fuzz::write_file("runtime_prefs.ini", data, size).string();
    rui_gb_binds_init(path.c_str());
    rui_gb_binds_set_slot(path.c_str(), 6, 1, rui_gb_binds_get_slot(path.c_str(), 0, 0));
    rui_gb_binds_init(path.c_str());
    return 0;
}
