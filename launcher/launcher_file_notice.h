// What the launcher says when an edit could not write its file: the card or
// page that made the edit shows the file and the reason until a later write
// of it succeeds. A key edit keeps its old value; the BIOS and disc choices
// are used for the session. A path the player gives that the launcher cannot
// take whole is refused by name, with its reason, before anything is made.
#pragma once

#include <string>

#include "launcher_model.h"

// A failed write of `path` ("Not saved: <path>: <reason>" on the card, and a
// line on standard error); an empty reason clears the card's notice.
void launcher_file_notice_note(LauncherModel *model, LauncherFileCard card, const std::string &path,
                               const std::string &reason);
// Whether the card already says that `path` refused for `reason`.
bool launcher_file_notice_says(const LauncherModel *model, LauncherFileCard card, const std::string &path,
                               const std::string &reason);
// The card's notice; empty while its writes succeed.
const char *launcher_file_notice(const LauncherModel *model, LauncherFileCard card);

// Why `path` cannot be taken whole ("longer than 4,095 bytes", "a name
// longer than 255 bytes"...); empty when it can, and for no path at all.
std::string launcher_path_problem(const char *path);
// Takes `path` when it can be used whole (clearing the last refusal), else
// refuses it: "<path>: <reason>" on the views' status lines and on standard
// error; false then, and the caller keeps what it had.
bool launcher_path_accept(LauncherModel *model, const char *path);
// The last refusal; empty when the last path given was taken.
const char *launcher_path_notice(const LauncherModel *model);
// "<path>: <reason>" as the views show it: a path beyond the system's limit
// shows its first and last bytes around an ellipsis.
std::string launcher_path_refusal_text(const char *path, const std::string &reason);
