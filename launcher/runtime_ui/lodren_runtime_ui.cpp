/*
 * Runs a settings menu as a state machine over a flat item table: input moves a selection, and
 * accepted changes go out through the caller's callbacks. The state is a section, a folder path
 * below it and a row; the rows of a page are not stored but found anew from the item paths by
 * page_walk, which drawing, moving and adjusting share. Values are read through get_value when
 * needed rather than cached. Status text and pending confirmation are tied together, as
 * show_status replaces the one and drops the other.
 */
#include "lodren_runtime_ui.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lodren_runtime_ui_internal.h"

namespace {

constexpr const char *DEFAULT_SECTION = "Settings";
// Also how long a confirmation can be given, since a second press counts only while status_frames
// is above 0.
constexpr uint32_t STATUS_FRAMES = 180;
constexpr uint32_t NOTE_FRAMES = 90;  // "Saved" and "Done"
constexpr size_t PAGE_NAME_BYTES = 256;
// The longest folder path, without its terminator.
constexpr size_t FOLDER_MAX = sizeof(LodrenRuntimeUi::folder) - 1;

// Cuts what does not fit and terminates the result for any capacity above 0; a null text gives an
// empty one.
void copy_text(char *out, size_t capacity, const char *text) {
    if (capacity == 0) return;
    size_t n = 0;
    if (text)
        while (n + 1 < capacity && text[n]) ++n;
    if (n) std::memcpy(out, text, n);
    out[n] = '\0';
}

// A text the field cannot hold whole ends in "..." where it was cut, never
// inside a UTF-8 sequence.
void copy_text_marked(char *out, size_t capacity, const char *text) {
    copy_text(out, capacity, text);
    const size_t n = std::strlen(out);
    // After the copy, text[n] is the first character left out, so a terminator there means the
    // whole text fitted. Fields under 4 bytes have no room for the dots and keep the plain cut.
    if (!text || text[n] == '\0' || capacity < 4) return;
    // Leaves 4 bytes for the dots and the terminator: with capacity 8, "abcdefghij" becomes
    // "abcd...". If the byte at the cut continues a UTF-8 sequence, the loop steps back to its
    // lead byte, which the dots then overwrite.
    size_t keep = capacity - 4;
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
    std::memcpy(out + keep, "...", 4);
}

// Items without a path go to the default section. The result is never empty, which path_valid
// relies on.
const char *item_path(const LodrenRuntimeUiItem &item) {
    return item.path && item.path[0] ? item.path : DEFAULT_SECTION;
}

// Needs a non-empty path, as it reads the last character. "/Video", "Video/" and "A//B" are
// refused because they would yield empty names; an item with such a path makes no section and
// appears on no page.
bool path_valid(const char *path) {
    const size_t n = std::strlen(path);
    return path[0] != '/' && path[n - 1] != '/' && !std::strstr(path, "//");
}

size_t component_length(const char *text) {
    const char *slash = std::strchr(text, '/');
    return slash ? size_t(slash - text) : std::strlen(text);
}

bool section_in_range(const LodrenRuntimeUi *ui) { return ui->section < ui->section_count; }

// "Section" or "Section/folder/...": the page the rows are listed from.
size_t page_name(const LodrenRuntimeUi *ui, char *out) {
    // The section index has to be in range. snprintf returns the length it wanted, not what it
    // stored, so the result is capped to match the text really in the buffer.
    int n = ui->folder[0] ? std::snprintf(out, PAGE_NAME_BYTES, "%s/%s", ui->sections[ui->section], ui->folder)
                          : std::snprintf(out, PAGE_NAME_BYTES, "%s", ui->sections[ui->section]);
    if (n < 0) n = 0;
    return size_t(n) < PAGE_NAME_BYTES ? size_t(n) : PAGE_NAME_BYTES - 1;
}

// Where an item lies relative to a page: not on it, a row of it, or in one
// of its sub-folders (whose name is returned).
enum class Place { outside, row, folder };

Place place_on_page(const char *path, const char *page, size_t page_length, const char **folder,
                    size_t *folder_length) {
    // A shorter path differs at its terminator, so a match means path[page_length] can be read.
    if (std::strncmp(path, page, page_length) != 0) return Place::outside;
    const char next = path[page_length];
    if (next == '\0') return Place::row;
    // Keeps a name that merely begins alike off the page: "AudioX" is not on "Audio".
    // "Audio/Mixer/Left" gives folder "Mixer" on page "Audio" and folder "Left" on page
    // "Audio/Mixer".
    if (next != '/') return Place::outside;
    *folder = path + page_length + 1;
    *folder_length = component_length(*folder);
    return Place::folder;
}

// A null item marks a folder row. The folder name points into an item's path and is not terminated
// there, so it needs its length.
struct PageRow {
    const LodrenRuntimeUiItem *item = nullptr;
    const char *folder = nullptr;
    size_t folder_length = 0;
};

// Passed with a null found to count the rows of a page.
constexpr uint64_t ALL_ROWS = ~uint64_t(0);

// One pass over the items: the rows of the current page in table order, a
// folder listed once at its first item. Returns the row count, and the wanted row.
uint64_t page_walk(const LodrenRuntimeUi *ui, uint64_t wanted, PageRow *found) {
    // A wanted row exists if the result is greater than its index; callers test for that before
    // they use found. Items at "Video", "Video/More", "Video/More" and "Video" make three rows on
    // page "Video": item, folder, item.
    if (!section_in_range(ui)) return 0;
    char page[PAGE_NAME_BYTES];
    const size_t page_length = page_name(ui, page);
    uint64_t rows = 0;
    for (uint64_t i = 0; i < ui->item_count; ++i) {
        const char *path = item_path(ui->items[i]);
        if (!path_valid(path)) continue;
        const char *folder = nullptr;
        size_t folder_length = 0;
        const Place place = place_on_page(path, page, page_length, &folder, &folder_length);
        if (place == Place::outside) continue;
        if (place == Place::folder) {
            bool listed = false;
            // Looks back through the earlier items instead of keeping a list of seen folders, so
            // no memory is needed; the cost grows with the square of the item count.
            for (uint64_t j = 0; j < i && !listed; ++j) {
                const char *earlier = item_path(ui->items[j]);
                const char *other = nullptr;
                size_t other_length = 0;
                listed = path_valid(earlier) &&
                         place_on_page(earlier, page, page_length, &other, &other_length) == Place::folder &&
                         other_length == folder_length && std::strncmp(other, folder, folder_length) == 0;
            }
            if (listed) continue;
        }
        // Stops at the wanted row, so the result is then only a lower bound of the count: asking
        // for row 1 of three returns 2. found stays untouched if the row does not exist.
        if (rows == wanted && found) {
            found->item = place == Place::row ? &ui->items[i] : nullptr;
            found->folder = folder;
            found->folder_length = folder_length;
            return rows + 1;
        }
        ++rows;
    }
    return rows;
}

// Folder rows can be selected whatever is_enabled says, as the callback is asked about items only.
bool row_selectable(const LodrenRuntimeUi *ui, uint64_t row) {
    PageRow found;
    if (page_walk(ui, row, &found) <= row) return false;
    return !found.item || lodren_runtime_ui_item_enabled(ui, found.item);
}

// Works on the current page, so section and folder have to be set before the call. If no row can
// be selected, row 0 stays.
void select_first_row(LodrenRuntimeUi *ui) {
    ui->row = 0;
    if (!ui->skip_disabled) return;
    const uint64_t rows = page_walk(ui, ALL_ROWS, nullptr);
    for (uint64_t r = 0; r < rows; ++r)
        if (row_selectable(ui, r)) {
            ui->row = r;
            return;
        }
}

// Path and depth have to go together, since depth counts the rows saved on the way into the path.
void clear_folder(LodrenRuntimeUi *ui) {
    ui->folder[0] = '\0';
    ui->depth = 0;
}

// A null or empty text clears the line and its time. Because the pending confirmation is dropped
// here, code that asks for one has to set it after this call.
void show_status(LodrenRuntimeUi *ui, const char *text, uint32_t frames) {
    copy_text_marked(ui->status, sizeof ui->status, text);
    ui->status_frames = ui->status[0] ? frames : 0;
    ui->status_carry = 0.0f;
    ui->pending_confirm = nullptr;
}

void notify_open(LodrenRuntimeUi *ui, int open) {
    if (ui->on_open_changed) ui->on_open_changed(ui->user_data, open);
}

// A null id compares as an empty one, so strcmp never gets a null pointer.
bool same_id(const LodrenRuntimeUiItem *a, const LodrenRuntimeUiItem *b) {
    return std::strcmp(a->id ? a->id : "", b->id ? b->id : "") == 0;
}

// The prompt table is found by position, so an item pointer from outside the menu's own table has
// no prompt.
const char *confirm_text(const LodrenRuntimeUi *ui, const LodrenRuntimeUiItem *item) {
    if (!ui->confirm_texts || item < ui->items || item >= ui->items + ui->item_count) return nullptr;
    return ui->confirm_texts[item - ui->items];
}

// Checks that the depth, the row and the longer path fit before changing anything, so a refusal
// leaves the page as it was. The row left behind goes on row_stack for the way back.
bool enter_folder_row(LodrenRuntimeUi *ui, uint64_t row) {
    if (ui->depth >= LODREN_RUNTIME_UI_MAX_DEPTH || !section_in_range(ui)) return false;
    PageRow found;
    if (page_walk(ui, row, &found) <= row || found.item || found.folder_length == 0) return false;
    const size_t old_length = std::strlen(ui->folder);
    // Counts the slash only below the first level: entering "More" from "Video" makes a path of 5
    // + 1 + 4 = 10 characters.
    const size_t separator = old_length ? 1 : 0;
    if (old_length + separator + found.folder_length > FOLDER_MAX) return false;
    ui->row_stack[ui->depth++] = row;
    if (separator) ui->folder[old_length] = '/';
    std::memcpy(ui->folder + old_length + separator, found.folder, found.folder_length);
    ui->folder[old_length + separator + found.folder_length] = '\0';
    // Comes after the path is complete, since it lists the rows of the new page.
    select_first_row(ui);
    return true;
}

void run_action(LodrenRuntimeUi *ui, const LodrenRuntimeUiItem *item) {
    if (!ui->run_action) return;
    const char *prompt = confirm_text(ui, item);
    if (prompt) {
        // The second press counts only for the same item and while the prompt is still timed;
        // otherwise the prompt is shown again and the wait starts over.
        const bool confirmed = ui->pending_confirm && ui->status_frames > 0 && same_id(ui->pending_confirm, item);
        if (!confirmed) {
            show_status(ui, prompt, STATUS_FRAMES);
            // Has to follow show_status, which clears this field.
            ui->pending_confirm = item;
            return;
        }
        ui->pending_confirm = nullptr;
    }
    if (ui->run_action(ui->user_data, item)) show_status(ui, "Done", NOTE_FRAMES);
}

// Returns 64 bits so that a step past the 32-bit limits does not overflow; change_value refuses
// such a result. Choices wrap around at both ends, ranges stop at them.
int64_t next_value(const LodrenRuntimeUiItem *item, int32_t value, int delta) {
    switch (item->kind) {
        case LODREN_RUNTIME_UI_TOGGLE: return value == 0 ? 1 : 0;
        case LODREN_RUNTIME_UI_CHOICE: {
            const int64_t n = item->choice_count ? int64_t(item->choice_count) : int64_t(item->max) - item->min + 1;
            if (n < 1) return value;
            if (item->choice_values) {
                // A value missing from the table is treated as the first entry. With values {0,
                // 2}, stepping up from 0 gives 2 and from 2 gives 0 again.
                int64_t index = 0;
                for (int64_t i = 0; i < n; ++i)
                    if (item->choice_values[i] == value) {
                        index = i;
                        break;
                    }
                index = delta > 0 ? (index + 1) % n : (index + n - 1) % n;
                return item->choice_values[index];
            }
            const int64_t offset = int64_t(value) - item->min;
            // Adding n before the remainder keeps the step down from the first choice from going
            // negative: min 0, n 3, value 0 gives (0 + 3 - 1) % 3 = 2.
            return item->min + (delta > 0 ? (offset + n + 1) % n : (offset + n - 1) % n);
        }
        default: {  // range
            const int64_t step = item->step < 1 ? 1 : item->step;
            int64_t next = int64_t(value) + (delta > 0 ? step : -step);
            // Clamping also lets the last step be shorter: 95 with step 10 and max 100 gives 100.
            if (next < item->min) next = item->min;
            if (next > item->max) next = item->max;
            return next;
        }
    }
}

void change_value(LodrenRuntimeUi *ui, const LodrenRuntimeUiItem *item, int delta, int repeat) {
    int32_t value = 0;
    if (!ui->set_value || !lodren_runtime_ui_current_value(ui, item, &value)) return;
    // A held key would otherwise flip the toggle back and forth; ranges and choices do go on
    // changing while it is held.
    if (item->kind == LODREN_RUNTIME_UI_TOGGLE && repeat) return;
    const int64_t next = next_value(item, value, delta);
    // At the end of a range nothing is set, so neither "Saved" nor on_changed follows.
    if (next == value || next < INT32_MIN || next > INT32_MAX) return;
    // A refusal by set_value also ends here, so on_changed runs only for values that were taken.
    if (!ui->set_value(ui->user_data, item, int32_t(next))) return;
    show_status(ui, "Saved", NOTE_FRAMES);
    if (ui->on_changed) ui->on_changed(ui->user_data);
}

void move_row(LodrenRuntimeUi *ui, bool up) {
    // In the section list the selection wraps and no section is skipped.
    if (!ui->in_section) {
        if (ui->section_count == 0) return;
        const uint64_t n = ui->section_count, at = ui->section % n;
        ui->section = up ? (at + n - 1) % n : (at + 1) % n;
        return;
    }
    const uint64_t n = page_walk(ui, ALL_ROWS, nullptr);
    if (n == 0) return;
    // The remainder brings back a saved row that is past the end of the page.
    const uint64_t at = ui->row % n;
    for (uint64_t tries = 1; tries <= n; ++tries) {
        // Tries the other rows nearest first, wrapping, and the starting row last. With 5 rows,
        // going up from row 1, the second try is (1 + 5 - 2) % 5 = 4. If skip_disabled finds no
        // selectable row, the selection is left alone.
        const uint64_t candidate = up ? (at + n - tries % n) % n : (at + tries) % n;
        if (!ui->skip_disabled || row_selectable(ui, candidate)) {
            ui->row = candidate;
            return;
        }
    }
}

}  // namespace

