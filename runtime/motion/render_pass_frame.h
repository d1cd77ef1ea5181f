// The render-pass frame rate: a mod option picks the present rate at which
// render passes add in-between images, and a per-frame driver runs one mono
// pass per planned phase. Guest thread only.
#pragma once

#include "cpu_state.h"
#include "psx_types.h"
#include "render_pass.h"

// One guest frame's passes, as a mod asks for them.
struct VAVEreRenderPassFrame {
    u32 struct_size;  // at least 20
    u32 period;       // frame period for the plan, 1..8
    u32 offset;       // plan offset, 0..8
    u16 x, y, w, h;   // pass rectangle in VRAM pixels
};
static_assert(sizeof(VAVEreRenderPassFrame) == 20);

// The option's value as a present rate: 0 (the display refresh) unless it is
// a plain unsigned decimal number.
u32 render_pass_rate_from_option(const char *value);
// Follows guest frame flips, holds between real frames and presents at the
// option's rate; 0 and nothing changed when the host would refuse the rate.
int psx_mod_activate_render_pass_rate(const char *package, const char *feature, const char *option, int flip);
// Runs the planned mono passes of one guest frame; how many succeeded.
int psx_mod_render_pass_frame(CPUState *ctx, const VAVEreRenderPassFrame *request, RenderPassDraw draw, void *user);
