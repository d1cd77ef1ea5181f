/*
 * Wraps SDL's haptic calls in plain functions, gathers them in one table and hands out the table
 * in force. Force feedback code fetches it through psx_haptic_ops(), so a replaced table takes
 * effect without touching the callers.
 */
#include "psx_haptic.h"

#include <SDL3/SDL_init.h>

namespace {

// SDL counts subsystem starts, so one that already runs is not started again.
bool sdl_init() { return SDL_WasInit(SDL_INIT_HAPTIC) || SDL_InitSubSystem(SDL_INIT_HAPTIC); }
SDL_Haptic *sdl_open(SDL_Joystick *joystick) { return SDL_OpenHapticFromJoystick(joystick); }
u32 sdl_features(SDL_Haptic *haptic) { return SDL_GetHapticFeatures(haptic); }
int sdl_create(SDL_Haptic *haptic, const SDL_HapticEffect *effect) { return SDL_CreateHapticEffect(haptic, effect); }
bool sdl_update(SDL_Haptic *haptic, int effect, const SDL_HapticEffect *data) {
    return SDL_UpdateHapticEffect(haptic, effect, data);
}
bool sdl_run(SDL_Haptic *haptic, int effect, u32 iterations) { return SDL_RunHapticEffect(haptic, effect, iterations); }
bool sdl_stop(SDL_Haptic *haptic, int effect) { return SDL_StopHapticEffect(haptic, effect); }
bool sdl_stop_all(SDL_Haptic *haptic) { return SDL_StopHapticEffects(haptic); }
void sdl_close(SDL_Haptic *haptic) { SDL_CloseHaptic(haptic); }

constexpr PsxHapticOps kSdlOps{sdl_init, sdl_open, sdl_features, sdl_create, sdl_update,
                               sdl_run,  sdl_stop, sdl_stop_all, sdl_close};
PsxHapticOps s_ops = kSdlOps;

}  // namespace

// The table is copied, so the caller's struct need not outlive this call.
void psx_haptic_set_ops(const PsxHapticOps *ops) { s_ops = ops ? *ops : kSdlOps; }

const PsxHapticOps &psx_haptic_ops() { return s_ops; }
