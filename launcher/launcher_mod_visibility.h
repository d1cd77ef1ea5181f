// Which mod features and packages the launcher lists: features the manifest
// marks hidden are concealed while the table asks for it, and shown once
// enabled otherwise.
#pragma once

#include "lodren_launcher.h"

int launcher_mod_feature_concealed(const LodrenLauncherCModProvider *mods, const LodrenLauncherCModFeature *feature);
int launcher_mod_feature_listed(const LodrenLauncherCModProvider *mods, const LodrenLauncherCModFeature *feature);
// `package_id` may be the package record, whose first field is the id.
int launcher_mod_package_listed(const LodrenLauncherCModProvider *mods, const char *package_id);
int launcher_mod_listed_feature_count(const LodrenLauncherCModProvider *mods);
