/*
 * Connects the mouse-and-keyboard layer to the runtime through callbacks that share the one state
 * s. Activation installs the pad transform, mouse policy and persistent capture in turn, and any
 * failure undoes them together. Each vblank follows the guest's context and starts weapon
 * selections; the pad transform turns held keys into pad state and records whether the player
 * aims; mouse events gather motion that the guest hooks later consume. Within a guest frame the
 * camera update fills camera_state, which the view, pitch and adjustment hooks then read. Changes
 * of context, capture or options and a restored savestate clear the short-lived part of the state.
 */
#include "brv_mkb_plugin.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "cpu_state.h"
#include "local_mouse.h"
#include "mod_live_options.h"
#include "mod_pad_input.h"
#include "mod_plugins.h"
#include "pad_sampling.h"
#include "psx_keybinds.h"

namespace {

constexpr int kPlayer = 1;  // key-bind player of pad 0
// Bounds the steps that the next and previous weapon keys can queue in either direction.
constexpr int kCycleLimit = 16;
constexpr int kCirclePressVblanks = 7;
// A selection the guest has not completed by this age is given up, about three seconds at 60
// vblanks a second.
constexpr int kSelectionVblanks = 180;
constexpr u32 kWeaponSelectedSite = 0x8007A948u;

struct PluginState {
    bool active = false, transform_installed = false, mouse_policy_installed = false, profile_installed = false;
    // The context whose key profile is in force: 0 for none, -1 while inactive or after a failed
    // install, which makes the next vblank try again.
    int profile_context = -1;
    bool mouse_captured = false;
    BrvMkbMouse mouse{};
    BrvMkbAim aim{};
    BrvMkbCameraState camera_state{};
    // Set once the sniper hook at site 5 has acted, and kept when capture ends, so that site 7 can
    // still release the scope.
    bool scope_owned = false;
    // The slot waiting to be written at the weapon-selected site, or -1, and the vblanks it has
    // waited, counted from 1.
    int selecting_slot = -1, selection_age = 0;
    bool next_held = false, prev_held = false;
    // A stick byte with 128 as centre. The pad transform writes it and mouse_sample passes it on.
    s32 mouse_strafe = 128;
    s32 look_sensitivity = 0, aim_sensitivity = 0;
    BrvMkbControls controls{};
    u32 empty_profile[24] = {};
};
static_assert(sizeof(PluginState::empty_profile) == 96);

PluginState s;

int read_mod_option(const char *option, char *out, std::size_t size) {
    return psx_mod_option_value(BRV_MKB_PACKAGE_ID, BRV_MKB_FEATURE_ID, option, out, size);
}
// All options are read through this pointer, so a test can put its own reader in place.
BrvMkbOptionReader s_read_option = read_mod_option;

// The whole text a decimal number within the range, else the fallback.
s32 numeric_option(const char *option, s32 low, s32 high, s32 fallback) {
    char text[32];
    if (!s_read_option(option, text, sizeof text)) return fallback;
    const std::string_view digits(text);
    // Nine digits at most keep the sum below within s32. An empty text, a sign or a space also
    // gives the fallback.
    if (digits.empty() || digits.size() > 9) return fallback;
    s32 value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return fallback;
        value = value * 10 + (c - '0');
    }
    return value >= low && value <= high ? value : fallback;
}

void refresh_options() {
    // The reset comes first, so an action whose option cannot be read keeps what the reset gave it
    // instead of its previous binding.
    brv_mkb_controls_reset(&s.controls);
    for (int i = 0; i < BRV_MKB_ACTIONS; ++i) {
        char option[32] = "bind_";
        // The 6 bytes set aside are the five characters of "bind_" and the terminator.
        std::strncat(option, brv_mkb_action_id(i), sizeof option - 6);
        char binding[96];
        if (s_read_option(option, binding, sizeof binding)) brv_mkb_controls_set(&s.controls, i, binding);
    }
    s.look_sensitivity = numeric_option("look_sensitivity", 1, 10, 5);
    s.aim_sensitivity = numeric_option("aim_sensitivity", 1, 10, 4);
    s.aim.zoom_percent = numeric_option("aimed_zoom", 100, 250, 125);
}