namespace lodren_runtime_ui_detail {

// Actions are settled first, as they have no value to read. With text_items false, a text item is
// handled through get_value like a number. "?" stands for a value that cannot be read or that
// matches no choice.
void value_text(const LodrenRuntimeUi *ui, const LodrenRuntimeUiItem *item, bool text_items, char *out,
                size_t capacity) {
    if (capacity == 0) return;
    out[0] = '\0';
    if (item->kind == LODREN_RUNTIME_UI_ACTION) return copy_text(out, capacity, ">");
    if (item->kind == LODREN_RUNTIME_UI_TEXT && text_items)
        return lodren_runtime_ui_current_text(ui, item, out, capacity);
    int32_t value = 0;
    if (!lodren_runtime_ui_current_value(ui, item, &value)) return copy_text(out, capacity, "?");
    if (item->kind == LODREN_RUNTIME_UI_TOGGLE) return copy_text(out, capacity, value ? "On" : "Off");
    if (item->kind == LODREN_RUNTIME_UI_CHOICE && item->choices) {
        const char *label = "?";
        if (item->choice_values) {
            for (uint64_t i = 0; i < item->choice_count; ++i)
                if (item->choice_values[i] == value) {
                    label = item->choices[i] ? item->choices[i] : "";
                    break;
                }
        } else if (value >= item->min && uint64_t(int64_t(value) - item->min) < item->choice_count) {
            const char *text = item->choices[int64_t(value) - item->min];
            label = text ? text : "";
        }
        return copy_text(out, capacity, label);
    }
    std::snprintf(out, capacity, "%d", int(value));
}

}  // namespace lodren_runtime_ui_detail

