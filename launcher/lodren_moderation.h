// The netplay players the user ignores or blocks, keyed by the lobby's account
// id; the name is only a label. Kept in moderation.ini and rewritten after
// every change.
#pragma once

#include <cstddef>

// Levels: 0 none, 1 ignored, 2 blocked.
enum { kModerationNone = 0, kModerationIgnored = 1, kModerationBlocked = 2 };

// Empties the list and reads "<folder>/moderation.ini" ("." when folder is
// absent or empty). A file that exists but cannot be read leaves the list
// empty and saving refused, so the user's file is never overwritten.
void lodren_moderation_load(const char *folder);
// Writes the whole file: 0, or -1 before a good load or when it cannot be written.
int lodren_moderation_save();
int lodren_moderation_level(const char *id);
// 1 when the id is ignored or blocked.
int lodren_moderation_is_ignored(const char *id);
int lodren_moderation_is_blocked(const char *id);
// Adds, changes (level 1 or 2) or removes (level 0) an entry and saves. Ids
// the file could not hold unchanged are refused.
void lodren_moderation_set(const char *id, const char *name, int level);
int lodren_moderation_count();
// Copies entry `index` (buffers and level optional, texts cut to fit): 1, or
// 0 for an index outside the list.
int lodren_moderation_get(int index, char *id_buf, std::size_t id_size, char *name_buf, std::size_t name_size,
                          int *level_out);
// The blocked ids joined by ";" as far as they fit whole; returns the length
// of the complete list.
int lodren_moderation_blocked_list(char *buf, std::size_t size);
