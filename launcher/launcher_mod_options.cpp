// The editing widgets of mod options: value text in, value text out. Numbers
// keep their edit across frames so a drag survives, texts share one edit
// buffer while active, and bindings capture through the shell's event loop.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "imgui.h"
#include "launcher_imgui.h"
#include "launcher_mod_shared.h"
#include "launcher_model.h"
#include "launcher_mods.h"
#include "launcher_panels.h"
#include "launcher_view_util.h"
#include "launcher_views2.h"

namespace mod_options {

// Where every option's editing item starts and how wide it is at most; a
// narrow pane moves the item in and narrows it so the row fits.
constexpr float kItemX = 260.0f;
constexpr float kItemW = 230.0f;

// A pane 400 wide puts the item at 400 * 0.45 = 180; from about 578 on, the cap of 260 holds.
float item_x(float pane) { return std::min(kItemX, std::floor(pane * 0.45f)); }

// The option's label, wrapped before the item's column, and the item's width.
float label(const LodrenLauncherCModOption &option) {
    const float pane = ImGui::GetContentRegionAvail().x;
    const float x = item_x(pane);
    const float start = ImGui::GetCursorPosX();
    ImGui::AlignTextToFramePadding();
    ImGui::PushTextWrapPos(start + x - ImGui::GetStyle().ItemSpacing.x);
    ImGui::TextUnformatted(option.label);
    ImGui::PopTextWrapPos();
    ImGui::SameLine(start + x);
    // Pane 400 with x 180 leaves 220, pane 600 with x 260 is capped at 230. The floor of 1 matters
    // because ImGui gives zero and negative widths another meaning.
    return std::max(1.0f, std::min(kItemW, pane - x));
}

void write(char *out, std::size_t size, const char *text) {
    if (size) std::snprintf(out, size, "%s", text);
}

// Unparsable text reads as the minimum, empty text as 0.
long long parse_value(const LodrenLauncherCModOption &option) {
    if (!option.value[0]) return 0;
    // strtoll sets errno on overflow but never clears it, so a stale error would otherwise turn a
    // good number into the minimum. Trailing characters fail too: "12ms" reads as min.
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(option.value, &end, 10);
    if (errno || *end) return option.min;
    return v;
}

long long clamp(long long v, const LodrenLauncherCModOption &option) {
    return v < option.min ? option.min : v > option.max ? option.max : v;
}

// "%.Nf" with one digit up to a divisor of 19 and one more per further ten.
void decimal_format(long long divisor, char (&format)[16]) {
    int digits = 1;
    for (long long d = divisor; d > 19; d /= 10) ++digits;
    std::snprintf(format, sizeof format, "%%.%df", digits);
}

struct NumberEdit {
    long long value = 0;
    std::string source;  // the value text `value` was taken from
};
std::unordered_map<ImGuiID, NumberEdit> s_number_edits;

char s_text_edit[128];
ImGuiID s_text_owner = 0;

// The binding widget capturing through the shell (id 0: none).
struct BindingCapture {
    ImGuiID id = 0;
    int slot = 0;
    // Last frame in which the owning widget was drawn; a gap shows that it has left the screen.
    int frame = 0;
    bool wheel = false;
};
BindingCapture s_capture;

// Tells the shell to stop only when a capture is held here, then forgets slot and id, so read both
// before calling.
void cancel_capture() {
    if (s_capture.id) launcher_mod_binding_capture_cancel();
    s_capture = BindingCapture{};
}

std::string binding_caption(const std::string &token) {
    static const char *const kMouse[5] = {"Left mouse", "Middle mouse", "Right mouse", "Mouse X1", "Mouse X2"};
    if (token.empty() || token == "none") return "Add...";
    if (token == "wheel:up") return "Wheel up";
    if (token == "wheel:down") return "Wheel down";
    // Returns the number after the prefix, or 0 for a wrong prefix, trailing characters or a value
    // out of range. 0 can mean no match because both ranges start at 1. "mouse:3" becomes "Right
    // mouse", while "mouse:9" falls through and is shown as it stands.
    const auto number = [&](const char *prefix, long lo, long hi) -> long {
        const std::size_t n = std::strlen(prefix);
        if (token.compare(0, n, prefix) != 0 || token.size() == n) return 0;
        char *end = nullptr;
        const long v = std::strtol(token.c_str() + n, &end, 10);
        return *end || v < lo || v > hi ? 0 : v;
    };
    if (const long button = number("mouse:", 1, 5)) return kMouse[button - 1];
    if (const long code = number("key:", 1, 511)) return SDL_GetScancodeName(SDL_Scancode(code));
    return token;
}

}  // namespace mod_options

