/*
 * Samples keyboards, gamepads and mod sources and writes the resulting pads into the emulated SIO
 * ports. sample_pad_into_sio is the main path: an override word wins, then a self-check word, and
 * otherwise pad_ext_resolve runs with the callbacks defined here, which lead back to
 * capture_pad_slot_view for local devices. Button words are active low throughout, so sources
 * merge with AND and 0xFFFF is idle. Requested modes are 1 for analog and 2 for digital, while the
 * pad type sent is 0 digital, 1 analog or 2 wheel. Hooks, mod policies and key state are shared
 * file-wide, and a hook left unset counts as off.
 */
#include "pad_sampling.h"

#include <SDL3/SDL.h>
#include <fmt/core.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "local_mouse.h"
#include "mod_pad_input.h"
#include "psx_ports.h"
#include "psx_keybinds.h"
#include "sio.h"
#include "sio_pad.h"

ModControllerPolicy g_mod_controller_policy[2] = {{nullptr, 1, 0}, {nullptr, 1, 0}};
// -1 means no override; a set value is 1 or 2 and lasts until the session reset or another
// override.
int g_mod_controller_mode_override[2] = {-1, -1};
// Both are SDL tick values in milliseconds. Until the minimum the guard holds unconditionally,
// from there to the maximum the host predicate decides, and a maximum of 0 means no guard.
u32 g_savestate_input_guard_min_until = 0;
u32 g_savestate_input_guard_max_until = 0;

