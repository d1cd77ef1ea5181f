/*
 * Switches the game window between windowed, borderless and exclusive fullscreen, and prepares the
 * OpenGL context request. psx_window_fullscreen_set records the windowed geometry when windowed
 * mode is left, then hands over to one setter per mode; s_windowed carries that record to the way
 * back. A setter writes s_window_fullscreen only after its steps succeed, so that global names the
 * last mode reached. The context hints and attributes come from two environment variables and must
 * be set before the window is created.
 */
#include "host_window.h"

#include <SDL3/SDL.h>
#include <fmt/core.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "host_events.h"
#include "host_output.h"

namespace {

// What windowed mode looked like when the window last left it.
struct PsxWindowFullscreen {
    int x = 0, y = 0, w = 0, h = 0;
    // False until windowed mode has been left once; until then no geometry is put back.
    bool saved = false;
    bool was_maximized = false;
    bool was_bordered = true;
    bool was_resizable = true;
    bool cursor_visible = true;
};
PsxWindowFullscreen s_windowed;

// Null, an empty string and anything starting with '0' count as off; any other text, even "no",
// counts as on.
bool on(const char *value) { return value && value[0] && value[0] != '0'; }

// Fullscreen is left before the exclusive mode is cleared; a null mode tells SDL to use borderless
// desktop fullscreen. The second call is skipped if the first fails.
bool leave_fullscreen(SDL_Window *window) {
    return SDL_SetWindowFullscreen(window, false) && SDL_SetWindowFullscreenMode(window, nullptr);
}

// A sync that times out still leaves the request with the window system.
void restore_and_sync(SDL_Window *window) {
    SDL_RestoreWindow(window);
    SDL_SyncWindow(window);
}

void restore_windowed_geometry(SDL_Window *window) {
    if (!s_windowed.saved) return;
    SDL_SetWindowBordered(window, s_windowed.was_bordered);
    SDL_SetWindowResizable(window, s_windowed.was_resizable);
    if (s_windowed.w > 0 && s_windowed.h > 0) SDL_SetWindowSize(window, s_windowed.w, s_windowed.h);
    SDL_SetWindowPosition(window, s_windowed.x, s_windowed.y);
}

void remember_windowed(SDL_Window *window) {
    // The flags are read before the restore below, which would clear the maximized one.
    const SDL_WindowFlags flags = SDL_GetWindowFlags(window);
    s_windowed.was_maximized = (flags & SDL_WINDOW_MAXIMIZED) != 0;
    s_windowed.was_resizable = (flags & SDL_WINDOW_RESIZABLE) != 0;
    s_windowed.was_bordered = (flags & SDL_WINDOW_BORDERLESS) == 0;
    // A maximized window reports the maximized size; the way back wants the normal one.
    if (s_windowed.was_maximized) restore_and_sync(window);
    SDL_GetWindowPosition(window, &s_windowed.x, &s_windowed.y);
    SDL_GetWindowSize(window, &s_windowed.w, &s_windowed.h);
    s_windowed.cursor_visible = SDL_CursorVisible();
    s_windowed.saved = true;
}

int set_borderless(SDL_Window *window) {
    // The display's bounds are fetched before the window is touched, so an unknown display fails
    // without changing it.
    const SDL_DisplayID display = SDL_GetDisplayForWindow(window);
    SDL_Rect bounds{};
    if (!display || !SDL_GetDisplayBounds(display, &bounds)) return -1;
    if (!leave_fullscreen(window)) return -1;
    restore_and_sync(window);
    // Borderless is an ordinary window laid exactly over the display, not an SDL fullscreen state.
    SDL_SetWindowBordered(window, false);
    SDL_SetWindowResizable(window, false);
    SDL_SetWindowPosition(window, bounds.x, bounds.y);
    SDL_SetWindowSize(window, bounds.w, bounds.h);
    SDL_SyncWindow(window);
    s_window_fullscreen = 1;
    SDL_HideCursor();
    return 0;
}

int set_windowed(SDL_Window *window) {
    if (!leave_fullscreen(window)) return -1;
    restore_and_sync(window);
    restore_windowed_geometry(window);
    // Maximizing comes after the normal size is back, so un-maximizing later returns to that size.
    if (s_windowed.saved && s_windowed.was_maximized) SDL_MaximizeWindow(window);
    SDL_SyncWindow(window);
    s_window_fullscreen = 0;
    if (!s_windowed.saved || s_windowed.cursor_visible)
        SDL_ShowCursor();
    else
        SDL_HideCursor();
    return 0;
}

int set_exclusive(SDL_Window *window) {
    const SDL_DisplayID display = SDL_GetDisplayForWindow(window);
    const SDL_DisplayMode *desktop = display ? SDL_GetDesktopDisplayMode(display) : nullptr;
    if (!desktop) return -1;
    SDL_DisplayMode chosen{};
    // A rate of 0 asks SDL for the desktop's refresh rate; this mode is the fallback when the
    // requested rate finds no match.
    if (!SDL_GetClosestFullscreenDisplayMode(display, desktop->w, desktop->h, 0.0f, true, &chosen)) return -1;
    const double hz = host_exclusive_refresh_request();
    SDL_DisplayMode at_rate{};
    if (hz > 0 && SDL_GetClosestFullscreenDisplayMode(display, desktop->w, desktop->h, float(hz), true, &at_rate) &&
        host_exclusive_refresh_matches(desktop->w, desktop->h, at_rate.w, at_rate.h, at_rate.refresh_rate, hz))
        chosen = at_rate;
    if (!leave_fullscreen(window)) return -1;
    if (!SDL_SetWindowFullscreenMode(window, &chosen)) return -1;
    restore_and_sync(window);
    // Coming from borderless, this puts the border and windowed size back before SDL takes the
    // window fullscreen.
    restore_windowed_geometry(window);
    if (!SDL_SetWindowFullscreen(window, true)) return -1;
    SDL_SyncWindow(window);
    // SDL may carry out the switch asynchronously, so a successful call is no proof; the flag
    // after the sync is.
    if (!(SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN)) {
        // The window system did not take the window fullscreen (SDL reverted
        // the mode): say so, and leave the window as windowed as it now is.
        set_windowed(window);
        return -1;
    }
    s_window_fullscreen = 2;
    SDL_HideCursor();
    return 0;
}

}  // namespace

