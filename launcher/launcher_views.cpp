// The launcher's main window: the header with its view buttons, the body of
// the current view, the footer and every modal dialog whose flag is set.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imgui.h"
#include "launcher_pickers.h"
#include "launcher_gl.h"
#include "launcher_imgui.h"
#include "launcher_mod_visibility.h"
#include "launcher_model.h"
#include "launcher_model_util.h"
#include "launcher_mods.h"
#include "launcher_panels.h"
#include "launcher_theme.h"
#include "launcher_udp_port.h"
#include "launcher_views.h"
#include "launcher_netplay.h"
#include "launcher_views2.h"
#include "lodren_moderation.h"
#include "launcher_view_util.h"

namespace {

// ImGui time at which the current wait for the browser sign-in began, or 0 when none is being
// timed. draw_signin_page sets it on the first waiting frame and zeroes it whenever it offers the
// plain sign-in button.
double s_signin_waiting_since = 0.0;

using launcher_view::begin_flag_modal;
using launcher_view::gap;
using launcher_view::put;
using launcher_view::T;
using launcher_view::vec;


// Gives null while netplay is unavailable even if callbacks are set, so one null test covers both
// cases. The table may still have empty entries, which is why callers test the function pointers
// they use.
const LodrenLauncherCNetplayCallbacks *netplay(const LauncherModel *m) {
    return m->netplay_available ? m->netplay_callbacks : nullptr;
}

// A button that may be greyed out; true on a click while enabled.
bool button(const char *label, ImVec2 size, bool enabled = true) {
    // The button stays the last ImGui item after EndDisabled, so a caller can ask IsItemHovered
    // about it right away, as the tooltips for greyed buttons do. The label is translated here and
    // must be passed untranslated.
    ImGui::BeginDisabled(!enabled);
    const bool pressed = ImGui::Button(T(label), size);
    ImGui::EndDisabled();
    return pressed && enabled;
}

// A modal shown while `flag` is set and closed in the frame it is found
// clear; the caller ends it when this returns true.

void wrapped(const char *text, float wrap_width, const float *colour = nullptr) {
    // The wrap position is measured from the window's left edge, not from the cursor, so the
    // cursor's x is added to get a column of the wanted width. The text is translated here and
    // printed without formatting, so a percent sign in it is harmless.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap_width);
    if (colour) ImGui::PushStyleColor(ImGuiCol_Text, vec(colour));
    ImGui::TextUnformatted(T(text));
    if (colour) ImGui::PopStyleColor();
    ImGui::PopTextWrapPos();
}

// ---- Header ---------------------------------------------------------------

struct HeaderButton {
    const char *label;
    // The number handed to launcher_model_set_view, the same one draw_body switches on.
    int view;
    bool enabled;
    // Shown on hover only while the button is disabled; null means no tooltip.
    const char *disabled_tip;
};

void header_buttons(LauncherModel *m, float right, float top) {
    // Four is the most that can be added below: Settings, Mods, Assist Tools and Credits. A fifth
    // button needs a larger array.
    HeaderButton buttons[4];
    int n = 0;
    buttons[n++] = {"Settings", 1, true, nullptr};
    if (m->mod_provider)
        buttons[n++] = {"Mods", 4, launcher_model_can_open_mods(m), "Please select a valid game disc first."};
    if (m->assist_controls) buttons[n++] = {"Assist Tools", 5, true, nullptr};
    if (m->credits_text && *m->credits_text) buttons[n++] = {"Credits", 6, true, nullptr};
    // Buttons are 110 wide with 6 between them, hence the step of 116 in the loop. Three of them
    // take 3 * 110 + 2 * 6 = 342, so the row starts 342 left of `right` and the last button ends
    // exactly there.
    const float row_w = float(n) * 110.0f + float(n - 1) * 6.0f;
    for (int i = 0; i < n; ++i) {
        ImGui::SetCursorScreenPos(ImVec2(right - row_w + float(i) * 116.0f, top + 6.0f));
        if (button(buttons[i].label, ImVec2(110, 34), buttons[i].enabled)) launcher_model_set_view(m, buttons[i].view);
        if (!buttons[i].enabled && buttons[i].disabled_tip &&
            ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("%s", T(buttons[i].disabled_tip));
    }
}

void lobby_header_text(const LauncherModel *m, const LauncherTheme &theme, float right, float top) {
    char text[256];
    // This text stays only when the console has no mod provider; with one, the branch below always
    // replaces it with a summary of the mods.
    put(text, T("LOBBY"));
    if (const LodrenLauncherCModProvider *mods = m->mod_provider) {
        int enabled = 0;
        char first[128] = {};
        if (mods->feature_count && mods->feature_get) {
            const int count = mods->feature_count(mods->user_data);
            for (int i = 0; i < count; ++i) {
                LodrenLauncherCModFeature feature{};
                if (!mods->feature_get(mods->user_data, i, &feature) || !feature.enabled) continue;
                // Features that launcher_mod_feature_listed rejects are left out of the count as
                // well as the title, so the number shown agrees with what that filter lets
                // through.
                if (!launcher_mod_feature_listed(mods, &feature)) continue;
                // Only the first title is kept and the rest are counted. With three enabled
                // features the line reads "Mods: <first> +2 more", as the named one is subtracted
                // from the count.
                if (enabled++ == 0) put(first, feature.title);
            }
        }
        if (enabled == 0) put(text, T("Mods: vanilla match"));
        else if (enabled == 1) std::snprintf(text, sizeof text, T("Mods: %s"), first);
        else std::snprintf(text, sizeof text, T("Mods: %s +%d more"), first, enabled - 1);
    }
    const ImVec2 size = ImGui::CalcTextSize(text);
    // Right-aligned, and centred on the 34-pixel height that header buttons have in other views:
    // text 14 high is moved down by 6 + 10.
    ImGui::SetCursorScreenPos(ImVec2(right - size.x, top + 6.0f + (34.0f - size.y) * 0.5f));
    ImGui::TextColored(vec(theme.accent_alt), "%s", text);
}

// Draws the brand image and title block on the left, then whatever the current view needs on the
// right. The right side is placed with absolute screen positions, so the cursor is put back under
// the taller of the two sides before the rule is drawn.
void draw_header(LauncherModel *m, const LauncherTheme &theme) {
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float right = origin.x + ImGui::GetContentRegionAvail().x;
    const float top = origin.y;
    const float line_h = ImGui::GetTextLineHeight();
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    if (g_brand.id && g_brand.width > 0) {
        // The box for the default brand image. A console with its own image gets a height of 32
        // and a width from the image's proportions, at most 130: a 256 by 128 image becomes 64
        // wide. The height test in the condition guards the division.
        float w = 44, h = 33;
        if (m->system && m->system->brand_image && g_brand.height > 0) {
            w = std::min(130.0f, float(g_brand.width) * 32.0f / float(g_brand.height));
            h = 32;
        }
        // Centres the image on the text block beside it, which is one line at 1.55 scale, the item
        // spacing and one normal line high.
        ImGui::SetCursorScreenPos(ImVec2(origin.x, top + (line_h * 1.55f + spacing + line_h - h) * 0.5f));
        image_fit(g_brand, w, h);
        ImGui::SameLine(0, 12);
        // SameLine has set the x after the image, but the image was shifted vertically. Only the y
        // is reset, so that the title starts at the top of the header.
        ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, top));
    }
    ImGui::BeginGroup();
    ImGui::SetWindowFontScale(1.55f);
    ImGui::TextUnformatted(m->title ? m->title : "");
    ImGui::SetWindowFontScale(1.0f);
    if (g_wordmark.id && g_wordmark.width > 0) {
        gap(2);
        image_fit(g_wordmark, 240, 20);
    } else if (m->system_name && *m->system_name) {
        ImGui::TextColored(vec(theme.text_muted), "%s", m->system_name);
    }
    ImGui::EndGroup();
    // After EndGroup the last item is the whole group, so this is the lower edge of the title
    // together with the wordmark or system name.
    float bottom = ImGui::GetItemRectMax().y;

