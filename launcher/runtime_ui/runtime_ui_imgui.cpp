/*
 * Draws the menu anew each frame from the LodrenRuntimeUi passed in, which holds the selection,
 * the open folder, the text being edited and the toast. The render entry looks up the theme, draws
 * the window when the menu is open, then the toast. Sizes come from measuring helpers that run
 * both when a window size is tried and when it is drawn, so measuring and drawing must use the
 * same widths, gaps and texts. Widgets write the selected section or row straight into the menu
 * and then call the lodren_runtime_ui functions, which act on that selection.
 */
#include "runtime_ui_imgui.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "imgui.h"
#include "launcher_theme.h"

namespace {

// Scales alpha alone, so a theme colour can fade with the backdrop while its red, green and blue
// stay as the theme gives them.
ImVec4 colour(const float c[4], float alpha_scale = 1.0f) { return ImVec4(c[0], c[1], c[2], c[3] * alpha_scale); }

ImU32 colour_u32(const float c[4], float alpha_scale = 1.0f) {
    return ImGui::ColorConvertFloat4ToU32(colour(c, alpha_scale));
}

// A null text becomes an empty string, and a text longer than the buffer is cut with its
// terminator kept.
void copy_text(char *out, size_t capacity, const char *text) { std::snprintf(out, capacity, "%s", text ? text : ""); }

}  // namespace

// Kinds that need no number are answered first; the rest go through
// lodren_runtime_ui_current_value, and whatever is neither a toggle nor a choice with labels falls
// through to the number formats at the end. The output is cleared before the menu and item are
// checked, so a null one leaves an empty string.
void lodren_runtime_ui_imgui_value_text(const LodrenRuntimeUi *menu, const LodrenRuntimeUiItem *item, char *out,
                                        size_t capacity) {
    if (!out || capacity == 0) return;
    out[0] = '\0';
    if (!menu || !item) return;
    if (item->kind == LODREN_RUNTIME_UI_ACTION) return copy_text(out, capacity, "OPEN");
    if (item->kind == LODREN_RUNTIME_UI_TEXT) {
        lodren_runtime_ui_current_text(menu, item, out, capacity);
        // Since out was cleared at the start, a text that is empty and one that was never written
        // both end here.
        if (!out[0]) copy_text(out, capacity, "(not set)");
        return;
    }
    int32_t value = 0;
    if (!lodren_runtime_ui_current_value(menu, item, &value)) return copy_text(out, capacity, "Unavailable");
    if (item->kind == LODREN_RUNTIME_UI_TOGGLE) return copy_text(out, capacity, value ? "On" : "Off");
    if (item->kind == LODREN_RUNTIME_UI_CHOICE && item->choices) {
        const char *label = nullptr;
        // With a value table the label is found by comparing values, and the last match wins on
        // duplicates. Without one, choices count up from min: min 2 and value 4 give choices[2].
        // The subtraction is done in 64 bits so that extreme values cannot overflow, and a value
        // outside the table leaves the label null, which reads "Unavailable".
        if (item->choice_values) {
            for (uint64_t i = 0; i < item->choice_count; ++i)
                if (item->choice_values[i] == value) label = item->choices[i];
        } else if (value >= item->min && uint64_t(int64_t(value) - item->min) < item->choice_count) {
            label = item->choices[int64_t(value) - item->min];
        }
        return copy_text(out, capacity, label ? label : "Unavailable");
    }
    // This one setting is held in hundredths, so a stored 150 is shown as "1.50x".
    if (item->id && std::strcmp(item->id, "input.gyro_sensitivity") == 0) {
        std::snprintf(out, capacity, "%.2fx", double(value) / 100.0);
        return;
    }
    std::snprintf(out, capacity, "%d", int(value));
}

