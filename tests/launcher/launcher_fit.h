// Whether what one launcher frame laid out fits where it is drawn: read from
// ImGui's own records after the frame, so every text, button and card of the
// real views counts, whichever view or dialog drew it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "imgui.h"
#include "imgui_internal.h"
#include "launcher_imgui_items.h"

namespace launcher_fit {

// Half a pixel for rounding.
inline constexpr float kSlack = 0.5f;

inline std::string span(float from, float to) {
    char text[64];
    std::snprintf(text, sizeof text, "%.0f..%.0f", from, to);
    return text;
}

// The label ImGui draws for an item: the text before "##".
inline std::string shown_label(const std::string &label) {
    const std::size_t hidden = label.find("##");
    return hidden == std::string::npos ? label : label.substr(0, hidden);
}

// Every place where the last frame drew past its pane, one line each:
//  - a dialog or other top window not wholly inside the display;
//  - a window whose content reaches past its right edge (nothing there
//    scrolls sideways), or past its bottom when it cannot scroll;
//  - a table column past the table's right edge, or a cell's content past
//    its column;
//  - a button whose label is wider than the button.
// Tooltips are not looked at: they show only on hover, placed by ImGui.
inline std::vector<std::string> faults() {
    ImGuiContext &g = *ImGui::GetCurrentContext();
    const ImVec2 display = g.IO.DisplaySize;
    std::vector<std::string> found;
    std::vector<std::string> names;
    for (ImGuiWindow *w : g.Windows) {
        if (!w->Active || (w->Flags & ImGuiWindowFlags_Tooltip)) continue;
        names.emplace_back(w->Name);
        const std::string name = w->Name;
        if (!(w->Flags & ImGuiWindowFlags_ChildWindow) &&
            (w->Pos.x < -kSlack || w->Pos.y < -kSlack || w->Pos.x + w->Size.x > display.x + kSlack ||
             w->Pos.y + w->Size.y > display.y + kSlack))
            found.push_back(name + ": window " + span(w->Pos.x, w->Pos.x + w->Size.x) + " x " +
                            span(w->Pos.y, w->Pos.y + w->Size.y) + " outside the display " + span(0, display.x) +
                            " x " + span(0, display.y));
        if (!w->ScrollbarX && w->DC.CursorMaxPos.x > w->InnerClipRect.Max.x + kSlack)
            found.push_back(name + ": content reaches " + span(w->InnerClipRect.Min.x, w->DC.CursorMaxPos.x) +
                            ", the pane ends at " + span(w->InnerClipRect.Min.x, w->InnerClipRect.Max.x));
        const bool scrolls =
            !(w->Flags & ImGuiWindowFlags_NoScrollWithMouse) || !(w->Flags & ImGuiWindowFlags_NoScrollbar);
        if (!scrolls && w->DC.CursorMaxPos.y > w->InnerClipRect.Max.y + kSlack)
            found.push_back(name + ": content reaches down to " + span(w->InnerClipRect.Min.y, w->DC.CursorMaxPos.y) +
                            " and cannot scroll; the pane ends at " +
                            span(w->InnerClipRect.Min.y, w->InnerClipRect.Max.y));
    }
    for (int i = 0; i < g.Tables.GetMapSize(); ++i) {
        ImGuiTable *table = g.Tables.TryGetMapData(i);
        if (!table || table->LastFrameActive != g.FrameCount || (table->Flags & ImGuiTableFlags_ScrollX)) continue;
        const std::string name =
            std::string(table->OuterWindow ? table->OuterWindow->Name : "?") + " table " + std::to_string(table->ID);
        const float right = table->InnerClipRect.Max.x;
        for (int n = 0; n < table->ColumnsCount; ++n) {
            const ImGuiTableColumn &c = table->Columns[n];
            if (c.WorkMaxX > right + kSlack)
                found.push_back(name + ": column " + std::to_string(n) + " " + span(c.WorkMinX, c.WorkMaxX) +
                                " past the table's edge at " + std::to_string(int(right)));
            const float content = std::max(c.ContentMaxXUnfrozen, c.ContentMaxXFrozen);
            if (content > c.ClipRect.Max.x + kSlack)
                found.push_back(name + ": column " + std::to_string(n) + " content reaches " +
                                span(c.ClipRect.Min.x, content) + ", the column ends at " +
                                span(c.ClipRect.Min.x, c.ClipRect.Max.x));
        }
    }
    for (const LauncherUiItem &item : launcher_ui_items()) {
        const std::string label = shown_label(item.label);
        if (label.empty() || std::find(names.begin(), names.end(), item.label) != names.end()) continue;
        const float width = ImGui::CalcTextSize(label.c_str()).x;
        if (width > item.max.x - item.min.x + kSlack)
            found.push_back("\"" + label + "\": its text is " + std::to_string(int(width)) + " wide in " +
                            span(item.min.x, item.max.x));
    }
    return found;
}

}  // namespace launcher_fit
