// The in-game runtime menu: sections, folders and items that the host
// describes and answers through callbacks. The model keeps only navigation,
// confirmation, status, toast, backdrop and text-entry state; the software
// renderer draws it into an ARGB8888 image.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum LodrenRuntimeUiKind : int32_t {
    LODREN_RUNTIME_UI_TOGGLE = 0,
    LODREN_RUNTIME_UI_RANGE = 1,
    LODREN_RUNTIME_UI_CHOICE = 2,
    LODREN_RUNTIME_UI_ACTION = 3,
    LODREN_RUNTIME_UI_TEXT = 4,
};

enum LodrenRuntimeUiInput : uint32_t {
    LODREN_RUNTIME_UI_INPUT_MENU = 0,
    LODREN_RUNTIME_UI_INPUT_BACK = 1,
    LODREN_RUNTIME_UI_INPUT_UP = 2,
    LODREN_RUNTIME_UI_INPUT_DOWN = 3,
    LODREN_RUNTIME_UI_INPUT_LEFT = 4,
    LODREN_RUNTIME_UI_INPUT_RIGHT = 5,
    LODREN_RUNTIME_UI_INPUT_ACCEPT = 6,
};

// Owned by the host, alive as long as the menu.
struct LodrenRuntimeUiItem {
    const char *id;
    const char *path;  // "Section" or "Section/Folder/..."; null or empty is "Settings"
    const char *label;
    const char *help;
    int32_t kind;  // LodrenRuntimeUiKind
    int32_t min;
    int32_t max;
    int32_t step;
    const char *const *choices;
    uint64_t choice_count;         // 0: max - min + 1 values to cycle through
    const int32_t *choice_values;  // null: choice i is min + i
};

struct LodrenRuntimeUiDesc {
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
};

inline constexpr int LODREN_RUNTIME_UI_MAX_DEPTH = 8;

// Read-only outside the model's functions.
struct LodrenRuntimeUi {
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

    char **sections;
    uint64_t section_count;
    uint64_t section;
    uint64_t row;
    int32_t open;
    int32_t in_section;
    char folder[192];
    uint64_t depth;
    uint64_t row_stack[LODREN_RUNTIME_UI_MAX_DEPTH];
    uint32_t status_frames;
    float status_carry;
    char status[96];
    LodrenRuntimeUiItem *owned_items;
    const char **owned_choice_labels;
    int32_t *owned_choice_values;
    const char **confirm_texts;  // parallel to items: the prompt an action needs first
    const LodrenRuntimeUiItem *pending_confirm;
    int32_t text_active;
    char edit_text[128];
    float backdrop_dim;
    float backdrop_opacity;
    char toast_title[96];
    char toast_body[320];
};

struct LodrenRuntimeUiViewRow {
    const LodrenRuntimeUiItem *item;  // null for a section or folder row
    char label[96];
    char value[96];
    int32_t enabled;
};

// Hosts built apart from the menu share these layouts.
static_assert(sizeof(LodrenRuntimeUiItem) == 72 && offsetof(LodrenRuntimeUiItem, choice_count) == 56);
static_assert(sizeof(LodrenRuntimeUiDesc) == 136 && offsetof(LodrenRuntimeUiDesc, theme) == 104 &&
              offsetof(LodrenRuntimeUiDesc, skip_disabled) == 132);
static_assert(offsetof(LodrenRuntimeUi, sections) == sizeof(LodrenRuntimeUiDesc) &&
              offsetof(LodrenRuntimeUi, status) == 448 && offsetof(LodrenRuntimeUi, toast_body) == 820);
static_assert(sizeof(LodrenRuntimeUiViewRow) == 208);

