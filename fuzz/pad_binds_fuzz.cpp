// input.ini as the launcher's gamepad profile store reads it, then written
// back after changes to a profile and read again.
#include <cstdint>
#include <string>

#include "fuzz_util.h"
#include "psx_pad_binds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string path = fuzz::write_file("input.ini", data, size).string();
    rui_psx_pad_binds_init(path.c_str());
    char id[40] = "", name[64], label[32];
    rui_psx_pad_binds_known_at(path.c_str(), 0, id, sizeof id, name, sizeof name);
    rui_psx_pad_binds_label(path.c_str(), id, 6, label, sizeof label);
    rui_psx_pad_binds_set(path.c_str(), id[0] ? id : "fuzzpad", 6, 2, 1, -1);
    rui_psx_pad_binds_rename(path.c_str(), "fuzzpad", label);
    rui_psx_pad_binds_init(path.c_str());
    rui_psx_pad_binds_delete(path.c_str(), "fuzzpad");
    return 0;
}