namespace {

// Scrolls the current child so that the row from `min` to `max` (screen
// positions) shows whole, or its top when it is taller than the view; the
// first row shows what stands above it too. The menu is driven by keys
// alone, so the selected row decides the scroll.
void keep_in_view(const ImVec2 &min, const ImVec2 &max, bool first) {
    // The window position less the scroll is where the content's top lies on the screen.
    // Subtracting it turns screen positions into content positions, which can be compared with the
    // scroll offset.
    const float origin = ImGui::GetWindowPos().y - ImGui::GetScrollY();
    const float pad = ImGui::GetStyle().WindowPadding.y, view = ImGui::GetWindowHeight();
    const float top = first ? 0.0f : min.y - origin - pad, bottom = max.y - origin + pad;
    float scroll = ImGui::GetScrollY();
    // With a view of 300, no scroll, a padding of 10 and a row from 320 to 360 in the content,
    // bottom is 370 and the scroll becomes 70. The top is tested second so that it wins when the
    // row is too tall for both ends to show.
    if (bottom > scroll + view) scroll = bottom - view;
    if (top < scroll) scroll = top;
    // The inner max keeps the upper bound from falling below zero, since std::clamp needs its
    // bounds in order.
    scroll = std::clamp(scroll, 0.0f, std::max(0.0f, ImGui::GetScrollMaxY()));
    if (scroll != ImGui::GetScrollY()) ImGui::SetScrollY(scroll);
}

// With navigate set, as in the one-column layout, a click enters the section; otherwise it only
// selects it, because the rows stand beside the list. Hovering selects as well. The selected flag
// is read before the click, so a section picked now is highlighted and scrolled into view from the
// next frame on.
void draw_sections(LodrenRuntimeUi *menu, const LauncherTheme &theme, bool navigate) {
    for (uint64_t s = 0; s < menu->section_count; ++s) {
        // The index serves as ID, so two sections with the same name stay separate widgets.
        ImGui::PushID(int(s));
        const bool selected = s == menu->section;
        if (ImGui::Selectable(menu->sections[s], selected, ImGuiSelectableFlags_None, ImVec2(0, theme.row_h))) {
            if (navigate)
                lodren_runtime_ui_enter_section(menu, s);
            else
                menu->section = s;
        } else if (ImGui::IsItemHovered() && !selected) {
            menu->section = s;
        }
        if (selected) keep_in_view(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), s == 0);
        ImGui::PopID();
    }
}

// Where a row's texts go: the label beside its value and the stepper's
// buttons, wrapped in the width left there; the help below it, wrapped to
// the row's width less the buttons; the row as tall as both need.
struct RowLayout {
    // Pixels throughout. buttons_w is the whole strip kept free at the right for the stepper, its
    // trailing space included, and is zero for rows without one.
    float label_wrap, help_wrap, label_h, height, button_w, gap, buttons_w;
};

// Used by draw_items to place a row and by rows_fit to learn its height. value_w is the width of
// whatever stands at the right, either the value's text or the edit field. Text is measured with
// the current font, so any font scale must be set before the call.
RowLayout row_layout(const LodrenRuntimeUi *menu, const LodrenRuntimeUiItem *item, const LauncherTheme &theme,
                     float width, bool large, float value_w) {
    const bool has_help = item->help && item->help[0];
    const bool stepper = item->kind == LODREN_RUNTIME_UI_RANGE && lodren_runtime_ui_item_enabled(menu, item);
    RowLayout row{};
    const float base_h = theme.row_h + (has_help ? theme.space_sm : 0.0f);
    // In the large layout the buttons grow with the row: a base height of 100 gives 90 pixels,
    // while 70 would give 63 and is raised to 76.
    row.button_w = large ? std::max(76.0f, 0.9f * base_h) : 38.0f;
    row.gap = large ? 12.0f : 6.0f;
    row.buttons_w = stepper ? 2 * row.button_w + row.gap + theme.space_sm : 0.0f;
    // The three spaces are the left margin, the gap between label and value, and the right margin.
    // The floor of 1 matters because ImGui takes a wrap width of zero or less as no wrapping,
    // which would make a narrow row measure as a single line.
    row.label_wrap = std::max(1.0f, width - 3 * theme.space_md - value_w - row.buttons_w);
    row.help_wrap = std::max(1.0f, width - 2 * theme.space_md - row.buttons_w);
    row.label_h = ImGui::CalcTextSize(item->label ? item->label : "", nullptr, false, row.label_wrap).y;
    // The 2 is the gap between label and help; draw_items adds the same 2 when it places the help.
    const float help_h = has_help ? 2 + ImGui::CalcTextSize(item->help, nullptr, false, row.help_wrap).y : 0.0f;
    // With space_sm 8, a label 20 high and a help line of 18 plus its gap, the texts need 16 + 20
    // + 20 = 56; the row is that tall unless base_h is larger.
    row.height = std::max(base_h, 2 * theme.space_sm + row.label_h + help_h);
    return row;
}