    const int view = m->view;
    if (view == 0) {
        header_buttons(m, right, top);
    } else if (view == 7) {
        lobby_header_text(m, theme, right, top);
    } else {
        if ((view == 3 || view == 8) && m->netplay_available) {
            char name[96];
            emoji_display(np_effective_name(m), name, sizeof name);
            ImGui::SetCursorScreenPos(ImVec2(right - 110 - 6 - 170, top + 6));
            // The label is the player's own name, so the button gets an ID scope of its own.
            // Without it a name equal to another button's label, such as "< Back", would give both
            // the same ImGui ID.
            ImGui::PushID("np_name");
            if (ImGui::Button(name[0] ? name : T("Set player name"), ImVec2(170, 34))) np_open_name_modal(m);
            ImGui::PopID();
        }
        // The netplay page and the sign-in page (3 and 9) go back to the mode page (8); the other
        // views with this button return to the dashboard (0).
        ImGui::SetCursorScreenPos(ImVec2(right - 110, top + 6));
        if (ImGui::Button(T("< Back"), ImVec2(110, 34)))
            launcher_model_set_view(m, view == 3 || view == 9 ? 8 : 0);
    }
    // The buttons reach 6 + 34 = 40 below the top, so a shorter title block must not pull the rule
    // up through them.
    bottom = std::max(bottom, top + 40.0f);
    ImGui::SetCursorScreenPos(ImVec2(origin.x, bottom));
    gap(8);

    // The rule with its glow over the left half.
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    ImDrawList *draw = ImGui::GetWindowDrawList();
    const ImU32 left = ImGui::GetColorU32(vec(theme.accent_alt, 0.9f));
    const ImU32 fade = ImGui::GetColorU32(vec(theme.accent_alt, 0.15f));
    // Corner colours run clockwise from the top left, so this order makes a horizontal fade from
    // left to right.
    draw->AddRectFilledMultiColor(p, ImVec2(p.x + w, p.y + 2), left, fade, fade, left);
    // The glow is three rounded rectangles, each larger and fainter than the one before. They
    // overlap, so the light is strongest next to the rule.
    const float grow[3] = {2, 4, 6}, alpha[3] = {0.05f, 0.0333f, 0.0167f};
    for (int i = 0; i < 3; ++i)
        draw->AddRectFilled(ImVec2(p.x - grow[i], p.y - grow[i]), ImVec2(p.x + w * 0.5f + grow[i], p.y + 2 + grow[i]),
                            ImGui::GetColorU32(vec(theme.accent_alt, alpha[i])), grow[i]);
    // Drawing through the draw list does not move the layout cursor; this item reserves the rule's
    // space so that the body starts below it.
    ImGui::Dummy(ImVec2(w, 2));
    gap(12);
}

// ---- Pages ------------------------------------------------------------------