namespace {

PadHostHooks s_hooks{};
// When set, this array replaces SDL's key state and the injected keys altogether.
const bool *s_keys = nullptr;
bool s_injected_keys[SDL_SCANCODE_COUNT] = {};
// Number of true entries in s_injected_keys, so pad_key_state can skip the merge when it is 0.
int s_injected_held = 0;
// Remembers that an override wrote port 2, so that its end releases the buttons once and a port
// never driven is left alone.
bool s_port2_driven = false;
int s_hold_words = -1;  // -1: not read yet
u32 s_hold[2] = {0xFFFF, 0xFFFF};
int s_dev_input = -1;

// Valid is 0 here, unlike in neutral(): this stands for no pad at all rather than a pad at rest.
constexpr PsxNetPad kIdle{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 0};
constexpr u16 kStartButton = 0x0008;

int flag(int (*fn)()) { return fn ? fn() : 0; }

PsxNetPad neutral(u8 type) { return {0xFFFF, {0x80, 0x80, 0x80, 0x80}, type, 1}; }

// The top bit marks an absent word: 0xFFFFFFFF means no override, while 0x0000FFFF is a real one
// with nothing pressed.
bool word_none(u32 word) { return s32(word) < 0; }

void pad_sampling_mouse_reset() { psx_local_mouse_reset(); }

void note_pad(int port, const PsxNetPad &pad) {
    if (s_hooks.selfcheck_note_pad)
        s_hooks.selfcheck_note_pad(port, pad.buttons, pad.axis[0], pad.axis[1], pad.axis[2], pad.axis[3], pad.type);
}

u32 claimed_for(int player) { return player == 0 && s_hooks.p1_claimed_buttons ? s_hooks.p1_claimed_buttons() : 0; }

// The device's own button word with the chosen mapping; 0xFFFF without one.
u16 device_word(int player, bool analog_mapping) {
    const PlayerInput &p = g_players[player];
    if (p.kind == PLAYER_KEYBOARD) return u16(psx_keybinds_pad_word(pad_key_state(), player + 1));
    if (p.kind == PLAYER_GAMEPAD && p.gamepad)
        return u16(controller_pad_buttons(controller_map_for(p), p.gamepad, analog_mapping, p.deadzone,
                                          claimed_for(player)));
    return 0xFFFF;
}

// Keyboard sticks are applied after the gamepad's, to the same axes, so a gamepad player can have
// both when keyboard_sticks is set.
void device_sticks(int player, u8 axes[4], bool keyboard_sticks) {
    const PlayerInput &p = g_players[player];
    if (p.kind == PLAYER_GAMEPAD && p.gamepad) pad_sticks_for(p, axes);
    if (keyboard_sticks || p.kind == PLAYER_KEYBOARD)
        psx_keybinds_sticks(pad_key_state(), player + 1, &axes[0], &axes[1], &axes[2], &axes[3]);
}

// Every connected gamepad through its own map, for the developer any-device mode.
u16 any_gamepad_word(bool analog_mapping) {
    u16 word = 0xFFFF;
    int count = 0;
    SDL_JoystickID *ids = SDL_GetJoysticks(&count);
    for (int i = 0; i < count; ++i) {
        if (!SDL_IsGamepad(ids[i])) continue;
        SDL_Gamepad *g = SDL_GetGamepadFromID(ids[i]);
        // A gamepad nobody has opened yet is opened here and stays open, so the next frame finds
        // it by its ID.
        if (!g) g = SDL_OpenGamepad(ids[i]);
        if (!g) continue;
        char guid[40] = {};
        SDL_GUIDToString(SDL_GetJoystickGUIDForID(ids[i]), guid, sizeof guid);
        // A throwaway player carrying just the GUID is enough to look up this gamepad's map
        // without touching a real player's settings.
        PlayerInput probe{};
        std::snprintf(probe.guid, sizeof probe.guid, "%s", guid);
        word &= u16(controller_pad_buttons(controller_map_for(probe), g, analog_mapping, controller_deadzone, 0));
    }
    // SDL hands ownership of the ID array to the caller. If the query failed, the count is 0 and
    // freeing null does nothing.
    SDL_free(ids);
    return word;
}

// With live mode switching the emulated pad's present state is the request, so a mode the game or
// player has switched to survives the next sample. Otherwise the multitap forces digital and the
// saved setting applies last.
int requested_mode(int player) {
    if (live_pad_mode(player)) return sio_get_pad_analog(player) || sio_get_pad_config_mode(player) ? 1 : 2;
    return pads_on_digital_multitap() ? 2 : g_players[player].mode;
}

// Resolver callbacks.
int cb_guard(void *user) { return pad_ext_guard_active(user); }
int cb_capture(void *, int player, PsxNetPad *pad, int guard) {
    return capture_pad_slot_view(player, pad, guard != 0, false);
}
int cb_source_sample(void *, int player, VAVEreControllerState *state, int *released) {
    return mod_controller_source_sample(player, state, released);
}
// Reasserts the player's own port profile, then gives a neutral pad of the matching type, so the
// frame after a source is removed already has the right kind of pad.
int cb_source_release(void *, int player, PsxNetPad *pad) {
    const int m = assert_sio_pad_profile(player, player == 0 && dev_any_input_enabled());
    *pad = neutral(m == 1 ? 1 : 0);
    return m;
}
void cb_source_resolve(void *, int player, const VAVEreControllerState *state, int guard, PsxNetPad *pad) {
    const bool digital_tap = pads_on_digital_multitap();
    // A source that is registered but disconnected unplugs the port. Its raw state is still copied
    // out with valid 0, replacing the buttons merged by the caller.
    if (!mod_controller_source_connected(player)) {
        pad->buttons = u16(state->buttons);
        pad->axis[0] = u8(state->lx);
        pad->axis[1] = u8(state->ly);
        pad->axis[2] = u8(state->rx);
        pad->axis[3] = u8(state->ry);
        pad->type = state->analog ? 1 : 0;
        pad->valid = 0;
        sio_set_pad_connected(player, 0);
        return;
    }
    // Precedence is multitap, then mod override, then the player's setting.
    int mode = digital_tap ? 2 : g_players[player].mode;
    if (!digital_tap && g_mod_controller_mode_override[player] >= 0) mode = g_mod_controller_mode_override[player];
    // A digital source state asks for digital whatever the settings say, because it has no stick
    // data to present.
    const int query = state->analog ? mode : 2;
    const u8 axes[4] = {u8(state->lx), u8(state->ly), u8(state->rx), u8(state->ry)};
    const PadSources sources{g_players[player].kind != PLAYER_NONE, true, player == 0 && dev_any_input_enabled()};
    const int resolved =
        controller_policy_resolve_mode(player, player + 1, query, sources, g_players[player], pad->buttons, axes);
    // Analog needs all three: an analog state, no multitap and a resolved mode of 1. Otherwise the
    // axes are centred below.
    const bool analog = state->analog && !digital_tap && resolved == 1;
    pad->type = analog ? 1 : 0;
    for (int i = 0; i < 4; ++i) pad->axis[i] = analog ? axes[i] : 0x80;
    // Blanked only after the mode is resolved, so the guest sees an idle pad of the right type
    // rather than a type change.
    if (guard) {
        pad->buttons = 0xFFFF;
        for (u8 &a : pad->axis) a = 0x80;
    }
    pad->valid = 1;
    sio_set_pad_connected(player, 1);
    const ModControllerPolicy &policy = g_mod_controller_policy[player];
    // With a policy installed its own flag decides; without one, any request other than digital
    // counts as capable.
    sio_set_pad_config_capable(player, policy.policy ? policy.config_capable != 0 : query != 2);
}
void cb_mouse_reset(void *) { pad_sampling_mouse_reset(); }
void cb_mouse_fold(void *, int valid, int type, u16 *buttons, u8 *axis2, u8 *axis3) {
    psx_local_mouse_pad(valid != 0, type != 0, *buttons, axis2, axis3);
}
void cb_host_extras(void *, int player, u32 *flags, u32 *left, u32 *right) {
    *flags = *left = *right = 0;
    if (player < 0 || player > 1) return;
    const PlayerInput &p = g_players[player];
    if (p.kind != PLAYER_GAMEPAD || !p.gamepad) return;
    // Maps 0..32767 to 0..255 with rounding: 16384 * 255 + 16383 = 4194303, divided by 32767 gives
    // 128, while 16383 gives 127. Negative readings become 0.
    auto scale = [](int v) -> u32 { return v <= 0 ? 0 : v >= 32767 ? 255 : u32((v * 255 + 0x3FFF) / 0x7FFF); };
    *flags = 1;
    if (SDL_GamepadHasAxis(p.gamepad, SDL_GAMEPAD_AXIS_LEFT_TRIGGER)) {
        *flags |= 2;
        *left = scale(SDL_GetGamepadAxis(p.gamepad, SDL_GAMEPAD_AXIS_LEFT_TRIGGER));
    }
    if (SDL_GamepadHasAxis(p.gamepad, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER)) {
        *flags |= 4;
        *right = scale(SDL_GetGamepadAxis(p.gamepad, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER));
    }
}
int cb_pad_transform(void *, int player, const VAVErePadFrame *frame, const VAVErePadOutput *base,
                     VAVErePadOutput *out) {
    return mod_pad_transform_run(player, frame, base, out);
}
int cb_host_pad(void *, int player, u16 *buttons, u8 axes[4]) {
    if (player < 0 || player > 1) return 0;
    PsxNetPad pad{};
    // Asks for the analog view, so the sticks come through even when the pad is presented as
    // digital.
    if (!capture_pad_slot_view(player, &pad, false, true)) return 0;
    *buttons = pad.buttons;
    for (int i = 0; i < 4; ++i) axes[i] = pad.axis[i];
    return 1;
}

}  // namespace

