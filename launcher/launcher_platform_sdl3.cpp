// The launcher window over SDL 3: one resizable OpenGL 3.3 core window fitted
// to the screen, its metrics, icon and buffer swaps.
#include <SDL3/SDL.h>
#define SDL_MAIN_NOIMPL
#include <SDL3/SDL_main.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "launcher_boot_timing.h"
#include "launcher_gl.h"
#include "launcher_platform.h"
#include "plat_sdl.h"

namespace {

// Sizes the window in two passes. launcher_platform_open shrinks the wished size to the primary
// display's usable area, creates the window and its context, then reads the metrics so that
// fit_window can resize, centre and, if need be, maximise it with the scale known. The sizes and
// scales in LauncherPlatform come from launcher_platform_refresh_metrics, so it has to run after a
// size change and before they are read. This process-wide flag decides whether closing also shuts
// SDL down, so a host that goes on using SDL must clear it beforehand.
bool s_quit_sdl = true;

bool env_set(const char *name) {
    const char *value = SDL_getenv(name);
    return value && *value;
}

// LNG_FORCE_USABLE_BOUNDS as "WxH" with both sides positive.
bool forced_bounds(int *w, int *h) {
    // Replaces the display's usable area in both fittings. When the text is refused, as "1280x0"
    // is, w and h keep the caller's values.
    const char *value = SDL_getenv("LNG_FORCE_USABLE_BOUNDS");
    int fw = 0, fh = 0;
    if (!value || std::sscanf(value, "%dx%d", &fw, &fh) != 2 || fw <= 0 || fh <= 0) return false;
    *w = fw;
    *h = fh;
    return true;
}

void quit_sdl_if_owned() {
    if (s_quit_sdl) SDL_Quit();
}

// The second fitting, in window coordinates once the scale is known.
void fit_window(LauncherPlatform *p, int wished_w, int wished_h) {
    // The wish is in logical units and SDL takes window coordinates: 1000 by 700 at a ui_scale of
    // 1.5 asks for 1500 by 1050. This starts from the wish again, not from the size the window was
    // created at.
    const float scale = p->ui_scale > 0.0f ? p->ui_scale : 1.0f;
    const int target_w = int(float(wished_w) * scale);
    const int target_h = int(float(wished_h) * scale);
    SDL_Rect area{};
    bool have_area = forced_bounds(&area.w, &area.h);
    if (!have_area) {
        const SDL_DisplayID display = SDL_GetDisplayForWindow(p->window);
        have_area = display && SDL_GetDisplayUsableBounds(display, &area) && area.w > 0 && area.h > 0;
    }
    // With no known area to fit into, the window is only resized for the scale.
    if (!have_area) {
        if (scale != 1.0f) {
            SDL_SetWindowSize(p->window, target_w, target_h);
            SDL_SetWindowPosition(p->window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
            SDL_SyncWindow(p->window);
            launcher_platform_refresh_metrics(p);
        }
        return;
    }
    int top = 0, left = 0, bottom = 0, right = 0;
    SDL_GetWindowBordersSize(p->window, &top, &left, &bottom, &right);
    const int margin = 2 * int(scale) * 16;
    const int room_w = area.w - left - right - margin;
    const int room_h = area.h - top - bottom - margin;
    bool maximise = false;
    int w = target_w, h = target_h;
    // Each side is cut on its own. Where borders and margin leave no room, the target size stands
    // and no maximise follows.
    if (room_w > 0 && room_h > 0 && (target_w > room_w || target_h > room_h)) {
        w = std::min(target_w, room_w);
        h = std::min(target_h, room_h);
        maximise = true;
    }
    SDL_SetWindowSize(p->window, w, h);
    const int inner_w = area.w - left - right, inner_h = area.h - top - bottom;
    // SDL positions the client area, so the borders are added. In a 1920 by 1080 area with only a
    // 30 high title bar, a 1000 by 700 window goes to 460, 205. The max keeps the title bar on
    // screen when the window is taller than the room.
    const int x = std::max(area.x + left, area.x + left + (inner_w - w) / 2);
    const int y = std::max(area.y + top, area.y + top + (inner_h - h) / 2);
    SDL_SetWindowPosition(p->window, x, y);
    // X11 applies the new geometry asynchronously; the metrics must see it.
    SDL_SyncWindow(p->window);
    launcher_platform_refresh_metrics(p);
    if (!maximise) return;
    // Every later size change waits for a maximise still unanswered, a
    // second when no window manager answers it, and a close or a signal
    // with it: the last size change (the minimum) comes first, and the
    // maximise is not waited for. A manager's answer reaches the metrics
    // at the next frame.
    launcher_platform_keep_minimum_size(p);
    SDL_MaximizeWindow(p->window);
}

}  // namespace

void launcher_platform_fit_wished(int usable_w, int usable_h, int *width, int *height) {
    const int wished_w = *width, wished_h = *height;
    const int room_w = usable_w - 64, room_h = usable_h - 64;
    // An unknown area, or one that 64 units use up, leaves the wished size as it is.
    if (usable_w <= 0 || usable_h <= 0 || room_w <= 0 || room_h <= 0) return;
    if (wished_w <= room_w && wished_h <= room_h) return;
    // One ratio for both sides keeps the shape: 1200 by 800 in a 1064 by 664 area has 1000 by 600
    // of room, so 0.75 applies and gives 900 by 600.
    const double ratio = std::min(double(room_w) / wished_w, double(room_h) / wished_h);
    const int scaled_w = int(wished_w * ratio), scaled_h = int(wished_h * ratio);
    // A side scaled below the smallest layout size is raised to it if the room allows, at the cost
    // of the shape: 1000 by 800 in that same room scales to 750 by 600 and becomes 820 by 600.
    int w = scaled_w <= 819 && room_w > 819 ? 820 : std::min(scaled_w, room_w);
    int h = scaled_h <= 599 && room_h > 599 ? 600 : std::min(scaled_h, room_h);
    *width = w > 0 ? w : wished_w;
    *height = h > 0 ? h : wished_h;
}

int launcher_platform_open(LauncherPlatform *p, const char *title, int width, int height) {
    if (!p) return 0;
    *p = LauncherPlatform{};
    launcher_boot_timing_mark("rui:platform_open:begin");
    SDL_SetMainReady();
    // The hint has to be in place before the gamepad subsystem starts.
    SDL_SetHint("SDL_JOYSTICK_HIDAPI_PS5", "1");
    if (!plat_sdl_init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD | SDL_INIT_SENSOR)) {
        std::fprintf(stderr, "[launcher] SDL_Init failed: %s\n", SDL_GetError());
        return 0;
    }
    const int version = SDL_GetVersion();
    std::fprintf(stderr, "[launcher] SDL runtime %d.%d.%d (%s)\n", SDL_VERSIONNUM_MAJOR(version),
                 SDL_VERSIONNUM_MINOR(version), SDL_VERSIONNUM_MICRO(version), SDL_GetRevision());
    // SDL applies these attributes to windows and contexts created after them, so they come before
    // both.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_WindowFlags flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIGH_PIXEL_DENSITY;
    if (env_set("LNG_SCRIPT") && env_set("LNG_TEST_HIDDEN")) flags |= SDL_WINDOW_HIDDEN;

