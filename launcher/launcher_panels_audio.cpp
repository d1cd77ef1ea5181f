// The settings page's audio and input cards. Every change goes through a
// model operation; the cards keep no state.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "imgui.h"
#include "launcher_mod_visibility.h"
#include "launcher_model.h"
#include "launcher_model_util.h"
#include "launcher_mods.h"
#include "launcher_panels.h"
#include "launcher_pickers.h"
#include "launcher_theme.h"
#include "launcher_view_util.h"
#include "launcher_views2.h"
#include "launcher_views_settings.h"

namespace {

using launcher_util::has_languages;
using launcher_view::T;
using launcher_view::vec;

// The mod feature that holds the buffer length is recognised by this package id and the feature id
// below together; a match on one alone is not enough.
constexpr char kBufferPackage[] = "psx.audio.low-latency";
constexpr char kBufferFeature[] = "low-latency-audio";

bool has_devices(const LauncherModel *m) { return m->audio_device_names && m->audio_device_count > 0; }


void cycle_freq(LauncherModel *m) { launcher_model_cycle_freq(m); }

// One button that shows the current value and steps to the next on a click. The width is worked
// out first because `row_label_right` needs it to leave room for the button.
void cycle_button_row(LauncherModel *m, const LauncherTheme &theme, const char *label, const char *id,
                      LauncherModelCycleFn cycle, LauncherModelLabelFn label_of, const char *tooltip) {
    const float w = settings_cycle_w(m, label, theme, cycle, label_of);
    row_label_right(label, theme, w);
    char text[160];
    // ImGui hides what follows `##` but still counts it in the id, so two rows that happen to show
    // the same text stay separate buttons.
    std::snprintf(text, sizeof text, "%s##%s", T(label_of(m)), id);
    if (ImGui::Button(text, ImVec2(w, 30.0f))) cycle(m);
    if (tooltip && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T(tooltip));
}

// Draws minus button, value and plus button on one line. The buttons only send steps of 5 to the
// model; the row itself does no range check.
void volume_row(LauncherModel *m, const LauncherTheme &theme) {
    row_label_right("Volume", theme, 150.0f);
    // The bare "-" and "+" labels are also their ids, so this scope keeps them apart from equal
    // labels elsewhere in the card.
    ImGui::PushID("vol");
    if (ImGui::Button("-", ImVec2(32.0f, 30.0f))) launcher_model_volume_delta(m, -5);
    ImGui::SameLine(0.0f, 6.0f);
    char value[24];
    std::snprintf(value, sizeof value, "%d%s", m->settings.volume, "%");
    const ImVec2 field = ImGui::GetCursorPos();
    const ImVec2 size = ImGui::CalcTextSize(value);
    // Centres the number in a field 74 wide and 30 high. A text 24 wide starts (74 - 24) / 2 = 25
    // into the field, so the plus button doesn't move when the digits change.
    ImGui::SetCursorPos(ImVec2(field.x + (74.0f - size.x) * 0.5f, field.y + (30.0f - size.y) * 0.5f));
    ImGui::TextUnformatted(value);
    ImGui::SameLine(field.x + 74.0f + 6.0f);
    // The text was lowered to centre it, and `SameLine` carries on at that lower height. Without
    // this reset the plus button would sit below the minus button.
    ImGui::SetCursorPosY(field.y);
    if (ImGui::Button("+", ImVec2(32.0f, 30.0f))) launcher_model_volume_delta(m, 5);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T("Adjust the game's output volume."));
    ImGui::PopID();
}

void device_row(LauncherModel *m, const LauncherTheme &theme) {
    row_label("Output device", theme);
    ImGui::SetNextItemWidth(-FLT_MIN);
    // `EndCombo` may only be called when `BeginCombo` returned true, so a closed list leaves here.
    if (!ImGui::BeginCombo("##audiodev", T(launcher_model_audio_device_label(m)))) return;
    const char *current = m->settings.audio_device;
    // An empty `audio_device` stands for the system default, and the default is chosen by passing
    // null instead of a name.
    if (ImGui::Selectable(T("(system default)"), current[0] == '\0')) launcher_model_set_audio_device(m, nullptr);
    for (int i = 0; i < m->audio_device_count; ++i) {
        const char *name = m->audio_device_names[i];
        // Null entries can't be compared, and an empty name would look the same as the system
        // default, so both are left out of the list.
        if (!name || !*name) continue;
        // The index is part of the id, so two devices with the same name can both be clicked. The
        // choice is kept by name, though, so both would then show as selected.
        ImGui::PushID(i);
        if (ImGui::Selectable(name, std::strcmp(name, current) == 0)) launcher_model_set_audio_device(m, name);
        ImGui::PopID();
    }
    ImGui::EndCombo();
}

