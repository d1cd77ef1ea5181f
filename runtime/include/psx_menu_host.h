// The records an in-game menu implementation and the host exchange: the
// host's video settings, the callback table the host hands the menu and the
// table through which a menu offers itself. Field order is part of the
// interface.
#pragma once

#include <cstddef>
#include <cstdint>

struct LodrenLauncherCGameInfo;
struct LodrenLauncherCSettings;
struct SDL_Window;
union SDL_Event;

struct PsxHostVideoSettings {
    int32_t window_mode;  // 0 windowed, 1 borderless fullscreen, 2 exclusive fullscreen
    int32_t frame_generation;
    int32_t renderer;             // 0 software, 1 OpenGL, 2 Vulkan
    int32_t internal_resolution;  // a preset; -2 while dynamic resolution is on
    int32_t scale;
    int32_t render_thread;
    int32_t present_thread;
    int32_t supersampling;  // thousandths
    int32_t vsync;          // 1 on, 0 immediate, -1 adaptive, 2 variable refresh
};
static_assert(sizeof(PsxHostVideoSettings) == 36);

inline constexpr uint32_t PSX_MENU_HOST_VERSION = 2;

struct PsxMenuHost {
    uint32_t version;
    int (*set_paused)(int paused);
    int (*netplay_active)();
    void (*video_get)(PsxHostVideoSettings *out);
    int (*video_apply)(const PsxHostVideoSettings *settings);
    int (*mod_set)(const char *package, const char *feature, const char *option, const char *value);
    void (*reload_bindings)();
    void (*request_exit)(int code);
    int (*disc_count)();
    int (*disc_mounted)();
    const char *(*disc_path)(int index);
    int (*disc_insert)(int number);
    void (*launcher_game_info)(LodrenLauncherCGameInfo *info);
    void (*launcher_settings_get)(LodrenLauncherCSettings *settings);
    int (*launcher_settings_apply)(const LodrenLauncherCSettings *settings);
    const char *assets_dir;
    uint32_t builtin_provider;  // 1 when the host fell back to the built-in provider
};
static_assert(offsetof(PsxMenuHost, set_paused) == 8);
static_assert(offsetof(PsxMenuHost, launcher_settings_apply) == 112);
static_assert(offsetof(PsxMenuHost, assets_dir) == 120);
static_assert(offsetof(PsxMenuHost, builtin_provider) == 128);

struct PsxMenuProvider {
    uint32_t version;  // 2
    const char *name;  // may be null
    void *user_data;
    int (*attach)(void *user, SDL_Window *window, void *gl_context, const PsxMenuHost *host);
    int (*event)(void *user, const SDL_Event *event);  // 1 when consumed
    int (*is_open)(void *user);
    void (*set_open)(void *user, int open);
    void (*draw)(void *user, int width, int height);
    void (*detach)(void *user);
};
