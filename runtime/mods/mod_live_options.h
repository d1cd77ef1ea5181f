// Options of a plugin's mod package as the running game sees them: the
// committed selection, overridden by values the in-game menu changed live
// and some plugin of the feature accepted.
#pragma once

#include <cstddef>
#include <string>

#include "psx_types.h"

// Nonzero when the plugin applied the new value.
using ModOptionChangedCallback = s32 (*)(const char *option_id, const char *value);

// 1 stored (a later one for the same id replaces it), 0 refused.
int psx_mod_register_option_changed_plugin(const char *plugin_id, ModOptionChangedCallback callback);
// 1 when a non-empty value fits the buffer with its NUL; never truncated.
int psx_mod_option_value(const char *package_id, const char *feature_id, const char *option_id, char *out,
                         std::size_t size);
// The same for the package and feature of the running plugin.
int psx_mod_current_option_value(const char *option_id, char *out, std::size_t size);
int psx_mod_option_live_capable(const char *package_id, const char *feature_id);
// 1 when every plan plugin of the feature is host-only.
int psx_mod_option_live_host_only(const char *package_id, const char *feature_id);
// 1 applied, 0 not applied (nothing stays), -1 refused during netplay.
int psx_mod_set_option_live(const char *package_id, const char *feature_id, const char *option_id,
                            const char *value);
// While a plugin runs: its feature forces vsync off. Noted once per feature
// whose manifest does not say so.
void mod_runtime_note_vsync_forced_off();
// Whether a running plugin of "package/feature" has forced vsync off.
bool mod_runtime_vsync_forced_off(const std::string &feature_key);

namespace VexilCastV4 {

std::string live_option_key(const std::string &package_id, const std::string &feature_id,
                            const std::string &option_id);
void reset_live_option_overrides();

}  // namespace VexilCastV4
