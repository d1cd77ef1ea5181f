/*
 * Runs one optional pad callback per player over the resolved frame and checks what it returns.
 * Registration copies the record, so the caller need not keep it alive. After a removal, the next
 * mod_pad_transform_run delivers one neutral frame and then returns 0, which leaves the caller's
 * pad as it was.
 */
#include <fmt/core.h>

#include <cstdio>

#include "mod_pad_input.h"

namespace {

ModPadTransform s_xf[2];
bool s_active[2];
bool s_mod_pad_transform_release[2];
u32 s_mod_pad_transform_bad_count[2];

VAVErePadOutput neutral_output(u32 type) { return {40, 0xFFFF, type, 0x80, 0x80, 0x80, 0x80, 0, 0, 0}; }

// The type is bounded before it is used as a shift count. With allowed 0x3, types 0 and 1 pass,
// while type 2 fails because 0x3 >> 2 is 0.
bool output_valid(const VAVErePadOutput &o, u32 allowed) {
    return o.struct_size == 40 && o.buttons <= 0xFFFF && o.type <= 3 && (allowed >> o.type & 1) && o.lx <= 255 &&
           o.ly <= 255 && o.rx <= 255 && o.ry <= 255 && o.negcon_i <= 255 && o.negcon_ii <= 255 && o.negcon_l <= 255;
}

}  // namespace

// A rejected record changes nothing: a transform registered earlier stays active. The initial type
// must itself be in the allowed mask.
int psx_mod_set_pad_transform(u32 player, const ModPadTransform *transform) {
    if (player > 1) return 0;
    if (!transform) {
        if (s_active[player]) s_mod_pad_transform_release[player] = true;
        s_active[player] = false;
        s_xf[player] = {};
        return 1;
    }
    const ModPadTransform &t = *transform;
    const bool ok = t.struct_size == MOD_PAD_TRANSFORM_SIZE && t.callback && t.allowed_types >= 1 &&
                    t.allowed_types <= 15 && t.initial_type <= 3 && (t.allowed_types >> t.initial_type & 1);
    if (!ok) {
        fmt::print(stderr,
                   "vexilcast: mod pad transform (player {}) rejected: struct_size {} (expected {}), callback {}, "
                   "allowed_types 0x{:x}, initial_type {}\n",
                   player, t.struct_size, MOD_PAD_TRANSFORM_SIZE, t.callback ? "set" : "NULL", t.allowed_types,
                   t.initial_type);
        return 0;
    }
    s_xf[player] = t;
    s_active[player] = true;
    s_mod_pad_transform_release[player] = false;
    s_mod_pad_transform_bad_count[player] = 0;
    return 1;
}

int mod_pad_transform_initial_type(int player) {
    if (player < 0 || player > 1 || !s_active[player]) return -1;
    return int(s_xf[player].initial_type);
}

int mod_pad_transform_run(int player, const VAVErePadFrame *frame, const VAVErePadOutput *base, VAVErePadOutput *out) {
    if (player < 0 || player > 1 || !frame || !out) return 0;
    if (!s_active[player]) {
        if (!s_mod_pad_transform_release[player]) return 0;
        s_mod_pad_transform_release[player] = false;
        *out = neutral_output(frame->type);
        return 1;
    }
    // The callback edits a prefilled output, so one that changes a single field keeps the rest of
    // the base pad.
    VAVErePadOutput output = base ? *base
                                  : VAVErePadOutput{40, frame->buttons, frame->type, frame->lx, frame->ly,
                                                    frame->rx, frame->ry, 0, 0, 0};
    // Kept so that a callback returning 0 has its partial edits dropped and the input passes
    // through unchanged.
    const VAVErePadOutput prefilled = output;
    if (!s_xf[player].callback(frame, &output, &s_xf[player], u32(player))) {
        *out = prefilled;
        return 1;
    }
    if (output_valid(output, s_xf[player].allowed_types)) {
        *out = output;
        return 1;
    }
    const u32 before = s_mod_pad_transform_bad_count[player]++;
    // The count is taken before the increment, so the first bad frame is logged, then one in 600.
    if (before % 600 == 0)
        fmt::print(stderr,
                   "vexilcast: mod pad transform (player {}) returned an invalid frame (struct_size {}, type {}, buttons "
                   "0x{:x}); delivering neutral ({} so far)\n",
                   player, output.struct_size, output.type, output.buttons, s_mod_pad_transform_bad_count[player]);
    *out = neutral_output(frame->type);
    return 1;
}

// A release already pending for an inactive player is left pending; active ones gain one.
void mod_pad_transform_reset() {
    for (int p = 0; p < 2; ++p) {
        if (s_active[p]) s_mod_pad_transform_release[p] = true;
        s_active[p] = false;
        s_xf[p] = {};
        s_mod_pad_transform_bad_count[p] = 0;
    }
}
