// The launcher's views, drawn by the frame loop each frame.
#pragma once

struct LauncherModel;
struct LauncherTheme;

// The current view with its dialogs, laid out `width` logical units wide.
void draw_ui(LauncherModel *model, const LauncherTheme &theme, int width);
// The setup wizard and the progress of a running job.
void draw_setup_wizard_modal(LauncherModel *model, const LauncherTheme &theme);
