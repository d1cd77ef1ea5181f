/*
 * Turns a set of feature bits into a menu: rows of a fixed table whose bit is set are copied into
 * a fresh item array, the caller's own items follow, and the result goes to
 * lodren_runtime_ui_create. Limits, choice lists and confirmation prompts are filled in on the
 * way, some of them from the descriptor. The arrays belong to this code until the menu exists and
 * to the menu afterwards, so each failure path has to free them here.
 */
#include "lodren_runtime_settings.h"

#include <bit>
#include <cstdlib>

namespace {

// One row of the fixed table. Two rows may share a bit, as the menu look pair does with 19; a row
// with a confirm text runs its action on the second press only.
struct StandardItem {
    int bit;
    const char *id;
    const char *section;
    const char *label;
    int32_t kind;
    int32_t min, max;  // a max of 0 for a range means the descriptor's limit
    int32_t step;
    const char *help;
    const char *confirm;
};

// A choice is stored as its position in these lists, since their rows have a min of 0 and no value
// table: 2 is "Exclusive". Reordering the names would change what a stored value shows, and the
// row's max and the count in choices_of have to follow the length.
constexpr const char *FULLSCREEN_CHOICES[] = {"Windowed", "Borderless", "Exclusive"};
constexpr const char *TEXTURE_FILTER_CHOICES[] = {"Nearest", "Linear"};
constexpr const char *FMV_FILTER_CHOICES[] = {"Nearest", "Bilinear", "Sharp", "Bicubic"};

constexpr int32_t TOGGLE = LODREN_RUNTIME_UI_TOGGLE, RANGE = LODREN_RUNTIME_UI_RANGE, CHOICE = LODREN_RUNTIME_UI_CHOICE,
                  ACTION = LODREN_RUNTIME_UI_ACTION;

// In menu order, which is not bit order.
constexpr StandardItem STANDARD[] = {
    {0, "display.fullscreen", "Display", "Fullscreen", CHOICE, 0, 2, 1, "Choose windowed or fullscreen output.",
     nullptr},
    {1, "display.window_scale", "Display", "Window scale", RANGE, 1, 0, 1, "Resize the window in native-size steps.",
     nullptr},
    {2, "display.view_mode", "Display", "View mode", CHOICE, 0, 2, 1,
     "Native, fixed widescreen, or live window aspect.", nullptr},
    {3, "display.widescreen_hud", "Display", "Edge HUD", TOGGLE, 0, 1, 1, "Anchor status groups to widescreen edges.",
     nullptr},
    {19, "display.menu_dim", "Display", "Game dimming", RANGE, 0, 100, 10, "How dark the game gets behind a menu.",
     nullptr},
    {19, "display.menu_opacity", "Display", "Menu opacity", RANGE, 0, 100, 10, "How solid the menus' backgrounds are.",
     nullptr},
    {4, "graphics.integer_scale", "Graphics", "Integer scaling", TOGGLE, 0, 1, 1,
     "Snap output to whole native-pixel multiples.", nullptr},
    {5, "graphics.linear_filter", "Graphics", "Linear filter", TOGGLE, 0, 1, 1, "Smooth the final game image.",
     nullptr},
    {6, "graphics.texture_filter", "Graphics", "Texture filtering", CHOICE, 0, 1, 1,
     "Choose nearest or linear sampling.", nullptr},
    {16, "graphics.fmv_filter", "Graphics", "FMV filtering", CHOICE, 0, 3, 1,
     "Choose how full-motion video is scaled up.", nullptr},
    {7, "graphics.resolution_scale", "Graphics", "Resolution scale", RANGE, 1, 0, 1,
     "Set the internal rendering resolution.", nullptr},
    {8, "graphics.color_correction", "Graphics", "Color correction", TOGGLE, 0, 1, 1,
     "Use display-aware handheld color correction.", nullptr},
    {9, "graphics.lcd_ghosting", "Graphics", "LCD ghosting", TOGGLE, 0, 1, 1, "Simulate the original LCD response.",
     nullptr},
    {10, "audio.enabled", "Audio", "Audio", TOGGLE, 0, 1, 1, "Enable or mute game audio output.", nullptr},
    {11, "audio.volume", "Audio", "Volume", RANGE, 0, 100, 5, "Set the in-game mixer volume.", nullptr},
    {12, "system.resume", "System", "Resume game", ACTION, 0, 0, 0, "Close settings and return to the game.", nullptr},
    {21, "system.state_slot", "System", "State slot", RANGE, 1, 0, 1, "The slot Save state and Load state use.",
     nullptr},
    {13, "system.save_state", "System", "Save state", ACTION, 0, 0, 0, "Save the current state.", nullptr},
    {14, "system.load_state", "System", "Load state", ACTION, 0, 0, 0, "Load the current state slot.", nullptr},
    {20, "system.pause_in_menu", "System", "Pause in menu", TOGGLE, 0, 1, 1, "Hold the game while a menu is open.",
     nullptr},
    {15, "system.reset", "System", "Reset game", ACTION, 0, 0, 0, "Reset the emulated machine.", nullptr},
    {17, "system.return_to_launcher", "System", "Return to launcher", ACTION, 0, 0, 0,
     "Close the game, open the launcher. Press twice.", "Press again for the launcher"},
    {18, "system.quit", "System", "Quit game", ACTION, 0, 0, 0, "Close the game. Press twice.", "Press again to quit"},
};

// The bit has to be below 64, as a larger shift is undefined. Features of 5 (binary 101) hold bits
// 0 and 2 but not 1.
bool has(uint64_t features, int bit) { return (features >> bit) & 1; }

int32_t or_default(int32_t value, int32_t fallback) { return value > 0 ? value : fallback; }

// Covers the rows whose table max is 0. A new range with a max of 0 needs a case here, or its
// limit stays 0 and lies below its min. With window_scale_max at 0 the window scale runs from 1 to
// 8.
int32_t range_limit(const StandardItem &row, const LodrenRuntimeUiStandardDesc &desc) {
    switch (row.bit) {
        case 1: return or_default(desc.window_scale_max, 8);
        case 7: return or_default(desc.resolution_scale_max, 8);
        case 21: return or_default(desc.state_slots, 10);
        default: return row.max;
    }
}

// Attaches the fixed name lists. The view mode (bit 2) is a choice too but is absent here, as its
// list depends on the descriptor and is attached by the caller. Other rows keep the null list from
// calloc.
void choices_of(const StandardItem &row, LodrenRuntimeUiItem *item) {
    switch (row.bit) {
        case 0: item->choices = FULLSCREEN_CHOICES, item->choice_count = 3; break;
        case 6: item->choices = TEXTURE_FILTER_CHOICES, item->choice_count = 2; break;
        case 16: item->choices = FMV_FILTER_CHOICES, item->choice_count = 4; break;
        default: break;
    }
}

}  // namespace

