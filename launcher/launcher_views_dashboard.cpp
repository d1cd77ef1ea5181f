// The dashboard's panel columns and the footer under every view: PLAY or
// RESUME with the reason play is blocked, QUIT GAME, and the netplay buttons.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "imgui.h"
#include "launcher_model.h"
#include "launcher_mods.h"
#include "launcher_panels.h"
#include "launcher_theme.h"
#include "launcher_views.h"
#include "launcher_views2.h"
#include "launcher_view_util.h"

// Draws the dashboard from the panels the current system lists, choosing a layout by width, by
// whether a save panel is present and by player count, and leaves these layout hints for the
// panels it draws. The footer then picks one of three button rows by the model's view number. PLAY
// runs through checks in order, BIOS prompt first, ROM patch next, and then a mod commit that
// either starts the game at once or marks a job to launch later. State that outlasts a frame is
// kept in the model and in the shared launch commit, so the helpers mostly read or change those.
float g_game_visible_h = 0.0f;
bool g_game_fill_h = false;
bool g_save_fill_h = false;

namespace {

// Fallback for a failed commit that left no message of its own, so the user is never shown an
// empty status.
const char kModFailed[] = "The mod operation failed.";

using launcher_view::put;
using launcher_view::T;
using launcher_view::vec;

void draw_panel(const LauncherPanel *panel, LauncherModel *m, const LauncherTheme &theme) {
    // Accepts null, so callers can pass the result of a panel lookup unchecked.
    if (panel && panel->draw) panel->draw(m, theme);
}

void spaced_panel(const LauncherPanel *panel, LauncherModel *m, const LauncherTheme &theme, float g) {
    // Returns before the gap is added, so an absent panel leaves no hole in its column.
    if (!panel) return;
    ImGui::Dummy(ImVec2(0, g));
    draw_panel(panel, m, theme);
}

// The container's own colour is transparent; the caller ends it.
void end_container() {
    // Pops exactly one style colour, so whatever opened the child must have pushed exactly one.
    ImGui::EndChild();
    ImGui::PopStyleColor();
}

// ---- Footer -----------------------------------------------------------------

// Start, the pad's right face button or Backspace moves focus to the next
// footer button.
bool footer_focus_wanted() {
    const ImGuiIO &io = ImGui::GetIO();
    // Backspace must keep editing while a text field has the keyboard, and a held widget or an
    // open popup keeps its own focus. AnyPopupId makes the popup test ignore the name passed to
    // it.
    if (io.WantTextInput || ImGui::IsAnyItemActive() || ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId))
        return false;
    // The false argument turns key repeat off, so holding a key counts as one press.
    return ImGui::IsKeyPressed(ImGuiKey_GamepadStart, false) || ImGui::IsKeyPressed(ImGuiKey_GamepadFaceRight, false) ||
           ImGui::IsKeyPressed(ImGuiKey_Backspace, false);
}

// Shows the first reason that applies, in the order BIOS, then media. The cases run from specific
// to general, so moving one up can hide a more useful message.
void play_tooltip(const LauncherModel *m) {
    const char *noun = m->media_noun ? m->media_noun : "ROM";
    char text[256];
    if (m->required_bios_name && *m->required_bios_name && launcher_model_bios_missing(m)) {
        // The translated text is itself the format string, so each translation has to keep its
        // single %s. A long name is cut to fit the buffer.
        std::snprintf(text, sizeof text, T("Select the %s first"), m->required_bios_name);
    } else if (m->uses_bios && !m->bios_usable) {
        put(text, T("Select a valid BIOS first (or Use OpenBIOS when this build allows it)."));
    } else if (m->media_selected && std::strcmp(m->media_size_text, "--") != 0) {
        if (m->system && m->system->media_kind == 1 && (m->disc_verdict == 0 || m->disc_verdict == 3)) {
            std::snprintf(text, sizeof text, T("Select a verified %s first"), noun);
        } else if (m->job_running) {
            put(text, T("Wait for the current setup job to finish"));
        } else if (m->media_verdict_message[0]) {
            // A headline with a message below it needs a tooltip built by hand. The text wraps at
            // 32 font sizes, which is 512 units with a 16 unit font, and the early return skips
            // the one-line tooltip at the end.
            char headline[64];
            launcher_model_rom_headline(m, headline, sizeof headline);
            ImGui::BeginTooltip();
            ImGui::PushTextWrapPos(32.0f * ImGui::GetFontSize());
            ImGui::TextUnformatted(headline);
            ImGui::TextUnformatted(m->media_verdict_message);
            ImGui::PopTextWrapPos();
            ImGui::EndTooltip();
            return;
        } else {
            std::snprintf(text, sizeof text, T("Select a valid %s first"), noun);
        }
    } else {
        std::snprintf(text, sizeof text, T("Select a valid %s first"), noun);
    }
    ImGui::SetTooltip("%s", text);
}