// The editor of a text item being edited takes the value's place.
float edit_field_width(bool large, float width) { return large ? std::clamp(0.42f * width, 240.0f, 520.0f) : 200.0f; }

// Formats into a buffer of the same size as the one in draw_items, so a long value is cut at the
// same place and measures as wide as it is drawn.
float value_width(const LodrenRuntimeUi *menu, const LodrenRuntimeUiItem *item) {
    char value[128];
    lodren_runtime_ui_imgui_value_text(menu, item, value, sizeof value);
    return ImGui::CalcTextSize(value).x;
}

// Each setting is one unlabelled Selectable as tall as the row, with texts painted over it through
// the draw list and the editor or the stepper's buttons placed on top by moving the cursor. The
// cursor is put back afterwards, so the overlays do not shift the rows below.
void draw_items(LodrenRuntimeUi *menu, const LauncherTheme &theme, bool large) {
    const uint64_t rows = lodren_runtime_ui_page_entry_count(menu);
    for (uint64_t r = 0; r < rows; ++r) {
        char name[128];
        // A null item marks a folder row, whose name is then in the buffer; for a setting the
        // label comes from the item itself.
        const LodrenRuntimeUiItem *item = lodren_runtime_ui_page_entry(menu, r, name, sizeof name);
        const bool selected = menu->in_section && menu->row == r;
        ImGui::PushID(int(r));
        if (!item) {
            char label[160];
            std::snprintf(label, sizeof label, "%s  >", name);
            if (ImGui::Selectable(label, selected, ImGuiSelectableFlags_None, ImVec2(0, theme.row_h))) {
                menu->row = r;
                menu->in_section = 1;
                lodren_runtime_ui_enter_folder(menu, r);
                ImGui::PopID();
                // The row count was taken for the page shown before the folder was entered, so the
                // loop must not go on with it. The ID is popped first because ImGui needs each
                // push matched on this path too.
                return;
            }
            if (ImGui::IsItemHovered()) menu->row = r;
            if (selected) keep_in_view(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), r == 0);
            ImGui::PopID();
            continue;
        }

        const bool enabled = lodren_runtime_ui_item_enabled(menu, item) != 0;
        const bool has_help = item->help && item->help[0];
        // text_active belongs to the menu and not to a row, so the selection decides which text
        // row shows the editor.
        const bool editing = selected && menu->text_active && enabled && item->kind == LODREN_RUNTIME_UI_TEXT;
        const bool stepper = enabled && item->kind == LODREN_RUNTIME_UI_RANGE;
        char value[128];
        lodren_runtime_ui_imgui_value_text(menu, item, value, sizeof value);

        // Taken before the Selectable moves the cursor; the texts, the editor and the buttons are
        // all placed from this corner.
        const ImVec2 top_left = ImGui::GetCursorScreenPos();
        const float width = ImGui::GetContentRegionAvail().x;
        const float value_w = ImGui::CalcTextSize(value).x;
        const RowLayout layout =
            row_layout(menu, item, theme, width, large, editing ? edit_field_width(large, width) : value_w);
        const float row_h = layout.height;
        const ImVec2 bottom_right(top_left.x + width, top_left.y + row_h);
        if (!enabled) ImGui::BeginDisabled();
        // Rows that may carry buttons or an editor must allow overlap, or the Selectable beneath
        // would keep the hover and the clicks meant for the widgets submitted after it.
        const ImGuiSelectableFlags flags = item->kind == LODREN_RUNTIME_UI_RANGE || item->kind == LODREN_RUNTIME_UI_TEXT
                                               ? ImGuiSelectableFlags_AllowOverlap
                                               : ImGuiSelectableFlags_None;
        if (ImGui::Selectable("##setting", selected, flags, ImVec2(0, row_h))) {
            // lodren_runtime_ui_adjust_current is given no row, so row and in_section must point
            // here before the call. A click on the body of a range row only selects it; its value
            // changes through the two buttons.
            menu->row = r;
            menu->in_section = 1;
            if (item->kind != LODREN_RUNTIME_UI_RANGE) lodren_runtime_ui_adjust_current(menu, 1, 1, 0);
        } else if (ImGui::IsItemHovered()) {
            menu->row = r;
        }
        if (selected) keep_in_view(top_left, bottom_right, r == 0);
        const ImVec2 after_row = ImGui::GetCursorScreenPos();

        ImDrawList *draw = ImGui::GetWindowDrawList();
        ImFont *font = ImGui::GetFont();
        const float font_size = ImGui::GetFontSize();
        const char *label = item->label ? item->label : "";
        // This overload takes a wrap width, which must be the one row_layout measured with, or the
        // text would outgrow its row. Draw list colours are passed ready made and are not dimmed
        // by BeginDisabled, hence the fainter colour chosen here for a disabled label.
        draw->AddText(font, font_size, ImVec2(top_left.x + theme.space_md, top_left.y + theme.space_sm),
                      enabled ? colour_u32(theme.text) : colour_u32(theme.text_muted, 0.65f), label, nullptr,
                      layout.label_wrap);
        if (has_help)
            draw->AddText(font, font_size,
                          ImVec2(top_left.x + theme.space_md, top_left.y + theme.space_sm + layout.label_h + 2),
                          colour_u32(theme.text_muted), item->help, nullptr, layout.help_wrap);

        // In the large layout a row 120 high gets controls of 86.4, though no control is lower
        // than ImGui's own frame height.
        const float control_h = large ? std::max(0.72f * row_h, ImGui::GetFrameHeight()) : ImGui::GetFrameHeight();
        if (editing) {
            const float field_w = edit_field_width(large, width);
            ImGui::SetCursorScreenPos(ImVec2(bottom_right.x - theme.space_md - field_w - layout.buttons_w,
                                             top_left.y + (row_h - control_h) * 0.5f));
            ImGui::SetNextItemWidth(field_w);
            // Asks for the keyboard while no widget holds it, so the field can be typed in without
            // a click and does not take focus from a widget in use.
            if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
            // An input field is as tall as its font plus twice the vertical padding: for a control
            // of 60 and a font of 30 the padding becomes 15, which matches the field to control_h.
            ImGui::PushStyleVar(
                ImGuiStyleVar_FramePadding,
                ImVec2(ImGui::GetStyle().FramePadding.x,
                       std::max(ImGui::GetStyle().FramePadding.y, (control_h - ImGui::GetFontSize()) * 0.5f)));
            const bool enter =
                ImGui::InputText("##edit", menu->edit_text, sizeof menu->edit_text,
                                 ImGuiInputTextFlags_AutoSelectAll | ImGuiInputTextFlags_EnterReturnsTrue);
            ImGui::PopStyleVar();
            // Enter is tested first because it also deactivates the field, and the last test would
            // then close the editor without committing. Escape, another widget becoming active and
            // a plain loss of focus drop the edit. On the first frame, while no widget is active
            // yet, none of the tests holds and the editor stays open.
            if (enter) {
                lodren_runtime_ui_commit_text(menu, item, menu->edit_text);
                menu->text_active = 0;
            } else if (ImGui::IsItemActive() && ImGui::IsKeyPressed(ImGuiKey_Escape, false)) {
                menu->text_active = 0;
            } else if (!ImGui::IsItemActive() && ImGui::IsAnyItemActive()) {
                menu->text_active = 0;
            } else if (ImGui::IsItemDeactivated()) {
                menu->text_active = 0;
            }
        } else {
            // Right aligned, ending where the stepper's strip begins; buttons_w is zero for rows
            // without a stepper, so their value ends at the margin.
            draw->AddText(
                ImVec2(bottom_right.x - theme.space_md - value_w - layout.buttons_w, top_left.y + theme.space_sm),
                selected && enabled ? colour_u32(theme.accent_alt) : colour_u32(theme.text_muted), value);
        }
        if (stepper) {
            const float y = top_left.y + (row_h - control_h) * 0.5f;
            // Placed from the right edge inwards: with right at 500, buttons of 38 and a gap of 6,
            // minus starts at 418 and plus at 462. Together with the space at the edge this fills
            // exactly the buttons_w that row_layout kept free.
            const float right = bottom_right.x - theme.space_sm;
            ImGui::SetCursorScreenPos(ImVec2(right - 2 * layout.button_w - layout.gap, y));
            if (ImGui::Button("-", ImVec2(layout.button_w, control_h))) {
                // The buttons step the menu's current row, so this row must become current first,
                // even if another was selected until now.
                menu->row = r;
                menu->in_section = 1;
                lodren_runtime_ui_adjust_current(menu, -1, 0, 0);
            }
            ImGui::SetCursorScreenPos(ImVec2(right - layout.button_w, y));
            if (ImGui::Button("+", ImVec2(layout.button_w, control_h))) {
                menu->row = r;
                menu->in_section = 1;
                lodren_runtime_ui_adjust_current(menu, 1, 0, 0);
            }
        }
        if (!enabled) ImGui::EndDisabled();
        // Returns to the position saved right after the Selectable. The empty Dummy submits an
        // item there, which ImGui expects after a cursor move before it counts the position into
        // the content size.
        ImGui::SetCursorScreenPos(after_row);
        ImGui::Dummy(ImVec2(0, 0));
        ImGui::PopID();
    }
}

