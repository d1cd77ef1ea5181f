// Verdicts of the texture-pack check for mod features that bring an HD
// texture pack: one process-wide cache by texture game id and folder, and the
// check of every pack folder of a feature. Main thread only; not locked.
#pragma once

#include <cstddef>
#include <string>

#include "mod_packages.h"

namespace VexilCastV4 {

// gpu_hd_textures_validate_install. The textures library sits above this
// one, so the host hands it over before the mods are initialised.
using TextureFolderCheck = int (*)(const char *folder, const char *game_id, char *pack_folder,
                                   std::size_t pack_folder_size, char *status, std::size_t status_size);
void texture_install_set_folder_check(TextureFolderCheck check);

struct TextureInstallVerdict {
    bool ok = false;
    std::string status;  // the check's own text
};

// The cached verdict for one folder (UTF-8) of one texture game id; a fresh
// check, which replaces it, when there is none yet or `force` is set.
TextureInstallVerdict texture_install_verdict(const std::string &texture_game_id, const std::string &folder,
                                              bool force);
// The check of one folder (UTF-8) outside the cache; `pack_folder` gets the
// absolute pack folder it settled on when it passes.
TextureInstallVerdict texture_install_check_folder(const std::string &texture_game_id, const std::string &folder,
                                                   std::string *pack_folder = nullptr);
// Every verdict goes: a texture-pack resource was given a new folder.
void texture_install_forget();

// The name a game without an id goes by, as its generated pack folder does.
inline constexpr const char *kTextureGameUnnamed = "game";
// The game id a texture-pack resource's folder is checked for; empty for a
// resource that is no texture pack. "*" (a package for every game) stands
// for the running game's id.
std::string texture_pack_game_id(const ModResource &resource);

// True when every texture-pack folder of the feature passes, or when its
// "replacements" option is off; else `error` holds the failing verdict.
bool texture_install_check(const ModPackage &package, const std::string &feature_id, std::string &error,
                           bool force);

}  // namespace VexilCastV4
