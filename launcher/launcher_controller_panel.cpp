// The dashboard's controller card: player tabs, the pad artwork, the pad-mode
// buttons, the input-source combo with every gamepad the launcher knows, the
// Configure button and the connection mark.
#include "launcher_controller_panel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "imgui.h"
#include "launcher_binds.h"
#include "launcher_imgui.h"
#include "launcher_model.h"
#include "launcher_model_util.h"
#include "launcher_panels.h"
#include "launcher_theme.h"
#include "launcher_view_util.h"

namespace {

using launcher_util::key_is;
using launcher_view::T;
using launcher_view::vec;

// Zero-based index of the tab on show, kept between frames. panel_controller_draw puts it back to
// 0 when it is outside the visible count, before it is used as a player index.
int s_player_tab = 0;

// Null, empty and the bare word "Gamepad" all count as unnamed; gather_pads then shows
// "Controller" instead.
bool no_name(const char *name) { return !name || !*name || std::strcmp(name, "Gamepad") == 0; }

// Leaves four colours on ImGui's style stack, so each caller has to pop exactly four once its
// button is drawn.
void push_button_colours(const float *normal, const float *hover, const float *active, const float *text) {
    ImGui::PushStyleColor(ImGuiCol_Button, vec(normal));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, vec(hover));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, vec(active));
    ImGui::PushStyleColor(ImGuiCol_Text, vec(text));
}

void player_tabs(LauncherModel *m, const LauncherTheme &theme, int count) {
    const float avail = ImGui::GetContentRegionAvail().x;
    // The 4-pixel gaps come off before the division: with 308 pixels and three tabs, (308 - 8) / 3
    // gives 100 each. With more room the width stops at 120. count must be at least 1.
    const float width = std::min(120.0f, (avail - 4.0f * float(count - 1)) / float(count));
    for (int i = 0; i < count; ++i) {
        if (i) ImGui::SameLine(0, 4);
        char label[48];
        // ImGui builds the button's ID only from the part after ###, so the tab keeps its identity
        // when the translated caption changes.
        std::snprintf(label, sizeof label, "%s %d###ptab%d", T("PLAYER"), i + 1, i);
        if (i == s_player_tab)
            push_button_colours(theme.accent, theme.accent, theme.accent, theme.on_accent);
        else
            push_button_colours(theme.control, theme.control_hover, theme.accent,
                                m->settings.input_source[i] > 0 ? theme.text : theme.text_muted);
        // The colours above were picked before this click, so the highlight moves on the next
        // frame, while the card below reads the new index in this one.
        if (ImGui::Button(label, ImVec2(width, 30))) s_player_tab = i;
        ImGui::PopStyleColor(4);
    }
    ImGui::Dummy(ImVec2(0, theme.space_sm));
}

// Uses the shared g_pad picture unless the system profile names at least one pad image of its own.
const LauncherTexture &pad_artwork(const LauncherModel *m, int player) {
    const LauncherSystemProfile *profile = m->system;
    if (!profile || (!profile->pad_image_analog && !profile->pad_image_digital)) return g_pad;
    const bool mode_table = profile->pad_modes && profile->pad_mode_count > 0;
    // The keyboard implies the digital picture only where the profile lists no pad modes. With
    // source 1 and mode 1, a system without a mode list shows digital and one with a list shows
    // analog; mode 2 shows digital in both cases.
    const bool digital = (m->settings.input_source[player] == 1 && !mode_table) || m->settings.pad_mode[player] == 2;
    return digital ? g_pad_digital : g_pad_analog;
}

void artwork(const LauncherModel *m, int player) {
    const LauncherTexture &texture = pad_artwork(m, player);
    // Width assumed for centring when the texture is not loaded. Otherwise the smaller scale wins:
    // a 240 by 200 image is limited by its height, 78 / 200 = 0.39, and comes out 93.6 wide. The
    // 120 by 78 box must match the one passed to image_fit, or the picture sits off centre.
    float shown = 120.0f;
    if (texture.id && texture.width > 0 && texture.height > 0)
        shown = float(texture.width) * std::min(120.0f / float(texture.width), 78.0f / float(texture.height));
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (ImGui::GetContentRegionAvail().x - shown) * 0.5f));
    image_fit(texture, 120, 78);
    ImGui::Dummy(ImVec2(0, 6));
}

