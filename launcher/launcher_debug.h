// Scripted launcher runs: LNG_SCRIPT holds ";"-separated commands, one run
// per frame, that drive the views through SDL's event queue and save PNG
// captures of the finished frame, or the text the next frame shows
// ("log:NAME"); "wait-file:NAME" holds the script until NAME exists.
#pragma once

struct LauncherModel;
struct LauncherPlatform;

void launcher_debug_init();
int launcher_debug_active();
// Runs the next command when due; the script's end asks the window to close.
void launcher_debug_step(LauncherPlatform *platform, LauncherModel *model);
// While the model is busy: runs only commands that need no model; 1 once the
// script is over.
int launcher_debug_step_pending(LauncherPlatform *platform);
// Around the drawing of a frame: the text it shows goes to the file a
// "log:" command named, once.
void launcher_debug_log_begin();
void launcher_debug_log_end();
// The framebuffer's top-left `width` by `height` as an RGB PNG; 1 on success.
int launcher_capture_png(const char *path, int width, int height);
// Whether a script may write a capture to `path`: a relative name below the
// working folder, no "..", no link on the way.
bool launcher_debug_shot_path_allowed(const char *path);
