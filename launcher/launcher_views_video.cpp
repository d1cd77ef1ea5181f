// The settings page's video panel: every display setting the game offers,
// in a short basic layout or the full one, and the post-processing shader
// presets found under assets/shaders.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "imgui.h"
#include "launcher_imgui.h"
#include "launcher_model.h"
#include "launcher_panels.h"
#include "launcher_pickers.h"
#include "launcher_text_util.h"
#include "launcher_theme.h"
#include "launcher_view_util.h"
#include "launcher_views_settings.h"
#include "plat_dir.h"

// The file: address of a folder, for the system's file browser.
bool launcher_directory_url(const char *folder, std::string &address, std::string &error);

// Draws the video panel by testing what the model offers and choosing the short or the full
// layout, both built from shared row helpers. A row shows the model's present value and passes a
// change back through a model call, except the render pipeline checkboxes, which write the
// settings fields directly. This list is shared state for the shader row: it is rebuilt from disk,
// sorted, matched against the stored path and shown in the drop-down. A rebuild replaces the
// entries, so pointers into the list do not outlive it.
std::vector<ShaderPresetEntry> g_shader_presets;

namespace {

using launcher_util::lowered;

namespace fs = std::filesystem;
using launcher_view::T;
using launcher_view::vec;

// One entry of a fixed drop-down: the number the setting stores and its untranslated label, which
// is translated when measured and drawn.
struct Choice {
    int value;
    const char *label;
};

const Choice kFullscreenChoices[] = {{0, "Off"}, {1, "Borderless"}, {2, "Exclusive"}};
// Entry i holds scale i + 1. row_window_scale indexes the table by that rule, so the order must be
// kept.
const Choice kScaleChoices[] = {{1, "1x"}, {2, "2x"}, {3, "3x"}, {4, "4x"}, {5, "5x"}, {6, "6x"}};
// Here the index equals the frame count, which row_run_ahead relies on for its preview.
const Choice kRunAheadChoices[] = {{0, "Off"}, {1, "1 frame"}, {2, "2 frames"}, {3, "3 frames"}, {4, "4 frames"}};
// Listed in reading order, not by value. Off is 2, the number that draw_vsync_checkbox tests for.
const Choice kVsyncChoices[] = {{2, "Off"}, {1, "On"}, {3, "Adaptive"}, {4, "VRR"}};

constexpr float kRowH = 30.0f;

const char kFrameBlendTip[] =
    "Average each frame with the previous one.\nSteadies alternate-frame flicker transparency\n(thrusters, "
    "explosions) as a CRT would; costs a\nlittle motion ghosting.";
const char kVsyncTip[] =
    "On: the swap waits for the panel \xE2\x80\x94 no tearing.\nOff: swap immediately \xE2\x80\x94 lowest display "
    "latency, may tear.\n\nThe runtime still paces frames to the console's own rate either way, so Off does not run "
    "the game fast.";
const char kVsyncComboTip[] =
    "VRR: software-paced presentation for variable-refresh displays.\nOn: the swap waits for the panel \xE2\x80\x94 "
    "no tearing.\nOff: swap immediately \xE2\x80\x94 lowest display latency, may tear.\nAdaptive: vsync while the "
    "game keeps up, immediate when it drops below the refresh rate.\n\nThe runtime still paces frames to the "
    "console's own rate either way, so Off does not run the game fast.";
const char kRunAheadTip[] =
    "Emulate ahead and show a frame from the future, so\nthe game's own input lag is hidden. Each frame of "
    "depth\ncosts one extra emulated frame -- start at 1.\n\nLocal only: the runtime turns it off during "
    "netplay,\nwhere a peer's input cannot be predicted.";
const char kInternalResTip[] =
    "Renders the game at this height, not an upscale.\nCost grows with the square of the scale.\nMatch display uses "
    "your monitor's full resolution.\nApplies when the game starts.\nAuto renders at your monitor's resolution and "
    "steps down\nwhen the game would miss frames, then back up.\nNetplay: your view only; other players are "
    "unaffected.";
const char kSupersamplingTip[] =
    "Internal-resolution SSAA.\nOffline: full software/GL supersampling.\nNetplay (OpenGL): present quality via GPU "
    "FBO;\nCPU VRAM authority stays at 1x for snaps/digests.";
const char kScanlinesTip[] =
    "Darkens the gaps between display lines for a CRT look.\nApplied at the console's own scanline pitch; cleanest "
    "when the\nwindow is at least twice the console's line count tall.";
const char kRewindTip[] =
    "Preview earlier moments and continue from one (F8, or Select+R3).\nTurning rewind off clears the stored "
    "history.";
const char kRewindDepthTip[] =
    "How many local rewind snapshots to keep (50 / 100 / 150 / 200).\nKeeping more history uses more memory.\nTakes "
    "effect on the next launch.";
const char kRewindIntervalTip[] =
    "Frames between rewind snapshots (1 / 4 / 8 / 12 / 15 / 30).\nSmaller intervals give finer control when "
    "choosing a moment.\nTakes effect on the next launch.";
const char kRenderThreadTip[] =
    "Draws on a separate thread so the game keeps running while a frame renders.\nTurn off if you see stutter or "
    "glitches. Applies at next launch.";
const char kPresentThreadTip[] =
    "Shows finished frames from another thread so waiting for the display never stalls drawing.\nNeeds Render "
    "thread. Applies at next launch.";
const char kSmoothMotionTip[] =
    "Adds extra in-between frames up to your display's refresh rate, made from the camera.\nAdds up to one frame of "
    "delay. Needs Render thread. Applies at next launch.";

// Refers to the item submitted last, so it has to come directly after the widget it explains. Pass
// true for a widget that can be greyed out, as ImGui otherwise reports no hover on it.
void tooltip(const char *text, bool when_disabled = false) {
    if (ImGui::IsItemHovered(when_disabled ? ImGuiHoveredFlags_AllowWhenDisabled : ImGuiHoveredFlags_None))
        ImGui::SetTooltip("%s", T(text));
}

// Expects text that is already translated, unlike tooltip, which translates its argument.
void muted_wrapped(const char *text, const LauncherTheme &theme) {
    ImGui::PushStyleColor(ImGuiCol_Text, vec(theme.text_muted));
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
}

// ---- Row kinds --------------------------------------------------------------

// A drop-down of choices beside its label; the picked value, or -1.
template <std::size_t N>
int combo_row(const char *label, const char *id, const Choice (&choices)[N], const char *preview,
              const LauncherTheme &theme, int current, int skip_value = -1000, const char *tip = nullptr) {
    // Only choices that will be listed are measured, so a skipped one does not widen the control.
    float widest = 0.0f;
    for (const Choice &choice : choices)
        if (choice.value != skip_value) widest = std::max(widest, ImGui::CalcTextSize(T(choice.label)).x);
    const float w = settings_fit_w(label, theme, widest, true);
    row_label_right(label, theme, w);
    // Applies to the next widget only, so it has to stay directly before the combo.
    ImGui::SetNextItemWidth(w);
    // -1 can mean nothing picked because the choice tables hold no negative values. The default
    // skip value of -1000 matches none of them either. Picking the entry that is already current
    // still returns its value.
    int picked = -1;
    if (ImGui::BeginCombo(id, preview)) {
        for (const Choice &choice : choices) {
            if (choice.value == skip_value) continue;
            if (ImGui::Selectable(T(choice.label), choice.value == current)) picked = choice.value;
        }
        ImGui::EndCombo();
    }
    if (tip) tooltip(tip);
    return picked;
}

// A button showing the setting's current label; a press cycles it.
void cycle_row(LauncherModel *m, const LauncherTheme &theme, const char *label, const char *id,
               LauncherModelCycleFn cycle, LauncherModelLabelFn label_of, const char *tip = nullptr,
               bool enabled = true) {
    // Sized for the widest label of the cycle, so the button does not change width as it is
    // pressed.
    const float w = settings_cycle_w(m, label, theme, cycle, label_of);
    row_label_right(label, theme, w);
    // ImGui hides what follows ## but includes it in the widget's id. Two rows that both read Off
    // therefore remain separate buttons.
    const std::string button = std::string(T(label_of(m))) + "##" + id;
    ImGui::BeginDisabled(!enabled);
    if (ImGui::Button(button.c_str(), ImVec2(w, kRowH)) && enabled) cycle(m);
    ImGui::EndDisabled();
    if (tip) tooltip(tip, true);
}

// The ticked state is a local copy. A click only calls the toggle, and the box shows whatever the
// model holds on the next frame.
void checkbox_row(const char *label, bool on, void (*toggle)(LauncherModel *), LauncherModel *m,
                  const char *tip = nullptr) {
    bool value = on;
    if (ImGui::Checkbox(T(label), &value)) toggle(m);
    if (tip) tooltip(tip);
}

// Writes the field itself, with no model call in between. Any nonzero value shows as ticked, and a
// click stores exactly 0 or 1. The tooltip also works while greyed out, because some of these
// boxes sit in a disabled block.
void bound_checkbox(const char *label, int32_t &field, const char *tip) {
    bool value = field != 0;
    if (ImGui::Checkbox(T(label), &value)) field = value ? 1 : 0;
    tooltip(tip, true);
}

// ---- The model's cycles as the cycle rows call them -------------------------

void cycle_window_size(LauncherModel *m) { launcher_model_cycle_window_size(m); }
// Gives the model's call the plain void form that checkbox_row takes as its callback.
void toggle_skip_fmv(LauncherModel *m) { launcher_model_toggle_skip_fmv(m); }
void toggle_frame_interp(LauncherModel *m) { launcher_model_toggle_frame_interp(m); }

// A constant label and a cycle that does nothing, for a row that is shown but locked.
// draw_full_layout uses the pair for FMV filtering while antialiasing is off.
const char *nearest_label(const LauncherModel *) { return "Nearest"; }
void no_cycle(LauncherModel *) {}

// ---- Rows -------------------------------------------------------------------

void row_window_scale(LauncherModel *m, const LauncherTheme &theme) {
    const int scale = m->settings.window_scale;
    // Values outside the table must not index it: below 2 reads 1x and above 6 shows blank. A
    // scale of 3 reads entry 2, which is 3x.
    const char *preview = scale < 2 ? "1x" : scale > 6 ? "" : kScaleChoices[scale - 1].label;
    const int picked = combo_row("Window scale", "##window_scale", kScaleChoices, T(preview), theme, scale);
    // Runs on every draw, not only after a pick. With no pick it passes the present scale back,
    // raised to 1 if it was lower.
    launcher_model_set_scale(m, picked >= 0 ? picked : std::max(1, scale));
}

void row_fullscreen(LauncherModel *m, const LauncherTheme &theme) {
    const int picked = combo_row("Fullscreen", "##fullscreen", kFullscreenChoices,
                                 T(launcher_model_fullscreen_label(m)), theme, m->settings.fullscreen);
    // 0 is a real choice here, Off, so the test is for a non-negative value and not for a nonzero
    // one.
    if (picked >= 0) launcher_model_set_fullscreen(m, picked);
}

void row_run_ahead(LauncherModel *m, const LauncherTheme &theme) {
    const int frames = m->settings.run_ahead;
    // The range check guards the index; a stored value outside 0 to 4 shows a blank preview.
    const char *preview = frames >= 0 && frames <= 4 ? kRunAheadChoices[frames].label : "";
    const int picked =
        combo_row("Run-ahead", "##run_ahead", kRunAheadChoices, T(preview), theme, frames, -1000, kRunAheadTip);
    // With no pick the present value is handed back to the setter, again on every draw.
    launcher_model_set_run_ahead(m, picked >= 0 ? picked : frames);
}

void draw_aspect_row(LauncherModel *m, const LauncherTheme &theme) {
    // Either a list of labels or a nonzero mask is enough for the row to appear.
    if (!((m->aspect_labels && m->aspect_count > 0) || m->aspect_mask)) return;
    // A non-empty note replaces the row's label, for the width calculation as well as for the
    // text.
    const char *label = m->aspect_note && *m->aspect_note ? m->aspect_note : "Aspect ratio";
    const float w = settings_cycle_w(m, label, theme, launcher_model_cycle_aspect, launcher_model_aspect_label);
    const char *hint = T("EXPERIMENTAL");
    // The label is placed for the button and the hint together. A button of 150 and a hint of 100
    // reserve 258, counting the gap of 8, so the hint does not run past the row's end.
    row_label_right(label, theme, m->aspect_row_hint ? w + 8.0f + ImGui::CalcTextSize(hint).x : w);
    const std::string button = std::string(launcher_model_aspect_label(m)) + "##aspect";
    if (ImGui::Button(button.c_str(), ImVec2(w, kRowH))) launcher_model_cycle_aspect(m);
    if (m->aspect_note_alt && *m->aspect_note_alt) tooltip(m->aspect_note_alt);
    if (m->aspect_row_hint) {
        ImGui::SameLine(0.0f, 8.0f);
        ImGui::TextColored(vec(theme.warn), "%s", hint);
    }
}

// Shows VSync as a locked Off when a feature forces it off, with a note naming that feature.
// Returns 1 if it drew this row, which tells the caller not to draw its own control as well.
int draw_vsync_overridden_row(LauncherModel *m, const LauncherTheme &theme) {
    const char *feature = launcher_model_vsync_forced_off_by(m);
    if (!feature) return 0;
    const char *off = T("Off");
    const float w = settings_fit_w("VSync", theme, ImGui::CalcTextSize(off).x, true);
    row_label_right("VSync", theme, w);
    ImGui::BeginDisabled();
    ImGui::SetNextItemWidth(w);
    // EndCombo may be called only when BeginCombo returned true, even for a combo that is there
    // just to be seen.
    if (ImGui::BeginCombo("##vsync_forced", off)) ImGui::EndCombo();
    ImGui::EndDisabled();
    char note[256];
    std::snprintf(note, sizeof note, "%s %s", T("Off while this mod is on:"), feature);
    muted_wrapped(note, theme);
    return 1;
}

// Render thread is the parent setting; the boxes below it are greyed out as the model decides.
// Their stored values are not changed by that.
void draw_render_pipeline_controls(LauncherModel *m) {
    if (!launcher_model_render_pipeline_offered(m)) return;
    LodrenLauncherCSettings &s = m->settings;
    bound_checkbox("Render thread", s.render_thread, kRenderThreadTip);
    // Asked after the Render thread box was drawn, so a click on that box already counts for the
    // boxes below in the same frame.
    ImGui::BeginDisabled(!launcher_model_render_pipeline_children_enabled(m));
    bound_checkbox("Present thread", s.present_thread, kPresentThreadTip);
    if (!m->frame_generation_hidden) bound_checkbox("Smooth motion", s.frame_generation, kSmoothMotionTip);
    ImGui::EndDisabled();
}

// The setting a chosen preset is stored as: relative to the working folder,
// or below "assets/shaders" for the console that keeps it that way.
std::string stored_preset_path(const LauncherModel *m, const ShaderPresetEntry &preset) {
    std::error_code ec;
    fs::path relative;
    if (m->system_name && std::strcmp(m->system_name, "SUPER NINTENDO") == 0) {
        // Works on the path text alone. With a root of /app/assets/shaders, the preset
        // /app/assets/shaders/crt/scan.glsl is stored as assets/shaders/crt/scan.glsl, whatever
        // the working folder is.
        const fs::path below = fs::path(preset.path).lexically_relative(shader_presets_root());
        if (!below.empty()) relative = fs::path("assets/shaders") / below;
    } else {
        const fs::path cwd = fs::current_path(ec);
        // Relative to the working folder: from /app the same preset gives
        // assets/shaders/crt/scan.glsl, from /app/bin it gives ../assets/shaders/crt/scan.glsl.
        if (!ec) relative = fs::relative(preset.path, cwd, ec);
        // A failed conversion leaves the path empty, which selects the fallback below.
        if (ec) relative.clear();
    }
    // If no relative form could be made, for instance for a preset on another drive, the path is
    // stored as it was listed.
    return relative.empty() ? preset.path : relative.generic_string();
}

void open_shaders_folder() {
    const std::string &root = shader_presets_root();
    std::error_code ec;
    // The folder may not exist yet, so it is created before it is shown. The error code overload
    // keeps a failure from throwing.
    fs::create_directories(root, ec);
    const ImGuiPlatformIO &platform = ImGui::GetPlatformIO();
    // The platform hook is optional in ImGui; without it the button does nothing beyond creating
    // the folder.
    if (!platform.Platform_OpenInShellFn) return;
    std::string address, error;
    if (launcher_directory_url(root.c_str(), address, error))
        platform.Platform_OpenInShellFn(ImGui::GetCurrentContext(), address.c_str());
    else
        std::fprintf(stderr, "[launcher] %s: %s\n", root.c_str(), error.c_str());
}

// The stored setting can be empty, match a listed preset or point somewhere else. The preview
// reads None, the preset's name or Custom accordingly.
void draw_shader_row(LauncherModel *m, const LauncherTheme &theme) {
    if (!m->shader_offered) return;
    const char *setting = m->settings.shader_path;
    const bool set = setting[0] != '\0';
    row_label("Shader", theme);
    // The folder is read again whenever the row is drawn, so presets added while the launcher runs
    // turn up by themselves.
    refresh_shader_presets();
    const char *preview = set ? "Custom" : "None";
    for (const ShaderPresetEntry &preset : g_shader_presets)
        if (shader_path_matches(preset.path, setting)) {
            preview = preset.name.c_str();
            break;
        }
    // A copy is needed because preview may point into a preset's name, and the refresh inside the
    // open list destroys those strings.
    const std::string shown = preview;
    // The three buttons of 78, 72 and 64 and three gaps are set aside first. With 600 available
    // and gaps of 8 the drop-down gets 600 - 214 - 24 = 362, and it gets at least 120 in a narrow
    // panel.
    const float w =
        std::max(120.0f, ImGui::GetContentRegionAvail().x - 78.0f - 72.0f - 64.0f - 3.0f * theme.space_sm);
    ImGui::SetNextItemWidth(w);
    const bool open = ImGui::BeginCombo("##shader_preset", T(shown.c_str()));
    // While the list is closed, hovering shows the stored path in full; the preview holds only a
    // name.
    if (!open && set) tooltip(setting);
    if (open) {
        refresh_shader_presets();
        if (ImGui::Selectable(T("None"), !set)) launcher_model_clear_shader_path(m);
        bool matched = false;
        // The loop walks its own copy, so its entries stay valid even if the shared list is
        // rebuilt before it ends.
        const std::vector<ShaderPresetEntry> presets = g_shader_presets;
        for (std::size_t i = 0; i < presets.size(); ++i) {
            const bool selected = shader_path_matches(presets[i].path, setting);
            matched = matched || selected;
            // Names are not unique: crt-a.glsl and crt_a.glsl both read Crt A. The index keeps
            // their ids apart.
            ImGui::PushID(int(i));
            if (ImGui::Selectable(presets[i].name.c_str(), selected))
                launcher_model_set_shader_path(m, stored_preset_path(m, presets[i]).c_str());
            tooltip(presets[i].path.c_str());
            ImGui::PopID();
        }
        // A shader from outside the folder has no entry of its own, so a greyed-out Custom line
        // stands for the current selection.
        if (set && !matched) {
            ImGui::BeginDisabled();
            ImGui::Selectable(T("Custom"), true);
            ImGui::EndDisabled();
        }
        ImGui::EndCombo();
    }
    ImGui::SameLine(0.0f, theme.space_sm);
    if (ImGui::Button(T("Browse##shader"), ImVec2(78, kRowH))) {
        // Static storage, so the filter array remains valid after this function has returned.
        static const char *const kFilters[] = {"*.glsl", "*.glslp"};
        ui_pick_file(m, T("Select GLSL shader"), kFilters, 2, T("GLSL shader (.glsl .glslp)"), [m](const char *path) {
            // A null path means no file was picked, and the setting stays as it is.
            if (path) launcher_model_set_shader_path(m, path);
        });
    }
    ImGui::SameLine(0.0f, theme.space_sm);
    if (ImGui::Button(T("Folder##shader"), ImVec2(72, kRowH))) open_shaders_folder();
    tooltip("Open assets/shaders to add presets.");
    ImGui::SameLine(0.0f, theme.space_sm);
    // Greyed out while no shader is set, as there would be nothing to clear.
    ImGui::BeginDisabled(!set);
    if (ImGui::Button(T("Clear##shader"), ImVec2(64, kRowH)) && set) launcher_model_clear_shader_path(m);
    ImGui::EndDisabled();
}

void draw_vsync_checkbox(LauncherModel *m, const LauncherTheme &theme) {
    // The second half of the test also draws: if VSync is forced off, the locked row has already
    // taken this row's place. It is not reached when VSync is not offered.
    if (!m->vsync_offered || draw_vsync_overridden_row(m, theme)) return;
    // The box reduces the modes to two. On, Adaptive and VRR all appear ticked, since only 2 is
    // Off.
    checkbox_row("VSync", m->settings.vsync != 2, launcher_model_toggle_vsync, m, kVsyncTip);
}

void draw_vsync_combo(LauncherModel *m, const LauncherTheme &theme) {
    if (!m->vsync_offered || draw_vsync_overridden_row(m, theme)) return;
    // Skipping value 4 removes VRR from the list when the display option is not offered; -1000
    // skips nothing.
    const int picked = combo_row("VSync", "##vsync", kVsyncChoices, T(launcher_model_vsync_label(m)), theme,
                                 m->settings.vsync, m->vsync_vrr_offered ? -1000 : 4, kVsyncComboTip);
    if (picked >= 0) launcher_model_set_vsync(m, picked);
}

void draw_screen_layout(LauncherModel *m, const LauncherTheme &theme) {
    if (m->display_layout_count > 0)
        cycle_row(m, theme, "Screen layout", "display_layout", launcher_model_cycle_display_layout,
                  launcher_model_display_layout_label);
}

// The short layout's version, with the folder path and a button to change it on the same line as
// the checkbox.
void draw_hd_pack_basic(LauncherModel *m, const LauncherTheme &theme) {
    if (!m->hd_pack_offered) return;
    checkbox_row("HD texture pack", m->settings.hd_pack_enabled != 0, launcher_model_toggle_hdpack, m);
    ImGui::SameLine(0.0f, 14.0f);
    const char *dir = m->settings.hd_pack_dir[0] ? m->settings.hd_pack_dir : T("(not set)");
    char shown[512];
    // Leaves room for the Browse button of 78 and a small gap. The path is cut from the left,
    // which keeps its last folders readable.
    elide_left(dir, std::max(50.0f, ImGui::GetContentRegionAvail().x - 78.0f - theme.space_sm), shown, sizeof shown);
    ImGui::TextColored(vec(theme.text_muted), "%s", shown);
    ImGui::SameLine(0.0f, 0.0f);
    // Pushes the button to the right edge, or at least a small gap past the path.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(theme.space_sm, ImGui::GetContentRegionAvail().x - 78.0f));
    if (ImGui::Button(T("Browse##hdpack"), ImVec2(78, kRowH)))
        ui_pick_folder(m, T("Select HD pack folder (contains hires.txt)"), [m](const char *path) {
            // A null path means no folder was chosen, and the present one is kept.
            if (path) launcher_model_set_hdpack_dir(m, path);
        });
    launcher_view::path_notice(m, theme.warn);
}

// The full layout's version has no folder button. It shows just the last part of the path and
// gives the whole path on hover.
void draw_hd_pack_full(LauncherModel *m, const LauncherTheme &theme) {
    if (!m->hd_pack_offered) return;
    checkbox_row("HD textures", m->settings.hd_pack_enabled != 0, launcher_model_toggle_hdpack, m);
    ImGui::SameLine(0.0f, 14.0f);
    const char *dir = m->settings.hd_pack_dir;
    const char *last = dir;
    // Both separators count, so packs/hd/forest and packs\hd\forest are each shown as forest.
    for (const char *c = dir; *c; ++c)
        if (*c == '/' || *c == '\\') last = c + 1;
    char shown[512];
    elide_left(dir[0] ? last : T("(none selected)"), ImGui::GetContentRegionAvail().x, shown, sizeof shown);
    ImGui::TextColored(vec(theme.text_muted), "%s", shown);
    if (dir[0]) tooltip(dir);
}

// The scaling filter row takes the place of the plain checkbox, which a game can also hide.
void draw_filter_basic(LauncherModel *m, const LauncherTheme &theme) {
    if (m->scaling_filter_offered)
        cycle_row(m, theme, "Scaling filter", "scaling_filter", launcher_model_cycle_scaling_filter,
                  launcher_model_scaling_filter_label);
    else if (!m->linear_filter_hidden)
        checkbox_row("Linear filtering", m->settings.linear_filtering != 0, launcher_model_toggle_filter, m);
}

// Chooses the layout: a single one of these options switches the whole panel to the full layout.
// An option drawn only by draw_full_layout has to be listed here, or a game offering nothing else
// would never show it.
bool offers_beyond_basic(const LauncherModel *m) {
    return m->window_size_offered || launcher_model_renderer_offered(m) || m->supersampling_offered ||
           m->antialiasing_offered || m->texture_filter_offered || m->screen_kind_offered || m->scanlines_offered ||
           m->fmv_filter_offered || m->frame_interpolation_offered || m->skip_fmv_offered || m->rewind_offered;
}

void draw_basic_layout(LauncherModel *m, const LauncherTheme &theme) {
    row_window_scale(m, theme);
    draw_render_pipeline_controls(m);
    row_fullscreen(m, theme);
    draw_screen_layout(m, theme);
    draw_aspect_row(m, theme);
    if (m->integer_scale_offered)
        checkbox_row("Integer scaling", m->settings.integer_scale != 0, launcher_model_toggle_integer_scale, m);
    draw_filter_basic(m, theme);
    if (m->affine_filter_offered)
        checkbox_row("Affine background smoothing", m->settings.affine_filter != 0,
                     launcher_model_toggle_affine_filter, m);
    if (m->frame_blend_offered)
        checkbox_row("Frame blending", m->settings.frame_blend != 0, launcher_model_toggle_frame_blend, m,
                     kFrameBlendTip);
    if (m->run_ahead_offered) row_run_ahead(m, theme);
    draw_vsync_checkbox(m, theme);
    draw_shader_row(m, theme);
    draw_hd_pack_basic(m, theme);
}

// The list comes from the model by index, and that index is also what the setting stores.
void draw_renderer_row(LauncherModel *m, const LauncherTheme &theme) {
    if (!launcher_model_renderer_offered(m)) return;
    const int count = launcher_model_renderer_count(m);
    float widest = 0.0f;
    // The model may return null for a label; such an entry is left out of the measurement.
    for (int i = 0; i < count; ++i)
        if (const char *label = launcher_model_renderer_label_at(m, i))
            widest = std::max(widest, ImGui::CalcTextSize(T(label)).x);
    const float w = settings_fit_w("Renderer", theme, widest, true);
    row_label_right("Renderer", theme, w);
    ImGui::SetNextItemWidth(w);
    const char *current = launcher_model_renderer_label(m);
    if (ImGui::BeginCombo("##renderer", T(current ? current : ""))) {
        for (int i = 0; i < count; ++i) {
            const char *label = launcher_model_renderer_label_at(m, i);
            // An entry without a label is not listed, but the others keep their index, so a pick
            // still stores the right number.
            if (!label || !*label) continue;
            ImGui::PushID(i);
            if (ImGui::Selectable(T(label), i == m->settings.renderer)) launcher_model_set_renderer(m, i);
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    if (current && *current) tooltip(current);
    const char *note = launcher_model_renderer_note(m);
    if (note && *note) ImGui::TextColored(vec(theme.text_muted), "%s", T(note));
}

void draw_internal_resolution_row(LauncherModel *m, const LauncherTheme &theme) {
    // Internal resolution and supersampling share one place in the panel. If both are offered,
    // only internal resolution is shown.
    if (launcher_model_internal_resolution_offered(m)) {
        const int count = launcher_model_internal_resolution_count(m);
        float widest = 0.0f;
        for (int i = 0; i < count; ++i)
            if (const char *label = launcher_model_internal_resolution_label_at(m, i))
                widest = std::max(widest, ImGui::CalcTextSize(T(label)).x);
        const float w = settings_fit_w("Internal resolution", theme, widest, true);
        row_label_right("Internal resolution", theme, w);
        ImGui::SetNextItemWidth(w);
        const int index = launcher_model_internal_resolution_index(m);
        const char *current = launcher_model_internal_resolution_label(m);
        if (ImGui::BeginCombo("##internal_resolution", T(current ? current : ""))) {
            for (int i = 0; i < count; ++i) {
                const char *label = launcher_model_internal_resolution_label_at(m, i);
                // Ids come from the index, so entries with equal labels can still be picked
                // separately.
                ImGui::PushID(i);
                if (ImGui::Selectable(T(label ? label : ""), i == index)) launcher_model_set_internal_resolution(m, i);
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        tooltip(kInternalResTip);
        const char *note = launcher_model_internal_resolution_note(m);
        if (note && *note) muted_wrapped(T(note), theme);
    } else if (m->supersampling_offered) {
        cycle_row(m, theme, "Supersampling", "supersampling", launcher_model_cycle_supersampling,
                  launcher_model_supersampling_label, kSupersamplingTip);
    }
}

// Some options replace one another here, so the order of the tests is also their precedence. Rows
// that depend on a setting read it through this reference after its own control has run, so a
// change can take effect in the same frame.
void draw_full_layout(LauncherModel *m, const LauncherTheme &theme) {
    LodrenLauncherCSettings &s = m->settings;
    if (m->window_size_offered)
        cycle_row(m, theme, "Window size", "window_size", cycle_window_size, launcher_model_window_size_label);
    else
        row_window_scale(m, theme);
    if (m->integer_scale_offered)
        checkbox_row("Integer scaling", s.integer_scale != 0, launcher_model_toggle_integer_scale, m);
    draw_renderer_row(m, theme);
    draw_render_pipeline_controls(m);
    draw_internal_resolution_row(m, theme);
    row_fullscreen(m, theme);
    draw_screen_layout(m, theme);
    draw_aspect_row(m, theme);
    // At most one filter row appears: the scaling filter first, then texture filtering, and the
    // linear checkbox if neither is offered and it is not hidden.
    if (m->scaling_filter_offered)
        cycle_row(m, theme, "Scaling filter", "scaling_filter", launcher_model_cycle_scaling_filter,
                  launcher_model_scaling_filter_label);
    else if (m->texture_filter_offered)
        cycle_row(m, theme, "Texture filtering", "texture_filter", launcher_model_toggle_texture_filter,
                  launcher_model_texture_filter_label);
    else if (!m->linear_filter_hidden)
        checkbox_row("Linear filtering", s.linear_filtering != 0, launcher_model_toggle_filter, m);
    if (m->frame_blend_offered)
        checkbox_row("Frame blending", s.frame_blend != 0, launcher_model_toggle_frame_blend, m, kFrameBlendTip);
    if (m->antialiasing_offered)
        cycle_row(m, theme, "Antialiasing", "antialiasing", launcher_model_cycle_aa, launcher_model_aa_label);
    if (m->fmv_filter_offered) {
        // With antialiasing offered but set to 0 the row is locked to Nearest and its tooltip says
        // why. The stored FMV filter is untouched and shows again once antialiasing is on.
        if (m->antialiasing_offered && s.antialiasing == 0)
            cycle_row(m, theme, "FMV filtering", "fmv_filter", no_cycle, nearest_label,
                      "Antialiasing is off, so video is presented with hard pixels.", false);
        else
            cycle_row(m, theme, "FMV filtering", "fmv_filter", launcher_model_cycle_fmv_filter,
                      launcher_model_fmv_filter_label);
    }
    if (m->affine_filter_offered)
        checkbox_row("Affine background smoothing", s.affine_filter != 0, launcher_model_toggle_affine_filter, m);
    draw_shader_row(m, theme);
    if (m->screen_kind_offered)
        cycle_row(m, theme, "Screen model", "screen_kind", launcher_model_cycle_screen_kind,
                  launcher_model_screen_kind_label);
    if (m->scanlines_offered) {
        checkbox_row("Scanlines", s.scanlines != 0, launcher_model_toggle_scanlines, m, kScanlinesTip);
        // The strength slider appears only while scanlines are on.
        if (s.scanlines) {
            row_label_right("Scanline strength", theme, 150.0f);
            ImGui::SetNextItemWidth(150.0f);
            // The slider edits a local percentage; the model converts to and from its own form
            // through this pair of calls.
            int pct = launcher_model_scanline_strength_pct(m);
            if (ImGui::SliderInt("##scanline_strength", &pct, 1, 100, "%d%%"))
                launcher_model_set_scanline_strength_pct(m, pct);
        }
    }
    // Also needs a renderer other than entry 0; with that one selected the row and its target
    // disappear, though the setting is kept.
    if (m->frame_interpolation_offered && s.renderer != 0) {
        checkbox_row("Frame interpolation", s.frame_interpolation != 0, toggle_frame_interp, m);
        if (s.frame_interpolation)
            cycle_row(m, theme, "Presentation target", "interp_fps", launcher_model_cycle_interp_fps,
                      launcher_model_interp_fps_label);
    }
    draw_vsync_combo(m, theme);
    if (m->skip_fmv_offered) checkbox_row("Skip FMVs", s.skip_fmv != 0, toggle_skip_fmv, m);
    if (m->rewind_offered) {
        checkbox_row("Rewind", s.rewind_enabled != 0, launcher_model_toggle_rewind_enabled, m, kRewindTip);
        // Read after the checkbox above. Unlike the scanline slider, the two rows below stay
        // visible and are greyed out while rewind is off.
        const bool on = s.rewind_enabled != 0;
        cycle_row(m, theme, "Rewind buffer", "rewind_depth", launcher_model_cycle_rewind_depth,
                  launcher_model_rewind_depth_label, kRewindDepthTip, on);
        cycle_row(m, theme, "Rewind interval", "rewind_interval", launcher_model_cycle_rewind_interval,
                  launcher_model_rewind_interval_label, kRewindIntervalTip, on);
    }
    if (m->run_ahead_offered) row_run_ahead(m, theme);
    draw_hd_pack_full(m, theme);
}

// Lower-cases ASCII letters.

std::string preset_name(const fs::path &relative) {
    // Makes a readable name from the path below the shaders folder, without its extension:
    // crt/my-scan_lines.glsl becomes Crt My Scan Lines. Including the folders tells apart equal
    // file names in different folders.
    std::string name = (relative.parent_path() / relative.stem()).generic_string();
    for (char &c : name)
        if (c == '-' || c == '/' || c == '_') c = ' ';
    // Starts as true so that the first letter is raised as well.
    bool after_space = true;
    for (char &c : name) {
        // The cast matters: the character functions are undefined for negative values, which bytes
        // of non-ASCII names can be where char is signed.
        const bool space = std::isspace(static_cast<unsigned char>(c)) != 0;
        if (after_space && !space) c = char(std::toupper(static_cast<unsigned char>(c)));
        after_space = space;
    }
    return name;
}

bool hidden_component(const fs::path &relative) {
    for (const fs::path &part : relative) {
        const std::string text = part.string();
        // One folder or file name starting with an underscore or a dot hides the preset, as in
        // _lib/blur.glsl or crt/.old.glsl. This suits helper files that are not presets
        // themselves.
        if (!text.empty() && (text[0] == '_' || text[0] == '.')) return true;
    }
    return false;
}

}  // namespace

const std::string &shader_presets_root() {
    // Resolved on the first call and kept, so the returned reference stays valid and does not
    // change while the launcher runs.
    static const std::string root = asset("assets/shaders");
    return root;
}

void refresh_shader_presets() {
    // Cleared before the folder is checked, so a folder that has gone leaves an empty list and not
    // the old entries.
    g_shader_presets.clear();
    const fs::path root = shader_presets_root();
    std::error_code ec;
    if (!fs::exists(root, ec)) return;
    // What a broken walk found is still offered.
    plat_dir_walk(
        root,
        [&root](const fs::path &path, const PlatDirEntry &entry, int) {
            // Compared in lower case, so a file ending in .GLSL is found too.
            const std::string ext = lowered(path.extension().string());
            if (!entry.is_file() || (ext != ".glsl" && ext != ".glslp")) return PlatWalkStep::go_on;
            // The hidden test gets only the part below the root. A dot folder higher up, such as
            // /home/u/.games, must not hide every preset.
            const fs::path relative = path.lexically_relative(root);
            if (!relative.empty() && !hidden_component(relative))
                g_shader_presets.push_back({preset_name(relative), path.generic_string()});
            return PlatWalkStep::go_on;
        },
        ec);
    // A directory walk promises no useful order, so the list is sorted by the name that is shown.
    std::sort(g_shader_presets.begin(), g_shader_presets.end(),
              [](const ShaderPresetEntry &a, const ShaderPresetEntry &b) { return a.name < b.name; });
}

bool shader_path_matches(const std::string &entry_path, const char *setting) {
    // An unset shader matches no preset, which lets the row show None.
    if (!setting || !*setting) return false;
    std::error_code ec;
    // Asks the file system whether both paths lead to the same file, so absolute and relative
    // spellings match. A relative setting is tried against the working folder here; a missing file
    // counts as no match.
    if (fs::equivalent(entry_path, setting, ec) && !ec) return true;
    ec.clear();
    // The second try resolves the setting as a launcher asset. It finds a path stored below
    // assets/shaders when the launcher was started from another folder.
    return fs::equivalent(entry_path, asset(setting), ec) && !ec;
}

void draw_display_controls(LauncherModel *m, const LauncherTheme &theme) {
    eyebrow_tracked(T("DISPLAY"));
    if (offers_beyond_basic(m)) draw_full_layout(m, theme);
    else draw_basic_layout(m, theme);
}

void panel_video_draw(LauncherModel *m, const LauncherTheme &theme) {
    if (!m) return;
    // Adds to the layout test the optional rows that the short layout can also show, since these
    // make the panel taller too.
    const bool more = offers_beyond_basic(m) || (m->aspect_labels && m->aspect_count > 0) || m->aspect_mask ||
                      m->shader_offered || m->scaling_filter_offered || m->affine_filter_offered ||
                      m->frame_blend_offered || m->vsync_offered || m->run_ahead_offered ||
                      m->display_layout_count > 0 || m->integer_scale_offered || m->hd_pack_offered;
    // The fixed height is meant for a short panel beside another column. In a single column the
    // child around it has no fixed height, so the panel grows.
    const bool grows = more || !g_settings_two_col;
    const ImGuiChildFlags child = ImGuiChildFlags_Borders | (grows ? ImGuiChildFlags_AutoResizeY : 0);
    // When it does not grow, the panel fills the height its column was given, and a row slightly
    // too tall must not bring up a scroll bar.
    const ImGuiWindowFlags window = grows ? 0 : ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
    ImGui::BeginChild("disp", ImVec2(0, 0), child, window);
    draw_display_controls(m, theme);
    ImGui::EndChild();
}
