// One pad frame per port from everything that can drive it, combined in a
// fixed order: a mod's controller source, the player's local devices, a mod's
// pad transform, then the local mouse layer on player 1's right stick.
#pragma once

#include "mod_pad_input.h"
#include "sio_pad.h"

struct PadExtOps {
    void *user;
    int (*guard_active)(void *user);
    int (*capture_local)(void *user, int player, PsxNetPad *pad, int guard);
    int (*source_sample)(void *user, int player, VAVEreControllerState *state, int *released);
    int (*source_release)(void *user, int player, PsxNetPad *pad);
    void (*source_resolve)(void *user, int player, const VAVEreControllerState *state, int guard, PsxNetPad *pad);
    void (*mouse_reset)(void *user);
    void (*mouse_fold)(void *user, int valid, int type, u16 *buttons, u8 *axis2, u8 *axis3);
    void (*host_extras)(void *user, int player, u32 *flags, u32 *left_trigger, u32 *right_trigger);
    int (*pad_transform)(void *user, int player, const VAVErePadFrame *frame, const VAVErePadOutput *base,
                         VAVErePadOutput *out);
    int (*host_pad)(void *user, int player, u16 *buttons, u8 axes[4]);
};

// Whether host input may reach the guest this frame; every flag must be 0.
struct PadExtGate {
    u32 debug_override_active;
    u32 headless;
    u32 netplay_active;
    u32 netplay_resimulating;
    u32 selfcheck_input_locked;
    u32 selfcheck_resim_active;
    u32 render_pass_active;
    u32 savestate_menu_open;
    u32 rewind_open;
    u32 savestate_guard_active;
    u32 host_ui_capture;
};
static_assert(sizeof(PadExtGate) == 11 * 4);

bool pad_ext_live(const PadExtGate *gate);
// 1 with the port's frame in `out`, 0 when the port has nothing this frame.
int pad_ext_resolve(const PadExtOps *ops, int player, PsxNetPad *out);