// The back button and the page's title on one line, so that a small
// window keeps its height for the rows.
void draw_page_header(LodrenRuntimeUi *menu, const LauncherTheme &theme, bool back_button, bool leave_section) {
    if (back_button) {
        if (ImGui::SmallButton("< Back")) {
            if (menu->folder[0])
                lodren_runtime_ui_leave_folder(menu);
            else if (leave_section)
                lodren_runtime_ui_leave_section(menu);
        }
        ImGui::SameLine();
    }
    // Read after the button was handled, so a press on Back already shows in this frame's title.
    char title[256];
    lodren_runtime_ui_page_title(menu, title, sizeof title);
    ImGui::TextColored(colour(theme.accent_alt), "%s", title);
    ImGui::Separator();
}

// Drawn whether or not the menu is open. The window takes no input, focus or navigation, so clicks
// pass through to what lies beneath.
void draw_toast(const LodrenRuntimeUi *menu, const LauncherTheme &theme) {
    if (!lodren_runtime_ui_toast_visible(menu)) return;
    const ImGuiIO &io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, theme.space_lg), ImGuiCond_Always, ImVec2(0.5f, 0.0f));
    // Replaces the alpha of the background colour pushed below: a backdrop opacity of 0.5 gives
    // 0.46. It applies to the next window, so it must come before Begin.
    ImGui::SetNextWindowBgAlpha(0.92f * menu->backdrop_opacity);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, theme.radius_lg);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(theme.space_lg, theme.space_md));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_Border, colour(theme.accent_alt, 0.85f));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, colour(theme.surface));
    ImGui::PushStyleColor(ImGuiCol_Text, colour(theme.text));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize |
                                   ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoFocusOnAppearing |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoMove;
    if (ImGui::Begin("##lodren-runtime-ui-toast", nullptr, flags)) {
        const bool title = menu->toast_title[0] != '\0', body = menu->toast_body[0] != '\0';
        if (title) ImGui::TextColored(colour(theme.accent_alt), "%s", menu->toast_title);
        if (title && body) ImGui::Separator();
        if (body) ImGui::TextUnformatted(menu->toast_body);
    }
    // ImGui wants End even when Begin returned false, so it stands outside the condition. The pop
    // counts below must equal the three pushes of each sort above.
    ImGui::End();
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar(3);
}

