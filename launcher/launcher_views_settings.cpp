// The settings page: the video panel on the left, the audio card and the
// other half-width cards in a right column, or everything in one column
// when the window is too narrow for two.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "imgui.h"
#include "launcher_model.h"
#include "launcher_panels.h"
#include "launcher_theme.h"
#include "launcher_view_util.h"
#include "launcher_views_settings.h"

// Draws the settings page afresh each frame. The draw routine measures the free width, decides
// between one and two columns and publishes that choice in this flag before a panel draws, since
// the video panel sizes itself from it. It then draws the video child and the audio child, and
// stacks the remaining half-width cards below the audio card in the order of the platform's panel
// list. Positions are carried from card to card as screen coordinates read back from the child
// just closed. The width helpers serve the rows inside the panels.
bool g_settings_two_col = true;

namespace {

using launcher_view::T;

constexpr float kMinControlW = 150.0f;
// The height a column gets in the two-column layout when it has only its basic rows, so two short
// cards end level.
constexpr float kShortColumnH = 240.0f;

// With 400 available, a label of 120 and a gap of 12, the room is 268, so content of 200 keeps its
// 200. With 300 available the room is 168 and the control shrinks to that. With 250 it is 118 and
// the minimum of 150 wins, even though the row then overruns.
float fit_beside_label(const char *label, const LauncherTheme &theme, float content) {
    const float want = std::max(kMinControlW, content);
    const float room = ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize(T(label)).x - theme.space_md;
    return want <= room ? want : std::max(kMinControlW, room);
}

// True when one of these optional rows is offered. The column then grows with its content, as the
// fixed short height might cut the rows off.
bool video_column_tall(const LauncherModel *m) {
    return m->window_size_offered || launcher_model_renderer_offered(m) ||
           launcher_model_internal_resolution_offered(m) || m->antialiasing_offered || m->texture_filter_offered ||
           m->screen_kind_offered || m->scanlines_offered || m->fmv_filter_offered ||
           m->frame_interpolation_offered || m->skip_fmv_offered || m->rewind_offered ||
           (m->aspect_labels && m->aspect_count > 0) || m->aspect_mask || m->shader_offered ||
           m->scaling_filter_offered || m->affine_filter_offered || m->frame_blend_offered || m->vsync_offered ||
           m->run_ahead_offered || m->integer_scale_offered || m->hd_pack_offered || m->display_layout_count > 0;
}

bool audio_column_tall(const LauncherModel *m) {
    return m->spu_hq_offered || m->language_count > 0 || m->audio_device_count > 0;
}

// A transparent child of the column's width; height 0 grows with its content.
void begin_column(const char *id, float width, float fixed_height) {
    begin_container(id, ImVec2(width, fixed_height), fixed_height > 0 ? ImGuiChildFlags_None : ImGuiChildFlags_AutoResizeY);
}

// Closes what begin_column opened, including the one style colour still pushed. The child is then
// ImGui's last item, which is why callers read its rectangle straight afterwards.
void end_column() {
    ImGui::EndChild();
    ImGui::PopStyleColor();
}

}  // namespace

void settings_measure_label(const char *text, void *max_width) {
    float *widest = static_cast<float *>(max_width);
    if (!widest) return;
    *widest = std::max(*widest, ImGui::CalcTextSize(T(text)).x);
}

float settings_fit_w(const char *label, const LauncherTheme &theme, float content_width, bool has_arrow) {
    const ImGuiStyle &style = ImGui::GetStyle();
    // The arrow of a drop-down is a square as wide as the frame is high. Text of 80 with padding
    // 14 and a frame height of 34 gives 80 + 28 + 34 = 142, which the minimum then raises to 150.
    const float content = content_width + 2.0f * style.FramePadding.x + (has_arrow ? ImGui::GetFrameHeight() : 0.0f);
    return fit_beside_label(label, theme, content);
}

float settings_cycle_w(const LauncherModel *model, const char *label, const LauncherTheme &theme,
                       LauncherModelCycleFn cycle, LauncherModelLabelFn label_of) {
    // The visitor raises this through the void pointer for each label it is handed, so the button
    // keeps its width while its text changes.
    float widest = 0.0f;
    launcher_model_each_cycle_label(model, cycle, label_of, settings_measure_label, &widest);
    return fit_beside_label(label, theme, widest + 2.0f * ImGui::GetStyle().FramePadding.x);
}