const PadHostHooks &pad_host_hooks() { return s_hooks; }

// Null restores the empty table, so the hooks all read as absent again.
void pad_sampling_set_host_hooks(const PadHostHooks *hooks) { s_hooks = hooks ? *hooks : PadHostHooks{}; }

void pad_key_state_set(const bool *keys) { s_keys = keys; }

void pad_key_note_event(const SDL_Event *event) {
    if (!event || (event->type != SDL_EVENT_KEY_DOWN && event->type != SDL_EVENT_KEY_UP)) return;
    if (event->key.which != PAD_INJECTED_KEYBOARD || event->key.scancode >= SDL_SCANCODE_COUNT) return;
    bool &held = s_injected_keys[event->key.scancode];
    // The counter moves only when the key's state changes; a repeated key-down would otherwise be
    // counted twice and never return to 0.
    if (held != event->key.down) s_injected_held += event->key.down ? 1 : -1;
    held = event->key.down;
}

const bool *pad_key_state() {
    if (s_keys) return s_keys;
    const bool *real = SDL_GetKeyboardState(nullptr);
    if (s_injected_held == 0) return real;
    // Pushed events never reach SDL's own key state: held injected keys are merged in.
    static bool merged[SDL_SCANCODE_COUNT];
    // The merged array is static and rewritten on the next call, so callers must not keep the
    // pointer as a snapshot.
    for (int i = 0; i < SDL_SCANCODE_COUNT; ++i) merged[i] = (real && real[i]) || s_injected_keys[i];
    return merged;
}

