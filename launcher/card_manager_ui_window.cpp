// The memory-card manager's window: both card panes side by side over a
// canvas that scrolls when the window is narrow, the backup folders above,
// the notice below, and the save details.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "card_manager_ui.h"
#include "imgui.h"
#include "launcher_theme.h"

namespace card_manager_ui {

namespace {

const ImVec4 kValid(0.35f, 0.85f, 0.55f, 1.0f);
const ImVec4 kDamaged(1.0f, 0.4f, 0.35f, 1.0f);
const ImU32 kUsedBlock = IM_COL32(60, 160, 130, 255);

void muted(const char *text) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
}

// Text after "##" is left out of the measurement, as ImGui does not draw it. Flow and bar_rows
// both measure through here, which keeps the counted rows equal to the drawn ones.
float button_width(const char *label, float limit) {
    const float w = ImGui::CalcTextSize(label, nullptr, true).x + 2 * ImGui::GetStyle().FramePadding.x;
    return std::min(w, limit);
}

// Buttons that stay on one line while they fit the row and wrap otherwise.
class Flow {
public:
    // Takes the row's edges from the cursor, so a Flow must be created where its first button will
    // stand.
    Flow() : left_(ImGui::GetCursorScreenPos().x), right_(left_ + ImGui::GetContentRegionAvail().x) {}
    bool button(const char *label, bool enabled) {
        const float w = button_width(label, right_ - left_);
        // Compares with the right edge of the last submitted item, so no other item may come
        // between two buttons. With the row ending at 400, the last button at 300 and a spacing of
        // 8, a 90 pixel button ends at 398 and stays; one of 100 wraps.
        if (!first_ && ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + w <= right_) ImGui::SameLine();
        first_ = false;
        // A disabled button does not report clicks, so callers can act on the result without
        // testing `enabled` again.
        ImGui::BeginDisabled(!enabled);
        const bool clicked = ImGui::Button(label, ImVec2(w, 0));
        ImGui::EndDisabled();
        return clicked;
    }

private:
    float left_, right_;
    bool first_ = true;
};

// Rows the action bar needs in `width`.
int bar_rows(const char *const *labels, int count, float width) {
    // Repeats Flow's wrapping without drawing, so the pane can reserve the height beforehand.
    // Widths 60, 80 and 70 in 200 pixels with a spacing of 8 reach 148, then 226, which is too
    // wide: the third starts row two.
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    int rows = 1;
    float x = 0;
    for (int i = 0; i < count; ++i) {
        const float w = button_width(labels[i], width);
        // The `x > 0` test keeps the first button from opening a second row.
        if (x > 0 && x + spacing + w > width) {
            ++rows;
            x = w;
        } else {
            x += (x > 0 ? spacing : 0) + w;
        }
    }
    return rows;
}

// The circular arrow in the three spaces the Refresh label begins with.
void refresh_glyph() {
    // Reads the last item's rectangle, so this must run directly after the Refresh button. It only
    // draws and submits no item, which leaves the Flow's next placement and the tooltip's hover
    // test on the button.
    const ImVec2 min = ImGui::GetItemRectMin();
    const float r = 0.27f * ImGui::GetFontSize();
    const ImVec2 c(min.x + ImGui::GetStyle().FramePadding.x + r, min.y + ImGui::GetFrameHeight() / 2);
    ImDrawList *dl = ImGui::GetWindowDrawList();
    const ImU32 col = ImGui::GetColorU32(ImGuiCol_Text);
    dl->PathArcTo(c, r, -2.1f, 2.5f, 16);
    dl->PathStroke(col, 0, 1.5f);
    dl->AddTriangleFilled(ImVec2(c.x + r, c.y - r), ImVec2(c.x + r + 2, c.y + 1), ImVec2(c.x - 1, c.y - r), col);
}

void block_map(const cardview::Card &card) {
    // Fifteen squares and fourteen gaps of 3 pixels, 42 in all, fill the row. A width of 300 gives
    // squares of 17.2; 500 would give about 30.5 and is held at 22.
    const float s = std::clamp((ImGui::GetContentRegionAvail().x - 42) / 15, 2.0f, 22.0f);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImDrawList *dl = ImGui::GetWindowDrawList();
    for (int i = 0; i < 15; ++i) {
        const ImVec2 min(at.x + float(i) * (s + 3), at.y), max(min.x + s, min.y + s);
        dl->AddRectFilled(min, max, card.used[i] ? kUsedBlock : ImGui::GetColorU32(ImGuiCol_FrameBg), 3);
        // The squares are plain drawing, not items, so hovering is tested by rectangle.
        // IsWindowHovered keeps the tooltip away when another window covers the map.
        if (ImGui::IsMouseHoveringRect(min, max) && ImGui::IsWindowHovered())
            ImGui::SetTooltip("Block %d: %s", i + 1, card.used[i] ? "Used" : "Free / deleted");
    }
    // Drawing does not move the cursor; the dummy reserves the map's area so the table starts
    // below it.
    ImGui::Dummy(ImVec2(15 * s + 14 * 3, s));
}

void icon(const cardview::Save &save, ImVec2 at) {
    ImDrawList *dl = ImGui::GetWindowDrawList();
    // Drawn first, so a save without icons still shows an empty tile and transparent pixels show
    // this background.
    dl->AddRectFilled(at, ImVec2(at.x + 32, at.y + 32), ImGui::GetColorU32(ImGuiCol_FrameBg), 4);
    if (save.icons.empty()) return;
    const std::vector<uint8_t> &frame = save.icons[icon_frame(ImGui::GetTime(), save.icons.size())];
    // A frame is 16 by 16 pixels of four bytes, each drawn as a 2 by 2 square to fill the 32 pixel
    // tile. Pixel 37 is column 5, row 2, so it lands 10 right and 4 down. Every frame must hold
    // the full 1024 bytes.
    for (int i = 0; i < 256; ++i) {
        const uint8_t *px = &frame[std::size_t(i) * 4];
        if (!px[3]) continue;
        const ImVec2 min(at.x + float(2 * (i % 16)), at.y + float(2 * (i / 16)));
        dl->AddRectFilled(min, ImVec2(min.x + 2, min.y + 2), IM_COL32(px[0], px[1], px[2], px[3]));
    }
}

const char *copy_label(int slot) { return slot ? "Copy to Card 1" : "Copy to Card 2"; }

void save_table(LauncherModel *model, int slot) {
    const cardview::View &v = card(slot);
    const bool editable = v.loaded && v.card.structure_ok;
    // Leaves one text line below the table, where the hint for an empty card goes, but keeps at
    // least 90 pixels for the list.
    const float height = std::max(90.0f, ImGui::GetContentRegionAvail().y - ImGui::GetTextLineHeightWithSpacing());
    const ImGuiTableFlags flags =
        ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_ScrollY;
    if (!ImGui::BeginTable("saves", 3, flags, ImVec2(0, height))) return;
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableSetupColumn("Icon", ImGuiTableColumnFlags_WidthFixed, 38);
    ImGui::TableSetupColumn("Save / PS1 file", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("Blocks", ImGuiTableColumnFlags_WidthFixed, ImGui::CalcTextSize("Blocks").x);
    ImGui::TableHeadersRow();
    // At least 36 pixels, because the 32 pixel icon is drawn 2 pixels down; larger fonts grow the
    // row to hold title and file name.
    const float row_h = std::max(36.0f, 2 * ImGui::GetTextLineHeightWithSpacing());
    // The list may change under a click (a copy or delete refreshes it).
    for (std::size_t i = 0; i < card(slot).card.saves.size(); ++i) {
        // A copy, not a reference: the menu actions below can replace the list while this row
        // still has its icon and text to draw.
        const cardview::Save save = card(slot).card.saves[i];
        ImGui::TableNextRow(0, row_h);
        // The rows share the labels "##save" and "save_actions"; the index keeps their ImGui ids
        // apart.
        ImGui::PushID(int(i));
        ImGui::TableSetColumnIndex(0);
        // Remembered before the Selectable moves the cursor, so the icon can be drawn over the row
        // afterwards.
        const ImVec2 at = ImGui::GetCursorScreenPos();
        if (ImGui::Selectable("##save", card(slot).selected == int32_t(i),
                              ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowOverlap,
                              ImVec2(0, row_h)))
            select(slot, int32_t(i));
        if (editable && ImGui::BeginDragDropSource()) {
            cardview::Drag drag;
            // Drag has four padding bytes after `card`. Clearing the whole struct gives them a
            // defined value, as the payload is handed over as raw bytes.
            std::memset(&drag, 0, sizeof drag);
            drag.card = slot;
            drag.index = i;
            drag.revision = v.revision;
            // ImGui copies the payload, so the local variable may go out of scope while the drag
            // continues.
            ImGui::SetDragDropPayload("PS1_CARD_SAVE", &drag, sizeof drag);
            ImGui::PushTextWrapPos(ImGui::GetFontSize() * 20);
            ImGui::TextWrapped("%s", save.title.c_str());
            ImGui::PopTextWrapPos();
            ImGui::Text("Copy %zu block(s)", save.blocks.size());
            ImGui::EndDragDropSource();
        }
        if (ImGui::BeginPopupContextItem("save_actions")) {
            // The actions work on the slot's selection, not on this row, so the row is selected
            // before any menu item can run.
            select(slot, int32_t(i));
            if (ImGui::MenuItem(copy_label(slot), nullptr, false, editable)) copy_selected(model, slot);
            if (ImGui::MenuItem("Export", nullptr, false, editable)) request_export(slot);
            if (ImGui::MenuItem("Delete from draft", nullptr, false, editable)) request_delete(slot);
            if (ImGui::MenuItem("Details")) request_details(slot);
            ImGui::EndPopup();
        }
        icon(save, ImVec2(at.x, at.y + 2));
        ImGui::TableSetColumnIndex(1);
        const float width = ImGui::GetContentRegionAvail().x;
        ImGui::TextUnformatted(fit(save.title, width).c_str());
        ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
        ImGui::TextUnformatted(fit(save.file, width).c_str());
        ImGui::PopStyleColor();
        ImGui::TableSetColumnIndex(2);
        ImGui::Text("%zu", save.blocks.size());
        ImGui::PopID();
    }
    ImGui::EndTable();
}

void body(LauncherModel *model, int slot) {
    const cardview::View &v = card(slot);
    const bool editable = v.loaded && v.card.structure_ok;
    ImGui::Text("Memory Card %d%s", slot + 1, v.dirty ? "  * Unsaved changes" : "");
    const std::string name = v.path.empty() ? "No card selected" : path_utf8(v.path.filename());
    ImGui::TextUnformatted(fit(name, ImGui::GetContentRegionAvail().x).c_str());
    if (!v.path.empty() && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", path_utf8(v.path).c_str());
    Flow top;
    if (top.button("Open Card", true)) request_open(slot, {});
    if (top.button("   Refresh", true)) request_refresh(slot);
    refresh_glyph();
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Read the card again. No backup is created.");
    // Writing in place needs changes, a sound structure and a writable file. Save As below asks
    // only for a loaded, sound card, so it also serves a read-only one.
    if (top.button("Save Card", v.dirty && editable && v.writable)) request_save_in_place(slot);
    if (top.button("Save Card As", editable)) request_save(slot);
    // The buttons above are already drawn at this point, so an unavailable card can still be
    // refreshed or replaced.
    if (!v.message.empty()) {
        ImGui::TextWrapped("Unavailable: %s", v.message.c_str());
        return;
    }
    if (!v.loaded) return;
    ImGui::TextColored(v.card.valid ? kValid : kDamaged, "%s | %d / 15 blocks free",
                       v.card.valid ? "Valid card" : "Damaged card", v.card.free_blocks);
    if (v.read_only) muted("Disk file is read-only: use Save Card As.");
    for (const std::string &problem : v.card.problems) ImGui::TextWrapped("%s", problem.c_str());
    block_map(v.card);
    save_table(model, slot);
    if (card(slot).card.saves.empty() && card(slot).card.valid) muted("No saves. Drop a save from the other card here.");
}

void details_window() {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // The flag set by request_details is what opens the popup; the IsPopupOpen test prevents
    // opening it anew on each frame.
    if (details_open() && !ImGui::IsPopupOpen("Save details")) {
        ImGui::SetNextWindowSize(ImVec2(std::min(display.x - 40, 700.0f), std::min(display.y - 40, 570.0f)),
                                 ImGuiCond_Appearing);
        ImGui::OpenPopup("Save details");
    }
    bool keep = true;
    if (ImGui::BeginPopupModal("Save details", &keep)) {
        const int slot = details_slot();
        const cardview::View &v = card(slot);
        // The selection may have vanished while the details were open; then only the Close button
        // is shown.
        if (v.selected >= 0 && std::size_t(v.selected) < v.card.saves.size()) {
            const cardview::Save &s = v.card.saves[std::size_t(v.selected)];
            ImGui::TextWrapped("%s", s.title.c_str());
            ImGui::Separator();
            ImGui::Text("Memory Card: %d", slot + 1);
            ImGui::TextWrapped("Path: %s", path_utf8(v.path).c_str());
            ImGui::Text("PS1 file: %s", s.file.c_str());
            ImGui::Text("Game ID: %s", s.game_id.c_str());
            ImGui::Text("Region: %s", s.region.c_str());
            ImGui::Text("Size: %zu bytes | %zu blocks | %zu icon frames", std::size_t(s.size), s.blocks.size(),
                        s.icons.size());
            ImGui::Text("Structure: %s",
                        v.card.structure_ok ? "Valid chain and directory" : "Card has errors / unsupported features");
            muted("PS1 cards do not store per-save modification dates.");
            if (ImGui::CollapsingHeader("Raw Shift-JIS title (unchanged)")) ImGui::TextWrapped("%s", s.raw_title.c_str());
        }
        if (ImGui::Button("Close")) close_details();
        // Closing follows the flag, so it works the same whether the button here or other code
        // cleared it.
        if (!details_open()) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    // Stands outside the block because BeginPopupModal returns false once the close box is used.
    // With the flag left set, the next frame would open the popup again.
    if (!keep) close_details();
}

}  // namespace

std::string fit(const std::string &text, float width) {
    if (ImGui::CalcTextSize(text.c_str()).x <= width) return text;
    // Takes one character off the end at a time and measures again with the dots added, until it
    // fits.
    std::string cut = text;
    while (!cut.empty()) {
        if (ImGui::CalcTextSize((cut + "...").c_str()).x <= width) return cut + "...";
        // Steps back from the last byte over UTF-8 continuation bytes to the character's first
        // byte. For the bytes 61 C3 A9 it goes from A9 to C3 and cuts there, leaving 61 and no
        // half character.
        std::size_t end = cut.size() - 1;
        while (end > 0 && (static_cast<unsigned char>(cut[end]) & 0xC0) == 0x80) --end;
        cut.resize(end);
    }
    // Returned even when the dots alone are wider than `width`.
    return "...";
}

std::size_t icon_frame(double seconds, std::size_t frames) {
    // Also keeps the modulo below from dividing by zero.
    if (frames == 0) return 0;
    const double period = frames == 2 ? 0.32 : 0.22;
    // After 1.0 second, three frames give 1.0 / 0.22 = 4.5, so step 4 and frame 1; two frames give
    // 1.0 / 0.32 = 3.1, so step 3 and also frame 1.
    return std::size_t(std::floor(seconds / period)) % frames;
}

bool drop(int slot, const void *data, int size) {
    if (!data || size != int(sizeof(cardview::Drag))) return false;
    cardview::Drag drag;
    // Copied out because the payload is plain bytes with no promise of alignment for Drag.
    std::memcpy(&drag, data, sizeof drag);
    copy_entry(drag, slot);
    // True means the payload was understood. A copy the service refuses still returns true and
    // shows its reason in the notice.
    return true;
}

void pane(LauncherModel *model, int slot, ImVec2 size) {
    // Both panes use the same child and button names; the slot number keeps their ids and state
    // apart.
    ImGui::PushID(slot);
    ImGui::BeginChild("card_pane", size, ImGuiChildFlags_Borders, ImGuiWindowFlags_NoScrollbar);
    const char *const bar[] = {"Export", "Import", copy_label(slot), "Delete", "Details"};
    const ImGuiStyle &style = ImGui::GetStyle();
    // Height kept free under the body for the action bar. Two rows of 24 pixels and a vertical
    // padding of 8 reserve 64. The labels must be those drawn below, in the same order, or the row
    // count is off.
    const float reserved = float(bar_rows(bar, 5, ImGui::GetContentRegionAvail().x)) *
                               ImGui::GetFrameHeightWithSpacing() +
                           2 * style.WindowPadding.y;
    // ImGui reads a height of 0 or less as "use the remaining space", so a pane too small for the
    // bar is held at 1 pixel.
    ImGui::BeginChild("card_body", ImVec2(0, std::max(1.0f, ImGui::GetContentRegionAvail().y - reserved)));
    body(model, slot);
    ImGui::EndChild();
    const cardview::View &v = card(slot);
    const bool editable = v.loaded && v.card.structure_ok;
    // The drop target attaches to the last item, here the body child, so it has to follow its
    // EndChild directly.
    if (editable && ImGui::BeginDragDropTarget()) {
        if (const ImGuiPayload *p = ImGui::AcceptDragDropPayload("PS1_CARD_SAVE")) drop(slot, p->Data, p->DataSize);
        ImGui::EndDragDropTarget();
    }
    // Evaluated after the body and the drop, both of which can change the selection or the list in
    // this same frame.
    const bool chosen = card(slot).selected >= 0 && std::size_t(card(slot).selected) < card(slot).card.saves.size();
    Flow actions;
    if (actions.button(bar[0], chosen && editable)) request_export(slot);
    if (actions.button(bar[1], editable)) request_import(slot);
    if (actions.button(bar[2], chosen && editable)) copy_selected(model, slot);
    if (actions.button(bar[3], chosen && editable)) request_delete(slot);
    if (actions.button(bar[4], chosen)) request_details(slot);
    ImGui::EndChild();
    ImGui::PopID();
}

void draw(LauncherModel *model, const LauncherTheme &) {
    if (!is_open()) return;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // Sizes are given for a 16 pixel font and grow with it: at 24 pixels the scale is 1.5 and the
    // preferred width 1920, still limited to the display less 24.
    const float scale = ImGui::GetFontSize() / 16;
    const ImVec2 most(display.x - 24, display.y - 24);
    // The size is set only in the frame that opens the popup, so the user's own resizing is kept
    // afterwards.
    if (!ImGui::IsPopupOpen("Memory Card Manager")) {
        ImGui::SetNextWindowSize(ImVec2(std::min(most.x, scale * 1280), std::min(most.y, scale * 840)));
        ImGui::OpenPopup("Memory Card Manager");
    }
    ImGui::SetNextWindowSizeConstraints(ImVec2(std::min(most.x, scale * 620), std::min(most.y, scale * 330)), most);
    bool keep = true;
    const bool shown = ImGui::BeginPopupModal("Memory Card Manager", &keep,
                                              ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoSavedSettings);
    // Must come before the return below, as the modal reports false in the frame its close box is
    // used. If a slot has unsaved changes the manager stays open, and the next frame opens the
    // popup again with the guard's dialog in it.
    if (!keep) close_window();
    if (!shown) return;
    const ImGuiStyle &style = ImGui::GetStyle();
    ImGui::TextWrapped("Drag or copy saves between card drafts. Disk files change only when you choose Save Card.");
    if (ImGui::CollapsingHeader("Backup locations (required before Save)")) {
        ImGui::TextWrapped("Choose two folders on distinct local file systems. Opening cards creates no backups. "
                           "Existing backup versions are verified and reused.");
        for (int i = 0; i < 2; ++i) {
            const std::string folder = backup_folder(i);
            ImGui::PushID(i);
            ImGui::AlignTextToFramePadding();
            ImGui::Text("%s: %s", i ? "Secondary" : "Primary", folder.empty() ? "Not configured" : folder.c_str());
            ImGui::SameLine();
            if (ImGui::Button("Choose backup folder")) choose_backup_folder(model, i);
            ImGui::PopID();
        }
    }
    // Leaves one text line and its spacing for the notice at the bottom, with at least 70 pixels
    // for the cards.
    const float canvas_h =
        std::max(70.0f, ImGui::GetContentRegionAvail().y - ImGui::GetTextLineHeightWithSpacing() - style.ItemSpacing.y);
    ImGui::BeginChild("cards_canvas", ImVec2(0, canvas_h), 0, ImGuiWindowFlags_HorizontalScrollbar);
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float need = scale * 560 + style.ItemSpacing.x;
    // Below the needed width the panes keep their size and the canvas scrolls. At scale 1 with a
    // spacing of 8 the need is 568, so 500 available pixels still give two panes of 280.
    const float width = std::max(avail.x, need);
    // When the canvas scrolls sideways, the scrollbar's height is taken off so the panes do not
    // reach under it.
    const float height = avail.x < need ? avail.y - style.ScrollbarSize : avail.y;
    const ImVec2 size((width - style.ItemSpacing.x) / 2, std::max(60.0f, height));
    pane(model, 0, size);
    ImGui::SameLine();
    pane(model, 1, size);
    ImGui::EndChild();
    if (*notice()) {
        ImGui::TextUnformatted(fit(notice(), ImGui::GetContentRegionAvail().x).c_str());
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", notice());
    }
    // Details and dialogs are submitted before EndPopup, so their popups nest inside the manager's
    // modal and can be used while it is open.
    details_window();
    dialogs();
    // A dialog or the guard may have closed the manager during this frame. CloseCurrentPopup acts
    // on the popup being built, so it has to run before EndPopup.
    if (!is_open()) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

}  // namespace card_manager_ui
