// The cards of other consoles' accessories: the solar sensor of Game Boy
// Advance cartridges and the N64 transfer paks, with the pak-kind picker the
// player card embeds.
#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>

#include "imgui.h"
#include "launcher_gl.h"
#include "launcher_imgui.h"
#include "launcher_model.h"
#include "launcher_panels.h"
#include "launcher_pickers.h"
#include "launcher_theme.h"
#include "launcher_view_util.h"

namespace {

using launcher_view::T;
using launcher_view::vec;

// Draws accessory settings in two groups: a solar panel with its source, level and location rows,
// and a wrapping grid of pak cards, one for each port whose pak kind has a body. The pak kind is
// not stored here; kind_of derives it from the model whenever it is needed, and the result indexes
// kPakKinds, whose body pointer decides both whether a card exists and what fills it. Changes go
// through the launcher_model_* setters, and the widgets are rebuilt from the model on each draw.
// Choosing a cartridge or a save hands a callback to ui_pick_file, so the answer may arrive in a
// later frame.
struct PakKind {
    int kind;
    const char *name;
    void (*body)(LauncherModel *model, const LauncherTheme &theme, int port);
};

// Indexed by the result of kind_of, so a row must sit at the position of its own kind number. A
// null body means the kind has no card, which is how ports set to None drop out of the panel.
const PakKind kPakKinds[2] = {
    {0, "None", nullptr},
    {1, "Transfer Pak", pak_body_transfer},
};

// Sizes the port list in panel_tpak_draw and bounds the port index in pak_kind_has_body and
// pak_body_transfer, so a port numbered 4 or higher gets no card.
constexpr int kMaxPakCards = 4;

int kind_of(const LauncherModel *model, int port) { return launcher_model_tpak_enabled(model, port) ? 1 : 0; }

// Places the next control on this line so that it ends at the right edge.
void right_align(float width) {
    // With the cursor at 100, 300 of room left and a width of 78, the control starts at 322 and
    // ends at 400. If the room is narrower than the control, the cursor stays put instead of
    // moving back over the label.
    const float x = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - width;
    if (x > ImGui::GetCursorPosX()) ImGui::SetCursorPosX(x);
}

const char *file_name(const char *path) {
    const char *name = path;
    // Both separators count, so "roms\a.gb" and "roms/a.gb" both give "a.gb". The result points
    // into `path` and lives no longer than it does; `path` must not be null.
    for (const char *c = path; *c; ++c)
        if (*c == '/' || *c == '\\') name = c + 1;
    return name;
}

// One stored code with its Edit, Save and Cancel; `suffix` scopes the ids.
struct CodeEdit {
    // `field` is the text box's ImGui id, and `empty_text` stands in on screen while no code is
    // stored.
    const char *label, *field, *suffix, *empty_text;
    // Lower limit for the text box width, used when the row is too narrow for the box and both
    // buttons.
    float min_field;
};

// Runs in two states held by the caller through `editing` and `buf`. Typing changes just `buf`;
// the model is written through `store` on Enter or Save, so Cancel needs no undo.
void code_row(LauncherModel *m, const LauncherTheme &theme, const CodeEdit &edit, const char *stored, char *buf,
              std::size_t buf_size, bool *editing, void (*store)(LauncherModel *, const char *)) {
    row_label(edit.label, theme);
    char id[32];
    if (!*editing) {
        ImGui::AlignTextToFramePadding();
        if (stored[0]) ImGui::TextColored(vec(theme.text), "%s", stored);
        else ImGui::TextColored(vec(theme.text_muted), "%s", edit.empty_text);
        ImGui::SameLine();
        right_align(78.0f);
        std::snprintf(id, sizeof id, "Edit%s", edit.suffix);
        if (ImGui::Button(T(id), ImVec2(78.0f, 28.0f))) {
            // The draft is refilled from the stored code at each Edit, which discards whatever a
            // cancelled edit left in it.
            std::snprintf(buf, buf_size, "%s", stored);
            *editing = true;
        }
        return;
    }
    // Leaves space for two 78-wide buttons and the two gaps before them: 400 of room with a gap of
    // 8 gives a box of 228.
    const float room = ImGui::GetContentRegionAvail().x - 156.0f - 2.0f * theme.space_sm;
    ImGui::SetNextItemWidth(std::max(edit.min_field, room));
    const bool entered = ImGui::InputText(edit.field, buf, buf_size, ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::SameLine(0.0f, theme.space_sm);
    std::snprintf(id, sizeof id, "Save%s", edit.suffix);
    const bool saved = ImGui::Button(T(id), ImVec2(78.0f, 28.0f));
    ImGui::SameLine(0.0f, theme.space_sm);
    std::snprintf(id, sizeof id, "Cancel%s", edit.suffix);
    const bool cancelled = ImGui::Button(T(id), ImVec2(78.0f, 28.0f));
    // Acted on after all three controls are drawn, so the row keeps its full layout in the frame
    // that ends the edit.
    if (entered || saved) {
        store(m, buf);
        *editing = false;
    } else if (cancelled) {
        *editing = false;
    }
}

void draw_solar_controls(LauncherModel *m, const LauncherTheme &theme) {
    // Open edits survive page switches for the whole process.
    static char s_zip_buf[16];
    static bool s_zip_editing = false;
    static char s_cc_buf[8];
    static bool s_cc_editing = false;

    eyebrow_tracked(T("SOLAR SENSOR"));
    // Read once before the buttons, so both check marks describe the same state even when one of
    // them is clicked in this frame.
    const int source = m->settings.solar_source;
    row_label("Light source", theme);
    right_align(96.0f * 2.0f + theme.space_sm);
    if (ImGui::Button(T(source == 0 ? "Live \u2713" : "Live"), ImVec2(96.0f, 28.0f)))
        launcher_model_set_solar_source(m, 0);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T("Read the current sunlight where you are."));
    ImGui::SameLine(0.0f, theme.space_sm);
    if (ImGui::Button(T(source == 1 ? "Fixed \u2713" : "Fixed"), ImVec2(96.0f, 28.0f)))
        launcher_model_set_solar_source(m, 1);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T("Hold a chosen level. Makes no network request."));
    ImGui::Dummy(ImVec2(0.0f, 4.0f));

