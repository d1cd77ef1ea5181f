// The host frame's acceleration: turbo loading while the game reads from
// disc (with the ring of loading-state changes), automatic movie skipping,
// and the fast-forward keys held or latched. Main thread only.
#pragma once

#include "psx_types.h"

// One change of the loading state.
struct LoadTransitionEntry {
    u32 frame;
    u32 ticks_ms;
    u16 load_run;  // consecutive loading frames, saturated
    u8 cd_data_read;
    u8 loading;
    u8 turbo;
};
inline constexpr u32 LOAD_TRANSITION_RING_SIZE = 512;
extern LoadTransitionEntry s_load_transitions[LOAD_TRANSITION_RING_SIZE];
extern u64 s_load_transition_total;

// The host service `frame_toggles` ends with these: press edges flip the latch
// (toggle mode, and the dedicated toggle shortcut in either mode).
void host_acceleration_toggles();
// The host service `acceleration_tick`: turbo loading, movie skipping and
// fast-forward for this frame.
void host_acceleration_tick();
// Forgets the turbo runs, the movie-skip memory and the ring's last values.
void host_acceleration_reset();
// The movie-skip memory alone (a present-session reset).
void host_movie_skip_reset();