// The key help under the rows.
void footer_text(const LodrenRuntimeUi *menu, bool large, char *out, size_t capacity) {
    if (large)
        copy_text(out, capacity, "Tap a section or setting");
    else
        std::snprintf(out, capacity, "%s  Select    %s  Back    D-pad / Arrows  Navigate",
                      menu->accept_label && menu->accept_label[0] ? menu->accept_label : "Select",
                      menu->back_label && menu->back_label[0] ? menu->back_label : "Back");
}

// The font is not scaled along, so row_h never drops below one text line plus its padding. With k
// 0.5, a row of 44 would become 22, but a line of 16 and a space_sm of 4 keep it at 24. space_sm
// must be scaled before this sum uses it.
LauncherTheme scaled_theme(const LauncherTheme &base, float k) {
    LauncherTheme theme = base;
    theme.space_sm *= k;
    theme.space_md *= k;
    theme.space_lg *= k;
    theme.radius_sm *= k;
    theme.radius_lg *= k;
    theme.row_h = std::max(theme.row_h * k, ImGui::GetTextLineHeight() + 2 * theme.space_sm);
    return theme;
}

// The window's parts at a theme and size, as draw_window lays them out.
struct WindowParts {
    bool subtitle_below;  // the subtitle does not fit beside the title
    float resume_w, footer_w, footer_h, body_h;
};

