// settings.toml: loading never fails; a file that loads is written back and
// read again, as the launcher does.
#include <cstdint>

#include "config_loader.h"
#include "fuzz_toml.h"
#include "fuzz_util.h"

static int one_input(const uint8_t *data, size_t size) {
    const auto path = fuzz::write_file("settings.toml", data, size);
    const VexilCastV4::UserSettings settings = VexilCastV4::load_user_settings(path);
    if (settings.parse_failed) return 0;
    const auto copy = fuzz::scratch_dir() / "settings_copy.toml";
    if (VexilCastV4::save_user_settings(copy, settings)) VexilCastV4::load_user_settings(copy);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return fuzz::on_toml_stack([&] { return one_input(data, size); });
}
