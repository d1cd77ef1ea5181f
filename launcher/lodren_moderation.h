// The netplay players the user ignores or blocks.
#pragma once

// Loads moderation.ini from `folder`.
void lodren_moderation_load(const char *folder);
// Sets an entry's level (0 removes it) and saves.
void lodren_moderation_set(const char *id, const char *name, int level);
int lodren_moderation_count();
// 1 with entry `index` copied (each buffer optional), 0 outside the table.
int lodren_moderation_get(int index, char *id_buf, int id_size, char *name_buf, int name_size, int *level_out);