void draw_mods_page(LauncherModel *m, const LauncherTheme &theme) {
    const LodrenLauncherCModProvider *mods = m->mod_provider;
    // The ROM patch card does not depend on the mod provider. It is drawn whenever a patch is
    // offered, and without a provider the page ends after it.
    if (m->rom_patch_offered) {
        ImGui::BeginChild("##rom_patch", ImVec2(0, 170), ImGuiChildFlags_Borders);
        eyebrow_tracked(T("ROM PATCH"));
        // The checkbox works on a local copy. The stored setting changes only through the model's
        // toggle, called in the frame of the click.
        bool enabled = m->settings.rom_patch_enabled != 0;
        if (ImGui::Checkbox(T("Enable ROM patch"), &enabled)) launcher_model_toggle_rom_patch(m);
        // Leaves room at the right edge for Browse (95), a gap of 8 and Clear (70).
        ImGui::SameLine(ImGui::GetContentRegionAvail().x - 95 - 70 - 8);
        if (ImGui::Button(T("Browse..."), ImVec2(95, 28))) {
            static const char *const kFilters[] = {"*.ips", "*.ips32", "*.bps"};
            // The callback keeps the model pointer by value and ignores a null path, so a pick
            // that yields no file leaves the current patch as it was.
            ui_pick_file(m, T("Select ROM patch"), kFilters, 3, T("ROM patches"), [m](const char *path) {
                if (path) launcher_model_set_rom_patch(m, path);
            });
        }
        ImGui::SameLine();
        if (button("Clear", ImVec2(70, 28), m->settings.rom_patch_path[0] != '\0')) launcher_model_clear_rom_patch(m);
        if (m->settings.rom_patch_path[0]) {
            char shown[384];
            // Cutting from the left keeps the end of the path, where the file name is, in view.
            // The tooltip has the full path.
            elide_left(m->settings.rom_patch_path, ImGui::GetContentRegionAvail().x, shown, sizeof shown);
            ImGui::TextColored(vec(theme.text_muted), "%s", shown);
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", m->settings.rom_patch_path);
        } else {
            ImGui::TextColored(vec(theme.text_muted), "%s", T("No patch selected"));
        }
        if (m->rom_patch_text && *m->rom_patch_text) ImGui::TextWrapped("%s", m->rom_patch_text);
        if (m->status_text[0]) ImGui::TextColored(vec(theme.accent), "%s", m->status_text);
        ImGui::EndChild();
        if (!mods) return;
        gap(8);
    }
    if (!mods) return;
    if (mods->load_diagnostic_count && mods->load_diagnostic_get) {
        // A finding that names no package is about the mods as a whole (the
        // run has none): shown first, as it stands.
        std::vector<LodrenLauncherCModDiagnostic> packages;
        for (int i = 0, n = mods->load_diagnostic_count(mods->user_data); i < n; ++i) {
            LodrenLauncherCModDiagnostic diagnostic{};
            if (!mods->load_diagnostic_get(mods->user_data, i, &diagnostic)) continue;
            if (diagnostic.other_package[0]) {
                packages.push_back(diagnostic);
                continue;
            }
            ImGui::PushStyleColor(ImGuiCol_Text, vec(theme.warn));
            ImGui::TextWrapped("%s", diagnostic.message);
            ImGui::PopStyleColor();
            ImGui::Spacing();
            ImGui::Separator();
            ImGui::Spacing();
        }
        // The package findings were gathered first because the heading needs their number before
        // any of them is drawn.
        const int count = int(packages.size());
        if (count > 0) {
            char title[96];
            // The singular or plural sentence is chosen before translation, so each is looked up
            // as a whole and a language can word them differently.
            std::snprintf(title, sizeof title,
                          T(count == 1 ? "%d mod package could not be loaded" : "%d mod packages could not be loaded"),
                          count);
            if (ImGui::CollapsingHeader(title, ImGuiTreeNodeFlags_DefaultOpen)) {
                ImGui::TextColored(vec(theme.text_muted), "%s",
                                   T("These are not installed. Fix the manifest and restart, or run: zorbel "
                                     "validate <path>"));
                for (const LodrenLauncherCModDiagnostic &diagnostic : packages) {
                    ImGui::TextColored(vec(theme.warn), "%s", diagnostic.message);
                    if (diagnostic.resource[0]) ImGui::TextWrapped("%s", diagnostic.resource);
                }
                ImGui::Spacing();
            }
            ImGui::Separator();
            ImGui::Spacing();
        }
    }
    // The features tab needs all five of these callbacks. If one is absent the tab buttons are not
    // drawn and the page shows the installed packages alone.
    const bool features = mods->feature_count && mods->feature_get && mods->feature_option_get &&
                          mods->feature_enable && mods->feature_set_option;
    if (!features) {
        // Tab 0 is the features and tab 1 the packages. The choice lives in the model, so it is
        // corrected there too and not just for this frame's drawing.
        m->mods_tab = 1;
        draw_mod_packages(m, theme);
        return;
    }
    if (ImGui::RadioButton(T("Features"), m->mods_tab == 0)) m->mods_tab = 0;
    ImGui::SameLine();
    if (ImGui::RadioButton(T("Installed packages"), m->mods_tab == 1)) m->mods_tab = 1;
    if (m->mods_tab == 0) draw_mod_features(m, theme);
    else draw_mod_packages(m, theme);
}

