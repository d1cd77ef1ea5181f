// The mouse-and-keyboard layer's twenty game actions, their bindings (up to
// three keys, mouse buttons or wheel directions each, parsed from option
// text) and the mouse wheel turned into weapon-cycle steps.
#pragma once

#include "psx_types.h"

inline constexpr int BRV_MKB_ACTIONS = 20;
inline constexpr int BRV_MKB_SLOTS = 3;

enum BrvMkbAction : int {
    BRV_MKB_FORWARD = 0,
    BRV_MKB_BACKWARD,
    BRV_MKB_LEFT,
    BRV_MKB_RIGHT,
    BRV_MKB_FIRE,
    BRV_MKB_AIM,
    BRV_MKB_RELOAD,
    BRV_MKB_USE,
    BRV_MKB_JUMP,
    BRV_MKB_CROUCH,
    BRV_MKB_NEXT_WEAPON,
    BRV_MKB_PREV_WEAPON,
    BRV_MKB_PAUSE,
    BRV_MKB_OBJECTIVES,
    BRV_MKB_MENU_UP,
    BRV_MKB_MENU_DOWN,
    BRV_MKB_MENU_LEFT,
    BRV_MKB_MENU_RIGHT,
    BRV_MKB_MENU_CONFIRM,
    BRV_MKB_MENU_BACK,
};

enum BrvMkbSlotKind : s32 { BRV_MKB_NONE = 0, BRV_MKB_KEY = 1, BRV_MKB_MOUSE = 2, BRV_MKB_WHEEL = 3 };

struct BrvMkbBinding {
    s32 kind;   // BrvMkbSlotKind
    s32 value;  // scancode, mouse button, or +1 wheel up / -1 wheel down
};

struct BrvMkbActionBinding {
    BrvMkbBinding slots[BRV_MKB_SLOTS];
    s32 count;  // tokens parsed, "none" included
};

struct BrvMkbControls {
    BrvMkbActionBinding actions[BRV_MKB_ACTIONS];
    double wheel_remainder;
    s32 wheel_steps;  // pending weapon-cycle steps, + toward the next weapon
};

// Null for an index outside 0..19.
const char *brv_mkb_action_id(int index);
const char *brv_mkb_action_default(int index);

// 1 when the whole text parsed and replaced the action's slots; 0 leaves them.
int brv_mkb_controls_set(BrvMkbControls *controls, int action, const char *text);
void brv_mkb_controls_reset(BrvMkbControls *controls);
// Whether a key or mouse slot of the action is held; `mouse_mask` has bit
// n - 1 for mouse button n.
int brv_mkb_action_down(const BrvMkbControls *controls, int action, const bool *keys, int key_count, u32 mouse_mask);

void brv_mkb_controls_wheel(BrvMkbControls *controls, double amount);
// +1 or -1 (one pending step taken), 0 when none is pending.
int brv_mkb_controls_take_wheel(BrvMkbControls *controls);
