// Raw SDL events turned into captured keys, mouse buttons, pad buttons, axis
// directions and chords while the user rebinds, and the labels of captured
// gamepad codes.
#include "launcher_bind_capture.h"

#include <SDL3/SDL.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher_binds.h"
#include "launcher_imgui.h"
#include "launcher_input.h"
#include "launcher_model.h"
#include "launcher_model_util.h"

namespace {

using launcher_util::key_is;

// The value itself does not count: an axis must reach 20000 or -20000, about 61 percent of its
// travel, so a resting or lightly touched stick binds nothing.
constexpr int kStickLimit = 19999;

// Consoles whose key bindings have a primary and an alternate slot.
bool two_key_slots(const LauncherModel *m) {
    return key_is(m, "psx") || key_is(m, "n64") || key_is(m, "gb") || key_is(m, "gbc");
}

// The result indexes the model's eight-player arrays from 0. The launcher_binds setters number
// players from 1, hence the player + 1 in their calls.
int clamp_player(int player) { return player < 0 ? 0 : player > 7 ? 7 : player; }

// Callers store the captured value first, since this either moves the map-all run on or closes the
// capture.
void finish(LauncherModel *m) {
    if (m->map_all) launcher_model_map_all_advance(m);
    else launcher_model_cancel_capture(m);
}

// The N64 needs the kind of input as well, and 1 stands for a key. Consoles with a single key slot
// ignore capture_slot.
void store_key(LauncherModel *m, int player, int code) {
    const int index = m->capture_index, slot = m->capture_slot;
    if (key_is(m, "n64")) launcher_binds_set_field(m, player + 1, index, slot, 1, code);
    else if (two_key_slots(m)) launcher_binds_set_button_slot(m, player + 1, index, slot, code);
    else launcher_binds_set_button(m, player + 1, index, code);
}

void clear_key(LauncherModel *m, int player) {
    const int index = m->capture_index, slot = m->capture_slot;
    if (key_is(m, "psx")) launcher_binds_set_button_slot(m, player + 1, index, slot, 0);
    else if (two_key_slots(m)) launcher_binds_set_field(m, player + 1, index, slot, 0, -1);
    else launcher_binds_set_button(m, player + 1, index, 0);
}

// Axis 1 pushed negative gives 102 and positive gives 103; settings_pad_label undoes the sum.
int axis_code(int axis, int value) { return 100 + 2 * axis + (value > 0 ? 1 : 0); }

// The pad whose events count for the player; 0 when none is known.
uint32_t expected_pad(const LauncherModel *m, int player) {
    // A known instance wins over the saved id. Otherwise the id is looked up among the first eight
    // connected pads, and of two pads with the same id the first is returned.
    if (m->player_pad_instance[player] > 0) return uint32_t(m->player_pad_instance[player]);
    const char *id = m->settings.pad_device[player];
    if (m->settings.input_source[player] != 2 || !id[0]) return 0;
    for (int k = 0; k < g_pad_count && k < 8; ++k)
        if (std::strcmp(g_pads[k].guid, id) == 0) return g_pads[k].instance_id;
    return 0;
}

// A host shortcut whose key is a KeyMap hotkey: the key goes where the
// Hotkeys card keeps it, taken as that card takes it.
int keymap_shortcut(const LauncherModel *m) {
    // The -1 sends pad captures and ordinary button captures down the normal path in key_down.
    if (!m->capturing || !m->assist_capture || m->capture_pad) return -1;
    return launcher_model_shortcut_hotkey(m, m->capture_index);
}

// SDL numbers the eight modifier keys in one run, from left Ctrl to right GUI, so a range test
// covers them.
bool modifier_only(SDL_Scancode scancode) { return scancode >= SDL_SCANCODE_LCTRL && scancode <= SDL_SCANCODE_RGUI; }

SDL_Keycode key_code(const SDL_KeyboardEvent &key) {
    // An event without a key code is looked up from its scancode in the current layout, with no
    // modifiers applied.
    return key.key ? key.key : SDL_GetKeyFromScancode(key.scancode, SDL_KMOD_NONE, false);
}

// The order of the tests sets the priority: a shortcut kept in the KeyMap, then Escape, Backspace,
// camera, hotkey and last a button. Each path returns true, so a key pressed during a capture
// never reaches the interface.
bool key_down(LauncherModel *m, const SDL_KeyboardEvent &key, int player, bool route) {
    if (const int hotkey = keymap_shortcut(m); hotkey >= 0 && key.scancode != SDL_SCANCODE_ESCAPE) {
        // A modifier alone leaves the capture open. Pressing Ctrl and then R is stored once, at R,
        // with Ctrl taken from key.mod.
        if (key.repeat || modifier_only(key.scancode)) return true;
        if (key.scancode == SDL_SCANCODE_BACKSPACE) launcher_binds_set_hotkey(m, hotkey, 0, 0);
        else launcher_binds_set_hotkey(m, hotkey, int(key_code(key)), int(key.mod));
        launcher_model_cancel_capture(m);
        return true;
    }
    // Escape is not bindable here: it ends whichever of the three captures is running and leaves
    // the stored value as it was.
    if (key.scancode == SDL_SCANCODE_ESCAPE) {
        launcher_model_cancel_capture(m);
        launcher_model_cancel_hk_capture(m);
        launcher_model_cancel_camera_capture(m);
        return true;
    }
    if (key.scancode == SDL_SCANCODE_BACKSPACE) {
        // A held Backspace would otherwise clear one row after another during a map-all run.
        if (key.repeat) return true;
        if (m->camera_capture) {
            launcher_binds_set_camera(m, m->camera_index, 0);
            launcher_model_cancel_camera_capture(m);
        } else if (m->hotkey_capture) {
            launcher_binds_set_hotkey(m, m->hotkey_index, 0, 0);
            launcher_model_cancel_hk_capture(m);
        } else if (m->capturing) {
            if (m->capture_pad) {
                if (route || m->assist_capture) launcher_model_set_captured_pad(m, 0);
                else launcher_binds_set_pad_button(m, player + 1, m->capture_index, 0, 0, 0);
            } else if (route || m->assist_capture) {
                launcher_model_set_captured_key(m, 0);
            } else {
                clear_key(m, player);
            }
            finish(m);
        }
        return true;
    }
    if (m->camera_capture) {
        // Camera binds keep the scancode, the key's physical place, while hotkeys keep the key
        // code.
        launcher_binds_set_camera(m, m->camera_index, int(key.scancode));
        launcher_model_cancel_camera_capture(m);
        return true;
    }
    if (m->hotkey_capture) {
        if (modifier_only(key.scancode)) return true;
        // The KeyMap stores SDL's key name, so the hotkey takes the key code.
        launcher_binds_set_hotkey(m, m->hotkey_index, int(key_code(key)), int(key.mod));
        launcher_model_cancel_hk_capture(m);
        return true;
    }
    // While a pad input is awaited, other keys are swallowed and the capture stays open; Escape
    // and Backspace were handled above.
    if (!m->capturing || m->capture_pad) return true;
    // A key still held from the previous row would fill the following rows by auto-repeat.
    if (m->map_all && key.repeat) return true;
    // An assist chord always goes to the shortcut table, never to a button.
    if (route || m->assist_capture) launcher_model_set_captured_key(m, int(key.scancode));
    else store_key(m, player, int(key.scancode));
    finish(m);
    return true;
}

void assist_pad_event(LauncherModel *m, const SDL_Event &e) {
    if (e.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN) {
        const int button = e.gbutton.button;
        // The pressed button is added in case the mask does not hold it yet. Numbers from 32 up
        // are left out, because shifting a 32-bit value that far is undefined.
        const uint32_t held = launcher_input_gamepad_button_mask(e.gbutton.which) | (button < 32 ? 1u << button : 0u);
        // Two or more held buttons make a chord: buttons 0 and 4 give mask 17, stored as 1017.
        if (std::popcount(held) >= 2) {
            launcher_model_set_captured_pad(m, int(1000u + held));
        } else if (std::strcmp(settings_pad_button_label(button), "select") != 0) {
            launcher_model_set_captured_pad(m, launcher_model_assist_pad_button_capture_binding(m, m->capture_index, button));
        } else {
            // Select alone keeps the capture open, so that a second button can join it as a chord.
            return;
        }
        launcher_model_cancel_capture(m);
    } else if (e.type == SDL_EVENT_GAMEPAD_AXIS_MOTION) {
        if (e.gaxis.value <= kStickLimit && e.gaxis.value >= -kStickLimit) return;
        launcher_model_set_captured_pad(m, axis_code(e.gaxis.axis, e.gaxis.value));
        launcher_model_cancel_capture(m);
    }
}

void pad_event(LauncherModel *m, const SDL_Event &e, int player, bool route) {
    const bool psx = key_is(m, "psx");
    // Button and axis events use different members of the SDL union, so the pad's id must be read
    // from the matching one.
    const uint32_t which = e.type == SDL_EVENT_GAMEPAD_AXIS_MOTION ? e.gaxis.which : e.gbutton.which;
    const uint32_t expected = expected_pad(m, player);
    // With a known pad, events of others are ignored. Without one the PlayStation and N64 take
    // nothing, while the other consoles accept whichever pad speaks.
    if (expected ? which != expected : psx || key_is(m, "n64")) return;
    // In a map-all run map_all_pad blocks input until the pad is at rest, so one long press or a
    // stick swinging back cannot fill two rows. The event that finds the pad at rest lifts the
    // block but binds nothing itself.
    if (m->map_all_pad || e.type == SDL_EVENT_GAMEPAD_BUTTON_UP) {
        if (m->map_all_pad && launcher_input_gamepad_at_rest(which)) m->map_all_pad = 0;
        return;
    }
    const int index = m->capture_index;
    if (e.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN) {
        const int button = e.gbutton.button;
        const bool dpad = button >= SDL_GAMEPAD_BUTTON_DPAD_UP && button <= SDL_GAMEPAD_BUTTON_DPAD_RIGHT;
        // Inputs 0 to 3 follow SDL's order of up, down, left, right, so input 2 accepts D-pad left
        // alone.
        if (psx && index >= 0 && index <= 3 && button != index + SDL_GAMEPAD_BUTTON_DPAD_UP) return;
        if (psx && index > 3 && dpad) return;
        // The plus one keeps button 0 apart from 0, which means unbound.
        if (route) launcher_model_set_captured_pad(m, button + 1);
        else launcher_binds_set_pad_button(m, player + 1, index, 1, button, 0);
    } else {
        const int axis = e.gaxis.axis, value = e.gaxis.value;
        if (value <= kStickLimit && value >= -kStickLimit) return;
        // A PlayStation D-pad input takes its own button only; a stick binds
        // only to the stick inputs.
        if (psx && index >= 0 && index <= 3) return;
        const bool stick = axis >= SDL_GAMEPAD_AXIS_LEFTX && axis <= SDL_GAMEPAD_AXIS_RIGHTY;
        // The two triggers are not sticks and stay allowed for the inputs from 4 up; the four
        // stick axes are limited to inputs 16 to 23.
        if (psx && stick && (index < 16 || index > 23)) return;
        if (route) launcher_model_set_captured_pad(m, axis_code(axis, value));
        else launcher_binds_set_pad_button(m, player + 1, index, 2, axis, value > 0 ? 1 : -1);
    }
    finish(m);
}

}  // namespace

