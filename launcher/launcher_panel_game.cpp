// The game panel. It only reads the model and calls its operations and the
// pickers; the cover textures are loaded once per disc serial.
#include "launcher_panel_game.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "imgui.h"
#include "launcher_artwork.h"
#include "launcher_files.h"
#include "launcher_imgui.h"
#include "launcher_model.h"
#include "launcher_model_util.h"
#include "launcher_panels.h"
#include "launcher_pickers.h"
#include "launcher_theme.h"
#include "launcher_view_util.h"
#include "launcher_views.h"
#include "launcher_views2.h"

// Draws the game panel in immediate mode: each frame is laid out anew from the model, and clicks
// call straight back into it or open a picker. draw_game_panel first works out how much height is
// left for the cover, then draws either the disc view with gallery and verdict or the cartridge
// head, and ends with the part both share. This gallery state outlives the frames; it is refilled
// when the disc serial changes and must be released through launcher_cover_gallery_free, which
// gives the textures back.
LauncherCoverGallery g_artwork;

namespace {

using launcher_util::disc_media;
using launcher_view::colored;
using launcher_view::gap;
using launcher_view::T;
using launcher_view::vec;

// Shown in the checklist where there is no value, so that the rows keep their place.
constexpr const char *kDash = "\xE2\x80\x94";
constexpr float kFailedRed[4] = {0.945f, 0.322f, 0.322f, 1.0f};

// For draw-list calls, which take packed colours. GetColorU32 also applies the current style
// alpha, so these shapes fade together with the ordinary widgets.
ImU32 colour_u32(const float *c) { return ImGui::GetColorU32(vec(c)); }

// The wrap position is a window-local x and not a width, hence the cursor is added. The text is
// drawn unformatted, so a percent sign in a file name or message is harmless to the layout.
void wrapped(const float *c, const char *text, float width) {
    ImGui::PushStyleColor(ImGuiCol_Text, vec(c));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

// Checked before a texture is scaled, because the fitting code divides by its width and height.
bool valid(const LauncherTexture &t) { return t.id && t.width > 0 && t.height > 0; }

ImTextureRef ref(const LauncherTexture &t) { return ImTextureRef(ImTextureID(t.id)); }

// Tells that the game has a save path, not that a file exists there.
bool has_battery_save(const LauncherModel *m) { return m->sram_path != nullptr; }
bool has_password(const LauncherModel *m) { return m->password_text_path || m->password_save_path; }
bool bios_note_shown(const LauncherModel *m) {
    return m->required_bios_name && *m->required_bios_name && launcher_model_bios_missing(m);
}

// Why the built-in browser is offered beside the desktop dialog; null when
// the dialog works.
const char *picker_note() {
    // A picker that was tried and failed is reported ahead of one that was not found, as it is the
    // more exact reason.
    if (g_native_picker_failed) return "The desktop file picker could not run.";
    if (!launcher_native_file_picker_available()) return "No desktop file picker (zenity/kdialog) found.";
    return nullptr;
}

// Replaces the gallery with the covers of the current disc. It loads files and textures, so it
// must run on a change of serial and not on each frame.
void rebuild_gallery(const LauncherModel *m) {
    launcher_cover_gallery_free();
    // Set after the release, which clears it, and before the scan. A disc without any cover thus
    // counts as done and the folder is not searched again on the next frame.
    g_artwork.serial = m->disc_serial;
    const std::string base =
        m->regional_artwork && *m->regional_artwork ? std::string(m->regional_artwork) : asset("artwork");
    long long pixels = 0;
    for (const std::filesystem::path &path : launcher_artwork::scan(base, g_artwork.serial)) {
        // Every path found is kept, also of images that fail to load or exceed the budget, so an
        // index into `textures` need not fit `paths`.
        g_artwork.paths.push_back(path.string());
        LauncherTexture texture = launcher_texture_load(path.c_str());
        if (!valid(texture)) continue;
        // Widened before multiplying, since the product of two int dimensions can exceed int.
        const long long size = static_cast<long long>(texture.width) * texture.height;
        // The budget covers the gallery as a whole. An image that would exceed it is released and
        // skipped, but the loop goes on, so a smaller one later may still fit.
        if (pixels + size > kCoverGalleryMaxPixels) {
            launcher_texture_free(&texture);
            continue;
        }
        pixels += size;
        g_artwork.textures.push_back(texture);
    }
}

// The covers shown: the gallery's, else the default box art alone.
const LauncherTexture *covers(int *count) {
    if (!g_artwork.textures.empty()) {
        *count = static_cast<int>(g_artwork.textures.size());
        // The pointer leads into the vector and is good until the gallery is rebuilt or freed;
        // callers fetch it anew each frame.
        return g_artwork.textures.data();
    }
    *count = valid(g_boxart) ? 1 : 0;
    // The address is returned even when the count is 0, so callers must go by the count.
    return &g_boxart;
}

// Scales by the tighter side and keeps the proportions: 600 by 800 into 300 by 200 gives min(0.5,
// 0.25) and so 150 by 200. Small images are enlarged. A negative limit gives a size of zero, and
// the texture must be valid.
ImVec2 fitted(const LauncherTexture &t, float max_w, float max_h) {
    const float scale = std::max(0.0f, std::min(max_w / float(t.width), max_h / float(t.height)));
    return ImVec2(float(t.width) * scale, float(t.height) * scale);
}

void draw_cover_gallery_window() {
    if (!g_artwork.window_open) return;
    int count = 0;
    const LauncherTexture *all = covers(&count);
    const ImGuiViewport *viewport = ImGui::GetMainViewport();
    // The size follows the viewport on every frame, while the position is set only when the window
    // appears, so the user can move it but not resize it.
    ImGui::SetNextWindowSize(ImVec2(viewport->Size.x * 0.8f, viewport->Size.y * 0.85f), ImGuiCond_Always);
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (ImGui::Begin(T("Cover gallery"), &g_artwork.window_open, ImGuiWindowFlags_NoSavedSettings)) {
        const ImGuiStyle &style = ImGui::GetStyle();
        const ImVec2 avail = ImGui::GetContentRegionAvail();
        // Two rows are held back for the spacing and the Close button, which would otherwise be
        // pushed out of view by a tall cover.
        const float max_h = avail.y - 2.0f * ImGui::GetFrameHeightWithSpacing();
        if (count > 0 && max_h > 0) {
            const LauncherTexture &shown = all[std::clamp(g_artwork.index, 0, count - 1)];
            const ImVec2 size = fitted(shown, avail.x, max_h);
            ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail.x - size.x) * 0.5f);
            ImGui::Image(ref(shown), size);
        }
        ImGui::Dummy(ImVec2(0, style.ItemSpacing.y));
        if (ImGui::Button(T("Close"))) g_artwork.window_open = false;
    }
    // ImGui requires End for every Begin, also when Begin returned false for a collapsed window;
    // it must stay outside the if.
    ImGui::End();
}

