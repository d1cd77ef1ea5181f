#include "host_aspect.h"

#include <fmt/core.h>

#include <SDL3/SDL.h>

#include <cstdio>
#include <numeric>

#include "gpu_gl_renderer.h"
#include "host_output.h"
#include "host_projection.h"
#include "host_services.h"
#include "host_state.h"
#include "widescreen.h"

int g_ws_adaptive_view = 0;
int g_ws_adaptive_max_num = 0;
int g_ws_adaptive_max_den = 0;

namespace {

// 1..99 each and at least as wide as 4:3.
bool valid_aspect(unsigned num, unsigned den) {
    return num >= 1 && num <= 99 && den >= 1 && den <= 99 && 4 * den <= 3 * num;
}

// The presenters and the software presenter's logical size follow the aspect.
void apply_aspect(int num, int den) {
    g_video_aspect_num = num;
    g_video_aspect_den = den;
    // Before the context exists the renderer keeps it for its first present.
    gl_renderer_set_display_aspect(num, den);
    if (const auto vk = host_services().vk_renderer_set_display_aspect) vk(num, den);
    if (sdl_renderer) {
        const int scale = g_video_scale > 0 ? g_video_scale : 1;
        g_logical_w = num * scale * 480 / den;
        g_logical_h = scale * 480;
    }
}

void apply_fixed(int num, int den) {
    apply_aspect(num, den);
    g_ws_projection_mode = -1;
    refresh_widescreen_projection();
}

}  // namespace

void adaptive_display_aspect(int w, int h, int limit_num, int limit_den, int *num, int *den) {
    *num = 4;
    *den = 3;
    if (w <= 0 || h <= 0 || !(4LL * h < 3LL * (w - 1))) return;
    if (limit_num > 0 && limit_den > 0 && static_cast<long long>(w) * limit_den >= static_cast<long long>(limit_num) * h) {
        *num = limit_num;
        *den = limit_den;
        return;
    }
    const int g = std::gcd(w, h);
    *num = w / g;
    *den = h / g;
}

int psx_debug_display_aspect(unsigned num, unsigned den, int adaptive) {
    if (!adaptive) {
        if (!valid_aspect(num, den)) {
            fmt::print(stderr, "vexilcast: mod rejected invalid display aspect {}:{}\n", num, den);
            return 0;
        }
        g_ws_adaptive_view = 0;
        apply_fixed(int(num), int(den));
        fmt::print("vexilcast: mod selected fixed display aspect {}:{}\n", num, den);
        return 1;
    }
    if (num == 0 && den == 0) {
        g_ws_adaptive_max_num = g_ws_adaptive_max_den = 0;
        g_ws_adaptive_view = 1;
        fmt::print("vexilcast: mod selected adaptive display aspect (initial {}:{}, fit to window, no upper aspect "
                   "limit)\n",
                   g_video_aspect_num, g_video_aspect_den);
        return 1;
    }
    if (!valid_aspect(num, den)) {
        fmt::print(stderr, "vexilcast: mod rejected invalid adaptive display aspect {}:{}\n", num, den);
        return 0;
    }
    g_ws_adaptive_max_num = int(num);
    g_ws_adaptive_max_den = int(den);
    g_ws_adaptive_view = 1;
    fmt::print("vexilcast: mod selected adaptive display aspect (initial {}:{}, range 4:3 through {}:{})\n",
               g_video_aspect_num, g_video_aspect_den, num, den);
    return 1;
}

void host_aspect_session_start() {
    const int num = g_video_aspect_num;
    const int den = g_video_aspect_den;
    gl_renderer_set_display_aspect(num, den);
    if (const auto vk = host_services().vk_renderer_set_display_aspect) vk(num, den);
    if (4LL * den == 3LL * num) return;
    g_ws_engaged = 0;
    fmt::print("vexilcast: widescreen {}:{} ({}{}{}; engages at game entry)\n", num, den,
               g_ws_native_wide ? "native-wide, present 1:1" : "GTE X-squash + stretched present",
               g_ws_anchor_addr ? " + sprite tags" : "", g_ws_hud_sprt ? " + HUD squash" : "");
}

void host_adaptive_aspect_tick() {
    if (!g_ws_adaptive_view || !sdl_window) return;
    int w = 0, h = 0;
    if (!SDL_GetWindowSize(sdl_window, &w, &h) || w <= 0 || h <= 0) return;
    int num = 4, den = 3;
    adaptive_display_aspect(w, h, g_ws_adaptive_max_num, g_ws_adaptive_max_den, &num, &den);
    const auto fit = host_services().gl_renderer_fit_wide_aspect;
    if (g_ws_native_wide && 3LL * num > 4LL * den && fit) fit(gpu_ws_display_width(), &num, &den);
    if (num == g_video_aspect_num && den == g_video_aspect_den) return;
    apply_aspect(num, den);
    refresh_widescreen_projection();
}
