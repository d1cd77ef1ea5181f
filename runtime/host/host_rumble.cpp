#include "host_rumble.h"

#include <SDL3/SDL.h>
#include <fmt/core.h>

#include <cstdio>
#include <cstdlib>

#include "config_apply.h"
#include "player_input.h"
#include "psx_jogcon_ffb_sdl.h"
#include "sio_pad.h"

namespace {

PsxJogconFfbBackend backend_for(PlayerInput &player) {
    PsxJogconFfbBackend backend{};
    psx_jogcon_haptic_backend(&backend, &player.ffb);
    return backend;
}

bool rumble_trace() {
    const char *value = std::getenv("PSX_RUMBLE_TRACE");
    return value && *value && value[0] != '0';
}

void open_wheel(int slot, PlayerInput &player) {
    player.ffb_open_tried = true;
    if (!psx_jogcon_haptic_open(&player.ffb, SDL_GetGamepadJoystick(player.gamepad))) return;
    fmt::print("vexilcast runtime: EXPERIMENTAL JogCon force feedback on slot {} (constant {}, spring {})\n", slot + 1,
               player.ffb.constant_effect >= 0 ? "yes" : "no", player.ffb.spring_effect >= 0 ? "yes" : "no");
    std::fflush(stdout);
}

}  // namespace

void host_jogcon_ffb_drive(int slot, u8 command, u8 strength) {
    if (slot < 0 || slot > 1) return;
    PlayerInput &player = g_players[slot];
    command &= 0x0F;
    strength &= 0x0F;
    if (!player.ffb_open_tried && player.gamepad) open_wheel(slot, player);

    const s16 level = s16(strength * 32767 / 15);
    PsxJogconFfb ffb{0, 0};
    const PsxJogconFfbBackend backend = backend_for(player);
    if (command != 0 && level != 0) {
        if (command == 1 || command == 2) {
            ffb.constant = command == 1 ? level : s16(-level);
            if (g_jogcon_ffb_invert) ffb.constant = s16(-ffb.constant);
        } else {
            ffb.spring = level;
        }
        backend.play(backend.context, &ffb, PSX_JOGCON_FFB_EFFECT_MS);
        player.ffb_playing = true;
    } else if (player.ffb_playing) {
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

void host_rumble_tick() {
    if (!g_jogcon_ffb) return;
    for (int slot = 0; slot < 2; ++slot) {
        if (sio_get_pad_analog(slot) != PAD_TYPE_JOGCON) continue;
        u8 command = 0;
        u8 strength = 0;
        sio_get_pad_jogcon_motor(slot, &command, &strength);
        host_jogcon_ffb_drive(slot, command, strength);
    }
}

void psx_jogcon_ffb_set_player_enabled(int on) {
    g_jogcon_ffb = on ? 1 : 0;
    fmt::print("vexilcast: EXPERIMENTAL JogCon wheel force feedback {} (player setting)\n", on ? "on" : "off");
    std::fflush(stdout);
    if (on) return;
    for (PlayerInput &player : g_players) {
        if (player.ffb_playing) {
            const PsxJogconFfbBackend backend = backend_for(player);
            backend.stop(backend.context);
            player.ffb_playing = false;
        }
        player.ffb_last = {};
    }
}
