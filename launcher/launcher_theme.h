// The palette and sizes every launcher view draws with, chosen per console.
#pragma once

#include <cstdint>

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