// rows_fit calls this before the window exists, with the style's own font, and draw_window calls
// it again inside the window. In the large layout the second call has to follow
// SetWindowFontScale, because the heights come from the font in force.
WindowParts window_parts(const LodrenRuntimeUi *menu, const LauncherTheme &theme, ImVec2 size, bool large) {
    WindowParts parts{};
    const float content_w = size.x - 2 * theme.space_lg, content_h = size.y - 2 * theme.space_lg;
    const float line = ImGui::GetTextLineHeight();
    const char *title = menu->title && menu->title[0] ? menu->title : "Settings";
    const bool subtitle = menu->subtitle && menu->subtitle[0];
    parts.subtitle_below =
        subtitle && ImGui::CalcTextSize(title).x + theme.space_md + ImGui::CalcTextSize(menu->subtitle).x > content_w;
    // One title line, two item spacings and the separator's pixel: a line of 16 with space_sm 8
    // gives 33, and a subtitle on its own line makes it 57.
    const float header_h = line + (parts.subtitle_below ? theme.space_sm + line : 0.0f) + 2 * theme.space_sm + 1;
    parts.resume_w = 2 * theme.space_lg + ImGui::CalcTextSize("Resume").x;
    if (large) parts.resume_w = std::max(parts.resume_w, 320.0f);
    // The cap comes last, so on a narrow window the button gives way to the footer: a content
    // width of 600 allows it 240 even where 320 was asked for.
    parts.resume_w = std::min(0.4f * content_w, parts.resume_w);
    char footer[256];
    footer_text(menu, large, footer, sizeof footer);
    parts.footer_w = std::max(1.0f, content_w - parts.resume_w - theme.space_sm);
    parts.footer_h = ImGui::CalcTextSize(footer, nullptr, false, parts.footer_w).y;
    // A status message takes room only while its countdown runs, so the body shrinks when one
    // appears and grows back afterwards.
    if (menu->status_frames > 0)
        parts.footer_h += theme.space_sm + ImGui::CalcTextSize(menu->status, nullptr, false, parts.footer_w).y;
    // Glyphs reach below their line (a g's tail): the last line keeps the room under it.
    parts.footer_h += theme.space_sm;
    parts.footer_h = std::max(parts.footer_h, ImGui::GetFrameHeight());
    if (large) parts.footer_h = std::max(parts.footer_h, 0.82f * theme.row_h);
    // The footer's share, with space_lg and 2 pixels added, is the same sum draw_window takes from
    // the height that really remains; change both together.
    parts.body_h = std::max(1.0f, content_h - header_h - (theme.space_lg + parts.footer_h + 2));
    return parts;
}

// A large window 1600 wide gives the list 320, and one 1000 wide gets the minimum of 280.
float sections_width(float window_w, bool large) {
    return large ? std::clamp(0.2f * window_w, 280.0f, 520.0f) : 190.0f;
}

// Whether every row of the menu, on whichever page, shows whole in the
// scrolled body of a window of that theme and size.
bool rows_fit(const LodrenRuntimeUi *menu, const LauncherTheme &theme, ImVec2 size, float threshold, bool large) {
    const WindowParts parts = window_parts(menu, theme, size, large);
    const float content_w = size.x - 2 * theme.space_lg;
    const float child_w = size.x >= threshold ? content_w - sections_width(size.x, large) - theme.space_sm : content_w;
    // The scrollbar's width is taken off as if it were showing, so a row that fits here does not
    // wrap further once the bar appears.
    const float row_w = child_w - 2 * theme.space_lg - ImGui::GetStyle().ScrollbarSize;
    // Folder rows have no item to measure and are row_h tall, so that height is the least to allow
    // for.
    float tallest = theme.row_h;
    for (uint64_t i = 0; i < menu->item_count; ++i) {
        const LodrenRuntimeUiItem *item = &menu->items[i];
        tallest = std::max(
            tallest, row_layout(menu, item, theme, row_w, large, value_width(menu, item)).height);
    }
    return tallest <= parts.body_h - 2 * theme.space_lg;
}