// Draws the current cover centred in the width, with arrows and a counter when there are several.
// Positions are set by hand in screen coordinates, and at the end the cursor is brought back below
// the block so the next widget lands in the right place.
void draw_covers(float cover_h, float w) {
    int count = 0;
    const LauncherTexture *all = covers(&count);
    if (count == 0) {
        hero_boxart_centered(LauncherTexture{}, cover_h, w);
        ImGui::TextDisabled("%s", T("No readable cover images in this folder."));
        return;
    }
    // The index persists between frames while the list can change, so it is brought into range
    // before it is used.
    g_artwork.index = std::clamp(g_artwork.index, 0, count - 1);
    const float frame_h = ImGui::GetFrameHeight();
    // Room for an arrow on each side. A single cover has no arrows and gets the full width.
    const float margin = count > 1 ? frame_h + 4.0f : 0.0f;
    const LauncherTexture &shown = all[g_artwork.index];
    const ImVec2 size = fitted(shown, w - 2.0f * margin, cover_h);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 at(origin.x + (w - size.x) * 0.5f, origin.y);
    ImGui::SetCursorScreenPos(at);
    // ImGui does not accept an invisible button with a zero side, and a narrow panel can shrink
    // the cover to nothing. The button takes the clicks and the image is painted over the same
    // rectangle.
    if (size.x > 0 && size.y > 0) {
        if (ImGui::InvisibleButton("##enlarge_cover", size)) g_artwork.window_open = true;
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T("Click to enlarge"));
        ImGui::GetWindowDrawList()->AddImage(ref(shown), at, ImVec2(at.x + size.x, at.y + size.y));
    }
    if (count > 1) {
        const float arrow_y = origin.y + cover_h * 0.5f;
        ImGui::SetCursorScreenPos(ImVec2(origin.x, arrow_y));
        // Adding the count before the modulo keeps the result from going negative: at index 0 of 3
        // it gives 2, the last cover.
        if (ImGui::ArrowButton("##cover_previous", ImGuiDir_Left))
            g_artwork.index = (g_artwork.index + count - 1) % count;
        ImGui::SetCursorScreenPos(ImVec2(origin.x + w - frame_h, arrow_y));
        if (ImGui::ArrowButton("##cover_next", ImGuiDir_Right)) g_artwork.index = (g_artwork.index + 1) % count;
    }
    // Continues below whichever reaches lower, the image or the arrows. A wide, flat cover can be
    // shorter than the arrows at half height.
    ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + std::max(size.y, count > 1 ? cover_h * 0.5f + frame_h : 0.0f)));
    // Moving the cursor alone does not extend the window's content; this empty item makes the
    // block count in the layout.
    ImGui::Dummy(ImVec2(w, 0));
    if (count > 1) {
        char counter[32];
        std::snprintf(counter, sizeof counter, "%u / %u", unsigned(g_artwork.index + 1), unsigned(count));
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (w - ImGui::CalcTextSize(counter).x) * 0.5f);
        ImGui::TextDisabled("%s", counter);
    }
}

