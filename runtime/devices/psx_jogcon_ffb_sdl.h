// Force feedback for a steering wheel that drives a port as a JogCon: the
// wheel's haptic device with a constant and a spring effect, and the record
// of operations through which the host frame plays the guest's motor commands.
// Experimental; main thread only.
#pragma once

#include "psx_types.h"

struct SDL_Haptic;
struct SDL_Joystick;

// One per player.
struct PlayerHaptic {
    SDL_Haptic *haptic;   // null when closed
    int constant_effect;  // -1 when none
    int spring_effect;    // -1 when none
};

// A command for the backend; 0 = no such force.
struct PsxJogconFfb {
    s16 constant;
    s16 spring;
};

struct PsxJogconFfbBackend {
    void *context;
    void (*play)(void *context, const PsxJogconFfb *command, u32 duration_ms);
    void (*stop)(void *context);
};

// How long one played command lasts unless repeated.
inline constexpr u32 PSX_JOGCON_FFB_EFFECT_MS = 120;

// 1 when at least one effect exists on the joystick's haptic device.
int psx_jogcon_haptic_open(PlayerHaptic *record, SDL_Joystick *joystick);
// Safe on a closed record.
void psx_jogcon_haptic_close(PlayerHaptic *record);
void psx_jogcon_haptic_backend(PsxJogconFfbBackend *backend, PlayerHaptic *record);
