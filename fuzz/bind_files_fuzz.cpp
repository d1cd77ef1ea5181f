// The binding files a user edits by hand: input.ini (which also loads
// keybinds.ini) and the KeyMap section of config.ini. The input is split in
// three at the first two NUL bytes, one file each.
#include <cstdint>
#include <cstring>
#include <string>

#include "bind_files.h"
#include "fuzz_util.h"
#include "host_keymap.h"
#include "input_config.h"

namespace {

std::filesystem::path scratch_exe_dir(const char *) { return fuzz::scratch_dir(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    bind_files_set_exe_dir(scratch_exe_dir);
    const char *names[3] = {"input.ini", "keybinds.ini", "config.ini"};
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        const void *end = start < size ? std::memchr(data + start, 0, size - start) : nullptr;
        const size_t length = end ? size_t(static_cast<const uint8_t *>(end) - (data + start)) : size - start;
        fuzz::write_file(names[i], data + start, start < size ? length : 0);
        start = start < size ? start + length + 1 : size;
    }
    load_input_config("fuzz");
    load_host_keymap("fuzz");
    return 0;
}