int psx_mod_set_controller_mode_override(u32 player, u32 mode) {
    if (player > 1 || (mode != 1 && mode != 2)) {
        fmt::print(stderr, "vexilcast: mod rejected controller-mode override (player {}, mode {})\n", player, mode);
        return 0;
    }
    g_mod_controller_mode_override[player] = int(mode);
    return 1;
}

int psx_mod_set_controller_presentation_policy(u32 player, ModPresentationPolicy policy, u32 mode,
                                               u32 config_capable) {
    if (player > 1 || !policy || (mode != 1 && mode != 2)) {
        fmt::print(stderr, "vexilcast: mod rejected controller-presentation policy (player {}, initial mode {})\n",
                   player, mode);
        return 0;
    }
    g_mod_controller_policy[player] = {policy, int(mode), config_capable != 0 ? 1 : 0};
    return 1;
}

// Returns 0 when no policy is installed, which is distinct from the two valid modes, 1 and 2.
u32 pad_policy_query(int player, ModPresentationQuery *query) {
    if (player < 0 || player > 1 || !g_mod_controller_policy[player].policy) return 0;
    return g_mod_controller_policy[player].policy(query);
}

// Drops mod policies, overrides, sources and transforms between sessions. Sources and transforms
// go through their own reset functions, which leave a release pending, so buttons a mod was
// holding are let go on the next sample.
void pad_sampling_session_reset() {
    for (int p = 0; p < 2; ++p) {
        g_mod_controller_policy[p] = {nullptr, 1, 0};
        g_mod_controller_mode_override[p] = -1;
    }
    mod_controller_source_reset();
    mod_pad_transform_reset();
    player_input_forget_presented();
    psx_local_mouse_clear();
    psx_local_mouse_clear();
}

void pad_players_from_settings(const char *const devices[2], const int modes[2], const int deadzones[2],
                               const int preferred_ids[2]) {
    for (int p = 0; p < 2; ++p) {
        set_player_device(g_players[p], devices[p], modes[p]);
        g_players[p].deadzone = deadzones[p];
        // Without an ID list the preferred device is -1 for both players.
        g_players[p].preferred_id = preferred_ids ? preferred_ids[p] : -1;
    }
}

// Ports open to live switching get a full DualShock reset; the others are set directly to the
// asserted mode with centred sticks.
void pad_ports_from_players(bool force_port1) {
    for (int p = 0; p < 2; ++p) {
        const int mode = assert_sio_pad_profile(p, p == 0 && force_port1);
        if (live_pad_mode(p))
            sio_reset_dualshock(p);
        else
            sio_set_pad_analog(p, mode == 1 ? 1 : 0, 128, 128, 128, 128);
    }
}