// Commits the mods before the game starts. Without a shared commit object it does so directly.
// Otherwise it commits in place, asks for a prepared commit, or queues a job, depending on which
// callbacks the provider has. Success in place plays immediately, a pending job only gets
// launch_after set, and a failure puts its text in mod_import_status and switches to view 4.
void launch(LauncherModel *m) {
    LauncherModPreparation *commit = s_launch_commit;
    if (!commit) {
        if (mod_commit_launch(m))
            launcher_model_play_committed(m);
        else launcher_model_set_view(m, 4);
        return;
    }
    // A second press while a job is active does nothing, and it must return before the texts below
    // are cleared so the running job keeps its own.
    if (commit->job.active) return;
    commit->error_text[0] = commit->job.error_text[0] = commit->job.notice[0] = '\0';
    const LodrenLauncherCModProvider *mods = m->mod_provider;
    // With no provider, or one that cannot commit, there is nothing to apply and the game starts
    // directly.
    if (!mods || !mods->commit) {
        m->mod_import_status[0] = '\0';
        launcher_model_play_committed(m);
        return;
    }
    const char *rom = launcher_model_effective_rom_path(m);
    // The callbacks receive an empty string instead of null when no ROM path is set.
    const char *path = rom ? rom : "";
    bool failed = false;
    // A running game, or a provider without background support, commits synchronously, so the
    // frame waits here for the result.
    if (m->in_game || !mods->background_commit) {
        if (mods->commit(mods->user_data, path)) {
            m->mod_import_status[0] = '\0';
            launcher_model_play_committed(m);
        } else {
            const char *error = mods->error ? mods->error(mods->user_data) : nullptr;
            put(commit->error_text, error && *error ? error : kModFailed);
            failed = true;
        }
    } else if (mods->prepare && mods->revision) {
        uint64_t revision = 0;
        // The revision is read first because observe takes it along with the path; the request is
        // made only when both succeed.
        if (!commit->read_revision(mods, &revision) || !commit->observe(mods, path, revision)) {
            failed = true;
        } else {
            const int result = commit->request(mods, path, true);
            // Result 1 plays now, 2 only marks the job to launch afterwards, and 3 is a failure.
            // Any other value leaves things as they are.
            if (result == 1) {
                m->mod_import_status[0] = '\0';
                launcher_model_play_committed(m);
            } else if (result == 3) {
                failed = true;
            } else if (result == 2) {
                commit->job.launch_after = true;
            }
        }
    } else if (commit->job.queue(mods->commit, mods->error, mods->user_data, path, mods->commit_async)) {
        commit->job.launch_after = true;
    } else {
        put(commit->error_text, commit->job.error_text);
        failed = true;
    }
    // The failing branches meet here. Some set no text themselves, hence the generic fallback.
    if (failed) {
        put(m->mod_import_status, commit->error_text[0] ? commit->error_text : kModFailed);
        launcher_model_set_view(m, 4);
    }
}

