/*
 * Holds the binding table for the mouse and keyboard actions and answers whether an action is
 * held. Default or option text goes through brv_mkb_controls_set, which parses it into slots that
 * brv_mkb_action_down later tests against the key array and mouse mask. Wheel motion takes another
 * path: brv_mkb_controls_wheel adds it up as signed steps in the controls, and
 * brv_mkb_controls_take_wheel hands them out one per call. Controls need a reset before first use,
 * since the wheel code adds to what is already stored.
 */
#include "brv_mkb.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "mod_packages.h"

namespace {

struct MkbActionRow {
    const char *id;
    const char *binding;
};

// Row order must follow BrvMkbAction, because the action number is the index here. Menu rows may
// reuse play inputs, such as key:26 for forward and menu_up, since each action is tested
// separately.
constexpr MkbActionRow kMkbActions[BRV_MKB_ACTIONS] = {
    {"forward", "key:26"},
    {"backward", "key:22"},
    {"left", "key:4"},
    {"right", "key:7"},
    {"fire", "mouse:1,key:40"},
    {"aim", "mouse:3"},
    {"reload", "key:21"},
    {"use", "key:8"},
    {"jump", "key:44,key:42"},
    {"crouch", "key:224"},
    {"next_weapon", "key:20,wheel:down"},
    {"prev_weapon", "wheel:up"},
    {"pause", "key:19"},
    {"objectives", "key:43"},
    {"menu_up", "key:26,key:82"},
    {"menu_down", "key:22,key:81"},
    {"menu_left", "key:4,key:80"},
    {"menu_right", "key:7,key:79"},
    {"menu_confirm", "key:8,key:40,mouse:1"},
    {"menu_back", "key:20,key:42"},
};

using VexilCastV4::ModBindingInput;
using VexilCastV4::ModBindingKind;
// The parser's kinds are stored by plain integer cast in brv_mkb_controls_set, so the two enums
// must agree number for number.
static_assert(int(ModBindingKind::none) == BRV_MKB_NONE && int(ModBindingKind::key) == BRV_MKB_KEY &&
              int(ModBindingKind::mouse) == BRV_MKB_MOUSE && int(ModBindingKind::wheel) == BRV_MKB_WHEEL);
static_assert(VexilCastV4::kModBindingInputs == BRV_MKB_SLOTS);

bool slot_wheel_of(const BrvMkbActionBinding &action, int direction) {
    for (int i = 0; i < action.count && i < BRV_MKB_SLOTS; ++i)
        if (action.slots[i].kind == BRV_MKB_WHEEL && action.slots[i].value == direction) return true;
    return false;
}

}  // namespace

const char *brv_mkb_action_id(int index) {
    return index >= 0 && index < BRV_MKB_ACTIONS ? kMkbActions[index].id : nullptr;
}

const char *brv_mkb_action_default(int index) {
    return index >= 0 && index < BRV_MKB_ACTIONS ? kMkbActions[index].binding : nullptr;
}

int brv_mkb_controls_set(BrvMkbControls *controls, int action, const char *text) {
    if (!controls || !text || action < 0 || action >= BRV_MKB_ACTIONS) return 0;
    // Wheel directions are momentary and have no held state, so the parser is told to allow them
    // just for the two weapon-cycle actions.
    const bool wheel = action == BRV_MKB_NEXT_WEAPON || action == BRV_MKB_PREV_WEAPON;
    ModBindingInput inputs[BRV_MKB_SLOTS];
    int count = 0;
    if (!VexilCastV4::parse_binding_list(text, wheel, inputs, count)) return 0;
    // Starts zeroed, so slots past the parsed count read as BRV_MKB_NONE.
    BrvMkbActionBinding parsed{};
    for (int i = 0; i < count; ++i) parsed.slots[i] = {s32(inputs[i].kind), s32(inputs[i].value)};
    parsed.count = count;
    controls->actions[action] = parsed;
    return 1;
}

void brv_mkb_controls_reset(BrvMkbControls *controls) {
    if (!controls) return;
    // Also drops the wheel remainder and pending steps, not just the bindings.
    std::memset(controls, 0, sizeof *controls);
    for (int i = 0; i < BRV_MKB_ACTIONS; ++i) brv_mkb_controls_set(controls, i, kMkbActions[i].binding);
}

int brv_mkb_action_down(const BrvMkbControls *controls, int action, const bool *keys, int key_count, u32 mouse_mask) {
    if (!controls || action < 0 || action >= BRV_MKB_ACTIONS) return 0;
    const BrvMkbActionBinding &binding = controls->actions[action];
    for (int i = 0; i < binding.count && i < BRV_MKB_SLOTS; ++i) {
        const BrvMkbBinding &slot = binding.slots[i];
        if (slot.kind == BRV_MKB_KEY && keys && slot.value < key_count && keys[slot.value]) return 1;
        // Button 3 tests bit 2, so a mask of 4 holds aim under its default binding.
        if (slot.kind == BRV_MKB_MOUSE && (mouse_mask >> (slot.value - 1) & 1u)) return 1;
    }
    return 0;
}

void brv_mkb_controls_wheel(BrvMkbControls *controls, double amount) {
    if (!controls || !std::isfinite(amount)) return;
    // One event counts for at most 16 steps. Fractions carry over: a remainder of 0.5 plus 0.75
    // gives 1.25, so one step is queued and 0.25 is kept. Truncation works toward zero, so -1.25
    // likewise gives -1 and keeps -0.25.
    const double sum = std::clamp(amount, -16.0, 16.0) + controls->wheel_remainder;
    const double whole = std::trunc(sum);
    controls->wheel_remainder = sum - whole;
    const s32 steps = s32(whole);
    if (steps == 0) return;
    const int direction = steps > 0 ? 1 : -1;
    const s32 magnitude = steps > 0 ? steps : -steps;
    // Bounded so that endless scrolling cannot overflow the count.
    if (slot_wheel_of(controls->actions[BRV_MKB_NEXT_WEAPON], direction))
        controls->wheel_steps = std::min(controls->wheel_steps + magnitude, 1 << 20);
    // Not an else: a direction bound to both actions adds and then subtracts, which cancels out
    // below the cap.
    if (slot_wheel_of(controls->actions[BRV_MKB_PREV_WEAPON], direction))
        controls->wheel_steps = std::max(controls->wheel_steps - magnitude, -(1 << 20));
}

int brv_mkb_controls_take_wheel(BrvMkbControls *controls) {
    if (!controls || controls->wheel_steps == 0) return 0;
    const int step = controls->wheel_steps > 0 ? 1 : -1;
    controls->wheel_steps -= step;
    return step;
}