void pad_modes(LauncherModel *m, const LauncherTheme &theme, int player) {
    static const LauncherPadMode kDefaultModes[] = {{1, "Analog", 0}, {2, "D-Pad", 0}};
    const LauncherSystemProfile *profile = m->system;
    const bool listed = profile && profile->pad_modes && profile->pad_mode_count > 0;
    const LauncherPadMode *modes = listed ? profile->pad_modes : kDefaultModes;
    // At most eight buttons share the row. Both branches give at least 1, which the width division
    // relies on.
    const int count = listed ? std::min(profile->pad_mode_count, 8) : 2;
    const float width = (ImGui::GetContentRegionAvail().x - 4.0f * float(count - 1)) / float(count);
    for (int i = 0; i < count; ++i) {
        if (i) ImGui::SameLine(0, 4);
        const bool current = m->settings.pad_mode[player] == modes[i].id;
        const bool disabled = !listed && modes[i].id == 1 && m->settings.input_source[player] == 1;
        // The current mode is tested first, so it keeps the accent colour even when its button is
        // disabled.
        if (current)
            push_button_colours(theme.accent, theme.accent, theme.accent, theme.on_accent);
        else if (disabled)
            push_button_colours(theme.control, theme.control, theme.control, theme.text_muted);
        else
            push_button_colours(theme.control, theme.control_hover, theme.accent, theme.text);
        // Called on every pass with the flag, not only when it is true, so that EndDisabled below
        // has its partner each time.
        ImGui::BeginDisabled(disabled);
        char label[64];
        std::snprintf(label, sizeof label, "%s##mode%d", T(modes[i].name), i);
        if (ImGui::Button(label, ImVec2(width, 28))) launcher_model_set_pad_mode(m, player, modes[i].id);
        ImGui::EndDisabled();
        ImGui::PopStyleColor(4);
    }
    ImGui::Dummy(ImVec2(0, 6));
}

void connection_mark(const LauncherModel *m, const LauncherTheme &theme, int player, float half) {
    // Any source above 0 counts, the keyboard included; whether a gamepad is plugged in is not
    // looked at here.
    const bool assigned = m->settings.input_source[player] > 0;
    const ImVec4 colour = vec(assigned ? theme.good : theme.text_muted);
    const char *text = T(assigned ? "connected" : "not assigned");
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const ImVec2 size = ImGui::CalcTextSize(text);
    // Dot diameter, gap and text, centred as one block in half the row: with half 150 and text 72
    // wide the block is 90 and starts 30 in. The text's offset of 18 below is the same 10 + 8.
    const float total = 10.0f + 8.0f + size.x;
    const float x = top.x + std::max(0.0f, (half - total) * 0.5f);
    // Half the height of the 32-pixel Configure button beside it; change both together.
    const float mid = top.y + 16.0f;
    ImDrawList *draw = ImGui::GetWindowDrawList();
    if (assigned) draw->AddCircleFilled(ImVec2(x + 5, mid), 5, ImGui::GetColorU32(colour));
    else draw->AddCircle(ImVec2(x + 5, mid), 5, ImGui::GetColorU32(colour), 0, 1.5f);
    // The Configure button on this line lowers the text by its frame padding.
    ImGui::SetCursorScreenPos(ImVec2(x + 18, mid - size.y * 0.5f - ImGui::GetStyle().FramePadding.y));
    ImGui::TextColored(colour, "%s", text);
}

// Holds copies of the texts, so an entry does not depend on g_pads or on gather_pads' local
// buffers. Longer ids and names are cut to fit.
struct PadEntry {
    char id[40];
    char name[64];
    int instance;
    bool connected;
};

// Looks a pad up by guid among at most the first eight in g_pads. An empty id matches nothing, and
// the result points into g_pads itself.
const LauncherPadInfo *connected_pad(const char *id) {
    for (int k = 0; k < g_pad_count && k < 8; ++k)
        if (id[0] && std::strcmp(g_pads[k].guid, id) == 0) return &g_pads[k];
    return nullptr;
}

struct PadList {
    PadEntry entries[32];
    int count = 0;
    // The first entry with a given id wins and later ones are dropped, so the order of calls
    // decides which name is shown. Entries with an empty id are not compared and are all kept.
    // Once 32 are held, further ones are ignored.
    void add(const char *id, const char *name, int instance, bool connected) {
        if (count >= 32) return;
        for (int i = 0; i < count; ++i)
            if (id[0] && std::strcmp(entries[i].id, id) == 0) return;
        PadEntry &entry = entries[count++];
        std::snprintf(entry.id, sizeof entry.id, "%s", id);
        std::snprintf(entry.name, sizeof entry.name, "%s", name);
        entry.instance = instance;
        entry.connected = connected;
    }
};

