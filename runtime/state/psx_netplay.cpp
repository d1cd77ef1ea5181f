/*
 * Builds a session configuration in layers and brings pad frames to one canonical form before they
 * are compared or sent. The defaults wipe the whole struct, so they have to run before the
 * environment pass, which overwrites just the fields whose variables are set. Nothing is
 * remembered between calls: results go into the caller's struct.
 */
#include "psx_netplay.h"

#include <cstdlib>
#include <cstring>

#include "mod_runtime_gates.h"
#include "psx_netplay_internal.h"

namespace {

constexpr u8 STICK_CENTRE = 0x80;
// Stick noise this close to the centre differs between peers' pads.
constexpr u8 DEAD_LOW = STICK_CENTRE - 23;
// Both ends belong to the dead zone: 105 to 151 become 128, while 104 and 152 pass unchanged.
constexpr u8 DEAD_HIGH = STICK_CENTRE + 23;

// The value of a variable that exists and is non-empty, else null.
const char *env_text(const char *name) {
    const char *value = std::getenv(name);
    return value && value[0] ? value : nullptr;
}

// The first character decides: "1" and "yes" are on, "0" and "01" are off, as is an unset
// variable.
bool env_on(const char *name) {
    const char *value = env_text(name);
    return value && value[0] != '0';
}

// Keeps at most 63 bytes, so the terminator always fits and longer text is cut.
void copy_address(char (&out)[64], const char *text) {
    std::size_t length = std::strlen(text);
    if (length > sizeof out - 1) length = sizeof out - 1;
    std::memcpy(out, text, length);
    out[length] = '\0';
}

u8 dead_zone(u8 stick) { return stick >= DEAD_LOW && stick <= DEAD_HIGH ? STICK_CENTRE : stick; }

}  // namespace

void psx_netplay_config_defaults(PsxNetplayConfig *config) {
    if (!config) return;
    std::memset(config, 0, sizeof *config);
    config->slots = 2;
    config->input_player = -1;
    config->delay = 2;
    config->prediction = 4;
    config->session_id = 1;
    copy_address(config->bind, "0.0.0.0:7777");
}

void psx_netplay_apply_env_with_profile(PsxNetplayConfig *config, int rollback_supported) {
    if (!config) return;
    // Can only switch on: PSX_NETPLAY=0 leaves an already enabled config enabled.
    if (env_on("PSX_NETPLAY")) config->enabled = 1;
    if (const char *v = env_text("PSX_NET_SLOT")) config->slot = std::atoi(v);
    if (const char *v = env_text("PSX_NET_SLOTS")) config->slots = std::atoi(v);
    if (const char *v = env_text("PSX_NET_INPUT_PLAYER")) config->input_player = std::atoi(v);
    if (const char *v = env_text("PSX_NET_DELAY")) config->delay = std::atoi(v);
    if (const char *v = env_text("PSX_NET_PREDICTION")) config->prediction = std::atoi(v);
    if (const char *v = env_text("PSX_NET_SESSION_ID")) config->session_id = u32(std::strtoul(v, nullptr, 10));
    if (const char *v = env_text("PSX_NET_BIND")) copy_address(config->bind, v);
    if (const char *v = env_text("PSX_NET_PEER")) copy_address(config->peer, v);
    // An unknown spelling matches neither branch and leaves the earlier transport in place.
    if (const char *v = std::getenv("PSX_NET_TRANSPORT")) {
        if (!std::strcmp(v, "ice") || !std::strcmp(v, "ICE"))
            config->transport = PSX_NET_TRANSPORT_ICE;
        else if (!std::strcmp(v, "lan") || !std::strcmp(v, "LAN"))
            config->transport = PSX_NET_TRANSPORT_LAN;
    }
    if (env_on("PSX_NET_FORCE_TURN")) config->force_turn = 1;
    if (const char *v = std::getenv("PSX_NET_MODE")) {
        if (!std::strcmp(v, "rollback") || !std::strcmp(v, "rb"))
            config->mode = 1;
        else if (!std::strcmp(v, "delay") || !std::strcmp(v, "delay-sync"))
            config->mode = 0;
    }
    // Unlike the switches above, "0" is written too, so a value the launcher turned on can be
    // turned off.
    if (const char *v = env_text("PSX_NET_GUEST_MEMCARD")) config->guest_memcard = v[0] != '0';
    if (const char *v = env_text("PSX_NET_HOST_SPECTATES")) config->host_spectates = v[0] != '0';
    // Has to stay last, to override both PSX_NET_MODE and a mode the caller had set.
    if (!rollback_supported) config->mode = 0;
}

void psx_netplay_apply_env(PsxNetplayConfig *config) {
    if (!config) return;
    psx_netplay_apply_env_with_profile(config, psx_mod_netplay_rollback_supported());
}

void psx_netplay_normalize_pad(PsxNetPad *pad) {
    if (!pad) return;
    pad->valid = 1;
    // An unknown type becomes 0, so its sticks are centred below.
    if (pad->type > 3) pad->type = 0;
    switch (pad->type) {
        case 0: std::memset(pad->axis, STICK_CENTRE, sizeof pad->axis); break;
        case 1:
        case 2:
            for (u8 &stick : pad->axis) stick = dead_zone(stick);
            break;
        // Type 3 alone gets here; its other axes go through unfiltered.
        default: pad->axis[0] = dead_zone(pad->axis[0]); break;
    }
}

void psx_netplay_release_pads() { sio_netplay_canonicalize_session_pads(); }