void draw_cartridge_head(LauncherModel *m, const LauncherTheme &th, float cover_h, float w) {
    // Below 96 pixels the box art is left out, the same limit draw_game_panel uses for disc
    // covers, and the headline moves to the top.
    if (cover_h >= 96.0f) {
        hero_boxart_centered(g_boxart, cover_h, w);
        gap(10);
    }
    char headline[64];
    launcher_model_rom_headline(m, headline, sizeof headline);
    const bool verified = launcher_model_rom_verified(m);
    const float mark_w = ImGui::GetTextLineHeight();
    // Mark, spacing and text are measured together so the pair can be centred as one. If it is
    // wider than the panel the offset is held at 0 and it starts at the left edge.
    const float pair_w = mark_w + ImGui::GetStyle().ItemSpacing.x + ImGui::CalcTextSize(headline).x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (w - pair_w) * 0.5f));
    state_mark(verified, th);
    ImGui::SameLine();
    colored(verified ? th.good : th.warn, headline);
    if (m->media_verdict_message[0]) {
        gap(4);
        wrapped(th.text_muted, m->media_verdict_message, w);
        if (ImGui::SmallButton(T("Copy details"))) {
            char report[2 * LAUNCHER_NOTICE_BYTES];
            launcher_model_rom_report(m, report, sizeof report);
            ImGui::SetClipboardText(report);
        }
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T("Copy this file's checksums and the required ROM"));
    }
    gap(10);
}

// Gives the picker its file filter: the game's own patterns if it has some, else those of the
// system, else none. Patterns, count and label are taken from one source together, so a label does
// not describe another list.
void media_patterns(const LauncherModel *m, const char *const **patterns, int *count, const char **description) {
    if (m->rom_patterns && m->rom_pattern_count > 0) {
        *patterns = m->rom_patterns;
        *count = m->rom_pattern_count;
        *description = m->rom_pattern_label;
    } else {
        *patterns = m->system ? m->system->media_patterns : nullptr;
        *count = m->system ? m->system->media_pattern_count : 0;
        *description = m->system ? m->system->media_picker_label : nullptr;
    }
}

