// The netplay players the user ignores or blocks.
#pragma once

// Loads moderation.ini from `folder`.
void lodren_moderation_load(const char *folder);