    // A fixed level needs no location or calibration, so the rows further down are skipped. Any
    // source other than 1 draws them.
    if (m->settings.solar_source == 1) {
        row_label("Level", theme);
        right_align(200.0f);
        ImGui::SetNextItemWidth(200.0f);
        int step = m->settings.solar_manual_step;
        if (ImGui::SliderInt("##solarlevel", &step, 0, 8, "%d / 8")) launcher_model_set_solar_manual_step(m, step);
        return;
    }

    code_row(m, theme, {"Postal code", "##solarzip", "", "(not set \u2014 sensor stays dark)", 80.0f},
             m->settings.solar_zip, s_zip_buf, sizeof s_zip_buf, &s_zip_editing, launcher_model_set_solar_zip);
    ImGui::Dummy(ImVec2(0.0f, 4.0f));
    // The "##cc" suffix keeps this row's Edit, Save and Cancel ids apart from those of the postal
    // code row, which share the same visible labels. ImGui does not show the text from "##" on.
    code_row(m, theme, {"Country", "##solarcc", "##cc", "us", 60.0f}, m->settings.solar_country, s_cc_buf,
             sizeof s_cc_buf, &s_cc_editing, launcher_model_set_solar_country);
    ImGui::Dummy(ImVec2(0.0f, 4.0f));

    row_label("Full sun", theme);
    right_align(200.0f);
    ImGui::SetNextItemWidth(200.0f);
    // Zero or less means no value has been chosen; the slider then shows 900, but nothing is
    // written until it is moved.
    int level = m->settings.solar_full_sun > 0 ? m->settings.solar_full_sun : 900;
    if (ImGui::SliderInt("##solarfullsun", &level, 300, 1200, "%d W/m\u00b2"))
        launcher_model_set_solar_full_sun(m, level);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", T("Irradiance that reads as a full gauge. Lower it in winter or at high latitude."));
}

}  // namespace

bool avail_solar(const LauncherModel *model) { return model && model->solar_sensor_offered; }

void panel_solar_draw(LauncherModel *model, const LauncherTheme &theme) {
    if (!model) return;
    if (ImGui::BeginChild("solar", ImVec2(0.0f, 0.0f), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY))
        draw_solar_controls(model, theme);
    // ImGui requires EndChild even when BeginChild returns false, so it stays outside the
    // condition.
    ImGui::EndChild();
}

bool pak_kind_has_body(const LauncherModel *model, int port) {
    // The port range is tested before kind_of, so the model is not asked about a port outside it.
    return model && port >= 0 && port < kMaxPakCards && kPakKinds[kind_of(model, port)].body != nullptr;
}

bool avail_tpak(const LauncherModel *model) {
    // The offer flag is checked here and not in panel_tpak_draw, which looks at the ports alone.
    if (!model || !model->pak_card_offered) return false;
    const int ports = launcher_model_pak_ports(model);
    for (int port = 0; port < ports; ++port)
        if (pak_kind_has_body(model, port)) return true;
    return false;
}