void msu1_row(LauncherModel *m, const LauncherTheme &theme) {
    // The checkbox edits a local copy. The setting itself changes only through the toggle
    // operation, which runs when the box is clicked.
    bool on = m->settings.msu1_enabled != 0;
    if (ImGui::Checkbox(T("Enable MSU-1 music"), &on)) launcher_model_toggle_msu1(m);
    if (m->msu1_note && *m->msu1_note) {
        ImGui::SameLine(0.0f, 6.0f);
        ImGui::TextColored(vec(theme.accent), "(?)");
        if (ImGui::IsItemHovered()) {
            ImGui::BeginTooltip();
            ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 360.0f);
            ImGui::TextUnformatted(T(m->msu1_note));
            ImGui::PopTextWrapPos();
            ImGui::EndTooltip();
        }
    }
    ImGui::SameLine(0.0f, 14.0f);
    // Leaves 78 for the Browse button plus a small gap, and gives the folder text at least 50.
    // With 400 left and a gap of 8, the path gets 314.
    const float room = std::max(50.0f, ImGui::GetContentRegionAvail().x - 78.0f - theme.space_sm);
    char folder[512];
    elide_left(m->settings.msu1_dir[0] ? m->settings.msu1_dir : T("(not set)"), room, folder, sizeof folder);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(vec(theme.text_muted), "%s", folder);
    ImGui::SameLine();
    // Moves the button to the right edge: with 200 left it shifts by 122. The floor of zero keeps
    // it from moving back over the path when the card is narrow.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, ImGui::GetContentRegionAvail().x - 78.0f));
    // The callback holds only the model pointer, so the model must still exist when the picker
    // calls it.
    if (ImGui::Button(T("Browse"), ImVec2(78.0f, 30.0f)))
        ui_pick_folder(m, T("Select MSU-1 music folder"),
                       [m](const char *path) { launcher_model_set_msu1_dir(m, path); });
    launcher_view::path_notice(m, theme.warn);
}

}  // namespace

// These are the same three tests that `panel_input_draw` makes for its rows. A new control there
// needs its test here too, or the card stays hidden when that control is the only one on offer.
bool avail_input(const LauncherModel *model) {
    return launcher_model_multitap_available(model) || launcher_model_multitap_analog_available(model) ||
           launcher_model_virtual_stylus_available(model);
}

// Shows the buffer length as a slider of 33 steps, 0 to 32, for 20 to 180 ms. `*milliseconds` is
// written only when the slider moves or the reset button is pressed, and the result tells the
// caller to store it.
bool draw_audio_buffer_slider(const char *id, int *milliseconds) {
    const int ms = *milliseconds;
    // 70 ms gives (70 - 20) / 5 = step 10. 73 ms also lands on step 10, but the text still shows
    // 73 until the slider is moved. Values outside the range rest at the nearest end.
    int step = ms < 20 ? 0 : ms > 180 ? 32 : (ms - 20) / 5;
    const char *tag = ms == 20   ? "Experimental / Unstable"
                      : ms < 70  ? "Experimental"
                      : ms == 70 ? "Recommended"
                                 : "More reserve";
    char text[96];
    std::snprintf(text, sizeof text, "%d ms - %s", ms, T(tag));
    // The value text is the slider's format: no stray conversions in it.
    char format[200];
    // A percent sign in the translated tag is doubled so that ImGui prints it. The loop keeps two
    // bytes free for such a pair and one for the terminator.
    std::size_t n = 0;
    for (const char *c = text; *c && n + 2 < sizeof format; ++c) {
        if (*c == '%') format[n++] = '%';
        format[n++] = *c;
    }
    format[n] = '\0';
    ImGui::SetNextItemWidth(150.0f);
    // `ImGuiSliderFlags_NoInput` turns off typing a value, because a typed number would be taken
    // as a step index and not as milliseconds.
    bool changed = ImGui::SliderInt(id, &step, 0, 32, format, ImGuiSliderFlags_AlwaysClamp | ImGuiSliderFlags_NoInput);
    // The caller may draw this inside a disabled block, where a plain hover test would fail and
    // the explanation would not appear.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", T("20-180 ms target in 5 ms steps. Next game start only. 70 ms: Recommended/default. "
                                  "Below 70 ms: Experimental; 20 ms: unstable. Above 70 ms: more buffer reserve. This "
                                  "is not measured speaker latency."));
    // Turns the step back into milliseconds: step 14 gives 14 * 5 + 20 = 90. The reset below runs
    // later, so its 70 has the last word.
    if (changed) *milliseconds = step * 5 + 20;
    if (ImGui::SmallButton(T("Reset to Defaults"))) {
        *milliseconds = 70;
        changed = true;
    }
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", T("Reset Audio Buffer to 70 ms. Applies at the next game start; other settings are "
                                  "unchanged."));
    return changed;
}