    const bool fitting = width > 0 && height > 0;
    int create_w = width, create_h = height;
    if (fitting) {
        SDL_Rect usable{};
        if (!forced_bounds(&usable.w, &usable.h)) {
            const SDL_DisplayID primary = SDL_GetPrimaryDisplay();
            // Zero sides stand for an unknown area, which launcher_platform_fit_wished leaves the
            // size alone for.
            if (!primary || !SDL_GetDisplayUsableBounds(primary, &usable)) usable = SDL_Rect{};
        }
        launcher_platform_fit_wished(usable.w, usable.h, &create_w, &create_h);
    }
    p->window = SDL_CreateWindow(title ? title : "Launcher", create_w, create_h, flags);
    if (!p->window) {
        std::fprintf(stderr, "[launcher] SDL_CreateWindow failed: %s\n", SDL_GetError());
        quit_sdl_if_owned();
        return 0;
    }
    p->gl_context = SDL_GL_CreateContext(p->window);
    if (!p->gl_context) {
        std::fprintf(stderr, "[launcher] SDL_GL_CreateContext failed: %s\n", SDL_GetError());
        SDL_DestroyWindow(p->window);
        p->window = nullptr;
        quit_sdl_if_owned();
        return 0;
    }
    SDL_GL_MakeCurrent(p->window, static_cast<SDL_GLContext>(p->gl_context));
    SDL_GL_SetSwapInterval(1);
    launcher_platform_refresh_metrics(p);
    if (fitting) fit_window(p, width, height);
    launcher_boot_timing_mark("rui:platform_open:window+gl_ready");
    return 1;
}