// Settles theme and size first, then pushes the styles, since paddings and rounding come from the
// scaled theme and must be in force at Begin. Inside the window the order is title, body, footer
// and Resume button, with the body given the height the others leave.
void draw_window(LodrenRuntimeUi *menu, const LauncherTheme &base) {
    const ImGuiIO &io = ImGui::GetIO();
    const ImVec2 display = io.DisplaySize;
    // The background list lies behind every ImGui window, so this dims the game but not the menu.
    // A dim of 0.5 gives alpha 128.
    ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), display,
                                                  IM_COL32(0, 0, 0, int(std::lround(255.0f * menu->backdrop_dim))));

    const bool large = (menu->layout_flags & 1u) != 0;
    LauncherTheme theme = base;
    const float m = std::min(display.x, display.y);
    ImVec2 size;
    float threshold;
    if (large) {
        // Dividing by the base row height makes row_h itself land between 92 and 124, and the
        // spacings follow in proportion. A shorter side of 1440 gives rows of 122.4; 1080 gives
        // 91.8, raised to 92.
        const float k = std::clamp(0.085f * m, 92.0f, 124.0f) / base.row_h;
        theme.space_sm *= k;
        theme.space_md *= k;
        theme.space_lg *= k;
        theme.radius_sm *= k;
        theme.radius_lg *= k;
        theme.row_h *= k;
        const float margin = std::max(20.0f, 0.025f * m);
        size = ImVec2(std::min(display.x - 2 * margin, display.x), std::min(display.y - 2 * margin, display.y));
        threshold = 900.0f;
        // ImGui reads a window size of zero on an axis as a wish to fit the content, so a tiny
        // display must still give at least 1.
        size.x = std::max(size.x, 1.0f);
        size.y = std::max(size.y, 1.0f);
    } else {
        // The theme's sizes and the margin shrink, step by step, until the
        // tallest row shows whole beside the header and the footer.
        threshold = 640.0f;
        // The first scale that fits is taken, so the theme shrinks no more than it must; if none
        // fits, the last one, 0.125, stays. On a display of 1280 by 720 the first try is a window
        // of 780 by 672, wide enough for two columns.
        for (const float k : {1.0f, 0.75f, 0.5f, 0.375f, 0.25f, 0.125f}) {
            theme = scaled_theme(base, k);
            const float margin = 24.0f * k;
            size = ImVec2(std::max(1.0f, std::min(display.x - 2 * margin, 780.0f)),
                          std::max(1.0f, std::min(display.y - 2 * margin, 680.0f)));
            if (rows_fit(menu, theme, size, threshold, large)) break;
        }
    }

    ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(size, ImGuiCond_Always);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, theme.radius_lg);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, theme.radius_sm);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, theme.radius_sm);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(theme.space_lg, theme.space_lg));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(theme.space_sm, theme.space_sm));
    // Counts the style variables pushed so far, for the pop at the end; the large layout pushes
    // two more. The colours below are popped by a fixed 11, so a new colour needs that number
    // raised.
    int vars = 5;
    if (large) {
        const float bar = std::max(30.0f, 1.5f * theme.space_lg);
        ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, bar);
        ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, bar);
        vars += 2;
    }
    ImGui::PushStyleColor(ImGuiCol_WindowBg, colour(theme.bg, 0.98f * menu->backdrop_opacity));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, colour(theme.surface, 0.96f * menu->backdrop_opacity));
    ImGui::PushStyleColor(ImGuiCol_Border, colour(theme.border));
    ImGui::PushStyleColor(ImGuiCol_Text, colour(theme.text));
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, colour(theme.text_muted));
    ImGui::PushStyleColor(ImGuiCol_Header, colour(theme.control_hover));
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, colour(theme.surface_inset));
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, colour(theme.accent_deep));
    ImGui::PushStyleColor(ImGuiCol_Button, colour(theme.control));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, colour(theme.control_hover));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, colour(theme.accent_deep));

    ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                             ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                             ImGuiWindowFlags_NoSavedSettings;
    // Outside text editing menu->row is the only selection, so ImGui's own navigation is kept off
    // and cannot move a second one. It is let in while a field needs the keyboard.
    if (!menu->text_active) flags |= ImGuiWindowFlags_NoNav;
    if (ImGui::Begin("##lodren-runtime-ui", nullptr, flags)) {
        if (large) {
            // A shorter side of 1080 asks for a font of 38.88 pixels. The scale is at least 1, so
            // a font that is already bigger is not shrunk.
            const float font_px = std::clamp(0.036f * m, 34.0f, 48.0f);
            ImGui::SetWindowFontScale(std::clamp(font_px / ImGui::GetFontSize(), 1.0f, 4.0f));
        }
        const WindowParts parts = window_parts(menu, theme, size, large);
        ImGui::TextColored(colour(theme.accent_alt), "%s", menu->title && menu->title[0] ? menu->title : "Settings");
        if (menu->subtitle && menu->subtitle[0]) {
            const float w = ImGui::CalcTextSize(menu->subtitle).x;
            if (!parts.subtitle_below) ImGui::SameLine();
            // Moves the subtitle to the right edge, but never left of the current position, so it
            // cannot run over the title on the same line.
            ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - w));
            ImGui::TextDisabled("%s", menu->subtitle);
        }
        ImGui::Separator();

        const float resume_w = parts.resume_w, footer_w = parts.footer_w, footer_h = parts.footer_h;
        char footer[256];
        footer_text(menu, large, footer, sizeof footer);
        const bool status = menu->status_frames > 0;
        const float body_h = std::max(1.0f, ImGui::GetContentRegionAvail().y - (theme.space_lg + footer_h + 2));

        const float window_w = ImGui::GetWindowWidth();
        // From the threshold on, sections and rows stand side by side. Below it one child shows
        // either the list or the open section, and in_section decides which.
        if (window_w >= threshold) {
            const float sections_w = sections_width(window_w, large);
            ImGui::BeginChild("##sections", ImVec2(sections_w, body_h), ImGuiChildFlags_Borders);
            draw_sections(menu, theme, false);
            ImGui::EndChild();
            ImGui::SameLine();
            ImGui::BeginChild("##items", ImVec2(0, body_h), ImGuiChildFlags_Borders);
            // The section list is in view here, so a back button is needed only to get out of a
            // folder.
            const bool in_folder = menu->folder[0] != '\0';
            draw_page_header(menu, theme, in_folder, false);
            draw_items(menu, theme, large);
            ImGui::EndChild();
        } else {
            ImGui::BeginChild("##content", ImVec2(0, body_h), ImGuiChildFlags_Borders);
            if (menu->in_section) {
                draw_page_header(menu, theme, true, true);
                draw_items(menu, theme, large);
            } else {
                draw_sections(menu, theme, true);
            }
            ImGui::EndChild();
        }

        ImGui::Separator();
        ImGui::BeginChild("##footer", ImVec2(footer_w, footer_h), ImGuiChildFlags_None,
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
        // A wrap position of zero wraps at the child's right edge, which is the footer_w the
        // height was measured with.
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextDisabled("%s", footer);
        if (status) {
            ImGui::TextColored(colour(theme.accent_alt), "%s", menu->status);
            // Counts the message down in sixtieths of a second whatever the frame rate. At 144
            // frames a second each frame adds about 0.417, so the third brings the carry to 1.25:
            // one is counted off and 0.25 stays. At 30 each frame takes off two.
            menu->status_carry += 60.0f * io.DeltaTime;
            const uint32_t whole = uint32_t(menu->status_carry);
            menu->status_carry -= float(whole);
            // Compared before subtracting, so a long frame ends the countdown at zero and does not
            // wrap below it.
            menu->status_frames = whole >= menu->status_frames ? 0 : menu->status_frames - whole;
        }
        ImGui::PopTextWrapPos();
        ImGui::EndChild();
        ImGui::SameLine();
        const float resume_h = large ? std::max(0.82f * theme.row_h, ImGui::GetFrameHeight()) : 0.0f;
        // Closing here does not cut the frame short: the window is still ended and its styles
        // popped, and the open check in the render entry applies from the next frame.
        if (ImGui::Button("Resume", ImVec2(resume_w, resume_h))) lodren_runtime_ui_close(menu);
    }
    ImGui::End();
    ImGui::PopStyleColor(11);
    ImGui::PopStyleVar(vars);
}

}  // namespace

// The theme is looked up by name each frame, so a change of the menu's theme shows on the next
// one. The toast stands outside the open check because it can appear over the game with the menu
// closed.
void lodren_runtime_ui_render_imgui(LodrenRuntimeUi *menu) {
    if (!menu || !ImGui::GetCurrentContext()) return;
    const ImGuiIO &io = ImGui::GetIO();
    if (io.DisplaySize.x <= 0 || io.DisplaySize.y <= 0) return;
    const LauncherTheme theme = launcher_theme_by_name(menu->theme);
    if (lodren_runtime_ui_is_open(menu)) draw_window(menu, theme);
    draw_toast(menu, theme);
}
