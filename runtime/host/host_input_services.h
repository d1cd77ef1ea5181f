// Input services beside the per-frame pad chain: two reads for mods (a
// player's local sticks, port 1 as a digital pad whose presses are never lost
// between frames) and three injections for the debug server, which push host
// input into SDL's queue so that it takes the normal event pump.
#pragma once

#include "psx_types.h"

// Kept by the caller between frames.
struct PsxModDigitalPadState {
    u32 struct_size;  // 152
    u32 generation;
    u32 mask;  // last reported pressed bits, 1 = pressed
    u32 valid;
    u64 frame;
    u32 last_count[16];
    u32 backlog[16];
};
static_assert(sizeof(PsxModDigitalPadState) == 152);

// 1 with the player's local stick bytes in out[0..3] (always written, centred at worst).
int psx_mod_read_local_pad_sticks(u32 player, u8 *out);
// 1 with the pressed mask (1 = pressed) in `out`; 0 when it cannot answer this frame.
int psx_mod_read_digital_pad(u32 player, PsxModDigitalPadState *state, u32 buttons_hint, u32 *out);

// Each returns 1 when the events were queued.
int psx_debug_push_host_key(const char *name, int down, u16 mod);
int psx_debug_push_host_button(const char *name, int down);
int psx_debug_push_host_mouse(float x, float y, float wheel);
