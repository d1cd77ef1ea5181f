// The per-console palettes and the drawing functions all launcher panels
// share. Everything draws through ImGui's draw lists with the style alpha.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "imgui.h"
#include "imgui_internal.h"
#include "launcher_gl.h"
#include "launcher_model.h"
#include "launcher_panels.h"
#include "launcher_theme.h"

// Turns a console key into a LauncherTheme, copies that theme into ImGui's style, and draws the
// widgets and background the panels have in common. launcher_theme_by_name picks a palette row,
// and theme_apply_style then spreads its colours and sizes over the style. Some drawing functions
// take the theme as an argument, while neon_cta, eyebrow_tracked and draw_crt_background read this
// pointer unchecked, so it must point to a live theme before they run. Shapes added to a draw list
// take no room in ImGui's layout, so the custom widgets also submit an invisible button or a dummy
// item of their size.
const LauncherTheme *g_th = nullptr;

namespace {

// The values index kPalettes, so both must keep the same order. A new palette goes before
// kPaletteCount and needs a row at the same place; a row left out at the end would be zero-filled,
// which is all black, and still compile.
enum Palette { kDefault, kPsx, kN64, kGb, kGbc, kGba, kGenesis, kNes, kNds, kPaletteCount };

// Colours bg .. text_muted as red, green, blue; then the scanline flag.
struct PaletteRow {
    // The column order is the one of the pointer list in launcher_theme_by_name, which copies the
    // columns by position.
    float rgb[13][3];
    int32_t scanlines;
};

const PaletteRow kPalettes[kPaletteCount] = {
    {{{0.039f, 0.051f, 0.086f}, {0.071f, 0.09f, 0.145f}, {0.078f, 0.102f, 0.157f}, {0.125f, 0.165f, 0.243f},
      {0.106f, 0.137f, 0.208f}, {0.145f, 0.188f, 0.278f}, {0.169f, 0.208f, 0.314f}, {0.604f, 0.361f, 1.0f},
      {0.431f, 0.247f, 0.812f}, {1.0f, 1.0f, 1.0f}, {0.604f, 0.361f, 1.0f}, {0.925f, 0.933f, 0.965f},
      {0.529f, 0.565f, 0.659f}},
     1},
    {{{0.039f, 0.047f, 0.078f}, {0.063f, 0.078f, 0.122f}, {0.071f, 0.094f, 0.149f}, {0.11f, 0.153f, 0.251f},
      {0.086f, 0.114f, 0.18f}, {0.129f, 0.176f, 0.271f}, {0.157f, 0.196f, 0.282f}, {0.18f, 0.49f, 1.0f},
      {0.102f, 0.353f, 0.839f}, {1.0f, 1.0f, 1.0f}, {0.18f, 0.49f, 1.0f}, {0.91f, 0.925f, 0.961f},
      {0.494f, 0.541f, 0.639f}},
     0},
    {{{0.075f, 0.078f, 0.086f}, {0.106f, 0.11f, 0.122f}, {0.098f, 0.102f, 0.114f}, {0.145f, 0.153f, 0.169f},
      {0.125f, 0.129f, 0.145f}, {0.176f, 0.184f, 0.204f}, {0.204f, 0.212f, 0.235f}, {0.878f, 0.227f, 0.184f},
      {0.686f, 0.145f, 0.114f}, {1.0f, 1.0f, 1.0f}, {0.204f, 0.451f, 0.878f}, {0.929f, 0.933f, 0.945f},
      {0.541f, 0.557f, 0.596f}},
     0},
    {{{0.043f, 0.055f, 0.031f}, {0.071f, 0.09f, 0.051f}, {0.082f, 0.102f, 0.059f}, {0.122f, 0.153f, 0.086f},
      {0.098f, 0.125f, 0.071f}, {0.141f, 0.176f, 0.098f}, {0.18f, 0.22f, 0.125f}, {0.545f, 0.675f, 0.059f},
      {0.376f, 0.51f, 0.098f}, {0.043f, 0.055f, 0.031f}, {0.604f, 0.361f, 1.0f}, {0.914f, 0.929f, 0.878f},
      {0.545f, 0.573f, 0.475f}},
     0},
    {{{0.055f, 0.039f, 0.063f}, {0.09f, 0.063f, 0.102f}, {0.102f, 0.071f, 0.114f}, {0.157f, 0.106f, 0.176f},
      {0.129f, 0.09f, 0.145f}, {0.18f, 0.125f, 0.204f}, {0.235f, 0.161f, 0.263f}, {0.859f, 0.239f, 0.616f},
      {0.643f, 0.157f, 0.451f}, {1.0f, 1.0f, 1.0f}, {0.604f, 0.361f, 1.0f}, {0.937f, 0.918f, 0.945f},
      {0.596f, 0.541f, 0.62f}},
     0},
    {{{0.047f, 0.043f, 0.09f}, {0.082f, 0.075f, 0.145f}, {0.094f, 0.086f, 0.165f}, {0.145f, 0.133f, 0.247f},
      {0.118f, 0.11f, 0.2f}, {0.161f, 0.149f, 0.271f}, {0.204f, 0.188f, 0.325f}, {0.463f, 0.427f, 0.945f},
      {0.325f, 0.29f, 0.741f}, {1.0f, 1.0f, 1.0f}, {0.463f, 0.427f, 0.945f}, {0.922f, 0.918f, 0.957f},
      {0.525f, 0.51f, 0.647f}},
     0},
    {{{0.035f, 0.047f, 0.075f}, {0.059f, 0.082f, 0.129f}, {0.067f, 0.094f, 0.149f}, {0.106f, 0.153f, 0.235f},
      {0.082f, 0.114f, 0.176f}, {0.122f, 0.173f, 0.263f}, {0.149f, 0.204f, 0.298f}, {0.09f, 0.635f, 0.902f},
      {0.055f, 0.451f, 0.702f}, {1.0f, 1.0f, 1.0f}, {0.09f, 0.635f, 0.902f}, {0.914f, 0.929f, 0.961f},
      {0.498f, 0.545f, 0.643f}},
     1},
    {{{0.051f, 0.055f, 0.063f}, {0.086f, 0.094f, 0.106f}, {0.098f, 0.106f, 0.118f}, {0.149f, 0.161f, 0.18f},
      {0.125f, 0.137f, 0.153f}, {0.173f, 0.188f, 0.212f}, {0.2f, 0.216f, 0.239f}, {0.898f, 0.196f, 0.153f},
      {0.659f, 0.118f, 0.09f}, {1.0f, 1.0f, 1.0f}, {0.898f, 0.196f, 0.153f}, {0.925f, 0.925f, 0.933f},
      {0.541f, 0.557f, 0.588f}},
     1},
    {{{0.035f, 0.043f, 0.055f}, {0.059f, 0.071f, 0.086f}, {0.075f, 0.086f, 0.102f}, {0.114f, 0.133f, 0.157f},
      {0.094f, 0.11f, 0.129f}, {0.133f, 0.165f, 0.192f}, {0.204f, 0.235f, 0.267f}, {0.078f, 0.788f, 0.886f},
      {0.047f, 0.553f, 0.667f}, {0.02f, 0.043f, 0.055f}, {0.329f, 0.573f, 0.929f}, {0.925f, 0.941f, 0.957f},
      {0.557f, 0.596f, 0.639f}},
     0},
};

// Only ASCII letters change, whatever the locale, so key matching is the same on every system.
char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// Matches on the first letters only, in either case, so "psx" and "PS1" both give kPsx. A null,
// empty or unknown key gives kDefault, so there is always a valid row to index.
Palette palette_of(const char *key) {
    if (!key || !*key) return kDefault;
    const char a = upper(key[0]);
    // Each letter is read only if the one before it was not the terminator, so a one-letter key is
    // never read past its end.
    const char b = a ? upper(key[1]) : 0;
    const char c = b ? upper(key[2]) : 0;
    switch (a) {
    case 'P': return b == 'S' ? kPsx : kDefault;
    case 'G':
        // Any third letter other than A or C, or none at all, falls back to kGb: "GB" and "GBX"
        // both land there.
        if (b == 'B') return c == 'A' ? kGba : c == 'C' ? kGbc : kGb;
        return b == 'E' ? kGenesis : kDefault;
    case 'N':
        if (b == 'D' && c == 'S') return kNds;
        if (b == '6' && c == '4') return kN64;
        if (b == 'E' && c == 'S') return kNes;
        return kDefault;
    default: return kDefault;
    }
}

void set(float (&out)[4], float r, float g, float b, float a) {
    out[0] = r;
    out[1] = g;
    out[2] = b;
    out[3] = a;
}

ImVec4 vec(const float (&c)[4]) { return ImVec4(c[0], c[1], c[2], c[3]); }
// alpha_scale multiplies the colour's own alpha, and GetColorU32 then multiplies in the style's.
// That is why shapes drawn between BeginDisabled and EndDisabled fade along with ordinary widgets.
ImU32 col(const float (&c)[4], float alpha_scale = 1.0f) {
    return ImGui::GetColorU32(ImVec4(c[0], c[1], c[2], c[3] * alpha_scale));
}

struct Help {
    const char *label, *text;
};

// The labels are compared as untranslated text. Renaming a row's label in a panel without changing
// it here drops the tooltip without an error.
const Help kHelp[] = {
    {"Volume", "Adjust output volume without changing game speed."},
    {"Sample rate", "Choose the host audio output sample rate; game speed is unchanged."},
    {"High-quality SPU", "Enhanced audio processing where supported; audible differences can be subtle."},
    {"VSync",
     "Synchronize presentation with the display to reduce tearing. This does not increase game simulation speed."},
    {"Renderer", "Choose the graphics backend. OpenGL is needed for external texture replacements."},
    {"Internal resolution", "Choose the resolution used to draw the game; higher settings require more GPU work."},
    {"Dynamic resolution", "Allow internal resolution to decrease when the GPU cannot keep up."},
    {"Lowest resolution", "Lowest resolution permitted by dynamic resolution."},
    {"Antialiasing", "Smooth polygon edges; higher quality can require more GPU work."},
    {"FMV filtering", "Choose how original video frames are scaled. This does not add video detail."},
    {"Language", "Select the launcher interface language. The game's own language may be selected separately."},
};

// Three bytes and a terminator, so sizeof gives 4; the size checks in elide_left count on this.
constexpr const char kEllipsis[] = "\xE2\x80\xA6";

// In UTF-8 the bytes after the first of a character have 10 as their top bits: 0xA9 masks to 0x80
// and matches, while the lead byte 0xC3 masks to 0xC0 and does not.
bool continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

extern "C" LauncherTheme launcher_theme_by_name(const char *key) {
    LauncherTheme t{};
    const PaletteRow &row = kPalettes[palette_of(key)];
    // Pointers to the theme's colours in palette column order, so one loop can fill them. Adding a
    // colour means changing this list, the array sizes, the loop bound and each palette row
    // together; a swap here would exchange two colours in every palette.
    float(*colours[13])[4] = {&t.bg,     &t.bg_mid,      &t.surface,  &t.surface_inset, &t.control,
                              &t.control_hover, &t.border, &t.accent, &t.accent_deep,   &t.on_accent,
                              &t.accent_alt,    &t.text,   &t.text_muted};
    for (int i = 0; i < 13; ++i) set(*colours[i], row.rgb[i][0], row.rgb[i][1], row.rgb[i][2], 1.0f);
    set(t.good, 0.275f, 0.89f, 0.608f, 1.0f);
    set(t.warn, 0.961f, 0.698f, 0.235f, 1.0f);
    set(t.focus, 0.22f, 0.882f, 0.902f, 1.0f);
    set(t.scanline, 0.0f, 0.0f, 0.0f, 0.18f);
    // These sizes, like the four colours just above, are the same for every key, so changing the
    // console alters colours and scanlines but never the layout.
    t.space_xs = 4;
    t.space_sm = 8;
    t.space_md = 16;
    t.space_lg = 24;
    t.radius_sm = 6;
    t.radius_lg = 14;
    t.row_h = 44;
    t.font_px = 18;
    t.unused_sizes[0] = 34;
    t.unused_sizes[1] = 13;
    t.focus_ring_w = 2.5f;
    t.scanlines = row.scanlines;
    return t;
}

// Copies values instead of keeping a reference to the theme, so it has to be called again after
// the theme changes. Style colours and sizes not named here keep what they had.
void theme_apply_style(const LauncherTheme &t, ImGuiStyle &s) {
    ImVec4 *c = s.Colors;
    c[ImGuiCol_WindowBg] = vec(t.bg);
    c[ImGuiCol_ChildBg] = c[ImGuiCol_PopupBg] = c[ImGuiCol_ScrollbarBg] = vec(t.surface);
    c[ImGuiCol_FrameBg] = c[ImGuiCol_Button] = vec(t.control);
    // Hovered and active frames share one colour, so pressing an input field does not change it,
    // whereas a pressed button turns to the accent below.
    c[ImGuiCol_FrameBgHovered] = c[ImGuiCol_FrameBgActive] = c[ImGuiCol_ButtonHovered] = c[ImGuiCol_Header] =
        c[ImGuiCol_HeaderHovered] = c[ImGuiCol_ScrollbarGrabHovered] = vec(t.control_hover);
    c[ImGuiCol_Border] = c[ImGuiCol_Separator] = c[ImGuiCol_ScrollbarGrab] = vec(t.border);
    c[ImGuiCol_CheckMark] = c[ImGuiCol_ButtonActive] = c[ImGuiCol_HeaderActive] = vec(t.accent);
    c[ImGuiCol_TextLink] = vec(t.accent_alt);
    c[ImGuiCol_Text] = vec(t.text);
    c[ImGuiCol_TextDisabled] = vec(t.text_muted);
    c[ImGuiCol_NavCursor] = vec(t.focus);
    s.WindowPadding = ImVec2(t.space_lg, t.space_lg);
    s.FramePadding = ImVec2(t.space_md, t.space_sm);
    s.ItemSpacing = ImVec2(t.space_md, t.space_sm);
    s.FrameRounding = s.GrabRounding = t.radius_sm;
    s.WindowRounding = s.ChildRounding = t.radius_lg;
    s.FontSizeBase = t.font_px;
}

bool neon_cta(const char *id, const char *label, ImVec2 size, bool enabled, bool play_icon) {
    const LauncherTheme &t = *g_th;
    ImDrawList *draw = ImGui::GetWindowDrawList();
    // Taken before the button is submitted, because InvisibleButton moves the cursor on.
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float r = t.radius_sm;
    if (!enabled) ImGui::BeginDisabled();
    // Invisible buttons are left out of keyboard and gamepad navigation by default; the flag lets
    // this one take focus, which the ring below then shows.
    const bool pressed = ImGui::InvisibleButton(id, size, ImGuiButtonFlags_EnableNav);
    const bool hovered = enabled && ImGui::IsItemHovered();
    const bool focused = ImGui::IsItemFocused();
    const ImVec2 q(p.x + size.x, p.y + size.y);
    const float step = hovered ? 0.16f : 0.10f;
    // The glow is six stacked rectangles, largest and faintest first. Without hover the outer one
    // grows by 12 at an alpha of about 0.017 and the inner one by 2 at 0.10, and their overlap
    // makes it denser towards the button. It lies outside the item's rectangle, so the caller has
    // to leave space around it.
    for (int n = 6; n >= 1; --n) {
        const float grow = 2.0f * float(n);
        draw->AddRectFilled(ImVec2(p.x - grow, p.y - grow), ImVec2(q.x + grow, q.y + grow),
                            col(t.accent, float(7 - n) * step / 6.0f), r + grow);
    }
    draw->AddRectFilled(p, q, col(t.accent_deep), r);
    draw->PushClipRect(p, q, true);
    // The corner colours run clockwise from the upper left, so the accent is at the top and
    // accent_deep at the bottom.
    draw->AddRectFilledMultiColor(p, q, col(t.accent), col(t.accent), col(t.accent_deep), col(t.accent_deep));
    draw->PopClipRect();
    draw->AddRect(p, q, col(t.accent, hovered ? 0.9f : 0.5f), r, 0, 1.0f);
    if (focused)
        draw->AddRect(ImVec2(p.x - 2, p.y - 2), ImVec2(q.x + 2, q.y + 2), col(t.focus), r + 2, 0, t.focus_ring_w);
    // The width leaves out anything after "##", and the text drawn below stops at the same place,
    // so an id suffix neither shows nor shifts the centring.
    const float label_w = ImGui::CalcTextSize(label, nullptr, true).x;
    // The icon takes 21 units, 11 for the triangle and 10 for the gap. In a button 200 wide, a
    // label of 79 makes 100 of content, so the triangle starts at 50 and the text at 71.
    const float content_w = play_icon ? label_w + 21.0f : label_w;
    const float x0 = p.x + (size.x - content_w) / 2.0f;
    const float cy = p.y + size.y / 2.0f;
    if (play_icon)
        draw->AddTriangleFilled(ImVec2(x0, cy - 6.05f), ImVec2(x0, cy + 6.05f), ImVec2(x0 + 11.0f, cy),
                                col(t.on_accent));
    const float tx = play_icon ? x0 + 21.0f : x0;
    draw->AddText(ImVec2(tx, cy - ImGui::GetTextLineHeight() / 2.0f), col(t.on_accent), label,
                  ImGui::FindRenderedTextEnd(label));
    // Comes after all the drawing so that the shapes and the label get the faded alpha too.
    if (!enabled) ImGui::EndDisabled();
    return enabled && pressed;
}

// Returns with the child open and one style colour still pushed. The caller must call EndChild
// even when this returns false, and pop that colour once.
bool begin_container(const char *id, ImVec2 size, ImGuiChildFlags child_flags) {
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    return ImGui::BeginChild(id, size, child_flags);
}

void eyebrow_tracked(const char *text) {
    const LauncherTheme &t = *g_th;
    ImDrawList *draw = ImGui::GetWindowDrawList();
    const float h = ImGui::GetTextLineHeight();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    draw->AddRectFilled(ImVec2(p.x, p.y + 0.12f * h), ImVec2(p.x + 3.0f, p.y + 0.9f * h), col(t.accent_alt), 1.5f);
    float x = p.x + 10.0f;
    for (const char *c = text ? text : ""; *c; ++c) {
        draw->AddText(ImVec2(x, p.y), col(t.accent_alt), c, c + 1);
        // The 2.2 of extra tracking follows each character, the last included. Two characters 8
        // wide reserve 10 + 2 * 10.2 = 30.4, and a null text reserves just the 10 for the bar.
        x += ImGui::CalcTextSize(c, c + 1).x + 2.2f;
    }
    ImGui::Dummy(ImVec2(x - p.x, h));
    ImGui::Spacing();
}

// Returns the untranslated text, or null when the label has no help; the caller translates it.
const char *row_label_help(const char *label) {
    if (!label) return nullptr;
    for (const Help &help : kHelp)
        if (std::strcmp(help.label, label) == 0) return help.text;
    return nullptr;
}

// Ends with SameLine, so the next item submitted becomes the row's control. The frame padding
// alignment puts the text level with the taller control.
void row_label(const char *label, const LauncherTheme &theme) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(vec(theme.text_muted), "%s", launcher_i18n_text(label));
    ImGui::SameLine(0.0f, theme.space_md);
}

