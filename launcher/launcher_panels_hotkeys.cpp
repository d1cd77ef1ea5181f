// The settings page's hotkeys card and the Assist Tools view: host actions
// bound to keys, gamepad buttons and chords. Both keep no state of their own;
// the captures they start end in `try_capture`.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "imgui.h"
#include "launcher_assist.h"
#include "launcher_bind_capture.h"
#include "launcher_binds.h"
#include "launcher_imgui.h"
#include "launcher_model.h"
#include "launcher_model_util.h"
#include "launcher_panels.h"
#include "launcher_theme.h"
#include "launcher_view_util.h"

namespace {

using launcher_util::is_psx;
using launcher_view::T;
using launcher_view::vec;

// Bit i stands for hotkey i. Without a system, 0x7FF offers 0 to 10; 0x3800 adds 11 to 13 and
// 0x10000 adds 16. The last mask keeps the 20 bits that the loops in this file go through.
uint32_t offered_hotkeys(const LauncherModel *m) {
    uint32_t mask = m->system ? uint32_t(m->system->hotkey_mask) : 0x7FFu;
    if (m->solar_sensor_offered) mask |= 0x3800u;
    if (m->extra_hotkey_offered) mask |= 0x10000u;
    return mask & 0xFFFFFu;
}

// The first other offered hotkey with the same label, or -1.
int shared_with(const LauncherModel *m, uint32_t offered, int i) {
    // Bindings are compared by their shown label, so the caller must first rule out empty and
    // "(unbound)" labels, which would otherwise match each other.
    for (int j = 0; j < 20; ++j)
        if (j != i && (offered >> j & 1u) && std::strcmp(m->hotkey_label[j], m->hotkey_label[i]) == 0) return j;
    return -1;
}

// Draws one binding button in one of four states: waiting for input, empty, shared with another
// hotkey, or plain. The order matters, since a running capture hides the clash warning.
void hotkey_button(LauncherModel *m, const LauncherTheme &theme, uint32_t offered, int i) {
    const char *label = m->hotkey_label[i];
    const bool captured = m->hotkey_capture && m->hotkey_index == i;
    int other = -1;
    // Counts the pushed colours so that exactly as many are popped after the button. An unequal
    // count would leak a colour into later widgets or upset ImGui's style stack.
    int colours = 0;
    const char *text = label;
    if (captured) {
        text = T("[ press... ]");
        ImGui::PushStyleColor(ImGuiCol_Button, vec(theme.accent));
        colours = 1;
    } else if (!label[0]) {
        text = T("(unbound)");
    } else if (std::strcmp(label, "(unbound)") != 0 && (other = shared_with(m, offered, i)) >= 0) {
        ImGui::PushStyleColor(ImGuiCol_Text, vec(theme.warn));
        colours = 1;
    }
    char id[64];
    // All these buttons end in `##hk`, so equal labels are told apart only by the `PushID` around
    // the call in `panel_hotkeys_draw`.
    std::snprintf(id, sizeof id, "%s##hk", text);
    if (ImGui::Button(id, ImVec2(130, 0))) launcher_model_begin_hk_capture(m, i);
    if (colours) ImGui::PopStyleColor(colours);
    // `other` is set only in the clash branch. With three hotkeys on one key, the tooltip names
    // just the first of the others.
    if (other >= 0 && ImGui::IsItemHovered())
        ImGui::SetTooltip("Also assigned to %s", T(launcher_hotkey_name(other)));
}

void shortcut_table(LauncherModel *m, bool pad_column) {
    const int columns = pad_column ? 3 : 2;
    if (!ImGui::BeginTable("assist_binds", columns,
                           ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit))
        return;
    ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthFixed, 150);
    ImGui::TableSetupColumn("Keyboard", ImGuiTableColumnFlags_WidthFixed, 180);
    if (pad_column) ImGui::TableSetupColumn("Controller", ImGuiTableColumnFlags_WidthFixed, 180);
    ImGui::TableHeadersRow();
    // The bind arrays are read for rows 0 to 7 only, here and in the text helpers below, so
    // further shortcuts are not listed.
    const int count = std::min(m->host_shortcut_count, 8);
    for (int i = 0; i < count; ++i) {
        ImGui::PushID(i);
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(m->host_shortcut_labels[i] ? m->host_shortcut_labels[i] : "");
        ImGui::TableNextColumn();
        // `capturing` alone is not enough: the capture must also be one started from this table
        // and for this row. `capture_pad` then decides which of the two cells shows the prompt.
        const bool running = m->capturing && m->assist_capture && m->capture_index == i;
        char text[128];
        if (running && !m->capture_pad) {
            std::snprintf(text, sizeof text, "[ press a key... ]##key");
        } else {
            char key[64];
            assist_key_text(m, i, key, sizeof key);
            std::snprintf(text, sizeof text, "%s##key", key);
        }
        // The last argument picks the kind of input to wait for: 0 for the keyboard here, 1 for
        // the controller below.
        if (ImGui::Button(text, ImVec2(170, 0))) launcher_model_begin_assist_capture(m, i, 0);
        if (pad_column) {
            // Moves on only when the third column was set up. In a table of two columns this step
            // would start a new row.
            ImGui::TableNextColumn();
            char label[112];
            if (running && m->capture_pad) std::snprintf(label, sizeof label, "[ press a button... ]");
            else assist_pad_text(m, i, label, sizeof label);
            // A label of up to 111 characters plus the five of `##pad` still fits in `text`, so
            // the id suffix is not cut off.
            std::snprintf(text, sizeof text, "%s##pad", label);
            if (ImGui::Button(text, ImVec2(170, 0))) launcher_model_begin_assist_capture(m, i, 1);
        }
        ImGui::PopID();
    }
    ImGui::EndTable();
}

}  // namespace

