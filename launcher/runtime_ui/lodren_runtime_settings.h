// The standard in-game settings pages every port shares, built from feature
// bits with fixed ids, wording and ranges, plus the port's own items.
#pragma once

#include "lodren_runtime_ui.h"

extern "C" {

enum : uint64_t {
    LODREN_RUNTIME_FEATURE_FULLSCREEN = 1ull << 0,
    LODREN_RUNTIME_FEATURE_WINDOW_SCALE = 1ull << 1,
    LODREN_RUNTIME_FEATURE_VIEW_MODE = 1ull << 2,
    LODREN_RUNTIME_FEATURE_WIDESCREEN_HUD = 1ull << 3,
    LODREN_RUNTIME_FEATURE_INTEGER_SCALE = 1ull << 4,
    LODREN_RUNTIME_FEATURE_LINEAR_FILTER = 1ull << 5,
    LODREN_RUNTIME_FEATURE_TEXTURE_FILTER = 1ull << 6,
    LODREN_RUNTIME_FEATURE_RESOLUTION_SCALE = 1ull << 7,
    LODREN_RUNTIME_FEATURE_COLOR_CORRECTION = 1ull << 8,
    LODREN_RUNTIME_FEATURE_LCD_GHOSTING = 1ull << 9,
    LODREN_RUNTIME_FEATURE_AUDIO = 1ull << 10,
    LODREN_RUNTIME_FEATURE_VOLUME = 1ull << 11,
    LODREN_RUNTIME_FEATURE_RESUME = 1ull << 12,
    LODREN_RUNTIME_FEATURE_SAVE_STATE = 1ull << 13,
    LODREN_RUNTIME_FEATURE_LOAD_STATE = 1ull << 14,
    LODREN_RUNTIME_FEATURE_RESET = 1ull << 15,
    LODREN_RUNTIME_FEATURE_FMV_FILTER = 1ull << 16,
    LODREN_RUNTIME_FEATURE_RETURN_TO_LAUNCHER = 1ull << 17,
    LODREN_RUNTIME_FEATURE_QUIT = 1ull << 18,
    LODREN_RUNTIME_FEATURE_MENU_LOOK = 1ull << 19,  // game dimming and menu opacity
    LODREN_RUNTIME_FEATURE_PAUSE_IN_MENU = 1ull << 20,
    LODREN_RUNTIME_FEATURE_STATE_SLOT = 1ull << 21,
};

// View modes beside the native one, in `view_modes`.
enum : uint32_t {
    LODREN_RUNTIME_VIEW_FIXED = 1u << 1,
    LODREN_RUNTIME_VIEW_ADAPTIVE = 1u << 2,
};

struct LodrenRuntimeUiStandardDesc {
    // The fields of LodrenRuntimeUiDesc; items and item_count are not read.
    const char *title;
    const char *subtitle;
    const LodrenRuntimeUiItem *items;
    uint64_t item_count;
    void *user_data;
    int (*get_value)(void *user, const LodrenRuntimeUiItem *item, int32_t *value);
    int (*set_value)(void *user, const LodrenRuntimeUiItem *item, int32_t value);
    int (*run_action)(void *user, const LodrenRuntimeUiItem *item);
    int (*is_enabled)(void *user, const LodrenRuntimeUiItem *item);
    void (*on_changed)(void *user);
    void (*on_open_changed)(void *user, int open);
    int (*get_text)(void *user, const LodrenRuntimeUiItem *item, char *buffer, size_t capacity);
    int (*set_text)(void *user, const LodrenRuntimeUiItem *item, const char *text);
    const char *theme;
    const char *accept_label;
    const char *back_label;
    uint32_t layout_flags;
    uint8_t skip_disabled;

    uint64_t features;
    uint32_t view_modes;
    const char *native_label;      // null: "Native"
    const char *fixed_label;       // null: "16:9 fixed"
    const char *adaptive_label;    // null: "Adaptive"
    int32_t window_scale_max;      // 0 or less: 8
    int32_t resolution_scale_max;  // 0 or less: 8
    const LodrenRuntimeUiItem *extra_items;
    uint64_t extra_item_count;
    int32_t state_slots;  // 0 or less: 10
};

// Null when nothing would be listed or memory ran out; the menu owns its tables.
LodrenRuntimeUi *lodren_runtime_ui_create_standard(const LodrenRuntimeUiStandardDesc *desc);

}  // extern "C"
