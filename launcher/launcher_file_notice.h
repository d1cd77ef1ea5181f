// What the launcher says when an edit could not write its file: the card or
// page that made the edit shows the file and the reason until a later write
// of it succeeds. A key edit keeps its old value; the BIOS and disc choices
// are used for the session.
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