// Finds the low-latency feature in the mod provider and draws its options as part of the audio
// card. Nothing is drawn when there is no provider, a needed callback is missing or the feature
// isn't listed.
void draw_audio_buffer_setting(LauncherModel *m, const LauncherTheme &theme) {
    const LodrenLauncherCModProvider *mods = m->mod_provider;
    if (!mods || !mods->feature_count || !mods->feature_get || !mods->feature_option_get || !mods->feature_set_option)
        return;
    LodrenLauncherCModFeature feature{};
    bool found = false;
    const int count = mods->feature_count(mods->user_data);
    for (int i = 0; i < count && !found; ++i) {
        // Cleared on each pass so that fields from the previous feature can't carry over into this
        // one. The loop ends on the first match, which leaves that feature in place for the code
        // below.
        feature = LodrenLauncherCModFeature{};
        if (!mods->feature_get(mods->user_data, i, &feature)) continue;
        found = std::strcmp(feature.package_id, kBufferPackage) == 0 && std::strcmp(feature.id, kBufferFeature) == 0 &&
                launcher_mod_feature_listed(mods, &feature);
    }
    if (!found) return;

    ImGui::PushID("audio_buffer_settings");
    // The rows stay visible but greyed out while mods can't be opened or the feature is switched
    // off.
    ImGui::BeginDisabled(!(launcher_model_can_open_mods(m) && feature.enabled));
    for (int i = 0; i < feature.option_count; ++i) {
        LodrenLauncherCModOption option{};
        if (!mods->feature_option_get(mods->user_data, feature.package_id, feature.id, i, &option)) continue;
        // The slider has 20, 180 and 5 built in, so an option with any other range or step is
        // passed over instead of being shown with wrong values.
        if (std::strcmp(option.id, "target_ms") == 0 && option.min == 20 && option.max == 180 && option.step == 5) {
            const bool read_only = option.disabled != 0;
            ImGui::BeginDisabled(read_only);
            // The 150 matches the item width set in `draw_audio_buffer_slider`; change both
            // together.
            row_label_right("Audio Buffer", theme, 150.0f);
            int ms = std::atoi(option.value);
            // The slider call comes first in the condition because it also does the drawing. With
            // `read_only` first, a read-only option would have a label and no slider.
            if (draw_audio_buffer_slider("##audio_buffer", &ms) && !read_only) {
                char value[16];
                // Options are stored as text, so 90 ms is sent as "90". The value is read from the
                // provider again on the next draw, so a refused change does not linger here.
                std::snprintf(value, sizeof value, "%d", ms);
                if (!mods->feature_set_option(mods->user_data, feature.package_id, feature.id, option.id, value))
                    mod_note_error(m);
            }
            ImGui::EndDisabled();
        } else if (std::strcmp(option.id, "diagnostics") == 0) {
            draw_mod_feature_option(m, feature, option);
        }
    }
    ImGui::EndDisabled();
    ImGui::TextDisabled("%s", T("Applies at next game start."));
    ImGui::PopID();
}

