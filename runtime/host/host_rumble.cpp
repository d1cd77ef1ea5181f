/*
 * Once per host frame host_rumble_tick advances the counter, plays a JogCon port's motor command
 * through host_jogcon_ffb_drive, and then sends each slot's rumble through drive_rumble. The state
 * in g_players remembers the last levels and what is playing, so a stop goes out once and trace
 * lines appear only on a change. Mod rumble is merged in by its age against the same counter,
 * which is why the counter moves first.
 */
#include "host_rumble.h"

#include <SDL3/SDL.h>
#include <fmt/core.h>

#include <cstdio>
#include <cstdlib>

#include "config_apply.h"
#include "host_frame_services.h"
#include "player_input.h"
#include "psx_jogcon_ffb_sdl.h"
#include "session_control.h"
#include "sio_pad.h"

u32 g_rumble_vblank = 0;

namespace {

constexpr u32 kModRumbleFrames = 8;

PsxJogconFfbBackend backend_for(PlayerInput &player) {
    PsxJogconFfbBackend backend{};
    psx_jogcon_haptic_backend(&backend, &player.ffb);
    return backend;
}

bool rumble_trace() { return host_rumble_trace() != 0; }

// The guest pad's motors, raised by a recent mod rumble.
void guest_motors(int slot, u8 *small, u8 *large) {
    const auto read = host_frame_sources().sio_get_pad_rumble;
    if (read) read(slot, small, large);
    const HostModRumble &mod = g_mod_rumble[slot];
    // The age is an unsigned difference, so it stays right when the counter wraps. A rumble
    // stamped at 100 still counts at 108 and is dropped at 109.
    if (!mod.valid || g_rumble_vblank - mod.frame > kModRumbleFrames) return;
    // A mod can only raise the motors; a stronger guest value stays.
    if (mod.small_on) *small = 0xFF;
    if (mod.large > *large) *large = mod.large;
}

void open_wheel(int slot, PlayerInput &player) {
    // Marked before the attempt, so a gamepad without a usable wheel is not opened again on every
    // frame.
    player.ffb_open_tried = true;
    if (!psx_jogcon_haptic_open(&player.ffb, SDL_GetGamepadJoystick(player.gamepad))) return;
    fmt::print("vexilcast runtime: EXPERIMENTAL JogCon force feedback on slot {} (constant {}, spring {})\n", slot + 1,
               player.ffb.constant_effect >= 0 ? "yes" : "no", player.ffb.spring_effect >= 0 ? "yes" : "no");
    std::fflush(stdout);
}

// The guest pad's motors on the player's gamepad: sent every frame while on, so
// the 100 ms keep running, and one stop when both go off.
void drive_rumble(int slot, bool trace) {
    PlayerInput &player = g_players[slot];
    u8 small = 0;
    u8 large = 0;
    guest_motors(slot, &small, &large);
    // Compared before the new levels are stored; without a gamepad the levels are still tracked
    // for the trace.
    const bool changed = small != player.rumble_small || large != player.rumble_large;
    player.rumble_small = small;
    player.rumble_large = large;
    if (!player.gamepad) {
        if (trace && changed) {
            fmt::print("vexilcast rumble: slot={} small={} large={} host=none\n", slot + 1, unsigned(small),
                       unsigned(large));
            std::fflush(stdout);
        }
        return;
    }
    const bool on = small != 0 || large != 0;
    // rumble_active still holds the last frame's state here, so the first silent frame enters once
    // more and sends zero levels with no duration.
    if (on || player.rumble_active) {
        // Multiplying by 257 spreads a byte over the full 16 bits: 255 becomes 65535 and 128
        // becomes 32896. The small motor knows only off and full.
        const Uint16 low = on ? Uint16(large * 257) : 0;
        const Uint16 high = small ? 0xFFFF : 0;
        if (!SDL_RumbleGamepad(player.gamepad, low, high, on ? 100 : 0) && !player.rumble_error_logged) {
            player.rumble_error_logged = true;
            fmt::print("vexilcast runtime: controller for slot {} rejected rumble: {}\n", slot + 1, SDL_GetError());
            std::fflush(stdout);
        }
    }
    player.rumble_active = on;
    if (trace && changed) {
        fmt::print("vexilcast rumble: slot={} small={} large={}\n", slot + 1, unsigned(small), unsigned(large));
        std::fflush(stdout);
    }
}

}  // namespace

