// Small questions about the launcher model that its files share.
#pragma once

#include <cstring>

#include "launcher_model.h"

namespace launcher_util {

inline bool key_is(const LauncherModel *m, const char *key) {
    return m->system && m->system->platform_key && std::strcmp(m->system->platform_key, key) == 0;
}
inline bool is_psx(const LauncherModel *m) { return m && key_is(m, "psx"); }
inline bool disc_media(const LauncherModel *m) { return m->system && m->system->media_kind == 1; }
// A file is chosen and its size was read.
inline bool media_measured(const LauncherModel *m) {
    return m->media_selected && m->media_path[0] && std::strcmp(m->media_size_text, "--") != 0;
}
inline bool has_disc_operation(const LauncherModel *m) { return m->generate || m->prepare_disc; }
inline bool has_languages(const LauncherModel *m) { return m->language_names && m->language_count > 0; }

}  // namespace launcher_util