void draw_browse(LauncherModel *m, const LauncherTheme &th, float w) {
    // The noun of the game wins over that of the system, and ROM is the last resort.
    const char *noun = m->media_noun ? m->media_noun : m->system && m->system->media_noun ? m->system->media_noun : "ROM";
    // The number appears only with more than one disc, so a single-disc game asks for the disc and
    // not for disc 1.
    const int number =
        launcher_model_disc_count(m) > 1 ? launcher_model_disc_number(m, launcher_model_disc_selected(m)) : 0;
    char label[160], title[160];
    if (number > 0) {
        std::snprintf(label, sizeof label, "%s %s %d", T("Browse For"), T(noun), number);
        std::snprintf(title, sizeof title, T("Select %s %d"), T(noun), number);
    } else {
        std::snprintf(label, sizeof label, "%s %s", T("Browse For"), T(noun));
        std::snprintf(title, sizeof title, T("Select %s"), T(noun));
    }
    const char *const *patterns = nullptr;
    int count = 0;
    const char *description = nullptr;
    media_patterns(m, &patterns, &count, &description);
    if (ImGui::Button(label, ImVec2(w, 34))) request_rom_picker(m, title, patterns, count, description, false);
    if (const char *note = picker_note()) {
        wrapped(th.text_muted, T(note), w);
        char builtin[192], builtin_title[160];
        std::snprintf(builtin, sizeof builtin, "%s %s%s", T("Browse For"), T(noun), T(" (built-in)"));
        std::snprintf(builtin_title, sizeof builtin_title, T("Select %s"), T(noun));
        if (ImGui::Button(builtin, ImVec2(w, 28))) {
            PickRequest request = rom_pick_request(m, builtin_title, patterns, count, description, false);
            // The callback runs in a later frame and holds the model by pointer, so the model must
            // outlive the open picker. A null path leaves the chosen ROM as it is.
            request.on_pick = [m](const char *path) {
                if (path) launcher_model_set_rom(m, path);
            };
            open_builtin_picker(m, std::move(request));
        }
    }
}

// Offers the patch in a framed child that grows with its text, since the note of the game may be
// of any length. Both buttons only call the model, which decides whether the offer stays open.
void draw_msu1_offer(LauncherModel *m, const LauncherTheme &th) {
    gap(10);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, vec(th.surface_inset));
    ImGui::PushStyleColor(ImGuiCol_Border, vec(th.warn));
    ImGui::BeginChild("msu1_patch_block", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
    const float w = ImGui::GetContentRegionAvail().x;
    colored(th.warn, T("MSU-1 patch available"));
    wrapped(th.text_muted,
            m->msu1_note && *m->msu1_note
                ? m->msu1_note
                : T("An MSU-1 patch exists for this game. Patch a copy beside your ROM (the original is never "
                    "modified)?"),
            w);
    gap(8);
    if (ImGui::Button(T("Patch ROM"), ImVec2(w, 32))) launcher_model_apply_msu1_patch(m);
    gap(th.space_xs);
    if (ImGui::Button(T("Skip (Play Unpatched)"), ImVec2(w, 0))) launcher_model_skip_msu1_patch(m);
    ImGui::EndChild();
    // Takes back the two colours pushed at the top; the count must follow any change there, or the
    // style leaks into the rest of the frame.
    ImGui::PopStyleColor(2);
}

// The part below the cover, common to discs and cartridges. Blocks that appear on a condition here
// have a matching allowance in reserved_height, so a change to one belongs in the other.
void draw_lower(LauncherModel *m, const LauncherTheme &th, float w) {
    if (ImGui::BeginTable("meta", 2)) {
        ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, 76);
        ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
        // The key is translated and the value is not, as it is a region or file name.
        const auto row = [&](const char *key, const char *value) {
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            colored(th.text_muted, T(key));
            ImGui::TableSetColumnIndex(1);
            ImGui::TextUnformatted(value);
        };
        if (m->subtitle && *m->subtitle) row("Region", m->subtitle);
        row("File", m->media_display_name);
        ImGui::EndTable();
    }
    gap(12);
    // A locked disc gets an explanation in place of the browse buttons, so it cannot be replaced
    // from here.
    if (m->disc_selection_locked) {
        ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + w);
        ImGui::TextUnformatted(T("This disc was chosen before the game started. To change it, quit and start again."));
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
    } else {
        draw_browse(m, th, w);
    }
    if (bios_note_shown(m)) {
        gap(10);
        char line[192];
        std::snprintf(line, sizeof line, "%s %s", m->required_bios_name, T("required"));
        colored(th.warn, line);
        if (m->bios_status_text[0]) wrapped(th.text_muted, m->bios_status_text, w);
        colored(th.text_muted, T("Select it in Settings > System."));
    }
    if (m->setup_error_text[0]) wrapped(th.warn, m->setup_error_text, w);
    if (m->msu1_prompt_open) draw_msu1_offer(m, th);
    if (has_battery_save(m) || has_password(m)) {
        gap(8);
        const ImVec2 p = ImGui::GetCursorScreenPos();
        ImGui::GetWindowDrawList()->AddLine(p, ImVec2(p.x + w, p.y), colour_u32(th.border));
        gap(6);
        draw_save_row(m, th);
    }
}