int pak_cards_per_row(float width, float gap, int count) {
    // n cards need n * 300 plus n - 1 gaps, so adding one gap to the width turns the fit into a
    // plain division. With a gap of 10, a width of 920 gives 930 / 310 = 3 cards, and 919 gives 2.
    const int fit = std::max(1, int((width + gap) / (300.0f + gap)));
    // Fewer cards than would fit get fewer, wider columns. The result is at least 1 even for a
    // count of 0, so callers can divide by it.
    return std::max(1, std::min(count, fit));
}

void panel_tpak_draw(LauncherModel *model, const LauncherTheme &theme) {
    if (!model) return;
    int ports[kMaxPakCards];
    int count = 0;
    const int port_count = std::min(launcher_model_pak_ports(model), kMaxPakCards);
    // Ports with a card are gathered first because the column count depends on how many there are.
    for (int port = 0; port < port_count; ++port)
        if (pak_kind_has_body(model, port)) ports[count++] = port;
    if (count == 0) return;
    const float gap = theme.space_md;
    const float avail = ImGui::GetContentRegionAvail().x;
    const int columns = pak_cards_per_row(avail, gap, count);
    // The gaps between the columns are taken off before sharing: 950 with a gap of 10 and 3
    // columns gives cards of 310.
    float width = (avail - float(columns - 1) * gap) / float(columns);
    if (width < 1.0f) width = avail;
    for (int k = 0; k < count; ++k) {
        // With 3 columns and 4 cards, cards 1 and 2 join the first line and card 3 starts a second
        // one below a gap.
        if (k % columns != 0) ImGui::SameLine(0.0f, gap);
        else if (k > 0) ImGui::Dummy(ImVec2(0.0f, gap));
        draw_pak_card(model, theme, ports[k], width);
    }
}

void pak_kind_picker(LauncherModel *model, int port, float width) {
    if (!model) return;
    const int current = kind_of(model, port);
    ImGui::PushID("pak");
    ImGui::SetNextItemWidth(width);
    if (ImGui::BeginCombo("##pakkind", T(kPakKinds[current].name))) {
        // Selectable stands first in the condition so that the current entry is drawn too. A
        // toggle is enough to reach the chosen kind because there are just two, and picking the
        // current one must not toggle.
        for (const PakKind &kind : kPakKinds)
            if (ImGui::Selectable(T(kind.name), kind.kind == current) && kind.kind != current)
                launcher_model_toggle_tpak(model, port);
        ImGui::EndCombo();
    }
    ImGui::PopID();
}

const char *pak_card_caption(const LauncherModel *model, int port) {
    // Shared by all calls: the text is good until the next call, so use or copy it before asking
    // for another port's caption.
    static char caption[96];
    std::snprintf(caption, sizeof caption, "%s %d - %s", T("PLAYER"), port + 1, T(kPakKinds[kind_of(model, port)].name));
    // Converts ASCII letters alone, leaving the bytes of multi-byte UTF-8 characters intact. With
    // untranslated words, port 0 holding a transfer pak reads "PLAYER 1 - TRANSFER PAK".
    for (char *c = caption; *c; ++c)
        if (*c >= 'a' && *c <= 'z') *c = char(*c - 'a' + 'A');
    return caption;
}

void draw_pak_card(LauncherModel *model, const LauncherTheme &theme, int port, float width) {
    if (!model) return;
    const PakKind &kind = kPakKinds[kind_of(model, port)];
    char id[16];
    // Scopes widget ids by port, since cards repeat the same button labels.
    ImGui::PushID(port);
    std::snprintf(id, sizeof id, "pk%d", port);
    begin_container(id, ImVec2(width, 0.0f), ImGuiChildFlags_AutoResizeY);
    std::snprintf(id, sizeof id, "pak%d", port);
    if (ImGui::BeginChild(id, ImVec2(width, 0.0f), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY)) {
        eyebrow_tracked(pak_card_caption(model, port));
        if (kind.body) kind.body(model, theme, port);
    }
    ImGui::EndChild();
    // This second EndChild and the PopStyleColor below balance what begin_container opened; the
    // first EndChild closes the bordered card inside it.
    ImGui::EndChild();
    ImGui::PopStyleColor();
    ImGui::PopID();
}