extern "C" {

// Keeps the item table by pointer and does not copy it, so it has to outlive the menu unless the
// menu is given ownership, as the standard pages do. Only the section names are copied, because
// they need their own terminator.
LodrenRuntimeUi *lodren_runtime_ui_create(const LodrenRuntimeUiDesc *desc) {
    if (!desc || !desc->items || desc->item_count == 0) return nullptr;
    auto *ui = static_cast<LodrenRuntimeUi *>(std::calloc(1, sizeof(LodrenRuntimeUi)));
    if (!ui) return nullptr;
    // One slot for each item is enough, as an item adds at most one section.
    ui->sections = static_cast<char **>(std::calloc(desc->item_count, sizeof(char *)));
    if (!ui->sections) {
        std::free(ui);
        return nullptr;
    }
    ui->title = desc->title;
    ui->subtitle = desc->subtitle;
    ui->items = desc->items;
    ui->item_count = desc->item_count;
    ui->user_data = desc->user_data;
    ui->get_value = desc->get_value;
    ui->set_value = desc->set_value;
    ui->run_action = desc->run_action;
    ui->is_enabled = desc->is_enabled;
    ui->on_changed = desc->on_changed;
    ui->on_open_changed = desc->on_open_changed;
    ui->get_text = desc->get_text;
    ui->set_text = desc->set_text;
    ui->theme = desc->theme;
    ui->accept_label = desc->accept_label;
    ui->back_label = desc->back_label;
    ui->layout_flags = desc->layout_flags;
    ui->skip_disabled = desc->skip_disabled;
    ui->backdrop_dim = 0.5882353f;  // 150 / 255
    ui->backdrop_opacity = 1.0f;

    for (uint64_t i = 0; i < ui->item_count; ++i) {
        const char *path = item_path(ui->items[i]);
        if (!path_valid(path)) continue;
        const size_t length = component_length(path);
        bool known = false;
        // Compares length and text, so "Audio" and "AudioX" stay two sections. Sections keep the
        // order in which the items first name them.
        for (uint64_t s = 0; s < ui->section_count && !known; ++s)
            known = std::strlen(ui->sections[s]) == length && std::strncmp(ui->sections[s], path, length) == 0;
        if (known) continue;
        char *name = static_cast<char *>(std::malloc(length + 1));
        if (!name) continue;
        std::memcpy(name, path, length);
        name[length] = '\0';
        ui->sections[ui->section_count++] = name;
    }
    return ui;
}

void lodren_runtime_ui_destroy(LodrenRuntimeUi *ui) {
    if (!ui) return;
    // Told first, while the menu is still whole, so the callback can still use it.
    if (ui->open) notify_open(ui, 0);
    for (uint64_t s = 0; s < ui->section_count; ++s) std::free(ui->sections[s]);
    std::free(ui->sections);
    // These four are null unless a creator handed tables over, and free ignores null.
    std::free(ui->owned_items);
    std::free(ui->owned_choice_labels);
    std::free(ui->owned_choice_values);
    std::free(ui->confirm_texts);
    std::free(ui);
}

int lodren_runtime_ui_is_open(const LodrenRuntimeUi *ui) { return ui && ui->open ? 1 : 0; }

// On a menu that is already open this only goes back to the section list, without a second
// notification. The highlighted section is kept.
void lodren_runtime_ui_open(LodrenRuntimeUi *ui) {
    if (!ui) return;
    ui->in_section = 0;
    ui->row = 0;
    clear_folder(ui);
    if (ui->open) return;
    ui->open = 1;
    notify_open(ui, 1);
}

void lodren_runtime_ui_close(LodrenRuntimeUi *ui) {
    if (!ui) return;
    // Done even if the menu is closed, so text entry and an unanswered prompt never survive a
    // close.
    ui->text_active = 0;
    if (ui->pending_confirm) show_status(ui, nullptr, 0);
    if (!ui->open) return;
    // The state is changed before the callback, which therefore sees the menu as closed.
    ui->open = 0;
    ui->in_section = 0;
    clear_folder(ui);
    notify_open(ui, 0);
}

// Returns 1 if the menu took the input. A closed menu takes nothing but a fresh press of the menu
// key; an open one takes all input, releases and unknown kinds included, so that it does not reach
// the game as well.
int lodren_runtime_ui_handle_input(LodrenRuntimeUi *ui, uint32_t kind, int pressed, int repeat) {
    if (!ui) return 0;
    if (!ui->open) {
        if (kind != LODREN_RUNTIME_UI_INPUT_MENU || !pressed || repeat) return 0;
        ui->row = 0;
        clear_folder(ui);
        ui->open = 1;
        ui->in_section = 0;
        notify_open(ui, 1);
        return 1;
    }
    if (!pressed) return 1;
    switch (kind) {
        case LODREN_RUNTIME_UI_INPUT_MENU:
            if (!repeat) lodren_runtime_ui_close(ui);
            break;
        case LODREN_RUNTIME_UI_INPUT_BACK:
            // One press goes up one level: folder, then section, then out of the menu. Ignoring
            // repeats keeps a held key from running through all of them.
            if (repeat) break;
            if (!ui->in_section)
                lodren_runtime_ui_close(ui);
            else if (ui->folder[0])
                lodren_runtime_ui_leave_folder(ui);
            else
                lodren_runtime_ui_leave_section(ui);
            break;
        case LODREN_RUNTIME_UI_INPUT_UP:
        case LODREN_RUNTIME_UI_INPUT_DOWN: move_row(ui, kind == LODREN_RUNTIME_UI_INPUT_UP); break;
        // In the section list accept opens the section; on a page it acts on the row, and
        // adjust_current decides what a repeat may do.
        case LODREN_RUNTIME_UI_INPUT_ACCEPT:
            if (ui->in_section)
                lodren_runtime_ui_adjust_current(ui, 1, 1, repeat);
            else if (!repeat)
                lodren_runtime_ui_enter_section(ui, ui->section);
            break;
        case LODREN_RUNTIME_UI_INPUT_LEFT:
        case LODREN_RUNTIME_UI_INPUT_RIGHT:
            if (ui->in_section)
                lodren_runtime_ui_adjust_current(ui, kind == LODREN_RUNTIME_UI_INPUT_LEFT ? -1 : 1, 0, repeat);
            break;
        default: break;
    }
    return 1;
}

// Does not open the menu by itself. The folder is cleared before the first row is chosen, since
// the rows depend on it.
void lodren_runtime_ui_enter_section(LodrenRuntimeUi *ui, uint64_t index) {
    if (!ui || index >= ui->section_count) return;
    ui->section = index;
    ui->in_section = 1;
    clear_folder(ui);
    select_first_row(ui);
}

int lodren_runtime_ui_open_section(LodrenRuntimeUi *ui, const char *name) {
    if (!ui || !name) return 0;
    for (uint64_t s = 0; s < ui->section_count; ++s) {
        if (std::strcmp(ui->sections[s], name) != 0) continue;
        // Opening comes first, because it resets in_section and the row that enter_section then
        // sets.
        lodren_runtime_ui_open(ui);
        lodren_runtime_ui_enter_section(ui, s);
        return 1;
    }
    return 0;
}

// The section index stays, so the list comes back with the section just left highlighted.
void lodren_runtime_ui_leave_section(LodrenRuntimeUi *ui) {
    if (!ui) return;
    ui->in_section = 0;
    ui->row = 0;
    clear_folder(ui);
}

int lodren_runtime_ui_enter_folder(LodrenRuntimeUi *ui, uint64_t row) {
    return ui && enter_folder_row(ui, row) ? 1 : 0;
}

int lodren_runtime_ui_leave_folder(LodrenRuntimeUi *ui) {
    if (!ui || !ui->folder[0]) return 0;
    // Drops the last part of the path: "More/Colors" becomes "More", and "More" becomes empty, the
    // section's own page.
    char *slash = std::strrchr(ui->folder, '/');
    if (slash)
        *slash = '\0';
    else
        ui->folder[0] = '\0';
    // Takes back the row saved on entry, so the selection returns to the folder just left.
    ui->row = ui->depth ? ui->row_stack[--ui->depth] : 0;
    return 1;
}

void lodren_runtime_ui_page_title(const LodrenRuntimeUi *ui, char *out, size_t capacity) {
    if (!out || capacity == 0) return;
    out[0] = '\0';
    if (!ui || !section_in_range(ui)) return;
    char page[PAGE_NAME_BYTES];
    page_name(ui, page);
    size_t at = 0;
    // Each turn writes at most 3 bytes and starts with at least 5 free, so the terminator fits.
    // "Video/More" becomes "Video > More"; a buffer under 5 bytes gives an empty title.
    for (const char *c = page; *c && capacity - at >= 5; ++c) {
        if (*c == '/') {
            std::memcpy(out + at, " > ", 3);
            at += 3;
        } else {
            out[at++] = *c;
        }
    }
    out[at] = '\0';
}

uint64_t lodren_runtime_ui_page_entry_count(const LodrenRuntimeUi *ui) {
    return ui ? page_walk(ui, ALL_ROWS, nullptr) : 0;
}

// Null stands for a folder as well as for a row that does not exist; the name tells them apart, as
// it is filled for a folder only. For an item the caller takes the label from the item itself.
const LodrenRuntimeUiItem *lodren_runtime_ui_page_entry(const LodrenRuntimeUi *ui, uint64_t row, char *name,
                                                        size_t capacity) {
    if (name && capacity) name[0] = '\0';
    if (!ui) return nullptr;
    PageRow found;
    if (page_walk(ui, row, &found) <= row) return nullptr;
    if (!found.item && name && capacity) {
        const size_t n = found.folder_length < capacity - 1 ? found.folder_length : capacity - 1;
        std::memcpy(name, found.folder, n);
        name[n] = '\0';
    }
    return found.item;
}

// Counts only items whose path is exactly the section name; those in its folders are left out,
// unlike in page_entry_count, which follows the current page and lists folders as rows.
uint64_t lodren_runtime_ui_section_item_count(const LodrenRuntimeUi *ui, uint64_t section) {
    if (!ui || section >= ui->section_count) return 0;
    uint64_t count = 0;
    for (uint64_t i = 0; i < ui->item_count; ++i)
        if (ui->items[i].path && std::strcmp(ui->items[i].path, ui->sections[section]) == 0) ++count;
    return count;
}

const LodrenRuntimeUiItem *lodren_runtime_ui_section_item(const LodrenRuntimeUi *ui, uint64_t section, uint64_t n) {
    if (!ui || section >= ui->section_count) return nullptr;
    for (uint64_t i = 0; i < ui->item_count; ++i)
        if (ui->items[i].path && std::strcmp(ui->items[i].path, ui->sections[section]) == 0 && n-- == 0)
            return &ui->items[i];
    return nullptr;
}

// Without an is_enabled callback each item counts as enabled.
int lodren_runtime_ui_item_enabled(const LodrenRuntimeUi *ui, const LodrenRuntimeUiItem *item) {
    if (!ui || !item) return 0;
    return !ui->is_enabled || ui->is_enabled(ui->user_data, item) ? 1 : 0;
}

int lodren_runtime_ui_current_value(const LodrenRuntimeUi *ui, const LodrenRuntimeUiItem *item, int32_t *value) {
    if (!ui || !item || !value || !ui->get_value) return 0;
    return ui->get_value(ui->user_data, item, value) ? 1 : 0;
}

// Acts on the selected row. Accept sets delta to 1, so on a range it raises the value by a step;
// left and right come without accept and therefore do nothing on folders, actions and texts.
void lodren_runtime_ui_adjust_current(LodrenRuntimeUi *ui, int delta, int accept, int repeat) {
    if (!ui || !section_in_range(ui)) return;
    PageRow found;
    if (page_walk(ui, ui->row, &found) <= ui->row) return;
    const LodrenRuntimeUiItem *item = found.item;
    if (!item) {
        if (accept && !repeat) enter_folder_row(ui, ui->row);
        return;
    }
    // Needed even with skip_disabled, as the selection can rest on a disabled row when no other
    // can be chosen.
    if (!lodren_runtime_ui_item_enabled(ui, item)) return;
    if (accept) delta = 1;
    switch (item->kind) {
        case LODREN_RUNTIME_UI_ACTION:
            if (accept && !repeat) run_action(ui, item);
            break;
        case LODREN_RUNTIME_UI_TEXT:
            if (!accept || repeat) break;
            // The field is filled with the present text before text entry is switched on, so
            // editing starts from the stored value.
            lodren_runtime_ui_current_text(ui, item, ui->edit_text, sizeof ui->edit_text);
            ui->text_active = 1;
            break;
        case LODREN_RUNTIME_UI_TOGGLE:
        case LODREN_RUNTIME_UI_RANGE:
        case LODREN_RUNTIME_UI_CHOICE: change_value(ui, item, delta, repeat); break;
        default: break;
    }
}

void lodren_runtime_ui_current_text(const LodrenRuntimeUi *ui, const LodrenRuntimeUiItem *item, char *buffer,
                                    size_t capacity) {
    if (!buffer || capacity == 0) return;
    buffer[0] = '\0';
    if (!ui || !item || !ui->get_text) return;
    // If the callback fails, whatever it wrote is discarded. The last byte is then set in any
    // case, which ends a text that filled the whole buffer.
    if (!ui->get_text(ui->user_data, item, buffer, capacity)) buffer[0] = '\0';
    buffer[capacity - 1] = '\0';
}

// A null text is passed on as an empty one. If set_text refuses, the status and on_changed are
// left alone.
int lodren_runtime_ui_commit_text(LodrenRuntimeUi *ui, const LodrenRuntimeUiItem *item, const char *text) {
    if (!ui || !item || !ui->set_text || !ui->set_text(ui->user_data, item, text ? text : "")) return 0;
    show_status(ui, "Saved", NOTE_FRAMES);
    if (ui->on_changed) ui->on_changed(ui->user_data);
    return 1;
}

int lodren_runtime_ui_wants_text_input(const LodrenRuntimeUi *ui) { return ui && ui->open && ui->text_active ? 1 : 0; }

void lodren_runtime_ui_set_backdrop(LodrenRuntimeUi *ui, float dim, float opacity) {
    if (!ui) return;
    const auto unit = [](float v) { return v >= 0.0f ? (v <= 1.0f ? v : 1.0f) : 0.0f; };  // NaN gives 0
    ui->backdrop_dim = unit(dim);
    ui->backdrop_opacity = unit(opacity);
}

// Any message set here also cancels a confirmation that is waiting, since show_status drops it.
void lodren_runtime_ui_set_status(LodrenRuntimeUi *ui, const char *text) {
    if (ui) show_status(ui, text, STATUS_FRAMES);
}

// Lets a caller ask for a second press itself: the first call shows the prompt and returns 0, a
// call for the same id while the prompt is timed returns 1. It shares its state with the prompts
// of run_action, so only one question can be open. The item is kept by pointer and has to stay
// valid until the answer.
int lodren_runtime_ui_confirm(LodrenRuntimeUi *ui, const LodrenRuntimeUiItem *item, const char *prompt) {
    if (!ui || !item) return 0;
    if (ui->pending_confirm && ui->status_frames > 0 && same_id(ui->pending_confirm, item)) {
        ui->pending_confirm = nullptr;
        return 1;
    }
    show_status(ui, prompt ? prompt : "Press again to confirm", STATUS_FRAMES);
    ui->pending_confirm = item;
    return 0;
}

// Null or empty title and body together take the toast away; either one alone keeps it visible.
void lodren_runtime_ui_set_toast(LodrenRuntimeUi *ui, const char *title, const char *body) {
    if (!ui) return;
    copy_text(ui->toast_title, sizeof ui->toast_title, title);
    copy_text(ui->toast_body, sizeof ui->toast_body, body);
}

int lodren_runtime_ui_toast_visible(const LodrenRuntimeUi *ui) {
    return ui && (ui->toast_title[0] || ui->toast_body[0]) ? 1 : 0;
}

// The row functions from here on give one list for drawing: the sections at the top level, the
// current page inside a section. Count, selection and rows have to switch on in_section alike, or
// the indexes would not match.
uint64_t lodren_runtime_ui_view_row_count(const LodrenRuntimeUi *ui) {
    if (!ui) return 0;
    return ui->in_section ? lodren_runtime_ui_page_entry_count(ui) : ui->section_count;
}

uint64_t lodren_runtime_ui_view_selected_row(const LodrenRuntimeUi *ui) {
    if (!ui) return 0;
    return ui->in_section ? ui->row : ui->section;
}

int lodren_runtime_ui_view_row(const LodrenRuntimeUi *ui, uint64_t index, LodrenRuntimeUiViewRow *row) {
    if (!ui || !row || index >= lodren_runtime_ui_view_row_count(ui)) return 0;
    // Section and folder rows rely on this for their null item and empty value.
    std::memset(row, 0, sizeof *row);
    row->enabled = 1;
    if (!ui->in_section) {
        copy_text(row->label, sizeof row->label, ui->sections[index]);
        return 1;
    }
    // Writes a folder's name straight into the label; for an item the label is empty afterwards
    // and is filled from the item below.
    row->item = lodren_runtime_ui_page_entry(ui, index, row->label, sizeof row->label);
    if (row->item) {
        copy_text(row->label, sizeof row->label, row->item->label);
        row->enabled = lodren_runtime_ui_item_enabled(ui, row->item);
        lodren_runtime_ui_detail::value_text(ui, row->item, true, row->value, sizeof row->value);
    }
    return 1;
}

}  // extern "C"
