// Which path a resource has for a selection, and the bytes of verified
// resources, loaded once per package during a resolution.
#include <system_error>

#include "config_paths.h"
#include "mod_media.h"

namespace VexilCastV4 {

namespace fs = std::filesystem;

// The first source that applies wins: a non-empty path from the selection, then the package's own
// default, then the caller's generated default. An unknown or legacy feature gives an empty path.
// The selection's path comes back as written, perhaps relative, so load_resource_bytes passes the
// result through resource_path_in.
std::filesystem::path effective_resource_path(const ModPackage &package, const ModSelection &selection,
                                              std::string_view feature_id, std::string_view resource_id,
                                              const std::filesystem::path &generated_default) {
    const ModFeature *feature = find_feature(package, feature_id);
    if (!feature || feature->legacy) return {};
    const auto chosen = selection.features.find(std::string(feature_id));
    if (chosen != selection.features.end()) {
        const auto path = chosen->second.resources.find(std::string(resource_id));
        if (path != chosen->second.resources.end() && !path->second.empty()) return path_from_utf8(path->second);
    }
    const ModResource *resource = find_resource(package, feature_id, resource_id);
    // A declared default that is unusable stays unusable: the generated one
    // stands only for resources that ship none.
    if (resource && !resource->default_value.empty() && !package.package_dir.empty())
        return package_default_path(package, *resource);
    return generated_default;
}

std::filesystem::path package_default_path(const ModPackage &package, const ModResource &resource) {
    const fs::path joined = package.package_dir / path_from_utf8(resource.default_value);
    std::error_code ec;
    const fs::file_status status = fs::status(joined, ec);
    if (ec) return {};
    const bool folder = resource.format == "directory" || resource.format == "folder";
    // The status is that of a link's target, so a linked file passes here and is judged by its
    // real place below.
    if (folder ? !fs::is_directory(status) : !fs::is_regular_file(status)) return {};
    const fs::path real = fs::canonical(joined, ec);
    if (ec) return {};
    const fs::path real_package = fs::canonical(package.package_dir, ec);
    if (ec) return {};
    // Links are resolved first, so a default cannot lead out of its package.
    const fs::path inside = real.lexically_relative(real_package);
    // With the package at /mods/a, a real path of /mods/a/img/x.png gives "img/x.png" and passes,
    // while /mods/b/x.png gives "../b/x.png" and is refused. "." is the package folder itself.
    if (inside.empty() || inside == "." || (inside.has_root_name() && inside.has_root_directory()) ||
        *inside.begin() == "..")
        return {};
    return joined;
}

std::filesystem::path resource_path_in(const std::filesystem::path &base, const std::filesystem::path &path) {
    // An empty path must stay empty: joined to the base it would name the base folder itself.
    if (base.empty() || path.empty() || path.is_absolute() || path.has_root_name()) return path;
    return base / path;
}

ModResourceLoader::ModResourceLoader(const ModPackage &package, ModSelection selection, std::filesystem::path base)
    : package_(package), selection_(std::move(selection)), base_(std::move(base)) {}

bool ModResourceLoader::load_resource_bytes(const ModResource &resource, ModMediaBytes &out, std::string *message) {
    // The loader serves one package, so feature and resource id are enough to tell entries apart.
    const std::pair<std::string, std::string> key(resource.feature, resource.id);
    const auto cached = cache_.find(key);
    if (cached != cache_.end()) {
        out = cached->second;
        if (message) message->clear();
        return true;
    }
    const fs::path path =
        resource_path_in(base_, effective_resource_path(package_, selection_, resource.feature, resource.id, {}));
    // A failed load leaves no cache entry, so the next call for the same resource tries the file
    // again.
    if (!load_mod_media(path, resource.format, resource.size, resource.sha256, out, message)) return false;
    cache_.emplace(key, out);
    return true;
}

}  // namespace VexilCastV4
