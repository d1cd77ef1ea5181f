#include <algorithm>
#include <set>
#include <system_error>

#include "config_paths.h"
#include "mod_packages.h"
#include "mod_plugins.h"
#include "plat_dir.h"

namespace VexilCastV4 {

namespace {

namespace fs = std::filesystem;

// The manifests under one root in path order, so that the audit's lines do
// not follow the order the file system happens to list folders in. False
// with `error` set when the walk could not start or broke off.
bool collect_manifests(const fs::path &root, std::vector<fs::path> &manifests, std::error_code &error) {
    const bool walked = plat_dir_walk(
        root,
        [&manifests](const fs::path &path, const PlatDirEntry &entry, int) {
            if (entry.name == "manifest.toml" && entry.is_file()) manifests.push_back(path);
            return PlatWalkStep::go_on;
        },
        error);
    std::sort(manifests.begin(), manifests.end());
    return walked;
}

}  // namespace

ModPluginAudit mod_audit_registered_plugins(const std::vector<std::filesystem::path> &roots) {
    ModPluginAudit audit;
    std::set<std::string> declared;
    for (const fs::path &root : roots) {
        std::error_code status_error;
        if (!fs::is_directory(fs::status(root, status_error))) {
            audit.errors.push_back(path_to_utf8(root) + ": not a directory");
            continue;
        }
        std::vector<fs::path> manifests;
        std::error_code walk_error;
        const bool walked = collect_manifests(root, manifests, walk_error);
        // What was found before a broken walk is still read.
        for (const fs::path &path : manifests) {
            ModPackage package;
            std::string error;
            if (!ModPackageManager::read_manifest(path, package, &error)) {
                audit.errors.push_back(error);
                continue;
            }
            ++audit.manifests;
            for (const ModPlugin &plugin : package.plugins) declared.insert(plugin.id);
        }
        if (!walked) audit.errors.push_back(path_to_utf8(root) + ": " + plat_dir_reason(walk_error));
    }
    audit.declared.assign(declared.begin(), declared.end());
    for (const std::string &id : mod_registered_plugin_ids())
        if (declared.count(id) == 0) audit.undeclared.push_back(id);
    return audit;
}

}  // namespace VexilCastV4
