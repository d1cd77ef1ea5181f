// The palette and sizes every launcher view draws with, chosen per console,
// and the small drawing functions the panels share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imgui.h"

struct LauncherModel;
struct LauncherTexture;

struct LauncherTheme {
    float bg[4], bg_mid[4], surface[4], surface_inset[4], control[4], control_hover[4], border[4];
    float accent[4], accent_deep[4], on_accent[4], accent_alt[4], text[4], text_muted[4];
    float good[4], warn[4], focus[4], scanline[4];
    float space_xs, space_sm, space_md, space_lg, radius_sm, radius_lg, row_h, font_px;
    float unused_sizes[2];
    float focus_ring_w;
    int32_t scanlines;
};

// The theme for a console key ("psx", "n64" ...; null allowed).
extern "C" LauncherTheme launcher_theme_by_name(const char *key);

// The active theme of the running frame loop; the CTA, captions and backdrop
// read it.
extern const LauncherTheme *g_th;

// The theme's colours and sizes on an ImGui style.
void theme_apply_style(const LauncherTheme &theme, ImGuiStyle &style);

bool neon_cta(const char *id, const char *label, ImVec2 size, bool enabled, bool play_icon);
// The caller ends the child and pops one style colour.
bool begin_container(const char *id, ImVec2 size, ImGuiChildFlags child_flags);
void eyebrow_tracked(const char *text);
void row_label(const char *label, const LauncherTheme &theme);
void row_label_right(const char *label, const LauncherTheme &theme, float control_width);
// The help text `row_label_right` shows for a label, or null.
const char *row_label_help(const char *label);
void state_mark(bool ok, const LauncherTheme &theme);
void kv_row(const char *label, const char *value, const LauncherTheme &theme, bool show_mark, bool ok);
// A card's status line: what became of the last thing asked there (a refusal,
// a file that could not be written), wrapped at the card's right edge, in
// `warn` when it failed and `text_muted` otherwise; nothing for an empty text.
void card_status_line(const char *text, bool failed, const LauncherTheme &theme);
void image_fit(const LauncherTexture &texture, float max_w, float max_h);
// Drops leading characters (whole UTF-8 sequences) behind "…" until the text
// fits `max_w` and `out_size`; always terminated, never cut unmarked.
void elide_left(const char *text, float max_w, char *out, std::size_t out_size);
void draw_crt_background(ImVec2 pos, ImVec2 size);

struct LauncherPanel;
// The registry row of `id` when a console's null-terminated list names it and
// it is available for the model; else null.
const LauncherPanel *find_composed(const char *const *panel_ids, const char *id, const LauncherModel *model);
