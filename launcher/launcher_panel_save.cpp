// The dashboard's save panel: one cell per memory-card slot with its
// artwork, block strip and file buttons, the Quick Mods cell beside them,
// the memory-card manager's button, and the cartridge battery-save and
// password rows.
#include <sys/stat.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "bounded_file.h"
#include "card_manager_ui.h"
#include "imgui.h"
#include "launcher_gl.h"
#include "launcher_imgui.h"
#include "launcher_model.h"
#include "launcher_panels.h"
#include "launcher_pickers.h"
#include "launcher_theme.h"
#include "launcher_view_util.h"
#include "launcher_views.h"
#include "launcher_views2.h"

using launcher_view::colored;
using launcher_view::put;
using launcher_view::T;
using launcher_view::vec;

namespace panel_save {

// Raised by panel_save_draw for its memory-card cells and lowered again before it returns;
// draw_memcard_slot reads it to size the artwork and to push its buttons down.
bool s_fill = false;  // this draw fills the rest of the column

const char *const kCardPatterns[] = {"*.mcd", "*.mcr", "*.mc"};

// Anything stat can reach counts, a folder as well as a file, so New leaves either alone.
bool path_exists(const char *path) {
    struct stat st;
    return ::stat(path, &st) == 0;
}

// A path that cannot be used whole is refused on the slot, with its reason:
// cut, it would name another file.
bool fits(LauncherModel *m, int slot, const char *path) {
    const std::string problem = launcher_path_problem(path);
    if (problem.empty()) return true;
    const std::string notice = launcher_path_refusal_text(path, problem);
    // Printed through "%s" so that a percent sign in the path is not read as a format, and cut to
    // the slot's notice buffer.
    std::snprintf(m->memcard_notice[slot], sizeof m->memcard_notice[slot], "%s", notice.c_str());
    return false;
}

// Where a new card is offered: beside the slot's card, else where the
// session keeps its cards; never a file name to save over.
std::string new_card_folder(const LauncherModel *m, int slot) {
    // With an error code, is_directory answers false on a failed lookup instead of throwing.
    std::error_code ec;
    // The slot's own card comes first, then the other one; `1 - slot` works only because there are
    // exactly two slots, 0 and 1.
    for (const char *card : {m->settings.memcard_path[slot], m->settings.memcard_path[1 - slot]}) {
        if (!*card) continue;
        const std::filesystem::path folder = std::filesystem::u8path(card).parent_path();
        // A bare file name has an empty parent and is passed over, as is a folder that no longer
        // exists.
        if (!folder.empty() && std::filesystem::is_directory(folder, ec)) return folder.string();
    }
    return {};
}

// The caller must have checked that card_service is set. The previous session is shut down before
// a new service is made, so when creation fails nothing is attached and only the notice is left.
void open_manager(LauncherModel *m) {
    const LodrenCardService *api = m->card_service;
    card_manager_ui::shutdown();
    void *service = api->create ? api->create() : nullptr;
    if (!service) {
        card_manager_ui::set_notice("Cannot create card service");
        return;
    }
    card_manager_ui::attach(api, service);
    // Each card is opened on its own: a throw is recorded against that card and the loop goes on,
    // so one bad image does not keep the other out of the manager.
    for (int card = 0; card < 2; ++card) {
        const std::filesystem::path path = std::filesystem::u8path(m->settings.memcard_path[card]);
        try {
            card_manager_ui::command(LODREN_CARD_OP_OPEN, card, 0, 0, path, false, ~uint64_t(0));
        } catch (const std::exception &e) {
            card_manager_ui::card_open_failed(card, path, e.what());
        }
    }
    card_manager_ui::show();
}

void draw_manager_button(LauncherModel *m) {
    // The service table is used only when its version is exactly 1; otherwise the button is not
    // drawn at all.
    if (!m->card_service || m->card_service->version != 1) return;
    ImGui::BeginDisabled(m->in_game != 0);
    const bool clicked = ImGui::Button("Open Memory Card Manager");
    ImGui::EndDisabled();
    // A disabled item does not normally report hovering, so the flag is needed for the tooltip to
    // explain why the button is off.
    if (m->in_game && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", "Close the game before editing memory cards.");
    ImGui::Spacing();
    // An open manager must not reach open_manager, which begins by shutting the current session
    // down.
    if (clicked && !card_manager_ui::is_open() && m->card_service && m->card_service->version == 1 && !m->in_game)
        open_manager(m);
}

// Cell `index` as an outer and an inner child.
template <class Draw>
void cell(int index, float width, float height, bool border_inner, bool fixed, Draw draw) {
    char outer[16], inner[16];
    std::snprintf(outer, sizeof outer, "mcc%d", index);
    std::snprintf(inner, sizeof inner, "mcp%d", index);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    // Without the auto-resize flag, ImGui would take a zero height as "the rest of the parent".
    const ImGuiChildFlags grow = height > 0 ? 0 : ImGuiChildFlags_AutoResizeY;
    ImGui::BeginChild(outer, ImVec2(width, height), grow);
    ImGui::BeginChild(inner, ImVec2(0, height), grow | (border_inner ? ImGuiChildFlags_Borders : 0),
                      fixed ? ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse : 0);
    draw();
    // ImGui wants one EndChild for each BeginChild, whatever BeginChild returned, so the results
    // are not tested.
    ImGui::EndChild();
    ImGui::EndChild();
    ImGui::PopStyleColor();
}

}  // namespace panel_save

using namespace panel_save;

void panel_save_columns(float width, float gap, int total, int *columns, float *cell_width) {
    // n cells need n * 300 + (n - 1) * gap, hence the gap added to both sides of the division.
    // Width 620 with gap 10 gives 630 / 310, so 2 columns. The count is then held between 1 and
    // total.
    int n = int((gap + width) / (gap + 300.0f));
    n = n < 1 ? 1 : n > total ? total : n;
    float w = 300.0f;
    if (n == 1) {
        // A lone column shrinks with a narrow panel: width 250 gives a 250 wide cell, and 260 /
        // 260 at gap 10 keeps the count at 1.
        w = width < 300.0f ? width : 300.0f;
        n = int((gap + width) / (gap + w));
        n = n < 1 ? 1 : n > total ? total : n;
    }
    *columns = n;
    *cell_width = w;
}

std::string memcard_display_name(const char *path, int slot) {
    const char *p = path ? path : "";
    // Both separators count, so "cards\old/a.mcd" gives "a.mcd".
    const char *slash = std::strrchr(p, '/'), *back = std::strrchr(p, '\\');
    const char *last = slash > back ? slash : back;
    std::string name = last ? last + 1 : p;
    // A null or empty path, or one ending in a separator, has no name to show; slot 0 then reads
    // "Memory Card 1", with the words translated.
    if (name.empty()) {
        char text[64];
        std::snprintf(text, sizeof text, "%s %d", T("Memory Card"), slot + 1);
        return text;
    }
    if (name.size() > 39) {
        // name[n] is the first byte to be dropped. If a three-byte character fills bytes 38 to 40,
        // byte 39 is a continuation, n falls to 38, and the whole character goes.
        std::size_t n = 39;
        // Never inside a character: drop continuation bytes back to a lead.
        while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
        name.resize(n);
    }
    return name;
}

float memcard_art_height(bool fill, float width, float height) {
    if (!fill) return 108.0f;
    // Half the cell's width, turned into a height by the 37:41 artwork ratio. The next line keeps
    // 110 back for the rows below: width 300 and height 250 give 166, then 140. The result stays
    // within 92 to 200.
    float t = width * 0.5f * 41.0f / 37.0f;
    if (height - 110.0f < t) t = height - 110.0f;
    if (t < 92.0f) return 92.0f;
    return t < 200.0f ? t : 200.0f;
}

void draw_memcard_slot(LauncherModel *m, const LauncherTheme &theme, int slot) {
    ImGui::PushID(slot);
    // Read once, so the alpha push and pop below agree even when the checkbox toggles the slot
    // between them.
    const bool enabled = m->settings.memcard_enabled[slot] != 0;
    const uint16_t mask = launcher_model_memcard_blocks_used(m, slot);
    int used = 0;
    // One bit per block, bits 0 to 14; a mask of 0x0007 shows as 3 / 15 and lights the first three
    // squares.
    for (int i = 0; i < 15; ++i) used += (mask >> i) & 1;

    const ImVec2 top = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float art_h = memcard_art_height(s_fill, avail.x, avail.y);
    // 37 / 41, the same ratio as in memcard_art_height, used while the texture has no size; the
    // Dummy then holds the artwork's place so the layout does not shift.
    float art_w = 0.902439f * art_h;
    if (g_memcard.width > 0 && g_memcard.height > 0) {
        art_w = art_h * float(g_memcard.width) / float(g_memcard.height);
        ImGui::Image(ImTextureRef(ImTextureID(g_memcard.id)), ImVec2(art_w, art_h), ImVec2(0, 0), ImVec2(1, 1));
    } else {
        ImGui::Dummy(ImVec2(art_w, art_h));
    }
    const float x = top.x + art_w + 14.0f;
    ImGui::SetCursorScreenPos(ImVec2(x, top.y));
    // ImGui flips this local copy only; the model makes the real change itself.
    bool on = enabled;
    if (ImGui::Checkbox(T("Enabled"), &on)) launcher_model_toggle_memcard(m, slot);
    ImGui::SetCursorScreenPos(ImVec2(x, top.y + ImGui::GetFrameHeight() + 10.0f));
    colored(enabled ? theme.accent : theme.text_muted, memcard_display_name(m->settings.memcard_path[slot], slot).c_str());
    ImGui::SetCursorScreenPos(ImVec2(x, ImGui::GetCursorScreenPos().y + 6.0f));
    ImGui::TextColored(vec(theme.text_muted), "%d / 15", used);

    // Back to the left edge below the artwork, since the text column moved the cursor to the
    // right.
    ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + art_h + 14.0f));
    // This only dims the rest of the slot: Browse and New still work while it is off.
    if (!enabled) ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * 0.4f);
    const float width = ImGui::GetContentRegionAvail().x;
    // 56 is the 14 gaps of 4 between 15 squares. A width of 270 gives squares of about 14.3; from
    // 326 up they stay at 18.
    float s = (width - 56.0f) / 15.0f;
    if (s > 18.0f) s = 18.0f;
    const ImVec2 strip = ImGui::GetCursorScreenPos();
    ImDrawList *draw = ImGui::GetWindowDrawList();
    for (int i = 0; i < 15; ++i) {
        const ImVec2 a(strip.x + float(i) * (s + 4.0f), strip.y), b(a.x + s, a.y + s);
        const float *fill = (mask >> i) & 1 ? theme.accent : theme.control;
        draw->AddRectFilled(a, b, ImGui::GetColorU32(vec(fill)), 3.0f);
        draw->AddRect(a, b, ImGui::GetColorU32(vec(theme.border)), 3.0f, 0, 1.0f);
    }
    // Draw-list shapes do not move the cursor, so the strip's area is reserved here for the
    // buttons to land below it.
    ImGui::Dummy(ImVec2(15.0f * s + 56.0f, s));
    float push = 16.0f;
    // In a filled column the 32 high buttons sink to the bottom: with 120 left, the spacer is 88.
    // It is never under 16.
    if (s_fill && ImGui::GetContentRegionAvail().y - 32.0f > push) push = ImGui::GetContentRegionAvail().y - 32.0f;
    ImGui::Dummy(ImVec2(0, push));
    const float gap = theme.space_sm;
    const ImVec2 button((ImGui::GetContentRegionAvail().x - gap) / 2.0f, 32.0f);
    if (ImGui::Button(T("Browse"), button)) {
        m->memcard_notice[slot][0] = '\0';
        ui_pick_file(m, "Select memory card image", kCardPatterns, 3, "PS1 memory card (.mcd .mcr .mc)",
                     [m, slot](const char *path) {
                         if (path && fits(m, slot, path)) launcher_model_set_memcard_path(m, slot, path);
                     });
    }
    ImGui::SameLine(0, gap);
    if (ImGui::Button(T("New"), button)) {
        m->memcard_notice[slot][0] = '\0';
        PickRequest request;
        request.kind = 1;
        request.title = "Create new memory card";
        request.filters.assign(std::begin(kCardPatterns), std::end(kCardPatterns));
        request.description = "PS1 memory card (.mcd)";
        request.start_path = new_card_folder(m, slot);
        request.on_pick = [m, slot](const char *path) {
            if (!path || !fits(m, slot, path)) return;
            // `notice` is a plain pointer, so the sizes below are taken from the array itself.
            char *notice = m->memcard_notice[slot];
            if (path_exists(path)) {
                // A card, or any other file, is never written over by New.
                std::snprintf(notice, sizeof m->memcard_notice[slot], "%s %s", T("File exists; left alone:"), path);
                return;
            }
            if (!launcher_model_new_memcard(m, slot, path))
                std::snprintf(notice, sizeof m->memcard_notice[slot], "%s %s", T("Could not create the memory card:"),
                              path);
        };
        ui_pick(m, std::move(request));
    }
    if (m->memcard_notice[slot][0]) {
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextColored(vec(theme.warn), "%s", m->memcard_notice[slot]);
        ImGui::PopTextWrapPos();
    }
    if (!enabled) ImGui::PopStyleVar();
    ImGui::PopID();
}