void draw_credits_page(LauncherModel *m, const LauncherTheme &theme) {
    // A size of zero on both axes makes the child fill what is left of the body, and long credits
    // scroll inside it.
    ImGui::BeginChild("credits_page", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AlwaysUseWindowPadding);
    eyebrow_tracked(T("CREDITS"));
    ImGui::PushStyleColor(ImGuiCol_Text, vec(theme.text));
    const bool has = m->credits_text && *m->credits_text;
    ImGui::TextWrapped("%s", has ? m->credits_text : T("Credits have not been supplied for this title."));
    ImGui::PopStyleColor();
    ImGui::EndChild();
}

// Follows the sign-in state reported by the callbacks, frame by frame: 1 shows the waiting text, 2
// moves on to the netplay page, 3 adds the error under the sign-in button, and other values show
// the button alone. Without callbacks the state stays 0.
void draw_signin_page(LauncherModel *m, const LauncherTheme &theme) {
    const LodrenLauncherCNetplayCallbacks *np = netplay(m);
    int state = 0;
    if (np) {
        // Polling comes before the state is read, so a change that the poll brings in is acted on
        // in the same frame.
        if (np->poll) np->poll(np->user);
        if (np->signin_state) state = np->signin_state(np->user);
        if (state == 2) {
            m->np_mode = 2;
            m->netplay_lobby_started = 0;
            put(m->np_status, T("Connecting to lobby server…"));
            // The view is switched and the function left before any of this page is drawn. The
            // status set above is there for the next page to show.
            launcher_model_set_view(m, 3);
            return;
        }
    }
    ImGui::TextColored(vec(theme.accent_alt), "%s", T("SIGN IN"));
    wrapped("Signing in with Discord gives you a name that is yours across sessions and devices, on this server "
            "and any other that uses it.",
            640, theme.text);
    wrapped("Online play on this server needs an account. LAN and Direct IP do not — go back and pick those to "
            "play without signing in.",
            640, theme.text_muted);
    gap(16);
    if (state == 1) {
        // Set only when no wait is being timed; setting it on each frame would keep the elapsed
        // time at zero and the retry button would never appear.
        if (s_signin_waiting_since <= 0) s_signin_waiting_since = ImGui::GetTime();
        ImGui::TextColored(vec(theme.accent_alt), "%s", T("Waiting for Discord…"));
        ImGui::TextColored(vec(theme.text_muted), "%s",
                           T("Finish signing in on the page that opened in your browser. This screen will move on "
                             "by itself."));
        // A wait that began at 100.0 offers the retry once the clock passes 110.0. Pressing it at
        // 115.0 restarts the count, so the offer goes away until after 125.0.
        if (ImGui::GetTime() - s_signin_waiting_since > 10.0) {
            ImGui::TextUnformatted(
                T("Still waiting. If the browser never opened, or you closed the page, start again:"));
            if (ImGui::Button(T("Retry Discord Sign In"), ImVec2(240, 36))) {
                s_signin_waiting_since = ImGui::GetTime();
                if (np && np->signin_start) np->signin_start(np->user);
            }
        }
    } else {
        // Forgets the earlier wait, so that the next attempt gets its full ten seconds before the
        // retry is offered.
        s_signin_waiting_since = 0;
        if (ImGui::Button(T("Sign in with Discord"), ImVec2(240, 40)) && np && np->signin_start)
            np->signin_start(np->user);
        if (state == 3 && np && np->signin_error) {
            const char *error = np->signin_error(np->user);
            if (error && *error) wrapped(error, 640, theme.warn);
        }
    }
    gap(20);
    if (ImGui::Button(T("Back"), ImVec2(120, 34))) launcher_model_set_view(m, 8);
}

// Draws the page for the view number that the header buttons, the pages and follow_lobby set. A
// new page needs a case here and, unless it is 0 or 7, gets the header's Back button without more
// work. An unknown number leaves the body empty.
void draw_body(LauncherModel *m, const LauncherTheme &theme, int width) {
    switch (m->view) {
    case 0: draw_dashboard(m, theme, width); break;
    case 1: draw_settings(m, theme); break;
    case 2:
        // The controller page exists only when the console's panel list names it and the panel is
        // available for this model; otherwise the body stays empty.
        if (m->system)
            if (const LauncherPanel *panel = find_composed(m->system->controller_panels, "controller_config", m))
                panel->draw(m, theme);
        break;
    case 3: draw_netplay(m, theme); break;
    case 4: draw_mods_page(m, theme); break;
    case 5: draw_assist_tools(m, theme); break;
    case 6: draw_credits_page(m, theme); break;
    case 7: draw_lobby(m, theme); break;
    case 8: draw_netplay_mode_page(m, theme); break;
    case 9: draw_signin_page(m, theme); break;
    default: break;
    }
}

// ---- Dialogs ----------------------------------------------------------------

bool generate_offered(const LauncherModel *m) { return m->generate || m->prepare_disc; }

// "Switch BIOS?" and "BIOS not ready to Play" share their layout.
struct BiosDialog {
    // Already translated, because it is also the ImGui popup ID. The other texts here are passed
    // untranslated and go through T when drawn.
    const char *title;
    float wrap;
    // Shown when the model has no prepare step to offer; with one, the model's own note takes its
    // place.
    const char *no_prepare_text;
    const char *selected_label, *selected_openbios;
    // Null or empty selects the `selected_openbios` line in place of the label and path.
    const char *selected_path;
    // Runs for the main button under either of its labels, the prepare one or "Generate &
    // rebuild…", so it must handle both cases.
    void (*first)(LauncherModel *);
    void (*use_openbios)(LauncherModel *);
    void (*cancel)(LauncherModel *);
};