using namespace mod_options;

bool draw_mod_choice_option(const LodrenLauncherCModOption &option, char *out, std::size_t size,
                            const ModChoiceGet &get) {
    ImGui::SetNextItemWidth(label(option));
    std::string preview = option.value;
    for (int i = 0; i < option.choice_count; ++i) {
        LodrenLauncherCModChoice choice{};
        if (!get(i, choice) || std::strcmp(choice.value, option.value) != 0) continue;
        preview = choice.label[0] ? choice.label : choice.value;
        break;
    }
    if (!ImGui::BeginCombo("##choice", preview.c_str())) return false;
    bool picked = false;
    for (int i = 0; i < option.choice_count; ++i) {
        LodrenLauncherCModChoice choice{};
        if (!get(i, choice)) continue;
        const bool current = std::strcmp(choice.value, option.value) == 0;
        ImGui::PushID(i);
        if (ImGui::Selectable(choice.label[0] ? choice.label : choice.value, current)) {
            write(out, size, choice.value);
            picked = true;
        }
        if (current) ImGui::SetItemDefaultFocus();
        ImGui::PopID();
    }
    ImGui::EndCombo();
    return picked;
}

bool draw_mod_integer_option(const LodrenLauncherCModOption &option, char *out, std::size_t size, bool audio_buffer) {
    ImGui::SetNextItemWidth(label(option));
    const long long v = clamp(parse_value(option), option);
    // The special slider is used only when the option has exactly this range and step; otherwise
    // the option falls through to the general widgets.
    if (audio_buffer && option.min == 20 && option.max == 180 && option.step == 5) {
        int ms = int(v);
        if (!draw_audio_buffer_slider("##audio_buffer", &ms)) return false;
        if (size) std::snprintf(out, size, "%d", ms);
        return true;
    }
    NumberEdit &edit = s_number_edits[ImGui::GetID("##integer")];
    // While the user drags, the option's text stays the same and edit.value is left alone; new
    // text means the value changed elsewhere, so the edit is reloaded. After a refused edit the
    // old text differs from source and brings the old number back.
    if (edit.source != option.value) {
        edit.value = v;
        edit.source = option.value;
    }
    long long step = option.step > 1 ? option.step : 1;
    long long lo = option.min, hi = option.max;
    // ImGui's 64-bit slider accepts only half the type's range, hence 2^62. Doubles hold whole
    // numbers exactly up to 2^53, hence the tighter bound for options shown with a divisor. Wider
    // ranges get the input box.
    constexpr long long k62 = 1LL << 62, k53 = (1LL << 53) - 1;
    bool changed;
    if (option.slider && option.display_divisor <= 1 && lo >= -k62 && hi <= k62 - 1) {
        changed = ImGui::SliderScalar("##integer", ImGuiDataType_S64, &edit.value, &lo, &hi, "%lld");
    } else if (option.slider && option.display_divisor >= 2 && lo >= -k53 && hi <= k53) {
        const double divisor = double(option.display_divisor);
        double shown = double(edit.value) / divisor, dlo = double(lo) / divisor, dhi = double(hi) / divisor;
        char format[16];
        decimal_format(option.display_divisor, format);
        changed = ImGui::SliderScalar("##integer", ImGuiDataType_Double, &shown, &dlo, &dhi, format,
                                      ImGuiSliderFlags_AlwaysClamp);
        // With divisor 10 a stored 15 is shown as 1.5; rounding on the way back avoids losing a
        // unit when shown * divisor lands just below a whole number.
        if (changed) edit.value = std::llround(shown * divisor);
    } else {
        changed = ImGui::InputScalar("##integer", ImGuiDataType_S64, &edit.value, &step, nullptr);
    }
    // A drag or typing is reported once, when the item is let go; the second test takes changes
    // that arrive while the item is not active. Until then the caller sees no change.
    if (!ImGui::IsItemDeactivatedAfterEdit() && !(changed && !ImGui::IsItemActive())) return false;
    long long committed = edit.value < lo ? lo : edit.value > hi ? hi : edit.value;
    // Steps count from lo, not from 0, and round down: with lo 20 and step 5, 47 becomes 47 - 27 %
    // 5 = 45.
    committed -= (committed - lo) % step;
    char text[32];
    std::snprintf(text, sizeof text, "%lld", committed);
    edit.source = text;
    write(out, size, text);
    return true;
}