void panel_save_draw(LauncherModel *m, const LauncherTheme &theme) {
    if (!m || !m->system) return;
    draw_manager_button(m);
    // Kind 2 gets the memory-card cells; every other kind gets the single save row in a box as
    // tall as its content.
    if (m->system->save_kind != 2) {
        ImGui::BeginChild("save", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
        eyebrow_tracked(T("SAVES"));
        draw_save_row(m, theme);
        ImGui::EndChild();
        // The fill request holds for one draw, so both drawing paths clear it.
        g_save_fill_h = false;
        return;
    }
    const int slots = 2;
    const int total = slots + (m->quick_controls ? 1 : 0);
    const float gap = theme.space_sm;
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    int columns = 1;
    float width = 300.0f;
    panel_save_columns(avail.x, gap, total, &columns, &width);
    // Filling needs more than 180 of height; below that the cells size themselves to their
    // content.
    s_fill = g_save_fill_h && avail.y > 180.0f;
    for (int i = 0; i < total; ++i) {
        if (i > 0) {
            // With 3 cells in 2 columns, cell 1 sits beside cell 0 and cell 2 starts a new row.
            if (i % columns != 0) ImGui::SameLine(0, gap);
            else ImGui::Dummy(ImVec2(0, gap));
        }
        if (i < slots) cell(i, width, s_fill ? avail.y : 0.0f, true, s_fill, [&] { draw_memcard_slot(m, theme, i); });
        else cell(i, width, 250.0f, true, false, [&] { draw_quick_mods(m, theme); });
    }
    s_fill = false;
    g_save_fill_h = false;
}

namespace panel_save {

constexpr ImVec2 kRowButton(84.0f, 30.0f);

void draw_password(LauncherModel *m, const LauncherTheme &theme) {
    // The edit state lives across frames and is shared by every call, so there is one password
    // edit at a time.
    static bool s_pw_editing = false;
    static char s_pw_buf[128];
    static bool s_pw_refused = false;
    // An empty label or prompt is skipped just like a null one.
    const char *caption = m->password_label && *m->password_label     ? m->password_label
                          : m->password_prompt && *m->password_prompt ? m->password_prompt
                                                                      : "Password";
    // Taken before the caption moves the cursor, so Edit can be set against the row's right edge
    // later.
    const float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
    ImGui::AlignTextToFramePadding();
    colored(theme.text_muted, caption);
    ImGui::SameLine(0, theme.space_lg);
    const float gap = theme.space_sm;
    if (s_pw_editing) {
        // 168 is the two 84 wide buttons, with a gap before each. With 400 free and a gap of 8 the
        // field gets 216; it never goes under 80.
        float w = ImGui::GetContentRegionAvail().x - 168.0f - 2.0f * gap;
        ImGui::SetNextItemWidth(w < 80.0f ? 80.0f : w);
        ImGui::InputText("##pwedit", s_pw_buf, sizeof s_pw_buf);
        ImGui::SameLine(0, gap);
        if (ImGui::Button(T("Save"), kRowButton)) {
            // A refused code stays in the field to be corrected.
            s_pw_refused = !launcher_model_password_commit(m, s_pw_buf);
            s_pw_editing = s_pw_refused;
        }
        ImGui::SameLine(0, gap);
        // Cancel leaves the model untouched, and the next Edit refills the buffer from the stored
        // password.
        if (ImGui::Button(T("Cancel"), kRowButton)) s_pw_editing = s_pw_refused = false;
        if (s_pw_refused) colored(theme.warn, T("That password was not accepted; nothing was saved."));
        return;
    }
    if (m->password_text[0]) ImGui::TextUnformatted(m->password_text);
    else colored(theme.text_muted, T("(Not set)"));
    ImGui::SameLine(right - kRowButton.x);
    if (ImGui::Button(T("Edit"), kRowButton)) {
        put(s_pw_buf, m->password_text);
        s_pw_editing = true;
        s_pw_refused = false;
    }
}

// "name…" cut from the end until it fits `room`; "…" alone when nothing does.
std::string fit_name(const char *name, float room) {
    std::string text = name;
    // A room of zero or less means no limit: the name comes back whole.
    if (room <= 0 || ImGui::CalcTextSize(text.c_str()).x <= room) return text;
    const char ellipsis[] = "\xE2\x80\xA6";
    while (!text.empty()) {
        text.pop_back();
        while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
        // The lead byte goes after its continuation bytes, so the ellipsis never follows half a
        // character: for a final C3 A9, A9 is popped first and C3 here.
        if (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0xC0) text.pop_back();
        if (ImGui::CalcTextSize((text + ellipsis).c_str()).x <= room) return text + ellipsis;
    }
    return ellipsis;
}

void draw_battery(LauncherModel *m, const LauncherTheme &theme) {
    const float gap = theme.space_sm;
    const float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
    ImGui::AlignTextToFramePadding();
    colored(theme.text_muted, T("Save"));
    ImGui::SameLine(76.0f);
    bool readable = false;
    if (m->sram_path && *m->sram_path) {
        if (std::FILE *f = psx::open_bounded_file(m->sram_path, SIZE_MAX)) {
            // Tested afresh on each draw, so the row follows the file as it comes and goes. A
            // length of zero passes too.
            readable = std::fseek(f, 0, SEEK_END) == 0 && std::ftell(f) >= 0;
            std::fclose(f);
        }
    }
    if (readable) {
        const char *slash = std::strrchr(m->sram_path, '/'), *back = std::strrchr(m->sram_path, '\\');
        const char *last = slash > back ? slash : back;
        char name[128];
        put(name, last ? last + 1 : m->sram_path);
        // Room is kept for both buttons, the gap between them and some space before them.
        const float room = ImGui::GetContentRegionAvail().x - gap - 168.0f - theme.space_md;
        ImGui::TextUnformatted(fit_name(name, room).c_str());
    } else {
        colored(theme.text_muted, T("no save yet"));
    }
    // Sets the button pair flush right: with right at 600 and a gap of 8, Import starts at 424 and
    // Clear ends at 600.
    ImGui::SameLine(right - 168.0f - gap);
    if (ImGui::Button(T("Import"), kRowButton)) {
        static const char *const kPatterns[] = {"*.srm", "*.sav"};
        ui_pick_file(m, "Import SRAM save", kPatterns, 2, "Battery save (.srm .sav)", [m](const char *path) {
            if (path) launcher_model_import_sram(m, path);
        });
    }
    ImGui::SameLine(0, gap);
    // Clear needs a readable save; Import stays available without one.
    ImGui::BeginDisabled(!readable);
    if (ImGui::Button(T("Clear"), kRowButton)) launcher_model_clear_sram(m);
    ImGui::EndDisabled();
}

}  // namespace panel_save

void draw_save_row(LauncherModel *m, const LauncherTheme &theme) {
    if (!m) return;
    const bool password = (m->password_text_path && *m->password_text_path) ||
                          (m->password_save_path && *m->password_save_path);
    const bool battery = m->sram_path && *m->sram_path;
    if (password) {
        panel_save::draw_password(m, theme);
        if (!battery) return;
        ImGui::Dummy(ImVec2(0, 4));
    }
    // With neither a password nor a battery path the battery row is still drawn, and shows "no
    // save yet".
    if (battery || !password) panel_save::draw_battery(m, theme);
}