int psx_window_fullscreen_set(SDL_Window *window, int mode) {
    if (!window || mode < 0 || mode > 2) return -1;
    if (mode == s_window_fullscreen) return 0;
    // Only leaving mode 0 records the geometry. Going from borderless to exclusive must not, or
    // the display-sized window would be remembered as the windowed one.
    if (s_window_fullscreen == 0) remember_windowed(window);
    switch (mode) {
        case 1: return set_borderless(window);
        case 2: return set_exclusive(window);
        default: return set_windowed(window);
    }
}

int psx_sdl_display_pixel_height(SDL_Window *window) {
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return 0;
    const SDL_DisplayID display = window ? SDL_GetDisplayForWindow(window) : SDL_GetPrimaryDisplay();
    const SDL_DisplayMode *mode = display ? SDL_GetCurrentDisplayMode(display) : nullptr;
    if (!mode || mode->h <= 0) return 0;
    const double density = mode->pixel_density > 0 ? double(mode->pixel_density) : 1.0;
    // A mode 1080 high with a pixel density of 1.5 gives 1620; a density of 0 or less counts as 1.
    return int(std::lround(mode->h * density));
}

int psx_debug_window_size(int w, int h) {
    if (!sdl_window || w < 64 || w > 16384 || h < 64 || h > 16384) return 0;
    SDL_SetWindowSize(sdl_window, w, h);
    return 1;
}

HostGlContextRequest host_gl_context_request(const char *enable_value, const char *legacy_value) {
    // A non-empty newer variable decides alone: "0" gives 3.3 even when the legacy one is "1".
    if (enable_value && enable_value[0]) {
        if (on(enable_value)) return {4, 6, "PSX_OPENXR_ENABLE", false};
        return {3, 3, nullptr, false};
    }
    if (on(legacy_value)) return {4, 6, "PSX_OPENXR", true};
    return {3, 3, nullptr, false};
}

void host_openxr_video_hints() {
    const HostGlContextRequest request =
        host_gl_context_request(std::getenv("PSX_OPENXR_ENABLE"), std::getenv("PSX_OPENXR"));
    if (!request.variable) return;
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "x11");
    SDL_SetHint(SDL_HINT_VIDEO_FORCE_EGL, "0");
}

void configure_core_gl_context_attributes() {
    const HostGlContextRequest request =
        host_gl_context_request(std::getenv("PSX_OPENXR_ENABLE"), std::getenv("PSX_OPENXR"));
    if (request.variable) SDL_SetHint(SDL_HINT_VIDEO_FORCE_EGL, "0");
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, request.major);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, request.minor);
    static bool reported = false;
    // The attributes are set at each call, but the notice is printed once per run.
    if (!request.variable || reported) return;
    reported = true;
    fmt::print("vexilcast: OpenXR build: {} requests an OpenGL 4.6 core context (default is 3.3)\n", request.variable);
    if (request.deprecated_name)
        fmt::print(stderr, "vexilcast: PSX_OPENXR is deprecated; use PSX_OPENXR_ENABLE instead\n");
    std::fflush(stdout);
}

bool host_exclusive_refresh_matches(int desktop_w, int desktop_h, int mode_w, int mode_h, float mode_hz,
                                    double requested_hz) {
    if (mode_w != desktop_w || mode_h != desktop_h || requested_hz <= 0) return false;
    // A request of 60 allows a difference of 0.12, so 59.94 is accepted and 59.8 is not.
    return std::fabs(double(mode_hz) - requested_hz) <= requested_hz * 0.002;
}

double host_exclusive_refresh_request() {
    const char *text = std::getenv("PSX_EXCLUSIVE_REFRESH_HZ");
    if (!text || !*text) return 0;
    char *end = nullptr;
    errno = 0;
    const double hz = std::strtod(text, &end);
    // strtod also accepts "inf" and "nan", hence the finite check; "144Hz" reads as 144.
    if (end == text || errno != 0 || !std::isfinite(hz) || hz < 30 || hz > 1000) return 0;
    return hz;
}
