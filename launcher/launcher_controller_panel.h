// The controller card's parts the controller page shares: one player's card
// and the entries of an input-source combo. Players are indexes 0-7.
#pragma once

struct LauncherModel;
struct LauncherTheme;

void draw_player_panel(LauncherModel *model, const LauncherTheme &theme, int player, float width);
void draw_source_selectables(LauncherModel *model, int player);
// The controller page (view 2) for the player chosen with Configure.
void draw_controller_config_view(LauncherModel *model, const LauncherTheme &theme);