// Fills the list from the richest source to the plainest: pads the psx binds know, the player's
// own assigned pad, then whatever is plugged in. A pad found in several of them keeps its first
// entry.
void gather_pads(const LauncherModel *m, int player, PadList &list) {
    if (key_is(m, "psx")) {
        char id[40], name[64];
        for (int n = 0; n < 32 && launcher_binds_psx_known_at(n, id, sizeof id, name, sizeof name); ++n) {
            const LauncherPadInfo *pad = connected_pad(id);
            char stored[64] = "Controller";
            // A custom name beats the name the plugged-in pad reports, and "Controller" remains
            // when neither is usable.
            if (launcher_binds_psx_name_is_custom(id)) std::snprintf(stored, sizeof stored, "%s", name);
            else if (pad && !no_name(pad->name)) std::snprintf(stored, sizeof stored, "%s", pad->name);
            list.add(id, stored, pad ? int(pad->instance_id) : 0, pad != nullptr);
        }
    }
    const char *own = m->settings.pad_device[player];
    // Keeps the assigned pad in the list while it is unplugged, so the combo can still show it as
    // the selected one.
    if (m->settings.input_source[player] == 2 && own[0]) {
        const char *name = no_name(m->player_pad_name[player]) ? "Controller" : m->player_pad_name[player];
        list.add(own, name, m->player_pad_instance[player], connected_pad(own) != nullptr);
    }
    for (int k = 0; k < g_pad_count && k < 8; ++k)
        list.add(g_pads[k].guid, no_name(g_pads[k].name) ? "Controller" : g_pads[k].name, int(g_pads[k].instance_id),
                 true);
}

// Only players whose source is 2 hold a pad. An id left in pad_device by a player now on the
// keyboard or on None blocks nobody.
bool used_by_other(const LauncherModel *m, int player, const char *id) {
    for (int i = 0; i < 8; ++i)
        if (i != player && m->settings.input_source[i] == 2 && std::strcmp(m->settings.pad_device[i], id) == 0)
            return true;
    return false;
}

void nes_pads(LauncherModel *m, int player) {
    if (g_pad_count <= 0) {
        ImGui::Selectable(T("(no gamepad connected)"), false, ImGuiSelectableFlags_Disabled);
        return;
    }
    for (int k = 0; k < g_pad_count && k < 8; ++k) {
        const LauncherPadInfo &pad = g_pads[k];
        // Either the guid or the slot is enough. Slots are one above the instance id, so slot 4
        // matches instance 3.
        const bool selected = m->settings.input_source[player] == 2 &&
                              (std::strcmp(m->settings.pad_device[player], pad.guid) == 0 ||
                               m->settings.player_pad_slot[player] == int(pad.instance_id) + 1);
        // Two pads may carry the same name; the index keeps their ImGui IDs apart.
        ImGui::PushID(k);
        if (ImGui::Selectable(pad.name, selected))
            launcher_model_set_source(m, player, 2, int(pad.instance_id), pad.name, pad.guid);
        ImGui::PopID();
    }
}

}  // namespace

// Draws just the entries, so the caller must have the combo open. Source 0 is None, 1 the keyboard
// and 2 a gamepad.
void draw_source_selectables(LauncherModel *m, int player) {
    if (!m) return;
    player = std::clamp(player, 0, 7);
    const bool psx = key_is(m, "psx");
    // Read once before the entries, so a click partway down does not move the selection mark among
    // those drawn after it.
    const int source = m->settings.input_source[player];
    if (ImGui::Selectable(T("None"), source == 0)) {
        launcher_model_set_source(m, player, 0);
        if (psx) launcher_binds_refresh(m);
    }
    // The first player may get the keyboard twice. Both entries are source 1, and mouse_source
    // tells them apart.
    if (player == 0 && m->mouse_source_offered) {
        if (ImGui::Selectable(T("Keyboard + Mouse"), source == 1 && m->settings.mouse_source))
            launcher_model_set_mouse_source(m, 1);
        if (ImGui::Selectable(T("Keyboard"), source == 1 && !m->settings.mouse_source))
            launcher_model_set_mouse_source(m, 0);
    } else if (ImGui::Selectable(T("Keyboard"), source == 1)) {
        launcher_model_set_source(m, player, 1);
        if (psx) launcher_binds_refresh(m);
    }
    // This system lists only plugged-in pads and skips the merged list and the blocking of pads
    // held by others.
    if (key_is(m, "nes")) return nes_pads(m, player);

    PadList list;
    gather_pads(m, player, list);
    if (list.count == 0) {
        ImGui::Selectable(T("(no gamepad connected)"), false, ImGuiSelectableFlags_Disabled);
        return;
    }
    for (int i = 0; i < list.count; ++i) {
        const PadEntry &entry = list.entries[i];
        char label[128];
        if (entry.connected) std::snprintf(label, sizeof label, "%s", entry.name);
        else std::snprintf(label, sizeof label, "%s %s", entry.name, T("(disconnected)"));
        // Compared by id rather than instance, so a disconnected pad stays selected.
        const bool selected = source == 2 && std::strcmp(m->settings.pad_device[player], entry.id) == 0;
        ImGui::PushID(i);
        ImGui::BeginDisabled(used_by_other(m, player, entry.id));
        if (ImGui::Selectable(label, selected)) {
            // The entry's texts outlive the source change: it copies them.
            const PadEntry chosen = entry;
            // The source comes first, so that the psx profile and the refresh work on a model that
            // already names the new pad.
            launcher_model_set_source(m, player, 2, chosen.instance, chosen.name, chosen.id);
            if (psx) launcher_binds_apply_psx_pad_profile(m, player);
            launcher_binds_refresh(m);
        }
        ImGui::EndDisabled();
        ImGui::PopID();
    }
}

