// The switches under which the interpreter leaves its in-line paths, side by
// side so that it tests them all with a few wide reads per instruction. Each
// keeps its own name, a reference into this block declared where its owner
// documents it; the core holds the storage so it links without the owners.
#pragma once

#include <cstdint>
#include <cstring>

#include "psx_types.h"

struct alignas(32) PsxInterpGate {
    // Any of these non-zero closes the short path.
    uintptr_t hooks_live;
    int ls_mode;
    int ls_replay_active;
    u32 kernel_load_pending;  // the interpreter's kernel load-delay slot armed
    int ws_live;
    // The in-line cases also step aside for these.
    int event_step_conservative;
    int in_device_service;
};
static_assert(sizeof(PsxInterpGate) == 32);

extern PsxInterpGate g_psx_interp_gate;

// Offsets 0-23: the short path's switches.
[[gnu::always_inline]] inline bool psx_interp_short_path_shut() {
    u64 w[3];
    std::memcpy(w, &g_psx_interp_gate, sizeof w);
    return (w[0] | w[1] | w[2]) != 0;
}

// All of them: the in-line cases'.
[[gnu::always_inline]] inline bool psx_interp_inline_shut() {
    u64 w[4];
    std::memcpy(w, &g_psx_interp_gate, sizeof w);
    return (w[0] | w[1] | w[2] | w[3]) != 0;
}
