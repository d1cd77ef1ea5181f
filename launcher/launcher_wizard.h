// What the setup wizard hands its file pickers and the texts it works out,
// so that each can be driven on its own.
#pragma once

#include <cstddef>

struct LauncherModel;

// The pickers' answers: a chosen toolchain zip, a raw dump to prepare, a
// file for one disc of a set. A null path (cancelled) changes nothing.
void setup_wizard_pick_toolchain_zip(LauncherModel *model, const char *path);
void setup_wizard_pick_raw_dump(LauncherModel *model, const char *path);
void setup_wizard_pick_disc(LauncherModel *model, int index, const char *path);
void setup_wizard_pick_bios(LauncherModel *model, const char *path);
void setup_wizard_pick_media(LauncherModel *model, const char *path);

// Why "Continue" is disabled; null when setup can finish.
const char *setup_wizard_finish_tooltip(const LauncherModel *model);

// The progress dialog's status: the text itself when it fits two lines of
// `width`, else its longest prefix that fits with "…" added, cut at a
// character boundary. Measured with the current ImGui font.
void setup_progress_status_line(const char *text, float width, char *out, std::size_t out_size);
// Whether a status is shown in the warning colour.
bool setup_progress_status_warns(const char *text);
