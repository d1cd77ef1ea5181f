// The launcher's table of mod operations: what it lists (packages, features,
// options, versions, findings and resources of the current selection) and
// the edits and commits it makes, each edit saved to state.toml at once and
// resolved again. Main thread only.
#pragma once

struct LodrenLauncherCModProvider;

namespace VexilCastV4 {

// The one static table, the same on every call.
const LodrenLauncherCModProvider *mod_runtime_launcher_provider();
void mod_runtime_set_hide_hidden_features(bool hide);

}  // namespace VexilCastV4

// The in-game menu's path to the same edits: 1 done, 0 refused.
extern "C" int psx_mod_feature_enable(const char *package_id, const char *feature_id, int enabled);
extern "C" int psx_mod_feature_set_option(const char *package_id, const char *feature_id, const char *option_id,
                                          const char *value);
// Writes the current selection; 0 before initialisation or when it cannot.
extern "C" int psx_mod_save_selection();
