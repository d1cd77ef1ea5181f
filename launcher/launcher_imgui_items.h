// What ImGui reports about each item it lays out while the context's
// TestEngineHookItems is set: scripted checks find widgets by label.
#pragma once

#include <string>
#include <vector>

#include "imgui.h"

struct LauncherUiItem {
    ImGuiID id;
    std::string label;
    ImVec2 min, max;
    bool disabled;
};

// Items recorded since the last clear, in submission order.
const std::vector<LauncherUiItem> &launcher_ui_items();
void launcher_ui_items_clear();
// The last recorded item with that label, or null.
const LauncherUiItem *launcher_ui_item(const char *label);
