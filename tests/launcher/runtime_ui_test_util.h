// A host for runtime-menu tests: values, enabled flags and texts kept per
// item, every callback counted.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "lodren_runtime_ui.h"

namespace runtime_ui_test {

// Each callback is static and gets its Host back from `user`, which desc() sets to `this`, so a
// Host has to stay alive at the same address for as long as a menu uses its description. The maps
// and `disabled` go by item address, not by id: a test must fill them with pointers into the very
// array it hands to desc().
struct Host {
    std::map<const LodrenRuntimeUiItem *, int32_t> values;
    std::map<const LodrenRuntimeUiItem *, std::string> texts;
    std::vector<const LodrenRuntimeUiItem *> disabled;
    std::vector<std::string> actions;
    std::vector<int> open_changes;
    int changes = 0;
    int set_calls = 0;
    bool action_result = true;

    static Host &of(void *user) { return *static_cast<Host *>(user); }
    static int get_value(void *user, const LodrenRuntimeUiItem *item, int32_t *value) {
        auto &v = of(user).values;
        // An item with no stored value answers 0 and leaves `*value` untouched; set_value() adds
        // the entry, so a later read of the same item succeeds.
        const auto it = v.find(item);
        if (it == v.end()) return 0;
        *value = it->second;
        return 1;
    }
    static int set_value(void *user, const LodrenRuntimeUiItem *item, int32_t value) {
        ++of(user).set_calls;
        of(user).values[item] = value;
        return 1;
    }
    static int run_action(void *user, const LodrenRuntimeUiItem *item) {
        // A std::string can't be built from a null pointer, so an item without an id is logged as
        // an empty string.
        of(user).actions.push_back(item->id ? item->id : "");
        return of(user).action_result;
    }
    static int is_enabled(void *user, const LodrenRuntimeUiItem *item) {
        for (const auto *d : of(user).disabled)
            if (d == item) return 0;
        return 1;
    }
    static void on_changed(void *user) { ++of(user).changes; }
    static void on_open_changed(void *user, int open) { of(user).open_changes.push_back(open); }
    static int get_text(void *user, const LodrenRuntimeUiItem *item, char *buffer, size_t capacity) {
        auto &t = of(user).texts;
        const auto it = t.find(item);
        if (it == t.end()) return 0;
        // A text too long for the buffer is cut to capacity - 1 bytes plus the terminator, and the
        // answer is still 1.
        std::snprintf(buffer, capacity, "%s", it->second.c_str());
        return 1;
    }
    static int set_text(void *user, const LodrenRuntimeUiItem *item, const char *text) {
        of(user).texts[item] = text;
        return 1;
    }

    LodrenRuntimeUiDesc desc(const LodrenRuntimeUiItem *items, size_t count) {
        LodrenRuntimeUiDesc d{};
        d.title = "Settings";
        d.items = items;
        d.item_count = count;
        d.user_data = this;
        d.get_value = get_value;
        d.set_value = set_value;
        d.run_action = run_action;
        d.is_enabled = is_enabled;
        d.on_changed = on_changed;
        d.on_open_changed = on_open_changed;
        d.get_text = get_text;
        d.set_text = set_text;
        d.theme = "psx";
        return d;
    }
};

// Only the pointers are stored, so `id` and `path` must outlive the item; `id` doubles as the
// label.
inline LodrenRuntimeUiItem item(const char *id, const char *path, int32_t kind = LODREN_RUNTIME_UI_TOGGLE,
                                int32_t min = 0, int32_t max = 1, int32_t step = 1) {
    LodrenRuntimeUiItem i{};
    i.id = id;
    i.path = path;
    i.label = id;
    i.kind = kind;
    i.min = min;
    i.max = max;
    i.step = step;
    return i;
}

// Counts the status line down as a frame of the software renderer does.
inline void frames(LodrenRuntimeUi *ui, int n) {
    // The 32 passed last is the length of a row in bytes: 8 pixels of 4 bytes.
    uint32_t pixel[8 * 8];
    for (int i = 0; i < n; ++i) lodren_runtime_ui_render_argb8888(ui, pixel, 8, 8, 32);
}

}  // namespace runtime_ui_test
