// The controller page: a column of cards for the player chosen with
// Configure. Source and pad profile, controller pak, mouse, motion sensor,
// a mod's 3D camera keys, the binding table with Map All and Auto Map, the
// light gun, and the shortcuts with fast-forward. Binding cells only start
// captures; `try_capture` finishes them from SDL events.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "imgui.h"
#include "launcher_assist.h"
#include "launcher_bind_capture.h"
#include "launcher_binds.h"
#include "launcher_controller_panel.h"
#include "launcher_imgui.h"
#include "launcher_input.h"
#include "launcher_model.h"
#include "launcher_model_util.h"
#include "launcher_panels.h"
#include "launcher_theme.h"
#include "launcher_view_util.h"

namespace {

using launcher_util::key_is;
using launcher_view::T;
using launcher_view::vec;

// Appended to the capture prompts of the PlayStation tables while `map_all` is set. The last hex
// escape ends at the space after it; a hex digit typed there instead would be read as part of the
// escape.
constexpr char kMapAllSuffix[] = " \xE2\x80\x94 Map All";
constexpr char kListening[] = "Listening... (Esc cancels, Backspace unbinds)";
constexpr char kSaved[] = "Input Profile Saved!";

// State of an Auto Map run: the position of the next button to capture, counted in the order the
// run walks, and the player it belongs to. -1 means no run. Keeping the player lets a run started
// for one player leave another player's page alone.
int s_automap_i = -1;
int s_automap_player = -1;
// End times on the ImGui clock, in seconds, for the "saved" notes. A save sets its own to now plus
// 2.5; 0 lies in the past, so no note shows before the first save.
double s_profile_saved_until = 0, s_kb_profile_saved_until = 0, s_n64_saved_until = 0;
// The text a rename dialog edits, kept here because ImGui redraws the field from it every frame.
// `source_card` fills the first two through a plain pointer with a literal size of 64, so their
// length and that number have to change together.
char s_rename_buf[64], s_n64_rename_buf[64], s_snes_rename_buf[64];
// Requests to open a rename dialog, raised by the Rename buttons and cleared further down the same
// `source_card` call. Opening the popup for one frame only is what lets Cancel and OK close it for
// good.
bool s_rename_open = false, s_n64_rename_open = false, s_snes_rename_open = false;

const char *const kMouseRows[3] = {"Left click", "Right click", "Middle click"};
// The row number is also the index handed to `launcher_model_begin_camera_capture` and used to
// read `camera_label`, so reordering these texts alone would put the wrong name on a binding.
const char *const kActionLabels[12] = {"Look up",   "Look down",       "Look left",      "Look right",
                                       "Roll left", "Roll right",      "Zoom in",        "Zoom out",
                                       "Sprites smaller", "Sprites larger", "Reset view", "Toggle Voxel 3D"};
// Display text only, row for row beside `kActionLabels`. No click or capture on this page changes
// it; "-" marks an action listed without a gamepad default.
const char *const kPadDefaults[12] = {"Right stick up", "Right stick down", "Right stick left", "Right stick right",
                                      "-", "-", "-", "-", "-", "-", "-", "-"};

// The binding tables' grids: buttons column by column.
struct BindGrid {
    // Compared with the running system through `key_is`; the first matching entry wins.
    const char *platform;
    int columns, rows;
    // Button indexes down the first column, then the second: cell (column, row) reads
    // `order[column * rows + row]`. For "n64" with 6 rows, column 1 row 0 is entry 6, button 2.
    // Entries past columns * rows are zero filler and must not be read.
    int order[24];
};
const BindGrid kBindGrids[] = {
    {"snes", 3, 4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    {"n64", 3, 6, {4, 5, 6, 7, 0, 1, 2, 3, 14, 15, 16, 17, 10, 11, 12, 13, 8, 9}},
};

// Null means the system has no fixed grid. Callers also check that columns * rows equals the
// player's button count before using `order`, and otherwise lay the buttons out by index.
const BindGrid *bind_grid(const LauncherModel *m) {
    for (const BindGrid &grid : kBindGrids)
        if (key_is(m, grid.platform)) return &grid;
    return nullptr;
}

// Consoles whose gamepad bindings sit in the same table as the keys.
bool pad_shares_table(const LauncherModel *m) {
    return key_is(m, "snes") || key_is(m, "vb") || key_is(m, "n64") || key_is(m, "genesis");
}

int key_slots(const LauncherModel *m) {
    // The `||` chain is evaluated before the `?:`, so each of the four systems gets two key slots,
    // and the rest get one. `other_table` still drops to one slot when the host keeps the bindings
    // or the cells show pad bindings.
    return key_is(m, "psx") || key_is(m, "n64") || key_is(m, "gb") || key_is(m, "gbc") ? 2 : 1;
}

// Searches by the `index` field rather than by array position, so the profile may list its buttons
// in any order. A missing profile or an unknown index gives "?", which callers can print as it is.
const char *button_name(const LauncherModel *m, int index) {
    const LauncherSystemProfile *p = m->system;
    if (!p || !p->buttons) return "?";
    for (int i = 0; i < p->button_count; ++i)
        if (p->buttons[i].index == index) return p->buttons[i].name;
    return "?";
}

// Source 2 is a gamepad, and the device text must not be empty. The pad need not be connected: the
// profile buttons and the PlayStation pad table stay usable with it unplugged, where `player_pad`
// would return null.
bool pad_player(const LauncherModel *m, int player) {
    return m->settings.input_source[player] == 2 && m->settings.pad_device[player][0];
}

// The connected pad of the player: by instance, else by identity.
const LauncherPadInfo *player_pad(const LauncherModel *m, int player) {
    if (m->settings.input_source[player] != 2) return nullptr;
    const int instance = m->player_pad_instance[player];
    const char *id = m->settings.pad_device[player];
    // An instance of 0 or less and an empty identity both count as "not set" and match nothing, so
    // a pad without an identity is not picked up by a player who has none stored. The result
    // points into `g_pads` and is looked up afresh on each call, not kept.
    for (int k = 0; k < g_pad_count && k < 8; ++k)
        if ((instance > 0 && int(g_pads[k].instance_id) == instance) || (id[0] && std::strcmp(g_pads[k].guid, id) == 0))
            return &g_pads[k];
    return nullptr;
}

// A stored instance is returned without looking it up in `g_pads`; the search by identity runs
// only when none is stored. 0 stands for no pad.
uint32_t pad_instance(const LauncherModel *m, int player) {
    if (m->player_pad_instance[player] > 0) return uint32_t(m->player_pad_instance[player]);
    const LauncherPadInfo *pad = player_pad(m, player);
    return pad ? pad->instance_id : 0;
}

// No pad counts as at rest. Callers use this to wait for a release, and without a pad that release
// would never come, so an Auto Map run would hang.
bool pad_at_rest(const LauncherModel *m, int player) {
    const uint32_t instance = pad_instance(m, player);
    return !instance || launcher_input_gamepad_at_rest(instance);
}

// `capturing` and `capture_index` are shared with the shortcut captures. Without the
// `assist_capture` test, capturing shortcut 3 would also light up the cell of button 3.
bool button_capture(const LauncherModel *m) { return m->capturing && !m->assist_capture; }

// A width of -FLT_MIN stretches the card to the right edge, and height 0 with AutoResizeY lets it
// grow with its content. The result of BeginChild can be ignored because EndChild is due either
// way, so each call needs its `end_card`.
void begin_card(const char *id) {
    ImGui::BeginChild(id, ImVec2(-FLT_MIN, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
}

void end_card() {
    ImGui::EndChild();
}

void caption(const LauncherTheme &theme, const char *text) { ImGui::TextColored(vec(theme.accent_alt), "%s", text); }

// Takes the untranslated label and translates it here. The fixed offset of 140 lines up the
// controls of successive rows whatever the length of their labels.
void row_text(const char *label) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(T(label));
    ImGui::SameLine(140);
}

// A button on the accent fill while its capture runs.
bool capture_button(const LauncherTheme &theme, const char *text, const char *id, float width, bool active,
                    const float *text_colour = nullptr) {
    // The part from "##" on is not shown but counts towards the widget's ID. Two cells of one row
    // that both read "(unbound)" therefore stay separate buttons, as long as `id` differs or the
    // caller has pushed an ID of its own.
    char label[160];
    std::snprintf(label, sizeof label, "%s##%s", text, id);
    if (active) ImGui::PushStyleColor(ImGuiCol_Button, vec(theme.accent));
    if (text_colour) ImGui::PushStyleColor(ImGuiCol_Text, vec(text_colour));
    const bool clicked = ImGui::Button(label, ImVec2(width, 0));
    // Pops exactly what was pushed, 0, 1 or 2 colours. A new push above has to be added to this
    // sum, or the style stack goes out of balance.
    ImGui::PopStyleColor(int(active) + int(text_colour != nullptr));
    return clicked;
}

// Places the next item `width` from the content's right edge when the line
// has room for it.
void same_line_right(float width) {
    // With the right edge at 600 and a width of 120, a cursor at 300 jumps to 480. A cursor
    // already at 500 stays there, so on a narrow page the item follows its neighbour instead of
    // being drawn over it.
    ImGui::SameLine();
    const float right = ImGui::GetWindowContentRegionMax().x;
    if (ImGui::GetCursorPosX() < right - width) ImGui::SetCursorPosX(right - width);
}

void saved_note(const LauncherTheme &theme, double until) {
    if (ImGui::GetTime() < until) ImGui::TextColored(vec(theme.accent_alt), "%s", T(kSaved));
}

// Has to come right before the popup's Begin call, since it applies to the next window. The
// Appearing condition sets the place once per opening, so the dialog can be dragged afterwards.
void open_centred() {
    const ImGuiViewport *viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
}

// The row under a PlayStation binding table: Map All, Reset to Defaults and
// Save Profile with its note; true when Map All was pressed.
bool psx_table_actions(LauncherModel *m, const LauncherTheme &theme, int player, void (*save)(LauncherModel *, int),
                       double *saved_until) {
    const bool map_all = ImGui::Button(T("Map All Bindings"));
    // Only starts the sequence. The return value lets `psx_pad_table` add its check for a pad
    // button still held down; the key table has no use for it.
    if (map_all) launcher_model_begin_map_all(m);
    ImGui::SameLine();
    // Players are counted from 1 in the `launcher_binds_` calls and from 0 in the
    // `launcher_model_` calls and in the settings arrays. Mixing the two would change the
    // neighbour's bindings.
    if (ImGui::Button(T("Reset to Defaults"))) launcher_binds_reset_player(m, player + 1);
    same_line_right(120);
    if (ImGui::Button(T("Save Profile"), ImVec2(120, 0))) {
        save(m, player + 1);
        // A save the file did not take says so instead, on the page.
        if (!*launcher_file_notice(m, LAUNCHER_FILE_BINDS)) *saved_until = ImGui::GetTime() + 2.5;
    }
    saved_note(theme, *saved_until);
    return map_all;
}

// A rename dialog; true on OK with a non-empty name.
bool rename_dialog(const char *title, const char *prompt, const char *field, char *buf, std::size_t size) {
    // `title` doubles as the popup's ID, so it must be the very string given to OpenPopup, at the
    // same depth of the ID stack. Cancel just closes: the edited text stays in the buffer until
    // the next press of Rename overwrites it.
    open_centred();
    bool done = false;
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return false;
    ImGui::TextUnformatted(T(prompt));
    ImGui::SetNextItemWidth(320);
    const bool enter = ImGui::InputText(field, buf, size, ImGuiInputTextFlags_EnterReturnsTrue);
    if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) ImGui::CloseCurrentPopup();
    ImGui::SameLine();
    ImGui::BeginDisabled(buf[0] == '\0');
    // The disabled block stops the button but not the Enter key, which comes from the text field
    // drawn before it. The second test of `buf[0]` keeps Enter from accepting an empty name.
    if ((ImGui::Button(T("OK"), ImVec2(120, 0)) || enter) && buf[0]) {
        done = true;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndDisabled();
    ImGui::EndPopup();
    return done;
}

void source_card(LauncherModel *m, const LauncherTheme &theme, int player) {
    const bool psx = key_is(m, "psx"), n64 = key_is(m, "n64");
    // Fetches the pad names only while the chosen pad has none, which spares the call on frames
    // where the name is known. It comes before the card so that the source label and the rename
    // field can already use the result.
    if (psx && pad_player(m, player) && !m->player_pad_name[player][0]) launcher_binds_hydrate_psx_pad_names(m);
    begin_card("cfg_src");
    char title[64];
    std::snprintf(title, sizeof title, "%s %d", T("CONTROLLER - PLAYER"), player + 1);
    caption(theme, title);
    row_text("Input source");
    ImGui::SetNextItemWidth(200);
    if (ImGui::BeginCombo("##csrc", T(launcher_model_player_src_label(m, player)))) {
        draw_source_selectables(m, player);
        ImGui::EndCombo();
    }
    // Worked out after the combo box, because a choice made there changes the source within this
    // frame. The buttons below then match the new source at once.
    const bool profile = pad_player(m, player);
    const char *const remember_tip =
        "Store this controller's mapping, name and deadzone so it comes back next time it is selected";
    if (key_is(m, "snes")) {
        ImGui::BeginDisabled(!profile);
        ImGui::SameLine();
        if (ImGui::Button(T("Save Profile"))) launcher_binds_save_snes_gamepad(m, player + 1);
        // AllowWhenDisabled keeps the tooltip working on the greyed-out button, where the
        // explanation is most useful.
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", T(remember_tip));
        ImGui::SameLine();
        if (ImGui::Button(T("Rename"))) {
            std::snprintf(s_snes_rename_buf, sizeof s_snes_rename_buf, "%s", m->player_pad_name[player]);
            s_snes_rename_open = true;
        }
        same_line_right(130);
        if (ImGui::Button(T("Delete Profile"), ImVec2(130, 0))) launcher_binds_delete_snes_gamepad(m, player + 1);
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("%s", T("Forget this controller's saved profile. The mapping in use is not changed."));
        ImGui::EndDisabled();
        // Opened outside the disabled block, once per press. `rename_dialog` then runs on every
        // frame and draws nothing while the popup is closed.
        if (s_snes_rename_open) ImGui::OpenPopup("Rename Controller");
        s_snes_rename_open = false;
        if (rename_dialog("Rename Controller", "Display name for this controller:", "##snes_rename_pad",
                          s_snes_rename_buf, sizeof s_snes_rename_buf))
            launcher_binds_rename_snes_gamepad(m, player + 1, s_snes_rename_buf);
    }
    if (psx || n64) {
        ImGui::BeginDisabled(!profile);
        if (n64) {
            ImGui::SameLine();
            if (ImGui::Button(T("Save Profile"))) {
                launcher_binds_save_n64_gamepad(m, player + 1);
                s_n64_saved_until = ImGui::GetTime() + 2.5;
            }
            if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", T(remember_tip));
        }
        ImGui::SameLine();
        if (ImGui::Button(T("Rename Gamepad"))) {
            char *buf = n64 ? s_n64_rename_buf : s_rename_buf;
            // The literal 64 is the size of both buffers `buf` may point to; `sizeof buf` would
            // give the size of the pointer.
            std::snprintf(buf, 64, "%s", m->player_pad_name[player]);
            (n64 ? s_n64_rename_open : s_rename_open) = true;
        }
        same_line_right(130);
        if (ImGui::Button(T("Delete Gamepad"), ImVec2(130, 0))) {
            if (n64) launcher_binds_delete_n64_gamepad(m, player + 1);
            else launcher_binds_delete_psx_gamepad(m, player + 1);
        }
        if (n64 && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("%s", T("Forget this controller's saved mapping, name and deadzone."));
        ImGui::EndDisabled();
        if (n64) saved_note(theme, s_n64_saved_until);
    }
    // One title serves both systems. That works because `psx` and `n64` cannot both be true, so
    // only one of the two dialogs below is drawn, each with its own buffer and field ID.
    const char *title_of = "Rename Gamepad";
    if (s_rename_open || s_n64_rename_open) ImGui::OpenPopup(title_of);
    s_rename_open = s_n64_rename_open = false;
    if (n64) {
        if (rename_dialog(title_of, "Display name for this gamepad:", "##n64_rename_pad", s_n64_rename_buf,
                          sizeof s_n64_rename_buf))
            launcher_binds_rename_n64_gamepad(m, player + 1, s_n64_rename_buf);
    } else if (psx) {
        if (rename_dialog(title_of, "Display name for this gamepad:", "##rename_pad", s_rename_buf,
                          sizeof s_rename_buf))
            launcher_binds_rename_psx_gamepad(m, player + 1, s_rename_buf);
    }

    row_text("Deadzone");
    int value = m->settings.deadzone_pct[player];
    ImGui::SetNextItemWidth(240);
    // The slider ends at 50 unless the stored value is higher. A stored 65 gives a range of 0 to
    // 100, so the value lies inside it and can be adjusted; once it drops to 50 or less, the next
    // frame is back to the short range.
    if (ImGui::SliderInt("##dz", &value, 0, value > 50 ? 100 : 50, "%d%%", ImGuiSliderFlags_AlwaysClamp))
        launcher_model_set_deadzone(m, player, value);
    end_card();
}

void pak_card(LauncherModel *m, const LauncherTheme &theme, int player) {
    begin_card("cfg_pak");
    eyebrow_tracked(T("CONTROLLER PAK"));
    const float width = ImGui::GetContentRegionAvail().x;
    // The picker may change the pak kind, so the body is tested only after it. Both get the width
    // measured at the top of the card.
    pak_kind_picker(m, player, width);
    if (pak_kind_has_body(m, player)) {
        ImGui::Dummy(ImVec2(0, 8));
        draw_pak_card(m, theme, player, width);
    }
    end_card();
}

void mouse_card(LauncherModel *m) {
    begin_card("cfg_mouse");
    eyebrow_tracked(T("MOUSE"));
    row_text("Sensitivity");
    float sensitivity = m->settings.mouse_sensitivity;
    ImGui::SetNextItemWidth(200);
    if (ImGui::SliderFloat("##msens", &sensitivity, 0.01f, 0.5f, "%.2f"))
        launcher_model_set_mouse_sensitivity(m, sensitivity);
    // Copies for the checkboxes to flip. The model is changed through its toggle calls and read
    // again on the next frame, so the copies themselves are thrown away.
    bool invert_x = m->settings.mouse_invert_x != 0, invert_y = m->settings.mouse_invert_y != 0;
    if (ImGui::Checkbox(T("Invert X"), &invert_x)) launcher_model_toggle_mouse_invert_x(m);
    ImGui::SameLine();
    if (ImGui::Checkbox(T("Invert Y"), &invert_y)) launcher_model_toggle_mouse_invert_y(m);
    const LauncherSystemProfile *p = m->system;
    // With no system profile the count is 0. Then no binding passes the range test below, `p` is
    // not dereferenced and each row offers just "None".
    const int count = p && p->buttons ? p->button_count : 0;
    for (int row = 0; row < 3; ++row) {
        ImGui::PushID(row);
        row_text(kMouseRows[row]);
        const int bound = m->settings.mouse_binding[row];
        // A binding below 0 or past the last button reads as "None", which is also the entry
        // marked in the list. Choosing "None" stores -1.
        const char *preview = bound >= 0 && bound < count ? p->buttons[bound].name : "None";
        ImGui::SetNextItemWidth(200);
        if (ImGui::BeginCombo("##mbtn", T(preview))) {
            if (ImGui::Selectable(T("None"), bound < 0 || bound >= count)) launcher_model_set_mouse_bind(m, row, -1);
            for (int i = 0; i < count; ++i) {
                ImGui::PushID(i);
                if (ImGui::Selectable(T(p->buttons[i].name), bound == i)) launcher_model_set_mouse_bind(m, row, i);
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        ImGui::PopID();
    }
    end_card();
}

void gyro_meter(const LauncherTheme &theme, float output, bool gyro) {
    const float width = std::min(ImGui::GetContentRegionAvail().x, 360.0f);
    const ImVec2 min = ImGui::GetCursorScreenPos();
    // Reserves the bar's space in the layout. The draw list calls below paint at absolute
    // positions and would not move the cursor, so the next line of text would land on top of the
    // bar.
    ImGui::InvisibleButton("##gyro_meter", ImVec2(width, 26));
    const ImVec2 max(min.x + width, min.y + 26);
    ImDrawList *draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(min, max, ImGui::GetColorU32(vec(theme.control)), theme.radius_sm);
    draw->AddRect(min, max, ImGui::GetColorU32(vec(theme.border)), theme.radius_sm);
    const float centre = (min.x + max.x) * 0.5f;
    // Tick positions as fractions of the full width from the centre; 0.5 would be the edge. The
    // centre tick is drawn thicker and in another colour.
    for (float at : {-0.4f, -0.2f, 0.0f, 0.2f, 0.4f}) {
        const float x = centre + at * width;
        const bool mid = at == 0.0f;
        draw->AddLine(ImVec2(x, min.y + 7), ImVec2(x, max.y - 7),
                      ImGui::GetColorU32(vec(mid ? theme.text_muted : theme.border)), mid ? 2.0f : 1.0f);
    }
    // Full scale is 1536 for half the width. In a bar 360 wide, an output of 768 puts the marker
    // 90 to the right of the centre. `motion_card` clamps the output first, which keeps the marker
    // inside the bar.
    const float x = centre + width * 0.5f * output / 1536.0f;
    // A negative output puts `x` left of the centre, so min and max order the two corners. At
    // exactly 0 there is no bar to fill, only the marker.
    if (output != 0.0f)
        draw->AddRectFilled(ImVec2(std::min(centre, x), min.y + 9), ImVec2(std::max(centre, x), max.y - 9),
                            ImGui::GetColorU32(vec(theme.accent)), 3.0f);
    draw->AddLine(ImVec2(x, min.y + 3), ImVec2(x, max.y - 3), ImGui::GetColorU32(vec(gyro ? theme.good : theme.warn)),
                  3.0f);
}

void motion_card(LauncherModel *m, const LauncherTheme &theme) {
    begin_card("cfg_motion");
    eyebrow_tracked(T("MOTION"));
    row_text("Gyro sensitivity");
    float sensitivity = m->settings.gyro_sensitivity;
    ImGui::SetNextItemWidth(200);
    if (ImGui::SliderFloat("##gyrosens", &sensitivity, 0.25f, 4.0f, "%.2fx"))
        launcher_model_set_gyro_sensitivity(m, sensitivity);
    // Asks for player 0 because the page draws this card for that player alone. `player_pad` also
    // returns null when the source is not a gamepad, which leads to the "No gyro controller" text
    // rather than the "no gyro sensor" one.
    const LauncherPadInfo *pad = player_pad(m, 0);
    const bool gyro = pad && pad->gyro_valid;
    if (gyro) ImGui::TextUnformatted(pad->name);
    else ImGui::TextUnformatted(T(pad ? "Selected controller has no gyro sensor" : "No gyro controller detected"));
    const float rate = gyro ? pad->gyro : 0.0f;
    // The sign is flipped, so a positive sensor rate moves the marker left. At sensitivity 1, 2
    // rad/s gives -256 and the limit is reached at 12 rad/s; at sensitivity 4 it is reached at 3
    // rad/s.
    const float output = std::clamp(-128.0f * rate * m->settings.gyro_sensitivity, -1536.0f, 1536.0f);
    gyro_meter(theme, output, gyro);
    ImGui::Text("Output %+.0f / 1536   Sensor %+.2f rad/s", output, rate);
    ImGui::PushStyleColor(ImGuiCol_Text, vec(theme.text_muted));
    ImGui::TextWrapped("%s", T("A compatible controller motion sensor is used automatically. Mouse drag remains "
                               "available as a fallback."));
    ImGui::PopStyleColor();
    end_card();
}

// Whether an enabled mod feature carries camera bindings.
bool camera_feature(const LauncherModel *m) {
    const LodrenLauncherCModProvider *mods = m->mod_provider;
    // A provider may be absent or leave out either callback; all of these mean no camera card.
    if (!mods || !mods->feature_count || !mods->feature_get) return false;
    static LodrenLauncherCModFeature feature;
    const int count = mods->feature_count(mods->user_data);
    for (int i = 0; i < count; ++i) {
        // The static struct is reused for each feature. Clearing it first means that a field the
        // provider leaves unset reads as zero, not as the value of the feature before it.
        std::memset(&feature, 0, sizeof feature);
        if (mods->feature_get(mods->user_data, i, &feature) && feature.enabled && feature.reserved) return true;
    }
    return false;
}

void camera_card(LauncherModel *m, const LauncherTheme &theme) {
    // Runs before any row is drawn, ahead of the reads of `camera_label` below.
    launcher_binds_refresh_camera(m);
    begin_card("cfg_camera");
    eyebrow_tracked(T("3D CAMERA"));
    ImGui::PushStyleColor(ImGuiCol_Text, vec(theme.text_muted));
    ImGui::TextWrapped("%s", T("Active while the enabled Voxel mod is running. Right-stick look is the gamepad "
                               "default; keyboard actions use the numpad."));
    ImGui::PopStyleColor();
    if (ImGui::BeginTable("camera_binds", 3, ImGuiTableFlags_RowBg)) {
        ImGui::TableSetupColumn(T("Action"), ImGuiTableColumnFlags_WidthStretch, 1.2f);
        ImGui::TableSetupColumn(T("Keyboard"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableSetupColumn(T("Gamepad default"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableHeadersRow();
        for (int row = 0; row < 12; ++row) {
            ImGui::PushID(row);
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(T(kActionLabels[row]));
            ImGui::TableNextColumn();
            // Camera captures have their own flag and index, apart from `capturing` and
            // `capture_index`, so this table does not go through `button_capture`.
            const bool active = m->camera_capture && m->camera_index == row;
            if (capture_button(theme, active ? T("[ press a key... ]") : m->camera_label[row], "cam", -FLT_MIN, active))
                launcher_model_begin_camera_capture(m, row);
            ImGui::TableNextColumn();
            ImGui::TextColored(vec(theme.text_muted), "%s", T(kPadDefaults[row]));
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    if (ImGui::Button(T("Reset Camera Bindings"))) launcher_binds_reset_camera(m);
    if (m->camera_capture) ImGui::TextColored(vec(theme.warn), "%s", T(kListening));
    end_card();
}

// Measures the translated names, since those are what the cells show. The callers add 20 as a gap
// and apply their own minimum, 90 for the PlayStation tables and 70 for the others.
float widest_name(const LauncherModel *m, int count) {
    float widest = 0;
    for (int b = 0; b < count; ++b) widest = std::max(widest, ImGui::CalcTextSize(T(button_name(m, b))).x);
    return widest;
}

void cell_name(const LauncherModel *m, const LauncherTheme &theme, int button, float name_w) {
    // Remembers where the cell starts, so that the binding button begins `name_w` further on
    // however short the name is. `name_w` has to cover the widest name, or a long one would run
    // under its button.
    const float x = ImGui::GetCursorPosX();
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(vec(theme.text_muted), "%s", T(button_name(m, button)));
    ImGui::SameLine();
    ImGui::SetCursorPosX(x + name_w);
}

// How a PlayStation binding table lays out its 24 cells (read column by
// column in kPsxGamepadBindOrder) in the width it has: three columns with
// buttons of their full width when they fit, else with buttons narrowed down
// to `least` (the widest text they show), else two columns, else one.
struct PsxTableShape {
    int columns, rows;
    float button, cell;
};

// Takes the largest column count that fits. With name_w 110, one button of 140, least 120 and cell
// padding 8, a full cell is 266. A width of 900 leaves 292 per column: three columns at full size.
// 750 leaves 242: three columns with buttons of 132. 600 leaves 192, room for a button of just 82,
// so it falls to two columns, which have 292 each and fit in full.
PsxTableShape psx_table_shape(float name_w, int buttons, float full, float least, float gaps) {
    const float pad = ImGui::GetStyle().CellPadding.x * 2;
    const float avail = ImGui::GetContentRegionAvail().x;
    // A cell of full buttons keeps 16 spare; narrowed ones give it up first.
    const float full_cell = name_w + float(buttons) * full + gaps + 16;
    for (int columns = 3; columns >= 1; --columns) {
        // Rounds up, and 24 divides evenly by 3, 2 and 1 into 8, 12 and 24 rows. Every cell
        // therefore has a button, and the tables can index the order array without a bounds check.
        const int rows = (24 + columns - 1) / columns;
        const float room = avail / float(columns) - pad;
        if (full_cell <= room) return {columns, rows, full, full_cell};
        const float button = (room - name_w - gaps) / float(buttons);
        if (button >= least || columns == 1) {
            // In a single column the button keeps at least `least`, even if the cell then runs
            // past the available width; legible text wins over fitting.
            const float shown = std::max(least, button);
            return {columns, rows, shown, name_w + float(buttons) * shown + gaps};
        }
    }
    // The pass with one column always returns, so control does not get here; the line gives the
    // function a value on every path.
    return {1, 24, full, full_cell};
}

// The widest of the texts a binding button shows, with its frame padding.
float widest_button(std::initializer_list<const char *> fixed, const char (*labels)[32], int count) {
    // The fixed texts are translated before measuring, as they are when shown, while the binding
    // labels are measured as stored. An empty label adds nothing, so a caller must list any text
    // shown in its place.
    float widest = 0;
    for (const char *text : fixed) widest = std::max(widest, ImGui::CalcTextSize(T(text)).x);
    for (int b = 0; b < count; ++b) widest = std::max(widest, ImGui::CalcTextSize(labels[b]).x);
    return widest + ImGui::GetStyle().FramePadding.x * 2;
}

void psx_pad_table(LauncherModel *m, const LauncherTheme &theme, int player) {
    char title[64];
    std::snprintf(title, sizeof title, "GAMEPAD BINDINGS - PLAYER %d", player + 1);
    caption(theme, title);
    const float name_w = std::max(90.0f, widest_name(m, 24) + 20.0f);
    // Counts the capture prompts along with the labels. Otherwise a click could put a wider text
    // into a cell than the table was laid out for.
    const float least =
        widest_button({"(unbound)", "[ press a button... ]", "[ release button... ]"}, m->pad_label[player], 24);
    const PsxTableShape shape = psx_table_shape(name_w, 1, 140, least, 0);
    if (ImGui::BeginTable("psx_pad_binds", shape.columns, ImGuiTableFlags_SizingFixedFit)) {
        for (int c = 0; c < shape.columns; ++c)
            ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, shape.cell);
        for (int r = 0; r < shape.rows; ++r) {
            ImGui::TableNextRow();
            for (int c = 0; c < shape.columns; ++c) {
                ImGui::TableNextColumn();
                // Column by column: in a table of 3 by 8, column 1 row 2 reads entry 10. The same
                // formula holds when the shape falls back to 2 by 12 or 1 by 24.
                const int button = kPsxGamepadBindOrder[c * shape.rows + r];
                // Every cell uses the ID "pad" and many may show the same text, so the button
                // index is what tells them apart.
                ImGui::PushID(button);
                cell_name(m, theme, button, name_w);
                const bool active = button_capture(m) && m->capture_pad && m->capture_index == button;
                const char *label = m->pad_label[player][button];
                const char *text = active ? (m->map_all_pad ? "[ release button... ]" : "[ press a button... ]")
                                          : label[0] ? label : "(unbound)";
                if (capture_button(theme, T(text), "pad", shape.button, active)) {
                    // A click on one cell asks for that binding alone, so it ends a Map All
                    // sequence that may be running.
                    m->map_all = 0;
                    launcher_model_begin_pad_capture(m, button);
                    // Set after the capture has begun, when some pad input is still held at the
                    // click. The cell then shows the release prompt instead of asking for a press.
                    if (!pad_at_rest(m, player)) m->map_all_pad = 1;
                }
                ImGui::PopID();
            }
        }
        ImGui::EndTable();
    }
    // The same release wait for Map All. `capturing` is tested because the flag only makes sense
    // if the call really started a capture.
    if (psx_table_actions(m, theme, player, launcher_binds_save_psx_gamepad, &s_profile_saved_until) &&
        m->capturing && !pad_at_rest(m, player))
        m->map_all_pad = 1;
    if (button_capture(m) && m->capture_pad) {
        const char *suffix = m->map_all ? kMapAllSuffix : "";
        if (m->map_all_pad)
            ImGui::TextColored(vec(theme.warn), "Release Button (Esc cancels, Backspace unbinds)%s", suffix);
        else
            ImGui::TextColored(vec(theme.warn), "Map an input to %s (Esc cancels, Backspace unbinds)%s",
                               m->capture_index >= 0 && m->capture_index < 24 ? button_name(m, m->capture_index) : "?",
                               suffix);
    }
}

// The other buttons that share `label`, joined with ", ".
void sharing(const LauncherModel *m, int player, int button, const char *label, char *out, std::size_t size) {
    // Starts as an empty string, which the caller reads as "not shared". The button itself is
    // skipped, so a key held by both of its own slots is not reported here.
    out[0] = '\0';
    std::size_t used = 0;
    for (int b = 0; b < 24; ++b) {
        if (b == button) continue;
        if (std::strcmp(m->key_label[player][b], label) != 0 && std::strcmp(m->alt_key_label[player][b], label) != 0)
            continue;
        const int n = std::snprintf(out + used, size - used, "%s%s", used ? ", " : "", T(button_name(m, b)));
        // snprintf returns the length it wanted to write. When a name does not fit, the buffer
        // holds a cut but terminated text and the loop ends; going on would push `used` past
        // `size` and make the remaining space wrap around.
        if (n < 0 || used + std::size_t(n) >= size) break;
        used += std::size_t(n);
    }
}

// Counts both slots of all 24 buttons, the asking one included, so 1 means unique and 2 or more
// means shared. One key in both slots of a single button also gives 2 and is coloured as a
// duplicate. Unbound labels give 0, or all empty cells would count as sharing.
int label_uses(const LauncherModel *m, int player, const char *label) {
    if (!label[0] || std::strcmp(label, "(unbound)") == 0) return 0;
    int n = 0;
    for (int b = 0; b < 24; ++b)
        n += (std::strcmp(m->key_label[player][b], label) == 0) + (std::strcmp(m->alt_key_label[player][b], label) == 0);
    return n;
}

void psx_key_slot(LauncherModel *m, const LauncherTheme &theme, int player, int button, int slot, float width) {
    const char *label = slot ? m->alt_key_label[player][button] : m->key_label[player][button];
    const bool bound = label[0] && std::strcmp(label, "(unbound)") != 0;
    const bool active = button_capture(m) && !m->capture_pad && m->capture_index == button && m->capture_slot == slot;
    const float *colour = nullptr;
    const char *text = label;
    if (active) text = T("[ press... ]");
    else if (!bound) {
        text = slot ? "-" : T("(unbound)");
        colour = slot ? theme.text_muted : nullptr;
    } else if (label_uses(m, player, label) > 1) colour = theme.warn;
    char id[16];
    std::snprintf(id, sizeof id, "k%d", slot);
    if (capture_button(theme, text, id, width, active, colour)) {
        m->map_all = 0;
        launcher_model_begin_capture_slot(m, button, slot);
    }
    // Refers to the button just drawn, so no other widget may come between it and this line.
    // Unbound slots have nothing to clear or explain and leave here.
    if (!bound || !ImGui::IsItemHovered()) return;
    // Stores key code 0 to clear the slot. It is ignored during a capture, where a mouse button
    // may itself be the input being bound. The early return skips a tooltip about the binding just
    // removed.
    if (ImGui::IsMouseReleased(ImGuiMouseButton_Right) && !m->capturing) {
        launcher_binds_set_button_slot(m, player + 1, button, slot, 0);
        return;
    }
    char others[160];
    sharing(m, player, button, label, others, sizeof others);
    const char *which = slot ? "Alternate" : "Primary";
    if (others[0])
        ImGui::SetTooltip("%s bind: %s\nAlso bound to: %s\nClick to rebind (key or mouse button), right-click to clear",
                          which, label, others);
    else
        ImGui::SetTooltip("%s bind: %s\nClick to rebind (key or mouse button), right-click to clear", which, label);
}

void psx_key_table(LauncherModel *m, const LauncherTheme &theme, int player) {
    char title[64];
    std::snprintf(title, sizeof title, "KEYBOARD BINDINGS - PLAYER %d", player + 1);
    caption(theme, title);
    ImGui::SameLine();
    // Wrapped beside the title when the line is too short for it.
    ImGui::PushStyleColor(ImGuiCol_Text, vec(theme.text_muted));
    ImGui::TextWrapped("%s", "  (click to rebind, right-click to clear; yellow = bound more than once)");
    ImGui::PopStyleColor();
    const float name_w = std::max(90.0f, widest_name(m, 24) + 20.0f);
    // The two slots are measured apart because their fixed texts differ: an empty alternate shows
    // only "-", so it needs no minimum, while the primary slot also carries the capture prompt.
    const float least = std::max(widest_button({"(unbound)", "[ press... ]"}, m->key_label[player], 24),
                                 widest_button({}, m->alt_key_label[player], 24));
    // Two buttons with a gap of 6 between them; the gap must equal the spacing given to SameLine
    // in the rows below, or the cells come out too narrow.
    const PsxTableShape shape = psx_table_shape(name_w, 2, 112, least, 6);
    if (ImGui::BeginTable("psx_key_binds", shape.columns, ImGuiTableFlags_SizingFixedFit)) {
        for (int c = 0; c < shape.columns; ++c)
            ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, shape.cell);
        for (int r = 0; r < shape.rows; ++r) {
            ImGui::TableNextRow();
            for (int c = 0; c < shape.columns; ++c) {
                ImGui::TableNextColumn();
                const int button = kPsxGamepadBindOrder[c * shape.rows + r];
                ImGui::PushID(button);
                cell_name(m, theme, button, name_w);
                psx_key_slot(m, theme, player, button, 0, shape.button);
                ImGui::SameLine(0, 6);
                psx_key_slot(m, theme, player, button, 1, shape.button);
                ImGui::PopID();
            }
        }
        ImGui::EndTable();
    }
    psx_table_actions(m, theme, player, launcher_binds_save_psx_keyboard, &s_kb_profile_saved_until);
    launcher_view::file_notice(m, LAUNCHER_FILE_BINDS, theme.warn);
    if (button_capture(m) && !m->capture_pad)
        ImGui::TextColored(vec(theme.warn), "Map %s to %s (Esc cancels, Backspace unbinds)%s",
                           m->capture_slot ? "an alternate key / mouse button" : "a key",
                           m->capture_index >= 0 && m->capture_index < 24 ? button_name(m, m->capture_index) : "?",
                           m->map_all ? kMapAllSuffix : "");
}

// Forgets the run but leaves a capture that is already waiting. Callers that want that gone too
// call `launcher_model_cancel_capture` as well.
void stop_automap() {
    s_automap_i = -1;
    s_automap_player = -1;
}

// One step of Auto Map All: the next button gets a capture once none runs.
// Returns true while it waits for the pad to come to rest.
bool automap_step(LauncherModel *m, int player, int count, bool pads) {
    if (s_automap_i < 0 || s_automap_player != player) return false;
    const bool *keys = SDL_GetKeyboardState(nullptr);
    // Escape is read from ImGui and from SDL's key state, so either of them seeing the key is
    // enough to end the whole run and not just the current capture.
    if (ImGui::IsKeyPressed(ImGuiKey_Escape) || (keys && keys[SDL_SCANCODE_ESCAPE])) {
        stop_automap();
        launcher_model_cancel_capture(m);
        return false;
    }
    // The run advances only between captures. However the last one ended, `capturing` drops and
    // the next button follows on a later frame.
    if (m->capturing) return false;
    // Reached after the last button's capture has ended, since the position is moved on as soon as
    // a capture starts. With a count of 0 it ends the run at once.
    if (s_automap_i >= count) {
        stop_automap();
        return false;
    }
    const BindGrid *grid = bind_grid(m);
    const bool in_grid = grid && grid->columns * grid->rows == count;
    // Follows the order in which the table shows its buttons, so on "n64" the run starts with
    // button 4, the top left cell, and not with button 0.
    const int button = in_grid ? grid->order[s_automap_i] : s_automap_i;
    if (pads) {
        // The button pressed for the previous step may still be down. Starting now could bind it
        // to the next cell as well, so the position stays put and the caller shows a request to
        // let go.
        if (!pad_at_rest(m, player)) return true;
        launcher_model_begin_pad_capture(m, button);
    } else {
        launcher_model_begin_capture(m, button);
    }
    // From here on the position equals the number of the button being captured, counted from 1.
    // The progress text relies on this to show 1/12 for the first of twelve.
    ++s_automap_i;
    return false;
}

void other_slot(LauncherModel *m, const LauncherTheme &theme, int player, int button, int slot, bool host, bool pad,
                float width) {
    // Pad bindings have a single slot here, so the slot is compared for keys only.
    const bool active = button_capture(m) && m->capture_index == button && bool(m->capture_pad) == pad &&
                        (pad || m->capture_slot == slot);
    char text[96];
    if (active) {
        std::snprintf(text, sizeof text, "%s", T(pad ? "[ press a button... ]" : "[ press a key... ]"));
    } else if (host && pad) {
        settings_pad_label(m->settings.player_pad_binds[player][button], text, sizeof text);
    } else if (host) {
        const int code = m->settings.player_key_binds[player][button];
        // Codes of 0 or less mean unbound. SDL gives an empty string for a scancode it has no name
        // for, which then also reads as "(unbound)".
        const char *name = code > 0 ? SDL_GetScancodeName(SDL_Scancode(code)) : "";
        std::snprintf(text, sizeof text, "%s", name && *name ? name : "(unbound)");
    } else {
        const char *label = pad ? m->pad_label[player][button]
                                : slot ? m->alt_key_label[player][button] : m->key_label[player][button];
        std::snprintf(text, sizeof text, "%s", label[0] ? label : "(unbound)");
    }
    char id[16];
    std::snprintf(id, sizeof id, "%s%d", pad ? "p" : "k", slot);
    if (!capture_button(theme, text, id, width, active)) return;
    // A click on a cell takes over from Auto Map. Were the run left going, it would move on to its
    // own next button as soon as this capture ended.
    stop_automap();
    if (pad) launcher_model_begin_pad_capture(m, button);
    else if (slot) launcher_model_begin_capture_slot(m, button, slot);
    else launcher_model_begin_capture(m, button);
}

void other_table(LauncherModel *m, const LauncherTheme &theme, int player) {
    // Comes before the first label is read, so the cells and the widths below are built from what
    // it leaves in the model.
    launcher_binds_refresh(m);
    const bool host = m->host_keeps_binds != 0;
    char title[64];
    std::snprintf(title, sizeof title, "%s - PLAYER %d",
                  host || pad_shares_table(m) ? "INPUT BINDINGS" : "KEYBOARD BINDINGS", player + 1);
    caption(theme, title);
    // The table shows keys or pad bindings, not both at once: pad bindings when the player's
    // source is a gamepad and the system or the host keeps them here.
    const bool pads = m->settings.input_source[player] == 2 && (host || pad_shares_table(m));
    const int slots = host || pads ? 1 : key_slots(m);
    // 24 is the most buttons the tables and `BindGrid` hold, so the clamp bounds every index used
    // below.
    const int count = std::clamp(launcher_model_active_button_count(m, player), 0, 24);
    const float name_w = std::max(70.0f, widest_name(m, count) + 20.0f);
    // Has to match the widths passed to `other_slot`: one button of 160, or two of 118 with a gap
    // of 6, plus 16 spare. With name_w 70 that makes 246 or 328.
    const float cell = slots == 1 ? name_w + 160 + 16 : name_w + 118 + 6 + 118 + 16;
    const BindGrid *grid = bind_grid(m);
    const bool in_grid = grid && grid->columns * grid->rows == count;
    // Without a grid, as many cells as fit, from 1 to 4. A width of 1000 with cells of 246 gives
    // 4; a width of 200 gives 0, which the clamp raises to 1, so the division for the rows is
    // sound.
    const int columns = in_grid ? grid->columns : std::clamp(int(ImGui::GetContentRegionAvail().x / cell), 1, 4);
    const int rows = in_grid ? grid->rows : (count + columns - 1) / columns;
    if (count > 0 && ImGui::BeginTable("binds", columns, ImGuiTableFlags_SizingFixedFit)) {
        for (int c = 0; c < columns; ++c) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, cell);
        for (int r = 0; r < rows; ++r) {
            ImGui::TableNextRow();
            for (int c = 0; c < columns; ++c) {
                ImGui::TableNextColumn();
                // Grids are read down the columns, other systems along the rows. Ten buttons in 4
                // columns take 3 rows, and the last two cells are past the count and stay empty.
                const int at = in_grid ? c * rows + r : r * columns + c;
                if (at >= count) continue;
                const int button = in_grid ? grid->order[at] : at;
                ImGui::PushID(button);
                cell_name(m, theme, button, name_w);
                if (slots == 1) {
                    other_slot(m, theme, player, button, 0, host, pads, 160);
                } else {
                    other_slot(m, theme, player, button, 0, host, false, 118);
                    ImGui::SameLine(0, 6);
                    other_slot(m, theme, player, button, 1, host, false, 118);
                }
                ImGui::PopID();
            }
        }
        ImGui::EndTable();
    }
    // The only place that advances a run, so it stands still while this table is not drawn for its
    // player. It runs after the cells, which show the new capture from the next frame on.
    const bool waiting = automap_step(m, player, count, pads);
    if (s_automap_i >= 0 && s_automap_player == player) {
        if (ImGui::Button(T("Cancel Auto Map"))) {
            stop_automap();
            launcher_model_cancel_capture(m);
        }
    } else if (ImGui::Button(T("Auto Map All"))) {
        // The run starts at position 0 and the first capture follows on the next frame. Cancelling
        // any capture in progress matters, since `automap_step` would otherwise wait for it to
        // end.
        s_automap_i = 0;
        s_automap_player = player;
        launcher_model_cancel_capture(m);
    }
    ImGui::SameLine();
    if (ImGui::Button(T("Reset to Defaults"))) {
        // Bindings kept by the host are reset through the model; the others go through
        // `launcher_binds_reset_player`, with the player counted from 1.
        if (host) launcher_model_reset_player_bindings(m, player);
        else launcher_binds_reset_player(m, player + 1);
    }
    if (s_automap_i >= 0 && s_automap_player == player) {
        if (waiting) {
            ImGui::TextColored(vec(theme.warn), "%s", T("Auto Map - release the controller to continue"));
        } else if (m->capturing && s_automap_i > 0) {
            ImGui::TextColored(vec(theme.accent), "Auto Map %d/%d - press %s%s", s_automap_i, count,
                               T(button_name(m, m->capture_index)), m->capture_pad ? " on the controller" : "");
        }
    } else if (button_capture(m)) {
        ImGui::TextColored(vec(theme.warn), "%s", T(kListening));
    }
}

void bindings_card(LauncherModel *m, const LauncherTheme &theme, int player) {
    begin_card("cfg_binds");
    if (key_is(m, "psx")) {
        // A gamepad source without a stored device fails `pad_player` and gets the keyboard table.
        if (pad_player(m, player)) psx_pad_table(m, theme, player);
        else psx_key_table(m, theme, player);
    } else {
        other_table(m, theme, player);
    }
    end_card();
}

void zapper_card(LauncherModel *m, const LauncherTheme &theme) {
    begin_card("cfg_zapper");
    ImGui::TextColored(vec(theme.accent), "%s", T("ZAPPER (LIGHT GUN)"));
    ImGui::TextColored(vec(theme.text_muted), "%s", T("The mouse is the Zapper: move to aim, left-click to fire."));
    ImGui::Dummy(ImVec2(0, 4));
    bool mouse = m->zapper_mouse != 0, crosshair = m->zapper_crosshair != 0;
    if (ImGui::Checkbox(T("Mouse acts as the Zapper"), &mouse)) launcher_model_toggle_zapper_mouse(m);
    if (ImGui::Checkbox(T("Show crosshair (hides the OS cursor)"), &crosshair))
        launcher_model_toggle_zapper_crosshair(m);
    end_card();
}

void store_speed(LauncherModel *m, float value) {
    const int d = m->fast_forward_divisor;
    // Typed text can yield an infinity or a NaN. NaN would pass through the clamp and has no
    // meaningful rounded value, so the old speed is kept.
    if (!std::isfinite(value)) return;
    value = std::clamp(value, float(m->fast_forward_min) / float(d), float(m->fast_forward_max) / float(d));
    // Speeds are stored as whole steps of 1/divisor. With a divisor of 10, 2.5x is stored as 25.
    // Rounding matters: 2.3 as a float times 10 is just under 23, and cutting it off would store
    // 22.
    m->settings.fast_forward_speed = int(std::lround(double(value) * d));
}

void fast_forward(LauncherModel *m) {
    // Divides by this throughout; `shortcuts_card` calls here only when it is above 1.
    const int d = m->fast_forward_divisor;
    ImGui::SeparatorText(T("FAST FORWARD"));
    float value = float(m->settings.fast_forward_speed) / float(d);
    ImGui::SetNextItemWidth(220);
    if (ImGui::SliderFloat("##ff_slider", &value, float(m->fast_forward_min) / float(d),
                           float(m->fast_forward_max) / float(d), "%.1fx"))
        store_speed(m, value);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", T("Set fast-forward speed in 0.1 steps. Music and sound also speed up. Normal play "
                                  "remains at the original speed."));
    ImGui::SameLine();
    // Read again from the settings, so a move of the slider in this frame already shows in the
    // number field.
    float typed = float(m->settings.fast_forward_speed) / float(d);
    ImGui::SetNextItemWidth(120);
    if (ImGui::InputFloat(T("Speed"), &typed, 0.1f, 1.0f, "%.1f")) store_speed(m, typed);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", T("Enter a target speed from 1.0x to 5.0x. Actual speed depends on your PC."));
    for (int n = 2; n <= 5; ++n) {
        if (n > 2) ImGui::SameLine();
        char label[8];
        std::snprintf(label, sizeof label, "%dx", n);
        if (ImGui::Button(label)) m->settings.fast_forward_speed = n * d;
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T("Select this fast-forward speed preset."));
    }
    ImGui::SameLine();
    static const char *const kModes[] = {"Hold", "Toggle"};
    // Only 1 means Toggle; any other stored value is shown as Hold.
    const int mode = m->settings.host_flag == 1 ? 1 : 0;
    ImGui::SetNextItemWidth(120);
    if (ImGui::BeginCombo(T("Shortcut mode"), T(kModes[mode]))) {
        for (int i = 0; i < 2; ++i)
            if (ImGui::Selectable(T(kModes[i]), mode == i)) m->settings.host_flag = i;
        ImGui::EndCombo();
    }
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", T("Hold: fast-forward while pressed. Toggle: press once to start and again to stop."));
    ImGui::TextWrapped("%s", T("Target speed: 1.0x to 5.0x in 0.1 steps. Actual speed depends on hardware. "
                               "Fast-forward Toggle always switches on/off independently."));
}

float shortcut_text_w(const char *text) { return ImGui::CalcTextSize(text).x; }

void shortcuts_card(LauncherModel *m, const LauncherTheme &theme) {
    begin_card("cfg_assist_binds");
    const bool assist = m->assist_controls != 0;
    caption(theme, T(assist ? "ASSIST SHORTCUTS" : "HOST SHORTCUTS"));
    ImGui::SameLine();
    ImGui::TextColored(vec(theme.text_muted), "%s",
                       T(assist ? "(global; requires Assist Tools)" : "(keyboard and controller)"));
    if (m->fast_forward_divisor > 1) fast_forward(m);
    const bool pad_column = assist_pad_column_available(m);
    // At most 8 shortcuts are listed; the measuring loop and the table share this limit.
    const int count = std::min(m->host_shortcut_count, 8);
    // The binding columns fit their longest name: a fill-width button alone
    // would let them shrink to a few letters.
    float key_width =
        std::max({shortcut_text_w(T("Keyboard")), shortcut_text_w(T("(unbound)")), shortcut_text_w(T("[ key... ]"))});
    float pad_width = std::max(shortcut_text_w(T("Controller")), shortcut_text_w(T("[ button... ]")));
    for (int i = 0; i < count; ++i) {
        char key[64];
        assist_key_text(m, i, key, sizeof key);
        key_width = std::max(key_width, shortcut_text_w(key));
        char text[112];
        assist_pad_text(m, i, text, sizeof text);
        pad_width = std::max(pad_width, shortcut_text_w(text));
    }
    const float padding = ImGui::GetStyle().FramePadding.x * 2 + ImGui::GetStyle().CellPadding.x * 2;
    if (ImGui::BeginTable("controller_assist_binds", pad_column ? 3 : 2, ImGuiTableFlags_RowBg)) {
        ImGui::TableSetupColumn(T("Action"), ImGuiTableColumnFlags_WidthStretch, 1.1f);
        ImGui::TableSetupColumn(T("Keyboard"), ImGuiTableColumnFlags_WidthFixed, key_width + padding);
        if (pad_column) ImGui::TableSetupColumn(T("Controller"), ImGuiTableColumnFlags_WidthFixed, pad_width + padding);
        ImGui::TableHeadersRow();
        for (int i = 0; i < count; ++i) {
            ImGui::PushID(i);
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(m->host_shortcut_labels[i] ? m->host_shortcut_labels[i] : "");
            ImGui::TableNextColumn();
            // `assist_capture` is tested because `capture_index` also serves the binding tables;
            // without it, mapping button 2 would mark shortcut 2 as listening.
            const bool running = m->capturing && m->assist_capture && m->capture_index == i;
            char key[64];
            assist_key_text(m, i, key, sizeof key);
            const bool key_active = running && !m->capture_pad;
            if (capture_button(theme, key_active ? "[ key... ]" : key, "key", -FLT_MIN, key_active))
                launcher_model_begin_assist_capture(m, i, 0);
            if (pad_column) {
                ImGui::TableNextColumn();
                const bool pad_active = running && m->capture_pad;
                char text[112];
                assist_pad_text(m, i, text, sizeof text);
                if (capture_button(theme, pad_active ? "[ button... ]" : text, "pad", -FLT_MIN, pad_active))
                    launcher_model_begin_assist_capture(m, i, 1);
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    if (pad_column)
        draw_assist_pad_chord_hint(m, theme);
    else
        ImGui::TextColored(vec(theme.text_muted), "%s",
                           m->settings.input_source[0] == 2
                               ? "Controller shortcuts hidden: Player 1's gamepad is not connected."
                               : "Controller shortcuts hidden: set Player 1's input source to a gamepad.");
    draw_assist_keymap_notice(m, theme);
    if (m->capturing && m->assist_capture) ImGui::TextColored(vec(theme.warn), "%s", T(kListening));
    end_card();
}

}  // namespace

void draw_controller_config_view(LauncherModel *m, const LauncherTheme &theme) {
    if (!m) return;
    // The value indexes the per-player arrays in every card, so it is brought into 0 to 7 once,
    // here.
    const int player = std::clamp(m->config_player, 0, 7);
    // Gives each player's page its own widget IDs, so an open combo or a field being edited does
    // not carry over when another player is chosen.
    ImGui::PushID(player);
    source_card(m, theme, player);
    if (player < launcher_model_pak_ports(m)) pak_card(m, theme, player);
    if (m->mouse_source_offered && m->settings.input_source[player] == 1) mouse_card(m);
    // Motion and camera settings are not kept per player, so their cards appear on the first
    // player's page only.
    if (player == 0 && m->gyro_offered) motion_card(m, theme);
    if (player == 0 && camera_feature(m)) camera_card(m, theme);
    if (!m->binding_editor_hidden) bindings_card(m, theme, player);
    if (m->zapper_offered) zapper_card(m, theme);
    // `shortcuts_card` tests the single labels for null but not the array, so the array has to be
    // checked here.
    if (m->host_shortcut_count > 0 && m->host_shortcut_labels) shortcuts_card(m, theme);
    ImGui::PopID();
}

void panel_controller_config_draw(LauncherModel *m, const LauncherTheme &theme) { draw_controller_config_view(m, theme); }