bool draw_mod_text_option(const LodrenLauncherCModOption &option, char *out, std::size_t size) {
    ImGui::SetNextItemWidth(label(option));
    const ImGuiID id = ImGui::GetID("##text");
    // Refilled from the stored value on each frame in which this field is not the owner; for the
    // owner that would overwrite the text being typed.
    if (s_text_owner != id) launcher_view::put(s_text_edit, option.value);
    ImGui::InputText("##text", s_text_edit, sizeof s_text_edit);
    if (ImGui::IsItemActivated()) s_text_owner = id;
    bool done = false;
    if (ImGui::IsItemDeactivatedAfterEdit()) {
        write(out, size, s_text_edit);
        done = true;
    }
    // Released after the write above, and only by the owner, so a field losing focus cannot end
    // another's turn.
    if (ImGui::IsItemDeactivated() && s_text_owner == id) s_text_owner = 0;
    return done;
}

bool draw_mod_binding_option(const LodrenLauncherCModOption &option, char *out, std::size_t size) {
    const int frame = ImGui::GetFrameCount();
    // One frame of difference is normal, since another binding widget may be drawn before the
    // owner. Owner last drawn at frame 100: a check at 101 keeps the capture, one at 102 drops it.
    if (s_capture.id && (frame - s_capture.frame > 1 || !SDL_GetKeyboardFocus())) cancel_capture();
    const ImGuiID id = ImGui::GetID("##binding");
    std::string slots[3] = {"none", "none", "none"};
    {
        const std::string value = option.value;
        std::size_t at = 0;
        // Splits at commas into at most three slots and ignores the rest. "key:4" fills the first
        // slot and leaves two as "none".
        for (int i = 0; i < 3 && at <= value.size(); ++i) {
            const std::size_t comma = value.find(',', at);
            slots[i] = value.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
            if (comma == std::string::npos) break;
            at = comma + 1;
        }
    }
    bool changed = false;
    if (s_capture.id == id) {
        s_capture.frame = frame;
        if (!launcher_mod_binding_capture_active()) {
            // Captured, or Escape: either way the capture is over.
            const std::string captured = launcher_mod_binding_capture_result();
            if (!captured.empty()) {
                // The slot index must be used before cancel_capture resets it.
                slots[s_capture.slot] = captured;
                changed = true;
            }
            cancel_capture();
        }
    }
    std::string captions[3];
    const ImGuiStyle &style = ImGui::GetStyle();
    float least = 0;
    for (int i = 0; i < 3; ++i) {
        captions[i] = s_capture.id == id && s_capture.slot == i ? "Press..." : binding_caption(slots[i]);
        least = std::max(least, ImGui::CalcTextSize(captions[i].c_str()).x + style.FramePadding.x * 2);
    }
    // Three slots of 120 and Reset beside the label; in a narrow pane the
    // slots narrow, and go below the label when their captions would not fit.
    const float pane = ImGui::GetContentRegionAvail().x;
    const float right = ImGui::GetCursorScreenPos().x + pane;
    const float reset_w = ImGui::CalcTextSize("Reset").x + style.FramePadding.x * 2;
    const float gaps = reset_w + style.ItemSpacing.x * 3;
    float slot_w = (pane - item_x(pane) - gaps) / 3;
    // With pane 600, reset_w 50 and spacing 8, gaps is 74 and a slot beside the label gets (600 -
    // 260 - 74) / 3, about 89. Captions needing 100 go below the label, where (600 - 74) / 3,
    // about 175, is capped at 120.
    if (slot_w < least) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextWrapped("%s", option.label);
        slot_w = (pane - gaps) / 3;
    } else {
        label(option);
    }
    slot_w = std::max(least, std::min(120.0f, slot_w));
    // What does not fit on the line goes on the next, under the first slot.
    const float first_x = ImGui::GetCursorPosX();
    const auto next_to = [&](float width) {
        if (ImGui::GetItemRectMax().x + style.ItemSpacing.x + width <= right) ImGui::SameLine();
        else ImGui::SetCursorPosX(first_x);
    };
    for (int i = 0; i < 3; ++i) {
        if (i) next_to(slot_w);
        ImGui::PushID(i);
        const bool pressing = s_capture.id == id && s_capture.slot == i;
        const std::string &caption = captions[i];
        if (ImGui::Button(caption.c_str(), ImVec2(slot_w, 0))) {
            // Replaces a capture held by another slot, and the caption changes to "Press..." on
            // the next frame because captions are built before the buttons.
            s_capture = BindingCapture{id, i, frame, option.allow_wheel != 0};
            launcher_mod_binding_capture_begin(s_capture.wheel);
        }
        if (ImGui::IsItemHovered()) {
            ImGui::SetTooltip("%s\nClick to rebind; right-click to clear. Escape cancels.%s", caption.c_str(),
                              option.allow_wheel ? " Wheel input is allowed." : "");
            if (!pressing && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
                slots[i] = "none";
                changed = true;
            }
        }
        ImGui::PopID();
    }
    next_to(reset_w);
    if (ImGui::SmallButton("Reset")) {
        // A capture still running would otherwise write its key over the restored default later.
        cancel_capture();
        write(out, size, option.default_value);
        return true;
    }
    if (!changed) return false;
    // Trailing "none" slots are dropped but inner ones keep their place: "none", "key:5", "none"
    // becomes "none,key:5". The first slot is always written, so clearing all three stores "none".
    int used = 3;
    if (slots[2] == "none") {
        used = 2;
        if (slots[1] == "none") used = 1;
    }
    std::string joined = slots[0];
    for (int i = 1; i < used; ++i) joined += "," + slots[i];
    write(out, size, joined.c_str());
    return true;
}