void host_jogcon_ffb_drive(int slot, u8 command, u8 strength) {
    if (slot < 0 || slot > 1) return;
    PlayerInput &player = g_players[slot];
    command &= 0x0F;
    strength &= 0x0F;
    if (!player.ffb_open_tried && player.gamepad) open_wheel(slot, player);

    // Strength 15 maps to 32767 and strength 8 to 17475, so the negated level also fits in 16
    // bits.
    const s16 level = s16(strength * 32767 / 15);
    PsxJogconFfb ffb{0, 0};
    const PsxJogconFfbBackend backend = backend_for(player);
    if (command != 0 && level != 0) {
        if (command == 1 || command == 2) {
            // Commands 1 and 2 push in opposite directions, and the invert setting swaps them. The
            // other nonzero commands use the spring, which has no direction to swap.
            ffb.constant = command == 1 ? level : s16(-level);
            if (g_jogcon_ffb_invert) ffb.constant = s16(-ffb.constant);
        } else {
            ffb.spring = level;
        }
        backend.play(backend.context, &ffb, PSX_JOGCON_FFB_EFFECT_MS);
        player.ffb_playing = true;
    } else if (player.ffb_playing) {
        // Stopped only if something was started, so an idle port does not send a stop each frame.
        backend.stop(backend.context);
        player.ffb_playing = false;
    }

    if ((command != player.ffb_last.command || strength != player.ffb_last.strength) && rumble_trace()) {
        fmt::print("vexilcast ffb: slot={} jogcon cmd={} strength={} constant={} spring={} host={}\n", slot + 1,
                   unsigned(command), unsigned(strength), int(ffb.constant), unsigned(ffb.spring),
                   player.ffb.haptic ? "wheel" : "none");
        std::fflush(stdout);
    }
    player.ffb_last = {command, strength};
}

int host_rumble_trace() {
    // Unset, empty or starting with 0 means off. The variable is read again on each call.
    const char *value = std::getenv("PSX_RUMBLE_TRACE");
    return value && *value && value[0] != '0' ? 1 : 0;
}

void host_rumble_tick() {
    ++g_rumble_vblank;
    const bool trace = rumble_trace();
    for (int slot = 0; slot < 2; ++slot) {
        if (g_jogcon_ffb && sio_get_pad_analog(slot) == PAD_TYPE_JOGCON) {
            u8 command = 0;
            u8 strength = 0;
            sio_get_pad_jogcon_motor(slot, &command, &strength);
            host_jogcon_ffb_drive(slot, command, strength);
        }
        // Runs for a JogCon port too: its wheel effect and the ordinary motors are driven
        // separately.
        drive_rumble(slot, trace);
    }
}

void psx_jogcon_ffb_set_player_enabled(int on) {
    const int was = g_jogcon_ffb;
    g_jogcon_ffb = on ? 1 : 0;
    if (g_jogcon_ffb != was) {
        fmt::print("vexilcast: EXPERIMENTAL JogCon wheel force feedback {} (player setting)\n", on ? "on" : "off");
        std::fflush(stdout);
    }
    if (on) return;
    host_jogcon_ffb_stop_all();
    // Forgetting the last command makes the first nonzero one after switching on again show up in
    // the trace as a change.
    for (PlayerInput &player : g_players) player.ffb_last = {};
}

int psx_jogcon_ffb_player_enabled() { return g_jogcon_ffb; }

// Clearing ffb_playing keeps a later idle command from sending a second stop; the next nonzero
// command starts the effect again.
void host_jogcon_ffb_stop_all() {
    for (PlayerInput &player : g_players) {
        if (!player.ffb_playing) continue;
        const PsxJogconFfbBackend backend = backend_for(player);
        backend.stop(backend.context);
        player.ffb_playing = false;
    }
}
