#include "mod_texture_install.h"

#include <map>

#include "config_toml.h"
#include "mod_runtime.h"

namespace VexilCastV4 {

namespace {

constexpr std::size_t kPackFolderBytes = 4096;
constexpr std::size_t kStatusBytes = 1024;

TextureFolderCheck g_folder_check = nullptr;

// Key: texture game id, "\n", folder. Entries stay until a new folder is
// chosen or a forced check replaces them, even when the folder changes on
// disk meanwhile: plan installation always checks afresh.
std::map<std::string, TextureInstallVerdict> &texture_install_status() {
    static std::map<std::string, TextureInstallVerdict> verdicts;
    return verdicts;
}

}  // namespace

void texture_install_set_folder_check(TextureFolderCheck check) { g_folder_check = check; }

TextureInstallVerdict texture_install_check_folder(const std::string &texture_game_id, const std::string &folder,
                                                   std::string *pack_folder) {
    if (g_folder_check == nullptr) return {false, "Not installed - texture-pack checks are not available"};
    char settled[kPackFolderBytes] = "";
    char status[kStatusBytes] = "";
    const int ok =
        g_folder_check(folder.c_str(), texture_game_id.c_str(), settled, sizeof settled, status, sizeof status);
    if (pack_folder) *pack_folder = settled;
    return TextureInstallVerdict{ok == 1, status};
}

TextureInstallVerdict texture_install_verdict(const std::string &texture_game_id, const std::string &folder,
                                              bool force) {
    if (g_folder_check == nullptr) return texture_install_check_folder(texture_game_id, folder);
    std::map<std::string, TextureInstallVerdict> &verdicts = texture_install_status();
    const std::string key = texture_game_id + "\n" + folder;
    if (!force)
        if (const auto found = verdicts.find(key); found != verdicts.end()) return found->second;
    TextureInstallVerdict &verdict = verdicts[key];
    verdict = texture_install_check_folder(texture_game_id, folder);
    return verdict;
}

void texture_install_forget() { texture_install_status().clear(); }

std::string texture_pack_game_id(const ModResource &resource) {
    if (resource.texture_game_id != "*") return resource.texture_game_id;
    const std::string &game_id = state().game_id;
    return game_id.empty() ? kTextureGameUnnamed : game_id;
}

bool texture_install_check(const ModPackage &package, const std::string &feature_id, std::string &error,
                           bool force) {
    const ModPackageManager &manager = state().manager;
    if (manager.feature_option_value(package.id, feature_id, "replacements") == "false") return true;
    for (const ModResource &resource : package.resources) {
        const std::string game_id = texture_pack_game_id(resource);
        if (resource.feature != feature_id || game_id.empty()) continue;
        std::string folder;
        try {
            folder = psx_path::utf8(manager.feature_resource_path(package.id, feature_id, resource.id));
        } catch (const psx_path::Utf8Error &failure) {
            error = failure.what();
            return false;
        }
        const TextureInstallVerdict verdict = texture_install_verdict(game_id, folder, force);
        if (!verdict.ok) {
            error = verdict.status;
            return false;
        }
    }
    return true;
}

}  // namespace VexilCastV4