void row_label_right(const char *label, const LauncherTheme &theme, float control_width) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(vec(theme.text_muted), "%s", launcher_i18n_text(label));
    // IsItemHovered asks about the last item, so this has to stay directly after the label. The
    // lookup takes the original label, since a translated one would not match the table.
    if (ImGui::IsItemHovered())
        if (const char *help = row_label_help(label)) ImGui::SetTooltip("%s", launcher_i18n_text(help));
    ImGui::SameLine(0.0f, 0.0f);
    const float avail = ImGui::GetContentRegionAvail().x;
    // Moves the control to the right edge but keeps at least space_md after the label. With 300
    // left and a control of 180 the cursor moves 120; with 190 left it moves 16 instead of 10, and
    // the control runs 6 past the edge.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(theme.space_md, avail - control_width));
}

void state_mark(bool ok, const LauncherTheme &theme) {
    ImDrawList *draw = ImGui::GetWindowDrawList();
    const float h = ImGui::GetTextLineHeight();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    // Points are fractions of the line height, so the mark grows with the font: at a height of 20
    // the tick runs from 3.2, 10 through 8, 15.2 to 16.8, 4.8.
    const auto at = [&](float fx, float fy) { return ImVec2(p.x + fx * h, p.y + fy * h); };
    if (ok) {
        const ImVec2 tick[3] = {at(0.16f, 0.5f), at(0.4f, 0.76f), at(0.84f, 0.24f)};
        draw->AddPolyline(tick, 3, col(theme.good), 0, 2.0f);
    } else {
        draw->AddLine(at(0.22f, 0.26f), at(0.78f, 0.74f), col(theme.warn), 2.0f);
        draw->AddLine(at(0.22f, 0.74f), at(0.78f, 0.26f), col(theme.warn), 2.0f);
    }
    ImGui::Dummy(ImVec2(h, h));
}