bool try_capture(LauncherModel *model, const SDL_Event &e) {
    if (!model || !(model->capturing || model->hotkey_capture || model->camera_capture)) return false;
    LauncherModel *m = model;
    // The PlayStation keeps its captures in the launcher's own stores.
    const bool route = m->host_keeps_binds && !key_is(m, "psx");
    const int player = clamp_player(m->config_player);
    switch (e.type) {
    case SDL_EVENT_KEY_DOWN: return key_down(m, e.key, player, route);
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
        // Mouse buttons 1 to 5 become 513 to 517, above SDL's scancodes, so one number can hold a
        // key or a mouse button. Other clicks are taken without effect.
        if (two_key_slots(m) && m->capturing && !m->capture_pad && !m->assist_capture && m->capture_mouse &&
            e.button.button >= 1 && e.button.button <= 5) {
            store_key(m, player, 512 + e.button.button);
            finish(m);
        }
        return true;
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
    case SDL_EVENT_GAMEPAD_BUTTON_UP:
    case SDL_EVENT_GAMEPAD_AXIS_MOTION:
        if (!m->capturing || !m->capture_pad) return true;
        if (m->assist_capture) assist_pad_event(m, e);
        else pad_event(m, e, player, route);
        return true;
    default: return true;
    }
}

const char *settings_pad_button_label(int button) {
    const char *name = SDL_GetGamepadStringForButton(SDL_GamepadButton(button));
    if (!name || !*name) return "button";
    static const struct {
        const char *sdl, *shown;
    } kRenames[] = {{"back", "select"},
                    {"leftstick", "l3"},
                    {"rightstick", "r3"},
                    {"leftshoulder", "l1"},
                    {"rightshoulder", "r1"}};
    // A name without a rename is shown as SDL spells it.
    for (const auto &rename : kRenames)
        if (std::strcmp(name, rename.sdl) == 0) return rename.shown;
    return name;
}