void play_area(LauncherModel *m, ImVec2 p, float y, float w, bool focus_next) {
    // The main button is 210 wide and flush right, with the 170 wide one 12 units to its left. For
    // p.x 0 and w 1000, PLAY starts at 790 and the other button spans 608 to 778.
    const float x = p.x + w - 210.0f;
    if (m->in_game) {
        ImGui::SetCursorScreenPos(ImVec2(x - 182.0f, y));
        if (focus_next) ImGui::SetKeyboardFocusHere();
        // Cleared once used, so the main button below does not take the focus back in the same
        // frame.
        focus_next = false;
        if (ImGui::Button(T("QUIT GAME"), ImVec2(170, 46))) m->exit_request = 2;
    } else if (m->netplay_available && m->view >= 0 && m->view <= 2) {
        ImGui::SetCursorScreenPos(ImVec2(x - 182.0f, y));
        if (focus_next) ImGui::SetKeyboardFocusHere();
        focus_next = false;
        if (ImGui::Button(T("NETPLAY"), ImVec2(170, 46))) launcher_model_set_view(m, 8);
        // The click may just have changed the view, in which case PLAY is left out for the rest of
        // this frame.
        if (m->view == 8) return;
    }
    const bool blocks = launcher_model_bios_blocks_play(m);
    // A BIOS problem keeps the button enabled on purpose of the branch below: pressing it opens
    // the BIOS prompt instead of launching.
    const bool enabled = launcher_model_can_launch(m) || blocks;
    ImGui::SetCursorScreenPos(ImVec2(x, y));
    if (focus_next) ImGui::SetKeyboardFocusHere();
    if (neon_cta("##play", T(m->in_game ? "RESUME" : "PLAY"), ImVec2(210, 46), enabled, true)) {
        if (blocks) {
            launcher_model_bios_play_prompt(m);
        } else if (launcher_model_prepare_rom_patch(m)) {
            launch(m);
        } else if (m->rom_patch_offered && m->settings.rom_patch_enabled) {
            launcher_model_set_view(m, 4);
        }
    }
    // Applies to the last item submitted, so it has to stay directly after the PLAY button.
    ImGui::SetItemDefaultFocus();
    // Hover tests ignore disabled items unless this flag is given, and the tooltip is wanted
    // exactly when the button is disabled.
    if (!enabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        play_tooltip(m);
        // A disabled button reports no press, so the mouse is read directly to open the wizard.
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && m->codegen_host_present) m->wizard_open = 1;
    }
}

void host_lobby(LauncherModel *m) {
    // The checks run disc, then player name, then connection; the first two stop here with a
    // status text or the name dialog, before any connection is made.
    if (!launcher_model_netplay_disc_ok(m)) {
        put(m->np_status, m->disc_message[0] ? m->disc_message : T("Mount the supported .cue dump before hosting."));
        return;
    }
    const char *name = np_effective_name(m);
    if (!*name) {
        np_open_name_modal(m);
        return;
    }
    if (m->np_mode != 1) np_connect_and_list(m);
    np_refresh_host_ip(m);
    // Only an empty title is filled in, so one already entered survives. The name "Player1" gives
    // "Player1's Lobby".
    if (!m->np_lobby_title[0]) std::snprintf(m->np_lobby_title, sizeof m->np_lobby_title, T("%s's Lobby"), name);
}

void network_settings(LauncherModel *m) {
    const LodrenLauncherCNetplayCallbacks *np = m->netplay_callbacks;
    // The field is refilled whenever the dialog is opened, and is empty when no callback supplies
    // a server.
    put(m->np_lobby_url, np && np->lobby_server ? np->lobby_server(np->user) : "");
    m->np_network_settings_open = 1;
}

void refresh_lobbies(LauncherModel *m) {
    if (m->np_mode == 1) m->np_status[0] = '\0';
    else np_connect_and_list(m);
    // The selection is an index into the list, which could point at a different row after a
    // reload.
    m->np_selected_lobby = -1;
}

// The callbacks table has no automatch operations, so automatch is never
// supported: its control stays disabled and says so.
void automatch_tooltip() {
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", T("This build has no automatch support yet"));
}