LodrenRuntimeUi *lodren_runtime_ui_create(const LodrenRuntimeUiDesc *desc);
void lodren_runtime_ui_destroy(LodrenRuntimeUi *ui);
int lodren_runtime_ui_is_open(const LodrenRuntimeUi *ui);
void lodren_runtime_ui_open(LodrenRuntimeUi *ui);
void lodren_runtime_ui_close(LodrenRuntimeUi *ui);
// 1 when the event was consumed; a closed menu consumes only a fresh menu press.
int lodren_runtime_ui_handle_input(LodrenRuntimeUi *ui, uint32_t kind, int pressed, int repeat);
void lodren_runtime_ui_enter_section(LodrenRuntimeUi *ui, uint64_t index);
int lodren_runtime_ui_open_section(LodrenRuntimeUi *ui, const char *name);
void lodren_runtime_ui_leave_section(LodrenRuntimeUi *ui);
int lodren_runtime_ui_enter_folder(LodrenRuntimeUi *ui, uint64_t row);
int lodren_runtime_ui_leave_folder(LodrenRuntimeUi *ui);
void lodren_runtime_ui_page_title(const LodrenRuntimeUi *ui, char *out, size_t capacity);
uint64_t lodren_runtime_ui_page_entry_count(const LodrenRuntimeUi *ui);
// The row's item, or null for a folder row, whose name goes into `name`.
const LodrenRuntimeUiItem *lodren_runtime_ui_page_entry(const LodrenRuntimeUi *ui, uint64_t row, char *name,
                                                        size_t capacity);
uint64_t lodren_runtime_ui_section_item_count(const LodrenRuntimeUi *ui, uint64_t section);
const LodrenRuntimeUiItem *lodren_runtime_ui_section_item(const LodrenRuntimeUi *ui, uint64_t section, uint64_t n);
int lodren_runtime_ui_item_enabled(const LodrenRuntimeUi *ui, const LodrenRuntimeUiItem *item);
int lodren_runtime_ui_current_value(const LodrenRuntimeUi *ui, const LodrenRuntimeUiItem *item, int32_t *value);
void lodren_runtime_ui_adjust_current(LodrenRuntimeUi *ui, int delta, int accept, int repeat);
void lodren_runtime_ui_current_text(const LodrenRuntimeUi *ui, const LodrenRuntimeUiItem *item, char *buffer,
                                    size_t capacity);
int lodren_runtime_ui_commit_text(LodrenRuntimeUi *ui, const LodrenRuntimeUiItem *item, const char *text);
int lodren_runtime_ui_wants_text_input(const LodrenRuntimeUi *ui);
void lodren_runtime_ui_set_backdrop(LodrenRuntimeUi *ui, float dim, float opacity);
void lodren_runtime_ui_set_status(LodrenRuntimeUi *ui, const char *text);
// 1 when the item's prompt is still showing from an earlier call: go ahead.
int lodren_runtime_ui_confirm(LodrenRuntimeUi *ui, const LodrenRuntimeUiItem *item, const char *prompt);
void lodren_runtime_ui_set_toast(LodrenRuntimeUi *ui, const char *title, const char *body);
int lodren_runtime_ui_toast_visible(const LodrenRuntimeUi *ui);
uint64_t lodren_runtime_ui_view_row_count(const LodrenRuntimeUi *ui);
uint64_t lodren_runtime_ui_view_selected_row(const LodrenRuntimeUi *ui);
int lodren_runtime_ui_view_row(const LodrenRuntimeUi *ui, uint64_t index, LodrenRuntimeUiViewRow *row);

// Draws the open menu (and the toast, also while closed) over the image at
// a whole-pixel scale that fits both its height and its width; texts too
// long for their room wrap (footer and status) or end in "...". Counts the
// status line down by one call.
void lodren_runtime_ui_render_argb8888(LodrenRuntimeUi *ui, uint32_t *pixels, int width, int height, int bytes_per_row);
// The 5 x 7 glyph the renderer draws a character with, for readers of its
// pictures: row r (0 at the top), column c (0 at the left) at bit r * 5 + 4 - c.
uint64_t lodren_runtime_ui_glyph(unsigned char c);

}  // extern "C"
