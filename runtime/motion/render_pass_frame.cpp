/*
 * Turns a mod option into the host's present rate and runs the render passes of each guest frame.
 * Activation reads and checks the rate, then sets source, flip and hold blend on the host, and the
 * rate last. The per-frame driver first compares the pass status with s_crossfade and switches the
 * blend on a change, then runs one pass for each phase the planner returns.
 */
#include "render_pass_frame.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "mod_host_services.h"
#include "mod_live_options.h"

namespace {

// Blends of temporal blending: change-adaptive, and hold (passes supply the images).
constexpr u32 kBlendAdaptive = 1;
constexpr u32 kBlendHold = 2;
constexpr u32 kSourceFrameFlips = 1;
constexpr int kMaxPhases = 16;

// 1 while passes are unavailable for a lasting reason and blending crossfades instead.
int s_crossfade = 0;

// Zero skips the range check because it asks for the display refresh; 59 is refused and 60 taken.
bool host_takes_rate(u32 rate) { return rate == 0 || (rate >= 60 && rate <= 1000); }

int set_blend(u32 blend) {
    const auto set = mod_host_services().psx_mod_set_frame_interpolation_blend;
    return set ? set(blend) : 0;
}

}  // namespace

u32 render_pass_rate_from_option(const char *value) {
    if (!value || std::strcmp(value, "display") == 0) return 0;
    char *end = nullptr;
    // strtoul sets errno on overflow but doesn't clear it on success, so a stale ERANGE would turn
    // a good number into a refused rate.
    errno = 0;
    const unsigned long number = std::strtoul(value, &end, 10);
    if (end == value || *end != '\0') return 0;
    // Out of range reads as a rate the host refuses.
    if (errno == ERANGE || number > 0xFFFFFFFFul) return 0xFFFFFFFFu;
    return u32(number);
}

int psx_mod_activate_render_pass_rate(const char *package, const char *feature, const char *option, int flip) {
    u32 rate = 0;
    if (package && feature && option) {
        char value[16];
        if (psx_mod_option_value(package, feature, option, value, sizeof value)) rate = render_pass_rate_from_option(value);
    }
    const ModHostServices &host = mod_host_services();
    // A refused rate or flip changes nothing; the host still says why it refuses a rate.
    if (!host_takes_rate(rate)) return host.psx_mod_set_frame_interpolation ? host.psx_mod_set_frame_interpolation(rate) : 0;
    if (flip != 0 && flip != 1) return 0;
    // All three services are looked up before the first is called, so a host lacking one is left
    // as it was.
    if (!host.psx_mod_set_frame_interpolation_source || !host.psx_mod_set_frame_interpolation_blend ||
        !host.psx_mod_set_frame_interpolation)
        return 0;
    // Matches the hold blend set below, so the next frame sends a blend only if the status calls
    // for crossfading.
    s_crossfade = 0;
    if (!host.psx_mod_set_frame_interpolation_source(kSourceFrameFlips)) return 0;
    if (!psx_mod_set_render_pass_flip(flip)) return 0;
    if (!host.psx_mod_set_frame_interpolation_blend(kBlendHold)) return 0;
    return host.psx_mod_set_frame_interpolation(rate);
}

int psx_mod_render_pass_frame(CPUState *ctx, const VAVEreRenderPassFrame *request, RenderPassDraw draw, void *user) {
    // Runs ahead of the request checks, so even a frame with an unusable request keeps the blend
    // in step with the status.
    const int status = psx_mod_render_pass_status();
    const int crossfade = status == RENDER_PASS_REFUSED || status == RENDER_PASS_DISABLED ? 1 : 0;
    if (crossfade != s_crossfade) {
        s_crossfade = crossfade;
        set_blend(crossfade ? kBlendAdaptive : kBlendHold);
    }
    if (!request || !draw || !ctx || request->struct_size < sizeof(VAVEreRenderPassFrame) || request->period == 0 ||
        request->w == 0 || request->h == 0)
        return 0;
    s32 phases[kMaxPhases] = {};
    const int planned = psx_mod_render_pass_plan(request->period, request->offset, phases, kMaxPhases);
    int drawn = 0;
    for (int i = 0; i < planned; ++i) {
        const VAVEreRenderPass pass{16, phases[i], request->x, request->y, request->w, request->h};
        // A failed pass isn't counted, but the remaining phases still run.
        if (psx_mod_render_pass(ctx, &pass, draw, user)) ++drawn;
    }
    return drawn;
}