void draw_settings(LauncherModel *m, const LauncherTheme &theme) {
    if (!m) return;
    const float g = theme.space_md;
    if (m->snes_layout) {
        ImGui::TextDisabled("%s", T("Changes are saved when you press Play or close the launcher."));
        ImGui::Spacing();
    }
    const float page_w = ImGui::GetContentRegionAvail().x;
    const float half = (page_w - g) / 2.0f;
    // Half the page must hold this long label, a minimum control and three gaps. With a gap of 16
    // and a label of 220 that is 418, so two columns start at a page width of 852. The label is
    // measured translated, so the threshold moves with the language.
    const bool two = half >= ImGui::CalcTextSize(T("Affine background smoothing")).x + kMinControlW + 3.0f * g;
    g_settings_two_col = two;
    const float column_w = two ? half : page_w;
    const bool video_tall = video_column_tall(m);
    const bool audio_tall = audio_column_tall(m);

    const char *const *ids = m->system ? m->system->settings_panels : nullptr;
    const LauncherPanel *video = find_composed(ids, "video", m);
    const LauncherPanel *audio = find_composed(ids, "audio", m);
    const LauncherPanel *hotkeys = find_composed(ids, "hotkeys", m);
    const bool psx = m->system && m->system->platform_key && std::strcmp(m->system->platform_key, "psx") == 0;
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float x0 = origin.x;

    float video_bottom = origin.y;
    if (video) {
        begin_column("set_l", column_w, two && !video_tall ? kShortColumnH : 0.0f);
        video->draw(m, theme);
        end_column();
        video_bottom = ImGui::GetItemRectMax().y;
    }

    // Without an audio card these still hold valid values, the page's left edge and the video
    // card's bottom.
    float right_x = x0, right_bottom = video_bottom;
    if (audio) {
        // In two columns the audio card starts level with the top of the video card; in one column
        // it goes a full gap below it.
        if (two && video) ImGui::SameLine(0.0f, g);
        else if (video) ImGui::SetCursorScreenPos(ImVec2(x0, video_bottom + g));
        begin_column("set_r", column_w, !audio_tall && two ? kShortColumnH : 0.0f);
        audio->draw(m, theme);
        end_column();
        right_x = ImGui::GetItemRectMin().x;
        right_bottom = ImGui::GetItemRectMax().y;
    }

    bool joined = false, hotkeys_joined = false;
    for (const char *const *id = ids; id && *id; ++id) {
        if (!std::strcmp(*id, "video") || !std::strcmp(*id, "audio")) continue;
        const bool is_hotkeys = !std::strcmp(*id, "hotkeys");
        // Only the psx platform places the hotkeys card at its turn in the list. Elsewhere the
        // card is drawn after the loop.
        if (is_hotkeys && !psx) continue;
        const LauncherPanel *panel = find_composed(ids, *id, m);
        if (!panel || !(panel->width_class == 1 || is_hotkeys)) continue;
        joined = true;
        hotkeys_joined = hotkeys_joined || is_hotkeys;
        // With no audio card there is no right column to extend, so the card simply follows in the
        // normal flow.
        if (!audio) {
            panel->draw(m, theme);
            continue;
        }
        char child[48];
        // The panel's own id makes the child id distinct from its neighbours.
        std::snprintf(child, sizeof child, "set_r_%s", *id);
        ImGui::SetCursorScreenPos(ImVec2(right_x, right_bottom + g));
        begin_column(child, column_w, 0.0f);
        panel->draw(m, theme);
        end_column();
        right_bottom = ImGui::GetItemRectMax().y;
    }
    if (joined && audio) {
        // Absolute positioning left the cursor under the last card. Content that follows must
        // clear the taller column: bottoms of 700 and 520 with a gap of 16 continue at 716. The
        // empty item makes ImGui count the new position in the page's extent.
        ImGui::SetCursorScreenPos(ImVec2(x0, std::max(video_bottom, right_bottom) + g));
        ImGui::Dummy(ImVec2(0.0f, 0.0f));
    }
    if (hotkeys && !hotkeys_joined) hotkeys->draw(m, theme);
}