// What the rest of the panel needs below and around the cover.
float reserved_height(const LauncherModel *m, float w) {
    // Fixed estimates in pixels, added up for the blocks that will be drawn. A cartridge with a
    // battery save needs 198 + 96 = 294; a disc game with two discs and no save needs 372 + 62 =
    // 434. Too small a sum pushes the lower part out of view, too large a one shrinks the cover.
    float h = disc_media(m) ? 372.0f : 198.0f;
    if (launcher_model_disc_count(m) > 1) h += 62;
    if (has_battery_save(m)) h += 96;
    if (has_password(m)) h += 96;
    if (bios_note_shown(m)) h += 110;
    if (m->msu1_prompt_open) h += 198;
    if (picker_note()) h += 84;
    // Messages vary in length, so their wrapped height is measured at the panel's width instead of
    // estimated.
    if (m->setup_error_text[0])
        h += ImGui::CalcTextSize(m->setup_error_text, nullptr, false, w).y + ImGui::GetStyle().ItemSpacing.y;
    if (!disc_media(m) && m->media_verdict_message[0])
        h += ImGui::CalcTextSize(m->media_verdict_message, nullptr, false, w).y + 40;
    return h;
}

}  // namespace

// Finds `part` anywhere in `text`, folding only the ASCII letters. With "Abcd" and "BC" the scan
// fails at the first letter and matches both at the second. An empty part is found in any text
// that is not empty itself.
bool setup_plat_contains_ci(const char *text, const char *part) {
    if (!text || !part || !*text) return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    const std::size_t n = std::strlen(part);
    for (const char *p = text; *p; ++p) {
        std::size_t i = 0;
        while (i < n && p[i] && lower(p[i]) == lower(part[i])) ++i;
        if (i == n) return true;
    }
    return false;
}

// The textures are released before the vector forgets them, as clearing alone would not free them.
// Emptying the serial lets the panel reload the covers for a disc that has one.
void launcher_cover_gallery_free() {
    for (LauncherTexture &texture : g_artwork.textures) launcher_texture_free(&texture);
    g_artwork.textures.clear();
    g_artwork.paths.clear();
    g_artwork.serial.clear();
    g_artwork.index = 0;
    g_artwork.window_open = false;
}