// Drops what belongs to the current moment of play. Bindings, sensitivities, zoom_percent,
// mouse_captured and scope_owned stay, so callers that must end those do it themselves.
void clear_transient() {
    brv_mkb_mouse_reset(&s.mouse);
    s.controls.wheel_steps = 0;
    s.controls.wheel_remainder = 0.0;
    s.camera_state = {};
    s.selecting_slot = -1;
    s.selection_age = 0;
    s.next_held = s.prev_held = false;
    s.aim.zoom = 0.0;
    s.aim.aiming = 0;
    s.aim.reticle_token = 0;
    s.mouse_strafe = 128;
}

u32 mouse_buttons() { return SDL_GetMouseState(nullptr, nullptr); }

// The key-bind code of a slot, 0 for wheel and empty slots.
u32 slot_code(const BrvMkbBinding &slot) {
    if (slot.kind == BRV_MKB_KEY) return u32(slot.value);
    // Buttons are numbered above the keys: button 1 is code 513, so one suppression call serves
    // both kinds.
    if (slot.kind == BRV_MKB_MOUSE) return 512u + u32(slot.value);
    return 0;
}

bool code_down(u32 code, const bool *keys, u32 buttons) {
    if (code >= 513) return (buttons & SDL_BUTTON_MASK(code - 512)) != 0;
    return keys && code > 0 && keys[code];
}

void held_actions(bool held[BRV_MKB_ACTIONS]) {
    bool keys[512];
    psx_keybinds_host_keys(pad_key_state(), keys);
    const u32 buttons = mouse_buttons();
    for (int i = 0; i < BRV_MKB_ACTIONS; ++i) {
        held[i] = false;
        const BrvMkbActionBinding &action = s.controls.actions[i];
        for (int k = 0; k < action.count && k < BRV_MKB_SLOTS && !held[i]; ++k) {
            const u32 code = slot_code(action.slots[k]);
            // One free slot is enough to hold the action. Suppression goes by code, so a
            // suppressed key is silent for every action bound to it.
            held[i] = code && !psx_keybinds_control_suppressed(kPlayer, code) && code_down(code, keys, buttons);
        }
    }
}

// Keys that were let go lose their suppression; with apply every bound key
// held now is suppressed, so that a key held across a change of context does
// nothing in the new one until it is released.
void contextual_controls(bool apply) {
    const bool *keys = pad_key_state();
    const u32 buttons = mouse_buttons();
    // This part also runs on vblanks without a change of context; otherwise a suppressed key would
    // stay dead after its release.
    for (u32 code = 1; code < 512; ++code)
        if (!code_down(code, keys, buttons)) psx_keybinds_release_control(kPlayer, code);
    for (u32 code = 513; code <= 517; ++code)
        if (!code_down(code, keys, buttons)) psx_keybinds_release_control(kPlayer, code);
    if (!apply) return;
    for (const BrvMkbActionBinding &action : s.controls.actions)
        for (int k = 0; k < action.count && k < BRV_MKB_SLOTS; ++k) {
            const u32 code = slot_code(action.slots[k]);
            if (code && code_down(code, keys, buttons)) psx_keybinds_suppress_control(kPlayer, code);
        }
}

// The key profile follows the guest context; false when the rest of the
// vblank work has to wait.
bool enter_context(int context) {
    // Motion, queued wheel steps and a pending selection from the old context must not act in the
    // new one.
    clear_transient();
    if (context == 0) {
        if (s.profile_installed) psx_keybinds_clear_session_players();
        s.profile_installed = false;
        s.profile_context = 0;
        return false;
    }
    if (!s.profile_installed) {
        if (!psx_keybinds_set_session_player(kPlayer, s.empty_profile)) {
            // With -1 stored, the next vblank sees a different context and tries the install
            // again.
            s.profile_context = -1;
            return false;
        }
        s.profile_installed = true;
    }
    s.profile_context = context;
    return true;
}

bool follow_context(int context) {
    // Must run before enter_context overwrites profile_context, since the comparison needs the old
    // value. After a failed install nothing is suppressed.
    contextual_controls(s.profile_context >= 0 && context != s.profile_context);
    if (context == s.profile_context) return true;
    return enter_context(context);
}

// Pad bits are active low, so pressing a button clears its bit.
void press(u32 &buttons, u32 mask) { buttons &= ~mask; }