// Reads PSX_DEV_INPUT once and caches the answer until dev_any_input_forget. Blanks are trimmed
// and case is ignored, so " On " enables it; an unset variable or any other word leaves it off.
bool dev_any_input_enabled() {
    if (s_dev_input < 0) {
        const char *v = std::getenv("PSX_DEV_INPUT");
        std::string s = v ? v : "";
        const auto b = s.find_first_not_of(" \t\r\n");
        s = b == std::string::npos ? std::string() : s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
        // The cast matters: std::tolower is undefined for negative values, which a plain char can
        // hold.
        for (char &c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
        s_dev_input = s == "1" || s == "true" || s == "yes" || s == "on";
    }
    return s_dev_input == 1;
}

void dev_any_input_forget() { s_dev_input = -1; }

int pad_ext_guard_active(void *) {
    if (g_savestate_input_guard_max_until == 0) return 0;
    const u32 now = u32(SDL_GetTicks());
    // The signed difference survives the 32-bit tick wrap: with an end of 0xFFFFFFF0 and a clock
    // of 5 it is 21, so the guard has expired. Clearing both values then lets later calls return
    // at the first test.
    if (s32(now - g_savestate_input_guard_max_until) >= 0) {
        g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
        return 0;
    }
    if (s32(now - g_savestate_input_guard_min_until) < 0) return 1;
    // Between the two times the guard lasts as long as the predicate says; with no predicate it
    // ends at the minimum.
    return flag(s_hooks.savestate_guard_predicate);
}

PadExtOps pad_ext_host_ops() {
    // Initialisers are positional and must follow the field order of PadExtOps. The user pointer
    // is null because the callbacks work on file-level and global state.
    return {nullptr,        cb_guard,        cb_capture,     cb_source_sample, cb_source_release, cb_source_resolve,
            cb_mouse_reset, cb_mouse_fold,   cb_host_extras, cb_pad_transform, cb_host_pad};
}

// Reads the local devices in two passes: a provisional word and sticks let the policy resolve the
// mode, then the devices are read again with the mapping that mode needs. Returns 0 with an idle,
// invalid pad when the player has no device and the developer mode is off. analog_view delivers
// real sticks without changing the reported type.
int capture_pad_slot_view(int player, PsxNetPad *out, bool hold_neutral, bool analog_view) {
    if (!out || player < 0 || player > 1) return 0;
    const bool ui = flag(s_hooks.ui_capture_active);
    *out = kIdle;
    const bool dev = player == 0 && dev_any_input_enabled();
    const PlayerInput &p = g_players[player];
    if (!dev && p.kind == PLAYER_NONE) return 0;
    const bool suppress = ui || hold_neutral;
    const PadSources sources{p.kind != PLAYER_NONE, true, dev};
    const int requested = requested_mode(player);
    const bool policy = g_mod_controller_policy[player].policy != nullptr;
    u8 axes[4] = {0x80, 0x80, 0x80, 0x80};
    // Sticks are read early only where they can matter to the decision; a plain digital request
    // resolves with centred axes.
    if (requested == 1 || p.wheel || policy || analog_view) device_sticks(player, axes, false);
    const u16 pre = device_word(player, true);
    const int resolved = controller_policy_resolve_mode(player, player + 1, requested, sources, p, pre, axes);
    const bool analog = resolved == 1;
    const u8 type = p.wheel ? 2 : analog ? 1 : 0;
    const bool analog_mapping = analog || p.wheel || analog_view;
    const bool keyboard_sticks = analog || analog_view;
    // Suppression comes after the mode is resolved, so a held-neutral pad keeps its type and stays
    // connected.
    if (suppress) {
        *out = neutral(type);
        return 1;
    }
    u16 buttons = device_word(player, analog_mapping);
    // Adds the player's keyboard bindings to a gamepad too, so both can press buttons at once.
    buttons &= u16(psx_keybinds_pad_word(pad_key_state(), player + 1));
    // The first pass may have left values in the axes, and the second can include keyboard sticks,
    // so it starts from centre.
    for (u8 &a : axes) a = 0x80;
    device_sticks(player, axes, keyboard_sticks);
    if (dev) {
        buttons &= any_gamepad_word(analog_mapping);
        if (keyboard_sticks) dev_any_controller_sticks(axes);
    }
    if (!(analog || p.wheel || analog_view))
        for (u8 &a : axes) a = 0x80;
    *out = {buttons, {axes[0], axes[1], axes[2], axes[3]}, type, 1};
    // UI capture is asked about again after the devices are read; if it has begun meanwhile, this
    // frame's input is blanked.
    if (flag(s_hooks.ui_capture_active)) {
        out->buttons = 0xFFFF;
        for (u8 &a : out->axis) a = 0x80;
    }
    return 1;
}

// Like capture_pad_slot_view, but restricted to the player's assigned device: no keyboard added to
// a gamepad, no developer any-device input and no blanking for the UI. The multitap still forces
// digital, and a wheel keeps its sticks in any mode.
int capture_pad_slot_exclusive(int player, PsxNetPad *out, int) {
    if (!out || player < 0 || player > 1) return 0;
    const PlayerInput &p = g_players[player];
    if (p.kind == PLAYER_NONE) return 0;
    const int requested = pads_on_digital_multitap() ? 2 : p.mode;
    u8 axes[4] = {0x80, 0x80, 0x80, 0x80};
    device_sticks(player, axes, false);
    const u16 pre = device_word(player, true);
    const int resolved = controller_policy_resolve_mode(player, player + 1, requested, {true, true, false}, p, pre, axes);
    const bool analog = resolved == 1;
    const bool keep = analog || p.wheel;
    const u16 buttons = device_word(player, keep);
    if (!keep)
        for (u8 &a : axes) a = 0x80;
    *out = {buttons, {axes[0], axes[1], axes[2], axes[3]}, u8(p.wheel ? 2 : analog ? 1 : 0), 1};
    return 1;
}

// True when nothing else decides the pad's mode: a wheel, mod policy, override, source, transform,
// multitap, netplay, locked self-check or start consumer each rules it out. The samplers and the
// toggle depend on this one answer, so a new owner of the mode belongs here.
bool live_pad_mode(int player) {
    if (player < 0 || player > 1) return false;
    if (flag(s_hooks.controller_mode_locked) || g_players[player].wheel) return false;
    if (g_mod_controller_policy[player].policy || g_mod_controller_mode_override[player] >= 0) return false;
    if (mod_controller_source_present(player) || mod_pad_transform_initial_type(player) >= 0) return false;
    if (sio_get_multitap() || flag(s_hooks.netplay_active) || flag(s_hooks.selfcheck_input_locked)) return false;
    return !flag(s_hooks.start_consumer_enabled);
}

void toggle_live_pad_mode(int player) {
    if (!live_pad_mode(player) || !sio_get_pad_connected(player)) return;
    if (flag(s_hooks.savestate_menu_open) || flag(s_hooks.rewind_open) || flag(s_hooks.runtime_menu_open)) return;
    if (pad_ext_guard_active(nullptr)) return;
    // Must be read before the toggle, since the message names the mode being switched to.
    const bool was_analog = sio_get_pad_analog(player) != 0;
    const char *text = sio_toggle_pad_mode(player)
                           ? (was_analog ? "Digital mode requested" : "Analog mode requested")
                           : "Controller mode is locked by the game";
    if (s_hooks.osd_push) s_hooks.osd_push(text, 1500);
}

bool local_mouse_live(int override_word) {
    PadExtGate gate{};
    // A negative word means no override, as in word_none, so 0 and above close the gate.
    gate.debug_override_active = override_word >= 0;
    gate.headless = u32(flag(s_hooks.headless));
    gate.netplay_active = u32(flag(s_hooks.netplay_active));
    gate.netplay_resimulating = u32(flag(s_hooks.netplay_resimulating));
    gate.selfcheck_input_locked = u32(flag(s_hooks.selfcheck_input_locked));
    gate.selfcheck_resim_active = u32(flag(s_hooks.selfcheck_resim_active));
    gate.render_pass_active = g_psx_render_pass_active;
    gate.savestate_menu_open = u32(flag(s_hooks.savestate_menu_open));
    gate.rewind_open = u32(flag(s_hooks.rewind_open));
    gate.savestate_guard_active = u32(pad_ext_guard_active(nullptr));
    gate.host_ui_capture = u32(flag(s_hooks.ui_capture_active));
    return pad_ext_live(&gate);
}

// Fills the SIO ports for one offline frame. Both override paths return before the normal
// sampling, write port 1 alone and reset the mouse, so motion gathered meanwhile is not applied
// later.
void sample_pad_into_sio(u32 override_word) {
    if (!word_none(override_word)) {
        pad_sampling_mouse_reset();
        apply_input_override_to_sio(override_word);
        return;
    }
    u32 mash = 0;
    if (s_hooks.selfcheck_mash_override && s_hooks.selfcheck_mash_override(&mash)) {
        pad_sampling_mouse_reset();
        apply_input_override_to_sio(mash);
        return;
    }
    int count = s_hooks.offline_pad_count ? s_hooks.offline_pad_count() : 2;
    // At least one port and at most two are sampled: a count of 0 becomes 1, and 5 becomes 2.
    count = count < 1 ? 1 : count > 2 ? 2 : count;
    const bool consumer = flag(s_hooks.start_consumer_enabled) != 0;
    const u32 frame = consumer && s_hooks.start_consumer_offline_frame ? s_hooks.start_consumer_offline_frame() : 0;
    const PadExtOps ops = pad_ext_host_ops();
    for (int player = 0; player < count; ++player) {
        PsxNetPad pad{};
        // A port with nothing this frame is skipped, so its SIO state stays as it was.
        if (pad_ext_resolve(&ops, player, &pad) != 1) continue;
        if (live_pad_mode(player))
            psx_pad_update_input(player, &pad);
        else
            psx_pad_apply_to_sio(player, &pad);
        note_pad(player, pad);
        if (consumer && s_hooks.start_consumer_note) s_hooks.start_consumer_note(player, frame, pad.buttons);
        if (player == 0 && flag(s_hooks.start_bisect_enabled) && s_hooks.start_bisect_log) {
            const int held = (pad.buttons & kStartButton) == 0 ? 1 : 0;
            const int own = s_hooks.netplay_start_held ? s_hooks.netplay_start_held(0) : -1;
            // Read back from the SIO after the pad was applied, so the log can show a difference
            // between the sampled Start button and the one in the port.
            const int port = (sio_get_pad_buttons_slot(0) & kStartButton) == 0 ? 1 : 0;
            s_hooks.start_bisect_log("offline", frame, own, held, held, port, 1, 0, 0);
        }
    }
}

// Writes a scripted button word to port 1, with a mode taken from the player's setting or a mod
// policy. In analog mode the left stick follows the direction buttons, so a script that holds only
// buttons also moves games that read the stick.
void apply_input_override_to_sio(u32 buttons) {
    const u16 word = u16(buttons);
    sio_set_pad_state_slot(0, word);
    const PlayerInput &p = g_players[0];
    int mode = p.kind == PLAYER_NONE && dev_any_input_enabled() ? 1 : p.mode;
    if (g_mod_controller_policy[0].policy) {
        ModPresentationQuery q{48, 1, 0, u32(mode == 2 ? 2 : 1), u32(mode == 2 ? 2 : 1), 0, (~word & 0xF0u) != 0,
                               word, 0x80, 0x80, 0x80, 0x80};
        const u32 answer = pad_policy_query(0, &q);
        // An answer other than 1 or 2 is reported and the mode chosen before the query stands.
        if (answer == 1 || answer == 2)
            mode = int(answer);
        else
            fmt::print(stderr, "vexilcast: mod controller policy returned invalid mode {} (player {})\n", answer, 1);
    }
    u8 x = 0x80, y = 0x80;
    if (mode == 1) {
        const u16 held = u16(~word);
        // Word 0xFFDF holds bit 0x20, giving x 0xFF and y 0x80. With opposite directions held
        // together, 0x20 wins over 0x80 and 0x40 over 0x10.
        x = held & 0x20 ? 0xFF : held & 0x80 ? 0x00 : 0x80;
        y = held & 0x40 ? 0xFF : held & 0x10 ? 0x00 : 0x80;
    }
    sio_set_pad_sticks(0, x, y, 0x80, 0x80);
    const u8 type = p.wheel ? 2 : mode == 1 ? 1 : 0;
    sio_request_pad_type(0, type);
    note_pad(0, {word, {x, y, 0x80, 0x80}, type, 1});
}

void apply_input_override_port2(u32 buttons) {
    if (!word_none(buttons)) {
        s_port2_driven = true;
        // An unplugged second port is connected as a digital pad with centred sticks before the
        // word is written. It stays connected when the override ends.
        if (!sio_get_pad_connected(1)) {
            sio_set_pad_connected(1, 1);
            sio_set_pad_analog(1, 0, 128, 128, 128, 128);
        }
        sio_set_pad_state_slot(1, u16(buttons));
        return;
    }
    if (s_port2_driven) sio_set_pad_state_slot(1, 0xFFFF);
    s_port2_driven = false;
}

void set_pads_released() {
    sio_set_pad_state_slot(0, 0xFFFF);
    sio_set_pad_state_slot(1, 0xFFFF);
}

// Parses PSX_HOLD_PADS once as one or two hexadecimal words and writes them again on each call.
// "FFF7,BFFF" drives both ports, "FFF7" just the first, and text that does not parse drives none.
void env_pad_hold_apply() {
    if (s_hold_words < 0) {
        s_hold[0] = s_hold[1] = 0xFFFF;
        const char *v = std::getenv("PSX_HOLD_PADS");
        unsigned a = 0xFFFF, b = 0xFFFF;
        const int n = v ? std::sscanf(v, "%x,%x", &a, &b) : 0;
        // sscanf returns a negative value for an empty string; it is stored as 0, because a
        // negative count would mean not read yet and cause another parse on each call.
        s_hold_words = n > 0 ? n : 0;
        s_hold[0] = a;
        s_hold[1] = b;
        if (s_hold_words > 0) {
            fmt::print("vexilcast: PSX_HOLD_PADS {} port(s)\n", s_hold_words);
            std::fflush(stdout);
        }
    }
    if (s_hold_words >= 1) sio_set_pad_state_slot(0, u16(s_hold[0]));
    if (s_hold_words >= 2) {
        sio_set_pad_connected(1, 1);
        sio_set_pad_state_slot(1, u16(s_hold[1]));
    }
}

// The next apply reads the environment again and resets both words first.
void env_pad_hold_forget() { s_hold_words = -1; }