void draw_mod_feature_option(LauncherModel *model, const LodrenLauncherCModFeature &feature,
                             const LodrenLauncherCModOption &option) {
    const LodrenLauncherCModProvider *mods = model ? model->mod_provider : nullptr;
    ImGui::PushID(option.id);
    char out[128];
    launcher_view::put(out, option.value);
    if (option.disabled) ImGui::BeginDisabled();
    bool changed = false;
    switch (option.kind) {
    case 0: {
        bool on = std::strcmp(option.value, "true") == 0;
        if ((changed = ImGui::Checkbox(option.label, &on))) launcher_view::put(out, on ? "true" : "false");
        break;
    }
    case 1:
        changed = draw_mod_choice_option(option, out, sizeof out, [&](int i, LodrenLauncherCModChoice &choice) {
            return mods && mods->feature_choice_get &&
                   mods->feature_choice_get(mods->user_data, feature.package_id, feature.id, option.id, i, &choice);
        });
        break;
    case 3: changed = draw_mod_text_option(option, out, sizeof out); break;
    case 4: changed = draw_mod_binding_option(option, out, sizeof out); break;
    // Any kind not listed above is edited as a number.
    default: {
        // All three ids must match before the integer widget may use the audio slider; it then
        // checks range and step as well.
        const bool audio = std::strcmp(feature.package_id, "psx.audio.low-latency") == 0 &&
                           std::strcmp(feature.id, "low-latency-audio") == 0 && std::strcmp(option.id, "target_ms") == 0;
        changed = draw_mod_integer_option(option, out, sizeof out, audio);
        break;
    }
    }
    mod_packages::tooltip_wrapped(option.description);
    if (option.disabled) ImGui::EndDisabled();
    ImGui::PopID();
    // Leaves only after EndDisabled and PopID, so ImGui's stacks are balanced on every path.
    if (option.disabled || !changed || !model) return;
    if (!mods || !mods->feature_set_option ||
        !mods->feature_set_option(mods->user_data, feature.package_id, feature.id, option.id, out))
        mod_note_error(model);
    mod_packages::refresh_bios(model);
}