void netplay_footer(LauncherModel *m, ImVec2 p, float y, float w) {
    char automatch[80];
    char label[64];
    std::snprintf(label, sizeof label, "\xE2\x9A\xA1 %s", T("Automatch"));
    emoji_display(label, automatch, sizeof automatch);
    // The full row needs 500 units for its three left buttons and 190 for the right one. At 708
    // the right one starts at 518, leaving an 18 unit gap; anything narrower folds the actions
    // into a popup menu.
    if (w < 708.0f) {
        ImGui::SetCursorScreenPos(ImVec2(p.x, y));
        if (ImGui::Button(T("Actions##np_footer"), ImVec2(160, 46))) ImGui::OpenPopup("##netplay_footer_menu");
        if (ImGui::BeginPopup("##netplay_footer_menu")) {
            ImGui::BeginChild("##np_footer_scroll", ImVec2(220, 168), ImGuiChildFlags_None,
                              ImGuiWindowFlags_AlwaysVerticalScrollbar);
            if (ImGui::Selectable(T("Host Lobby"))) host_lobby(m);
            if (ImGui::Selectable(T("Network Settings"))) network_settings(m);
            if (ImGui::Selectable(T("Refresh"))) refresh_lobbies(m);
            if (m->np_mode == 1) {
                if (ImGui::Selectable(T("Join Direct"))) m->np_join_direct_open = 1;
            } else {
                ImGui::Selectable(automatch, false, ImGuiSelectableFlags_Disabled);
                automatch_tooltip();
            }
            ImGui::EndChild();
            ImGui::EndPopup();
        }
        return;
    }
    ImGui::SetCursorScreenPos(ImVec2(p.x, y));
    if (neon_cta("##np_host", T("Host Lobby"), ImVec2(190, 46), true, false)) host_lobby(m);
    ImGui::SetCursorScreenPos(ImVec2(p.x + 200, y));
    if (ImGui::Button(T("Network Settings"), ImVec2(170, 46))) network_settings(m);
    ImGui::SetCursorScreenPos(ImVec2(p.x + 380, y));
    if (ImGui::Button(T("Refresh"), ImVec2(120, 46))) refresh_lobbies(m);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T("Reload server lobbies and rescan LAN/Direct IP"));
    ImGui::SetCursorScreenPos(ImVec2(p.x + w - 190, y));
    if (m->np_mode == 1) {
        if (ImGui::Button(T("Join Direct"), ImVec2(190, 46))) m->np_join_direct_open = 1;
    } else {
        neon_cta("##np_automatch", automatch, ImVec2(190, 46), false, false);
        automatch_tooltip();
    }
}

}  // namespace

