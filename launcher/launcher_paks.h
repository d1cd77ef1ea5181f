// Accessory paks of consoles with pak ports, as the player card shows them:
// the kind picker of a port and the port's card.
#pragma once

struct LauncherModel;
struct LauncherTheme;

// Whether the port's pak kind has a card body to draw.
bool pak_kind_has_body(const LauncherModel *model, int port);
void pak_kind_picker(LauncherModel *model, int port, float width);
void draw_pak_card(LauncherModel *model, const LauncherTheme &theme, int port, float width);