// A row tied to a hotkey shows that hotkey's label; other rows show the name of their stored
// scancode. If neither gives any text, the result is "(unbound)".
void assist_key_text(const LauncherModel *m, int row, char *out, int out_size) {
    // The size is cast to an unsigned type further down, where a negative value would turn into a
    // huge one, so it is refused here.
    if (!out || out_size <= 0) return;
    const int hotkey = launcher_model_shortcut_hotkey(m, row);
    const char *label = "";
    if (hotkey >= 0) {
        label = m->hotkey_label[hotkey];
    } else if (m && row >= 0 && row < 8 && m->settings.shortcut_key_binds[row] > 0) {
        const char *name = SDL_GetScancodeName(SDL_Scancode(m->settings.shortcut_key_binds[row]));
        if (name) label = name;
    }
    std::snprintf(out, std::size_t(out_size), "%s", *label ? label : "(unbound)");
}

// The hotkey file matters here only if some row takes its key from a hotkey. The first such row
// draws the notice and ends the loop, so it appears once at most.
void draw_assist_keymap_notice(const LauncherModel *m, const LauncherTheme &theme) {
    if (!m) return;
    for (int row = 0; row < m->host_shortcut_count && row < 8; ++row) {
        if (launcher_model_shortcut_hotkey(m, row) < 0) continue;
        launcher_view::file_notice(m, LAUNCHER_FILE_HOTKEYS, theme.warn);
        return;
    }
}

void assist_pad_text(const LauncherModel *m, int row, char *out, int out_size) {
    if (!out || out_size <= 0) return;
    // A null model or a row outside 0 to 7 is treated as code 0 instead of reading past the array.
    const int code = m && row >= 0 && row < 8 ? m->settings.shortcut_pad_binds[row] : 0;
    char label[96];
    settings_pad_label(code, label, sizeof label);
    // On this platform codes 1 to 999 are single buttons that work with Select held, so the text
    // says so. Code 5 gets the "select + " prefix, while 1000 and above are shown as they are.
    if (is_psx(m) && code >= 1 && code <= 999) std::snprintf(out, std::size_t(out_size), "select + %s", label);
    else std::snprintf(out, std::size_t(out_size), "%s", label);
}

// Other platforms, and models without a system or platform key, get the column without further
// tests. For the rest, player 1's input source must be 2 and the chosen gamepad must be connected.
bool assist_pad_column_available(const LauncherModel *m) {
    if (!m || !m->system || !m->system->platform_key || !is_psx(m)) return true;
    if (m->settings.input_source[0] != 2) return false;
    const int instance = m->player_pad_instance[0];
    const char *device = m->settings.pad_device[0];
    for (int k = 0; k < g_pad_count && k < 8; ++k) {
        // Instance 0 counts as not set and is never matched. The guid test below is the fallback,
        // so another connected pad with the same guid is accepted as well.
        if (instance != 0 && int(g_pads[k].instance_id) == instance) return true;
        if (device[0] && g_pads[k].guid[0] && std::strcmp(g_pads[k].guid, device) == 0) return true;
    }
    return false;
}

void draw_assist_pad_chord_hint(const LauncherModel *m, const LauncherTheme &theme) {
    if (!m || m->host_shortcut_count <= 0 || !m->system || !m->system->platform_key || !is_psx(m)) return;
    const int count = std::min(m->host_shortcut_count, 8);
    // One single-button code is enough to need the hint, so the loop draws it for the first one
    // and returns. If the rows hold only chords or nothing, no hint appears.
    for (int i = 0; i < count; ++i) {
        const int code = m->settings.shortcut_pad_binds[i];
        if (code >= 1 && code <= 999) {
            ImGui::TextColored(vec(theme.text_muted), "%s",
                               "Single-button shortcuts fire with Select held; capture two buttons together for a "
                               "chord without Select.");
            return;
        }
    }
}

