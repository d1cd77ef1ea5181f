// The game window's modes (windowed, borderless fullscreen on the window's
// display, exclusive fullscreen), the display height the resolution rules
// use, and the OpenGL context request made before the window exists.
// Main thread only.
#pragma once

struct SDL_Window;

// 0 on success, -1 on failure or a mode other than 0..2; the same mode as in
// force is 0 and changes nothing. Leaving windowed mode keeps its geometry for
// the way back.
int psx_window_fullscreen_set(SDL_Window *window, int mode);
// The pixel height of the window's display (the primary display without a
// window): the current mode's height times its pixel density; 0 when unknown.
int psx_sdl_display_pixel_height(SDL_Window *window);
// The window-size request of mods and the debug server: 1 when the game
// window exists and both sizes are 64..16384, else 0.
int psx_debug_window_size(int w, int h);

// The context version start-up asks for: 3.3, or 4.6 for an OpenXR build.
struct HostGlContextRequest {
    int major, minor;
    const char *variable;  // the variable that asked for 4.6, else null
    bool deprecated_name;
};
HostGlContextRequest host_gl_context_request(const char *enable_value, const char *legacy_value);
void configure_core_gl_context_attributes();
// For an OpenXR build, before SDL starts its video: the X11 driver with a GLX
// context (not EGL), which the OpenXR session binds to. SDL_VIDEO_DRIVER, when
// set, still wins.
void host_openxr_video_hints();

// Whether an exclusive mode found for a refresh request is used: its size must
// be the desktop's and its refresh within 0.2% of the request.
bool host_exclusive_refresh_matches(int desktop_w, int desktop_h, int mode_w, int mode_h, float mode_hz,
                                    double requested_hz);
// PSX_EXCLUSIVE_REFRESH_HZ as a rate of 30..1000, read at each switch; 0 when unset or out of range.
double host_exclusive_refresh_request();