// Ends the pending question before making the new request, so the cancel applies to the old choice
// and not to the one just made.
void confirm_use_openbios(LauncherModel *m) {
    launcher_model_bios_confirm_cancel(m);
    launcher_model_request_bios_path(m, "");
}

// The buttons call into the model and do not close the popup themselves. It goes away on a later
// frame, when begin_flag_modal finds the flag clear, so each of the three actions has to lead to
// the flag being dropped.
void draw_bios_dialog(LauncherModel *m, const LauncherTheme &theme, bool flag, const BiosDialog &d) {
    if (!begin_flag_modal(d.title, flag)) return;
    // Decides both the explanation and the main button. When a prepare step is available, its note
    // and button label come from the model and the disc check below is skipped.
    const bool prepare = launcher_model_bios_prepare_available(m);
    wrapped(prepare ? launcher_model_bios_prepare_note(m) : d.no_prepare_text, d.wrap);
    gap(8);
    if (d.selected_path && *d.selected_path) {
        ImGui::TextColored(vec(theme.text_muted), "%s", T(d.selected_label));
        ImGui::SameLine();
        wrapped(d.selected_path, d.wrap);
    } else {
        ImGui::TextColored(vec(theme.text_muted), "%s", T(d.selected_openbios));
    }
    if (m->bios_status_text[0]) {
        gap(6);
        wrapped(m->bios_status_text, d.wrap, theme.warn);
    }
    gap(12);
    if (prepare) {
        if (ImGui::Button(launcher_model_bios_prepare_button(m), ImVec2(200, 32))) d.first(m);
    } else {
        // A rebuild needs a selected disc with a path, and a model that can either generate or
        // prepare a disc.
        const bool can = m->media_selected && m->media_path[0] && generate_offered(m);
        if (button("Generate & rebuild…", ImVec2(200, 32), can)) d.first(m);
        // The tooltip gives the reason the button is grey. Missing generate support is reported
        // first, even if no disc is selected either, since choosing a disc would not help then.
        if (!can && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("%s", T(generate_offered(m) ? "Select a disc image first"
                                                         : "Generate is unavailable (project/SDK not found).\n"
                                                           "Launch from Quillet, or run the game from its source "
                                                           "tree (src/current)."));
    }
    ImGui::SameLine();
    if (ImGui::Button(T("Use OpenBIOS"), ImVec2(130, 32))) d.use_openbios(m);
    ImGui::SameLine();
    if (ImGui::Button(T("Cancel"), ImVec2(100, 32))) d.cancel(m);
    ImGui::EndPopup();
}

// The shared layout of the questions that have an explanation, a warning, a muted note and two
// buttons. The title must arrive translated because it is the popup ID; the rest is translated
// here. As in the BIOS dialogs, closing depends on the callbacks clearing the flag.
void draw_note_dialog(LauncherModel *m, const LauncherTheme &theme, const char *title, bool flag, const char *text,
                      const char *warning, const char *note, const char *accept, float accept_w,
                      void (*on_accept)(LauncherModel *), void (*on_cancel)(LauncherModel *)) {
    if (!begin_flag_modal(title, flag)) return;
    wrapped(text, 460);
    gap(8);
    wrapped(warning, 460, theme.warn);
    gap(6);
    wrapped(note, 460, theme.text_muted);
    gap(12);
    if (ImGui::Button(T(accept), ImVec2(accept_w, 32))) on_accept(m);
    ImGui::SameLine();
    if (ImGui::Button(T("Cancel"), ImVec2(100, 32))) on_cancel(m);
    ImGui::EndPopup();
}

// Opens its own popup instead of using begin_flag_modal, so a cleared flag does not close it. Each
// button therefore closes the popup itself, and the model call beside it has to clear
// skip_confirm_pending, or the popup would open again on the next frame.
void draw_skip_dialog(LauncherModel *m) {
    const char *title = T("Skip the launcher on boot?");
    if (m->skip_confirm_pending && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    // Where the switch lives: the PlayStation host keeps it in settings.toml.
    // Wrapped as the other dialogs are: one line is wider than the window.
    wrapped(launcher_util::is_psx(m) ? "The launcher will no longer appear - the game boots straight in. Run with "
                                       "\"--launcher\" or set \"skip_launcher = false\" under [launcher] in "
                                       "settings.toml to bring it back."
                                     : "The launcher will no longer appear - the game boots straight in. Run with "
                                       "\"--launcher\" or set \"SkipLauncher = 0\" in config.ini to bring it back.",
            420);
    if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) {
        launcher_model_skip_cancel(m);
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button(T("Skip on Boot"), ImVec2(140, 0))) {
        launcher_model_skip_confirm(m);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void draw_network_settings_dialog(LauncherModel *m) {
    if (!begin_flag_modal(T("Network Settings"), m->np_network_settings_open, 520)) return;
    const LodrenLauncherCNetplayCallbacks *np = m->netplay_callbacks;
    ImGui::TextColored(vec(g_th->text_muted), "%s", T("Lobby server URL"));
    ImGui::SetNextItemWidth(440);
    // The field edits the model's URL in place. Typing therefore changes it before Save is
    // pressed, and Cancel has to put the old value back.
    const bool enter = ImGui::InputText("##lobby_server_url", m->np_lobby_url, sizeof m->np_lobby_url,
                                        ImGuiInputTextFlags_EnterReturnsTrue);
    if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) {
        // The URL to restore is read back from the callbacks. If they cannot supply one, the null
        // makes `put` leave the field empty.
        const char *url = np && np->lobby_server ? np->lobby_server(np->user) : nullptr;
        put(m->np_lobby_url, url);
        m->np_network_settings_open = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    const bool filled = m->np_lobby_url[0] != '\0';
    // The button stands first in the condition so that it is still drawn in the frame Enter is
    // pressed. The final test stops Enter from saving an empty URL, which the greyed button alone
    // would not do.
    if ((button("Save", ImVec2(120, 0), filled) || enter) && filled) {
        // The callbacks get the new address before np_connect_and_list is called, so the
        // connection is made after the change of server.
        if (m->netplay_available && np && np->set_lobby_server) np->set_lobby_server(np->user, m->np_lobby_url);
        np_save_network_settings(m);
        np_connect_and_list(m);
        m->np_network_settings_open = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Drawn above the buttons in both join dialogs, so a message set by a click appears one frame
// later.
void status_line(const LauncherModel *m) {
    if (m->np_status[0]) ImGui::TextColored(vec(g_th->warn), "%s", m->np_status);
}

// Asks for the password of the lobby selected in the list and joins it. A refusal puts its reason
// in np_status and keeps the dialog open for another try; only a successful join closes it.
void draw_join_lobby_dialog(LauncherModel *m) {
    if (!begin_flag_modal(T("Join Lobby"), m->np_join_lobby_open)) return;
    ImGui::SetNextItemWidth(320);
    ImGui::InputText(T("Password"), m->np_join_password, sizeof m->np_join_password, ImGuiInputTextFlags_Password);
    status_line(m);
    if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) {
        m->np_join_lobby_open = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    const LodrenLauncherCNetplayCallbacks *np = netplay(m);
    if (ImGui::Button(T("Join"), ImVec2(120, 0)) && np && np->lobby_get && np->join_lobby) {
        LodrenLauncherCNetplayLobby record{};
        // The record is fetched at the moment of the click, by the selected index, into a local
        // copy that the rest of the join works from.
        if (np->lobby_get(np->user, m->np_selected_lobby, &record)) {
            // Ends the ID by force, because it is used as a C string from here on and it was
            // filled in by a callback.
            record.id[sizeof record.id - 1] = '\0';
            char bind[64] = {};
            // The checks run in order and the first failure wins: the ID must be allowed, then a
            // local port must be found, and only then is the host contacted. join_lobby gives 0 on
            // success, so a non-zero result enters the error branch.
            if (!np_lan_id_allowed(m, record.id)) {
                put(m->np_status, T(kNpLanFromOnlineText));
            } else if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
                put(m->np_status, T("No free UDP port near 7778. Try again."));
            } else if (const int result = np->join_lobby(np->user, record.id, m->np_join_password, bind)) {
                put(m->np_status, T(result == -2   ? "Incorrect password."
                                    : result == -3 ? "No LAN/Direct IP lobby at that address."
                                                   : "Could not join lobby."));
            } else {
                // Passes the joined record on before the dialog closes. The view is not changed
                // here; follow_lobby does that on a later frame, once the player counts as being
                // in a room.
                np_note_joined(m, record);
                m->np_join_lobby_open = 0;
                m->np_status[0] = '\0';
                ImGui::CloseCurrentPopup();
            }
        }
    }
    ImGui::EndPopup();
}

int digits_only(ImGuiInputTextCallbackData *data) {
    // ImGui drops the character when a filter returns 1 and keeps it on 0. The range test comes
    // first because isdigit is defined only for values that fit an unsigned char, while EventChar
    // can hold wider characters.
    return data->EventChar < 256 && std::isdigit(int(data->EventChar)) ? 0 : 1;
}


// Joins by a typed address instead of a list entry. No lobby record exists here, so on success
// this function fills in the LAN fields itself.
void draw_join_direct_dialog(LauncherModel *m) {
    if (!begin_flag_modal(T("Join Direct"), m->np_join_direct_open)) return;
    wrapped("Join a LAN/Direct IP lobby by IP (or pick a LAN row from the lobby list after Refresh — hosts "
            "announce via UDP broadcast). The host must create with LAN/Direct IP Only checked and keep the "
            "waiting room open. Use their LAN IP on the same network, or their Public IP with UDP "
            "port-forwarded to the host PC. For online lobbies, go back and pick one from the server list.",
            520);
    ImGui::SetNextItemWidth(280);
    ImGui::InputText(T("Host IP"), m->np_direct_host, sizeof m->np_direct_host);
    ImGui::SetNextItemWidth(160);
    ImGui::InputText(T("Port"), m->np_direct_port, sizeof m->np_direct_port, ImGuiInputTextFlags_CallbackCharFilter,
                     digits_only);
    ImGui::SetNextItemWidth(280);
    ImGui::InputText(T("Password (optional)"), m->np_join_password, sizeof m->np_join_password,
                     ImGuiInputTextFlags_Password);
    status_line(m);
    if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) {
        m->np_join_direct_open = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    // Tested on each frame, so the button becomes available as soon as there is a host and
    // np_port_text_ok accepts the port.
    const bool ready = m->np_direct_host[0] && np_port_text_ok(m->np_direct_port);
    const LodrenLauncherCNetplayCallbacks *np = netplay(m);
    if (button("Join Direct", ImVec2(140, 0), ready) && np && np->join_lobby) {
        char address[96];
        std::snprintf(address, sizeof address, "lan:%s:%s", m->np_direct_host, m->np_direct_port);
        char bind[64] = {};
        if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
            put(m->np_status, T("No free UDP port near 7778. Try again."));
        } else if (const int result = np->join_lobby(np->user, address, m->np_join_password, bind)) {
            put(m->np_status,
                T(result == -2   ? "Incorrect password."
                  : result == -3 ? "No response from that IP:port. Check the host is in the LAN waiting room, UDP "
                                   "is forwarded, and the firewall allows the game port."
                                 : "Could not join (lobby full, already started, or game/version mismatch)."));
        } else {
            // follow_lobby relies on this flag when the callbacks have no in_lobby function, and
            // it clears the flag and the address again when the room is left.
            m->np_in_lan_lobby = 1;
            put(m->np_lan_lobby_address, address);
            m->netplay_room_max_players = launcher_model_netplay_room_max_players(m, 1);
            m->np_status[0] = '\0';
            m->np_join_direct_open = 0;
            ImGui::CloseCurrentPopup();
        }
    }
    ImGui::EndPopup();
}

// Lists the stored players with a button to remove each one. The list belongs to the moderation
// functions; this dialog reads it afresh on every frame and keeps no copy.
void draw_moderation_dialog(LauncherModel *m, const LauncherTheme &theme) {
    if (!begin_flag_modal(T("Ignored & Blocked"), m->np_moderation_open, 520)) return;
    const int count = lodren_moderation_count();
    if (count <= 0) {
        ImGui::TextColored(vec(theme.text_muted), "%s", T("Nobody is ignored or blocked."));
        ImGui::TextColored(vec(theme.text_muted), "%s", T("Right-click a player's name to add one."));
    } else {
        ImGui::TextColored(vec(theme.text_muted), "%s",
                           T("Names are only labels -- the list follows the account, so renaming does not escape "
                             "it."));
        if (ImGui::BeginTable("##mod_list", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) {
            ImGui::TableSetupColumn(T("Player"), ImGuiTableColumnFlags_WidthStretch);
            ImGui::TableSetupColumn(T("State"), ImGuiTableColumnFlags_WidthFixed, 90);
            ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, 90);
            for (int i = 0; i < count; ++i) {
                char id[40] = {}, name[64] = {};
                int level = 0;
                // An entry that cannot be read is skipped before a table row is started, so it
                // leaves no blank line.
                if (!lodren_moderation_get(i, id, sizeof id, name, sizeof name, &level)) continue;
                char shown[96];
                emoji_display(name, shown, sizeof shown);
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                ImGui::TextUnformatted(shown[0] ? shown : T("(unknown)"));
                ImGui::TableNextColumn();
                // Level 2 is shown as blocked and every other level as ignored.
                if (level == 2) ImGui::TextColored(vec(theme.warn), "%s", T("Blocked"));
                else ImGui::TextColored(vec(theme.text_muted), "%s", T("Ignored"));
                ImGui::TableNextColumn();
                // All rows have the same button label, so the row index is what gives each button
                // its own ImGui ID.
                ImGui::PushID(i);
                const bool remove = ImGui::Button(T("Remove"), ImVec2(84, 0));
                ImGui::PopID();
                if (remove) {
                    // Level 0 takes the player off the list. That can shift the entries and make
                    // `count` stale, so the loop stops here and the remaining rows return on the
                    // next frame. The ID is already popped and EndTable still runs, which keeps
                    // ImGui's stacks balanced.
                    lodren_moderation_set(id, name, 0);
                    break;
                }
            }
            ImGui::EndTable();
        }
    }
    if (ImGui::Button(T("Close"), ImVec2(120, 0))) {
        m->np_moderation_open = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Both buttons close the popup in the same frame instead of leaving it to begin_flag_modal. The
// model calls have to clear restore_defaults_pending as well, since a flag left set opens the
// popup again.
void draw_restore_dialog(LauncherModel *m) {
    if (!begin_flag_modal(T("Restore default settings?"), m->restore_defaults_pending)) return;
    ImGui::TextUnformatted(T("This resets display, audio, controller, and launcher choices. Your selected ROM, "
                             "SRAM, and save states are not changed."));
    if (ImGui::Button(T("Cancel"), ImVec2(120, 0))) {
        launcher_model_cancel_restore_defaults(m);
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button(T("Restore Defaults"), ImVec2(150, 0))) {
        launcher_model_restore_defaults(m);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Runs on every frame, not just when a dialog is due. Those drawn by this file's functions test
// their own flag, which also lets them notice that the flag was dropped and close.
void draw_dialogs(LauncherModel *m, const LauncherTheme &theme) {
    draw_setup_wizard_modal(m, theme);
    // Shows the BIOS the player wants to switch to, from bios_pending_path. The similar dialog
    // below is about the BIOS already in the settings and has its own three actions.
    draw_bios_dialog(m, theme, m->bios_confirm_open,
                     {T("Switch BIOS?"), 420,
                      "This retail BIOS is not compiled into the current build yet. Generate & rebuild will emit "
                      "its BIOS C and rebuild the game binary with your current disc and toolchain. OpenBIOS "
                      "switches never need this — use Use OpenBIOS instead.",
                      "Selected:", "Selected: OpenBIOS", m->bios_pending_path, launcher_model_bios_confirm_accept,
                      confirm_use_openbios, launcher_model_bios_confirm_cancel});
    draw_bios_dialog(m, theme, m->bios_play_prompt_open,
                     {T("BIOS not ready to Play"), 440,
                      "The selected retail BIOS is not compiled into this build. Generate & rebuild with it (same "
                      "disc and toolchain), switch to OpenBIOS to Play without rebuilding, or cancel and keep the "
                      "current selection.",
                      "Current selection:", "Current selection: OpenBIOS", m->settings.bios_path,
                      launcher_model_bios_play_generate, launcher_model_bios_play_use_openbios,
                      launcher_model_bios_play_cancel});
    draw_note_dialog(m, theme, T("Optimize FMV Playback?"), m->pgo_confirm_open,
                     "This will rebuild an instrumented binary, run the intro FMV in PGO training mode (video window "
                     "open — do not close or interact with it), then rebuild the game with those profiles. Existing "
                     "generated C is reused; the setup wizard is not run.",
                     "Expect several minutes. Keep this launcher open until training finishes, then the optimized "
                     "binary relaunches.",
                     "Each peer may run this independently for rollback netplay. Digests must still match.",
                     "Start training", 160, launcher_model_pgo_confirm_accept, launcher_model_pgo_confirm_cancel);
    draw_note_dialog(m, theme, T("Apply FMV Timing Opt?"), m->fmv_timing_confirm_open,
                     "This regenerates game C from game.toml (including load_charge_batch for VLC leaves), then "
                     "rebuilds. It does not disable load-delay and does not run PGO training.",
                     "Expect a few minutes for generate + rebuild. The launcher will relaunch the new binary when "
                     "done.",
                     "Both peers need the same load_charge_batch setting for matching rollback digests.",
                     "Generate & rebuild", 180, launcher_model_fmv_timing_confirm_accept,
                     launcher_model_fmv_timing_confirm_cancel);
    // The warning here is the model's own text for this case, not a fixed sentence as in the two
    // questions above.
    draw_note_dialog(m, theme, T("Not Saved"), m->play_notice_open,
                     "These choices could not be saved. Play with them for this session only, or go back and "
                     "make room for the files (or let the program write them) first.",
                     m->play_notice, "", "Play Anyway", 140, launcher_model_play_notice_accept,
                     launcher_model_play_notice_cancel);
    draw_builtin_picker_modal(m, theme);
    draw_skip_dialog(m);
    draw_netplay_player_modal(m, theme);
    draw_network_settings_dialog(m);
    draw_netplay_host_modal(m, theme);
    draw_join_lobby_dialog(m);
    draw_join_direct_dialog(m);
    draw_netplay_automatch_modal(m, theme);
    draw_moderation_dialog(m, theme);
    draw_netplay_report_modal(m, theme);
    draw_restore_dialog(m);
}

// Keeps the view in step with the room. Joining or leaving happens elsewhere; this turns the
// change into a switch to the lobby page (7) or back to the netplay page (3). While in a room, any
// other view is turned back to the lobby on the next frame.
void follow_lobby(LauncherModel *m) {
    const LodrenLauncherCNetplayCallbacks *np = netplay(m);
    if (!np) return;
    // The in_lobby callback decides when it exists, and the LAN flag is then not consulted. Only
    // callbacks without it fall back on the flag set by joining.
    const bool in_room = np->in_lobby ? np->in_lobby(np->user) != 0 : m->np_in_lan_lobby != 0;
    if (in_room && m->view != 7) {
        launcher_model_set_view(m, 7);
        // Cleared on entering and again on leaving, so that a sync done for one room does not
        // count for the next.
        g_lobby_settings_synced = false;
    } else if (!in_room && m->view == 7) {
        // The LAN traces are wiped along with the change of page, so a room that has ended cannot
        // be taken for a current one.
        m->np_in_lan_lobby = 0;
        m->np_lan_lobby_address[0] = '\0';
        g_lobby_settings_synced = false;
        launcher_model_set_view(m, 3);
        m->netplay_lobby_started = 0;
    }
}

}  // namespace

// Draws one whole frame into a single borderless window that covers the viewport. The active theme
// `g_th` must be set before the call, because some dialogs read their colours from it and not from
// the parameter.
void draw_ui(LauncherModel *model, const LauncherTheme &theme, int width) {
    if (!model) return;
    const ImGuiViewport *viewport = ImGui::GetMainViewport();
    // The backdrop is drawn before the window, and the window's background is fully transparent so
    // that it shows through.
    draw_crt_background(viewport->Pos, viewport->Size);
    ImGui::SetNextWindowPos(viewport->Pos);
    ImGui::SetNextWindowSize(viewport->Size);
    ImGui::SetNextWindowBgAlpha(0.0f);
    ImGui::Begin("##launcher", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus);
    // Runs before the header so that the header and the body both draw the view that matches the
    // room state in this frame.
    follow_lobby(model);
    draw_header(model, theme);
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // Keeps 92 pixels for the footer but never goes below 80: with 700 available the body gets
    // 608, with 150 it gets 80. EndChild and the colour pop below belong to this call and must run
    // whatever it returns.
    begin_container("body", ImVec2(avail.x, std::max(80.0f, avail.y - 92.0f)), ImGuiChildFlags_None);
    draw_body(model, theme, width);
    ImGui::EndChild();
    ImGui::PopStyleColor();
    draw_footer(model, theme);
    // While a launch commit has an active job the dialogs are neither drawn nor opened. The
    // pointer is null when there is no commit, so it is tested first.
    if (!(s_launch_commit && s_launch_commit->job.active)) draw_dialogs(model, theme);
    ImGui::End();
}