void settings_pad_label(int code, char *out, std::size_t out_size) {
    if (!out || out_size == 0) return;
    std::string text;
    if (code >= 1 && code <= 99) {
        text = settings_pad_button_label(code - 1);
    } else if (code >= 100 && code <= 999) {
        // Integer division drops the direction bit: 102 and 103 both give axis 1, and the odd one
        // is positive.
        const char *name = SDL_GetGamepadStringForAxis(SDL_GamepadAxis(code / 2 - 50));
        text = std::string(name && *name ? name : "axis") + (code % 2 ? "+" : "-");
    } else if (code >= 1000) {
        // For 1017 the mask is 17, bits 0 and 4, which reads "a + select".
        const uint32_t mask = uint32_t(code - 1000);
        for (int bit = 0; bit < 32; ++bit) {
            if (!(mask & (1u << bit))) continue;
            if (!text.empty()) text += " + ";
            text += settings_pad_button_label(bit);
        }
        // Long chords are cut at 95 bytes here, and again by snprintf when the caller's buffer is
        // smaller.
        if (text.size() > 95) text.resize(95);
    }
    // This covers 0, negative codes and a chord code with an empty mask.
    if (text.empty()) text = "(unbound)";
    std::snprintf(out, out_size, "%s", text.c_str());
}
