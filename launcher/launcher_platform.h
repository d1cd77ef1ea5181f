// The launcher's window: an SDL 3 window with an OpenGL 3.3 context, its
// metrics in logical user-interface units, and whether closing it also shuts
// SDL down.
#pragma once

#include <cstdint>

struct SDL_Window;

struct LauncherPlatform {
    SDL_Window *window;
    void *gl_context;
    int32_t logical_width;
    int32_t logical_height;
    int32_t pixel_width;
    int32_t pixel_height;
    float display_scale;
    float ui_scale;
    uint8_t close_requested;
};

// 1 with the window open at about `width` by `height` logical units, 0 when
// it could not be opened.
int launcher_platform_open(LauncherPlatform *platform, const char *title, int width, int height);
void launcher_platform_refresh_metrics(LauncherPlatform *platform);
void launcher_platform_set_icon(LauncherPlatform *platform, const char *path);
void launcher_platform_present(LauncherPlatform *platform);
void launcher_platform_close(LauncherPlatform *platform);
// The smallest window the launcher's views are laid out for, in logical
// units; the launcher run keeps its window at least this large (or at the
// size it opened at on a smaller screen).
inline constexpr int LAUNCHER_MIN_LOGICAL_WIDTH = 820;
inline constexpr int LAUNCHER_MIN_LOGICAL_HEIGHT = 600;
void launcher_platform_keep_minimum_size(LauncherPlatform *platform);
// Whether closing the window (or a failed open) also quits SDL; initially yes.
void launcher_platform_set_quit_sdl(int quit);
int launcher_platform_quit_sdl();

// The window size `launcher_platform_open` creates the window at for a wished
// size on a usable area (0 or less: none), before the second fitting.
void launcher_platform_fit_wished(int usable_w, int usable_h, int *width, int *height);