// Must be called inside an ImGui table of at least three columns. The label is translated, while
// the value is shown as given; without a mark the third cell stays empty.
void kv_row(const char *label, const char *value, const LauncherTheme &theme, bool show_mark, bool ok) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::TextColored(vec(theme.text_muted), "%s", launcher_i18n_text(label));
    ImGui::TableSetColumnIndex(1);
    ImGui::TextUnformatted(value ? value : "");
    ImGui::TableSetColumnIndex(2);
    if (show_mark) state_mark(ok, theme);
}

void card_status_line(const char *text, bool failed, const LauncherTheme &theme) {
    // An empty status submits no item, so the layout closes up instead of keeping a blank line.
    if (!text || !*text) return;
    ImGui::PushStyleColor(ImGuiCol_Text, vec(failed ? theme.warn : theme.text_muted));
    // A wrap position of 0 wraps at the right edge of the content region, so long messages stay
    // within their card.
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

void image_fit(const LauncherTexture &texture, float max_w, float max_h) {
    // A texture that is not loaded reserves the whole box, which keeps the layout steady and
    // avoids dividing by zero below.
    if (!texture.id || texture.width <= 0 || texture.height <= 0) {
        ImGui::Dummy(ImVec2(max_w, max_h));
        return;
    }
    // The smaller ratio fits both sides and keeps the shape: 400 by 300 in a 200 by 200 box gives
    // 0.5, so 200 by 150. Small images are enlarged by the same rule, and the item takes the
    // scaled size, not the full box.
    const float scale = std::min(max_w / float(texture.width), max_h / float(texture.height));
    ImGui::Image(ImTextureRef(ImTextureID(texture.id)), ImVec2(float(texture.width) * scale, float(texture.height) * scale),
                 ImVec2(0, 0), ImVec2(1, 1));
}

// Drops characters from the front, so the end of a path, where the file name is, stays readable.
// The result is always terminated as long as out has room for one byte.
void elide_left(const char *text, float max_w, char *out, std::size_t out_size) {
    if (!out || out_size == 0) return;
    const char *source = text ? text : "";
    char work[320];
    const auto emit = [&](const char *what) { std::snprintf(out, out_size, "%s", what); };
    // A text is shown whole only when `out` holds it: cut there, it would
    // lose its end with no mark.
    if (std::strlen(source) < out_size && ImGui::CalcTextSize(source).x <= max_w) {
        emit(source);
        return;
    }
    // The whole text has already failed, so each round first drops one character. Candidates get
    // shorter step by step, so the first that fits is the longest possible.
    const char *rest = source;
    while (*rest) {
        ++rest;
        // A cut never lands inside a multi-byte character.
        while (*rest && continuation(static_cast<unsigned char>(*rest))) ++rest;
        if (!*rest) break;
        // Only a rest the work buffer holds whole is a candidate.
        if (std::strlen(rest) + sizeof kEllipsis > std::min(sizeof work, out_size)) continue;
        std::snprintf(work, sizeof work, "%s%s", kEllipsis, rest);
        if (ImGui::CalcTextSize(work).x <= max_w) {
            emit(work);
            return;
        }
    }
    // The output buffer may be too small for even the ellipsis.
    if (out_size > sizeof kEllipsis - 1) emit(kEllipsis);
    else out[0] = '\0';
}

void draw_crt_background(ImVec2 pos, ImVec2 size) {
    const LauncherTheme &t = *g_th;
    // This list is drawn behind every ImGui window and the foreground list used below in front of
    // them, so the scanlines also cover the panels.
    ImDrawList *bg = ImGui::GetBackgroundDrawList();
    const float mid_y = pos.y + size.y * 0.42f;
    const ImVec2 end(pos.x + size.x, pos.y + size.y);
    bg->AddRectFilledMultiColor(pos, ImVec2(end.x, mid_y), col(t.bg), col(t.bg), col(t.bg_mid), col(t.bg_mid));
    bg->AddRectFilledMultiColor(ImVec2(pos.x, mid_y), end, col(t.bg_mid), col(t.bg_mid), col(t.bg), col(t.bg));
    bg->AddRectFilledMultiColor(pos, ImVec2(end.x, pos.y + 90.0f), col(t.accent, 0.10f), col(t.accent, 0.10f),
                                col(t.accent, 0.0f), col(t.accent, 0.0f));
    if (!t.scanlines) return;
    ImDrawList *fg = ImGui::GetForegroundDrawList();
    // One line every 3 units, so an area 600 high gets 200 of them.
    for (float y = pos.y; y < end.y; y += 3.0f) fg->AddLine(ImVec2(pos.x, y), ImVec2(end.x, y), col(t.scanline), 1.0f);
}

// Gives the panel only if its id is in the composition, it is registered and it is available for
// this model; otherwise null, so callers need a single check. panel_ids must end with a null
// pointer, which is what stops the search.
const LauncherPanel *find_composed(const char *const *panel_ids, const char *id, const LauncherModel *model) {
    if (!panel_ids || !id) return nullptr;
    bool listed = false;
    for (const char *const *p = panel_ids; *p && !listed; ++p) listed = std::strcmp(*p, id) == 0;
    if (!listed) return nullptr;
    const LauncherPanel *row = launcher_panel_find(id);
    return row && launcher_panel_available(row, model) ? row : nullptr;
}