void draw_player_panel(LauncherModel *m, const LauncherTheme &theme, int player, float width) {
    if (!m) return;
    player = std::clamp(player, 0, 7);
    // Scopes the IDs inside by player: "##src" and Configure are the same in each card and would
    // clash if two were drawn in one window.
    ImGui::PushID(player);
    char child[16];
    std::snprintf(child, sizeof child, "player%d", player);
    ImGui::BeginChild(child, ImVec2(width, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
    char caption[64];
    if (player == 0 && m->netplay_available)
        std::snprintf(caption, sizeof caption, "%s %d / %s", T("PLAYER"), 1, T("NETPLAY"));
    else
        std::snprintf(caption, sizeof caption, "%s %d", T("PLAYER"), player + 1);
    eyebrow_tracked(caption);
    artwork(m, player);
    if (m->input_source_offered && m->pad_mode_offered) pad_modes(m, theme, player);

    ImGui::SetNextItemWidth(-FLT_MIN);
    if (ImGui::BeginCombo("##src", T(launcher_model_player_src_label(m, player)))) {
        draw_source_selectables(m, player);
        ImGui::EndCombo();
    }
    ImGui::Dummy(ImVec2(0, 4));

    const float inner = ImGui::GetContentRegionAvail().x;
    const float half = (inner - theme.space_sm) * 0.5f;
    const float left = ImGui::GetCursorScreenPos().x;
    if (ImGui::Button(T("Configure"), ImVec2(half, 32))) launcher_model_open_config(m, player);
    // Must be read straight after the button, because it reports the last item drawn.
    const float bottom = ImGui::GetItemRectMax().y;
    ImGui::SameLine(0, theme.space_sm);
    connection_mark(m, theme, player, half);
    // connection_mark places its text freely, so the next row starts at the left edge below
    // whichever reaches lower, the button or the mark.
    ImGui::SetCursorScreenPos(ImVec2(left, std::max(bottom, ImGui::GetCursorScreenPos().y)));
    // An empty item after the cursor move makes ImGui count the new position in the card's size.
    ImGui::Dummy(ImVec2(0, 0));

    if (player < launcher_model_pak_ports(m)) {
        ImGui::Dummy(ImVec2(0, 6));
        pak_kind_picker(m, player, inner);
    }
    ImGui::EndChild();
    ImGui::PopID();
}

void panel_controller_draw(LauncherModel *m, const LauncherTheme &theme) {
    if (!m || m->pak_card_offered) return;
    const int count = std::clamp(launcher_model_visible_player_count(m), 1, 8);
    // The count can shrink between frames: tab 3 with two players left falls back to the first.
    if (s_player_tab < 0 || s_player_tab >= count) s_player_tab = 0;
    if (count > 1) player_tabs(m, theme, count);
    const int player = s_player_tab;
    const float avail = ImGui::GetContentRegionAvail().x;
    // Players past the last pak port have no pak card, so theirs takes the full width.
    if (player >= launcher_model_pak_ports(m)) return draw_player_panel(m, theme, player, avail);
    const bool card = pak_kind_has_body(m, player);
    // Two columns need 300 pixels each plus the gap. With a gap of 16 the switch comes at 616,
    // where half is exactly 300; anything narrower stacks the cards.
    if (avail >= 600.0f + theme.space_md) {
        const float half = (avail - theme.space_md) * 0.5f;
        begin_container("pc", ImVec2(half, 0), ImGuiChildFlags_AutoResizeY);
        draw_player_panel(m, theme, player, ImGui::GetContentRegionAvail().x);
        ImGui::EndChild();
        // Together with EndChild this closes begin_container, which leaves one style colour
        // pushed.
        ImGui::PopStyleColor();
        if (card) {
            ImGui::SameLine(0, theme.space_md);
            draw_pak_card(m, theme, player, half);
        }
    } else {
        draw_player_panel(m, theme, player, avail);
        if (card) {
            ImGui::Dummy(ImVec2(0, theme.space_md));
            draw_pak_card(m, theme, player, avail);
        }
    }
}