void transform_menus(const bool *held, VAVErePadOutput *out) {
    u32 b = out->buttons;
    // Opposite directions held together cancel and leave the pad's own bits as they were.
    if (held[BRV_MKB_MENU_UP] != held[BRV_MKB_MENU_DOWN]) press(b, held[BRV_MKB_MENU_UP] ? 0x0010u : 0x0040u);
    if (held[BRV_MKB_MENU_LEFT] != held[BRV_MKB_MENU_RIGHT]) press(b, held[BRV_MKB_MENU_LEFT] ? 0x0080u : 0x0020u);
    if (held[BRV_MKB_MENU_CONFIRM]) press(b, 0x4000u);
    if (held[BRV_MKB_MENU_BACK]) press(b, 0x1000u);
    if (held[BRV_MKB_PAUSE]) press(b, 0x0008u);
    // While a direction key is held the sticks are centred, so a deflected stick cannot steer the
    // menu as well.
    if (held[BRV_MKB_MENU_UP] || held[BRV_MKB_MENU_DOWN] || held[BRV_MKB_MENU_LEFT] || held[BRV_MKB_MENU_RIGHT])
        out->lx = out->ly = out->rx = out->ry = 128;
    out->buttons = b;
    s.mouse_strafe = 128;
}

void transform_play(const bool *held, VAVErePadOutput *out) {
    u32 b = out->buttons;
    out->type = 1;
    if (held[BRV_MKB_FIRE]) press(b, 0x4000u);
    if (held[BRV_MKB_RELOAD] || held[BRV_MKB_USE]) press(b, 0x8000u);
    if (held[BRV_MKB_JUMP]) press(b, 0x1000u);
    if (held[BRV_MKB_CROUCH]) press(b, 0x0100u);
    if (held[BRV_MKB_PAUSE]) press(b, 0x0008u);
    if (held[BRV_MKB_OBJECTIVES]) press(b, 0x0001u);

    if (s.mouse_captured) {
        const int kind = brv_mkb_guest_aim_kind();
        if (kind == 0) {
            s.aim.zoom = 0.0;
        } else {
            // The pad's own aim button counts too. Its bit has to be read here, before the next
            // line sets it and hides the press from the game.
            s.aim.aiming = held[BRV_MKB_AIM] || !(b & 0x0200u) ? 1 : 0;
            if (kind == 1) b |= 0x0200u;  // the plug-in zooms by itself
            // For this kind the game does the zooming: the button goes through and the plug-in's
            // own zoom stays at 0.
            if (kind == 2) {
                if (s.aim.aiming) press(b, 0x0200u);
                s.aim.zoom = 0.0;
            }
        }
        // Only the change from up to down counts, so a held key adds one step and does not repeat.
        // The steps share the wheel's queue, which on_vblank empties.
        if (held[BRV_MKB_NEXT_WEAPON] && !s.next_held)
            s.controls.wheel_steps = std::min(s.controls.wheel_steps + 1, kCycleLimit);
        if (held[BRV_MKB_PREV_WEAPON] && !s.prev_held)
            s.controls.wheel_steps = std::max(s.controls.wheel_steps - 1, -kCycleLimit);
        // The button is down for ages 1 to 6 and then let go, although the selection may stay
        // pending much longer.
        if (s.selecting_slot >= 0 && s.selection_age < kCirclePressVblanks) press(b, 0x2000u);
    }
    s.next_held = held[BRV_MKB_NEXT_WEAPON];
    s.prev_held = held[BRV_MKB_PREV_WEAPON];

    const bool moving = held[BRV_MKB_FORWARD] || held[BRV_MKB_BACKWARD] || held[BRV_MKB_LEFT] || held[BRV_MKB_RIGHT];
    const bool mounted = brv_mkb_guest_mounted() != 0;
    if (!moving) {
        // Without movement keys the pad's right stick supplies the strafe, so a pad still works
        // beside the mouse.
        s.mouse_strafe = s32(out->rx);
        if (s.mouse_captured && !mounted) out->lx = 128;
    } else {
        u32 x = 128, y = 128;
        brv_mkb_stick_pair(held[BRV_MKB_LEFT], held[BRV_MKB_RIGHT], held[BRV_MKB_FORWARD], held[BRV_MKB_BACKWARD], &x,
                           &y);
        // On a mounted gun the movement keys drive both axes of the left stick; on foot, forward
        // and backward go to its y axis and the strafe to the right stick's x axis.
        if (mounted) {
            out->lx = x;
            out->ly = y;
            out->rx = 128;
            s.mouse_strafe = 128;
        } else {
            out->lx = 128;
            out->ly = y;
            out->rx = x;
            s.mouse_strafe = s32(x);
        }
        // The strafe then reaches the game through the mouse layer's sample.
        if (s.mouse_captured) out->rx = 128;
    }
    out->buttons = b;
}

