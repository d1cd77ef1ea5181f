// The dashboard's game panel: the cover or box art, the disc's verdict
// checklist or the cartridge's headline, the file row with its browse
// buttons, and the notes below them.
#pragma once

#include <string>
#include <vector>

#include "launcher_gl.h"

struct LauncherModel;
struct LauncherTheme;

// The covers found for one disc serial; rebuilt only when the serial changes.
struct LauncherCoverGallery {
    std::string serial;
    std::vector<std::string> paths;
    std::vector<LauncherTexture> textures;
    int index = 0;
    bool window_open = false;
};
extern LauncherCoverGallery g_artwork;

// The loaded covers' pixels never add up to more than this.
constexpr long long kCoverGalleryMaxPixels = 33554432;

void draw_game_panel(LauncherModel *model, const LauncherTheme &theme, bool fill_height);
void draw_verdict_block(LauncherModel *model, const LauncherTheme &theme, float width);
void hero_boxart_centered(const LauncherTexture &texture, float height, float width);
// `part` inside `text`, ASCII case ignored; an empty part is in any
// non-empty text.
bool setup_plat_contains_ci(const char *text, const char *part);
// Frees the covers and empties the gallery (the frame loop's end).
void launcher_cover_gallery_free();
