// config.ini's GamepadMap section and pad profiles as the SNES pad layouts
// read them, then a captured button written and the layout read again.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "fuzz_util.h"
#include "launcher_binds.h"
#include "launcher_model.h"
#include "snes_gamepad.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::unique_ptr<LauncherModel> model = [] {
        auto made = std::make_unique<LauncherModel>();
        made->system = &kSystemProfileSnes;
        made->settings.input_source[0] = 2;
        std::snprintf(made->settings.pad_device[0], sizeof made->settings.pad_device[0], "%s", "0300");
        return made;
    }();
    const std::string path = fuzz::write_file("config.ini", data, size).string();
    launcher_binds_load(nullptr, path.c_str(), nullptr);  // only remembers the path
    char tokens[12][48];
    snes_gamepad_read_config_order(1, tokens);
    char label[32];
    snes_gamepad_label(tokens[0], label, sizeof label);
    launcher_binds_snes_profile_exists(model.get(), 1);
    snes_gamepad_set_button(model.get(), 0, 8, 2, 5, 1);
    snes_gamepad_read_config_order(0, tokens);
    return 0;
}