int transform_pad(const VAVErePadFrame *frame, VAVErePadOutput *out, const ModPadTransform *, u32) {
    if (!s.active || !s.profile_installed || !frame || frame->struct_size != 44 || !out || out->struct_size != 40)
        return 0;
    const int context = brv_mkb_guest_context();
    // The guest may change context before the next vblank. Until follow_context has caught up and
    // suppressed the held keys, the pad passes unchanged.
    if (context == 0 || context != s.profile_context) return 0;
    // Cleared for each sample, so menus and an aim kind of 0 leave it at 0.
    s.aim.aiming = 0;
    bool held[BRV_MKB_ACTIONS];
    held_actions(held);
    // An output of type 0 starts from the frame's pad values, so the bits that no key presses are
    // still defined by the pad.
    if (out->type == 0) {
        out->buttons = frame->buttons;
        out->lx = frame->lx;
        out->ly = frame->ly;
        out->rx = frame->rx;
        out->ry = frame->ry;
    }
    if (context == 2)
        transform_menus(held, out);
    else
        transform_play(held, out);
    return 1;
}

int mouse_eligible(u32 host_flags) {
    return s.active && s.profile_installed && (host_flags & 0x8u) && brv_mkb_guest_eligible() ? 1 : 0;
}

void mouse_event(const LocalMouseEvent *event) {
    // An event of another size would have a different layout, so it is ignored.
    if (!event || event->struct_size != sizeof(LocalMouseEvent)) return;
    switch (event->kind) {
    case LOCAL_MOUSE_RESET:
    case LOCAL_MOUSE_CAPTURE:
    case LOCAL_MOUSE_HOLD_RELEASE:
        // Every change of capture drops the gathered motion, so pixels from before it cannot turn
        // the camera afterwards. Of these three events only CAPTURE leaves mouse_captured set.
        clear_transient();
        s.mouse_captured = event->kind == LOCAL_MOUSE_CAPTURE;
        break;
    case LOCAL_MOUSE_MOTION:
        if (s.mouse_captured) brv_mkb_mouse_motion(&s.mouse, event->a, event->b);
        break;
    case LOCAL_MOUSE_WHEEL:
        if (s.mouse_captured) brv_mkb_controls_wheel(&s.controls, event->b);
        break;
    default: break;
    }
}

void mouse_sample(u64, LocalMouseSample *sample) {
    if (!sample || sample->struct_size != sizeof(LocalMouseSample)) return;
    sample->active = 1;
    sample->x = u32(s.mouse_strafe);
    // The y axis stays centred because mouse motion reaches the guest through s.mouse and the
    // hooks, not through this sample.
    sample->y = 128;
}

const ModPadTransform kTransform = {MOD_PAD_TRANSFORM_SIZE, 3, 0, 0, transform_pad};
const VAVEreMousePolicy kMousePolicy = {sizeof(VAVEreMousePolicy), 0, mouse_eligible, mouse_event, mouse_sample};

// Each installed flag tells what there is to undo, so this works after any failed step of activate
// and also when nothing was installed.
void deactivate() {
    // Cleared first, so a callback that checks it during the teardown does nothing.
    s.active = false;
    if (s.transform_installed) psx_mod_set_pad_transform(0, nullptr);
    if (s.profile_installed) psx_keybinds_clear_session_players();
    if (s.mouse_policy_installed) {
        psx_mod_set_local_mouse_persistent_capture(0);
        psx_mod_set_local_mouse_capture_across_transitions(0);
    }
    s.transform_installed = s.mouse_policy_installed = s.profile_installed = false;
    s.controls = {};
    clear_transient();
    s.mouse_captured = false;
    s.scope_owned = false;
    s.aim = {};
    s.profile_context = -1;
    s.look_sensitivity = s.aim_sensitivity = 0;
}

void activate() {
    if (s.active) return;
    refresh_options();
    clear_transient();
    // With 0 instead of the inactive -1, follow_context treats the first real context as a change
    // and suppresses keys already held at activation.
    s.profile_context = 0;
    if (!psx_mod_set_pad_transform(0, &kTransform)) return deactivate();
    s.transform_installed = true;
    if (!psx_mod_set_local_mouse_policy(&kMousePolicy)) return deactivate();
    // Set before the next step can fail, so that deactivate also resets the capture settings.
    s.mouse_policy_installed = true;
    if (!psx_mod_set_local_mouse_persistent_capture(1)) return deactivate();
    s.active = true;
    // Installs the key profile at once instead of waiting for the next vblank.
    follow_context(brv_mkb_guest_context());
}

