// The launcher window's frame loop: Dear ImGui over the platform window, one
// frame after another until the user plays, quits or a rebuild asks for a
// relaunch.
#pragma once

#include <string>

#include "launcher_gl.h"
#include "launcher_input.h"

struct LauncherModCommitJob;
struct LauncherModel;
struct LauncherPlatform;
struct LauncherTheme;

// The header's brand mark and word mark; empty when not loaded.
extern LauncherTexture g_brand, g_wordmark;
// Controller artwork: generic, analog and digital pad.
extern LauncherTexture g_pad, g_pad_analog, g_pad_digital;
// The connected gamepads, polled every frame.
extern LauncherPadInfo g_pads[8];
extern int g_pad_count;
// The game panel's default box art and the verdict checklist's icons.
extern LauncherTexture g_boxart, g_verdict_ok, g_verdict_warn, g_verdict_bad, g_verdict_none;
// The transfer pak and the cartridges by colour (0 the empty one).
extern LauncherTexture g_cart[5], g_tpak;
// The save panel's card artwork; 0 by 0 when missing.
extern LauncherTexture g_memcard;

// 0 a job still ran when the window closed, 1 play or resume, 2 quit,
// 3 relaunch after a rebuild.
int launcher_backend_run(LauncherPlatform *platform, LauncherModel *model, const LauncherTheme *theme);
// The user-interface backend, for the host's logs.
const char *launcher_backend_name();

// The full path of a launcher asset below the program's folder; absolute
// paths stay as they are.
std::string asset(const char *relative);
// A controller picture: a 32-bit TGA carries its own alpha, any other is
// keyed on its top-left colour.
LauncherTexture launcher_pad_art_load(const std::string &path);
// Rebuilds the fonts and the style for a display scale.
void apply_scale(const LauncherTheme &theme, float scale, const char *font, const char *cjk_font,
                 const char *symbol_font, const char *emoji_font);

// A mod option's binding capture: the next key, mouse button (or, when
// accepted, wheel direction) becomes "key:N", "mouse:N", "wheel:up" or
// "wheel:down"; Escape cancels it.
void launcher_mod_binding_capture_begin(bool accept_wheel);
bool launcher_mod_binding_capture_active();
// Ends a capture without a result.
void launcher_mod_binding_capture_cancel();
const char *launcher_mod_binding_capture_result();

// The "Preparing game" window over a running launch commit.
void draw_launch_commit_dialog(LauncherModCommitJob &job, const LauncherTheme &theme);
