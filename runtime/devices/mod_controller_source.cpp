/*
 * Holds one controller callback per player and turns its answer into a checked state that stays
 * fixed for the frame. The first sample after mod_controller_source_begin_frame calls the source
 * and caches the result; later samples repeat it, release mark included. Without that call the old
 * state is returned again and the source is not asked. Removing a source leaves a release pending,
 * which the next sample pays with one neutral state.
 */
#include <fmt/core.h>

#include <cstdio>

#include "mod_pad_input.h"

namespace {

// Buttons are active low, so 0xFFFF means nothing pressed; 0x80 is a centred stick.
constexpr VAVEreControllerState kNeutral{28, 0xFFFF, 0x80, 0x80, 0x80, 0x80, 1};

ModControllerSource s_source[2];
bool s_connected[2];
bool s_release[2];
VAVEreControllerState s_cache[2];
bool s_cache_valid[2];
bool s_cache_released[2];
u32 s_bad_count[2];

bool state_valid(const VAVEreControllerState &s) {
    return s.struct_size == 28 && s.buttons <= 0xFFFF && s.lx <= 255 && s.ly <= 255 && s.rx <= 255 && s.ry <= 255 &&
           s.analog <= 1;
}

// Clearing the pending release here makes it a one-time event, while the cached flag lets a second
// reader in the same frame see it too.
int deliver(int player, const VAVEreControllerState &state, bool release, VAVEreControllerState *out, int *released) {
    s_cache[player] = state;
    s_cache_valid[player] = true;
    s_cache_released[player] = release;
    if (release) s_release[player] = false;
    if (released) *released = release ? 1 : 0;
    *out = state;
    return 1;
}

}  // namespace

int psx_mod_set_controller_source(u32 player, ModControllerSource source) {
    if (player > 1) return 0;
    // A new source cancels a pending release, since its own state replaces whatever was held.
    // Clearing an empty slot owes none.
    if (source)
        s_release[player] = false;
    else if (s_source[player])
        s_release[player] = true;
    s_source[player] = source;
    s_connected[player] = source != nullptr;
    s_cache_valid[player] = false;
    s_bad_count[player] = 0;
    return 1;
}

int psx_mod_set_controller_source_connected(u32 player, u32 connected) {
    if (player > 1 || !s_source[player] || connected > 1) return 0;
    s_connected[player] = connected != 0;
    return 1;
}

void mod_controller_source_begin_frame() { s_cache_valid[0] = s_cache_valid[1] = false; }

int mod_controller_source_present(int player) { return player >= 0 && player < 2 && s_source[player] ? 1 : 0; }

int mod_controller_source_connected(int player) {
    return mod_controller_source_present(player) && s_connected[player] ? 1 : 0;
}

int mod_controller_source_sample(int player, VAVEreControllerState *out, int *released) {
    if (released) *released = 0;
    if (!out || player < 0 || player > 1) return 0;
    if (s_cache_valid[player]) {
        *out = s_cache[player];
        if (released) *released = s_cache_released[player] ? 1 : 0;
        return 1;
    }
    if (!s_source[player]) {
        if (!s_release[player]) return 0;
        return deliver(player, kNeutral, true, out, released);
    }
    if (s_release[player]) return deliver(player, kNeutral, true, out, released);
    // The callback gets a neutral, correctly sized record, so fields it leaves alone stay valid.
    VAVEreControllerState state = kNeutral;
    if (!s_source[player](&state)) return deliver(player, kNeutral, false, out, released);
    if (!state_valid(state)) {
        const u32 before = s_bad_count[player]++;
        // Logs bad states 1, 601, 1201 and so on, so a source failing on each frame does not flood
        // stderr.
        if (before % 600 == 0)
            fmt::print(stderr,
                       "vexilcast: mod controller source (player {}) returned an invalid state (struct_size {}, expected "
                       "{}; buttons 0x{:x} lx {} ly {} rx {} ry {} analog {}); delivering neutral ({} so far)\n",
                       player, state.struct_size, 28, state.buttons, state.lx, state.ly, state.rx, state.ry,
                       state.analog, s_bad_count[player]);
        return deliver(player, kNeutral, false, out, released);
    }
    // A digital pad has no sticks, so stray axis values are centred.
    if (!state.analog) state.lx = state.ly = state.rx = state.ry = 0x80;
    return deliver(player, state, false, out, released);
}

void mod_controller_source_reset() {
    for (int p = 0; p < 2; ++p) {
        if (s_source[p]) s_release[p] = true;
        s_source[p] = nullptr;
        s_connected[p] = false;
        s_cache_valid[p] = false;
        s_bad_count[p] = 0;
    }
}
