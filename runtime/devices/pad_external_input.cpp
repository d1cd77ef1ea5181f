/*
 * Merges a port's inputs through the callbacks in PadExtOps, so no device is touched directly
 * here. A source's state is combined with the local capture, then the optional transform may
 * rewrite buttons, type and axes, and player 0's mouse is folded in last. While the guard is
 * active the transform still runs, but just its type is used. Paths that bypass the mouse reset it
 * for player 0.
 */
#include "pad_external_input.h"

bool pad_ext_live(const PadExtGate *gate) {
    if (!gate) return false;
    // Walks the gate as eleven consecutive u32 values, so a new flag needs this count and the
    // header's size assertion changed together.
    const u32 *flags = &gate->debug_override_active;
    for (int i = 0; i < 11; ++i)
        if (flags[i]) return false;
    return true;
}

namespace {

void mouse_reset(const PadExtOps *ops) {
    if (ops->mouse_reset) ops->mouse_reset(ops->user);
}

void neutral_of_type(PsxNetPad *out, u32 type) {
    out->buttons = 0xFFFF;
    out->type = u8(type);
    for (u8 &a : out->axis) a = 0x80;
    // Type 3 keeps a centred first axis, but its other three are analogue buttons, which rest at
    // 0.
    if (type == 3) out->axis[1] = out->axis[2] = out->axis[3] = 0;
}

}  // namespace

int pad_ext_resolve(const PadExtOps *ops, int player, PsxNetPad *out) {
    if (!ops || !out) return 0;
    const int guard = ops->guard_active ? ops->guard_active(ops->user) : 0;
    bool from_source = false;
    VAVEreControllerState state{};
    int released = 0;
    if (ops->source_sample && ops->source_sample(ops->user, player, &state, &released) == 1) {
        // The release frame returns early, so neither transform nor mouse can put input back into
        // it.
        if (released) {
            ops->source_release(ops->user, player, out);
            if (player == 0) mouse_reset(ops);
            return 1;
        }
        PsxNetPad scratch{};
        const bool captured = ops->capture_local(ops->user, player, &scratch, guard) != 0;
        // Active-low words merge with AND: 0xFFF7 and 0xBFFF give 0xBFF7, both buttons held.
        out->buttons = captured ? u16(scratch.buttons & state.buttons) : u16(state.buttons);
        ops->source_resolve(ops->user, player, &state, guard, out);
        from_source = true;
    } else if (!ops->capture_local(ops->user, player, out, guard)) {
        if (player == 0) mouse_reset(ops);
        return 0;
    }

    if (ops->pad_transform) {
        VAVErePadFrame frame{44, u32(player), out->buttons, out->axis[0], out->axis[1], out->axis[2], out->axis[3],
                             out->type, 0, 0, 0};
        const VAVErePadOutput base{40, out->buttons, out->type, out->axis[0], out->axis[1], out->axis[2],
                                   out->axis[3], 0, 0, 0};
        // A digital pad has centred sticks, so the transform's frame is refilled with the device's
        // analogue view. The base keeps the digital values, which is what a declining transform
        // passes on.
        if (out->type == 0 && !guard && !from_source && ops->host_pad) {
            u16 buttons = 0xFFFF;
            u8 axes[4] = {0x80, 0x80, 0x80, 0x80};
            if (ops->host_pad(ops->user, player, &buttons, axes) == 1) {
                frame.buttons = buttons;
                frame.lx = axes[0];
                frame.ly = axes[1];
                frame.rx = axes[2];
                frame.ry = axes[3];
            }
        }
        if (ops->host_extras)
            ops->host_extras(ops->user, player, &frame.extras_flags, &frame.left_trigger, &frame.right_trigger);
        if (from_source) frame.extras_flags |= 8;
        VAVErePadOutput result{};
        if (!guard) {
            if (ops->pad_transform(ops->user, player, &frame, &base, &result) == 1) {
                out->buttons = u16(result.buttons);
                out->type = u8(result.type);
                if (result.type == 3) {
                    out->axis[0] = u8(result.lx);
                    out->axis[1] = u8(result.negcon_l);
                    out->axis[2] = u8(result.negcon_i);
                    out->axis[3] = u8(result.negcon_ii);
                } else if (result.type == 1 || result.type == 2) {
                    out->axis[0] = u8(result.lx);
                    out->axis[1] = u8(result.ly);
                    out->axis[2] = u8(result.rx);
                    out->axis[3] = u8(result.ry);
                } else {
                    for (u8 &a : out->axis) a = 0x80;
                }
            }
        } else {
            // Triggers are blanked under the guard too, so the callback sees no held trigger.
            frame.left_trigger = frame.right_trigger = 0;
            if (ops->pad_transform(ops->user, player, &frame, &base, &result) == 1) {
                neutral_of_type(out, result.type);
            } else {
                if (player == 0) mouse_reset(ops);
                return 1;
            }
        }
    }

    if (player == 0) {
        // A type 3 pad uses axes 2 and 3 as buttons, so mouse motion must not be added to them.
        if (guard || out->type == 3)
            mouse_reset(ops);
        else if (ops->mouse_fold)
            ops->mouse_fold(ops->user, out->valid, out->type, &out->buttons, &out->axis[2], &out->axis[3]);
    }
    return 1;
}