void panel_hotkeys_draw(LauncherModel *m, const LauncherTheme &theme) {
    if (!m) return;
    ImGui::BeginChild("hotkeys", ImVec2(-FLT_MIN, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
    eyebrow_tracked(T("HOTKEYS"));
    // One column for each full 280 of width, between 1 and 3: 700 gives 2, 200 still gives 1, and
    // 1200 stays at 3.
    const int columns = std::clamp(int(ImGui::GetContentRegionAvail().x / 280.0f), 1, 3);
    const uint32_t offered = offered_hotkeys(m);
    float widest = 0;
    // Only offered hotkeys are measured, so a long name that isn't shown can't push the buttons
    // further right.
    for (int i = 0; i < 20; ++i)
        if (offered >> i & 1u) widest = std::max(widest, ImGui::CalcTextSize(T(launcher_hotkey_name(i))).x);
    const float name_w = widest + 16.0f;
    if (ImGui::BeginTable("hk", columns)) {
        for (int i = 0; i < 20; ++i) {
            if (!(offered >> i & 1u)) continue;
            ImGui::TableNextColumn();
            ImGui::PushID(i);
            // The cell's left edge is noted before the name is drawn. Each button then starts at
            // this edge plus the widest name and 16, which lines the buttons up within a column.
            const float x = ImGui::GetCursorPosX();
            ImGui::AlignTextToFramePadding();
            ImGui::TextColored(vec(theme.text_muted), "%s", T(launcher_hotkey_name(i)));
            ImGui::SameLine();
            ImGui::SetCursorPosX(x + name_w);
            hotkey_button(m, theme, offered, i);
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    launcher_view::file_notice(m, LAUNCHER_FILE_HOTKEYS, theme.warn);
    ImGui::EndChild();
}

void draw_assist_tools(LauncherModel *m, const LauncherTheme &theme) {
    if (!m) return;
    ImGui::BeginChild("assist_tools_page", ImVec2(-FLT_MIN, 0),
                      ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
    eyebrow_tracked(T("ASSIST TOOLS / CHEATS"));
    bool on = m->settings.assist_tools_enabled != 0;
    // This switch writes the setting directly, as does the speed slider below, with no model
    // operation in between.
    if (ImGui::Checkbox(T("Enable Assist Tools / Cheats"), &on)) m->settings.assist_tools_enabled = on ? 1 : 0;
    ImGui::Dummy(ImVec2(0, 6));
    ImGui::PushStyleColor(ImGuiCol_Text, vec(theme.text_muted));
    // A wrap position of 0 wraps the text at the right edge of the window. The push has to be
    // matched by the pop after the text.
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(m->assist_note && *m->assist_note
                               ? m->assist_note
                               : "This optional host mode enables game-specific convenience features. The game "
                                 "window should disclose when it is active.");
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();

    // The slider works in whole multiples, so it needs a divisor of 1 and a range with more than
    // one value: 2 to 8 shows it, 4 to 4 does not.
    if (m->fast_forward_divisor == 1 && m->fast_forward_min < m->fast_forward_max) {
        ImGui::Dummy(ImVec2(0, 8));
        ImGui::TextColored(vec(theme.accent_alt), "%s", T("FAST-FORWARD SPEED"));
        ImGui::TextColored(vec(theme.text_muted), "%s", "Target emulation speed while Fast-forward is held or latched.");
        int speed = m->settings.fast_forward_speed;
        ImGui::SetNextItemWidth(360);
        if (ImGui::SliderInt("##assist_fast_forward_speed", &speed, m->fast_forward_min, m->fast_forward_max, "%dx"))
            m->settings.fast_forward_speed = speed;
    }

    if (m->host_keeps_binds) {
        ImGui::Dummy(ImVec2(0, 8));
        // `shortcut_table` indexes the label array without testing it, so the array must exist;
        // single null labels inside it are handled there.
        if (m->host_shortcut_count > 0 && m->host_shortcut_labels) {
            // Changes the wording only; the table, the captures and the reset work the same in
            // both cases.
            const bool assist = m->assist_controls != 0;
            ImGui::TextColored(vec(theme.accent_alt), "%s", assist ? "ASSIST CONTROLS" : "HOST SHORTCUTS");
            ImGui::TextColored(vec(theme.text_muted), "%s",
                               assist ? "Global controls; they only operate while Assist Tools is enabled."
                                      : "Press a controller button or chord.");
            // Worked out once so that the table and the text under it agree: with the column comes
            // the chord hint, without it the reason why it is hidden.
            const bool pad_column = assist_pad_column_available(m);
            shortcut_table(m, pad_column);
            if (pad_column)
                draw_assist_pad_chord_hint(m, theme);
            else
                ImGui::TextColored(vec(theme.text_muted), "%s",
                                   m->settings.input_source[0] == 2
                                       ? "Controller shortcuts hidden: Player 1's gamepad is not connected."
                                       : "Controller shortcuts hidden: set Player 1's input source to a gamepad.");
            if (ImGui::Button(assist ? "Reset Assist Controls" : "Reset Host Shortcuts")) {
                launcher_model_reset_assist_bindings(m);
                launcher_binds_reset_shortcut_keys(m);
            }
            draw_assist_keymap_notice(m, theme);
            // A capture started from either column of the table brings up this line, which tells
            // the user how to cancel or clear the binding.
            if (m->capturing && m->assist_capture)
                ImGui::TextColored(vec(theme.warn), "%s", "Listening... (Esc cancels, Backspace unbinds)");
        }
    }
    ImGui::EndChild();
}
