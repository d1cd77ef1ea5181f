// Verdicts of the texture-pack check for mod features that bring an HD
// texture pack: one process-wide cache by texture game id and folder, the
// check of every pack folder of a feature, and the settling of a chosen
// folder on the pack folder the check found in it. Main thread only; not
// locked.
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
    std::string status;       // the check's own text
    std::string pack_folder;  // when ok: the absolute pack folder the check settled on (UTF-8)
};

// The cached verdict for one folder (UTF-8) of one texture game id; a fresh
// check, which replaces it, when there is none yet or `force` is set.
TextureInstallVerdict texture_install_verdict(const std::string &texture_game_id, const std::string &folder,
                                              bool force);
// The check of one folder (UTF-8) outside the cache.
TextureInstallVerdict texture_install_check_folder(const std::string &texture_game_id, const std::string &folder);
// Keeps a verdict just made outside the cache for `folder`.
void texture_install_remember(const std::string &texture_game_id, const std::string &folder,
                              const TextureInstallVerdict &verdict);
// Every verdict goes: a texture-pack resource was given a new folder.
void texture_install_forget();

// While one lives, a forced check of a folder already checked afresh under
// it answers with that verdict: one commit decodes a pack once.
class TextureInstallCommitScope {
public:
    TextureInstallCommitScope();
    ~TextureInstallCommitScope();
    TextureInstallCommitScope(const TextureInstallCommitScope &) = delete;
    TextureInstallCommitScope &operator=(const TextureInstallCommitScope &) = delete;
};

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
// Checks every texture-pack folder of the feature afresh, whatever its
// "replacements" option says, and stores in the selection the pack folder
// each passing check settled on in place of the folder chosen. False at the
// first failing check, with its verdict in `error`.
bool texture_install_settle(ModPackageManager &manager, const ModPackage &package, const std::string &feature_id,
                            std::string &error);
// Settles the folders of every feature that brings the HD texture plug-in
// and is on with its replacements: what a commit resolves is the pack the
// check accepts. A failing check is left to the plan's installation.
void texture_install_settle_selection(ModPackageManager &manager);
// Whether the HD texture session may make its "replacements" and "dumps"
// folders in `folder` (UTF-8), the path of a feature's texture-pack
// resource: only in the resource's generated default folder, in a pack
// folder the check accepted as it stands, or in a pack folder for the game
// not yet filled (named for it, or its texture-pack.toml naming it), never
// in a folder that only holds packs.
bool texture_pack_folder_may_grow(const ModPackageManager &manager, const std::string &package_id,
                                  const std::string &feature_id, const std::string &resource_id,
                                  const std::string &folder);

}  // namespace VexilCastV4