void on_vblank() {
    if (!s.active) return;
    const int context = brv_mkb_guest_context();
    if (!follow_context(context)) return;
    if (!s.mouse_captured || context != 1) return;
    // One selection runs at a time; wheel steps that arrive meanwhile stay queued.
    if (s.selecting_slot >= 0) {
        // The age starts at 1, so the 180th vblank after the start gives up and frees the queue.
        if (++s.selection_age > kSelectionVblanks) {
            s.selecting_slot = -1;
            s.selection_age = 0;
        }
        return;
    }
    const int step = brv_mkb_controls_take_wheel(&s.controls);
    if (step == 0) return;
    const int slot = brv_mkb_guest_weapon_slot(step);
    // On -2 the step goes back into the queue and is tried again on the next vblank; on -1 it is
    // dropped.
    if (slot == -2) {
        s.controls.wheel_steps += step;
    } else if (slot >= 0) {
        s.selecting_slot = slot;
        s.selection_age = 1;
    }
}

// The restored guest RAM need not match anything gathered or pending here. Mouse input stays off
// until the next CAPTURE event.
void restored() {
    clear_transient();
    s.mouse_captured = false;
    s.scope_owned = false;
}

bool handled_option(std::string_view option) {
    if (option == "look_sensitivity" || option == "aim_sensitivity" || option == "aimed_zoom") return true;
    if (!option.starts_with("bind_")) return false;
    for (int i = 0; i < BRV_MKB_ACTIONS; ++i)
        if (option.substr(5) == brv_mkb_action_id(i)) return true;
    return false;
}

s32 option_changed(const char *option, const char *) {
    if (!option || !handled_option(option)) return 0;
    // Done twice around the refresh: first for keys held under the old bindings, then for those
    // under the new. A key just bound to fire therefore does not shoot until it has been released
    // and pressed again.
    if (s.active) contextual_controls(true);
    refresh_options();
    if (s.active) contextual_controls(true);
    clear_transient();
    return 1;
}

void input_update(CPUState *ctx, u32) {
    // The camera hook draws on the same s.mouse, so this path stands aside while camera_state
    // names a player.
    if (s.active && s.camera_state.player == 0)
        brv_mkb_guest_update(ctx, &s.mouse, s.mouse_captured, s.look_sensitivity);
}

void camera_update(CPUState *ctx, u32) {
    if (!s.active || !s.mouse_captured) return;
    // If the update does not act, the state is emptied, so the later hooks cannot work with a
    // player or camera from an earlier frame.
    if (!brv_mkb_guest_camera_update(ctx, &s.mouse, &s.aim, s.look_sensitivity, s.aim_sensitivity, &s.camera_state))
        s.camera_state = {};
}

s32 precise_view(CPUState *ctx, u32) {
    return s.active && s.mouse_captured ? brv_mkb_guest_precise_view(ctx, s.camera_state.player) : 0;
}

s32 prepared_pitch(CPUState *ctx, u32) {
    return s.active && s.mouse_captured ? brv_mkb_guest_prepared_pitch(ctx, &s.camera_state) : 0;
}

void weapon_selected(CPUState *ctx, u32) {
    if (!s.active || !s.mouse_captured || s.selecting_slot < 0) return;
    // A refused write leaves the selection pending, and it is tried again when the guest next
    // reaches this site, until the time limit.
    if (brv_mkb_guest_select_weapon(ctx, s.selecting_slot)) {
        s.selecting_slot = -1;
        s.selection_age = 0;
    }
}

void release_scope(CPUState *ctx, u32 site) {
    // The hook has to see scope_owned before the next line may clear it. Ownership lasts only
    // while the mouse is captured and the player aims.
    brv_mkb_guest_sniper_hook(ctx, site, s.scope_owned);
    if (!(s.mouse_captured && s.aim.aiming)) s.scope_owned = false;
}

