// The launcher's views, drawn by the frame loop each frame.
#pragma once

#include <cstdint>

struct LauncherModel;
struct LauncherTheme;

// The current view with its dialogs, laid out `width` logical units wide.
void draw_ui(LauncherModel *model, const LauncherTheme &theme, int width);
// The setup wizard and the progress of a running job.
void draw_setup_wizard_modal(LauncherModel *model, const LauncherTheme &theme);
// The progress of a running job over whatever view is shown.
void draw_setup_progress_modal(LauncherModel *model, const LauncherTheme &theme);
// The dashboard's panels in one column below 820 units, else two.
void draw_dashboard(LauncherModel *model, const LauncherTheme &theme, int width);
// The bar under every view: PLAY or RESUME, QUIT GAME, the netplay buttons.
void draw_footer(LauncherModel *model, const LauncherTheme &theme);

// Layout hints the dashboard leaves for its panels each frame.
extern float g_game_visible_h;
extern bool g_game_fill_h;  // the game panel alone fills the left column
extern bool g_save_fill_h;  // the save panel fills the rest of the right column
