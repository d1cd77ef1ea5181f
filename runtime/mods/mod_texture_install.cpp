/*
 * Answers whether a folder holds a usable texture pack for a game by calling the host's check
 * function and keeping its verdicts in one process-wide map. Feature checks and settling walk a
 * package's resources, turn each into a game id and a folder, and go through that cache. Settling
 * also writes the pack folder found back into the selection and caches the verdict under the new
 * path. A commit scope numbers one round of work, so forced checks within it reuse verdicts made
 * in the same round. The check function has to be set first: until then every check fails and
 * nothing is cached.
 */
#include "mod_texture_install.h"

#include <cctype>
#include <map>
#include <string_view>
#include <vector>

#include "config_toml.h"
#include "mod_runtime.h"
#include "plat_path.h"

namespace VexilCastV4 {

namespace {

constexpr std::size_t kPackFolderBytes = PLAT_PATH_MAX_BYTES + 1;
// Room for a verdict that names a path whole.
constexpr std::size_t kStatusBytes = 2 * (PLAT_PATH_MAX_BYTES + 1);

// While null, checks answer "not installed" instead of failing hard.
TextureFolderCheck g_folder_check = nullptr;
// The commit scope alive now, 0 for none; each scope has its own number.
unsigned g_commit_scope = 0;
// Only ever counts up, so a verdict made under an ended scope does not pass for a fresh one in the
// next: after scope 1 ends, the next is 2 and entries marked 1 are checked again.
unsigned g_last_commit_scope = 0;

struct CachedVerdict {
    TextureInstallVerdict verdict;
    // 0 marks a verdict made outside any scope; a forced check never reuses it.
    unsigned scope = 0;  // the commit scope that checked it afresh
};

// Key: texture game id, "\n", folder. Entries stay until a new folder is
// chosen or a forced check replaces them, even when the folder changes on
// disk meanwhile: plan installation always checks afresh.
std::map<std::string, CachedVerdict> &texture_install_status() {
    static std::map<std::string, CachedVerdict> verdicts;
    return verdicts;
}

// The separator keeps pairs apart that would join to the same text, such as "AB" with "C" and "A"
// with "BC".
std::string verdict_key(const std::string &texture_game_id, const std::string &folder) {
    return texture_game_id + "\n" + folder;
}

// A path that cannot be written as UTF-8 becomes an ordinary failure with its text in `error`, as
// the check takes the folder as UTF-8.
bool resource_text(const ModPackageManager &manager, const std::string &package_id, const std::string &feature_id,
                   const std::string &resource_id, std::string &text, std::string &error) {
    try {
        text = psx_path::utf8(manager.feature_resource_path(package_id, feature_id, resource_id));
        return true;
    } catch (const psx_path::Utf8Error &failure) {
        error = failure.what();
        return false;
    }
}

// The game id as the installation check compares it: ASCII letters (upper
// case) and digits alone.
std::string compared_id(std::string_view text) {
    // "abcd_123.45" becomes "ABCD12345", so punctuation and case do not matter. The test against
    // 0x80 drops bytes a locale might count as letters.
    std::string kept;
    for (const char c : text)
        if (std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80)
            kept += char(std::toupper(static_cast<unsigned char>(c)));
    return kept;
}

// A pack folder for the game still being made (no images yet): its
// texture-pack.toml names the game, or without one its own name is the id.
bool pack_folder_for_game(const std::filesystem::path &folder, const std::string &game_id) {
    const std::string wanted = compared_id(game_id);
    std::error_code ec;
    const std::filesystem::path declaration = folder / "texture-pack.toml";
    // The folder's own name counts only when there is no declaration file. A declaration that
    // names other games, lacks the list or cannot be parsed gives false, even if the folder name
    // would match.
    if (!std::filesystem::is_regular_file(declaration, ec))
        return compared_id(path_to_utf8(folder.filename())) == wanted;
    try {
        for (const std::string &id : toml::find<std::vector<std::string>>(parse_toml_file(declaration, TOML_SMALL_MAX_BYTES), "game_ids"))
            if (compared_id(id) == wanted) return true;
    } catch (const std::exception &) {
    }
    return false;
}

}  // namespace

void texture_install_set_folder_check(TextureFolderCheck check) { g_folder_check = check; }

TextureInstallVerdict texture_install_check_folder(const std::string &texture_game_id, const std::string &folder) {
    if (g_folder_check == nullptr) return {false, "Not installed - texture-pack checks are not available", {}};
    // Both buffers start as empty strings, so they can be read even if the check writes nothing.
    char settled[kPackFolderBytes] = "";
    char status[kStatusBytes] = "";
    const int ok =
        g_folder_check(folder.c_str(), texture_game_id.c_str(), settled, sizeof settled, status, sizeof status);
    // Only a result of exactly 1 passes. A folder reported along with a failure is dropped, so
    // `pack_folder` is filled for passing verdicts alone.
    return TextureInstallVerdict{ok == 1, status, ok == 1 ? settled : ""};
}

TextureInstallVerdict texture_install_verdict(const std::string &texture_game_id, const std::string &folder,
                                              bool force) {
    // This answer is not cached, so the first call after the check function is set makes a real
    // check.
    if (g_folder_check == nullptr) return texture_install_check_folder(texture_game_id, folder);
    std::map<std::string, CachedVerdict> &verdicts = texture_install_status();
    const std::string key = verdict_key(texture_game_id, folder);
    // Without `force` any cached verdict will do. With it, only one made under the living scope
    // does: in scope 3, an entry marked 3 is returned, while one marked 2 or 0 is checked again
    // and replaced.
    if (const auto found = verdicts.find(key); found != verdicts.end())
        if (!force || (g_commit_scope != 0 && found->second.scope == g_commit_scope)) return found->second.verdict;
    CachedVerdict &cached = verdicts[key];
    cached.verdict = texture_install_check_folder(texture_game_id, folder);
    cached.scope = g_commit_scope;
    return cached.verdict;
}

void texture_install_remember(const std::string &texture_game_id, const std::string &folder,
                              const TextureInstallVerdict &verdict) {
    if (g_folder_check == nullptr) return;
    // Marked with the living scope, so a forced check later in the same commit accepts it as
    // fresh.
    texture_install_status()[verdict_key(texture_game_id, folder)] = CachedVerdict{verdict, g_commit_scope};
}

void texture_install_forget() { texture_install_status().clear(); }

TextureInstallCommitScope::TextureInstallCommitScope() { g_commit_scope = ++g_last_commit_scope; }
TextureInstallCommitScope::~TextureInstallCommitScope() { g_commit_scope = 0; }

std::string texture_pack_game_id(const ModResource &resource) {
    // "*" gives the running game's id, or the fallback name when that is empty. Any other text is
    // returned as it is, so an empty id stays empty and the resource is passed over as no texture
    // pack.
    if (resource.texture_game_id != "*") return resource.texture_game_id;
    const std::string &game_id = state().game_id;
    return game_id.empty() ? kTextureGameUnnamed : game_id;
}

namespace {

// The verdict of every texture-pack folder of the feature, each handed to
// `passed`; false at the first failing verdict (its status in `error`) or
// when `passed` says so.
template <typename Passed>
bool each_texture_folder(const ModPackageManager &manager, const ModPackage &package, const std::string &feature_id,
                         bool force, std::string &error, Passed &&passed) {
    for (const ModResource &resource : package.resources) {
        const std::string game_id = texture_pack_game_id(resource);
        if (resource.feature != feature_id || game_id.empty()) continue;
        std::string folder;
        if (!resource_text(manager, package.id, feature_id, resource.id, folder, error)) return false;
        // Held by value, so `passed` may change the cache while it still uses this verdict.
        const TextureInstallVerdict verdict = texture_install_verdict(game_id, folder, force);
        if (!verdict.ok) {
            error = verdict.status;
            return false;
        }
        if (!passed(resource, game_id, folder, verdict)) return false;
    }
    return true;
}

}  // namespace

// With "replacements" set to "false" the feature passes without any folder being looked at.
// Otherwise the walk stops at the first failure, and a feature without texture packs passes.
bool texture_install_check(const ModPackage &package, const std::string &feature_id, std::string &error, bool force) {
    const ModPackageManager &manager = state().manager;
    if (manager.feature_option_value(package.id, feature_id, "replacements") == "false") return true;
    return each_texture_folder(manager, package, feature_id, force, error,
                               [](const ModResource &, const std::string &, const std::string &,
                                  const TextureInstallVerdict &) { return true; });
}

// Runs the walk with `force` on. Resources settled before a failing one keep their new folder, as
// nothing is rolled back.
bool texture_install_settle(ModPackageManager &manager, const ModPackage &package, const std::string &feature_id,
                            std::string &error) {
    return each_texture_folder(manager, package, feature_id, true, error,
                               [&](const ModResource &resource, const std::string &game_id, const std::string &folder,
                                   const TextureInstallVerdict &verdict) {
                                   // The folder chosen is already the pack folder, so the
                                   // selection needs no write.
                                   if (verdict.pack_folder == folder) return true;
                                   if (!manager.set_feature_resource_path(package.id, feature_id, resource.id,
                                                                          path_from_utf8(verdict.pack_folder), &error))
                                       return false;
                                   // The walk cached the verdict under the folder first chosen.
                                   // Without this entry for the new path, the next forced check in
                                   // the same commit would run the whole check again.
                                   texture_install_remember(game_id, verdict.pack_folder, verdict);
                                   return true;
                               });
}

// Goes through the selected version of each package in the catalog and skips those not meant for
// the running game. A feature counts as on when it is enabled directly or implicitly.
void texture_install_settle_selection(ModPackageManager &manager) {
    for (const auto &[package_id, versions] : manager.catalog) {
        (void)versions;
        const ModPackage *package = manager.selected_package(package_id);
        if (package == nullptr || !package_targets_game(*package, state().game_id)) continue;
        for (const ModPlugin &plugin : package->plugins) {
            if (plugin.id != "psx.hd-textures") continue;
            const bool on = manager.feature_enabled(package_id, plugin.feature) ||
                            manager.feature_implicitly_enabled(package_id, plugin.feature);
            if (!on || manager.feature_option_value(package_id, plugin.feature, "replacements") == "false") continue;
            // The text is dropped and the loop goes on, so one failing feature does not keep the
            // others from being settled.
            std::string ignored;
            texture_install_settle(manager, *package, plugin.feature, ignored);
        }
    }
}

bool texture_pack_folder_may_grow(const ModPackageManager &manager, const std::string &package_id,
                                  const std::string &feature_id, const std::string &resource_id,
                                  const std::string &folder) {
    const ModPackage *package = manager.selected_package(package_id);
    const ModResource *resource = package ? find_resource(*package, feature_id, resource_id) : nullptr;
    if (resource == nullptr) return false;
    // Normalising works on the text alone and never touches the disk: "packs/x/../y" becomes
    // "packs/y". Both sides of each comparison below need it.
    const std::filesystem::path chosen = path_from_utf8(folder).lexically_normal();
    const std::filesystem::path generated = manager.generated_resource_default(package_id, feature_id, resource_id);
    if (!generated.empty() && generated.lexically_normal() == chosen) return true;
    const std::string game_id = texture_pack_game_id(*resource);
    if (!game_id.empty() && pack_folder_for_game(chosen, game_id)) return true;
    // Only looks in the cache and starts no check, so a folder without a verdict is refused here.
    // A passing verdict that settled on a folder further down is refused too, since the chosen
    // folder then merely contains the pack.
    const auto found = texture_install_status().find(verdict_key(game_id, folder));
    return found != texture_install_status().end() && found->second.verdict.ok &&
           path_from_utf8(found->second.verdict.pack_folder).lexically_normal() == chosen;
}

}  // namespace VexilCastV4
