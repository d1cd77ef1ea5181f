// Colour emoji for the launcher's text, and the bundled sheet of flags.
#pragma once

// 1 when the flag sheet at `path` loaded.
int lodren_emoji_flags_load(const char *path);
int lodren_emoji_flags_available();
const char *lodren_emoji_backend_name();
