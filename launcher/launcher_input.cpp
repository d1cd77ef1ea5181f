// The launcher's own gamepad table: up to eight open gamepads, opened as they
// appear and closed once SDL no longer lists them.
#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>

#include "launcher_input.h"

namespace {

constexpr int kSlots = 8;
constexpr int kButtons = 26;
constexpr int kAxes = 6;
// Largest axis deflection, either way, that still counts as rest; SDL axes run from -32768 to
// 32767.
constexpr int kRestLimit = 7999;

struct OpenPad {
    SDL_JoystickID id;
    SDL_Gamepad *gamepad;
    bool gyro_on;
};

// A slot is free while its gamepad pointer is null; the table owns the open handles.
OpenPad s_open[kSlots];

OpenPad *find_pad(SDL_JoystickID id) {
    for (OpenPad &slot : s_open)
        if (slot.gamepad && slot.id == id) return &slot;
    return nullptr;
}

// The sensor is switched off while the handle is still open, and the reset afterwards marks the
// slot free.
void close_slot(OpenPad &slot) {
    if (slot.gyro_on) SDL_SetGamepadSensorEnabled(slot.gamepad, SDL_SENSOR_GYRO, false);
    SDL_CloseGamepad(slot.gamepad);
    slot = OpenPad{};
}

// Takes the first free slot; null when SDL cannot open the pad or all eight are in use.
OpenPad *open_slot(SDL_JoystickID id) {
    for (OpenPad &slot : s_open) {
        if (slot.gamepad) continue;
        SDL_Gamepad *gamepad = SDL_OpenGamepad(id);
        if (!gamepad) return nullptr;
        slot = OpenPad{id, gamepad, false};
        char guid[40] = {};
        SDL_GUIDToString(SDL_GetGamepadGUIDForID(id), guid, sizeof guid);
        char *mapping = SDL_GetGamepadMapping(gamepad);
        const char *name = SDL_GetGamepadName(gamepad);
        std::fprintf(stderr, "[launcher] gamepad opened: id=%u name=\"%s\" guid=%s mapping=\"%s\"\n", unsigned(id),
                     name ? name : "Gamepad", *guid ? guid : "unknown", mapping ? mapping : "");
        // SDL hands the mapping string over to the caller, unlike the name, which must not be
        // freed.
        SDL_free(mapping);
        return &slot;
    }
    return nullptr;
}

}  // namespace

int launcher_input_poll(LauncherPadInfo *pads, int max, int want_gyro) {
    if (!pads || max < 1) return 0;
    if (max > kSlots) max = kSlots;
    std::memset(pads, 0, sizeof(LauncherPadInfo) * size_t(max));
    int count = 0, filled = 0;
    SDL_JoystickID *ids = SDL_GetGamepads(&count);
    for (int i = 0; i < count && filled < max; ++i) {
        const SDL_JoystickID id = ids[i];
        // The entry is filled before the pad is opened, so one that fails to open is still listed
        // with its name and GUID, only without gyro data.
        LauncherPadInfo &info = pads[filled++];
        info.instance_id = id;
        const char *name = SDL_GetGamepadNameForID(id);
        std::snprintf(info.name, sizeof info.name, "%s", name && *name ? name : "Gamepad");
        SDL_GUIDToString(SDL_GetGamepadGUIDForID(id), info.guid, sizeof info.guid);
        OpenPad *slot = find_pad(id);
        if (!slot) slot = open_slot(id);
        if (!slot) continue;
        if (want_gyro) {
            // The sensor is enabled once per open pad; if that fails, gyro_on stays false and the
            // next poll tries again.
            if (!slot->gyro_on && SDL_GamepadHasSensor(slot->gamepad, SDL_SENSOR_GYRO) &&
                SDL_SetGamepadSensorEnabled(slot->gamepad, SDL_SENSOR_GYRO, true))
                slot->gyro_on = true;
            float rate[3] = {};
            if (slot->gyro_on && SDL_GetGamepadSensorData(slot->gamepad, SDL_SENSOR_GYRO, rate, 3)) {
                info.gyro = rate[2];
                info.gyro_valid = 1;
            }
        } else if (slot->gyro_on) {
            SDL_SetGamepadSensorEnabled(slot->gamepad, SDL_SENSOR_GYRO, false);
            slot->gyro_on = false;
        }
    }
    SDL_free(ids);
    // Closing compares against the entries just listed, so a pad beyond `max` is closed too: with
    // two pads connected and a max of 1, only the first stays open.
    for (OpenPad &slot : s_open) {
        if (!slot.gamepad) continue;
        bool listed = false;
        for (int i = 0; i < filled && !listed; ++i) listed = pads[i].instance_id == slot.id;
        if (!listed) close_slot(slot);
    }
    return filled;
}

// Bit b stands for SDL button b, so button 3 alone gives 8; the 26 buttons fit into 32 bits. A pad
// that is not open gives 0, the same as one with nothing pressed.
uint32_t launcher_input_gamepad_button_mask(uint32_t instance_id) {
    const OpenPad *slot = find_pad(SDL_JoystickID(instance_id));
    if (!slot) return 0;
    uint32_t mask = 0;
    for (int b = 0; b < kButtons; ++b)
        if (SDL_GetGamepadButton(slot->gamepad, SDL_GamepadButton(b))) mask |= 1u << b;
    return mask;
}

// A pad that is not open counts as at rest, so waiting for a release does not hang on one that was
// unplugged. Otherwise any pressed button or any of the six axes beyond the limit, triggers
// included, makes it 0.
int launcher_input_gamepad_at_rest(uint32_t instance_id) {
    const OpenPad *slot = find_pad(SDL_JoystickID(instance_id));
    if (!slot) return 1;
    if (launcher_input_gamepad_button_mask(instance_id)) return 0;
    for (int a = 0; a < kAxes; ++a) {
        const int value = SDL_GetGamepadAxis(slot->gamepad, SDL_GamepadAxis(a));
        if (value > kRestLimit || value < -kRestLimit) return 0;
    }
    return 1;
}

void launcher_input_shutdown() {
    for (OpenPad &slot : s_open)
        if (slot.gamepad) close_slot(slot);
}
