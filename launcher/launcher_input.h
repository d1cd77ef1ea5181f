// The gamepads the launcher itself navigates with and captures bindings from.
#pragma once

#include <cstdint>

struct LauncherPadInfo {
    uint32_t instance_id;
    char name[64];
    char guid[40];
    int32_t gyro_valid;
    float gyro;  // the third angular-rate component
};

// Lists up to min(max, 8) connected gamepads, opening new ones and closing
// those gone; returns how many it listed.
int launcher_input_poll(LauncherPadInfo *pads, int max, int want_gyro);
uint32_t launcher_input_gamepad_button_mask(uint32_t instance_id);
int launcher_input_gamepad_at_rest(uint32_t instance_id);
void launcher_input_shutdown();