void draw_audio_controls(LauncherModel *m, const LauncherTheme &theme) {
    eyebrow_tracked(T("AUDIO"));
    // A system with a fixed sample rate has no rate to choose. A model without a system still gets
    // the row.
    if (!(m->system && m->system->fixed_sample_rate))
        cycle_button_row(m, theme, "Sample rate", "freq", cycle_freq, launcher_model_freq_label,
                         "Choose the host audio output sample rate. Game and music speed stay unchanged.");
    volume_row(m, theme);
    if (has_devices(m)) device_row(m, theme);
    if (m->spu_hq_offered) {
        // An ImGui checkbox without text is a square as high as a frame, so the frame height
        // serves as its width.
        row_label_right("High-quality SPU", theme, ImGui::GetFrameHeight());
        bool on = m->settings.spu_high_quality != 0;
        if (ImGui::Checkbox("##spuhq", &on)) launcher_model_toggle_spu_hq(m);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s", T("Enhance supported SPU voices after verification. CD/XA movie audio immediately "
                                      "uses the full original mix; other unsupported mixes fall back after "
                                      "verification. No extra delay is added."));
    }
    if (m->msu1_offered) msu1_row(m, theme);
    if (has_languages(m)) {
        ImGui::Dummy(ImVec2(0.0f, 6.0f));
        eyebrow_tracked(T("LOCALIZATION"));
        cycle_button_row(m, theme, "Language", "lang", launcher_model_cycle_language, launcher_model_language_label,
                         nullptr);
    }
    draw_audio_buffer_setting(m, theme);
}

void panel_audio_draw(LauncherModel *model, const LauncherTheme &theme) {
    if (!model) return;
    // The card takes its height from its content when optional rows may be present or the page has
    // one column. Otherwise it fills the height that is left, with scrolling turned off.
    const bool grows = model->spu_hq_offered || has_languages(model) || has_devices(model) || !g_settings_two_col;
    const ImGuiChildFlags child = ImGuiChildFlags_Borders | (grows ? ImGuiChildFlags_AutoResizeY : 0);
    const ImGuiWindowFlags window = grows ? 0 : ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
    if (ImGui::BeginChild("audio", ImVec2(0.0f, 0.0f), child, window)) draw_audio_controls(model, theme);
    // `EndChild` must follow `BeginChild` whatever it returned, unlike `EndCombo`, so it stands
    // outside the condition.
    ImGui::EndChild();
}

void panel_input_draw(LauncherModel *model, const LauncherTheme &theme) {
    if (!model) return;
    if (ImGui::BeginChild("input", ImVec2(0.0f, 0.0f), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY)) {
        eyebrow_tracked(T("INPUT"));
        bool first = true;
        // Adds space before every control but the first one shown. Which one that is depends on
        // what the model offers, so the controls can't place the gap themselves.
        const auto gap = [&] {
            if (!first) ImGui::Dummy(ImVec2(0.0f, theme.space_sm));
            first = false;
        };
        if (launcher_model_multitap_available(model)) {
            gap();
            // The model can only toggle, not set, so the old state is kept and the toggle runs
            // only when the box really differs from it. The two checkboxes below work the same
            // way.
            const bool state = launcher_model_multitap_enabled(model);
            bool on = state;
            if (ImGui::Checkbox(T("Multitap"), &on) && on != state) launcher_model_toggle_multitap(model);
            if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal)) {
                ImGui::BeginTooltip();
                ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 320.0f);
                ImGui::TextUnformatted(
                    T("Enable SCPH-1070 multitap for 3+ player seats. Off limits Play Local to two "
                      "native controller ports. Netplay lobbies with 3 or more players always use "
                      "multitap."));
                ImGui::PopTextWrapPos();
                ImGui::EndTooltip();
            }
        }
        if (launcher_model_multitap_analog_available(model)) {
            gap();
            const bool state = launcher_model_multitap_analog_enabled(model);
            bool on = state;
            if (ImGui::Checkbox(T("Multitap analog (hack)"), &on) && on != state)
                launcher_model_toggle_multitap_analog(model);
            if (ImGui::IsItemHovered())
                ImGui::SetTooltip("%s",
                                  T("Allow DualShock sticks on multitap tap seats (not faithful \xE2\x80\x94 many "
                                    "titles expect digital taps). Saved to game.toml / settings. Netplay hosts "
                                    "can enforce this for the lobby."));
        }
        if (launcher_model_virtual_stylus_available(model)) {
            gap();
            const bool state = launcher_model_virtual_stylus_enabled(model);
            bool on = state;
            if (ImGui::Checkbox(T("Virtual Stylus"), &on) && on != state) launcher_model_toggle_virtual_stylus(model);
        }
    }
    ImGui::EndChild();
}
