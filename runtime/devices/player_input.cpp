/*
 * Keeps track of which host device feeds each of the two players and turns its state into PSX
 * button words, stick bytes and a port profile. Callers describe a player with set_player_device,
 * then refresh_player_devices closes a gamepad that no longer fits, searches for a replacement,
 * opens it and pushes the resulting profile to the SIO port. The sampling helpers read the open
 * gamepad through a button map chosen by the device's GUID. g_players holds the device records,
 * while s_presented remembers what a live-mode port was last given, so that a refresh with nothing
 * changed leaves that port alone.
 */
#include "player_input.h"

#include <SDL3/SDL.h>
#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "local_mouse.h"
#include "pad_sampling.h"
#include "psx_keybinds.h"
#include "sio.h"
#include "sio_pad.h"

PlayerInput g_players[2];
s32 controller_anti_deadzone = 0;

namespace {

constexpr PlayerInput kInitial{0, {}, 1, 3277, nullptr, -1, -1, 0, 0, false, false, false, {nullptr, -1, -1},
                               {}, false, false};

// The device last pushed to a port in live mode. The wheel field holds 1 for no wheel and 2 for a
// wheel. While valid is false, the next live push goes through whatever the other fields say.
struct Presented {
    int kind = -1;
    int wheel = -1;
    int instance = 0;
    bool valid = false;
};
Presented s_presented[2];

// Fills the records during static initialisation. It must stay below g_players and s_presented,
// because objects in one source file are constructed in order of definition and the constructor
// writes to both.
struct PlayerInit {
    PlayerInit() { player_input_reset_records(); }
} s_player_init;

std::string lower(std::string text) {
    // The cast matters: tolower has undefined behaviour for a negative char, which bytes above 127
    // become where char is signed.
    for (char &c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trim(const char *text) {
    std::string s = text ? text : "";
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

std::string guid_text(SDL_GUID guid) {
    char buf[40] = {};
    SDL_GUIDToString(guid, buf, sizeof buf);
    return buf;
}

// A player's dead zone of zero or less means "not set" and falls back to the global
// controller_deadzone.
int threshold(int deadzone) { return deadzone > 0 ? deadzone : controller_deadzone; }

bool source_active(const PsxInputSource &s, SDL_Gamepad *gamepad, bool analog, int t, u32 claimed) {
    switch (s.kind) {
    case PSX_SOURCE_BUTTON:
        // A claimed button reads as released here. The mask is indexed by SDL button code, so
        // claimed = 0x1 hides code 0. Codes outside 0 to 31 cannot be claimed, and the range test
        // also keeps the shift defined.
        if (s.code >= 0 && s.code < 32 && (claimed >> s.code & 1)) return false;
        return SDL_GetGamepadButton(gamepad, SDL_GamepadButton(s.code));
    case PSX_SOURCE_AXIS_POSITIVE:
    case PSX_SOURCE_AXIS_NEGATIVE: {
        // Axes 0 to 3 are the two sticks. In analog mode they reach the guest as stick bytes, so
        // counting them here as well would press buttons from the same movement. The triggers,
        // axes 4 and 5, still count.
        if (analog && s.code >= 0 && s.code <= 3) return false;
        const int v = SDL_GetGamepadAxis(gamepad, SDL_GamepadAxis(s.code));
        // The comparison is strict on both sides: with t = 8000, a value of 8000 is inactive and
        // 8001 is active.
        return s.kind == PSX_SOURCE_AXIS_POSITIVE ? v > t : v < -t;
    }
    default:
        return false;
    }
}

bool entry_active(const PsxButtonMap &entry, SDL_Gamepad *gamepad, bool analog, int t, u32 claimed) {
    for (const PsxInputSource &s : entry.sources)
        if (source_active(s, gamepad, analog, t, claimed)) return true;
    return false;
}

const PsxButtonMap *find_entry(const PsxControllerMap &map, const char *name) {
    for (const PsxButtonMap &e : map)
        if (e.name && std::strcmp(e.name, name) == 0) return &e;
    return nullptr;
}

// True only if the entry has exactly this one source. An extra binding makes it false, even when
// the expected axis is among the sources.
bool single_source(const PsxControllerMap &map, const char *name, s32 kind, s32 code) {
    const PsxButtonMap *e = find_entry(map, name);
    return e && e->sources.size() == 1 && e->sources[0] == PsxInputSource{kind, code};
}

// Tells whether all four directions of a stick are bound to that stick's own axes and nothing
// else. pad_sticks_for uses the proportional conversion only then; any remapped direction moves
// the whole stick to the on/off path.
bool stick_natural(const PsxControllerMap &map, bool right) {
    static const char *const left_names[4] = {"ls_up", "ls_down", "ls_left", "ls_right"};
    static const char *const right_names[4] = {"rs_up", "rs_down", "rs_left", "rs_right"};
    const char *const *names = right ? right_names : left_names;
    const int ax = right ? 2 : 0, ay = right ? 3 : 1;
    return single_source(map, names[0], PSX_SOURCE_AXIS_NEGATIVE, ay) &&
           single_source(map, names[1], PSX_SOURCE_AXIS_POSITIVE, ay) &&
           single_source(map, names[2], PSX_SOURCE_AXIS_NEGATIVE, ax) &&
           single_source(map, names[3], PSX_SOURCE_AXIS_POSITIVE, ax);
}

// Relies on SDL numbering each stick's Y axis directly after its X axis: 0 and 1 for the left, 2
// and 3 for the right.
void convert_stick(SDL_Gamepad *gamepad, int axis_x, int deadzone, u8 *x, u8 *y) {
    psx_stick_to_dualshock(SDL_GetGamepadAxis(gamepad, SDL_GamepadAxis(axis_x)),
                           SDL_GetGamepadAxis(gamepad, SDL_GamepadAxis(axis_x + 1)), deadzone,
                           controller_anti_deadzone, x, y);
}

// The per-device maps are keyed by the lower-case GUID; the key buffer is
// reused so that the per-frame lookups allocate nothing after the first.
const PsxControllerMap &map_for_guid(const char *guid) {
    // An empty GUID, or one without an entry of its own, uses the shared controller_map. The
    // result refers to a stored map and not to the key, so a temporary GUID string may be passed
    // in.
    if (!guid || !*guid || controller_maps_by_guid.empty()) return controller_map;
    static std::string key;
    key.assign(guid);
    for (char &c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
    const auto it = controller_maps_by_guid.find(key);
    return it != controller_maps_by_guid.end() ? it->second : controller_map;
}

// Any connected gamepad by id: the one a player has open, else opened now (and kept open).
SDL_Gamepad *gamepad_for_id(SDL_JoystickID id) {
    if (SDL_Gamepad *g = SDL_GetGamepadFromID(id)) return g;
    return SDL_OpenGamepad(id);
}

bool other_has_open(int other, SDL_JoystickID id) {
    return g_players[other].gamepad && g_players[other].instance == int(id);
}

// Returns a position in SDL's joystick list, or -1. The preferred instance wins at once, then the
// first GUID match, then the first free gamepad. For example, with ids {5, 7}, no GUID or
// preference, and 5 open for the other player, the result is position 1.
int search_gamepad(int index) {
    PlayerInput &p = g_players[index];
    const PlayerInput &o = g_players[1 - index];
    int count = 0;
    SDL_JoystickID *ids = SDL_GetJoysticks(&count);
    int guid_match = -1, first_free = -1, chosen = -1;
    for (int i = 0; i < count && chosen < 0; ++i) {
        const SDL_JoystickID id = ids[i];
        if (id == 0 || !SDL_IsGamepad(id)) continue;
        const std::string g = guid_text(SDL_GetJoystickGUIDForID(id));
        if (other_has_open(1 - index, id)) continue;
        // A pad the other player prefers is held back even before that player has opened it.
        // Player 0 is searched first and would otherwise take player 1's pad. If both prefer the
        // same id, the reservation does not apply.
        const bool reserved = o.kind == PLAYER_GAMEPAD && o.preferred_id == int(id);
        if (reserved && p.preferred_id != int(id)) continue;
        if (p.preferred_id == int(id) && (p.guid[0] == 0 || g == p.guid)) {
            chosen = i;
            break;
        }
        if (p.guid[0] && guid_match < 0 && g == p.guid) guid_match = i;
        if (first_free < 0 && (p.guid[0] == 0 || g == p.guid)) first_free = i;
    }
    SDL_free(ids);
    if (chosen >= 0) return chosen;
    return guid_match >= 0 ? guid_match : first_free;
}

void open_position(int index, int position) {
    PlayerInput &p = g_players[index];
    int count = 0;
    SDL_JoystickID *ids = SDL_GetJoysticks(&count);
    const SDL_JoystickID id = position < count ? ids[position] : 0;
    SDL_free(ids);
    if (!id) return;
    SDL_Gamepad *gamepad = SDL_OpenGamepad(id);
    if (!gamepad) return;
    p.gamepad = gamepad;
    const SDL_JoystickID jid = SDL_GetGamepadID(gamepad);
    p.instance = p.preferred_id = jid ? int(jid) : -1;
    const std::string g = guid_text(SDL_GetJoystickGUIDForID(id));
    // Storing the GUID ties the player to this kind of device. A player set to "auto" will, after
    // an unplug, accept only a pad with the same GUID until set_player_device clears it.
    std::snprintf(p.guid, sizeof p.guid, "%s", g.c_str());
    const char *name = SDL_GetGamepadName(gamepad);
    const char *shown = name && *name ? name : "(unnamed)";
    p.wheel = psx_controller_name_is_wheel(name);
    fmt::print("vexilcast runtime: opened controller for slot {} (instance {}): {}\n", index + 1, p.instance, shown);
    if (p.wheel) fmt::print("vexilcast runtime: steering wheel detected for slot {}; using JogCon SIO input\n", index + 1);
    std::fflush(stdout);
    p.rumble_active = false;
    p.rumble_error_logged = false;
}

// Gives the port its pad type for the player's current device. In live mode the type is pushed
// only when the device changed, so a refresh does not undo a mode toggled during play. Outside
// live mode it is pushed on each call.
void push_profile(int index) {
    PlayerInput &p = g_players[index];
    Presented &pr = s_presented[index];
    if (live_pad_mode(index)) {
        if (!pr.valid || pr.kind != p.kind || pr.wheel != int(p.wheel) + 1 || pr.instance != p.instance) {
            pr = {p.kind, int(p.wheel) + 1, p.instance, true};
            assert_sio_pad_profile(index, false);
            sio_reset_dualshock(index);
        }
        return;
    }
    // Clearing valid here makes the next switch into live mode present the device again, even if
    // it is the same one.
    pr = {p.kind, int(p.wheel) + 1, p.instance, false};
    // Must run before the type is chosen: it sets the connection and a default config capability,
    // which the branches below may then override, as they do for a wheel.
    const int m = assert_sio_pad_profile(index, false);
    int t = mod_pad_transform_initial_type(index);
    // A negative type means that no transform decides, so the device does: 2 for a wheel, 1 for
    // mode 1, otherwise 0. With type 0 the capability set by assert_sio_pad_profile stands.
    if (t < 0) {
        if (p.wheel) {
            t = 2;
            sio_set_pad_config_capable(index, 1);
        } else if (m == 1) {
            t = 1;
            sio_set_pad_config_capable(index, 1);
        } else {
            t = 0;
        }
    } else if (t == 1 || t == 2) {
        sio_set_pad_config_capable(index, 1);
    }
    // 128 is the centre of a stick byte, so the port starts with both sticks at rest.
    sio_set_pad_type(index, t, 128, 128, 128, 128);
}

int hook_flag(int (*fn)()) { return fn ? fn() : 0; }

}  // namespace

void player_input_reset_records() {
    g_players[0] = g_players[1] = kInitial;
    s_presented[0] = s_presented[1] = Presented{};
}

void player_input_forget_presented() { s_presented[0] = s_presented[1] = Presented{}; }

bool psx_controller_name_is_wheel(const char *name) {
    if (!name || !*name) return false;
    static const char *const tokens[] = {"wheel", "g29",  "g920", "g923", "g27",       "g25",          "driving force",
                                         "t150",  "t300", "t500", "t248", "tx racing", "thrustmaster", "fanatec",
                                         "moza"};
    const std::string n = lower(name);
    // Matches substrings without regard to case, so a name such as "USB Wheel" counts as a wheel.
    for (const char *t : tokens)
        if (n.find(t) != std::string::npos) return true;
    return false;
}

// Only records the choice and leaves an open gamepad alone; refresh_player_devices acts on it. The
// keywords are matched without case. Any other text is taken as a device GUID and stored with its
// case unchanged.
void set_player_device(PlayerInput &player, const char *name, int mode) {
    player.mode = mode;
    player.guid[0] = 0;
    const std::string trimmed = trim(name);
    const std::string l = lower(trimmed);
    if (l.empty() || l == "none") {
        player.kind = PLAYER_NONE;
    } else if (l == "keyboard") {
        player.kind = PLAYER_KEYBOARD;
    } else if (l == "auto" || l == "gamepad" || l == "controller") {
        player.kind = PLAYER_GAMEPAD;
    } else {
        player.kind = PLAYER_GAMEPAD;
        std::snprintf(player.guid, sizeof player.guid, "%s", trimmed.c_str());
    }
}

void refresh_player_devices() {
    const PadHostHooks &hooks = pad_host_hooks();
    psx_local_mouse_reset();
    for (int index = 0; index < 2; ++index) {
        PlayerInput &p = g_players[index];
        if (p.gamepad) {
            const bool connected = SDL_GamepadConnected(p.gamepad);
            const std::string g = guid_text(SDL_GetJoystickGUID(SDL_GetGamepadJoystick(p.gamepad)));
            // An empty GUID on either side counts as a match, so a player on "auto" keeps a
            // connected pad instead of searching again.
            const bool keep = p.kind == PLAYER_GAMEPAD && connected && (p.guid[0] == 0 || g.empty() || g == p.guid);
            if (!keep) close_player(p);
        }
        if (p.kind == PLAYER_GAMEPAD && !p.gamepad) {
            const int position = search_gamepad(index);
            if (position >= 0) open_position(index, position);
        }
        // During netplay or a locked self-check the devices are still opened and closed, but the
        // ports keep their present profile.
        if (!hook_flag(hooks.netplay_active) && !hook_flag(hooks.selfcheck_input_locked)) push_profile(index);
    }
}

// Also works for a player with nothing open. The GUID and preferred id are kept, so a later search
// can find the same device again.
void close_player(PlayerInput &player) {
    if (player.ffb_playing) {
        PsxJogconFfbBackend backend{};
        psx_jogcon_haptic_backend(&backend, &player.ffb);
        // The effect is stopped while the haptic device is still open, since the backend is built
        // on player.ffb, which is closed next.
        backend.stop(backend.context);
    }
    psx_jogcon_haptic_close(&player.ffb);
    player.ffb_last = {};
    player.ffb_playing = false;
    player.ffb_open_tried = false;
    if (player.gamepad) {
        // Motors are switched off before the handle is released, because nothing can be sent
        // through it afterwards.
        if (player.rumble_small || player.rumble_large) SDL_RumbleGamepad(player.gamepad, 0, 0, 0);
        SDL_CloseGamepad(player.gamepad);
        player.gamepad = nullptr;
        player.instance = -1;
    }
    player.rumble_small = player.rumble_large = 0;
    player.rumble_active = player.rumble_error_logged = false;
    player.wheel = false;
}

void close_players() {
    close_player(g_players[0]);
    close_player(g_players[1]);
}

int psx_sdl_joystick_id_for_index(int index) {
    int count = 0;
    SDL_JoystickID *ids = SDL_GetJoysticks(&count);
    // SDL never gives a joystick the id 0, so 0 can stand for an index out of range or a failed
    // listing.
    const int id = ids && index >= 0 && index < count ? int(ids[index]) : 0;
    SDL_free(ids);
    return id;
}

int p1_host_axis_value(void *, int axis) {
    const PlayerInput &p = g_players[0];
    if (!p.gamepad || axis < 0 || axis > 5) return 0;
    return SDL_GetGamepadAxis(p.gamepad, SDL_GamepadAxis(axis));
}

const PsxControllerMap &controller_map_for(const PlayerInput &player) { return map_for_guid(player.guid); }

// The word is active low: a pressed button clears its bits. An active entry with psx_bits 0x0010
// gives 0xFFFFFFEF. Without a gamepad the result is -1, which is the same word with nothing
// pressed.
int controller_pad_buttons(const PsxControllerMap &map, SDL_Gamepad *gamepad, bool analog, int deadzone, u32 claimed) {
    if (!gamepad) return -1;
    const int t = threshold(deadzone);
    u32 word = 0xFFFFFFFFu;
    for (const PsxButtonMap &entry : map) {
        if (!entry_active(entry, gamepad, analog, t, claimed)) continue;
        word &= ~u32(entry.psx_bits);
        // Entries may carry extra bits that apply only to a digital pad, so an analog pad leaves
        // them released.
        if (!analog) word &= ~u32(entry.digital_bits);
    }
    return int(word);
}

bool controller_mapped_dpad_active(const PlayerInput &player, SDL_Gamepad *gamepad, int deadzone) {
    if (!gamepad) return false;
    // Asks for the analog view on purpose: stick axes and digital-only bits are left out, so
    // pushing a stick does not pass for the d-pad, bits 0x00F0.
    const u32 word = u32(controller_pad_buttons(controller_map_for(player), gamepad, true, deadzone, 0));
    return (~word & 0x00F0u) != 0;
}

// Fills left x, left y, right x, right y. A stick bound to its own axes is converted
// proportionally. A remapped one becomes on/off per direction, and without a gamepad everything
// stays at 0x80.
void pad_sticks_for(const PlayerInput &player, u8 out[4]) {
    const PsxControllerMap &map = controller_map_for(player);
    const int t = threshold(player.deadzone);
    for (int right = 0; right < 2; ++right) {
        u8 *x = &out[right * 2], *y = &out[right * 2 + 1];
        if (stick_natural(map, right)) {
            if (player.gamepad) convert_stick(player.gamepad, right * 2, t, x, y);
            else *x = *y = 0x80;
            continue;
        }
        *x = *y = 0x80;
        if (!player.gamepad) continue;
        const char *names[4] = {right ? "rs_left" : "ls_left", right ? "rs_right" : "ls_right",
                                right ? "rs_up" : "ls_up", right ? "rs_down" : "ls_down"};
        const u8 values[4] = {0, 0xFF, 0, 0xFF};
        for (int k = 0; k < 4; ++k) {
            const PsxButtonMap *e = find_entry(map, names[k]);
            // Passes analog as false so that stick axes bound to another direction still count.
            // Later names win: with left and right both active, x is first 0 and then 0xFF.
            if (e && entry_active(*e, player.gamepad, false, t, 0)) *(k < 2 ? x : y) = values[k];
        }
    }
}

void dev_any_controller_sticks(u8 out[4]) {
    int count = 0;
    SDL_JoystickID *ids = SDL_GetJoysticks(&count);
    for (int i = 0; i < count; ++i) {
        if (!SDL_IsGamepad(ids[i])) continue;
        SDL_Gamepad *g = gamepad_for_id(ids[i]);
        if (!g) continue;
        for (int right = 0; right < 2; ++right) {
            u8 x = 0x80, y = 0x80;
            convert_stick(g, right * 2, controller_deadzone, &x, &y);
            // Only a stick off centre is written, so the caller must fill out beforehand. The last
            // moved pad in SDL's list wins, separately for each stick, so left and right may come
            // from different pads.
            if (x != 0x80 || y != 0x80) {
                out[right * 2] = x;
                out[right * 2 + 1] = y;
            }
        }
    }
    SDL_free(ids);
}

// Lets a mod's policy choose mode 1 or 2 from the current input. Without a policy, or with an
// answer other than 1 or 2, the requested mode comes back unchanged.
int controller_policy_resolve_mode(int player, int player_number, int requested, const PadSources &sources,
                                   const PlayerInput &input, u16 buttons, const u8 axes[4]) {
    if (player < 0 || player > 1 || !g_mod_controller_policy[player].policy) return requested;
    ModPresentationQuery q{};
    q.struct_size = 48;
    q.player_number = u32(player_number);
    q.player = u32(player);
    // The query knows just two modes, so anything but 2 is shown to the policy as 1. The fallback
    // still returns the original value.
    q.requested_mode = q.current_mode = requested == 2 ? 2 : 1;
    auto stick_len = [](SDL_Gamepad *g) {
        const double x = SDL_GetGamepadAxis(g, SDL_GAMEPAD_AXIS_LEFTX), y = SDL_GetGamepadAxis(g, SDL_GAMEPAD_AXIS_LEFTY);
        // Uses the length of the stick vector, not each axis alone: x = 6000 and y = 8000 give
        // 10000, which passes a dead zone of 9000 that neither axis would.
        return std::sqrt(x * x + y * y);
    };
    if (sources.device && input.kind == PLAYER_GAMEPAD && input.gamepad) {
        q.stick_active = stick_len(input.gamepad) > threshold(input.deadzone);
    } else if (sources.any_gamepad) {
        int count = 0;
        SDL_JoystickID *ids = SDL_GetJoysticks(&count);
        for (int i = 0; i < count && !q.stick_active; ++i)
            if (SDL_IsGamepad(ids[i]))
                if (SDL_Gamepad *g = gamepad_for_id(ids[i])) q.stick_active = stick_len(g) > controller_deadzone;
        SDL_free(ids);
    }
    if (sources.device && input.kind == PLAYER_GAMEPAD)
        q.dpad_active = controller_mapped_dpad_active(input, input.gamepad, input.deadzone);
    // Unlike the stick test, this also looks at the other gamepads when the player's own device is
    // present but its d-pad is idle. The keyboard is asked last.
    if (!q.dpad_active && sources.any_gamepad) {
        int count = 0;
        SDL_JoystickID *ids = SDL_GetJoysticks(&count);
        for (int i = 0; i < count && !q.dpad_active; ++i) {
            if (!SDL_IsGamepad(ids[i])) continue;
            SDL_Gamepad *g = gamepad_for_id(ids[i]);
            // Each pad is read through the map for its own GUID, because the d-pad may be bound
            // differently on each device.
            const PsxControllerMap &map = map_for_guid(guid_text(SDL_GetJoystickGUIDForID(ids[i])).c_str());
            if (g) q.dpad_active = (~u32(controller_pad_buttons(map, g, true, controller_deadzone, 0)) & 0xF0u) != 0;
        }
        SDL_free(ids);
    }
    if (!q.dpad_active && sources.keyboard) q.dpad_active = psx_keybinds_dpad_active(pad_key_state(), player_number) != 0;
    q.buttons = buttons;
    q.lx = axes[0];
    q.ly = axes[1];
    q.rx = axes[2];
    q.ry = axes[3];
    const u32 answer = pad_policy_query(player, &q);
    if (answer == 1 || answer == 2) return int(answer);
    fmt::print(stderr, "vexilcast: mod controller policy returned invalid mode {} (player {})\n", answer, player_number);
    return requested;
}

bool pads_on_digital_multitap() { return sio_get_multitap() && !sio_get_multitap_analog(); }

// Sets the port's connection and config capability and returns the mode to present; the caller
// sets the pad type. Live mode returns 2, then a policy's mode counts, then the player's own. Mode
// 1 without live or policy returns 1 and is config capable.
int assert_sio_pad_profile(int player, bool force_connected) {
    if (player < 0 || player > 1) return 0;
    const PlayerInput &p = g_players[player];
    // A digital multitap overrides the player's own mode with 2, but not a mode set by a policy.
    const int c = pads_on_digital_multitap() ? 2 : p.mode;
    const bool live = live_pad_mode(player);
    const ModControllerPolicy &policy = g_mod_controller_policy[player];
    const int result = live ? 2 : policy.policy ? policy.mode : c;
    sio_set_pad_connected(player, p.kind != PLAYER_NONE || force_connected);
    // Capability has a different precedence from the mode: a policy decides even in live mode.
    // Without either, mode 2 is not capable unless the device is a wheel.
    const bool capable = policy.policy ? policy.config_capable != 0 : live ? true : (c != 2 || p.wheel);
    sio_set_pad_config_capable(player, capable);
    return result;
}
