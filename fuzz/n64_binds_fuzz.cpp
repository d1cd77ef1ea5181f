// input.cfg as the launcher's N64 store reads it, then written and read again.
#include <cstdint>
#include <string>

#include "fuzz_util.h"
#include "n64_binds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string path = fuzz::write_file("input.cfg", data, size).string();
    rui_n64_binds_init(path.c_str());
    int kind = 0, value = 0;
    rui_n64_binds_get(path.c_str(), 1, 2, 1, &kind, &value);
    char label[32];
    rui_n64_binds_label(kind, value, label, sizeof label);
    rui_n64_binds_set(path.c_str(), 0, 17, 1, kind, value);
    rui_n64_binds_init(path.c_str());
    return 0;
}