void pak_body_transfer(LauncherModel *model, const LauncherTheme &theme, int port) {
    if (!model || port < 0 || port >= kMaxPakCards) return;
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float x0 = origin.x, y0 = origin.y;
    // Caps the layout at 420 in a wide card. The picture column takes 100 of that, leaving buttons
    // 320 wide and 288 for the text beside the cartridge icon.
    const float view = std::min(420.0f, ImGui::GetContentRegionAvail().x);
    const float button_w = std::max(80.0f, view - 100.0f);
    const char *rom = model->settings.transfer_pak_rom[port];
    const bool has_rom = rom[0] != '\0';
    const bool inspected = model->transfer_pak_inspected[port] != 0;
    const LodrenLauncherCTransferPak &info = model->transfer_pak_info[port];

    image_fit(g_tpak, 88.0f, 112.0f);
    ImGui::SetCursorScreenPos(ImVec2(x0 + 100.0f, y0));
    const int colour = info.cart_color;
    // Colours 1 to 4 have their own picture. An empty slot, a cartridge not yet inspected or any
    // other colour value uses picture 0, which also keeps the index in range.
    image_fit(has_rom && inspected && colour >= 1 && colour <= 4 ? g_cart[colour] : g_cart[0], 28.0f, 28.0f);

    char first[256], second[256], joined[96];
    const float text_w = button_w - 32.0f;
    const ImVec4 first_colour = vec(has_rom ? theme.text : theme.text_muted);
    if (!has_rom) {
        elide_left("Empty", text_w, first, sizeof first);
        elide_left("No cartridge", text_w, second, sizeof second);
    } else {
        // The title read from the cartridge is preferred; until inspection supplies one, the file
        // name is shown.
        elide_left(inspected && info.cart_title[0] ? info.cart_title : file_name(rom), text_w, first, sizeof first);
        if (inspected && info.save_summary[0]) {
            if (info.save_id[0]) std::snprintf(joined, sizeof joined, "%s  \u00b7  ID %s", info.save_summary, info.save_id);
            else std::snprintf(joined, sizeof joined, "%s", info.save_summary);
            elide_left(joined, text_w, second, sizeof second);
        } else {
            elide_left("No save data", text_w, second, sizeof second);
        }
    }
    ImGui::SetCursorScreenPos(ImVec2(x0 + 132.0f, y0 + 2.0f));
    ImGui::TextColored(first_colour, "%s", first);
    ImGui::SetCursorScreenPos(ImVec2(x0 + 132.0f, y0 + 2.0f + ImGui::GetTextLineHeight() + 4.0f));
    ImGui::TextColored(vec(theme.text_muted), "%s", second);

    ImGui::SetCursorScreenPos(ImVec2(x0 + 100.0f, y0 + 48.0f));
    if (ImGui::Button(T(has_rom ? "Change cartridge..." : "Insert cartridge..."), ImVec2(button_w, 28.0f))) {
        static const char *const kCartPatterns[] = {"*.gb", "*.gbc"};
        ui_pick_file(model, "Select Game Boy cartridge", kCartPatterns, 2, "Game Boy cartridge (.gb .gbc)",
                     [model, port](const char *path) {
                         if (path && *path) launcher_model_set_tpak_rom(model, port, path);
                     });
    }
    if (!has_rom) {
        ImGui::SetCursorScreenPos(ImVec2(x0, y0 + 122.0f));
        // An item must follow the cursor move for ImGui to count the height, so this empty one
        // stretches the auto-sized card to just below the 112-high picture.
        ImGui::Dummy(ImVec2(0.0f, 0.0f));
        return;
    }
    ImGui::SetCursorScreenPos(ImVec2(x0 + 100.0f, y0 + 80.0f));
    if (ImGui::Button(T("Remove"), ImVec2(button_w, 26.0f))) {
        launcher_model_clear_tpak(model, port);
        // An empty transfer pak stays in the port.
        if (!launcher_model_tpak_enabled(model, port)) launcher_model_toggle_tpak(model, port);
    }
    ImGui::SetCursorScreenPos(ImVec2(x0, y0 + 122.0f));
    ImGui::TextColored(vec(theme.text_muted), "%s", T("Battery save"));
    const char *save = model->settings.transfer_pak_save[port];
    char shown[160];
    elide_left(save[0] ? file_name(save) : "Default (runtime chooses)", view, shown, sizeof shown);
    ImGui::TextUnformatted(shown);
    const float half = (view - theme.space_sm) / 2.0f;
    if (ImGui::Button(T("Browse save..."), ImVec2(half, 26.0f))) {
        static const char *const kSavePatterns[] = {"*.srm"};
        ui_pick_file(model, "Select battery save", kSavePatterns, 1, "Game Boy battery save (.srm)",
                     [model, port](const char *path) {
                         if (path && *path) launcher_model_set_tpak_save(model, port, path);
                     });
    }
    ImGui::SameLine(0.0f, theme.space_sm);
    if (ImGui::Button(T("Use default"), ImVec2(half, 26.0f))) launcher_model_set_tpak_save(model, port, "");
}
