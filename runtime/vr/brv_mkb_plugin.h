// The compiled-in mouse-and-keyboard plug-in "brv.input.mouse-keyboard":
// player 1's pad rewritten from bound keys and mouse buttons, the mouse
// captured for camera look through a local mouse policy, and the guest hooks
// that turn the motion into angles. All state is file-static; main thread.
#pragma once

#include <cstddef>

#include "brv_mkb.h"
#include "brv_mkb_guest.h"
#include "brv_mkb_input.h"
#include "psx_types.h"

struct VAVEreMousePolicy;

inline constexpr const char *BRV_MKB_PLUGIN_ID = "brv.input.mouse-keyboard";
inline constexpr const char *BRV_MKB_PACKAGE_ID = "brv.input.mouse-keyboard";
inline constexpr const char *BRV_MKB_FEATURE_ID = "mouse-keyboard";

// Every registration with the mod runtime; safe to run again.
void register_brv_mkb();

// What tests look at.
struct BrvMkbPluginView {
    int active, transform_installed, mouse_policy_installed, profile_installed;
    int profile_context;
    int mouse_captured;
    BrvMkbMouse mouse;
    BrvMkbAim aim;
    BrvMkbCameraState camera_state;
    int scope_owned;
    int selecting_slot, selection_age;
    s32 mouse_strafe;
    s32 look_sensitivity, aim_sensitivity;
    BrvMkbControls controls;
};
BrvMkbPluginView brv_mkb_plugin_view();
// The policy record the plug-in installs (its callbacks), for tests.
const VAVEreMousePolicy *brv_mkb_plugin_mouse_policy();

// The option-changed callback as registered: 1 when the option is the plug-in's.
s32 brv_mkb_plugin_option_changed(const char *option);

// Options come from the mod runtime; a test reads them from its own table.
using BrvMkbOptionReader = int (*)(const char *option, char *out, std::size_t size);
void brv_mkb_plugin_set_option_reader_for_test(BrvMkbOptionReader reader);
