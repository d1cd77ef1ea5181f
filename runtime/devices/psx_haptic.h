// SDL's haptic calls behind a table of our own, so that force feedback can be
// driven without a device (a fake table) and the real calls stay in one place.
#pragma once

#include <SDL3/SDL_haptic.h>
#include <SDL3/SDL_joystick.h>

#include "psx_types.h"

struct PsxHapticOps {
    // Starts SDL's haptic subsystem when it is not running; false when it cannot.
    bool (*init)();
    SDL_Haptic *(*open_from_joystick)(SDL_Joystick *joystick);
    u32 (*features)(SDL_Haptic *haptic);  // SDL_HAPTIC_* bits
    int (*create_effect)(SDL_Haptic *haptic, const SDL_HapticEffect *effect);  // -1 on failure
    bool (*update_effect)(SDL_Haptic *haptic, int effect, const SDL_HapticEffect *data);
    bool (*run_effect)(SDL_Haptic *haptic, int effect, u32 iterations);
    bool (*stop_effect)(SDL_Haptic *haptic, int effect);
    bool (*stop_effects)(SDL_Haptic *haptic);
    void (*close)(SDL_Haptic *haptic);
};

// Null goes back to SDL's own calls.
void psx_haptic_set_ops(const PsxHapticOps *ops);
const PsxHapticOps &psx_haptic_ops();