void draw_dashboard(LauncherModel *model, const LauncherTheme &theme, int width) {
    // Set ahead of the early return, so it is current even when no panels can be drawn.
    g_game_visible_h = ImGui::GetWindowHeight();
    if (!model || !model->system || !model->system->dashboard_panels) return;
    const char *const *list = model->system->dashboard_panels;
    const LauncherPanel *game = find_composed(list, "game", model);
    const LauncherPanel *controller = find_composed(list, "controller", model);
    const LauncherPanel *save = find_composed(list, "save", model);
    const LauncherPanel *tpak = find_composed(list, "tpak", model);
    const LauncherPanel *identity = find_composed(list, "identity", model);
    const float g = theme.space_md;
    if (width < 820) {
        g_game_fill_h = false;
        draw_panel(game, model, theme);
        // The controller gets a gap above it only when the game panel precedes it; otherwise it
        // starts at the top.
        if (game) spaced_panel(controller, model, theme, ImGui::GetStyle().ItemSpacing.y);
        else draw_panel(controller, model, theme);
        for (const LauncherPanel *panel : {tpak, identity, save})
            spaced_panel(panel, model, theme, ImGui::GetStyle().ItemSpacing.y);
        return;
    }
    if (save) {
        // Measured before either column is drawn, so it is the full height available to the right
        // column below.
        const float h = ImGui::GetContentRegionAvail().y;
        const int players = launcher_model_visible_player_count(model);
        if (game) {
            g_game_fill_h = false;
            begin_container("dash_l", ImVec2(400, 0), ImGuiChildFlags_AutoResizeY);
            draw_panel(game, model, theme);
            end_container();
            if (!controller) return;
            ImGui::SameLine(0, g);
        }
        // Up to two visible players let the right column grow with its content. From three on its
        // height is fixed and the controller panel is given a bounded area.
        if (players < 3) {
            begin_container("dash_r", ImVec2(0, 0), ImGuiChildFlags_AutoResizeY);
            draw_panel(controller, model, theme);
            spaced_panel(tpak, model, theme, g);
            spaced_panel(identity, model, theme, g);
            spaced_panel(save, model, theme, g);
            end_container();
        } else {
            // Pushes one colour by hand to match the one end_container pops.
            ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
            ImGui::BeginChild("dash_r", ImVec2(0, std::max(80.0f, h)), ImGuiChildFlags_None,
                              ImGuiWindowFlags_NoScrollbar);
            // Keeps 300 units plus a gap back from the controller area. With 900 available and a
            // gap of 12 it gets 588, and it never drops below 100.
            begin_container("dash_ctrl", ImVec2(0, std::max(100.0f, ImGui::GetContentRegionAvail().y - 300 - g)),
                            ImGuiChildFlags_None);
            draw_panel(controller, model, theme);
            end_container();
            spaced_panel(tpak, model, theme, g);
            spaced_panel(identity, model, theme, g);
            ImGui::Dummy(ImVec2(0, g));
            // Raised just around this one draw, so the save panel does not see it in the other
            // layouts.
            g_save_fill_h = true;
            draw_panel(save, model, theme);
            g_save_fill_h = false;
            end_container();
        }
        return;
    }
    // Without a save panel both columns take the remaining height, and the game panel is told to
    // fill its own.
    g_game_fill_h = true;
    begin_container("dash_l", ImVec2(400, 0), ImGuiChildFlags_None);
    draw_panel(game, model, theme);
    end_container();
    ImGui::SameLine(0, g);
    begin_container("dash_r", ImVec2(0, 0), ImGuiChildFlags_None);
    draw_panel(controller, model, theme);
    spaced_panel(tpak, model, theme, g);
    spaced_panel(identity, model, theme, g);
    end_container();
}

void draw_footer(LauncherModel *model, const LauncherTheme &theme) {
    if (!model) return;
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    const ImU32 left = ImGui::GetColorU32(vec(theme.border, 0.2f));
    const ImU32 right = ImGui::GetColorU32(vec(theme.accent_alt, 0.7f));
    // Corner colours go clockwise from the top left, so the 1.5 unit line fades from left to
    // right.
    ImGui::GetWindowDrawList()->AddRectFilledMultiColor(p, ImVec2(p.x + w, p.y + 1.5f), left, right, right, left);
    const float y = p.y + 23.75f;
    const bool focus_next = footer_focus_wanted();

    if (model->view == 0) {
        // Centres the checkbox in the 46 unit button row: a 26 unit frame is moved down by 10.
        ImGui::SetCursorScreenPos(ImVec2(p.x, y + (46.0f - ImGui::GetFrameHeight()) * 0.5f));
        // The checkbox edits a local copy. A click only sends a request, and the next frame shows
        // whatever the setting then holds.
        bool skip = model->settings.skip_launcher != 0;
        if (ImGui::Checkbox(T("Skip launcher on boot"), &skip)) launcher_model_request_skip_toggle(model);
    } else if (model->view == 1 && launcher_model_can_restore_defaults(model)) {
        ImGui::SetCursorScreenPos(ImVec2(p.x, y + 6));
        if (ImGui::Button(T("Restore Defaults"), ImVec2(150, 34))) launcher_model_request_restore_defaults(model);
    }

    if (model->view == 7) draw_lobby_footer(model, theme, p, y, w);
    else if (model->view == 3) netplay_footer(model, p, y, w);
    else play_area(model, p, y, w, focus_next);
    // The buttons were placed at absolute positions, so the cursor is put at the row's bottom, and
    // the empty item makes the window count that height as content.
    ImGui::SetCursorScreenPos(ImVec2(p.x, y + 46.0f));
    ImGui::Dummy(ImVec2(0, 0));
}