extern "C" LodrenRuntimeUi *lodren_runtime_ui_create_standard(const LodrenRuntimeUiStandardDesc *desc) {
    if (!desc) return nullptr;
    const uint64_t features = desc->features;
    // A null extra_items counts as no extras, whatever the count says.
    const uint64_t extra_count = desc->extra_items ? desc->extra_item_count : 0;
    // An upper bound on the rows: one for each set bit, and one more for bit 19, which has two
    // rows. Bits 0 and 19 with one extra item give 2 + 1 + 1 = 4. Bits without a table row add
    // capacity but no row, so count may end lower.
    const uint64_t capacity = uint64_t(std::popcount(features)) + (has(features, 19) ? 1 : 0) + extra_count;
    if (capacity == 0) return nullptr;

    // Zeroed memory matters: fields not set below, such as choices and choice_values, have to read
    // as null.
    auto *items = static_cast<LodrenRuntimeUiItem *>(std::calloc(capacity, sizeof(LodrenRuntimeUiItem)));
    const char **confirms = nullptr;
    const char **view_labels = nullptr;
    int32_t *view_values = nullptr;
    const bool confirm_needed = has(features, 17) || has(features, 18);
    // Indexed like items, hence the same capacity; entries left null mean no prompt.
    if (items && confirm_needed) confirms = static_cast<const char **>(std::calloc(capacity, sizeof(const char *)));
    if (items && has(features, 2)) {
        view_labels = static_cast<const char **>(std::calloc(3, sizeof(const char *)));
        view_values = static_cast<int32_t *>(std::calloc(3, sizeof(int32_t)));
    }
    // Frees whatever was obtained so far; free ignores null, so it serves a partial set as well.
    // It returns null so that callers can write return release().
    const auto release = [&] {
        std::free(items);
        std::free(confirms);
        std::free(view_labels);
        std::free(view_values);
        return nullptr;
    };
    if (!items || (confirm_needed && !confirms) || (has(features, 2) && (!view_labels || !view_values)))
        return release();

    // Builds the view list without gaps, with a value beside each label because position and value
    // can differ. With only the adaptive mode offered, the labels are "Native" and "Adaptive" and
    // the values 0 and 2, so position 1 stands for 2.
    uint64_t view_count = 0;
    if (view_labels) {
        view_labels[view_count] = desc->native_label ? desc->native_label : "Native";
        view_values[view_count++] = 0;
        if (desc->view_modes & LODREN_RUNTIME_VIEW_FIXED) {
            view_labels[view_count] = desc->fixed_label ? desc->fixed_label : "16:9 fixed";
            view_values[view_count++] = 1;
        }
        if (desc->view_modes & LODREN_RUNTIME_VIEW_ADAPTIVE) {
            view_labels[view_count] = desc->adaptive_label ? desc->adaptive_label : "Adaptive";
            view_values[view_count++] = 2;
        }
    }

    uint64_t count = 0;
    for (const StandardItem &row : STANDARD) {
        if (!has(features, row.bit)) continue;
        LodrenRuntimeUiItem &item = items[count];
        item.id = row.id;
        item.path = row.section;
        item.label = row.label;
        item.help = row.help;
        item.kind = row.kind;
        item.min = row.min;
        item.max = row.kind == LODREN_RUNTIME_UI_RANGE ? range_limit(row, *desc) : row.max;
        item.step = row.step;
        choices_of(row, &item);
        // With choice_values set, the menu steps through the value table and its count, so the
        // row's min and max of 0 and 2 do not bring in a mode that is not offered.
        if (row.bit == 2) {
            item.choices = view_labels;
            item.choice_count = view_count;
            item.choice_values = view_values;
        }
        // Has to use count before it is raised: the menu finds a prompt by the item's position in
        // the array.
        if (row.confirm) confirms[count] = row.confirm;
        ++count;
    }
    // Copies the structs only; texts and lists they point to stay the caller's and have to outlive
    // the menu. These items get no entry in the prompt table.
    for (uint64_t i = 0; i < extra_count; ++i) items[count++] = desc->extra_items[i];

    LodrenRuntimeUiDesc menu{};
    menu.title = desc->title;
    menu.subtitle = desc->subtitle;
    menu.items = items;
    menu.item_count = count;
    menu.user_data = desc->user_data;
    menu.get_value = desc->get_value;
    menu.set_value = desc->set_value;
    menu.run_action = desc->run_action;
    menu.is_enabled = desc->is_enabled;
    menu.on_changed = desc->on_changed;
    menu.on_open_changed = desc->on_open_changed;
    menu.get_text = desc->get_text;
    menu.set_text = desc->set_text;
    menu.theme = desc->theme;
    menu.accept_label = desc->accept_label;
    menu.back_label = desc->back_label;
    menu.layout_flags = desc->layout_flags;
    menu.skip_disabled = desc->skip_disabled;
    LodrenRuntimeUi *ui = lodren_runtime_ui_create(&menu);
    // Reached for an empty list too: if the set bits match no row and there are no extras, count
    // is 0 and the create call refuses it. No menu holds the arrays at this point, so they are
    // freed here.
    if (!ui) return release();
    // Hands the arrays over only once the menu exists; lodren_runtime_ui_destroy frees them from
    // these fields. The prompt table also takes effect here, since the descriptor does not carry
    // it.
    ui->owned_items = items;
    ui->owned_choice_labels = view_labels;
    ui->owned_choice_values = view_values;
    ui->confirm_texts = confirms;
    return ui;
}