// Draws a cover at the given height, or a cartridge shape when the texture is not valid. Both go
// to the draw list, which does not move the layout, so each branch ends with a Dummy that claims
// the space. The theme pointer g_th must be set beforehand.
void hero_boxart_centered(const LauncherTexture &texture, float h, float w) {
    ImDrawList *draw = ImGui::GetWindowDrawList();
    const LauncherTheme &th = *g_th;
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    if (valid(texture)) {
        ImVec2 size(float(texture.width) * h / float(texture.height), h);
        // Height leads, and width takes over when the result is too wide: 800 by 400 at height 300
        // would be 600 wide, so in a width of 400 it becomes 400 by 200.
        if (size.x > w) size = ImVec2(w, float(texture.height) * w / float(texture.width));
        const ImVec2 a(origin.x + (w - size.x) * 0.5f, origin.y);
        const ImVec2 b(a.x + size.x, a.y + size.y);
        draw->AddImageRounded(ref(texture), a, b, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 4.0f);
        draw->AddRect(a, b, colour_u32(th.border), 4.0f, 0, 1.0f);
        ImGui::SetCursorScreenPos(ImVec2(a.x, origin.y));
        ImGui::Dummy(size);
        return;
    }
    // The placeholder is built from fractions of its own size, so it scales with the panel: at
    // height 200 the frame is 144 wide and the cartridge in it about 75.
    const float pw = std::min(w, 0.72f * h);
    const ImVec2 a(origin.x + (w - pw) * 0.5f, origin.y);
    const ImVec2 b(a.x + pw, a.y + h);
    draw->AddRectFilled(a, b, colour_u32(th.surface_inset), 6.0f);
    draw->AddRect(a, b, colour_u32(th.border), 6.0f);
    const float case_w = 0.52f * pw, case_h = 1.04f * case_w;
    const ImVec2 c(a.x + (pw - case_w) * 0.5f, a.y + (h - case_h) * 0.5f);
    draw->AddRectFilled(c, ImVec2(c.x + case_w, c.y + case_h), colour_u32(th.accent_deep), 0.1f * case_w);
    // Three bars, each 12 percent of the width, run from 20 to 80 percent and so sit evenly about
    // the middle.
    for (const float at : {0.2f, 0.44f, 0.68f}) {
        const ImVec2 t(c.x + at * case_w, c.y - 0.05f * case_h);
        draw->AddRectFilled(t, ImVec2(t.x + 0.12f * case_w, t.y + 0.15f * case_h), colour_u32(th.accent),
                            0.03f * case_w);
    }
    draw->AddRectFilled(ImVec2(c.x + 0.16f * case_w, c.y + 0.3f * case_h),
                        ImVec2(c.x + case_w - 0.16f * case_w, c.y + case_h - 0.16f * case_h), colour_u32(th.surface),
                        0.04f * case_w);
    ImGui::SetCursorScreenPos(ImVec2(a.x, origin.y));
    ImGui::Dummy(ImVec2(pw, h));
}

// Shows the verdict on the disc, the choice among several discs and the checklist, in that order.
// The text starts as if no disc were selected, and each later test replaces text, icon and colour
// together.
void draw_verdict_block(LauncherModel *m, const LauncherTheme &th, float w) {
    if (!m) return;
    const bool media = m->media_selected != 0;
    const char *text = "No disc selected";
    const LauncherTexture *icon = &g_verdict_none;
    const float *colour = th.text_muted;
    // A missing or unread disc is dealt with before the verdict, which has nothing to say about a
    // disc that was not read.
    if (media && (m->media_missing || m->disc_unread)) {
        text = m->media_missing ? "Disc not found" : "Disc could not be read";
        icon = &g_verdict_bad, colour = kFailedRed;
    } else if (media) {
        switch (m->disc_verdict) {
        case 1: text = "Disc verified", icon = &g_verdict_ok, colour = th.good; break;
        case 2: text = "Disc verified (warnings)", icon = &g_verdict_warn, colour = th.warn; break;
        case 3: text = "Disc verification failed", icon = &g_verdict_bad, colour = kFailedRed; break;
        default: text = "Disc not recognized", icon = &g_verdict_none, colour = th.warn; break;
        }
    }
    text = T(text);
    const float line_h = ImGui::GetTextLineHeight();
    const float icon_h = 1.35f * line_h;
    // Without a usable icon a square of one text line stands in, which state_mark fills if a disc
    // is selected.
    const float icon_w = valid(*icon) ? icon_h * float(icon->width) / float(icon->height) : line_h;
    const float pair_w = icon_w + 6.0f + ImGui::CalcTextSize(text).x;
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float x = origin.x + std::max(0.0f, (w - pair_w) * 0.5f);
    const float row_h = valid(*icon) ? icon_h : line_h;
    if (valid(*icon)) {
        ImGui::GetWindowDrawList()->AddImage(ref(*icon), ImVec2(x, origin.y), ImVec2(x + icon_w, origin.y + icon_h));
    } else if (media) {
        ImGui::SetCursorScreenPos(ImVec2(x, origin.y));
        state_mark(m->disc_verdict == 1, th);
    }
    ImGui::SetCursorScreenPos(ImVec2(x + icon_w + 6.0f, origin.y + (row_h - line_h) * 0.5f));
    colored(colour, text);
    ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + row_h));
    ImGui::Dummy(ImVec2(w, 0));
    gap(8);

    const int discs = launcher_model_disc_count(m);
    // A locked selection or a single disc leaves nothing to choose, so the list is not drawn.
    if (!m->disc_selection_locked && discs > 1) {
        colored(th.text_muted, T("Disc Selection"));
        gap(4);
        const int selected = launcher_model_disc_selected(m);
        ImGui::SetNextItemWidth(w);
        if (ImGui::BeginCombo("##disc_selection", launcher_model_disc_label(m, selected))) {
            for (int i = 0; i < discs; ++i) {
                // Two discs may carry the same label; the index keeps their ImGui ids apart.
                ImGui::PushID(i);
                // Clicking the disc already selected does nothing, so it is not selected and read
                // anew.
                if (ImGui::Selectable(launcher_model_disc_label(m, i), i == selected) && i != selected)
                    launcher_model_select_disc(m, i);
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        gap(10);
    }

    if (ImGui::BeginTable("verdict_checklist", 3, ImGuiTableFlags_None, ImVec2(w, 0))) {
        ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed,
                                std::max(96.0f, ImGui::CalcTextSize(T("ISO header")).x + 18.0f));
        ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("m", ImGuiTableColumnFlags_WidthFixed, 28);
        if (!media) {
            kv_row("Serial", kDash, th, false, false);
            kv_row("Region", kDash, th, false, false);
            kv_row("ISO header", kDash, th, false, false);
        } else {
            kv_row("Serial", m->disc_serial[0] ? m->disc_serial : kDash, th, true, m->disc_serial[0] != 0);
            kv_row("Region", m->disc_region[0] ? m->disc_region : kDash, th, true, m->disc_region[0] != 0);
            // A header that is not OK is called Not read when the disc could not be read, and
            // Mismatch when it could.
            kv_row("ISO header", T(m->disc_iso_header_ok ? "OK" : m->disc_unread ? "Not read" : "Mismatch"), th, true,
                   m->disc_iso_header_ok != 0);
            if (m->netplay_available) {
                char tracks[16];
                std::snprintf(tracks, sizeof tracks, "%d", int(m->disc_track_count));
                // The mark on this row follows disc_netplay_ok and not the count itself, so a
                // plausible number of tracks can still be marked as unfit.
                kv_row("Tracks", m->disc_track_count > 0 ? tracks : kDash, th, true, m->disc_netplay_ok != 0);
            }
        }
        ImGui::EndTable();
    }
    if (m->netplay_available && media && m->disc_message[0] && !m->disc_netplay_ok) {
        gap(4);
        wrapped(th.warn, m->disc_message, w);
    }
}

