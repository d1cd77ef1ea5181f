// The runtime menu model: pages of items built from a descriptor, driven by
// seven input kinds and drawn over a picture by its owner each frame.
#pragma once

#include <cstdint>

extern "C" {

struct LodrenRuntimeUiItem {
    const char *id;
    const char *section;  // a section name, optionally "/" and a folder name
    const char *label;
    const char *help;
    int32_t kind;  // 1 a number changed with left and right, 3 an action run by accept
    int32_t min_value;
    int32_t max_value;
    int32_t step;
    const char *const *choices;
    int32_t choice_count;
};

struct LodrenRuntimeUiDesc {
    const char *title;
    const char *subtitle;  // the owner may rewrite it at any time
    const LodrenRuntimeUiItem *items;
    int32_t item_count;
    void *user;
    int32_t (*get_value)(void *user, const LodrenRuntimeUiItem *item, int32_t *value);
    int32_t (*set_value)(void *user, const LodrenRuntimeUiItem *item, int32_t value);
    void (*action)(void *user, const LodrenRuntimeUiItem *item);
    int32_t (*enabled)(void *user, const LodrenRuntimeUiItem *item);
    void (*open_changed)(void *user, int32_t open);
    void (*text_entered)(void *user, const LodrenRuntimeUiItem *item, const char *text);
    const char *theme;  // "PS..." selects the console-styled palette
    const char *accept_hint;
    const char *back_hint;
    void *reserved;
};

struct LodrenRuntimeUi;

inline constexpr int32_t LODREN_RUNTIME_UI_STATUS_MAX = 47;

LodrenRuntimeUi *lodren_runtime_ui_create(const LodrenRuntimeUiDesc *desc);
void lodren_runtime_ui_destroy(LodrenRuntimeUi *ui);
void lodren_runtime_ui_open(LodrenRuntimeUi *ui);
void lodren_runtime_ui_close(LodrenRuntimeUi *ui);
int32_t lodren_runtime_ui_is_open(const LodrenRuntimeUi *ui);
// At most 47 characters are kept; null or empty clears it.
void lodren_runtime_ui_set_status(LodrenRuntimeUi *ui, const char *text);
// 0 menu key, 1 back, 2 up, 3 down, 4 left, 5 right, 6 accept.
void lodren_runtime_ui_handle_input(LodrenRuntimeUi *ui, int32_t kind, int32_t pressed, int32_t flag);
void lodren_runtime_ui_render_argb8888(LodrenRuntimeUi *ui, uint32_t *pixels, int32_t width, int32_t height,
                                       int32_t bytes_per_row);

// What the model holds, for its owner and tests.
const LodrenRuntimeUiDesc *lodren_runtime_ui_desc(const LodrenRuntimeUi *ui);
const char *lodren_runtime_ui_status(const LodrenRuntimeUi *ui);

}  // extern "C"
