/*
 * Collects the items ImGui reports through its test-engine hooks into one list that grows until it
 * is cleared. An item is added with an empty label first; the later report for its id fills the
 * label in, so a search by label finds it only after both.
 */
#include "launcher_imgui_items.h"

#include <cstring>

#include "imgui_internal.h"

namespace {

std::vector<LauncherUiItem> s_items;

// Searches from the back, so an id submitted twice gives its newest entry.
LauncherUiItem *last_with_id(ImGuiID id) {
    for (auto it = s_items.rbegin(); it != s_items.rend(); ++it)
        if (it->id == id) return &*it;
    return nullptr;
}

}  // namespace

const std::vector<LauncherUiItem> &launcher_ui_items() { return s_items; }
void launcher_ui_items_clear() { s_items.clear(); }

const LauncherUiItem *launcher_ui_item(const char *label) {
    for (auto it = s_items.rbegin(); it != s_items.rend(); ++it)
        if (label && it->label == label) return &*it;
    return nullptr;
}

void ImGuiTestEngineHook_ItemAdd(ImGuiContext *, ImGuiID id, const ImRect &bb, const ImGuiLastItemData *item_data) {
    const bool disabled = item_data && (item_data->ItemFlags & ImGuiItemFlags_Disabled);
    s_items.push_back({id, {}, bb.Min, bb.Max, disabled});
}

void ImGuiTestEngineHook_ItemInfo(ImGuiContext *, ImGuiID id, const char *label, ImGuiItemStatusFlags) {
    if (LauncherUiItem *item = last_with_id(id)) item->label = label ? label : "";
}

void ImGuiTestEngineHook_Log(ImGuiContext *, const char *, ...) {}

// The returned text belongs to s_items: recording another item or clearing the list can invalidate
// it.
const char *ImGuiTestEngine_FindItemDebugLabel(ImGuiContext *, ImGuiID id) {
    const LauncherUiItem *item = last_with_id(id);
    return item ? item->label.c_str() : nullptr;
}