void draw_game_panel(LauncherModel *m, const LauncherTheme &th, bool fill_height) {
    if (!m) return;
    // Either the child fills the remaining height or it grows with its content; the two cannot be
    // combined.
    const ImGuiChildFlags flags = ImGuiChildFlags_Borders | (fill_height ? 0 : ImGuiChildFlags_AutoResizeY);
    if (ImGui::BeginChild("game", ImVec2(0, 0), flags)) {
        const float w = ImGui::GetContentRegionAvail().x;
        // The cover gets what is left of the visible height, at most 368. With 700 visible,
        // padding of 12 and 372 reserved it is 304; with 480 visible it is 84, below the limit of
        // 96, and the cover is dropped.
        const float cover_h = std::min(
            368.0f, g_game_visible_h - 2.0f * ImGui::GetStyle().WindowPadding.y - reserved_height(m, w));
        if (disc_media(m)) {
            // Compared on every frame, but the load happens once per change of serial. It comes
            // before draw_covers, which would otherwise show the covers of the previous disc for a
            // frame.
            if (g_artwork.serial != m->disc_serial) rebuild_gallery(m);
            if (cover_h >= 96.0f) draw_covers(cover_h, w);
            // Called even when the panel is too low for a cover, so an enlarged view that is open
            // stays open.
            draw_cover_gallery_window();
            gap(10);
            draw_verdict_block(m, th, w);
        } else {
            draw_cartridge_head(m, th, cover_h, w);
        }
        draw_lower(m, th, w);
    }
    // EndChild is due whatever BeginChild returned, unlike most ImGui begin and end pairs.
    ImGui::EndChild();
}

void panel_game_draw(LauncherModel *model, const LauncherTheme &theme) { draw_game_panel(model, theme, g_game_fill_h); }