void aim_instruction(CPUState *ctx, u32 pc) {
    if (!s.active || !ctx) return;
    // Replaces the top three address bits, so mirrors of one location compare equal: 0x0007A948
    // becomes 0x8007A948.
    const u32 site = 0x80000000u | (pc & 0x1FFFFFFFu);
    const BrvMkbSite *sites = brv_mkb_guest_sites();
    int index = 0;
    while (index < BRV_MKB_SITES && sites[index].address != site) ++index;
    // The index is the position in the site table, and the cases below depend on that order.
    // Reordering the table means renumbering them.
    if (index == BRV_MKB_SITES) return;
    if (!s.mouse_captured) {
        // Without capture only this site still acts, to let go of a scope taken earlier.
        if (index == 7 && s.scope_owned) release_scope(ctx, site);
        return;
    }
    switch (index) {
    case 12: brv_mkb_guest_shot_hook(ctx, &s.aim); break;
    case 5:
        // Ownership is taken only when the hook reports that it acted.
        if (brv_mkb_guest_sniper_hook(ctx, site, s.aim.aiming)) s.scope_owned = true;
        break;
    case 0:
    case 2:
    case 3: brv_mkb_guest_firearm_hook(ctx, site, &s.aim); break;
    case 4: brv_mkb_guest_tighten_reticle(ctx, &s.aim); break;
    // This one site serves both firearms and the sniper scope, so both hooks are asked.
    case 1:
        brv_mkb_guest_firearm_hook(ctx, site, &s.aim);
        brv_mkb_guest_sniper_hook(ctx, site, s.aim.aiming);
        break;
    case 6:
    case 8:
    case 9:
    case 10:
    case 11: brv_mkb_guest_sniper_hook(ctx, site, s.aim.aiming); break;
    case 7: release_scope(ctx, site); break;
    // Sites 13 to 21 are the direct adjustments, which depend on camera_state from the camera
    // update.
    default: brv_mkb_guest_direct_adjust(ctx, site, &s.camera_state); break;
    }
}

// Registers the plug-in during static initialisation. It stands after s and s_read_option, so both
// are initialised before the call.
[[maybe_unused]] const bool s_registered = (register_brv_mkb(), true);

}  // namespace

void register_brv_mkb() {
    const char *id = BRV_MKB_PLUGIN_ID;
    psx_mod_register_activation_plugin(id, activate);
    psx_mod_register_session_reset_plugin(id, deactivate);
    psx_mod_register_savestate_plugin(id, restored);
    psx_mod_register_vblank_plugin(id, on_vblank);
    psx_mod_register_option_changed_plugin(id, option_changed);
    psx_mod_register_function_entry_plugin(id, 0x8007F300u, input_update);
    psx_mod_register_function_entry_plugin(id, 0x800473DCu, camera_update);
    // Filter callbacks return a value, nonzero when the hook acted, whereas the entry callbacks
    // above return nothing.
    psx_mod_register_function_filter_plugin(id, 0x80048EECu, precise_view);
    psx_mod_register_function_filter_plugin(id, 0x8007BADCu, prepared_pitch);
    // Registered apart from the site table because it has its own callback, which writes the
    // pending slot instead of working on the aim.
    psx_mod_register_instruction_plugin(id, kWeaponSelectedSite, 0x00408021u, weapon_selected);
    const BrvMkbSite *sites = brv_mkb_guest_sites();
    for (int i = 0; i < BRV_MKB_SITES; ++i)
        psx_mod_register_instruction_plugin(id, sites[i].address, sites[i].word, aim_instruction);
}

// Returns a copy, so a caller has to ask again to see later changes.
BrvMkbPluginView brv_mkb_plugin_view() {
    BrvMkbPluginView v{};
    v.active = s.active;
    v.transform_installed = s.transform_installed;
    v.mouse_policy_installed = s.mouse_policy_installed;
    v.profile_installed = s.profile_installed;
    v.profile_context = s.profile_context;
    v.mouse_captured = s.mouse_captured;
    v.mouse = s.mouse;
    v.aim = s.aim;
    v.camera_state = s.camera_state;
    v.scope_owned = s.scope_owned;
    v.selecting_slot = s.selecting_slot;
    v.selection_age = s.selection_age;
    v.mouse_strafe = s.mouse_strafe;
    v.look_sensitivity = s.look_sensitivity;
    v.aim_sensitivity = s.aim_sensitivity;
    v.controls = s.controls;
    return v;
}

// The value can be null because option_changed ignores it and reads the options again through
// s_read_option.
s32 brv_mkb_plugin_option_changed(const char *option) { return option_changed(option, nullptr); }

const VAVEreMousePolicy *brv_mkb_plugin_mouse_policy() { return &kMousePolicy; }

void brv_mkb_plugin_set_option_reader_for_test(BrvMkbOptionReader reader) {
    // Null brings back the normal reader. Values already read stay until the next refresh_options.
    s_read_option = reader ? reader : read_mod_option;
}