void launcher_platform_refresh_metrics(LauncherPlatform *p) {
    if (!p || !p->window) return;
    int w = 0, h = 0, pw = 0, ph = 0;
    SDL_GetWindowSize(p->window, &w, &h);
    SDL_GetWindowSizeInPixels(p->window, &pw, &ph);
    p->pixel_width = pw;
    p->pixel_height = ph;
    const SDL_DisplayID display = SDL_GetDisplayForWindow(p->window);
    float scale = display ? SDL_GetDisplayContentScale(display) : 0.0f;
    const char *forced = SDL_getenv("LNG_FORCE_SCALE");
    // A forced scale counts only above 1 and up to 4. Text that is no number parses as 0 and is
    // ignored, leaving the display's scale, or 1 if that is unknown.
    if (forced && *forced) {
        if (scale <= 0.0f) scale = 1.0f;
        const float value = std::strtof(forced, nullptr);
        if (value > 1.0f && value <= 4.0f) scale = value;
    } else if (scale <= 0.0f) {
        p->display_scale = p->ui_scale = 1.0f;
        p->logical_width = w;
        p->logical_height = h;
        return;
    }
    p->display_scale = scale;
    // Equal window and pixel widths mean window coordinates are raw pixels, so the scale is
    // applied here: 1640 pixels at 2 are 820 logical units with a ui_scale of 2. With 820 against
    // 1640 the window units are already logical and ui_scale stays 1.
    if (w > 0 && scale > 1.0f && w == pw) {
        p->logical_width = int(float(pw) / scale);
        p->logical_height = int(float(ph) / scale);
        p->ui_scale = p->logical_width > 0 ? float(w) / float(p->logical_width) : 1.0f;
        return;
    }
    p->logical_width = w;
    p->logical_height = h;
    p->ui_scale = 1.0f;
}

void launcher_platform_keep_minimum_size(LauncherPlatform *p) {
    if (!p || !p->window || p->logical_width <= 0 || p->logical_height <= 0) return;
    const float scale = p->ui_scale > 0.0f ? p->ui_scale : 1.0f;
    // A window opened smaller than the minimum keeps its own size as the limit: 1000 by 560
    // logical units at a ui_scale of 2 give 1640 by 1120.
    const int w = int(float(std::min(LAUNCHER_MIN_LOGICAL_WIDTH, p->logical_width)) * scale);
    const int h = int(float(std::min(LAUNCHER_MIN_LOGICAL_HEIGHT, p->logical_height)) * scale);
    // Set once: setting it changes the size, which waits for a pending maximise.
    int held_w = 0, held_h = 0;
    if (SDL_GetWindowMinimumSize(p->window, &held_w, &held_h) && held_w == w && held_h == h) return;
    SDL_SetWindowMinimumSize(p->window, w, h);
}

void launcher_platform_set_icon(LauncherPlatform *p, const char *path) {
    if (!p || !p->window || !path || !*path) return;
    int w = 0, h = 0;
    unsigned char *pixels = launcher_image_load_rgba(path, &w, &h);
    if (!pixels) return;
    // The surface borrows the pixels instead of copying them, so they are freed only after it is
    // destroyed.
    if (SDL_Surface *surface = SDL_CreateSurfaceFrom(w, h, SDL_PIXELFORMAT_RGBA32, pixels, w * 4)) {
        SDL_SetWindowIcon(p->window, surface);
        SDL_DestroySurface(surface);
    }
    launcher_image_free(pixels);
}

void launcher_platform_present(LauncherPlatform *p) {
    if (p && p->window) SDL_GL_SwapWindow(p->window);
}

void launcher_platform_close(LauncherPlatform *p) {
    if (!p) return;
    // The context goes before its window, and SDL itself last, since both calls need its video
    // subsystem.
    if (p->gl_context) SDL_GL_DestroyContext(static_cast<SDL_GLContext>(p->gl_context));
    // Hidden first: destroying a shown window waits out a maximise nobody answered.
    if (p->window) SDL_HideWindow(p->window);
    if (p->window) SDL_DestroyWindow(p->window);
    p->gl_context = nullptr;
    p->window = nullptr;
    quit_sdl_if_owned();
}

void launcher_platform_set_quit_sdl(int quit) { s_quit_sdl = quit != 0; }
int launcher_platform_quit_sdl() { return s_quit_sdl ? 1 : 0; }
